// SPDX-License-Identifier: GPL-3.0-or-later
// Upright pictures: the orientation read from an EXIF block (whatever its state), turning a
// bitmap each of the eight ways, and the JPEG reader catching the block on its way to the pixels.

#include "imaging/Orientation.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "imaging/JpegReader.h"
#include "imaging/SavePicture.h"
#include "test_support/TestFiles.h"
#include "test_support/UprightLayouts.h"

namespace {

// ---- EXIF blocks made by hand ------------------------------------------------------------------

struct ExifShape {
    bool bBigEndian = false;
    std::uint16_t nType = 3;  // SHORT
    std::uint32_t nCount = 1;
    std::uint32_t nIfdOffset = 8;
    bool bInSecondIfd = false;  // the tag sits in the thumbnail's directory, the first is empty
};

// "Exif\0\0", a TIFF header and a first directory holding only the orientation tag.
std::vector<std::uint8_t> ExifBlock(int nValue, const ExifShape& shape = {})
{
    std::vector<std::uint8_t> bytes = {'E', 'x', 'i', 'f', 0, 0};
    const auto Put16 = [&](std::uint32_t n) {
        if (shape.bBigEndian) {
            bytes.push_back(static_cast<std::uint8_t>(n >> 8));
            bytes.push_back(static_cast<std::uint8_t>(n));
        } else {
            bytes.push_back(static_cast<std::uint8_t>(n));
            bytes.push_back(static_cast<std::uint8_t>(n >> 8));
        }
    };
    const auto Put32 = [&](std::uint32_t n) {
        if (shape.bBigEndian) {
            Put16(n >> 16);
            Put16(n & 0xFFFF);
        } else {
            Put16(n & 0xFFFF);
            Put16(n >> 16);
        }
    };
    const std::uint8_t byOrder = shape.bBigEndian ? 'M' : 'I';
    bytes.push_back(byOrder);
    bytes.push_back(byOrder);
    Put16(42);
    Put32(shape.nIfdOffset);
    if (shape.bInSecondIfd) {
        Put16(0);  // no entry
        Put32(8 + 2 + 4);  // the next directory follows at once
    }
    Put16(1);
    Put16(0x0112);
    Put16(shape.nType);
    Put32(shape.nCount);
    Put16(static_cast<std::uint32_t>(nValue));  // a SHORT value lies in the first two bytes
    Put16(0);
    Put32(0);  // no next directory
    return bytes;
}

int OrientationOf(const std::vector<std::uint8_t>& bytes)
{
    return ExifOrientation(bytes.data(), bytes.size());
}

TEST(ExifOrientation, EachValueInEitherByteOrder)
{
    for (const bool bBig : {false, true})
        for (int nValue = 1; nValue <= 8; ++nValue) {
            ExifShape shape;
            shape.bBigEndian = bBig;
            EXPECT_EQ(OrientationOf(ExifBlock(nValue, shape)), nValue)
                << (bBig ? "big" : "little") << "-endian, value " << nValue;
        }
}

struct DamagedExifCase {
    const char* pszName;
    std::vector<std::uint8_t> bytes;
};
void PrintTo(const DamagedExifCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class DamagedExifTest : public testing::TestWithParam<DamagedExifCase> {};

// Whatever is wrong with the block, it only means "no orientation".
TEST_P(DamagedExifTest, MeansNormal)
{
    EXPECT_EQ(OrientationOf(GetParam().bytes), kOrientNormal);
}

std::vector<std::uint8_t> With(std::vector<std::uint8_t> bytes, std::size_t nAt, std::uint8_t by)
{
    bytes[nAt] = by;
    return bytes;
}

const DamagedExifCase kDamagedExif[] = {
    {"ValueZero", ExifBlock(0)},
    {"ValueNine", ExifBlock(9)},
    {"ValueHuge", ExifBlock(0xFFFF)},
    {"TypeLong", ExifBlock(6, {false, 4, 1, 8, false})},
    {"TypeAscii", ExifBlock(6, {false, 2, 2, 8, false})},
    {"CountZero", ExifBlock(6, {false, 3, 0, 8, false})},
    {"DirectoryBeyondTheBlock", ExifBlock(6, {false, 3, 1, 0xFFFFFF00U, false})},
    {"DirectoryInsideTheHeader", ExifBlock(6, {false, 3, 1, 2, false})},
    {"OnlyInTheThumbnailsDirectory", ExifBlock(6, {false, 3, 1, 8, true})},
    {"NotExif", With(ExifBlock(6), 0, 'X')},
    {"UnknownByteOrder", With(With(ExifBlock(6), 6, 'X'), 7, 'X')},
    {"HeaderOnly", {'E', 'x', 'i', 'f', 0, 0}},
    {"Empty", {}},
};
INSTANTIATE_TEST_SUITE_P(Blocks, DamagedExifTest, testing::ValuesIn(kDamagedExif),
    [](const testing::TestParamInfo<DamagedExifCase>& tpi) {
        return std::string(tpi.param.pszName);
    });

TEST(ExifOrientation, CutAnywhereGivesTheValueOrNormal)
{
    const std::vector<std::uint8_t> whole = ExifBlock(6);
    const std::size_t nEntryEnd = 6 + 8 + 2 + 12;  // the bytes up to the end of the one entry
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // Each cut block is copied alone, so that a read past its end is a read past the memory.
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
        const int nGot = ExifOrientation(cut.empty() ? nullptr : cut.data(), cut.size());
        if (n < nEntryEnd)
            EXPECT_EQ(nGot, kOrientNormal) << n << " bytes";
        else
            EXPECT_TRUE(nGot == kOrientNormal || nGot == 6) << n << " bytes";
    }
    EXPECT_EQ(ExifOrientation(nullptr, 100), kOrientNormal);
}

// ---- Turning a bitmap ---------------------------------------------------------------------------

// A bitmap of 8 x 8 blocks of six flat colours named 'a' to 'f', given as the letters of its
// rows of blocks from the top, left to right.
std::unique_ptr<Bitmap> Blocks(int nCols, int nRows, const std::string& strLetters, int nBlock = 1)
{
    auto pBitmap = Bitmap::Create(nCols * nBlock, nRows * nBlock);
    for (int y = 0; y < nRows * nBlock; ++y)
        for (int x = 0; x < nCols * nBlock; ++x) {
            const char c = strLetters[static_cast<std::size_t>((y / nBlock) * nCols + x / nBlock)];
            std::uint8_t* p = pBitmap->Row(nRows * nBlock - 1 - y) + 3 * x;
            const int k = c - 'a' + 1;
            p[0] = static_cast<std::uint8_t>(40 * k);
            p[1] = static_cast<std::uint8_t>(255 - 40 * k);
            p[2] = static_cast<std::uint8_t>(k & 1 ? 255 : 0);
        }
    return pBitmap;
}

bool SameBytes(const Bitmap& a, const Bitmap& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height()
        && std::equal(a.Bytes().begin(), a.Bytes().end(), b.Bytes().begin(), b.Bytes().end());
}

class TurnTest : public testing::TestWithParam<UprightLayout> {};

TEST_P(TurnTest, StoredBlocksLandUpright)
{
    const UprightLayout& c = GetParam();
    for (const int nBlock : {1, 3}) {  // 3 x 2 pixels, and 9 x 6 with padded rows
        auto pBitmap = Blocks(3, 2, "abcdef", nBlock);
        ASSERT_TRUE(TurnUpright(pBitmap, c.nOrientation));
        const auto pExpected = Blocks(c.nCols, c.nRows, c.pszUpright, nBlock);
        EXPECT_TRUE(SameBytes(*pBitmap, *pExpected)) << "blocks of " << nBlock;
    }
}
INSTANTIATE_TEST_SUITE_P(Orientations, TurnTest, testing::ValuesIn(kUprightLayouts),
    [](const testing::TestParamInfo<UprightLayout>& tpi) {
        return std::string(tpi.param.pszName);
    });

// A picture larger than the turn's tiles (and of no tile multiple): the transpose puts each stored
// pixel (x, y) at (y, x), and the three other quarter turns are the transpose followed by the
// mirror, flip or half turn (whose places the table above fixes).
TEST(TurnUpright, LargePicturesTurnWhole)
{
    constexpr int kW = 70;
    constexpr int kH = 45;
    const auto Coded = [] {
        auto pBitmap = Bitmap::Create(kW, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                std::uint8_t* p = pBitmap->Row(kH - 1 - y) + 3 * x;
                p[0] = static_cast<std::uint8_t>(x);
                p[1] = static_cast<std::uint8_t>(y);
                p[2] = 0x5A;
            }
        return pBitmap;
    };
    auto pTransposed = Coded();
    ASSERT_TRUE(TurnUpright(pTransposed, kOrientTranspose));
    ASSERT_EQ(pTransposed->Width(), kH);
    ASSERT_EQ(pTransposed->Height(), kW);
    for (int y = 0; y < kW; ++y)
        for (int x = 0; x < kH; ++x) {
            const std::uint8_t* p = pTransposed->Row(kW - 1 - y) + 3 * x;
            ASSERT_TRUE(p[0] == y && p[1] == x && p[2] == 0x5A) << x << ", " << y;
        }

    const std::pair<int, int> aComposed[] = {{kOrientRotate90, kOrientMirror},
        {kOrientRotate270, kOrientFlip}, {kOrientTransverse, kOrientRotate180}};
    for (const auto& [nTurn, nAfterTranspose] : aComposed) {
        auto pTurned = Coded();
        ASSERT_TRUE(TurnUpright(pTurned, nTurn));
        auto pExpected = Coded();
        ASSERT_TRUE(TurnUpright(pExpected, kOrientTranspose));
        ASSERT_TRUE(TurnUpright(pExpected, nAfterTranspose));
        EXPECT_TRUE(SameBytes(*pTurned, *pExpected)) << nTurn;
    }
}

TEST(TurnUpright, OtherValuesAndThinPicturesKeepTheirPixels)
{
    for (const int nValue : {0, 9, -1, 1000}) {
        auto pBitmap = Blocks(3, 2, "abcdef");
        ASSERT_TRUE(TurnUpright(pBitmap, nValue));
        EXPECT_TRUE(SameBytes(*pBitmap, *Blocks(3, 2, "abcdef"))) << nValue;
    }
    // One row and one column: the quarter turns exchange them, the mirrors keep a lone pixel.
    auto pRow = Blocks(5, 1, "abcde");
    ASSERT_TRUE(TurnUpright(pRow, kOrientRotate90));
    EXPECT_TRUE(SameBytes(*pRow, *Blocks(1, 5, "abcde")));
    auto pPixel = Blocks(1, 1, "a");
    for (int nValue = 1; nValue <= 8; ++nValue) {
        ASSERT_TRUE(TurnUpright(pPixel, nValue));
        EXPECT_TRUE(SameBytes(*pPixel, *Blocks(1, 1, "a"))) << nValue;
    }
    std::unique_ptr<Bitmap> pNone;
    EXPECT_TRUE(TurnUpright(pNone, kOrientRotate90));
}

// ---- The JPEG reader catches the block ---------------------------------------------------------

// A JPEG file of the six blocks with the given APP1 segments right after its start marker.
std::vector<std::uint8_t> JpegWithSegments(
    const CTempDir& dir, const std::vector<std::vector<std::uint8_t>>& segments)
{
    const std::string strPlain = dir.File("plain.jpg");
    EXPECT_NE(SavePicture(*Blocks(3, 2, "abcdef", 8), 1, strPlain.c_str(), 90), 0);
    const std::vector<std::uint8_t> plain = ReadFileBytes(strPlain);
    std::vector<std::uint8_t> jpeg(plain.begin(), plain.begin() + 2);
    for (const auto& payload : segments) {
        const std::size_t nLength = payload.size() + 2;
        jpeg.insert(jpeg.end(),
            {0xFF, 0xE1, static_cast<std::uint8_t>(nLength >> 8),
                static_cast<std::uint8_t>(nLength & 0xFF)});
        jpeg.insert(jpeg.end(), payload.begin(), payload.end());
    }
    jpeg.insert(jpeg.end(), plain.begin() + 2, plain.end());
    return jpeg;
}

std::vector<std::uint8_t> Xmp()
{
    const std::string strXmp = "http://ns.adobe.com/xap/1.0/";
    std::vector<std::uint8_t> bytes(strXmp.begin(), strXmp.end());
    bytes.push_back(0);
    bytes.resize(bytes.size() + 300, ' ');
    return bytes;
}

struct CatchCase {
    const char* pszName;
    std::vector<std::vector<std::uint8_t>> segments;
    int nExpected;
};
void PrintTo(const CatchCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class CatchTest : public testing::TestWithParam<CatchCase> {};

// The header read and the whole decode find the same orientation, and the pixels are those of
// the same file without any block.
TEST_P(CatchTest, OrientationBesideUnchangedPixels)
{
    const CTempDir dir;
    const std::string strPath = dir.File("tagged.jpg");
    ASSERT_TRUE(WriteFileBytes(strPath, JpegWithSegments(dir, GetParam().segments)));

    EXPECT_EQ(ReadJpegOrientation(strPath.c_str()), GetParam().nExpected);

    const int fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    DecodeStatus status = DecodeStatus::NotPicture;
    int nOrientation = 0;
    const auto pTagged = LoadJpeg(fd, DecodeLimits{}, status, &nOrientation);
    ::close(fd);
    ASSERT_EQ(status, DecodeStatus::Ok);
    EXPECT_EQ(nOrientation, GetParam().nExpected);

    const std::string strPlain = dir.File("plain.jpg");
    const int fdPlain = ::open(strPlain.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fdPlain, 0);
    const auto pPlain = LoadJpeg(fdPlain, DecodeLimits{}, status);
    ::close(fdPlain);
    ASSERT_TRUE(pTagged && pPlain);
    EXPECT_TRUE(SameBytes(*pTagged, *pPlain));
}

const CatchCase kCatchCases[] = {
    {"NoBlock", {}, kOrientNormal},
    {"Rotate90", {ExifBlock(6)}, 6},
    {"BigEndianRotate270", {ExifBlock(8, {true, 3, 1, 8, false})}, 8},
    {"AfterAnXmpBlock", {Xmp(), ExifBlock(3)}, 3},
    {"FirstOfTwoBlocks", {ExifBlock(5), ExifBlock(7)}, 5},
    {"DamagedBlock", {ExifBlock(6, {false, 3, 1, 0xFFFF0000U, false})}, kOrientNormal},
    {"EmptySegment", {{}}, kOrientNormal},
    {"ManyBlocks", std::vector<std::vector<std::uint8_t>>(200, Xmp()), kOrientNormal},
};
INSTANTIATE_TEST_SUITE_P(Files, CatchTest, testing::ValuesIn(kCatchCases),
    [](const testing::TestParamInfo<CatchCase>& tpi) { return std::string(tpi.param.pszName); });

TEST(ReadJpegOrientation, WhatIsNoJpegFileHasNone)
{
    const CTempDir dir;
    const std::string strText = dir.File("text.jpg");
    ASSERT_TRUE(WriteWholeFile(strText, "Exif is not here"));
    const std::string strCut = dir.File("cut.jpg");
    std::vector<std::uint8_t> cut = JpegWithSegments(dir, {ExifBlock(6)});
    cut.resize(20);  // ends inside the block
    ASSERT_TRUE(WriteFileBytes(strCut, cut));

    EXPECT_EQ(ReadJpegOrientation(strText.c_str()), kOrientNormal);
    EXPECT_EQ(ReadJpegOrientation(strCut.c_str()), kOrientNormal);
    EXPECT_EQ(ReadJpegOrientation(dir.File("missing.jpg").c_str()), kOrientNormal);
    EXPECT_EQ(ReadJpegOrientation(dir.Path().c_str()), kOrientNormal);
    EXPECT_EQ(ReadJpegOrientation(static_cast<const char*>(nullptr)), kOrientNormal);
}

}  // namespace
