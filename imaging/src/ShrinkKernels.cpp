// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShrinkKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GLARO_HAVE_X86 1
#endif

namespace {

// acc + a * b * s, rounded to float: the product of the two float weights is exact in double.
inline float Add(float fAcc, double dWeight, std::uint8_t s)
{
    return static_cast<float>(dWeight * s + static_cast<double>(fAcc));
}

}  // namespace

std::vector<ColumnSpan> MakeColumnSpans(const std::vector<AxisWeight>& wx, int nDstW)
{
    std::vector<ColumnSpan> spans(static_cast<std::size_t>(nDstW), ColumnSpan{0, -1, false});
    bool bSplitIn = false;
    int x = 0;
    for (int c = 0; c < static_cast<int>(wx.size()) && x < nDstW; ++c) {
        ColumnSpan& span = spans[static_cast<std::size_t>(x)];
        if (span.nLast < span.nFirst) {  // the target column's first own source column
            span.nFirst = c;
            span.bSplitIn = bSplitIn;
        }
        span.nLast = c;
        const AxisWeight& ax = wx[static_cast<std::size_t>(c)];
        if (ax.MovesOn()) {
            ++x;
            bSplitIn = ax.IsSplit();
        }
    }
    return spans;
}

namespace {

void FoldColumnsPlain(const std::uint8_t* pRow, float fWeight, const AxisWeight* pWx,
    const ColumnSpan* pSpans, int nDstW, float* pAcc)
{
    const auto dRow = static_cast<double>(fWeight);
    for (int x = 0; x < nDstW; ++x, pAcc += 4) {
        const ColumnSpan& span = pSpans[x];
        float b = pAcc[0];
        float g = pAcc[1];
        float r = pAcc[2];
        if (span.bSplitIn) {
            const std::uint8_t* p = pRow + 3 * static_cast<std::size_t>(span.nFirst - 1);
            const double d = dRow * static_cast<double>(pWx[span.nFirst - 1].w1);
            b = Add(b, d, p[0]);
            g = Add(g, d, p[1]);
            r = Add(r, d, p[2]);
        }
        for (int c = span.nFirst; c <= span.nLast; ++c) {
            const std::uint8_t* p = pRow + 3 * static_cast<std::size_t>(c);
            const double d = dRow * static_cast<double>(pWx[c].w0);
            b = Add(b, d, p[0]);
            g = Add(g, d, p[1]);
            r = Add(r, d, p[2]);
        }
        pAcc[0] = b;
        pAcc[1] = g;
        pAcc[2] = r;
    }
}

// The bytes of a window of the row, which the AVX-512 kernel takes a vector's pixels from.
constexpr int kWindowBytes = 16;

// The byte shuffle of a window that spreads pixel kA of it over the low four 32-bit lanes and
// pixel kB over the high four: one byte to a lane, zero-extended, the fourth lane of each 0. A
// shuffle index with its top bit set gives 0.
void PutPick(int kA, int kB, std::uint8_t* pPick)
{
    for (int nLane = 0; nLane < 8; ++nLane) {
        const int k = nLane < 4 ? kA : kB;
        const int nChannel = nLane % 4;
        std::uint8_t* pLane = pPick + 4 * nLane;
        pLane[0] = nChannel < 3 ? static_cast<std::uint8_t>(3 * k + nChannel) : 0x80;
        pLane[1] = 0x80;
        pLane[2] = 0x80;
        pLane[3] = 0x80;
    }
}

// What one target column takes, in order: its source column and the weight.
struct Take {
    int c;
    float w;
};

void TakesOf(const ColumnSpan& span, const std::vector<AxisWeight>& wx, std::vector<Take>& takes)
{
    takes.clear();
    if (span.bSplitIn)
        takes.push_back({span.nFirst - 1, wx[static_cast<std::size_t>(span.nFirst - 1)].w1});
    for (int c = span.nFirst; c <= span.nLast; ++c)
        takes.push_back({c, wx[static_cast<std::size_t>(c)].w0});
}

// Whether pixels nLo to nHi fit one window that lies within the row.
bool FitsWindow(int nLo, int nHi, int nRowBytes)
{
    return 3 * (nHi - nLo + 1) <= kWindowBytes && 3 * nLo + kWindowBytes <= nRowBytes;
}

// The group of the eight target columns whose takes are given, its steps appended to vecSteps;
// false (and nothing appended) when some vector's pixels do not fit its windows.
bool MakeGroup(const std::vector<Take> (&aTakes)[8], int nRowBytes, FoldGroup& group,
    std::vector<FoldStep>& vecSteps)
{
    const std::size_t nBefore = vecSteps.size();
    for (int k = 0; k < 3; ++k) {
        // Lane l of vector k is accumulator 8k + l: channel (8k + l) % 3 of column (8k + l) / 3.
        const auto Column = [k](int l) { return (8 * k + l) / 3; };
        std::size_t nSteps = 0;
        int aLo[2] = {nRowBytes, nRowBytes};
        int aHi[2] = {-1, -1};
        for (int l = 0; l < 8; ++l) {
            const std::vector<Take>& takes = aTakes[Column(l)];
            nSteps = std::max(nSteps, takes.size());
            for (const Take& take : takes) {
                aLo[l / 4] = std::min(aLo[l / 4], take.c);
                aHi[l / 4] = std::max(aHi[l / 4], take.c);
            }
        }
        if (!FitsWindow(aLo[0], aHi[0], nRowBytes) || !FitsWindow(aLo[1], aHi[1], nRowBytes)) {
            vecSteps.resize(nBefore);
            return false;
        }
        group.aChains[k] = {3 * aLo[0], 3 * aLo[1], static_cast<std::uint32_t>(vecSteps.size()),
            static_cast<std::uint32_t>(nSteps)};
        for (std::size_t i = 0; i < nSteps; ++i) {
            FoldStep& step = vecSteps.emplace_back();
            for (int l = 0; l < 8; ++l) {
                const std::vector<Take>& takes = aTakes[Column(l)];
                std::uint8_t* pLane = step.aPixels + 4 * l;
                pLane[0] = 0x80;
                pLane[1] = 0x80;
                pLane[2] = 0x80;
                pLane[3] = 0x80;
                step.aWeights[l] = 0.0F;
                if (i < takes.size()) {
                    step.aWeights[l] = takes[i].w;
                    pLane[0] = static_cast<std::uint8_t>(
                        3 * (takes[i].c - aLo[l / 4]) + (8 * k + l) % 3);
                }
            }
        }
    }
    return true;
}

}  // namespace

int UniformShare(const std::vector<AxisWeight>& w, int nDst)
{
    if (nDst <= 0 || w.size() % static_cast<std::size_t>(nDst) != 0)
        return 0;
    const auto k = static_cast<int>(w.size() / static_cast<std::size_t>(nDst));
    if (k != 1 && k != 2 && k != 4 && k != 8)
        return 0;
    const float fShare = 1.0F / static_cast<float>(k);  // exact: a power of two
    for (std::size_t c = 0; c < w.size(); ++c) {
        const AxisStep step
            = (c + 1) % static_cast<std::size_t>(k) == 0 ? AxisStep::End : AxisStep::Stay;
        if (w[c].w0 != fShare || w[c].step != step)
            return 0;
    }
    return k;
}

FoldPlan MakeFoldPlan(const std::vector<AxisWeight>& wx, int nDstW)
{
    FoldPlan plan;
    plan.nDstW = nDstW;
    plan.nUniform = UniformShare(wx, nDstW);
    plan.wx = wx;
    plan.spans = MakeColumnSpans(wx, nDstW);
    plan.nPairs = std::max(0, (nDstW - 1) / 2);
    plan.nBlocks = plan.nPairs / 4;
    const auto nPairs = static_cast<std::size_t>(plan.nPairs);
    plan.vecPairFirst.reserve(nPairs + 1);
    plan.vecWindow.reserve(nPairs);
    const int nRowBytes = 3 * static_cast<int>(wx.size());
    std::vector<Take> aTakes[8];
    for (int b = 0; b < plan.nBlocks; ++b) {
        for (int i = 0; i < 8; ++i)
            TakesOf(plan.spans[static_cast<std::size_t>(8 * b + i)], wx, aTakes[i]);
        FoldGroup group{};
        if (MakeGroup(aTakes, nRowBytes, group, plan.vecGroupSteps)) {
            plan.vecBlockGroup.push_back(static_cast<std::int32_t>(plan.vecGroups.size()));
            plan.vecGroups.push_back(group);
        } else {
            plan.vecBlockGroup.push_back(-1);
        }
    }
    // One pair's steps: the source column of A and of B (-1 when the column has nothing left to
    // take) and their weights.
    struct Step {
        int cA;
        int cB;
        float wA;
        float wB;
    };
    std::vector<Step> vecSteps;
    for (std::size_t p = 0; p < nPairs; ++p) {
        plan.vecPairFirst.push_back(static_cast<std::uint32_t>(plan.vecSteps.size()));
        const std::size_t nBlock = p / 4;
        if (nBlock < plan.vecBlockGroup.size() && plan.vecBlockGroup[nBlock] >= 0) {
            plan.vecWindow.push_back(-1);  // taken by its block's group
            continue;
        }
        const ColumnSpan& a = plan.spans[2 * p];
        const ColumnSpan& b = plan.spans[2 * p + 1];
        const auto W0 = [&wx](int c) { return wx[static_cast<std::size_t>(c)].w0; };
        const auto W1 = [&wx](int c) { return wx[static_cast<std::size_t>(c)].w1; };
        vecSteps.clear();
        if (a.bSplitIn || b.bSplitIn)
            vecSteps.push_back({a.bSplitIn ? a.nFirst - 1 : -1, b.bSplitIn ? b.nFirst - 1 : -1,
                a.bSplitIn ? W1(a.nFirst - 1) : 0.0F, b.bSplitIn ? W1(b.nFirst - 1) : 0.0F});
        const int nA = a.nLast - a.nFirst + 1;
        const int nB = b.nLast - b.nFirst + 1;
        for (int i = 0; i < std::max(nA, nB); ++i) {
            const int cA = i < nA ? a.nFirst + i : -1;
            const int cB = i < nB ? b.nFirst + i : -1;
            vecSteps.push_back({cA, cB, cA < 0 ? 0.0F : W0(cA), cB < 0 ? 0.0F : W0(cB)});
        }
        // A column with nothing left to take goes along with weight 0 and its first own pixel.
        for (Step& step : vecSteps) {
            step.cA = step.cA < 0 ? a.nFirst : step.cA;
            step.cB = step.cB < 0 ? b.nFirst : step.cB;
        }
        int nLo = nRowBytes;
        int nHi = -1;
        for (const Step& step : vecSteps) {
            nLo = std::min({nLo, step.cA, step.cB});
            nHi = std::max({nHi, step.cA, step.cB});
        }
        const bool bWindow = FitsWindow(nLo, nHi, nRowBytes);
        plan.vecWindow.push_back(bWindow ? 3 * nLo : -1);
        for (const Step& step : vecSteps) {
            FoldStep& out = plan.vecSteps.emplace_back();
            for (int k = 0; k < 4; ++k) {
                out.aWeights[k] = step.wA;
                out.aWeights[4 + k] = step.wB;
            }
            if (bWindow) {
                PutPick(step.cA - nLo, step.cB - nLo, out.aPixels);
            } else {
                const std::uint32_t aOffsets[2] = {3 * static_cast<std::uint32_t>(step.cA),
                    3 * static_cast<std::uint32_t>(step.cB)};
                std::memcpy(out.aPixels, aOffsets, sizeof aOffsets);
            }
        }
    }
    plan.vecPairFirst.push_back(static_cast<std::uint32_t>(plan.vecSteps.size()));
    return plan;
}

void FoldRowPlain(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc)
{
    FoldColumnsPlain(pRow, fWeight, plan.wx.data(), plan.spans.data(), plan.nDstW, pAcc);
}

void EmitRowPlain(float* pAcc, int nDstW, std::uint8_t* pOut)
{
    for (int x = 0; x < nDstW; ++x, pAcc += 4, pOut += 3) {
        for (int k = 0; k < 3; ++k)
            pOut[k] = static_cast<std::uint8_t>(std::clamp(pAcc[k], 0.0F, 255.0F));
        std::fill(pAcc, pAcc + 4, 0.0F);
    }
}

#ifdef GLARO_HAVE_X86

namespace {

// The three bytes of a pixel as four doubles, the fourth 0.
__attribute__((target("avx2"))) inline __m256d Pixel(const std::uint8_t* p)
{
    const auto n = static_cast<int>(static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8
        | static_cast<unsigned>(p[2]) << 16);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(n)));
}

// The same from one four-byte load: the fourth double is the next pixel's blue byte, which lands
// in the unused fourth accumulator. Only for pixels that have a next pixel in the row.
__attribute__((target("avx2"))) inline __m256d PixelAndOne(const std::uint8_t* p)
{
    int n = 0;
    std::memcpy(&n, p, sizeof n);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(n)));
}

// acc + d * s in double, rounded to float, on all four lanes.
__attribute__((target("avx2"))) inline __m128 Add4(__m128 acc, double d, __m256d s)
{
    return _mm256_cvtpd_ps(
        _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(d), s), _mm256_cvtps_pd(acc)));
}

// The accumulator of one target column with the w1 share of its split-in column added.
__attribute__((target("avx2"))) inline __m128 Start(const ColumnSpan& span, const float* pAcc,
    const std::uint8_t* pRow, double dRow, const AxisWeight* pWx)
{
    __m128 acc = _mm_loadu_ps(pAcc);
    if (span.bSplitIn) {
        const int c = span.nFirst - 1;
        acc = Add4(acc, dRow * static_cast<double>(pWx[c].w1),
            PixelAndOne(pRow + 3 * static_cast<std::size_t>(c)));
    }
    return acc;
}

// The accumulator with the w0 share of its own source column c added.
__attribute__((target("avx2"))) inline __m128 Own(
    __m128 acc, int c, const std::uint8_t* pRow, double dRow, const AxisWeight* pWx)
{
    return Add4(acc, dRow * static_cast<double>(pWx[c].w0),
        PixelAndOne(pRow + 3 * static_cast<std::size_t>(c)));
}

__attribute__((target("avx2"))) void FoldColumnsAvx2(const std::uint8_t* pRow, float fWeight,
    const AxisWeight* pWx, const ColumnSpan* pSpans, int nDstW, float* pAcc)
{
    const auto dRow = static_cast<double>(fWeight);
    // Every target column but the last takes only source columns that have a next one. Two
    // target columns go side by side, so that the two chains of additions overlap.
    int x = 0;
    for (; x + 1 < nDstW - 1; x += 2, pAcc += 8) {
        const ColumnSpan& a = pSpans[x];
        const ColumnSpan& b = pSpans[x + 1];
        __m128 accA = Start(a, pAcc, pRow, dRow, pWx);
        __m128 accB = Start(b, pAcc + 4, pRow, dRow, pWx);
        const int nBoth = std::min(a.nLast - a.nFirst, b.nLast - b.nFirst) + 1;
        for (int i = 0; i < nBoth; ++i) {
            accA = Own(accA, a.nFirst + i, pRow, dRow, pWx);
            accB = Own(accB, b.nFirst + i, pRow, dRow, pWx);
        }
        for (int c = a.nFirst + nBoth; c <= a.nLast; ++c)
            accA = Own(accA, c, pRow, dRow, pWx);
        for (int c = b.nFirst + nBoth; c <= b.nLast; ++c)
            accB = Own(accB, c, pRow, dRow, pWx);
        _mm_storeu_ps(pAcc, accA);
        _mm_storeu_ps(pAcc + 4, accB);
    }
    for (; x < nDstW - 1; ++x, pAcc += 4) {
        __m128 acc = Start(pSpans[x], pAcc, pRow, dRow, pWx);
        for (int c = pSpans[x].nFirst; c <= pSpans[x].nLast; ++c)
            acc = Own(acc, c, pRow, dRow, pWx);
        _mm_storeu_ps(pAcc, acc);
    }
    if (x < nDstW) {
        const ColumnSpan& span = pSpans[x];
        __m128 acc = _mm_loadu_ps(pAcc);
        if (span.bSplitIn) {
            const int c = span.nFirst - 1;
            acc = Add4(acc, dRow * static_cast<double>(pWx[c].w1),
                Pixel(pRow + 3 * static_cast<std::size_t>(c)));
        }
        for (int c = span.nFirst; c <= span.nLast; ++c)
            acc = Add4(acc, dRow * static_cast<double>(pWx[c].w0),
                Pixel(pRow + 3 * static_cast<std::size_t>(c)));
        _mm_storeu_ps(pAcc, acc);
    }
}

// A pair's window: 16 bytes of the row, in both halves of the vector.
__attribute__((target("avx2"))) inline __m256i Window(const std::uint8_t* pRow, std::int32_t nAt)
{
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(pRow + nAt)));
}

// The two pixels of a step as eight 32-bit lanes, column A's in the low four and B's in the high
// four: from the pair's window, or else each from one four-byte load at its offset (the fourth
// lane is then the next pixel's blue byte, bound for the unused fourth accumulator; a pair
// without a window has no pixel of the row's last column).
template <bool bWindow>
__attribute__((target("avx2"))) inline __m256i StepPixels(
    const std::uint8_t* pRow, __m256i window, const FoldStep& step)
{
    if constexpr (bWindow) {
        return _mm256_shuffle_epi8(
            window, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step.aPixels)));
    } else {
        std::uint32_t aOffsets[2] = {};
        std::memcpy(aOffsets, step.aPixels, sizeof aOffsets);
        int nA = 0;
        int nB = 0;
        std::memcpy(&nA, pRow + aOffsets[0], sizeof nA);
        std::memcpy(&nB, pRow + aOffsets[1], sizeof nB);
        return _mm256_cvtepu8_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(nA), nB, 1));
    }
}

}  // namespace

__attribute__((target("avx2"))) void FoldRowAvx2(
    const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc)
{
    FoldColumnsAvx2(pRow, fWeight, plan.wx.data(), plan.spans.data(), plan.nDstW, pAcc);
}

namespace {

// Conversions are spelt with an all-lanes mask: the same instructions, without the unmasked forms'
// undefined inputs, which the compiler's warnings mistake for uninitialised values.
constexpr __mmask8 kAllLanes = 0xFF;

// The accumulators of two target columns side by side (eight floats), each plus its step's weight
// times the row weight times its pixel: the weights' product is exact in double, then acc + d * s
// in double, rounded to float, as Add4 does for one. A weight of 0 leaves its column's
// accumulators as they are (acc + 0 is acc, and acc is a float already).
template <bool bWindow>
__attribute__((target("avx512f,avx2"))) inline __m256 AddStep(
    __m256 acc, const FoldStep& step, __m512d dRow, const std::uint8_t* pRow, __m256i window)
{
    const __m512d d
        = _mm512_mul_pd(_mm512_maskz_cvtps_pd(kAllLanes, _mm256_loadu_ps(step.aWeights)), dRow);
    const __m512d s = _mm512_maskz_cvtepi32_pd(kAllLanes, StepPixels<bWindow>(pRow, window, step));
    return _mm512_maskz_cvtpd_ps(
        kAllLanes, _mm512_add_pd(_mm512_mul_pd(d, s), _mm512_maskz_cvtps_pd(kAllLanes, acc)));
}

// Two pairs (four target columns) at once, so that their two chains of additions overlap: their
// steps side by side as far as both have steps, then the rest of the longer one.
template <bool bWindowA, bool bWindowB>
__attribute__((target("avx512f,avx2"))) inline void FoldTwoPairsAvx512(const std::uint8_t* pRow,
    __m512d dRow, const std::int32_t* pWindow, const FoldStep* pA, const FoldStep* pB,
    const FoldStep* pEnd, float* pAcc)
{
    const __m256i windowA = bWindowA ? Window(pRow, pWindow[0]) : _mm256_setzero_si256();
    const __m256i windowB = bWindowB ? Window(pRow, pWindow[1]) : _mm256_setzero_si256();
    const FoldStep* pEndA = pB;
    __m256 accA = _mm256_loadu_ps(pAcc);
    __m256 accB = _mm256_loadu_ps(pAcc + 8);
    for (; pA != pEndA && pB != pEnd; ++pA, ++pB) {
        accA = AddStep<bWindowA>(accA, *pA, dRow, pRow, windowA);
        accB = AddStep<bWindowB>(accB, *pB, dRow, pRow, windowB);
    }
    for (; pA != pEndA; ++pA)
        accA = AddStep<bWindowA>(accA, *pA, dRow, pRow, windowA);
    for (; pB != pEnd; ++pB)
        accB = AddStep<bWindowB>(accB, *pB, dRow, pRow, windowB);
    _mm256_storeu_ps(pAcc, accA);
    _mm256_storeu_ps(pAcc + 8, accB);
}

template <bool bWindow>
__attribute__((target("avx512f,avx2"))) inline void FoldPairAvx512(const std::uint8_t* pRow,
    __m512d dRow, std::int32_t nWindow, const FoldStep* pStep, const FoldStep* pEnd, float* pAcc)
{
    const __m256i window = bWindow ? Window(pRow, nWindow) : _mm256_setzero_si256();
    __m256 acc = _mm256_loadu_ps(pAcc);
    for (; pStep != pEnd; ++pStep)
        acc = AddStep<bWindow>(acc, *pStep, dRow, pRow, window);
    _mm256_storeu_ps(pAcc, acc);
}

// Pairs p and p + 1 of the plan, by what their pixels come from.
__attribute__((target("avx512f,avx2"))) inline void FoldTwoPairsAt(
    const std::uint8_t* pRow, __m512d dRow, const FoldPlan& plan, int p, float* pAcc)
{
    const FoldStep* pSteps = plan.vecSteps.data();
    const std::uint32_t* pFirst = plan.vecPairFirst.data() + p;
    const FoldStep* pA = pSteps + pFirst[0];
    const FoldStep* pB = pSteps + pFirst[1];
    const FoldStep* pEnd = pSteps + pFirst[2];
    const std::int32_t* pW = plan.vecWindow.data() + p;
    if (pW[0] >= 0 && pW[1] >= 0)
        FoldTwoPairsAvx512<true, true>(pRow, dRow, pW, pA, pB, pEnd, pAcc);
    else if (pW[0] >= 0)
        FoldTwoPairsAvx512<true, false>(pRow, dRow, pW, pA, pB, pEnd, pAcc);
    else if (pW[1] >= 0)
        FoldTwoPairsAvx512<false, true>(pRow, dRow, pW, pA, pB, pEnd, pAcc);
    else
        FoldTwoPairsAvx512<false, false>(pRow, dRow, pW, pA, pB, pEnd, pAcc);
}

// The low eight floats of sixteen, and eight floats as the low half of sixteen (the high half 0),
// spelt with masks as the conversions are.
__attribute__((target("avx512f,avx2"))) inline __m256 LowEight(__m512 v)
{
    return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0));
}

__attribute__((target("avx512f,avx2"))) inline __m512 Widen(__m256 v)
{
    return _mm512_castpd_ps(
        _mm512_maskz_insertf64x4(kAllLanes, _mm512_setzero_pd(), _mm256_castps_pd(v), 0));
}

// A group vector's two windows: its low four lanes' and its high four lanes'.
__attribute__((target("avx2"))) inline __m256i Windows(
    const std::uint8_t* pRow, const FoldChain& chain)
{
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(pRow + chain.nWindowHigh),
        reinterpret_cast<const __m128i*>(pRow + chain.nWindowLow));
}

// The eight target columns of a group (32 floats at pAcc): their 24 accumulators gathered into
// three vectors without the unused fourth floats, the three vectors' steps side by side as far as
// all have steps, then the rest of each, and the accumulators put back (the fourth floats as 0).
__attribute__((target("avx512f,avx2"))) inline void FoldGroupAvx512(const std::uint8_t* pRow,
    __m512d dRow, const FoldGroup& group, const FoldStep* pSteps, float* pAcc)
{
    constexpr __mmask16 kAll = 0xFFFF;
    constexpr __mmask16 kNoFourth = 0x7777;
    // Accumulator n of the group is float 4 * (n / 3) + n % 3 of the eight columns' 32.
    const __m512i gather0 = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i gather1
        = _mm512_setr_epi32(10, 12, 13, 14, 16, 17, 18, 20, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i gather2 = _mm512_setr_epi32(5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i put0 = _mm512_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 16, 0, 17, 18, 19, 0);
    const __m512i put1 = _mm512_setr_epi32(4, 5, 6, 0, 7, 16, 17, 0, 18, 19, 20, 0, 21, 22, 23, 0);
    const __m512 low = _mm512_loadu_ps(pAcc);
    const __m512 high = _mm512_loadu_ps(pAcc + 16);
    __m256 acc0 = LowEight(_mm512_maskz_permutexvar_ps(kAll, gather0, low));
    __m256 acc1 = LowEight(_mm512_maskz_permutex2var_ps(kAll, low, gather1, high));
    __m256 acc2 = LowEight(_mm512_maskz_permutexvar_ps(kAll, gather2, high));
    const FoldChain& chain0 = group.aChains[0];
    const FoldChain& chain1 = group.aChains[1];
    const FoldChain& chain2 = group.aChains[2];
    const __m256i window0 = Windows(pRow, chain0);
    const __m256i window1 = Windows(pRow, chain1);
    const __m256i window2 = Windows(pRow, chain2);
    const FoldStep* pSteps0 = pSteps + chain0.nFirst;
    const FoldStep* pSteps1 = pSteps + chain1.nFirst;
    const FoldStep* pSteps2 = pSteps + chain2.nFirst;
    const std::uint32_t nAll = std::min({chain0.nSteps, chain1.nSteps, chain2.nSteps});
    for (std::uint32_t i = 0; i < nAll; ++i) {
        acc0 = AddStep<true>(acc0, pSteps0[i], dRow, pRow, window0);
        acc1 = AddStep<true>(acc1, pSteps1[i], dRow, pRow, window1);
        acc2 = AddStep<true>(acc2, pSteps2[i], dRow, pRow, window2);
    }
    for (std::uint32_t i = nAll; i < chain0.nSteps; ++i)
        acc0 = AddStep<true>(acc0, pSteps0[i], dRow, pRow, window0);
    for (std::uint32_t i = nAll; i < chain1.nSteps; ++i)
        acc1 = AddStep<true>(acc1, pSteps1[i], dRow, pRow, window1);
    for (std::uint32_t i = nAll; i < chain2.nSteps; ++i)
        acc2 = AddStep<true>(acc2, pSteps2[i], dRow, pRow, window2);
    const __m512 v0 = Widen(acc0);
    const __m512 v1 = Widen(acc1);
    const __m512 v2 = Widen(acc2);
    _mm512_storeu_ps(pAcc, _mm512_maskz_permutex2var_ps(kNoFourth, v0, put0, v1));
    _mm512_storeu_ps(pAcc + 16, _mm512_maskz_permutex2var_ps(kNoFourth, v1, put1, v2));
}

}  // namespace

__attribute__((target("avx512f,avx2"))) void FoldRowAvx512(
    const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc)
{
    const __m512d dRow = _mm512_set1_pd(static_cast<double>(fWeight));
    const FoldStep* pSteps = plan.vecSteps.data();
    const std::uint32_t* pFirst = plan.vecPairFirst.data();
    const std::int32_t* pWindow = plan.vecWindow.data();
    // Blocks of eight target columns, each as a group or as four pairs; then the pairs after the
    // last block, two at a time.
    int p = 0;
    for (int b = 0; b < plan.nBlocks; ++b, p += 4, pAcc += 32) {
        const std::int32_t nGroup = plan.vecBlockGroup[static_cast<std::size_t>(b)];
        if (nGroup >= 0) {
            FoldGroupAvx512(pRow, dRow, plan.vecGroups[static_cast<std::size_t>(nGroup)],
                plan.vecGroupSteps.data(), pAcc);
        } else {
            FoldTwoPairsAt(pRow, dRow, plan, p, pAcc);
            FoldTwoPairsAt(pRow, dRow, plan, p + 2, pAcc + 16);
        }
    }
    for (; p + 1 < plan.nPairs; p += 2, pAcc += 16)
        FoldTwoPairsAt(pRow, dRow, plan, p, pAcc);
    if (p < plan.nPairs) {
        const FoldStep* pStep = pSteps + pFirst[p];
        const FoldStep* pEnd = pSteps + pFirst[p + 1];
        if (pWindow[p] >= 0)
            FoldPairAvx512<true>(pRow, dRow, pWindow[p], pStep, pEnd, pAcc);
        else
            FoldPairAvx512<false>(pRow, dRow, pWindow[p], pStep, pEnd, pAcc);
        pAcc += 8;
    }
    // The one or two columns left, the last among them.
    const int x = 2 * plan.nPairs;
    FoldColumnsAvx2(pRow, fWeight, plan.wx.data(), plan.spans.data() + x, plan.nDstW - x, pAcc);
}

__attribute__((target("avx2"))) void EmitRowAvx2(float* pAcc, int nDstW, std::uint8_t* pOut)
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 top = _mm_set1_ps(255.0F);
    // The low byte of each of the first three lanes.
    const __m128i pick = _mm_setr_epi8(0, 4, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    // Four bytes are stored per pixel (the fourth is overwritten by the next pixel), so the last
    // pixel goes the plain way.
    int x = 0;
    for (; x < nDstW - 1; ++x, pAcc += 4, pOut += 3) {
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(pAcc), zero), top);
        const __m128i bytes = _mm_shuffle_epi8(_mm_cvttps_epi32(v), pick);
        const int n = _mm_cvtsi128_si32(bytes);
        std::memcpy(pOut, &n, sizeof n);
        _mm_storeu_ps(pAcc, zero);
    }
    if (x < nDstW)
        EmitRowPlain(pAcc, 1, pOut);
}

__attribute__((target("avx512f,avx2"))) void EmitRowAvx512(
    float* pAcc, int nDstW, std::uint8_t* pOut)
{
    // All sixteen lanes, spelt as a mask for the same reason as kAllLanes.
    constexpr __mmask16 kAll = 0xFFFF;
    const __m512 zero = _mm512_setzero_ps();
    const __m512 top = _mm512_set1_ps(255.0F);
    // The blue, green and red bytes of four pixels, without their fourth bytes.
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Sixteen bytes are stored per four pixels (the last four are overwritten by the next ones),
    // so the last pixels, from where that would pass the row's end, go the AVX2 way.
    int x = 0;
    for (; 3 * x + 16 <= 3 * nDstW; x += 4, pAcc += 16, pOut += 12) {
        const __m512 v = _mm512_maskz_min_ps(
            kAll, _mm512_maskz_max_ps(kAll, _mm512_loadu_ps(pAcc), zero), top);
        const __m128i bytes = _mm512_maskz_cvtepi32_epi8(kAll, _mm512_maskz_cvttps_epi32(kAll, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut), _mm_shuffle_epi8(bytes, pick));
        _mm512_storeu_ps(pAcc, zero);
    }
    EmitRowAvx2(pAcc, nDstW - x, pOut);
}

// The four bytes at p as four 32-bit integers.
__attribute__((target("avx2"))) inline __m128i Bytes4(const std::uint8_t* p)
{
    int n = 0;
    std::memcpy(&n, p, sizeof n);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(n));
}

__attribute__((target("avx2"))) void FoldRowUniformAvx2(
    const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc)
{
    const int k = plan.nUniform;
    const float fShare = fWeight / static_cast<float>(k);  // exact: both are powers of two
    const __m128 share = _mm_set1_ps(fShare);
    const auto nStep = 3 * static_cast<std::size_t>(k);
    // Four bytes are read per pixel (the fourth, the next pixel's blue, goes into the unused
    // fourth accumulator), so the last target column goes the plain way.
    int x = 0;
    const std::uint8_t* p = pRow;
    if (k == 2) {
        // Two target pixels at a time from 16 bytes of the row (their four source pixels and four
        // bytes more), while those are in the row: each half of the vector one target pixel,
        // its first and its second source pixel as four 32-bit integers each (the fourth 0).
        const __m256i first = _mm256_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, -1, -1,
            -1, -1, 6, -1, -1, -1, 7, -1, -1, -1, 8, -1, -1, -1, -1, -1, -1, -1);
        const __m256i second = _mm256_setr_epi8(3, -1, -1, -1, 4, -1, -1, -1, 5, -1, -1, -1, -1, -1,
            -1, -1, 9, -1, -1, -1, 10, -1, -1, -1, 11, -1, -1, -1, -1, -1, -1, -1);
        const __m256 share2 = _mm256_set1_ps(fShare);
        for (; 6 * static_cast<std::size_t>(x) + 16 <= 6 * static_cast<std::size_t>(plan.nDstW);
             x += 2, pAcc += 8, p += 2 * nStep) {
            const __m256i bytes
                = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            const __m256i sum = _mm256_add_epi32(
                _mm256_shuffle_epi8(bytes, first), _mm256_shuffle_epi8(bytes, second));
            _mm256_storeu_ps(pAcc,
                _mm256_add_ps(
                    _mm256_loadu_ps(pAcc), _mm256_mul_ps(_mm256_cvtepi32_ps(sum), share2)));
        }
        for (; x < plan.nDstW - 1; ++x, pAcc += 4, p += nStep) {
            const __m128i sum = _mm_add_epi32(Bytes4(p), Bytes4(p + 3));
            _mm_storeu_ps(
                pAcc, _mm_add_ps(_mm_loadu_ps(pAcc), _mm_mul_ps(_mm_cvtepi32_ps(sum), share)));
        }
    } else {
        for (; x < plan.nDstW - 1; ++x, pAcc += 4, p += nStep) {
            __m128i sum = Bytes4(p);
            for (int i = 1; i < k; ++i)
                sum = _mm_add_epi32(sum, Bytes4(p + 3 * static_cast<std::size_t>(i)));
            _mm_storeu_ps(
                pAcc, _mm_add_ps(_mm_loadu_ps(pAcc), _mm_mul_ps(_mm_cvtepi32_ps(sum), share)));
        }
    }
    for (; x < plan.nDstW; ++x, pAcc += 4, p += nStep)
        for (int c = 0; c < 3; ++c) {
            int nSum = 0;
            for (int i = 0; i < k; ++i)
                nSum += p[3 * i + c];
            pAcc[c] += static_cast<float>(nSum) * fShare;
        }
}

FoldRowFn BestUniformFoldRow()
{
    static const FoldRowFn pBest
        = __builtin_cpu_supports("avx2") ? FoldRowUniformAvx2 : BestFoldRow();
    return pBest;
}

FoldRowFn BestFoldRow()
{
    static const FoldRowFn pBest = [] {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2"))
            return FoldRowAvx512;
        return __builtin_cpu_supports("avx2") ? FoldRowAvx2 : FoldRowPlain;
    }();
    return pBest;
}

EmitRowFn BestEmitRow()
{
    static const EmitRowFn pBest = [] {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2"))
            return EmitRowAvx512;
        return __builtin_cpu_supports("avx2") ? EmitRowAvx2 : EmitRowPlain;
    }();
    return pBest;
}

#else

void FoldRowAvx2(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc)
{
    FoldRowPlain(pRow, fWeight, plan, pAcc);
}

void FoldRowAvx512(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc)
{
    FoldRowPlain(pRow, fWeight, plan, pAcc);
}

void EmitRowAvx2(float* pAcc, int nDstW, std::uint8_t* pOut)
{
    EmitRowPlain(pAcc, nDstW, pOut);
}

void EmitRowAvx512(float* pAcc, int nDstW, std::uint8_t* pOut)
{
    EmitRowPlain(pAcc, nDstW, pOut);
}

void FoldRowUniformAvx2(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc)
{
    FoldRowPlain(pRow, fWeight, plan, pAcc);
}

FoldRowFn BestUniformFoldRow()
{
    return FoldRowPlain;
}

FoldRowFn BestFoldRow()
{
    return FoldRowPlain;
}

EmitRowFn BestEmitRow()
{
    return EmitRowPlain;
}

#endif
