// SPDX-License-Identifier: GPL-3.0-or-later
#include "updater/UpdateDlg.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <span>

#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "update/ProgramFile.h"
#include "update/Release.h"
#include "update/Signature.h"
#include "update/SignedMessage.h"
#include "update/UpdateConfig.h"
#include "update/VersionManifest.h"

namespace {

// Carries one update from download to replacement. Start parses the arguments, sets the limits and
// hands RunWorker to the job, which does the transfers away from the window's thread. A timer tick
// moves the progress bar and, once the job has ended, calls Finish, which checks the signatures,
// then the installed version, then replaces the files and reports or starts the program. A cancel
// sets flags and stops the transfers, and the same tick then closes the window.
const char* const kRefusalText = QT_TRANSLATE_NOOP(
    "UpdateMessages", "このアプリケーションはソフトウェアのアップデートに利用します。");
const char* const kRefusalCaption = QT_TRANSLATE_NOOP("UpdateMessages", "起動できません。");
const char* const kDownloadCaption = QT_TRANSLATE_NOOP("UpdateMessages", "ファイルのダウンロード");
const char* const kCancelledText
    = QT_TRANSLATE_NOOP("UpdateMessages", "ダウンロードを中止しました");
const char* const kDownloadErrorText
    = QT_TRANSLATE_NOOP("UpdateMessages", "ファイルのダウンロード中にエラーが発生しました");
const char* const kWriteErrorText
    = QT_TRANSLATE_NOOP("UpdateMessages", "ダウンロードファイルの書き込みに失敗しました");
const char* const kWriteErrorCaption = QT_TRANSLATE_NOOP("UpdateMessages", "ファイルの書き込み");
const char* const kAskStartText = QT_TRANSLATE_NOOP(
    "UpdateMessages", "アプリケーションのアップデートが完了しました。起動しますか？");
const char* const kAskStartCaption = QT_TRANSLATE_NOOP("UpdateMessages", "アプリケーションの起動");
const char* const kDoneText
    = QT_TRANSLATE_NOOP("UpdateMessages", "アプリケーションのアップデートが完了しました。");
const char* const kDoneCaption = QT_TRANSLATE_NOOP("UpdateMessages", "アップデートの完了");
const char* const kOlderText = QT_TRANSLATE_NOOP(
    "UpdateMessages", "インストールされているバージョンより古いため、アップデートを中止しました");
const char* const kSameText
    = QT_TRANSLATE_NOOP("UpdateMessages", "このバージョンはすでにインストールされています");
const char* const kNoMarkerText = QT_TRANSLATE_NOOP("UpdateMessages",
    "インストールされているプログラムのバージョンが分からないため、アップデートを中止しました");

// Files that do not exist are not added, so the icon stays null when none is there and the style's
// arrow takes its place.
QIcon ProgramIcon(const QStyle* pStyle)
{
    QIcon icon;
    for (const char* pszFile :
        {":/icons/glaro-16.png", ":/icons/glaro-32.png", ":/icons/glaro-48.png"}) {
        if (QFile::exists(QString::fromLatin1(pszFile)))
            icon.addFile(QString::fromLatin1(pszFile));
    }
    return icon.isNull() ? pStyle->standardIcon(QStyle::SP_ArrowDown) : icon;
}

// The count is signed; a negative one gives an empty span instead of wrapping to a huge size. The
// span only points into the downloader's data and must not outlive it.
std::span<const std::uint8_t> DataOf(const CHttpDownloader& downloader)
{
    return {downloader.GetData(), static_cast<std::size_t>(std::max(downloader.GetByteCount(), 0))};
}

}  // namespace

CUpdateDlg::CUpdateDlg(std::vector<std::string> vecArgs, std::string strPublicKeyHex,
    IUpdaterHost& host, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_vecArgs(std::move(vecArgs)), m_strPublicKeyHex(std::move(strPublicKeyHex)), m_pHost(&host),
      m_pProgress(new QProgressBar(this)), m_pCancel(new QPushButton(tr("中止"), this)),
      m_pTimer(new QTimer(this))
{
    setWindowTitle(tr("ソフトウェアアップデート"));
    setWindowIcon(ProgramIcon(style()));

    auto* pText = new QLabel(tr("ダウンロードしています"), this);
    pText->setAlignment(Qt::AlignCenter);
    m_pProgress->setObjectName(QStringLiteral("progress"));
    m_pProgress->setProperty("ctrlId", kProgressId);
    m_pProgress->setTextVisible(false);
    m_pProgress->setMinimumWidth(220);
    m_pCancel->setObjectName(QStringLiteral("cancel"));
    m_pCancel->setProperty("ctrlId", kCancelId);
    connect(m_pCancel, &QPushButton::clicked, this, &CUpdateDlg::reject);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pText);
    pLayout->addWidget(m_pProgress);
    pLayout->addWidget(m_pCancel, 0, Qt::AlignHCenter);
    pLayout->setSizeConstraint(QLayout::SetFixedSize);

    m_pTimer->setInterval(kTickMs);
    connect(m_pTimer, &QTimer::timeout, this, &CUpdateDlg::OnTimer);

    for (CHttpDownloader* pDownloader :
        {&m_sigDownloader, &m_downloader, &m_updaterSigDownloader, &m_updaterDownloader})
        pDownloader->WatchStopFlag(m_job.StopFlag());
    CHttpDownloader::Limits limits;
    limits.nMaxBytes = kProgramCeiling;
    SetTransferLimits(limits);
    // SetTransferLimits copies one deadline to both sets of limits, so the separate deadlines have
    // to be written after it.
    m_sigLimits.nDeadlineMs = kSignatureDeadlineMs;
    m_programLimits.nDeadlineMs = kProgramDeadlineMs;
}

void CUpdateDlg::SetTransferLimits(const CHttpDownloader::Limits& limits)
{
    m_sigLimits = limits;
    // Has to follow the copy, which would otherwise bring in the program file's ceiling.
    m_sigLimits.nMaxBytes = kSignatureSize;
    m_programLimits = limits;
}

CUpdateDlg::~CUpdateDlg()
{
    m_bStopped = true;
    m_job.Stop();
    for (CHttpDownloader* pDownloader :
        {&m_sigDownloader, &m_downloader, &m_updaterSigDownloader, &m_updaterDownloader})
        pDownloader->Cancel();
    // The job's own destructor waits for the worker.
}

bool CUpdateDlg::Start()
{
    if (!ParseUpdaterArgs(m_vecArgs, m_args)) {
        // The constants are only marked for translation where they are defined. The lookup happens
        // here and finds a text only under the same context name, UpdateMessages.
        m_pHost->Message(IUpdaterHost::Icon::Error,
            QCoreApplication::translate("UpdateMessages", kRefusalText),
            QCoreApplication::translate("UpdateMessages", kRefusalCaption));
        return false;
    }
    m_bContinue = true;
    // A size of 0 keeps the ceiling set earlier, so the transfer can run, but IsReleaseFile later
    // refuses a file whose size was not given.
    if (m_args.nSize > 0)
        m_programLimits.nMaxBytes = m_args.nSize;
    m_sigDownloader.SetLimits(m_sigLimits);
    m_downloader.SetLimits(m_programLimits);
    m_updaterSigDownloader.SetLimits(m_sigLimits);
    // Time-outs and deadline are shared with the program file, but nMaxBytes must not be: it may
    // already hold the program's own size, which says nothing about the Update's.
    CHttpDownloader::Limits updaterLimits = m_programLimits;
    updaterLimits.nMaxBytes = m_args.nUpdaterSize > 0 ? m_args.nUpdaterSize : kProgramCeiling;
    m_updaterDownloader.SetLimits(updaterLimits);
    // The bar counts in int, so a larger size is clamped to INT_MAX. A size of 0 gives the range 0
    // to 0, which Qt shows as a busy indicator.
    m_pProgress->setRange(0, static_cast<int>(std::min<std::uint32_t>(m_args.nSize, INT_MAX)));
    m_pProgress->setValue(0);
    if (!m_job.Start([this] { RunWorker(); }))
        return false;  // no thread to be had: nothing was downloaded
    if (m_bStopped)
        m_job.Stop();  // cancelled before the work began
    m_pTimer->start();
    return true;
}

// Runs on the job's thread and touches no widget. The results of Download are dropped because each
// downloader keeps its own state, which IsReleaseFile reads through IsDone and HasError after the
// job has ended.
void CUpdateDlg::RunWorker()
{
    // False means that a stop cut the wait short; no transfer is begun then.
    if (!m_job.Sleep(std::chrono::milliseconds(m_args.nDelay)))
        return;
    // The signature first: once the worker has ended, both have arrived.
    (void)m_sigDownloader.Download(SignatureUrlOf(m_args.strUrl, kFileSignatureSuffix));
    if (!m_job.StopRequested() && !m_sigDownloader.HasError())
        (void)m_downloader.Download(m_args.strUrl);
    // The Update the release carries, after the program and the same way.
    if (!m_args.strUpdaterUrl.empty() && !m_job.StopRequested() && !m_downloader.HasError()) {
        (void)m_updaterSigDownloader.Download(
            SignatureUrlOf(m_args.strUpdaterUrl, kFileSignatureSuffix));
        if (!m_job.StopRequested() && !m_updaterSigDownloader.HasError())
            (void)m_updaterDownloader.Download(m_args.strUpdaterUrl);
    }
}

// QDialog::reject is not called here, since it would hide the window while the worker still runs.
// A cancel that arrives after the last transfer but before the next tick still counts: Finish
// looks at m_bContinue first and then replaces nothing.
void CUpdateDlg::reject()
{
    m_bContinue = false;
    m_bStopped = true;
    m_job.Stop();
    for (CHttpDownloader* pDownloader :
        {&m_sigDownloader, &m_downloader, &m_updaterSigDownloader, &m_updaterDownloader})
        pDownloader->Cancel();
    m_pTimer->setInterval(kCancelTickMs);
}

void CUpdateDlg::closeEvent(QCloseEvent* pEvent)
{
    // An accepted close event would close the window at once, before the worker has ended and
    // Finish has reported the outcome.
    pEvent->ignore();
    reject();
}

void CUpdateDlg::OnTimer()
{
    // QProgressBar ignores a value above its maximum, so the count is clamped to keep the bar
    // moving to its end. Only the program file is followed, not the signatures or the Update.
    m_pProgress->setValue(std::min(m_downloader.GetByteCount(), m_pProgress->maximum()));
    if (m_job.IsRunning())
        return;
    // Stopped before Finish because a message box can run its own event loop, in which further
    // ticks would enter Finish again.
    m_pTimer->stop();
    Finish();
    // The base class's done closes the window, as the overridden reject does not. The result code
    // is Rejected after a successful update too, so it says nothing about the outcome.
    QDialog::done(QDialog::Rejected);
}

// Only the files the signed manifest names: their sizes and SHA-256 as glaro handed them over,
// and signatures over the statements that name each file, this machine and the named version,
// by the built-in key or a key it endorses.
bool CUpdateDlg::IsReleaseFile(const CHttpDownloader& file, const CHttpDownloader& signature,
    const std::string& strUrl, std::uint32_t nSize, const std::string& strSha256) const
{
    // Comes before any look at the data, which is valid only for a finished transfer.
    if (!signature.IsDone() || !file.IsDone() || signature.HasError() || file.HasError())
        return false;
    const std::span<const std::uint8_t> bytes = DataOf(file);
    // A missing size or hash is a refusal, not a check to skip. The hashes are compared as text,
    // so the handed-over one must be written exactly as Sha256Hex writes it, letter case included.
    if (nSize == 0 || bytes.size() != nSize || strSha256.empty() || Sha256Hex(bytes) != strSha256)
        return false;
    const std::string strStatement
        = FileStatement(FileNameOfUrl(strUrl), kPlatform, m_args.strVersion, bytes);
    if (strStatement.empty())
        return false;
    std::vector<std::string> vecEndorsements;
    // Splits at semicolons. For "k1;k2" the first round takes 0 to 2 and goes on at 3; the second
    // finds no semicolon, so min gives the length 5, and nPos 6 ends the loop. An empty string
    // gives no entries.
    for (std::size_t nPos = 0; nPos < m_args.strEndorsements.size();) {
        const std::size_t nEnd
            = std::min(m_args.strEndorsements.find(';', nPos), m_args.strEndorsements.size());
        vecEndorsements.push_back(m_args.strEndorsements.substr(nPos, nEnd - nPos));
        nPos = nEnd + 1;
    }
    return VerifySignedByAny(SignedKind::File,
        {reinterpret_cast<const std::uint8_t*>(strStatement.data()), strStatement.size()},
        DataOf(signature), TrustedKeys(m_strPublicKeyHex, vecEndorsements));
}

// The version text is checked first because it goes into both file statements and the later
// comparison. When a release carries an Update, that file must pass as well and the own path must
// be known, so a release with one bad file is refused as a whole.
bool CUpdateDlg::IsAuthentic() const
{
    if (!IsVersionText(m_args.strVersion)
        || !IsReleaseFile(
            m_downloader, m_sigDownloader, m_args.strUrl, m_args.nSize, m_args.strSha256))
        return false;
    return m_args.strUpdaterUrl.empty()
        || (!m_strOwnPath.empty()
            && IsReleaseFile(m_updaterDownloader, m_updaterSigDownloader, m_args.strUpdaterUrl,
                m_args.nUpdaterSize, m_args.strUpdaterSha256));
}

// No going back: the release must be newer than the version the installed file carries.
const char* CUpdateDlg::RefusalAgainstInstalled() const
{
    std::string strInstalled;
    // Tested before the marker is read, so that a missing or unreadable target is not reported as
    // a program without a version.
    if (::access(m_args.strTarget.c_str(), R_OK) != 0)
        return kDownloadErrorText;  // nothing there to update
    if (!ReadInstalledVersion(m_args.strTarget, strInstalled))
        return kNoMarkerText;
    // A negative order means the release is older than the installed file, zero that both are the
    // same version.
    const int nOrder = CompareVersionText(m_args.strVersion.c_str(), strInstalled.c_str());
    if (nOrder == 0)
        return kSameText;
    return nOrder < 0 ? kOlderText : nullptr;
}

// The order of the checks matters: each failure returns before ReplaceProgramFile is reached, so a
// cancelled, unverified or not newer release leaves the installed files as they were.
void CUpdateDlg::Finish()
{
    if (!m_bContinue) {
        m_pHost->Message(IUpdaterHost::Icon::Error,
            QCoreApplication::translate("UpdateMessages", kCancelledText),
            QCoreApplication::translate("UpdateMessages", kDownloadCaption));
        return;
    }
    if (!IsAuthentic()) {
        m_pHost->Message(IUpdaterHost::Icon::Error,
            QCoreApplication::translate("UpdateMessages", kDownloadErrorText),
            QCoreApplication::translate("UpdateMessages", kDownloadCaption));
        return;
    }
    // Said only of a release the publisher signed: what the installed file is stops it.
    if (const char* pszRefusal = RefusalAgainstInstalled()) {
        m_pHost->Message(IUpdaterHost::Icon::Error,
            QCoreApplication::translate("UpdateMessages", pszRefusal),
            QCoreApplication::translate("UpdateMessages", kDownloadCaption));
        return;
    }
    // The || stops at the first failure: if glaro cannot be replaced, the Update is not tried. If
    // only the Update fails, glaro is already the new one, and the write error is still reported
    // and nothing started.
    std::string strErr;
    // glaro first, then the Update the release carries: both were verified before either is
    // written.
    if (!ReplaceProgramFile(m_args.strTarget, DataOf(m_downloader), strErr)
        || (!m_args.strUpdaterUrl.empty()
            && !ReplaceProgramFile(m_strOwnPath, DataOf(m_updaterDownloader), strErr))) {
        m_pHost->Message(IUpdaterHost::Icon::Error,
            QCoreApplication::translate("UpdateMessages", kWriteErrorText),
            QCoreApplication::translate("UpdateMessages", kWriteErrorCaption));
        return;
    }
    switch (static_cast<UpdaterFlag>(m_args.nFlag)) {
    case UpdaterFlag::AskAndStart:
        if (m_pHost->Message(IUpdaterHost::Icon::Question,
                QCoreApplication::translate("UpdateMessages", kAskStartText),
                QCoreApplication::translate("UpdateMessages", kAskStartCaption)))
            StartTarget();
        break;
    case UpdaterFlag::Report:
        m_pHost->Message(IUpdaterHost::Icon::Information,
            QCoreApplication::translate("UpdateMessages", kDoneText),
            QCoreApplication::translate("UpdateMessages", kDoneCaption));
        break;
    case UpdaterFlag::Start:
        StartTarget();
        break;
    // With any other flag value the update is complete and the window closes without a message.
    default:
        break;
    }
}

// The path is turned back from file-system bytes with decodeName, while the arguments are read as
// UTF-8. The result of the start is dropped, so a program that does not start causes no message
// here.
void CUpdateDlg::StartTarget()
{
    // Exactly the signed arguments, split at blanks only; no shell ever sees them.
    QStringList listArgs;
    for (const std::string& strArg : SplitProgramParam(m_args.strParam))
        listArgs << QString::fromStdString(strArg);
    (void)m_pHost->StartProgram(QFile::decodeName(m_args.strTarget.c_str()), listArgs);
}
