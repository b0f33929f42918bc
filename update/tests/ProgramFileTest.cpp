#include "update/ProgramFile.h"

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/ReplaceFile.h"
#include "store/ScratchFiles.h"
#include "test_support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

enum class Fault { None, MissingFolder, FileSizeLimit, TargetIsFolder, BackupIsFolder };

struct ReplaceCase {
    const char* pszName;
    bool bOldTarget;
    bool bOldBackup;
    Fault fault;
    bool bExpectOk;
    std::map<std::string, std::string> expectedFiles;  // the folder afterwards: name -> content
};

void PrintTo(const ReplaceCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

const std::string kOld = "old program";
const std::string kOlderBackup = "older backup";
const std::string kNew(4000, 'N');

void WriteFile(const std::string& strPath, const std::string& strContent)
{
    std::ofstream(strPath, std::ios::binary) << strContent;
}

std::map<std::string, std::string> FilesIn(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()]
            = entry.is_regular_file() ? ReadWholeFile(entry.path().string()) : "<folder>";
    }
    return files;
}

class ReplaceProgramFileTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceProgramFileTest, NeverLeavesTheTargetIncomplete)
{
    const ReplaceCase& c = GetParam();
    CTempDir dir;
    const std::string strTarget
        = c.fault == Fault::MissingFolder ? dir.File("missing/glaro") : dir.File("glaro");
    if (c.bOldTarget) {
        WriteFile(strTarget, kOld);
        ASSERT_EQ(chmod(strTarget.c_str(), 0750), 0);
    }
    if (c.bOldBackup)
        WriteFile(strTarget + ".bakup", kOlderBackup);
    if (c.fault == Fault::TargetIsFolder)
        fs::create_directory(strTarget);
    if (c.fault == Fault::BackupIsFolder) {  // a name that cannot be removed
        fs::create_directory(strTarget + ".bakup");
        WriteFile(strTarget + ".bakup/inside", "x");
    }

    std::string strErr;
    bool bOk = false;
    {
        std::optional<CFileSizeLimit> limit;
        if (c.fault == Fault::FileSizeLimit)
            limit.emplace(1024);
        bOk = ReplaceProgramFile(
            strTarget, {reinterpret_cast<const std::uint8_t*>(kNew.data()), kNew.size()}, strErr);
    }

    EXPECT_EQ(bOk, c.bExpectOk) << strErr;
    EXPECT_EQ(strErr.empty(), c.bExpectOk) << strErr;
    EXPECT_EQ(FilesIn(dir.Path()), c.expectedFiles);
    if (c.bExpectOk) {
        struct stat st {};
        ASSERT_EQ(stat(strTarget.c_str(), &st), 0);
        const mode_t umaskNow = umask(0);
        umask(umaskNow);
        EXPECT_EQ(st.st_mode & 07777, c.bOldTarget ? 0750u : (0777u & ~umaskNow));
    }
}

const ReplaceCase kReplaceCases[] = {
    {"NoOldFileMakesNoBackup", false, false, Fault::None, true, {{"glaro", kNew}}},
    {"OldFileBecomesTheBackup", true, false, Fault::None, true,
        {{"glaro", kNew}, {"glaro.bakup", kOld}}},
    {"OlderBackupIsReplaced", true, true, Fault::None, true,
        {{"glaro", kNew}, {"glaro.bakup", kOld}}},
    {"MissingFolderFails", false, false, Fault::MissingFolder, false, {}},
    {"WriteFailureLeavesEverythingAsItWas", true, true, Fault::FileSizeLimit, false,
        {{"glaro", kOld}, {"glaro.bakup", kOlderBackup}}},
    {"TargetThatIsAFolderIsRefused", false, false, Fault::TargetIsFolder, false,
        {{"glaro", "<folder>"}}},
    {"BackupThatCannotBeRemovedGivesTheNextFreeName", true, false, Fault::BackupIsFolder, true,
        {{"glaro", kNew}, {"glaro.bakup", "<folder>"}, {"glaro.bakup1", kOld}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceProgramFileTest, testing::ValuesIn(kReplaceCases),
    [](const testing::TestParamInfo<ReplaceCase>& tpi) { return std::string(tpi.param.pszName); });

// The program the user runs is the file a link points to: that file is replaced and backed up,
// and the link stays a link.
TEST(ReplaceProgramFileLinkTest, ReplacesTheFileTheLinkPointsTo)
{
    CTempDir dir;
    fs::create_directories(fs::path(dir.Path()) / "bin");
    fs::create_directories(fs::path(dir.Path()) / "lib");
    WriteFile(dir.File("lib/glaro-1.5"), kOld);
    fs::create_symlink("../lib/glaro-1.5", fs::path(dir.Path()) / "bin/glaro");

    std::string strErr;
    ASSERT_TRUE(ReplaceProgramFile(dir.File("bin/glaro"),
        {reinterpret_cast<const std::uint8_t*>(kNew.data()), kNew.size()}, strErr))
        << strErr;
    EXPECT_TRUE(fs::is_symlink(fs::path(dir.Path()) / "bin/glaro"));
    EXPECT_EQ(ReadWholeFile(dir.File("bin/glaro")), kNew);
    EXPECT_EQ(FilesIn(fs::path(dir.Path()) / "lib"),
        (std::map<std::string, std::string>{{"glaro-1.5", kNew}, {"glaro-1.5.bakup", kOld}}));
    EXPECT_EQ(FilesIn(fs::path(dir.Path()) / "bin").size(), 1u);
}

// The new file gets the old owner (this test runs with the right to give it), and with it the
// set-id bits; a file that ends up with another owner or group never gets them.
TEST(ReplaceProgramFileOwnerTest, KeepsTheOwnerAndSetIdBitsOnlyWithIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: only root may give a file to another owner";
    CTempDir dir;
    const std::string strTarget = dir.File("glaro");
    WriteFile(strTarget, kOld);
    ASSERT_EQ(chown(strTarget.c_str(), 12345, 23456), 0);
    ASSERT_EQ(chmod(strTarget.c_str(), 06755), 0);
    std::string strErr;
    ASSERT_TRUE(ReplaceProgramFile(
        strTarget, {reinterpret_cast<const std::uint8_t*>(kNew.data()), kNew.size()}, strErr))
        << strErr;
    struct stat st {};
    ASSERT_EQ(stat(strTarget.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 06755u);

    // Replaced by a process that may not give the file away (a child running as nobody): the
    // new file is that user's, and no set-id bit of root's program goes with it.
    ASSERT_EQ(chown(strTarget.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(strTarget.c_str(), 06755), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    constexpr uid_t kNobody = 65534;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string strChildErr;
        const bool bReplaced = setgid(kNobody) == 0 && setuid(kNobody) == 0
            && ReplaceProgramFile(strTarget,
                {reinterpret_cast<const std::uint8_t*>(kOld.data()), kOld.size()}, strChildErr);
        _exit(bReplaced ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(child, &nStatus, 0), child);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    ASSERT_EQ(stat(strTarget.c_str(), &st), 0);
    EXPECT_EQ(ReadWholeFile(strTarget), kOld);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    EXPECT_EQ(ModeForReplacement(06755, true, true), 06755u);
    EXPECT_EQ(ModeForReplacement(06755, false, true), 02755u);
    EXPECT_EQ(ModeForReplacement(06755, true, false), 04755u);
    EXPECT_EQ(ModeForReplacement(06755, false, false), 0755u);
    EXPECT_EQ(ModeForReplacement(0100750, false, false), 0750u);  // only permission bits
}

// The ways the old file is kept: by a second name, by exchanging names, or by a copy.
struct KeepMode {
    const char* pszName;
    bool bHardLinks;
    bool bExchange;
    std::vector<std::string> vecSteps;  // the steps taken, in order
};

const KeepMode kKeepModes[] = {
    {"hard link", true, true, {"written", "kept", "done"}},
    {"exchange, no hard links", false, true, {"written", "exchanged", "kept", "done"}},
    {"copy, neither", false, false, {"written", "kept", "done"}},
};

std::vector<std::string> ScratchFilesIn(const fs::path& folder)
{
    std::vector<std::string> vecNames;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (IsScratchFileName(entry.path().filename().string()))
            vecNames.push_back(entry.path().filename().string());
    }
    return vecNames;
}

// The program is ended at every step of the replacement, by a kill (no clean-up at all) or by
// SIGTERM (the clean-up runs), and in every way of keeping the old file: the program's name
// always names a whole program, the old one or the new one; once the backup is kept it is the
// old program; after SIGTERM no scratch file is left. Run to its end, the replacement leaves
// the new program, the old one as the backup and nothing else.
TEST(ReplaceProgramFileEndedTest, TheNameAlwaysNamesAWholeProgram)
{
    for (const KeepMode& mode : kKeepModes) {
        for (const bool bTerm : {false, true}) {
            for (std::size_t nStep = 0; nStep <= mode.vecSteps.size(); ++nStep) {
                const std::string strAt
                    = nStep < mode.vecSteps.size() ? mode.vecSteps[nStep] : "never";
                const std::string strCase
                    = std::string(mode.pszName) + (bTerm ? ", SIGTERM" : ", kill") + " at " + strAt;
                CTempDir dir;
                const std::string strTarget = dir.File("glaro");
                WriteFile(strTarget, kOld);
                ASSERT_EQ(chmod(strTarget.c_str(), 0755), 0);
                WriteFile(strTarget + ".bakup", kOlderBackup);

                const pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    InstallScratchCleanup();
                    ProgramReplaceSteps steps;
                    steps.bHardLinks = mode.bHardLinks;
                    steps.bExchange = mode.bExchange;
                    std::string strSeen;
                    steps.onStep = [&](const char* pszStep) {
                        strSeen += std::string(pszStep) + " ";
                        if (strAt == pszStep) {
                            if (bTerm)
                                raise(SIGTERM);
                            _exit(3);
                        }
                    };
                    std::string strErr;
                    const bool bOk = ReplaceProgramFile(strTarget,
                        {reinterpret_cast<const std::uint8_t*>(kNew.data()), kNew.size()}, strErr,
                        steps);
                    std::string strExpected;
                    for (const std::string& strStep : mode.vecSteps)
                        strExpected += strStep + " ";
                    _exit(bOk && strSeen == strExpected ? 0 : 1);
                }
                int nStatus = 0;
                ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
                if (strAt == "never") {
                    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << strCase;
                } else if (bTerm) {
                    EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGTERM) << strCase;
                } else {
                    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 3) << strCase;
                }

                const std::string strNow = ReadWholeFile(strTarget);
                EXPECT_TRUE(strNow == kOld || strNow == kNew) << strCase;
                const bool bKept
                    = strAt == "never" || strAt == "done" || (strAt == "kept" && nStep > 0);
                if (bKept) {
                    EXPECT_EQ(ReadWholeFile(strTarget + ".bakup"), kOld) << strCase;
                }
                if (strAt == "never" || strAt == "done") {
                    EXPECT_EQ(strNow, kNew) << strCase;
                    EXPECT_EQ(FilesIn(dir.Path()).size(), 2u) << strCase;
                }
                if (bTerm || strAt == "never") {
                    EXPECT_TRUE(ScratchFilesIn(dir.Path()).empty()) << strCase;
                }
                struct stat st {};
                ASSERT_EQ(stat(strTarget.c_str(), &st), 0) << strCase;
                EXPECT_EQ(st.st_mode & 07777, 0755u) << strCase;
            }
        }
    }
}

// A scratch file a killed Update left beside the program is removed by the next replacement;
// one that is being written (changed just now) is not.
TEST(ReplaceProgramFileEndedTest, NextUpdateRemovesTheLeftOvers)
{
    CTempDir dir;
    const std::string strTarget = dir.File("glaro");
    WriteFile(strTarget, kOld);
    const std::string strLeftOver = dir.File(".glaro-a1b2c3d4e5f6.tmp");
    const std::string strBusy = dir.File(".glaro-0123456789ab.tmp");
    const std::string strOtherFile = dir.File("glaro-a1b2c3d4e5f6.tmp");  // not of that form
    for (const std::string& strPath : {strLeftOver, strBusy, strOtherFile})
        WriteFile(strPath, kNew);
    ASSERT_TRUE(IsScratchFileName(".glaro-a1b2c3d4e5f6.tmp"));
    const timespec old[2] = {{std::time(nullptr) - kStaleProgramScratchSeconds - 60, 0},
        {std::time(nullptr) - kStaleProgramScratchSeconds - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, strLeftOver.c_str(), old, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, strOtherFile.c_str(), old, 0), 0);

    std::string strErr;
    ASSERT_TRUE(ReplaceProgramFile(
        strTarget, {reinterpret_cast<const std::uint8_t*>(kNew.data()), kNew.size()}, strErr))
        << strErr;
    EXPECT_FALSE(fs::exists(strLeftOver));
    EXPECT_TRUE(fs::exists(strBusy));
    EXPECT_TRUE(fs::exists(strOtherFile));
}

}  // namespace
