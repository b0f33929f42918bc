// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of glaro-cli, turned into the settings of one conversion run.

#include <string>
#include <vector>

#include "converter/ConvertEngine.h"

struct CliOptions {
    ConvertSettings settings;
    std::vector<std::string> vecInputs;  // the files of a list-mode run
    bool bFolderMode = false;  // one argument, and it is a folder
    bool bYes = false;  // create a missing output folder without asking
    std::string strReport;  // --report: the JSON Lines file ("-": standard output), empty for none
    // --gallery-from: the reports of a run's shards, whose page is written instead of a run
    std::vector<std::string> vecGalleryFrom;
    bool bQuiet = false;  // no progress and no closing line
    bool bHelp = false;
    bool bVersion = false;
};

// "glaro-cli 1.5.0": what --version prints, line end included.
[[nodiscard]] std::string CliVersion();

// Parses the arguments after the program name. Settings start from the preset named with
// --preset (read from "glaro.ini" in the current directory with its settings from
// "glaro-extra.ini" beside it, neither of which is written) or from the record defaults with the
// gallery and renaming off; the other options override them.
// False with a reason in strError when the arguments are wrong or the preset is not there.
[[nodiscard]] bool ParseCliOptions(
    const std::vector<std::string>& vecArgs, CliOptions& options, std::string& strError);

// The --help text.
[[nodiscard]] std::string CliUsage();
