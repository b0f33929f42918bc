// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/TextFile.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support/TestFiles.h"

namespace {

// How the object stands when InsertLine is called.
enum class Before { NoStream, Loaded, ReadingLines };

struct InsertCase {
    const char* pszCase;
    std::optional<std::string> strInitial;  // nullopt: the file does not exist
    Before before;
    // Counted from 1: the number the first inserted line is to have. Lines from there on move
    // down.
    unsigned nLine;
    const char* pszText;
    std::string strExpected;
};
// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const InsertCase& c, std::ostream* pOs)
{
    *pOs << c.pszCase;
}

class InsertLineTest : public testing::TestWithParam<InsertCase> {};

// Puts the object in one of the three starting states, inserts once, then checks the file on disk,
// the folder, and whichever of list and stream the object still holds.
TEST_P(InsertLineTest, RewritesTheFile)
{
    const InsertCase& c = GetParam();
    CTempDir dir;
    const std::string strFile = dir.File("page.htm");
    // Without initial text nothing is written, so the file is really missing and InsertLine has to
    // create it.
    if (c.strInitial)
        WriteWholeFile(strFile, *c.strInitial);

    CTextFile file(strFile.c_str(), c.before == Before::Loaded);
    if (c.before == Before::ReadingLines) {
        ASSERT_NE(nullptr, file.ReadLine(1));
    }
    // Asked of the object rather than derived from the case, so the later check compares with the
    // state that really held before the call.
    const bool bWasOpen = file.IsOpen();

    ASSERT_TRUE(file.InsertLine(c.nLine, c.pszText));
    EXPECT_EQ(c.strExpected, ReadWholeFile(strFile));
    EXPECT_EQ(bWasOpen, file.IsOpen()) << "a stream opened for the call is closed again";
    EXPECT_EQ(std::vector<std::string>{"page.htm"}, dir.Names()) << "no scratch file is left";

    if (c.before == Before::Loaded) {  // the list follows the new numbering
        ASSERT_TRUE(file.IsLoaded());
        // Counting '\n' gives the number of lines only because every expected text in the table
        // ends with a line end.
        EXPECT_EQ(
            std::count(c.strExpected.begin(), c.strExpected.end(), '\n'), file.GetLineCount());
        // Text() comes without its line end, so one is added per line. Walking the Next() links
        // shows that the new node is linked at the right place, not merely counted.
        std::string strJoined;
        for (const CTextLine* pLine = file.FirstLine(); pLine != nullptr; pLine = pLine->Next())
            strJoined += std::string(pLine->Text()) + "\n";
        EXPECT_EQ(c.strExpected, strJoined);
        // Lines behind the insertion must be renumbered: "a", "c" with "b" put at 2 has to end
        // with "c" as number 3.
        EXPECT_EQ(file.GetLineCount(), file.LastLine()->Number());
    }
    if (bWasOpen) {  // still open: a read-write stream on the new content
        // The expected first line is cut before its '\n', as ReadLine returns text without the
        // line end: "a\nb\nc\n" gives "a".
        EXPECT_STREQ(c.strExpected.substr(0, c.strExpected.find('\n')).c_str(), file.ReadLine(1));
        ASSERT_TRUE(file.Seek(0, SEEK_END));
        EXPECT_TRUE(file.WriteString("end\n"));
        // Reading by path shows that the stream belongs to the file now under that name. A stream
        // still on a replaced file would take the write without it appearing here.
        EXPECT_EQ(c.strExpected + "end\n", ReadWholeFile(strFile));
    }
}

const InsertCase kInsertCases[] = {
    {"MissingFileIsCreated", std::nullopt, Before::NoStream, 1, "x\n", "x\n"},
    {"MiddleWithoutStream", "a\nc\n", Before::NoStream, 2, "b\n", "a\nb\nc\n"},
    {"FirstLine", "a\nc\n", Before::NoStream, 1, "0\n", "0\na\nc\n"},
    {"OnePastLastAppends", "a\nb\n", Before::NoStream, 3, "d\n", "a\nb\nd\n"},
    {"FarPastEndAppends", "a\n", Before::NoStream, 9, "z\n", "a\nz\n"},
    {"MiddleOnLoadedList", "a\nc\n", Before::Loaded, 2, "b\n", "a\nb\nc\n"},
    {"AppendOnLoadedList", "a\nb\n", Before::Loaded, 3, "d\n", "a\nb\nd\n"},
    {"MiddleWhileReadingLines", "a\nc\n", Before::ReadingLines, 2, "b\n", "a\nb\nc\n"},
    {"SeveralLinesInOneText", "a\nd\n", Before::NoStream, 2, "b\nc\n", "a\nb\nc\nd\n"},
};
INSTANTIATE_TEST_SUITE_P(Cases, InsertLineTest, testing::ValuesIn(kInsertCases),
    [](const testing::TestParamInfo<InsertCase>& tpi) { return std::string(tpi.param.pszCase); });

// Inserts through a symbolic link. Replacing the file under the link's own name would turn the
// link into a regular file, and a newly made replacement could lose the mode 0640.
TEST(InsertLineFileTest, KeepsPermissionBitsAndSymbolicLinks)
{
    CTempDir dir;
    const std::string strTarget = dir.File("target.txt");
    const std::string strLink = dir.File("link.txt");
    WriteWholeFile(strTarget, "a\nc\n");
    ASSERT_EQ(0, ::chmod(strTarget.c_str(), 0640));
    ASSERT_EQ(0, ::symlink(strTarget.c_str(), strLink.c_str()));

    CTextFile file(strLink.c_str(), false);
    ASSERT_TRUE(file.InsertLine(2, "b\n"));
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and could not tell whether it is still
    // a link.
    ASSERT_EQ(0, ::lstat(strLink.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(0, ::stat(strTarget.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ("a\nb\nc\n", ReadWholeFile(strTarget));
}

TEST(InsertLineFileTest, FailsCleanlyWhenTheFileCannotBeOpenedOrTheLineIsZero)
{
    CTempDir dir;
    CTextFile missingFolder(dir.File("no/such/folder/page.htm").c_str(), false);
    EXPECT_FALSE(missingFolder.InsertLine(1, "x\n"));
    EXPECT_FALSE(missingFolder.IsOpen());

    const std::string strFile = dir.File("page.htm");
    WriteWholeFile(strFile, "a\n");
    CTextFile file(strFile.c_str(), false);
    // Line numbers start at 1, so 0 is refused, and the file must stay untouched.
    EXPECT_FALSE(file.InsertLine(0, "x\n"));
    EXPECT_EQ("a\n", ReadWholeFile(strFile));
}

// A write that fails part way (the file-size limit is reached while the new content is written)
// must leave the old file as it was and no scratch file behind. Runs in a child process so that
// the limit stays there.
TEST(InsertLineFileTest, FailedWriteLeavesOldContentAndNoScratchFile)
{
    CTempDir dir;
    const std::string strFile = dir.File("page.htm");
    std::string strOld;
    // 200 lines make 1690 bytes: 10 of 7, 90 of 8 and 100 of 9 bytes.
    for (int i = 0; i < 200; ++i)
        strOld += "line " + std::to_string(i) + "\n";
    WriteWholeFile(strFile, strOld);

    for (const bool bLoaded : {false, true}) {
        SCOPED_TRACE(bLoaded ? "loaded" : "no stream");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child reports through its exit status, as a failed expectation recorded here would
        // not reach the parent. Leaving with _exit skips the destructors, so the child's copy of
        // dir does not act on the folder the parent still checks.
        if (pid == 0) {
            // The new content would be 1690 + 301 = 1991 bytes, so the limit is hit after part of
            // it has been written.
            const CFileSizeLimit limit(512);  // far below the file's size
            CTextFile file(strFile.c_str(), bLoaded);
            const bool bInserted = file.InsertLine(100, std::string(300, 'n').append("\n").c_str());
            // A loaded list must still have its 200 lines, not 201: the failed insert may not show
            // in memory either.
            const bool bListKept = !bLoaded || (file.IsLoaded() && file.GetLineCount() == 200);
            ::_exit(!bInserted && bListKept ? 0 : 1);
        }
        int nStatus = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &nStatus, 0));
        // Exceeding a file-size limit raises SIGXFSZ, which by default ends the process. A child
        // killed that way fails here, before its exit status is read.
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(0, WEXITSTATUS(nStatus)) << "InsertLine must report the failure";
        EXPECT_EQ(strOld, ReadWholeFile(strFile));
        EXPECT_EQ(std::vector<std::string>{"page.htm"}, dir.Names());
    }
}

// ---- Load and GetLine ----

TEST(TextFileLoadTest, IndexedFileServesLinesFromTheList)
{
    CTempDir dir;
    const std::string strFile = dir.File("t.html");
    WriteWholeFile(strFile, "<a>\n__ITEM__\n</a>\n");

    CTextFile file(strFile.c_str(), true);
    ASSERT_TRUE(file.IsIndexed());
    ASSERT_TRUE(file.IsLoaded());
    EXPECT_TRUE(file.IsOpen()) << "the stream stays open after loading";
    EXPECT_EQ(3u, file.GetLineCount());
    EXPECT_STREQ("__ITEM__", file.GetLine(2));
    EXPECT_STREQ("<a>", file.GetLine(1));
    EXPECT_EQ(nullptr, file.GetLine(4));
    EXPECT_EQ(nullptr, file.GetLine(0));
    EXPECT_FALSE(file.Load()) << "loading twice is refused";

    const CTextLine* pFirst = file.FirstLine();
    ASSERT_NE(nullptr, pFirst);
    EXPECT_EQ(nullptr, pFirst->Prev());
    // With three lines the second node is reached from both sides, so the links are checked
    // forwards and backwards.
    EXPECT_EQ(pFirst, pFirst->Next()->Prev());
    EXPECT_EQ(file.LastLine(), pFirst->Next()->Next());
    EXPECT_EQ(3u, file.LastLine()->Number());

    EXPECT_TRUE(file.Unload());
    EXPECT_FALSE(file.IsLoaded());
    EXPECT_EQ(0u, file.GetLineCount());
    EXPECT_EQ(nullptr, file.FirstLine());
    EXPECT_EQ(nullptr, file.LastLine());

    // The file changes while nothing is loaded, so "x" can only come from a new load and not from
    // the old list.
    WriteWholeFile(strFile, "x\n");
    EXPECT_STREQ("x", file.GetLine(1)) << "GetLine loads again when needed";
    // Unlike Load, which refuses when a list exists, Reload is accepted in the loaded state that
    // GetLine has just left.
    EXPECT_TRUE(file.Reload());
    EXPECT_EQ(1u, file.GetLineCount());
}

// An empty file has no line to list, so loading it fails just as for a missing one, both in the
// constructor and when Load is called again.
TEST(TextFileLoadTest, EmptyOrMissingFileLoadsNothing)
{
    CTempDir dir;
    const std::string strEmpty = dir.File("empty.txt");
    WriteWholeFile(strEmpty, "");
    for (const std::string& strName : {strEmpty, dir.File("missing.txt")}) {
        SCOPED_TRACE(strName);
        CTextFile indexed(strName.c_str(), true);
        EXPECT_FALSE(indexed.IsLoaded());
        EXPECT_FALSE(indexed.Load());
        EXPECT_FALSE(indexed.IsLoaded());
        EXPECT_EQ(nullptr, indexed.GetLine(1));
        CTextFile plain(strName.c_str(), false);
        EXPECT_EQ(nullptr, plain.GetLine(1));
    }
}

TEST(TextFileLoadTest, PlainFileReadsLinesThroughTheCursor)
{
    CTempDir dir;
    const std::string strFile = dir.File("t.txt");
    WriteWholeFile(strFile, "a\nb\nc");  // the last line has no line end
    CTextFile file(strFile.c_str(), false);
    EXPECT_FALSE(file.IsLoaded());
    EXPECT_STREQ("c", file.GetLine(3));
    EXPECT_STREQ("a", file.GetLine(1));
    EXPECT_EQ(nullptr, file.GetLine(4));
    EXPECT_FALSE(file.IsLoaded());
}

}  // namespace
