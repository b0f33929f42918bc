// SPDX-License-Identifier: GPL-3.0-or-later
#include "DibFixture.h"

#include <algorithm>

// Makes input for the imaging tests: packed blocks from given parts, and plain RGB samples.
// MakeDib fills a zeroed header in little-endian order, appends the table and rows, and hands the
// bytes to PackedDib. It doesn't check that size, bit count and rows agree, which lets tests build
// broken blocks too.
PackedDib MakeDib(int nWidth, int nHeight, int nBitCount,
    const std::vector<std::array<std::uint8_t, 3>>& palette, const std::vector<std::uint8_t>& rows,
    int nCompression)
{
    std::vector<std::uint8_t> block(PackedDib::kHeaderSize, 0);
    const auto put32 = [&block](std::size_t nAt, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            block[nAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(nWidth));
    // A negative height is stored in two's complement: -1 becomes 0xFFFFFFFF.
    put32(8, static_cast<std::uint32_t>(nHeight));
    block[12] = 1;
    block[14] = static_cast<std::uint8_t>(nBitCount);
    put32(16, static_cast<std::uint32_t>(nCompression));
    put32(20, static_cast<std::uint32_t>(rows.size()));
    if (nBitCount <= 8) {
        for (std::size_t i = 0; i < (std::size_t{1} << nBitCount); ++i) {
            const std::array<std::uint8_t, 3> bgr
                = i < palette.size() ? palette[i] : std::array<std::uint8_t, 3>{};
            block.insert(block.end(), {bgr[0], bgr[1], bgr[2], 0});
        }
    }
    block.insert(block.end(), rows.begin(), rows.end());
    return PackedDib(std::move(block));
}

std::vector<std::uint8_t> Pattern(int nWidth, int nHeight)
{
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x) {
            // Red rises from 0 to 255 across the width: three pixels give 0, 127, 255. The max
            // avoids dividing by zero at width 1.
            rgb.push_back(static_cast<std::uint8_t>(x * 255 / std::max(1, nWidth - 1)));
            rgb.push_back(static_cast<std::uint8_t>(y * 255 / std::max(1, nHeight - 1)));
            rgb.push_back(static_cast<std::uint8_t>((x * 37 + y * 91 + x * y) % 256));
        }
    return rgb;
}
