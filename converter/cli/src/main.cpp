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
#include "gallery/Gallery.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> vecArgs(argv + 1, argv + argc);
    CliOptions options;
    std::string strError;
    if (!ParseCliOptions(vecArgs, options, strError)) {
        std::fprintf(stderr, "glaro-cli: %s\nTry 'glaro-cli --help'.\n", strError.c_str());
        return 2;
    }
    if (options.bHelp) {
        std::fputs(CliUsage().c_str(), stdout);
        return 0;
    }

    // The report is made before anything is converted: a name that cannot be written ends the
    // run at once.
    std::FILE* pReport = nullptr;
    if (!options.strReport.empty()) {
        pReport = std::fopen(options.strReport.c_str(), "w");
        if (pReport == nullptr) {
            std::fprintf(stderr, "glaro-cli: cannot create the report %s: %s\n",
                TerminalSafe(options.strReport).c_str(), std::strerror(errno));
            return 2;
        }
    }

    InstallInterruptHandler();
    CCliHost host(
        options.bYes, isatty(STDOUT_FILENO) != 0, stdout, stderr, options.settings.bDryRun);
    host.SetReport(pReport);
    GalleryState gallery;
    const auto start = std::chrono::steady_clock::now();
    const int nFailed = RunConversion(
        options.settings, options.bFolderMode ? nullptr : &options.vecInputs, gallery, host);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    bool bReportWritten = true;
    if (pReport != nullptr) {
        bReportWritten = std::ferror(pReport) == 0;
        bReportWritten = std::fclose(pReport) == 0 && bReportWritten;
        if (!bReportWritten)
            std::fprintf(stderr, "glaro-cli: the report %s could not be written completely\n",
                TerminalSafe(options.strReport).c_str());
    }
    if (nFailed < 0)
        return 2;
    if (!options.settings.bDryRun)
        host.PrintSummary(elapsed.count());
    if (host.WasStopped())
        return 130;  // as a shell reports a program ended by Ctrl-C
    return nFailed > 0 || !bReportWritten ? 1 : 0;
}
