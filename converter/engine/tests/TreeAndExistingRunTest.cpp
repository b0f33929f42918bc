// SPDX-License-Identifier: GPL-3.0-or-later
// Runs over folder trees, runs that meet output files made before them, and dry runs that only
// plan: real folders and pictures, with a recording front end.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EngineFixtures.h"
#include "FakeHost.h"
#include "PictureJob.h"
#include "converter/ConvertEngine.h"
#include "gallery/Gallery.h"

namespace {

using test_cases::PrintTo;

using Icon = IConvertHost::Icon;

constexpr const char* kOld = "made before the run";

// A path with its type, size and modification time to the nanosecond; empty when it is not there.
std::string Stamp(const std::string& strPath)
{
    struct stat st {};
    if (lstat(strPath.c_str(), &st) != 0)
        return {};
    std::ostringstream line;
    line << strPath << ' ' << st.st_mode << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.'
         << st.st_mtim.tv_nsec;
    return line.str();
}

// Every entry below strRoot, stamped.
std::vector<std::string> Snapshot(const std::string& strRoot)
{
    std::vector<std::string> vecEntries;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(strRoot, ec)) {
        std::string strStamp = Stamp(entry.path().string());
        if (!strStamp.empty())
            vecEntries.push_back(std::move(strStamp));
    }
    std::sort(vecEntries.begin(), vecEntries.end());
    return vecEntries;
}

class ChoiceRunTest : public InOutFolderTest {
protected:
    void SetUp() override
    {
        InOutFolderTest::SetUp();
        m_settings.strInputFolder = In();
        m_settings.strOutputFolder = Out();
        m_settings.vecTemplateFolders.clear();
    }

    // Pictures of 24 x 16 in the format their extension names, folders made as needed.
    void AddPictures(const std::vector<std::string>& vecPaths)
    {
        for (const std::string& strPath : vecPaths) {
            std::filesystem::create_directories(std::filesystem::path(In(strPath)).parent_path());
            const char* pszFormat = strPath.ends_with(".jpg") ? "JPEG"
                : strPath.ends_with(".png")                   ? "PNG"
                                                              : "BMP";
            ASSERT_TRUE(WritePicture(In(strPath), 24, 16, pszFormat)) << strPath;
        }
    }

    // The conversion of In(strSource) with the default settings and the given format option.
    std::string Converted(const std::string& strSource, int nFormat)
    {
        return DirectConversion(In(strSource), 0, 0, 0, 50.0F, nFormat, 50, m_tmp / "direct");
    }

    int Run() { return RunConversion(m_settings, nullptr, m_gallery, m_host); }

    ConvertSettings m_settings;
    GalleryState m_gallery;
    CFakeHost m_host;
};

// ---- folder trees ----

// Three levels below the input folder, the output folder inside it: every picture lands in the
// same place below the output folder, the output folder is never read as input (a second run
// adds no "out" inside "out"), and the page names the pictures by their paths.
TEST_F(ChoiceRunTest, TreeIsMirroredAndTheOutputFolderInsideIsNotWalked)
{
    AddPictures({"top.bmp", "a/one.jpg", "a/b/two.png", "a/b/c/three.bmp", "out/old.bmp"});
    ASSERT_TRUE(WriteText(In("a/b/notes.txt"), "not a picture"));
    ASSERT_TRUE(MakeDir(In("empty")));
    m_settings.strOutputFolder = In("out");
    m_settings.bRecursive = true;
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));
    m_settings.bMakeHtml = true;
    const std::string strOld = ReadBytes(In("out/old.bmp"));

    for (int nRun = 1; nRun <= 2; ++nRun) {
        SCOPED_TRACE(nRun);
        m_host = CFakeHost();

        EXPECT_EQ(Run(), 0);

        EXPECT_TRUE(m_host.m_vecMessages.empty());
        EXPECT_EQ(m_host.m_vecFiles,
            (std::vector<std::string>{
                "top.bmp", "a/one.jpg", "a/b/notes.txt", "a/b/two.png", "a/b/c/three.bmp"}));
        EXPECT_EQ(ListNames(In("out")),
            (std::vector<std::string>{"a", "index.htm", "old.bmp", "top.bmp"}));
        EXPECT_EQ(ListNames(In("out/a")), (std::vector<std::string>{"b", "one.jpg"}));
        EXPECT_EQ(ListNames(In("out/a/b")), (std::vector<std::string>{"c", "two.bmp"}));
        EXPECT_EQ(ListNames(In("out/a/b/c")), std::vector<std::string>{"three.bmp"});
        EXPECT_FALSE(PathExists(In("out/empty"))) << "a folder is made for a picture only";
        EXPECT_EQ(ReadBytes(In("out/old.bmp")), strOld);
        EXPECT_EQ(ReadBytes(In("out/top.bmp")), Converted("top.bmp", 0));
        EXPECT_EQ(ReadBytes(In("out/a/one.jpg")), Converted("a/one.jpg", 1));
        EXPECT_EQ(ReadBytes(In("out/a/b/two.bmp")), Converted("a/b/two.png", 0));
        EXPECT_EQ(ReadBytes(In("out/a/b/c/three.bmp")), Converted("a/b/c/three.bmp", 0));
        EXPECT_EQ(Lines(ReadBytes(In("out/index.htm"))),
            (std::vector<std::string>{kTemplateHead, "<p>top.bmp</p>", "<p>a/one.jpg</p>",
                "<p>a/b/two.bmp</p>", "<p>a/b/c/three.bmp</p>", kTemplateTail}));
    }
}

// The page's links reach the pictures below it, each part of the path encoded as names are.
TEST_F(ChoiceRunTest, PageLinksHoldTheEncodedRelativePath)
{
    AddPictures({"a b/c&d.bmp"});
    m_settings.bRecursive = true;
    ASSERT_TRUE(
        WriteTemplate(m_tmp.Path(), 1, "<a href=\"__IMAGE_NAME__\">__IMAGE_NAMENOEXT__</a>"));
    m_settings.bMakeHtml = true;

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(Lines(ReadBytes(Out("index.htm"))),
        (std::vector<std::string>{
            kTemplateHead, "<a href=\"a%20b/c%26d.bmp\">a b/c&amp;d</a>", kTemplateTail}));
    EXPECT_FALSE(PathExists(Out("a b/index.htm")));
}

// Without the option a run stays in its folder: a tree gives today's run over the top files.
TEST_F(ChoiceRunTest, WithoutTheOptionOnlyTheTopFolderIsRead)
{
    AddPictures({"top.bmp", "a/one.bmp"});
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));
    m_settings.bMakeHtml = true;

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(m_host.m_vecFiles, std::vector<std::string>{"top.bmp"});
    EXPECT_EQ(ListNames(Out()), (std::vector<std::string>{"index.htm", "top.bmp"}));
}

// A failure in a tree names the file by its path below the input folder.
TEST_F(ChoiceRunTest, FailuresInATreeNameTheirPath)
{
    AddPictures({"a/x.bmp", "a/x.png"});
    m_settings.bRecursive = true;
    m_settings.format = OutputFormat::Of(PictureFormat::Bmp);

    EXPECT_EQ(Run(), 1);

    EXPECT_EQ(
        m_host.m_vecFailures, std::vector<std::string>{"a/x.png: output name taken by a/x.bmp"});
}

// A folder of the tree that cannot be made in the output fails its pictures, with the reason,
// whatever the choice for existing files (nothing is there to keep), and a dry run foresees it.
TEST_F(ChoiceRunTest, OutputFolderThatCannotBeMadeFailsItsPictures)
{
    AddPictures({"a/x.bmp", "b/y.bmp"});
    ASSERT_TRUE(WriteText(Out("a"), "a file where the folder would go"));
    m_settings.bRecursive = true;
    const std::string strFailure = "a/x.bmp: output folder could not be made";

    m_settings.bDryRun = true;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(m_host.m_vecPlan,
        (std::vector<std::string>{"fail: " + strFailure, "write: b/y.bmp -> " + Out("b/y.bmp")}));
    EXPECT_EQ(ListNames(Out()), std::vector<std::string>{"a"});

    m_settings.bDryRun = false;
    for (const int nExisting : {0, 1, 2}) {
        SCOPED_TRACE(nExisting);
        m_host = CFakeHost();
        m_settings.nExisting = nExisting;
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(m_host.m_vecFailures, std::vector<std::string>{strFailure});
        EXPECT_EQ(m_host.m_vecSkipped,
            nExisting == 1 ? std::vector<std::string>{"b/y.bmp"} : std::vector<std::string>{});
    }
    EXPECT_TRUE(PathExists(Out("b/y.bmp")));
}

// A folder of the tree that cannot be read is one failure with its path; the rest is converted.
// Run as the user "nobody" in a child process, since root reads every folder.
TEST_F(ChoiceRunTest, UnreadableFolderInATreeFailsAsOneEntry)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    AddPictures({"a/x.bmp", "a/closed/y.bmp", "b/z.bmp"});
    for (const std::string& strFolder : {m_tmp.Path(), In(), Out(), In("a"), In("b")})
        ASSERT_EQ(chmod(strFolder.c_str(), 0777), 0) << strFolder;
    ASSERT_EQ(chmod(In("a/closed").c_str(), 0700), 0);
    m_settings.bRecursive = true;

    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        const bool bExpected = Run() == 1
            && m_host.m_vecFailures == std::vector<std::string>{"a/closed: not readable"}
            && PathExists(Out("a/x.bmp")) && PathExists(Out("b/z.bmp"))
            && !PathExists(Out("a/closed"));
        _exit(bExpected ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "3: could not become nobody; 1: another outcome";
}

// ---- output names that exist before the run ----

struct ExistingCase {
    const char* pszName;
    int nExisting;
    std::vector<std::string> vecPictures;  // in "in"
    std::vector<std::string> vecThere;  // in "out" before the run, holding kOld
    const char* pszSuffix;  // added after the name; empty: no renaming
    int nResult;
    std::vector<std::string> vecFailures;
    std::vector<std::string> vecSkipped;
    std::vector<std::pair<std::string, std::string>> vecConverted;  // output, its source
    std::vector<std::string> vecOutputs;  // "out" afterwards; those not converted hold kOld
};

class ExistingRunTest : public ChoiceRunTest, public testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingRunTest, ChoiceDecidesForNamesMadeBeforeTheRunOnly)
{
    const ExistingCase& c = GetParam();
    AddPictures(c.vecPictures);
    for (const std::string& strName : c.vecThere)
        ASSERT_TRUE(WriteText(Out(strName), kOld));
    m_settings.nExisting = c.nExisting;
    m_settings.format = OutputFormat::Of(PictureFormat::Bmp);
    m_settings.bRename = *c.pszSuffix != '\0';
    m_settings.nPosition = 1;
    m_settings.strAddedText = c.pszSuffix;

    EXPECT_EQ(Run(), c.nResult);

    EXPECT_EQ(m_host.m_vecFailures, c.vecFailures);
    EXPECT_EQ(m_host.m_vecSkipped, c.vecSkipped);
    const bool bSkipMessage = std::any_of(
        m_host.m_vecMessages.begin(), m_host.m_vecMessages.end(), [&](const RecordedMessage& m) {
            return m
                == RecordedMessage{Icon::Information,
                    std::to_string(c.vecSkipped.size())
                        + " 件のファイルは出力先に同じ名前のファイルがあるため、"
                          "変換しませんでした。",
                    "既存のファイル"};
        });
    EXPECT_EQ(bSkipMessage, !c.vecSkipped.empty());
    EXPECT_EQ(ListNames(Out()), c.vecOutputs);
    for (const std::string& strName : c.vecOutputs) {
        const auto it = std::find_if(c.vecConverted.begin(), c.vecConverted.end(),
            [&](const auto& converted) { return converted.first == strName; });
        EXPECT_EQ(ReadBytes(Out(strName)),
            it == c.vecConverted.end() ? std::string(kOld) : Converted(it->second, 0))
            << strName;
    }
}

const ExistingCase kExistingCases[] = {
    {"OverwriteReplaces", 0, {"a.bmp"}, {"a.bmp"}, "", 0, {}, {}, {{"a.bmp", "a.bmp"}}, {"a.bmp"}},
    {"SkipKeepsTheFileAndIsNoFailure", 1, {"a.bmp", "b.bmp"}, {"a.bmp"}, "", 0, {}, {"a.bmp"},
        {{"b.bmp", "b.bmp"}}, {"a.bmp", "b.bmp"}},
    {"NumberTakesTheFirstFreeNumber", 2, {"a.bmp"}, {"a.bmp"}, "", 0, {}, {},
        {{"a (2).bmp", "a.bmp"}}, {"a (2).bmp", "a.bmp"}},
    {"NumberPassesOverATakenTwo", 2, {"a.bmp"}, {"a.bmp", "a (2).bmp"}, "", 0, {}, {},
        {{"a (3).bmp", "a.bmp"}}, {"a (2).bmp", "a (3).bmp", "a.bmp"}},
    {"NumberFollowsTheAddedText", 2, {"a.bmp"}, {"a_s.bmp"}, "_s", 0, {}, {},
        {{"a_s (2).bmp", "a.bmp"}}, {"a_s (2).bmp", "a_s.bmp"}},
    // A name written earlier in the same run did not exist before it: the later picture fails
    // as today, whatever the choice.
    {"SameRunNameIsTakenWhenOverwriting", 0, {"x.bmp", "x.png"}, {}, "", 1,
        {"x.png: output name taken by x.bmp"}, {}, {{"x.bmp", "x.bmp"}}, {"x.bmp"}},
    {"SameRunNameIsTakenWhenSkipping", 1, {"x.bmp", "x.png"}, {}, "", 1,
        {"x.png: output name taken by x.bmp"}, {}, {{"x.bmp", "x.bmp"}}, {"x.bmp"}},
    {"SameRunNameIsTakenWhenNumbering", 2, {"x.bmp", "x.png"}, {}, "", 1,
        {"x.png: output name taken by x.bmp"}, {}, {{"x.bmp", "x.bmp"}}, {"x.bmp"}},
    // Both meet the name made before the run: each takes a number no one has, the second passing
    // over the one the first was given.
    {"NumberedNamesOfOneRunNeverMeet", 2, {"x.bmp", "x.png"}, {"x.bmp"}, "", 0, {}, {},
        {{"x (2).bmp", "x.bmp"}, {"x (3).bmp", "x.png"}}, {"x (2).bmp", "x (3).bmp", "x.bmp"}},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingRunTest, testing::ValuesIn(kExistingCases), test_cases::CaseName());

// In place, numbering passes over a name that is the source of a later picture.
TEST_F(ChoiceRunTest, NumberingPassesOverASourceStillToCome)
{
    AddPictures({"a.bmp", "a (2).bmp"});
    m_settings.strOutputFolder = In();
    m_settings.nExisting = 2;
    const std::string strSecond = ReadBytes(In("a (2).bmp"));

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(ListNames(In()),
        (std::vector<std::string>{"a (2) (2).bmp", "a (2).bmp", "a (3).bmp", "a.bmp"}));
    EXPECT_EQ(ReadBytes(In("a (2).bmp")), strSecond);
}

// ---- dry runs ----

// The plan of a tree with a picture too small to convert, an existing output, a collision and a
// folder still to be made; the dry run changes nothing on disk (not even a stale scratch file goes,
// no question is asked, no page opened), and the real run afterwards does what the plan said.
struct PlanCase {
    const char* pszName;
    int nExisting;
    const char* pszGoodLine;  // the plan's line for good.bmp, "<out>" for the output folder
    std::vector<std::string> vecGoodOutputs;  // the output folder's pictures after the real run
};

class DryRunTest : public ChoiceRunTest, public testing::WithParamInterface<PlanCase> {};

TEST_P(DryRunTest, PlanWritesNothingAndTheRunFollowsIt)
{
    const PlanCase& c = GetParam();
    AddPictures({"good.bmp", "x.bmp", "x.png", "a/deep.bmp"});
    ASSERT_TRUE(WritePicture(In("thin.bmp"), 1, 16, "BMP"));  // 50 % leaves no column
    ASSERT_TRUE(WriteText(Out("good.bmp"), kOld));
    const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const std::string& strScratch :
        {Out(".glaro-abcdef123456.tmp"), In("a/.glaro-abcdef123456.tmp")}) {
        ASSERT_TRUE(WriteText(strScratch, "left by a killed run"));
        ASSERT_EQ(utimes(strScratch.c_str(), old), 0);
    }
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));
    m_settings.bMakeHtml = true;
    m_settings.bOpenAfter = true;
    m_settings.bRecursive = true;
    m_settings.format = OutputFormat::Of(PictureFormat::Bmp);
    m_settings.nExisting = c.nExisting;
    m_settings.bDryRun = true;
    const std::vector<std::string> vecBefore = Snapshot(m_tmp.Path());

    EXPECT_EQ(Run(), 2);

    EXPECT_EQ(Snapshot(m_tmp.Path()), vecBefore);
    EXPECT_TRUE(m_host.m_vecMessages.empty());
    EXPECT_TRUE(m_host.m_vecOpened.empty());
    std::string strGoodLine = c.pszGoodLine;
    strGoodLine.replace(strGoodLine.find("<out>"), 5, Out());
    const std::vector<std::string> vecPlan{strGoodLine, "fail: thin.bmp: too small",
        "write: x.bmp -> " + Out("x.bmp"), "fail: x.png: output name taken by x.bmp",
        "write: a/deep.bmp -> " + Out("a/deep.bmp")};
    EXPECT_EQ(m_host.m_vecPlan, vecPlan);

    m_host = CFakeHost();
    m_settings.bDryRun = false;
    EXPECT_EQ(Run(), 2);
    EXPECT_TRUE(m_host.m_vecPlan.empty());
    EXPECT_EQ(m_host.m_vecFailures,
        (std::vector<std::string>{"thin.bmp: too small", "x.png: output name taken by x.bmp"}));
    EXPECT_EQ(ListNames(Out()), c.vecGoodOutputs);
    EXPECT_EQ(ListNames(Out("a")), std::vector<std::string>{"deep.bmp"});
    EXPECT_EQ(ListNames(In("a")), std::vector<std::string>{"deep.bmp"}) << "stale scratch gone";
}

const PlanCase kPlanCases[] = {
    {"Overwrite", 0, "overwrite: good.bmp -> <out>/good.bmp",
        {"a", "good.bmp", "index.htm", "x.bmp"}},
    {"Skip", 1, "skip: good.bmp -> <out>/good.bmp", {"a", "good.bmp", "index.htm", "x.bmp"}},
    {"Number", 2, "write: good.bmp -> <out>/good (2).bmp",
        {"a", "good (2).bmp", "good.bmp", "index.htm", "x.bmp"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DryRunTest, testing::ValuesIn(kPlanCases), test_cases::CaseName());

// A dry run neither asks for nor makes a missing output folder; names planned in it are taken
// for the pictures after them, as written ones are in a real run.
TEST_F(ChoiceRunTest, DryRunIntoAMissingFolderAsksNothing)
{
    AddPictures({"a.bmp", "a.png"});
    m_settings.strOutputFolder = m_tmp / "new/deeper";
    m_settings.format = OutputFormat::Of(PictureFormat::Bmp);
    m_settings.nExisting = 2;
    m_settings.bDryRun = true;

    EXPECT_EQ(Run(), 1);

    EXPECT_TRUE(m_host.m_vecMessages.empty());
    EXPECT_FALSE(PathExists(m_tmp / "new"));
    EXPECT_EQ(m_host.m_vecPlan,
        (std::vector<std::string>{"write: a.bmp -> " + m_tmp / "new/deeper/a.bmp",
            "fail: a.png: output name taken by a.bmp"}));
}

// A target the writer refuses at once (a folder at the output name) fails the plan with the
// reason the run then gives.
TEST_F(ChoiceRunTest, DryRunForeseesARefusedTarget)
{
    AddPictures({"a.bmp", "b.bmp"});
    ASSERT_TRUE(MakeDir(Out("a.bmp")));
    m_settings.bDryRun = true;

    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(m_host.m_vecPlan,
        (std::vector<std::string>{"fail: a.bmp: write error", "write: b.bmp -> " + Out("b.bmp")}));

    m_host = CFakeHost();
    m_settings.bDryRun = false;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(m_host.m_vecFailures, std::vector<std::string>{"a.bmp: write error"});
}

// ---- re-runs that keep the outputs there are ----

// Every regular file below strRoot by its path from there, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& strRoot)
{
    std::map<std::string, std::string> mapFiles;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(strRoot, ec)) {
        if (entry.is_regular_file())
            mapFiles[std::filesystem::relative(entry.path(), strRoot).string()]
                = ReadBytes(entry.path().string());
    }
    return mapFiles;
}

// Damages a picture file behind its header (from its middle, and after a JPEG file's scan header),
// its length and its last bytes kept: its header stands, its pixels can no longer be decoded.
bool Damage(const std::string& strPath)
{
    std::string strBytes = ReadBytes(strPath);
    const std::size_t nScan = strBytes.find("\xFF\xDA");
    const std::size_t nFirst
        = std::max(strBytes.size() / 2, nScan == std::string::npos ? 0 : nScan + 16);
    if (nFirst + 32 > strBytes.size())
        return false;
    for (std::size_t i = nFirst; i + 16 < strBytes.size(); ++i)
        strBytes[i] = '\xFF';
    return WriteText(strPath, strBytes);
}

struct RerunCase {
    const char* pszName;
    const char* pszFolder;  // where the pictures are below the input folder ("" the folder itself)
    bool bRecursive;
};

class RerunTest : public ChoiceRunTest, public testing::WithParamInterface<RerunCase> {
protected:
    // strName in the case's folder.
    [[nodiscard]] std::string P(const std::string& strName) const
    {
        const std::string strFolder = GetParam().pszFolder;
        return strFolder.empty() ? strName : strFolder + "/" + strName;
    }
};

// A re-run with the skip choice after a run that left outputs for some pictures only. A picture
// whose output is there is kept without being decoded: a.jpg and b.png were damaged behind their
// headers since, which a decode finds (a damaged file is passed over silently in a folder run),
// yet they are kept and their outputs stay untouched. The pictures without an output (one removed,
// one whose write failed) are converted byte for byte as in a full run; a file that is no picture
// stays silent although a file stands at the name it would get; and a name an earlier picture of
// the run writes is still taken for a later one. The same in a dry run's plan, and for one
// worker and four.
TEST_P(RerunTest, OutputsThereAreKeptUndecodedAndTheOthersConverted)
{
    AddPictures({P("a.jpg"), P("b.png"), P("c.bmp"), P("x.bmp"), P("x.png")});
    ASSERT_TRUE(WritePicture(In(P("big.bmp")), 300, 200, "BMP"));
    ASSERT_TRUE(WriteText(In(P("notes.txt")), "not a picture"));
    m_settings.bRecursive = GetParam().bRecursive;
    m_settings.nExisting = 1;

    m_settings.strOutputFolder = m_tmp / "full";
    ASSERT_TRUE(MakeDir(m_settings.strOutputFolder));
    ASSERT_EQ(Run(), 1);  // x.png: the name x.bmp took
    const std::map<std::string, std::string> mapFull = FilesBelow(m_settings.strOutputFolder);
    ASSERT_EQ(mapFull.size(), 5U);

    // The first run into "out" cannot write big.bmp.
    m_settings.strOutputFolder = Out();
    m_host = CFakeHost();
    {
        const CFileSizeLimit limit(20000);
        ASSERT_EQ(Run(), 2);
    }
    ASSERT_EQ(m_host.m_vecFailures.size(), 2U);
    ASSERT_TRUE(m_host.m_vecFailures[0].starts_with(P("big.bmp") + ": "));
    ASSERT_FALSE(PathExists(Out(P("big.bmp"))));

    ASSERT_TRUE(Damage(In(P("a.jpg"))) && Damage(In(P("b.png"))));
    PictureJob job(m_settings);
    job.strOutputFolder = Out();
    const std::string strNotesOutput
        = PlannedOutputName(job, "notes.txt", ItemOutputFolder(Out(), GetParam().pszFolder));
    ASSERT_FALSE(strNotesOutput.empty());
    ASSERT_TRUE(WriteText(strNotesOutput, kOld));
    const std::vector<std::string> vecLeftAlone{Out(P("a.jpg")), Out(P("b.bmp")), strNotesOutput};
    std::vector<std::string> vecStamps;
    for (const std::string& strPath : vecLeftAlone)
        vecStamps.push_back(Stamp(strPath));

    const std::vector<std::string> vecKept{P("a.jpg"), P("b.png")};
    const std::string strTaken = P("x.png") + ": output name taken by " + P("x.bmp");
    const std::vector<std::string> vecPlan{"skip: " + P("a.jpg") + " -> " + Out(P("a.jpg")),
        "skip: " + P("b.png") + " -> " + Out(P("b.bmp")),
        "write: " + P("big.bmp") + " -> " + Out(P("big.bmp")),
        "write: " + P("c.bmp") + " -> " + Out(P("c.bmp")),
        "write: " + P("x.bmp") + " -> " + Out(P("x.bmp")), "fail: " + strTaken};
    const auto Written = [&](const std::string& strName) {
        return "converted " + strName + " -> " + Out(strName) + " ("
            + std::to_string(ReadBytes(Out(strName)).size()) + " bytes)";
    };
    for (const bool bDryRun : {true, false}) {
        for (const int nJobs : {1, 4}) {
            SCOPED_TRACE(std::string(bDryRun ? "dry run, " : "") + std::to_string(nJobs));
            for (const char* pszGone : {"c.bmp", "x.bmp", "big.bmp"})
                std::filesystem::remove(Out(P(pszGone)));
            m_host = CFakeHost();
            m_settings.bDryRun = bDryRun;
            m_settings.nJobs = nJobs;

            EXPECT_EQ(Run(), 1);

            for (std::size_t i = 0; i < vecLeftAlone.size(); ++i)
                EXPECT_EQ(Stamp(vecLeftAlone[i]), vecStamps[i]);
            if (bDryRun) {
                EXPECT_EQ(m_host.m_vecPlan, vecPlan);
                EXPECT_FALSE(PathExists(Out(P("c.bmp"))));
                continue;
            }
            EXPECT_EQ(m_host.m_vecReports,
                (std::vector<std::string>{"skipped " + P("a.jpg") + " -> " + Out(P("a.jpg")),
                    "skipped " + P("b.png") + " -> " + Out(P("b.bmp")), Written(P("big.bmp")),
                    Written(P("c.bmp")), Written(P("x.bmp")), "failed " + strTaken}));
            EXPECT_EQ(m_host.m_vecSkipped, vecKept);
            EXPECT_EQ(m_host.m_vecFailures, std::vector<std::string>{strTaken});
            for (const char* pszOutput : {"big.bmp", "c.bmp", "x.bmp"})
                EXPECT_EQ(ReadBytes(Out(P(pszOutput))), mapFull.at(P(pszOutput))) << pszOutput;
        }
    }
}

const RerunCase kRerunCases[] = {
    {"Folder", "", false},
    {"Tree", "sub/deeper", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, RerunTest, testing::ValuesIn(kRerunCases), test_cases::CaseName());

// The other choices still load every picture whose output exists: a damaged one fails as in any
// run and its output is left as it is, a whole one is replaced or numbered.
TEST_F(ChoiceRunTest, OverwriteAndNumberStillLoadEveryPicture)
{
    struct Case {
        int nExisting;
        const char* pszWritten;  // c.bmp's output
        std::vector<std::string> vecOutputs;
    };
    const Case kCases[] = {
        {0, "c.bmp", {"a.jpg", "c.bmp"}},
        {2, "c (2).bmp", {"a.jpg", "c (2).bmp", "c.bmp"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nExisting);
        std::filesystem::remove_all(In());
        std::filesystem::remove_all(Out());
        ASSERT_TRUE(MakeDir(In()) && MakeDir(Out()));
        AddPictures({"a.jpg", "c.bmp"});
        ASSERT_TRUE(Damage(In("a.jpg")));
        ASSERT_TRUE(WriteText(Out("a.jpg"), kOld));
        ASSERT_TRUE(WriteText(Out("c.bmp"), kOld));
        const std::string strKept = Stamp(Out("a.jpg"));
        m_host = CFakeHost();
        m_settings.nExisting = c.nExisting;

        EXPECT_EQ(Run(), 1);

        EXPECT_EQ(m_host.m_vecReports,
            (std::vector<std::string>{"failed a.jpg: damaged picture",
                "converted c.bmp -> " + Out(c.pszWritten) + " ("
                    + std::to_string(ReadBytes(Out(c.pszWritten)).size()) + " bytes)"}));
        EXPECT_TRUE(m_host.m_vecSkipped.empty());
        EXPECT_EQ(ListNames(Out()), c.vecOutputs);
        EXPECT_EQ(ReadBytes(Out(c.pszWritten)), Converted("c.bmp", 0));
        EXPECT_EQ(Stamp(Out("a.jpg")), strKept);
    }
}

}  // namespace

// ---- each picture's outcome, shards ----

// Every picture's outcome comes once, in run order, whatever the number of workers: written ones
// with the size of their file, kept ones with the name left alone, failures with the reason of
// the failure report; a folder run's non-pictures have none.
TEST_F(ChoiceRunTest, EachPictureIsToldOnceInRunOrder)
{
    AddPictures({"a.bmp", "b.bmp", "sub/c.jpg"});
    ASSERT_TRUE(WriteText(In("notes.txt"), "words"));
    ASSERT_TRUE(WritePicture(In("tiny.bmp"), 1, 1, "BMP"));  // halved, it has no pixels
    ASSERT_TRUE(WriteText(Out("b.bmp"), kOld));
    m_settings.bRecursive = true;
    m_settings.nExisting = 1;
    for (const int nJobs : {1, 4}) {
        std::filesystem::remove(Out("a.bmp"));
        std::filesystem::remove_all(Out("sub"));
        m_host = CFakeHost{};
        m_settings.nJobs = nJobs;

        EXPECT_EQ(Run(), 1);

        const auto size
            = [&](const char* pszName) { return std::to_string(ReadBytes(Out(pszName)).size()); };
        EXPECT_EQ(m_host.m_vecReports,
            (std::vector<std::string>{
                "converted a.bmp -> " + Out("a.bmp") + " (" + size("a.bmp") + " bytes)",
                "skipped b.bmp -> " + Out("b.bmp"),
                "failed tiny.bmp: " + m_host.m_vecFailures.at(0).substr(10),
                "converted sub/c.jpg -> " + Out("sub/c.jpg") + " (" + size("sub/c.jpg") + " bytes)",
            }))
            << nJobs;
        EXPECT_EQ(m_host.m_vecReportSources,
            (std::vector<std::string>{In("a.bmp"), In("b.bmp"), In("tiny.bmp"), In("sub/c.jpg")}));
        EXPECT_EQ(ReadBytes(Out("b.bmp")), kOld);
    }

    // A dry run tells its plan, not outcomes.
    m_host = CFakeHost{};
    m_settings.bDryRun = true;
    (void)Run();
    EXPECT_TRUE(m_host.m_vecReports.empty());
}

// A picture's shard is FNV-1a 64 of its key modulo the count, so it can be computed by anyone who
// has the key, and never changes with the other pictures.
TEST(ShardTest, ShardIsTheKeysFnv1aModuloTheCount)
{
    struct Case {
        const char* pszKey;
        std::uint64_t nHash;  // the published FNV-1a 64 value
    };
    const Case kCases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    for (const Case& c : kCases) {
        for (const int nCount : {2, 3, 7, 65536})
            EXPECT_EQ(ShardOf(c.pszKey, nCount), static_cast<int>(c.nHash % nCount)) << c.pszKey;
        EXPECT_EQ(ShardOf(c.pszKey, 1), 0);
    }
    // Bytes that are not UTF-8 count as they are.
    EXPECT_NE(ShardOf("\xff", 65536), ShardOf("\xfe", 65536));
}

// In a shard run only the shard's pictures are written and told, and a picture of another shard
// that wants the same name still takes it first, as in the whole run.
TEST_F(ChoiceRunTest, ShardRunWritesItsPicturesAndKeepsTheWholeRunsClaims)
{
    // "p.png" is written as "p.bmp", the name "p.bmp" itself wants: the earlier one takes it.
    AddPictures({"p.bmp", "p.png", "q.bmp"});
    int nCount = 2;
    while (ShardOf("p.bmp", nCount) == ShardOf("p.png", nCount))
        ++nCount;
    m_settings.nShardCount = nCount;
    m_settings.nShardIndex = ShardOf("p.png", nCount);

    EXPECT_EQ(Run(), 1);

    EXPECT_EQ(m_host.m_vecReports.at(0), "failed p.png: output name taken by p.bmp");
    EXPECT_FALSE(PathExists(Out("p.bmp")));
    const bool bQHere = ShardOf("q.bmp", nCount) == m_settings.nShardIndex;
    EXPECT_EQ(PathExists(Out("q.bmp")), bQHere);
    EXPECT_EQ(m_host.m_vecReports.size(), bQHere ? 2U : 1U);
}
