// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/HugePages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/auxv.h>
#include <unistd.h>

namespace {

constexpr const char* kTunable = "glibc.malloc.hugetlb";
// Set for the program started again: the GLIBC_TUNABLES value the user had ("=" and the value),
// or "-" for none, so that the programs it starts in turn get the user's environment.
constexpr const char* kUserTunables = "GLARO_USER_TUNABLES";

}  // namespace

std::string TunablesWithHugePages(const char* pszCurrent)
{
    const std::string strCurrent = pszCurrent != nullptr ? pszCurrent : "";
    // Tunables are name=value pairs separated by colons.
    std::size_t nStart = 0;
    while (nStart <= strCurrent.size()) {
        const std::size_t nEnd = std::min(strCurrent.find(':', nStart), strCurrent.size());
        const std::string strPair = strCurrent.substr(nStart, nEnd - nStart);
        if (strPair.compare(0, std::strlen(kTunable), kTunable) == 0
            && (strPair.size() == std::strlen(kTunable) || strPair[std::strlen(kTunable)] == '='))
            return {};
        nStart = nEnd + 1;
    }
    const std::string strAdded = std::string(kTunable) + "=1";
    return strCurrent.empty() ? strAdded : strCurrent + ":" + strAdded;
}

void StartWithHugePages(char** argv)
{
    if (const char* pszUser = std::getenv(kUserTunables); pszUser != nullptr) {
        // Started again: the allocator has read its tunables; the environment is the user's again.
        if (pszUser[0] == '=')
            (void)::setenv("GLIBC_TUNABLES", pszUser + 1, 1);
        else
            (void)::unsetenv("GLIBC_TUNABLES");
        (void)::unsetenv(kUserTunables);
        return;
    }
    if (argv == nullptr || argv[0] == nullptr || ::getauxval(AT_SECURE) != 0)
        return;
    const char* pszCurrent = std::getenv("GLIBC_TUNABLES");
    const std::string strOld = pszCurrent != nullptr ? pszCurrent : "";
    const std::string strNew = TunablesWithHugePages(pszCurrent);
    if (strNew.empty())
        return;
    const std::string strUser = pszCurrent != nullptr ? "=" + strOld : std::string("-");
    if (::setenv(kUserTunables, strUser.c_str(), 1) != 0)
        return;
    if (::setenv("GLIBC_TUNABLES", strNew.c_str(), 1) == 0)
        ::execv("/proc/self/exe", argv);
    // Not started again: go on as we are, with the environment as it was.
    (void)::unsetenv(kUserTunables);
    if (pszCurrent != nullptr)
        (void)::setenv("GLIBC_TUNABLES", strOld.c_str(), 1);
    else
        (void)::unsetenv("GLIBC_TUNABLES");
}
