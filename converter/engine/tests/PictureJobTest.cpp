// One picture's road: which files go row by row, that the row-by-row road gives the whole road's
// pixels and failure reasons for every kind of request, and which pictures are named without
// being loaded when existing outputs are kept.

#include "PictureJob.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "EngineFixtures.h"
#include "imaging/DibFile.h"
#include "imaging/PictureLoader.h"
#include "imaging/Resampler.h"

namespace {

using test_cases::PrintTo;

struct RoadCase {
    const char* pszName;
    const char* pszFile;  // written in the temporary folder, or not at all when pszFormat is null
    const char* pszFormat;
    PictureRoad road;
};

class RoadForTest : public testing::TestWithParam<RoadCase> {};

// The content decides, as it does for the loader; whatever cannot be read takes the whole road,
// where the loader says why.
TEST_P(RoadForTest, ContentDecides)
{
    const RoadCase& c = GetParam();
    CTempDir tmp;
    const std::string strPath = tmp / c.pszFile;
    if (c.pszFormat != nullptr) {
        ASSERT_TRUE(WritePicture(strPath, 12, 8, c.pszFormat));
    }
    EXPECT_EQ(RoadFor(strPath), c.road);
}

const RoadCase kRoadCases[] = {
    {"JpegNamedJpg", "a.jpg", "JPEG", PictureRoad::Rows},
    {"JpegNamedPng", "a.png", "JPEG", PictureRoad::Rows},
    {"PngNamedJpg", "a.jpg", "PNG", PictureRoad::Whole},
    {"Bmp", "a.bmp", "BMP", PictureRoad::Whole},
    {"Missing", "gone.jpg", nullptr, PictureRoad::Whole},
};
INSTANTIATE_TEST_SUITE_P(Cases, RoadForTest, testing::ValuesIn(kRoadCases), test_cases::CaseName());

// With existing outputs kept, a picture is left unloaded only when a file stands at its output
// name and its content is a picture the loader converts; every other file is prepared as
// PreparePicture prepares it, with the same outcome and reason.
struct KeepCase {
    const char* pszName;
    const char* pszFile;  // the source in "in"
    const char* pszFormat;  // its format; null: the text of pszText
    const char* pszText;
    const char* pszThere;  // a file in "out" before, or null
    bool bUnloaded;
};

class PrepareUnlessKeptTest : public InOutFolderTest,
                              public testing::WithParamInterface<KeepCase> {};

TEST_P(PrepareUnlessKeptTest, OnlyAPictureWhoseOutputIsThereIsLeftUnloaded)
{
    const KeepCase& c = GetParam();
    if (c.pszFormat != nullptr) {
        ASSERT_TRUE(WritePicture(In(c.pszFile), 12, 8, c.pszFormat));
    } else {
        ASSERT_TRUE(WriteText(In(c.pszFile), c.pszText));
    }
    if (c.pszThere != nullptr) {
        ASSERT_TRUE(WriteText(Out(c.pszThere), "there before"));
    }
    ConvertSettings settings;
    settings.nExisting = 1;
    PictureJob job(settings);
    job.strOutputFolder = Out();

    const PreparedPicture prepared = PrepareUnlessKept(job, In(c.pszFile), c.pszFile, Out());

    EXPECT_EQ(prepared.bUnloaded, c.bUnloaded);
    const PreparedPicture whole = PreparePicture(job, In(c.pszFile), c.pszFile, Out());
    EXPECT_EQ(prepared.strOutput, whole.strOutput);
    EXPECT_EQ(prepared.format, whole.format);
    if (c.bUnloaded) {
        EXPECT_EQ(prepared.pScaled, nullptr);
        EXPECT_EQ(prepared.strOutput, Out(c.pszThere));
    } else {
        EXPECT_EQ(prepared.pScaled != nullptr, whole.pScaled != nullptr);
        EXPECT_EQ(prepared.result.outcome, whole.result.outcome);
        EXPECT_EQ(prepared.result.reason, whole.result.reason);
    }
}

const KeepCase kKeepCases[] = {
    {"JpegWithOutput", "a.jpg", "JPEG", nullptr, "a.jpg", true},
    {"PngWithOutput", "a.png", "PNG", nullptr, "a.bmp", true},
    {"JpegWithoutOutput", "a.jpg", "JPEG", nullptr, nullptr, false},
    {"OutputOfAnotherName", "a.png", "PNG", nullptr, "a.png", false},
    {"TextWithOutput", "a.txt", nullptr, "words", "a.bmp", false},
    {"IconWithOutput", "a.ico", "ICO", nullptr, "a.bmp", false},
};
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareUnlessKeptTest, testing::ValuesIn(kKeepCases), test_cases::CaseName());

struct RequestCase {
    const char* pszName;
    int nSizeMode;
    int nWidth;
    int nHeight;
    int nPercent;
    FailReason reason;  // None: the picture is prepared
};

class RowRoadTest : public testing::TestWithParam<RequestCase> {};

// A JPEG file (named .png: the content decides) prepared by the engine holds exactly the pixels
// of the loader's whole picture resized by ScaleBitmap, or fails with the reason the whole road
// gives.
TEST_P(RowRoadTest, GivesTheWholeRoadsPixelsAndReasons)
{
    const RequestCase& c = GetParam();
    CTempDir tmp;
    const std::string strSource = tmp / "photo.png";
    ASSERT_TRUE(WritePicture(strSource, 301, 199, "JPEG"));
    ASSERT_EQ(RoadFor(strSource), PictureRoad::Rows);
    ConvertSettings settings;
    settings.sizeMode = static_cast<SizeMode>(c.nSizeMode);
    settings.nWidth = c.nWidth;
    settings.nHeight = c.nHeight;
    settings.nPercent = c.nPercent;
    PictureJob job(settings);
    job.strOutputFolder = tmp.Path();

    const PreparedPicture prepared
        = PreparePicture(job, strSource, "photo.png", job.strOutputFolder);

    if (c.reason != FailReason::None) {
        EXPECT_EQ(prepared.pScaled, nullptr);
        EXPECT_EQ(prepared.result.outcome, PictureOutcome::Failed);
        EXPECT_EQ(prepared.result.reason, c.reason);
        return;
    }
    ASSERT_NE(prepared.pScaled, nullptr);
    EXPECT_EQ(prepared.strOutput, tmp / "photo.bmp");
    const LoadedPicture whole = LoadPicture(strSource.c_str());
    ASSERT_NE(whole.pBitmap, nullptr);
    const auto pExpected = ScaleBitmap(
        *whole.pBitmap, c.nWidth, c.nHeight, static_cast<SizeMode>(c.nSizeMode), job.nPercent);
    ASSERT_NE(pExpected, nullptr);
    EXPECT_EQ(prepared.pScaled->Width(), pExpected->Width());
    EXPECT_EQ(prepared.pScaled->Height(), pExpected->Height());
    const auto pScaledBitmap = BitmapFromPicture(*prepared.pScaled);
    ASSERT_NE(pScaledBitmap, nullptr);
    EXPECT_TRUE(std::ranges::equal(pScaledBitmap->Bytes(), pExpected->Bytes()));
}

const RequestCase kRequestCases[] = {
    {"Half", 0, 0, 0, 50, FailReason::None},
    {"ThirtySevenPercent", 0, 0, 0, 37, FailReason::None},
    {"ToSize", 1, 100, 60, 0, FailReason::None},
    {"SameSize", 1, 301, 199, 0, FailReason::None},
    {"OnePixel", 1, 1, 1, 0, FailReason::None},
    {"Enlarged", 0, 0, 0, 150, FailReason::None},
    {"NothingLeft", 0, 0, 0, 0, FailReason::TooSmall},
    {"NoColumnLeft", 1, 0, 50, 0, FailReason::TooSmall},
    {"NoColumnAndTaller", 1, 0, 500, 0, FailReason::TooSmall},
    {"WiderButLower", 1, 400, 100, 0, FailReason::MixedScale},
    {"OverThePixelLimit", 0, 0, 0, 10000, FailReason::TooLarge},
};
INSTANTIATE_TEST_SUITE_P(
    Cases, RowRoadTest, testing::ValuesIn(kRequestCases), test_cases::CaseName());

// A picture the loader could not read fails with the loader's reason, on either road, also in a
// folder run; only a file that is no picture, or one gone since the listing, is passed over.
TEST(LoadRefusalTest, OnlyWhatIsNoPictureIsPassedOver)
{
    CTempDir tmp;
    const auto cut = [&](const char* pszName, const char* pszFormat) {
        const std::string strWhole = tmp / "whole";
        const std::string strPath = tmp / pszName;
        const bool bMade = WritePicture(strWhole, 64, 64, pszFormat);
        const std::string strBytes = ReadBytes(strWhole);
        return bMade && WriteText(strPath, strBytes.substr(0, strBytes.size() - 40));
    };
    ASSERT_TRUE(cut("cut.jpg", "JPEG"));  // the row-by-row road
    ASSERT_TRUE(cut("cut.png", "PNG"));  // the whole road
    ASSERT_TRUE(WriteText(tmp / "notes.txt", "no picture\n"));
    struct Case {
        const char* pszName;
        PictureOutcome outcome;
        FailReason reason;
    };
    const Case kCases[] = {
        {"cut.jpg", PictureOutcome::Failed, FailReason::Damaged},
        {"cut.png", PictureOutcome::Failed, FailReason::Damaged},
        {"notes.txt", PictureOutcome::Skipped, FailReason::NotPicture},
        {"gone.jpg", PictureOutcome::Skipped, FailReason::NotFound},
    };
    ConvertSettings settings;
    PictureJob job(settings);
    job.strOutputFolder = tmp / "out";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = tmp / c.pszName;

        const PreparedPicture prepared
            = PreparePicture(job, strPath, c.pszName, job.strOutputFolder);

        EXPECT_EQ(prepared.pScaled, nullptr);
        EXPECT_EQ(prepared.result.outcome, c.outcome);
        EXPECT_EQ(prepared.result.reason, c.reason);
        EXPECT_EQ(prepared.result.reason, LoadPicture(strPath.c_str()).reason);
    }
}

}  // namespace
