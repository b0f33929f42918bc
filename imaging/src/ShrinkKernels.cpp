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

void FoldRowPlain(const std::uint8_t* pRow, float fWeight, const AxisWeight* pWx,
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

}  // namespace

__attribute__((target("avx2"))) void FoldRowAvx2(const std::uint8_t* pRow, float fWeight,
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

namespace {

// Conversions are spelt with an all-lanes mask: the same instructions, without the unmasked forms'
// undefined inputs, which the compiler's warnings mistake for uninitialised values.
constexpr __mmask8 kAllLanes = 0xFF;

// The pixels of two source columns, each as four doubles from one four-byte load (the fourth is
// the next pixel's blue byte, bound for the unused fourth accumulator): eight doubles.
__attribute__((target("avx512f,avx2"))) inline __m512d TwoPixels(
    const std::uint8_t* pA, const std::uint8_t* pB)
{
    int nA = 0;
    int nB = 0;
    std::memcpy(&nA, pA, sizeof nA);
    std::memcpy(&nB, pB, sizeof nB);
    return _mm512_maskz_cvtepi32_pd(
        kAllLanes, _mm256_cvtepu8_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(nA), nB, 1)));
}

// The accumulators of two target columns side by side (eight floats), each plus its own weight
// times its own pixel: acc + d * s in double, rounded to float, as Add4 does for one. A weight of
// 0 leaves its column's accumulators as they are (acc + 0 is acc, and acc is a float already), so
// a column with nothing left to take goes along with weight 0.
__attribute__((target("avx512f,avx2"))) inline __m256 AddTwo(
    __m256 acc, double dA, const std::uint8_t* pA, double dB, const std::uint8_t* pB)
{
    const __m512d d = _mm512_mask_broadcastsd_pd(_mm512_set1_pd(dA), 0xF0, _mm_set_sd(dB));
    return _mm512_maskz_cvtpd_ps(kAllLanes,
        _mm512_add_pd(_mm512_mul_pd(d, TwoPixels(pA, pB)), _mm512_maskz_cvtps_pd(kAllLanes, acc)));
}

}  // namespace

__attribute__((target("avx512f,avx2"))) void FoldRowAvx512(const std::uint8_t* pRow, float fWeight,
    const AxisWeight* pWx, const ColumnSpan* pSpans, int nDstW, float* pAcc)
{
    const auto dRow = static_cast<double>(fWeight);
    const auto At = [pRow](int c) { return pRow + 3 * static_cast<std::size_t>(c); };
    // Two target columns at a time, as long as neither is the last: their source columns all
    // have a next one. Each column takes its split-in share first and then its own columns from
    // left to right, as in the plain kernel; where one column has fewer steps than the other, it
    // goes along with weight 0.
    int x = 0;
    for (; x + 1 < nDstW - 1; x += 2, pAcc += 8) {
        const ColumnSpan& a = pSpans[x];
        const ColumnSpan& b = pSpans[x + 1];
        __m256 acc = _mm256_loadu_ps(pAcc);
        if (a.bSplitIn || b.bSplitIn) {
            const int cA = a.bSplitIn ? a.nFirst - 1 : a.nFirst;
            const int cB = b.bSplitIn ? b.nFirst - 1 : b.nFirst;
            const double dA = a.bSplitIn ? dRow * static_cast<double>(pWx[cA].w1) : 0.0;
            const double dB = b.bSplitIn ? dRow * static_cast<double>(pWx[cB].w1) : 0.0;
            acc = AddTwo(acc, dA, At(cA), dB, At(cB));
        }
        const int nA = a.nLast - a.nFirst + 1;
        const int nB = b.nLast - b.nFirst + 1;
        const int nBoth = std::min(nA, nB);
        int i = 0;
        for (; i < nBoth; ++i) {
            const int cA = a.nFirst + i;
            const int cB = b.nFirst + i;
            acc = AddTwo(acc, dRow * static_cast<double>(pWx[cA].w0), At(cA),
                dRow * static_cast<double>(pWx[cB].w0), At(cB));
        }
        for (; i < nA; ++i) {
            const int cA = a.nFirst + i;
            acc = AddTwo(acc, dRow * static_cast<double>(pWx[cA].w0), At(cA), 0.0, At(b.nFirst));
        }
        for (; i < nB; ++i) {
            const int cB = b.nFirst + i;
            acc = AddTwo(acc, 0.0, At(a.nFirst), dRow * static_cast<double>(pWx[cB].w0), At(cB));
        }
        _mm256_storeu_ps(pAcc, acc);
    }
    // The one or two columns left, the last among them.
    FoldRowAvx2(pRow, fWeight, pWx, pSpans + x, nDstW - x, pAcc);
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
    static const EmitRowFn pBest = __builtin_cpu_supports("avx2") ? EmitRowAvx2 : EmitRowPlain;
    return pBest;
}

#else

void FoldRowAvx2(const std::uint8_t* pRow, float fWeight, const AxisWeight* pWx,
    const ColumnSpan* pSpans, int nDstW, float* pAcc)
{
    FoldRowPlain(pRow, fWeight, pWx, pSpans, nDstW, pAcc);
}

void FoldRowAvx512(const std::uint8_t* pRow, float fWeight, const AxisWeight* pWx,
    const ColumnSpan* pSpans, int nDstW, float* pAcc)
{
    FoldRowPlain(pRow, fWeight, pWx, pSpans, nDstW, pAcc);
}

void EmitRowAvx2(float* pAcc, int nDstW, std::uint8_t* pOut)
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
