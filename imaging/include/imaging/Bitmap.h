// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A picture held as 24-bit pixels: the form the loader produces, the resampler reads and writes,
// and the writers capture. Rows run bottom-up, three bytes per pixel (blue, green, red), each row
// padded to a multiple of four bytes. Owns its pixel bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

// Largest picture loaded or made by resizing, per side and in total. Larger ones (or headers
// that claim to be, or sizes that ask for one) are refused before their pixels are allocated.
inline constexpr int kMaxPictureSide = 65535;
inline constexpr long long kMaxPicturePixels = 400'000'000;

class Bitmap {
public:
    // Bytes per row for a width: 3 x width rounded up to a multiple of 4.
    [[nodiscard]] static constexpr std::size_t StrideFor(std::uint32_t nWidth)
    {
        return (std::size_t{3} * nWidth + 3) & ~std::size_t{3};
    }

    // A bitmap of the given size with every byte (filler included) zero; null when an extent is
    // negative or the memory cannot be had. A zero extent gives an empty but valid bitmap.
    [[nodiscard]] static std::unique_ptr<Bitmap> Create(int nWidth, int nHeight)
    {
        if (nWidth < 0 || nHeight < 0)
            return nullptr;
        const std::size_t nStride = StrideFor(static_cast<std::uint32_t>(nWidth));
        const auto nRows = static_cast<std::size_t>(nHeight);
        if (nRows != 0 && nStride > SIZE_MAX / nRows)
            return nullptr;
        try {
            return std::unique_ptr<Bitmap>(new Bitmap(nWidth, nHeight, nStride * nRows));
        } catch (const std::bad_alloc&) {
            return nullptr;
        } catch (const std::length_error&) {
            return nullptr;
        }
    }

    Bitmap(const Bitmap&) = delete;  // pictures are large; no silent copies
    Bitmap& operator=(const Bitmap&) = delete;

    [[nodiscard]] int Width() const { return m_nWidth; }
    [[nodiscard]] int Height() const { return m_nHeight; }
    [[nodiscard]] std::size_t Stride() const
    {
        return StrideFor(static_cast<std::uint32_t>(m_nWidth));
    }

    // Row y counted from the bottom of the picture (row 0 is the bottom row).
    [[nodiscard]] std::uint8_t* Row(int y)
    {
        return m_vecPixels.data() + Stride() * static_cast<std::size_t>(y);
    }
    [[nodiscard]] const std::uint8_t* Row(int y) const
    {
        return m_vecPixels.data() + Stride() * static_cast<std::size_t>(y);
    }

    [[nodiscard]] std::span<std::uint8_t> Bytes() { return m_vecPixels; }
    [[nodiscard]] std::span<const std::uint8_t> Bytes() const { return m_vecPixels; }

private:
    Bitmap(int nWidth, int nHeight, std::size_t nBytes)
        : m_nWidth(nWidth), m_nHeight(nHeight), m_vecPixels(nBytes)
    {
    }

    int m_nWidth;
    int m_nHeight;
    std::vector<std::uint8_t> m_vecPixels;
};
