// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The inner loop of the reduction: one source row folded into the accumulators of one target row.
// Versions with the same arithmetic in the same order, so the same bytes: a plain one, one that
// works on the three channels of a pixel at once with AVX2, and one that works on eight pixels (or
// two) at once with AVX-512, its steps laid out in advance in the pass's fold plan (the fastest
// the processor has is chosen).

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

// One step of eight accumulators in a vector: their weights (0 for an accumulator whose column
// has no step left) and where their pixels' bytes are. For a pair of target columns A and B the
// eight are A's blue, green, red and unused fourth, then B's: the weights are A's four times,
// then B's. When the vector's pixels lie in windows of the row (16 bytes for the low four lanes,
// 16 for the high four; a pair's two are the same), aPixels is the byte shuffle of the windows that
// puts into each 32-bit lane one byte of its window, zero-extended, or 0 (the fourth lanes of a
// pair, a lane with weight 0); for a pair without a window its first eight bytes are the byte
// offsets in the row of A's and B's pixel (two uint32).
struct alignas(32) FoldStep {
    float aWeights[8];
    std::uint8_t aPixels[32];
};

// The 24 accumulators (blue, green, red) of eight target columns as three vectors of eight, for
// the AVX-512 kernel: vector k holds accumulators 8k to 8k + 7, each column's in the order the
// plain kernel takes them, with its low and high four lanes' windows at the given byte offsets in
// the row, and its steps nFirst to nFirst + nSteps - 1 of the plan's vecGroupSteps.
struct FoldChain {
    std::int32_t nWindowLow;
    std::int32_t nWindowHigh;
    std::uint32_t nFirst;
    std::uint32_t nSteps;
};
struct FoldGroup {
    FoldChain aChains[3];
};

// The x axis of a pass as the row kernels take it, made once per pass: the weight table, the
// spans of the target columns, and for the AVX-512 kernel the steps of the target columns taken
// in blocks of eight or two at a time.
struct FoldPlan {
    int nDstW = 0;
    // The source columns each target column takes when every one takes the same number of whole
    // columns at that share (1, 2, 4 or 8: UniformShare), else 0.
    int nUniform = 0;
    std::vector<AxisWeight> wx;
    std::vector<ColumnSpan> spans;
    // Target columns 2p and 2p + 1 for every p below nPairs (all but the last one or two
    // columns): steps vecPairFirst[p] to vecPairFirst[p + 1] - 1, each column's split-in share
    // first, then its own columns from left to right, as the plain kernel takes them.
    int nPairs = 0;
    std::vector<std::uint32_t> vecPairFirst;  // nPairs + 1 entries
    std::vector<FoldStep> vecSteps;
    // Per pair the byte offset of its window in the row, or -1 when its pixels do not fit one.
    std::vector<std::int32_t> vecWindow;
    // Target columns 8b to 8b + 7 (pairs 4b to 4b + 3) for every b below nBlocks: as the group
    // vecGroups[vecBlockGroup[b]], whose pairs then have no steps, or as four pairs when -1 (their
    // pixels do not fit the windows).
    int nBlocks = 0;
    std::vector<std::int32_t> vecBlockGroup;
    std::vector<FoldGroup> vecGroups;
    std::vector<FoldStep> vecGroupSteps;
};

// The cells of a reducing weight table that each of its nDst target cells takes when every target
// cell takes the same number k of whole cells at the share 1 / k, for k 1, 2, 4 or 8; else 0.
[[nodiscard]] int UniformShare(const std::vector<AxisWeight>& w, int nDst);

// The plan for a reducing weight table over nDstW target columns.
[[nodiscard]] FoldPlan MakeFoldPlan(const std::vector<AxisWeight>& wx, int nDstW);

// Adds the row (blue, green, red bytes) times fWeight to the accumulators, four floats per target
// pixel (the fourth is not used). Each accumulator takes its columns from left to right.
using FoldRowFn
    = void (*)(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc);

void FoldRowPlain(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc);
void FoldRowAvx2(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc);
// With AVX-512, for processors that have it: eight target pixels at a time as three vectors of
// eight doubles, or two pairs of target pixels side by side where their pixels lie too far apart.
void FoldRowAvx512(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc);

// The fold of a pass that is uniform on both axes (FoldPlan::nUniform not 0, and every row weight
// 1 / k for the rows' own UniformShare k): there every weight, product and sum the plain kernel
// makes is a multiple of a power of two with few digits, exact in float, so the accumulators are
// the exact sums, whatever their order. This adds each target pixel's whole source pixels as
// integers first, then once their share: the plain kernel's accumulators, bit for bit. Only for
// such passes and row weights (BestUniformFoldRow: the general kernel where AVX2 is missing).
void FoldRowUniformAvx2(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc);

// Writes the accumulators as bytes (each truncated, within 0-255) and sets them to zero again.
using EmitRowFn = void (*)(float* pAcc, int nDstW, std::uint8_t* pOut);

void EmitRowPlain(float* pAcc, int nDstW, std::uint8_t* pOut);
void EmitRowAvx2(float* pAcc, int nDstW, std::uint8_t* pOut);
// Four target pixels at a time with AVX-512.
void EmitRowAvx512(float* pAcc, int nDstW, std::uint8_t* pOut);

// The fastest versions this processor runs.
[[nodiscard]] FoldRowFn BestFoldRow();
[[nodiscard]] FoldRowFn BestUniformFoldRow();
[[nodiscard]] EmitRowFn BestEmitRow();
