#pragma once
// The small window a conversion run shows while it works: the current file name, a bar from 0 to
// 100 and a "中止" button. It is modeless, but its owner stays disabled while it exists, so the
// user cannot start a second run or change a setting; the run asks it whether the user wants to
// stop. The close box and Esc ask to stop as well; the window itself stays until it is destroyed.

#include <memory>

#include <QDialog>
#include <QPointer>
#include <QString>

namespace Ui {
class CProgressDlg;
}

class CProgressDlg : public QDialog {
    Q_OBJECT
public:
    // Disables pOwner (if any) and shows the window over it, active, with the focus on 中止.
    explicit CProgressDlg(QWidget* pOwner);
    // Enables the owner again and brings it to the front.
    ~CProgressDlg() override;

    CProgressDlg(const CProgressDlg&) = delete;
    CProgressDlg& operator=(const CProgressDlg&) = delete;

    void SetCurrentFile(const QString& strName);
    void SetProgress(int nPosition);  // 0-100

    // Handles the pending events of the whole program without waiting, then reports whether the
    // user asked to stop since the last call. Each request is reported once.
    [[nodiscard]] bool PumpMessages();

public slots:
    void reject() override;  // Esc and "中止" (click, Space, Enter): ask to stop, stay open

protected:
    void closeEvent(QCloseEvent* pEvent) override;  // the close box: same as "中止"

private:
    std::unique_ptr<Ui::CProgressDlg> m_pUi;  // from resources/ProgressDlg.ui
    QPointer<QWidget> m_pOwner;  // not owned; may go away before this window
    bool m_bCancel = false;
};
