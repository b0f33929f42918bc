#pragma once
// The "メイン" page: how to resize (by percentage or to a width and height) and the input and
// output folders with their choosers.

#include <memory>

#include <QWidget>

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

    // Shows the page's part of a record (size mode, percentage, width, height, input and output
    // folders) and applies the page's rules to it.
    void SetValues(const SettingsRecord& rec);
    // Writes the page's part of rec from the controls (numbers by the atoi rule, folders cut to
    // their fields).
    void Values(SettingsRecord& rec) const;
    // True when both folder texts fit their fields in the settings record.
    [[nodiscard]] bool FoldersFitRecord() const;
    // The two folder fields are read-only while pictures are converted.
    void SetFoldersReadOnly(bool bReadOnly);

    // 0 by percentage, 1 to width and height, -1 until a value is set. Changed only by the radio
    // buttons and by SetValues.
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
    // Width and height writable and the percentage read-only in mode 1; the reverse otherwise.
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
