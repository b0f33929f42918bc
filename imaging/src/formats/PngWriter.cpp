// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG writer, on libpng: grey, grey and alpha, RGB and RGBA at 8 or 16 bits, the zlib level
// of WriteOptions::nPngCompression, the ICC profile (iCCP) or else the sRGB, gamma and
// chromaticity chunks, EXIF (eXIf) and XMP (iTXt "XML:com.adobe.xmp"). The effort is not used:
// the zlib level is PNG's own measure of it.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <png.h>

#include "formats/FormatRows.h"
#include "formats/WriterSupport.h"
#include "imaging/MetadataEdit.h"

namespace {

// Where libpng's output goes: the file, and the reason of the first failed write.
struct PngTarget {
    int fd;
    FailReason reason;
};

void WriteToFd(png_structp pPng, png_bytep pData, png_size_t nLength)
{
    auto* pTarget = static_cast<PngTarget*>(png_get_io_ptr(pPng));
    pTarget->reason = WriteAllToFd(pTarget->fd, pData, nLength);
    if (pTarget->reason != FailReason::None)
        png_error(pPng, "write failed");
}

void FlushNothing(png_structp) {}

[[noreturn]] void OnPngError(png_structp pPng, png_const_charp)
{
    png_longjmp(pPng, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

int ColourType(Channels channels) noexcept
{
    switch (channels) {
    case Channels::Grey:
        return PNG_COLOR_TYPE_GRAY;
    case Channels::GreyAlpha:
        return PNG_COLOR_TYPE_GRAY_ALPHA;
    case Channels::Rgb:
        return PNG_COLOR_TYPE_RGB;
    case Channels::Rgba:
        break;
    }
    return PNG_COLOR_TYPE_RGB_ALPHA;
}

// libpng jumps back here on any error: only trivially destructible locals, the caller owns
// everything else. False when libpng gave up.
bool WritePng(png_structp pPng, png_infop pInfo, const Picture& picture,
    const WriteOptions& options, int nFileDepth, std::uint8_t* pRowBuffer, const char* pszXmp)
{
    if (setjmp(png_jmpbuf(pPng)))
        return false;
    png_set_compression_level(pPng, std::clamp(options.nPngCompression, 0, 9));
    png_set_IHDR(pPng, pInfo, png_uint_32(picture.Width()), png_uint_32(picture.Height()),
        nFileDepth, ColourType(picture.GetChannels()), PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

    const ColourProfile& profile = options.profile;
    if (!profile.vecIcc.empty()) {
        png_set_iCCP(pPng, pInfo, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, profile.vecIcc.data(),
            png_uint_32(profile.vecIcc.size()));
    } else if (profile.bSrgb) {
        png_set_sRGB(pPng, pInfo, PNG_sRGB_INTENT_PERCEPTUAL);
    } else {
        if (profile.nPngGamma != 0)
            png_set_gAMA_fixed(pPng, pInfo, png_fixed_point(profile.nPngGamma));
        const std::uint32_t* c = profile.arrPngChromaticities;
        if (std::any_of(c, c + 8, [](std::uint32_t n) { return n != 0; }))
            png_set_cHRM_fixed(pPng, pInfo, png_fixed_point(c[0]), png_fixed_point(c[1]),
                png_fixed_point(c[2]), png_fixed_point(c[3]), png_fixed_point(c[4]),
                png_fixed_point(c[5]), png_fixed_point(c[6]), png_fixed_point(c[7]));
    }
    const PictureMetadata& metadata = options.metadata;
    if (!metadata.vecExif.empty())
        png_set_eXIf_1(pPng, pInfo, png_uint_32(metadata.vecExif.size()),
            const_cast<png_bytep>(metadata.vecExif.data()));
    png_text xmp{};
    if (pszXmp != nullptr) {
        xmp.compression = PNG_ITXT_COMPRESSION_NONE;
        xmp.key = const_cast<png_charp>("XML:com.adobe.xmp");
        xmp.text = const_cast<png_charp>(pszXmp);
        xmp.lang = const_cast<png_charp>("");
        xmp.lang_key = const_cast<png_charp>("");
        png_set_text(pPng, pInfo, &xmp, 1);
    }

    png_write_info(pPng, pInfo);
    if (nFileDepth == 16 && std::endian::native == std::endian::little)
        png_set_swap(pPng);
    for (int y = 0; y < picture.Height(); ++y) {
        if (nFileDepth == picture.Depth()) {
            png_write_row(pPng, picture.Row(y));
        } else {
            SamplesAtDepth(picture, y, nFileDepth, pRowBuffer);
            png_write_row(pPng, pRowBuffer);
        }
    }
    png_write_end(pPng, nullptr);  // every chunk went before the pixels
    return true;
}

}  // namespace

FailReason WritePngPicture(const Picture& picture, const WriteOptions& options, int fd) noexcept
{
    try {
        // PNG holds up to 2^31 - 1 pixels a side.
        if (picture.Width() <= 0 || picture.Height() <= 0)
            return FailReason::TooLarge;
        const int nFileDepth
            = options.nDepth == 8 || options.nDepth == 16 ? options.nDepth : picture.Depth();
        std::vector<std::uint8_t> vecRow;
        if (nFileDepth != picture.Depth())
            vecRow.resize(std::size_t(picture.Width())
                * std::size_t(ChannelCount(picture.GetChannels())) * std::size_t(nFileDepth / 8));

        // libpng measures the text by its terminating zero. PNG has no place for IPTC records:
        // they go into the XMP packet.
        const std::vector<std::uint8_t> vecXmp = XmpWithIptc(options.metadata);
        const std::string strXmp(vecXmp.begin(), vecXmp.end());

        PngTarget target{fd, FailReason::None};
        png_structp pPng
            = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
        if (pPng == nullptr)
            return FailReason::NoMemory;
        png_infop pInfo = png_create_info_struct(pPng);
        if (pInfo == nullptr) {
            png_destroy_write_struct(&pPng, nullptr);
            return FailReason::NoMemory;
        }
        png_set_write_fn(pPng, &target, WriteToFd, FlushNothing);
        const bool bWritten = WritePng(pPng, pInfo, picture, options, nFileDepth, vecRow.data(),
            strXmp.empty() ? nullptr : strXmp.c_str());
        png_destroy_write_struct(&pPng, &pInfo);
        if (bWritten)
            return FailReason::None;
        return target.reason != FailReason::None ? target.reason : FailReason::NoMemory;
    } catch (const std::bad_alloc&) {
        return FailReason::NoMemory;
    }
}
