// SPDX-License-Identifier: GPL-3.0-or-later
// The WebP writer, on libwebp: lossy at WriteOptions::nQuality or lossless, alpha kept (exactly,
// with the colour under transparent pixels, when lossless), the sharp RGB to YUV conversion for
// lossy pictures at efforts 7-9; the ICC profile, EXIF and XMP as the container's ICCP, EXIF and
// "XMP " chunks (through WebPMux). WebP is 8-bit RGB(A): 16-bit samples are rounded to 8 bits,
// grey is written as RGB. The effort 0-9 is the encoder's method 0-6 (effort * 6 / 9, rounded;
// default 4, libwebp's own).

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include <webp/encode.h>
#include <webp/mux.h>

#include "formats/FormatRows.h"
#include "formats/WriterSupport.h"
#include "imaging/MetadataEdit.h"

namespace {

// WebP's largest side.
constexpr int kMaxWebPSide = WEBP_MAX_DIMENSION;

struct WebPPictureFreer {
    void operator()(WebPPicture* pPicture) const noexcept { WebPPictureFree(pPicture); }
};
struct WebPMemoryFreer {
    void operator()(WebPMemoryWriter* pWriter) const noexcept { WebPMemoryWriterClear(pWriter); }
};
struct WebPMuxFreer {
    void operator()(WebPMux* pMux) const noexcept { WebPMuxDelete(pMux); }
};
struct WebPDataFreer {
    void operator()(WebPData* pData) const noexcept { WebPDataClear(pData); }
};

FailReason FromEncoderError(WebPEncodingError error) noexcept
{
    switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return FailReason::NoMemory;
    case VP8_ENC_ERROR_BAD_DIMENSION:
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return FailReason::TooLarge;
    default:
        return FailReason::WriteError;
    }
}

// The chunks of the metadata beside the image; false when WebPMux could not take one.
bool SetChunk(WebPMux* pMux, const char* pszFourCc, const std::vector<std::uint8_t>& vecBytes)
{
    if (vecBytes.empty())
        return true;
    const WebPData data{vecBytes.data(), vecBytes.size()};
    return WebPMuxSetChunk(pMux, pszFourCc, &data, 1) == WEBP_MUX_OK;
}

}  // namespace

FailReason WriteWebPPicture(const Picture& picture, const WriteOptions& options, int fd) noexcept
{
    try {
        if (picture.Width() > kMaxWebPSide || picture.Height() > kMaxWebPSide)
            return FailReason::TooLarge;
        WebPConfig config;
        if (WebPConfigInit(&config) == 0)
            return FailReason::WriteError;
        config.lossless = options.bLossless ? 1 : 0;
        config.quality = static_cast<float>(std::clamp(options.nQuality, 0, 100));
        config.method = options.nEffort < 0 ? 4 : (EffortOf(options, 4) * 6 + 4) / 9;
        // The sharper RGB to YUV conversion costs about as much as the rest of a photograph's
        // encoding: only the slow efforts take it.
        config.use_sharp_yuv = EffortOf(options, 0) >= 7 ? 1 : 0;
        config.exact = options.bLossless ? 1 : 0;
        config.thread_level = 1;
        if (WebPValidateConfig(&config) == 0)
            return FailReason::WriteError;

        WebPPicture webp;
        if (WebPPictureInit(&webp) == 0)
            return FailReason::WriteError;
        std::unique_ptr<WebPPicture, WebPPictureFreer> pOwnPicture(&webp);
        // Lossy pictures go straight from RGB to YUV, unless the sharp conversion is to make the
        // YUV from ARGB; lossless ones are kept as ARGB.
        webp.use_argb = options.bLossless || config.use_sharp_yuv != 0 ? 1 : 0;
        webp.width = picture.Width();
        webp.height = picture.Height();
        const bool bAlpha = HasAlpha(picture.GetChannels());
        {
            // 8-bit RGB(A) rows are taken as they are; other pictures as 8-bit RGB(A) first.
            const bool bAsIs = picture.Depth() == 8 && !IsGrey(picture.GetChannels());
            std::vector<std::uint8_t> vecSamples;
            if (!bAsIs)
                vecSamples = PackedSamples8(picture, true);
            const std::uint8_t* pSamples = bAsIs ? picture.Row(0) : vecSamples.data();
            const int nStride = bAsIs ? int(picture.Stride()) : picture.Width() * (bAlpha ? 4 : 3);
            const int nImported = bAlpha ? WebPPictureImportRGBA(&webp, pSamples, nStride)
                                         : WebPPictureImportRGB(&webp, pSamples, nStride);
            if (nImported == 0)
                return FailReason::NoMemory;
        }

        WebPMemoryWriter memory;
        WebPMemoryWriterInit(&memory);
        std::unique_ptr<WebPMemoryWriter, WebPMemoryFreer> pOwnMemory(&memory);
        webp.writer = WebPMemoryWrite;
        webp.custom_ptr = &memory;
        if (WebPEncode(&config, &webp) == 0)
            return FromEncoderError(webp.error_code);
        pOwnPicture.reset();

        const std::vector<std::uint8_t>& vecIcc = options.profile.vecIcc;
        const PictureMetadata& metadata = options.metadata;
        // WebP has no place for IPTC records: they go into the XMP packet.
        const std::vector<std::uint8_t> vecXmp = XmpWithIptc(metadata);
        if (vecIcc.empty() && metadata.vecExif.empty() && vecXmp.empty())
            return WriteAllToFd(fd, memory.mem, memory.size);

        std::unique_ptr<WebPMux, WebPMuxFreer> pMux(WebPMuxNew());
        if (!pMux)
            return FailReason::NoMemory;
        const WebPData image{memory.mem, memory.size};
        if (WebPMuxSetImage(pMux.get(), &image, 1) != WEBP_MUX_OK
            || !SetChunk(pMux.get(), "ICCP", vecIcc)
            || !SetChunk(pMux.get(), "EXIF", metadata.vecExif)
            || !SetChunk(pMux.get(), "XMP ", vecXmp))
            return FailReason::NoMemory;
        WebPData assembled;
        WebPDataInit(&assembled);
        std::unique_ptr<WebPData, WebPDataFreer> pOwnAssembled(&assembled);
        if (WebPMuxAssemble(pMux.get(), &assembled) != WEBP_MUX_OK)
            return FailReason::NoMemory;
        return WriteAllToFd(fd, assembled.bytes, assembled.size);
    } catch (const std::bad_alloc&) {
        return FailReason::NoMemory;
    }
}
