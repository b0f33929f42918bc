// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A decoded picture as the readers make it and the resampler and the writers take it: width,
// height, channels (grey, grey and alpha, RGB, RGBA), 8- or 16-bit samples, top-down rows with a
// stride, and what the file said about it besides its pixels: the colour profile and the
// metadata blocks, as read. Owns its pixel bytes. Nothing here throws.
//
// Samples are interleaved in channel order (R, G, B, A; grey first). 16-bit samples are
// std::uint16_t in the machine's byte order, on the full 0-65535 scale: a reader of 10- or 12-bit
// data scales them up. Alpha is straight (not premultiplied).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"

enum class Channels : std::uint8_t {
    Grey = 1,
    GreyAlpha = 2,
    Rgb = 3,
    Rgba = 4,
};

[[nodiscard]] constexpr int ChannelCount(Channels channels) noexcept
{
    return static_cast<int>(channels);
}
[[nodiscard]] constexpr bool HasAlpha(Channels channels) noexcept
{
    return channels == Channels::GreyAlpha || channels == Channels::Rgba;
}
[[nodiscard]] constexpr bool IsGrey(Channels channels) noexcept
{
    return channels == Channels::Grey || channels == Channels::GreyAlpha;
}

// The extents and sample layout of a picture, as a header gives them before any pixel.
struct PictureShape {
    int nWidth = 0;
    int nHeight = 0;
    Channels channels = Channels::Rgb;
    int nDepth = 8;  // bits per sample: 8 or 16

    [[nodiscard]] int BytesPerPixel() const noexcept { return ChannelCount(channels) * nDepth / 8; }
    // Bytes of one row's pixels (no filler); 0 for an invalid shape.
    [[nodiscard]] std::size_t RowBytes() const noexcept
    {
        return nWidth <= 0 ? 0 : std::size_t(nWidth) * std::size_t(BytesPerPixel());
    }
    // Bytes of all rows together, or 0 when they would not fit a std::size_t or the shape is
    // invalid.
    [[nodiscard]] std::size_t PixelBytes() const noexcept;
    // True for 1-kMaxPictureSide on each side, at most kMaxPicturePixels, depth 8 or 16.
    [[nodiscard]] bool WithinLimits() const noexcept;
};

bool operator==(const PictureShape& a, const PictureShape& b) noexcept;

// Colour as the file describes it. At most one of the descriptions is used, in this order: the
// ICC profile, the coded colour (HEIF/AVIF nclx, PNG cICP), the PNG gamma and chromaticities.
// Empty (no ICC bytes, no coded colour, no gamma) means untagged, which is taken as sRGB.
struct ColourProfile {
    std::vector<std::uint8_t> vecIcc;  // the ICC profile's bytes as embedded

    // ITU-T H.273 code points as a HEIF nclx box or a PNG cICP chunk gives them; 0 = not given.
    // (1 = BT.709/sRGB primaries, 12 = Display P3, 9 = BT.2020; transfer 13 = sRGB, 16 = PQ,
    // 18 = HLG.)
    std::uint16_t nPrimaries = 0;
    std::uint16_t nTransfer = 0;
    std::uint16_t nMatrix = 0;
    bool bFullRange = true;

    // PNG gAMA (file gamma times 100000; 0 = none) and cHRM (white x,y, red, green, blue, each
    // times 100000; all 0 = none), kept only when the file has no sRGB chunk. An sRGB chunk sets
    // bSrgb.
    std::uint32_t nPngGamma = 0;
    std::uint32_t arrPngChromaticities[8] = {};
    bool bSrgb = false;  // the file says it is sRGB (PNG sRGB chunk)

    [[nodiscard]] bool Empty() const noexcept
    {
        return vecIcc.empty() && nPrimaries == 0 && nTransfer == 0 && nPngGamma == 0 && !bSrgb;
    }
};

// Metadata blocks as read, in the forms every format can carry them in:
// - vecExif: the TIFF structure ("II*\0" or "MM\0*" and what follows), without JPEG's
//   "Exif\0\0" prefix or HEIF's offset word; readers take those off.
// - vecXmp: the XMP packet's UTF-8 text.
// - vecIptc: IPTC-IIM records (tag 0x1C ...), as a Photoshop 0x0404 resource or a TIFF tag holds.
struct PictureMetadata {
    std::vector<std::uint8_t> vecExif;
    std::vector<std::uint8_t> vecXmp;
    std::vector<std::uint8_t> vecIptc;

    [[nodiscard]] bool Empty() const noexcept
    {
        return vecExif.empty() && vecXmp.empty() && vecIptc.empty();
    }
};

class Picture {
public:
    // A picture of the shape with every byte zero; null when the shape is not within the limits
    // or the memory cannot be had. Rows are packed (stride = RowBytes()).
    [[nodiscard]] static std::unique_ptr<Picture> Create(const PictureShape& shape) noexcept;

    Picture(const Picture&) = delete;  // pictures are large; no silent copies
    Picture& operator=(const Picture&) = delete;
    ~Picture();

    [[nodiscard]] const PictureShape& Shape() const noexcept { return m_shape; }
    [[nodiscard]] int Width() const noexcept { return m_shape.nWidth; }
    [[nodiscard]] int Height() const noexcept { return m_shape.nHeight; }
    [[nodiscard]] Channels GetChannels() const noexcept { return m_shape.channels; }
    [[nodiscard]] int Depth() const noexcept { return m_shape.nDepth; }
    [[nodiscard]] std::size_t Stride() const noexcept { return m_nStride; }

    // Row y counted from the top (row 0 is the top row).
    [[nodiscard]] std::uint8_t* Row(int y) noexcept
    {
        return m_pPixels.get() + m_nStride * static_cast<std::size_t>(y);
    }
    [[nodiscard]] const std::uint8_t* Row(int y) const noexcept
    {
        return m_pPixels.get() + m_nStride * static_cast<std::size_t>(y);
    }
    [[nodiscard]] std::span<std::uint8_t> Bytes() noexcept
    {
        return {m_pPixels.get(), m_nStride * static_cast<std::size_t>(m_shape.nHeight)};
    }
    [[nodiscard]] std::span<const std::uint8_t> Bytes() const noexcept
    {
        return {m_pPixels.get(), m_nStride * static_cast<std::size_t>(m_shape.nHeight)};
    }

    ColourProfile profile;  // as the file gave it; empty when untagged
    PictureMetadata metadata;  // as the file gave it

private:
    Picture(
        const PictureShape& shape, std::size_t nStride, std::unique_ptr<std::uint8_t[]> pPixels);

    PictureShape m_shape;
    std::size_t m_nStride;
    std::unique_ptr<std::uint8_t[]> m_pPixels;
};
