// SPDX-License-Identifier: GPL-3.0-or-later
// The run's file-system helpers: the sorted listing of the input folder and of a folder tree,
// the cut added text, and the name chosen for an output file that exists.

#include "RunItems.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EngineFixtures.h"
#include "PictureJob.h"

namespace {

using test_cases::PrintTo;

// The whole list is compared, so a wrong order, a missing name and an extra name all fail. Byte
// order puts '.' (0x2E) before 'B' (0x42) before 'a' (0x61), and the UTF-8 name starting with 0xC3
// last. A locale's order would mix "B" and "b", and a comparison of signed chars would put 0xC3
// first.
TEST(ListFolderFilesTest, ListsEveryNonFolderEntryInByteOrder)
{
    CTempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    for (const char* pszName : {"b", "B", "a", ".hidden", "\xC3\xA9", "a b"})
        ASSERT_TRUE(WriteText(tmp / pszName, "x"));
    ASSERT_TRUE(MakeDir(tmp / "dir"));
    std::filesystem::create_symlink("a", tmp / "link-to-file");
    // A link is judged by what it leads to: this one counts as a folder and is left out, while the
    // link to nothing has no folder behind it and is listed.
    std::filesystem::create_directory_symlink("dir", tmp / "link-to-dir");
    std::filesystem::create_symlink("nowhere", tmp / "link-to-nothing");

    // The list starts with an entry of its own to show that the call replaces the contents instead
    // of adding to them.
    std::vector<std::string> vecNames{"left over"};
    ASSERT_TRUE(ListFolderFiles(tmp.Path(), vecNames));
    EXPECT_EQ(vecNames,
        (std::vector<std::string>{
            ".hidden", "B", "a", "a b", "b", "link-to-file", "link-to-nothing", "\xC3\xA9"}));

    // A folder text that ends with '/' lists the same entries.
    std::vector<std::string> vecSlashed;
    ASSERT_TRUE(ListFolderFiles(tmp.Path() + "/", vecSlashed));
    EXPECT_EQ(vecSlashed, vecNames);
}

// Failure is told by the return value, and the list is emptied as well: "left over" is gone after
// the first call, so a caller cannot take old names for the folder's.
TEST(ListFolderFilesTest, MissingFolderOrPlainFileCannotBeListed)
{
    CTempDir tmp;
    ASSERT_TRUE(WriteText(tmp / "file", "x"));
    std::vector<std::string> vecNames{"left over"};
    EXPECT_FALSE(ListFolderFiles(tmp / "none", vecNames));
    EXPECT_TRUE(vecNames.empty());
    EXPECT_FALSE(ListFolderFiles(tmp / "file", vecNames));
}

// Entries as "folder/name" (a folder that could not be read ends with "/?").
std::vector<std::string> EntryPaths(const std::vector<TreeEntry>& vecEntries)
{
    std::vector<std::string> vecPaths;
    for (const TreeEntry& entry : vecEntries) {
        // Files directly in the root have an empty strFolder; without this case they would read
        // "/z.jpg" instead of "z.jpg".
        std::string strPath
            = entry.strFolder.empty() ? entry.strName : entry.strFolder + "/" + entry.strName;
        if (entry.bUnreadableFolder)
            strPath += "/?";
        vecPaths.push_back(strPath);
    }
    return vecPaths;
}

// A tree of three levels with the output folder inside it, named through a link from elsewhere
// (the same folder by device and inode), a link to a folder that leads back up, a hidden
// folder, a scratch file and a folder holding nothing.
TEST(ListFolderTreeTest, FolderByFolderOwnFilesFirstAndNoWayRound)
{
    CTempDir tmp;
    const std::string strRoot = tmp / "root";
    // Parents stand before their children, so each folder is made inside one that exists already.
    for (const char* pszFolder : {"", "/b", "/b/deep", "/b/deep/deeper", "/a", "/a/x", "/out",
             "/out/b", "/.cache", "/empty"})
        ASSERT_TRUE(MakeDir(strRoot + pszFolder)) << pszFolder;
    // The files in /out and /.cache must vanish with their folders, and the scratch file in /a by
    // its own name, although "/.hidden.jpg" is listed: a leading dot leaves out a folder but not a
    // file.
    for (const char* pszFile : {"/z.jpg", "/B.jpg", "/b/2.jpg", "/b/1.jpg", "/b/deep/deeper/3.jpg",
             "/a/x/4.jpg", "/a/5.jpg", "/out/b/2.jpg", "/.cache/thumb.jpg", "/.hidden.jpg",
             "/a/.glaro-abcdef123456.tmp"})
        ASSERT_TRUE(WriteText(strRoot + pszFile, "x")) << pszFile;
    // From root/a this leads to root again; a walk that followed it would list a/up/a/up and so on
    // without end.
    std::filesystem::create_directory_symlink("..", strRoot + "/a/up");
    std::filesystem::create_directory_symlink(strRoot + "/out", tmp / "output");

    std::vector<TreeEntry> vecEntries{TreeEntry{"left", "over", false}};
    std::vector<std::string> vecFolders{"left over"};
    ASSERT_TRUE(ListFolderTree(strRoot, tmp / "output", vecEntries, vecFolders));

    // Each folder gives its own files first and then its subfolders, both in byte order. "z.jpg"
    // therefore stands before "a/5.jpg", which a plain sort of the full paths would turn round.
    EXPECT_EQ(EntryPaths(vecEntries),
        (std::vector<std::string>{".hidden.jpg", "B.jpg", "z.jpg", "a/5.jpg", "a/x/4.jpg",
            "b/1.jpg", "b/2.jpg", "b/deep/deeper/3.jpg"}));
    // The root is the empty text, a parent precedes its children, and "empty" is named although no
    // entry comes from it. Folders left out of the walk are missing here too.
    EXPECT_EQ(vecFolders,
        (std::vector<std::string>{"", "a", "a/x", "b", "b/deep", "b/deep/deeper", "empty"}));

    // The root itself given as the folder to leave out is still listed, its folders too.
    ASSERT_TRUE(ListFolderTree(strRoot + "/", strRoot, vecEntries, vecFolders));
    const std::vector<std::string> vecPaths = EntryPaths(vecEntries);
    EXPECT_NE(std::find(vecPaths.begin(), vecPaths.end(), "out/b/2.jpg"), vecPaths.end());
    // A root that cannot be opened fails the whole call, unlike an unreadable folder further down,
    // which only becomes an entry.
    EXPECT_FALSE(ListFolderTree(tmp / "none", tmp / "output", vecEntries, vecFolders));
}

// A folder below the root that cannot be read is one entry in its place; the rest is listed.
// Run as the user "nobody", since root reads every folder.
TEST(ListFolderTreeTest, UnreadableFolderIsAnEntryOfItsOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    CTempDir tmp;
    // The child must enter and read the root of the tree as another user; otherwise the root
    // itself would fail and the closed folder below it would never be reached.
    ASSERT_EQ(chmod(tmp.Path().c_str(), 0755), 0);
    for (const char* pszFolder : {"/a", "/a/closed", "/b"})
        ASSERT_TRUE(MakeDir(tmp.Path() + pszFolder));
    for (const char* pszFile : {"/a/1.jpg", "/a/closed/2.jpg", "/b/3.jpg"})
        ASSERT_TRUE(WriteText(tmp.Path() + pszFile, "x"));
    // Only the owner, root, may enter this folder now; its sibling file a/1.jpg stays within the
    // child's reach.
    ASSERT_EQ(chmod((tmp / "a/closed").c_str(), 0700), 0);

    // Giving up root cannot be undone within a process, so a child does it, and the parent keeps
    // its rights for the tests that follow.
    const pid_t pid = fork();
    if (pid == 0) {
        // The group has to change first: once the user is no longer root, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        std::vector<TreeEntry> vecEntries;
        std::vector<std::string> vecFolders;
        const bool bListed = ListFolderTree(tmp.Path(), tmp / "out", vecEntries, vecFolders);
        // The closed folder shows up as an entry but not in vecFolders, and the call still returns
        // true.
        const bool bExpected = bListed
            && EntryPaths(vecEntries)
                == std::vector<std::string>{"a/1.jpg", "a/closed/?", "b/3.jpg"}
            && vecFolders == std::vector<std::string>{"", "a", "b"};
        // The result travels in the exit status, because a failed expectation in the child would
        // not be counted in the parent. _exit also skips destructors and exit handlers, and keeps
        // the child from going on to the remaining tests.
        _exit(bExpected ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    // The exit status means something only after a normal exit; a child ended by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "3: could not become nobody; 1: other entries";
}

struct NumberedCase {
    const char* pszName;
    std::string strOutput;
    std::string strExpected;
};

class NumberedNameTest : public testing::TestWithParam<NumberedCase> {};

TEST_P(NumberedNameTest, NumberGoesBeforeTheExtensionOfTheLastPart)
{
    EXPECT_EQ(NumberedName(GetParam().strOutput, 2), GetParam().strExpected);
}

// The extension starts at the last dot of the last path part, unless that dot is the part's first
// character. So "a.b.bmp" becomes "a.b (2).bmp", while ".jpg" is all name and gets the number at
// its end, and the dot in "/o.d/name" does not count.
const NumberedCase kNumberedCases[] = {
    {"Plain", "/o/photo.jpg", "/o/photo (2).jpg"},
    {"SeveralDots", "/o/a.b.bmp", "/o/a.b (2).bmp"},
    {"DotInTheFolderOnly", "/o.d/name", "/o.d/name (2)"},
    {"HiddenNameWithoutExtension", "/o/.jpg", "/o/.jpg (2)"},
    {"HiddenNameWithExtension", "/o/.a.jpg", "/o/.a (2).jpg"},
    {"NoFolder", "x.jpg", "x (2).jpg"},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberedNameTest, testing::ValuesIn(kNumberedCases), test_cases::CaseName());

// The choice for an output name no other file of the run owns, by what lies there and nExisting.
struct ChoiceCase {
    const char* pszName;
    std::vector<std::string> vecThere;  // files in the folder
    std::vector<std::string> vecClaimed;  // names the run claims, nothing there yet
    // 0 replaces the file, 1 keeps it and 2 looks for a numbered name; 7 in the last row shows an
    // unknown value acting like 0. The value matters only when the name is taken, as the first row
    // shows.
    int nExisting;
    OutputChoice::Kind kind;
    const char* pszChosen;  // for Fresh and Replace
};

class ChooseOutputNameTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseOutputNameTest, ChoosesByWhatIsThere)
{
    const ChoiceCase& c = GetParam();
    CTempDir tmp;
    for (const std::string& strName : c.vecThere)
        ASSERT_TRUE(WriteText(tmp / strName, "x"));
    // A non-empty answer names the owner of the path, an empty one means that nobody claims it.
    // With "a.jpg" and "a (2).jpg" on disk and "a (3).jpg" only claimed, the choice must move on
    // to "a (4).jpg", although nothing lies at number 3 yet.
    const OutputClaimCheck check = [&](const std::string& strPath) {
        for (const std::string& strName : c.vecClaimed) {
            if (strPath == tmp / strName)
                return std::string("other.jpg");
        }
        return std::string();
    };

    const OutputChoice choice = ChooseOutputName(tmp / "a.jpg", c.nExisting, check);

    EXPECT_EQ(choice.kind, c.kind);
    // The path is compared only for the kinds that lead to a write; the Keep row has no name to
    // compare.
    if (c.kind == OutputChoice::Kind::Fresh || c.kind == OutputChoice::Kind::Replace) {
        EXPECT_EQ(choice.strPath, tmp / c.pszChosen);
    }
}

const ChoiceCase kChoiceCases[] = {
    {"FreeNameIsTakenWhateverTheChoice", {"b.jpg"}, {}, 1, OutputChoice::Kind::Fresh, "a.jpg"},
    {"OverwriteReplaces", {"a.jpg"}, {}, 0, OutputChoice::Kind::Replace, "a.jpg"},
    {"SkipKeeps", {"a.jpg"}, {}, 1, OutputChoice::Kind::Keep, ""},
    {"NumberTakesTwo", {"a.jpg"}, {}, 2, OutputChoice::Kind::Fresh, "a (2).jpg"},
    {"NumberPassesOverExistingTwo", {"a.jpg", "a (2).jpg"}, {}, 2, OutputChoice::Kind::Fresh,
        "a (3).jpg"},
    {"NumberPassesOverAClaimedName", {"a.jpg", "a (2).jpg"}, {"a (3).jpg"}, 2,
        OutputChoice::Kind::Fresh, "a (4).jpg"},
    {"UnknownChoiceReplaces", {"a.jpg"}, {}, 7, OutputChoice::Kind::Replace, "a.jpg"},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseOutputNameTest, testing::ValuesIn(kChoiceCases), test_cases::CaseName());

// A test for existence that follows links would find nothing at "a.jpg" and choose it as free. The
// numbered result shows that the link itself takes the name.
TEST(ChooseOutputNameTest, LinkLeadingNowhereCountsAsThere)
{
    CTempDir tmp;
    std::filesystem::create_symlink(tmp / "nowhere", tmp / "a.jpg");
    EXPECT_EQ(ChooseOutputName(tmp / "a.jpg", 2, {}).strPath, tmp / "a (2).jpg");
}

TEST(ChooseOutputNameTest, NumberedNameTooLongFails)
{
    CTempDir tmp;
    // The name fills the limit already: with a NAME_MAX of 255 it is 251 letters and 4 bytes of
    // ".jpg". Adding " (2)" makes 259 bytes, and the choice is then a failure, neither a shortened
    // name nor a replaced file.
    const std::string strName = std::string(NAME_MAX - 4, 'n') + ".jpg";  // exactly NAME_MAX
    ASSERT_TRUE(WriteText(tmp / strName, "x"));
    const OutputChoice choice = ChooseOutputName(tmp / strName, 2, {});
    EXPECT_EQ(choice.kind, OutputChoice::Kind::Fail);
    EXPECT_EQ(choice.reason, FailReason::PathTooLong);
}

struct CutCase {
    const char* pszName;
    std::string strText;
    std::string strExpected;
};

class CutAddedTextTest : public testing::TestWithParam<CutCase> {};

TEST_P(CutAddedTextTest, FitsSixteenByteBufferWithoutSplittingACharacter)
{
    EXPECT_EQ(CutAddedText(GetParam().strText), GetParam().strExpected);
}

// Sixteen bytes hold 15 of text and the closing NUL. Fourteen letters and a two-byte character
// make 16, and a cut at 15 would leave half a character, so all of it goes and 14 bytes stay. Ten
// letters and two three-byte characters also make 16, and 13 stay. The NUL case passes its length
// of 5, since a string built from the bare literal would end at "ab" before the call.
const CutCase kCutCases[] = {
    {"ShortTextStays", "s_", "s_"},
    {"EmptyStays", "", ""},
    {"FifteenBytesStay", std::string(15, 'a'), std::string(15, 'a')},
    {"SixteenBytesLoseOne", std::string(16, 'a'), std::string(15, 'a')},
    {"TwoByteCharacterAcrossTheLimitGoes", std::string(14, 'a') + "\xC3\xA9", std::string(14, 'a')},
    {"TwoByteCharacterEndingAtTheLimitStays", std::string(13, 'a') + "\xC3\xA9",
        std::string(13, 'a') + "\xC3\xA9"},
    {"ThreeByteCharactersCutWhole", std::string(10, 'a') + "\xE6\x97\xA5\xE6\x9C\xAC",
        std::string(10, 'a') + "\xE6\x97\xA5"},
    {"NothingAfterANul", std::string("ab\0cd", 5), "ab"},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, CutAddedTextTest, testing::ValuesIn(kCutCases), test_cases::CaseName());

}  // namespace
