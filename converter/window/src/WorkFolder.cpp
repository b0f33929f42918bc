// SPDX-License-Identifier: GPL-3.0-or-later
#include "WorkFolder.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include <QFile>

#include "ConvertDlg.h"

namespace fs = std::filesystem;

namespace {

// Handles the start of the window program: reads the command line, hands the paths to the dialog
// and changes the current directory. Relative paths are resolved while the arguments are read, so
// ReadWindowArguments has to run before MoveToSettingsFolder; otherwise "a.png" would point into
// the settings folder.
std::string HelpText()
{
    return "Usage: glaro [FILE|FOLDER]...\n"
           "Opens the picture converter's window.\n"
           "Files and folders given are converted at once with the start-up preset, as if dropped\n"
           "onto the window; a single folder becomes the input folder instead.\n"
           "\n"
           "  -h, --help     show this help and end\n"
           "      --version  show the version and end\n"
           "      --         the arguments after it are paths, even when they start with '-'\n"
           "\n"
           "Presets are kept in glaro.ini: the one in the current folder when there is one,\n"
           "otherwise the one in $XDG_CONFIG_HOME/glaro (~/.config/glaro).\n";
}

std::string Absolute(const std::string& strPath)
{
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(strPath), error);
    if (error)
        return strPath;
    // Works on the text alone: "." and ".." are folded without following links, and the path need
    // not exist.
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename() && absolute != absolute.root_path())
        absolute = absolute.parent_path();  // "in/sub/" is shown as the folder "in/sub"
    return absolute.string();
}

}  // namespace

WindowArguments ReadWindowArguments(int argc, const char* const* argv)
{
    WindowArguments args;
    bool bOptions = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view svArg = argv[i] != nullptr ? argv[i] : "";
        if (svArg.empty())
            continue;
        if (bOptions && svArg == "--") {
            bOptions = false;
        } else if (bOptions && (svArg == "-h" || svArg == "--help")) {
            // Replaces the whole result, so paths collected before the option are dropped.
            args = {WindowArguments::Action::Help, {}, HelpText()};
            return args;
        } else if (bOptions && svArg == "--version") {
            args = {
                WindowArguments::Action::Version, {}, std::string("glaro ") + GLARO_VERSION + "\n"};
            return args;
        } else if (bOptions && svArg.front() == '-') {
            // A lone "-" ends up here too.
            args = {WindowArguments::Action::Wrong, {},
                "glaro: unknown option " + std::string(svArg) + " (glaro --help lists them)\n"};
            return args;
        } else {
            // After "--" everything that is not empty is a path, even a second "--".
            args.vecPaths.push_back(Absolute(std::string(svArg)));
        }
    }
    return args;
}

void StartWithPaths(CConvertDlg& dlg, const std::vector<std::string>& vecPaths)
{
    if (vecPaths.empty())
        return;
    std::error_code error;
    // A path that cannot be examined counts as no folder and goes to DropPaths.
    if (vecPaths.size() == 1 && fs::is_directory(vecPaths.front(), error)) {
        dlg.SetInputFolder(QFile::decodeName(vecPaths.front().c_str()));
        return;
    }
    dlg.DropPaths(vecPaths);
}

bool MoveToSettingsFolder(const std::string& strFolder)
{
    if (strFolder.empty())
        return false;
    std::error_code error;
    const fs::path current = fs::current_path(error);
    // Compares the directories themselves, so another spelling or a link to the same place counts
    // as already there. If the comparison fails, the move below is still tried and decides the
    // result.
    if (!error && fs::equivalent(current, strFolder, error))
        return false;
    error.clear();
    fs::current_path(strFolder, error);
    return !error;
}
