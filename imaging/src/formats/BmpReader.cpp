// SPDX-License-Identifier: GPL-3.0-or-later
// The BMP reader, glaro's own format: the Windows and OS/2 headers, palettes of 1, 2, 4 and 8
// bits (shorter than their depth allows, too), 16 and 32 bits with channel masks of any width
// and position (scaled to the full range: a 5-bit 31 is 255; masks wider than 8 bits give
// 16-bit samples), 24 bits, bottom-up and top-down rows, and RLE4/RLE8. Pixels a run-length
// file skips (by a delta, an early end of line or of the picture) take palette index 0, as
// Windows draws them. What the file does not hold in full, or holds in a way no writer makes,
// is refused before its pixels cost memory.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "formats/FileBytes.h"
#include "formats/FormatRows.h"

namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kRowBlockBytes = 256U << 10;  // stored rows read at once

enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitFields = 6,
};

// Which bit counts each compression takes; anything else is not a BMP any writer makes.
struct CodingRow {
    std::uint32_t nCompression;
    std::uint16_t arrBitCounts[6];
};
constexpr std::array kCodings = {
    CodingRow{kRgb, {1, 2, 4, 8, 16, 24}},
    CodingRow{kRgb, {32}},
    CodingRow{kRle8, {8}},
    CodingRow{kRle4, {4}},
    CodingRow{kBitFields, {16, 32}},
    CodingRow{kAlphaBitFields, {16, 32}},
};

bool CodingKnown(std::uint32_t nCompression, int nBitCount) noexcept
{
    for (const CodingRow& row : kCodings)
        if (row.nCompression == nCompression)
            for (const std::uint16_t nCount : row.arrBitCounts)
                if (nCount != 0 && nCount == nBitCount)
                    return true;
    return false;
}

std::uint32_t Le16(const std::uint8_t* p) noexcept
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
}
std::uint32_t Le32(const std::uint8_t* p) noexcept
{
    return Le16(p) | (Le16(p + 2) << 16);
}

// One channel's mask: where its bits start and how many there are.
struct Field {
    std::uint32_t nMask = 0;
    int nShift = 0;
    int nBits = 0;
};

bool MakeField(std::uint32_t nMask, Field& field) noexcept
{
    field = Field{nMask, nMask == 0 ? 0 : std::countr_zero(nMask), std::popcount(nMask)};
    // The bits must be contiguous.
    return nMask == 0 || ((nMask >> field.nShift) & ((nMask >> field.nShift) + 1)) == 0;
}

struct BmpHeader {
    long long nPixelsAt = 0;  // the file header's offset of the pixel data
    std::uint32_t nHeaderBytes = 0;
    int nWidth = 0;
    int nHeight = 0;
    bool bTopDown = false;
    int nBitCount = 0;
    std::uint32_t nCompression = kRgb;
    std::uint32_t nColoursUsed = 0;
    long long nPaletteAt = 0;
    int nPaletteEntryBytes = 4;
    Field fields[4];  // red, green, blue, alpha
};

// Reads and checks both headers and the masks. None, or why the file is refused.
FailReason ReadHeader(int fd, long long nFileSize, BmpHeader& header) noexcept
{
    std::uint8_t head[kFileHeaderBytes + 124 + 16] = {};
    const long long nHead = ReadSome(fd, 0, head, sizeof head);
    if (nHead < 0)
        return FailReason::NotReadable;
    if (nHead < static_cast<long long>(kFileHeaderBytes) + 4 || head[0] != 'B' || head[1] != 'M')
        return FailReason::NotPicture;
    header.nPixelsAt = Le32(head + 10);
    header.nHeaderBytes = Le32(head + 14);
    const std::uint32_t n = header.nHeaderBytes;
    // 12: OS/2 1.x; 16-64 apart from 40, 52 and 56: OS/2 2.x; 40-124: Windows 3 to V5.
    const bool bOs2v1 = n == 12;
    const bool bWindows = n == 40 || n == 52 || n == 56 || n == 108 || n == 124;
    const bool bOs2v2 = !bWindows && n >= 16 && n <= 64;
    if (!bOs2v1 && !bWindows && !bOs2v2)
        return FailReason::Damaged;
    if (kFileHeaderBytes + n > static_cast<std::size_t>(nHead))
        return FailReason::Damaged;  // the file ends inside its header
    const std::uint8_t* p = head + kFileHeaderBytes;
    int nPlanes = 0;
    if (bOs2v1) {
        header.nWidth = static_cast<int>(Le16(p + 4));
        header.nHeight = static_cast<int>(Le16(p + 6));
        nPlanes = static_cast<int>(Le16(p + 8));
        header.nBitCount = static_cast<int>(Le16(p + 10));
        header.nPaletteEntryBytes = 3;
    } else {
        header.nWidth = static_cast<int>(Le32(p + 4));
        const auto nHeight = static_cast<std::int32_t>(Le32(p + 8));
        if (nHeight == INT32_MIN)
            return FailReason::Damaged;
        header.bTopDown = nHeight < 0;
        header.nHeight = nHeight < 0 ? -nHeight : nHeight;
        nPlanes = static_cast<int>(Le16(p + 12));
        header.nBitCount = static_cast<int>(Le16(p + 14));
        header.nCompression = n >= 20 ? Le32(p + 16) : kRgb;
        header.nColoursUsed = n >= 36 ? Le32(p + 32) : 0;
    }
    if (header.nWidth <= 0 || header.nHeight <= 0 || nPlanes != 1)
        return FailReason::Damaged;
    if (bOs2v2 && (header.nCompression == 3 || header.nCompression == 4))
        return FailReason::Unsupported;  // OS/2's Huffman and RLE24 codings
    if (header.nCompression == kJpeg || header.nCompression == kPng)
        return FailReason::Unsupported;  // a JPEG or PNG stream inside
    if (header.nBitCount == 64)
        return FailReason::Unsupported;
    if (!CodingKnown(header.nCompression, header.nBitCount))
        return FailReason::Damaged;
    if (header.bTopDown && (header.nCompression == kRle4 || header.nCompression == kRle8))
        return FailReason::Damaged;

    std::uint32_t masks[4] = {};
    header.nPaletteAt = static_cast<long long>(kFileHeaderBytes + n);
    if (header.nCompression == kBitFields || header.nCompression == kAlphaBitFields) {
        const int nMasks = header.nCompression == kAlphaBitFields ? 4 : 3;
        if (n >= 52) {
            for (int i = 0; i < 3; ++i)
                masks[i] = Le32(p + 40 + 4 * i);
            if (n >= 56)
                masks[3] = Le32(p + 52);
        } else {
            // Masks after a 40-byte header.
            if (kFileHeaderBytes + n + 4U * unsigned(nMasks) > static_cast<std::size_t>(nHead))
                return FailReason::Damaged;
            for (int i = 0; i < nMasks; ++i)
                masks[i] = Le32(p + n + 4 * i);
            header.nPaletteAt += 4 * nMasks;
        }
    } else if (header.nBitCount == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    } else if (header.nBitCount == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
    }
    std::uint32_t nAll = 0;
    for (int i = 0; i < 4; ++i) {
        if (!MakeField(masks[i], header.fields[i]) || (nAll & masks[i]) != 0)
            return FailReason::Damaged;
        nAll |= masks[i];
    }
    if (header.nBitCount == 16 && (nAll >> 16) != 0)
        return FailReason::Damaged;
    if (header.nBitCount <= 8) {
        const std::uint32_t nMax = 1U << header.nBitCount;
        if (header.nColoursUsed > nMax)
            return FailReason::Damaged;  // a palette larger than the depth allows
        if (header.nColoursUsed == 0)
            header.nColoursUsed = nMax;
    }
    if (header.nPixelsAt < header.nPaletteAt || header.nPixelsAt >= nFileSize)
        return FailReason::Damaged;
    return FailReason::None;
}

struct Palette {
    std::uint8_t rgb[256][3] = {};  // indices past the file's palette are black
};

// The palette's entries as far as the file holds them before the pixel data.
bool ReadPalette(int fd, const BmpHeader& header, Palette& palette) noexcept
{
    const long long nRoom = (header.nPixelsAt - header.nPaletteAt) / header.nPaletteEntryBytes;
    const auto nEntries = static_cast<std::size_t>(
        std::min<long long>(nRoom, static_cast<long long>(header.nColoursUsed)));
    std::uint8_t bytes[256 * 4];
    if (!ReadAt(fd, header.nPaletteAt, bytes, nEntries * std::size_t(header.nPaletteEntryBytes)))
        return false;
    for (std::size_t i = 0; i < nEntries; ++i) {
        const std::uint8_t* pEntry = bytes + i * std::size_t(header.nPaletteEntryBytes);
        palette.rgb[i][0] = pEntry[2];
        palette.rgb[i][1] = pEntry[1];
        palette.rgb[i][2] = pEntry[0];
    }
    return true;
}

// A field's bits of nValue on the scale 0-nMax, rounded.
std::uint32_t Scaled(const Field& field, std::uint32_t nValue, std::uint32_t nMax) noexcept
{
    if (field.nBits == 0)
        return 0;
    const std::uint64_t nTop = field.nBits >= 32 ? 0xFFFFFFFFULL : (1ULL << field.nBits) - 1;
    const std::uint64_t v = (nValue & field.nMask) >> field.nShift;
    return static_cast<std::uint32_t>((v * nMax + nTop / 2) / nTop);
}

PictureShape ShapeOf(const BmpHeader& header) noexcept
{
    PictureShape shape;
    shape.nWidth = header.nWidth;
    shape.nHeight = header.nHeight;
    const bool bFields = header.nBitCount == 16 || header.nBitCount == 32;
    shape.channels = bFields && header.fields[3].nBits > 0 ? Channels::Rgba : Channels::Rgb;
    shape.nDepth = 8;
    if (bFields)
        for (const Field& field : header.fields)
            if (field.nBits > 8)
                shape.nDepth = 16;
    return shape;
}

// One stored row (its bytes as in the file) into the picture's row.
void ConvertRow(const BmpHeader& header, const Palette& palette, const PictureShape& shape,
    const std::uint8_t* pStored, std::uint8_t* pRow) noexcept
{
    const int nWidth = header.nWidth;
    const int nBits = header.nBitCount;
    if (nBits <= 8) {
        const int nPerByte = 8 / nBits;
        const unsigned nIndexMask = (1U << nBits) - 1;
        for (int x = 0; x < nWidth; ++x) {
            const int nShift = 8 - nBits * (x % nPerByte + 1);
            const unsigned i = (pStored[x / nPerByte] >> nShift) & nIndexMask;
            std::memcpy(pRow + 3 * std::size_t(x), palette.rgb[i], 3);
        }
        return;
    }
    if (nBits == 24) {
        for (int x = 0; x < nWidth; ++x) {
            pRow[3 * x] = pStored[3 * x + 2];
            pRow[3 * x + 1] = pStored[3 * x + 1];
            pRow[3 * x + 2] = pStored[3 * x];
        }
        return;
    }
    const int nChannels = ChannelCount(shape.channels);
    const std::uint32_t nMax = shape.nDepth == 16 ? 65535 : 255;
    for (int x = 0; x < nWidth; ++x) {
        const std::uint32_t nValue
            = nBits == 16 ? Le16(pStored + 2 * std::size_t(x)) : Le32(pStored + 4 * std::size_t(x));
        for (int c = 0; c < nChannels; ++c) {
            const std::uint32_t v = Scaled(header.fields[c], nValue, nMax);
            if (shape.nDepth == 16) {
                const auto v16 = static_cast<std::uint16_t>(v);
                std::memcpy(pRow + 2 * std::size_t(x * nChannels + c), &v16, 2);
            } else {
                pRow[std::size_t(x * nChannels + c)] = static_cast<std::uint8_t>(v);
            }
        }
    }
}

FailReason ReadPlainRows(int fd, long long nFileSize, const BmpHeader& header,
    const Palette& palette, const ReadLimits& limits, IPictureSink& sink)
{
    const PictureShape shape = ShapeOf(header);
    const std::size_t nStride
        = ((std::size_t(header.nWidth) * std::size_t(header.nBitCount) + 31) / 32) * 4;
    const std::size_t nLastRow
        = (std::size_t(header.nWidth) * std::size_t(header.nBitCount) + 7) / 8;
    // Rows are read a block at a time, in the order they go out: from the file's end for
    // bottom-up rows.
    const int nBlockRows = static_cast<int>(
        std::clamp<std::size_t>(kRowBlockBytes / nStride, 1, std::size_t(header.nHeight)));
    const std::size_t nBlockBytes = nStride * std::size_t(nBlockRows);
    if (const FailReason reason = CheckShape(shape, nBlockBytes, limits);
        reason != FailReason::None)
        return reason;
    // Every row must be in the file (the last one may lack its filler).
    const auto nNeeded
        = static_cast<long long>(nStride * std::size_t(header.nHeight - 1) + nLastRow);
    if (nNeeded > nFileSize - header.nPixelsAt)
        return FailReason::Damaged;
    std::vector<std::uint8_t> block(nBlockBytes);
    if (const FailReason reason = sink.Begin(shape, block.size(), limits);
        reason != FailReason::None)
        return reason;
    int nFirst = 0;  // the stored rows in the block: nFirst to nFirst + nRows - 1
    int nRows = 0;
    DecodeBegan(limits);
    for (int y = 0; y < header.nHeight; ++y) {
        if (StopAsked(limits))
            return FailReason::Damaged;
        const int nStoredRow = header.bTopDown ? y : header.nHeight - 1 - y;
        if (nStoredRow < nFirst || nStoredRow >= nFirst + nRows) {
            nFirst = header.bTopDown ? nStoredRow : std::max(0, nStoredRow - nBlockRows + 1);
            nRows = std::min(nBlockRows, header.nHeight - nFirst);
            const long long nAt = header.nPixelsAt + static_cast<long long>(nStride) * nFirst;
            const auto nWant = nStride * std::size_t(nRows - 1) + nLastRow;
            if (ReadSome(fd, nAt, block.data(), nStride * std::size_t(nRows))
                < static_cast<long long>(nWant))
                return FailReason::Damaged;
        }
        ConvertRow(header, palette, shape,
            block.data() + nStride * std::size_t(nStoredRow - nFirst), sink.NextRow());
        sink.RowDone();
    }
    return FailReason::None;
}

// The palette indices of a run-length picture, bottom row first; a row no code reached has no
// storage (all index 0), so what is held grows with what the file holds.
class CIndexRows {
public:
    CIndexRows(int nWidth, int nHeight) : m_nWidth(nWidth), m_rows(std::size_t(nHeight)) {}
    void Put(int x, int y, std::uint8_t nIndex)
    {
        if (x >= m_nWidth)
            return;  // a run past the end of its row is cut there
        std::vector<std::uint8_t>& row = m_rows[std::size_t(y)];
        if (row.empty())
            row.resize(std::size_t(m_nWidth));
        row[std::size_t(x)] = nIndex;
    }
    [[nodiscard]] const std::vector<std::uint8_t>& Row(int y) const
    {
        return m_rows[std::size_t(y)];
    }

private:
    int m_nWidth;
    std::vector<std::vector<std::uint8_t>> m_rows;
};

// Decodes RLE4/RLE8 codes into rows. Damaged when the data ends before the end-of-picture code
// while rows are still to come.
FailReason DecodeRunLengths(CFileCursor& cursor, const BmpHeader& header, CIndexRows& rows)
{
    const bool b4 = header.nCompression == kRle4;
    int x = 0;
    int y = 0;
    std::uint8_t data[256];
    while (y < header.nHeight) {
        std::uint8_t nCount = 0;
        std::uint8_t nCode = 0;
        if (!cursor.Next(nCount) || !cursor.Next(nCode))
            return FailReason::Damaged;
        if (nCount > 0) {  // a run of one index, or of two alternating ones
            for (int i = 0; i < nCount; ++i, ++x)
                rows.Put(x, y, b4 ? std::uint8_t(i % 2 == 0 ? nCode >> 4 : nCode & 15) : nCode);
            continue;
        }
        switch (nCode) {
        case 0:  // end of line
            x = 0;
            ++y;
            break;
        case 1:  // end of picture
            return FailReason::None;
        case 2: {  // move right and up
            std::uint8_t dx = 0;
            std::uint8_t dy = 0;
            if (!cursor.Next(dx) || !cursor.Next(dy))
                return FailReason::Damaged;
            x = std::min(x + dx, header.nWidth);
            y += dy;
            break;
        }
        default: {  // nCode indices as they are, padded to whole 16-bit words
            const std::size_t nBytes = b4 ? (nCode + 1U) / 2U : nCode;
            if (!cursor.Take(data, nBytes + nBytes % 2))
                return FailReason::Damaged;
            for (int i = 0; i < nCode; ++i, ++x)
                rows.Put(x, y,
                    b4 ? std::uint8_t(i % 2 == 0 ? data[i / 2] >> 4 : data[i / 2] & 15) : data[i]);
            break;
        }
        }
    }
    return FailReason::None;
}

FailReason ReadRunLengthRows(int fd, long long nFileSize, const BmpHeader& header,
    const Palette& palette, const ReadLimits& limits, IPictureSink& sink)
{
    const PictureShape shape = ShapeOf(header);
    if (const FailReason reason = CheckShape(shape, 0, limits); reason != FailReason::None)
        return reason;
    // The codes are decoded before the first row is given: a damaged file gives none.
    CIndexRows rows(header.nWidth, header.nHeight);
    CFileCursor cursor(fd, header.nPixelsAt, nFileSize);
    if (const FailReason reason = DecodeRunLengths(cursor, header, rows);
        reason != FailReason::None)
        return reason;
    const std::size_t nIndexBytes = std::size_t(header.nWidth) * std::size_t(header.nHeight);
    if (const FailReason reason = sink.Begin(shape, nIndexBytes, limits);
        reason != FailReason::None)
        return reason;
    const std::vector<std::uint8_t> zeros(std::size_t(header.nWidth));
    DecodeBegan(limits);
    for (int y = 0; y < header.nHeight; ++y) {
        if (StopAsked(limits))
            return FailReason::Damaged;
        const std::vector<std::uint8_t>& row = rows.Row(header.nHeight - 1 - y);
        const std::uint8_t* pIndices = row.empty() ? zeros.data() : row.data();
        std::uint8_t* pOut = sink.NextRow();
        for (int x = 0; x < header.nWidth; ++x)
            std::memcpy(pOut + 3 * std::size_t(x), palette.rgb[pIndices[x]], 3);
        sink.RowDone();
    }
    return FailReason::None;
}

FailReason ReadBmpFile(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    const long long nFileSize = FileSizeOf(fd);
    if (nFileSize < 0)
        return FailReason::NotReadable;
    BmpHeader header;
    if (const FailReason reason = ReadHeader(fd, nFileSize, header); reason != FailReason::None)
        return reason;
    Palette palette;
    if (header.nBitCount <= 8 && !ReadPalette(fd, header, palette))
        return FailReason::Damaged;
    if (header.nCompression == kRle4 || header.nCompression == kRle8)
        return ReadRunLengthRows(fd, nFileSize, header, palette, limits, sink);
    return ReadPlainRows(fd, nFileSize, header, palette, limits, sink);
}

}  // namespace

bool LooksLikeBmp(const std::uint8_t* pHead, std::size_t nHead) noexcept
{
    if (nHead < kFileHeaderBytes + 4 || pHead[0] != 'B' || pHead[1] != 'M')
        return false;
    const std::uint32_t nHeaderBytes = Le32(pHead + kFileHeaderBytes);
    return nHeaderBytes >= 12 && nHeaderBytes <= 1024;
}

ReadOutcome ReadBmp(int fd, const ReadLimits& limits, IPictureSink& sink) noexcept
{
    ReadOutcome outcome;
    try {
        outcome.reason = ReadBmpFile(fd, limits, sink);
    } catch (const std::bad_alloc&) {
        outcome.reason = FailReason::NoMemory;
    }
    return outcome;
}
