// glaro-cli: one conversion run from the command line.

#include <cstdio>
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

    InstallInterruptHandler();
    CCliHost host(
        options.bYes, isatty(STDOUT_FILENO) != 0, stdout, stderr, options.settings.bDryRun);
    GalleryState gallery;
    const int nFailed = RunConversion(
        options.settings, options.bFolderMode ? nullptr : &options.vecInputs, gallery, host);
    if (nFailed < 0)
        return 2;
    if (host.WasStopped())
        return 130;  // as a shell reports a program ended by Ctrl-C
    return nFailed > 0 ? 1 : 0;
}
