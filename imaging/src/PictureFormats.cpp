// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/PictureFormats.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <strings.h>

#include "formats/FormatRows.h"

namespace {

// Keeps the table of picture formats and finds a row by enum value, by a file's first bytes or by
// name. A row joins a format's name and extensions with its content check, reader and writer; a
// null writer, as for GIF and RAW, means the format cannot be chosen for output. Content lookup
// takes the first row that matches, so the order of the rows is part of the result. The table is
// constant and lives as long as the program, so callers may keep the pointers and references they
// get.
constexpr const char* kBmpExtensions[] = {"bmp", "dib"};
// The first extension is the one output files are given, so the order within a list matters: JPEG
// files get "jpg".
constexpr const char* kJpegExtensions[] = {"jpg", "jpeg", "jpe", "jfif"};
constexpr const char* kPngExtensions[] = {"png"};
constexpr const char* kGifExtensions[] = {"gif"};
constexpr const char* kWebPExtensions[] = {"webp"};
constexpr const char* kHeifExtensions[] = {"heic", "heif", "hif"};
constexpr const char* kAvifExtensions[] = {"avif"};
constexpr const char* kTiffExtensions[] = {"tif", "tiff"};
constexpr const char* kJpegXlExtensions[] = {"jxl"};
constexpr const char* kRawExtensions[] = {"dng", "cr2", "cr3", "nef", "arw", "orf", "rw2"};

// In the order content checks are tried: camera RAW before TIFF, whose structure most RAW files
// share; AVIF before HEIF, whose container it shares.
const std::array kFormats = {
    FormatEntry{PictureFormat::Jpeg, "jpeg", kJpegExtensions, LooksLikeJpegFile, ReadJpeg,
        WriteJpeg, false, 8},
    FormatEntry{PictureFormat::Png, "png", kPngExtensions, LooksLikePng, ReadPng, WritePngPicture,
        true, 16},
    FormatEntry{
        PictureFormat::Bmp, "bmp", kBmpExtensions, LooksLikeBmp, ReadBmp, WriteBmp, false, 8},
    FormatEntry{PictureFormat::Gif, "gif", kGifExtensions, LooksLikeGif, ReadGif, nullptr, true, 8},
    FormatEntry{PictureFormat::WebP, "webp", kWebPExtensions, LooksLikeWebP, ReadWebP,
        WriteWebPPicture, true, 8},
    FormatEntry{PictureFormat::Avif, "avif", kAvifExtensions, LooksLikeAvif, ReadAvif,
        WriteAvifPicture, true, 16},
    FormatEntry{PictureFormat::Heif, "heic", kHeifExtensions, LooksLikeHeif, ReadHeif,
        WriteHeicPicture, true, 8},
    FormatEntry{
        PictureFormat::Raw, "raw", kRawExtensions, LooksLikeRaw, ReadRaw, nullptr, false, 8},
    FormatEntry{PictureFormat::Tiff, "tiff", kTiffExtensions, LooksLikeTiff, ReadTiff,
        WriteTiffPicture, true, 16},
    FormatEntry{PictureFormat::JpegXl, "jxl", kJpegXlExtensions, LooksLikeJpegXl, ReadJpegXl,
        WriteJpegXlPicture, true, 16},
};

// The length is tested before the bytes, so a short head is no match and nothing past its end is
// read. nBytes is passed because some signatures contain zero bytes, where strlen would stop.
bool StartsWith(const std::uint8_t* pHead, std::size_t nHead, std::size_t nAt, const char* pszBytes,
    std::size_t nBytes)
{
    return nHead >= nAt + nBytes && std::memcmp(pHead + nAt, pszBytes, nBytes) == 0;
}

std::uint32_t LittleEndian32(const std::uint8_t* p)
{
    // The top byte is widened before its shift, since as an int a value of 0x80 or more would
    // reach the sign bit. The bytes 28 00 00 00 give 40.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// The brand of an ISO media file's leading "ftyp" box, or of one of its compatible brands, is
// one of pszBrands (four bytes each, back to back).
bool HasBrand(const std::uint8_t* pHead, std::size_t nHead, const char* pszBrands)
{
    if (!StartsWith(pHead, nHead, 4, "ftyp", 4))
        return false;
    // The box length is big-endian and is capped at the bytes at hand, so a box longer than the
    // head is searched only as far as it was read. A length below 12 leaves no brand to compare.
    const std::size_t nBox = std::min<std::size_t>(
        nHead, (std::size_t{pHead[0]} << 24) | (pHead[1] << 16) | (pHead[2] << 8) | pHead[3]);
    const std::size_t nBrands = std::strlen(pszBrands);
    // The main brand is at 8 and the compatible ones start at 16, so the first step is 8 and later
    // ones 4. A box of 24 bytes is tried at 8, 16 and 20.
    for (std::size_t nAt = 8; nAt + 4 <= nBox; nAt += nAt == 8 ? 8 : 4)  // the minor version
        for (std::size_t i = 0; i + 4 <= nBrands; i += 4)
            if (std::memcmp(pHead + nAt, pszBrands + i, 4) == 0)
                return true;
    return false;
}

// The signatures that tell a format's content for the rows whose own content check is not there
// yet: enough to say "a picture of this format" for a file glaro cannot read yet.
bool HasSignature(PictureFormat format, const std::uint8_t* pHead, std::size_t nHead)
{
    switch (format) {
    case PictureFormat::Png:
        return StartsWith(pHead, nHead, 0, "\x89PNG\r\n\x1a\n", 8);
    case PictureFormat::Gif:
        return StartsWith(pHead, nHead, 0, "GIF87a", 6) || StartsWith(pHead, nHead, 0, "GIF89a", 6);
    case PictureFormat::Bmp: {
        // Two letters alone could begin ordinary text, so the length of the info header, which
        // follows the 14-byte file header, must be a known one too. Reading it takes 18 bytes.
        if (!StartsWith(pHead, nHead, 0, "BM", 2) || nHead < 18)
            return false;
        const std::uint32_t nInfo = LittleEndian32(pHead + 14);
        return nInfo == 12 || nInfo == 40 || nInfo == 52 || nInfo == 56 || nInfo == 64
            || nInfo == 108 || nInfo == 124;
    }
    case PictureFormat::WebP:
        // Other RIFF files, such as WAV, start alike, so the type at 8 decides; bytes 4 to 7 hold
        // the length and are skipped.
        return StartsWith(pHead, nHead, 0, "RIFF", 4) && StartsWith(pHead, nHead, 8, "WEBP", 4);
    case PictureFormat::Avif:
        return HasBrand(pHead, nHead, "avifavis");
    case PictureFormat::Heif:
        // The last two brands are general ones that AVIF files may list as well, which is why the
        // AVIF row has to come before this one.
        return HasBrand(pHead, nHead, "heicheixhevchevxheimheishevmhevsmif1msf1");
    case PictureFormat::Tiff:
        // The same number 42 in both byte orders: "II" is little-endian and "MM" big-endian.
        return StartsWith(pHead, nHead, 0, "II*\0", 4) || StartsWith(pHead, nHead, 0, "MM\0*", 4);
    case PictureFormat::JpegXl:
        // The two-byte form is a bare codestream, the twelve-byte one the first box of the
        // container.
        return StartsWith(pHead, nHead, 0, "\xff\x0a", 2)
            || StartsWith(pHead, nHead, 0, "\0\0\0\x0cJXL \r\n\x87\n", 12);
    case PictureFormat::Jpeg:
    // These two have no signature here, so they are recognised only through their row's own check.
    case PictureFormat::Raw:
        break;
    }
    return false;
}

}  // namespace

std::span<const FormatEntry> PictureFormats() noexcept
{
    return kFormats;
}

const FormatEntry& FormatOf(PictureFormat format) noexcept
{
    for (const FormatEntry& entry : kFormats)
        if (entry.format == format)
            return entry;
    return kFormats.front();  // every value of the enum has a row
}

const FormatEntry* FormatByContent(const std::uint8_t* pHead, std::size_t nHead) noexcept
{
    if (pHead == nullptr)
        return nullptr;
    for (const FormatEntry& entry : kFormats) {
        // A row's own check replaces the signature altogether; the signature is not a second try
        // after the check says no.
        const bool bMatches = entry.Matches != nullptr ? entry.Matches(pHead, nHead)
                                                       : HasSignature(entry.format, pHead, nHead);
        if (bMatches)
            return &entry;
    }
    return nullptr;
}

const FormatEntry* FormatByName(const char* pszName) noexcept
{
    if (pszName == nullptr)
        return nullptr;
    for (const FormatEntry& entry : kFormats) {
        // The name is compared without regard to case and must have no dot: "JPG" and "jpeg" both
        // find the JPEG row, ".jpg" finds none. No name or extension occurs in two rows, so the
        // row order does not matter here.
        if (strcasecmp(entry.pszName, pszName) == 0)
            return &entry;
        for (const char* pszExtension : entry.extensions)
            if (strcasecmp(pszExtension, pszName) == 0)
                return &entry;
    }
    return nullptr;
}
