// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hand-made packed pictures for the imaging tests.

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/DibFile.h"

// A packed picture made by hand: header (width, height, bit count, compression, image size =
// rows.size()), a colour table of 2^bits entries for up to 8 bits (the given blue, green, red
// entries first, the rest zero), then the row bytes exactly as given (bottom row first).
[[nodiscard]] PackedDib MakeDib(int nWidth, int nHeight, int nBitCount,
    const std::vector<std::array<std::uint8_t, 3>>& palette, const std::vector<std::uint8_t>& rows,
    int nCompression = 0);

// Red, green, blue per pixel, top row first, with detail in every channel.
[[nodiscard]] std::vector<std::uint8_t> Pattern(int nWidth, int nHeight);
