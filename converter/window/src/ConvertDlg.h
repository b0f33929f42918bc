// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: the preset controls, the four tab pages that hold every setting, and the
// 実行 (run) and 終了 (quit) buttons. It puts the stored settings into the controls at start,
// keeps the presets in "glaro.ini", runs conversions (the button, or files dropped onto it) and
// starts the online update.

#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "FileDropTarget.h"
#include "gallery/Gallery.h"
#include "qtshared/MessageBox.h"
#include "store/ExtraSettings.h"
#include "store/Presets.h"
#include "store/SettingsFile.h"
#if GLARO_ONLINE_UPDATE
#include "update/UpdateCommand.h"
#endif

class CDetailPage;
class CInfoPage;
class CMainPage;
class COutputPage;
class CPreviewDlg;
class CProgressDlg;
class CRunSummaryDlg;
struct RunSummary;
class IDesktopServices;
class QMenu;
struct ConvertSettings;

namespace Ui {
class CConvertDlg;
}

class CConvertDlg : public QDialog {
    Q_OBJECT
public:
    // Builds the window and its pages, then reads "glaro.ini" of the current directory (creating
    // or repairing it) and shows the start-up preset. Messages go to msgBox; folder choosers,
    // pages and programs are opened through desktop. Neither is owned.
    CConvertDlg(IMessageBox& msgBox, IDesktopServices& desktop, QWidget* pParent = nullptr);
    ~CConvertDlg() override;

    CConvertDlg(const CConvertDlg&) = delete;
    CConvertDlg& operator=(const CConvertDlg&) = delete;

    // Puts a record and its settings from the second file into the pages, which apply the rules
    // that tie their controls together.
    void ShowSettings(const SettingsRecord& rec, const ExtraSettings& extra = ExtraSettings());
    // A record built from the pages, with a free preset block.
    [[nodiscard]] SettingsRecord GatherSettings() const;
    // The pages' settings that glaro.ini has no field for.
    [[nodiscard]] ExtraSettings GatherExtraSettings() const;
    // The settings of a run: the pages' record and extra settings through the one mapping of the
    // engine.
    [[nodiscard]] ConvertSettings GatherRunSettings() const;

    // Converts vecPaths as a drop of those files and folders onto the window does (nothing while
    // a run goes on).
    void DropPaths(std::vector<std::string> vecPaths);
    // Puts strFolder into the input folder field.
    void SetInputFolder(const QString& strFolder);

    // True while a conversion runs (the window is disabled then and refuses drops).
    [[nodiscard]] bool IsRunning() const { return m_bRunning; }
    // The failure count of the last run.
    [[nodiscard]] int FailedCount() const { return m_nFailed; }
    // The index of the page shown: 0 メイン, 1 詳細設定, 2 情報, 3 出力.
    [[nodiscard]] int CurrentTab() const { return m_nCurTab; }
    // The window a run left behind with its summary (null before the first run that got past its
    // checks, and after a run that ended in a check).
    [[nodiscard]] CRunSummaryDlg* Summary() const { return m_pSummary.get(); }
    // The preview pane, null until it is first opened.
    [[nodiscard]] CPreviewDlg* Preview() const { return m_pPreview.get(); }
    // The name of the preset in slot k, empty when the slot is free.
    [[nodiscard]] QString PresetName(int k) const;

    // The window's menu (the context menu of the window): "Zelmoraについて..." after a separator.
    [[nodiscard]] std::unique_ptr<QMenu> CreateSystemMenu();

#if GLARO_ONLINE_UPDATE
    // Where the online update looks for the manifest (a build-time setting; tests change it).
    void SetManifestUrl(const std::string& strUrl)
    {
        m_updateSource.strManifestUrl = strUrl;
    }
    // The publisher key the manifest must be signed with (a build-time setting; tests change it).
    void SetUpdatePublicKey(const std::string& strKeyHex)
    {
        m_updateSource.strPublicKeyHex = strKeyHex;
    }
    // The deadline and stall rule of the version check (tests shorten them).
    void SetUpdateCheckLimits(const CHttpDownloader::Limits& limits)
    {
        m_updateSource.limits = limits;
    }
    // The program file the online update replaces and beside which it finds the updater: this
    // program's own file (tests change it).
    void SetOwnProgramPath(const std::string& strPath)
    {
        m_strOwnProgramPath = strPath;
    }
#endif

public slots:
    void OnOK();  // one conversion run; the window stays open
    void OnSavePreset();
    void OnDeletePreset();
    void OnSelectPreset(int nIndex);
    void OnAbout();
#if GLARO_ONLINE_UPDATE
    void OnOnlineUpdate();
#endif
    // Opens the preview pane (or brings it to the front) on the first picture of the input
    // folder, or the picture it shows already.
    void OnPreview();

signals:
    // A run is about to convert its pictures: its progress window is up and the folder edits are
    // read-only. Sent on the window's thread while the run waits for it.
    void runStarted(CProgressDlg* pProgress);

protected:
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dragMoveEvent(QDragMoveEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;  // refused while a run is going on
    // The pages grow with the window; the 実行 and 終了 buttons keep to its right edge.
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    class CRunHost;
#if GLARO_ONLINE_UPDATE
    class CUpdateHost;
#endif

    void OnInitDialog();
    void AnswerDrag(QDragMoveEvent* pEvent) const;
    // Fills the names table and the list from the slots of file, which holds slot 0; returns the
    // slot of the list's first name (0 when the list is empty).
    int FillPresetList(CSettingsFile& file);
    // The first slot, 0-9, whose name is strName exactly; -1 when none.
    [[nodiscard]] int FindPresetSlot(const QString& strName) const;
    // Adds a name to the list at its place in case-insensitive order; returns its index.
    int InsertPresetName(const QString& strName);
    void Message(IMessageBox::Icon icon, const QString& strText, const QString& strCaption);
    void ShowSummary(const RunSummary& summary);

    std::unique_ptr<Ui::CConvertDlg> m_pUi;  // from resources/ConvertDlg.ui
    std::unique_ptr<CRunSummaryDlg> m_pSummary;  // the last run's
    std::unique_ptr<CPreviewDlg> m_pPreview;
    GalleryState m_gallery;  // carries the page from one picture to the next
    CMainPage* m_pMainPage = nullptr;  // owned by its tab
    CDetailPage* m_pDetailPage = nullptr;  // owned by its tab
    CInfoPage* m_pInfoPage = nullptr;  // owned by its tab
    COutputPage* m_pOutputPage = nullptr;  // owned by the tab widget
    ExtraSettings m_shownExtra;  // as the pages were last given it
    int m_nCurTab = 0;
    CFileDropTarget m_dropTarget;
    int m_nFailed = 0;
    CPresetTable m_presets;  // the names of the slots, as the list shows them
    IMessageBox* m_pMsgBox;  // not owned
    IDesktopServices* m_pDesktop;  // not owned
#if GLARO_ONLINE_UPDATE
    UpdateCheckSource m_updateSource;
    std::string m_strOwnProgramPath;
#endif
    bool m_bRunning = false;
    QSize m_startSize;  // the window's size from its form, also its smallest
    QRect m_startTabs;  // the tab widget's place at that size
    QPoint m_startRun;
    QPoint m_startQuit;
};
