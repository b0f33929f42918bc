// glaro-cli ended or limited from outside while its workers write: real signals sent to a child
// process, a closed output pipe and a file-size limit. No scratch file may be left, and a run
// killed outright has its scratch files cleared by the next run in that folder.

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EngineFixtures.h"
#include "store/ScratchFiles.h"

namespace {

using test_cases::PrintTo;
using Clock = std::chrono::steady_clock;

// How a child glaro-cli ended.
struct Ending {
    bool bExited = false;
    int nCode = -1;  // exit status, or the signal that ended it
};

class CliSignalsTest : public InOutFolderTest {
protected:
    void SetUp() override
    {
        InOutFolderTest::SetUp();
        // Enough work that several scratch files are being written at any moment.
        for (int i = 0; i < 60; ++i)
            ASSERT_TRUE(WritePicture(In("p" + std::to_string(100 + i) + ".png"), 160, 120, "PNG"));
    }

    // Starts glaro-cli converting in to out, its stdout into nStdout (or a file), stderr into a
    // file; a file-size limit of nFileLimit bytes when it is not 0.
    pid_t Start(int nStdout = -1, rlim_t nFileLimit = 0, int nCloseInChild = -1)
    {
        const std::string strErr = m_tmp / "stderr";
        const std::string strOut = m_tmp / "stdout";
        const pid_t pid = fork();
        if (pid == 0) {
            const int nErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int nOut
                = nStdout >= 0 ? nStdout : open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (nErr < 0 || nOut < 0)
                _exit(127);
            dup2(nOut, STDOUT_FILENO);
            dup2(nErr, STDERR_FILENO);
            if (nCloseInChild >= 0)
                close(nCloseInChild);
            signal(SIGPIPE, SIG_DFL);
            if (nFileLimit != 0) {
                const rlimit limit{nFileLimit, nFileLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    _exit(127);
            }
            // On a pipe the report is the data on standard output, as a script reads it.
            const char* pszReport = nStdout >= 0 ? "-" : "report.jsonl";
            execl(GLARO_CLI_PATH, GLARO_CLI_PATH, "-o", "out", "--size", "4000x3000", "--format",
                "jpeg", "--quality", "95", "--jobs", "8", "--report", pszReport, "in",
                static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // The scratch files in out.
    [[nodiscard]] std::vector<std::string> ScratchFiles() const
    {
        std::vector<std::string> vecNames;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Out(), ec)) {
            if (IsScratchFileName(entry.path().filename().string()))
                vecNames.push_back(entry.path().filename().string());
        }
        return vecNames;
    }

    // Waits (30 s at most) until a scratch file is being written in out.
    [[nodiscard]] bool WaitForScratch() const
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            if (!ScratchFiles().empty())
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    // Waits (60 s at most) for the child's end; kills it when it does not end.
    static Ending Wait(pid_t pid)
    {
        if (pid <= 0)
            return {};  // never started: nothing to wait for, nothing to kill
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        int nStatus = 0;
        while (waitpid(pid, &nStatus, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid, SIGKILL);
                (void)waitpid(pid, &nStatus, 0);
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (WIFEXITED(nStatus))
            return {true, WEXITSTATUS(nStatus)};
        return {false, WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : -1};
    }

    [[nodiscard]] std::string Stderr() const { return ReadBytes(m_tmp / "stderr"); }
};

struct SignalCase {
    const char* pszName;
    int nSignal;
};

const SignalCase kSignals[] = {
    {"terminate", SIGTERM},
    {"hang-up", SIGHUP},
    {"user signal", SIGUSR1},
    {"alarm", SIGALRM},
};

// An ending signal mid-run ends glaro-cli as that signal does, with no scratch file left, however
// many workers were making one at that moment. Repeated, as the moment varies.
TEST_F(CliSignalsTest, EndingSignalLeavesNoScratchFile)
{
    for (const SignalCase& c : kSignals) {
        for (int nTry = 0; nTry < 3; ++nTry) {
            SCOPED_TRACE(std::string(c.pszName) + " #" + std::to_string(nTry));
            std::filesystem::remove_all(Out());
            ASSERT_TRUE(MakeDir(Out()));
            const pid_t pid = Start();
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(WaitForScratch()) << Stderr();
            ASSERT_EQ(kill(pid, c.nSignal), 0);
            const Ending ending = Wait(pid);
            EXPECT_FALSE(ending.bExited) << "exit status " << ending.nCode << ": " << Stderr();
            EXPECT_EQ(ending.nCode, c.nSignal);
            EXPECT_EQ(ScratchFiles(), std::vector<std::string>{});
        }
    }
}

// A reader that goes away (glaro-cli ... | head) stops the run as Ctrl-C does; a file-size limit
// fails the pictures with their reason instead of killing the program. Neither leaves a scratch
// file.
TEST_F(CliSignalsTest, ClosedPipeStopsAndFileSizeLimitFails)
{
    int aPipe[2] = {-1, -1};
    ASSERT_EQ(pipe(aPipe), 0);
    const pid_t pid = Start(aPipe[1], 0, aPipe[0]);
    ASSERT_GT(pid, 0);
    close(aPipe[1]);
    char szLine[256] = {};
    ASSERT_GT(read(aPipe[0], szLine, sizeof szLine), 0) << Stderr();  // the first report line
    close(aPipe[0]);
    Ending ending = Wait(pid);
    EXPECT_TRUE(ending.bExited) << "ended by signal " << ending.nCode;
    EXPECT_EQ(ending.nCode, 130) << Stderr();
    EXPECT_NE(Stderr().find("glaro-cli: stopped after "), std::string::npos) << Stderr();
    EXPECT_EQ(ScratchFiles(), std::vector<std::string>{});

    std::filesystem::remove_all(Out());
    ASSERT_TRUE(MakeDir(Out()));
    ending = Wait(Start(-1, 64 * 1024));
    EXPECT_TRUE(ending.bExited) << "ended by signal " << ending.nCode;
    EXPECT_EQ(ending.nCode, 1) << Stderr();
    EXPECT_NE(Stderr().find("p100.png: too large"), std::string::npos) << Stderr();
    EXPECT_EQ(ScratchFiles(), std::vector<std::string>{});
}

// A run killed outright (SIGKILL) leaves its scratch files; the next run in that folder removes
// every one that no live writer holds, however fresh, and leaves the one another process is
// writing.
TEST_F(CliSignalsTest, NextRunClearsAKilledRunsScratchFiles)
{
    const pid_t pid = Start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForScratch()) << Stderr();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    (void)Wait(pid);
    // One made here too, so that a left-over is there whatever the moment of the kill was.
    ASSERT_TRUE(WriteText(Out(".glaro-000000000000.tmp"), "left over"));
    const std::string strHeld = Out(".glaro-0000000held0.tmp");
    const int nHeld = open(strHeld.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(nHeld, 0);
    ASSERT_EQ(flock(nHeld, LOCK_EX), 0);
    // Files changed in the last two seconds may be about to be locked by their writer.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_FALSE(ScratchFiles().empty());

    const Ending ending = Wait(Start());
    EXPECT_TRUE(ending.bExited && ending.nCode == 0) << ending.nCode << ": " << Stderr();
    EXPECT_EQ(ScratchFiles(), std::vector<std::string>{".glaro-0000000held0.tmp"});
    close(nHeld);
}

}  // namespace
