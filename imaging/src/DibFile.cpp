/*
 * Writes bitmaps and packed DIB blocks as BMP or JPEG files and converts between bottom-up
 * blue-green-red rows and top-down red-green-blue pictures. ReadDibLayout checks a block and works
 * out where its table and rows lie; DibToRgbRows reads the pixels by that layout, and SaveJpeg
 * sends its result on to the compressor. The BMP writers share the header helpers and
 * WritePictureFile, and as in SaveJpeg the target is replaced only once the writing has succeeded.
 * Size checks come before the arithmetic and the files that depend on them.
 */
#include "imaging/DibFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "DibLayout.h"
#include "PictureFile.h"
#include "formats/JpegCompress.h"
#include "imaging/PictureSamples.h"

namespace {

constexpr std::size_t kFileHeaderSize = 14;

// Writes the low byte first whatever the machine's own order, and drops the bits above 16. PutU32
// relies on that when it passes v whole: 0x01020304 is stored as 04 03 02 01.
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

// Colour table entries for a bit count: 2^bits up to 8 bits, none above.
std::size_t TableEntries(unsigned nBitCount)
{
    return nBitCount <= 8 ? std::size_t{1} << nBitCount : 0;
}

// True when rows of nStride bytes, nHeight of them, fit the 32-bit sizes of a BMP file.
bool FitsBmpFile(std::size_t nStride, std::size_t nHeight)
{
    // Dividing the limit avoids the product of stride and height, which might overflow. The room
    // for both headers is taken off first, so the size of the whole file fits its 32-bit field as
    // well. A height of 0 is answered before the division.
    constexpr std::size_t kMaxBlock = std::numeric_limits<std::uint32_t>::max() - kFileHeaderSize;
    return nHeight == 0 || nStride <= (kMaxBlock - PackedDib::kHeaderSize) / nHeight;
}

// The 14-byte file header: the file's size and where its rows start.
void PutFileHeader(std::uint8_t* p, std::size_t nFileSize, std::size_t nRowsAt)
{
    // Bytes 6 to 9 are reserved and not written here, so the caller has to hand over zeroed
    // memory.
    p[0] = 'B';
    p[1] = 'M';
    PutU32(&p[2], static_cast<std::uint32_t>(nFileSize));
    PutU32(&p[10], static_cast<std::uint32_t>(nRowsAt));
}

// The info header of a 24-bit picture of the bitmap's size with nImageSize bytes of rows; the
// fields not set stay as they are (zero).
void PutInfoHeader(std::uint8_t* p, const Bitmap& bitmap, std::size_t nImageSize)
{
    PutU32(&p[0], PackedDib::kHeaderSize);
    PutU32(&p[4], static_cast<std::uint32_t>(bitmap.Width()));
    // A positive height says that the bottom row comes first, which is the order a Bitmap's rows
    // are in. The compression field at 16 is among those left zero: uncompressed.
    PutU32(&p[8], static_cast<std::uint32_t>(bitmap.Height()));
    PutU16(&p[12], 1);  // planes
    PutU16(&p[14], 24);  // bits per pixel
    PutU32(&p[20], static_cast<std::uint32_t>(nImageSize));
}

// Replaces the picture file at pszPath with what write puts into the stream (false: a write
// failed, errno says why): 1, or 0 with the reason.
template <class Write> int WritePictureFile(const char* pszPath, FailReason& reason, Write write)
{
    // An early return leaves the target alone, as only Commit puts the new file in place. The
    // write callback reports failure by false and must leave errno from the failed call intact,
    // since it is read right after.
    CReplaceFile file;
    if (!file.Open(pszPath, PictureReplaceOptions())) {
        reason = FailReasonFromErrno(file.Error());
        return 0;
    }
    if (!write(file.Stream())) {
        reason = FailReasonFromErrno(errno);
        return 0;  // the destructor removes the partial file
    }
    if (!file.Commit()) {
        reason = FailReasonFromErrno(file.Error());
        return 0;
    }
    return 1;
}

bool IsAcceptedBitCount(unsigned nBitCount)
{
    switch (nBitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

// Red, green, blue of colour table entry nIndex (stored blue, green, red, unused).
void PutTableColour(std::uint8_t* pOut, const std::uint8_t* pTable, unsigned nIndex)
{
    // There is no bounds check here. The index has at most as many bits as a pixel, and
    // ReadDibLayout accepts a block only if it holds a full table for that bit count.
    const std::uint8_t* pEntry = pTable + std::size_t{4} * nIndex;
    pOut[0] = pEntry[2];
    pOut[1] = pEntry[1];
    pOut[2] = pEntry[0];
}

// One bottom-up row of the block as width pixels of red, green, blue.
void ConvertRow(const DibLayout& layout, const std::uint8_t* pTable, const std::uint8_t* pRow,
    std::uint8_t* pOut)
{
    const auto nWidth = static_cast<std::size_t>(layout.nWidth);
    for (std::size_t i = 0; i < nWidth; ++i, pOut += 3) {
        switch (layout.nBitCount) {
        case 1:
            // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted down by 7 - 2
            // = 5.
            PutTableColour(pOut, pTable, (pRow[i >> 3] >> (7 - (i & 7))) & 1U);
            break;
        case 4:
            // Even pixels are the high half of a byte, odd ones the low half: 0xA5 holds entry 10,
            // then entry 5.
            PutTableColour(pOut, pTable, (pRow[i >> 1] >> ((i & 1) != 0 ? 0 : 4)) & 15U);
            break;
        case 8:
            PutTableColour(pOut, pTable, pRow[i]);
            break;
        case 16: {
            // Put together from bytes, low one first, so that neither alignment nor the machine's
            // byte order matters.
            const auto v = static_cast<std::uint16_t>(pRow[2 * i] | (pRow[2 * i + 1] << 8));
            const std::array<std::uint8_t, 3> rgb = Expand555(v);
            std::memcpy(pOut, rgb.data(), 3);
            break;
        }
        default: {  // 24 and 32: blue, green, red (and one ignored byte)
            const std::uint8_t* pPixel = pRow + i * static_cast<std::size_t>(layout.nBitCount / 8);
            pOut[0] = pPixel[2];
            pOut[1] = pPixel[1];
            pOut[2] = pPixel[0];
            break;
        }
        }
    }
}

}  // namespace

DibCheck ReadDibLayout(const PackedDib& dib, DibLayout& layout)
{
    // Fills layout in step with the checks, so its contents count only when the result is Ok. The
    // order matters: each subtraction below is covered by a comparison made before it.
    const std::size_t nSize = dib.Bytes().size();
    // The block states its own header size, which may exceed kHeaderSize; the colour table starts
    // after the stated size.
    const std::size_t nHeaderSize = dib.HeaderSize();
    if (nSize < PackedDib::kHeaderSize || nHeaderSize < PackedDib::kHeaderSize
        || nHeaderSize > nSize)
        return DibCheck::InvalidInput;
    // Negative heights, which mark top-down blocks in the DIB format, are refused too, so the
    // readers can take the rows as bottom-up.
    if (dib.Width() <= 0 || dib.Height() <= 0)
        return DibCheck::InvalidInput;
    if (!IsAcceptedBitCount(dib.BitCount()))
        return DibCheck::InvalidBitCount;
    if (dib.Compression() != 0)
        return DibCheck::InvalidInput;

    layout.nWidth = dib.Width();
    layout.nHeight = dib.Height();
    layout.nBitCount = dib.BitCount();
    layout.nTableAt = nHeaderSize;
    const std::size_t nTableBytes = 4 * TableEntries(dib.BitCount());
    // Subtracting on the right cannot go below zero, as the header was found to fit. It also
    // ensures that nRowsAt is within the block for the row check below.
    if (nTableBytes > nSize - nHeaderSize)
        return DibCheck::InvalidInput;
    layout.nRowsAt = nHeaderSize + nTableBytes;
    // Bits per row rounded up to whole 32-bit units, then turned into bytes: 5 pixels of 24 bits
    // are 120 bits, (120 + 31) / 32 = 4 units, 16 bytes for 15 bytes of pixels.
    layout.nStride
        = (static_cast<std::size_t>(layout.nBitCount) * static_cast<std::size_t>(layout.nWidth)
              + 31)
        / 32 * 4;
    // Asks how many whole rows fit, rather than multiplying height by stride, which might
    // overflow. The stride is at least 4 because the width is at least 1. The last row needs its
    // filler too.
    if (static_cast<std::size_t>(layout.nHeight) > (nSize - layout.nRowsAt) / layout.nStride)
        return DibCheck::InvalidInput;
    return DibCheck::Ok;
}

std::array<std::uint8_t, 3> Expand555(std::uint16_t v)
{
    // The table is built at compile time. 0 stays 0, the steps from 1 to 30 become 8i + 8 (1 gives
    // 16, 30 gives 248), and 31 is set to 255 since 256 would not fit a byte. Bit 15 of v is
    // ignored: 0x7C00 and 0xFC00 both give 255, 0, 0.
    static constexpr auto kExpand = [] {
        std::array<std::uint8_t, 32> table{};
        table[1] = 16;
        for (unsigned i = 2; i < 31; ++i)
            table[i] = static_cast<std::uint8_t>(8 * i + 8);
        table[31] = 255;
        return table;
    }();
    return {kExpand[(v >> 10) & 31U], kExpand[(v >> 5) & 31U], kExpand[v & 31U]};
}

std::optional<PackedDib> CDibFile::CaptureDib(const Bitmap& bitmap, int nCompression) const
{
    if (nCompression != 0)
        return std::nullopt;
    const auto nWidth = static_cast<std::size_t>(bitmap.Width());
    const auto nHeight = static_cast<std::size_t>(bitmap.Height());
    // The bitmap's stride is used as the block's. ReadDibLayout computes the stride anew from the
    // width, so the two must agree: 3 bytes per pixel, rounded up to a multiple of 4.
    const std::size_t nStride = bitmap.Stride();
    if (!FitsBmpFile(nStride, nHeight))
        return std::nullopt;  // too large for the sizes of a BMP file
    const std::size_t nImageSize = nStride * nHeight;
    try {
        // Zeroed as a whole, because PutInfoHeader leaves some fields out and the row loop copies
        // no filler.
        std::vector<std::uint8_t> block(PackedDib::kHeaderSize + nImageSize, 0);
        PutInfoHeader(block.data(), bitmap, nImageSize);
        // Pixels only: the filler at the end of each row stays zero whatever the bitmap holds.
        for (std::size_t y = 0; nWidth != 0 && y < nHeight; ++y)
            std::memcpy(&block[PackedDib::kHeaderSize + y * nStride],
                bitmap.Row(static_cast<int>(y)), 3 * nWidth);
        return PackedDib(std::move(block));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

int CDibFile::SaveBmp(const char* pszPath, const PackedDib& dib, FailReason* pReason) const
{
    // Stands in when the caller wants no reason, so the code below can set one without testing the
    // pointer each time.
    FailReason unused = FailReason::None;
    FailReason& reason = pReason != nullptr ? *pReason : unused;
    reason = FailReason::None;
    const std::span<const std::uint8_t> block = dib.Bytes();
    if (block.size() < PackedDib::kHeaderSize
        || block.size() > std::numeric_limits<std::uint32_t>::max() - kFileHeaderSize) {
        reason = FailReason::TooLarge;
        return 0;
    }
    if (dib.Width() <= 0 || dib.Height() <= 0) {
        reason = FailReason::TooSmall;
        return 0;
    }
    // The rows follow the file header, the info header and the table: 14 + 40 + 1024 = 1078 for an
    // 8-bit block with a 40-byte header.
    const std::uint64_t nRowsAt
        = kFileHeaderSize + std::uint64_t{dib.HeaderSize()} + 4 * TableEntries(dib.BitCount());
    std::uint8_t fileHeader[kFileHeaderSize] = {};
    PutFileHeader(fileHeader, kFileHeaderSize + block.size(), nRowsAt);
    return WritePictureFile(pszPath, reason, [&](std::FILE* pStream) {
        // A BMP file is the file header followed by the packed block, so the block goes out
        // unchanged.
        return std::fwrite(fileHeader, 1, sizeof fileHeader, pStream) == sizeof fileHeader
            && std::fwrite(block.data(), 1, block.size(), pStream) == block.size();
    });
}

int CDibFile::SaveBmp(const char* pszPath, const Bitmap& bitmap, FailReason* pReason) const
{
    FailReason unused = FailReason::None;
    FailReason& reason = pReason != nullptr ? *pReason : unused;
    reason = FailReason::None;
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) {
        reason = FailReason::TooSmall;
        return 0;
    }
    const auto nWidth = static_cast<std::size_t>(bitmap.Width());
    const auto nHeight = static_cast<std::size_t>(bitmap.Height());
    const std::size_t nStride = bitmap.Stride();
    if (!FitsBmpFile(nStride, nHeight)) {
        reason = FailReason::TooLarge;
        return 0;
    }
    const std::size_t nImageSize = nStride * nHeight;
    constexpr std::size_t kHeadersSize = kFileHeaderSize + PackedDib::kHeaderSize;
    try {
        // The rows go out a few hundred kilobytes at a time (at least one row), each with its
        // filler zeroed whatever the bitmap holds there: the bytes CaptureDib would hold.
        constexpr std::size_t kChunkBytes = std::size_t{256} * 1024;
        // The extents were checked above, so the stride is not zero and the clamp's upper limit is
        // at least 1. A stride of 3000 gives 87 rows at a time, a picture of 50 such rows goes out
        // at once, and a row longer than the chunk size goes alone.
        const std::size_t nChunkRows = std::clamp<std::size_t>(kChunkBytes / nStride, 1, nHeight);
        // One buffer serves the headers first and the rows after, so it must hold the larger of
        // the two; a picture of one pixel needs less for its row than for its headers. It is
        // allocated before the file is opened, so running out of memory here leaves the disk
        // alone.
        std::vector<std::uint8_t> chunk(std::max(kHeadersSize, nChunkRows * nStride), 0);
        PutFileHeader(chunk.data(), kHeadersSize + nImageSize, kHeadersSize);
        PutInfoHeader(chunk.data() + kFileHeaderSize, bitmap, nImageSize);
        return WritePictureFile(pszPath, reason, [&](std::FILE* pStream) {
            // The headers have to be out before the loop starts, as the first rows overwrite them
            // in the buffer.
            bool bWritten = std::fwrite(chunk.data(), 1, kHeadersSize, pStream) == kHeadersSize;
            for (std::size_t y = 0; bWritten && y < nHeight; y += nChunkRows) {
                // The last chunk may be shorter: 100 rows in chunks of 87 go out as 87 and 13.
                const std::size_t nRows = std::min(nChunkRows, nHeight - y);
                for (std::size_t i = 0; i < nRows; ++i) {
                    std::uint8_t* pOut = chunk.data() + i * nStride;
                    std::memcpy(pOut, bitmap.Row(static_cast<int>(y + i)), 3 * nWidth);
                    std::memset(pOut + 3 * nWidth, 0, nStride - 3 * nWidth);
                }
                const std::size_t nBytes = nRows * nStride;
                bWritten = std::fwrite(chunk.data(), 1, nBytes, pStream) == nBytes;
            }
            return bWritten;
        });
    } catch (const std::bad_alloc&) {
        reason = FailReason::NoMemory;
        return 0;
    }
}

int CDibFile::SaveJpeg(const PackedDib& dib, int nQuality, const char* pszPath,
    std::string* pErrorText, FailReason* pReason) const
{
    FailReason unused = FailReason::None;
    FailReason& reason = pReason != nullptr ? *pReason : unused;
    // The default for the early returns that set nothing more precise. On success CompressJpeg's
    // result has replaced it by None.
    reason = FailReason::WriteError;
    if (pErrorText == nullptr)
        return 0;
    try {
        pErrorText->clear();
        if (nQuality < 0 || nQuality > 100 || dib.Empty() || pszPath == nullptr
            || *pszPath == '\0') {
            *pErrorText = kInvalidInput;
            return 0;
        }
        // Checked before any file exists: a zero extent (libjpeg writes no empty picture), a bit
        // count that cannot be converted, a block too short for its rows.
        DibLayout layout;
        if (const DibCheck check = ReadDibLayout(dib, layout); check != DibCheck::Ok) {
            *pErrorText = DibCheckText(check);
            reason = dib.Width() <= 0 || dib.Height() <= 0 ? FailReason::TooSmall
                                                           : FailReason::WriteError;
            return 0;
        }

        // Opened before the pixels are converted, so a target that cannot be written is found
        // before that work is done. Each return short of Commit lets the destructor drop the new
        // file.
        CReplaceFile file;
        if (!file.Open(pszPath, PictureReplaceOptions())) {
            *pErrorText = std::string("Cannot open ") + pszPath;
            reason = FailReasonFromErrno(file.Error());
            return 0;
        }
        // The block's rows as red, green, blue, top row first, for the JPEG row's writer.
        const std::unique_ptr<Picture> pPicture
            = Picture::Create({layout.nWidth, layout.nHeight, Channels::Rgb, 8});
        if (!pPicture) {
            *pErrorText = FailReasonText(FailReason::NoMemory);
            reason = FailReason::NoMemory;
            return 0;
        }
        // DibToRgbRows takes one pointer per row and the room in each, so it can fill the picture
        // directly without a second copy.
        std::vector<std::uint8_t*> vecRows(static_cast<std::size_t>(layout.nHeight));
        for (int y = 0; y < layout.nHeight; ++y)
            vecRows[static_cast<std::size_t>(y)] = pPicture->Row(y);
        if (DibToRgbRows(dib, static_cast<int>(pPicture->Stride()), vecRows.data(), pErrorText)
            == 0)
            return 0;
        WriteOptions options;
        options.nQuality = nQuality;
        std::string strMessage;
        // The compressor writes to the descriptor below the stream. Nothing has been put through
        // the stream itself, so no buffered bytes can end up among the JPEG data.
        reason = CompressJpeg(*pPicture, options, ::fileno(file.Stream()), &strMessage);
        if (reason != FailReason::None) {
            *pErrorText = strMessage.empty() ? FailReasonText(reason) : strMessage;
            return 0;  // the file's destructor drops what was written
        }
        if (!file.Commit()) {
            reason = FailReasonFromErrno(file.Error());
            *pErrorText = std::string("Cannot write ") + pszPath;
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        reason = FailReason::NoMemory;
        return 0;
    }
}

int CDibFile::DibToRgbRows(
    const PackedDib& dib, int nRowBytes, std::uint8_t** ppRows, std::string* pErrorText) const
{
    if (pErrorText == nullptr)
        return 0;
    try {
        DibLayout layout;
        // No room for a row is bad input, whatever the block's bit count.
        DibCheck check = nRowBytes <= 0 ? DibCheck::InvalidInput : ReadDibLayout(dib, layout);
        // Computed in 64 bits because three bytes per pixel can exceed an int: a width of
        // 800,000,000 needs 2,400,000,000. The row pointers themselves are not examined; ppRows
        // must hold one for each row of the block.
        if (check == DibCheck::Ok
            && (ppRows == nullptr || nRowBytes < 3 * std::int64_t{layout.nWidth}))
            check = DibCheck::InvalidInput;
        if (check != DibCheck::Ok) {
            *pErrorText = DibCheckText(check);
            return 0;
        }
        const std::uint8_t* pBlock = dib.Bytes().data();
        for (int y = 0; y < layout.nHeight; ++y) {
            // Stored rows run from the bottom up: in a block of 4 rows, output row 0 is read from
            // stored row 3.
            const std::size_t nRow = static_cast<std::size_t>(layout.nHeight - 1 - y);
            ConvertRow(layout, pBlock + layout.nTableAt,
                pBlock + layout.nRowsAt + nRow * layout.nStride, ppRows[y]);
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::unique_ptr<Bitmap> BitmapFromPicture(const Picture& picture) noexcept
{
    std::unique_ptr<Picture> pConverted;
    // Points at the caller's picture or at the converted copy. pConverted owns the copy and so has
    // to live as long as the loops below read through this pointer.
    const Picture* pRgb = &picture;
    if (picture.GetChannels() != Channels::Rgb || picture.Depth() != 8) {
        pConverted = ToRgb8(picture, 0xFFFFFF);
        if (!pConverted)
            return nullptr;
        pRgb = pConverted.get();
    }
    auto pBitmap = Bitmap::Create(pRgb->Width(), pRgb->Height());
    if (!pBitmap)
        return nullptr;
    const int nHeight = pRgb->Height();
    for (int y = 0; y < nHeight; ++y) {
        const std::uint8_t* pIn = pRgb->Row(y);
        // Mirrors the rows and, in the inner loop, swaps red and blue. PictureFromBitmap does the
        // same in the other direction, so a change to either order has to be made in both.
        std::uint8_t* pOut = pBitmap->Row(nHeight - 1 - y);
        for (int x = 0; x < pRgb->Width(); ++x, pIn += 3, pOut += 3) {
            pOut[0] = pIn[2];
            pOut[1] = pIn[1];
            pOut[2] = pIn[0];
        }
    }
    return pBitmap;
}

std::unique_ptr<Picture> PictureFromBitmap(const Bitmap& bitmap) noexcept
{
    // The result has the bitmap's size in 8-bit RGB, so the inner loop can copy three bytes per
    // pixel without converting.
    auto pPicture = Picture::Create({bitmap.Width(), bitmap.Height(), Channels::Rgb, 8});
    if (!pPicture)
        return nullptr;
    const int nHeight = bitmap.Height();
    for (int y = 0; y < nHeight; ++y) {
        const std::uint8_t* pIn = bitmap.Row(nHeight - 1 - y);
        std::uint8_t* pOut = pPicture->Row(y);
        for (int x = 0; x < bitmap.Width(); ++x, pIn += 3, pOut += 3) {
            pOut[0] = pIn[2];
            pOut[1] = pIn[1];
            pOut[2] = pIn[0];
        }
    }
    return pPicture;
}
