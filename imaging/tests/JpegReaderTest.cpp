// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG reader: pixels as libjpeg's own djpeg gives them, in the bitmap's layout; limits that
// stop before the memory is taken; damage that ends the decode; reduction while decoding.

#include "imaging/JpegReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "CmykFixture.h"
#include "DibFixture.h"
#include "imaging/DibFile.h"
#include "imaging/PictureLoad.h"
#include "imaging/Resampler.h"
#include "store/UniqueFd.h"
#include "test_support/TestFiles.h"

namespace {

// Writes the pattern as a PPM file and encodes it with cjpeg and the given options.
std::string MakeJpeg(const CTempDir& dir, const std::string& strName, int nWidth, int nHeight,
    const std::string& strOptions)
{
    const std::string strPpm = dir.File(strName + ".ppm");
    {
        std::ofstream out(strPpm, std::ios::binary);
        const std::vector<std::uint8_t> rgb = Pattern(nWidth, nHeight);
        out << "P6\n" << nWidth << ' ' << nHeight << "\n255\n";
        out.write(
            reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }
    const std::string strJpeg = dir.File(strName + ".jpg");
    const std::string strCommand
        = std::string(GLARO_CJPEG_PATH) + " " + strOptions + " -outfile " + strJpeg + " " + strPpm;
    EXPECT_EQ(std::system(strCommand.c_str()), 0) << strCommand;
    return strJpeg;
}

// djpeg's decode of the file as a bitmap: the reference pixels.
std::unique_ptr<Bitmap> DjpegBitmap(const CTempDir& dir, const std::string& strJpeg)
{
    const std::string strPnm = dir.File("reference.pnm");
    std::string strDjpeg = GLARO_CJPEG_PATH;
    strDjpeg.replace(strDjpeg.rfind("cjpeg"), 5, "djpeg");
    const std::string strCommand = strDjpeg + " -pnm -outfile " + strPnm + " " + strJpeg;
    if (std::system(strCommand.c_str()) != 0)
        return nullptr;
    const std::vector<std::uint8_t> bytes = ReadFileBytes(strPnm);
    std::istringstream header(
        std::string(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 40)));
    std::string strMagic;
    int nWidth = 0;
    int nHeight = 0;
    int nMax = 0;
    header >> strMagic >> nWidth >> nHeight >> nMax;
    const std::size_t nAt = static_cast<std::size_t>(header.tellg()) + 1;
    const bool bGrey = strMagic == "P5";
    auto pBitmap = Bitmap::Create(nWidth, nHeight);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x) {
            std::uint8_t* pOut = pBitmap->Row(nHeight - 1 - y) + 3 * static_cast<std::size_t>(x);
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(nWidth)
                + static_cast<std::size_t>(x);
            if (bGrey) {
                pOut[0] = pOut[1] = pOut[2] = bytes[nAt + i];
            } else {
                pOut[0] = bytes[nAt + 3 * i + 2];
                pOut[1] = bytes[nAt + 3 * i + 1];
                pOut[2] = bytes[nAt + 3 * i];
            }
        }
    return pBitmap;
}

std::unique_ptr<Bitmap> Load(
    const std::string& strPath, DecodeStatus& status, const DecodeLimits& limits = {})
{
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << strPath;
    auto pBitmap = LoadJpeg(fd, limits, status);
    ::close(fd);
    return pBitmap;
}

bool SameBytes(const Bitmap& a, const Bitmap& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height()
        && std::equal(a.Bytes().begin(), a.Bytes().end(), b.Bytes().begin(), b.Bytes().end());
}

struct KindCase {
    const char* pszName;
    const char* pszOptions;
};
void PrintTo(const KindCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class JpegKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(JpegKindTest, PixelsAreLibjpegsInTheBitmapLayout)
{
    const CTempDir dir;
    const std::string strJpeg = MakeJpeg(dir, "kind", 97, 61, GetParam().pszOptions);
    const auto pReference = DjpegBitmap(dir, strJpeg);
    ASSERT_NE(pReference, nullptr);

    DecodeStatus status = DecodeStatus::NotPicture;
    const auto pBitmap = Load(strJpeg, status);

    ASSERT_EQ(status, DecodeStatus::Ok);
    ASSERT_NE(pBitmap, nullptr);
    EXPECT_TRUE(SameBytes(*pBitmap, *pReference));
}

const KindCase kKindCases[] = {
    {"Baseline420", "-quality 85"},
    {"Sampling422", "-sample 2x1"},
    {"Sampling444", "-sample 1x1"},
    {"Progressive", "-progressive"},
    {"Greyscale", "-grayscale"},
    {"RestartEveryRow", "-restart 1"},
    {"RestartEveryBlock", "-restart 1b -progressive"},
    {"Arithmetic", "-arithmetic"},
    {"RgbComponents", "-rgb"},
};
INSTANTIATE_TEST_SUITE_P(Kinds, JpegKindTest, testing::ValuesIn(kKindCases),
    [](const testing::TestParamInfo<KindCase>& tpi) { return std::string(tpi.param.pszName); });

// A copy of the file with its frame header claiming another size.
std::string Claiming(const CTempDir& dir, const std::string& strJpeg, int nWidth, int nHeight)
{
    std::vector<std::uint8_t> bytes = ReadFileBytes(strJpeg);
    for (std::size_t i = 0; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = static_cast<std::uint8_t>(nHeight >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(nHeight & 0xFF);
            bytes[i + 7] = static_cast<std::uint8_t>(nWidth >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(nWidth & 0xFF);
            break;
        }
    const std::string strOut = dir.File("claiming.jpg");
    WriteFileBytes(strOut, bytes);
    return strOut;
}

TEST(JpegReader, LimitsStopBeforeThePixels)
{
    const CTempDir dir;
    const std::string strBaseline = MakeJpeg(dir, "base", 64, 48, "-quality 90");
    const std::string strProgressive = MakeJpeg(dir, "prog", 64, 48, "-progressive");
    DecodeStatus status = DecodeStatus::Ok;

    // A header claiming 20000 x 20000 (1.2 GB as a bitmap) over a few hundred bytes of data.
    EXPECT_EQ(Load(Claiming(dir, strBaseline, 20000, 20000), status), nullptr);
    EXPECT_EQ(status, DecodeStatus::TooLarge);
    // Reduced while decoding it needs little memory, so the decode starts and meets the cut.
    EXPECT_EQ(LoadAndScaleJpeg(Claiming(dir, strBaseline, 20000, 20000).c_str(), 0, 0,
                  SizeMode::ByPercent, 2, DecodeLimits{}, status),
        nullptr);
    EXPECT_EQ(status, DecodeStatus::Damaged);

    DecodeLimits small;
    small.nMaxBytes = 64 * 48 * 3;  // the bitmap fits; a progressive file's coefficients do not
    EXPECT_NE(Load(strBaseline, status, small), nullptr);
    EXPECT_EQ(Load(strProgressive, status, small), nullptr);
    EXPECT_EQ(status, DecodeStatus::TooLarge);

    DecodeLimits sides;
    sides.nMaxSide = 63;
    EXPECT_EQ(Load(strBaseline, status, sides), nullptr);
    EXPECT_EQ(status, DecodeStatus::TooLarge);
    sides = {};
    sides.nMaxPixels = 64 * 48 - 1;
    EXPECT_EQ(Load(strBaseline, status, sides), nullptr);
    EXPECT_EQ(status, DecodeStatus::TooLarge);

    // cjpeg's progressive script has 10 scans.
    DecodeLimits scans;
    scans.nMaxScans = 9;
    EXPECT_EQ(Load(strProgressive, status, scans), nullptr);
    EXPECT_EQ(status, DecodeStatus::Damaged);
    scans.nMaxScans = 10;
    EXPECT_NE(Load(strProgressive, status, scans), nullptr);
    EXPECT_EQ(status, DecodeStatus::Ok);
}

// The decoder keeps a large block from one picture for the next: a later picture, larger or
// smaller, on this thread or another, decodes exactly as a first one would.
TEST(JpegReader, KeptMemoryLeavesNothingOfTheLastPicture)
{
    const CTempDir dir;
    // Progressive files keep every coefficient: 6 to 11 MiB for these, above what is kept.
    struct Picture {
        std::string strJpeg;
        std::unique_ptr<Bitmap> pReference;
    };
    std::vector<Picture> pictures;
    for (const auto& [pszName, nWidth, nHeight, pszOptions] :
        {std::tuple{"mid", 1400, 1100, "-progressive -sample 1x1"},
            std::tuple{"small", 1100, 900, "-progressive -sample 1x1 -quality 60"},
            std::tuple{"large", 1500, 1300, "-progressive -sample 1x1 -quality 95"}}) {
        Picture picture;
        picture.strJpeg = MakeJpeg(dir, pszName, nWidth, nHeight, pszOptions);
        picture.pReference = DjpegBitmap(dir, picture.strJpeg);
        ASSERT_NE(picture.pReference, nullptr);
        pictures.push_back(std::move(picture));
    }
    const auto Decodes = [&pictures](std::size_t nPicture) {
        DecodeStatus status = DecodeStatus::NotPicture;
        const auto pBitmap = Load(pictures[nPicture].strJpeg, status);
        return status == DecodeStatus::Ok && pBitmap != nullptr
            && SameBytes(*pBitmap, *pictures[nPicture].pReference);
    };
    for (const std::size_t nPicture : {0, 1, 2, 1, 0, 2}) {
        EXPECT_TRUE(Decodes(nPicture)) << pictures[nPicture].strJpeg;
    }
    // Two threads at once, each taking and giving back blocks while the other does.
    bool bFirst = false;
    bool bSecond = false;
    std::thread first([&] { bFirst = Decodes(2) && Decodes(1) && Decodes(0); });
    std::thread second([&] { bSecond = Decodes(0) && Decodes(2) && Decodes(1); });
    first.join();
    second.join();
    EXPECT_TRUE(bFirst);
    EXPECT_TRUE(bSecond);
    ReleaseJpegMemory();
    EXPECT_TRUE(Decodes(1));
    ReleaseJpegMemory();
}

TEST(JpegReader, DamageEndsTheDecode)
{
    const CTempDir dir;
    const std::vector<std::uint8_t> baseline = ReadFileBytes(MakeJpeg(dir, "b", 64, 48, ""));
    const std::vector<std::uint8_t> progressive
        = ReadFileBytes(MakeJpeg(dir, "p", 64, 48, "-progressive"));
    DecodeStatus status = DecodeStatus::Ok;
    const auto Try = [&](const std::vector<std::uint8_t>& bytes) {
        WriteFileBytes(dir.File("t.jpg"), bytes);
        return Load(dir.File("t.jpg"), status);
    };

    for (const auto* pFile : {&baseline, &progressive}) {
        // Cut inside the scan data, and inside the header.
        EXPECT_EQ(Try({pFile->begin(), pFile->end() - 40}), nullptr);
        EXPECT_EQ(status, DecodeStatus::Damaged);
        EXPECT_EQ(Try({pFile->begin(), pFile->begin() + 30}), nullptr);
        EXPECT_EQ(status, DecodeStatus::Damaged);
    }
    EXPECT_EQ(Try({0xFF, 0xD8}), nullptr);
    EXPECT_EQ(status, DecodeStatus::Damaged);
    // Stray bytes before the end marker lose no pixel: the picture loads.
    std::vector<std::uint8_t> stray(baseline.begin(), baseline.end() - 2);
    stray.insert(stray.end(), {0x12, 0x34, 0xFF, 0xD9});
    EXPECT_NE(Try(stray), nullptr);
    EXPECT_EQ(status, DecodeStatus::Ok);
}

struct ScaleCase {
    const char* pszName;
    int nWidth;
    int nHeight;
    int bBySize;
    int nPercent;
};
void PrintTo(const ScaleCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class LoadAndScaleTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(LoadAndScaleTest, GivesTheBytesOfLoadThenScale)
{
    const ScaleCase& c = GetParam();
    const CTempDir dir;
    for (const char* pszOptions : {"-quality 85", "-progressive -sample 1x1"}) {
        const std::string strJpeg = MakeJpeg(dir, "s", 203, 151, pszOptions);
        DecodeStatus status = DecodeStatus::NotPicture;
        const auto pWhole = Load(strJpeg, status);
        ASSERT_NE(pWhole, nullptr);
        const auto pExpected = ScaleBitmap(
            *pWhole, c.nWidth, c.nHeight, static_cast<SizeMode>(c.bBySize), c.nPercent);

        const auto pActual = LoadAndScaleJpeg(strJpeg.c_str(), c.nWidth, c.nHeight,
            static_cast<SizeMode>(c.bBySize), c.nPercent, DecodeLimits{}, status);

        if (!pExpected) {
            EXPECT_EQ(pActual, nullptr);
            EXPECT_EQ(status, DecodeStatus::MixedScale);
            continue;
        }
        if (pExpected->Width() == 0 || pExpected->Height() == 0) {
            // No picture holds a target without pixels: the decode says so once it is done.
            EXPECT_EQ(pActual, nullptr);
            EXPECT_EQ(status, DecodeStatus::TooSmall);
            continue;
        }
        ASSERT_NE(pActual, nullptr) << pszOptions;
        EXPECT_EQ(status, DecodeStatus::Ok);
        const auto pActualBitmap = BitmapFromPicture(*pActual);
        ASSERT_NE(pActualBitmap, nullptr);
        EXPECT_TRUE(SameBytes(*pActualBitmap, *pExpected)) << pszOptions;
    }
}

const ScaleCase kScaleCases[] = {
    {"Half", 0, 0, 0, 50},
    {"OnePercent", 0, 0, 0, 1},
    {"Whole", 0, 0, 0, 100},
    {"BySize", 80, 60, 1, 0},
    {"OnePixel", 1, 1, 1, 0},
    {"OneRow", 203, 1, 1, 0},
    {"NothingLeft", 0, 0, 0, 0},
    {"Enlarged", 0, 0, 0, 150},
    {"EnlargedOneSide", 203, 300, 1, 0},
    {"Mixed", 300, 100, 1, 0},
    {"FitReduced", 80, 80, 2, 0},
    {"FitEnlarged", 400, 400, 2, 0},
    {"FitNeverEnlarged", 400, 400, 3, 0},
    {"FitNeverEnlargedReduced", 100, 100, 3, 0},
};
INSTANTIATE_TEST_SUITE_P(Requests, LoadAndScaleTest, testing::ValuesIn(kScaleCases),
    [](const testing::TestParamInfo<ScaleCase>& tpi) { return std::string(tpi.param.pszName); });

// The fast road: a reduction to at most half of a 1/2, 1/4 or 1/8 scale is decoded at that scale
// and averaged from there. Its target has the exact road's extents and nearly its samples; where
// no scale fits (the target is more than half of the picture divided by 2), its bytes are the
// exact road's.
struct FastCase {
    const char* pszName;
    int nWidth;
    int nHeight;
    SizeMode nMode;
    int nPercent;
    bool bScaled;  // a decoder scale applies
};

class FastRoadTest : public testing::TestWithParam<FastCase> {};

TEST_P(FastRoadTest, KeepsTheExtentsAndNearlyTheSamples)
{
    const FastCase& c = GetParam();
    const CTempDir dir;
    for (const char* pszOptions : {"-quality 90", "-progressive -quality 90"}) {
        SCOPED_TRACE(pszOptions);
        const std::string strJpeg = MakeJpeg(dir, "f", 1203, 851, pszOptions);
        DecodeStatus status = DecodeStatus::NotPicture;
        const auto pExact = LoadAndScaleJpeg(
            strJpeg.c_str(), c.nWidth, c.nHeight, c.nMode, c.nPercent, DecodeLimits{}, status);
        ASSERT_NE(pExact, nullptr);
        const auto pFast = LoadAndScaleJpeg(strJpeg.c_str(), c.nWidth, c.nHeight, c.nMode,
            c.nPercent, DecodeLimits{}, status, false, true);
        ASSERT_NE(pFast, nullptr);
        EXPECT_EQ(status, DecodeStatus::Ok);
        ASSERT_EQ(pFast->Width(), pExact->Width());
        ASSERT_EQ(pFast->Height(), pExact->Height());
        const auto exact = pExact->Bytes();
        const auto fast = pFast->Bytes();
        long long nDiff = 0;
        for (std::size_t i = 0; i < exact.size(); ++i)
            nDiff += std::abs(int(exact[i]) - int(fast[i]));
        const double dMean = static_cast<double>(nDiff) / static_cast<double>(exact.size());
        if (c.bScaled) {
            EXPECT_GT(nDiff, 0) << "the decoder's scale was not used";
            EXPECT_LT(dMean, 2.0) << "the fast road strays from the picture";
        } else {
            EXPECT_EQ(nDiff, 0);
        }
    }
}

const FastCase kFastCases[] = {
    {"TenPercentAtAQuarter", 0, 0, SizeMode::ByPercent, 10, true},  // 120 x 85 from 301 x 213
    {"FitAtAQuarter", 100, 100, SizeMode::ToFit, 0, true},  // 100 x 71
    {"ThumbnailAtAnEighth", 64, 48, SizeMode::ToSize, 0, true},  // from 151 x 107
    {"TwentyPercentAtAHalf", 0, 0, SizeMode::ByPercent, 20, true},  // 240 x 170 from 602 x 426
    {"ThirtyPercentStaysExact", 0, 0, SizeMode::ByPercent, 30,
        false},  // 602 x 426 < twice 360 x 255
    {"FortyPercentStaysExact", 0, 0, SizeMode::ByPercent, 40, false},
    {"NarrowTargetStaysExactOnTheWideSide", 1203, 10, SizeMode::ToSize, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Requests, FastRoadTest, testing::ValuesIn(kFastCases),
    [](const testing::TestParamInfo<FastCase>& tpi) { return std::string(tpi.param.pszName); });

// At 1/8 the fast road reads a progressive file only up to its DC scans (the first scan and the
// DC's refinement). Where each component's block gives one output pixel (no subsampling, or
// across only) the same coefficients coded in one baseline scan give the same bytes; with 4:2:0,
// where libjpeg makes the chroma's 2 x 2 pixels from the block's first AC coefficients too, the
// chroma is flat over each block: close, not the same. The exact road differs from both.
struct EighthCase {
    const char* pszName;
    const char* pszOptions;
    bool bSameBytes;
};
void PrintTo(const EighthCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ProgressiveEighthTest : public testing::TestWithParam<EighthCase> {};

TEST_P(ProgressiveEighthTest, ReadsTheDcScansOnly)
{
    const EighthCase& c = GetParam();
    const CTempDir dir;
    const std::string strBaseline = MakeJpeg(dir, "b", 1203, 851, c.pszOptions);
    const std::string strProgressive
        = MakeJpeg(dir, "p", 1203, 851, std::string("-progressive ") + c.pszOptions);
    DecodeStatus status = DecodeStatus::NotPicture;
    const auto pBaseline = LoadAndScaleJpeg(
        strBaseline.c_str(), 64, 48, SizeMode::ToSize, 0, DecodeLimits{}, status, false, true);
    ASSERT_NE(pBaseline, nullptr);
    const auto pProgressive = LoadAndScaleJpeg(
        strProgressive.c_str(), 64, 48, SizeMode::ToSize, 0, DecodeLimits{}, status, false, true);
    ASSERT_NE(pProgressive, nullptr);
    EXPECT_EQ(status, DecodeStatus::Ok);
    const auto baseline = pBaseline->Bytes();
    const auto progressive = pProgressive->Bytes();
    ASSERT_EQ(baseline.size(), progressive.size());
    long long nDiff = 0;
    for (std::size_t i = 0; i < baseline.size(); ++i)
        nDiff += std::abs(int(baseline[i]) - int(progressive[i]));
    if (c.bSameBytes) {
        EXPECT_EQ(nDiff, 0);
    } else {
        EXPECT_GT(nDiff, 0) << "the chroma's AC coefficients came after all";
        EXPECT_LT(static_cast<double>(nDiff) / static_cast<double>(baseline.size()), 1.0);
    }
    const auto pExact = LoadAndScaleJpeg(
        strProgressive.c_str(), 64, 48, SizeMode::ToSize, 0, DecodeLimits{}, status);
    ASSERT_NE(pExact, nullptr);
    EXPECT_FALSE(std::equal(
        baseline.begin(), baseline.end(), pExact->Bytes().begin(), pExact->Bytes().end()))
        << "the decoder's scale was not used";
}

// The scan limit holds while the DC scans are read: cjpeg's progressive script completes the DC in
// its seventh scan (of ten), so the fast road at 1/8 needs seven and no more.
TEST(JpegReader, FastRoadKeepsTheScanLimitUpToTheDc)
{
    const CTempDir dir;
    const std::string strJpeg = MakeJpeg(dir, "p", 1203, 851, "-progressive");
    for (const auto& [nMaxScans, expected] :
        {std::pair{6, DecodeStatus::Damaged}, {7, DecodeStatus::Ok}}) {
        DecodeLimits limits;
        limits.nMaxScans = nMaxScans;
        DecodeStatus status = DecodeStatus::NotPicture;
        const auto pFast = LoadAndScaleJpeg(
            strJpeg.c_str(), 64, 48, SizeMode::ToSize, 0, limits, status, false, true);
        EXPECT_EQ(status, expected) << nMaxScans << " scans";
        EXPECT_EQ(pFast != nullptr, expected == DecodeStatus::Ok) << nMaxScans << " scans";
    }
}

const EighthCase kEighthCases[] = {
    {"Subsampled420", "-quality 90", false},
    {"Full444", "-sample 1x1 -quality 75", true},
    {"Across422", "-sample 2x1 -quality 95", true},
    {"Grey", "-grayscale -quality 85", true},
};
INSTANTIATE_TEST_SUITE_P(Samplings, ProgressiveEighthTest, testing::ValuesIn(kEighthCases),
    [](const testing::TestParamInfo<EighthCase>& tpi) { return std::string(tpi.param.pszName); });

// An orientation block between the scans of a progressive file is not the picture's: the header
// alone decides, for the whole decode as for the header read, so both roads agree.
TEST(JpegReader, OrientationOnlyFromTheHeader)
{
    const CTempDir dir;
    std::vector<std::uint8_t> jpeg = ReadFileBytes(MakeJpeg(dir, "p", 40, 30, "-progressive"));
    const std::uint8_t aSos[] = {0xFF, 0xDA};
    auto it = std::search(jpeg.begin(), jpeg.end(), std::begin(aSos), std::end(aSos));
    ASSERT_NE(it, jpeg.end());
    it = std::search(it + 2, jpeg.end(), std::begin(aSos), std::end(aSos));  // the second scan
    ASSERT_NE(it, jpeg.end());
    const std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0, 36, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I',
        42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    jpeg.insert(it, app1.begin(), app1.end());
    const std::string strPath = dir.File("between.jpg");
    ASSERT_TRUE(WriteFileBytes(strPath, jpeg));

    EXPECT_EQ(ReadJpegOrientation(strPath.c_str()), 1);
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    DecodeStatus status = DecodeStatus::NotPicture;
    int nOrientation = 0;
    const auto pBitmap = LoadJpeg(fd, DecodeLimits{}, status, &nOrientation);
    ::close(fd);
    ASSERT_EQ(status, DecodeStatus::Ok);
    EXPECT_EQ(nOrientation, 1);
}

TEST(JpegReader, KnowsJpegByContent)
{
    const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G'};
    EXPECT_TRUE(LooksLikeJpeg(jpeg, sizeof jpeg));
    EXPECT_FALSE(LooksLikeJpeg(jpeg, 2));
    EXPECT_FALSE(LooksLikeJpeg(png, sizeof png));
    EXPECT_FALSE(LooksLikeJpeg(nullptr, 3));
    EXPECT_STREQ(DecodeStatusText(DecodeStatus::Damaged), "damaged picture");
    EXPECT_STREQ(DecodeStatusText(DecodeStatus::TooLarge), "too large");
}

// ---- CMYK ---------------------------------------------------------------------------------------

// Sixteen 8 x 8 patches of flat inks (so the JPEG keeps them nearly exactly): paper, each ink
// alone, black alone, mixes, and a rich black.
constexpr int kPatch = 8;
constexpr int kPatches = 4;
constexpr std::uint8_t kPatchInks[kPatches * kPatches][4] = {{0, 0, 0, 0}, {255, 0, 0, 0},
    {0, 255, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 255}, {128, 64, 0, 0}, {0, 128, 200, 30},
    {40, 40, 40, 0}, {200, 10, 90, 60}, {10, 220, 30, 120}, {90, 90, 255, 10}, {255, 255, 0, 0},
    {60, 160, 20, 200}, {180, 180, 180, 255}, {20, 60, 110, 20}, {255, 0, 255, 40}};

std::vector<std::uint8_t> PatchInks()
{
    constexpr int kSide = kPatch * kPatches;
    std::vector<std::uint8_t> inks(std::size_t{kSide} * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            std::copy_n(kPatchInks[(y / kPatch) * kPatches + x / kPatch], 4,
                inks.begin() + (static_cast<std::ptrdiff_t>(y) * kSide + x) * 4);
    return inks;
}

// The sRGB pixels (R, G, B, top row first) of one decode road.
enum class CmykRoad : std::uint8_t { Whole, Rows, Bitmap };

std::vector<std::uint8_t> DecodeByRoad(const std::string& strPath, CmykRoad road)
{
    std::vector<std::uint8_t> rgb;
    if (road == CmykRoad::Bitmap) {
        const CUniqueFd fd(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC));
        DecodeStatus status = DecodeStatus::Ok;
        const auto pBitmap = LoadJpeg(fd.Get(), DecodeLimits(), status);
        EXPECT_EQ(status, DecodeStatus::Ok);
        if (pBitmap == nullptr)
            return rgb;
        for (int y = pBitmap->Height() - 1; y >= 0; --y)
            for (int x = 0; x < pBitmap->Width(); ++x) {
                const std::uint8_t* p = pBitmap->Row(y) + 3 * static_cast<std::size_t>(x);
                rgb.insert(rgb.end(), {p[2], p[1], p[0]});
            }
        return rgb;
    }
    std::unique_ptr<Picture> pPicture;
    if (road == CmykRoad::Whole) {
        pPicture = LoadPictureFile(strPath.c_str(), PictureLoadOptions()).pPicture;
    } else {
        DecodeStatus status = DecodeStatus::Ok;
        pPicture = LoadAndScaleJpeg(
            strPath.c_str(), 0, 0, SizeMode::ByPercent, 100, DecodeLimits(), status);
    }
    EXPECT_NE(pPicture, nullptr);
    if (pPicture == nullptr)
        return rgb;
    EXPECT_EQ(pPicture->GetChannels(), Channels::Rgb);
    for (int y = 0; y < pPicture->Height(); ++y)
        rgb.insert(rgb.end(), pPicture->Row(y), pPicture->Row(y) + 3 * pPicture->Width());
    return rgb;
}

// Today's rows of a CMYK JPEG without a usable profile: libjpeg's (inverted) samples multiplied
// by the inverted black, truncated.
std::vector<std::uint8_t> PlainInkRows(const std::vector<std::uint8_t>& inks)
{
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < inks.size(); i += 4) {
        const int nWhite = 255 - inks[i + 3];
        for (int c = 0; c < 3; ++c)
            rgb.push_back(static_cast<std::uint8_t>(nWhite * (255 - inks[i + c]) / 255));
    }
    return rgb;
}

enum class CmykIcc : std::uint8_t { Perceptual, ColorimetricOnly, None, Damaged };

struct CmykCase {
    const char* pszName;
    bool bYcck;
    CmykIcc icc;
};
void PrintTo(const CmykCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class CmykJpegTest : public testing::TestWithParam<CmykCase> {};

// A CMYK or YCCK JPEG with a CMYK profile comes out as LittleCMS's transform of its inks through
// that profile, on every road; without a usable profile, as the plain formula made it before.
TEST_P(CmykJpegTest, ThroughItsProfileOnEveryRoad)
{
    const CmykCase& c = GetParam();
    std::vector<std::uint8_t> icc;
    if (c.icc == CmykIcc::Perceptual || c.icc == CmykIcc::ColorimetricOnly)
        icc = CmykProfile(c.icc == CmykIcc::Perceptual);
    if (c.icc == CmykIcc::Damaged) {
        icc = CmykProfile();
        icc.resize(icc.size() / 3);  // the header says CMYK; the tables are cut off
    }
    const CTempDir dir;
    const std::string strPath = dir.File("cmyk.jpg");
    const std::vector<std::uint8_t> jpeg
        = CmykJpeg(kPatch * kPatches, kPatch * kPatches, PatchInks(), c.bYcck, icc);
    ASSERT_TRUE(WriteFileBytes(strPath, jpeg));
    const std::vector<std::uint8_t> inks = DecodedInks(jpeg);
    const bool bProfile = c.icc == CmykIcc::Perceptual || c.icc == CmykIcc::ColorimetricOnly;
    const std::vector<std::uint8_t> expected
        = bProfile ? CmykReference(icc, inks) : PlainInkRows(inks);
    // The profile's colours are far from the formula's, so a road that skips it is caught.
    if (bProfile) {
        ASSERT_GT(WorstDeltaE(PlainInkRows(inks), expected), 10.0);
    }

    for (const CmykRoad road : {CmykRoad::Whole, CmykRoad::Rows, CmykRoad::Bitmap}) {
        SCOPED_TRACE(testing::Message() << "road " << static_cast<int>(road));
        const std::vector<std::uint8_t> rgb = DecodeByRoad(strPath, road);
        ASSERT_EQ(rgb.size(), expected.size());
        if (!bProfile) {
            EXPECT_EQ(rgb, expected);
            continue;
        }
        EXPECT_LE(WorstDeltaE(rgb, expected), 1.0);
    }
}

const CmykCase kCmykCases[] = {
    {"CmykProfile", false, CmykIcc::Perceptual},
    {"YcckProfile", true, CmykIcc::Perceptual},
    {"CmykColorimetricProfile", false, CmykIcc::ColorimetricOnly},
    {"CmykWithoutProfile", false, CmykIcc::None},
    {"YcckWithoutProfile", true, CmykIcc::None},
    {"CmykDamagedProfile", false, CmykIcc::Damaged},
};
INSTANTIATE_TEST_SUITE_P(Cases, CmykJpegTest, testing::ValuesIn(kCmykCases),
    [](const testing::TestParamInfo<CmykCase>& tpi) { return std::string(tpi.param.pszName); });

}  // namespace
