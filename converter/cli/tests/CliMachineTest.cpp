// SPDX-License-Identifier: GPL-3.0-or-later
// glaro-cli on a machine that gives it less than all of itself: pinned to one processor.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EngineFixtures.h"

namespace {

using CliMachineTest = InOutFolderTest;

// Pinned to one processor (taskset -c 0), glaro-cli starts no worker thread: one worker is the
// calling thread. Unpinned on a machine of several processors, it starts more.
TEST_F(CliMachineTest, PinnedRunUsesOneWorker)
{
    if (std::system("command -v taskset >/dev/null") != 0)
        GTEST_SKIP() << "needs taskset";
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(WritePicture(In("p" + std::to_string(10 + i) + ".png"), 600, 400, "PNG"));
    for (const bool bPinned : {true, false}) {
        if (!bPinned && CPU_COUNT(&set) < 2)
            continue;
        std::filesystem::remove_all(Out());
        ASSERT_TRUE(MakeDir(Out()));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            if (bPinned)
                execlp("taskset", "taskset", "-c", "0", GLARO_CLI_PATH, "-o", "out", "--size",
                    "3000x2000", "in", static_cast<char*>(nullptr));
            else
                execl(GLARO_CLI_PATH, GLARO_CLI_PATH, "-o", "out", "--size", "3000x2000", "in",
                    static_cast<char*>(nullptr));
            _exit(127);
        }
        // The most threads it had at once, sampled until it ends (60 s at most).
        std::size_t nMost = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int nStatus = 0;
        while (waitpid(pid, &nStatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                (void)waitpid(pid, &nStatus, 0);
                FAIL() << "glaro-cli did not end";
            }
            std::error_code ec;
            std::size_t nThreads = 0;
            for (auto it = std::filesystem::directory_iterator(
                     "/proc/" + std::to_string(pid) + "/task", ec);
                 !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
                ++nThreads;
            nMost = std::max(nMost, nThreads);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << bPinned;
        if (bPinned)
            EXPECT_EQ(nMost, 1U);
        else
            EXPECT_GT(nMost, 1U);
    }
}

}  // namespace
