// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the window program starts: its command line (help, version, files or a folder to open) and
// the folder it works in. Its settings file "glaro.ini" is taken from the current directory, which
// is the settings folder (store/SettingsHome.h) once the program has started.

#include <string>
#include <vector>

class CConvertDlg;

// What the command line asks of the window program.
struct WindowArguments {
    enum class Action {
        Window,  // open the window (with vecPaths, when any)
        Help,  // print strText on stdout and end with 0
        Version,  // the same
        Wrong,  // print strText on stderr and end with 2
    };
    Action action = Action::Window;
    // The files and folders named, each made absolute against the current directory of the start.
    std::vector<std::string> vecPaths;
    std::string strText;
};

// Reads argv[1] onwards: "-h"/"--help" and "--version" answer at once; "--" ends the options; any
// other argument starting with '-' is wrong; the rest are paths. Only reads the current directory.
[[nodiscard]] WindowArguments ReadWindowArguments(int argc, const char* const* argv);

// The window started on vecPaths: exactly one folder becomes the input folder (nothing runs);
// otherwise the paths are converted as if dropped onto the window. Nothing happens for none.
void StartWithPaths(CConvertDlg& dlg, const std::vector<std::string>& vecPaths);

// Makes strFolder the current directory when it is not that already. Returns true when the current
// directory changed; false when it is already there, strFolder is empty or cannot be entered.
bool MoveToSettingsFolder(const std::string& strFolder);
