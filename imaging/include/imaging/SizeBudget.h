// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A size budget for a written picture: the highest quality at which its format's writer makes a
// file of at most so many bytes, found by encoding the picture to memory. Toolkit-free; nothing
// here throws.

#include <cstddef>
#include <cstdint>

#include "imaging/FailReason.h"
#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"

// The most encodes HighestQualityWithin makes: a bisection over the qualities 0 to 100.
inline constexpr int kMaxBudgetEncodes = 7;

// Whether the format's writer trades bytes for quality (WriteOptions::nQuality counts).
[[nodiscard]] bool IsLossyFormat(PictureFormat format) noexcept;

struct BudgetFit {
    // None: nQuality fits; DoesNotFit when even quality 0 (or, for a format that is not lossy,
    // its one file) is larger; else the writer's reason.
    FailReason reason = FailReason::None;
    int nQuality = -1;  // the quality chosen; -1 for a format that is not lossy
    std::uint64_t nBytes = 0;  // the size of the file at that quality
};

// The highest quality q from 0 to 100 for which the file of picture in format, written with
// options at nQuality q, is found to be at most nMaxBytes long: bisection, taking the files'
// sizes to grow with the quality (at most kMaxBudgetEncodes encodes, each into a memory file and
// dropped). The picture's rows are only read, so the caller writes the file at the quality chosen
// from the same rows. A format that is not lossy is written once with options as given.
[[nodiscard]] BudgetFit HighestQualityWithin(const Picture& picture, PictureFormat format,
    const WriteOptions& options, std::uint64_t nMaxBytes) noexcept;

// The size of the file the format's writer makes of picture with options, written to memory;
// false with reason set when the writer fails.
[[nodiscard]] bool EncodedSize(const Picture& picture, PictureFormat format,
    const WriteOptions& options, std::uint64_t& nBytes, FailReason& reason) noexcept;
