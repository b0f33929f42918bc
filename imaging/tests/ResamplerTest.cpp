/*
 * Checks the bitmap resampler from its parts up to whole pictures: the header builder, the weight
 * table of one axis, the scaled pixels, the target extents and the refusals. Most groups run a
 * table of named cases through one parameterised test, and others sweep small sizes or draw noise
 * from a fixed seed, so that a failure repeats. Grey values go in through GreyBitmap and come back
 * through Channel, both bottom row first. Scaled noise is held against a slow area average worked
 * out here, which shares no code with the weight tables.
 */
#include "imaging/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "DibFixture.h"
#include "test_support/TestFiles.h"

namespace {

// This is the share one cell has on an axis of 10000 cells. 1/9999 still exceeds it and 1/10000
// does not, which is why the step tests divide their cases at that count.
constexpr float kThreshold = 0.0001F;

// A bitmap whose pixels are the given grey values (bottom row first), the same in all three
// channels.
std::unique_ptr<Bitmap> GreyBitmap(int nWidth, int nHeight, const std::vector<int>& values)
{
    // The list must hold at least nWidth * nHeight values, as each is read by index without a
    // check. The cast keeps the low 8 bits of a value.
    auto bitmap = Bitmap::Create(nWidth, nHeight);
    // Just the 3 * nWidth pixel bytes of a row are written, so filler bytes stay as Bitmap::Create
    // left them.
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            for (int k = 0; k < 3; ++k)
                bitmap->Row(y)[3 * x + k]
                    = static_cast<std::uint8_t>(values[static_cast<std::size_t>(y * nWidth + x)]);
    return bitmap;
}

// The values of one channel (0 blue, 1 green, 2 red), bottom row first.
std::vector<int> Channel(const Bitmap& bitmap, int nChannel)
{
    // A bitmap without width or height gives an empty list, which the zero-size pixel cases
    // expect.
    std::vector<int> values;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            values.push_back(bitmap.Row(y)[3 * x + nChannel]);
    return values;
}

// Looks at the bytes between the last pixel of a row and its stride. A row of 3 pixels uses 9
// bytes, so the check starts at byte 9. A row that fills its stride has nothing to look at and
// passes.
bool FillerIsZero(const Bitmap& bitmap)
{
    for (int y = 0; y < bitmap.Height(); ++y)
        for (std::size_t i = 3 * static_cast<std::size_t>(bitmap.Width()); i < bitmap.Stride(); ++i)
            if (bitmap.Row(y)[i] != 0)
                return false;
    return true;
}

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t nAt)
{
    // Reads the low byte first and needs nAt + 3 to lie inside the vector. The top byte is widened
    // to unsigned before its shift, so a value of 128 or more reaches bit 31 without turning an
    // int negative.
    return bytes[nAt] | (bytes[nAt + 1] << 8) | (bytes[nAt + 2] << 16)
        | (std::uint32_t{bytes[nAt + 3]} << 24);
}

// ---- the 24-bit header ----

struct HeaderCase {
    const char* pszName;
    int nWidth, nHeight;
    // These are the values expected in the header. They differ from the size passed in once that
    // needs more than 16 bits.
    std::uint32_t nWidthField, nHeightField, nImageSize;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise dump the raw bytes of the struct.
void PrintTo(const HeaderCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class Dib24HeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(Dib24HeaderTest, DescribesPaddedBottomUpRows)
{
    const HeaderCase& c = GetParam();
    const std::vector<std::uint8_t> header = MakeDib24Header(c.nWidth, c.nHeight);
    // The check is fatal because the reads below go up to byte 43 without testing the length.
    ASSERT_EQ(header.size(), 44U);
    EXPECT_EQ(U32At(header, 0), 40U);
    EXPECT_EQ(U32At(header, 4), c.nWidthField);
    EXPECT_EQ(U32At(header, 8), c.nHeightField);
    EXPECT_EQ(header[12] | (header[13] << 8), 1);  // planes
    EXPECT_EQ(header[14] | (header[15] << 8), 24);  // bits
    EXPECT_EQ(U32At(header, 16), 0U);  // uncompressed
    EXPECT_EQ(U32At(header, 20), c.nImageSize);
    for (std::size_t nAt = 24; nAt < 44; nAt += 4)
        EXPECT_EQ(U32At(header, nAt), 0U) << "at " << nAt;
}

// The image size counts padded rows: 3 pixels take 9 bytes, padded to 12, and two rows give 24. A
// width of 65537 keeps its low 16 bits, 1, so a row takes 3 bytes padded to 4, and two rows give
// 8. A height of 70000 becomes 70000 - 65536 = 4464.
const HeaderCase kHeaderCases[] = {
    {"ThreeByTwo", 3, 2, 3, 2, 24},
    {"RowOfFourNeedsNoFiller", 4, 1, 4, 1, 12},
    {"WidthCutTo16Bits", 65537, 2, 1, 2, 8},
    {"HeightCutTo16Bits", 1, 70000, 1, 4464, 4 * 4464},
    {"Empty", 0, 0, 0, 0, 0},
};
// The generator turns pszName into part of the test's name, so names must be unique within a table
// and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Dib24HeaderTest, testing::ValuesIn(kHeaderCases),
    [](const testing::TestParamInfo<HeaderCase>& tpi) { return std::string(tpi.param.pszName); });

// ---- axis weight tables ----

struct Share {
    // Weights are kept as fractions so that a table row can state thirds and fifths exactly. A
    // second share of -1/1 stands for the mark of an ending cell and is no weight.
    int nNum0, nDen0, nNum1, nDen1;  // w0 = nNum0 / nDen0, w1 = nNum1 / nDen1
};
struct WeightCase {
    const char* pszName;
    // nCells is the number of table entries: source cells when reducing, target cells when
    // enlarging. nOther is the count on the other axis side.
    int nCells, nOther;
    bool bReduce;
    std::vector<Share> entries;
};
void PrintTo(const WeightCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class AxisWeightTableTest : public testing::TestWithParam<WeightCase> {};

TEST_P(AxisWeightTableTest, MatchesReferenceTable)
{
    const WeightCase& c = GetParam();
    const std::vector<AxisWeight> table = MakeAxisWeights(c.nCells, c.nOther, c.bReduce);
    ASSERT_EQ(table.size(), c.entries.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Share& s = c.entries[i];
        // The quotient is formed in double and then narrowed to float. The comparison below is
        // exact, so a table that gathers its weights by repeated float additions could differ in
        // the last bit and fail.
        const auto fW0 = static_cast<float>(static_cast<double>(s.nNum0) / s.nDen0);
        const auto fW1 = static_cast<float>(static_cast<double>(s.nNum1) / s.nDen1);
        EXPECT_EQ(table[i].w0, fW0) << "entry " << i;
        EXPECT_EQ(table[i].w1, fW1) << "entry " << i;
        // The sign of w1 tells the step: a positive share goes to the next cell (Split), -1 closes
        // the current cell (End), and 0 remains in it (Stay).
        const AxisStep expected
            = fW1 > 0 ? AxisStep::Split : (fW1 < 0 ? AxisStep::End : AxisStep::Stay);
        EXPECT_EQ(table[i].step, expected) << "entry " << i;
    }
}

// Reducing 3 to 2, a target cell spans 1.5 source cells, so a whole source cell weighs 2/3. The
// middle one is cut in half and gives 1/3 to each side, and both targets add up to 2/3 + 1/3 = 1.
// Enlarging 2 to 3, the middle target lies half in each source cell, hence 1/2 and 1/2. With equal
// counts each entry ends its cell. Reducing to 0 cells keeps the entries but with zero weights,
// while no cells or a negative count give an empty table.
const WeightCase kWeightCases[] = {
    {"Reduce3To2", 3, 2, true, {{2, 3, 0, 1}, {1, 3, 1, 3}, {2, 3, -1, 1}}},
    {"Reduce4To2", 4, 2, true, {{1, 2, 0, 1}, {1, 2, -1, 1}, {1, 2, 0, 1}, {1, 2, -1, 1}}},
    {"Reduce5To3", 5, 3, true,
        {{3, 5, 0, 1}, {2, 5, 1, 5}, {3, 5, 0, 1}, {1, 5, 2, 5}, {3, 5, -1, 1}}},
    {"Enlarge2To3", 3, 2, false, {{1, 1, 0, 1}, {1, 2, 1, 2}, {1, 1, -1, 1}}},
    {"Enlarge1To3", 3, 1, false, {{1, 1, 0, 1}, {1, 1, 0, 1}, {1, 1, -1, 1}}},
    {"Enlarge3To5", 5, 3, false,
        {{1, 1, 0, 1}, {2, 3, 1, 3}, {1, 1, 0, 1}, {1, 3, 2, 3}, {1, 1, -1, 1}}},
    {"EqualReduce", 3, 3, true, {{1, 1, -1, 1}, {1, 1, -1, 1}, {1, 1, -1, 1}}},
    {"EqualEnlarge", 2, 2, false, {{1, 1, -1, 1}, {1, 1, -1, 1}}},
    {"ReduceToNothing", 2, 0, true, {{0, 1, 0, 1}, {0, 1, 0, 1}}},
    {"NoCells", 0, 3, true, {}},
    {"NegativeOther", 3, -1, true, {}},
};
INSTANTIATE_TEST_SUITE_P(Cases, AxisWeightTableTest, testing::ValuesIn(kWeightCases),
    [](const testing::TestParamInfo<WeightCase>& tpi) { return std::string(tpi.param.pszName); });

// Below 10000 cells on the source side, an entry's step is exactly what the float threshold
// reads from w1: split when w1 > T, moving on when |w1| > T.
TEST(AxisWeights, StepAgreesWithThresholdBelowTenThousand)
{
    // Returns false at the first entry that disagrees, so the loops below can stop after one
    // report instead of flooding the output.
    const auto check = [](int nCells, int nOther, bool bReduce) {
        const std::vector<AxisWeight> table = MakeAxisWeights(nCells, nOther, bReduce);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const AxisWeight& w = table[i];
            // MovesOn is compared with the absolute value because an ending entry carries -1,
            // which moves on without being a split.
            if (w.IsSplit() != (w.w1 > kThreshold)
                || w.MovesOn() != (std::fabs(w.w1) > kThreshold)) {
                ADD_FAILURE() << nCells << (bReduce ? " reduced to " : " enlarged from ") << nOther
                              << ", entry " << i;
                return false;
            }
        }
        return true;
    };
    // nBig is the number of entries in both directions, and nSmall == nBig is included, so the
    // equal-size table is covered too.
    for (int nBig = 1; nBig <= 96; ++nBig)
        for (int nSmall = 1; nSmall <= nBig; ++nSmall)
            if (!check(nBig, nSmall, true) || !check(nBig, nSmall, false))
                return;
    // 9999 is the last source count whose smallest share, 1/9999, is above the threshold.
    // Enlarging has 9999 + nSmall entries, but its shares are still measured in 9999ths of a
    // source cell, so the rule holds there as well.
    for (const int nSmall : {1, 2, 3, 7, 4999, 5000, 9998})
        if (!check(9999, nSmall, true) || !check(9999 + nSmall, 9999, false))
            return;
}

// From 10000 source cells on, a share of 1/n no longer exceeds T, yet the table must still move
// on exactly once per cell of the other axis.
TEST(AxisWeights, StepStaysExactFromTenThousand)
{
    struct Case {
        int nCells, nOther;
        bool bReduce;
    };
    // Take 10001 reduced to 3, with a source cell 3 units long and a target cell 10001. Source
    // cell 3333 spans units 9999 to 10002, so it gives 2/10001 to target 0 and 1/10001, about
    // 0.00009999, to target 1. That second share is real, yet below the threshold.
    for (const Case& c : {Case{10001, 3, true}, Case{20000, 7, true}, Case{10001, 10000, false},
             Case{30001, 30000, false}}) {
        SCOPED_TRACE(std::to_string(c.nCells) + (c.bReduce ? " reduced to " : " enlarged from ")
            + std::to_string(c.nOther));
        const std::vector<AxisWeight> table = MakeAxisWeights(c.nCells, c.nOther, c.bReduce);
        ASSERT_EQ(table.size(), static_cast<std::size_t>(c.nCells));
        int nMoves = 0;
        bool bThresholdBlind = false;
        for (const AxisWeight& w : table) {
            nMoves += w.MovesOn() ? 1 : 0;
            // Remembers whether the table held a split too small for the float test. Without one
            // the case would pass even if steps were read from w1, and would prove nothing.
            bThresholdBlind = bThresholdBlind || (w.IsSplit() && w.w1 <= kThreshold);
        }
        // The closing entry counts as a move too: 3 target cells need two moves between them and
        // one at the end.
        EXPECT_EQ(nMoves, c.nOther);
        EXPECT_EQ(table.back().step, AxisStep::End);
        EXPECT_TRUE(bThresholdBlind) << "the case should hold a split the threshold cannot see";
    }
}

// ---- pixels ----

struct PixelCase {
    const char* pszName;
    int nSrcW, nSrcH;
    std::vector<int> src;  // grey values, bottom row first
    int nDstW, nDstH;
    // One list serves all three channels, because the source is grey.
    std::vector<int> expected;
};
void PrintTo(const PixelCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ScalePixelsTest : public testing::TestWithParam<PixelCase> {};

TEST_P(ScalePixelsTest, GivesExactBytes)
{
    const PixelCase& c = GetParam();
    const auto source = GreyBitmap(c.nSrcW, c.nSrcH, c.src);
    // ToSize takes the extents as given, so the percentage of 0 has no effect.
    const auto target = ScaleBitmap(*source, c.nDstW, c.nDstH, SizeMode::ToSize, 0);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->Width(), c.nDstW);
    ASSERT_EQ(target->Height(), c.nDstH);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Channel(*target, k), c.expected) << "channel " << k;
    EXPECT_TRUE(FillerIsZero(*target));
}

// Results are truncated, not rounded. A mean of 7/4 gives 1, and 3 to 2 gives 10 * 2/3 + 20 * 1/3
// = 13.3, so 13, and 6.7 + 20 = 26.7, so 26. Nine whites weighted in float add up to slightly less
// than 255 and become 254, while three cells in a row still reach 255. Enlarging {0, 255} to 3
// puts 127.5 in the middle, cut to 127. A zero extent must give an empty bitmap, not a null one.
const PixelCase kPixelCases[] = {
    {"MeanOfFourIsTruncated", 2, 2, {1, 2, 2, 2}, 1, 1, {1}},
    {"ThreeToTwo", 3, 1, {10, 20, 30}, 2, 1, {13, 26}},
    {"ThreeToTwoUpright", 1, 3, {10, 20, 30}, 1, 2, {13, 26}},
    {"NineWhitesSumBelow255", 3, 3, std::vector<int>(9, 255), 1, 1, {254}},
    {"NineToThreeStaysWhite", 9, 1, std::vector<int>(9, 255), 3, 1, {255, 255, 255}},
    {"TwoToThree", 2, 1, {0, 255}, 3, 1, {0, 127, 255}},
    {"TwoToFour", 2, 1, {10, 20}, 4, 1, {10, 10, 20, 20}},
    {"ThreeToFive", 3, 1, {10, 20, 30}, 5, 1, {10, 13, 20, 26, 30}},
    {"ThreeToFiveUpright", 1, 3, {10, 20, 30}, 1, 5, {10, 13, 20, 26, 30}},
    {"TallerCopiesColumns", 3, 2, {1, 2, 3, 4, 5, 6}, 3, 4, {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}},
    {"EqualSizeCopies", 3, 2, {9, 0, 255, 128, 7, 64}, 3, 2, {9, 0, 255, 128, 7, 64}},
    {"ZeroWidthComputesNothing", 4, 4, std::vector<int>(16, 50), 0, 2, {}},
    {"ZeroHeightComputesNothing", 4, 4, std::vector<int>(16, 50), 3, 0, {}},
};
INSTANTIATE_TEST_SUITE_P(Cases, ScalePixelsTest, testing::ValuesIn(kPixelCases),
    [](const testing::TestParamInfo<PixelCase>& tpi) { return std::string(tpi.param.pszName); });

// The channels run in different directions and ranges, so a mix-up changes the result: blue rises
// 10, 20, 30, green falls 30, 20, 10, and red falls 200, 100, 0. Red gives 200 * 2/3 + 100 * 1/3 =
// 166.7, cut to 166, and then 33.
TEST(ScaleBitmap, KeepsChannelsApart)
{
    auto source = Bitmap::Create(3, 1);
    const std::uint8_t bgr[] = {10, 30, 200, 20, 20, 100, 30, 10, 0};
    std::copy(std::begin(bgr), std::end(bgr), source->Row(0));
    const auto target = ScaleBitmap(*source, 2, 1, SizeMode::ToSize, 0);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(Channel(*target, 0), (std::vector<int>{13, 26}));
    EXPECT_EQ(Channel(*target, 1), (std::vector<int>{26, 13}));
    EXPECT_EQ(Channel(*target, 2), (std::vector<int>{166, 33}));
}

// The exact area average of the source over each target cell, the meaning of both directions.
std::vector<double> AreaAverage(const Bitmap& source, int nDstW, int nDstH)
{
    // Length shared by two intervals, held at 0 when they lie apart, so a neighbouring pixel let
    // in by rounding adds next to nothing.
    const auto overlap = [](double a0, double a1, double b0, double b1) {
        return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
    };
    // Size of a target cell in source pixels: above 1 when reducing, below 1 when enlarging. The
    // same formula therefore serves both directions.
    const double dCellW = static_cast<double>(source.Width()) / nDstW;
    const double dCellH = static_cast<double>(source.Height()) / nDstH;
    std::vector<double> values;
    for (int y = 0; y < nDstH; ++y)
        for (int x = 0; x < nDstW; ++x) {
            double dSum = 0;
            // Rounding the cell's start down finds the first source pixel it touches. Starting
            // there instead of at 0 keeps the 10000-pixel cases quick.
            const int nY0 = static_cast<int>(y * dCellH);
            const int nX0 = static_cast<int>(x * dCellW);
            for (int sy = nY0; sy < source.Height() && sy < (y + 1) * dCellH; ++sy)
                for (int sx = nX0; sx < source.Width() && sx < (x + 1) * dCellW; ++sx)
                    dSum += overlap(sx, sx + 1, x * dCellW, (x + 1) * dCellW)
                        * overlap(sy, sy + 1, y * dCellH, (y + 1) * dCellH)
                        * source.Row(sy)[3 * sx];
            values.push_back(dSum / (dCellW * dCellH));
        }
    return values;
}

// Compares channel 0 alone, which is enough for grey sources. A failed ASSERT leaves this function
// but not the calling test, so the caller's loop goes on to its next size.
void ExpectNearAreaAverage(const Bitmap& source, int nDstW, int nDstH)
{
    const auto target = ScaleBitmap(source, nDstW, nDstH, SizeMode::ToSize, 0);
    ASSERT_NE(target, nullptr);
    const std::vector<double> exact = AreaAverage(source, nDstW, nDstH);
    const std::vector<int> actual = Channel(*target, 0);
    ASSERT_EQ(actual.size(), exact.size());
    // The resampler truncates, so the exact value is floored first. One level of slack remains for
    // float sums that end just under a whole number, as with 254 for nine whites.
    for (std::size_t i = 0; i < exact.size(); ++i)
        ASSERT_NEAR(actual[i], std::floor(exact[i]), 1.0) << "target pixel " << i;
}

// The generator is passed by reference so that successive pictures differ. Plain rng() % 256 is
// used because the standard fixes the output of mt19937, whereas the distribution classes may
// differ between libraries.
std::unique_ptr<Bitmap> NoiseBitmap(int nWidth, int nHeight, std::mt19937& rng)
{
    std::vector<int> values(static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight));
    for (int& v : values)
        v = static_cast<int>(rng() % 256);
    return GreyBitmap(nWidth, nHeight, values);
}

TEST(ScaleBitmap, AveragesAreasInBothDirections)
{
    std::mt19937 rng(1234);
    for (int nRound = 0; nRound < 60; ++nRound) {
        const int nSrcW = 1 + static_cast<int>(rng() % 23);
        const int nSrcH = 1 + static_cast<int>(rng() % 23);
        // Even rounds reduce and odd rounds enlarge, with both axes going the same way, because
        // ScaleBitmap refuses to widen while lowering or the reverse. Either range includes the
        // source extent itself, so equal sides turn up as well.
        const bool bReduce = nRound % 2 == 0;
        const int nDstW
            = bReduce ? 1 + static_cast<int>(rng() % nSrcW) : nSrcW + static_cast<int>(rng() % 30);
        const int nDstH
            = bReduce ? 1 + static_cast<int>(rng() % nSrcH) : nSrcH + static_cast<int>(rng() % 30);
        SCOPED_TRACE(std::to_string(nSrcW) + "x" + std::to_string(nSrcH) + " -> "
            + std::to_string(nDstW) + "x" + std::to_string(nDstH));
        ExpectNearAreaAverage(*NoiseBitmap(nSrcW, nSrcH, rng), nDstW, nDstH);
    }
}

// With 10000 source pixels or more along an axis the walk stays in step with the cells.
TEST(ScaleBitmap, WideSourcesStayInStep)
{
    std::mt19937 rng(99);
    struct Case {
        int nSrcW, nSrcH, nDstW, nDstH;
    };
    // Tall cases run the vertical walk through the same counts as the wide ones. One missed move
    // would shift the rest of the line by a cell, and noise makes such a shift far larger than the
    // allowed single level.
    for (const Case& c : {Case{10001, 1, 3, 1}, Case{1, 10001, 1, 3}, Case{20011, 2, 7, 1},
             Case{10000, 1, 10001, 1}, Case{1, 10001, 1, 10002}}) {
        SCOPED_TRACE(std::to_string(c.nSrcW) + "x" + std::to_string(c.nSrcH) + " -> "
            + std::to_string(c.nDstW) + "x" + std::to_string(c.nDstH));
        ExpectNearAreaAverage(*NoiseBitmap(c.nSrcW, c.nSrcH, rng), c.nDstW, c.nDstH);
    }
}

// ---- target size and refusal ----

struct SizeCase {
    const char* pszName;
    int nSrcW, nSrcH;
    // bBySize holds the number of a SizeMode, cast at the call: 0 goes by nPercent, 1 takes the
    // size as given, and 2 and 3 fit the source into nWidth x nHeight.
    int bBySize, nWidth, nHeight;
    int nPercent;
    int nExpectW, nExpectH;  // -1: no bitmap
};
void PrintTo(const SizeCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class TargetSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(TargetSizeTest, GivesDocumentedExtents)
{
    const SizeCase& c = GetParam();
    const auto source = Bitmap::Create(c.nSrcW, c.nSrcH);
    // The source must exist even when it is empty or 70000 pixels wide, so that a null target
    // below can come from the scaling alone.
    ASSERT_NE(source, nullptr);
    const auto target
        = ScaleBitmap(*source, c.nWidth, c.nHeight, static_cast<SizeMode>(c.bBySize), c.nPercent);
    if (c.nExpectW < 0) {
        EXPECT_EQ(target, nullptr);
        return;
    }
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Width(), c.nExpectW);
    EXPECT_EQ(target->Height(), c.nExpectH);
}

// By percentage, 333 * 50 / 100 = 166.5 gives 166, and a height of 1 becomes 0. Sizes count by
// their low 16 bits: 65537 and -65535 both become 1. One side may stay equal while the other
// grows, but opposite directions give no bitmap. Fitting 3000 x 1000 into 800 x 600 meets the
// width, and 800 * 1000 / 3000 = 266.7 gives 267. For 4 x 3 in 6 x 6 the height 4.5 becomes 5, and
// for 1000 x 1 in 100 x 100 the height 0.1 is raised to 1.
const SizeCase kSizeCases[] = {
    {"HalfIsExact", 640, 480, 0, 0, 0, 50, 320, 240},
    {"FullSizeKeepsTheSize", 640, 480, 0, 0, 0, 100, 640, 480},
    {"DoubleIsExact", 640, 1, 0, 0, 0, 200, 1280, 2},
    {"InexactProductTruncates", 333, 1, 0, 0, 0, 50, 166, 0},
    {"ZeroPercentIsEmpty", 10, 10, 0, 0, 0, 0, 0, 0},
    {"PercentIgnoredBySize", 10, 10, 1, 4, 6, 50, 4, 6},
    {"SizeCutTo16Bits", 1, 1, 1, 65537, 65537, 0, 1, 1},
    {"NegativeSizeWraps", 1, 1, 1, -65535, 1, 0, 1, 1},
    {"WidensWhileLowering", 10, 10, 1, 20, 5, 0, -1, -1},
    {"LowersWhileWidening", 10, 10, 1, 5, 20, 0, -1, -1},
    {"ZeroWidthWhileGrowing", 10, 10, 1, 0, 20, 0, -1, -1},
    {"EqualWidthTaller", 4, 4, 1, 4, 8, 0, 4, 8},
    {"ZeroWidthKeepsHeight", 10, 10, 1, 0, 10, 0, 0, 10},
    {"EmptySourceCannotGrow", 0, 0, 1, 5, 5, 0, -1, -1},
    {"EmptySourceToEmpty", 0, 0, 1, 0, 0, 0, 0, 0},
    {"SourceBeyond16Bits", 70000, 1, 1, 1, 1, 0, -1, -1},
    // Requests that wrap to 65535 x 65535 (12.9 GB) are refused before anything is allocated.
    {"NegativePercentOverPixelLimit", 10, 10, 0, 0, 0, -50, -1, -1},
    {"MinusOneSizeOverPixelLimit", 1, 1, 1, -1, -1, 0, -1, -1},
    {"WideStripWithinPixelLimit", 1, 1, 1, 65535, 1, 0, 65535, 1},
    // Fitted inside the box (2), and never enlarged (3): the side that meets the box takes its
    // extent, the other is rounded to the nearest pixel with halves up.
    {"FitPortraitIntoLandscapeBox", 2560, 3837, 2, 800, 600, 0, 400, 600},
    {"FitLandscapeOfTheBoxShape", 4000, 3000, 2, 800, 600, 0, 800, 600},
    {"FitWideLandscape", 3000, 1000, 2, 800, 600, 0, 800, 267},
    {"FitSquareIntoLandscapeBox", 1000, 1000, 2, 800, 600, 0, 600, 600},
    {"FitSquareIntoPortraitBox", 1000, 1000, 2, 300, 500, 0, 300, 300},
    {"FitHalfRoundsUp", 4, 3, 2, 6, 6, 0, 6, 5},
    {"FitKeepsOnePixel", 1000, 1, 2, 100, 100, 0, 100, 1},
    {"FitEnlargesSmallPortrait", 30, 40, 2, 800, 600, 0, 450, 600},
    {"FitEnlargesSmallLandscape", 100, 50, 2, 800, 600, 0, 800, 400},
    {"FitEnlargesSmallSquare", 50, 50, 2, 800, 600, 0, 600, 600},
    {"NoEnlargeKeepsSmallPortrait", 30, 40, 3, 800, 600, 0, 30, 40},
    {"NoEnlargeKeepsSmallLandscape", 100, 50, 3, 800, 600, 0, 100, 50},
    {"NoEnlargeKeepsSmallSquare", 50, 50, 3, 800, 600, 0, 50, 50},
    {"NoEnlargeKeepsTheBoxSize", 800, 600, 3, 800, 600, 0, 800, 600},
    {"NoEnlargeReducesLargePortrait", 2560, 3837, 3, 800, 600, 0, 400, 600},
    {"NoEnlargeReducesOneSideOver", 500, 1000, 3, 800, 600, 0, 300, 600},
    {"NoEnlargeReducesLargeSquare", 1000, 1000, 3, 800, 600, 0, 600, 600},
    {"FitIntoNoBoxIsEmpty", 10, 10, 2, 0, 5, 0, 0, 0},
    {"FitBoxCutTo16Bits", 10, 10, 2, 65537, 65537, 0, 1, 1},
    {"FitEmptySourceIsEmpty", 0, 0, 2, 5, 5, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, TargetSizeTest, testing::ValuesIn(kSizeCases),
    [](const testing::TestParamInfo<SizeCase>& tpi) { return std::string(tpi.param.pszName); });

// Over every small source and box: the fitted size stays inside the box, touches it with one
// side (unless a source that fits is kept), keeps the shape to within half a pixel, and reduces or
// enlarges both sides alike, so the resampler always takes it.
// The percentage rule: each extent times the percentage over 100, truncated, exact in integers
// for every product (a multiple of 100 included) up to the largest extents.
TEST(TargetExtents, PercentIsExactForEveryProduct)
{
    struct Row {
        int nSrcW, nSrcH, nPercent, nExpectW, nExpectH;
    };
    // 2560 * 33 / 100 = 844.8 gives 844. Whole results matter most: 12000 * 37 / 100 is exactly
    // 4440, and a product even slightly too small would be truncated to 4439.
    const Row rows[] = {
        {2560, 1600, 100, 2560, 1600},
        {2560, 1600, 50, 1280, 800},
        {2560, 1600, 25, 640, 400},
        {2560, 1600, 33, 844, 528},
        {2560, 1600, 1, 25, 16},
        {2560, 1600, 200, 5120, 3200},
        {640, 480, 99, 633, 475},
        {640, 480, 101, 646, 484},
        {333, 101, 50, 166, 50},
        {333, 101, 150, 499, 151},
        {1, 1, 99, 0, 0},
        {1, 1, 100, 1, 1},
        {3, 7, 300, 9, 21},
        {65535, 65535, 100, 65535, 65535},
        {65535, 4000, 10, 6553, 400},
        {12000, 9000, 37, 4440, 3330},
    };
    for (const Row& row : rows) {
        // No row expects -1, so an extent left unwritten by TargetExtents shows up as a failure.
        int nDstW = -1;
        int nDstH = -1;
        TargetExtents(row.nSrcW, row.nSrcH, 0, 0, SizeMode::ByPercent, row.nPercent, nDstW, nDstH);
        EXPECT_EQ(nDstW, row.nExpectW) << row.nSrcW << " x " << row.nSrcH << " at " << row.nPercent;
        EXPECT_EQ(nDstH, row.nExpectH) << row.nSrcW << " x " << row.nSrcH << " at " << row.nPercent;
    }
}

// At 100 % the picture keeps its size and its pixels, on the whole road and row by row.
TEST(ScaleBitmap, FullSizeCopiesThePixels)
{
    std::mt19937 rng(7);
    for (const auto& [nWidth, nHeight] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{640, 3}}) {
        const auto source = NoiseBitmap(nWidth, nHeight, rng);
        const auto target = ScaleBitmap(*source, 0, 0, SizeMode::ByPercent, 100);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->Width(), nWidth);
        EXPECT_EQ(target->Height(), nHeight);
        // Bytes() is compared as a whole instead of pixel by pixel.
        EXPECT_TRUE(std::ranges::equal(target->Bytes(), source->Bytes()))
            << nWidth << " x " << nHeight;

        // The shrinker gets equal source and target extents, so its row-by-row road must also be a
        // plain copy. For each row the buffer from NextRow is filled before RowDone, and Finish
        // comes after the last row.
        auto pShrinker = CRowShrinker::Create(nWidth, nHeight, nWidth, nHeight);
        ASSERT_NE(pShrinker, nullptr);
        const auto nRowBytes = static_cast<std::size_t>(3 * nWidth);
        for (int y = nHeight - 1; y >= 0; --y) {  // top row first, as a decoder gives them
            std::copy_n(source->Row(y), nRowBytes, pShrinker->NextRow());
            pShrinker->RowDone();
        }
        const auto rows = pShrinker->Finish();
        ASSERT_NE(rows, nullptr);
        // The two row orders are opposite: with 23 rows, row 0 of the result is matched with row
        // 22 of the source.
        for (int y = 0; y < nHeight; ++y)  // the picture's rows run top-down
            EXPECT_TRUE(
                std::equal(rows->Row(y), rows->Row(y) + nRowBytes, source->Row(nHeight - 1 - y)))
                << nWidth << " x " << nHeight << ", row " << y;
    }
}

TEST(FitExtents, StaysInsideTheBoxAndKeepsTheShape)
{
    for (const bool bNoEnlarge : {false, true})
        for (int nSrcW = 1; nSrcW <= 24; ++nSrcW)
            for (int nSrcH = 1; nSrcH <= 24; ++nSrcH)
                for (int nBoxW = 1; nBoxW <= 24; ++nBoxW)
                    for (int nBoxH = 1; nBoxH <= 24; ++nBoxH) {
                        const ScaleExtents fit = FitExtents(nSrcW, nSrcH, nBoxW, nBoxH, bNoEnlarge);
                        const std::string strCase = std::to_string(nSrcW) + "x"
                            + std::to_string(nSrcH) + " in " + std::to_string(nBoxW) + "x"
                            + std::to_string(nBoxH) + (bNoEnlarge ? " never enlarged" : "");
                        ASSERT_TRUE(fit.nWidth >= 1 && fit.nWidth <= nBoxW && fit.nHeight >= 1
                            && fit.nHeight <= nBoxH)
                            << strCase;
                        // A source that already fits is kept as it is and may touch neither side
                        // of the box, so the checks below do not apply to it.
                        if (bNoEnlarge && nSrcW <= nBoxW && nSrcH <= nBoxH) {
                            ASSERT_TRUE(fit.nWidth == nSrcW && fit.nHeight == nSrcH) << strCase;
                            continue;
                        }
                        ASSERT_TRUE(fit.nWidth == nBoxW || fit.nHeight == nBoxH) << strCase;
                        // |fitH / fitW - srcH / srcW| within half a pixel of the free side.
                        const int nSkew = std::abs(fit.nHeight * nSrcW - nSrcH * fit.nWidth);
                        // The width meets the box when the source is at least as wide in shape as
                        // the box. Cross-multiplying srcW / srcH >= boxW / boxH keeps the test in
                        // integers.
                        const bool bWidthMeets
                            = fit.nWidth == nBoxW && nSrcW * nBoxH >= nSrcH * nBoxW;
                        // The free side is rounded by at most half a pixel, which after
                        // multiplying out allows a skew of half this extent. For 4 x 3 in 6 x 6
                        // the fit is 6 x 5, the skew is |5 * 4 - 3 * 6| = 2, and 2 * 2 <= 4 just
                        // holds. A free side raised to one pixel is exempt: 24 x 1 in 5 x 5 gives
                        // 5 x 1 with a skew of 19.
                        const int nFree = bWidthMeets ? nSrcW : nSrcH;
                        ASSERT_TRUE(
                            2 * nSkew <= nFree || (bWidthMeets ? fit.nHeight : fit.nWidth) == 1)
                            << strCase;
                        // One side growing while the other shrinks is what ScaleBitmap refuses, so
                        // a fit must not ask for it.
                        const bool bMixed = (fit.nWidth > nSrcW && fit.nHeight < nSrcH)
                            || (fit.nWidth < nSrcW && fit.nHeight > nSrcH);
                        ASSERT_FALSE(bMixed) << strCase;
                    }
}

// The pixel functions refuse what does not fit their direction instead of reading or writing out
// of bounds.
TEST(ScalePixels, RefuseInconsistentRequests)
{
    std::vector<std::uint8_t> src(64, 7);
    std::vector<std::uint8_t> dst(64, 0);
    EXPECT_FALSE(ShrinkPixels(src.data(), 2, 2, dst.data(), 3, 2));
    EXPECT_FALSE(ShrinkPixels(src.data(), 2, 2, dst.data(), 2, 3));
    EXPECT_FALSE(EnlargePixels(src.data(), 2, 2, dst.data(), 1, 3));
    EXPECT_FALSE(EnlargePixels(src.data(), 0, 2, dst.data(), 2, 3));
    EXPECT_FALSE(ShrinkPixels(nullptr, 2, 2, dst.data(), 1, 1));
    EXPECT_FALSE(EnlargePixels(src.data(), 1, 1, nullptr, 2, 2));
    // Checked after the whole run of refusals: none of them may have written a byte before
    // returning false.
    EXPECT_EQ(dst, std::vector<std::uint8_t>(64, 0));
    // Sizes count by their low 16 bits: 65538 is 2.
    EXPECT_TRUE(ShrinkPixels(src.data(), 65538, 2, dst.data(), 1, 1));
    // Each of the four pixels weighs 1/2 * 1/2, which float holds exactly, so sevens average to 7
    // and truncation does not take it to 6.
    EXPECT_EQ(dst[0], 7);
}

// Running out of memory gives no bitmap, never a crash. Runs in a child process, whose address
// space is limited to 256 MB; the exit code tells the result.
int ScaleWithoutMemory()
{
    // Both the soft and the hard limit are lowered, and an ordinary process cannot raise the hard
    // one again, so this must not run in the test process itself.
    const rlimit limit{rlim_t{256} << 20, rlim_t{256} << 20};
    setrlimit(RLIMIT_AS, &limit);
    const auto source = Bitmap::Create(2, 2);
    // 30000 x 30000 pixels of 3 bytes need 2.7 GB. A missing source returns 1 as well, so failing
    // to get the small bitmap does not pass for the expected refusal.
    return source != nullptr && ScaleBitmap(*source, 30000, 30000, SizeMode::ToSize, 0) == nullptr
        ? 0
        : 1;
}

TEST(ScaleBitmap, NoMemoryGivesNoBitmap)
{
    if (kUnderAsan)
        GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
    // EXPECT_EXIT runs the statement in a child process. _Exit ends it at once with the result as
    // exit code, skipping exit handlers and static destructors.
    EXPECT_EXIT(std::_Exit(ScaleWithoutMemory()), testing::ExitedWithCode(0), "");
}

}  // namespace
