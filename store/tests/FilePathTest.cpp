/*
 * Checks how a file name becomes an absolute path split into parts, how edited parts are joined
 * again, and how the stream and line reader built on that path behave. Table rows drive the
 * splitting and line-cursor tests, while single tests cover length limits, missing files, seeking
 * and file status. Names that need a folder get a temporary one, and relative names resolve
 * against the current directory, which must therefore be switched before the path object is built.
 * The line tests run their steps on one file object, so each step starts from the cursor the
 * previous one left.
 */
#include "store/FilePath.h"

#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "store/FileAccess.h"
#include "test_support/TestFiles.h"

namespace {

// "$" in a name or an expected part stands for the current directory (without a trailing '/').
struct SplitCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* pszCase;
    const char* pszName;
    const char* pszPath;
    // Expected for both m_szDir and m_szFolder, with the trailing separator.
    const char* pszDir;
    const char* pszTitle;
    // Includes the dot; empty when the last part of the name has none.
    const char* pszExt;
    const char* pszFileName;
};
// GoogleTest finds this overload by argument type and prints the case name on failure instead of
// the raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* pOs)
{
    *pOs << c.pszCase;
}

std::string Expand(const char* psz, const std::string& strCwd)
{
    std::string str = psz;
    // Only the first "$" is replaced, so a table entry can refer to the current directory once.
    if (const std::size_t n = str.find('$'); n != std::string::npos)
        str.replace(n, 1, strCwd);
    return str;
}

class FilePathSplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(FilePathSplitTest, ResolvesAndSplits)
{
    const SplitCase& c = GetParam();
    CTempDir dir;
    // Must come before the CFilePath below, because a relative name is resolved while that object
    // is constructed. Being declared after dir, it is also destroyed before dir.
    CCurrentDir cwd(dir.Path());
    const std::string strCwd = dir.Path();

    const CFilePath path(c.pszName);
    EXPECT_FALSE(path.WasCut());
    EXPECT_EQ(Expand(c.pszPath, strCwd), path.m_szPath);
    // No row yields a drive part, whatever the form of the name.
    EXPECT_STREQ("", path.m_szDrive);
    EXPECT_EQ(Expand(c.pszDir, strCwd), path.m_szDir);
    EXPECT_STREQ(c.pszTitle, path.m_szTitle);
    EXPECT_STREQ(c.pszExt, path.m_szExt);
    EXPECT_EQ(Expand(c.pszDir, strCwd), path.m_szFolder);
    EXPECT_STREQ(c.pszFileName, path.m_szName);
}

// In each row title plus extension gives the file name, and folder plus file name gives the path.
// The folders are not created, so resolving must work on the text alone: in "./sub/../x/./y.jpg"
// the ".." cancels "sub" and each "." drops out, leaving "x/y.jpg". In "/a/../../b" the first ".."
// removes "a" and the second has nothing left to remove, giving "/b".
const SplitCase kSplitCases[] = {
    {"RelativeNameWithExtension", "a.txt", "$/a.txt", "$/", "a", ".txt", "a.txt"},
    {"NoExtension", "README", "$/README", "$/", "README", "", "README"},
    {"SeveralDotsKeepAllButLastInTitle", "a.b.gif", "$/a.b.gif", "$/", "a.b", ".gif", "a.b.gif"},
    {"DotInFolderIsNoExtension", "dir.d/file", "$/dir.d/file", "$/dir.d/", "file", "", "file"},
    {"DotAndDotDotResolved", "./sub/../x/./y.jpg", "$/x/y.jpg", "$/x/", "y", ".jpg", "y.jpg"},
    {"MissingFoldersNeedNotExist", "no/such/dir/f.bmp", "$/no/such/dir/f.bmp", "$/no/such/dir/",
        "f", ".bmp", "f.bmp"},
    {"AbsoluteNameKept", "/abs/dir/f.bmp", "/abs/dir/f.bmp", "/abs/dir/", "f", ".bmp", "f.bmp"},
    {"DotDotStopsAtRoot", "/a/../../b", "/b", "/", "b", "", "b"},
    {"RepeatedSeparatorsFolded", "//x//y.txt", "/x/y.txt", "/x/", "y", ".txt", "y.txt"},
    {"LeadingDotIsExtension", ".bashrc", "$/.bashrc", "$/", "", ".bashrc", ".bashrc"},
    {"TrailingSeparatorNamesFolder", "/out/", "/out/", "/out/", "", "", ""},
    {"RootOnly", "/", "/", "/", "", "", ""},
    {"TrailingSeparatorOnRelativeName", "sub/", "$/sub/", "$/sub/", "", "", ""},
    {"MultibyteName", "写真/夏.jpg", "$/写真/夏.jpg", "$/写真/", "夏", ".jpg", "夏.jpg"},
};
INSTANTIATE_TEST_SUITE_P(Cases, FilePathSplitTest, testing::ValuesIn(kSplitCases),
    [](const testing::TestParamInfo<SplitCase>& tpi) { return std::string(tpi.param.pszCase); });

TEST(FilePathComposeTest, RebuildsPathNameAndFolderFromParts)
{
    CFilePath path("/in/photo.png");
    std::strcpy(path.m_szTitle, "s_photo");
    std::strcpy(path.m_szExt, "jpg");  // the dot is supplied
    // Joins folder, title and extension as they stand in the fields now, and refreshes m_szName
    // along with m_szPath.
    path.ComposePath();
    EXPECT_STREQ("/in/s_photo.jpg", path.m_szPath);
    EXPECT_STREQ("s_photo.jpg", path.m_szName);

    std::strcpy(path.m_szDir, "/other");  // the separator is supplied
    std::strcpy(path.m_szExt, "");
    path.ComposePath();
    path.ComposeFolder();
    EXPECT_STREQ("/other/s_photo", path.m_szPath);
    EXPECT_STREQ("s_photo", path.m_szName);
    // The folder is taken over as written, without the trailing separator that splitting a name
    // leaves on it.
    EXPECT_STREQ("/other", path.m_szFolder);
    EXPECT_FALSE(path.WasCut());
}

// Valid UTF-8 of whole three-byte characters after a one-byte prefix.
bool EndsOnCharacter(const char* psz, std::size_t nPrefix)
{
    // A cut inside a character leaves a remainder of 1 or 2. For example, 1 + 84 * 3 = 253 bytes
    // passes, while 255 bytes gives 254 % 3 = 2 and fails. The text must be at least nPrefix bytes
    // long, or the unsigned subtraction wraps.
    return (std::strlen(psz) - nPrefix) % 3 == 0;
}

TEST(FilePathLimitTest, OverlongNamesAreCutAtCharacterBoundariesAndRefused)
{
    CTempDir dir;
    std::string strLong = "/x";
    for (int i = 0; i < 100; ++i)
        strLong += "あ";  // 3 bytes each: 302 bytes in all
    strLong += ".txt";

    CFileAccess file(strLong.c_str());
    EXPECT_TRUE(file.WasCut());
    EXPECT_LE(std::strlen(file.m_szPath), CFilePath::kMaxAbsolute);
    EXPECT_LT(std::strlen(file.m_szTitle), CFilePath::kTitleSize);
    // The prefix is the single "x", since the leading "/" belongs to the folder and not to the
    // title.
    EXPECT_TRUE(EndsOnCharacter(file.m_szTitle, 1)) << file.m_szTitle;
    EXPECT_STREQ(".txt", file.m_szExt);  // only the name is too long
    // A cut path names another file: nothing may touch it.
    EXPECT_FALSE(file.Open("w"));
    EXPECT_FALSE(file.Exists());
    EXPECT_EQ(-1, file.GetSize());

    CFilePath composed("/short.txt");
    // Fills the title to its last usable byte; the extension is still the ".txt" split from
    // "/short.txt".
    std::memset(composed.m_szTitle, 'a', CFilePath::kTitleSize - 1);
    composed.m_szTitle[CFilePath::kTitleSize - 1] = '\0';
    std::strcpy(composed.m_szDir, ("/" + std::string(254, 'd')).c_str());
    composed.ComposePath();  // 255 + 1 + 255 + 4 bytes fit the path
    EXPECT_FALSE(composed.WasCut());
    std::memset(composed.m_szExt, 'e', CFilePath::kExtSize);  // no terminator: ends at its width
    // The same object goes from not cut to cut, so composing has to set the flag as well as the
    // constructor. The two length checks below show that the results stay terminated inside their
    // fields.
    composed.ComposePath();
    EXPECT_TRUE(composed.WasCut());
    EXPECT_LT(std::strlen(composed.m_szPath), CFilePath::kPathSize);
    EXPECT_LT(std::strlen(composed.m_szName), CFilePath::kNameSize);
}

// A folder far beyond the old 259-byte limit (Japanese names cost three bytes a character) is
// worked with whole.
TEST(FilePathLimitTest, LongFoldersAreNotCut)
{
    CTempDir dir;
    std::string strPath = dir.Path();
    for (int i = 0; i < 6; ++i) {
        strPath += "/" + std::string(60, 'f') + "写真フォルダ";  // 78 bytes a level
        // mkdir makes one level at a time, so each folder is created before the loop appends the
        // next name to it.
        ASSERT_EQ(0, ::mkdir(strPath.c_str(), 0777));
    }
    // The six levels add 6 * (1 + 78) = 474 bytes, and the path of the temporary folder supplies
    // the rest. This guards the test itself: a shorter path would prove nothing about long
    // folders.
    ASSERT_GT(strPath.size(), 480U);
    CFileAccess file((strPath + "/glaro.ini").c_str());
    EXPECT_FALSE(file.WasCut());
    EXPECT_EQ(strPath + "/", file.m_szFolder);
    ASSERT_TRUE(file.Open("w"));
    EXPECT_TRUE(file.WriteString("x"));
    EXPECT_TRUE(file.Close());
    // The size is asked after Close(), when the buffered byte has reached the file.
    EXPECT_EQ(1, file.GetSize());
    // One separator plus PATH_MAX letters is longer than a path may be, so the limit still exists
    // above the long folder.
    const std::string strTooLong = "/" + std::string(PATH_MAX, 'p');
    EXPECT_TRUE(CFilePath(strTooLong.c_str()).WasCut());
}

// ---- CFileAccess ----

class FileProbe : public CFileAccess {  // exposes the stream position
public:
    using CFileAccess::CFileAccess;
    // Returns -2 without a stream, to keep that apart from the -1 of a failing ftell.
    long Position() const { return Stream() != nullptr ? std::ftell(Stream()) : -2; }
};

enum class Op { ReadLine, ReadString, WriteString, Write, Close };
struct Step {
    Op op;
    // Counts from 1. The other operations ignore it and carry 0 in the table.
    unsigned nLine;  // ReadLine
    const char* pszExpected;  // ReadLine/ReadString result, null = null; WriteString/Write text
};
struct CursorCase {
    const char* pszCase;
    std::vector<Step> steps;
};
void PrintTo(const CursorCase& c, std::ostream* pOs)
{
    *pOs << c.pszCase;
}

class ReadLineTest : public testing::TestWithParam<CursorCase> {};

TEST_P(ReadLineTest, FollowsTheLineCursor)
{
    CTempDir dir;
    const std::string strFile = dir.File("lines.txt");
    // Written anew for each case, so a write step cannot affect the cases after it.
    WriteWholeFile(strFile, "one\ntwo\nthree\n");
    FileProbe file(strFile.c_str());
    // "r+" allows the write steps and, unlike "w+", keeps the three lines.
    ASSERT_TRUE(file.Open("r+"));
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        const char* pszGot = nullptr;
        switch (step.op) {
        case Op::ReadLine: {
            const long nBefore = file.Position();
            const unsigned nCursorBefore = file.LineCursor();
            pszGot = file.ReadLine(step.nLine);
            if (nCursorBefore == step.nLine && pszGot != nullptr) {
                EXPECT_EQ(nBefore, file.Position()) << "the same line again must read nothing";
            }
            break;
        }
        case Op::ReadString:
            pszGot = file.ReadString();
            break;
        case Op::WriteString:
            // Puts the new text at the start of the file. C streams also require a repositioning
            // between reading and writing on the same stream.
            ASSERT_TRUE(file.Rewind());
            ASSERT_TRUE(file.WriteString(step.pszExpected));
            EXPECT_EQ(0u, file.LineCursor());
            // Skips the comparison after the switch, because here pszExpected is the text that was
            // written and nothing was read.
            continue;
        case Op::Write:
            ASSERT_TRUE(file.Rewind());
            ASSERT_EQ(std::strlen(step.pszExpected),
                file.Write(step.pszExpected, std::strlen(step.pszExpected)));
            EXPECT_EQ(0u, file.LineCursor());
            continue;
        case Op::Close:
            EXPECT_TRUE(file.Close());
            EXPECT_FALSE(file.IsOpen());
            EXPECT_TRUE(file.Close());  // closing again is harmless
            continue;
        }
        if (step.pszExpected == nullptr)
            EXPECT_EQ(nullptr, pszGot);
        else
            EXPECT_STREQ(step.pszExpected, pszGot);
    }
}

const CursorCase kCursorCases[] = {
    {"ForwardInOrder",
        {{Op::ReadLine, 1, "one"}, {Op::ReadLine, 2, "two"}, {Op::ReadLine, 3, "three"}}},
    {"SameLineTwiceReadsOnce",
        {{Op::ReadLine, 3, "three"}, {Op::ReadLine, 3, "three"}, {Op::ReadLine, 2, "two"}}},
    {"EarlierLineRereadsFromTop",
        {{Op::ReadLine, 3, "three"}, {Op::ReadLine, 1, "one"}, {Op::ReadLine, 3, "three"}}},
    {"PastTheEndIsNull",
        {{Op::ReadLine, 5, nullptr}, {Op::ReadLine, 4, nullptr}, {Op::ReadLine, 2, "two"}}},
    {"LineZeroIsNull",
        {{Op::ReadLine, 2, "two"}, {Op::ReadLine, 0, nullptr}, {Op::ReadLine, 3, "three"}}},
    {"WriteStringRestartsFromTop",
        {{Op::ReadLine, 1, "one"}, {Op::WriteString, 0, "ONE"}, {Op::ReadLine, 1, "ONE"}}},
    {"WriteRestartsFromTop",
        {{Op::ReadLine, 1, "one"}, {Op::Write, 0, "X"}, {Op::ReadLine, 1, "Xne"}}},
    {"ReadStringKeepsLineEnd",
        {{Op::ReadLine, 1, "one"}, {Op::ReadString, 0, "two\n"}, {Op::ReadLine, 1, "one"}}},
    {"ReadStringThenSameLineRereads",
        {{Op::ReadLine, 2, "two"}, {Op::ReadString, 0, "three\n"}, {Op::ReadLine, 2, "two"}}},
    {"ReadStringAtEndIsNull", {{Op::ReadLine, 3, "three"}, {Op::ReadString, 0, nullptr}}},
    {"CloseRestartsFromTop",
        {{Op::ReadLine, 3, "three"}, {Op::Close, 0, nullptr}, {Op::ReadLine, 3, "three"}}},
};
INSTANTIATE_TEST_SUITE_P(Cases, ReadLineTest, testing::ValuesIn(kCursorCases),
    [](const testing::TestParamInfo<CursorCase>& tpi) { return std::string(tpi.param.pszCase); });

TEST(ReadLineLongTest, LongLineCountsAsSeveralPieces)
{
    CTempDir dir;
    const std::string strFile = dir.File("long.txt");
    WriteWholeFile(strFile, std::string(2000, 'x') + "\nnext\n");
    CFileAccess file(strFile.c_str());
    // A piece holds at most 1023 characters, so 2000 splits into 1023 + 977 and the text line
    // "next" gets number 3.
    EXPECT_EQ(std::string(1023, 'x'), file.ReadLine(1));
    EXPECT_EQ(std::string(977, 'x'), file.ReadLine(2));
    EXPECT_STREQ("next", file.ReadLine(3));
    EXPECT_EQ(nullptr, file.ReadLine(4));
}

TEST(FileAccessTest, StreamOperationsWithoutStreamFail)
{
    CTempDir dir;
    CFileAccess file(dir.File("missing.bin").c_str());
    char ach[4] = {};
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Seek(0, SEEK_SET));
    EXPECT_FALSE(file.Rewind());
    EXPECT_EQ(0u, file.Read(ach, sizeof ach));
    EXPECT_EQ(0u, file.Write(ach, sizeof ach));
    EXPECT_EQ(nullptr, file.ReadString());
    EXPECT_FALSE(file.WriteString("x"));
    EXPECT_EQ(nullptr, file.ReadLine(1));  // opening for reading fails
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Exists());
    EXPECT_FALSE(file.Stat());
    // -1 keeps a missing file apart from an empty one, whose size is 0.
    EXPECT_EQ(-1, file.GetSize());
    EXPECT_EQ(-1, file.GetModifiedTime());
}

TEST(FileAccessTest, BytesSeekStatusAndOneStreamAtATime)
{
    CTempDir dir;
    const std::string strFile = dir.File("data.bin");
    CFileAccess file(strFile.c_str());
    ASSERT_TRUE(file.Open("w+b"));
    EXPECT_FALSE(file.Open("rb"));  // a second stream is refused; the first stays
    EXPECT_TRUE(file.IsOpen());
    // The length is passed explicitly because the data holds a zero byte, where string functions
    // would stop.
    EXPECT_EQ(5u, file.Write("ab\0cd", 5));
    // Five bytes less the two skipped leave three for the read below. The seek also makes the
    // switch from writing to reading valid on this stream.
    EXPECT_TRUE(file.Seek(2, SEEK_SET));
    char ach[8] = {};
    EXPECT_EQ(3u, file.Read(ach, sizeof ach));  // fewer than asked: the end came first
    EXPECT_EQ(0, std::memcmp(ach, "\0cd", 3));
    EXPECT_TRUE(file.Rewind());
    EXPECT_EQ(2u, file.Read(ach, 2));
    // Closed before the times are set, since a later flush of written data would change the
    // modification time again.
    EXPECT_TRUE(file.Close());

    // The first value is the access time and the second the modification time; they differ so that
    // a mix-up shows.
    const utimbuf times{1000000000, 1234567890};
    ASSERT_EQ(0, ::utime(strFile.c_str(), &times));
    EXPECT_TRUE(file.Exists());
    EXPECT_TRUE(file.Exists(R_OK | W_OK));
    EXPECT_EQ(5, file.GetSize());
    EXPECT_EQ(1234567890, file.GetModifiedTime());

    // A date after 2038 does not fit 32 bits and is still reported.
    const timespec later[2] = {{4102444800, 0}, {4102444800, 0}};  // 2100-01-01
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, strFile.c_str(), later, 0));
    // Larger than 2147483647, the highest signed 32-bit value. The same object reports it after
    // the earlier time, so the status has to be fetched anew on each call.
    EXPECT_EQ(4102444800, file.GetModifiedTime());
}

}  // namespace
