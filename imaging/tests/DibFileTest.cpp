// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/DibFile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DibFixture.h"
#include "test_support/TestFiles.h"

namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Exercises the packed-picture code from colour values up to files on disk: 16-bit colours are
// widened, packed blocks become RGB rows, bitmaps become packed blocks, and both kinds are saved
// as BMP files. The larger groups are tables of cases whose `make` functions build the block
// inside the running test. Expected bytes are mostly written out by hand; saving straight from a
// bitmap is instead compared with capturing first and saving the result. Failure tests also check
// that output buffers or folders stay untouched. U32At reads the little-endian numbers of a
// written file header.
std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t nAt)
{
    return bytes[nAt] | (bytes[nAt + 1] << 8) | (bytes[nAt + 2] << 16)
        | (std::uint32_t{bytes[nAt + 3]} << 24);
}

// ---- 16-bit colours ----

TEST(Expand555, WidensEachField)
{
    struct Case {
        std::uint16_t v;
        Rgb rgb;
    };
    // The table pins this widening: a 5-bit field of 0 stays 0, and a field n above 0 becomes 8n +
    // 8, capped at 255. So 1 gives 16, 2 gives 24, 30 gives 248 and 31 gives 255. The top bit
    // carries no colour: 0x8000 is black and 0xFFFF is the same white as 0x7FFF.
    const Case kCases[] = {
        {0x7FFF, {255, 255, 255}}, {0x7C00, {255, 0, 0}}, {0x03E0, {0, 255, 0}},
        {0x001F, {0, 0, 255}}, {0x0421, {16, 16, 16}}, {0x0842, {24, 24, 24}},
        {0x7BDE, {248, 248, 248}}, {0x8000, {0, 0, 0}}, {0xFFFF, {255, 255, 255}},
        {0x0C43, {32, 24, 32}},  // red 3, green 2, blue 3
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Expand555(c.v), c.rgb) << std::hex << c.v;
}

// ---- rows for the compressor ----

struct RowsCase {
    const char* pszName;
    // A plain function pointer, so the lambdas in the tables must not capture anything.
    PackedDib (*make)();
    int nWidth, nHeight;
    std::vector<Rgb> expected;  // top row first
};
// googletest finds this overload by argument type and prints the case's name; without it a failing
// case would be shown as raw bytes.
void PrintTo(const RowsCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

// Must stay above kRowsCases: that table's initialiser calls Entry, which reads this vector, and
// globals in one file are initialised from top to bottom.
const std::vector<Rgb> kPalette
    = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};  // blue, green, red

// Palette entries as red, green, blue.
Rgb Entry(int i)
{
    return {kPalette[i][2], kPalette[i][1], kPalette[i][0]};
}

// Seventeen pixels need three bytes, and the row is padded to four. The case sets the fourth byte
// to 0xFF, and the width ends one bit into the third byte, so both byte crossings and the stop
// inside a byte are covered.
std::vector<Rgb> OneBitSeventeenWide()
{
    std::vector<Rgb> row;  // 0xB0, 0x01, 0x80: 1011 0000, 0000 0001, then one pixel from 1xxx xxxx
    for (int b : {1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1})
        row.push_back(Entry(b));
    return row;
}

class DibToRgbRowsTest : public testing::TestWithParam<RowsCase> {};

TEST_P(DibToRgbRowsTest, ConvertsTopRowFirst)
{
    const RowsCase& c = GetParam();
    const PackedDib dib = c.make();
    // One byte more than the rows need, as a guard that must still be 0xEE afterwards. For 3 x 2
    // pixels that is 18 + 1 bytes.
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(3 * c.nWidth * c.nHeight) + 1, 0xEE);
    std::vector<std::uint8_t*> rows;
    // Output rows lie back to back with no padding, unlike the rows in the block, so a row written
    // too long would spill into the next one or the guard.
    for (int y = 0; y < c.nHeight; ++y)
        rows.push_back(samples.data() + 3 * c.nWidth * y);
    // Text already in the message string must not make a good conversion fail.
    std::string strError = "stale";
    ASSERT_EQ(CDibFile().DibToRgbRows(dib, 3 * c.nWidth, rows.data(), &strError), 1) << strError;
    std::vector<Rgb> actual;
    // The bound leaves out the guard byte: with 19 bytes the last triple starts at 15.
    for (std::size_t i = 0; i + 1 < samples.size(); i += 3)
        actual.push_back({samples[i], samples[i + 1], samples[i + 2]});
    EXPECT_EQ(actual, c.expected);
    EXPECT_EQ(samples.back(), 0xEE) << "wrote past the rows";
}

// Blocks hold the bottom row first and pad each row to a multiple of four bytes, so the bytes
// marked "top" come last in the block but first in the expected pixels.
const RowsCase kRowsCases[] = {
    {"OneBitReadsThreeBytesOfFourPerRow",
        [] {
            return MakeDib(17, 1, 1, kPalette, {0xB0, 0x01, 0x80, 0xFF});
        },
        17, 1, OneBitSeventeenWide()},
    {"FourBitsHighHalfFirstOddWidth",
        [] {
            // The top row 0x32, 0x1F reads as indices 3, 2, 1. The low half of the second byte
            // lies past the odd width and is set to F, so using it would show.
            return MakeDib(3, 2, 4, kPalette, {0x01, 0x2F, 0, 0, /* top */ 0x32, 0x1F, 0, 0});
        },
        3, 2, {Entry(3), Entry(2), Entry(1), Entry(0), Entry(1), Entry(2)}},
    {"EightBitsIndexTheTable",
        [] {
            // The 0xFF filler would pick table entry 255, which is zero, if it were taken for
            // pixels.
            return MakeDib(2, 2, 8, kPalette, {0, 1, 0xFF, 0xFF, /* top */ 3, 2, 0xFF, 0xFF});
        },
        2, 2, {Entry(3), Entry(2), Entry(0), Entry(1)}},
    {"SixteenBitsRowsEightBytesApart",
        [] {
            // Three pixels take 6 bytes, padded to 8. Stepping by 6 would take the 0xAA filler for
            // the start of the next row.
            return MakeDib(3, 2, 16, {},
                {0xFF, 0x7F, 0x21, 0x04, 0x00, 0x80, 0xAA, 0xAA, /* top */ 0x00, 0x7C, 0xE0, 0x03,
                    0x1F, 0x00, 0xAA, 0xAA});
        },
        3, 2, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {16, 16, 16}, {0, 0, 0}}},
    {"TwentyFourBitsBlueGreenRed",
        [] {
            return MakeDib(1, 2, 24, {}, {1, 2, 3, 0xAA, /* top */ 4, 5, 6, 0xAA});
        },
        1, 2, {{6, 5, 4}, {3, 2, 1}}},
    {"ThirtyTwoBitsIgnoreFourthByte",
        [] {
            return MakeDib(2, 1, 32, {}, {1, 2, 3, 99, 4, 5, 6, 77});
        },
        2, 1, {{3, 2, 1}, {6, 5, 4}}},
};
// Each pszName becomes part of a test name, so it must be unique in its table and hold just
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DibToRgbRowsTest, testing::ValuesIn(kRowsCases),
    [](const testing::TestParamInfo<RowsCase>& tpi) { return std::string(tpi.param.pszName); });

struct RowsFailCase {
    const char* pszName;
    PackedDib (*make)();
    int nRowBytes;
    const char* pszError;
};
void PrintTo(const RowsFailCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class DibToRgbRowsFailTest : public testing::TestWithParam<RowsFailCase> {};

TEST_P(DibToRgbRowsFailTest, RefusesWithMessage)
{
    const RowsFailCase& c = GetParam();
    const PackedDib dib = c.make();
    std::vector<std::uint8_t> samples(64, 0xEE);
    // Two row pointers cover the tallest case in the table, which has a height of 2.
    std::uint8_t* rows[] = {samples.data(), samples.data() + 16};
    std::string strError;
    EXPECT_EQ(CDibFile().DibToRgbRows(dib, c.nRowBytes, rows, &strError), 0);
    EXPECT_EQ(strError, c.pszError);
    // A refusal must come before any sample is written.
    EXPECT_EQ(samples, std::vector<std::uint8_t>(64, 0xEE));
}

const RowsFailCase kRowsFailCases[] = {
    {"NoPicture", [] { return PackedDib(); }, 3, "Invalid input data"},
    {"NoRowBytes",
        [] {
            return MakeDib(1, 1, 24, {}, {1, 2, 3, 0});
        },
        0, "Invalid input data"},
    {"NoRowBytesComesBeforeTheBitCount",
        [] {
            // Both the row size and the bit count are bad here; the expected message shows that
            // the row size is checked first.
            return MakeDib(1, 1, 2, {}, {0, 0, 0, 0});
        },
        0, "Invalid input data"},
    {"RowsTooShortForWidth",
        [] {
            // Two pixels need 6 bytes per output row, and the case offers 3.
            return MakeDib(2, 1, 24, {}, {1, 2, 3, 4, 5, 6, 0, 0});
        },
        3, "Invalid input data"},
    {"TwoBitsPerPixel",
        [] {
            return MakeDib(1, 1, 2, {}, {0, 0, 0, 0});
        },
        3, "Invalid bitmap bit count"},
    {"FifteenBitsPerPixel",
        [] {
            return MakeDib(1, 1, 15, {}, {0, 0, 0, 0});
        },
        3, "Invalid bitmap bit count"},
    {"BlockMissingRows",
        [] {
            // Two rows of 4 bytes are claimed, but the block holds one.
            return MakeDib(1, 2, 24, {}, {1, 2, 3, 0});
        },
        3, "Invalid input data"},
    {"BlockMissingColourTable",
        [] {
            // The full block is 40 + 1024 + 4 bytes. Cutting it to 60 keeps the header and five of
            // the 256 table entries.
            const PackedDib full = MakeDib(1, 1, 8, {}, {1, 0, 0, 0});
            return PackedDib(
                std::vector<std::uint8_t>(full.Bytes().begin(), full.Bytes().begin() + 60));
        },
        3, "Invalid input data"},
    {"RunLengthCompressed",
        [] {
            return MakeDib(1, 1, 8, {}, {0, 0, 0, 0}, 1);
        },
        3, "Invalid input data"},
    {"ZeroWidth", [] { return MakeDib(0, 1, 24, {}, {}); }, 3, "Invalid input data"},
    {"TopDownRows",
        [] {
            // A negative height is how a bitmap header says that its rows run from the top down.
            return MakeDib(1, -1, 24, {}, {1, 2, 3, 0});
        },
        3, "Invalid input data"},
};
INSTANTIATE_TEST_SUITE_P(Cases, DibToRgbRowsFailTest, testing::ValuesIn(kRowsFailCases),
    [](const testing::TestParamInfo<RowsFailCase>& tpi) { return std::string(tpi.param.pszName); });

TEST(DibToRgbRows, WithoutMessageTextConvertsNothing)
{
    const PackedDib dib = MakeDib(1, 1, 24, {}, {1, 2, 3, 0});
    std::uint8_t sample[3] = {0xEE, 0xEE, 0xEE};
    std::uint8_t* rows[] = {sample};
    EXPECT_EQ(CDibFile().DibToRgbRows(dib, 3, rows, nullptr), 0);
    EXPECT_EQ(sample[0], 0xEE);
}

// ---- capture ----

TEST(CaptureDib, CopiesPixelsWithZeroFiller)
{
    auto bitmap = Bitmap::Create(3, 2);
    // Numbers the bytes from 1, so row 0 has pixels 1 to 9 and filler 10 to 12, and row 1 starts
    // at 13. The capture must keep the row order and turn the filler into zeros.
    for (std::size_t i = 0; i < bitmap->Bytes().size(); ++i)
        bitmap->Bytes()[i] = static_cast<std::uint8_t>(i + 1);  // filler bytes too
    const std::optional<PackedDib> dib = CDibFile().CaptureDib(*bitmap, 0);
    ASSERT_TRUE(dib.has_value());
    const std::vector<std::uint8_t> expectedRows
        = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 13, 14, 15, 16, 17, 18, 19, 20, 21, 0, 0, 0};
    const PackedDib expected = MakeDib(3, 2, 24, {}, expectedRows);
    // Compares whole blocks, so the header fields are checked along with the pixels.
    EXPECT_TRUE(std::ranges::equal(dib->Bytes(), expected.Bytes()));
}

TEST(CaptureDib, EmptyBitmapGivesHeaderOnly)
{
    // A side that isn't zero must survive in the header even though there are no pixels.
    for (const auto& [nWidth, nHeight] : {std::pair{0, 0}, std::pair{5, 0}, std::pair{0, 5}}) {
        const auto bitmap = Bitmap::Create(nWidth, nHeight);
        const std::optional<PackedDib> dib = CDibFile().CaptureDib(*bitmap, 0);
        ASSERT_TRUE(dib.has_value());
        EXPECT_EQ(dib->Bytes().size(), 40U);
        EXPECT_EQ(dib->Width(), nWidth);
        EXPECT_EQ(dib->Height(), nHeight);
        EXPECT_EQ(dib->ImageSize(), 0U);
    }
}

TEST(CaptureDib, RefusesCompression)
{
    const auto bitmap = Bitmap::Create(2, 2);
    for (const int nCompression : {3, 1, 2, -1})
        EXPECT_FALSE(CDibFile().CaptureDib(*bitmap, nCompression).has_value()) << nCompression;
}

// ---- BMP files ----

struct BmpCase {
    const char* pszName;
    PackedDib (*make)();
    // Offset of the pixel rows from the start of the file: 14 + 40 + 4 bytes per colour table
    // entry. With 256 entries that is 1078, with 16 it is 118, with 2 it is 62.
    std::uint32_t nRowsAt;
};
void PrintTo(const BmpCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class SaveBmpTest : public testing::TestWithParam<BmpCase> {};

TEST_P(SaveBmpTest, WritesFileHeaderThenBlock)
{
    const BmpCase& c = GetParam();
    const PackedDib dib = c.make();
    CTempDir dir;
    const std::string strPath = dir.File("out.bmp");
    ASSERT_EQ(CDibFile().SaveBmp(strPath.c_str(), dib), 1);
    const std::vector<std::uint8_t> file = ReadFileBytes(strPath);
    // Stops the test on a wrong size, because the std::equal below reads as many bytes from the
    // block as the file has after its header.
    ASSERT_EQ(file.size(), 14 + dib.Bytes().size());
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(U32At(file, 2), file.size());
    EXPECT_EQ(U32At(file, 6), 0U);
    EXPECT_EQ(U32At(file, 10), c.nRowsAt);
    EXPECT_TRUE(std::equal(file.begin() + 14, file.end(), dib.Bytes().begin()));
    // The folder must hold nothing else, such as a leftover temporary file.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bmp"});
}

PackedDib Captured3x2()
{
    auto bitmap = Bitmap::Create(3, 2);
    return *CDibFile().CaptureDib(*bitmap, 0);
}

const BmpCase kBmpCases[] = {
    {"TwentyFourBitsThreeByTwo", Captured3x2, 54},  // 78 bytes: 9 pixel bytes and 3 filler per row
    {"ThirtyTwoBitsHaveNoTable",
        [] {
            return MakeDib(1, 1, 32, {}, {1, 2, 3, 4});
        },
        54},
    {"SixteenBits",
        [] {
            return MakeDib(1, 1, 16, {}, {1, 2, 0, 0});
        },
        54},
    {"EightBitsCarry256Entries",
        [] {
            return MakeDib(1, 1, 8, kPalette, {1, 0, 0, 0});
        },
        1078},
    {"FourBitsCarry16Entries",
        [] {
            return MakeDib(1, 1, 4, kPalette, {0x10, 0, 0, 0});
        },
        118},
    {"OneBitCarriesTwoEntries",
        [] {
            return MakeDib(1, 1, 1, kPalette, {0x80, 0, 0, 0});
        },
        62},
};
INSTANTIATE_TEST_SUITE_P(Cases, SaveBmpTest, testing::ValuesIn(kBmpCases),
    [](const testing::TestParamInfo<BmpCase>& tpi) { return std::string(tpi.param.pszName); });

TEST(SaveBmp, ThreeByTwoFileIsSeventyEightBytes)
{
    CTempDir dir;
    const std::string strPath = dir.File("a.bmp");
    ASSERT_EQ(CDibFile().SaveBmp(strPath.c_str(), Captured3x2()), 1);
    EXPECT_EQ(ReadFileBytes(strPath).size(), 78U);
}

TEST(SaveBmp, FailuresCreateNothing)
{
    CTempDir dir;
    const PackedDib dib = Captured3x2();
    EXPECT_EQ(CDibFile().SaveBmp(dir.File("a.bmp").c_str(), PackedDib()), 0);
    // One byte short of the 40-byte header.
    EXPECT_EQ(
        CDibFile().SaveBmp(dir.File("b.bmp").c_str(), PackedDib(std::vector<std::uint8_t>(39, 0))),
        0);
    EXPECT_EQ(CDibFile().SaveBmp(dir.File("missing/c.bmp").c_str(), dib), 0);
    EXPECT_EQ(CDibFile().SaveBmp("", dib), 0);
    EXPECT_EQ(CDibFile().SaveBmp(nullptr, dib), 0);
    // The path ends in a slash and names the folder itself, not a file in it.
    EXPECT_EQ(CDibFile().SaveBmp((dir.Path() + "/").c_str(), dib), 0);
    // A side without pixels: a 54-byte file that says width 0, which no reader opens.
    for (const auto& [nWidth, nHeight] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{1, 0}}) {
        // Starts as None, so TooSmall can only come from the call.
        FailReason reason = FailReason::None;
        const PackedDib empty = *CDibFile().CaptureDib(*Bitmap::Create(nWidth, nHeight), 0);
        EXPECT_EQ(CDibFile().SaveBmp(dir.File("empty.bmp").c_str(), empty, &reason), 0);
        EXPECT_EQ(reason, FailReason::TooSmall);
    }
    EXPECT_TRUE(dir.Names().empty());
}

// ---- BMP files straight from a bitmap ----

// A bitmap whose every byte, filler included, is set: the filler must not reach the file.
std::unique_ptr<Bitmap> Patterned(int nWidth, int nHeight)
{
    auto bitmap = Bitmap::Create(nWidth, nHeight);
    // i * 7 alone repeats every 256 bytes. The shifted term adds 1 every 2048 bytes, so byte 2048
    // is 2 where byte 0 is 1, and chunks written in the wrong order or twice can show up.
    for (std::size_t i = 0; i < bitmap->Bytes().size(); ++i)
        bitmap->Bytes()[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11) + 1);
    return bitmap;
}

TEST(SaveBmpFromBitmap, WritesTheBytesOfCaptureThenSave)
{
    CTempDir dir;
    const std::string strPath = dir.File("direct.bmp");
    const std::string strExpected = dir.File("captured.bmp");
    // Every filler size (widths 1 to 8), one row or many, and pictures that take several chunks
    // (a row of 4.5 MB, a chunk of whole rows with a short last one).
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 3}, {3, 1}, {4, 7}, {5, 2}, {6, 5}, {7, 9},
        {8, 4}, {1, 70000}, {1500000, 2}, {1001, 200}, {333, 1000}};
    for (const auto& [nWidth, nHeight] : sizes) {
        const auto bitmap = Patterned(nWidth, nHeight);
        const CDibFile dibFile;
        // Starts as a failure, so the check for None proves that a successful save resets it.
        FailReason reason = FailReason::DiskFull;
        ASSERT_EQ(dibFile.SaveBmp(strPath.c_str(), *bitmap, &reason), 1)
            << nWidth << "x" << nHeight;
        EXPECT_EQ(reason, FailReason::None);
        ASSERT_EQ(dibFile.SaveBmp(strExpected.c_str(), *dibFile.CaptureDib(*bitmap, 0)), 1);
        // Compares inside EXPECT_TRUE so that a mismatch doesn't print files of several megabytes.
        EXPECT_TRUE(ReadFileBytes(strPath) == ReadFileBytes(strExpected))
            << nWidth << "x" << nHeight;
    }
}

TEST(SaveBmpFromBitmap, FailuresLeaveNoFile)
{
    CTempDir dir;
    const auto picture = Patterned(300, 300);  // 270 kB: more than one chunk
    struct Case {
        const char* pszName;
        // A reference, so the bitmaps must outlive the table; they are declared before it for that
        // reason.
        const Bitmap& bitmap;
        std::string strPath;
        rlim_t nSizeLimit;
        FailReason expected;
    };
    const auto noWidth = Bitmap::Create(0, 5);
    const auto noHeight = Bitmap::Create(5, 0);
    const rlim_t kNoLimit = RLIM_INFINITY;
    // A 300-pixel row is 900 bytes and needs no filler, so the whole file would be 54 + 270000 =
    // 270054 bytes. The limits fall inside the headers (20), early in the pixels (1000) and 54
    // bytes before the end (270000).
    const Case cases[] = {
        {"no width", *noWidth, dir.File("a.bmp"), kNoLimit, FailReason::TooSmall},
        {"no height", *noHeight, dir.File("a.bmp"), kNoLimit, FailReason::TooSmall},
        {"missing folder", *picture, dir.File("missing/a.bmp"), kNoLimit, FailReason::WriteError},
        {"headers cut", *picture, dir.File("a.bmp"), 20, FailReason::TooLarge},
        {"first chunk cut", *picture, dir.File("a.bmp"), 1000, FailReason::TooLarge},
        {"last chunk cut", *picture, dir.File("a.bmp"), 270000, FailReason::TooLarge},
    };
    for (const Case& c : cases) {
        FailReason reason = FailReason::None;
        {
            // The inner block ends the limit's life before the results and the folder are checked.
            const CFileSizeLimit limit(c.nSizeLimit);
            EXPECT_EQ(CDibFile().SaveBmp(c.strPath.c_str(), c.bitmap, &reason), 0) << c.pszName;
        }
        EXPECT_EQ(reason, c.expected) << c.pszName;
        // Checked after each case, so a partly written file can't be hidden by the next case using
        // the same name.
        EXPECT_TRUE(dir.Names().empty()) << c.pszName;
    }
}

}  // namespace
