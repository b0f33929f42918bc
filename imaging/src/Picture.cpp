// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/Picture.h"

#include <new>

// Measures picture shapes and allocates their pixels: Picture::Create checks the limits, then the
// byte count, and returns null when either is refused or memory runs out.
std::size_t PictureShape::PixelBytes() const noexcept
{
    const std::size_t nRow = RowBytes();
    if (nRow == 0 || nHeight <= 0)
        return 0;
    const auto nRows = static_cast<std::size_t>(nHeight);
    // Dividing keeps the test itself from overflowing; zero stands for a size that cannot be held.
    if (nRow > SIZE_MAX / nRows)
        return 0;
    return nRow * nRows;
}

bool PictureShape::WithinLimits() const noexcept
{
    if (nWidth < 1 || nHeight < 1 || nWidth > kMaxPictureSide || nHeight > kMaxPictureSide)
        return false;
    // The product is taken as long long, so it cannot overflow int before it is compared.
    if (static_cast<long long>(nWidth) * nHeight > kMaxPicturePixels)
        return false;
    const int nCount = ChannelCount(channels);
    return (nDepth == 8 || nDepth == 16) && nCount >= 1 && nCount <= 4;
}

bool operator==(const PictureShape& a, const PictureShape& b) noexcept
{
    return a.nWidth == b.nWidth && a.nHeight == b.nHeight && a.channels == b.channels
        && a.nDepth == b.nDepth;
}

std::unique_ptr<Picture> Picture::Create(const PictureShape& shape) noexcept
{
    if (!shape.WithinLimits())
        return nullptr;
    const std::size_t nBytes = shape.PixelBytes();
    if (nBytes == 0)
        return nullptr;
    // The trailing parentheses zero the buffer, so a row nobody writes holds zeros and not
    // leftover memory.
    std::unique_ptr<std::uint8_t[]> pPixels(new (std::nothrow) std::uint8_t[nBytes]());
    if (!pPixels)
        return nullptr;
    return std::unique_ptr<Picture>(
        new (std::nothrow) Picture(shape, shape.RowBytes(), std::move(pPixels)));
}

Picture::Picture(
    const PictureShape& shape, std::size_t nStride, std::unique_ptr<std::uint8_t[]> pPixels)
    : m_shape(shape), m_nStride(nStride), m_pPixels(std::move(pPixels))
{
}

Picture::~Picture() = default;
