// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "ShrinkKernels.h"
#include "imaging/Orientation.h"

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

// An accumulator as a sample of type T: truncated toward zero, within the type's range.
template <typename T> inline T ToSample(float fAcc)
{
    constexpr auto fTop = static_cast<float>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(fAcc, 0.0F, fTop));
}

// An accumulator as a byte: truncated toward zero. It always lies in 0-255; the clamp only keeps
// the conversion defined.
inline std::uint8_t ToByte(float fAcc)
{
    return static_cast<std::uint8_t>(std::clamp(fAcc, 0.0F, 255.0F));
}

// A target extent from a percentage: nExtent x nPercent / 100, truncated toward zero, exact in
// integers; a value out of int range becomes INT_MIN.
int PercentExtent(int nExtent, int nPercent)
{
    const long long n = static_cast<long long>(nExtent) * nPercent / 100;
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::min();
    return static_cast<int>(n);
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

// One reduction pass: the weight tables of both axes and the accumulators of one target row.
// Target row j takes, bottom row first, the w1 share of the split source row below it (if any) and
// the w0 share of every source row whose cell ends in it; each accumulator so receives its
// contributions in the order of a walk over the source rows from the bottom, column by column.
class CShrinkPass {
public:
    // False when the memory cannot be had.
    bool Init(int nSrcW, int nSrcH, int nDstW, int nDstH)
    {
        m_nDstW = nDstW;
        m_nDstH = nDstH;
        const std::vector<AxisWeight> wx = MakeAxisWeights(nSrcW, nDstW, true);
        m_wy = MakeAxisWeights(nSrcH, nDstH, true);
        if (wx.empty() || m_wy.empty())
            return false;
        m_vecAcc.assign(std::size_t{4} * static_cast<std::size_t>(nDstW), 0.0F);
        m_plan = MakeFoldPlan(wx, nDstW);
        m_pFold = BestFoldRow();
        // Uniform on both axes (each target pixel the average of whole 1 x 1 to 8 x 8 blocks, as
        // at 50 % of even sides): every row weight is 1 / k, and the exact sums are folded.
        if (m_plan.nUniform != 0 && UniformShare(m_wy, nDstH) != 0)
            m_pFold = BestUniformFoldRow();
        m_pEmit = BestEmitRow();
        m_vecFirst.assign(static_cast<std::size_t>(nDstH) + 1, 0);
        // The first source row of each target row's band: the split row below it, else the row
        // after the last row of the target row below.
        int j = 0;
        for (int y = 0; y < nSrcH && j < nDstH; ++y) {
            const AxisWeight& ay = m_wy[static_cast<std::size_t>(y)];
            if (ay.MovesOn()) {
                ++j;
                m_vecFirst[static_cast<std::size_t>(j)] = ay.IsSplit() ? y : y + 1;
                m_vecLast.push_back(y);
            }
        }
        m_nDstH = j;
        for (int i = 0; i < m_nDstH; ++i) {
            const int nBand = m_vecLast[static_cast<std::size_t>(i)]
                - m_vecFirst[static_cast<std::size_t>(i)] + 1;
            m_nMaxBand = std::max(m_nMaxBand, nBand);
        }
        return true;
    }

    [[nodiscard]] int Rows() const { return m_nDstH; }
    // Source rows (counted from the bottom) that target row j takes: nFirst to nLast.
    [[nodiscard]] int First(int j) const { return m_vecFirst[static_cast<std::size_t>(j)]; }
    [[nodiscard]] int Last(int j) const { return m_vecLast[static_cast<std::size_t>(j)]; }
    // The most source rows one target row takes.
    [[nodiscard]] int MaxBand() const { return m_nMaxBand; }

    // Makes target row j from its band: rowAt(y) gives source row y (from the bottom).
    template <typename RowAt> void MakeRow(int j, RowAt rowAt, std::uint8_t* pOut)
    {
        const int nFirst = First(j);
        for (int y = nFirst; y <= Last(j); ++y) {
            const AxisWeight& ay = m_wy[static_cast<std::size_t>(y)];
            // The split row below this band gives its w1 share; every other row its w0 share.
            const float fWeight = (j > 0 && y == nFirst && y == Last(j - 1)) ? ay.w1 : ay.w0;
            FoldRow(rowAt(y), fWeight);
        }
        m_pEmit(m_vecAcc.data(), m_nDstW, pOut);  // and the accumulators start again from 0
    }

    // MakeRow for samples of type T with nChannels channels per pixel, on the plain kernel's
    // arithmetic: the same order of additions, each channel on its own accumulator.
    template <typename T, typename RowAt>
    void MakeSampleRow(int j, RowAt rowAt, int nChannels, std::uint8_t* pOut)
    {
        const int nFirst = First(j);
        for (int y = nFirst; y <= Last(j); ++y) {
            const AxisWeight& ay = m_wy[static_cast<std::size_t>(y)];
            const float fWeight = (j > 0 && y == nFirst && y == Last(j - 1)) ? ay.w1 : ay.w0;
            FoldSamples<T>(reinterpret_cast<const T*>(rowAt(y)), fWeight, nChannels);
        }
        T* pSamples = reinterpret_cast<T*>(pOut);
        for (int x = 0; x < m_nDstW; ++x) {
            float* pAcc = m_vecAcc.data() + 4 * static_cast<std::size_t>(x);
            for (int k = 0; k < nChannels; ++k)
                pSamples[static_cast<std::size_t>(x) * static_cast<std::size_t>(nChannels)
                    + static_cast<std::size_t>(k)]
                    = ToSample<T>(pAcc[k]);
            std::fill(pAcc, pAcc + 4, 0.0F);
        }
    }

private:
    template <typename T> void FoldSamples(const T* pRow, float fWeight, int nChannels)
    {
        const auto dRow = static_cast<double>(fWeight);
        const auto nStep = static_cast<std::size_t>(nChannels);
        for (int x = 0; x < m_nDstW; ++x) {
            const ColumnSpan& span = m_plan.spans[static_cast<std::size_t>(x)];
            float* pAcc = m_vecAcc.data() + 4 * static_cast<std::size_t>(x);
            if (span.bSplitIn) {
                const T* p = pRow + nStep * static_cast<std::size_t>(span.nFirst - 1);
                const double d = dRow
                    * static_cast<double>(m_plan.wx[static_cast<std::size_t>(span.nFirst - 1)].w1);
                for (int k = 0; k < nChannels; ++k)
                    pAcc[k] = static_cast<float>(d * p[k] + static_cast<double>(pAcc[k]));
            }
            for (int c = span.nFirst; c <= span.nLast; ++c) {
                const T* p = pRow + nStep * static_cast<std::size_t>(c);
                const double d
                    = dRow * static_cast<double>(m_plan.wx[static_cast<std::size_t>(c)].w0);
                for (int k = 0; k < nChannels; ++k)
                    pAcc[k] = static_cast<float>(d * p[k] + static_cast<double>(pAcc[k]));
            }
        }
    }

    // Adds one source row with the row weight fWeight to the accumulators, column by column.
    void FoldRow(const std::uint8_t* pRow, float fWeight)
    {
        m_pFold(pRow, fWeight, m_plan, m_vecAcc.data());
    }

    int m_nDstW = 0;
    int m_nDstH = 0;
    int m_nMaxBand = 0;
    std::vector<AxisWeight> m_wy;
    FoldPlan m_plan;  // the x axis, laid out for the row kernel
    FoldRowFn m_pFold = FoldRowPlain;
    EmitRowFn m_pEmit = EmitRowPlain;
    std::vector<float> m_vecAcc;  // four per target pixel: blue, green, red and one unused
    std::vector<int> m_vecFirst;
    std::vector<int> m_vecLast;
};

// ShrinkPixels on rows that lie nSrcStep (nDstStep) bytes apart from the bottom row at pSrc
// (pDst) up: a top-down picture is walked with a negative step from its last row.
bool ShrinkRows(const std::uint8_t* pSrc, std::ptrdiff_t nSrcStep, int nSrcW, int nSrcH,
    std::uint8_t* pDst, std::ptrdiff_t nDstStep, int nDstW, int nDstH)
{
    const Plan plan = PlanScale(pSrc, nSrcW, nSrcH, pDst, nDstW, nDstH, true);
    if (plan != Plan::Run)
        return plan == Plan::Nothing;
    try {
        CShrinkPass pass;
        if (!pass.Init(nSrcW, nSrcH, nDstW, nDstH))
            return false;
        const auto RowAt = [&](int y) { return pSrc + nSrcStep * static_cast<std::ptrdiff_t>(y); };
        for (int j = 0; j < pass.Rows(); ++j)
            pass.MakeRow(j, RowAt, pDst + nDstStep * static_cast<std::ptrdiff_t>(j));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// EnlargePixels on rows that lie nSrcStep (nDstStep) bytes apart from the bottom row up.
bool EnlargeRows(const std::uint8_t* pSrc, std::ptrdiff_t nSrcStep, int nSrcW, int nSrcH,
    std::uint8_t* pDst, std::ptrdiff_t nDstStep, int nDstW, int nDstH)
{
    const Plan plan = PlanScale(pSrc, nSrcW, nSrcH, pDst, nDstW, nDstH, false);
    if (plan != Plan::Run)
        return plan == Plan::Nothing;
    try {
        const std::vector<AxisWeight> wx = MakeAxisWeights(nDstW, nSrcW, false);
        const std::vector<AxisWeight> wy = MakeAxisWeights(nDstH, nSrcH, false);
        std::ptrdiff_t r = 0;
        for (int j = 0; j < nDstH; ++j) {
            const AxisWeight& ay = wy[static_cast<std::size_t>(j)];
            const bool bSplitY = ay.IsSplit();
            const std::uint8_t* pRow0 = pSrc + nSrcStep * r;
            const std::uint8_t* pRow1 = bSplitY ? pRow0 + nSrcStep : pRow0;
            std::uint8_t* pOut = pDst + nDstStep * static_cast<std::ptrdiff_t>(j);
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

// Enlarges samples of type T with nChannels channels per pixel from the top-down source into the
// top-down target, with EnlargeRows's arithmetic walked from the bottom rows up.
template <typename T> bool EnlargeSamples(const Picture& source, Picture& target)
{
    const int nSrcW = source.Width();
    const int nSrcH = source.Height();
    const int nDstW = target.Width();
    const int nDstH = target.Height();
    const auto nStep = static_cast<std::size_t>(ChannelCount(source.GetChannels()));
    const std::vector<AxisWeight> wx = MakeAxisWeights(nDstW, nSrcW, false);
    const std::vector<AxisWeight> wy = MakeAxisWeights(nDstH, nSrcH, false);
    if (wx.empty() || wy.empty())
        return false;
    int r = 0;  // the source row, counted from the bottom
    for (int j = 0; j < nDstH; ++j) {
        const AxisWeight& ay = wy[static_cast<std::size_t>(j)];
        const bool bSplitY = ay.IsSplit();
        const T* pRow0 = reinterpret_cast<const T*>(source.Row(nSrcH - 1 - r));
        const T* pRow1 = bSplitY ? reinterpret_cast<const T*>(source.Row(nSrcH - 2 - r)) : pRow0;
        T* pOut = reinterpret_cast<T*>(target.Row(nDstH - 1 - j));
        std::size_t q = 0;
        for (int i = 0; i < nDstW; ++i) {
            const AxisWeight& ax = wx[static_cast<std::size_t>(i)];
            const bool bSplitX = ax.IsSplit();
            for (std::size_t k = 0; k < nStep; ++k) {
                const std::size_t at = nStep * q + k;
                float fAcc = 0.0F;
                const auto add = [&fAcc](float a, float b, T s) {
                    fAcc = static_cast<float>(static_cast<double>(a) * static_cast<double>(b) * s
                        + static_cast<double>(fAcc));
                };
                add(ax.w0, ay.w0, pRow0[at]);
                if (bSplitX)
                    add(ax.w1, ay.w0, pRow0[at + nStep]);
                if (bSplitY) {
                    add(ay.w1, ax.w0, pRow1[at]);
                    if (bSplitX)
                        add(ay.w1, ax.w1, pRow1[at + nStep]);
                }
                pOut[nStep * static_cast<std::size_t>(i) + k] = ToSample<T>(fAcc);
            }
            if (ax.MovesOn())
                ++q;
        }
        if (ay.MovesOn())
            ++r;
    }
    return true;
}

// Reduces samples of type T with nChannels channels per pixel, top-down source into top-down
// target, on the plain kernel's arithmetic.
template <typename T> bool ShrinkSamples(const Picture& source, Picture& target)
{
    const int nSrcH = source.Height();
    const int nDstH = target.Height();
    CShrinkPass pass;
    if (!pass.Init(source.Width(), nSrcH, target.Width(), nDstH))
        return false;
    const auto RowAt = [&](int y) { return source.Row(nSrcH - 1 - y); };
    const int nChannels = ChannelCount(source.GetChannels());
    for (int j = 0; j < pass.Rows(); ++j)
        pass.MakeSampleRow<T>(j, RowAt, nChannels, target.Row(nDstH - 1 - j));
    return true;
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
    // Extents count by their low 16 bits, the strides too.
    return ShrinkRows(pSrc, static_cast<std::ptrdiff_t>(StrideOf(Low16(nSrcW))), nSrcW, nSrcH, pDst,
        static_cast<std::ptrdiff_t>(StrideOf(Low16(nDstW))), nDstW, nDstH);
}

// The reduction of a picture that is to be turned upright, from its stored rows as they arrive:
// the upright picture's target pixels, each with the plain kernel's arithmetic in its order (the
// upright rows from the bottom, in each the split-in column and then the span's own columns), so
// the bytes of turning the whole picture and reducing it. A stored row is one upright row (the
// orientations that keep the rows) or one upright column (those that swap the axes); the rows of
// one band along that axis are kept until the target pixels that take them are made: a row of
// the target, or a column of it.
class CTurnedShrink {
public:
    // False when the memory cannot be had. nDstW x nDstH are the upright target's extents.
    bool Init(int nSrcW, int nSrcH, int nOrientation, int nDstW, int nDstH, Picture& target)
    {
        m_pTarget = &target;
        m_bSwap = nOrientation >= kOrientTranspose;
        const int nUpW = m_bSwap ? nSrcH : nSrcW;
        const int nUpH = m_bSwap ? nSrcW : nSrcH;
        // Where a stored row lies: its index along the axis it crosses, counted from the bottom
        // (rows) or the left (columns), rising or falling as the rows arrive; and whether the
        // stored row runs against the upright axis it lies along.
        switch (nOrientation) {
        case kOrientMirror:
            m_bRising = false;
            m_bAgainst = true;
            break;
        case kOrientRotate180:
            m_bRising = true;
            m_bAgainst = true;
            break;
        case kOrientFlip:
            m_bRising = true;
            m_bAgainst = false;
            break;
        case kOrientTranspose:
            m_bRising = true;
            m_bAgainst = false;
            break;
        case kOrientRotate90:
            m_bRising = false;
            m_bAgainst = false;
            break;
        case kOrientTransverse:
            m_bRising = false;
            m_bAgainst = true;
            break;
        case kOrientRotate270:
            m_bRising = true;
            m_bAgainst = true;
            break;
        default:
            m_bRising = false;
            m_bAgainst = false;
            break;
        }
        m_wx = MakeAxisWeights(nUpW, nDstW, true);
        m_wy = MakeAxisWeights(nUpH, nDstH, true);
        if (m_wx.empty() || m_wy.empty())
            return false;
        m_spans = MakeColumnSpans(m_wx, nDstW);
        m_vecFirst.assign(static_cast<std::size_t>(nDstH), 0);
        m_vecLast.assign(static_cast<std::size_t>(nDstH), 0);
        int j = 0;
        for (int y = 0; y < nUpH && j < nDstH; ++y) {
            const AxisWeight& ay = m_wy[static_cast<std::size_t>(y)];
            if (ay.MovesOn()) {
                m_vecLast[static_cast<std::size_t>(j)] = y;
                if (++j < nDstH)
                    m_vecFirst[static_cast<std::size_t>(j)] = ay.IsSplit() ? y : y + 1;
            }
        }
        // The bands along the stored rows' axis: target rows, or target columns.
        const int nBands = m_bSwap ? nDstW : nDstH;
        m_vecBandFirst.resize(static_cast<std::size_t>(nBands));
        m_vecBandLast.resize(static_cast<std::size_t>(nBands));
        for (int b = 0; b < nBands; ++b) {
            const auto i = static_cast<std::size_t>(b);
            if (m_bSwap) {
                m_vecBandFirst[i] = m_spans[i].bSplitIn ? m_spans[i].nFirst - 1 : m_spans[i].nFirst;
                m_vecBandLast[i] = m_spans[i].nLast;
            } else {
                m_vecBandFirst[i] = m_vecFirst[i];
                m_vecBandLast[i] = m_vecLast[i];
            }
            m_nRing = std::max(m_nRing, m_vecBandLast[i] - m_vecBandFirst[i] + 1);
        }
        m_nLines = m_bSwap ? nUpW : nUpH;
        m_nNextBand = m_bRising ? 0 : nBands - 1;
        m_nStride = 3 * static_cast<std::size_t>(nSrcW);
        m_vecRing.assign(m_nStride * static_cast<std::size_t>(m_nRing), 0);
        m_vecLineRows.reserve(static_cast<std::size_t>(m_nRing));
        // The byte offset in a stored row of each upright position along it: the upright
        // columns (rows kept) or the upright rows from the bottom (axes swapped).
        const int nAlongCount = m_bSwap ? nUpH : nUpW;
        m_vecAlong.resize(static_cast<std::size_t>(nAlongCount));
        for (int n = 0; n < nAlongCount; ++n) {
            int nAlong = m_bSwap ? nUpH - 1 - n : n;  // the stored column, before the turn
            if (m_bAgainst)
                nAlong = nSrcW - 1 - nAlong;
            m_vecAlong[static_cast<std::size_t>(n)] = 3 * static_cast<std::size_t>(nAlong);
        }
        return true;
    }

    // Where stored row nRow (from the top) goes.
    std::uint8_t* Slot(int nRow)
    {
        return m_vecRing.data() + m_nStride * static_cast<std::size_t>(Line(nRow) % m_nRing);
    }

    // Stored row nRow has arrived: makes the target pixels whose band it completes.
    void RowDone(int nRow)
    {
        const int nLine = Line(nRow);
        const int nBands = static_cast<int>(m_vecBandFirst.size());
        while (m_nNextBand >= 0 && m_nNextBand < nBands) {
            const auto i = static_cast<std::size_t>(m_nNextBand);
            if (m_bRising ? nLine < m_vecBandLast[i] : nLine > m_vecBandFirst[i])
                return;
            MakeBand(m_nNextBand);
            m_nNextBand += m_bRising ? 1 : -1;
        }
    }

private:
    // The index along the crossed axis of stored row nRow (rows from the bottom, columns from the
    // left).
    [[nodiscard]] int Line(int nRow) const { return m_bRising ? nRow : m_nLines - 1 - nRow; }

    // The pixel of the upright picture at column x, row y from the bottom, in the kept rows of
    // the band being made.
    [[nodiscard]] const std::uint8_t* Pixel(int x, int y) const
    {
        const int nLine = m_bSwap ? x : y;
        return m_vecLineRows[static_cast<std::size_t>(nLine - m_nBandFirst)]
            + m_vecAlong[static_cast<std::size_t>(m_bSwap ? y : x)];
    }

    void MakeBand(int nBand)
    {
        m_nBandFirst = m_vecBandFirst[static_cast<std::size_t>(nBand)];
        const int nBandLast = m_vecBandLast[static_cast<std::size_t>(nBand)];
        m_vecLineRows.clear();
        for (int nLine = m_nBandFirst; nLine <= nBandLast; ++nLine)
            m_vecLineRows.push_back(
                m_vecRing.data() + m_nStride * static_cast<std::size_t>(nLine % m_nRing));
        if (m_bSwap) {
            for (int j = 0; j < static_cast<int>(m_vecFirst.size()); ++j)
                MakePixel(nBand, j);
        } else {
            for (int i = 0; i < static_cast<int>(m_spans.size()); ++i)
                MakePixel(i, nBand);
        }
    }

    // Target pixel i of target row j from the bottom.
    void MakePixel(int i, int j)
    {
        const ColumnSpan& span = m_spans[static_cast<std::size_t>(i)];
        const int nFirst = m_vecFirst[static_cast<std::size_t>(j)];
        const int nLast = m_vecLast[static_cast<std::size_t>(j)];
        float acc[3] = {0.0F, 0.0F, 0.0F};
        const auto add = [&acc](double d, const std::uint8_t* p) {
            for (int k = 0; k < 3; ++k)
                acc[k] = static_cast<float>(d * p[k] + static_cast<double>(acc[k]));
        };
        for (int y = nFirst; y <= nLast; ++y) {
            const AxisWeight& ay = m_wy[static_cast<std::size_t>(y)];
            const bool bSplitRow
                = j > 0 && y == nFirst && y == m_vecLast[static_cast<std::size_t>(j) - 1];
            const auto dRow = static_cast<double>(bSplitRow ? ay.w1 : ay.w0);
            if (span.bSplitIn)
                add(dRow * static_cast<double>(m_wx[static_cast<std::size_t>(span.nFirst - 1)].w1),
                    Pixel(span.nFirst - 1, y));
            for (int c = span.nFirst; c <= span.nLast; ++c)
                add(dRow * static_cast<double>(m_wx[static_cast<std::size_t>(c)].w0), Pixel(c, y));
        }
        std::uint8_t* pOut
            = m_pTarget->Row(m_pTarget->Height() - 1 - j) + 3 * static_cast<std::size_t>(i);
        for (int k = 0; k < 3; ++k)
            pOut[k] = static_cast<std::uint8_t>(std::clamp(acc[k], 0.0F, 255.0F));
    }

    Picture* m_pTarget = nullptr;
    bool m_bSwap = false;
    bool m_bRising = false;
    bool m_bAgainst = false;
    int m_nLines = 0;
    int m_nRing = 1;
    int m_nNextBand = 0;
    std::size_t m_nStride = 0;
    std::vector<AxisWeight> m_wx;
    std::vector<AxisWeight> m_wy;
    std::vector<ColumnSpan> m_spans;
    std::vector<int> m_vecFirst;  // per target row from the bottom: its first upright row
    std::vector<int> m_vecLast;  // and its last
    std::vector<int> m_vecBandFirst;  // per band: its first line along the crossed axis
    std::vector<int> m_vecBandLast;
    std::vector<std::uint8_t> m_vecRing;  // m_nRing stored rows, line n in slot n % m_nRing
    std::vector<std::size_t> m_vecAlong;
    int m_nBandFirst = 0;  // of the band being made
    std::vector<const std::uint8_t*> m_vecLineRows;  // its lines' rows in the ring
};

struct CRowShrinker::Impl {
    CShrinkPass pass;
    int nSrcW = 0;
    int nSrcH = 0;
    std::size_t nSrcStride = 0;
    int nBand = 1;
    std::vector<std::uint8_t> vecRing;  // nBand source rows, row y in slot y % nBand
    std::unique_ptr<Picture> pTarget;  // null for a target without pixels
    int nNextY = 0;  // the source row (from the bottom) that the next row delivered is
    int nNextOut = 0;  // the highest target row not yet made, plus one
    // A picture turned upright as it is reduced: its stored rows counted from the top in nNextY,
    // reduced by pTurned (null for a target without pixels).
    bool bTurned = false;
    std::unique_ptr<CTurnedShrink> pTurned;
};

std::unique_ptr<CRowShrinker> CRowShrinker::Create(
    int nSrcW, int nSrcH, int nDstW, int nDstH) noexcept
{
    if (nSrcW <= 0 || nSrcH <= 0 || nSrcW > kMaxExtent || nSrcH > kMaxExtent || nDstW < 0
        || nDstH < 0 || nDstW > nSrcW || nDstH > nSrcH)
        return nullptr;
    try {
        auto pImpl = std::make_unique<Impl>();
        pImpl->nSrcW = nSrcW;
        pImpl->nSrcH = nSrcH;
        pImpl->nSrcStride = StrideOf(nSrcW);
        if (nDstW > 0 && nDstH > 0) {
            pImpl->pTarget = Picture::Create({nDstW, nDstH, Channels::Rgb, 8});
            if (!pImpl->pTarget)
                return nullptr;
            if (!pImpl->pass.Init(nSrcW, nSrcH, nDstW, nDstH))
                return nullptr;
            pImpl->nBand = pImpl->pass.MaxBand();
            pImpl->nNextOut = pImpl->pass.Rows();
        }
        pImpl->vecRing.assign(pImpl->nSrcStride * static_cast<std::size_t>(pImpl->nBand), 0);
        pImpl->nNextY = nSrcH - 1;
        return std::unique_ptr<CRowShrinker>(new CRowShrinker(std::move(pImpl)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<CRowShrinker> CRowShrinker::CreateTurned(
    int nSrcW, int nSrcH, int nOrientation, int nDstW, int nDstH) noexcept
{
    if (nOrientation <= kOrientNormal || nOrientation > kOrientRotate270)
        return Create(nSrcW, nSrcH, nDstW, nDstH);
    const bool bSwap = nOrientation >= kOrientTranspose;
    const int nUpW = bSwap ? nSrcH : nSrcW;
    const int nUpH = bSwap ? nSrcW : nSrcH;
    if (nSrcW <= 0 || nSrcH <= 0 || nSrcW > kMaxExtent || nSrcH > kMaxExtent || nDstW < 0
        || nDstH < 0 || nDstW > nUpW || nDstH > nUpH)
        return nullptr;
    try {
        auto pImpl = std::make_unique<Impl>();
        pImpl->nSrcW = nSrcW;
        pImpl->nSrcH = nSrcH;
        pImpl->nSrcStride = StrideOf(nSrcW);
        pImpl->bTurned = true;
        pImpl->nNextY = 0;
        if (nDstW > 0 && nDstH > 0) {
            pImpl->pTarget = Picture::Create({nDstW, nDstH, Channels::Rgb, 8});
            pImpl->pTurned = std::make_unique<CTurnedShrink>();
            if (!pImpl->pTarget
                || !pImpl->pTurned->Init(nSrcW, nSrcH, nOrientation, nDstW, nDstH, *pImpl->pTarget))
                return nullptr;
        } else {
            pImpl->vecRing.assign(pImpl->nSrcStride, 0);  // rows are taken and dropped
        }
        return std::unique_ptr<CRowShrinker>(new CRowShrinker(std::move(pImpl)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CRowShrinker::CRowShrinker(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}

CRowShrinker::~CRowShrinker() = default;

std::uint8_t* CRowShrinker::NextRow() noexcept
{
    Impl& im = *m_pImpl;
    if (im.bTurned)
        return im.pTurned ? im.pTurned->Slot(std::min(im.nNextY, im.nSrcH - 1)) : im.vecRing.data();
    const int y = std::max(im.nNextY, 0);
    return im.vecRing.data() + im.nSrcStride * static_cast<std::size_t>(y % im.nBand);
}

void CRowShrinker::RowDone() noexcept
{
    Impl& im = *m_pImpl;
    if (im.bTurned) {
        if (im.nNextY >= im.nSrcH)
            return;
        const int nRow = im.nNextY++;
        if (im.pTurned)
            im.pTurned->RowDone(nRow);
        return;
    }
    if (im.nNextY < 0)
        return;
    const int y = im.nNextY--;
    const auto RowAt = [&im](int yy) {
        return im.vecRing.data() + im.nSrcStride * static_cast<std::size_t>(yy % im.nBand);
    };
    while (im.nNextOut > 0 && im.pass.First(im.nNextOut - 1) >= y) {
        --im.nNextOut;
        im.pass.MakeRow(
            im.nNextOut, RowAt, im.pTarget->Row(im.pTarget->Height() - 1 - im.nNextOut));
    }
}

bool CRowShrinker::Complete() const noexcept
{
    if (m_pImpl->bTurned)
        return m_pImpl->nNextY >= m_pImpl->nSrcH;
    return m_pImpl->nNextY < 0 && m_pImpl->nNextOut == 0;
}

std::unique_ptr<Picture> CRowShrinker::Finish() noexcept
{
    Impl& im = *m_pImpl;
    if (!Complete() || !im.pTarget)
        return nullptr;
    return std::move(im.pTarget);
}

bool EnlargePixels(
    const std::uint8_t* pSrc, int nSrcW, int nSrcH, std::uint8_t* pDst, int nDstW, int nDstH)
{
    // Extents count by their low 16 bits, the strides too.
    return EnlargeRows(pSrc, static_cast<std::ptrdiff_t>(StrideOf(Low16(nSrcW))), nSrcW, nSrcH,
        pDst, static_cast<std::ptrdiff_t>(StrideOf(Low16(nDstW))), nDstW, nDstH);
}

ScaleExtents FitExtents(int nSrcW, int nSrcH, int nBoxW, int nBoxH, bool bNoEnlarge)
{
    const long long nW = Low16(nBoxW);
    const long long nH = Low16(nBoxH);
    if (nSrcW <= 0 || nSrcH <= 0 || nW == 0 || nH == 0)
        return {};
    if (bNoEnlarge && nSrcW <= nW && nSrcH <= nH)
        return {nSrcW, nSrcH};
    // The side whose source-to-box ratio is larger meets the box; the other is rounded to the
    // nearest pixel, halves up, and kept at one pixel at least.
    const long long nSw = nSrcW;
    const long long nSh = nSrcH;
    if (nSw * nH >= nSh * nW)
        return {static_cast<int>(nW),
            static_cast<int>(std::max(1LL, (2 * nSh * nW + nSw) / (2 * nSw)))};
    return {
        static_cast<int>(std::max(1LL, (2 * nSw * nH + nSh) / (2 * nSh))), static_cast<int>(nH)};
}

void TargetExtents(int nSrcW, int nSrcH, int nWidth, int nHeight, SizeMode mode, int nPercent,
    int& nDstW, int& nDstH)
{
    if (mode == SizeMode::ToFit || mode == SizeMode::ToFitNoEnlarge) {
        const ScaleExtents fit
            = FitExtents(nSrcW, nSrcH, nWidth, nHeight, mode == SizeMode::ToFitNoEnlarge);
        nDstW = fit.nWidth;
        nDstH = fit.nHeight;
        return;
    }
    nDstW = Low16(mode != SizeMode::ByPercent ? nWidth : PercentExtent(nSrcW, nPercent));
    nDstH = Low16(mode != SizeMode::ByPercent ? nHeight : PercentExtent(nSrcH, nPercent));
}

ScaleExtents ScaleTarget(
    const Picture& source, int nWidth, int nHeight, SizeMode mode, int nPercent)
{
    ScaleExtents extents;
    TargetExtents(source.Width(), source.Height(), nWidth, nHeight, mode, nPercent, extents.nWidth,
        extents.nHeight);
    return extents;
}

std::unique_ptr<Bitmap> ScaleBitmap(
    const Bitmap& source, int nWidth, int nHeight, SizeMode mode, int nPercent)
{
    const int nSrcW = source.Width();
    const int nSrcH = source.Height();
    if (nSrcW < 0 || nSrcH < 0 || nSrcW > kMaxExtent || nSrcH > kMaxExtent)
        return nullptr;

    int nDstW = 0;
    int nDstH = 0;
    TargetExtents(nSrcW, nSrcH, nWidth, nHeight, mode, nPercent, nDstW, nDstH);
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

std::unique_ptr<Picture> ScalePicture(
    const Picture& source, int nWidth, int nHeight, SizeMode mode, int nPercent) noexcept
{
    const int nSrcW = source.Width();
    const int nSrcH = source.Height();
    const ScaleExtents extents = ScaleTarget(source, nWidth, nHeight, mode, nPercent);
    const int nDstW = extents.nWidth;
    const int nDstH = extents.nHeight;
    if (static_cast<long long>(nDstW) * nDstH > kMaxPicturePixels)
        return nullptr;  // a size that asks for gigabytes fails before any allocation
    if ((nSrcW > nDstW && nSrcH < nDstH) || (nSrcW < nDstW && nSrcH > nDstH))
        return nullptr;  // widens one axis while it lowers the other
    PictureShape shape = source.Shape();
    shape.nWidth = nDstW;
    shape.nHeight = nDstH;
    std::unique_ptr<Picture> target = Picture::Create(shape);
    if (!target)
        return nullptr;
    const bool bEnlarge = nSrcW < nDstW || nSrcH < nDstH;
    try {
        bool bDone = false;
        if (shape.channels == Channels::Rgb && shape.nDepth == 8) {
            // The row kernels, walked from the bottom row up with a negative step.
            const auto nSrcStep = -static_cast<std::ptrdiff_t>(source.Stride());
            const auto nDstStep = -static_cast<std::ptrdiff_t>(target->Stride());
            const std::uint8_t* pSrc = source.Row(nSrcH - 1);
            std::uint8_t* pDst = target->Row(nDstH - 1);
            bDone = bEnlarge
                ? EnlargeRows(pSrc, nSrcStep, nSrcW, nSrcH, pDst, nDstStep, nDstW, nDstH)
                : ShrinkRows(pSrc, nSrcStep, nSrcW, nSrcH, pDst, nDstStep, nDstW, nDstH);
        } else if (shape.nDepth == 8) {
            bDone = bEnlarge ? EnlargeSamples<std::uint8_t>(source, *target)
                             : ShrinkSamples<std::uint8_t>(source, *target);
        } else {
            bDone = bEnlarge ? EnlargeSamples<std::uint16_t>(source, *target)
                             : ShrinkSamples<std::uint16_t>(source, *target);
        }
        if (!bDone)
            return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return target;
}
