// SPDX-License-Identifier: GPL-3.0-or-later
// The HEIF and AVIF rows of the table of formats: libheif reads the container and hands the coded
// pictures to its HEVC and AV1 decoders. The primary picture is read with its grid put together,
// its alpha, and the container's crop, rotation and mirroring applied (so no EXIF orientation is
// reported besides). 10- and 12-bit samples are put on the full 16-bit scale; premultiplied alpha
// is made straight.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <libheif/heif.h>

#include "formats/DecodeThread.h"
#include "formats/FormatRows.h"
#include "formats/ReaderInput.h"

namespace {

// Recognises the two formats by the brands in the ftyp box and reads both along one path: ReadHeif
// and ReadAvif differ only in the decoder they ask for, then ReadBoxedPicture turns exceptions
// into reasons around ReadHeifFile. That function loads the file, takes metadata, profile and
// shape from the primary picture's handle, announces the shape to the sink, and only then decodes
// and copies the rows out. The decode's thread and the reader share one HeifDecode, whose results
// may be read only once the decode is reported finished. The deleters let unique_ptr release
// libheif's C objects on every early return.
struct HeifContextFree {
    void operator()(heif_context* p) const noexcept { heif_context_free(p); }
};
struct HeifHandleFree {
    void operator()(heif_image_handle* p) const noexcept { heif_image_handle_release(p); }
};
struct HeifImageFree {
    void operator()(heif_image* p) const noexcept { heif_image_release(p); }
};
struct HeifOptionsFree {
    void operator()(heif_decoding_options* p) const noexcept { heif_decoding_options_free(p); }
};
struct HeifNclxFree {
    void operator()(heif_color_profile_nclx* p) const noexcept { heif_nclx_color_profile_free(p); }
};

// The library's context and handles, the file's bytes they read from and the decoded picture:
// the decode's thread and the reader share them, and whichever lets go last frees them (the
// members go in reverse order: the picture and handles before the context and the bytes).
struct HeifDecode {
    // The context reads these bytes in place, so the vector must not be changed or resized once
    // the context has been given them.
    std::vector<std::uint8_t> vecFile;
    std::unique_ptr<heif_context, HeifContextFree> pContext;
    std::unique_ptr<heif_image_handle, HeifHandleFree> pHandle;
    std::unique_ptr<heif_decoding_options, HeifOptionsFree> pOptions;
    std::unique_ptr<heif_image, HeifImageFree> pImage;
    // Written on the decode's thread together with pImage; the reader looks at both only after
    // RunStoppableDecode has returned true.
    heif_error error{heif_error_Ok, heif_suberror_Unspecified, ""};
};

void InitHeif() noexcept
{
    // Readers may arrive here on several threads at once: call_once lets one of them run heif_init
    // and holds the others until it is done.
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

bool IsBrand(const std::uint8_t* p, const char* const* ppBrands) noexcept
{
    // The list carries no length, so a brand table must end in nullptr or this loop runs past it.
    for (; *ppBrands != nullptr; ++ppBrands)
        if (std::memcmp(p, *ppBrands, 4) == 0)
            return true;
    return false;
}

// True when the file starts with an ftyp box whose major or a compatible brand is one of
// ppBrands.
bool FtypHasBrand(
    const std::uint8_t* pHead, std::size_t nHead, const char* const* ppBrands) noexcept
{
    // Sixteen bytes hold the box size, the type, the major brand and the minor version, so the
    // reads up to offset 15 below need no further check.
    if (pHead == nullptr || nHead < 16 || std::memcmp(pHead + 4, "ftyp", 4) != 0)
        return false;
    // The box size is big-endian in the file and is put together byte by byte, which gives the
    // same number on any host.
    const std::size_t nBox = (std::size_t{pHead[0]} << 24) | (std::size_t{pHead[1]} << 16)
        | (std::size_t{pHead[2]} << 8) | pHead[3];
    if (nBox < 16)
        return false;
    if (IsBrand(pHead + 8, ppBrands))
        return true;
    // Compatible brands start at offset 16, after the minor version, and end with the box or with
    // the bytes at hand, whichever comes first. With a 28-byte box and a 64-byte head the brands
    // at 16, 20 and 24 are compared; media data behind the box is never taken for a brand.
    const std::size_t nEnd = std::min(nBox, nHead);
    for (std::size_t i = 16; i + 4 <= nEnd; i += 4)
        if (IsBrand(pHead + i, ppBrands))
            return true;
    return false;
}

constexpr const char* kAvifBrands[] = {"avif", "avis", nullptr};
constexpr const char* kHeifBrands[]
    = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", nullptr};

FailReason FromHeifError(const heif_error& error) noexcept
{
    // The subcode is tested before the code, so a limit that libheif reports under its memory
    // error still comes out as TooLarge and not as NoMemory.
    if (error.subcode == heif_suberror_Security_limit_exceeded)
        return FailReason::TooLarge;
    switch (error.code) {
    case heif_error_Ok:
        return FailReason::None;
    case heif_error_Memory_allocation_error:
        return FailReason::NoMemory;
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
        return FailReason::Unsupported;
    case heif_error_Decoder_plugin_error:
        // A codec the library has no decoder for; any other decoder error is broken data.
        return error.subcode == heif_suberror_Unsupported_codec ? FailReason::Unsupported
                                                                : FailReason::Damaged;
    default:
        return FailReason::Damaged;
    }
}

// The metadata blocks of the primary picture: the EXIF item's TIFF structure, the XMP packet.
void ReadMetadata(const heif_image_handle* pHandle, PictureMetadata& metadata)
{
    // A null type filter counts the blocks of every kind; the loop below picks out the two it
    // wants.
    const int nCount = heif_image_handle_get_number_of_metadata_blocks(pHandle, nullptr);
    if (nCount <= 0)
        return;
    std::vector<heif_item_id> vecIds(static_cast<std::size_t>(nCount));
    const int nIds
        = heif_image_handle_get_list_of_metadata_block_IDs(pHandle, nullptr, vecIds.data(), nCount);
    for (int i = 0; i < nIds; ++i) {
        const heif_item_id id = vecIds[static_cast<std::size_t>(i)];
        const char* pszType = heif_image_handle_get_metadata_type(pHandle, id);
        const char* pszContent = heif_image_handle_get_metadata_content_type(pHandle, id);
        const bool bExif = pszType != nullptr && std::strcmp(pszType, "Exif") == 0;
        const bool bXmp = pszType != nullptr && std::strcmp(pszType, "mime") == 0
            && pszContent != nullptr && std::strcmp(pszContent, "application/rdf+xml") == 0;
        // The first block that gives a non-empty result wins for each kind. A block that cannot be
        // read, or an EXIF item that yields nothing, leaves its vector empty, so a later block of
        // the same kind still gets its turn.
        if ((!bExif || !metadata.vecExif.empty()) && (!bXmp || !metadata.vecXmp.empty()))
            continue;
        std::vector<std::uint8_t> vecBlock(heif_image_handle_get_metadata_size(pHandle, id));
        // A failed or empty block is skipped without failing the read: the picture is still
        // delivered, just without that metadata.
        if (vecBlock.empty()
            || heif_image_handle_get_metadata(pHandle, id, vecBlock.data()).code != heif_error_Ok)
            continue;
        if (bExif)
            metadata.vecExif = ExifTiffFromItem(vecBlock.data(), vecBlock.size());
        else
            metadata.vecXmp = std::move(vecBlock);
    }
}

void ReadProfile(const heif_image_handle* pHandle, ColourProfile& profile)
{
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(pHandle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        std::vector<std::uint8_t> vecIcc(heif_image_handle_get_raw_color_profile_size(pHandle));
        if (!vecIcc.empty()
            && heif_image_handle_get_raw_color_profile(pHandle, vecIcc.data()).code
                == heif_error_Ok)
            profile.vecIcc = std::move(vecIcc);
    }
    // Asked for even when an ICC profile was found, since a file can carry both. When there is no
    // nclx profile the call fails and the four coded-colour fields keep the values they had.
    heif_color_profile_nclx* pRaw = nullptr;
    if (heif_image_handle_get_nclx_color_profile(pHandle, &pRaw).code == heif_error_Ok
        && pRaw != nullptr) {
        const std::unique_ptr<heif_color_profile_nclx, HeifNclxFree> pNclx(pRaw);
        profile.nPrimaries = static_cast<std::uint16_t>(pNclx->color_primaries);
        profile.nTransfer = static_cast<std::uint16_t>(pNclx->transfer_characteristics);
        profile.nMatrix = static_cast<std::uint16_t>(pNclx->matrix_coefficients);
        profile.bFullRange = pNclx->full_range_flag != 0;
    }
}

// Makes premultiplied samples straight, in place.
template <typename Sample> void Unpremultiply(Sample* pRow, int nWidth, unsigned nMax) noexcept
{
    for (int x = 0; x < nWidth; ++x) {
        Sample* p = pRow + 4 * static_cast<std::size_t>(x);
        // Alpha is the fourth sample, so rows must be interleaved RGBA; the reader calls this only
        // for pictures with alpha.
        const unsigned nAlpha = p[3];
        // Zero alpha would divide by zero, and full alpha would leave the samples as they are.
        if (nAlpha == 0 || nAlpha == nMax)
            continue;
        for (int c = 0; c < 3; ++c) {
            // Adding half of alpha rounds to nearest: at 8 bits, sample 64 with alpha 128 gives
            // (16320 + 64) / 128 = 128. At 16 bits the largest sum, 65535 * 65535 + 32767, still
            // fits in 32 unsigned bits. A colour sample above its alpha would come out over nMax
            // and is held there.
            const unsigned n = (p[c] * nMax + nAlpha / 2) / nAlpha;
            p[c] = static_cast<Sample>(n > nMax ? nMax : n);
        }
    }
}

ReadOutcome ReadHeifFile(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    ReadOutcome outcome;
    InitHeif();
    // Everything the library's decode touches, shared with the thread it runs on.
    const std::shared_ptr<HeifDecode> pDecode = std::make_shared<HeifDecode>();
    std::vector<std::uint8_t>& vecFile = pDecode->vecFile;
    outcome.reason = ReadWholeInput(fd, limits.nMaxBytes, vecFile);
    if (outcome.reason != FailReason::None)
        return outcome;

    pDecode->pContext.reset(heif_context_alloc());
    heif_context* const pContext = pDecode->pContext.get();
    if (pContext == nullptr) {
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
    heif_context_set_maximum_image_size_limit(pContext, limits.nMaxSide);
    // Zero makes libheif decode the tiles of a grid on the calling thread instead of starting
    // threads of its own.
    heif_context_set_max_decoding_threads(pContext, 0);  // pictures run side by side
    // Without a copy the context keeps pointing into vecFile, which is why the bytes live in
    // HeifDecode and are declared before the context that reads them.
    heif_error error = heif_context_read_from_memory_without_copy(
        pContext, vecFile.data(), vecFile.size(), nullptr);
    if (error.code != heif_error_Ok) {
        outcome.reason = FromHeifError(error);
        return outcome;
    }
    heif_image_handle* pRawHandle = nullptr;
    error = heif_context_get_primary_image_handle(pContext, &pRawHandle);
    // The handle is owned before the error is looked at, so no return below can leak it.
    pDecode->pHandle.reset(pRawHandle);
    heif_image_handle* const pHandle = pDecode->pHandle.get();
    if (error.code != heif_error_Ok || pHandle == nullptr) {
        outcome.reason = error.code == heif_error_Ok ? FailReason::Damaged : FromHeifError(error);
        return outcome;
    }
    ReadMetadata(pHandle, outcome.metadata);
    ReadProfile(pHandle, outcome.profile);

    PictureShape shape;
    // These are the sizes after the container's crop and rotation, so they match the picture
    // decoded with the transformations on.
    shape.nWidth = heif_image_handle_get_width(pHandle);
    shape.nHeight = heif_image_handle_get_height(pHandle);
    const bool bAlpha = heif_image_handle_has_alpha_channel(pHandle) != 0;
    const int nBits = heif_image_handle_get_luma_bits_per_pixel(pHandle);
    shape.channels = bAlpha ? Channels::Rgba : Channels::Rgb;
    // Anything above 8 bits travels in 16-bit samples: a 10-bit picture gets depth 16 and is
    // scaled up row by row further down.
    shape.nDepth = nBits > 8 ? 16 : 8;
    if (shape.nWidth <= 0 || shape.nHeight <= 0 || nBits <= 0 || nBits > 16) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    // The product is taken in long long because two sides that each pass the limit can overflow an
    // int: 65535 * 65535 is about 4.29 billion.
    if (shape.nWidth > limits.nMaxSide || shape.nHeight > limits.nMaxSide
        || static_cast<long long>(shape.nWidth) * shape.nHeight > limits.nMaxPixels
        || !shape.WithinLimits()) {
        outcome.reason = FailReason::TooLarge;
        return outcome;
    }
    // libheif keeps the decoded planes (up to three colour planes and alpha) and the interleaved
    // picture it converts them to, besides the file.
    const std::size_t nPixels = static_cast<std::size_t>(shape.nWidth) * shape.nHeight;
    // Four planes are counted whether or not there is alpha, so the estimate errs on the high
    // side. For 4000 x 3000 pixels they come to 48,000,000 bytes at 8 bits and 96,000,000 at 10
    // bits.
    const std::size_t nDecoderBytes = vecFile.size()
        + nPixels * static_cast<std::size_t>(shape.nDepth / 8) * 4 + shape.PixelBytes();
    // Begin comes before the decode so that the sink can turn the picture down before libheif
    // allocates its planes.
    outcome.reason = sink.Begin(shape, nDecoderBytes, limits);
    if (outcome.reason != FailReason::None)
        return outcome;

    pDecode->pOptions.reset(heif_decoding_options_alloc());
    heif_decoding_options* const pOptions = pDecode->pOptions.get();
    if (pOptions == nullptr) {
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
    // Must stay in step with kOrientNormal at the end: if the transformations were ignored here,
    // the turns would be lost and the sizes could differ from shape.
    pOptions->ignore_transformations = 0;
    pOptions->convert_hdr_to_8bit = 0;
    // Strict decoding makes libheif return an error for invalid input that it would otherwise pass
    // over with a warning.
    pOptions->strict_decoding = 1;
    // The rows are later worked on in place as uint16_t, so 16-bit samples are asked for in the
    // host's own byte order.
    const bool bLittle = std::endian::native == std::endian::little;
    const heif_chroma chroma = shape.nDepth == 8
        ? (bAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB)
        : bAlpha
        ? (bLittle ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBBAA_BE)
        : (bLittle ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RRGGBB_BE);
    // This libheif's decoding options have no way to cancel (its progress callbacks cannot stop
    // the decode): it runs on a thread of its own, which a stopped run leaves to finish alone.
    DecodeBegan(limits);
    // The lambda holds its own shared_ptr by value and captures no reference to this function's
    // locals, so a decode left behind after a stop still has its file bytes, context and options.
    const bool bFinished = RunStoppableDecode(
        [pDecode, chroma] {
            heif_image* pRawImage = nullptr;
            pDecode->error = heif_decode_image(pDecode->pHandle.get(), &pRawImage,
                heif_colorspace_RGB, chroma, pDecode->pOptions.get());
            pDecode->pImage.reset(pRawImage);
        },
        limits);
    // After a stop the other thread may still be writing error and pImage, so this return must
    // come before either is read.
    if (!bFinished || StopAsked(limits)) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    error = pDecode->error;
    heif_image* const pImage = pDecode->pImage.get();
    if (error.code != heif_error_Ok || pImage == nullptr) {
        outcome.reason = error.code == heif_error_Ok ? FailReason::Damaged : FromHeifError(error);
        return outcome;
    }
    // With no output buffer the call only returns the number of warnings; a single one is enough
    // to refuse the picture.
    if (heif_image_get_decoding_warnings(pImage, 0, nullptr, 0) > 0) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    int nStride = 0;
    const std::uint8_t* pPlane
        = heif_image_get_plane_readonly(pImage, heif_channel_interleaved, &nStride);
    // The sink's rows were laid out from the handle's size. A decoded picture of another size
    // would make the copy below read outside the plane or leave rows unfilled.
    if (pPlane == nullptr || heif_image_get_width(pImage, heif_channel_interleaved) != shape.nWidth
        || heif_image_get_height(pImage, heif_channel_interleaved) != shape.nHeight) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    const int nSampleBits = heif_image_get_bits_per_pixel_range(pImage, heif_channel_interleaved);
    const bool bPremultiplied = bAlpha && heif_image_handle_is_premultiplied_alpha(pHandle) != 0;
    // Only the samples are copied: nStride steps through libheif's plane and may be larger than
    // nRowBytes because of padding.
    const std::size_t nRowBytes = shape.RowBytes();
    const std::size_t nSamples = nRowBytes / (shape.nDepth / 8);
    for (int y = 0; y < shape.nHeight; ++y) {
        std::uint8_t* pOut = sink.NextRow();
        std::memcpy(pOut, pPlane + static_cast<std::size_t>(nStride) * y, nRowBytes);
        if (shape.nDepth == 16) {
            auto* p = reinterpret_cast<std::uint16_t*>(pOut);
            // Scaling comes before Unpremultiply, which is given 65535 as full alpha; on unscaled
            // 10-bit samples an opaque alpha of 1023 would look nearly transparent.
            if (nSampleBits > 0 && nSampleBits < 16)
                for (std::size_t i = 0; i < nSamples; ++i)
                    p[i] = ScaleSampleTo16(p[i], nSampleBits);
            if (bPremultiplied)
                Unpremultiply(p, shape.nWidth, 65535);
        } else if (bPremultiplied) {
            Unpremultiply(pOut, shape.nWidth, 255);
        }
        sink.RowDone();
    }
    outcome.nOrientation = kOrientNormal;  // the container's turns are applied
    return outcome;
}

ReadOutcome ReadBoxedPicture(int fd, const ReadLimits& limits, IPictureSink& sink) noexcept
{
    // The function is noexcept, so an exception that got past these handlers would end the
    // program. Running out of memory keeps its own reason; anything else counts as a damaged file.
    try {
        const CQuietLibraryOutput quiet;
        return ReadHeifFile(fd, limits, sink);
    } catch (const std::bad_alloc&) {
        ReadOutcome outcome;
        outcome.reason = FailReason::NoMemory;
        return outcome;
    } catch (...) {
        ReadOutcome outcome;
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
}

}  // namespace

bool LooksLikeAvif(const std::uint8_t* pHead, std::size_t nHead) noexcept
{
    return FtypHasBrand(pHead, nHead, kAvifBrands);
}

bool LooksLikeHeif(const std::uint8_t* pHead, std::size_t nHead) noexcept
{
    // A file with major brand avif that also lists mif1 passes both this test and LooksLikeAvif,
    // so a caller that tries both must let the order decide.
    return FtypHasBrand(pHead, nHead, kHeifBrands);
}

ReadOutcome ReadHeif(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    // Asked before fd is touched: without a decoder the answer is Unsupported and no input is
    // consumed.
    if (heif_have_decoder_for_format(heif_compression_HEVC) == 0) {
        ReadOutcome outcome;
        outcome.reason = FailReason::Unsupported;
        return outcome;
    }
    return ReadBoxedPicture(fd, limits, sink);
}

ReadOutcome ReadAvif(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    if (heif_have_decoder_for_format(heif_compression_AV1) == 0) {
        ReadOutcome outcome;
        outcome.reason = FailReason::Unsupported;
        return outcome;
    }
    return ReadBoxedPicture(fd, limits, sink);
}
