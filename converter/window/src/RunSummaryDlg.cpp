// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunSummaryDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "DesktopServices.h"
#include "MessageTexts.h"
#include "converter/ReportLine.h"
#include "imaging/FailReason.h"
#include "qtshared/QtTranslations.h"

namespace {

// Builds the window that reports a run and answers its buttons. The constructor fills the message,
// the counts and the problem table once from the summary, then connects the buttons, whose
// handlers read the copy kept in m_summary. ReasonOf words a problem for both the table and the
// copied text, so the two agree, while the saved list gets its lines from ReportLine. The desktop
// and message box objects are held by pointer and must outlive the window.
QString Utf8(const std::string& strText)
{
    return QString::fromStdString(strText);
}

// Only a skipped picture gets the fixed text, and its strReason is then not used; any other
// outcome is worded from strReason.
QString ReasonOf(const PictureReport& report)
{
    if (report.outcome == PictureReport::Outcome::Skipped)
        return CRunSummaryDlg::tr("出力ファイルがあるため変換しませんでした");
    // The Japanese text, or the catalogue's own (English) for it.
    return ReasonText(report.strReason);
}

QStyle::StandardPixmap PixmapFor(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Error:
        return QStyle::SP_MessageBoxCritical;
    case MessageIcon::Warning:
        return QStyle::SP_MessageBoxWarning;
    case MessageIcon::Question:
        return QStyle::SP_MessageBoxQuestion;
    // Information shares the return after the switch with any value that has no case, so the
    // function always has an icon to give.
    case MessageIcon::Information:
        break;
    }
    return QStyle::SP_MessageBoxInformation;
}

}  // namespace

// The widgets are filled straight from summary, but the button handlers use m_summary, because the
// caller's object may be gone by the time a button is clicked.
CRunSummaryDlg::CRunSummaryDlg(
    const RunSummary& summary, IDesktopServices& desktop, IMessageBox& msgBox, QWidget* pOwner)
    : QDialog(pOwner), m_summary(summary), m_pDesktop(&desktop), m_pMsgBox(&msgBox)
{
    setObjectName(QStringLiteral("runSummary"));
    setWindowTitle(CRunSummaryDlg::tr("変換の結果"));
    setSizeGripEnabled(true);
    // Closing only hides the window; the object stays until its owner deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* pLayout = new QVBoxLayout(this);
    auto* pTop = new QHBoxLayout;
    auto* pIcon = new QLabel(this);
    const int nIconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    pIcon->setPixmap(style()->standardIcon(PixmapFor(summary.icon)).pixmap(nIconSize, nIconSize));
    pIcon->setAlignment(Qt::AlignTop);
    pTop->addWidget(pIcon);
    auto* pTexts = new QVBoxLayout;
    m_pText = new QLabel(this);
    m_pText->setObjectName(QStringLiteral("summaryMessage"));
    m_pText->setWordWrap(true);
    m_pCounts = new QLabel(this);
    m_pCounts->setObjectName(QStringLiteral("summaryCounts"));
    m_pCounts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pTexts->addWidget(m_pText);
    pTexts->addWidget(m_pCounts);
    pTop->addLayout(pTexts, 1);
    pLayout->addLayout(pTop);

    QString strMessage;
    // Each line goes through RunMessageText on its own and empty lines are dropped, so "a\n\nb"
    // ends as two lines with one break between them.
    for (const QString& strLine :
        Utf8(summary.strMessage).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        strMessage += (strMessage.isEmpty() ? QString() : QStringLiteral("\n"))
            + RunMessageText(strLine.toStdString());
    // After a stop the "N of M" line comes first and the run's own message follows below it. The
    // plain closing text is used only when the run was not stopped and gave no message.
    if (summary.bStopped) {
        const QString strStopped = CRunSummaryDlg::tr("中止しました。%1 件中 %2 件を処理しました。")
                                       .arg(summary.nTotal)
                                       .arg(summary.nDone);
        strMessage
            = strMessage.isEmpty() ? strStopped : strStopped + QLatin1Char('\n') + strMessage;
    } else if (strMessage.isEmpty()) {
        strMessage = CRunSummaryDlg::tr("変換が終わりました。");
    }
    m_pText->setText(strMessage);
    m_pCounts->setText(SummaryText());

    m_pTable = new QTableWidget(static_cast<int>(summary.vecProblems.size()), 2, this);
    m_pTable->setObjectName(QStringLiteral("summaryTable"));
    m_pTable->setHorizontalHeaderLabels(
        {CRunSummaryDlg::tr("ファイル"), CRunSummaryDlg::tr("理由")});
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pTable->verticalHeader()->setVisible(false);
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The table was made with one row per problem, so row i is vecProblems[i]; the table takes
    // ownership of the items.
    for (std::size_t i = 0; i < summary.vecProblems.size(); ++i) {
        const PictureReport& report = summary.vecProblems[i];
        m_pTable->setItem(static_cast<int>(i), 0, new QTableWidgetItem(Utf8(report.strName)));
        m_pTable->setItem(static_cast<int>(i), 1, new QTableWidgetItem(ReasonOf(report)));
    }
    m_pTable->resizeColumnToContents(0);
    m_pTable->setVisible(!summary.vecProblems.empty());
    pLayout->addWidget(m_pTable, 1);

    auto* pButtons = new QHBoxLayout;
    auto* pFolder = new QPushButton(CRunSummaryDlg::tr("出力フォルダを開く"), this);
    pFolder->setObjectName(QStringLiteral("openFolder"));
    auto* pPage = new QPushButton(CRunSummaryDlg::tr("ギャラリーを開く"), this);
    pPage->setObjectName(QStringLiteral("openPage"));
    // The button needs both a path and a file that exists; this is checked once, while the window
    // is built.
    pPage->setEnabled(!summary.strPagePath.empty()
        && QFile::exists(QFile::decodeName(summary.strPagePath.c_str())));
    auto* pCopy = new QPushButton(CRunSummaryDlg::tr("一覧をコピー"), this);
    pCopy->setObjectName(QStringLiteral("copyList"));
    auto* pSave = new QPushButton(CRunSummaryDlg::tr("一覧を保存..."), this);
    pSave->setObjectName(QStringLiteral("saveList"));
    pCopy->setVisible(!summary.vecProblems.empty());
    pSave->setVisible(!summary.vecProblems.empty());
    auto* pClose = new QPushButton(CRunSummaryDlg::tr("閉じる"), this);
    pClose->setObjectName(QStringLiteral("closeSummary"));
    pClose->setDefault(true);
    pButtons->addWidget(pFolder);
    pButtons->addWidget(pPage);
    pButtons->addStretch(1);
    pButtons->addWidget(pCopy);
    pButtons->addWidget(pSave);
    pButtons->addWidget(pClose);
    pLayout->addLayout(pButtons);

    connect(pFolder, &QPushButton::clicked, this,
        [this] { m_pDesktop->OpenPage(QFile::decodeName(m_summary.strOutputFolder.c_str())); });
    connect(pPage, &QPushButton::clicked, this,
        [this] { m_pDesktop->OpenPage(QFile::decodeName(m_summary.strPagePath.c_str())); });
    connect(pCopy, &QPushButton::clicked, this, &CRunSummaryDlg::OnCopy);
    connect(pSave, &QPushButton::clicked, this, &CRunSummaryDlg::OnSave);
    connect(pClose, &QPushButton::clicked, this, &QDialog::accept);

    // Without problems the hidden table needs no room and the size hint is enough. Otherwise the
    // window is at least 560 by 360 and grows where the hint is larger: a hint of 600 by 300 gives
    // 600 by 360.
    resize(summary.vecProblems.empty() ? sizeHint() : QSize(560, 360).expandedTo(sizeHint()));
}

QString CRunSummaryDlg::BytesText(std::uint64_t nBytes)
{
    // SI units count in thousands and one decimal is kept, so 2,340,000 bytes show as 2.3 MB, with
    // the decimal sign of the system's locale.
    return QLocale::system().formattedDataSize(
        static_cast<qint64>(nBytes), 1, QLocale::DataSizeSIFormat);
}

QString CRunSummaryDlg::SummaryText() const
{
    // Tenths of a second are cut off, not rounded: 12,390 ms gives 12 seconds, and the remainder
    // 390 / 100 gives 3, shown as 12.3.
    const qint64 nSeconds = m_summary.nMilliseconds / 1000;
    const QString strTime
        = CRunSummaryDlg::tr("%1.%2 秒").arg(nSeconds).arg((m_summary.nMilliseconds % 1000) / 100);
    // Each single arg() fills the lowest marker still left, so the order of the calls has to
    // follow %1 to %3; the last call fills %4 to %6 in one pass.
    return tr("変換 %1 件　スキップ %2 件　失敗 %3 件\n所要時間 %4　読み込み %5　書き出し %6")
        .arg(m_summary.nConverted)
        .arg(m_summary.nSkipped)
        .arg(m_summary.nFailed)
        .arg(strTime, BytesText(m_summary.nBytesIn), BytesText(m_summary.nBytesOut));
}

QString CRunSummaryDlg::ProblemText() const
{
    QString strText;
    // Every row ends with a line break, the last one too; without problems the text is empty.
    for (const PictureReport& report : m_summary.vecProblems)
        strText += Utf8(report.strName) + QLatin1Char('\t') + ReasonOf(report) + QLatin1Char('\n');
    return strText;
}

void CRunSummaryDlg::OnCopy() const
{
    QApplication::clipboard()->setText(ProblemText());
}

bool CRunSummaryDlg::SaveReport(const QString& strPath)
{
    QFile file(strPath);
    // Truncate empties an existing file as soon as it is opened, so a save that fails later does
    // not leave the old list in place.
    bool bDone = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (const PictureReport& report : m_summary.vecProblems) {
        const std::string strLine = ReportLine(report);
        // A short write counts as a failure. Once bDone is false, the && skips the writes that
        // remain, so nothing is added after a gap.
        bDone = bDone
            && file.write(strLine.data(), static_cast<qint64>(strLine.size()))
                == static_cast<qint64>(strLine.size());
    }
    // Written data may still sit in the file's buffer, so a full disk can show up only here; the
    // error is looked at again after close() for the same reason.
    bDone = bDone && file.flush();
    file.close();
    bDone = bDone && file.error() == QFileDevice::NoError;
    if (!bDone) {
        (void)m_pMsgBox->Show(this, IMessageBox::Icon::Error,
            CRunSummaryDlg::tr("一覧を保存できませんでした。"), CRunSummaryDlg::tr("一覧の保存"));
    }
    return bDone;
}

void CRunSummaryDlg::OnSave()
{
    const QString strPath = QFileDialog::getSaveFileName(this, CRunSummaryDlg::tr("一覧の保存"),
        QFile::decodeName(m_summary.strOutputFolder.c_str()) + QStringLiteral("/report.jsonl"),
        QStringLiteral("JSON Lines (*.jsonl)"));
    // An empty path means the dialog was cancelled. SaveReport has already told the user about a
    // failure, so its result is not needed here.
    if (!strPath.isEmpty())
        (void)SaveReport(strPath);
}
