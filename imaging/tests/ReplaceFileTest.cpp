// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DibFixture.h"
#include "PictureFile.h"
#include "imaging/DibFile.h"
#include "store/ScratchFiles.h"
#include "test_support/TestFiles.h"

namespace {

const std::vector<std::uint8_t> kOld = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

PackedDib Picture(int nWidth, int nHeight)
{
    auto bitmap = Bitmap::Create(nWidth, nHeight);
    for (std::size_t i = 0; i < bitmap->Bytes().size(); ++i)
        bitmap->Bytes()[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
    return *CDibFile().CaptureDib(*bitmap, 0);
}

int SaveSmallBmp(const char* pszPath)
{
    return CDibFile().SaveBmp(pszPath, Picture(3, 2));
}
int SaveLargeBmp(const char* pszPath)
{
    return CDibFile().SaveBmp(pszPath, Picture(100, 100));
}
int SaveSmallJpeg(const char* pszPath)
{
    std::string strError;
    return CDibFile().SaveJpeg(Picture(1, 1), 50, pszPath, &strError);
}
int SaveLargeJpeg(const char* pszPath)
{
    std::string strError;
    return CDibFile().SaveJpeg(Picture(64, 64), 95, pszPath, &strError);
}

mode_t ModeOf(const std::string& strPath)
{
    struct stat st {};
    stat(strPath.c_str(), &st);
    return st.st_mode & 07777;
}

// Sets the umask for one scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t nMask) : m_nOld(umask(nMask)) {}
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;
    ~UmaskScope() { umask(m_nOld); }

private:
    mode_t m_nOld;
};

struct WriterCase {
    const char* pszName;
    int (*save)(const char*);
    rlim_t nLimit;  // a file-size limit that the output exceeds
};
void PrintTo(const WriterCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ReplaceTest : public testing::TestWithParam<WriterCase> {};

TEST_P(ReplaceTest, ReplacesExistingFileKeepingItsMode)
{
    CTempDir dir;
    const std::string strPath = dir.File("out");
    WriteFileBytes(strPath, kOld);
    chmod(strPath.c_str(), 0640);
    ASSERT_EQ(GetParam().save(strPath.c_str()), 1);
    EXPECT_NE(ReadFileBytes(strPath), kOld);
    EXPECT_EQ(ModeOf(strPath), 0640U);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

TEST_P(ReplaceTest, NewFileTakesModeFromUmask)
{
    CTempDir dir;
    for (const mode_t nMask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        const std::string strPath = dir.File("new" + std::to_string(nMask));
        const UmaskScope scope(nMask);
        ASSERT_EQ(GetParam().save(strPath.c_str()), 1);
        EXPECT_EQ(ModeOf(strPath), 0666U & ~nMask) << "umask " << nMask;
    }
}

// A write that fails part-way (here a file-size limit, as on a full disk) leaves the old file
// exactly as it was and no partial file behind, whether it fails in a write, in the flush or in
// the compressor.
TEST_P(ReplaceTest, FailedWriteKeepsOldFile)
{
    CTempDir dir;
    const std::string strPath = dir.File("out");
    WriteFileBytes(strPath, kOld);
    {
        const CFileSizeLimit limit(GetParam().nLimit);
        EXPECT_EQ(GetParam().save(strPath.c_str()), 0);
    }
    EXPECT_EQ(ReadFileBytes(strPath), kOld);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

TEST_P(ReplaceTest, FailedWriteOfNewFileLeavesNothing)
{
    CTempDir dir;
    {
        const CFileSizeLimit limit(GetParam().nLimit);
        EXPECT_EQ(GetParam().save(dir.File("out").c_str()), 0);
    }
    EXPECT_TRUE(dir.Names().empty());
}

// A link at the output name is replaced itself: the file it names elsewhere stays as it was.
TEST_P(ReplaceTest, SymbolicLinkIsReplacedNotItsTarget)
{
    CTempDir dir;
    std::filesystem::create_directory(dir.File("elsewhere"));
    WriteFileBytes(dir.File("elsewhere/victim.txt"), kOld);
    std::filesystem::create_symlink("elsewhere/victim.txt", dir.File("link"));
    std::filesystem::create_symlink("elsewhere/nothing", dir.File("dangling"));
    ASSERT_EQ(GetParam().save(dir.File("link").c_str()), 1);
    ASSERT_EQ(GetParam().save(dir.File("dangling").c_str()), 1);
    for (const char* pszName : {"link", "dangling"}) {
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.File(pszName))))
            << pszName;
    }
    EXPECT_EQ(ReadFileBytes(dir.File("elsewhere/victim.txt")), kOld);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"dangling", "elsewhere", "link"}));
}

TEST_P(ReplaceTest, FolderOfThatNameIsLeftAlone)
{
    CTempDir dir;
    std::filesystem::create_directory(dir.File("out"));
    EXPECT_EQ(GetParam().save(dir.File("out").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("out")));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

// Only regular files are replaced: a pipe (which would block the writer) or a device at the
// output name fails the save as not writable, and stays what it was.
TEST_P(ReplaceTest, PipeOrDeviceIsRefused)
{
    CTempDir dir;
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0666), 0);
    const bool bDevice = mknod(dir.File("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    for (const char* pszName : {"pipe", "full"}) {
        if (std::string(pszName) == "full" && !bDevice)
            continue;
        EXPECT_EQ(GetParam().save(dir.File(pszName).c_str()), 0) << pszName;
        struct stat st {};
        ASSERT_EQ(lstat(dir.File(pszName).c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << pszName;
    }
    CReplaceFile file;
    EXPECT_FALSE(file.Open(dir.File("pipe").c_str(), PictureReplaceOptions()));
    EXPECT_EQ(FailReasonFromErrno(file.Error()), FailReason::NotWritable);
    EXPECT_EQ(dir.Names().size(), bDevice ? 2U : 1U);
}

TEST_P(ReplaceTest, RelativeNameResolvesAgainstCurrentFolder)
{
    CTempDir dir;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const int nResult = GetParam().save("rel");
    std::filesystem::current_path(old);
    EXPECT_EQ(nResult, 1);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"rel"});
}

// Under its limit each output fails in a different place: the small BMP in the final flush, the
// large BMP in a write, the small JPEG in the compressor's closing flush, the large JPEG while the
// compressor empties its buffer.
const WriterCase kWriterCases[] = {
    {"SmallBmp", SaveSmallBmp, 50},
    {"LargeBmp", SaveLargeBmp, 1000},
    {"SmallJpeg", SaveSmallJpeg, 50},
    {"LargeJpeg", SaveLargeJpeg, 1000},
};
INSTANTIATE_TEST_SUITE_P(Writers, ReplaceTest, testing::ValuesIn(kWriterCases),
    [](const testing::TestParamInfo<WriterCase>& tpi) { return std::string(tpi.param.pszName); });

// Runs fn in a child process as the user "nobody" (root's permissions would let every write
// through) and gives its result: 1 or 0, or -1 when the child could not take that identity.
int AsNobody(const std::function<int()>& fn)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        _exit(fn() != 0 ? 1 : 0);
    }
    int nStatus = 0;
    if (pid < 0 || waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus)
        || WEXITSTATUS(nStatus) > 1)
        return -1;
    return WEXITSTATUS(nStatus);
}

// A file the user may not write is not replaced, even in a folder the user may write (rename
// would ignore the file's own mode); a writable one is, keeping its mode.
TEST(PictureFile, FileTheUserMayNotWriteIsKept)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    CTempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    for (const char* pszName : {"locked", "open"}) {
        WriteFileBytes(dir.File(pszName), kOld);
        ASSERT_EQ(chown(dir.File(pszName).c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(dir.File("locked").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.File("open").c_str(), 0604), 0);
    const auto Save = [&](const char* pszName, FailReason expected) {
        return [&dir, pszName, expected] {
            CReplaceFile file;
            if (!file.Open(dir.File(pszName).c_str(), PictureReplaceOptions()))
                return FailReasonFromErrno(file.Error()) == expected ? 0 : 2;
            std::fputs("new", file.Stream());
            return file.Commit() ? 1 : 2;
        };
    };
    EXPECT_EQ(AsNobody(Save("locked", FailReason::NotWritable)), 0);
    EXPECT_EQ(ReadFileBytes(dir.File("locked")), kOld);
    EXPECT_EQ(AsNobody(Save("open", FailReason::None)), 1);
    EXPECT_EQ(ReadFileBytes(dir.File("open")), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(ModeOf(dir.File("open")), 0604U);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"locked", "open"}));
}

TEST(ScratchFiles, NamesAndStaleLeftovers)
{
    CTempDir dir;
    CReplaceFile file;
    ASSERT_TRUE(file.Open(dir.File("out").c_str(), PictureReplaceOptions()));
    const std::vector<std::string> names = dir.Names();
    ASSERT_EQ(names.size(), 1U);
    EXPECT_TRUE(IsScratchFileName(names[0])) << names[0];
    for (const char* pszName : {".glaro-abc.tmp", "glaro-0123456789ab.tmp",
             ".glaro-0123456789AB.tmp", ".glaro-0123456789ab.tmp.jpg", "photo.jpg"})
        EXPECT_FALSE(IsScratchFileName(pszName)) << pszName;

    // A fresh scratch file (another run may be writing it) stays; a day-old one goes, and so
    // does nothing that merely looks similar.
    WriteFileBytes(dir.File(".glaro-000000000000.tmp"), kOld);
    WriteFileBytes(dir.File(".glaro-old.tmp"), kOld);
    const timespec old[2]
        = {{std::time(nullptr) - 2 * 86400, 0}, {std::time(nullptr) - 2 * 86400, 0}};
    for (const char* pszName : {".glaro-000000000000.tmp", ".glaro-old.tmp"})
        ASSERT_EQ(utimensat(AT_FDCWD, dir.File(pszName).c_str(), old, 0), 0);
    EXPECT_EQ(RemoveStaleScratchFiles(dir.Path()), 1);
    std::vector<std::string> expected = {".glaro-old.tmp", names[0]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Names(), expected);

    // What a signal handler does: the scratch file being written goes.
    RemoveCurrentScratchFiles();
    EXPECT_EQ(dir.Names(), std::vector<std::string>{".glaro-old.tmp"});
}

// SIGTERM during writes removes every scratch file being written, on whichever thread, before
// the program ends; a file already put in place stays, and so does a finished writer's slot
// given back for reuse.
TEST(ScratchFiles, EndingSignalRemovesEveryScratchFile)
{
    CTempDir dir;
    const pid_t pid = fork();
    if (pid == 0) {
        InstallScratchCleanup();
        {
            CReplaceFile done;  // its slot is given back, then taken by the writers below
            if (!done.Open(dir.File("done").c_str(), PictureReplaceOptions()) || !done.Commit())
                _exit(3);
        }
        CReplaceFile discarded;
        if (!discarded.Open(dir.File("discarded").c_str(), PictureReplaceOptions()))
            _exit(3);
        discarded.Discard();
        constexpr int kThreads = 4;
        constexpr int kFilesEach = 3;
        std::mutex mutex;
        std::condition_variable cv;
        int nOpen = 0;
        std::vector<std::thread> vecThreads;
        for (int t = 0; t < kThreads; ++t) {
            vecThreads.emplace_back([&, t] {
                CReplaceFile files[kFilesEach];
                for (int f = 0; f < kFilesEach; ++f) {
                    const std::string strName = "t" + std::to_string(t) + "-" + std::to_string(f);
                    if (!files[f].Open(dir.File(strName).c_str(), PictureReplaceOptions()))
                        _exit(3);
                }
                std::unique_lock<std::mutex> lock(mutex);
                ++nOpen;
                cv.notify_all();
                cv.wait(lock, [] { return false; });  // held open until the signal ends it all
            });
        }
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return nOpen == kThreads; });
        raise(SIGTERM);
        _exit(4);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGTERM) << nStatus;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"done"});
}

TEST(PictureFile, UncommittedFileLeavesTargetUntouched)
{
    CTempDir dir;
    const std::string strPath = dir.File("out");
    WriteFileBytes(strPath, kOld);
    {
        CReplaceFile file;
        ASSERT_TRUE(file.Open(strPath.c_str(), PictureReplaceOptions()));
        std::fputs("new", file.Stream());
    }
    EXPECT_EQ(ReadFileBytes(strPath), kOld);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

TEST(PictureFile, CommitAfterDiscardFails)
{
    CTempDir dir;
    CReplaceFile file;
    ASSERT_TRUE(file.Open(dir.File("out").c_str(), PictureReplaceOptions()));
    file.Discard();
    EXPECT_FALSE(file.Commit());
    EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
