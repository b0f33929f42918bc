#include "AtomicFile.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "TestFiles.h"
#include "imaging/DibFile.h"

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
    TempDir dir;
    const std::string strPath = dir.File("out");
    WriteBytes(strPath, kOld);
    chmod(strPath.c_str(), 0640);
    ASSERT_EQ(GetParam().save(strPath.c_str()), 1);
    EXPECT_NE(ReadBytes(strPath), kOld);
    EXPECT_EQ(ModeOf(strPath), 0640U);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

TEST_P(ReplaceTest, NewFileTakesModeFromUmask)
{
    TempDir dir;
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
    TempDir dir;
    const std::string strPath = dir.File("out");
    WriteBytes(strPath, kOld);
    {
        const FileSizeLimit limit(GetParam().nLimit);
        EXPECT_EQ(GetParam().save(strPath.c_str()), 0);
    }
    EXPECT_EQ(ReadBytes(strPath), kOld);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

TEST_P(ReplaceTest, FailedWriteOfNewFileLeavesNothing)
{
    TempDir dir;
    {
        const FileSizeLimit limit(GetParam().nLimit);
        EXPECT_EQ(GetParam().save(dir.File("out").c_str()), 0);
    }
    EXPECT_TRUE(dir.Names().empty());
}

TEST_P(ReplaceTest, SymbolicLinkKeepsPointingAtReplacedFile)
{
    TempDir dir;
    WriteBytes(dir.File("real"), kOld);
    std::filesystem::create_symlink("real", dir.File("link"));
    ASSERT_EQ(GetParam().save(dir.File("link").c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link")));
    EXPECT_NE(ReadBytes(dir.File("real")), kOld);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"link", "real"}));
}

TEST_P(ReplaceTest, FolderOfThatNameIsLeftAlone)
{
    TempDir dir;
    std::filesystem::create_directory(dir.File("out"));
    EXPECT_EQ(GetParam().save(dir.File("out").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("out")));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

// A device is written in place, never replaced by a regular file; a full device fails the save.
TEST_P(ReplaceTest, DeviceIsWrittenInPlace)
{
    TempDir dir;
    const std::string strPath = dir.File("full");
    if (mknod(strPath.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    EXPECT_EQ(GetParam().save(strPath.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(lstat(strPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"full"});
}

TEST_P(ReplaceTest, RelativeNameResolvesAgainstCurrentFolder)
{
    TempDir dir;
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

TEST(AtomicFile, UncommittedFileLeavesTargetUntouched)
{
    TempDir dir;
    const std::string strPath = dir.File("out");
    WriteBytes(strPath, kOld);
    {
        CAtomicFile file;
        ASSERT_TRUE(file.Open(strPath.c_str()));
        std::fputs("new", file.Stream());
    }
    EXPECT_EQ(ReadBytes(strPath), kOld);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

TEST(AtomicFile, CommitAfterDiscardFails)
{
    TempDir dir;
    CAtomicFile file;
    ASSERT_TRUE(file.Open(dir.File("out").c_str()));
    file.Discard();
    EXPECT_FALSE(file.Commit());
    EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
