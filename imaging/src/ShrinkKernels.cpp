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

// The bytes of a pair's window: its pixels must lie within them.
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

}  // namespace

FoldPlan MakeFoldPlan(const std::vector<AxisWeight>& wx, int nDstW)
{
    FoldPlan plan;
    plan.nDstW = nDstW;
    plan.wx = wx;
    plan.spans = MakeColumnSpans(wx, nDstW);
    plan.nPairs = std::max(0, (nDstW - 1) / 2);
    const auto nPairs = static_cast<std::size_t>(plan.nPairs);
    plan.vecPairFirst.reserve(nPairs + 1);
    plan.vecWindow.reserve(nPairs);
    const int nRowBytes = 3 * static_cast<int>(wx.size());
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
        const bool bWindow
            = 3 * (nHi - nLo + 1) <= kWindowBytes && 3 * nLo + kWindowBytes <= nRowBytes;
        plan.vecPairFirst.push_back(static_cast<std::uint32_t>(plan.vecSteps.size()));
        plan.vecWindow.push_back(bWindow ? 3 * nLo : -1);
        for (const Step& step : vecSteps) {
            PairStep& out = plan.vecSteps.emplace_back();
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
    const std::uint8_t* pRow, __m256i window, const PairStep& step)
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
    __m256 acc, const PairStep& step, __m512d dRow, const std::uint8_t* pRow, __m256i window)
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
    __m512d dRow, const std::int32_t* pWindow, const PairStep* pA, const PairStep* pB,
    const PairStep* pEnd, float* pAcc)
{
    const __m256i windowA = bWindowA ? Window(pRow, pWindow[0]) : _mm256_setzero_si256();
    const __m256i windowB = bWindowB ? Window(pRow, pWindow[1]) : _mm256_setzero_si256();
    const PairStep* pEndA = pB;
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
    __m512d dRow, std::int32_t nWindow, const PairStep* pStep, const PairStep* pEnd, float* pAcc)
{
    const __m256i window = bWindow ? Window(pRow, nWindow) : _mm256_setzero_si256();
    __m256 acc = _mm256_loadu_ps(pAcc);
    for (; pStep != pEnd; ++pStep)
        acc = AddStep<bWindow>(acc, *pStep, dRow, pRow, window);
    _mm256_storeu_ps(pAcc, acc);
}

}  // namespace

__attribute__((target("avx512f,avx2"))) void FoldRowAvx512(
    const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc)
{
    const __m512d dRow = _mm512_set1_pd(static_cast<double>(fWeight));
    const PairStep* pSteps = plan.vecSteps.data();
    const std::uint32_t* pFirst = plan.vecPairFirst.data();
    const std::int32_t* pWindow = plan.vecWindow.data();
    int p = 0;
    for (; p + 1 < plan.nPairs; p += 2, pAcc += 16) {
        const PairStep* pA = pSteps + pFirst[p];
        const PairStep* pB = pSteps + pFirst[p + 1];
        const PairStep* pEnd = pSteps + pFirst[p + 2];
        const std::int32_t* pW = pWindow + p;
        if (pW[0] >= 0 && pW[1] >= 0)
            FoldTwoPairsAvx512<true, true>(pRow, dRow, pW, pA, pB, pEnd, pAcc);
        else if (pW[0] >= 0)
            FoldTwoPairsAvx512<true, false>(pRow, dRow, pW, pA, pB, pEnd, pAcc);
        else if (pW[1] >= 0)
            FoldTwoPairsAvx512<false, true>(pRow, dRow, pW, pA, pB, pEnd, pAcc);
        else
            FoldTwoPairsAvx512<false, false>(pRow, dRow, pW, pA, pB, pEnd, pAcc);
    }
    if (p < plan.nPairs) {
        const PairStep* pStep = pSteps + pFirst[p];
        const PairStep* pEnd = pSteps + pFirst[p + 1];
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

FoldRowFn BestFoldRow()
{
    return FoldRowPlain;
}

EmitRowFn BestEmitRow()
{
    return EmitRowPlain;
}

#endif
