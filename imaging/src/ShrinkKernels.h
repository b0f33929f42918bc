#pragma once
// The inner loop of the reduction: one source row folded into the accumulators of one target row.
// Versions with the same arithmetic in the same order, so the same bytes: a plain one, one that
// works on the three channels of a pixel at once with AVX2, and one that works on two pixels at
// once with AVX-512 (the fastest the processor has is chosen).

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
// Two target pixels at a time with AVX-512 (eight doubles), for processors that have it.
void FoldRowAvx512(const std::uint8_t* pRow, float fWeight, const AxisWeight* pWx,
    const ColumnSpan* pSpans, int nDstW, float* pAcc);

// Writes the accumulators as bytes (each truncated, within 0-255) and sets them to zero again.
using EmitRowFn = void (*)(float* pAcc, int nDstW, std::uint8_t* pOut);

void EmitRowPlain(float* pAcc, int nDstW, std::uint8_t* pOut);
void EmitRowAvx2(float* pAcc, int nDstW, std::uint8_t* pOut);

// The fastest versions this processor runs.
[[nodiscard]] FoldRowFn BestFoldRow();
[[nodiscard]] EmitRowFn BestEmitRow();
