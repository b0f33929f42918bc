// SPDX-License-Identifier: GPL-3.0-or-later
#include "WorkFolder.h"

#include <string>
#include <system_error>

#include <unistd.h>

#include "converter/RunFolders.h"

namespace fs = std::filesystem;

fs::path UserWorkFolder()
{
    return UserDataFolder();
}

bool MoveToWritableFolder(const fs::path& userFolder, const fs::path& templateSource)
{
    return MoveToWritableFolder(::access(".", W_OK) == 0, userFolder, templateSource);
}

bool MoveToWritableFolder(
    bool bCurrentWritable, const fs::path& userFolder, const fs::path& templateSource)
{
    if (bCurrentWritable || userFolder.empty())
        return false;
    std::error_code error;
    fs::create_directories(userFolder, error);
    if (!fs::is_directory(userFolder, error))
        return false;
    for (int n = 1; n <= 3; ++n) {
        const std::string strName = "template" + std::to_string(n) + ".html";
        if (fs::exists(userFolder / strName, error))
            continue;
        fs::path from = fs::path(".") / strName;
        if (!fs::is_regular_file(from, error))
            from = templateSource / strName;
        fs::copy_file(from, userFolder / strName, error);  // a missing template stays missing
    }
    fs::current_path(userFolder, error);
    return !error;
}
