// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConvertDlg.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QResizeEvent>
#include <QSlider>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include "AboutDlg.h"
#include "AppIcon.h"
#include "ControlText.h"
#include "DesktopServices.h"
#include "DetailPage.h"
#include "InfoPage.h"
#include "MainPage.h"
#include "MessageTexts.h"
#include "OutputPage.h"
#include "PreviewDlg.h"
#include "ProgressDlg.h"
#include "ReadOnlyLook.h"
#include "RunSummaryDlg.h"
#include "converter/ConvertEngine.h"
#include "converter/RunFolders.h"
#include "converter/RunSettings.h"
#include "qtshared/QtTranslations.h"
#include "qtshared/WorkerJob.h"
#include "store/FilePath.h"
#include "ui_ConvertDlg.h"
#if GLARO_ONLINE_UPDATE
#include "update/UpdateCommand.h"
#include "update/UpdateConfig.h"
#endif

// The run's link to the window. The run works on the job's thread; every call comes from there
// and is carried out on the window's thread: messages, the progress window and the folder edits
// wait for it there, progress steps are only posted. A stop request is the job's stop flag, which
// the progress window sets the moment the user asks. What the run reports is kept for the
// summary.
class CConvertDlg::CRunHost : public IConvertHost {
public:
    CRunHost(CConvertDlg& dlg, CWorkerJob& job) : m_dlg(dlg), m_job(job) {}

    bool Message(Icon icon, const std::string& strText, const std::string& strCaption) override
    {
        bool bAnswer = false;
        OnWindow([&] {
            bAnswer = m_dlg.m_pMsgBox->Show(
                &m_dlg, icon, RunMessageText(strText), RunMessageText(strCaption));
        });
        return bAnswer;
    }
    bool ReplaceSources(std::size_t nCount) override
    {
        bool bAnswer = false;
        OnWindow([&] {
            bAnswer = m_dlg.m_pMsgBox->AskDefaultNo(&m_dlg,
                tr("%1 件の元の画像が変換後の画像で上書きされます。元の画像は残りません。\n"
                   "変換を続けますか？")
                    .arg(nCount),
                tr("上書きの確認"));
        });
        return bAnswer;
    }
    void BeginProgress() override
    {
        m_bBegan = true;
        OnWindow([this] {
            m_pProgress = std::make_unique<CProgressDlg>(&m_dlg);
            QObject::connect(m_pProgress.get(), &CProgressDlg::stopRequested, &m_dlg, [this] {
                m_job.Stop();
                m_bStop.store(true);
            });
        });
    }
    void SetCurrentFile(const std::string& strName) override
    {
        Post([this, strText = QString::fromStdString(strName)] {
            if (m_pProgress)
                m_pProgress->SetCurrentFile(strText);
        });
    }
    void SetProgress(int nPosition) override
    {
        Post([this, nPosition] {
            if (m_pProgress)
                m_pProgress->SetProgress(nPosition);
        });
    }
    void SetProgressCount(std::size_t nDone, std::size_t nTotal) override
    {
        m_summary.nDone = nDone;
        m_summary.nTotal = nTotal;
        Post([this, nDone, nTotal] {
            if (m_pProgress)
                m_pProgress->SetCount(nDone, nTotal);
        });
    }
    bool PumpMessages() override { return m_bStop.exchange(false); }
    const std::atomic<bool>* StopFlag() override { return m_job.StopFlag(); }
    void EndProgress() override
    {
        OnWindow([this] { m_pProgress.reset(); });
    }
    void SetFoldersReadOnly(bool bReadOnly) override
    {
        OnWindow([&] {
            m_dlg.m_pMainPage->SetFoldersReadOnly(bReadOnly);
            if (bReadOnly && m_pProgress)
                emit m_dlg.runStarted(m_pProgress.get());
        });
    }
    void OpenPage(const std::string& strPath) override
    {
        OnWindow([&] { m_dlg.m_pDesktop->OpenPage(QFile::decodeName(strPath.c_str())); });
    }
    void ReportFailures(const std::string& strText, const std::string& strCaption,
        const std::vector<std::string>& vecFailures) override
    {
        (void)strCaption;
        (void)vecFailures;  // the summary lists them from the pictures' outcomes
        m_summary.strMessage = strText;
        m_summary.icon = Icon::Error;
    }
    void ReportSkipped(const std::string& strText, const std::string& strCaption,
        const std::vector<std::string>& vecSkipped) override
    {
        (void)strCaption;
        (void)vecSkipped;
        if (m_summary.strMessage.empty())
            m_summary.strMessage = strText;
        else
            m_summary.strMessage += "\n" + strText;
    }
    // The window says it itself once the run is over, in its own words for the input folder.
    void NoPictures() override {}
    void Stopped(std::size_t nDone, std::size_t nTotal) override
    {
        m_summary.bStopped = true;
        m_summary.nDone = nDone;
        m_summary.nTotal = nTotal;
        if (m_summary.icon == Icon::Information)
            m_summary.icon = Icon::Warning;
    }
    void PictureDone(const PictureReport& report) override
    {
        switch (report.outcome) {
        case PictureReport::Outcome::Converted:
            ++m_summary.nConverted;
            m_summary.nBytesOut += report.nBytes;
            if (report.source.nBytes > 0)
                m_summary.nBytesIn += static_cast<std::uint64_t>(report.source.nBytes);
            return;
        case PictureReport::Outcome::Skipped:
            ++m_summary.nSkipped;
            break;
        case PictureReport::Outcome::Failed:
            ++m_summary.nFailed;
            break;
        }
        m_summary.vecProblems.push_back(report);
    }

    [[nodiscard]] RunSummary& Summary() { return m_summary; }
    // True once the progress window was shown: the run went past its checks.
    [[nodiscard]] bool Began() const { return m_bBegan; }

private:
    // Runs fn on the window's thread and waits for it (at once when called there).
    void OnWindow(const std::function<void()>& fn) { (void)m_job.Call(fn); }
    // Posts fn to the window's thread without waiting.
    void Post(std::function<void()> fn) { m_job.Post(std::move(fn)); }

    CConvertDlg& m_dlg;
    CWorkerJob& m_job;  // runs the run; its stop flag holds for the rest of the run
    std::unique_ptr<CProgressDlg> m_pProgress;  // made, used and destroyed on the window's thread
    std::atomic<bool> m_bStop{false};  // until the run has seen it
    bool m_bBegan = false;
    RunSummary m_summary;  // written by the run's thread, read by the window's after it ended
};

#if GLARO_ONLINE_UPDATE
// The update command's link to the window: its messages have no owner window; the updater is
// started without a shell; closing goes through the event queue, as the close box would.
class CConvertDlg::CUpdateHost : public IUpdateCommandHost {
public:
    explicit CUpdateHost(CConvertDlg& dlg) : m_dlg(dlg) {}

    bool Message(Icon icon, const std::string& strText, const std::string& strCaption) override
    {
        return m_dlg.m_pMsgBox->Show(nullptr, icon, TranslatedMessage("UpdateMessages", strText),
            TranslatedMessage("UpdateMessages", strCaption));
    }
    bool StartProgram(
        const std::string& strProgram, const std::vector<std::string>& vecArgs) override
    {
        QStringList listArgs;
        for (const std::string& strArg : vecArgs)
            listArgs << QString::fromStdString(strArg);
        return m_dlg.m_pDesktop->StartProgram(QFile::decodeName(strProgram.c_str()), listArgs);
    }
    void RequestClose() override
    {
        QMetaObject::invokeMethod(&m_dlg, &QWidget::close, Qt::QueuedConnection);
    }
    // A small window with a busy bar and "中止" over the main window while the work runs on its
    // own thread; the main window keeps painting and its timers keep firing.
    void RunWithProgress(const std::string& strText, const std::string& strCaption,
        const std::function<void()>& work, const std::function<void()>& cancel) override
    {
        QProgressDialog progress(
            TranslatedMessage("UpdateMessages", strText), tr("中止"), 0, 0, &m_dlg);
        progress.setObjectName(QStringLiteral("updateCheckProgress"));
        progress.setWindowTitle(TranslatedMessage("UpdateMessages", strCaption));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(0);
        progress.setAutoClose(false);
        progress.setAutoReset(false);
        QObject::connect(&progress, &QProgressDialog::canceled, &progress, [&cancel] { cancel(); });
        CWorkerJob job;
        if (!job.Start(work)) {
            work();  // no thread to be had: the window waits for the check
            return;
        }
        progress.show();
        job.Wait();
    }

private:
    CConvertDlg& m_dlg;
};
#endif

CConvertDlg::CConvertDlg(IMessageBox& msgBox, IDesktopServices& desktop, QWidget* pParent)
    : QDialog(pParent), m_pUi(std::make_unique<Ui::CConvertDlg>()), m_pMsgBox(&msgBox),
      m_pDesktop(&desktop)
#if GLARO_ONLINE_UPDATE
      ,
      m_updateSource{kManifestUrl, kOwnVersion, kUpdatePublicKey},
      m_strOwnProgramPath(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString())
#endif
{
    m_pUi->setupUi(this);
#if GLARO_ONLINE_UPDATE
    // Beside glaro.ini: the folder glaro works in keeps its settings.
    m_updateSource.strSeenVersionFile = "glaro-seen-version";
#endif
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    // The form's size is where the window starts and the least it needs; it may grow from there.
    m_startSize = size();
    m_startTabs = m_pUi->tabPages->geometry();
    m_startRun = m_pUi->btnRun->pos();
    m_startQuit = m_pUi->btnQuit->pos();
    setMinimumSize(m_startSize);
    setWindowIcon(AppIcon());

    // Every page fills its tab; the tab widget shows one at a time.
    const auto place = [](QWidget* pTab, QWidget* pPage) {
        auto* pLayout = new QVBoxLayout(pTab);
        pLayout->setContentsMargins(0, 0, 0, 0);
        pLayout->addWidget(pPage);
    };
    m_pMainPage = new CMainPage(desktop, m_pUi->tabMain);
    m_pDetailPage = new CDetailPage(m_pUi->tabDetail);
    m_pInfoPage = new CInfoPage(m_pUi->tabInfo);
    place(m_pUi->tabMain, m_pMainPage);
    place(m_pUi->tabDetail, m_pDetailPage);
    place(m_pUi->tabInfo, m_pInfoPage);
    // The output's formats and their options, colours, metadata and the several outputs: a page
    // of its own after the seed's three, which keep their places.
    m_pOutputPage = new COutputPage(m_pUi->tabPages);
    m_pUi->tabPages->addTab(m_pOutputPage, tr("出力"));
    connect(
        m_pDetailPage, &CDetailPage::formatClicked, m_pOutputPage, &COutputPage::ShowStoredFormat);
    connect(m_pOutputPage, &COutputPage::formatChosen, this, [this](int nFormat) {
        if (nFormat >= 0)
            m_pDetailPage->ChooseFormat(nFormat);
        else
            m_pDetailPage->ShowOtherFormat(true);
    });

    // A "?" button beside the tabs opens the about box, as the window menu does.
    auto* pAbout = new QToolButton(m_pUi->tabPages);
    pAbout->setText(QStringLiteral("?"));
    pAbout->setToolTip(tr("Zelmoraについて..."));
    pAbout->setAutoRaise(false);  // drawn as a button at all times, not only under the pointer
    pAbout->setMinimumSize(24, 22);
    pAbout->setFocusPolicy(Qt::NoFocus);
    m_pUi->tabPages->setCornerWidget(pAbout, Qt::TopRightCorner);
    connect(pAbout, &QToolButton::clicked, this, &CConvertDlg::OnAbout);

    connect(m_pUi->btnRun, &QPushButton::clicked, this, &CConvertDlg::OnOK);
    connect(m_pUi->btnQuit, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pUi->btnSave, &QPushButton::clicked, this, &CConvertDlg::OnSavePreset);
    connect(m_pUi->btnDelete, &QPushButton::clicked, this, &CConvertDlg::OnDeletePreset);
    connect(m_pUi->comboPreset, &QComboBox::activated, this, &CConvertDlg::OnSelectPreset);
    // The tab widget hides the old page and shows the new one; the values on both stay.
    connect(m_pUi->tabPages, &QTabWidget::currentChanged, this,
        [this](int nIndex) { m_nCurTab = nIndex; });
#if GLARO_ONLINE_UPDATE
    connect(m_pInfoPage, &CInfoPage::updateRequested, this, &CConvertDlg::OnOnlineUpdate);
#endif

    // The preview pane opens from the 詳細設定 page, below its settings.
    auto* pPreview = new QPushButton(tr("プレビュー..."), m_pDetailPage);
    pPreview->setObjectName(QStringLiteral("btnPreview"));
    pPreview->setGeometry(QRect(QPoint(290, 283), QSize(110, 27))
                              .united(QRect(QPoint(290, 283), pPreview->sizeHint())));
    connect(pPreview, &QPushButton::clicked, this, &CConvertDlg::OnPreview);

    // The preset name is typed freely: no completion, and Enter neither picks nor adds an entry
    // (it runs the conversion, as in any other field of the window).
    m_pUi->comboPreset->setCompleter(nullptr);
    m_pUi->comboPreset->setDuplicatesEnabled(true);
    // Only a choice from the list loads a preset. The combo box would also pick (and report as
    // chosen) a listed name that was merely typed, once the field loses the focus or gets Enter,
    // and so overwrite the values about to be saved under that name or run.
    QObject::disconnect(
        m_pUi->comboPreset->lineEdit(), SIGNAL(editingFinished()), m_pUi->comboPreset, nullptr);

    // Drops anywhere on the window reach the window itself, not the field under the pointer.
    const QList<QWidget*> children = findChildren<QWidget*>();
    for (QWidget* pChild : children)
        pChild->setAcceptDrops(false);

    OnInitDialog();
    // The combo box's own edit is never read-only; every other edit shows when it is.
    ShowReadOnlyEdits(this);
}

CConvertDlg::~CConvertDlg() = default;

void CConvertDlg::resizeEvent(QResizeEvent* pEvent)
{
    QDialog::resizeEvent(pEvent);
    if (m_pMainPage == nullptr || m_startSize.isEmpty())
        return;  // still being built
    const int nExtraWidth = std::max(0, width() - m_startSize.width());
    const int nExtraHeight = std::max(0, height() - m_startSize.height());
    m_pUi->tabPages->setGeometry(m_startTabs.adjusted(0, 0, nExtraWidth, nExtraHeight));
    m_pUi->btnRun->move(m_startRun + QPoint(nExtraWidth, 0));
    m_pUi->btnQuit->move(m_startQuit + QPoint(nExtraWidth, 0));
    m_pMainPage->WidenFolders(nExtraWidth);
}

void CConvertDlg::OnInitDialog()
{
    CSettingsFile file;
    file.CheckStore();
    const int nSlot = FillPresetList(file);
    file.ReadRecord(nSlot);
    ShowSettings(file.Record(), ReadExtraSettings(nSlot, m_presets.Name(nSlot)));

    m_nCurTab = 0;
    QComboBox* pPresets = m_pUi->comboPreset;
    pPresets->setCurrentIndex(pPresets->count() > 0 ? 0 : -1);
    LimitEditBytes(pPresets->lineEdit(), static_cast<int>(kPresetNameMax));

    m_pUi->tabPages->setCurrentIndex(0);
    setAcceptDrops(true);
    pPresets->setFocus();
}

void CConvertDlg::ShowSettings(const SettingsRecord& rec, const ExtraSettings& extra)
{
    m_shownExtra = extra;
    m_pMainPage->SetValues(rec, extra);
    m_pDetailPage->SetValues(rec, extra);
    m_pOutputPage->SetValues(rec, extra);
    m_pDetailPage->ShowOtherFormat(m_pOutputPage->IsOtherFormat());
}

SettingsRecord CConvertDlg::GatherSettings() const
{
    SettingsRecord rec;  // reserved fields zero, a free preset block
    ExtraSettings extra;
    m_pMainPage->Values(rec, extra);
    m_pDetailPage->Values(rec, extra);
    return rec;
}

ExtraSettings CConvertDlg::GatherExtraSettings() const
{
    // What no page shows stays as the preset shown last had it.
    SettingsRecord rec;
    ExtraSettings extra = m_shownExtra;
    m_pMainPage->Values(rec, extra);
    m_pDetailPage->Values(rec, extra);
    m_pOutputPage->Values(extra);
    return extra;
}

ConvertSettings CConvertDlg::GatherRunSettings() const
{
    return RunSettingsFromRecord(GatherSettings(), GatherExtraSettings());
}

void CConvertDlg::OnOK()
{
    if (m_bRunning)
        return;  // one run at a time
    const ConvertSettings settings = GatherRunSettings();
    const std::vector<std::string>* pList
        = m_dropTarget.IsListMode() ? &m_dropTarget.Files() : nullptr;
    struct RunningFlag {
        CConvertDlg& dlg;
        ~RunningFlag()
        {
            dlg.m_bRunning = false;
            dlg.setEnabled(true);
        }
    } running{*this};
    m_bRunning = true;
    m_nFailed = 0;
    // Nothing in the window changes while the run works, its questions and messages aside.
    setEnabled(false);
    try {
        CWorkerJob job;
        CRunHost host(*this, job);
        int nResult = -1;  // also when the run threw, which it never does
        QElapsedTimer clock;
        clock.start();
        // The run works on the job's thread, so the window keeps painting and answering. The wait
        // goes on until the run has ended, also when the program is asked to quit meanwhile (the
        // run may be waiting for the window's thread), and every progress step the run posted
        // has reached the progress window, or found it gone, by then.
        if (!job.Start([&] { nResult = RunConversion(settings, pList, m_gallery, host); }))
            return;  // no thread to be had
        job.Wait();
        m_nFailed = std::max(0, nResult);
        if (nResult < 0)
            return;  // a check ended the run; its message has been shown
        RunSummary& summary = host.Summary();
        if (!host.Began()) {
            if (pList == nullptr) {  // an empty folder
                Message(IMessageBox::Icon::Information,
                    tr("入力フォルダに変換できる画像がありません。"), tr("変換"));
            }
            return;
        }
        summary.nMilliseconds = clock.elapsed();
        summary.strOutputFolder = ExpandHome(settings.strOutputFolder);
        if (summary.strOutputFolder.empty() && pList != nullptr && !pList->empty())
            summary.strOutputFolder = CFilePath(pList->front().c_str()).m_szFolder;
        if (settings.bMakeHtml)
            summary.strPagePath = GalleryPagePath(ExpandHome(settings.strOutputFolder));
        if (pList == nullptr && summary.nConverted + summary.nSkipped + summary.nFailed == 0
            && !summary.bStopped) {
            Message(IMessageBox::Icon::Information,
                tr("入力フォルダに変換できる画像がありません。"), tr("変換"));
            return;
        }
        ShowSummary(summary);
    } catch (const std::bad_alloc&) {
        // The run ended for want of memory; the window goes on.
    }
}

void CConvertDlg::ShowSummary(const RunSummary& summary)
{
    m_pSummary = std::make_unique<CRunSummaryDlg>(summary, *m_pDesktop, *m_pMsgBox, this);
    m_pSummary->show();
    m_pSummary->raise();
    m_pSummary->activateWindow();
}

// ---- Presets ----------------------------------------------------------------------------------

QString CConvertDlg::PresetName(int k) const
{
    if (k < 0 || k >= kSettingsSlotCount)
        return {};
    return QString::fromStdString(m_presets.Name(k));
}

int CConvertDlg::FindPresetSlot(const QString& strName) const
{
    return m_presets.Find(strName.toStdString());
}

int CConvertDlg::InsertPresetName(const QString& strName)
{
    QComboBox* pPresets = m_pUi->comboPreset;
    int nIndex = 0;
    while (nIndex < pPresets->count()
        && QString::compare(pPresets->itemText(nIndex), strName, Qt::CaseInsensitive) <= 0)
        ++nIndex;
    pPresets->insertItem(nIndex, strName);
    return nIndex;
}

int CConvertDlg::FillPresetList(CSettingsFile& file)
{
    m_presets.Load(file);
    m_pUi->comboPreset->clear();
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        if (!m_presets.Name(k).empty())
            InsertPresetName(PresetName(k));
    }
    if (m_pUi->comboPreset->count() == 0)
        return 0;
    return std::max(0, FindPresetSlot(m_pUi->comboPreset->itemText(0)));
}

void CConvertDlg::OnSelectPreset(int nIndex)
{
    if (nIndex < 0)
        return;
    const int k = FindPresetSlot(m_pUi->comboPreset->itemText(nIndex));
    CSettingsFile file;
    file.ReadRecord(k);  // a slot that does not read leaves the defaults for what is missing
    ShowSettings(file.Record(), ReadExtraSettings(k, m_presets.Name(k)));
    m_pUi->btnRun->setFocus();
}

void CConvertDlg::OnSavePreset()
{
    QComboBox* pPresets = m_pUi->comboPreset;
    const QString strName = pPresets->currentText();
    if (strName.isEmpty()) {
        Message(IMessageBox::Icon::Error, tr("設定の名称が入力されていません。"), tr("設定の変更"));
        return;
    }
    // A folder longer than its field in glaro.ini is refused, never cut to another folder.
    if (!m_pMainPage->FoldersFitRecord()) {
        Message(IMessageBox::Icon::Error, tr("フォルダ名が長すぎるため、設定を保存できません。"),
            tr("設定の保存"));
        return;
    }
    // Names are told apart exactly: one that differs from a listed name only in letter case is a
    // new preset.
    int k = -1;
    if (pPresets->findText(strName, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        k = m_presets.FreeSlot();
        if (k < 0) {
            Message(IMessageBox::Icon::Error, tr("設定は最大１０件までです。"), tr("設定の追加"));
            return;
        }
        m_presets.Set(k, strName.toStdString());
        pPresets->setCurrentIndex(InsertPresetName(PresetName(k)));
    } else {
        k = FindPresetSlot(strName);
        if (k < 0)
            return;  // the list and the table always agree; nothing to write otherwise
    }

    CSettingsFile file;
    file.Record() = GatherSettings();
    const std::string& strStored = m_presets.Name(k);
    file.Record().preset[0] = 1;
    std::memcpy(file.Record().preset + 1, strStored.data(), strStored.size());
    if (!file.WriteRecord(k) || !WriteExtraSettings(k, strStored, GatherExtraSettings())) {
        Message(IMessageBox::Icon::Error, tr("設定を保存できませんでした。"), tr("設定の保存"));
        return;
    }
    Message(IMessageBox::Icon::Information,
        tr("設定 \"") + PresetName(k) + tr("\" を保存しました。"), tr("設定の保存"));
    m_pUi->btnRun->setFocus();
}

void CConvertDlg::OnDeletePreset()
{
    // The name in the field is the one meant, whatever entry was chosen before it was typed.
    QComboBox* pPresets = m_pUi->comboPreset;
    const int nIndex
        = pPresets->findText(pPresets->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (nIndex < 0) {
        Message(IMessageBox::Icon::Error, tr("設定を削除できません。"), tr("設定の削除"));
        return;
    }
    const QString strName = pPresets->itemText(nIndex);
    if (!m_pMsgBox->Show(this, IMessageBox::Icon::Question,
            tr("設定 \"") + strName + tr("\" を削除しますか？"), tr("削除の確認")))
        return;
    pPresets->removeItem(nIndex);
    pPresets->setCurrentIndex(-1);
    pPresets->clearEditText();

    const int k = FindPresetSlot(strName);
    if (k < 0)
        return;
    m_presets.Set(k, {});
    CSettingsFile file;  // the defaults with a free preset block
    file.WriteRecord(k);
    ClearExtraSettings(k);
    m_pUi->btnRun->setFocus();
}

void CConvertDlg::Message(IMessageBox::Icon icon, const QString& strText, const QString& strCaption)
{
    m_pMsgBox->Show(this, icon, strText, strCaption);
}

// ---- Window menu, about box, online update ----------------------------------------------------

std::unique_ptr<QMenu> CConvertDlg::CreateSystemMenu()
{
    auto pMenu = std::make_unique<QMenu>(this);
    pMenu->addSeparator();
    QAction* pAbout = pMenu->addAction(tr("Zelmoraについて..."));
    connect(pAbout, &QAction::triggered, this, &CConvertDlg::OnAbout);
    return pMenu;
}

void CConvertDlg::contextMenuEvent(QContextMenuEvent* pEvent)
{
    const std::unique_ptr<QMenu> pMenu = CreateSystemMenu();
    pMenu->exec(pEvent->globalPos());
}

void CConvertDlg::closeEvent(QCloseEvent* pEvent)
{
    // The window is disabled during a run; a close request from outside waits for its end.
    if (m_bRunning) {
        pEvent->ignore();
        return;
    }
    QDialog::closeEvent(pEvent);
}

void CConvertDlg::OnAbout()
{
    CAboutDlg dlg(this);
    dlg.exec();
}

void CConvertDlg::OnPreview()
{
    if (!m_pPreview) {
        m_pPreview = std::make_unique<CPreviewDlg>([this] { return GatherRunSettings(); }, this);
        m_pPreview->SetPicture({});
    }
    m_pPreview->show();
    m_pPreview->raise();
    m_pPreview->activateWindow();
}

#if GLARO_ONLINE_UPDATE
void CConvertDlg::OnOnlineUpdate()
{
    CUpdateHost host(*this);
    ::OnOnlineUpdate(m_updateSource, m_strOwnProgramPath, host);
}
#endif

// ---- Dropped files ----------------------------------------------------------------------------

void CConvertDlg::dragEnterEvent(QDragEnterEvent* pEvent)
{
    AnswerDrag(pEvent);
}

void CConvertDlg::dragMoveEvent(QDragMoveEvent* pEvent)
{
    AnswerDrag(pEvent);
}

void CConvertDlg::AnswerDrag(QDragMoveEvent* pEvent) const
{
    // Whatever is dragged shows the copy pointer; only a run going on refuses it.
    if (m_bRunning) {
        pEvent->ignore();
        return;
    }
    pEvent->setDropAction(Qt::CopyAction);
    pEvent->accept();
}

void CConvertDlg::dropEvent(QDropEvent* pEvent)
{
    if (m_bRunning || pEvent->mimeData() == nullptr) {
        pEvent->ignore();  // the running conversion keeps its list
        return;
    }
    pEvent->setDropAction(Qt::CopyAction);
    pEvent->accept();
    m_dropTarget.OnDrop(*pEvent->mimeData(), [this] { OnOK(); });
}

void CConvertDlg::DropPaths(std::vector<std::string> vecPaths)
{
    if (!m_bRunning)
        m_dropTarget.OnPaths(std::move(vecPaths), [this] { OnOK(); });
}

void CConvertDlg::SetInputFolder(const QString& strFolder)
{
    m_pMainPage->SetInputFolder(strFolder);
}
