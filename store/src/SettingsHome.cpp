// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/SettingsHome.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

// The first rule that applies wins: a folder with its own ini, then the configuration folder, then
// the home folder, then the current one. "/cfg" as pszConfigHome gives "/cfg/glaro".
std::string SettingsFolderFor(const std::string& strCurrent, bool bCurrentHasIni,
    const char* pszConfigHome, const char* pszHome)
{
    if (bCurrentHasIni)
        return strCurrent;
    // An empty or relative value is passed over, as the XDG rules ask.
    if (pszConfigHome != nullptr && *pszConfigHome == '/')
        return (fs::path(pszConfigHome) / "glaro").lexically_normal().string();
    if (pszHome != nullptr && *pszHome != '\0')
        return (fs::path(pszHome) / ".config" / "glaro").lexically_normal().string();
    return strCurrent;
}

// Gives an empty string when the current folder cannot be determined.
std::string SettingsFolder(bool bMake)
{
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (error)
        return {};
    const bool bHasIni = fs::exists(current / "glaro.ini", error);
    const std::string strFolder = SettingsFolderFor(
        current.string(), bHasIni, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (!bMake || strFolder == current.string() || fs::is_directory(strFolder, error))
        return strFolder;
    const fs::path folder(strFolder);
    // The error is not looked at here: without its parent, the mkdir below fails and the current
    // folder is used.
    fs::create_directories(folder.parent_path(), error);
    // The folder itself is the user's alone; a parent made on the way keeps the usual mode.
    if (::mkdir(strFolder.c_str(), 0700) != 0 && !fs::is_directory(folder, error))
        return current.string();
    return strFolder;
}
