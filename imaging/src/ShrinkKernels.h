#pragma once
// The inner loop of the reduction: one source row folded into the accumulators of one target row.
// Versions with the same arithmetic in the same order, so the same bytes: a plain one, one that
// works on the three channels of a pixel at once with AVX2, and one that works on two pixels at
// once with AVX-512, its steps laid out in advance in the pass's fold plan (the fastest the
// processor has is chosen).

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

// One step of two target columns side by side (A and B): the weights of their two source
// pixels, each four times (blue, green, red and the unused fourth accumulator), 0 for a column
// that has no step left; and where the two pixels are. For a pair whose pixels all lie in its
// window (16 bytes of the row), aPixels is the byte shuffle of the window that puts A's pixel in
// the low four 32-bit lanes and B's in the high four, each lane's value one byte of the pixel or 0
// (the fourth lane); for any other pair its first eight bytes are the two pixels' byte offsets in
// the row (two uint32).
struct alignas(32) PairStep {
    float aWeights[8];
    std::uint8_t aPixels[32];
};

// The x axis of a pass as the row kernels take it, made once per pass: the weight table, the
// spans of the target columns, and the steps of the target columns taken two at a time.
struct FoldPlan {
    int nDstW = 0;
    std::vector<AxisWeight> wx;
    std::vector<ColumnSpan> spans;
    // Target columns 2p and 2p + 1 for every p below nPairs (all but the last one or two
    // columns): steps vecPairFirst[p] to vecPairFirst[p + 1] - 1, each column's split-in share
    // first, then its own columns from left to right, as the plain kernel takes them.
    int nPairs = 0;
    std::vector<std::uint32_t> vecPairFirst;  // nPairs + 1 entries
    std::vector<PairStep> vecSteps;
    // Per pair the byte offset of its window in the row, or -1 when its pixels do not fit one.
    std::vector<std::int32_t> vecWindow;
};

// The plan for a reducing weight table over nDstW target columns.
[[nodiscard]] FoldPlan MakeFoldPlan(const std::vector<AxisWeight>& wx, int nDstW);

// Adds the row (blue, green, red bytes) times fWeight to the accumulators, four floats per target
// pixel (the fourth is not used). Each accumulator takes its columns from left to right.
using FoldRowFn
    = void (*)(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc);

void FoldRowPlain(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc);
void FoldRowAvx2(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc);
// Two target pixels at a time with AVX-512 (eight doubles), the steps of two such pairs side by
// side, for processors that have it.
void FoldRowAvx512(const std::uint8_t* pRow, float fWeight, const FoldPlan& plan, float* pAcc);

// Writes the accumulators as bytes (each truncated, within 0-255) and sets them to zero again.
using EmitRowFn = void (*)(float* pAcc, int nDstW, std::uint8_t* pOut);

void EmitRowPlain(float* pAcc, int nDstW, std::uint8_t* pOut);
void EmitRowAvx2(float* pAcc, int nDstW, std::uint8_t* pOut);
// Four target pixels at a time with AVX-512.
void EmitRowAvx512(float* pAcc, int nDstW, std::uint8_t* pOut);

// The fastest versions this processor runs.
[[nodiscard]] FoldRowFn BestFoldRow();
[[nodiscard]] EmitRowFn BestEmitRow();
