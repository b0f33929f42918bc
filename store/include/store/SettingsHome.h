// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where glaro keeps its settings ("glaro.ini" with "glaro-extra.ini" and the update check's
// "glaro-seen-version" beside it), the same for the window and glaro-cli however they are started:
// the current folder when it holds a "glaro.ini", otherwise the user's own folder
// $XDG_CONFIG_HOME/glaro (when that variable is an absolute path), else $HOME/.config/glaro; with
// neither variable, the current folder.

#include <string>

// The rule on its own: strCurrent is the current folder, bCurrentHasIni whether it holds a
// "glaro.ini"; pszConfigHome and pszHome are the variables' values (null when unset).
[[nodiscard]] std::string SettingsFolderFor(const std::string& strCurrent, bool bCurrentHasIni,
    const char* pszConfigHome, const char* pszHome);

// The settings folder of this process, from its current folder and environment, as an absolute
// path. With bMake, a missing user folder is made (mode 0700, its parents as needed) and, when
// it cannot be made, the current folder is given instead; without, the folder is only named
// (a reader finds nothing in a folder that is not there). Empty only when the current folder
// cannot be named.
[[nodiscard]] std::string SettingsFolder(bool bMake);
