// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF row of the table of formats, through libtiff: the first page, in bands of strips or
// tiles (every plane of a band before its rows go out), so only one band is held besides the
// sink's rows. Grey (1, 2, 4, 8 and 16 bits), palette (1-8 bits), RGB and CMYK (8 and 16 bits),
// JPEG-coded YCbCr (turned to RGB by the codec), with an alpha sample. CMYK becomes sRGB through
// its own CMYK ICC profile with LittleCMS (CCmykToSrgb), or by the plain formula
// R = (1 - C)(1 - K) (and so on) without a usable one; its ICC bytes are kept in the outcome.
// Associated alpha is made straight. The first page's metadata: its EXIF fields (through Exiv2,
// from a copy of the file of at most 256 MiB), XMP packet and IPTC records.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <tiffio.h>

#include "formats/FormatRows.h"
#include "formats/ReaderInput.h"
#include "imaging/ColourConversion.h"
#include "imaging/MetadataEdit.h"

namespace {

// The open file behind libtiff's client procedures: read with pread at its own offset.
struct TiffInput {
    int fd = -1;
    long long nSize = 0;
    long long nOffset = 0;
    bool bDirectoryRead = false;  // from then on, a library message means lost data
    bool bDamage = false;
};

tmsize_t TiffRead(thandle_t pUser, void* pBuffer, tmsize_t nBytes)
{
    auto* pInput = static_cast<TiffInput*>(pUser);
    tmsize_t nDone = 0;
    while (nDone < nBytes) {
        const ssize_t n = ::pread(pInput->fd, static_cast<char*>(pBuffer) + nDone,
            static_cast<std::size_t>(nBytes - nDone), static_cast<off_t>(pInput->nOffset));
        if (n <= 0)
            break;
        nDone += n;
        pInput->nOffset += n;
    }
    return nDone;
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t TiffSeek(thandle_t pUser, toff_t nOffset, int nWhence)
{
    auto* pInput = static_cast<TiffInput*>(pUser);
    long long nBase = 0;
    if (nWhence == SEEK_CUR)
        nBase = pInput->nOffset;
    else if (nWhence == SEEK_END)
        nBase = pInput->nSize;
    const long long nNew = nBase + static_cast<long long>(nOffset);
    if (nNew < 0)
        return static_cast<toff_t>(-1);
    pInput->nOffset = nNew;
    return static_cast<toff_t>(nNew);
}

int TiffCloseInput(thandle_t)
{
    return 0;
}

toff_t TiffSize(thandle_t pUser)
{
    return static_cast<toff_t>(static_cast<TiffInput*>(pUser)->nSize);
}

int TiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffError(TIFF*, void* pUser, const char*, const char*, va_list)
{
    static_cast<TiffInput*>(pUser)->bDamage = true;
    return 1;  // handled: nothing reaches the terminal
}

int TiffWarning(TIFF*, void* pUser, const char*, const char*, va_list)
{
    auto* pInput = static_cast<TiffInput*>(pUser);
    if (pInput->bDirectoryRead)
        pInput->bDamage = true;  // a codec's warning while decoding: pixels were lost
    return 1;
}

struct TiffFree {
    void operator()(TIFF* p) const noexcept { TIFFClose(p); }
};
struct TiffOptionsFree {
    void operator()(TIFFOpenOptions* p) const noexcept { TIFFOpenOptionsFree(p); }
};

constexpr std::uint16_t kPhotometricLinearRaw = 34892;  // a DNG's demosaiced raw data

enum class Colour : std::uint8_t { Grey, GreyInverted, Rgb, Palette, Cmyk };

// What the first directory says about the samples, and how they become the picture's.
struct Layout {
    std::uint32_t nWidth = 0;
    std::uint32_t nHeight = 0;
    int nBits = 8;
    int nSamples = 1;  // per pixel, extra samples included
    bool bSeparate = false;  // one plane per sample
    Colour colour = Colour::Grey;
    int nColourSamples = 1;
    int nAlphaSample = -1;  // index of the alpha sample, -1 for none
    bool bAssociated = false;
    const std::uint16_t* pMap[3] = {};  // the palette's red, green, blue
};

// Sample i of a row of nBits samples (1, 2, 4, 8: first sample in the high bits; 16: native).
unsigned SampleAt(const std::uint8_t* pRow, std::size_t i, int nBits) noexcept
{
    switch (nBits) {
    case 16: {
        std::uint16_t n = 0;
        std::memcpy(&n, pRow + 2 * i, 2);
        return n;
    }
    case 8:
        return pRow[i];
    default: {
        const std::size_t nBit = i * static_cast<std::size_t>(nBits);
        const unsigned nByte = pRow[nBit / 8];
        const unsigned nShift = 8 - static_cast<unsigned>(nBits) - nBit % 8;
        return (nByte >> nShift) & ((1u << nBits) - 1);
    }
    }
}

FailReason ReadLayout(TIFF* pTiff, Layout& layout) noexcept
{
    std::uint16_t nBits = 1, nSamples = 1, nPlanar = PLANARCONFIG_CONTIG,
                  nFormat = SAMPLEFORMAT_UINT;
    std::uint16_t nPhotometric = 0, nCompression = COMPRESSION_NONE;
    if (TIFFGetField(pTiff, TIFFTAG_IMAGEWIDTH, &layout.nWidth) != 1
        || TIFFGetField(pTiff, TIFFTAG_IMAGELENGTH, &layout.nHeight) != 1)
        return FailReason::Damaged;
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_BITSPERSAMPLE, &nBits);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_SAMPLESPERPIXEL, &nSamples);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_PLANARCONFIG, &nPlanar);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_SAMPLEFORMAT, &nFormat);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_COMPRESSION, &nCompression);
    if (TIFFGetField(pTiff, TIFFTAG_PHOTOMETRIC, &nPhotometric) != 1)
        nPhotometric = nSamples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (TIFFIsCODECConfigured(nCompression) == 0)
        return FailReason::Unsupported;
    if (nFormat != SAMPLEFORMAT_UINT || nSamples < 1)
        return FailReason::Unsupported;
    layout.nBits = nBits;
    layout.nSamples = nSamples;
    layout.bSeparate = nPlanar == PLANARCONFIG_SEPARATE && nSamples > 1;

    switch (nPhotometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        layout.colour
            = nPhotometric == PHOTOMETRIC_MINISWHITE ? Colour::GreyInverted : Colour::Grey;
        layout.nColourSamples = 1;
        if (nBits != 1 && nBits != 2 && nBits != 4 && nBits != 8 && nBits != 16)
            return FailReason::Unsupported;
        break;
    case PHOTOMETRIC_PALETTE:
        layout.colour = Colour::Palette;
        layout.nColourSamples = 1;
        if (nBits != 1 && nBits != 2 && nBits != 4 && nBits != 8)
            return FailReason::Unsupported;
        if (TIFFGetField(pTiff, TIFFTAG_COLORMAP, &layout.pMap[0], &layout.pMap[1], &layout.pMap[2])
            != 1)
            return FailReason::Damaged;
        break;
    case PHOTOMETRIC_YCBCR:
        // Only the JPEG codec turns YCbCr into RGB for us; other YCbCr layouts are not read.
        if (nCompression != COMPRESSION_JPEG || layout.bSeparate)
            return FailReason::Unsupported;
        if (TIFFSetField(pTiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1)
            return FailReason::Unsupported;
        [[fallthrough]];
    case PHOTOMETRIC_RGB:
        layout.colour = Colour::Rgb;
        layout.nColourSamples = 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t nInkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(pTiff, TIFFTAG_INKSET, &nInkSet);
        if (nInkSet != INKSET_CMYK)
            return FailReason::Unsupported;
        layout.colour = Colour::Cmyk;
        layout.nColourSamples = 4;
        break;
    }
    default:
        return FailReason::Unsupported;
    }
    if (layout.colour != Colour::Grey && layout.colour != Colour::GreyInverted
        && layout.colour != Colour::Palette && nBits != 8 && nBits != 16)
        return FailReason::Unsupported;
    if (nSamples < layout.nColourSamples)
        return FailReason::Damaged;

    std::uint16_t nExtra = 0;
    std::uint16_t* pExtra = nullptr;
    if (TIFFGetField(pTiff, TIFFTAG_EXTRASAMPLES, &nExtra, &pExtra) == 1 && pExtra != nullptr) {
        for (std::uint16_t i = 0; i < nExtra; ++i) {
            if (pExtra[i] == EXTRASAMPLE_ASSOCALPHA || pExtra[i] == EXTRASAMPLE_UNASSALPHA) {
                const int nIndex = nSamples - nExtra + i;
                if (nIndex >= layout.nColourSamples) {
                    layout.nAlphaSample = nIndex;
                    layout.bAssociated = pExtra[i] == EXTRASAMPLE_ASSOCALPHA;
                }
                break;
            }
        }
    }
    return FailReason::None;
}

PictureShape ShapeOf(const Layout& layout) noexcept
{
    PictureShape shape;
    shape.nWidth = static_cast<int>(std::min<std::uint32_t>(layout.nWidth, 0x7FFFFFFF));
    shape.nHeight = static_cast<int>(std::min<std::uint32_t>(layout.nHeight, 0x7FFFFFFF));
    const bool bGrey = layout.colour == Colour::Grey || layout.colour == Colour::GreyInverted;
    const bool bAlpha = layout.nAlphaSample >= 0;
    shape.channels = bGrey ? (bAlpha ? Channels::GreyAlpha : Channels::Grey)
                           : (bAlpha ? Channels::Rgba : Channels::Rgb);
    shape.nDepth = layout.nBits == 16 ? 16 : 8;
    return shape;
}

// The most a codec's bytes can grow to when decoded; 0 for no known bound.
std::uint64_t MaxExpansion(std::uint16_t nCompression) noexcept
{
    switch (nCompression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;  // two bytes repeat one up to 128 times
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;
    case COMPRESSION_LZW:
        return 4096;  // one 9-12 bit code stands for at most 4094 bytes
    default:
        return 0;
    }
}

// Every strip or tile lies inside the file, and holds bytes enough for the rows it claims: an
// uncompressed one all of them, a compressed one what its codec could grow to at most.
bool StripsHoldTheirRows(TIFF* pTiff, const Layout& layout, long long nFileSize) noexcept
{
    const bool bTiled = TIFFIsTiled(pTiff) != 0;
    const std::uint32_t nStriles = bTiled ? TIFFNumberOfTiles(pTiff) : TIFFNumberOfStrips(pTiff);
    if (nStriles == 0)
        return false;
    std::uint16_t nCompression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_COMPRESSION, &nCompression);
    const std::uint64_t nExpansion = MaxExpansion(nCompression);
    std::uint32_t nRowsPerStrip = layout.nHeight;
    if (!bTiled)
        TIFFGetFieldDefaulted(pTiff, TIFFTAG_ROWSPERSTRIP, &nRowsPerStrip);
    nRowsPerStrip = std::clamp<std::uint32_t>(nRowsPerStrip, 1, layout.nHeight);
    const std::uint32_t nStripsPerPlane = (layout.nHeight - 1) / nRowsPerStrip + 1;
    const auto nSize = static_cast<std::uint64_t>(nFileSize);
    for (std::uint32_t i = 0; i < nStriles; ++i) {
        int nError = 0;
        const std::uint64_t nOffset = TIFFGetStrileOffsetWithErr(pTiff, i, &nError);
        const std::uint64_t nBytes
            = nError == 0 ? TIFFGetStrileByteCountWithErr(pTiff, i, &nError) : 0;
        if (nError != 0 || nOffset > nSize || nBytes > nSize - nOffset)
            return false;
        if (nExpansion == 0)
            continue;
        std::uint64_t nDecoded = 0;
        if (bTiled) {
            nDecoded = TIFFTileSize64(pTiff);
        } else {
            const std::uint32_t nStrip = i % nStripsPerPlane;
            const std::uint32_t nRows
                = std::min(nRowsPerStrip, layout.nHeight - nStrip * nRowsPerStrip);
            nDecoded = TIFFVStripSize64(pTiff, nRows);
        }
        if (nBytes > UINT64_MAX / nExpansion || nBytes * nExpansion < nDecoded)
            return false;
    }
    return true;
}

// One band of rows (a strip's or a row of tiles' height), every plane of it decoded.
class CBandReader {
public:
    CBandReader(TIFF* pTiff, const Layout& layout) noexcept : m_pTiff(pTiff), m_layout(layout) {}

    // Sizes the band; false when a size does not fit or is refused.
    bool Plan() noexcept
    {
        m_bTiled = TIFFIsTiled(m_pTiff) != 0;
        const int nPlaneSamples = m_layout.bSeparate ? 1 : m_layout.nSamples;
        m_nPlanes = m_layout.bSeparate ? m_layout.nSamples : 1;
        if (m_bTiled) {
            if (TIFFGetField(m_pTiff, TIFFTAG_TILEWIDTH, &m_nTileWidth) != 1
                || TIFFGetField(m_pTiff, TIFFTAG_TILELENGTH, &m_nBandRows) != 1 || m_nTileWidth == 0
                || m_nBandRows == 0)
                return false;
            m_nTileBytes = static_cast<std::size_t>(TIFFTileSize64(m_pTiff));
            m_nTileRowBytes = static_cast<std::size_t>(TIFFTileRowSize64(m_pTiff));
            if (m_nTileBytes == 0 || m_nTileRowBytes == 0)
                return false;
        } else {
            std::uint32_t nRowsPerStrip = 0;
            TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_ROWSPERSTRIP, &nRowsPerStrip);
            m_nBandRows = std::clamp<std::uint32_t>(nRowsPerStrip, 1, m_layout.nHeight);
        }
        m_nBandRows = std::min(m_nBandRows, m_layout.nHeight);
        m_nRowBytes
            = (static_cast<std::size_t>(m_layout.nWidth) * nPlaneSamples * m_layout.nBits + 7) / 8;
        // Tiles reach past the right edge: the band's rows hold whole tiles.
        if (m_bTiled) {
            const std::size_t nAcross = (m_layout.nWidth + m_nTileWidth - 1) / m_nTileWidth;
            m_nRowBytes = std::max(m_nRowBytes, nAcross * m_nTileRowBytes);
        }
        if (!m_bTiled && TIFFScanlineSize64(m_pTiff) > m_nRowBytes)
            return false;
        return true;
    }

    // The band's own memory and libtiff's buffer for one strip or tile.
    [[nodiscard]] std::size_t Bytes() const noexcept
    {
        return m_nPlanes * m_nBandRows * m_nRowBytes
            + (m_bTiled ? m_nTileBytes : m_nRowBytes * m_nBandRows);
    }

    bool Allocate() noexcept
    {
        try {
            m_vecBand.resize(m_nPlanes * m_nBandRows * m_nRowBytes);
            if (m_bTiled)
                m_vecTile.resize(m_nTileBytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    [[nodiscard]] std::uint32_t BandRows() const noexcept { return m_nBandRows; }

    // Decodes the band starting at row nTop; false for damaged data, and before the next strip
    // or tile once the run that gave limits is stopped.
    bool Decode(std::uint32_t nTop, const ReadLimits& limits) noexcept
    {
        const std::uint32_t nRows = std::min(m_nBandRows, m_layout.nHeight - nTop);
        for (std::size_t nPlane = 0; nPlane < m_nPlanes; ++nPlane) {
            std::uint8_t* pPlane = m_vecBand.data() + nPlane * m_nBandRows * m_nRowBytes;
            if (StopAsked(limits))
                return false;
            if (!m_bTiled) {
                const tstrip_t nStrip
                    = TIFFComputeStrip(m_pTiff, nTop, static_cast<std::uint16_t>(nPlane));
                const tmsize_t nWant = static_cast<tmsize_t>(nRows * m_nRowBytes);
                if (TIFFReadEncodedStrip(m_pTiff, nStrip, pPlane, nWant) != nWant)
                    return false;
                continue;
            }
            for (std::uint32_t x = 0; x < m_layout.nWidth; x += m_nTileWidth) {
                if (StopAsked(limits))
                    return false;
                const ttile_t nTile
                    = TIFFComputeTile(m_pTiff, x, nTop, 0, static_cast<std::uint16_t>(nPlane));
                if (TIFFReadEncodedTile(
                        m_pTiff, nTile, m_vecTile.data(), static_cast<tmsize_t>(m_nTileBytes))
                    < 0)
                    return false;
                const std::size_t nAt
                    = static_cast<std::size_t>(x / m_nTileWidth) * m_nTileRowBytes;
                for (std::uint32_t y = 0; y < nRows; ++y)
                    std::memcpy(pPlane + y * m_nRowBytes + nAt,
                        m_vecTile.data() + y * m_nTileRowBytes, m_nTileRowBytes);
            }
        }
        return true;
    }

    // Row y of the band's first plane as decoded.
    [[nodiscard]] const std::uint8_t* Row(std::uint32_t y) const noexcept
    {
        return m_vecBand.data() + y * m_nRowBytes;
    }

    // Sample nSample of pixel x in row y of the band.
    [[nodiscard]] unsigned Sample(std::uint32_t y, std::uint32_t x, int nSample) const noexcept
    {
        if (m_layout.bSeparate)
            return SampleAt(m_vecBand.data()
                    + (static_cast<std::size_t>(nSample) * m_nBandRows + y) * m_nRowBytes,
                x, m_layout.nBits);
        return SampleAt(m_vecBand.data() + y * m_nRowBytes,
            static_cast<std::size_t>(x) * m_layout.nSamples + nSample, m_layout.nBits);
    }

private:
    TIFF* m_pTiff;
    const Layout& m_layout;
    bool m_bTiled = false;
    std::size_t m_nPlanes = 1;
    std::uint32_t m_nBandRows = 1;
    std::uint32_t m_nTileWidth = 0;
    std::size_t m_nTileBytes = 0;
    std::size_t m_nTileRowBytes = 0;
    std::size_t m_nRowBytes = 0;
    std::vector<std::uint8_t> m_vecBand;
    std::vector<std::uint8_t> m_vecTile;
};

// True when the stored samples of a row are the picture's row as they stand: one plane of grey
// or RGB samples of 8 or 16 bits, the alpha straight and last, nothing else.
bool RowsAsStored(const Layout& layout) noexcept
{
    const bool bColour = layout.colour == Colour::Grey || layout.colour == Colour::Rgb;
    const bool bAlpha = layout.nAlphaSample >= 0;
    return bColour && !layout.bSeparate && (layout.nBits == 8 || layout.nBits == 16)
        && layout.nSamples == layout.nColourSamples + (bAlpha ? 1 : 0)
        && (!bAlpha || (!layout.bAssociated && layout.nAlphaSample == layout.nColourSamples));
}

// Puts the band's row y into the picture's row.
void ConvertRow(
    const CBandReader& band, const Layout& layout, std::uint32_t y, std::uint8_t* pOut) noexcept
{
    const int nOutBits = layout.nBits == 16 ? 16 : 8;
    const unsigned nMax = (1u << layout.nBits) - 1;
    const unsigned nOutMax = (1u << nOutBits) - 1;
    const bool bAlpha = layout.nAlphaSample >= 0;
    unsigned arrOut[4] = {};
    std::size_t nOut = 0;
    auto put = [&](unsigned n) {
        if (nOutBits == 8) {
            pOut[nOut++] = static_cast<std::uint8_t>(n);
        } else {
            const auto n16 = static_cast<std::uint16_t>(n);
            std::memcpy(pOut + 2 * nOut++, &n16, 2);
        }
    };
    for (std::uint32_t x = 0; x < layout.nWidth; ++x) {
        int nCount = 0;
        switch (layout.colour) {
        case Colour::Grey:
        case Colour::GreyInverted: {
            unsigned n = band.Sample(y, x, 0);
            if (layout.colour == Colour::GreyInverted)
                n = nMax - n;
            arrOut[nCount++] = layout.nBits < 8 ? (n * 255 + nMax / 2) / nMax : n;
            break;
        }
        case Colour::Palette: {
            const unsigned n = band.Sample(y, x, 0);
            for (int c = 0; c < 3; ++c)
                arrOut[nCount++] = (layout.pMap[c][n] + 128u) / 257u;
            break;
        }
        case Colour::Rgb:
            for (int c = 0; c < 3; ++c)
                arrOut[nCount++] = band.Sample(y, x, c);
            break;
        case Colour::Cmyk: {
            const unsigned nK = nMax - band.Sample(y, x, 3);
            for (int c = 0; c < 3; ++c)
                arrOut[nCount++] = ((nMax - band.Sample(y, x, c)) * nK + nMax / 2) / nMax;
            break;
        }
        }
        if (bAlpha) {
            unsigned nAlpha = band.Sample(y, x, layout.nAlphaSample);
            if (layout.nBits < 8)
                nAlpha = (nAlpha * 255 + nMax / 2) / nMax;
            if (layout.bAssociated && nAlpha != 0 && nAlpha != nOutMax)
                for (int c = 0; c < nCount; ++c)
                    arrOut[c] = std::min(nOutMax, (arrOut[c] * nOutMax + nAlpha / 2) / nAlpha);
            arrOut[nCount++] = nAlpha;
        }
        for (int c = 0; c < nCount; ++c)
            put(arrOut[c]);
    }
}

// Puts the band's CMYK row y into the picture's row through the profile's converter: the inks
// gathered into vecInk, converted into vecRgb, then laid out with the alpha as ConvertRow lays it.
void ConvertCmykRow(const CBandReader& band, const Layout& layout, std::uint32_t y,
    const CCmykToSrgb& converter, std::vector<std::uint16_t>& vecInk,
    std::vector<std::uint16_t>& vecRgb, std::uint8_t* pOut) noexcept
{
    const bool b16 = layout.nBits == 16;
    const unsigned nOutMax = b16 ? 65535u : 255u;
    auto* pInk8 = reinterpret_cast<std::uint8_t*>(vecInk.data());
    for (std::uint32_t x = 0; x < layout.nWidth; ++x) {
        for (int c = 0; c < 4; ++c) {
            const unsigned n = band.Sample(y, x, c);
            if (b16)
                vecInk[4 * x + static_cast<unsigned>(c)] = static_cast<std::uint16_t>(n);
            else
                pInk8[4 * x + static_cast<unsigned>(c)] = static_cast<std::uint8_t>(n);
        }
    }
    converter.ConvertRow(vecInk.data(), vecRgb.data(), static_cast<int>(layout.nWidth));
    const auto* pRgb8 = reinterpret_cast<const std::uint8_t*>(vecRgb.data());
    const bool bAlpha = layout.nAlphaSample >= 0;
    std::size_t nOut = 0;
    for (std::uint32_t x = 0; x < layout.nWidth; ++x) {
        unsigned arrOut[4] = {};
        for (unsigned c = 0; c < 3; ++c)
            arrOut[c] = b16 ? vecRgb[3 * x + c] : pRgb8[3 * x + c];
        int nCount = 3;
        if (bAlpha) {
            const unsigned nAlpha = band.Sample(y, x, layout.nAlphaSample);
            if (layout.bAssociated && nAlpha != 0 && nAlpha != nOutMax)
                for (int c = 0; c < 3; ++c)
                    arrOut[c] = std::min(nOutMax, (arrOut[c] * nOutMax + nAlpha / 2) / nAlpha);
            arrOut[nCount++] = nAlpha;
        }
        for (int c = 0; c < nCount; ++c) {
            if (b16) {
                const auto n16 = static_cast<std::uint16_t>(arrOut[c]);
                std::memcpy(pOut + 2 * nOut++, &n16, 2);
            } else {
                pOut[nOut++] = static_cast<std::uint8_t>(arrOut[c]);
            }
        }
    }
}

// The most of a TIFF file read into memory for its EXIF fields. The bytes are gone before the
// picture's rows are made, and a TIFF's rows take at least as much as its file but for a
// pathological file, so the picture's own estimate still holds the peak.
constexpr long long kMaxExifFileBytes = 256LL << 20;

// The EXIF block of the file open at fd (nSize bytes), read by Exiv2 from a copy of the file read
// with pread (not a mapping: a file cut short by another program while it is read gives a short
// read here, never a signal). Empty when the file is larger than kMaxExifFileBytes or cannot be
// read, or the block is damaged or too large: the picture is converted without it.
std::vector<std::uint8_t> ExifOfFile(int fd, long long nSize) noexcept
{
    std::vector<std::uint8_t> vecExif;
    if (nSize <= 0 || nSize > kMaxExifFileBytes)
        return vecExif;
    std::vector<std::uint8_t> vecFile;
    try {
        vecFile.resize(static_cast<std::size_t>(nSize));
    } catch (const std::bad_alloc&) {
        return vecExif;
    }
    if (!ReadAt(fd, 0, vecFile.data(), vecFile.size()))
        return vecExif;
    (void)TiffFileExif(std::span<const std::uint8_t>(vecFile.data(), vecFile.size()), vecExif);
    return vecExif;
}

template <typename Field>
void KeepBytes(TIFF* pTiff, ttag_t tag, std::vector<std::uint8_t>& vec, std::size_t nUnit)
{
    std::uint32_t nCount = 0;
    Field* pData = nullptr;
    if (TIFFGetField(pTiff, tag, &nCount, &pData) == 1 && pData != nullptr && nCount > 0) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(pData);
        vec.assign(p, p + static_cast<std::size_t>(nCount) * nUnit);
    }
}

ReadOutcome ReadTiffFile(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    ReadOutcome outcome;
    TiffInput input;
    input.fd = fd;
    input.nSize = FileSizeOf(fd);
    if (input.nSize < 0) {
        outcome.reason = FailReason::NotReadable;
        return outcome;
    }
    const std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> pOptions(TIFFOpenOptionsAlloc());
    if (!pOptions) {
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(pOptions.get(), TiffError, &input);
    TIFFOpenOptionsSetWarningHandlerExtR(pOptions.get(), TiffWarning, &input);
    TIFFOpenOptionsSetMaxSingleMemAlloc(pOptions.get(), static_cast<tmsize_t>(limits.nMaxBytes));
    // "m": no mapping (the file is read with pread only).
    const std::unique_ptr<TIFF, TiffFree> pTiff(TIFFClientOpenExt("picture", "rm", &input, TiffRead,
        TiffWrite, TiffSeek, TiffCloseInput, TiffSize, TiffMap, TiffUnmap, pOptions.get()));
    if (!pTiff) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    // A camera's raw data in TIFF's structure whose first directory lies beyond the content
    // check's bytes: the RAW reader takes it.
    std::uint16_t nPhotometric = 0;
    void* pDngVersion = nullptr;
    if (TIFFGetField(pTiff.get(), TIFFTAG_DNGVERSION, &pDngVersion) == 1
        || (TIFFGetField(pTiff.get(), TIFFTAG_PHOTOMETRIC, &nPhotometric) == 1
            && (nPhotometric == PHOTOMETRIC_CFA || nPhotometric == kPhotometricLinearRaw)))
        return ReadRaw(fd, limits, sink);

    std::uint16_t nOrientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(pTiff.get(), TIFFTAG_ORIENTATION, &nOrientation) == 1 && nOrientation >= 1
        && nOrientation <= 8)
        outcome.nOrientation = nOrientation;
    KeepBytes<void>(pTiff.get(), TIFFTAG_ICCPROFILE, outcome.profile.vecIcc, 1);
    KeepBytes<void>(pTiff.get(), TIFFTAG_XMLPACKET, outcome.metadata.vecXmp, 1);
    // The IPTC records are kept as bytes whatever type the tag was written with (LONG or BYTE
    // or UNDEFINED); libtiff counts them in its own units.
    {
        std::uint32_t nCount = 0;
        void* pData = nullptr;
        if (TIFFGetField(pTiff.get(), TIFFTAG_RICHTIFFIPTC, &nCount, &pData) == 1
            && pData != nullptr) {
            const TIFFField* pField = TIFFFieldWithTag(pTiff.get(), TIFFTAG_RICHTIFFIPTC);
            const int nUnit = pField != nullptr ? TIFFFieldSetGetSize(pField) : 4;
            const auto* p = static_cast<const std::uint8_t*>(pData);
            outcome.metadata.vecIptc.assign(
                p, p + static_cast<std::size_t>(nCount) * (nUnit > 0 ? nUnit : 1));
        }
    }

    Layout layout;
    outcome.reason = ReadLayout(pTiff.get(), layout);
    if (outcome.reason != FailReason::None)
        return outcome;
    const PictureShape shape = ShapeOf(layout);
    if (layout.nWidth == 0 || layout.nHeight == 0) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    if (layout.nWidth > static_cast<std::uint32_t>(limits.nMaxSide)
        || layout.nHeight > static_cast<std::uint32_t>(limits.nMaxSide)
        || static_cast<long long>(layout.nWidth) * layout.nHeight > limits.nMaxPixels
        || !shape.WithinLimits()) {
        outcome.reason = FailReason::TooLarge;
        return outcome;
    }
    if (!StripsHoldTheirRows(pTiff.get(), layout, input.nSize)) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    CBandReader band(pTiff.get(), layout);
    if (!band.Plan()) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    if (band.Bytes() > limits.nMaxBytes) {
        outcome.reason = FailReason::TooLarge;
        return outcome;
    }
    // Only a picture that will be read pays for its EXIF fields.
    outcome.metadata.vecExif = ExifOfFile(fd, input.nSize);
    outcome.reason = sink.Begin(shape, band.Bytes(), limits);
    if (outcome.reason != FailReason::None)
        return outcome;
    if (!band.Allocate()) {
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
    // CMYK of 8 or 16 bits through its own profile, when it has one that can be used.
    std::unique_ptr<CCmykToSrgb> pCmyk;
    std::vector<std::uint16_t> vecInk;
    std::vector<std::uint16_t> vecRgb;
    if (layout.colour == Colour::Cmyk && (layout.nBits == 8 || layout.nBits == 16)
        && !outcome.profile.vecIcc.empty()) {
        pCmyk = std::make_unique<CCmykToSrgb>(outcome.profile.vecIcc, layout.nBits);
        if (pCmyk->Outcome() == ColourOutcome::Converted) {
            vecInk.resize(std::size_t{layout.nWidth} * 4);
            vecRgb.resize(std::size_t{layout.nWidth} * 3);
        } else {
            pCmyk.reset();
        }
    }
    input.bDirectoryRead = true;
    input.bDamage = false;
    const bool bAsStored = RowsAsStored(layout);
    const std::size_t nRowBytes = shape.RowBytes();
    DecodeBegan(limits);
    for (std::uint32_t nTop = 0; nTop < layout.nHeight; nTop += band.BandRows()) {
        if (!band.Decode(nTop, limits) || input.bDamage) {
            outcome.reason = FailReason::Damaged;
            return outcome;
        }
        const std::uint32_t nRows = std::min(band.BandRows(), layout.nHeight - nTop);
        for (std::uint32_t y = 0; y < nRows; ++y) {
            if (bAsStored)
                std::memcpy(sink.NextRow(), band.Row(y), nRowBytes);
            else if (pCmyk != nullptr)
                ConvertCmykRow(band, layout, y, *pCmyk, vecInk, vecRgb, sink.NextRow());
            else
                ConvertRow(band, layout, y, sink.NextRow());
            sink.RowDone();
        }
    }
    return outcome;
}

}  // namespace

bool LooksLikeTiff(const std::uint8_t* pHead, std::size_t nHead) noexcept
{
    if (pHead == nullptr || nHead < 8)
        return false;
    const bool bLittle = pHead[0] == 'I' && pHead[1] == 'I' && pHead[3] == 0
        && (pHead[2] == 0x2A || pHead[2] == 0x2B);
    const bool bBig = pHead[0] == 'M' && pHead[1] == 'M' && pHead[2] == 0
        && (pHead[3] == 0x2A || pHead[3] == 0x2B);
    return bLittle || bBig;
}

ReadOutcome ReadTiff(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    try {
        const CQuietLibraryOutput quiet;  // the JPEG codec inside libtiff may still speak
        return ReadTiffFile(fd, limits, sink);
    } catch (const std::bad_alloc&) {
        ReadOutcome outcome;
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
}
