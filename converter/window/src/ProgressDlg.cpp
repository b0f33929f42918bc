// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressDlg.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>

#include "ui_ProgressDlg.h"

// Shows a run's progress and collects the user's wish to stop, while its owner is disabled from
// construction to destruction. The run reports through SetCurrentFile, SetProgress and SetCount,
// and has to call PumpMessages regularly, which handles clicks and timer ticks. The button, Esc
// and the close box only set m_bCancel and emit stopRequested; the next PumpMessages call hands
// the flag over.
CProgressDlg::CProgressDlg(QWidget* pOwner)
    : QDialog(pOwner), m_pUi(std::make_unique<Ui::CProgressDlg>()), m_pOwner(pOwner)
{
    m_pUi->setupUi(this);
    setModal(false);
    connect(m_pUi->buttonStop, &QPushButton::clicked, this, &CProgressDlg::reject);
    m_clock.start();
    m_tick.setInterval(500);
    connect(&m_tick, &QTimer::timeout, this, &CProgressDlg::ShowTimes);
    m_tick.start();

    if (m_pOwner != nullptr && m_pOwner->isEnabled())
        m_pOwner->setEnabled(false);
    // A disabled owner disables its children; this window must stay usable.
    setEnabled(true);
    show();
    // A run started by a drop leaves the focus with the owner: take it, so 中止 is at hand.
    raise();
    activateWindow();
    m_pUi->buttonStop->setFocus();
}

CProgressDlg::~CProgressDlg()
{
    hide();
    if (m_pOwner != nullptr) {
        m_pOwner->setEnabled(true);
        m_pOwner->raise();
        m_pOwner->activateWindow();
    }
}

void CProgressDlg::SetCurrentFile(const QString& strName)
{
    m_pUi->editFile->setText(strName);
    m_pUi->editFile->setCursorPosition(0);
}

void CProgressDlg::SetProgress(int nPosition)
{
    m_pUi->progressBar->setValue(nPosition);
}

void CProgressDlg::SetCount(std::size_t nDone, std::size_t nTotal)
{
    m_nDone = nDone;
    m_nTotal = nTotal;
    // An empty run shows 0 % instead of dividing by zero.
    const std::size_t nPercent = nTotal == 0 ? 0 : nDone * 100 / nTotal;
    m_pUi->labelCount->setText(tr("%1 / %2 件 (%3 %)").arg(nDone).arg(nTotal).arg(nPercent));
    ShowTimes();
}

QString CProgressDlg::DurationText(qint64 nMilliseconds)
{
    // Negative times count as 0. 65000 ms gives "1:05"; 3725000 ms is 3725 s and gives "1:02:05",
    // with the minutes padded to two digits only once there are hours.
    const qint64 nSeconds = std::max<qint64>(0, nMilliseconds / 1000);
    const qint64 nHours = nSeconds / 3600;
    const QString strMinSec = QStringLiteral("%1:%2")
                                  .arg(nHours > 0 ? (nSeconds / 60) % 60 : nSeconds / 60,
                                      nHours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                  .arg(nSeconds % 60, 2, 10, QLatin1Char('0'));
    return nHours > 0 ? QStringLiteral("%1:").arg(nHours) + strMinSec : strMinSec;
}

void CProgressDlg::ShowTimes()
{
    const qint64 nElapsed = m_clock.elapsed();
    QString strText = tr("経過 ") + DurationText(nElapsed);
    if (m_nDone > 0 && m_nDone < m_nTotal) {
        // Assumes the remaining entries take as long on average as those done: 2 of 6 done after
        // 10 s leaves 10 * 4 / 2 = 20 s.
        const auto nLeft = static_cast<qint64>(static_cast<double>(nElapsed)
            * static_cast<double>(m_nTotal - m_nDone) / static_cast<double>(m_nDone));
        strText += tr("　残り 約 ") + DurationText(nLeft);
    }
    m_pUi->labelTime->setText(strText);
}

bool CProgressDlg::PumpMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Read after the events are handled, so a press made during this call counts at once, then
    // reset so it is reported once.
    const bool bCancel = m_bCancel;
    m_bCancel = false;
    return bCancel;
}

void CProgressDlg::reject()
{
    // QDialog::reject is not called, as it would hide the window while the run still works.
    m_bCancel = true;
    emit stopRequested();
}

void CProgressDlg::closeEvent(QCloseEvent* pEvent)
{
    m_bCancel = true;
    emit stopRequested();
    pEvent->ignore();
}
