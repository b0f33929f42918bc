// SPDX-License-Identifier: GPL-3.0-or-later
// The default number of workers and the memory budget from what the machine gives the process,
// through the facts as files give them, and the budget in a run.

#include "MachineLimits.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EngineFixtures.h"
#include "FakeHost.h"
#include "converter/ConvertEngine.h"

namespace {

using test_cases::PrintTo;

constexpr const char* kMemInfo = "MemTotal:       16000000 kB\nMemFree:         1000 kB\n"
                                 "MemAvailable:    8000000 kB\nBuffers:          100 kB\n";

struct LimitsCase {
    const char* pszName;
    unsigned nOnline;
    unsigned nAffinity;
    std::vector<std::string> vecCpuMax;
    std::vector<std::string> vecMemoryMax;
    const char* pszMemoryCurrent;
    const char* pszMemInfo;
    unsigned nWorkers;
    std::uint64_t nBudget;
};

const LimitsCase kLimits[] = {
    {"NothingLimits", 16, 16, {"max 100000\n", ""}, {"max\n", ""}, "", kMemInfo, 16,
        8000000ULL * 1024 / 4 * 3},
    {"PinnedToOneProcessor", 16, 1, {}, {}, "", kMemInfo, 1, 8000000ULL * 1024 / 4 * 3},
    {"AffinityUnknown", 8, 0, {}, {}, "", kMemInfo, 8, 8000000ULL * 1024 / 4 * 3},
    {"HalfAProcessor", 16, 16, {"50000 100000\n"}, {}, "", kMemInfo, 1, 8000000ULL * 1024 / 4 * 3},
    {"OneAndAHalf", 16, 16, {"150000 100000\n"}, {}, "", kMemInfo, 2, 8000000ULL * 1024 / 4 * 3},
    {"ALevelAboveLimits", 16, 16, {"max 100000", "400000 100000", "800000 100000"}, {}, "",
        kMemInfo, 4, 8000000ULL * 1024 / 4 * 3},
    {"FewerProcessorsThanTheQuota", 2, 2, {"800000 100000"}, {}, "", kMemInfo, 2,
        8000000ULL * 1024 / 4 * 3},
    {"MemoryLimitLessWhatIsUsed", 4, 4, {}, {"1073741824\n"}, "73741824\n", kMemInfo, 4,
        1000000000ULL / 4 * 3},
    {"TightestMemoryLevel", 4, 4, {}, {"Max", "536870912", "1073741824"}, "", kMemInfo, 4,
        536870912ULL / 4 * 3},
    {"AvailableMemoryBelowTheLimit", 4, 4, {}, {"1099511627776"}, "", kMemInfo, 4,
        8000000ULL * 1024 / 4 * 3},
    {"LimitUsedUp", 4, 4, {}, {"1000"}, "5000", kMemInfo, 4, 1},
    {"NothingKnown", 4, 4, {"Garbage"}, {"Garbage"}, "", "", 4, 0},
};

class LimitsTest : public testing::TestWithParam<LimitsCase> {};

TEST_P(LimitsTest, WorkersAndBudgetFollowTheTightestLimit)
{
    const LimitsCase& c = GetParam();
    MachineFacts facts;
    facts.nOnline = c.nOnline;
    facts.nAffinity = c.nAffinity;
    facts.vecCpuMax = c.vecCpuMax;
    facts.vecMemoryMax = c.vecMemoryMax;
    facts.strMemoryCurrent = c.pszMemoryCurrent;
    facts.strMemInfo = c.pszMemInfo;
    const MachineLimits limits = LimitsFrom(facts);
    EXPECT_EQ(limits.nWorkers, c.nWorkers);
    EXPECT_EQ(limits.nMemoryBudget, c.nBudget);
}

INSTANTIATE_TEST_SUITE_P(Machines, LimitsTest, testing::ValuesIn(kLimits), test_cases::CaseName());

// The facts of this process agree with what the kernel says of it.
TEST(MachineFactsTest, AffinityIsThisProcesssProcessors)
{
    const MachineFacts facts = ReadMachineFacts();
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(facts.nAffinity, static_cast<unsigned>(CPU_COUNT(&set)));
    EXPECT_NE(facts.strMemInfo.find("MemAvailable:"), std::string::npos);
}

class BudgetRunTest : public InOutFolderTest {};

// A picture whose estimated peak passes the run's memory budget alone fails as out of memory
// before it is decoded; the others of the run are converted.
TEST_F(BudgetRunTest, PictureBeyondTheBudgetFailsAsOutOfMemory)
{
    ASSERT_TRUE(WritePicture(In("big.png"), 1200, 1000, "PNG"));
    ASSERT_TRUE(WritePicture(In("small.png"), 40, 30, "PNG"));
    ASSERT_TRUE(WritePicture(In("tiny.jpg"), 40, 30, "JPEG"));
    ConvertSettings settings;
    settings.strInputFolder = In();
    settings.strOutputFolder = Out();
    settings.vecTemplateFolders.clear();
    settings.nMemoryBudget = 1 << 20;
    for (const int nJobs : {1, 3}) {
        settings.nJobs = nJobs;
        CFakeHost host;
        GalleryState gallery;
        EXPECT_EQ(RunConversion(settings, nullptr, gallery, host), 1) << nJobs;
        EXPECT_EQ(host.m_vecFailures, std::vector<std::string>{"big.png: out of memory"});
        EXPECT_EQ(host.m_vecReports.size(), 3U);
    }
}

}  // namespace

namespace {

// A picture that cannot be held in the memory the process may have fails as out of memory, not
// as damaged, whatever its format. Run in a child under an address-space limit.
TEST_F(BudgetRunTest, PictureThatCannotBeHeldSaysOutOfMemory)
{
    for (const char* pszFormat : {"PNG", "BMP", "JPEG"}) {
        SCOPED_TRACE(pszFormat);
        std::filesystem::remove_all(In());
        std::filesystem::remove_all(Out());
        ASSERT_TRUE(MakeDir(In()) && MakeDir(Out()));
        ASSERT_TRUE(WritePicture(In("huge.pic"), 5000, 4000, pszFormat));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // What the process maps now, and 40 MB more: less than the picture's 80 MB.
            std::FILE* pStatm = std::fopen("/proc/self/statm", "r");
            unsigned long nPages = 0;
            if (pStatm == nullptr || std::fscanf(pStatm, "%lu", &nPages) != 1)
                _exit(100);
            std::fclose(pStatm);
            const rlim_t nLimit = static_cast<rlim_t>(nPages) * sysconf(_SC_PAGESIZE) + (40 << 20);
            const rlimit limit{nLimit, nLimit};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(101);
            ConvertSettings settings;
            settings.strInputFolder = In();
            settings.strOutputFolder = Out();
            settings.vecTemplateFolders.clear();
            settings.nJobs = 1;
            settings.nPercent = 200;
            CFakeHost host;
            GalleryState gallery;
            const int nFailed = RunConversion(settings, nullptr, gallery, host);
            const bool bOutOfMemory = nFailed == 1
                && host.m_vecFailures == std::vector<std::string>{"huge.pic: out of memory"};
            if (!bOutOfMemory && !host.m_vecFailures.empty())
                std::fprintf(stderr, "%s\n", host.m_vecFailures[0].c_str());
            _exit(bOutOfMemory ? 0 : 1);
        }
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), 0);
    }
}

}  // namespace
