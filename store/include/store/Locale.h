// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The language the user reads messages in, from the environment as the C library takes it.

#include <cstdlib>
#include <cstring>

// True when messages are to be Japanese: the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty starts with "ja" ("ja_JP.UTF-8", "ja"). Any other value, or none, is English.
[[nodiscard]] inline bool IsJapaneseLocale() noexcept
{
    for (const char* pszName : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* pszValue = std::getenv(pszName);
        if (pszValue != nullptr && *pszValue != '\0')
            return std::strncmp(pszValue, "ja", 2) == 0;
    }
    return false;
}
