// SPDX-License-Identifier: GPL-3.0-or-later
#include "PreviewDlg.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "MessageTexts.h"
#include "RunSummaryDlg.h"
#include "converter/RunFolders.h"
#include "imaging/FailReason.h"
#include "imaging/PictureFormats.h"
#include "qtshared/QtTranslations.h"

namespace {

// Keeps a before and after view of one picture in step with the window's settings. A timer
// compares a text made from the settings and the picture with the one last used; when they differ,
// a worker job converts that picture alone through RunConversion into a temporary folder, and Show
// puts the result in the labels. One preview runs at a time: a change noticed meanwhile sets
// m_bAgain, and Show then checks the settings once more. The job's work function touches no
// widget; it has its own copies of the settings and the path, and a shared result to fill.
constexpr int kPictureSide = 260;  // each picture is shown inside a square of this side

// The run's host for a preview: no questions, no windows; it keeps the one picture's outcome.
class CPreviewHost : public IConvertHost {
public:
    bool Message(Icon, const std::string&, const std::string&) override { return false; }
    void BeginProgress() override {}
    void SetCurrentFile(const std::string&) override {}
    void SetProgress(int) override {}
    bool PumpMessages() override { return false; }
    void EndProgress() override {}
    void SetFoldersReadOnly(bool) override {}
    void OpenPage(const std::string&) override {}
    void ReportFailures(
        const std::string&, const std::string&, const std::vector<std::string>&) override
    {
    }
    void ReportSkipped(
        const std::string&, const std::string&, const std::vector<std::string>&) override
    {
    }
    // Keeps the last report only, which is enough because MakePreview gives the run a list of one
    // picture.
    void PictureDone(const PictureReport& report) override { m_report = report; }

    PictureReport m_report;
};

// Converts strSource alone with settings into a folder of its own and reads the result back.
PreviewResult MakePreview(ConvertSettings settings, const std::string& strSource)
{
    PreviewResult result;
    const QString strPath = QFile::decodeName(strSource.c_str());
    // The source is read before anything can fail, so the left side still shows the picture when
    // the conversion gives only a reason.
    QImageReader reader(strPath);
    // Has to be set before read(): the source is then turned by its orientation tag exactly when
    // the run is set to do so, and the two sides can be compared.
    reader.setAutoTransform(settings.bOrient);
    result.source = reader.read();
    result.nSourceBytes = static_cast<std::uint64_t>(QFileInfo(strPath).size());
    QTemporaryDir folder;
    if (!folder.isValid()) {
        result.strReason = CPreviewDlg::tr("作業用のフォルダを作れません");
        return result;
    }
    // settings is this function's own copy, so the changes here do not reach the window's
    // settings. The output goes to the temporary folder instead of the user's, and bDryRun has to
    // be off because the written file is read back below.
    settings.strOutputFolder = QFile::encodeName(folder.path()).toStdString();
    settings.bRename = false;
    settings.bMakeHtml = false;
    settings.bOpenAfter = false;
    settings.bRecursive = false;
    settings.bDryRun = false;
    settings.nExisting = 0;
    settings.nJobs = 1;
    settings.nShardIndex = 0;
    settings.nShardCount = 1;
    const std::vector<std::string> vecList{strSource};
    GalleryState gallery;
    CPreviewHost host;
    (void)RunConversion(settings, &vecList, gallery, host);
    // A preview needs both a converted outcome and the name of a written file; without either one
    // the result carries a reason and bDone stays false.
    if (host.m_report.outcome != PictureReport::Outcome::Converted
        || host.m_report.strOutput.empty()) {
        result.strReason = host.m_report.strReason.empty() ? CPreviewDlg::tr("変換できません")
                                                           : ReasonText(host.m_report.strReason);
        return result;
    }
    // The pixels have to be loaded before returning, since folder deletes its directory and the
    // converted file when it goes out of scope.
    result.output = QImage(QFile::decodeName(host.m_report.strOutput.c_str()));
    result.nOutputBytes = host.m_report.nBytes;
    result.bDone = true;
    return result;
}

// The settings a preview depends on, as one text.
std::string SettingsKey(const ConvertSettings& s)
{
    // CheckSettings notices a change only through this text, so a new setting that alters the
    // output has to be added here or the preview stays as it was. The input folder is part of it
    // because the picture shown by default comes from there. Settings that MakePreview overrides,
    // such as the output folder, can stay out.
    return std::to_string(static_cast<int>(s.sizeMode)) + ',' + std::to_string(s.nWidth) + ','
        + std::to_string(s.nHeight) + ',' + std::to_string(s.nPercent) + ','
        + std::to_string(s.bNoEnlarge) + ',' + std::to_string(s.bOrient) + ','
        + std::to_string(s.format.bAuto) + FormatOf(s.format.format).pszName + ','
        + std::to_string(s.nQuality) + ',' + s.strInputFolder + ',' + std::to_string(s.format.bSame)
        + ',' + std::to_string(s.writeOptions.bLossless) + ','
        + std::to_string(s.writeOptions.nEffort) + ',' + std::to_string(s.writeOptions.nChroma)
        + ',' + std::to_string(s.writeOptions.nDepth) + ','
        + std::to_string(s.writeOptions.bJpegProgressive) + ','
        + std::to_string(s.writeOptions.bJpegOptimize) + ','
        + std::to_string(s.writeOptions.nBackground) + ','
        + std::to_string(static_cast<int>(s.colour)) + ','
        + std::to_string(static_cast<int>(s.metadata)) + ',' + std::to_string(s.bFast) + ','
        + std::to_string(s.nMaxBytes);
}

QPixmap Fitted(const QImage& image)
{
    if (image.isNull())
        return {};
    // Only shrinks: 1000 x 500 becomes 260 x 130, while a 100 x 80 picture keeps its own size
    // rather than being blown up.
    return QPixmap::fromImage(image.width() > kPictureSide || image.height() > kPictureSide
            ? image.scaled(
                kPictureSide, kPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : image);
}

}  // namespace

CPreviewDlg::CPreviewDlg(std::function<ConvertSettings()> fnSettings, QWidget* pOwner)
    : QDialog(pOwner), m_fnSettings(std::move(fnSettings))
{
    setObjectName(QStringLiteral("preview"));
    setWindowTitle(tr("プレビュー"));
    setSizeGripEnabled(true);
    auto* pLayout = new QVBoxLayout(this);
    auto* pGrid = new QGridLayout;
    auto* pBeforeTitle = new QLabel(tr("変換前"), this);
    auto* pAfterTitle = new QLabel(tr("変換後"), this);
    m_pBefore = new QLabel(this);
    m_pAfter = new QLabel(this);
    for (QLabel* pPicture : {m_pBefore, m_pAfter}) {
        pPicture->setMinimumSize(kPictureSide, kPictureSide);
        pPicture->setAlignment(Qt::AlignCenter);
        pPicture->setFrameShape(QFrame::StyledPanel);
    }
    m_pSourceText = new QLabel(this);
    m_pSourceText->setObjectName(QStringLiteral("previewSource"));
    m_pOutputText = new QLabel(this);
    m_pOutputText->setObjectName(QStringLiteral("previewOutput"));
    m_pOutputText->setWordWrap(true);
    pGrid->addWidget(pBeforeTitle, 0, 0);
    pGrid->addWidget(pAfterTitle, 0, 1);
    pGrid->addWidget(m_pBefore, 1, 0);
    pGrid->addWidget(m_pAfter, 1, 1);
    pGrid->addWidget(m_pSourceText, 2, 0);
    pGrid->addWidget(m_pOutputText, 2, 1);
    pLayout->addLayout(pGrid, 1);
    auto* pButtons = new QHBoxLayout;
    auto* pPick = new QPushButton(tr("画像を選ぶ..."), this);
    pPick->setObjectName(QStringLiteral("pickPicture"));
    auto* pClose = new QPushButton(tr("閉じる"), this);
    pButtons->addWidget(pPick);
    pButtons->addStretch(1);
    pButtons->addWidget(pClose);
    pLayout->addLayout(pButtons);
    connect(pPick, &QPushButton::clicked, this, &CPreviewDlg::OnPick);
    connect(pClose, &QPushButton::clicked, this, &QDialog::close);

    m_poll.setInterval(300);
    // The settings are polled, so no control has to tell this window about a change. The first
    // tick also makes the first preview if SetPicture has not been called, because m_strKey is
    // still empty then.
    connect(&m_poll, &QTimer::timeout, this, &CPreviewDlg::CheckSettings);
    m_poll.start();
}

// The job waits for a preview being made; what it made is not shown.
CPreviewDlg::~CPreviewDlg() = default;

QString CPreviewDlg::FirstPicture(const QString& strFolder)
{
    // The name is converted to the file system's encoding for ExpandHome and back again for Qt.
    // Subfolders are not searched.
    const QDir folder(
        QFile::decodeName(ExpandHome(QFile::encodeName(strFolder).toStdString()).c_str()));
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    for (const QString& strName : names) {
        // canRead() tests whether Qt can handle the file without decoding the whole picture, so
        // other files in the folder are passed over cheaply.
        QImageReader reader(folder.filePath(strName));
        if (reader.canRead())
            return folder.filePath(strName);
    }
    return {};
}

void CPreviewDlg::SetPicture(const QString& strPath)
{
    m_strPicture = strPath;
    // A key built by CheckSettings holds at least the '|', so it never equals an empty one. If a
    // preview is running, the new picture waits for it through m_bAgain.
    m_strKey.clear();  // a new picture is shown whatever the settings
    CheckSettings();
}

QString CPreviewDlg::SourceText() const
{
    return m_pSourceText->text();
}

QString CPreviewDlg::OutputText() const
{
    return m_pOutputText->text();
}

void CPreviewDlg::OnPick()
{
    const QString strPath = QFileDialog::getOpenFileName(this, tr("プレビューする画像"),
        m_strPicture.isEmpty() ? QString() : QFileInfo(m_strPicture).path());
    // A cancelled dialog gives an empty path, which would mean the input folder's first picture to
    // SetPicture; the current picture is kept instead.
    if (!strPath.isEmpty())
        SetPicture(strPath);
}

void CPreviewDlg::CheckSettings()
{
    const ConvertSettings settings = m_fnSettings();
    const std::string strKey = SettingsKey(settings) + '|' + m_strPicture.toStdString();
    if (strKey == m_strKey)
        return;
    // m_strKey is left alone here, so the check made after the running preview still sees the
    // difference. If the settings have been changed back by then, the keys match and no second run
    // is made.
    if (m_bBusy) {
        m_bAgain = true;
        return;
    }
    m_strKey = strKey;
    Start();
}

void CPreviewDlg::Start()
{
    ConvertSettings settings = m_fnSettings();
    QString strPath = m_strPicture;
    // The picture found is not stored in m_strPicture, which stays empty so that a later change of
    // the input folder picks a picture again.
    if (strPath.isEmpty())
        strPath = FirstPicture(QFile::decodeName(settings.strInputFolder.c_str()));
    // Nothing is started here, so m_bBusy stays false and previewShown is not emitted. The key is
    // already stored, so the folder is searched again only after a change of settings or picture.
    if (strPath.isEmpty()) {
        m_pBefore->clear();
        m_pAfter->clear();
        m_pSourceText->setText(tr("入力フォルダに画像がありません"));
        m_pOutputText->clear();
        return;
    }
    m_bBusy = true;
    m_pOutputText->setText(tr("変換しています..."));
    const std::string strSource = QFile::encodeName(strPath).toStdString();
    // Shared by both functions below, so the result lives as long as either of them needs it.
    auto pResult = std::make_shared<PreviewResult>();
    const bool bStarted = m_job.Start(
        [settings, strSource, pResult] { *pResult = MakePreview(settings, strSource); },
        [this, pResult](bool bThrew) {
            if (bThrew) {  // no memory: nothing to show
                *pResult = PreviewResult();
                pResult->strReason = tr("メモリが足りません");
            }
            Show(*pResult);
        });
    // Show is called directly so that m_bBusy is cleared; otherwise each later change would only
    // set m_bAgain and wait.
    if (!bStarted) {
        PreviewResult result;
        result.strReason = tr("メモリが足りません");
        Show(result);
    }
}

void CPreviewDlg::Show(const PreviewResult& result)
{
    // Cleared before the signal and before the check at the end, which would otherwise take the
    // finished preview for a running one.
    m_bBusy = false;
    m_pBefore->setPixmap(Fitted(result.source));
    m_pSourceText->setText(result.source.isNull()
            ? tr("読み込めません")
            : tr("%1 x %2 ピクセル、%3")
                  .arg(result.source.width())
                  .arg(result.source.height())
                  .arg(CRunSummaryDlg::BytesText(result.nSourceBytes)));
    if (result.bDone) {
        m_pAfter->setPixmap(Fitted(result.output));
        m_pOutputText->setText(tr("%1 x %2 ピクセル、%3")
                                   .arg(result.output.width())
                                   .arg(result.output.height())
                                   .arg(CRunSummaryDlg::BytesText(result.nOutputBytes)));
    } else {
        m_pAfter->clear();
        m_pOutputText->setText(result.strReason);
    }
    emit previewShown();
    // The finished preview is shown even if it is already out of date. The flag is reset first, as
    // CheckSettings may start a new job and later changes must be able to set it again.
    if (m_bAgain) {
        m_bAgain = false;
        CheckSettings();
    }
}
