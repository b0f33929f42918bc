// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the parts of a PackedDib lie, checked against the block's size before anything reads it.

#include <cstddef>
#include <cstdint>

#include "imaging/DibFile.h"

inline constexpr const char* kInvalidInput = "Invalid input data";
inline constexpr const char* kInvalidBitCount = "Invalid bitmap bit count";

struct DibLayout {
    int nWidth = 0;
    int nHeight = 0;
    int nBitCount = 0;
    std::size_t nTableAt = 0;  // offset of the colour table (the header's size)
    std::size_t nRowsAt = 0;  // offset of the bottom row
    std::size_t nStride = 0;  // bytes from one row to the next
};

enum class DibCheck { Ok, InvalidInput, InvalidBitCount };

// Reads and checks the layout: a header of at least 40 bytes inside the block, positive width and
// height (bottom-up rows), an accepted bit count, no compression, and every row inside the block.
[[nodiscard]] DibCheck ReadDibLayout(const PackedDib& dib, DibLayout& layout);

// The message for a failed check.
[[nodiscard]] inline const char* DibCheckText(DibCheck check)
{
    return check == DibCheck::InvalidBitCount ? kInvalidBitCount : kInvalidInput;
}
