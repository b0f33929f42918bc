// The road of a Picture: the loader by the table of formats with its sink and fallback, the
// resampler on every shape, and the JPEG row's writer with its options, read back.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>

#include "imaging/DibFile.h"
#include "imaging/JpegReader.h"
#include "imaging/Orientation.h"
#include "imaging/PictureLoad.h"
#include "imaging/PictureSamples.h"
#include "imaging/Resampler.h"
#include "imaging/SavePicture.h"
#include "test_support/TestFiles.h"

namespace {

// ---- the resampler on every shape ----

// Samples from a fixed seed, on the full scale of the depth.
std::unique_ptr<Picture> NoisePicture(const PictureShape& shape, std::uint32_t nSeed)
{
    auto pPicture = Picture::Create(shape);
    std::mt19937 rng(nSeed);
    for (int y = 0; y < shape.nHeight; ++y) {
        std::uint8_t* pRow = pPicture->Row(y);
        for (std::size_t i = 0; i < shape.RowBytes(); ++i)
            pRow[i] = static_cast<std::uint8_t>(rng());
    }
    return pPicture;
}

std::uint32_t SampleAt(const Picture& picture, int x, int y, int k)
{
    const int nChannels = ChannelCount(picture.GetChannels());
    const std::size_t nAt = static_cast<std::size_t>(x) * static_cast<std::size_t>(nChannels)
        + static_cast<std::size_t>(k);
    if (picture.Depth() == 8)
        return picture.Row(y)[nAt];
    std::uint16_t v = 0;
    std::memcpy(&v, picture.Row(y) + 2 * nAt, 2);
    return v;
}

// The 8-bit RGB picture of three channels (a fourth is ignored) of the source, each as its 8-bit
// value: the high byte of a 16-bit sample.
std::unique_ptr<Picture> PlanesAsRgb(const Picture& source, int nFirst)
{
    auto pRgb = Picture::Create({source.Width(), source.Height(), Channels::Rgb, 8});
    const int nChannels = ChannelCount(source.GetChannels());
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x)
            for (int k = 0; k < 3; ++k) {
                const int nChannel = std::min(nFirst + k, nChannels - 1);
                const std::uint32_t v = SampleAt(source, x, y, nChannel);
                pRgb->Row(y)[3 * x + k]
                    = static_cast<std::uint8_t>(source.Depth() == 8 ? v : v >> 8);
            }
    return pRgb;
}

// A 16-bit picture whose samples are the 8-bit ones times 256: scaling by 256 is exact in the
// resampler's arithmetic, so each result is at least 256 times the 8-bit result and less than
// 256 times the next value.
std::unique_ptr<Picture> Widened(const Picture& source)
{
    PictureShape shape = source.Shape();
    shape.nDepth = 16;
    auto pWide = Picture::Create(shape);
    const int nChannels = ChannelCount(shape.channels);
    for (int y = 0; y < shape.nHeight; ++y)
        for (int i = 0; i < shape.nWidth * nChannels; ++i) {
            const auto v = static_cast<std::uint16_t>(source.Row(y)[i] << 8);
            std::memcpy(pWide->Row(y) + 2 * static_cast<std::size_t>(i), &v, 2);
        }
    return pWide;
}

struct ShapeCase {
    const char* pszName;
    Channels channels;
    int nDepth;
    int nSrcW, nSrcH, nDstW, nDstH;
};

class ScalePictureShapeTest : public testing::TestWithParam<ShapeCase> {};

// Every channel of every shape is averaged on its own as the 8-bit RGB road averages a channel,
// with the bytes of ScaleBitmap on the picture's bottom-up copy.
TEST_P(ScalePictureShapeTest, EachChannelGivesTheBytesOfTheRgbRoad)
{
    const ShapeCase& c = GetParam();
    const auto pNarrow = NoisePicture({c.nSrcW, c.nSrcH, c.channels, 8}, 17);
    ASSERT_NE(pNarrow, nullptr);
    const auto pSource
        = c.nDepth == 8 ? NoisePicture({c.nSrcW, c.nSrcH, c.channels, 8}, 17) : Widened(*pNarrow);
    const auto pScaled = ScalePicture(*pSource, c.nDstW, c.nDstH, SizeMode::ToSize, 0.0F);
    ASSERT_NE(pScaled, nullptr);
    ASSERT_EQ(pScaled->Shape(), (PictureShape{c.nDstW, c.nDstH, c.channels, c.nDepth}));

    const int nChannels = ChannelCount(c.channels);
    for (int nFirst = 0; nFirst < nChannels; nFirst += 3) {
        // The reference: the channels as an RGB bitmap through ScaleBitmap.
        const auto pPlanes = PlanesAsRgb(*pNarrow, nFirst);
        const auto pBitmap = BitmapFromPicture(*pPlanes);
        const auto pExpected = ScaleBitmap(*pBitmap, c.nDstW, c.nDstH, SizeMode::ToSize, 0.0F);
        ASSERT_NE(pExpected, nullptr);
        const auto pExpectedRgb = PictureFromBitmap(*pExpected);
        for (int y = 0; y < c.nDstH; ++y)
            for (int x = 0; x < c.nDstW; ++x)
                for (int k = 0; k < 3 && nFirst + k < nChannels; ++k) {
                    const std::uint32_t nWant = pExpectedRgb->Row(y)[3 * x + k];
                    const std::uint32_t nGot = SampleAt(*pScaled, x, y, nFirst + k);
                    ASSERT_EQ(c.nDepth == 8 ? nGot : nGot >> 8, nWant)
                        << "pixel " << x << "," << y << " channel " << nFirst + k;
                }
    }
}

const ShapeCase kShapeCases[] = {
    {"Rgb8Reduced", Channels::Rgb, 8, 37, 23, 11, 7},
    {"Grey8Reduced", Channels::Grey, 8, 37, 23, 11, 7},
    {"GreyAlpha8Reduced", Channels::GreyAlpha, 8, 37, 23, 10, 9},
    {"Rgba8Reduced", Channels::Rgba, 8, 41, 17, 13, 5},
    {"Rgba8Enlarged", Channels::Rgba, 8, 13, 9, 30, 20},
    {"Grey16Reduced", Channels::Grey, 16, 37, 23, 11, 7},
    {"Rgb16Enlarged", Channels::Rgb, 16, 7, 5, 16, 11},
    {"Rgba16SameSize", Channels::Rgba, 16, 9, 6, 9, 6},
};
INSTANTIATE_TEST_SUITE_P(Shapes, ScalePictureShapeTest, testing::ValuesIn(kShapeCases),
    [](const testing::TestParamInfo<ShapeCase>& tpi) { return std::string(tpi.param.pszName); });

// ---- the loader ----

// A reader under the test's control: a 3 x 2 RGBA picture whose pixel (x, y) holds x, y, 7, 200,
// delivered whole or short of rows, with the outcome's orientation, profile and metadata.
struct FakeRead {
    FailReason reason = FailReason::None;
    int nRows = 2;  // rows delivered
    int nOrientation = kOrientNormal;
    int nWidth = 3;
};
FakeRead g_fake;
int g_nFakeCalls = 0;

ReadOutcome ReadFake(int /*fd*/, const ReadLimits& limits, IPictureSink& sink)
{
    ++g_nFakeCalls;
    ReadOutcome outcome;
    outcome.reason = g_fake.reason;
    if (outcome.reason != FailReason::None)
        return outcome;
    outcome.reason = sink.Begin({g_fake.nWidth, 2, Channels::Rgba, 8}, 0, limits);
    if (outcome.reason != FailReason::None)
        return outcome;
    for (int y = 0; y < g_fake.nRows; ++y) {
        std::uint8_t* pRow = sink.NextRow();
        for (int x = 0; x < g_fake.nWidth; ++x) {
            const std::uint8_t aPixel[4]
                = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 200};
            std::memcpy(pRow + 4 * x, aPixel, 4);
        }
        sink.RowDone();
    }
    outcome.nOrientation = g_fake.nOrientation;
    outcome.profile.vecIcc = {1, 2, 3};
    outcome.metadata.vecXmp = {'x'};
    return outcome;
}

FailReason ProbeFake(int /*fd*/) noexcept
{
    return g_fake.reason;
}

const PictureFallback kFake{ReadFake, ProbeFake};

struct LoadCase {
    const char* pszName;
    std::string strContent;  // of the file "f"; "<folder>" for a folder there, "<none>" for none
    bool bFallback;
    FakeRead fake;
    bool bOrient;
    FailReason reason;  // of the load and the probe
    int nWidth;  // of the loaded picture
    const FormatEntry* pFormat;
};

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

class LoadPictureFileTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadPictureFileTest, ReadsByTheTableOrTheFallbackAndSaysWhy)
{
    const LoadCase& c = GetParam();
    const CTempDir dir;
    const std::string strPath = dir.File("f");
    if (c.strContent == "<folder>") {
        ASSERT_EQ(::mkdir(strPath.c_str(), 0700), 0);
    } else if (c.strContent != "<none>") {
        ASSERT_TRUE(WriteWholeFile(strPath, c.strContent));
    }
    g_fake = c.fake;
    g_nFakeCalls = 0;
    PictureLoadOptions options;
    options.bOrient = c.bOrient;
    options.pFallback = c.bFallback ? &kFake : nullptr;

    const PictureLoad load = LoadPictureFile(strPath.c_str(), options);
    const PictureProbe probe = ProbePictureFile(strPath.c_str(), options.pFallback);

    EXPECT_EQ(load.reason, c.reason);
    EXPECT_EQ(probe.reason, c.reason);
    EXPECT_EQ(load.pFormat, c.pFormat);
    EXPECT_EQ(probe.pFormat, c.pFormat);
    ASSERT_EQ(load.pPicture != nullptr, c.reason == FailReason::None);
    if (!load.pPicture)
        return;
    EXPECT_EQ(load.pPicture->Width(), c.nWidth);
    EXPECT_EQ(load.pPicture->profile.vecIcc, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(load.pPicture->metadata.vecXmp, (std::vector<std::uint8_t>{'x'}));
    // Turned a quarter clockwise, the stored bottom-left pixel (0, 1) stands at the top left.
    const std::uint8_t* pTopLeft = load.pPicture->Row(0);
    EXPECT_EQ(pTopLeft[1], c.bOrient && c.fake.nOrientation == kOrientRotate90 ? 1 : 0);
}

const FormatEntry* Row(PictureFormat format)
{
    return &FormatOf(format);
}

const LoadCase kLoadCases[] = {
    {"Missing", "<none>", true, {}, true, FailReason::NotFound, 0, nullptr},
    {"Folder", "<folder>", true, {}, true, FailReason::NotPicture, 0, nullptr},
    {"EmptyFile", "", true, {}, true, FailReason::NotPicture, 0, nullptr},
    {"TextWithoutFallback", "just words", false, {}, true, FailReason::NotPicture, 0, nullptr},
    {"TextTheFallbackRefuses", "just words", true, {FailReason::NotPicture}, true,
        FailReason::NotPicture, 0, nullptr},
    {"KnownFormatWithoutReader", kPngSignature + "rest", false, {}, true, FailReason::Unsupported,
        0, Row(PictureFormat::Png)},
    {"KnownFormatTheFallbackRefuses", kPngSignature + "rest", true, {FailReason::NotPicture}, true,
        FailReason::Unsupported, 0, Row(PictureFormat::Png)},
    {"IconFromTheFallback", "icon", true, {FailReason::NotConvertible}, true,
        FailReason::NotConvertible, 0, nullptr},
    {"ReadByTheFallback", kPngSignature, true, {}, true, FailReason::None, 3,
        Row(PictureFormat::Png)},
    {"TurnedUpright", "raw", true, {FailReason::None, 2, kOrientRotate90}, true, FailReason::None,
        2, nullptr},
    {"AsStoredWhenTurningIsOff", "raw", true, {FailReason::None, 2, kOrientRotate90}, false,
        FailReason::None, 3, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Cases, LoadPictureFileTest, testing::ValuesIn(kLoadCases),
    [](const testing::TestParamInfo<LoadCase>& tpi) { return std::string(tpi.param.pszName); });

// The whole-picture sink keeps the reader to the limits and to the rows it promised.
TEST(LoadPictureFile, SinkRefusesWhatIsOverTheLimitsOrCutShort)
{
    const CTempDir dir;
    const std::string strPath = dir.File("f");
    ASSERT_TRUE(WriteWholeFile(strPath, "raw"));
    PictureLoadOptions options;
    options.pFallback = &kFake;

    g_fake = {FailReason::None, 1};  // one of two rows
    EXPECT_EQ(LoadPictureFile(strPath.c_str(), options).reason, FailReason::Damaged);

    g_fake = {};
    options.limits.nMaxSide = 2;  // the picture is 3 wide
    EXPECT_EQ(LoadPictureFile(strPath.c_str(), options).reason, FailReason::TooLarge);
    options.limits = {};
    options.limits.nMaxBytes = 3 * 2 * 4 - 1;  // one byte short of its samples
    EXPECT_EQ(LoadPictureFile(strPath.c_str(), options).reason, FailReason::TooLarge);
    options.limits.nMaxBytes = 3 * 2 * 4;
    EXPECT_EQ(LoadPictureFile(strPath.c_str(), options).reason, FailReason::None);
}

// ---- the JPEG row's writer ----

struct JpegHeader {
    int nComponents = 0;
    int nH = 0;  // the first component's sampling factors
    int nV = 0;
    bool bProgressive = false;
};

JpegHeader ReadJpegHeader(const std::string& strPath)
{
    JpegHeader header;
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr)
        return header;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, pFile);
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
        header.nComponents = cinfo.num_components;
        header.nH = cinfo.comp_info[0].h_samp_factor;
        header.nV = cinfo.comp_info[0].v_samp_factor;
        header.bProgressive = cinfo.progressive_mode != 0;
    }
    jpeg_destroy_decompress(&cinfo);
    std::fclose(pFile);
    return header;
}

struct JpegOptionCase {
    const char* pszName;
    Channels channels;
    int nChroma;
    bool bProgressive;
    JpegHeader expected;
};

class JpegWriterOptionTest : public testing::TestWithParam<JpegOptionCase> {};

// The options reach the file, and the profile and EXIF block given come back from the loader as
// they went in.
TEST_P(JpegWriterOptionTest, FileHasTheOptionsAndTheBlocks)
{
    const JpegOptionCase& c = GetParam();
    const CTempDir dir;
    const std::string strPath = dir.File("out.jpg");
    const auto pPicture = NoisePicture({40, 24, c.channels, 8}, 3);
    WriteOptions options;
    options.nQuality = 90;
    options.nChroma = c.nChroma;
    options.bJpegProgressive = c.bProgressive;
    options.profile.vecIcc.assign(300, 0x5A);
    options.metadata.vecExif = {'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0};

    ASSERT_EQ(
        SavePicture(*pPicture, PictureFormat::Jpeg, strPath.c_str(), options), FailReason::None);

    const JpegHeader header = ReadJpegHeader(strPath);
    EXPECT_EQ(header.nComponents, c.expected.nComponents);
    EXPECT_EQ(header.nH, c.expected.nH);
    EXPECT_EQ(header.nV, c.expected.nV);
    EXPECT_EQ(header.bProgressive, c.expected.bProgressive);
    const PictureLoad load = LoadPictureFile(strPath.c_str(), PictureLoadOptions{});
    ASSERT_NE(load.pPicture, nullptr);
    EXPECT_EQ(load.pPicture->Shape(), (PictureShape{40, 24, Channels::Rgb, 8}));
    EXPECT_EQ(load.pPicture->profile.vecIcc, options.profile.vecIcc);
    EXPECT_EQ(load.pPicture->metadata.vecExif, options.metadata.vecExif);
    // The row-by-row road keeps them too, reducing and enlarging.
    for (const int nWidth : {20, 80}) {
        DecodeStatus status = DecodeStatus::NotPicture;
        const auto pScaled = LoadAndScaleJpeg(
            strPath.c_str(), nWidth, nWidth / 2, SizeMode::ToSize, 0.0F, DecodeLimits{}, status);
        ASSERT_NE(pScaled, nullptr) << nWidth;
        EXPECT_EQ(pScaled->profile.vecIcc, options.profile.vecIcc) << nWidth;
        EXPECT_EQ(pScaled->metadata.vecExif, options.metadata.vecExif) << nWidth;
    }
}

const JpegOptionCase kJpegOptionCases[] = {
    {"Defaults", Channels::Rgb, 420, false, {3, 2, 2, false}},
    {"Chroma444", Channels::Rgb, 444, false, {3, 1, 1, false}},
    {"Chroma422Progressive", Channels::Rgb, 422, true, {3, 2, 1, true}},
    {"GreyStaysGrey", Channels::Grey, 420, false, {1, 1, 1, false}},
    {"AlphaLaidOnTheBackground", Channels::Rgba, 420, false, {3, 2, 2, false}},
};
INSTANTIATE_TEST_SUITE_P(Options, JpegWriterOptionTest, testing::ValuesIn(kJpegOptionCases),
    [](const testing::TestParamInfo<JpegOptionCase>& tpi) {
        return std::string(tpi.param.pszName);
    });

}  // namespace
