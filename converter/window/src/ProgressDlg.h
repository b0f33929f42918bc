// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The small window a conversion run shows while it works: the current file name, a bar from 0 to
// 100, how many entries are done of how many (and the percentage), the time taken so far and the
// time still to come, and a "中止" button. It is modeless, but its owner stays disabled while it
// exists, so the user cannot start a second run or change a setting; the run asks it whether the
// user wants to stop. The close box and Esc ask to stop as well; the window itself stays until it
// is destroyed.

#include <cstddef>
#include <memory>

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>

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
    // nDone of nTotal entries dealt with: "n / N" with the percentage, and the time since the
    // window came up with an estimate of the time left (from the pace so far, once one is done).
    void SetCount(std::size_t nDone, std::size_t nTotal);
    // The time texts as the window shows them ("1:05", "1:02:03").
    [[nodiscard]] static QString DurationText(qint64 nMilliseconds);

    // Handles the pending events of the whole program without waiting, then reports whether the
    // user asked to stop since the last call. Each request is reported once.
    [[nodiscard]] bool PumpMessages();

signals:
    // The user asked to stop (each press, key or close request).
    void stopRequested();

public slots:
    void reject() override;  // Esc and "中止" (click, Space, Enter): ask to stop, stay open

protected:
    void closeEvent(QCloseEvent* pEvent) override;  // the close box: same as "中止"

private:
    void ShowTimes();

    std::unique_ptr<Ui::CProgressDlg> m_pUi;  // from resources/ProgressDlg.ui
    QPointer<QWidget> m_pOwner;  // not owned; may go away before this window
    bool m_bCancel = false;
    QElapsedTimer m_clock;  // since the window came up
    QTimer m_tick;  // the elapsed time goes on while a large picture is worked on
    std::size_t m_nDone = 0;
    std::size_t m_nTotal = 0;
};
