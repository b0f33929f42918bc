// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window a run leaves behind: what it did in one text (converted, skipped, failed, the time
// taken, the bytes read and written; after a stop "N of M done"), buttons that open the output
// folder and the gallery page, and the failed and skipped pictures in a table (file, reason)
// that can be copied or saved as the JSON Lines glaro-cli writes. It can be resized; it does not
// block the main window.

#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "converter/ConvertEngine.h"
#include "qtshared/MessageBox.h"
#include "store/Messages.h"

class IDesktopServices;
class QLabel;
class QPushButton;
class QTableWidget;

// What one run did, as the window collects it from the run's host calls.
struct RunSummary {
    std::size_t nConverted = 0;
    std::size_t nSkipped = 0;
    std::size_t nFailed = 0;
    std::size_t nDone = 0;  // entries dealt with
    std::size_t nTotal = 0;  // entries of the run
    bool bStopped = false;
    std::int64_t nMilliseconds = 0;
    std::uint64_t nBytesIn = 0;  // the sources of the pictures converted
    std::uint64_t nBytesOut = 0;  // the files written
    // The run's own message where it gave one (the failure or skip message), with its icon.
    std::string strMessage;
    MessageIcon icon = MessageIcon::Information;
    // The failed and skipped pictures, in run order.
    std::vector<PictureReport> vecProblems;
    std::string strOutputFolder;  // where the pictures went
    std::string strPagePath;  // the gallery page, empty when the run made none
};

class CRunSummaryDlg : public QDialog {
    Q_OBJECT
public:
    // Fills the window from summary; desktop (not owned) opens the folder and the page, msgBox
    // (not owned) says when the list cannot be saved.
    CRunSummaryDlg(
        const RunSummary& summary, IDesktopServices& desktop, IMessageBox& msgBox, QWidget* pOwner);

    // The counts and times as one text, as the window shows it.
    [[nodiscard]] QString SummaryText() const;
    // The table's rows as text: "file<TAB>reason" lines, as 一覧をコピー puts them on the
    // clipboard.
    [[nodiscard]] QString ProblemText() const;
    // Writes the failed and skipped pictures to strPath as JSON Lines (one ReportLine each);
    // false, with a message box, when it cannot be written.
    bool SaveReport(const QString& strPath);

    // The text of a byte count ("1.5 MB").
    [[nodiscard]] static QString BytesText(std::uint64_t nBytes);

private:
    void OnCopy() const;
    void OnSave();

    RunSummary m_summary;
    IDesktopServices* m_pDesktop;  // not owned
    IMessageBox* m_pMsgBox;  // not owned
    QLabel* m_pText = nullptr;
    QLabel* m_pCounts = nullptr;
    QTableWidget* m_pTable = nullptr;
};
