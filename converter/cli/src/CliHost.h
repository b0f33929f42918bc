// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// glaro-cli's front end for a conversion run. Standard output carries data only: a dry run's plan
// (and the report, when it is "-"). Messages, the progress (one redrawn bar fitted to the
// terminal's width when stderr is a terminal, plain lines otherwise) and the closing line go to
// stderr. Questions are answered by --yes; Ctrl-C stops.

#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "converter/ConvertEngine.h"
#include "converter/ReportLine.h"
#include "store/Locale.h"

// Makes the first Ctrl-C, and a closed output pipe, a stop request that the run sees at its next
// check; a second Ctrl-C, SIGTERM, SIGHUP or any other ending signal ends the program at once
// after removing the scratch files being written (InstallScratchCleanup).
void InstallInterruptHandler();

// A name or message as it may go to a terminal: control characters (escape sequences, line
// ends, DEL and the C1 range) shown as \xNN, backslashes doubled; other bytes unchanged.
[[nodiscard]] std::string TerminalSafe(const std::string& strText);

// A failure line ("name: reason") with its reason in Japanese (ReasonTextJa); a line whose
// reason has no Japanese text stays as it is.
[[nodiscard]] std::string FailureLineJa(const std::string& strLine);

// glaro-cli's own lines (beside the run's messages, RunTexts.h), each in English and Japanese.
enum class CliText {
    Summary,  // converted %1, skipped %2, failed %3 in %4 seconds, %5 pictures a second
    NoPictures,
    NoOpener,  // %1 the page
    AnsweredYes,
    AnsweredNo,
    Stopped,  // after %1 of %2
    Notes,  // %1 the picture, %2 what was left out of it
    ReportsRefused,  // %1 why
    NoPageFromReports,
    PageFromReports,  // %1 pictures from %2 reports
    WrongOptions,  // %1 what is wrong
    ReportNotMade,  // %1 the report, %2 the C library's words
    ReportIncomplete,  // %1 the report
    ReportIncompleteOnStdout,
};

// The line (with its line end) in Japanese (bJapanese) or English, its values filled in.
[[nodiscard]] std::string CliLine(
    CliText text, bool bJapanese, std::initializer_list<std::string> values = {});

// A run's message text (a caption, a message) as glaro-cli prints it: the run's Japanese under a
// Japanese locale (bJapanese), its English (RunTextEnglish) otherwise.
[[nodiscard]] std::string CliMessageText(const std::string& strText, bool bJapanese);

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
    // Its texts are Japanese when the locale is (IsJapaneseLocale at its making), else English.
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
    void NoPictures() override;
    void PictureDone(const PictureReport& report) override;

    // Each picture's line goes to pReport (not owned) from now on, with the set's fields.
    void SetReport(std::FILE* pReport, const ReportSet& set = {})
    {
        m_pReport = pReport;
        m_reportSet = set;
    }
    // The run is done (not stopped): the report's last line is written as its end line.
    void EndReport();
    void Listed(std::size_t nItems) override { m_reportSet.nListed = nItems; }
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
    ReportSet m_reportSet;
    // The last picture's line is held back until the next one or the end, so that the end line
    // can be marked as such.
    std::optional<PictureReport> m_lastReport;
    bool m_bJapanese = IsJapaneseLocale();  // every text in Japanese, else in English
    std::size_t m_nConverted = 0;
    std::size_t m_nSkipped = 0;
    std::size_t m_nFailed = 0;
    // A run of variants: the outputs written, and per picture (by its place in the run) the
    // outcomes of its outputs (1 converted, 2 skipped, 4 failed), for a closing line of both.
    std::size_t m_nOutputs = 0;
    std::map<std::size_t, unsigned> m_mapPictureOutcomes;
};
