#pragma once
// The inner loop of the reduction: one source row folded into the accumulators of one target row.
// Versions with the same arithmetic in the same order, so the same bytes: a plain one, one that
// works on the three channels of a pixel at once with AVX2, and one that works on eight target
// pixels at once with AVX-512 (CWideFold; the fastest the processor has is chosen).

#include <cstdint>
#include <vector>

#include "imaging/Resampler.h"

// The source columns that one target column takes: nFirst to nLast with their w0 shares, after
// the w1 share of column nFirst - 1 when bSplitIn.
struct ColumnSpan {
    int nFirst;
    int nLast;
    bool bSplitIn;
};

// The spans of every target column for a reducing weight table over nDstW target columns.
[[nodiscard]] std::vector<ColumnSpan> MakeColumnSpans(const std::vector<AxisWeight>& wx, int nDstW);

// Adds the row (blue, green, red bytes) times fWeight to the accumulators, four floats per target
// pixel (the fourth is not used). Each accumulator takes its columns from left to right.
using FoldRowFn = void (*)(const std::uint8_t* pRow, float fWeight, const AxisWeight* pWx,
    const ColumnSpan* pSpans, int nDstW, float* pAcc);

void FoldRowPlain(const std::uint8_t* pRow, float fWeight, const AxisWeight* pWx,
    const ColumnSpan* pSpans, int nDstW, float* pAcc);
void FoldRowAvx2(const std::uint8_t* pRow, float fWeight, const AxisWeight* pWx,
    const ColumnSpan* pSpans, int nDstW, float* pAcc);

// Writes the accumulators as bytes (each truncated, within 0-255) and sets them to zero again.
using EmitRowFn = void (*)(float* pAcc, int nDstW, std::uint8_t* pOut);

void EmitRowPlain(float* pAcc, int nDstW, std::uint8_t* pOut);
void EmitRowAvx2(float* pAcc, int nDstW, std::uint8_t* pOut);

// The fastest versions this processor runs.
[[nodiscard]] FoldRowFn BestFoldRow();
[[nodiscard]] EmitRowFn BestEmitRow();

// The reduction of rows into one target row with AVX-512: eight target pixels at a time, one
// channel per vector of eight doubles. Init lays out, once per pass, the steps of each group of
// eight target columns: step k of a column is its k-th share (the split-in share first, then its
// own columns from left to right, as in FoldRowPlain); a column with fewer shares than the
// longest of its group takes the rest with weight 0, which leaves its accumulators exactly as
// they are. So every accumulator sees the plain kernel's operations in the plain kernel's order.
// The accumulators are three planes (blue, green, red) of its own.
class CWideFold {
public:
    // Whether this processor runs it.
    [[nodiscard]] static bool Runs();

    // Prepares the reduction of wx.size() source columns (two at least) into nDstW target
    // columns; false when it cannot run here, for other extents, or without memory.
    [[nodiscard]] bool Init(const std::vector<AxisWeight>& wx, int nDstW);

    // Adds the row (blue, green, red bytes; its pixels are all that is read) times fWeight.
    void Fold(const std::uint8_t* pRow, float fWeight);
    // Writes the accumulators as bytes, as EmitRowPlain does, and sets them to zero again.
    void Emit(std::uint8_t* pOut);
    // Channel nChannel (0 blue, 1 green, 2 red) of target column x.
    [[nodiscard]] float Accumulator(int x, int nChannel) const;

private:
    static constexpr int kLanes = 8;
    struct Step {
        int nColumn;
        float fWeight;
    };
    // One step of a group: per lane the byte offset of a four-byte read, the right shift that
    // brings its pixel's blue byte to the bottom, and the column's weight.
    struct Lanes {
        std::int32_t nOffset[kLanes];
        std::uint32_t nShift[kLanes];
        float fWeight[kLanes];
    };

    [[nodiscard]] std::size_t Plane() const
    {
        return std::size_t{kLanes} * static_cast<std::size_t>(m_nGroups);
    }

    int m_nDstW = 0;
    int m_nGroups = 0;
    std::vector<Lanes> m_vecSteps;
    std::vector<std::size_t> m_vecGroupEnd;  // where each group's steps end
    std::vector<float> m_vecAcc;
};
