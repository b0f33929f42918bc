#pragma once
// The "メイン" page: how to resize (by percentage or to a width and height) and the input and
// output folders with their choosers.

#include <memory>

#include <QWidget>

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

    // 0 by percentage, 1 to width and height, -1 until a value is set. Changed only by the radio
    // buttons and by SetSizeMode.
    [[nodiscard]] int SizeMode() const { return m_nSizeMode; }
    void SetSizeMode(int nMode) { m_nSizeMode = nMode; }
    // Checks the radio button that the size mode names (none for another value).
    void UpdateRadios();
    // Width and height writable and the percentage read-only in mode 1; the reverse otherwise.
    void ApplySizeRule();
    // The window has grown nExtra pixels wider than its start size: the folder fields grow by as
    // much, their chooser buttons keep beside them.
    void WidenFolders(int nExtra);

private slots:
    void OnPickInput();
    void OnPickOutput();

private:
    void PickFolder(QLineEdit* pEdit, const QString& strTitle, bool bMayCreate);

    std::unique_ptr<Ui::CMainPage> m_pUi;  // from resources/MainPage.ui
    IDesktopServices* m_pDesktop;  // not owned
    int m_nSizeMode = -1;
    int m_nFolderWidth = 0;  // the folder fields' width at the start size
    int m_nChooserX = 0;  // where their buttons sit at the start size
};
