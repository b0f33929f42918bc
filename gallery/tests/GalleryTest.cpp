// SPDX-License-Identifier: GPL-3.0-or-later
#include "gallery/Gallery.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a fresh temporary directory that is also the current directory, where the
// templates are looked up. Converted pictures go to out/, their sources lie in in/.
class GalleryFixture : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = m_tmp.Path();
        m_pCwd = std::make_unique<CCurrentDir>(m_tmp.Path());
        fs::create_directory(m_dir / "out");
        fs::create_directory(m_dir / "in");
    }

    static void WriteFile(const fs::path& path, const std::string& strContent)
    {
        (void)WriteWholeFile(path.string(), strContent);
    }

    static std::string ReadFile(const fs::path& path) { return ReadWholeFile(path.string()); }

    void WriteTemplate(const std::string& strText, int nTemplate = 1) const
    {
        WriteFile(m_dir / ("template" + std::to_string(nTemplate) + ".html"), strText);
    }

    [[nodiscard]] fs::path PagePath() const { return m_dir / "out" / "index.htm"; }
    [[nodiscard]] std::string Page() const { return ReadFile(PagePath()); }
    [[nodiscard]] std::string Picture(const std::string& strName) const
    {
        return (m_dir / "out" / strName).string();
    }
    [[nodiscard]] std::string Source(const std::string& strName) const
    {
        return (m_dir / "in" / strName).string();
    }

    // Converted picture "s_<name>" (5 bytes) from source "<name>" (12 bytes).
    void MakePicture(const std::string& strName) const
    {
        WriteFile(Picture("s_" + strName), "12345");
        WriteFile(Source(strName), "abcdefghijkl");
    }

    void Add(GalleryState& state, const std::string& strName, bool bFinal = false,
        int nTemplate = 1) const
    {
        EXPECT_TRUE(AddToGallery(
            state, Picture("s_" + strName).c_str(), Source(strName).c_str(), nTemplate, bFinal));
    }

    // One whole run over the pictures: first call flag set, one call each, then the final call.
    std::string Run(
        GalleryState& state, const std::vector<std::string>& vecNames, int nTemplate = 1) const
    {
        state.bFirstCall = true;
        for (const std::string& strName : vecNames) {
            MakePicture(strName);
            Add(state, strName, false, nTemplate);
        }
        Add(state, vecNames.empty() ? std::string("none") : vecNames.back(), true, nTemplate);
        return Page();
    }

    static std::string Expand(
        std::string strText, const std::string& strKey, const std::string& strValue)
    {
        for (std::size_t nPos = strText.find(strKey); nPos != std::string::npos;
             nPos = strText.find(strKey, nPos + strValue.size()))
            strText.replace(nPos, strKey.size(), strValue);
        return strText;
    }

    // strText with "<out>" and "<in>" standing for the two picture folders.
    [[nodiscard]] std::string WithFolders(const std::string& strText) const
    {
        return Expand(
            Expand(strText, "<out>", (m_dir / "out").string()), "<in>", (m_dir / "in").string());
    }

    CTempDir m_tmp{"gallery-test"};
    fs::path m_dir;
    std::unique_ptr<CCurrentDir> m_pCwd;  // destroyed first: the folder goes after the switch back
};

std::string Repeat(const std::string& strText, int nTimes)
{
    std::string strOut;
    for (int i = 0; i < nTimes; ++i)
        strOut += strText;
    return strOut;
}

struct LayoutCase {
    const char* pszName;
    std::string strTemplate;
    std::vector<std::string> vecPictures;
    std::string strPage;
};

void PrintTo(const LayoutCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class LayoutTest : public GalleryFixture, public testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, PageIsHeadItemsTail)
{
    WriteTemplate(GetParam().strTemplate);
    GalleryState state;
    EXPECT_EQ(Run(state, GetParam().vecPictures), GetParam().strPage);
}

const std::string kLongHead(1500, 'h');
const std::string kLongItem = std::string(1100, 'i') + "__IMAGE_NAME__";

const LayoutCase kLayouts[] = {
    {"HeadItemsTail", "<head>\n<li>__IMAGE_NAME__</li>\n<tail>\n", {"p1.jpg", "p2.jpg"},
        "<head>\n<li>s_p1.jpg</li>\n<li>s_p2.jpg</li>\n<tail>\n"},
    {"ItemLineFirstGivesNoHead", "__IMAGE_NAME__\ntail\n", {"p1.jpg", "p2.jpg"},
        "s_p1.jpg\ns_p2.jpg\ntail\n"},
    {"ItemLineLastGivesNoTail", "head\n__IMAGE_NAME__\n", {"p1.jpg", "p2.jpg"},
        "head\ns_p1.jpg\ns_p2.jpg\n"},
    {"LaterPlaceholderLinesGoToTailUnchanged",
        "h\n__IMAGE_NAME__\nt __IMAGE_SIZE__ __SP_1_x__\n__IMAGE_FILE__\n", {"p1.jpg"},
        "h\ns_p1.jpg\nt __IMAGE_SIZE__ __SP_1_x__\n__IMAGE_FILE__\n"},
    {"PeriodicMarkerAloneMakesTheItemLine", "h\n<tr>__SP_2_</tr>__\nt\n", {"a", "b"},
        "h\n<tr>\n<tr></tr>\nt\n"},
    {"LastLineWithoutLineFeedGetsOne", "h\n__IMAGE_NAME__\nt", {"p1.jpg"}, "h\ns_p1.jpg\nt\n"},
    {"CarriageReturnsAreKept", "h\r\n__IMAGE_NAME__\r\nt\r\n", {"p1.jpg"},
        "h\r\ns_p1.jpg\r\nt\r\n"},
    {"TemplateWithoutPlaceholderIsAllHead", "a\nb\n", {"p1.jpg", "p2.jpg"}, "a\nb\n"},
    {"EmptyTemplateGivesEmptyPage", "", {"p1.jpg"}, ""},
    {"NulByteEndsItsLineEarly", std::string("h\n\0x\n__IMAGE_NAME__\nt\n", 21), {"p1.jpg"},
        "h\ns_p1.jpg\nt\n"},
    {"HeadLineLongerThanAPieceStaysOneLine", kLongHead + "\n__IMAGE_NAME__\n" + kLongHead + "\n",
        {"p1.jpg"}, kLongHead + "\ns_p1.jpg\n" + kLongHead + "\n"},
    {"ItemLineLongerThanItsBufferIsFilledWhole", "h\n" + kLongItem + "\nt\n", {"p1.jpg", "p2.jpg"},
        "h\n" + std::string(1100, 'i') + "s_p1.jpg\n" + std::string(1100, 'i') + "s_p2.jpg\nt\n"},
};

INSTANTIATE_TEST_SUITE_P(Templates, LayoutTest, testing::ValuesIn(kLayouts),
    [](const testing::TestParamInfo<LayoutCase>& tpi) { return std::string(tpi.param.pszName); });

// The item line filled for pictures 1 to 6 of one run.
struct MarkerCase {
    const char* pszName;
    std::string strItemLine;
    std::vector<std::string> vecItems;
};

void PrintTo(const MarkerCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class MarkerTest : public GalleryFixture, public testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerTest, FilledPerPictureNumber)
{
    WriteTemplate(GetParam().strItemLine + "\n");
    GalleryState state;
    std::string strExpected;
    for (const std::string& strItem : GetParam().vecItems)
        strExpected += strItem + "\n";
    EXPECT_EQ(Run(state, {"1", "2", "3", "4", "5", "6"}), strExpected);
}

std::vector<std::string> Unchanged(const std::string& strLine)
{
    return std::vector<std::string>(6, strLine);
}

const std::string kText250(250, 't');

const MarkerCase kMarkers[] = {
    {"RepeatEverySecond", "[__SP_2_X__]", {"[]", "[X]", "[]", "[X]", "[]", "[X]"}},
    {"RepeatWithLeadingZeros", "__SP_003_X__", {"", "", "X", "", "", "X"}},
    {"RepeatEveryPicture", "a__SP_1_</tr><tr>__b", Unchanged("a</tr><tr>b")},
    {"RepeatUpTo999", "[__SP_999_X__]", Unchanged("[]")},
    {"RepeatTextMayHoldSingleUnderscores", "__SP_2_a_b__", {"", "a_b", "", "a_b", "", "a_b"}},
    {"RepeatEveryOccurrenceOfTheSameMarker", "__SP_2_X__-__SP_2_X__",
        {"-", "X-X", "-", "X-X", "-", "X-X"}},
    {"RepeatMarkersWithDifferentNumbers", "__SP_2_a__|__SP_3_b__",
        {"|", "a|", "|b", "a|", "|", "a|b"}},
    {"AlternateEveryPicture", "__SR_1_A__B__", {"A", "B", "A", "B", "A", "B"}},
    {"AlternateEverySecondIsAlwaysEven", "__SR_2_A__B__", {"", "B", "", "B", "", "B"}},
    {"AlternateEveryThird", "__SR_3_A__B__", {"", "", "A", "", "", "B"}},
    {"BothKinds", "<li class=\"__SR_1_odd__even__\">__SP_3_!__",
        {"<li class=\"odd\">", "<li class=\"even\">", "<li class=\"odd\">!", "<li class=\"even\">",
            "<li class=\"odd\">", "<li class=\"even\">!"}},
    {"RepeatZeroStays", "__SP_0_X__", Unchanged("__SP_0_X__")},
    {"Repeat1000Stays", "__SP_1000_X__", Unchanged("__SP_1000_X__")},
    {"RepeatWithoutNumberStays", "__SP_X__", Unchanged("__SP_X__")},
    {"RepeatUnclosedStays", "__SP_1_X", Unchanged("__SP_1_X")},
    {"RepeatEmptyTextStays", "__SP_1___", Unchanged("__SP_1___")},
    {"RepeatTextStartingWithUnderscoreStays", "__SP_1__X__", Unchanged("__SP_1__X__")},
    {"AlternateWithoutSecondStays", "__SR_1_A__ end", Unchanged("__SR_1_A__ end")},
    {"BrokenMarkerKeepsLaterOnesOfItsKind", "__SP_0_X__ __SP_1_Y__ __SR_1_A__B__",
        {"__SP_0_X__ __SP_1_Y__ A", "__SP_0_X__ __SP_1_Y__ B", "__SP_0_X__ __SP_1_Y__ A",
            "__SP_0_X__ __SP_1_Y__ B", "__SP_0_X__ __SP_1_Y__ A", "__SP_0_X__ __SP_1_Y__ B"}},
    {"MarkerClosingAtTheWindowEdge", "__SP_1_" + kText250 + "__", Unchanged(kText250)},
    {"MarkerClosingBeyondTheWindowStays", "__SP_1_" + kText250 + "t__",
        Unchanged("__SP_1_" + kText250 + "t__")},
};

INSTANTIATE_TEST_SUITE_P(Markers, MarkerTest, testing::ValuesIn(kMarkers),
    [](const testing::TestParamInfo<MarkerCase>& tpi) { return std::string(tpi.param.pszName); });

// Values of one converted picture and its source; the two files have known sizes and times.
struct ValueCase {
    const char* pszName;
    std::string strItemLine;
    std::string strExpected;  // see WithFolders
};

void PrintTo(const ValueCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ValueTest : public GalleryFixture, public testing::WithParamInterface<ValueCase> {
protected:
    void SetUp() override
    {
        GalleryFixture::SetUp();
        // Nine hours ahead of UTC, no summer time: a date that is not converted to local time
        // shows up as a different hour.
        const char* pszTz = std::getenv("TZ");
        m_bHadTz = pszTz != nullptr;
        m_strOldTz = m_bHadTz ? pszTz : "";
        setenv("TZ", "XST-9", 1);
        tzset();
    }

    void TearDown() override
    {
        if (m_bHadTz)
            setenv("TZ", m_strOldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        GalleryFixture::TearDown();
    }

    static void SetModified(const std::string& strPath, std::time_t tWhen)
    {
        const timeval times[2] = {{tWhen, 0}, {tWhen, 0}};
        ASSERT_EQ(utimes(strPath.c_str(), times), 0);
    }

    bool m_bHadTz = false;
    std::string m_strOldTz;
};

TEST_P(ValueTest, PlaceholderBecomesValue)
{
    WriteTemplate(GetParam().strItemLine + "\n");
    MakePicture("p1.jpg");
    SetModified(Picture("s_p1.jpg"), 1057363387);  // 2003-07-05 00:03:07 UTC = 09:03:07 here
    SetModified(
        Source("p1.jpg"), 1041346800);  // 2002-12-31 15:00:00 UTC = 2003-01-01 00:00:00 here
    GalleryState state;
    Add(state, "p1.jpg");
    EXPECT_EQ(Page(), WithFolders(GetParam().strExpected) + "\n");
}

const ValueCase kValues[] = {
    {"Name", "__IMAGE_NAME__", "s_p1.jpg"},
    {"File", "__IMAGE_FILE__", "<out>/s_p1.jpg"},
    {"NameWithoutExtension", "__IMAGE_NAMENOEXT__", "s_p1"},
    {"Size", "__IMAGE_SIZE__", "5"},
    {"LongDateHasNoLeadingZeros", "__IMAGE_LONG_DATE__", "2003/7/5 9:3:7"},
    {"ShortDate", "__IMAGE_SHORT_DATE__", "2003/7/5"},
    {"SourceName", "__IMAGE_ORG_NAME__", "p1.jpg"},
    {"SourceFile", "__IMAGE_ORG_FILE__", "<in>/p1.jpg"},
    {"SourceNameWithoutExtension", "__IMAGE_ORG_NAMENOEXT__", "p1"},
    {"SourceSize", "__IMAGE_ORG_SIZE__", "12"},
    {"SourceLongDate", "__IMAGE_ORG_LONG_DATE__", "2003/1/1 0:0:0"},
    {"SourceShortDate", "__IMAGE_ORG_SHORT_DATE__", "2003/1/1"},
    {"EveryOccurrenceAmidText", "<a href=\"__IMAGE_NAME__\">__IMAGE_NAME__ (__IMAGE_SIZE__)</a>",
        "<a href=\"s_p1.jpg\">s_p1.jpg (5)</a>"},
    {"TemplateTextIsNotEscaped", "<b>&amp; 'x' \"y\"</b> __IMAGE_NAME__",
        "<b>&amp; 'x' \"y\"</b> s_p1.jpg"},
};

INSTANTIATE_TEST_SUITE_P(Placeholders, ValueTest, testing::ValuesIn(kValues),
    [](const testing::TestParamInfo<ValueCase>& tpi) { return std::string(tpi.param.pszName); });

TEST_F(ValueTest, ValuesOfAMissingSource)
{
    WriteTemplate(
        "__IMAGE_ORG_SIZE__|__IMAGE_ORG_LONG_DATE__|__IMAGE_ORG_SHORT_DATE__|__IMAGE_ORG_NAME__\n");
    WriteFile(Picture("s_gone.jpg"), "12345");
    GalleryState state;
    EXPECT_TRUE(
        AddToGallery(state, Picture("s_gone.jpg").c_str(), Source("gone.jpg").c_str(), 1, false));
    // No status: the size says -1, the dates cannot be produced and stay.
    EXPECT_EQ(Page(), "-1|__IMAGE_ORG_LONG_DATE__|__IMAGE_ORG_SHORT_DATE__|gone.jpg\n");
}

// A source read before (as a run in shards tells it) gives the page what it was then, not what
// the file is now: a path made absolute when it was read, its size and its time; unknown values
// are as for a source whose status cannot be read.
TEST_F(ValueTest, SourceAsReadBeforeIsWhatThePageSays)
{
    WriteTemplate(
        "__IMAGE_ORG_NAME__|__IMAGE_ORG_FILE__|__IMAGE_ORG_NAMENOEXT__|__IMAGE_ORG_SIZE__|"
        "__IMAGE_ORG_LONG_DATE__|__IMAGE_ORG_SHORT_DATE__|__IMAGE_SIZE__\n");
    MakePicture("p1.jpg");
    SetModified(Source("p1.jpg"), 1041346800);
    const GallerySource read = ReadGallerySource("in/p1.jpg");
    EXPECT_EQ(read.strPath, Source("p1.jpg"));
    EXPECT_EQ(read.nBytes, 12);
    EXPECT_EQ(read.nModified, 1041346800);
    fs::remove(Source("p1.jpg"));
    const GallerySource unknown{Source("gone.jpg"), -1, -1};

    GalleryState state;
    EXPECT_TRUE(AddToGallery(state, Picture("s_p1.jpg").c_str(), read, 1, false));
    EXPECT_TRUE(AddToGallery(state, Picture("s_p1.jpg").c_str(), unknown, 1, false));
    EXPECT_EQ(Page(),
        WithFolders("p1.jpg|<in>/p1.jpg|p1|12|2003/1/1 0:0:0|2003/1/1|5\n"
                    "gone.jpg|<in>/gone.jpg|gone|-1|__IMAGE_ORG_LONG_DATE__|"
                    "__IMAGE_ORG_SHORT_DATE__|5\n"));
}

// Names come from outside and are escaped; what a name spells as a placeholder is still processed.
struct NameCase {
    const char* pszName;
    std::string strItemLine;
    std::string strSource;  // the converted picture is "s_" + this
    std::string strExpected;  // see WithFolders
};

void PrintTo(const NameCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class NameTest : public GalleryFixture, public testing::WithParamInterface<NameCase> {};

TEST_P(NameTest, NameIsPutIntoThePage)
{
    WriteTemplate(GetParam().strItemLine + "\n");
    MakePicture(GetParam().strSource);
    GalleryState state;
    Add(state, GetParam().strSource);
    EXPECT_EQ(Page(), WithFolders(GetParam().strExpected) + "\n");
}

const NameCase kNames[] = {
    {"MarkupCharactersEscaped", "<p title=\"__IMAGE_ORG_NAME__\">__IMAGE_NAMENOEXT__</p>",
        "a&b <1>.jpg", "<p title=\"a&amp;b &lt;1&gt;.jpg\">s_a&amp;b &lt;1&gt;</p>"},
    {"QuotesEscaped", "__IMAGE_NAME__", "q\"u'o.jpg", "s_q&quot;u&#39;o.jpg"},
    {"PathEscaped", "__IMAGE_ORG_FILE__", "x&y.jpg", "<in>/x&amp;y.jpg"},
    {"MultibyteNamePassesUnchanged", "__IMAGE_NAME__", "写真①.jpg", "s_写真①.jpg"},
    {"NameHoldingRepeatMarker", "__IMAGE_NAME__", "n__SP_1_X__.jpg", "s_nX.jpg"},
    {"NameHoldingLaterPlaceholder", "__IMAGE_NAME__", "__IMAGE_ORG_SIZE__.jpg", "s_12.jpg"},
    {"MarkerTextFromANameIsEscaped", "__IMAGE_ORG_NAME__", "x__SP_1_<b>__.jpg", "x&lt;b&gt;.jpg"},
    // Inside href and src a name is percent-encoded, then escaped; elsewhere only escaped.
    {"HashAndQueryStayPartOfTheLink",
        "<a href=\"__IMAGE_NAME__\"><img src='__IMAGE_NAME__'></a>__IMAGE_NAME__", "p#1?x=1.jpg",
        "<a href=\"s_p%231%3Fx%3D1.jpg\"><img src='s_p%231%3Fx%3D1.jpg'></a>s_p#1?x=1.jpg"},
    {"NameNeverBecomesAScheme", "<a class=x href=__IMAGE_ORG_NAME__>__IMAGE_ORG_NAME__</a>",
        "javascript:alert(1).jpg",
        "<a class=x href=javascript%3Aalert%281%29.jpg>javascript:alert(1).jpg</a>"},
    {"DriveLikeNameInSource", "<img SRC=\"__IMAGE_ORG_NAME__\" alt=\"__IMAGE_ORG_NAME__\">",
        "c:d&e.jpg", "<img SRC=\"c%3Ad%26e.jpg\" alt=\"c:d&amp;e.jpg\">"},
    {"MultibyteNameInLinkIsUtf8", "<img src=\"__IMAGE_NAME__\" title=\"__IMAGE_NAME__\">", "写.jpg",
        "<img src=\"s_%E5%86%99.jpg\" title=\"s_写.jpg\">"},
    {"PathInLinkKeepsItsSlashes", "<a href=\"file://__IMAGE_ORG_FILE__\">x</a>", "a b.jpg",
        "<a href=\"file://<in>/a%20b.jpg\">x</a>"},
    {"AttributeAfterALinkIsNotALink", "<a href=\"x\" title=\"__IMAGE_NAME__\">", "a b.jpg",
        "<a href=\"x\" title=\"s_a b.jpg\">"},
    // 950 bytes of item line grow to 1500 once escaped
    {"FilledLineLongerThanTheItemLineBuffer", Repeat("__IMAGE_ORG_NAME__;", 50), "a&b&c&d&e.jpg",
        Repeat("a&amp;b&amp;c&amp;d&amp;e.jpg;", 50)},
};

INSTANTIATE_TEST_SUITE_P(Names, NameTest, testing::ValuesIn(kNames),
    [](const testing::TestParamInfo<NameCase>& tpi) { return std::string(tpi.param.pszName); });

using RunTest = GalleryFixture;

TEST_F(RunTest, PageOnDiskAfterEachCall)
{
    WriteTemplate("<ol>\n<li>__IMAGE_NAME__</li>\n</ol>\n");
    GalleryState state;
    state.bFirstCall = true;
    std::string strExpected = "<ol>\n";
    for (const char* pszName : {"1.jpg", "2.jpg", "3.jpg"}) {
        MakePicture(pszName);
        Add(state, pszName);
        strExpected += "<li>s_" + std::string(pszName) + "</li>\n";
        EXPECT_EQ(Page(), strExpected) << "after " << pszName;
    }
    Add(state, "3.jpg", true);
    EXPECT_EQ(Page(), strExpected + "</ol>\n");
}

// Pictures browsers cannot show are linked by their names in place of a thumbnail, and the page
// says why once; the others keep their lines.
TEST_F(RunTest, PicturesBrowsersCannotShowAreLinkedByName)
{
    WriteTemplate("<ul>\n<li><a href=\"__IMAGE_NAME__\"><img src=\"__IMAGE_NAME__\" "
                  "alt=\"\"></a></li>\n</ul>\n");
    GalleryState state;
    for (const char* pszName : {"a.jpg", "b.tif", "c.HEIC", "d.webp"})
        MakePicture(pszName);

    const std::string strPage = Run(state, {"a.jpg", "b.tif", "c.HEIC", "d.webp"});

    EXPECT_EQ(strPage,
        "<ul>\n<li><a href=\"s_a.jpg\"><img src=\"s_a.jpg\" alt=\"\"></a></li>\n"
            + std::string(kNamesOnlyLine)
            + "\n<li><a href=\"s_b.tif\"><span class=\"file\">s_b.tif</span></a></li>\n"
              "<li><a href=\"s_c.HEIC\"><span class=\"file\">s_c.HEIC</span></a></li>\n"
              "<li><a href=\"s_d.webp\"><img src=\"s_d.webp\" alt=\"\"></a></li>\n</ul>\n");
    // A new page says it again.
    EXPECT_EQ(Run(state, {"b.tif"}),
        "<ul>\n" + std::string(kNamesOnlyLine)
            + "\n<li><a href=\"s_b.tif\"><span class=\"file\">s_b.tif</span></a></li>\n</ul>\n");
}

TEST_F(RunTest, PageDeletedMidRunHoldsOnlyLaterLines)
{
    WriteTemplate("<ol>\n<li>__IMAGE_NAME__ __SP_2_even__</li>\n</ol>\n");
    GalleryState state;
    state.bFirstCall = true;
    MakePicture("1.jpg");
    MakePicture("2.jpg");
    MakePicture("3.jpg");
    Add(state, "1.jpg");
    Add(state, "2.jpg");
    fs::remove(PagePath());
    Add(state, "3.jpg");
    EXPECT_EQ(Page(), "<li>s_3.jpg </li>\n");
    Add(state, "3.jpg", true);
    EXPECT_EQ(Page(), "<li>s_3.jpg </li>\n</ol>\n");
}

TEST_F(RunTest, NextRunStartsAFreshPage)
{
    WriteTemplate("h\n__IMAGE_NAME__ __SR_1_odd__even__\nt\n");
    GalleryState state;
    EXPECT_EQ(
        Run(state, {"a.jpg", "b.jpg", "c.jpg"}), "h\ns_a.jpg odd\ns_b.jpg even\ns_c.jpg odd\nt\n");
    // The numbering starts again: the second run's first picture is odd.
    EXPECT_EQ(Run(state, {"d.jpg", "e.jpg"}), "h\ns_d.jpg odd\ns_e.jpg even\nt\n");
    // A run whose template has no item line does not reuse the previous run's item line.
    WriteTemplate("just\ntext\n", 2);
    EXPECT_EQ(Run(state, {"f.jpg"}, 2), "just\ntext\n");
    // Nor does a run without a template.
    EXPECT_EQ(Run(state, {"g.jpg"}, 3), "");
}

// A page above the pictures (a tree's output folder) is written there alone and names each
// picture by its path from there: escaped in text, percent-encoded part by part in links. The
// folder may be typed relative and with or without its final '/'; a picture outside it is named
// by its file name; the source is always named by its own name.
TEST_F(RunTest, PageAboveThePicturesNamesThemByTheirPaths)
{
    WriteTemplate("h\n<a href=\"__IMAGE_NAME__\">__IMAGE_NAMENOEXT__ __IMAGE_ORG_NAME__</a>\nt\n");
    fs::create_directories(m_dir / "out/a b/c&d");
    fs::create_directories(m_dir / "elsewhere");
    for (const std::string& strPageFolder :
        std::vector<std::string>{"out", "out/", (m_dir / "out").string()}) {
        SCOPED_TRACE(strPageFolder);
        GalleryState state;
        state.strPageFolder = strPageFolder;
        const std::string strNested = Picture("a b/c&d/p#1.jpg");
        const std::string strOutside = (m_dir / "elsewhere/q.jpg").string();
        for (const std::string& strPath : {Picture("top.jpg"), strNested, strOutside}) {
            WriteFile(strPath, "12345");
            EXPECT_TRUE(AddToGallery(state, strPath.c_str(), Source("src.jpg").c_str(), 1, false));
        }
        EXPECT_TRUE(AddToGallery(state, strOutside.c_str(), Source("src.jpg").c_str(), 1, true));

        EXPECT_EQ(Page(),
            "h\n<a href=\"top.jpg\">top src.jpg</a>\n"
            "<a href=\"a%20b/c%26d/p%231.jpg\">a b/c&amp;d/p#1 src.jpg</a>\n"
            "<a href=\"q.jpg\">q src.jpg</a>\nt\n");
        EXPECT_FALSE(fs::exists(m_dir / "out/a b/c&d/index.htm"));
        EXPECT_FALSE(fs::exists(m_dir / "elsewhere/index.htm"));
    }
}

TEST_F(RunTest, FinalCallAloneGivesPageWithoutItems)
{
    WriteTemplate("h\n__IMAGE_NAME__\nt\n");
    MakePicture("1.jpg");
    GalleryState state;
    state.bFirstCall = true;
    Add(state, "1.jpg", true);
    EXPECT_EQ(Page(), "h\nt\n");
}

TEST_F(RunTest, UnwritablePageIsReported)
{
    WriteTemplate("h\n__IMAGE_NAME__\nt\n");
    GalleryState state;
    const std::string strPicture = (m_dir / "missing" / "s_1.jpg").string();
    EXPECT_FALSE(AddToGallery(state, strPicture.c_str(), Source("1.jpg").c_str(), 1, false));
    EXPECT_FALSE(AddToGallery(state, strPicture.c_str(), Source("1.jpg").c_str(), 1, true));
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
    EXPECT_TRUE(AddToGallery(state, nullptr, nullptr, 1, false));
}

// A disk that fills while the page grows: the item that could not be written whole is reported.
// Run in a child, where the file-size limit cannot reach the other tests.
TEST_F(RunTest, PageCutShortByAFullDiskIsReported)
{
    WriteTemplate("head line\n<a href=\"__IMAGE_NAME__\">__IMAGE_NAME__</a>\ntail\n");
    MakePicture("1.jpg");
    MakePicture("2.jpg");
    const std::string strPicture1 = (m_dir / "out" / "s_1.jpg").string();
    const std::string strPicture2 = (m_dir / "out" / "s_2.jpg").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a short write and EFBIG, as on a full disk
        const rlimit limit{30, 30};  // the head (10 bytes) and a part of the first item
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(3);
        GalleryState state;
        state.bFirstCall = true;
        const bool bFirst
            = AddToGallery(state, strPicture1.c_str(), Source("1.jpg").c_str(), 1, false);
        state.bFirstCall = false;
        const bool bSecond
            = AddToGallery(state, strPicture2.c_str(), Source("2.jpg").c_str(), 1, false);
        _exit(!bFirst && !bSecond ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "a page cut short was reported as written";
    EXPECT_LE(fs::file_size(PagePath()), 30u);
}

// A new run's page replaces the old one only once its first lines are complete: a disk too full
// for them leaves a complete old page as it was, and a page hard-linked to another file is
// replaced, never written through to that file. Run in a child, where the file-size limit
// cannot reach the other tests.
TEST_F(RunTest, OldPageStaysWholeUntilTheNewOneIsWritten)
{
    WriteTemplate("head line of the page\n<a href=\"__IMAGE_NAME__\">__IMAGE_NAME__</a>\ntail\n");
    const std::string strOld = "an old page, complete\n";
    WriteFile(PagePath(), strOld);
    ASSERT_EQ(::link(PagePath().c_str(), (m_dir / "other.htm").c_str()), 0);
    MakePicture("1.jpg");
    const std::string strPicture = (m_dir / "out" / "s_1.jpg").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a short write and EFBIG, as on a full disk
        const rlimit limit{10, 10};  // less than the head
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(3);
        GalleryState state;
        state.bFirstCall = true;
        const bool bAdded
            = AddToGallery(state, strPicture.c_str(), Source("1.jpg").c_str(), 1, false);
        _exit(bAdded ? 1 : 0);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "a page that could not be written was reported written";
    EXPECT_EQ(Page(), strOld);
    for (const auto& entry : fs::directory_iterator(PagePath().parent_path()))
        EXPECT_NE(entry.path().filename().string().rfind(".glaro-", 0), 0U) << entry.path();

    GalleryState state;
    Run(state, {"1.jpg"});
    EXPECT_EQ(Page(), "head line of the page\n<a href=\"s_1.jpg\">s_1.jpg</a>\ntail\n");
    EXPECT_EQ(ReadFile(m_dir / "other.htm"), strOld);
}

// The page is written where the run puts it: a link at its name is replaced, never followed.
TEST_F(RunTest, LinkAtThePageNameIsReplacedNotFollowed)
{
    WriteTemplate("h\n__IMAGE_NAME__\nt\n");
    WriteFile(m_dir / "victim.txt", "keep");
    fs::create_symlink(m_dir / "victim.txt", PagePath());
    GalleryState state;
    Run(state, {"1.jpg"});
    EXPECT_EQ(ReadFile(m_dir / "victim.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(PagePath()));
    EXPECT_EQ(Page(), "h\ns_1.jpg\nt\n");
}

// Only a regular template of reasonable size is read: a pipe would block, a device never end.
TEST_F(RunTest, TemplateMustBeARegularFileOfSaneSize)
{
    EXPECT_FALSE(IsTemplateUsable(1));
    ASSERT_EQ(mkfifo((m_dir / "template1.html").c_str(), 0666), 0);
    fs::create_symlink("/dev/zero", m_dir / "template2.html");
    {
        std::ofstream big(m_dir / "template3.html", std::ios::binary);
        big.seekp((std::streamoff{16} << 20));
        big << 'x';  // one byte over 16 MiB
    }
    for (const int nTemplate : {1, 2, 3}) {
        EXPECT_FALSE(IsTemplateUsable(nTemplate)) << nTemplate;
        GalleryState state;
        MakePicture("1.jpg");
        Add(state, "1.jpg", false, nTemplate);  // no template: an empty page, and no hang
        EXPECT_EQ(Page(), "") << nTemplate;
    }
    WriteTemplate("h\n__IMAGE_NAME__\n", 4);
    EXPECT_TRUE(IsTemplateUsable(4));
}

// A date after 2038 is a date like any other.
TEST_F(RunTest, DateAfter2038IsFilledIn)
{
    WriteTemplate("__IMAGE_ORG_SHORT_DATE__\n");
    MakePicture("1.jpg");
    const timespec times[2] = {{4102488000, 0}, {4102488000, 0}};  // 2100-01-01 12:00 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, Source("1.jpg").c_str(), times, 0), 0);
    GalleryState state;
    Add(state, "1.jpg");
    EXPECT_EQ(Page(), "2100/1/1\n");
}

// The templates that ship with the program: every marker in them is well formed, and the page
// stays balanced whatever the number of pictures (a table row left open by its last picture is
// closed by the tail).
class ShippedTemplateTest : public GalleryFixture, public testing::WithParamInterface<int> {};

std::size_t Count(const std::string& strText, const std::string& strWhat)
{
    std::size_t nCount = 0;
    for (std::size_t nPos = strText.find(strWhat); nPos != std::string::npos;
         nPos = strText.find(strWhat, nPos + 1))
        ++nCount;
    return nCount;
}

TEST_P(ShippedTemplateTest, EveryPlaceholderFilledAndTagsBalanced)
{
    const std::string strName = "template" + std::to_string(GetParam()) + ".html";
    WriteTemplate(ReadFile(fs::path(GLARO_TEMPLATE_DIR) / strName), GetParam());
    for (int nPictures : {1, 4, 5, 8}) {
        std::vector<std::string> vecNames;
        for (int i = 1; i <= nPictures; ++i)
            vecNames.push_back("p" + std::to_string(i) + ".jpg");
        GalleryState state;
        const std::string strPage = Run(state, vecNames, GetParam());
        SCOPED_TRACE(strName + " with " + std::to_string(nPictures) + " pictures");
        EXPECT_EQ(strPage.rfind("<!DOCTYPE html>\n", 0), 0u);
        EXPECT_EQ(strPage.substr(strPage.size() - 8), "</html>\n");
        EXPECT_EQ(Count(strPage, "__"), 0u) << strPage;
        EXPECT_EQ(Count(strPage, "s_p" + std::to_string(nPictures) + ".jpg\""),
            Count(strPage, "s_p1.jpg\""));
        for (const char* pszTag : {"tr", "td", "li", "ol", "figure", "table", "div", "a", "span"}) {
            const std::string strTag = pszTag;
            EXPECT_EQ(Count(strPage, "<" + strTag + ">") + Count(strPage, "<" + strTag + " "),
                Count(strPage, "</" + strTag + ">"))
                << "<" << strTag << ">";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedTemplateTest, testing::Values(1, 2, 3));

class FakeOpener : public IPageOpener {
public:
    void OpenPage(const std::string& strPath) override { m_vecOpened.push_back(strPath); }
    void Warn(const std::string& strText, const std::string& strCaption) override
    {
        m_vecWarnings.push_back(strText + "|" + strCaption);
    }
    std::vector<std::string> m_vecOpened;
    std::vector<std::string> m_vecWarnings;
};

using OpenTest = GalleryFixture;

TEST_F(OpenTest, ExistingPageIsOpened)
{
    WriteFile(PagePath(), "<p>");
    FakeOpener opener;
    OpenGallery(PagePath().c_str(), opener);
    EXPECT_EQ(opener.m_vecOpened, std::vector<std::string>{PagePath().string()});
    EXPECT_TRUE(opener.m_vecWarnings.empty());
}

TEST_F(OpenTest, MissingPageWarns)
{
    const std::string kWarning
        = "出力先のHTMLファイルが見つかりません。画像が変換されなかった可能性があります。"
          "|画像のプレビュー";
    const std::string strMissing = PagePath().string();
    for (const char* pszPath : {strMissing.c_str(), "", static_cast<const char*>(nullptr)}) {
        FakeOpener opener;
        OpenGallery(pszPath, opener);
        EXPECT_TRUE(opener.m_vecOpened.empty());
        EXPECT_EQ(opener.m_vecWarnings, std::vector<std::string>{kWarning});
    }
}

TEST(GalleryPagePathTest, SeparatorAddedOnlyWhenMissing)
{
    EXPECT_EQ(GalleryPagePath("/out"), "/out/index.htm");
    EXPECT_EQ(GalleryPagePath("/out/"), "/out/index.htm");
    EXPECT_EQ(GalleryPagePath("rel/dir"), "rel/dir/index.htm");
}

// ---- the outputs of a picture ----

struct VariantCase {
    const char* pszName;
    std::string strItemLine;
    std::vector<GalleryVariant> vecVariants;  // paths below out/
    std::string strExpected;
};

void PrintTo(const VariantCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class VariantPlaceholderTest : public GalleryFixture,
                               public testing::WithParamInterface<VariantCase> {};

TEST_P(VariantPlaceholderTest, OutputsBecomeTheirValues)
{
    const VariantCase& c = GetParam();
    WriteTemplate(c.strItemLine + "\n");
    MakePicture("p1.jpg");
    GalleryState state;
    for (GalleryVariant variant : c.vecVariants) {
        variant.strPath = Picture(variant.strPath);
        state.vecVariants.push_back(std::move(variant));
    }
    state.strPageFolder = (m_dir / "out").string();
    Add(state, "p1.jpg");
    EXPECT_EQ(Page(), c.strExpected + "\n");
}

const VariantCase kVariantCases[] = {
    {"SrcsetInOrderWithWidths", "<img srcset=\"__VARIANT_SRCSET__\">",
        {{"s_p1.jpg", 400, 300}, {"big/s_p1.jpg", 1200, 900}},
        "<img srcset=\"s_p1.jpg 400w, big/s_p1.jpg 1200w\">"},
    {"UnknownWidthLeftOutOfTheSrcset", "__VARIANT_SRCSET__", {{"a.jpg", 0, 0}, {"b.jpg", 20, 10}},
        "b.jpg 20w"},
    {"PathWidthHeightOfTheNth",
        "<img src=\"__VARIANT_PATH_2__\" width=\"__VARIANT_WIDTH_2__\" "
        "height=\"__VARIANT_HEIGHT_2__\"> __VARIANT_PATH_1__",
        {{"a.jpg", 10, 5}, {"m/b.jpg", 20, 11}},
        "<img src=\"m/b.jpg\" width=\"20\" height=\"11\"> a.jpg"},
    {"BeyondTheOutputsTheLast", "__VARIANT_PATH_9__ __VARIANT_WIDTH_3__",
        {{"a.jpg", 10, 5}, {"b.jpg", 20, 10}}, "b.jpg 20"},
    {"NamesEncodedInUrlsEscapedInText",
        "<a href=\"__VARIANT_PATH_1__\">__VARIANT_PATH_1__</a> __VARIANT_SRCSET__",
        {{"a b&c.jpg", 10, 5}}, "<a href=\"a%20b%26c.jpg\">a b&amp;c.jpg</a> a%20b%26c.jpg 10w"},
    {"OtherNamesLeftAsWritten", "__VARIANT_PATH_0__ __VARIANT_SIZE__ __VARIANT_PATH_1__",
        {{"a.jpg", 10, 5}}, "__VARIANT_PATH_0__ __VARIANT_SIZE__ a.jpg"},
    {"NoOutputsLeaveThemAsWritten", "__VARIANT_SRCSET__ __IMAGE_NAME__", {},
        "__VARIANT_SRCSET__ s_p1.jpg"},
};
INSTANTIATE_TEST_SUITE_P(Variants, VariantPlaceholderTest, testing::ValuesIn(kVariantCases),
    [](const testing::TestParamInfo<VariantCase>& tpi) { return std::string(tpi.param.pszName); });

}  // namespace
