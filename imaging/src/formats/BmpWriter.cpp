// SPDX-License-Identifier: GPL-3.0-or-later
// The BMP row's writer: 24-bit uncompressed rows, bottom-up, blue, green, red, each padded to a
// multiple of four bytes; the bytes CDibFile::SaveBmp writes for the same picture's bitmap.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "formats/FormatRows.h"
#include "formats/WriterSupport.h"
#include "imaging/Bitmap.h"
#include "imaging/PictureSamples.h"

namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;
constexpr std::size_t kChunkBytes = std::size_t{256} * 1024;

void PutU16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t v)
{
    PutU16(p, v);
    PutU16(p + 2, v >> 16);
}

// One row of red, green, blue pixels as blue, green, red, from byte nFrom on; the two rows never
// overlap.
void RgbToBgrPlain(const std::uint8_t* __restrict pIn, std::uint8_t* __restrict pOut,
    std::size_t nFrom, std::size_t nBytes)
{
    for (std::size_t x = nFrom; x < nBytes; x += 3) {
        pOut[x] = pIn[x + 2];
        pOut[x + 1] = pIn[x + 1];
        pOut[x + 2] = pIn[x];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Five pixels at a time with one byte shuffle: each store's sixteenth byte is the next pixel's
// first, which the next store (or the plain tail) writes again.
__attribute__((target("ssse3"))) void RgbToBgrSsse3(
    const std::uint8_t* pIn, std::uint8_t* pOut, std::size_t nBytes)
{
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::size_t x = 0;
    for (; x + 16 <= nBytes; x += 15)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + x),
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + x)), swap));
    RgbToBgrPlain(pIn, pOut, x, nBytes);
}
#endif

void RgbToBgr(const std::uint8_t* pIn, std::uint8_t* pOut, std::size_t nWidth)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool s_bSsse3 = __builtin_cpu_supports("ssse3") != 0;
    if (s_bSsse3) {
        RgbToBgrSsse3(pIn, pOut, 3 * nWidth);
        return;
    }
#endif
    RgbToBgrPlain(pIn, pOut, 0, 3 * nWidth);
}

FailReason WriteRgb(const Picture& picture, int fd)
{
    const auto nWidth = static_cast<std::size_t>(picture.Width());
    const auto nHeight = static_cast<std::size_t>(picture.Height());
    const std::size_t nStride = Bitmap::StrideFor(static_cast<std::uint32_t>(nWidth));
    constexpr std::size_t kHeaders = kFileHeaderBytes + kInfoHeaderBytes;
    constexpr std::size_t kMaxRows = std::numeric_limits<std::uint32_t>::max() - kHeaders;
    if (nStride > kMaxRows / nHeight)
        return FailReason::TooLarge;  // beyond the 32-bit sizes of a BMP file
    const std::size_t nImageSize = nStride * nHeight;

    // The rows go out a few hundred kilobytes at a time (at least one row), bottom row first.
    const std::size_t nChunkRows = std::clamp<std::size_t>(kChunkBytes / nStride, 1, nHeight);
    std::vector<std::uint8_t> chunk(std::max(kHeaders, nChunkRows * nStride), 0);
    std::uint8_t* p = chunk.data();
    p[0] = 'B';
    p[1] = 'M';
    PutU32(&p[2], static_cast<std::uint32_t>(kHeaders + nImageSize));
    PutU32(&p[10], static_cast<std::uint32_t>(kHeaders));
    p += kFileHeaderBytes;
    PutU32(&p[0], kInfoHeaderBytes);
    PutU32(&p[4], static_cast<std::uint32_t>(nWidth));
    PutU32(&p[8], static_cast<std::uint32_t>(nHeight));
    PutU16(&p[12], 1);  // planes
    PutU16(&p[14], 24);  // bits per pixel
    PutU32(&p[20], static_cast<std::uint32_t>(nImageSize));
    if (const FailReason reason = WriteAllToFd(fd, chunk.data(), kHeaders);
        reason != FailReason::None)
        return reason;
    std::fill(chunk.begin(), chunk.end(), 0);
    for (std::size_t y = 0; y < nHeight; y += nChunkRows) {
        const std::size_t nRows = std::min(nChunkRows, nHeight - y);
        for (std::size_t i = 0; i < nRows; ++i)
            RgbToBgr(picture.Row(static_cast<int>(nHeight - 1 - (y + i))),
                chunk.data() + i * nStride, nWidth);
        if (const FailReason reason = WriteAllToFd(fd, chunk.data(), nRows * nStride);
            reason != FailReason::None)
            return reason;
    }
    return FailReason::None;
}

}  // namespace

FailReason WriteBmp(const Picture& picture, const WriteOptions& options, int fd) noexcept
{
    if (picture.Width() <= 0 || picture.Height() <= 0)
        return FailReason::TooSmall;
    try {
        if (picture.GetChannels() == Channels::Rgb && picture.Depth() == 8)
            return WriteRgb(picture, fd);
        const std::unique_ptr<Picture> pRgb = ToRgb8(picture, options.nBackground);
        return pRgb ? WriteRgb(*pRgb, fd) : FailReason::NoMemory;
    } catch (const std::bad_alloc&) {
        return FailReason::NoMemory;
    }
}
