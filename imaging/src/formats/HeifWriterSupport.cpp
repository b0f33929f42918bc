// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/HeifWriterSupport.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <libheif/heif.h>

#include "formats/WriterSupport.h"
#include "imaging/MetadataEdit.h"

namespace {

// Encodes a picture into a HEIF-family file through libheif, for whichever codec the HeifEncoding
// names. WriteHeifFamily drives it: it gets the encoder and lets the caller's SetUp configure it,
// has MakeImage convert the pixels, attaches the colour profiles, encodes, adds the metadata to
// the coded picture, and last of all writes the container through WriteToFd. The steps depend on
// that order, since metadata needs the handle that encoding returns. SetHeifQuality is the part a
// SetUp function can call for quality and chroma. The deleters free libheif's objects on every way
// out.
struct HeifContextFreer {
    void operator()(heif_context* pContext) const noexcept { heif_context_free(pContext); }
};
struct HeifEncoderFreer {
    void operator()(heif_encoder* pEncoder) const noexcept { heif_encoder_release(pEncoder); }
};
struct HeifImageFreer {
    void operator()(heif_image* pImage) const noexcept { heif_image_release(pImage); }
};
struct HeifHandleFreer {
    void operator()(heif_image_handle* pHandle) const noexcept
    {
        heif_image_handle_release(pHandle);
    }
};
struct HeifOptionsFreer {
    void operator()(heif_encoding_options* pOptions) const noexcept
    {
        heif_encoding_options_free(pOptions);
    }
};
struct HeifNclxFreer {
    void operator()(heif_color_profile_nclx* pNclx) const noexcept
    {
        heif_nclx_color_profile_free(pNclx);
    }
};

// The file the context is written to, and the reason of its first failed write.
struct HeifTarget {
    int fd;
    FailReason reason = FailReason::None;
};

heif_error WriteToFd(heif_context*, const void* pData, size_t nSize, void* pUser)
{
    // pUser is the HeifTarget given to heif_context_write. The reason is kept there because a
    // heif_error can only say that the output failed, not why.
    auto* pTarget = static_cast<HeifTarget*>(pUser);
    pTarget->reason = WriteAllToFd(pTarget->fd, pData, nSize);
    // The message is a string literal, so it stays valid after this function has returned.
    if (pTarget->reason != FailReason::None)
        return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "write failed"};
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

FailReason FromHeifError(const heif_error& error) noexcept
{
    // Meant for errors already known to be failures: heif_error_Ok would come out as WriteError
    // too, so callers test the code first.
    if (error.code == heif_error_Memory_allocation_error)
        return FailReason::NoMemory;
    return FailReason::WriteError;
}

// One sample of the picture at nBits (8 to 16).
std::uint16_t SampleAt(const std::uint8_t* pRow, std::size_t nIndex, int nDepth, int nBits) noexcept
{
    // nIndex counts samples, not bytes: sample 15 is byte 15 of an 8-bit row but starts at byte 30
    // of a 16-bit one.
    if (nDepth == 8)
        return nBits == 8 ? pRow[nIndex] : Sample8ToBits(pRow[nIndex], nBits);
    std::uint16_t nSample;
    // Copied with memcpy because pRow is a byte pointer and need not be aligned for a 16-bit read.
    std::memcpy(&nSample, pRow + nIndex * 2, 2);
    return SampleToBits(nSample, nBits);
}

// The picture as an interleaved RGB(A) libheif image at nBits; null when its memory cannot be
// had.
std::unique_ptr<heif_image, HeifImageFreer> MakeImage(const Picture& picture, int nBits)
{
    const Channels channels = picture.GetChannels();
    const bool bAlpha = HasAlpha(channels);
    // The chroma fixes the bytes per sample, one at 8 bits and two above, and the loop that fills
    // the plane must write exactly that many.
    const heif_chroma chroma = nBits == 8
        ? (bAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB)
        : (bAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE);
    heif_image* pRaw = nullptr;
    if (heif_image_create(picture.Width(), picture.Height(), heif_colorspace_RGB, chroma, &pRaw)
            .code
        != heif_error_Ok)
        return nullptr;
    std::unique_ptr<heif_image, HeifImageFreer> pImage(pRaw);
    if (heif_image_add_plane(
            pImage.get(), heif_channel_interleaved, picture.Width(), picture.Height(), nBits)
            .code
        != heif_error_Ok)
        return nullptr;
    int nStride = 0;
    std::uint8_t* pPlane = heif_image_get_plane(pImage.get(), heif_channel_interleaved, &nStride);
    if (pPlane == nullptr)
        return nullptr;

    // nIn steps through the picture's samples and nOut through the image's. They differ for grey
    // pictures, which are widened to RGB because the image is created in the RGB colourspace.
    const int nIn = ChannelCount(channels);
    const int nOut = bAlpha ? 4 : 3;
    for (int y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* pRow = picture.Row(y);
        // Each row starts from the plane's own stride, since libheif may pad rows beyond their
        // samples.
        std::uint8_t* pOut = pPlane + std::size_t(nStride) * std::size_t(y);
        // A straight copy is right only when neither the depth nor the channels change; a grey or
        // 16-bit picture takes the sample-by-sample path below.
        if (nBits == 8 && picture.Depth() == 8 && !IsGrey(channels)) {
            std::memcpy(pOut, pRow, picture.Shape().RowBytes());  // the same layout
            continue;
        }
        for (std::size_t x = 0; x < std::size_t(picture.Width()); ++x) {
            std::uint16_t arrOut[4];
            const std::size_t nAt = x * std::size_t(nIn);
            if (IsGrey(channels)) {
                // Grey goes into all three colours, and the alpha of a grey picture is the sample
                // right after it.
                arrOut[0] = arrOut[1] = arrOut[2] = SampleAt(pRow, nAt, picture.Depth(), nBits);
                if (bAlpha)
                    arrOut[3] = SampleAt(pRow, nAt + 1, picture.Depth(), nBits);
            } else {
                for (int c = 0; c < nOut; ++c)
                    arrOut[c] = SampleAt(pRow, nAt + std::size_t(c), picture.Depth(), nBits);
            }
            for (int c = 0; c < nOut; ++c) {
                // The two bytes are split by hand, so the result does not depend on the host's
                // byte order: the 12-bit sample 0x0ABC is stored as BC, then 0A.
                if (nBits == 8) {
                    *pOut++ = static_cast<std::uint8_t>(arrOut[c]);
                } else {  // little-endian, as the chroma says
                    *pOut++ = static_cast<std::uint8_t>(arrOut[c] & 0xFF);
                    *pOut++ = static_cast<std::uint8_t>(arrOut[c] >> 8);
                }
            }
        }
    }
    return pImage;
}

}  // namespace

FailReason WriteHeifFamily(const Picture& picture, const WriteOptions& options, int fd,
    const HeifEncoding& encoding) noexcept
{
    try {
        // Checked before anything is allocated, so an oversized picture costs no memory.
        if (picture.Width() > encoding.nMaxSide || picture.Height() > encoding.nMaxSide)
            return FailReason::TooLarge;
        // Declared first and so destroyed last, after the encoder, image and handle obtained
        // later.
        std::unique_ptr<heif_context, HeifContextFreer> pContext(heif_context_alloc());
        if (!pContext)
            return FailReason::NoMemory;
        heif_encoder* pRawEncoder = nullptr;
        const heif_error got = heif_context_get_encoder_for_format(pContext.get(),
            encoding.bAv1 ? heif_compression_AV1 : heif_compression_HEVC, &pRawEncoder);
        if (got.code != heif_error_Ok)
            return FromHeifError(got);
        std::unique_ptr<heif_encoder, HeifEncoderFreer> pEncoder(pRawEncoder);
        // SetUp has no default that can be called, so each writer must fill it in. It runs before
        // the pixels are converted, and a refused setting ends the write early.
        if (!encoding.SetUp(pEncoder.get(), options))
            return FailReason::WriteError;

        std::unique_ptr<heif_image, HeifImageFreer> pImage = MakeImage(picture, encoding.nBits);
        if (!pImage)
            return FailReason::NoMemory;

        const ColourProfile& profile = options.profile;
        if (!profile.vecIcc.empty()) {
            const heif_error set = heif_image_set_raw_color_profile(
                pImage.get(), "prof", profile.vecIcc.data(), profile.vecIcc.size());
            if (set.code != heif_error_Ok)
                return FromHeifError(set);
        }
        std::unique_ptr<heif_color_profile_nclx, HeifNclxFreer> pNclx(
            heif_nclx_color_profile_alloc());
        if (!pNclx)
            return FailReason::NoMemory;
        // The coded colour as the picture gave it, or sRGB; BT.601 full-range YCbCr for a lossy
        // picture, the identity matrix for a lossless one.
        heif_nclx_color_profile_set_color_primaries(
            pNclx.get(), profile.nPrimaries != 0 ? profile.nPrimaries : 1);
        // Zero means the picture gave no value, and each field falls back by itself: primaries 12
        // with transfer 0 are written as 12 and 13.
        heif_nclx_color_profile_set_transfer_characteristics(
            pNclx.get(), profile.nTransfer != 0 ? profile.nTransfer : 13);
        heif_nclx_color_profile_set_matrix_coefficients(pNclx.get(), options.bLossless ? 0 : 6);
        pNclx->full_range_flag = 1;
        const heif_error setNclx = heif_image_set_nclx_color_profile(pImage.get(), pNclx.get());
        if (setNclx.code != heif_error_Ok)
            return FromHeifError(setNclx);

        std::unique_ptr<heif_encoding_options, HeifOptionsFreer> pOptions(
            heif_encoding_options_alloc());
        if (!pOptions)
            return FailReason::NoMemory;
        pOptions->save_alpha_channel = 1;
        // The options only borrow this pointer. pNclx is declared before pOptions and lives until
        // the function returns, so it is still there when the picture is encoded.
        pOptions->output_nclx_profile = pNclx.get();
        // A lossless picture's decoder must see the identity matrix even beside an ICC profile.
        pOptions->save_two_colr_boxes_when_ICC_and_nclx_available = options.bLossless ? 1 : 0;

        heif_image_handle* pRawHandle = nullptr;
        const heif_error encoded = heif_context_encode_image(
            pContext.get(), pImage.get(), pEncoder.get(), pOptions.get(), &pRawHandle);
        if (encoded.code != heif_error_Ok)
            return FromHeifError(encoded);
        std::unique_ptr<heif_image_handle, HeifHandleFreer> pHandle(pRawHandle);
        // The coded picture is now held by the context, so the uncompressed samples are released
        // before the file is put together.
        pImage.reset();

        const PictureMetadata& metadata = options.metadata;
        if (!metadata.vecExif.empty()) {
            const heif_error added = heif_context_add_exif_metadata(pContext.get(), pHandle.get(),
                metadata.vecExif.data(), int(metadata.vecExif.size()));
            if (added.code != heif_error_Ok)
                return FromHeifError(added);
        }
        // HEIF has no place for IPTC records: they go into the XMP packet.
        const std::vector<std::uint8_t> vecXmp = XmpWithIptc(metadata);
        // An empty packet is not added, so a picture without XMP or IPTC data gets no XMP item.
        if (!vecXmp.empty()) {
            const heif_error added = heif_context_add_XMP_metadata(
                pContext.get(), pHandle.get(), vecXmp.data(), int(vecXmp.size()));
            if (added.code != heif_error_Ok)
                return FromHeifError(added);
        }

        HeifTarget target{fd};
        heif_writer writer{1, WriteToFd};
        // Nothing reaches fd before this call, so every failure above leaves the file unwritten.
        const heif_error written = heif_context_write(pContext.get(), &writer, &target);
        // The target's reason goes first because it is the exact one; FromHeifError would turn the
        // same failure into a plain WriteError.
        if (target.reason != FailReason::None)
            return target.reason;
        if (written.code != heif_error_Ok)
            return FromHeifError(written);
        return FailReason::None;
    } catch (const std::bad_alloc&) {
        return FailReason::NoMemory;
    }
}

bool SetHeifQuality(heif_encoder* pEncoder, const WriteOptions& options) noexcept
{
    // options.nChroma is passed over here: subsampled chroma would lose colour detail, which a
    // lossless picture may not.
    if (options.bLossless)
        return heif_encoder_set_lossless(pEncoder, 1).code == heif_error_Ok
            && heif_encoder_set_parameter_string(pEncoder, "chroma", "444").code == heif_error_Ok;
    // Any value other than 444 or 422, zero included, falls back to 4:2:0.
    const char* pszChroma = options.nChroma == 444 ? "444" : options.nChroma == 422 ? "422" : "420";
    // Out-of-range quality is pulled in and not refused: 130 becomes 100 and -5 becomes 0. The
    // chroma is set only if the quality was accepted.
    return heif_encoder_set_lossy_quality(pEncoder, std::clamp(options.nQuality, 0, 100)).code
        == heif_error_Ok
        && heif_encoder_set_parameter_string(pEncoder, "chroma", pszChroma).code == heif_error_Ok;
}
