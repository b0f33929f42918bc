#include "ProgressDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>

#include "ui_ProgressDlg.h"

CProgressDlg::CProgressDlg(QWidget* pOwner)
    : QDialog(pOwner), m_pUi(std::make_unique<Ui::CProgressDlg>()), m_pOwner(pOwner)
{
    m_pUi->setupUi(this);
    setModal(false);
    connect(m_pUi->buttonStop, &QPushButton::clicked, this, &CProgressDlg::reject);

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

bool CProgressDlg::PumpMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const bool bCancel = m_bCancel;
    m_bCancel = false;
    return bCancel;
}

void CProgressDlg::reject()
{
    m_bCancel = true;
}

void CProgressDlg::closeEvent(QCloseEvent* pEvent)
{
    m_bCancel = true;
    pEvent->ignore();
}
