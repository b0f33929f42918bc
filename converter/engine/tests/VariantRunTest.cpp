// SPDX-License-Identifier: GPL-3.0-or-later
// Runs that make several outputs of each picture: one decode per picture, and every output the
// bytes of a run of its own settings; their names claimed like any other output's.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include "EngineFixtures.h"
#include "FakeHost.h"
#include "converter/ConvertEngine.h"
#include "converter/OutputVariant.h"
#include "converter/ReportLine.h"
#include "gallery/Gallery.h"
#include "test_support/Loopback.h"

namespace {

using test_cases::PrintTo;

// Stops short of ending the test on a bad spec: the ASSERT macros return without a value, so only
// EXPECT fits a function that returns the parsed variant.
OutputVariant Variant(const std::string& strSpec)
{
    OutputVariant variant;
    std::string strError;
    EXPECT_TRUE(ParseVariantSpec(strSpec, variant, strError)) << strSpec << ": " << strError;
    return variant;
}

// A PNG file of nWidth x nHeight whose pixels are partly transparent.
bool WriteTranslucentPng(const std::string& strPath, int nWidth, int nHeight)
{
    // ARGB32 keeps colour apart from alpha, so even a fully transparent pixel still has its
    // colour. Alpha climbs by 30 per column and wraps: x = 0 gives 0, x = 8 gives 240, x = 9 gives
    // 270 % 256 = 14, so each row mixes clear and nearly solid pixels.
    QImage image(nWidth, nHeight, QImage::Format_ARGB32);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x)
            image.setPixel(
                x, y, qRgba(x * 9 % 256, y * 13 % 256, (x + y) * 5 % 256, (x * 30) % 256));
    }
    return image.save(QString::fromStdString(strPath), "PNG");
}

// A JPEG photo of nWidth x nHeight whose EXIF block gives nOrientation.
bool WriteTurnedJpeg(const std::string& strPath, int nWidth, int nHeight, int nOrientation)
{
    // Written as an ordinary JPEG first; the orientation is then spliced into its bytes, so the
    // pixels are stored unturned.
    if (!WritePicture(strPath, nWidth, nHeight, "JPEG"))
        return false;
    const std::string strJpeg = ReadBytes(strPath);
    // The segment is 36 bytes in all: these 28, the orientation and 7 zeros. Its length field says
    // 0x22 = 34 because the two marker bytes are not counted. The explicit 28 is needed as the
    // text holds zero bytes, and the literal is split after \x22 because the E of Exif would be
    // read as another hex digit.
    std::string strExif("\xFF\xE1\0\x22"
                        "Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0",
        28);
    strExif += static_cast<char>(nOrientation);
    // Three zeros fill up the orientation's four-byte value field in little-endian order; the
    // other four are the offset of the next directory, meaning there is none.
    strExif.append(7, '\0');
    // The first two bytes are the JPEG's start marker, which has to stay in front; the EXIF
    // segment goes directly after it.
    return WriteText(strPath, strJpeg.substr(0, 2) + strExif + strJpeg.substr(2));
}

// Every regular file below strRoot, as its path below it.
std::vector<std::string> FilesBelow(const std::string& strRoot)
{
    // A root that cannot be opened sets ec and gives an empty list instead of throwing. The result
    // is sorted because directory order is unspecified, so lists to compare with it must be sorted
    // too.
    std::vector<std::string> vecFiles;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(strRoot, ec)) {
        if (entry.is_regular_file())
            vecFiles.push_back(std::filesystem::relative(entry.path(), strRoot).string());
    }
    std::sort(vecFiles.begin(), vecFiles.end());
    return vecFiles;
}

// Tests adjust m_settings and start runs through RunInto, which works on a copy; one test can
// therefore run the same settings into several folders and compare what they wrote.
class VariantRunTest : public InOutFolderTest {
protected:
    void SetUp() override
    {
        // The override replaces the base SetUp, so it has to be called here, before In() and Out()
        // are used.
        InOutFolderTest::SetUp();
        m_settings.strInputFolder = In();
        m_settings.strOutputFolder = Out();
        m_settings.vecTemplateFolders.clear();
        // Two jobs let pictures overlap, while the tests below still compare reports by position:
        // the order of the reports must not depend on which job ends first.
        m_settings.nJobs = 2;
    }

    // A folder run of settings into strOut, with a fresh host.
    int RunInto(ConvertSettings settings, const std::string& strOut, CFakeHost& host)
    {
        settings.strOutputFolder = strOut;
        // The folder is made beforehand so that the run does not have to ask whether to create it.
        std::filesystem::create_directories(strOut);
        GalleryState gallery;
        // The null list selects folder mode, and the gallery state is new for each run, so nothing
        // carries over between runs that are compared.
        return RunConversion(settings, nullptr, gallery, host);
    }

    ConvertSettings m_settings;
};

// ---- each output is the bytes of a run of its own settings ----

struct OutputsCase {
    const char* pszName;
    // A name may hold a subfolder, as in x/a.jpg. The extension decides which kind of file the
    // test writes.
    std::vector<const char*> vecSources;  // made in the input folder: .jpg JPEG, .png PNG
    bool bTranslucent;  // the PNG sources have transparency
    std::vector<const char*> vecSpecs;
    // Per variant, the output of each source (in the order of vecSources) below the output
    // folder, and its name in a run of that variant's settings alone.
    std::vector<std::vector<std::pair<const char*, const char*>>> vecOutputs;
    // The members from here on have defaults, so a row may leave them out. They are filled by
    // position: a row that sets bFast must also give the pattern and bRecursive.
    const char* pszPattern = "";
    bool bRecursive = false;
    bool bFast = false;
    int nOrientation = 0;  // the JPEG sources' EXIF orientation; 0: none
};

class VariantOutputsTest : public VariantRunTest,
                           public testing::WithParamInterface<OutputsCase> {};

// Runs all variants at once, then each variant alone into its own folder, and compares the files
// byte for byte. The single runs are the reference, so no expected pixels are stored here.
TEST_P(VariantOutputsTest, EachIsTheSingleRunsBytesFromOneDecode)
{
    const OutputsCase& c = GetParam();
    for (const char* pszSource : c.vecSources) {
        const std::string strPath = In(pszSource);
        // Needed for sources in subfolders, since writing a picture does not make its parent
        // folder.
        std::filesystem::create_directories(std::filesystem::path(strPath).parent_path());
        const bool bPng = std::string(pszSource).ends_with(".png");
        // Transparency applies to PNG sources only and orientation to JPEG sources only; whatever
        // is left gets the plain picture. The odd sides, 61 and 43, make the percentages round, so
        // a size worked out differently in the two runs would show.
        ASSERT_TRUE(bPng && c.bTranslucent ? WriteTranslucentPng(strPath, 61, 43)
                : !bPng && c.nOrientation != 0
                ? WriteTurnedJpeg(strPath, 61, 43, c.nOrientation)
                : WritePicture(strPath, 61, 43, bPng ? "PNG" : "JPEG"));
    }
    // A variant without a format of its own keeps the source's: percent=50 turns a.jpg into a JPEG
    // and b.png into a PNG.
    m_settings.format = OutputFormat::Same();
    m_settings.nQuality = 80;
    m_settings.strNamePattern = c.pszPattern;
    m_settings.bRecursive = c.bRecursive;
    m_settings.bFast = c.bFast;
    for (const char* pszSpec : c.vecSpecs)
        m_settings.vecVariants.push_back(Variant(pszSpec));
    // Atomic because the run's two jobs may both count into it. It has to outlive the runs, as the
    // settings only hold its address.
    std::atomic<std::size_t> nDecodes{0};
    m_settings.pDecodes = &nDecodes;
    CFakeHost host;

    ASSERT_EQ(RunInto(m_settings, Out(), host), 0) << testing::PrintToString(host.m_vecFailures);

    // One decode per picture; the fast road decodes at each output's own scale.
    EXPECT_EQ(nDecodes.load(), c.vecSources.size() * (c.bFast ? c.vecSpecs.size() : 1));
    std::vector<std::string> vecExpected;
    for (std::size_t v = 0; v < c.vecSpecs.size(); ++v) {
        const std::string strSingle = m_tmp / ("single" + std::to_string(v));
        CFakeHost single;
        // Derived from the full settings, so quality, pattern, recursion and the fast road are the
        // same on both sides of the comparison.
        ConvertSettings settings = VariantSettings(m_settings, m_settings.vecVariants[v]);
        ASSERT_EQ(RunInto(settings, strSingle, single), 0);
        // Catches a table row with a missing output, which the loop below would otherwise pass
        // over silently.
        ASSERT_EQ(c.vecOutputs[v].size(), c.vecSources.size());
        for (const auto& [pszOutput, pszSingle] : c.vecOutputs[v]) {
            vecExpected.push_back(pszOutput);
            // The flag tells an output that could not be read from one that is merely empty, and
            // ends the test at the first such file.
            bool bRead = false;
            const std::string strBytes = ReadBytes(Out(pszOutput), &bRead);
            ASSERT_TRUE(bRead) << pszOutput;
            EXPECT_EQ(strBytes, ReadBytes(strSingle + "/" + pszSingle)) << pszOutput;
        }
    }
    std::sort(vecExpected.begin(), vecExpected.end());
    // The whole listing is compared, so a stray extra file in the output folder fails the test as
    // well as a missing one.
    EXPECT_EQ(FilesBelow(Out()), vecExpected);
    // One report per output, each naming its variant.
    ASSERT_EQ(host.m_vecPictureReports.size(), vecExpected.size());
    for (std::size_t n = 0; n < host.m_vecPictureReports.size(); ++n) {
        const PictureReport& report = host.m_vecPictureReports[n];
        EXPECT_EQ(report.outcome, PictureReport::Outcome::Converted);
        ASSERT_TRUE(report.variant.has_value());
        // Reports come picture by picture, with the variants in settings order inside each. With
        // three variants, report 4 belongs to the second picture and, as 4 % 3 = 1, to the second
        // variant.
        EXPECT_EQ(*report.variant,
            VariantSpecText(m_settings.vecVariants[n % m_settings.vecVariants.size()]));
        EXPECT_EQ(Out(report.strOutputBelow), report.strOutput);
    }
}

// In each pair the first name is from the run of all variants, the second from the variant alone,
// where no suffix is added. In the pattern row the {variant} token becomes the suffix, or the
// variant's number when it has none: the second variant gives a_2_12.jpg, and a__12.jpg alone. The
// widths there come from 61 pixels, rounded down: 50% is 30, 20% is 12, 10% is 6.
const OutputsCase kOutputsCases[] = {
    {"SizesAndFormats", {"a.jpg", "b.png"}, false,
        {"percent=50,suffix=-half", "fit=20x20,format=png,suffix=-thumb",
            "size=30x10,format=webp,quality=40"},
        {{{"a-half.jpg", "a.jpg"}, {"b-half.png", "b.png"}},
            {{"a-thumb.png", "a.png"}, {"b-thumb.png", "b.png"}},
            {{"a.webp", "a.webp"}, {"b.webp", "b.webp"}}}},
    {"FoldersAndEnlarging", {"a.jpg"}, false,
        {"percent=150,folder=large", "fit=100x100,no-enlarge,folder=web/small",
            "fit=100x100,folder=web/fit"},
        {{{"large/a.jpg", "a.jpg"}}, {{"web/small/a.jpg", "a.jpg"}}, {{"web/fit/a.jpg", "a.jpg"}}}},
    {"TransparencyLaidOnWhiteOnlyWhereTheFormatHasNone", {"t.png"}, true,
        {"percent=50,format=jpeg", "percent=50,format=png,suffix=-a", "percent=25,format=bmp"},
        {{{"t.jpg", "t.jpg"}}, {{"t-a.png", "t.png"}}, {{"t.bmp", "t.bmp"}}}},
    {"TreeMirroredBelowEachFolder", {"x/a.jpg", "b.jpg"}, false,
        {"percent=50,folder=s", "percent=20,folder=t"},
        {{{"s/x/a.jpg", "x/a.jpg"}, {"s/b.jpg", "b.jpg"}},
            {{"t/x/a.jpg", "x/a.jpg"}, {"t/b.jpg", "b.jpg"}}},
        "", true},
    {"PatternTakesTheSuffixOrNumber", {"a.jpg"}, false,
        {"percent=50,suffix=-m", "percent=20", "percent=10,suffix=-s,folder=f"},
        {{{"a_-m_30.jpg", "a__30.jpg"}}, {{"a_2_12.jpg", "a__12.jpg"}},
            {{"f/a_-s_6.jpg", "a__6.jpg"}}},
        "{name}_{variant}_{w}"},
    {"PatternWithoutTheTokenGetsTheSuffix", {"a.jpg"}, false,
        {"percent=50,suffix=-m", "percent=20,suffix=-s"},
        {{{"p/a-m.jpg", "p/a.jpg"}}, {{"p/a-s.jpg", "p/a.jpg"}}}, "p/{name}"},
    {"FastRoadDecodesPerOutput", {"a.jpg"}, false, {"percent=25", "percent=12,suffix=-s"},
        {{{"a.jpg", "a.jpg"}}, {{"a-s.jpg", "a.jpg"}}}, "", false, true},
    {"TurnedPhotoReducedAsItDecodes", {"a.jpg"}, false,
        {"fit=20x20,suffix=-f", "percent=30", "size=7x5,suffix=-s"},
        {{{"a-f.jpg", "a.jpg"}}, {{"a.jpg", "a.jpg"}}, {{"a-s.jpg", "a.jpg"}}}, "", false, false,
        6},
    {"TurnedPhotoEnlargedWhole", {"a.jpg"}, false, {"percent=50", "percent=130,suffix=-l"},
        {{{"a.jpg", "a.jpg"}}, {{"a-l.jpg", "a.jpg"}}}, "", false, false, 3},
};
INSTANTIATE_TEST_SUITE_P(
    Cases, VariantOutputsTest, testing::ValuesIn(kOutputsCases), test_cases::CaseName());

// ---- names: collisions, the existing-file choice, the dry run ----

struct NamesCase {
    const char* pszName;
    std::vector<const char*> vecSources;
    std::vector<const char*> vecThere;  // files in the output folder before the run
    // As the rows show, 0 overwrites a file already there, 1 keeps it and reports the output as
    // skipped, and 2 writes under a numbered name such as "a (2).png".
    int nExisting;
    bool bDryRun;
    std::vector<const char*> vecSpecs;
    std::vector<std::string> vecReports;  // the host's lines (the plan's in a dry run)
    std::vector<std::string> vecFailures;
    // Counts pictures, not outputs: a.jpg losing both its names to a.bmp gives two failures but a
    // result of 1.
    int nResult;
};

class VariantNamesTest : public VariantRunTest, public testing::WithParamInterface<NamesCase> {};

// Checks which names the outputs get, not their pixels. The sources are written as PNG data
// whatever their extension, and the run's lines are stripped of folder and size before they are
// compared.
TEST_P(VariantNamesTest, AreClaimedLikeAnyOutput)
{
    const NamesCase& c = GetParam();
    for (const char* pszSource : c.vecSources)
        ASSERT_TRUE(WritePicture(In(pszSource), 24, 16, "PNG"));
    // Plain text stands in for earlier outputs, because only the existence of the name matters to
    // these cases.
    for (const char* pszThere : c.vecThere)
        ASSERT_TRUE(WriteText(Out(pszThere), "made before"));
    m_settings.format = OutputFormat::Of(PictureFormat::Png);
    m_settings.nExisting = c.nExisting;
    m_settings.bDryRun = c.bDryRun;
    for (const char* pszSpec : c.vecSpecs)
        m_settings.vecVariants.push_back(Variant(pszSpec));
    CFakeHost host;

    EXPECT_EQ(RunInto(m_settings, Out(), host), c.nResult);

    // A dry run tells its plan and a real run its reports, so one expected list serves both kinds
    // of row.
    std::vector<std::string> vecLines = c.bDryRun ? host.m_vecPlan : host.m_vecReports;
    for (std::string& strLine : vecLines) {  // sizes depend on the encoder
        // Both conditions are needed: the last " (" is cut only if the line ends in " bytes)".
        // Otherwise the number in "a (2).png" would be taken for a size on a line that has none.
        if (const std::size_t nOpen = strLine.rfind(" (");
            nOpen != std::string::npos && strLine.ends_with(" bytes)"))
            strLine.erase(nOpen);
        const std::string strOut = Out() + "/";
        // Repeats until the folder is gone from the line, in case it occurs more than once. Each
        // pass shortens the line, so the loop ends.
        for (std::size_t n; (n = strLine.find(strOut)) != std::string::npos;)
            strLine.erase(n, strOut.size());
    }
    EXPECT_EQ(vecLines, c.vecReports);
    EXPECT_EQ(host.m_vecFailures, c.vecFailures);
    // A dry run must leave the folder as it was: the files there before and no others, not even a
    // new subfolder's file.
    if (c.bDryRun) {
        std::vector<std::string> vecThere(c.vecThere.begin(), c.vecThere.end());
        std::sort(vecThere.begin(), vecThere.end());
        EXPECT_EQ(FilesBelow(Out()), vecThere);
    }
}

// Names are claimed in the order of pictures, then variants, so the earlier claim wins. A picture
// can collide with itself: percent=10 also wants a.png, which percent=50 already has. a.bmp sorts
// before a.jpg and keeps both names. The dry run finds the same collision, and counts it in the
// result, without a failure message. In the last row 1% of 24x16 is less than one pixel, and only
// that output fails.
const NamesCase kNamesCases[] = {
    {"TwoVariantsOfOneName", {"a.png"}, {}, 0, false,
        {"percent=50", "percent=25,suffix=-s", "percent=10"},
        {"converted a.png -> a.png", "converted a.png -> a-s.png",
            "failed a.png: output name taken by a.png"},
        {"a.png [percent=10]: output name taken by a.png"}, 1},
    {"VariantsOfTwoPictures", {"a.bmp", "a.jpg"}, {}, 0, false,
        {"percent=50", "percent=50,suffix=-x"},
        {"converted a.bmp -> a.png", "converted a.bmp -> a-x.png",
            "failed a.jpg: output name taken by a.bmp", "failed a.jpg: output name taken by a.bmp"},
        {"a.jpg [percent=50]: output name taken by a.bmp",
            "a.jpg [percent=50,suffix=-x]: output name taken by a.bmp"},
        1},
    {"NumberedPerVariant", {"a.png"}, {"a.png"}, 2, false, {"percent=50", "percent=25,suffix=-s"},
        {"converted a.png -> a (2).png", "converted a.png -> a-s.png"}, {}, 0},
    {"KeptPerVariant", {"a.png"}, {"a-s.png"}, 1, false, {"percent=50", "percent=25,suffix=-s"},
        {"converted a.png -> a.png", "skipped a.png -> a-s.png"}, {}, 0},
    {"DryRunPlansEveryOutput", {"a.png"}, {"a-s.png"}, 0, true,
        {"percent=50,folder=m", "percent=25,suffix=-s", "percent=20,suffix=-s"},
        {"write: a.png -> m/a.png", "overwrite: a.png -> a-s.png",
            "fail: a.png [percent=20,suffix=-s]: output name taken by a.png"},
        {}, 1},
    {"OneOutputTooSmallTheOthersWritten", {"a.png"}, {}, 0, false,
        {"percent=1,suffix=-none", "percent=50"},
        {"failed a.png: too small", "converted a.png -> a.png"},
        {"a.png [percent=1,suffix=-none]: too small"}, 1},
};
INSTANTIATE_TEST_SUITE_P(
    Cases, VariantNamesTest, testing::ValuesIn(kNamesCases), test_cases::CaseName());

// ---- shards ----

// The shards of a run together write what the whole run writes, each picture's outputs by its
// own shard, and a collision across shards fails as in the whole run.
TEST_F(VariantRunTest, ShardsTogetherWriteTheWholeRun)
{
    // The third character tells the formats apart: 'b' in a.bmp, 'p' in the .png names. a.bmp and
    // a.png share a stem, so they want the same two output names.
    for (const char* pszSource : {"a.png", "b.png", "c.png", "d.png", "e.png", "a.bmp"})
        ASSERT_TRUE(WritePicture(In(pszSource), 24, 16, pszSource[2] == 'b' ? "BMP" : "PNG"));
    m_settings.format = OutputFormat::Of(PictureFormat::Png);
    m_settings.vecVariants = {Variant("percent=50,folder=m"), Variant("percent=25,suffix=-s")};
    CFakeHost whole;
    const int nWhole = RunInto(m_settings, m_tmp / "whole", whole);
    std::vector<std::string> vecWhole = whole.m_vecReports;
    std::vector<std::string> vecShards;
    int nFailed = 0;
    // The shards run one after another into one folder. A file left there by an earlier shard must
    // not change the outcome, and a.png has to fail wherever a.bmp was handled.
    for (int nShard = 0; nShard < 3; ++nShard) {
        ConvertSettings settings = m_settings;
        settings.nShardIndex = nShard;
        settings.nShardCount = 3;
        CFakeHost host;
        // Each picture belongs to a single shard, so the sum of the shards' results can be
        // compared with the whole run's.
        nFailed += RunInto(settings, m_tmp / "shards", host);
        // A picture's outputs are told together by the one shard it belongs to.
        for (std::size_t n = 0; n + 1 < host.m_vecPictureReports.size(); n += 2)
            EXPECT_EQ(host.m_vecPictureReports[n].strName, host.m_vecPictureReports[n + 1].strName);
        // Lines are collected in shard order, which differs from the order of the whole run;
        // sorting them later makes the two comparable.
        vecShards.insert(vecShards.end(), host.m_vecReports.begin(), host.m_vecReports.end());
    }
    // Takes the folder and the size off each line, then sorts. The slash after the folder stays,
    // in both lists alike. Cutting at the first " (" is enough here, since these runs give no
    // numbered names.
    const auto normalise = [&](std::vector<std::string>& vecLines, const std::string& strOut) {
        for (std::string& strLine : vecLines) {
            if (const std::size_t n = strLine.find(strOut); n != std::string::npos)
                strLine.erase(n, strOut.size());
            if (const std::size_t n = strLine.find(" ("); n != std::string::npos)
                strLine.erase(n);
        }
        std::sort(vecLines.begin(), vecLines.end());
    };
    normalise(vecWhole, m_tmp / "whole");
    normalise(vecShards, m_tmp / "shards");
    EXPECT_EQ(vecShards, vecWhole);
    EXPECT_EQ(nFailed, nWhole);
    EXPECT_EQ(nWhole, 1);  // a.png after a.bmp: both its outputs' names are taken
    // Compares names below each root, so files from the shards must land in the same subfolders as
    // those of the whole run.
    EXPECT_EQ(FilesBelow(m_tmp / "shards"), FilesBelow(m_tmp / "whole"));
}

// ---- the report's lines ----

// A run of variants says each output's variant; a run of one output has no such field.
TEST_F(VariantRunTest, ReportLinesNameTheVariant)
{
    ASSERT_TRUE(WritePicture(In("a.png"), 24, 16, "PNG"));
    m_settings.format = OutputFormat::Of(PictureFormat::Png);
    CFakeHost plain;
    // Runs before any variant is set and into a folder of its own, so that the second run starts
    // with an empty output folder.
    ASSERT_EQ(RunInto(m_settings, m_tmp / "plain", plain), 0);
    m_settings.vecVariants = {Variant("percent=50"), Variant("fit=8x8,format=webp,suffix=-t")};
    CFakeHost host;
    ASSERT_EQ(RunInto(m_settings, Out(), host), 0);

    ASSERT_EQ(plain.m_vecPictureReports.size(), 1U);
    EXPECT_EQ(ReportLine(plain.m_vecPictureReports[0]).find("\"variant\""), std::string::npos);
    ASSERT_EQ(host.m_vecPictureReports.size(), 2U);
    // The leading comma in the searched text pins the field as one that follows others in the
    // line.
    EXPECT_NE(ReportLine(host.m_vecPictureReports[0]).find(",\"variant\":\"percent=50\""),
        std::string::npos);
    const std::string strSecond = ReportLine(host.m_vecPictureReports[1]);
    EXPECT_NE(strSecond.find(",\"variant\":\"fit=8x8,format=webp,suffix=-t\""), std::string::npos)
        << strSecond;
    // The path below the output folder carries the variant's suffix and the extension of the
    // variant's format, not that of the source.
    EXPECT_NE(strSecond.find("\"output_below\":\"a-t.webp\""), std::string::npos) << strSecond;
}

// ---- the responsive page in a browser ----

// A program started with its output in strLog; ended (its process group) when this goes.
class CStartedProgram {
public:
    CStartedProgram(const std::vector<std::string>& vecArgs, const std::string& strLog)
    {
        // On failure fork gives -1, which the destructor takes as nothing to stop.
        m_pid = fork();
        if (m_pid == 0) {
            // Makes the child the leader of a new process group, so the destructor can reach the
            // program and whatever it starts by one negative pid.
            setpgid(0, 0);
            const int fd = open(strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int nIn = open("/dev/null", O_RDONLY);
            // Leaves by _exit, here and below, so that the child does not run the test process's
            // exit handlers or flush its copied buffers.
            if (fd < 0 || nIn < 0)
                _exit(127);
            // With /dev/null as its input the program cannot wait on the test's terminal; output
            // and errors share one log.
            dup2(nIn, STDIN_FILENO);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            // execvp wants writable char pointers, hence the copy. vecArgv points into these
            // strings, so they must stay unchanged until the call.
            std::vector<std::string> vecCopy = vecArgs;
            std::vector<char*> vecArgv;
            for (std::string& strArg : vecCopy)
                vecArgv.push_back(strArg.data());
            vecArgv.push_back(nullptr);
            // Comes back only if the program could not be started; the exit status is then 127, as
            // a shell gives for an unknown command.
            execvp(vecArgv[0], vecArgv.data());
            _exit(127);
        }
    }
    ~CStartedProgram()
    {
        // The guard matters: with m_pid at -1, kill would signal every process the user may
        // signal.
        if (m_pid > 0) {
            kill(-m_pid, SIGTERM);
            // Covers a child that has not yet made its own group, in which case the signal to the
            // group finds nobody.
            kill(m_pid, SIGTERM);
            // Waiting collects the ended child, so no zombie stays behind and the server is gone
            // before the test's end.
            int nStatus = 0;
            (void)waitpid(m_pid, &nStatus, 0);
        }
    }
    // A copy would signal and wait for the same pid a second time.
    CStartedProgram(const CStartedProgram&) = delete;
    CStartedProgram& operator=(const CStartedProgram&) = delete;

private:
    pid_t m_pid = -1;
};

// The outputs of a run of variants, on the page of template 4 served over loopback HTTP, as
// Chromium loads them at two window widths: the narrow window fetches the small file alone, the
// wide one the large file.
TEST_F(VariantRunTest, ResponsivePageLetsTheBrowserFetchTheSizeItNeeds)
{
    if (std::system("command -v chromium >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed: no HTTP server for the page";
    GLARO_SKIP_WITHOUT_LOOPBACK();
    ASSERT_TRUE(WritePicture(In("p.jpg"), 1200, 800, "JPEG"));
    m_settings.format = OutputFormat::Of(PictureFormat::Jpeg);
    m_settings.vecVariants = {Variant("fit=400x400,suffix=-s"), Variant("fit=1200x1200,suffix=-l")};
    m_settings.bMakeHtml = true;
    m_settings.nTemplate = 4;
    // SetUp empties the template folders, so a test that makes a page has to name them again.
    m_settings.vecTemplateFolders = {GLARO_RESOURCES_DIR};
    CFakeHost host;
    ASSERT_EQ(RunInto(m_settings, Out(), host), 0);
    const std::string strPage = ReadBytes(Out("index.htm"));
    ASSERT_NE(strPage.find("srcset=\"p-s.jpg 400w, p-l.jpg 1200w\""), std::string::npos) << strPage;
    // The small output is 1200x800 fitted into 400x400: the width becomes 400 and the height 800 *
    // 400 / 1200 = 266.7, rounded to 267.
    ASSERT_NE(strPage.find("width=\"400\" height=\"267\""), std::string::npos) << strPage;

    const std::string strServerLog = m_tmp / "server.log";
    // Port 0 lets the system choose a free port, which the server then prints; -u stops Python
    // from holding that line back in a buffer. The timeout ends the server even if the test
    // process dies before its destructor runs.
    const CStartedProgram server({"timeout", "120", "python3", "-u", "-m", "http.server", "0",
                                     "--bind", "127.0.0.1", "--directory", Out()},
        strServerLog);
    std::string strPort;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         strPort.empty() && std::chrono::steady_clock::now() < deadline;) {
        const std::string strLog = ReadBytes(strServerLog);
        if (const std::size_t nAt = strLog.find(" port "); nAt != std::string::npos) {
            // " port " is 6 characters long, so the digits start at nAt + 6. A character after
            // them must already be there: a log read in the middle of a write could otherwise give
            // a port cut short.
            const std::size_t nEnd = strLog.find_first_not_of("0123456789", nAt + 6);
            if (nEnd != std::string::npos && nEnd > nAt + 6)
                strPort = strLog.substr(nAt + 6, nEnd - nAt - 6);
        }
        if (strPort.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(strPort.empty()) << ReadBytes(strServerLog);

    struct Window {
        const char* pszSize;
        bool bSmall;  // fetches p-s.jpg, else p-l.jpg
    };
    for (const Window& window : {Window{"400,900", true}, Window{"1600,900", false}}) {
        // Each window gets a fresh profile, so the second browser cannot take files from the first
        // one's cache and leave no request in the log.
        const std::string strProfile = m_tmp / ("profile-" + std::string(window.pszSize));
        std::filesystem::create_directories(strProfile);
        // Noted before the browser starts; only what the log gains after this point is counted for
        // this window.
        const std::size_t nLogBefore = ReadBytes(strServerLog).size();
        // Both output streams go to files for the failure text. The sandbox is turned off for root
        // only, because Chromium refuses to start as root with it on.
        std::string strCommand = "timeout 90 chromium --headless --disable-gpu --no-first-run "
                                 "--disable-background-networking --disable-component-update "
                                 "--disable-sync --user-data-dir='"
            + strProfile + "' --window-size=" + window.pszSize
            + (geteuid() == 0 ? " --no-sandbox" : "") + " --dump-dom http://127.0.0.1:" + strPort
            + "/index.htm >'" + (m_tmp / "dom") + "' 2>'" + (m_tmp / "chromium.log") + "'";
        ASSERT_EQ(std::system(strCommand.c_str()), 0) << ReadBytes(m_tmp / "chromium.log");
        // The server logs each request as it answers it; the browser has ended by now.
        std::string strRequests;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             std::chrono::steady_clock::now() < deadline;) {
            // Read again on each pass until a picture request shows up, for 5 seconds at most.
            // Running out of time is not a failure in itself; the checks below then show the log.
            strRequests = ReadBytes(strServerLog).substr(nLogBefore);
            if (strRequests.find(".jpg") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_NE(strRequests.find("GET /index.htm"), std::string::npos) << strRequests;
        // Compares two truths, so a request that should not have been made fails just like a
        // missing one: the narrow window must fetch p-s.jpg and must not fetch p-l.jpg.
        EXPECT_EQ(strRequests.find("GET /p-s.jpg") != std::string::npos, window.bSmall)
            << window.pszSize << ": " << strRequests;
        EXPECT_EQ(strRequests.find("GET /p-l.jpg") != std::string::npos, !window.bSmall)
            << window.pszSize << ": " << strRequests;
    }
}

}  // namespace
