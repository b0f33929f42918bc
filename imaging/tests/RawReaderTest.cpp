// SPDX-License-Identifier: GPL-3.0-or-later
// The camera RAW reader on small DNG files libtiff writes in the test: a file without a usable
// preview is developed as LibRaw itself develops it, a file with a big enough JPEG preview gives
// the preview, the raw's turn is reported, files LibRaw knows no camera in, cut and oversized
// files are refused; the content check tells the RAW kinds from plain TIFF.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libraw/libraw.h>
#include <tiffio.h>

#include "Rd2Sink.h"
#include "formats/FormatRows.h"
#include "test_support/TestFiles.h"

namespace {

constexpr int kRawWidth = 128;
constexpr int kRawHeight = 96;

// The scene: bright on the left half, dark on the right, under a red, green, green, blue mosaic.
std::uint16_t SceneSample(int x, int y)
{
    const bool bRed = y % 2 == 0 && x % 2 == 0;
    const bool bBlue = y % 2 == 1 && x % 2 == 1;
    const int nLevel = x < kRawWidth / 2 ? 40000 : 4000;
    return static_cast<std::uint16_t>(bRed || bBlue ? nLevel / 2 : nLevel);
}

// A JPEG of the size, one flat colour, made by cjpeg.
std::vector<std::uint8_t> MakeJpeg(int nWidth, int nHeight)
{
    CTempDir dir("glaro-raw");
    std::string strPpm
        = "P6\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n";
    for (int i = 0; i < nWidth * nHeight; ++i)
        strPpm += std::string{'\xD0', '\x30', '\x20'};
    EXPECT_TRUE(WriteWholeFile(dir / "p.ppm", strPpm));
    const std::string strCommand = std::string(GLARO_CJPEG_PATH) + " -quality 95 " + (dir / "p.ppm")
        + " > " + (dir / "p.jpg");
    EXPECT_EQ(std::system(strCommand.c_str()), 0);
    return ReadFileBytes(dir / "p.jpg");
}

void SetRawTags(TIFF* pTiff, int nOrientation)
{
    TIFFSetField(pTiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, kRawWidth);
    TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, kRawHeight);
    TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(pTiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(pTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, kRawHeight);
    TIFFSetField(pTiff, TIFFTAG_ORIENTATION, nOrientation);
    const std::uint16_t arrDim[2] = {2, 2};
    TIFFSetField(pTiff, TIFFTAG_CFAREPEATPATTERNDIM, arrDim);
    const std::uint8_t arrPattern[4] = {0, 1, 1, 2};
    TIFFSetField(pTiff, TIFFTAG_CFAPATTERN, 4, arrPattern);
    const float arrWhite[1] = {65535};
    TIFFSetField(pTiff, TIFFTAG_WHITELEVEL, 1, arrWhite);
}

void SetCameraTags(TIFF* pTiff)
{
    const std::uint8_t arrVersion[4] = {1, 4, 0, 0};
    TIFFSetField(pTiff, TIFFTAG_DNGVERSION, arrVersion);
    TIFFSetField(pTiff, TIFFTAG_DNGBACKWARDVERSION, arrVersion);
    TIFFSetField(pTiff, TIFFTAG_MAKE, "Glaro");
    TIFFSetField(pTiff, TIFFTAG_MODEL, "Test Camera");
    TIFFSetField(pTiff, TIFFTAG_UNIQUECAMERAMODEL, "Glaro Test Camera");
    const float arrMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(pTiff, TIFFTAG_COLORMATRIX1, 9, arrMatrix);
    TIFFSetField(pTiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    const float arrNeutral[3] = {1, 1, 1};
    TIFFSetField(pTiff, TIFFTAG_ASSHOTNEUTRAL, 3, arrNeutral);
}

bool WriteRawStrip(TIFF* pTiff)
{
    std::vector<std::uint16_t> vec;
    for (int y = 0; y < kRawHeight; ++y)
        for (int x = 0; x < kRawWidth; ++x)
            vec.push_back(SceneSample(x, y));
    return TIFFWriteEncodedStrip(pTiff, 0, vec.data(), static_cast<tmsize_t>(vec.size() * 2)) >= 0;
}

// A DNG with the raw mosaic; with a preview of nPreviewWidth x 3/4 of it in the first
// directory (the raw in its sub-directory) when nPreviewWidth > 0.
std::vector<std::uint8_t> WriteDng(int nPreviewWidth, int nOrientation = 1)
{
    CTempDir dir("glaro-raw");
    const std::string strPath = dir / "r.dng";
    TIFF* pTiff = TIFFOpen(strPath.c_str(), "w");
    if (pTiff == nullptr)
        return {};
    bool bOk = true;
    if (nPreviewWidth > 0) {
        const int nPreviewHeight = nPreviewWidth * 3 / 4;
        const std::vector<std::uint8_t> vecJpeg = MakeJpeg(nPreviewWidth, nPreviewHeight);
        TIFFSetField(pTiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, nPreviewWidth);
        TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, nPreviewHeight);
        TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(pTiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);  // written raw: cjpeg's bytes
        TIFFSetField(pTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, nPreviewHeight);
        TIFFSetField(pTiff, TIFFTAG_ORIENTATION, nOrientation);
        SetCameraTags(pTiff);
        std::uint64_t nSubIfd = 0;
        TIFFSetField(pTiff, TIFFTAG_SUBIFD, 1, &nSubIfd);
        bOk &= TIFFWriteRawStrip(pTiff, 0, const_cast<std::uint8_t*>(vecJpeg.data()),
                   static_cast<tmsize_t>(vecJpeg.size()))
            >= 0;
        bOk &= TIFFWriteDirectory(pTiff) == 1;
        SetRawTags(pTiff, nOrientation);
    } else {
        SetRawTags(pTiff, nOrientation);
        SetCameraTags(pTiff);
    }
    bOk &= WriteRawStrip(pTiff);
    TIFFClose(pTiff);
    return bOk ? ReadFileBytes(strPath) : std::vector<std::uint8_t>{};
}

struct LibRawClose {
    void operator()(libraw_data_t* p) const { libraw_close(p); }
};

// LibRaw's own development of the file, rows as stored, 16-bit sRGB with the camera's balance.
std::vector<std::uint16_t> LibraryDevelop(std::vector<std::uint8_t> vecFile)
{
    std::unique_ptr<libraw_data_t, LibRawClose> pRaw(libraw_init(0));
    pRaw->params.user_flip = 0;
    pRaw->params.output_bps = 16;
    pRaw->params.output_color = 1;
    pRaw->params.use_camera_wb = 1;
    std::vector<std::uint16_t> vec;
    if (libraw_open_buffer(pRaw.get(), vecFile.data(), vecFile.size()) != 0
        || libraw_unpack(pRaw.get()) != 0 || libraw_dcraw_process(pRaw.get()) != 0)
        return vec;
    int nError = 0;
    libraw_processed_image_t* pImage = libraw_dcraw_make_mem_image(pRaw.get(), &nError);
    if (pImage == nullptr)
        return vec;
    const auto* p = reinterpret_cast<const std::uint16_t*>(pImage->data);
    vec.assign(p, p + pImage->data_size / 2);
    libraw_dcraw_clear_mem(pImage);
    return vec;
}

TEST(RawReaderTest, DevelopsARawWithoutABigEnoughPreview)
{
    // No preview, and a preview of a quarter of the raw's width (too small to stand for it).
    for (const int nPreviewWidth : {0, 32}) {
        SCOPED_TRACE(nPreviewWidth);
        const std::vector<std::uint8_t> vecFile = WriteDng(nPreviewWidth, 6);
        ASSERT_FALSE(vecFile.empty());
        Rd2Read result;
        CRd2StderrCapture capture;
        Rd2ReadBytes(ReadRaw, vecFile, result);
        EXPECT_EQ(capture.Text(), "");
        ASSERT_EQ(result.outcome.reason, FailReason::None) << FailReasonText(result.outcome.reason);
        const Picture& picture = *result.sink.pPicture;
        ASSERT_EQ(picture.Shape(), (PictureShape{kRawWidth, kRawHeight, Channels::Rgb, 16}));
        EXPECT_EQ(result.sink.nRows, kRawHeight);
        EXPECT_EQ(result.outcome.nOrientation, 6);  // the stored rows, the turn reported
        const std::vector<std::uint16_t> vecLibrary = LibraryDevelop(vecFile);
        ASSERT_EQ(vecLibrary.size(), static_cast<std::size_t>(kRawWidth) * kRawHeight * 3);
        EXPECT_EQ(
            std::memcmp(picture.Bytes().data(), vecLibrary.data(), picture.Bytes().size()), 0);
        // The bright half is left, as shot.
        EXPECT_GT(Rd2Sample(picture, 10, 40, 1), 3 * Rd2Sample(picture, 110, 40, 1));
        // libtiff writes the first directory after the pixels, beyond the bytes the content
        // check sees, so the table takes such a file for TIFF: the TIFF reader hands a camera's
        // raw data on, and the picture is the same.
        const FormatEntry* pRow = FormatByContent(
            vecFile.data(), std::min<std::size_t>(vecFile.size(), kContentCheckBytes));
        ASSERT_NE(pRow, nullptr);
        Rd2Read throughRow;
        Rd2ReadBytes(pRow->Read, vecFile, throughRow);
        ASSERT_EQ(throughRow.outcome.reason, FailReason::None) << pRow->pszName;
        EXPECT_EQ(throughRow.outcome.nOrientation, 6);
        EXPECT_TRUE(std::equal(picture.Bytes().begin(), picture.Bytes().end(),
            throughRow.sink.pPicture->Bytes().begin(), throughRow.sink.pPicture->Bytes().end()));
    }
}

// A run stopped as the decode begins: LibRaw's development ends at its next step (its progress
// callback cancels), the preview's decode before its first row; no row is given either way.
TEST(RawReaderTest, StoppedRunEndsTheDevelopmentAndThePreview)
{
    for (const int nPreviewWidth : {0, 96}) {
        SCOPED_TRACE(nPreviewWidth);
        const std::vector<std::uint8_t> vecFile = WriteDng(nPreviewWidth);
        ASSERT_FALSE(vecFile.empty());
        struct State {
            std::atomic<bool> bStop{false};
            bool bBegan = false;
        } state;
        ReadLimits limits;
        limits.pStop = &state.bStop;
        limits.pDecodeBeganContext = &state;
        limits.pfnDecodeBegan = [](void* pContext) {
            auto* pState = static_cast<State*>(pContext);
            pState->bBegan = true;
            pState->bStop.store(true);
        };
        Rd2Read result;
        Rd2ReadBytes(ReadRaw, vecFile, result, limits);
        EXPECT_TRUE(state.bBegan);
        EXPECT_EQ(result.outcome.reason, FailReason::Damaged)
            << FailReasonText(result.outcome.reason);
        EXPECT_EQ(result.sink.nRows, 0);

        Rd2Read whole;  // not stopped, the same file reads
        Rd2ReadBytes(ReadRaw, vecFile, whole);
        EXPECT_EQ(whole.outcome.reason, FailReason::None);
    }
}

TEST(RawReaderTest, TakesTheCamerasPreviewWhenItIsBigEnough)
{
    const std::vector<std::uint8_t> vecFile = WriteDng(96, 8);
    ASSERT_FALSE(vecFile.empty());
    Rd2Read result;
    Rd2ReadBytes(ReadRaw, vecFile, result);
    ASSERT_EQ(result.outcome.reason, FailReason::None) << FailReasonText(result.outcome.reason);
    const Picture& picture = *result.sink.pPicture;
    ASSERT_EQ(picture.Shape(), (PictureShape{96, 72, Channels::Rgb, 8}));
    EXPECT_EQ(result.outcome.nOrientation, 8);
    // The preview's colour, red first.
    EXPECT_NEAR(Rd2Sample(picture, 40, 30, 0), 0xD0, 6.0);
    EXPECT_NEAR(Rd2Sample(picture, 40, 30, 1), 0x30, 6.0);
    EXPECT_NEAR(Rd2Sample(picture, 40, 30, 2), 0x20, 6.0);
}

// The value of the first directory's entry for tag, so a test can change it in place.
std::uint8_t* EntryValue(std::vector<std::uint8_t>& vecFile, std::uint16_t nTag)
{
    std::uint32_t nIfd = 0;
    std::memcpy(&nIfd, vecFile.data() + 4, 4);
    std::uint16_t nCount = 0;
    std::memcpy(&nCount, vecFile.data() + nIfd, 2);
    for (std::uint16_t i = 0; i < nCount; ++i) {
        std::uint8_t* pEntry = vecFile.data() + nIfd + 2 + 12 * i;
        std::uint16_t n = 0;
        std::memcpy(&n, pEntry, 2);
        if (n == nTag)
            return pEntry + 8;
    }
    return nullptr;
}

void SetLong(std::vector<std::uint8_t>& vecFile, std::uint16_t nTag, std::uint32_t nValue)
{
    std::uint8_t* p = EntryValue(vecFile, nTag);
    ASSERT_NE(p, nullptr);
    std::uint16_t nType = 0;
    std::memcpy(&nType, p - 6, 2);
    if (nType == TIFF_SHORT) {
        const auto n = static_cast<std::uint16_t>(nValue);
        std::memcpy(p, &n, 2);
    } else {
        std::memcpy(p, &nValue, 4);
    }
}

TEST(RawReaderTest, RefusesUnknownCamerasCutAndOversizedFiles)
{
    const std::vector<std::uint8_t> vecDng = WriteDng(0);
    ASSERT_FALSE(vecDng.empty());
    std::vector<std::uint8_t> vecPlain;
    {
        // A plain RGB TIFF, made by a camera maker's name but holding no raw data.
        CTempDir dir("glaro-raw");
        TIFF* pTiff = TIFFOpen((dir / "p.tif").c_str(), "w");
        ASSERT_NE(pTiff, nullptr);
        TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(pTiff, TIFFTAG_MAKE, "NIKON CORPORATION");
        TIFFSetField(pTiff, TIFFTAG_MODEL, "NO SUCH CAMERA");
        std::vector<std::uint8_t> vecRow(16 * 3, 0x80);
        for (int y = 0; y < 16; ++y)
            TIFFWriteScanline(pTiff, vecRow.data(), static_cast<std::uint32_t>(y), 0);
        TIFFClose(pTiff);
        vecPlain = ReadFileBytes(dir / "p.tif");
    }
    struct RefusalCase {
        const char* pszName;
        std::vector<std::uint8_t> vecFile;
        FailReason expected;
    };
    std::vector<RefusalCase> cases;
    cases.push_back({"no camera's raw data", vecPlain, FailReason::UnknownCamera});
    {
        // The raw strip said to start near the file's end: its samples are cut short.
        std::vector<std::uint8_t> vec = vecDng;
        SetLong(vec, TIFFTAG_STRIPOFFSETS, static_cast<std::uint32_t>(vec.size()) - 4000);
        cases.push_back({"cut raw data", vec, FailReason::Damaged});
    }
    {
        // A small file claiming 20000 x 20000 samples.
        std::vector<std::uint8_t> vec = vecDng;
        SetLong(vec, TIFFTAG_IMAGEWIDTH, 20000);
        SetLong(vec, TIFFTAG_IMAGELENGTH, 20000);
        cases.push_back({"huge claim", vec, FailReason::Damaged});
    }
    {
        // The colour-filter pattern said to be 64 bytes that begin 8 bytes before the end: what
        // LibRaw would find past the end is whatever its memory held.
        std::vector<std::uint8_t> vec = vecDng;
        std::uint8_t* p = EntryValue(vec, TIFFTAG_CFAPATTERN);
        ASSERT_NE(p, nullptr);
        const std::uint32_t nCount = 64;
        const auto nAt = static_cast<std::uint32_t>(vec.size() - 8);
        std::memcpy(p - 4, &nCount, 4);
        std::memcpy(p, &nAt, 4);
        cases.push_back({"pattern past the end", vec, FailReason::Damaged});
    }
    {
        // A pattern naming a fifth colour beside three of the first four: LibRaw has no place
        // for it and would take whatever its table held there.
        std::vector<std::uint8_t> vec = vecDng;
        std::uint8_t* p = EntryValue(vec, TIFFTAG_CFAPATTERN);
        ASSERT_NE(p, nullptr);
        p[0] = 4;
        cases.push_back({"pattern past the colours", vec, FailReason::Damaged});
    }
    {
        // The next directory said to lie past the end.
        std::vector<std::uint8_t> vec = vecDng;
        std::uint32_t nIfd = 0;
        std::memcpy(&nIfd, vec.data() + 4, 4);
        std::uint16_t nEntries = 0;
        std::memcpy(&nEntries, vec.data() + nIfd, 2);
        const auto nBeyond = static_cast<std::uint32_t>(vec.size() + 100);
        std::memcpy(vec.data() + nIfd + 2 + 12 * nEntries, &nBeyond, 4);
        cases.push_back({"next directory past the end", vec, FailReason::Damaged});
    }
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        Rd2Read result;
        CRd2StderrCapture capture;
        Rd2ReadBytes(ReadRaw, c.vecFile, result);
        EXPECT_EQ(capture.Text(), "");
        EXPECT_EQ(result.outcome.reason, c.expected) << FailReasonText(result.outcome.reason);
        EXPECT_NE(result.sink.nRows, kRawHeight);
        if (c.expected != FailReason::Damaged || std::string(c.pszName) == "huge claim"
            || std::string(c.pszName).find(" past the ") != std::string::npos) {
            EXPECT_FALSE(result.sink.bBegun);
        }
        // Refused before the file, under 1 MB, costs 64 MiB.
        EXPECT_EQ(Rd2ReasonWithinBudget(ReadRaw, c.vecFile, std::size_t{64} << 20), c.expected);
    }
    EXPECT_STREQ(FailReasonText(FailReason::UnknownCamera), "camera not supported");

    ReadLimits tight;
    tight.nMaxPixels = kRawWidth * kRawHeight - 1;
    Rd2Read result;
    Rd2ReadBytes(ReadRaw, vecDng, result, tight);
    EXPECT_EQ(result.outcome.reason, FailReason::TooLarge);
    EXPECT_FALSE(result.sink.bBegun);
}

// A TIFF structure's first bytes: byte order, directory at 8 with the entries given.
std::vector<std::uint8_t> TiffHead(
    const std::vector<std::array<std::uint32_t, 3>>& entries, const char* pszMake)
{
    std::vector<std::uint8_t> vec = {'I', 'I', 0x2A, 0, 8, 0, 0, 0};
    const auto nEntries = static_cast<std::uint16_t>(entries.size() + (pszMake != nullptr ? 1 : 0));
    vec.push_back(static_cast<std::uint8_t>(nEntries));
    vec.push_back(0);
    const std::size_t nTextAt = 8 + 2 + 12 * nEntries + 4;
    auto entry
        = [&](std::uint32_t nTag, std::uint32_t nType, std::uint32_t nCount, std::uint32_t nValue) {
              for (const std::uint32_t n : {nTag, nType})
                  vec.insert(
                      vec.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
              for (const std::uint32_t n : {nCount, nValue})
                  vec.insert(vec.end(),
                      {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                          static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
          };
    for (const auto& e : entries)
        entry(e[0], e[1], 1, e[2]);
    if (pszMake != nullptr)
        entry(0x10F, 2, static_cast<std::uint32_t>(std::strlen(pszMake) + 1),
            static_cast<std::uint32_t>(nTextAt));
    vec.insert(vec.end(), {0, 0, 0, 0});
    if (pszMake != nullptr)
        vec.insert(vec.end(), pszMake, pszMake + std::strlen(pszMake) + 1);
    vec.resize(std::max<std::size_t>(vec.size(), 64), 0);
    return vec;
}

TEST(RawReaderTest, ContentCheckTellsRawKindsFromPlainTiff)
{
    auto bytes = [](const char* psz, std::size_t n) {
        std::vector<std::uint8_t> vec(psz, psz + n);
        vec.resize(64, 0);
        return vec;
    };
    struct HeadCase {
        const char* pszName;
        std::vector<std::uint8_t> vecHead;
        bool bRaw;
    } cases[] = {
        {"ORF", bytes("IIRO\x08\0\0\0", 8), true},
        {"RW2", bytes("IIU\0\x08\0\0\0", 8), true},
        {"CR2", bytes("II*\0\x10\0\0\0CR\x02\0", 12), true},
        {"CR3",
            bytes("\0\0\0\x18"
                  "ftypcrx \0\0\0\x01",
                16),
            true},
        {"DNG", TiffHead({{0xC612, 1, 0x00000401}}, nullptr), true},
        {"NEF", TiffHead({{0xFE, 4, 1}, {0x14A, 4, 1000}}, "NIKON CORPORATION"), true},
        {"camera's plain TIFF", TiffHead({{0xFE, 4, 0}}, "NIKON CORPORATION"), false},
        {"scanner's TIFF", TiffHead({{0x14A, 4, 1000}}, "Epson"), false},
        {"MP4",
            bytes("\0\0\0\x18"
                  "ftypisom\0\0\0\x01",
                16),
            false},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(LooksLikeRaw(c.vecHead.data(), c.vecHead.size()), c.bRaw);
        const FormatEntry* pRow = FormatByContent(c.vecHead.data(), c.vecHead.size());
        // Tried before TIFF: a raw file is never taken for a plain TIFF.
        if (c.bRaw) {
            ASSERT_NE(pRow, nullptr);
            EXPECT_EQ(pRow->format, PictureFormat::Raw);
        }
    }
}

}  // namespace
