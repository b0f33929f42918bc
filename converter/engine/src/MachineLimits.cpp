// SPDX-License-Identifier: GPL-3.0-or-later
#include "MachineLimits.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>

#include <sched.h>

namespace {

// Turns the kernel's text files about processors and memory into a worker count and a memory
// budget. ReadMachineFacts gathers the raw text, and LimitsFrom does the arithmetic on that text
// alone, so it can be run on made-up facts. A file that cannot be opened becomes empty text, which
// the parsers turn into "no limit" or "unknown" instead of an error.
std::string ReadSmallFile(const std::string& strPath)
{
    std::ifstream file(strPath);
    if (!file)
        return {};
    std::string strText((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (strText.size() > 65536)
        strText.resize(65536);
    return strText;
}

// The unsigned number at the start of strText (after blanks); false when there is none.
bool LeadingCount(const std::string& strText, std::uint64_t& nValue)
{
    // strtoull would accept a minus sign and wrap the value, so the first character must be a
    // digit. Text after the digits, such as " kB" or a newline, is ignored; "max" has no leading
    // digit and gives false.
    std::size_t nStart = strText.find_first_not_of(" \t");
    if (nStart == std::string::npos || strText[nStart] < '0' || strText[nStart] > '9')
        return false;
    // strtoull reports overflow through errno and leaves it alone on success, so an old error must
    // be cleared first.
    errno = 0;
    char* pEnd = nullptr;
    const unsigned long long nRead = std::strtoull(strText.c_str() + nStart, &pEnd, 10);
    if (errno != 0)
        return false;
    nValue = nRead;
    return true;
}

// The processors a cpu.max allows, rounded up; 0 for no limit or a text it cannot read.
unsigned CpusOf(const std::string& strCpuMax)
{
    std::istringstream line(strCpuMax);
    std::string strQuota;
    std::string strPeriod;
    line >> strQuota >> strPeriod;
    std::uint64_t nQuota = 0;
    // The period used when the text holds a quota alone.
    std::uint64_t nPeriod = 100000;
    if (strQuota.empty() || strQuota == "max" || !LeadingCount(strQuota, nQuota) || nQuota == 0)
        return 0;
    if (!strPeriod.empty() && (!LeadingCount(strPeriod, nPeriod) || nPeriod == 0))
        return 0;
    // Rounds up, so a part of a processor counts as one: "150000 100000" gives 249999 / 100000 =
    // 2.
    const std::uint64_t nCpus = (nQuota + nPeriod - 1) / nPeriod;
    // Capped before the cast, so that a huge quota cannot be cut to a small number.
    return static_cast<unsigned>(std::min<std::uint64_t>(nCpus, 1U << 20));
}

// MemAvailable of a /proc/meminfo, in bytes; 0 when it has none.
std::uint64_t AvailableOf(const std::string& strMemInfo)
{
    // The 13 below is the length of "MemAvailable:"; the cut at the line's end keeps the search
    // from taking a number of a later line.
    const std::size_t nAt = strMemInfo.find("MemAvailable:");
    std::uint64_t nKib = 0;
    if (nAt == std::string::npos
        || !LeadingCount(strMemInfo.substr(nAt + 13, strMemInfo.find('\n', nAt) - nAt - 13), nKib))
        return 0;
    // The file counts in KiB. A figure whose product would overflow is given as 0, unknown.
    return nKib > std::numeric_limits<std::uint64_t>::max() / 1024 ? 0 : nKib * 1024;
}

}  // namespace

MachineLimits LimitsFrom(const MachineFacts& facts)
{
    MachineLimits limits;
    unsigned nCpus = facts.nAffinity != 0 ? facts.nAffinity : facts.nOnline;
    // A limit at a higher level binds the levels below it too, so the smallest one counts.
    for (const std::string& strCpuMax : facts.vecCpuMax) {
        if (const unsigned nAllowed = CpusOf(strCpuMax); nAllowed != 0)
            nCpus = std::min(nCpus, nAllowed);
    }
    limits.nWorkers = std::max(nCpus, 1U);

    // 0 means that no level has given a limit yet, so the first one found is taken as it is.
    std::uint64_t nLimit = 0;
    for (const std::string& strMemoryMax : facts.vecMemoryMax) {
        std::uint64_t nValue = 0;
        if (LeadingCount(strMemoryMax, nValue) && nValue != 0)
            nLimit = nLimit == 0 ? nValue : std::min(nLimit, nValue);
    }
    std::uint64_t nFree = 0;
    if (nLimit != 0) {
        std::uint64_t nUsed = 0;
        (void)LeadingCount(facts.strMemoryCurrent, nUsed);
        // Usage can stand above the limit, and the unsigned difference would then wrap to a huge
        // budget.
        nFree = nLimit > nUsed ? nLimit - nUsed : 0;
        if (const std::uint64_t nAvailable = AvailableOf(facts.strMemInfo); nAvailable != 0)
            nFree = std::min(nFree, nAvailable);
        nFree = std::max<std::uint64_t>(nFree, 1);  // a limit that is used up still limits
    } else {
        nFree = AvailableOf(facts.strMemInfo);
    }
    // Divided first so that the product cannot overflow: 800 bytes free give 600. Below 4 the
    // division gives 0, which would read as "no limit known", hence the 1.
    limits.nMemoryBudget = nFree / 4 * 3;
    if (nFree != 0 && limits.nMemoryBudget == 0)
        limits.nMemoryBudget = 1;
    return limits;
}

MachineFacts ReadMachineFacts()
{
    MachineFacts facts;
    // hardware_concurrency may return 0 when the number is not known.
    facts.nOnline = std::max(std::thread::hardware_concurrency(), 1U);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        facts.nAffinity = static_cast<unsigned>(CPU_COUNT(&set));
    // The unified hierarchy's line "0::/path" names the process's control group.
    std::istringstream lines(ReadSmallFile("/proc/self/cgroup"));
    std::string strLine;
    std::string strGroup;
    while (std::getline(lines, strLine)) {
        if (strLine.starts_with("0::"))
            strGroup = strLine.substr(3);
    }
    if (!strGroup.empty() && strGroup.front() == '/') {
        std::string strLevel = strGroup;
        facts.strMemoryCurrent = ReadSmallFile("/sys/fs/cgroup" + strLevel + "/memory.current");
        // Climbs from the own group to the root: "/a/b", "/a", "/". An absent file adds an empty
        // text, which LimitsFrom passes over.
        for (;;) {
            const std::string strFolder = "/sys/fs/cgroup" + (strLevel == "/" ? "" : strLevel);
            facts.vecCpuMax.push_back(ReadSmallFile(strFolder + "/cpu.max"));
            facts.vecMemoryMax.push_back(ReadSmallFile(strFolder + "/memory.max"));
            if (strLevel == "/")
                break;
            const std::size_t nSlash = strLevel.rfind('/');
            strLevel = nSlash == 0 ? "/" : strLevel.substr(0, nSlash);
        }
    }
    facts.strMemInfo = ReadSmallFile("/proc/meminfo");
    return facts;
}
