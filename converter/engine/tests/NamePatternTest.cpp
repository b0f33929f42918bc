// SPDX-License-Identifier: GPL-3.0-or-later
// Output names from a pattern: the expansion of every token, the parts a name may not have, and
// runs that file photos into dated folders by their capture time or their file's time.

#include "converter/NamePattern.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <sys/time.h>

#include "EngineFixtures.h"
#include "FakeHost.h"
#include "PictureJob.h"
#include "converter/ConvertEngine.h"
#include "imaging/Picture.h"
#include "imaging/SavePicture.h"

namespace {

using test_cases::PrintTo;

// Local time is UTC for every test here, so a file's time names the same day everywhere.
class UtcTest : public testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};
const testing::Environment* const kUtc = testing::AddGlobalTestEnvironment(new UtcTest);

constexpr std::time_t kFileTime = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

NameFacts Photo()
{
    NameFacts facts;
    facts.strName = "IMG_0042";
    facts.strExt = "JPG";
    facts.nWidth = 800;
    facts.nHeight = 600;
    facts.nCounter = 7;
    facts.capture = CaptureTime{2024, 3, 9, 14, 5, 59};
    facts.nModified = kFileTime;
    facts.strCamera = "EOS R5";
    return facts;
}

struct PatternCase {
    const char* pszName;
    const char* pszPattern;
    void (*change)(NameFacts&);  // null: the photo as it is
    FailReason expected;
    const char* pszPath;  // for None
};

const PatternCase kPatternCases[] = {
    {"PlainTokens", "{name}-{w}x{h}.{ext}", nullptr, FailReason::None, "IMG_0042-800x600.JPG"},
    {"DatedFolders", "{date:%Y}/{date:%m}/{name}", nullptr, FailReason::None, "2024/03/IMG_0042"},
    {"DefaultDateAndTime", "{date}_{date:%H%M%S}", nullptr, FailReason::None, "2024-03-09_140559"},
    {"WeekdayOfTheCaptureDay", "{date:%a %j}", nullptr, FailReason::None, "Sat 069"},
    {"MissingDateTakesTheFileTime", "{date:%Y/%m-%d}/{name}",
        [](NameFacts& f) { f.capture.reset(); }, FailReason::None, "2023_11-14/IMG_0042"},
    {"CounterPadded", "{n:4}_{n}_{n:1}", nullptr, FailReason::None, "0007_7_7"},
    {"CounterWiderThanItsDigits", "{n:2}", [](NameFacts& f) { f.nCounter = 1234; },
        FailReason::None, "1234"},
    {"CameraAndVariant", "{camera}/{name}{variant}", [](NameFacts& f) { f.strVariant = "-small"; },
        FailReason::None, "EOS R5/IMG_0042-small"},
    {"RefusedCharactersInValues", "{camera}",
        [](NameFacts& f) { f.strCamera = "A/B:C*D?\"<>|\\\x01\x7f"; }, FailReason::None,
        "A_B_C_D________"},
    {"RefusedCharactersInThePattern", "a:b?c", nullptr, FailReason::None, "a_b_c"},
    {"Braces", "{{{name}}}", nullptr, FailReason::None, "{IMG_0042}"},
    {"DotsInANameAreKept", "..{name}..", nullptr, FailReason::None, "..IMG_0042.."},
    {"ParentPartRefused", "../{name}", nullptr, FailReason::BadName, nullptr},
    {"ParentPartInsideRefused", "a/../{name}", nullptr, FailReason::BadName, nullptr},
    {"ParentFromAValueRefused", "{camera}/{name}", [](NameFacts& f) { f.strCamera = ".."; },
        FailReason::BadName, nullptr},
    {"CurrentPartRefused", "./{name}", nullptr, FailReason::BadName, nullptr},
    {"EmptyPartFromAMissingCamera", "{camera}/{name}", [](NameFacts& f) { f.strCamera.clear(); },
        FailReason::BadName, nullptr},
    {"LeadingSlashRefused", "/{name}", nullptr, FailReason::BadName, nullptr},
    {"DoubleSlashRefused", "a//{name}", nullptr, FailReason::BadName, nullptr},
    {"UnknownToken", "{title}", nullptr, FailReason::BadName, nullptr},
    {"CounterWithoutDigits", "{n:0}", nullptr, FailReason::BadName, nullptr},
    {"UnclosedToken", "{name", nullptr, FailReason::BadName, nullptr},
    {"LoneClosingBrace", "a}b", nullptr, FailReason::BadName, nullptr},
    {"EmptyDateFormat", "{date:}", nullptr, FailReason::BadName, nullptr},
    {"PartTooLong", "{name}", [](NameFacts& f) { f.strName.assign(300, 'x'); },
        FailReason::PathTooLong, nullptr},
};

class PatternTable : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternTable, ExpandsToItsPath)
{
    const PatternCase& c = GetParam();
    NameFacts facts = Photo();
    if (c.change != nullptr)
        c.change(facts);
    std::string strPath = "unchanged";
    EXPECT_EQ(ExpandNamePattern(c.pszPattern, facts, strPath), c.expected);
    EXPECT_EQ(strPath, c.expected == FailReason::None ? c.pszPath : "unchanged");
    // The check the command line makes refuses exactly the texts that are no pattern.
    const std::string strName = c.pszName;
    const bool bNoPattern = strName == "UnknownToken" || strName == "CounterWithoutDigits"
        || strName == "UnclosedToken" || strName == "LoneClosingBrace"
        || strName == "EmptyDateFormat";
    EXPECT_EQ(IsNamePattern(c.pszPattern), !bNoPattern);
}

INSTANTIATE_TEST_SUITE_P(
    NamePattern, PatternTable, testing::ValuesIn(kPatternCases), test_cases::CaseName());

// ---- runs ---------------------------------------------------------------------------------------

std::vector<std::uint8_t> ExifWith(const char* pszDate, const char* pszModel)
{
    Exiv2::ExifData exif;
    exif["Exif.Photo.DateTimeOriginal"] = std::string(pszDate);
    exif["Exif.Image.Model"] = std::string(pszModel);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    return blob;
}

// A 32 x 24 photo written by the JPEG writer, with an EXIF block when given.
bool WritePhoto(const std::string& strPath, const std::vector<std::uint8_t>& vecExif)
{
    const std::unique_ptr<Picture> pPicture = Picture::Create({32, 24, Channels::Rgb, 8});
    if (pPicture == nullptr)
        return false;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32 * 3; ++x)
            pPicture->Row(y)[x] = static_cast<std::uint8_t>(x * 5 + y * 9);
    }
    WriteOptions options;
    options.metadata.vecExif = vecExif;
    return SavePicture(*pPicture, PictureFormat::Jpeg, strPath.c_str(), options)
        == FailReason::None;
}

bool SetFileTime(const std::string& strPath, std::time_t nTime)
{
    const timeval times[2] = {{nTime, 0}, {nTime, 0}};
    return ::utimes(strPath.c_str(), times) == 0;
}

class NamedRunTest : public InOutFolderTest {
protected:
    void SetUp() override
    {
        InOutFolderTest::SetUp();
        ASSERT_TRUE(WritePhoto(In("a.jpg"), ExifWith("2024:03:09 14:05:59", "EOS R5")));
        ASSERT_TRUE(WritePhoto(In("b.jpg"), ExifWith("2023:12:31 23:59:59", "X100/V")));
        ASSERT_TRUE(WritePicture(In("c.png"), 32, 24, "PNG"));  // no capture time
        ASSERT_TRUE(SetFileTime(In("c.png"), kFileTime));
        m_settings.strInputFolder = In();
        m_settings.strOutputFolder = Out();
        m_settings.vecTemplateFolders.clear();
        m_settings.format = OutputFormat::Of(PictureFormat::Jpeg);
        m_settings.nJobs = 2;
    }

    int Run() { return RunConversion(m_settings, nullptr, m_gallery, m_host); }

    ConvertSettings m_settings;
    GalleryState m_gallery;
    CFakeHost m_host;
};

// The dated folders are made as needed, a photo's EXIF date and a picture's file time alike, the
// camera's '/' is no folder, and every picture's bytes are those of a run without a pattern.
TEST_F(NamedRunTest, DatedFoldersFromCaptureOrFileTime)
{
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 2, "__IMAGE_NAME__"));
    m_settings.bMakeHtml = true;
    m_settings.nTemplate = 2;
    m_settings.strNamePattern = "{date:%Y}/{date:%m}/{n:3}-{camera}-{name}-{w}x{h}";
    m_settings.bRename = true;  // the pattern takes the place of the added text
    m_settings.strAddedText = "zz";
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(m_host.m_vecFailures, std::vector<std::string>{});
    const std::vector<std::string> vecExpected = {
        Out("2024/03/001-EOS R5-a-16x12.jpg"),
        Out("2023/12/002-X100_V-b-16x12.jpg"),
        Out("2023/11/003--c-16x12.jpg"),
    };
    // One page above the dated folders, naming each picture by its path from there.
    EXPECT_EQ(Lines(ReadBytes(Out("index.htm"))),
        (std::vector<std::string>{kTemplateHead, "2024/03/001-EOS R5-a-16x12.jpg",
            "2023/12/002-X100_V-b-16x12.jpg", "2023/11/003--c-16x12.jpg", kTemplateTail}));
    std::vector<std::string> vecFound;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Out())) {
        if (entry.is_regular_file() && entry.path().filename() != "index.htm")
            vecFound.push_back(entry.path().string());
    }
    std::sort(vecFound.begin(), vecFound.end());
    std::vector<std::string> vecSorted = vecExpected;
    std::sort(vecSorted.begin(), vecSorted.end());
    EXPECT_EQ(vecFound, vecSorted);

    CTempDir plain;
    ConvertSettings settings = m_settings;
    settings.strNamePattern.clear();
    settings.bRename = false;
    settings.strOutputFolder = plain.Path();
    settings.bMakeHtml = false;
    GalleryState gallery;
    CFakeHost host;
    ASSERT_EQ(RunConversion(settings, nullptr, gallery, host), 0);
    const char* const apszNames[] = {"a.jpg", "b.jpg", "c.jpg"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string strPlain = ReadBytes(plain / apszNames[i]);
        EXPECT_FALSE(strPlain.empty());
        EXPECT_EQ(ReadBytes(vecExpected[i]), strPlain) << vecExpected[i];
    }
}

// Names that meet: two pictures of one day and a pattern without the name collide, and the later
// one fails as any collision does (nothing overwritten); a dry run plans the same and makes no
// folder; a name that would leave the output folder fails with its reason.
TEST_F(NamedRunTest, CollisionsDryRunAndRefusedNames)
{
    ASSERT_TRUE(WritePhoto(In("d.jpg"), ExifWith("2024:03:09 08:00:00", "EOS R5")));
    m_settings.strNamePattern = "{date:%Y}/{date}";

    m_settings.bDryRun = true;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(m_host.m_vecPlan,
        (std::vector<std::string>{
            "write: a.jpg -> " + Out("2024/2024-03-09.jpg"),
            "write: b.jpg -> " + Out("2023/2023-12-31.jpg"),
            "write: c.png -> " + Out("2023/2023-11-14.jpg"),
            "fail: d.jpg: output name taken by a.jpg",
        }));
    EXPECT_EQ(ListNames(Out()), std::vector<std::string>{});

    m_settings.bDryRun = false;
    CFakeHost host;
    EXPECT_EQ(RunConversion(m_settings, nullptr, m_gallery, host), 1);
    EXPECT_EQ(host.m_vecFailures, std::vector<std::string>{"d.jpg: output name taken by a.jpg"});
    EXPECT_EQ(ListNames(Out("2024")), std::vector<std::string>{"2024-03-09.jpg"});

    m_settings.strNamePattern = "{camera}/../{name}";
    CFakeHost refused;
    EXPECT_EQ(RunConversion(m_settings, nullptr, m_gallery, refused), 4);
    ASSERT_EQ(refused.m_vecFailures.size(), 4U);
    EXPECT_EQ(
        refused.m_vecFailures[0], "a.jpg: " + std::string(FailReasonText(FailReason::BadName)));
}

// The name planned from a photo's header (for shards, re-runs and the question about its own
// source) is the name it gets once loaded, for a photo stored on its side too.
TEST_F(NamedRunTest, PlannedNameIsThePreparedName)
{
    for (const char* pszOrientation : {"1", "6"}) {
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(std::atoi(pszOrientation));
        exif["Exif.Photo.DateTimeOriginal"] = std::string("2022:01:02 03:04:05");
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        ASSERT_TRUE(WritePhoto(In("t.jpg"), blob));
        ConvertSettings settings = m_settings;
        settings.sizeMode = SizeMode::ToFit;
        settings.nWidth = 20;
        settings.nHeight = 20;
        settings.strNamePattern = "{date:%y%m%d}-{w}x{h}-{n:2}";
        PictureJob named(settings);
        named.strOutputFolder = Out();
        const std::string strPlanned = PlannedOutputName(named, "t.jpg", Out(), In("t.jpg"), 4);
        const PreparedPicture prepared = PreparePicture(named, In("t.jpg"), "t.jpg", Out(), 4);
        ASSERT_NE(prepared.pScaled, nullptr) << pszOrientation;
        EXPECT_EQ(prepared.strOutput, strPlanned) << pszOrientation;
        EXPECT_EQ(prepared.strOutput,
            Out(std::string("220102-") + (pszOrientation[0] == '1' ? "20x15" : "15x20")
                + "-04.jpg"));
    }
}

}  // namespace
