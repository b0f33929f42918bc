// SPDX-License-Identifier: GPL-3.0-or-later
// The row-by-row reduction against the whole-picture walk it replaces: same bytes for every size.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ShrinkKernels.h"
#include "imaging/Bitmap.h"
#include "imaging/Orientation.h"
#include "imaging/Resampler.h"

namespace {

// The reduction as one walk over the whole source, bottom row first: every source pixel adds its
// shares to the current target row and, when its row is split, to the next. This is the order of
// operations that fixes the bytes; the band-wise passes must reproduce it exactly.
void ReferenceShrink(const Bitmap& source, Bitmap& target)
{
    const int nSrcW = source.Width();
    const int nSrcH = source.Height();
    const int nDstW = target.Width();
    const int nDstH = target.Height();
    const std::vector<AxisWeight> wx = MakeAxisWeights(nSrcW, nDstW, true);
    const std::vector<AxisWeight> wy = MakeAxisWeights(nSrcH, nDstH, true);
    const auto Add = [](float& fAcc, float a, float b, std::uint8_t s) {
        fAcc = static_cast<float>(
            static_cast<double>(a) * static_cast<double>(b) * s + static_cast<double>(fAcc));
    };
    const std::size_t nAccs = std::size_t{3} * static_cast<std::size_t>(nDstW);
    std::vector<float> cur(nAccs, 0.0F);
    std::vector<float> next(nAccs, 0.0F);
    int nEmitted = 0;
    for (int y = 0; y < nSrcH && nEmitted < nDstH; ++y) {
        const AxisWeight& ay = wy[static_cast<std::size_t>(y)];
        const std::uint8_t* pRow = source.Row(y);
        for (int c = 0, x = 0; c < nSrcW && x < nDstW; ++c) {
            const AxisWeight& ax = wx[static_cast<std::size_t>(c)];
            const std::size_t i = 3 * static_cast<std::size_t>(x);
            for (std::size_t k = 0; k < 3; ++k) {
                const std::uint8_t s = pRow[3 * static_cast<std::size_t>(c) + k];
                Add(cur[i + k], ay.w0, ax.w0, s);
                if (ax.IsSplit())
                    Add(cur[i + 3 + k], ay.w0, ax.w1, s);
                if (ay.IsSplit()) {
                    Add(next[i + k], ax.w0, ay.w1, s);
                    if (ax.IsSplit())
                        Add(next[i + 3 + k], ax.w1, ay.w1, s);
                }
            }
            if (ax.MovesOn())
                ++x;
        }
        if (ay.MovesOn()) {
            std::uint8_t* pOut = target.Row(nEmitted++);
            for (std::size_t i = 0; i < nAccs; ++i)
                pOut[i] = static_cast<std::uint8_t>(std::clamp(cur[i], 0.0F, 255.0F));
            cur.swap(next);
            std::fill(next.begin(), next.end(), 0.0F);
        }
    }
}

std::unique_ptr<Bitmap> Noise(int nWidth, int nHeight, std::uint32_t nSeed)
{
    auto pBitmap = Bitmap::Create(nWidth, nHeight);
    std::mt19937 rng(nSeed);
    for (int y = 0; y < nHeight; ++y)
        for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(nWidth); ++i)
            pBitmap->Row(y)[i] = static_cast<std::uint8_t>(rng() % 256);
    return pBitmap;
}

// The shrinker's top-down rows as a bottom-up bitmap, in the channel order they were fed.
std::unique_ptr<Bitmap> AsBitmap(std::unique_ptr<Picture> pRows)
{
    if (!pRows)
        return nullptr;
    auto pBitmap = Bitmap::Create(pRows->Width(), pRows->Height());
    for (int y = 0; y < pRows->Height(); ++y)
        std::memcpy(pBitmap->Row(pRows->Height() - 1 - y), pRows->Row(y), pRows->Stride());
    return pBitmap;
}

// Feeds the source to a shrinker top row first, as a decoder would.
std::unique_ptr<Bitmap> ShrinkByRows(const Bitmap& source, int nDstW, int nDstH)
{
    auto pShrinker = CRowShrinker::Create(source.Width(), source.Height(), nDstW, nDstH);
    if (!pShrinker)
        return nullptr;
    for (int y = source.Height() - 1; y >= 0; --y) {
        std::memcpy(
            pShrinker->NextRow(), source.Row(y), 3 * static_cast<std::size_t>(source.Width()));
        pShrinker->RowDone();
    }
    if ((nDstW == 0 || nDstH == 0) && pShrinker->Complete())
        return Bitmap::Create(nDstW, nDstH);  // no picture holds a target without pixels
    return AsBitmap(pShrinker->Finish());
}

struct ShrinkCase {
    int nSrcW;
    int nSrcH;
    int nDstW;
    int nDstH;
};
void PrintTo(const ShrinkCase& c, std::ostream* pOs)
{
    *pOs << c.nSrcW << 'x' << c.nSrcH << " to " << c.nDstW << 'x' << c.nDstH;
}

class StreamingShrinkTest : public testing::TestWithParam<ShrinkCase> {};

TEST_P(StreamingShrinkTest, RowsAndWholePictureGiveTheReferenceBytes)
{
    const ShrinkCase& c = GetParam();
    const auto pSource
        = Noise(c.nSrcW, c.nSrcH, static_cast<std::uint32_t>(c.nSrcW * 7919 + c.nSrcH));
    auto pExpected = Bitmap::Create(c.nDstW, c.nDstH);
    ReferenceShrink(*pSource, *pExpected);

    const auto pWhole = ScaleBitmap(*pSource, c.nDstW, c.nDstH, SizeMode::ToSize, 0);
    const auto pRows = ShrinkByRows(*pSource, c.nDstW, c.nDstH);

    ASSERT_NE(pWhole, nullptr);
    ASSERT_NE(pRows, nullptr);
    ASSERT_EQ(pRows->Width(), c.nDstW);
    ASSERT_EQ(pRows->Height(), c.nDstH);
    const auto expected = pExpected->Bytes();
    EXPECT_TRUE(std::equal(
        expected.begin(), expected.end(), pWhole->Bytes().begin(), pWhole->Bytes().end()))
        << "whole-picture reduction";
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.end(), pRows->Bytes().begin(), pRows->Bytes().end()))
        << "row-by-row reduction";
}

const ShrinkCase kShrinkCases[] = {
    {1, 1, 1, 1},
    {7, 5, 7, 5},  // equal size: a copy
    {640, 480, 319, 239},  // 50 % as the percentage gives it
    {640, 480, 320, 240},  // exactly half: whole 2 x 2 blocks (the uniform kernel)
    {64, 32, 8, 8},  // whole 8 x 4 blocks
    {6, 1000, 3, 125},  // whole 2 x 8 blocks
    {641, 481, 320, 240},
    {1000, 3, 333, 1},
    {3, 1000, 1, 333},
    {1, 977, 1, 13},  // one pixel wide
    {977, 1, 13, 1},  // one pixel high
    {500, 400, 1, 1},  // everything into one pixel
    {4272, 13, 800, 2},  // a large ratio across
    {13, 4272, 2, 800},  // and down: wide bands
    {101, 97, 100, 96},  // nearly equal: a split in almost every row
    {99, 98, 2, 97},
    {257, 300, 256, 3},
    {300, 200, 0, 0},  // nothing left
    {300, 200, 0, 100},
};
INSTANTIATE_TEST_SUITE_P(Sizes, StreamingShrinkTest, testing::ValuesIn(kShrinkCases));

// The vector kernels against the plain one: the same accumulators to the bit, the same bytes.
struct KernelCase {
    const char* pszName;
    bool (*runs)();  // whether this processor has what the kernel needs
    FoldRowFn fold;
    EmitRowFn emit;
};

// Every pair of widths up to 40 (every pattern of split and whole cells a few columns wide), the
// 50 % widths of photographs, nearly equal widths (a split in almost every column), ratios near
// 2.2, where some blocks and pairs of target columns take pixels that fit the AVX-512 kernel's
// 16-byte windows and others do not, and large ratios.
std::vector<std::pair<int, int>> KernelWidths()
{
    std::vector<std::pair<int, int>> widths;
    for (int nSrcW = 1; nSrcW <= 40; ++nSrcW)
        for (int nDstW = 1; nDstW <= nSrcW; ++nDstW)
            widths.emplace_back(nSrcW, nDstW);
    for (const int nSrcW : {640, 641, 1920, 2560, 4096, 4272, 5640, 6028})
        widths.emplace_back(nSrcW, nSrcW / 2 - 1 + nSrcW % 2);
    for (const auto& pair : {std::pair{101, 100}, {1001, 999}, {1000, 450}, {2000, 899}, {1000, 3},
             {4272, 800}, {500, 1}, {6028, 800}, {300, 7}})
        widths.push_back(pair);
    return widths;
}

void PrintTo(const KernelCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ShrinkKernelTest : public testing::TestWithParam<KernelCase> {};

TEST_P(ShrinkKernelTest, AgreesWithThePlainKernel)
{
    const KernelCase& k = GetParam();
    if (!k.runs())
        GTEST_SKIP() << "this processor cannot run the " << k.pszName << " kernel";
    std::mt19937 rng(99);
    for (const auto& [nSrcW, nDstW] : KernelWidths()) {
        const std::vector<AxisWeight> wx = MakeAxisWeights(nSrcW, nDstW, true);
        const FoldPlan plan = MakeFoldPlan(wx, nDstW);
        // The row exactly as long as its pixels, so a read past its end is a fault.
        std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(nSrcW));
        std::vector<float> plain(4 * static_cast<std::size_t>(nDstW), 0.0F);
        std::vector<float> vector = plain;
        for (int nRow = 0; nRow < 4; ++nRow) {
            for (std::uint8_t& b : row)
                b = static_cast<std::uint8_t>(rng() % 256);
            // The bright end too: accumulators that reach 255 and round at their largest.
            if (nRow == 3)
                std::fill(row.begin(), row.end(), std::uint8_t{255});
            const float fWeight = static_cast<float>(rng() % 1000 + 1) / 1001.0F;
            FoldRowPlain(row.data(), fWeight, plan, plain.data());
            k.fold(row.data(), fWeight, plan, vector.data());
        }
        for (std::size_t i = 0; i < plain.size(); i += 4)
            for (std::size_t c = 0; c < 3; ++c)
                ASSERT_EQ(std::memcmp(&plain[i + c], &vector[i + c], sizeof(float)), 0)
                    << nSrcW << " to " << nDstW << ", accumulator " << i + c;
        // The bytes, with the byte after the row watched for an overrun.
        const std::size_t nBytes = 3 * static_cast<std::size_t>(nDstW);
        std::vector<std::uint8_t> plainBytes(nBytes + 1, 0xA5);
        std::vector<std::uint8_t> vectorBytes(nBytes + 1, 0xA5);
        EmitRowPlain(plain.data(), nDstW, plainBytes.data());
        k.emit(vector.data(), nDstW, vectorBytes.data());
        ASSERT_EQ(plainBytes, vectorBytes) << nSrcW << " to " << nDstW;
        EXPECT_EQ(vectorBytes[nBytes], 0xA5);
        EXPECT_TRUE(std::all_of(vector.begin(), vector.end(), [](float f) { return f == 0.0F; }));
    }
}

const KernelCase kKernelCases[] = {
    {"Avx2", [] { return __builtin_cpu_supports("avx2") != 0; }, FoldRowAvx2, EmitRowAvx2},
    {"Avx512",
        [] {
            return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx2") != 0;
        },
        FoldRowAvx512, EmitRowAvx512},
};
INSTANTIATE_TEST_SUITE_P(Kernels, ShrinkKernelTest, testing::ValuesIn(kKernelCases),
    [](const testing::TestParamInfo<KernelCase>& tpi) { return std::string(tpi.param.pszName); });

// Passes uniform on both axes (each target pixel the average of a whole k x k' block, k and k' 1,
// 2, 4 or 8, as at 50 % of even sides): the uniform kernels give the plain kernel's accumulators
// bit for bit over a whole band of rows, bright rows and the last column included, and the same
// bytes; tables that are not uniform are told apart.
struct UniformKernelCase {
    const char* pszName;
    bool (*runs)();
    FoldRowFn fold;
};
void PrintTo(const UniformKernelCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class UniformKernelTest : public testing::TestWithParam<UniformKernelCase> {};

TEST_P(UniformKernelTest, GivesThePlainKernelsAccumulators)
{
    const UniformKernelCase& u = GetParam();
    if (!u.runs())
        GTEST_SKIP() << "this processor cannot run the " << u.pszName << " kernel";
    std::mt19937 rng(7);
    for (const int kx : {1, 2, 4, 8}) {
        for (const int nDstW : {1, 2, 3, 7, 64, 641}) {
            const int nSrcW = kx * nDstW;
            const std::vector<AxisWeight> wx = MakeAxisWeights(nSrcW, nDstW, true);
            ASSERT_EQ(UniformShare(wx, nDstW), kx) << nSrcW << " to " << nDstW;
            const FoldPlan plan = MakeFoldPlan(wx, nDstW);
            ASSERT_EQ(plan.nUniform, kx);
            for (const int ky : {1, 2, 4, 8}) {
                const std::vector<AxisWeight> wy = MakeAxisWeights(3 * ky, 3, true);
                ASSERT_EQ(UniformShare(wy, 3), ky);
                std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(nSrcW));
                std::vector<float> plain(4 * static_cast<std::size_t>(nDstW), 0.0F);
                std::vector<float> uniform = plain;
                for (int y = 0; y < ky; ++y) {
                    for (std::uint8_t& b : row)
                        b = static_cast<std::uint8_t>(rng() % 256);
                    if (y == ky - 1 && nDstW == 7)
                        std::fill(row.begin(), row.end(), std::uint8_t{255});
                    FoldRowPlain(
                        row.data(), wy[static_cast<std::size_t>(y)].w0, plan, plain.data());
                    u.fold(row.data(), wy[static_cast<std::size_t>(y)].w0, plan, uniform.data());
                }
                for (std::size_t i = 0; i < plain.size(); i += 4)
                    for (std::size_t c = 0; c < 3; ++c)
                        ASSERT_EQ(std::memcmp(&plain[i + c], &uniform[i + c], sizeof(float)), 0)
                            << nSrcW << " to " << nDstW << " by " << ky << " rows, accumulator "
                            << i + c;
                std::vector<std::uint8_t> plainBytes(3 * static_cast<std::size_t>(nDstW));
                std::vector<std::uint8_t> uniformBytes = plainBytes;
                EmitRowPlain(plain.data(), nDstW, plainBytes.data());
                EmitRowPlain(uniform.data(), nDstW, uniformBytes.data());
                ASSERT_EQ(plainBytes, uniformBytes) << nSrcW << " to " << nDstW;
            }
        }
    }
    // Not uniform: split cells, a share of three or of seven, more than eight cells.
    for (const auto& [nSrc, nDst] : {std::pair{5, 2}, {6, 4}, {9, 3}, {32, 2}, {7, 1}})
        EXPECT_EQ(UniformShare(MakeAxisWeights(nSrc, nDst, true), nDst), 0)
            << nSrc << " to " << nDst;
}

const UniformKernelCase kUniformKernelCases[] = {
    {"Avx2", [] { return __builtin_cpu_supports("avx2") != 0; }, FoldRowUniformAvx2},
};
INSTANTIATE_TEST_SUITE_P(Kernels, UniformKernelTest, testing::ValuesIn(kUniformKernelCases),
    [](const testing::TestParamInfo<UniformKernelCase>& tpi) {
        return std::string(tpi.param.pszName);
    });

// A photo turned upright as it is reduced, from its stored rows top first, against the whole
// picture turned and then reduced: the same bytes for every orientation, odd sizes, splits in
// both axes, an axis kept, and a target of one pixel.
struct TurnedCase {
    int nSrcW;
    int nSrcH;
    int nDstW;  // of the upright target
    int nDstH;
};
void PrintTo(const TurnedCase& c, std::ostream* pOs)
{
    *pOs << c.nSrcW << 'x' << c.nSrcH << " stored, upright to " << c.nDstW << 'x' << c.nDstH;
}

class TurnedShrinkTest : public testing::TestWithParam<TurnedCase> {};

TEST_P(TurnedShrinkTest, GivesTheBytesOfTurningTheWholePictureFirst)
{
    const TurnedCase& c = GetParam();
    std::mt19937 rng(static_cast<std::uint32_t>(c.nSrcW * 31 + c.nSrcH));
    for (int nOrientation = kOrientNormal; nOrientation <= kOrientRotate270; ++nOrientation) {
        SCOPED_TRACE("orientation " + std::to_string(nOrientation));
        auto pStored = Picture::Create({c.nSrcW, c.nSrcH, Channels::Rgb, 8});
        ASSERT_NE(pStored, nullptr);
        for (std::uint8_t& b : pStored->Bytes())
            b = static_cast<std::uint8_t>(rng() % 256);
        auto pShrinker
            = CRowShrinker::CreateTurned(c.nSrcW, c.nSrcH, nOrientation, c.nDstW, c.nDstH);
        ASSERT_NE(pShrinker, nullptr);
        for (int y = 0; y < c.nSrcH; ++y) {
            EXPECT_EQ(pShrinker->Finish(), nullptr);  // nothing before the last row
            std::memcpy(pShrinker->NextRow(), pStored->Row(y), pStored->Stride());
            pShrinker->RowDone();
        }
        const auto pRows = pShrinker->Finish();

        std::unique_ptr<Picture> pWhole = std::move(pStored);
        ASSERT_TRUE(TurnUpright(pWhole, nOrientation));
        const auto pExpected = ScalePicture(*pWhole, c.nDstW, c.nDstH, SizeMode::ToSize, 0);
        ASSERT_NE(pExpected, nullptr);
        ASSERT_NE(pRows, nullptr);
        ASSERT_EQ(pRows->Width(), pExpected->Width());
        ASSERT_EQ(pRows->Height(), pExpected->Height());
        const auto expected = pExpected->Bytes();
        EXPECT_TRUE(std::equal(
            expected.begin(), expected.end(), pRows->Bytes().begin(), pRows->Bytes().end()));
    }
}

// Extents of the upright target: the stored extents swap for orientations 5 to 8, so a case
// names a target that fits both ways.
const TurnedCase kTurnedCases[] = {
    {1, 1, 1, 1}, {7, 7, 7, 7},  // equal size: only the turn
    {641, 641, 320, 320}, {97, 97, 31, 45},  // splits in both axes
    {203, 203, 101, 7}, {33, 33, 33, 5},  // one axis kept
    {61, 61, 1, 1},  // everything into one pixel
};
INSTANTIATE_TEST_SUITE_P(Sizes, TurnedShrinkTest, testing::ValuesIn(kTurnedCases));

// Extents of another shape: stored wider than high, each upright target within the upright
// extents of its orientation's kind.
TEST(TurnedShrink, OblongPicturesKeepTheirBytesInBothKindsOfTurn)
{
    std::mt19937 rng(11);
    auto pStored = Picture::Create({301, 157, Channels::Rgb, 8});
    ASSERT_NE(pStored, nullptr);
    for (std::uint8_t& b : pStored->Bytes())
        b = static_cast<std::uint8_t>(rng() % 256);
    for (int nOrientation = kOrientMirror; nOrientation <= kOrientRotate270; ++nOrientation) {
        SCOPED_TRACE("orientation " + std::to_string(nOrientation));
        const bool bSwap = nOrientation >= kOrientTranspose;
        const int nDstW = bSwap ? 77 : 150;  // half and a split, upright
        const int nDstH = bSwap ? 150 : 77;
        auto pShrinker = CRowShrinker::CreateTurned(301, 157, nOrientation, nDstW, nDstH);
        ASSERT_NE(pShrinker, nullptr);
        const int nUprightW = bSwap ? 157 : 301;
        EXPECT_EQ(CRowShrinker::CreateTurned(301, 157, nOrientation, nUprightW + 1, 1), nullptr)
            << "wider than the upright picture";
        for (int y = 0; y < 157; ++y) {
            std::memcpy(pShrinker->NextRow(), pStored->Row(y), pStored->Stride());
            pShrinker->RowDone();
        }
        const auto pRows = pShrinker->Finish();
        auto pCopy = Picture::Create(pStored->Shape());
        ASSERT_NE(pCopy, nullptr);
        std::memcpy(pCopy->Bytes().data(), pStored->Bytes().data(), pStored->Bytes().size());
        ASSERT_TRUE(TurnUpright(pCopy, nOrientation));
        const auto pExpected = ScalePicture(*pCopy, nDstW, nDstH, SizeMode::ToSize, 0);
        ASSERT_NE(pRows, nullptr);
        ASSERT_NE(pExpected, nullptr);
        EXPECT_TRUE(std::equal(pExpected->Bytes().begin(), pExpected->Bytes().end(),
            pRows->Bytes().begin(), pRows->Bytes().end()));
    }
}

TEST(RowShrinker, GivesNothingUntilEveryRowHasCome)
{
    const auto pSource = Noise(30, 20, 5);
    auto pShrinker = CRowShrinker::Create(30, 20, 7, 6);
    ASSERT_NE(pShrinker, nullptr);
    for (int y = 19; y >= 1; --y) {
        std::memcpy(pShrinker->NextRow(), pSource->Row(y), 90);
        pShrinker->RowDone();
    }
    EXPECT_EQ(pShrinker->Finish(), nullptr);  // one row short
    std::memcpy(pShrinker->NextRow(), pSource->Row(0), 90);
    pShrinker->RowDone();
    pShrinker->RowDone();  // one too many: passed over
    const auto pTarget = pShrinker->Finish();
    ASSERT_NE(pTarget, nullptr);
    EXPECT_EQ(pTarget->Width(), 7);
    EXPECT_EQ(pShrinker->Finish(), nullptr);  // handed over once
}

TEST(RowShrinker, RefusesWhatIsNotAReduction)
{
    EXPECT_EQ(CRowShrinker::Create(10, 10, 11, 10), nullptr);
    EXPECT_EQ(CRowShrinker::Create(10, 10, 10, 11), nullptr);
    EXPECT_EQ(CRowShrinker::Create(0, 10, 0, 5), nullptr);
    EXPECT_EQ(CRowShrinker::Create(65536, 1, 1, 1), nullptr);
    EXPECT_EQ(CRowShrinker::Create(10, 10, -1, 5), nullptr);
}

}  // namespace
