// SPDX-License-Identifier: GPL-3.0-or-later
// Runs of the conversion engine over real folders, pictures and gallery templates, with a
// recording front end.

#include "converter/ConvertEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include "EngineFixtures.h"
#include "FakeHost.h"
#include "gallery/Gallery.h"
#include "imaging/AbandonedDecodes.h"
#include "imaging/Bitmap.h"
#include "imaging/OutputPath.h"
#include "imaging/PictureFormats.h"
#include "imaging/Resampler.h"
#include "imaging/SavePicture.h"

namespace {

using test_cases::PrintTo;

using Icon = IConvertHost::Icon;

const RecordedMessage kNoInput{
    Icon::Error, "入力フォルダが設定されていません。", "入力フォルダの指定"};
const RecordedMessage kNoOutput{
    Icon::Error, "出力フォルダが設定されていません。", "出力フォルダの指定"};
const RecordedMessage kCreateOutput{
    Icon::Question, "出力先フォルダが見つかりません。新規に作成しますか？", "出力先フォルダの確認"};
const RecordedMessage kOutputIsFile{Icon::Error,
    "出力先に同じ名前のファイルがあります。フォルダを指定してください。", "出力フォルダの指定"};
const RecordedMessage kNoTemplate{
    Icon::Error, "HTMLファイル生成用のテンプレートファイルが見つかりません。", "HTMLの生成"};
const RecordedMessage kInputMissing{
    Icon::Error, "入力フォルダが見つかりません。", "入力フォルダの指定"};
const RecordedMessage kPageIncomplete{
    Icon::Error, "HTMLファイルを最後まで書き込めませんでした。", "HTMLの生成"};
const RecordedMessage kNoPage{Icon::Warning,
    "出力先のHTMLファイルが見つかりません。画像が変換されなかった可能性があります。",
    "画像のプレビュー"};

RecordedMessage Failures(int nCount)
{
    return {Icon::Error, std::to_string(nCount) + " 件の変換に失敗したファイルがあります。",
        "変換エラー"};
}

std::string Item(const std::string& strName)
{
    return "<p>" + strName + "</p>";
}

// A temporary current directory with the folders "in" and "out" and settings that point at them.
class RunTest : public InOutFolderTest {
protected:
    void SetUp() override
    {
        InOutFolderTest::SetUp();
        m_settings.strInputFolder = In();
        m_settings.strOutputFolder = Out();
        m_settings.vecTemplateFolders.clear();  // only the temporary folder's own templates
    }

    void AddPictures(const std::vector<std::string>& vecNames)
    {
        for (const std::string& strName : vecNames) {
            const std::string strExt = std::filesystem::path(strName).extension().string();
            const char* pszFormat = strExt == ".jpg" ? "JPEG"
                : strExt == ".ico"                   ? "ICO"
                : strExt == ".png"                   ? "PNG"
                                                     : "BMP";
            ASSERT_TRUE(WritePicture(In(strName), 24, 16, pszFormat)) << strName;
        }
    }

    void UseGallery(bool bOpenAfter)
    {
        ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));
        m_settings.bMakeHtml = true;
        m_settings.nTemplate = 1;
        m_settings.bOpenAfter = bOpenAfter;
    }

    int Run(const std::vector<std::string>* pList = nullptr)
    {
        return RunConversion(m_settings, pList, m_gallery, m_host);
    }

    ConvertSettings m_settings;
    GalleryState m_gallery;
    CFakeHost m_host;
};

// ---- checks before the progress window ----

struct Scenario {
    ConvertSettings& settings;
    const CTempDir& tmp;
    std::vector<std::string>& vecList;
    bool& bListMode;
};

struct CheckCase {
    const char* pszName;
    void (*pfnArrange)(Scenario&);
    std::vector<bool> vecAnswers;
    std::vector<RecordedMessage> vecExpected;
    int nResult;
    bool bProgress;  // the progress window was shown
    const char* pszMustExist;  // relative to the temporary folder; may be null
    const char* pszMustNotExist;
};

class RunChecksTest : public RunTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(RunChecksTest, EndsOrGoesOnAsTheChecksSay)
{
    const CheckCase& c = GetParam();
    AddPictures({"a.bmp"});
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));
    std::vector<std::string> vecList;
    bool bListMode = false;
    Scenario scenario{m_settings, m_tmp, vecList, bListMode};
    c.pfnArrange(scenario);
    m_host.m_deqAnswers.assign(c.vecAnswers.begin(), c.vecAnswers.end());
    m_gallery.bFirstCall = false;

    EXPECT_EQ(Run(bListMode ? &vecList : nullptr), c.nResult);

    EXPECT_EQ(m_host.m_vecMessages, c.vecExpected);
    EXPECT_TRUE(m_gallery.bFirstCall) << "every run starts a new page";
    const bool bBegun = !m_host.m_vecEvents.empty()
        && std::find(m_host.m_vecEvents.begin(), m_host.m_vecEvents.end(), "begin")
            != m_host.m_vecEvents.end();
    EXPECT_EQ(bBegun, c.bProgress);
    if (c.pszMustExist != nullptr) {
        EXPECT_TRUE(PathExists(m_tmp / c.pszMustExist)) << c.pszMustExist;
    }
    if (c.pszMustNotExist != nullptr) {
        EXPECT_FALSE(PathExists(m_tmp / c.pszMustNotExist)) << c.pszMustNotExist;
    }
}

const CheckCase kCheckCases[] = {
    {"EmptyInputFolderShowsOnlyItsMessage",
        [](Scenario& s) {
            s.settings.strInputFolder.clear();
            s.settings.strOutputFolder.clear();
            s.settings.bMakeHtml = true;
            s.settings.nTemplate = 3;
        },
        {}, {kNoInput}, -1, false, nullptr, nullptr},
    {"EmptyOutputFolder", [](Scenario& s) { s.settings.strOutputFolder.clear(); }, {}, {kNoOutput},
        -1, false, nullptr, nullptr},
    {"ListWithoutRenameNeedsOutputFolder",
        [](Scenario& s) {
            s.bListMode = true;
            s.vecList = {s.tmp / "in/a.bmp"};
            s.settings.strOutputFolder.clear();
            s.settings.strAddedText = "s_";
        },
        {}, {kNoOutput}, -1, false, nullptr, "in/s_a.bmp"},
    {"ListRenameWithoutTextNeedsOutputFolder",
        [](Scenario& s) {
            s.bListMode = true;
            s.vecList = {s.tmp / "in/a.bmp"};
            s.settings.strOutputFolder.clear();
            s.settings.bRename = true;
        },
        {}, {kNoOutput}, -1, false, nullptr, nullptr},
    {"MissingOutputFolderAnsweredNo",
        [](Scenario& s) { s.settings.strOutputFolder = s.tmp / "new"; }, {false}, {kCreateOutput},
        -1, false, nullptr, "new"},
    {"MissingOutputFolderAnsweredYesIsCreated",
        [](Scenario& s) { s.settings.strOutputFolder = s.tmp / "new"; }, {true}, {kCreateOutput}, 0,
        true, "new/a.bmp", nullptr},
    {"MissingNestedOutputFolderIsCreatedLevelByLevel",
        [](Scenario& s) { s.settings.strOutputFolder = s.tmp / "new/deeper/deepest"; }, {true},
        {kCreateOutput}, 0, true, "new/deeper/deepest/a.bmp", nullptr},
    {"OutputPathNamingAFileIsRefusedBeforeAnyQuestion",
        [](Scenario& s) { s.settings.strOutputFolder = s.tmp / "template1.html"; }, {true},
        {kOutputIsFile}, -1, false, nullptr, nullptr},
    {"OutputPathNamingALinkToNowhereIsRefused",
        [](Scenario& s) {
            std::filesystem::create_symlink(s.tmp / "nowhere", s.tmp / "dangling");
            s.settings.strOutputFolder = s.tmp / "dangling";
        },
        {true}, {kOutputIsFile}, -1, false, nullptr, "nowhere"},
    {"TemplateMissing",
        [](Scenario& s) {
            s.settings.bMakeHtml = true;
            s.settings.nTemplate = 2;
        },
        {}, {kNoTemplate}, -1, false, nullptr, "out/a.bmp"},
    // A missing input folder is said before anything is asked or made.
    {"InputFolderMissingEndsWithAMessage",
        [](Scenario& s) {
            s.settings.strInputFolder = s.tmp / "none";
            s.settings.strOutputFolder = s.tmp / "new";
            s.settings.bMakeHtml = true;
        },
        {true}, {kInputMissing}, -1, false, nullptr, "new"},
    {"InputWithOnlySubfoldersEndsSilently",
        [](Scenario& s) {
            std::filesystem::remove(s.tmp / "in/a.bmp");
            std::filesystem::create_directories(s.tmp / "in/sub/deeper");
            std::filesystem::copy_file(s.tmp / "template1.html", s.tmp / "in/sub/x.bmp");
        },
        {}, {}, 0, false, nullptr, "out/x.bmp"},
    {"InputWithOnlySubfoldersStillChecksTheTemplate",
        [](Scenario& s) {
            std::filesystem::remove(s.tmp / "in/a.bmp");
            std::filesystem::create_directories(s.tmp / "in/sub");
            s.settings.bMakeHtml = true;
            s.settings.nTemplate = 3;
        },
        {}, {kNoTemplate}, -1, false, nullptr, nullptr},
    {"EmptyDroppedListEndsSilently",
        [](Scenario& s) {
            s.bListMode = true;
            s.settings.strInputFolder.clear();
        },
        {}, {}, 0, false, nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, RunChecksTest, testing::ValuesIn(kCheckCases), test_cases::CaseName());

// ---- output folders that cannot be made ----

struct CreateFailureCase {
    const char* pszName;
    std::string (*pfnOutput)(const std::string& strTmp);  // the output folder asked for
    std::string (*pfnLevel)(const std::string& strTmp);  // the level named in the message
    const char* pszReason;
};

class RunCreateFailureTest : public RunTest,
                             public testing::WithParamInterface<CreateFailureCase> {};

TEST_P(RunCreateFailureTest, SaysWhichLevelAndWhyAndConvertsNothing)
{
    const CreateFailureCase& c = GetParam();
    AddPictures({"a.bmp"});
    ASSERT_TRUE(WriteText(m_tmp / "file", "a file, not a folder"));
    m_settings.strOutputFolder = c.pfnOutput(m_tmp.Path());
    m_host.m_deqAnswers = {true};

    EXPECT_EQ(Run(), -1);

    const RecordedMessage failed{Icon::Error,
        "出力先フォルダ「" + c.pfnLevel(m_tmp.Path()) + "」を作成できませんでした。" + c.pszReason,
        "出力先フォルダの確認"};
    EXPECT_EQ(m_host.m_vecMessages, (std::vector<RecordedMessage>{kCreateOutput, failed}));
    EXPECT_EQ(std::find(m_host.m_vecEvents.begin(), m_host.m_vecEvents.end(), "begin"),
        m_host.m_vecEvents.end());
    EXPECT_EQ(ListNames(m_tmp.Path()), (std::vector<std::string>{"file", "in", "out"}));
}

const CreateFailureCase kCreateFailureCases[] = {
    {"FileInTheMiddleOfThePath", [](const std::string& t) { return t + "/file/sub/deeper"; },
        [](const std::string& t) { return t + "/file"; }, "同じ名前のファイルがあります。"},
    {"NameTooLong", [](const std::string& t) { return t + "/" + std::string(300, 'x') + "/sub"; },
        [](const std::string& t) { return t + "/" + std::string(300, 'x'); }, "名前が長すぎます。"},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCreateFailureTest, testing::ValuesIn(kCreateFailureCases), test_cases::CaseName());

// ---- "~" in the folder fields ----

// HOME set to the temporary folder for one test.
class HomeInTemp {
public:
    explicit HomeInTemp(const std::string& strHome)
    {
        if (const char* pszOld = std::getenv("HOME"))
            m_strOld = pszOld;
        setenv("HOME", strHome.c_str(), 1);
    }
    ~HomeInTemp() { setenv("HOME", m_strOld.c_str(), 1); }
    HomeInTemp(const HomeInTemp&) = delete;
    HomeInTemp& operator=(const HomeInTemp&) = delete;

private:
    std::string m_strOld;
};

struct HomeCase {
    const char* pszName;
    const char* pszInput;
    const char* pszOutput;
    const char* pszWritten;  // relative to the temporary folder
};

class RunHomeTest : public RunTest, public testing::WithParamInterface<HomeCase> {};

TEST_P(RunHomeTest, LeadingTildeMeansTheHomeFolder)
{
    const HomeCase& c = GetParam();
    AddPictures({"a.bmp"});
    const HomeInTemp home(m_tmp.Path());
    MakeDir(m_tmp / "sub");
    const CCurrentDir cwd(m_tmp / "sub");  // a "~" taken as a plain name would land here
    m_settings.strInputFolder = c.pszInput;
    m_settings.strOutputFolder = c.pszOutput;
    m_host.m_deqAnswers = {true};

    EXPECT_EQ(Run(), 0);

    EXPECT_TRUE(PathExists(m_tmp / c.pszWritten)) << c.pszWritten;
    EXPECT_TRUE(ListNames(m_tmp / "sub").empty());
}

const HomeCase kHomeCases[] = {
    {"NewNestedOutputUnderHome", "~/in", "~/glaro-out/2024", "glaro-out/2024/a.bmp"},
    {"ExistingOutputUnderHome", "~/in/", "~/out", "out/a.bmp"},
    {"HomeItselfAsOutput", "~/in", "~", "a.bmp"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunHomeTest, testing::ValuesIn(kHomeCases), test_cases::CaseName());

// ---- where the template comes from ----

struct TemplateCase {
    const char* pszName;
    std::vector<std::string> vecHolders;  // "." (the current folder), "data", "installed"
    const char* pszUsed;  // whose item line the page shows
};

class RunTemplateTest : public RunTest, public testing::WithParamInterface<TemplateCase> {};

TEST_P(RunTemplateTest, CurrentFolderFirstThenTheSearchFoldersInOrder)
{
    const TemplateCase& c = GetParam();
    AddPictures({"a.bmp"});
    MakeDir(m_tmp / "data");
    MakeDir(m_tmp / "installed");
    for (const std::string& strHolder : c.vecHolders)
        ASSERT_TRUE(WriteTemplate(m_tmp / strHolder, 2, strHolder + ":__IMAGE_NAME__"));
    m_settings.vecTemplateFolders = {m_tmp / "data", m_tmp / "installed"};
    m_settings.bMakeHtml = true;
    m_settings.nTemplate = 2;

    EXPECT_EQ(Run(), 0);

    EXPECT_TRUE(m_host.m_vecMessages.empty());
    EXPECT_EQ(Lines(ReadBytes(Out("index.htm"))),
        (std::vector<std::string>{
            kTemplateHead, std::string(c.pszUsed) + ":a.bmp", kTemplateTail}));
}

const TemplateCase kTemplateCases[] = {
    {"CurrentFolderWins", {".", "data", "installed"}, "."},
    {"DataFolderBeforeInstalled", {"data", "installed"}, "data"},
    {"InstalledWhenOnlyThere", {"installed"}, "installed"},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, RunTemplateTest, testing::ValuesIn(kTemplateCases), test_cases::CaseName());

TEST(TemplateFoldersTest, DataFolderThenInstalledThenProgramFolder)
{
    const char* pszOld = std::getenv("XDG_DATA_HOME");
    const std::string strOld = pszOld != nullptr ? pszOld : "";
    setenv("XDG_DATA_HOME", "/x/data", 1);
    const std::vector<std::string> vecFolders = TemplateFolders();
    if (pszOld != nullptr)
        setenv("XDG_DATA_HOME", strOld.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");

    ASSERT_EQ(vecFolders.size(), 3U);
    EXPECT_EQ(vecFolders[0], "/x/data/glaro");
    EXPECT_TRUE(vecFolders[1].ends_with("/share/glaro")) << vecFolders[1];
    EXPECT_EQ(
        vecFolders[2], std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
}

// ---- folder mode ----

TEST_F(RunTest, FolderRunStepsThroughEveryFileInNameOrder)
{
    AddPictures({"b.png", ".hidden.bmp", "a.jpg"});
    ASSERT_TRUE(WriteText(In("notes.txt"), "not a picture"));
    ASSERT_TRUE(MakeDir(In("sub")));
    AddPictures({"sub/inner.bmp"});

    EXPECT_EQ(Run(), 0);

    EXPECT_TRUE(m_host.m_vecMessages.empty());
    EXPECT_EQ(m_host.m_vecFiles,
        (std::vector<std::string>{".hidden.bmp", "a.jpg", "b.png", "notes.txt"}));
    EXPECT_EQ(m_host.m_vecPositions, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_EQ(
        m_host.m_vecEvents, (std::vector<std::string>{"begin", "read-only", "writable", "end"}));
    EXPECT_EQ(ListNames(Out()), (std::vector<std::string>{".hidden.bmp", "a.jpg", "b.bmp"}));
    // Defaults: 50 %, the format from the extension, quality 50.
    EXPECT_EQ(ReadBytes(Out("a.jpg")),
        DirectConversion(In("a.jpg"), 0, 0, 0, 50, 1, 50, m_tmp / "x.jpg"));
    EXPECT_EQ(ReadBytes(Out("b.bmp")),
        DirectConversion(In("b.png"), 0, 0, 0, 50, 0, 50, m_tmp / "x.bmp"));
}

struct OutputCase {
    const char* pszName;
    int nSizeMode;
    int nWidth;
    int nHeight;
    int nPercent;  // as the settings give it
    float fDirectPercent;  // what the resampler must receive
    int nFormat;  // option
    int nQuality;
    bool bRename;
    int nPosition;
    const char* pszAddedText;
    const char* pszOutputName;
    int nOutputFormat;
};

class RunOutputTest : public RunTest, public testing::WithParamInterface<OutputCase> {};

TEST_P(RunOutputTest, WritesWhatADirectResizeAndSaveWrites)
{
    const OutputCase& c = GetParam();
    ASSERT_TRUE(WritePicture(In("photo.jpg"), 30, 20, "JPEG"));
    m_settings.sizeMode = static_cast<SizeMode>(c.nSizeMode);
    m_settings.nWidth = c.nWidth;
    m_settings.nHeight = c.nHeight;
    m_settings.nPercent = c.nPercent;
    ASSERT_TRUE(OutputFormatFromStored(c.nFormat, m_settings.format));
    m_settings.nQuality = c.nQuality;
    m_settings.bRename = c.bRename;
    m_settings.nPosition = c.nPosition;
    m_settings.strAddedText = c.pszAddedText;

    EXPECT_EQ(Run(), 0);

    EXPECT_TRUE(HoldsOnly(Out(), c.pszOutputName,
        DirectConversion(In("photo.jpg"), c.nWidth, c.nHeight, c.nSizeMode, c.fDirectPercent,
            c.nOutputFormat, c.nQuality, m_tmp / "direct")));
}

const OutputCase kOutputCases[] = {
    {"PercentKeepsJpegName", 0, 400, 300, 50, 50.0F, 2, 50, false, 0, "", "photo.jpg", 1},
    {"SizeToBmpWithTextBefore", 1, 12, 8, 50, 50.0F, 0, 50, true, 0, "s_", "s_photo.bmp", 0},
    {"EnlargedJpegWithTextAfter", 0, 0, 0, 150, 150.0F, 1, 90, true, 1, "_big", "photo_big.jpg", 1},
    {"PercentNarrowedToSixteenBits", 0, 0, 0, 65536 + 50, 50.0F, 2, 75, false, 0, "", "photo.jpg",
        1},
    {"AddedTextCutToFifteenBytes", 0, 0, 0, 50, 50.0F, 0, 50, true, 0, "abcdefghijklmnopq",
        "abcdefghijklmnophoto.bmp", 0},
    {"TextIgnoredWhenRenameIsOff", 0, 0, 0, 50, 50.0F, 2, 50, false, 0, "s_", "photo.jpg", 1},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, RunOutputTest, testing::ValuesIn(kOutputCases), test_cases::CaseName());

// What a folder run says about files that are no picture and pictures it cannot read: a file of
// a known format without a reader fails as unsupported, other files are passed over in silence,
// and a run whose files held no picture at all says so (a folder without files ends silently).
struct FolderOutcomeCase {
    const char* pszName;
    std::vector<std::string> vecPictures;  // made with AddPictures
    std::vector<std::pair<std::string, std::string>> vecOthers;  // name and content
    int nResult;
    std::vector<RecordedMessage> vecMessages;
    std::vector<std::string> vecFailures;
};

const RecordedMessage kNoPictures{Icon::Information, "変換できる画像がありません。", "画像の変換"};

// An AVIF file's leading box and then no picture data, as a file glaro has no reader for.
const std::string kUnreadableAvif = std::string("\0\0\0\x1c"
                                                "ftypavif\0\0\0\0avifmif1miaf",
                                        28)
    + std::string(64, 'x');

class FolderOutcomeTest : public RunTest, public testing::WithParamInterface<FolderOutcomeCase> {};

TEST_P(FolderOutcomeTest, SaysWhatItCouldNotConvert)
{
    const FolderOutcomeCase& c = GetParam();
    AddPictures(c.vecPictures);
    for (const auto& [strName, strContent] : c.vecOthers)
        ASSERT_TRUE(WriteWholeFile(In(strName), strContent)) << strName;

    EXPECT_EQ(Run(), c.nResult);

    EXPECT_EQ(m_host.m_vecMessages, c.vecMessages);
    EXPECT_EQ(m_host.m_vecFailures, c.vecFailures);
}

const FolderOutcomeCase kFolderOutcomeCases[] = {
    {"EmptyFolderEndsSilently", {}, {}, 0, {}, {}},
    {"OnlyNotes", {}, {{"notes.txt", "no picture here\n"}, {"empty.png", ""}}, 0, {kNoPictures},
        {}},
    {"PictureAmongNotes", {"a.bmp"}, {{"notes.txt", "text"}}, 0, {}, {}},
    // Content its row's reader cannot read fails with the reader's reason, also in a folder run.
    {"KnownFormatItsReaderRefuses", {}, {{"photo.avif", kUnreadableAvif}, {"notes.txt", "text"}}, 1,
        {Failures(1)}, {"photo.avif: damaged picture"}},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderOutcomeTest, testing::ValuesIn(kFolderOutcomeCases), test_cases::CaseName());

// A picture with transparency bound for a format without it is laid on white before it is
// resized, with the rule the loader always had: each channel v x a + 255 x (255 - a), divided by
// 255 and rounded half up. Resizing first and laying on white afterwards gives other bytes.
TEST_F(RunTest, TransparencyIsLaidOnWhiteBeforeResizing)
{
    constexpr int kWidth = 24;
    constexpr int kHeight = 16;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    auto pOnWhite = Bitmap::Create(kWidth, kHeight);
    ASSERT_NE(pOnWhite, nullptr);
    const auto over = [](int v, int a) {
        return static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int r = (x * 37 + y * 11) % 256;
            const int g = (x * 5 + y * 53) % 256;
            const int b = (x * y * 7 + 90) % 256;
            const int a = (x * 23 + y * 41) % 256;
            image.setPixel(x, y, qRgba(r, g, b, a));
            std::uint8_t* pPixel = pOnWhite->Row(kHeight - 1 - y) + 3 * x;
            pPixel[0] = over(b, a);
            pPixel[1] = over(g, a);
            pPixel[2] = over(r, a);
        }
    ASSERT_TRUE(image.save(QString::fromStdString(In("alpha.png")), "PNG"));
    const auto pExpected = ScaleBitmap(*pOnWhite, 0, 0, SizeMode::ByPercent, 37.0F);
    ASSERT_NE(pExpected, nullptr);
    ASSERT_NE(SavePicture(*pExpected, 0, (m_tmp / "expected.bmp").c_str(), 50), 0);
    m_settings.nPercent = 37;

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(ReadBytes(Out("alpha.bmp")), ReadBytes(m_tmp / "expected.bmp"));
}

TEST_F(RunTest, IconCountsAsOneFailureAndTheRunGoesOn)
{
    AddPictures({"a.bmp", "b.ico", "c.bmp"});

    EXPECT_EQ(Run(), 1);

    EXPECT_EQ(m_host.m_vecMessages, std::vector<RecordedMessage>{Failures(1)});
    EXPECT_EQ(m_host.m_vecEvents,
        (std::vector<std::string>{"begin", "read-only", "message 変換エラー", "writable", "end"}));
    EXPECT_EQ(m_host.m_vecPositions, (std::vector<int>{33, 66, 100}));
    EXPECT_EQ(ListNames(Out()), (std::vector<std::string>{"a.bmp", "c.bmp"}));
}

struct SaveFailureCase {
    const char* pszName;
    std::vector<std::string> vecOccupied;  // output names taken by folders, so their saves fail
    std::vector<std::string> vecPage;  // the page's lines afterwards; empty = no page
};

class RunSaveFailureTest : public RunTest, public testing::WithParamInterface<SaveFailureCase> {};

TEST_P(RunSaveFailureTest, CountsEachFailedSaveAndFinishesThePageOnlyAfterASuccess)
{
    const SaveFailureCase& c = GetParam();
    AddPictures({"a.bmp", "b.bmp", "c.bmp"});
    UseGallery(false);
    for (const std::string& strName : c.vecOccupied)
        ASSERT_TRUE(MakeDir(Out(strName)));

    const int nFailed = static_cast<int>(c.vecOccupied.size());
    EXPECT_EQ(Run(), nFailed);

    EXPECT_EQ(m_host.m_vecMessages, std::vector<RecordedMessage>{Failures(nFailed)});
    bool bRead = false;
    const std::string strPage = ReadBytes(Out("index.htm"), &bRead);
    EXPECT_EQ(bRead, !c.vecPage.empty());
    EXPECT_EQ(Lines(strPage), c.vecPage);
    for (const std::string& strName : c.vecOccupied)
        EXPECT_TRUE(std::filesystem::is_directory(Out(strName))) << strName;
}

const SaveFailureCase kSaveFailureCases[] = {
    {"LastSaveFailsPageLacksItsTail", {"c.bmp"}, {kTemplateHead, Item("a.bmp"), Item("b.bmp")}},
    {"FirstSaveFailsPageIsFinished", {"a.bmp"},
        {kTemplateHead, Item("b.bmp"), Item("c.bmp"), kTemplateTail}},
    {"TwoFail", {"a.bmp", "b.bmp"}, {kTemplateHead, Item("c.bmp"), kTemplateTail}},
    {"AllFailNoPage", {"a.bmp", "b.bmp", "c.bmp"}, {}},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, RunSaveFailureTest, testing::ValuesIn(kSaveFailureCases), test_cases::CaseName());

TEST_F(RunTest, SuccessfulRunBuildsTheWholePageAndOpensIt)
{
    AddPictures({"a.bmp", "b.jpg"});
    UseGallery(true);

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(Lines(ReadBytes(Out("index.htm"))),
        (std::vector<std::string>{kTemplateHead, Item("a.bmp"), Item("b.jpg"), kTemplateTail}));
    EXPECT_EQ(m_host.m_vecOpened, std::vector<std::string>{Out("index.htm")});
    EXPECT_EQ(m_host.m_vecEvents,
        (std::vector<std::string>{"begin", "read-only", "writable", "open", "end"}));
}

struct CancelCase {
    const char* pszName;
    std::vector<std::string> vecPictures;
    int nStopAtPump;
    int nResult;
    std::vector<std::string> vecFiles;
    std::vector<int> vecPositions;
    std::vector<RecordedMessage> vecMessages;
    bool bPageOpened;
    std::vector<std::string> vecOutputs;
};

class RunCancelTest : public RunTest, public testing::WithParamInterface<CancelCase> {};

TEST_P(RunCancelTest, StopsAtTheNextCheckAndStillEndsTheRun)
{
    const CancelCase& c = GetParam();
    AddPictures(c.vecPictures);
    UseGallery(true);
    m_settings.nJobs = 1;  // the checks between pictures, where a serial run makes them
    m_host.m_nStopAtPump = c.nStopAtPump;

    EXPECT_EQ(Run(), c.nResult);

    EXPECT_EQ(m_host.m_vecFiles, c.vecFiles);
    EXPECT_EQ(m_host.m_vecPositions, c.vecPositions);
    EXPECT_EQ(m_host.m_vecMessages, c.vecMessages);
    EXPECT_EQ(m_host.m_vecOpened,
        c.bPageOpened ? std::vector<std::string>{Out("index.htm")} : std::vector<std::string>{});
    EXPECT_EQ(ListNames(Out()), c.vecOutputs);
    EXPECT_EQ(m_host.m_vecEvents.back(), "end");
    EXPECT_EQ(std::count(m_host.m_vecEvents.begin(), m_host.m_vecEvents.end(), "writable"), 1);
}

const CancelCase kCancelCases[] = {
    {"BeforeTheFirstPicture", {"a.bmp", "b.bmp", "c.bmp"}, 1, 0, {"a.bmp"}, {}, {kNoPage}, false,
        {}},
    {"AfterTheFirstPicture", {"a.bmp", "b.bmp", "c.bmp"}, 2, 0, {"a.bmp"}, {33}, {}, true,
        {"a.bmp", "index.htm"}},
    {"AfterAFailedFirstPicture", {"a.ico", "b.bmp", "c.bmp"}, 2, 1, {"a.ico"}, {33},
        {Failures(1), kNoPage}, false, {}},
    {"BeforeTheSecondPicture", {"a.bmp", "b.bmp", "c.bmp"}, 3, 0, {"a.bmp", "b.bmp"}, {33}, {},
        true, {"a.bmp", "index.htm"}},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCancelTest, testing::ValuesIn(kCancelCases), test_cases::CaseName());

TEST_F(RunTest, FolderThatVanishesBeforeTheLoopEndsTheRunSilently)
{
    AddPictures({"a.bmp"});
    m_host.m_fnOnBegin = [this] { std::filesystem::remove_all(In()); };

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(m_host.m_vecEvents, (std::vector<std::string>{"begin", "end"}));
    EXPECT_TRUE(m_host.m_vecFiles.empty());
    EXPECT_TRUE(ListNames(Out()).empty());
}

TEST_F(RunTest, OutputFolderWithFinalSlashGivesSinglySeparatedPaths)
{
    AddPictures({"a.bmp"});
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 2, "__IMAGE_FILE__"));
    m_settings.bMakeHtml = true;
    m_settings.nTemplate = 2;
    m_settings.bOpenAfter = true;
    m_settings.strOutputFolder = Out() + "/";

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(Lines(ReadBytes(Out("index.htm"))),
        (std::vector<std::string>{kTemplateHead, Out("a.bmp"), kTemplateTail}));
    EXPECT_EQ(m_host.m_vecOpened, std::vector<std::string>{Out() + "/index.htm"});
}

const std::string kLongNameText = std::string(250, 'n') + ".bmp";
const char* const kLongName = kLongNameText.c_str();

struct EscapeCase {
    const char* pszName;
    const char* pszPicture;  // in the input folder
    bool bRename;
    const char* pszAddedText;
};

class RunEscapeTest : public RunTest, public testing::WithParamInterface<EscapeCase> {};

TEST_P(RunEscapeTest, NameThatCannotStayInTheOutputFolderFails)
{
    const EscapeCase& c = GetParam();
    AddPictures({c.pszPicture});
    m_settings.bRename = c.bRename;
    m_settings.strAddedText = c.pszAddedText;
    const std::vector<std::string> vecBefore = ListNames(m_tmp.Path());

    EXPECT_EQ(Run(), 1);

    EXPECT_EQ(m_host.m_vecMessages, std::vector<RecordedMessage>{Failures(1)});
    EXPECT_TRUE(ListNames(Out()).empty());
    EXPECT_EQ(ListNames(m_tmp.Path()), vecBefore);
}

const EscapeCase kEscapeCases[] = {
    {"AddedTextClimbsOut", "a.bmp", true, "../"},
    // A name of 254 bytes is fine on its own; the added text would make it longer than any
    // name may be.
    {"NameTooLongOnceRenamed", kLongName, true, "abcdefghij"},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, RunEscapeTest, testing::ValuesIn(kEscapeCases), test_cases::CaseName());

// Folders and names as long as the system allows are worked with whole: Japanese folder names
// cost three bytes a character.
TEST_F(RunTest, LongFoldersAndNamesConvert)
{
    std::string strFolder = Out();
    for (int i = 0; i < 5; ++i) {
        strFolder += "/" + std::string(40, 'o') + "出力フォルダ";
        ASSERT_TRUE(MakeDir(strFolder));
    }
    ASSERT_GT(strFolder.size(), 300U);
    AddPictures({kLongNameText});
    UseGallery(false);
    m_settings.strOutputFolder = strFolder;

    EXPECT_EQ(Run(), 0);

    EXPECT_TRUE(m_host.m_vecMessages.empty());
    EXPECT_EQ(ListNames(strFolder), (std::vector<std::string>{"index.htm", kLongNameText}));
}

// ---- list mode ----

TEST_F(RunTest, ListRunSkipsFoldersButCountsThem)
{
    AddPictures({"a.bmp", "b.jpg"});
    ASSERT_TRUE(MakeDir(In("sub")));
    AddPictures({"sub/inner.bmp"});
    const std::vector<std::string> vecList{"in/b.jpg", "in/sub", "in/a.bmp", "in/missing.bmp"};

    EXPECT_EQ(Run(&vecList), 1);  // a file asked for by name that is not there fails

    EXPECT_EQ(m_host.m_vecMessages, std::vector<RecordedMessage>{Failures(1)});
    EXPECT_EQ(m_host.m_vecFailures, std::vector<std::string>{"missing.bmp: not found"});
    EXPECT_EQ(m_host.m_vecFiles, (std::vector<std::string>{"b.jpg", "a.bmp", "missing.bmp"}));
    EXPECT_EQ(m_host.m_vecPositions, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_EQ(ListNames(Out()), (std::vector<std::string>{"a.bmp", "b.jpg"}));
}

TEST_F(RunTest, ListWithoutOutputFolderWritesBesideTheFirstItem)
{
    ASSERT_TRUE(MakeDir(m_tmp / "pics") && MakeDir(m_tmp / "other"));
    ASSERT_TRUE(WritePicture(m_tmp / "pics/p1.jpg", 20, 10, "JPEG"));
    ASSERT_TRUE(WritePicture(m_tmp / "other/p2.bmp", 20, 10, "BMP"));
    UseGallery(true);
    m_settings.strOutputFolder.clear();
    m_settings.bRename = true;
    m_settings.strAddedText = "s_";
    const std::vector<std::string> vecList{"pics/p1.jpg", m_tmp / "other/p2.bmp"};

    EXPECT_EQ(Run(&vecList), 0);

    EXPECT_EQ(ListNames(m_tmp / "pics"),
        (std::vector<std::string>{"index.htm", "p1.jpg", "s_p1.jpg", "s_p2.bmp"}));
    EXPECT_EQ(ListNames(m_tmp / "other"), std::vector<std::string>{"p2.bmp"});
    EXPECT_EQ(m_host.m_vecOpened, std::vector<std::string>{m_tmp / "pics/index.htm"});
    EXPECT_TRUE(ListNames(Out()).empty());
}

// ---- nothing lost, nothing reported falsely ----

// Two pictures of one run never share an output name: the one that would overwrite what an
// earlier picture wrote, or a source still to be read, fails and names the other file. Replacing
// its own source stays allowed.
struct CollisionCase {
    const char* pszName;
    std::vector<std::string> vecPictures;  // in "in"
    bool bInPlace;  // output folder = input folder
    int nFormat;
    bool bListMode;  // the pictures in the given order instead of the folder
    std::vector<std::string> vecFailures;
    std::vector<std::string> vecOutputs;  // the output folder afterwards
    std::string strKept;  // an output that must hold the conversion of the same-named source
};

class RunCollisionTest : public RunTest, public testing::WithParamInterface<CollisionCase> {};

TEST_P(RunCollisionTest, LaterPictureDoesNotOverwrite)
{
    const CollisionCase& c = GetParam();
    AddPictures(c.vecPictures);
    const std::string strExpected = DirectConversion(
        In(c.strKept), 0, 0, 0, 50.0F, c.strKept.ends_with(".jpg") ? 1 : 0, 50, m_tmp / "direct");
    ASSERT_TRUE(OutputFormatFromStored(c.nFormat, m_settings.format));
    if (c.bInPlace)
        m_settings.strOutputFolder = In();
    std::vector<std::string> vecList;
    for (const std::string& strName : c.vecPictures)
        vecList.push_back(In(strName));

    EXPECT_EQ(Run(c.bListMode ? &vecList : nullptr), static_cast<int>(c.vecFailures.size()));

    EXPECT_EQ(m_host.m_vecFailures, c.vecFailures);
    const std::string strOutput = c.bInPlace ? In() : Out();
    EXPECT_EQ(ListNames(strOutput), c.vecOutputs);
    EXPECT_EQ(ReadBytes(strOutput + "/" + c.strKept), strExpected);
}

const CollisionCase kCollisionCases[] = {
    {"JpegAndPngInPlace", {"photo.jpg", "photo.png"}, true, 1, false,
        {"photo.png: output name taken by photo.jpg"}, {"photo.jpg", "photo.png"}, "photo.jpg"},
    {"ThreeInputsOneOutput", {"x.bmp", "x.jpg", "x.png"}, false, 0, false,
        {"x.jpg: output name taken by x.bmp", "x.png: output name taken by x.bmp"}, {"x.bmp"},
        "x.bmp"},
    // c.png would become c.jpg, the source of a later entry: that one is converted, not lost.
    {"SourceStillToBeRead", {"c.png", "c.jpg"}, true, 1, true,
        {"c.png: output name taken by c.jpg"}, {"c.jpg", "c.png"}, "c.jpg"},
};
INSTANTIATE_TEST_SUITE_P(
    Cases, RunCollisionTest, testing::ValuesIn(kCollisionCases), test_cases::CaseName());

// An output name is claimed when its picture is about to be written, so a later picture does not
// take a name whose save failed: the outcome cannot depend on how far another worker got.
TEST_F(RunTest, NameOfAFailedSaveStaysClaimed)
{
    AddPictures({"x.bmp", "x.png"});
    ASSERT_TRUE(MakeDir(Out("x.bmp")));  // the save of x.bmp fails

    EXPECT_EQ(Run(), 2);

    EXPECT_EQ(m_host.m_vecFailures,
        (std::vector<std::string>{"x.bmp: write error", "x.png: output name taken by x.bmp"}));
    EXPECT_TRUE(std::filesystem::is_directory(Out("x.bmp")));
}

// Every failure carries its reason, and nothing is written for a failed picture.
TEST_F(RunTest, EachFailureHasItsReason)
{
    AddPictures({"good.bmp", "icon.ico"});
    ASSERT_TRUE(WritePicture(In("thin.bmp"), 1, 16, "BMP"));  // 50 % leaves no column
    ASSERT_TRUE(WritePicture(In("whole.jpg"), 64, 64, "JPEG"));
    const std::string strJpeg = ReadBytes(In("whole.jpg"));
    ASSERT_TRUE(WriteText(In("cut.jpg"), strJpeg.substr(0, strJpeg.size() - 40)));
    ASSERT_TRUE(std::filesystem::remove(In("whole.jpg")));
    ASSERT_TRUE(WriteText(In("notes.txt"), "not a picture\n"));
    const std::vector<std::string> vecList{In("good.bmp"), In("cut.jpg"), In("icon.ico"),
        In("thin.bmp"), In("notes.txt"), In("gone.bmp")};

    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(&vecList), 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no decoder warning on the terminal

    EXPECT_EQ(m_host.m_vecFailures,
        (std::vector<std::string>{"cut.jpg: damaged picture",
            "icon.ico: icon or drawing, not converted", "thin.bmp: too small",
            "notes.txt: not a picture", "gone.bmp: not found"}));
    EXPECT_EQ(ListNames(Out()), std::vector<std::string>{"good.bmp"});
}

// In a folder run a file that is no picture is passed over, not counted.
TEST_F(RunTest, FolderRunPassesOverOtherFiles)
{
    AddPictures({"a.bmp"});
    ASSERT_TRUE(WriteText(In("notes.txt"), "words"));
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(m_host.m_vecMessages.empty());
}

// A size that would ask for gigabytes fails each picture before anything is allocated.
TEST_F(RunTest, AbsurdSizeFailsBeforeAllocating)
{
    AddPictures({"a.bmp"});
    for (const auto& [nMode, nPercent, nWidth, nHeight] :
        {std::tuple{0, -50, 0, 0}, std::tuple{1, 0, -1, -1}}) {
        m_settings.sizeMode = static_cast<SizeMode>(nMode);
        m_settings.nPercent = nPercent;
        m_settings.nWidth = nWidth;
        m_settings.nHeight = nHeight;
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(m_host.m_vecFailures, std::vector<std::string>{"a.bmp: too large"});
    }
    EXPECT_TRUE(ListNames(Out()).empty());
}

// A page that could not be written completely is reported and counted.
TEST_F(RunTest, IncompletePageIsReported)
{
    AddPictures({"a.bmp"});
    UseGallery(false);
    ASSERT_TRUE(MakeDir(Out("index.htm")));  // nothing can be written there
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(m_host.m_vecMessages, std::vector<RecordedMessage>{kPageIncomplete});
    EXPECT_TRUE(PathExists(Out("a.bmp")));
}

// Links at output names are replaced, never followed; scratch files are no inputs, and stale ones
// are cleared away.
TEST_F(RunTest, LinksAndScratchFilesAtTheOutput)
{
    AddPictures({"a.bmp"});
    ASSERT_TRUE(WriteText(m_tmp / "victim.txt", "keep"));
    std::filesystem::create_symlink("../victim.txt", Out("a.bmp"));
    ASSERT_TRUE(WritePicture(In(".glaro-0123456789ab.tmp"), 8, 8, "BMP"));  // another run's
    ASSERT_TRUE(WriteText(Out(".glaro-zzzzzzzzzzzz.tmp"), "left by a killed run"));
    const timespec old[2]
        = {{std::time(nullptr) - 3 * 86400, 0}, {std::time(nullptr) - 3 * 86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Out(".glaro-zzzzzzzzzzzz.tmp").c_str(), old, 0), 0);

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(ReadBytes(m_tmp / "victim.txt"), "keep");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(Out("a.bmp"))));
    EXPECT_EQ(ListNames(Out()), std::vector<std::string>{"a.bmp"});
    EXPECT_EQ(m_host.m_vecFiles, std::vector<std::string>{"a.bmp"});
}

// A stop is reported with how far the run got.
TEST_F(RunTest, StopIsReportedWithItsCount)
{
    AddPictures({"a.bmp", "b.bmp", "c.bmp"});
    m_settings.nJobs = 1;
    m_host.m_nStopAtPump = 2;  // after the first picture
    EXPECT_EQ(Run(), 0);
    EXPECT_NE(std::find(m_host.m_vecEvents.begin(), m_host.m_vecEvents.end(), "stopped 1/3"),
        m_host.m_vecEvents.end());
}

// ---- several pictures at once ----

// Everything a run leaves and says: the output folder's files with their bytes, and the host's
// record.
struct RunRecord {
    int nResult = 0;
    std::vector<std::pair<std::string, std::string>> vecFiles;  // name and bytes, by name
    std::vector<std::string> vecFailures;
    std::vector<std::string> vecCurrentFiles;
    std::vector<int> vecPositions;
    std::vector<std::string> vecEvents;
    std::vector<RecordedMessage> vecMessages;
};

// The differences between two records, file by file.
testing::AssertionResult SameRecord(const RunRecord& a, const RunRecord& b)
{
    std::ostringstream out;
    const auto Names = [](const RunRecord& r) {
        std::vector<std::string> vecNames;
        for (const auto& file : r.vecFiles)
            vecNames.push_back(file.first);
        return vecNames;
    };
    if (Names(a) != Names(b))
        out << "files " << testing::PrintToString(Names(a)) << " and "
            << testing::PrintToString(Names(b)) << "\n";
    for (std::size_t i = 0; i < std::min(a.vecFiles.size(), b.vecFiles.size()); ++i) {
        if (a.vecFiles[i] != b.vecFiles[i])
            out << a.vecFiles[i].first << " differs\n";
    }
    const auto Compare = [&out](const char* pszWhat, const auto& x, const auto& y) {
        if (x != y)
            out << pszWhat << " " << testing::PrintToString(x) << " and "
                << testing::PrintToString(y) << "\n";
    };
    Compare("result", a.nResult, b.nResult);
    Compare("failures", a.vecFailures, b.vecFailures);
    Compare("current files", a.vecCurrentFiles, b.vecCurrentFiles);
    Compare("positions", a.vecPositions, b.vecPositions);
    Compare("events", a.vecEvents, b.vecEvents);
    Compare("messages", a.vecMessages, b.vecMessages);
    if (out.str().empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << out.str();
}

// A dozen files of several formats and sizes: pictures that convert, a JPEG named .png and a PNG
// named .jpg, failures of every kind, and names that collide, where the first of two colliding
// files takes longer to load than the second.
void WriteMixedFolder(const std::string& strFolder)
{
    const struct {
        const char* pszName;
        int nWidth;
        int nHeight;
        const char* pszFormat;
    } kPictures[] = {
        {"a.jpg", 64, 48, "JPEG"}, {"b.png", 40, 30, "PNG"}, {"c.bmp", 33, 21, "BMP"},
        {"d.jpg", 301, 199, "JPEG"}, {"e.png", 50, 70, "JPEG"},  // the content decides
        {"f.jpg", 45, 27, "PNG"}, {"h.ico", 16, 16, "ICO"},
        {"i.bmp", 1, 16, "BMP"},  // 50 % leaves no column
        {"k.bmp", 1500, 1000, "BMP"},  // large: ready later than the next file
        {"k.png", 22, 22, "PNG"},  // its output is k.bmp
        {"x.bmp", 1600, 1200, "BMP"}, {"x.jpg", 31, 11, "JPEG"},
        {"x.png", 32, 12, "PNG"},  // its output is x.bmp
    };
    for (const auto& picture : kPictures)
        ASSERT_TRUE(WritePicture(
            strFolder + "/" + picture.pszName, picture.nWidth, picture.nHeight, picture.pszFormat))
            << picture.pszName;
    const std::string strJpeg = ReadBytes(strFolder + "/a.jpg");
    ASSERT_TRUE(WriteText(strFolder + "/g.jpg", strJpeg.substr(0, strJpeg.size() / 2)));
    ASSERT_TRUE(WriteText(strFolder + "/notes.txt", "not a picture\n"));
}

struct ParallelCase {
    const char* pszName;
    bool bListInPlace;  // the files as a list, k.png before k.bmp, written into their own folder
    std::vector<std::string> vecFailures;
    // A folder tree (the set again in "sub"), with names that existed before the run numbered.
    bool bTreeNumbered = false;
};

class RunParallelTest : public RunTest, public testing::WithParamInterface<ParallelCase> {
protected:
    RunRecord RunWith(int nJobs)
    {
        const std::string strFolder = m_tmp / ("jobs" + std::to_string(nJobs));
        const std::string strInput = strFolder + "/in";
        const std::string strOutput = GetParam().bListInPlace ? strInput : strFolder + "/out";
        EXPECT_TRUE(MakeDir(strFolder));
        // One set of files, copied: a writer need not give the same bytes twice.
        if (!PathExists(m_tmp / "set")) {
            EXPECT_TRUE(MakeDir(m_tmp / "set"));
            WriteMixedFolder(m_tmp / "set");
        }
        std::filesystem::copy(m_tmp / "set", strInput);
        if (!GetParam().bListInPlace) {
            EXPECT_TRUE(MakeDir(strOutput));
        }
        if (GetParam().bTreeNumbered) {
            std::filesystem::copy(m_tmp / "set", strInput + "/sub");
            EXPECT_TRUE(WriteText(strOutput + "/a.jpg", "there before the run"));
            EXPECT_TRUE(WriteText(strOutput + "/a (2).jpg", "there before the run"));
            m_settings.bRecursive = true;
            m_settings.nExisting = 2;
        }
        m_settings.strInputFolder = strInput;
        m_settings.strOutputFolder = strOutput;
        m_settings.nJobs = nJobs;
        std::vector<std::string> vecList;
        for (const std::string& strName : ListNames(strInput))
            vecList.push_back(strInput + "/" + strName);
        std::swap(vecList[9], vecList[10]);  // k.png, then k.bmp
        CFakeHost host;
        RunRecord record;
        record.nResult = RunConversion(
            m_settings, GetParam().bListInPlace ? &vecList : nullptr, m_gallery, host);
        std::vector<std::string> vecOutputs;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(strOutput)) {
            if (entry.is_regular_file())
                vecOutputs.push_back(entry.path().lexically_relative(strOutput).string());
        }
        std::sort(vecOutputs.begin(), vecOutputs.end());
        for (const std::string& strName : vecOutputs)
            record.vecFiles.emplace_back(strName, ReadBytes(strOutput + "/" + strName));
        record.vecFailures = host.m_vecFailures;
        record.vecCurrentFiles = host.m_vecFiles;
        record.vecPositions = host.m_vecPositions;
        record.vecEvents = host.m_vecEvents;
        record.vecMessages = host.m_vecMessages;
        return record;
    }
};

// The outputs, the gallery page, the failures and every call of the host are the same for one
// worker and for several.
TEST_P(RunParallelTest, SeveralWorkersDoWhatOneDoes)
{
    UseGallery(false);
    const RunRecord serial = RunWith(1);
    const RunRecord parallel = RunWith(4);

    EXPECT_TRUE(SameRecord(parallel, serial));
    // The fixture holds what it means to: pictures written, failures and collisions.
    EXPECT_GE(serial.vecFiles.size(), 8U);
    EXPECT_TRUE(std::any_of(serial.vecFiles.begin(), serial.vecFiles.end(),
        [](const auto& file) { return file.first == "index.htm"; }));
    EXPECT_EQ(serial.vecFailures, GetParam().vecFailures);
    if (GetParam().bTreeNumbered) {
        const auto Has = [&serial](const std::string& strName) {
            return std::any_of(serial.vecFiles.begin(), serial.vecFiles.end(),
                [&strName](const auto& file) { return file.first == strName; });
        };
        EXPECT_TRUE(Has("a (3).jpg"));
        EXPECT_TRUE(Has("sub/a.jpg"));
        EXPECT_FALSE(Has("sub/index.htm"));
    }
}

const ParallelCase kParallelCases[] = {
    // k.bmp and x.bmp were written before k.png and x.png come; a file that is no picture is
    // passed over, a damaged one fails.
    {"FolderToOtherFolder", false,
        {"g.jpg: damaged picture", "h.ico: icon or drawing, not converted", "i.bmp: too small",
            "k.png: output name taken by k.bmp", "x.png: output name taken by x.bmp"}},
    // k.bmp is a source still to be read when k.png comes; x.bmp replaced itself.
    {"ListInPlace", true,
        {"g.jpg: damaged picture", "h.ico: icon or drawing, not converted", "i.bmp: too small",
            "k.png: output name taken by k.bmp", "notes.txt: not a picture",
            "x.png: output name taken by x.bmp"}},
    // The same in a folder and the one below it; a.jpg and "a (2).jpg" were there, so a.jpg
    // becomes "a (3).jpg", while names this run wrote are still taken, never numbered.
    {"TreeNumbered", false,
        {"g.jpg: damaged picture", "h.ico: icon or drawing, not converted", "i.bmp: too small",
            "k.png: output name taken by k.bmp", "x.png: output name taken by x.bmp",
            "sub/g.jpg: damaged picture", "sub/h.ico: icon or drawing, not converted",
            "sub/i.bmp: too small", "sub/k.png: output name taken by sub/k.bmp",
            "sub/x.png: output name taken by sub/x.bmp"},
        true},
};
INSTANTIATE_TEST_SUITE_P(
    Cases, RunParallelTest, testing::ValuesIn(kParallelCases), test_cases::CaseName());

// A stop with several workers lets no new picture start; the pictures that were being written are
// finished and counted in order, so the count, the outputs and the page agree, and no scratch
// file is left.
TEST_F(RunTest, StopWithSeveralWorkersCountsWhatWasWritten)
{
    std::vector<std::string> vecNames;
    for (int i = 0; i < 12; ++i) {
        vecNames.push_back(std::string(1, static_cast<char>('a' + i)) + ".bmp");
        ASSERT_TRUE(WritePicture(In(vecNames.back()), 200 + i, 150, "BMP"));
    }
    UseGallery(false);
    m_settings.nJobs = 4;
    m_host.m_nStopAtPump = 2;  // after the first picture

    EXPECT_EQ(Run(), 0);

    std::vector<std::string> vecOutputs = ListNames(Out());
    ASSERT_FALSE(vecOutputs.empty());
    EXPECT_EQ(vecOutputs.back(), "index.htm");
    vecOutputs.pop_back();
    const std::size_t nDone = vecOutputs.size();
    EXPECT_GE(nDone, 1U);
    EXPECT_LE(nDone, 5U);  // the first picture, and at most one more per worker
    EXPECT_EQ(vecOutputs, std::vector<std::string>(vecNames.begin(), vecNames.begin() + nDone));
    std::vector<std::string> vecPage{kTemplateHead};
    for (const std::string& strName : vecOutputs)
        vecPage.push_back(Item(strName));
    vecPage.emplace_back(kTemplateTail);
    EXPECT_EQ(Lines(ReadBytes(Out("index.htm"))), vecPage);
    EXPECT_NE(std::find(m_host.m_vecEvents.begin(), m_host.m_vecEvents.end(),
                  "stopped " + std::to_string(nDone) + "/12"),
        m_host.m_vecEvents.end());
    EXPECT_EQ(m_host.m_vecPositions.size(), nDone);
}

}  // namespace

// ---- the host's question before sources are replaced, its stop flag, its counts ----

struct ReplaceCase {
    const char* pszName;
    bool bRename;
    int nFormat;
    bool bAnswer;
    std::vector<std::size_t> vecAsked;  // the counts asked about
    int nResult;
    bool bSourcesKept;
};

class RunReplaceTest : public RunTest, public testing::WithParamInterface<ReplaceCase> {};

TEST_P(RunReplaceTest, AsksOnceBeforeWritingOverItsOwnSources)
{
    const ReplaceCase& c = GetParam();
    AddPictures({"a.bmp", "b.jpg"});
    ASSERT_TRUE(WriteText(In("notes.txt"), "words"));
    const std::string strA = ReadBytes(In("a.bmp"));
    const std::string strB = ReadBytes(In("b.jpg"));
    m_settings.strOutputFolder = In();
    m_settings.bRename = c.bRename;
    m_settings.strAddedText = "s_";
    ASSERT_TRUE(OutputFormatFromStored(c.nFormat, m_settings.format));
    m_host.m_bReplaceSources = c.bAnswer;

    EXPECT_EQ(Run(), c.nResult);

    EXPECT_EQ(m_host.m_vecReplaceQuestions, c.vecAsked);
    EXPECT_EQ(ReadBytes(In("a.bmp")) == strA && ReadBytes(In("b.jpg")) == strB, c.bSourcesKept);
    if (c.nResult < 0) {
        EXPECT_TRUE(m_host.m_vecEvents.empty());  // no progress window, nothing written
        EXPECT_EQ(ListNames(In()), (std::vector<std::string>{"a.bmp", "b.jpg", "notes.txt"}));
    }
}

const ReplaceCase kReplaceCases[] = {
    {"NoLeavesEverything", false, 2, false, {2}, -1, true},
    {"YesReplacesThem", false, 2, true, {2}, 0, false},
    {"RenamedOutputsAskNothing", true, 2, false, {}, 0, true},
    // As BMP, b.jpg becomes b.bmp beside it; only a.bmp is written over.
    {"OnlyTheNamesKeptCount", false, 0, false, {1}, -1, true},
};
INSTANTIATE_TEST_SUITE_P(
    Cases, RunReplaceTest, testing::ValuesIn(kReplaceCases), test_cases::CaseName());

// A host that stops the run from another thread as soon as a reader begins decoding, the way the
// window's 中止 does, and notes when it stopped.
class CStoppingHost : public CFakeHost {
public:
    void DecodeBegan() noexcept override { m_bBegan.store(true); }
    std::atomic<bool> m_bBegan{false};
};

struct StopRunCase {
    const char* pszName;
    PictureFormat format;
    const char* pszFile;
    int nWidth;  // large enough that its decode takes longer than the time a stop may take
    int nHeight;
};
using test_cases::PrintTo;

class RunStopTest : public RunTest, public testing::WithParamInterface<StopRunCase> {};

// Stopped while its one large picture decodes, the run ends within moments, writes nothing and
// fails nothing: the picture is abandoned, as one not begun.
TEST_P(RunStopTest, StopDuringALargeDecodeEndsTheRunAtOnce)
{
    const StopRunCase& c = GetParam();
    const int nWidth = c.nWidth;
    const int nHeight = c.nHeight;
    {
        std::unique_ptr<Picture> pPicture
            = Picture::Create(PictureShape{nWidth, nHeight, Channels::Rgb, 8});
        ASSERT_NE(pPicture, nullptr);
        std::uint32_t nState = 99;
        for (int y = 0; y < nHeight; ++y) {
            std::uint8_t* pRow = pPicture->Row(y);
            for (int i = 0; i < nWidth * 3; ++i) {
                nState = nState * 1664525 + 1013904223;
                pRow[i] = static_cast<std::uint8_t>((i / 3 + y) / 32 + (nState >> 27));
            }
        }
        WriteOptions options;
        options.nEffort = 0;
        options.nPngCompression = 1;
        const int fd = ::open(In(c.pszFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(FormatOf(c.format).Write(*pPicture, options, fd), FailReason::None);
        ::close(fd);
    }
    m_settings.nJobs = 1;
    CStoppingHost host;
    std::atomic<bool>& stop = *host.m_pStopFlag;
    auto stopAt = std::chrono::steady_clock::now();
    std::thread stopper([&host, &stop, &stopAt] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!host.m_bBegan.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        stopAt = std::chrono::steady_clock::now();
        stop.store(true);
    });
    const int nFailed = RunConversion(m_settings, nullptr, m_gallery, host);
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();

    EXPECT_TRUE(host.m_bBegan.load()) << "the reader never began";
    EXPECT_EQ(nFailed, 0);
    EXPECT_LT(ended - stopAt, kStopBound)
        << std::chrono::duration<double>(ended - stopAt).count() << " s after the stop";
    EXPECT_TRUE(ListNames(Out()).empty());
    EXPECT_TRUE(host.m_vecReports.empty());
    EXPECT_TRUE(host.m_vecFailures.empty());
    EXPECT_NE(std::find(host.m_vecEvents.begin(), host.m_vecEvents.end(), "stopped 0/1"),
        host.m_vecEvents.end());
    // A decode left behind ends by itself; the run's files are not its business.
    EXPECT_TRUE(WaitForAbandonedDecodes(60000)) << "an abandoned decode never ended";
    EXPECT_TRUE(ListNames(Out()).empty());
}

const StopRunCase kStopRunCases[] = {
    {"Png", PictureFormat::Png, "big.png", 4000, 3000},
    {"Tiff", PictureFormat::Tiff, "big.tif", 9000, 6000},
    {"WebP", PictureFormat::WebP, "big.webp", 8000, 6000},
    {"JpegXl", PictureFormat::JpegXl, "big.jxl", 4000, 3000},
    // The library's call is left to finish alone on its own thread.
    {"Heif", PictureFormat::Heif, "big.heic", 6000, 4000},
    {"Avif", PictureFormat::Avif, "big.avif", 6000, 4000},
};
INSTANTIATE_TEST_SUITE_P(
    Formats, RunStopTest, testing::ValuesIn(kStopRunCases), test_cases::CaseName());

TEST_F(RunTest, CountsEachEntryAndAStopFlagAbandonsWhatIsNotClaimed)
{
    AddPictures({"a.bmp", "b.jpg", "c.png"});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(m_host.m_vecCounts, (std::vector<std::string>{"0/3", "1/3", "2/3", "3/3"}));

    // The flag set before the first picture: nothing is converted, reported or left behind.
    for (const std::string& strName : ListNames(Out()))
        std::filesystem::remove(Out(strName));
    CFakeHost stopped;
    stopped.m_fnOnBegin = [&stopped] { stopped.m_pStopFlag->store(true); };
    m_settings.nJobs = 2;
    EXPECT_EQ(RunConversion(m_settings, nullptr, m_gallery, stopped), 0);
    EXPECT_TRUE(ListNames(Out()).empty());
    EXPECT_TRUE(stopped.m_vecReports.empty());
    EXPECT_NE(std::find(stopped.m_vecEvents.begin(), stopped.m_vecEvents.end(), "stopped 0/3"),
        stopped.m_vecEvents.end());
}
