// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "メイン" page: how to resize (by percentage, to a width and height, or to fit inside them
// keeping the shape, optionally never enlarging) and the input and output folders with their
// choosers, subfolders included or not.

#include <memory>

#include <QWidget>

#include "store/ExtraSettings.h"
#include "store/SettingsFile.h"

class IDesktopServices;
class QLineEdit;

namespace Ui {
class CMainPage;
}

class CMainPage : public QWidget {
    Q_OBJECT
public:
    CMainPage(IDesktopServices& desktop, QWidget* pParent);
    ~CMainPage() override;  // out of line: Ui::CMainPage is incomplete here

    // Shows the page's part of a record and its second-file settings (size mode, percentage,
    // width, height, input and output folders; fitting, never enlarging, subfolders) and applies
    // the page's rules to them.
    void SetValues(const SettingsRecord& rec, const ExtraSettings& extra);
    // Writes the page's part of rec and extra from the controls (numbers by the atoi rule,
    // folders cut to their fields). Fitting is stored as glaro.ini's "to width and height" with
    // extra.bFit set.
    void Values(SettingsRecord& rec, ExtraSettings& extra) const;
    // True when both folder texts fit their fields in the settings record.
    [[nodiscard]] bool FoldersFitRecord() const;
    // The input folder field shows strFolder.
    void SetInputFolder(const QString& strFolder);
    // The two folder fields are read-only while pictures are converted.
    void SetFoldersReadOnly(bool bReadOnly);

    // 0 by percentage, 1 to width and height, 2 to fit inside them, -1 until a value is set.
    // Changed only by the radio buttons and by SetValues.
    [[nodiscard]] int SizeMode() const { return m_nSizeMode; }
    // The window has grown nExtra pixels wider than its start size: the folder fields grow by as
    // much, their chooser buttons keep beside them.
    void WidenFolders(int nExtra);

private slots:
    void OnPickInput();
    void OnPickOutput();

private:
    // Checks the radio button that the size mode names (none for another value).
    void UpdateRadios();
    // Width and height writable and the percentage read-only in modes 1 and 2; the reverse
    // otherwise. "拡大しない" is enabled in mode 2 only.
    void ApplySizeRule();
    void PickFolder(QLineEdit* pEdit, const QString& strTitle, bool bMayCreate);

    std::unique_ptr<Ui::CMainPage> m_pUi;  // from resources/MainPage.ui
    IDesktopServices* m_pDesktop;  // not owned
    // A folder field holds at most what its field in the settings record does.
    static constexpr int kFolderMaxBytes = sizeof SettingsRecord::inputFolder - 1;

    int m_nSizeMode = -1;
    int m_nFolderWidth = 0;  // the folder fields' width at the start size
    int m_nChooserX = 0;  // where their buttons sit at the start size
};
