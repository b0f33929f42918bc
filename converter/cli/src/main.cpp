// SPDX-License-Identifier: GPL-3.0-or-later
// glaro-cli: one conversion run from the command line.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "CliHost.h"
#include "CliOptions.h"
#include "ReportReader.h"
#include "converter/HugePages.h"
#include "gallery/Gallery.h"
#include "imaging/AbandonedDecodes.h"

namespace {

// --gallery-from: the page of a run done in shards, from their reports; nothing is converted.
int WritePageFromReports(const CliOptions& options)
{
    std::vector<PictureReport> vecPictures;
    std::string strError;
    // ReadReports hands over pictures only when the reports form one whole set. On a refusal
    // nothing is drawn, so no page is made from part of a run.
    if (!ReadReports(options.vecGalleryFrom, vecPictures, strError)) {
        std::fputs(
            CliLine(CliText::ReportsRefused, IsJapaneseLocale(), {TerminalSafe(strError)}).c_str(),
            stderr);
        return 1;
    }
    CliStreams streams;
    streams.bQuiet = options.bQuiet;
    CCliHost host(options.bYes, streams);
    GalleryState gallery;
    // A negative result ends with status 2 and no message from here; a positive one counts
    // problems and gives status 1 further down.
    const int nProblems = WriteGalleryPage(options.settings, vecPictures, gallery, host);
    if (nProblems < 0)
        return 2;
    // Counts converted pictures and those skipped pictures whose report line gave an output below
    // the folder. With 4 converted, 2 kept with such an output and 1 failed, the count is 6.
    std::size_t nOnPage = 0;
    for (const PictureReport& picture : vecPictures)
        nOnPage += picture.outcome == PictureReport::Outcome::Converted
                || (picture.outcome == PictureReport::Outcome::Skipped
                    && !picture.strOutputBelow.empty())
            ? 1
            : 0;
    if (nProblems == 0 && nOnPage == 0)  // as a run that writes no picture
        std::fputs(CliLine(CliText::NoPageFromReports, IsJapaneseLocale()).c_str(), stderr);
    else if (nProblems == 0 && !options.bQuiet)
        std::fputs(CliLine(CliText::PageFromReports, IsJapaneseLocale(),
                       {std::to_string(nOnPage), std::to_string(options.vecGalleryFrom.size())})
                       .c_str(),
            stderr);
    return nProblems == 0 ? 0 : 1;
}

}  // namespace

// Exit status: 0 for success, 1 when pictures failed, the report is incomplete or a page could not
// be made whole, 2 when the options are wrong or the work could not be carried out, 130 after a
// stop.
int main(int argc, char** argv)
{
    StartWithHugePages(argv);
    const std::vector<std::string> vecArgs(argv + 1, argv + argc);
    CliOptions options;
    std::string strError;
    if (!ParseCliOptions(vecArgs, options, strError)) {
        std::fputs(CliLine(CliText::WrongOptions, IsJapaneseLocale(), {strError}).c_str(), stderr);
        return 2;
    }
    if (options.bHelp || options.bVersion) {
        std::fputs((options.bHelp ? CliUsage() : CliVersion()).c_str(), stdout);
        // Standard output is buffered, so a full disk or closed output may show only at the flush;
        // without this check, lost text would still end with 0.
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 2;
    }
    if (!options.vecGalleryFrom.empty())
        return WritePageFromReports(options);

    // The report is made before anything is converted: a name that cannot be written ends the
    // run at once.
    std::FILE* pReport = nullptr;
    const bool bReportToStdout = options.strReport == "-";
    if (bReportToStdout) {
        pReport = stdout;
    } else if (!options.strReport.empty()) {
        // Mode "w" empties an existing report, so a repeated run replaces its lines instead of
        // adding to them.
        pReport = std::fopen(options.strReport.c_str(), "w");
        if (pReport == nullptr) {
            // Saved first, because the calls that build the message may change errno.
            const int nError = errno;
            std::fputs(CliLine(CliText::ReportNotMade, IsJapaneseLocale(),
                           {TerminalSafe(options.strReport), std::strerror(nError)})
                           .c_str(),
                stderr);
            return 2;
        }
    }

    InstallInterruptHandler();
    CliStreams streams;
    streams.bTerminal = isatty(STDERR_FILENO) != 0;
    streams.nColumns = StderrColumns;
    streams.bQuiet = options.bQuiet;
    CCliHost host(options.bYes, streams, options.settings.bDryRun);
    // These fields let ReadReports match the shards later: settings and shard count must agree
    // between reports, and the index runs from 0 to count - 1, so 0 to 2 for three shards.
    ReportSet set;
    set.strSettings = SettingsFingerprint(options.settings);
    set.nShard = options.settings.nShardIndex;
    set.nShards = options.settings.nShardCount;
    host.SetReport(pReport, set);
    GalleryState gallery;
    const auto start = std::chrono::steady_clock::now();
    // A null list selects folder mode; otherwise the named files are the input.
    const int nFailed = RunConversion(
        options.settings, options.bFolderMode ? nullptr : &options.vecInputs, gallery, host);
    // A picture a stop abandoned inside its library's call may still decode on its own thread:
    // it ends before the program does (the libraries' static state must outlive it).
    (void)WaitForAbandonedDecodes(kAbandonedDecodeWaitMs);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    bool bReportWritten = true;
    if (pReport != nullptr) {
        // The end line has to go out before the stream is flushed or closed, since ReadReports
        // refuses a report whose lines stop without one.
        host.EndReport();
        // Read before fclose, after which the stream may not be touched.
        bReportWritten = std::ferror(pReport) == 0;
        // The flush or close stands left of && so that it runs even after an earlier write error.
        // Standard output is only flushed, as it was not opened here.
        bReportWritten = (bReportToStdout ? std::fflush(pReport) : std::fclose(pReport)) == 0
            && bReportWritten;
        if (!bReportWritten)
            std::fputs(
                (bReportToStdout ? CliLine(CliText::ReportIncompleteOnStdout, IsJapaneseLocale())
                                 : CliLine(CliText::ReportIncomplete, IsJapaneseLocale(),
                                     {TerminalSafe(options.strReport)}))
                    .c_str(),
                stderr);
    }
    if (nFailed < 0)
        return 2;
    if (!options.settings.bDryRun)
        host.PrintSummary(elapsed.count());
    // A stop outranks failed pictures and an incomplete report: a stopped run with 3 failures
    // still returns 130, not 1.
    if (host.WasStopped())
        return 130;  // as a shell reports a program ended by Ctrl-C
    return nFailed > 0 || !bReportWritten ? 1 : 0;
}
