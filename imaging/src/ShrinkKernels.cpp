#include "ShrinkKernels.h"

#include <algorithm>
#include <cstring>
#include <new>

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

bool CWideFold::Init(const std::vector<AxisWeight>& wx, int nDstW)
{
    const auto nSrcW = static_cast<int>(wx.size());
    if (!Runs() || nSrcW < 2 || nDstW <= 0 || nDstW > nSrcW)
        return false;
    try {
        const std::vector<ColumnSpan> spans = MakeColumnSpans(wx, nDstW);
        m_nDstW = nDstW;
        m_nGroups = (nDstW + kLanes - 1) / kLanes;
        m_vecSteps.clear();
        m_vecGroupEnd.clear();
        std::vector<Step> lanes[kLanes];  // the steps of each column of one group
        for (int g = 0; g < m_nGroups; ++g) {
            std::size_t nSteps = 0;
            for (int l = 0; l < kLanes; ++l) {
                std::vector<Step>& steps = lanes[l];
                steps.clear();
                const int x = g * kLanes + l;
                if (x >= nDstW)
                    continue;
                const ColumnSpan& span = spans[static_cast<std::size_t>(x)];
                if (span.bSplitIn)
                    steps.push_back(
                        {span.nFirst - 1, wx[static_cast<std::size_t>(span.nFirst - 1)].w1});
                for (int c = span.nFirst; c <= span.nLast; ++c)
                    steps.push_back({c, wx[static_cast<std::size_t>(c)].w0});
                nSteps = std::max(nSteps, steps.size());
            }
            for (std::size_t k = 0; k < nSteps; ++k) {
                Lanes step{};
                for (int l = 0; l < kLanes; ++l) {
                    const std::vector<Step>& steps = lanes[l];
                    // A column with nothing left to take (or no column at all) adds 0 times a
                    // pixel of its own, or of column 0: acc + 0 is acc.
                    const Step one = k < steps.size() ? steps[k]
                        : steps.empty()               ? Step{0, 0.0F}
                                                      : Step{steps.back().nColumn, 0.0F};
                    // Four bytes are read per pixel; the row's last pixel is read from one byte
                    // earlier, so that nothing past the row is read.
                    const bool bLast = one.nColumn == nSrcW - 1;
                    step.nOffset[l] = 3 * one.nColumn - (bLast ? 1 : 0);
                    step.nShift[l] = bLast ? 8 : 0;
                    step.fWeight[l] = one.fWeight;
                }
                m_vecSteps.push_back(step);
            }
            m_vecGroupEnd.push_back(m_vecSteps.size());
        }
        m_vecAcc.assign(std::size_t{3} * Plane(), 0.0F);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

float CWideFold::Accumulator(int x, int nChannel) const
{
    return m_vecAcc[static_cast<std::size_t>(nChannel) * Plane() + static_cast<std::size_t>(x)];
}

void CWideFold::Emit(std::uint8_t* pOut)
{
    const float* pB = m_vecAcc.data();
    const float* pG = pB + Plane();
    const float* pR = pG + Plane();
    for (std::size_t x = 0; x < static_cast<std::size_t>(m_nDstW); ++x, pOut += 3) {
        pOut[0] = static_cast<std::uint8_t>(std::clamp(pB[x], 0.0F, 255.0F));
        pOut[1] = static_cast<std::uint8_t>(std::clamp(pG[x], 0.0F, 255.0F));
        pOut[2] = static_cast<std::uint8_t>(std::clamp(pR[x], 0.0F, 255.0F));
    }
    std::fill(m_vecAcc.begin(), m_vecAcc.end(), 0.0F);
}

#ifdef GLARO_HAVE_X86

bool CWideFold::Runs()
{
    static const bool bRuns = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
    return bRuns;
}

namespace {

// Conversions are spelt with an all-lanes mask: the same instructions, without the unmasked
// forms' undefined inputs, which the compiler's warnings take for uninitialised values.
constexpr __mmask8 kAllLanes = 0xFF;

// acc + d * s in double, rounded to float and widened again, on eight lanes.
__attribute__((target("avx512f,avx2"))) inline __m512d AddWide(__m512d acc, __m512d d, __m256i s)
{
    const __m512d sum
        = _mm512_add_pd(_mm512_mul_pd(d, _mm512_maskz_cvtepi32_pd(kAllLanes, s)), acc);
    return _mm512_maskz_cvtps_pd(kAllLanes, _mm512_maskz_cvtpd_ps(kAllLanes, sum));
}

}  // namespace

__attribute__((target("avx512f,avx2"))) void CWideFold::Fold(
    const std::uint8_t* pRow, float fWeight)
{
    const __m512d dRow = _mm512_set1_pd(static_cast<double>(fWeight));
    const __m256i low = _mm256_set1_epi32(0xFF);
    float* pB = m_vecAcc.data();
    float* pG = pB + Plane();
    float* pR = pG + Plane();
    const auto* pBase = reinterpret_cast<const int*>(pRow);
    const Lanes* pStep = m_vecSteps.data();
    for (int g = 0; g < m_nGroups; ++g, pB += kLanes, pG += kLanes, pR += kLanes) {
        __m512d accB = _mm512_maskz_cvtps_pd(kAllLanes, _mm256_loadu_ps(pB));
        __m512d accG = _mm512_maskz_cvtps_pd(kAllLanes, _mm256_loadu_ps(pG));
        __m512d accR = _mm512_maskz_cvtps_pd(kAllLanes, _mm256_loadu_ps(pR));
        const Lanes* pEnd = m_vecSteps.data() + m_vecGroupEnd[static_cast<std::size_t>(g)];
        for (; pStep != pEnd; ++pStep) {
            const __m256i offsets
                = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pStep->nOffset));
            const __m256i shifts
                = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pStep->nShift));
            const __m256i v = _mm256_srlv_epi32(_mm256_i32gather_epi32(pBase, offsets, 1), shifts);
            // The exact product of the row's and the column's weights.
            const __m512d d = _mm512_mul_pd(
                dRow, _mm512_maskz_cvtps_pd(kAllLanes, _mm256_loadu_ps(pStep->fWeight)));
            accB = AddWide(accB, d, _mm256_and_si256(v, low));
            accG = AddWide(accG, d, _mm256_and_si256(_mm256_srli_epi32(v, 8), low));
            accR = AddWide(accR, d, _mm256_and_si256(_mm256_srli_epi32(v, 16), low));
        }
        // Each lane holds a float already: narrowing is exact.
        _mm256_storeu_ps(pB, _mm512_maskz_cvtpd_ps(kAllLanes, accB));
        _mm256_storeu_ps(pG, _mm512_maskz_cvtpd_ps(kAllLanes, accG));
        _mm256_storeu_ps(pR, _mm512_maskz_cvtpd_ps(kAllLanes, accR));
    }
}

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
    static const FoldRowFn pBest = __builtin_cpu_supports("avx2") ? FoldRowAvx2 : FoldRowPlain;
    return pBest;
}

EmitRowFn BestEmitRow()
{
    static const EmitRowFn pBest = __builtin_cpu_supports("avx2") ? EmitRowAvx2 : EmitRowPlain;
    return pBest;
}

#else

bool CWideFold::Runs()
{
    return false;
}

void CWideFold::Fold(const std::uint8_t* /*pRow*/, float /*fWeight*/) {}

void FoldRowAvx2(const std::uint8_t* pRow, float fWeight, const AxisWeight* pWx,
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
