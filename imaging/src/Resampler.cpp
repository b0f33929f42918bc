#include "imaging/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr int kMaxExtent = 0xFFFF;

int Low16(int n)
{
    return static_cast<int>(static_cast<std::uint16_t>(n));
}

std::size_t StrideOf(int nWidth)
{
    return Bitmap::StrideFor(static_cast<std::uint32_t>(nWidth));
}

void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Adds byte s with the weights a and b to the accumulator: the product of the weights in double
// precision (exact), times s, plus the accumulator, stored back as a float.
inline void Accumulate(float& fAcc, float a, float b, std::uint8_t s)
{
    fAcc = static_cast<float>(
        static_cast<double>(a) * static_cast<double>(b) * s + static_cast<double>(fAcc));
}

// An accumulator as a byte: truncated toward zero. It always lies in 0-255; the clamp only keeps
// the conversion defined.
inline std::uint8_t ToByte(float fAcc)
{
    return static_cast<std::uint8_t>(std::clamp(fAcc, 0.0F, 255.0F));
}

// The double-precision value of a target extent from a percentage, truncated to int the way the
// processor does it: a value out of int range (or not a number) becomes INT_MIN.
int PercentExtent(int nExtent, float fPercent)
{
    const double d
        = static_cast<double>(nExtent) * static_cast<double>(fPercent) * static_cast<double>(0.01F);
    if (!(d > -2147483649.0 && d < 2147483648.0))
        return std::numeric_limits<int>::min();
    return static_cast<int>(d);
}

enum class Plan { Refuse, Nothing, Run };

// Cuts the four extents to their low 16 bits and decides whether a pass in the given direction
// can run: refused when an axis goes the other way, or when there are target pixels but no source
// pixels or no buffers; nothing to do when the target has no pixel.
Plan PlanScale(const std::uint8_t* pSrc, int& nSrcW, int& nSrcH, const std::uint8_t* pDst,
    int& nDstW, int& nDstH, bool bReduce)
{
    nSrcW = Low16(nSrcW);
    nSrcH = Low16(nSrcH);
    nDstW = Low16(nDstW);
    nDstH = Low16(nDstH);
    const bool bFits
        = bReduce ? nDstW <= nSrcW && nDstH <= nSrcH : nDstW >= nSrcW && nDstH >= nSrcH;
    if (!bFits)
        return Plan::Refuse;
    if (nDstW == 0 || nDstH == 0)
        return Plan::Nothing;
    if (nSrcW == 0 || nSrcH == 0 || pSrc == nullptr || pDst == nullptr)
        return Plan::Refuse;
    return Plan::Run;
}

}  // namespace

std::vector<std::uint8_t> MakeDib24Header(int nWidth, int nHeight)
{
    try {
        std::vector<std::uint8_t> header(44, 0);
        const int nW = Low16(nWidth);
        const int nH = Low16(nHeight);
        PutU32(&header[0], 40);
        PutU32(&header[4], static_cast<std::uint32_t>(nW));
        PutU32(&header[8], static_cast<std::uint32_t>(nH));
        header[12] = 1;  // planes
        header[14] = 24;  // bits per pixel
        PutU32(
            &header[20], static_cast<std::uint32_t>(StrideOf(nW) * static_cast<std::size_t>(nH)));
        return header;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::vector<AxisWeight> MakeAxisWeights(int nCells, int nOther, bool bReduce)
{
    if (nCells <= 0 || nOther < 0)
        return {};
    try {
        std::vector<AxisWeight> table(static_cast<std::size_t>(nCells));
        const std::int64_t n = nCells;
        const std::int64_t m = nOther;
        const double dDivisor = static_cast<double>(bReduce ? n : m);
        const auto fPlain
            = static_cast<float>(bReduce ? static_cast<double>(m) / static_cast<double>(n) : 1.0);
        std::int64_t r = 0;
        for (AxisWeight& entry : table) {
            const std::int64_t c = r + m;
            if (c > n) {
                entry = {static_cast<float>(static_cast<double>(n - r) / dDivisor),
                    static_cast<float>(static_cast<double>(c - n) / dDivisor), AxisStep::Split};
                r = c - n;
            } else if (c == n) {
                entry = {fPlain, -1.0F, AxisStep::End};
                r = 0;
            } else {
                entry = {fPlain, 0.0F, AxisStep::Stay};
                r = c;
            }
        }
        return table;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool ShrinkPixels(
    const std::uint8_t* pSrc, int nSrcW, int nSrcH, std::uint8_t* pDst, int nDstW, int nDstH)
{
    const Plan plan = PlanScale(pSrc, nSrcW, nSrcH, pDst, nDstW, nDstH, true);
    if (plan != Plan::Run)
        return plan == Plan::Nothing;
    try {
        const std::vector<AxisWeight> wx = MakeAxisWeights(nSrcW, nDstW, true);
        const std::vector<AxisWeight> wy = MakeAxisWeights(nSrcH, nDstH, true);
        const std::size_t nAccs = std::size_t{3} * static_cast<std::size_t>(nDstW);
        std::vector<float> vecCurrent(nAccs, 0.0F);
        std::vector<float> vecNext(nAccs, 0.0F);
        const std::size_t nSrcStride = StrideOf(nSrcW);
        const std::size_t nDstStride = StrideOf(nDstW);

        int nEmitted = 0;
        for (int y = 0; y < nSrcH && nEmitted < nDstH; ++y) {
            const AxisWeight& ay = wy[static_cast<std::size_t>(y)];
            const bool bSplitY = ay.IsSplit();
            const std::uint8_t* pRow = pSrc + nSrcStride * static_cast<std::size_t>(y);
            float* pCur = vecCurrent.data();
            float* pNext = vecNext.data();
            for (int c = 0, x = 0; c < nSrcW && x < nDstW; ++c) {
                const AxisWeight& ax = wx[static_cast<std::size_t>(c)];
                const bool bSplitX = ax.IsSplit();
                const std::uint8_t* pPixel = pRow + std::size_t{3} * static_cast<std::size_t>(c);
                const std::size_t i = std::size_t{3} * static_cast<std::size_t>(x);
                for (std::size_t k = 0; k < 3; ++k) {
                    const std::uint8_t s = pPixel[k];
                    Accumulate(pCur[i + k], ay.w0, ax.w0, s);
                    if (bSplitX)
                        Accumulate(pCur[i + 3 + k], ay.w0, ax.w1, s);
                    if (bSplitY) {
                        Accumulate(pNext[i + k], ax.w0, ay.w1, s);
                        if (bSplitX)
                            Accumulate(pNext[i + 3 + k], ax.w1, ay.w1, s);
                    }
                }
                if (ax.MovesOn())
                    ++x;
            }
            if (ay.MovesOn()) {
                std::uint8_t* pOut = pDst + nDstStride * static_cast<std::size_t>(nEmitted);
                for (std::size_t i = 0; i < nAccs; ++i)
                    pOut[i] = ToByte(vecCurrent[i]);
                ++nEmitted;
                vecCurrent.swap(vecNext);
                std::fill(vecNext.begin(), vecNext.end(), 0.0F);
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool EnlargePixels(
    const std::uint8_t* pSrc, int nSrcW, int nSrcH, std::uint8_t* pDst, int nDstW, int nDstH)
{
    const Plan plan = PlanScale(pSrc, nSrcW, nSrcH, pDst, nDstW, nDstH, false);
    if (plan != Plan::Run)
        return plan == Plan::Nothing;
    try {
        const std::vector<AxisWeight> wx = MakeAxisWeights(nDstW, nSrcW, false);
        const std::vector<AxisWeight> wy = MakeAxisWeights(nDstH, nSrcH, false);
        const std::size_t nSrcStride = StrideOf(nSrcW);
        const std::size_t nDstStride = StrideOf(nDstW);

        std::size_t r = 0;
        for (int j = 0; j < nDstH; ++j) {
            const AxisWeight& ay = wy[static_cast<std::size_t>(j)];
            const bool bSplitY = ay.IsSplit();
            const std::uint8_t* pRow0 = pSrc + nSrcStride * r;
            const std::uint8_t* pRow1 = bSplitY ? pRow0 + nSrcStride : pRow0;
            std::uint8_t* pOut = pDst + nDstStride * static_cast<std::size_t>(j);
            std::size_t q = 0;
            for (int i = 0; i < nDstW; ++i) {
                const AxisWeight& ax = wx[static_cast<std::size_t>(i)];
                const bool bSplitX = ax.IsSplit();
                for (std::size_t k = 0; k < 3; ++k) {
                    const std::size_t at = 3 * q + k;
                    float fAcc = 0.0F;
                    Accumulate(fAcc, ax.w0, ay.w0, pRow0[at]);
                    if (bSplitX)
                        Accumulate(fAcc, ax.w1, ay.w0, pRow0[at + 3]);
                    if (bSplitY) {
                        Accumulate(fAcc, ay.w1, ax.w0, pRow1[at]);
                        if (bSplitX)
                            Accumulate(fAcc, ay.w1, ax.w1, pRow1[at + 3]);
                    }
                    pOut[3 * static_cast<std::size_t>(i) + k] = ToByte(fAcc);
                }
                if (ax.MovesOn())
                    ++q;
            }
            if (ay.MovesOn())
                ++r;
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

ScaleExtents ScaleTarget(const Bitmap& source, int nWidth, int nHeight, int bBySize, float fPercent)
{
    ScaleExtents extents;
    extents.nWidth = Low16(bBySize != 0 ? nWidth : PercentExtent(source.Width(), fPercent));
    extents.nHeight = Low16(bBySize != 0 ? nHeight : PercentExtent(source.Height(), fPercent));
    return extents;
}

std::unique_ptr<Bitmap> ScaleBitmap(
    const Bitmap& source, int nWidth, int nHeight, int bBySize, float fPercent)
{
    const int nSrcW = source.Width();
    const int nSrcH = source.Height();
    if (nSrcW < 0 || nSrcH < 0 || nSrcW > kMaxExtent || nSrcH > kMaxExtent)
        return nullptr;

    const ScaleExtents extents = ScaleTarget(source, nWidth, nHeight, bBySize, fPercent);
    const int nDstW = extents.nWidth;
    const int nDstH = extents.nHeight;
    if (static_cast<long long>(nDstW) * nDstH > kMaxPicturePixels)
        return nullptr;  // a size that asks for gigabytes fails before any allocation

    if ((nSrcW > nDstW && nSrcH < nDstH) || (nSrcW < nDstW && nSrcH > nDstH))
        return nullptr;  // widens one axis while it lowers the other

    std::unique_ptr<Bitmap> target = Bitmap::Create(nDstW, nDstH);
    if (!target)
        return nullptr;
    const std::uint8_t* pSrc = source.Bytes().data();
    std::uint8_t* pDst = target->Bytes().data();
    const bool bDone = (nSrcW < nDstW || nSrcH < nDstH)
        ? EnlargePixels(pSrc, nSrcW, nSrcH, pDst, nDstW, nDstH)
        : ShrinkPixels(pSrc, nSrcW, nSrcH, pDst, nDstW, nDstH);
    if (!bDone)
        return nullptr;
    return target;
}
