#pragma once
// glaro-cli's front end for a conversion run. Standard output carries data only: a dry run's plan
// (and the report, when it is "-"). Messages, the progress (one redrawn bar fitted to the
// terminal's width when stderr is a terminal, plain lines otherwise) and the closing line go to
// stderr. Questions are answered by --yes; Ctrl-C stops.

#include <cstdio>
#include <string>
#include <vector>

#include "converter/ConvertEngine.h"

// Makes the first Ctrl-C a stop request that the run sees at its next check; a second one, or
// SIGTERM, ends the program at once after removing the scratch file being written.
void InstallInterruptHandler();

// A name or message as it may go to a terminal: control characters (escape sequences, line
// ends, DEL and the C1 range) shown as \xNN, backslashes doubled; other bytes unchanged.
[[nodiscard]] std::string TerminalSafe(const std::string& strText);

// strText as a JSON string, quotes included: quotes, backslashes and control characters escaped
// (\n, \t and the like, others as \u00XX), DEL and the C1 range as \u00XX too; a byte that is not
// part of valid UTF-8 becomes U+FFFD, so the result is always valid JSON in UTF-8.
[[nodiscard]] std::string JsonString(const std::string& strText);

// A file name in a report, exactly: a JSON string when it is valid UTF-8, else an array of its
// byte values ([104,255,46,106,112,103]).
[[nodiscard]] std::string JsonName(const std::string& strName);

// One line of the --report file for a picture, line end included.
[[nodiscard]] std::string ReportLine(const PictureReport& report);

// Where the host writes; none of the streams is owned.
struct CliStreams {
    std::FILE* pMessages = stderr;  // messages, questions, failures
    std::FILE* pProgress = stderr;  // the progress and the closing line
    std::FILE* pPlan = stdout;  // a dry run's plan
    // pProgress is a terminal: one bar, redrawn in place and fitted to nColumns() (0: unknown,
    // 80 is taken).
    bool bTerminal = false;
    int (*nColumns)() = nullptr;
    bool bQuiet = false;  // no progress and no closing line
};

// The width of the terminal on stderr, 0 when it is not one or does not say.
[[nodiscard]] int StderrColumns();

class CCliHost : public IConvertHost {
public:
    // A dry run's host (bPlan) prints the plan on streams.pPlan instead of the progress.
    CCliHost(bool bYes, const CliStreams& streams, bool bPlan = false)
        : m_bYes(bYes), m_bPlan(bPlan), m_streams(streams), m_bTerminal(streams.bTerminal),
          m_pProgress(streams.pProgress), m_pMessages(streams.pMessages)
    {
    }

    bool Message(Icon icon, const std::string& strText, const std::string& strCaption) override;
    void BeginProgress() override {}
    void SetCurrentFile(const std::string& strName) override;
    void SetProgress(int nPosition) override;
    bool PumpMessages() override;
    void EndProgress() override { EndLine(); }
    void SetFoldersReadOnly(bool) override {}
    void OpenPage(const std::string& strPath) override;
    void ReportFailures(const std::string& strText, const std::string& strCaption,
        const std::vector<std::string>& vecFailures) override;
    void ReportSkipped(const std::string& strText, const std::string& strCaption,
        const std::vector<std::string>& vecSkipped) override;
    void Planned(const PlannedPicture& planned) override;
    void Stopped(std::size_t nDone, std::size_t nTotal) override;
    void PictureDone(const PictureReport& report) override;

    // Each picture's line goes to pReport (not owned) from now on.
    void SetReport(std::FILE* pReport) { m_pReport = pReport; }
    // The run's last line on the messages stream: its counts, nSeconds and the pictures per second.
    void PrintSummary(double nSeconds);

    // True once the run reported that the user stopped it.
    [[nodiscard]] bool WasStopped() const { return m_bStopped; }

private:
    void Draw();
    void EndLine();

    bool m_bYes;
    bool m_bPlan;
    CliStreams m_streams;
    bool m_bTerminal;
    std::FILE* m_pProgress;  // not owned
    std::FILE* m_pMessages;  // not owned
    std::string m_strName;  // the file being converted, until its progress step
    int m_nPosition = 0;
    bool m_bLineOpen = false;  // a progress line without its line end is on the terminal
    bool m_bStopped = false;
    std::FILE* m_pReport = nullptr;
    std::size_t m_nConverted = 0;
    std::size_t m_nSkipped = 0;
    std::size_t m_nFailed = 0;
};
