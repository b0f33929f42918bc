#pragma once
// A captured picture (PackedDib) and the writers that turn it into a BMP or a baseline JPEG file.
// Both writers replace a file of the same name only once the new file is complete: a failed save
// leaves an existing file as it was and no partial file behind.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/FailReason.h"
#include "imaging/Picture.h"

// One block holding a 40-byte header (the documented little-endian layout: header size, width,
// height, planes, bit count, compression, image size, two resolutions, colours used, important
// colours), the colour table (2^bits four-byte entries blue, green, red, 0 for 1, 4 and 8 bits;
// none otherwise) and the bottom-up pixel rows. Owns its bytes; the bytes are not checked here.
class PackedDib {
public:
    static constexpr std::size_t kHeaderSize = 40;

    PackedDib() = default;  // an empty block: "no picture"
    explicit PackedDib(std::vector<std::uint8_t> bytes) : m_vecBytes(std::move(bytes)) {}
    PackedDib(const PackedDib&) = delete;  // pictures are large; no silent copies
    PackedDib& operator=(const PackedDib&) = delete;
    PackedDib(PackedDib&&) noexcept = default;
    PackedDib& operator=(PackedDib&&) noexcept = default;

    [[nodiscard]] bool Empty() const { return m_vecBytes.empty(); }
    [[nodiscard]] std::span<const std::uint8_t> Bytes() const { return m_vecBytes; }

    // Header fields; 0 when the block is too short to hold them.
    [[nodiscard]] std::uint32_t HeaderSize() const { return U32(0); }
    [[nodiscard]] std::int32_t Width() const { return static_cast<std::int32_t>(U32(4)); }
    [[nodiscard]] std::int32_t Height() const { return static_cast<std::int32_t>(U32(8)); }
    [[nodiscard]] std::uint16_t BitCount() const { return U16(14); }
    [[nodiscard]] std::uint32_t Compression() const { return U32(16); }
    [[nodiscard]] std::uint32_t ImageSize() const { return U32(20); }

private:
    [[nodiscard]] std::uint32_t U32(std::size_t nAt) const
    {
        if (m_vecBytes.size() < kHeaderSize)
            return 0;
        return m_vecBytes[nAt] | (m_vecBytes[nAt + 1] << 8) | (m_vecBytes[nAt + 2] << 16)
            | (std::uint32_t{m_vecBytes[nAt + 3]} << 24);
    }
    [[nodiscard]] std::uint16_t U16(std::size_t nAt) const
    {
        if (m_vecBytes.size() < kHeaderSize)
            return 0;
        return static_cast<std::uint16_t>(m_vecBytes[nAt] | (m_vecBytes[nAt + 1] << 8));
    }

    std::vector<std::uint8_t> m_vecBytes;
};

// Red, green and blue of a 16-bit pixel (five bits each: blue in bits 0-4, green in 5-9, red in
// 10-14; bit 15 is ignored), each widened as 0 -> 0, 1 -> 16, v -> 8v + 8, 31 -> 255.
[[nodiscard]] std::array<std::uint8_t, 3> Expand555(std::uint16_t v);

// The BMP layout of a picture and back: a bottom-up bitmap of blue, green, red bytes from the
// top-down picture (any shape, brought to 8-bit RGB with alpha laid on white first), and the
// 8-bit RGB picture of a bitmap. Null when a side has no pixels or the memory cannot be had.
[[nodiscard]] std::unique_ptr<Bitmap> BitmapFromPicture(const Picture& picture) noexcept;
[[nodiscard]] std::unique_ptr<Picture> PictureFromBitmap(const Bitmap& bitmap) noexcept;

// Capture, BMP and JPEG writing, and row conversion. Holds no data; make one on the stack for
// one save. Nothing here throws.
class CDibFile {
public:
    // A copy of the bitmap's 24-bit pixels as they are: header (24 bits, the image size filled
    // in), no colour table, the rows with zero filler. nCompression must be 0 (uncompressed);
    // anything else, 3 (bit fields) included, is refused. None also when the block would not fit
    // a BMP file's 32-bit sizes or the memory cannot be had.
    [[nodiscard]] std::optional<PackedDib> CaptureDib(const Bitmap& bitmap, int nCompression) const;

    // Writes the 14-byte file header ("BM", file size, 0, 0, offset of the rows) and then the
    // whole block. 1 when the file was written and put in place; 0 when the block is empty or
    // shorter than its header, its width or height is not positive (no reader opens such a file),
    // its size does not fit the file header, the file cannot be created or a write fails. An
    // existing file keeps its permission bits and is replaced only on success; a symbolic link is
    // replaced itself, and a target that is not a regular file or may not be written is refused.
    // On failure *pReason (when given) says why.
    [[nodiscard]] int SaveBmp(
        const char* pszPath, const PackedDib& dib, FailReason* pReason = nullptr) const;

    // Writes the bitmap as SaveBmp writes what CaptureDib(bitmap, 0) captures, byte for byte,
    // without holding a copy of the picture: the rows go out in chunks of a few hundred
    // kilobytes. 0, with *pReason (when given) saying why, when a side has no pixels (TooSmall),
    // the picture does not fit a BMP file's sizes (TooLarge), the memory for a chunk cannot be
    // had, or the file cannot be written; the target is treated as by the other SaveBmp.
    [[nodiscard]] int SaveBmp(
        const char* pszPath, const Bitmap& bitmap, FailReason* pReason = nullptr) const;

    // Writes the picture as a baseline JFIF file at nQuality (0-100) with the library's default
    // settings for RGB input, through the JPEG row's writer of the table of formats. pErrorText is
    // emptied and, on failure, receives "Invalid input data" (bad quality, empty block, null or
    // empty path, a zero extent, a block too short for its rows or not uncompressed), "Cannot open
    // " and the path, "Invalid bitmap bit count", or the compressor's own message (a failed write,
    // no memory). Nonzero exactly when the file was written, put in place and pErrorText stayed
    // empty; without pErrorText, 0 and nothing done. Targets are treated as by SaveBmp; on failure
    // *pReason (when given) says why.
    [[nodiscard]] int SaveJpeg(const PackedDib& dib, int nQuality, const char* pszPath,
        std::string* pErrorText, FailReason* pReason = nullptr) const;

    // Fills the Height() top-down rows ppRows[0..] with Width() pixels of red, green, blue each
    // (sample row y is the block's row Height() - 1 - y). Accepts 1, 4, 8, 16, 24 and 32 bits.
    // nRowBytes is the size of one sample row and must hold 3 x Width() bytes. 1 when every row
    // was converted; 0 with "Invalid input data" or "Invalid bitmap bit count" in pErrorText
    // otherwise; without pErrorText, 0 and nothing converted.
    [[nodiscard]] int DibToRgbRows(
        const PackedDib& dib, int nRowBytes, std::uint8_t** ppRows, std::string* pErrorText) const;
};
