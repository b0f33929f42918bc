#include "imaging/PictureFormats.h"

#include <array>
#include <cstring>

#include <strings.h>

#include "formats/FormatRows.h"

namespace {

constexpr const char* kBmpExtensions[] = {"bmp", "dib"};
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
    FormatEntry{PictureFormat::Bmp, "bmp", kBmpExtensions, LooksLikeBmp, ReadBmp, WriteBmp, false, 8},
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
    for (const FormatEntry& entry : kFormats)
        if (entry.Matches != nullptr && entry.Matches(pHead, nHead))
            return &entry;
    return nullptr;
}

const FormatEntry* FormatByName(const char* pszName) noexcept
{
    if (pszName == nullptr)
        return nullptr;
    for (const FormatEntry& entry : kFormats) {
        if (strcasecmp(entry.pszName, pszName) == 0)
            return &entry;
        for (const char* pszExtension : entry.extensions)
            if (strcasecmp(pszExtension, pszName) == 0)
                return &entry;
    }
    return nullptr;
}
