// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG reader on libpng: every bit depth and colour type, palettes and tRNS turned into RGB(A)
// or grey and alpha, 16-bit samples kept as 16-bit, interlaced files, and of an animated file the
// picture its IDAT chunks hold (the default image: the first frame when it is part of the
// animation, and what a viewer that does not animate shows when it is not). Before libpng sees a
// byte, the chunk list is walked with the file's size, so a chunk that claims more than the file
// holds fails at once; libpng's own limits bound the sides and what one ancillary chunk may take.
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <png.h>

#include "formats/FileBytes.h"
#include "formats/FormatRows.h"

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// What one ancillary chunk may take (an ICC profile, a text after decompression), and how many
// such chunks are kept: together well under the budget of a small file.
constexpr png_alloc_size_t kChunkMallocMax = 4U << 20;
constexpr png_uint_32 kChunkCacheMax = 12;
// libpng's and zlib's own state besides the rows: the row buffers and the inflate window.
constexpr std::size_t kPngStateBytes = 64U << 10;
// Deflate's best: a 258-byte match in little more than two bits.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

std::uint32_t BigEndian32(const std::uint8_t* p) noexcept
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
        | std::uint32_t(p[3]);
}

// What the walk over the chunk list found that libpng does not give.
struct ChunkWalk {
    std::uint64_t nIdatBytes = 0;  // the compressed rows, all IDAT chunks together
    bool bCicp = false;
    std::uint8_t arrCicp[4] = {};
    // The first eXIf chunk as stored (libpng drops one that some writers start with "Exif\0\0").
    std::vector<std::uint8_t> vecExif;
};

// Walks every chunk header from the signature to IEND: each chunk must lie inside the file and
// the list must end with IEND. Damaged otherwise. May throw std::bad_alloc.
FailReason WalkChunks(int fd, long long nSize, ChunkWalk& walk)
{
    long long nAt = sizeof kPngSignature;
    for (;;) {
        std::uint8_t header[8];
        if (!ReadAt(fd, nAt, header, sizeof header))
            return FailReason::Damaged;
        const std::uint32_t nLength = BigEndian32(header);
        if (nLength > 0x7FFFFFFFU || nAt + 12 + static_cast<long long>(nLength) > nSize)
            return FailReason::Damaged;
        if (std::memcmp(header + 4, "IDAT", 4) == 0)
            walk.nIdatBytes += nLength;
        if (std::memcmp(header + 4, "cICP", 4) == 0 && nLength == 4)
            walk.bCicp = ReadAt(fd, nAt + 8, walk.arrCicp, sizeof walk.arrCicp);
        if (std::memcmp(header + 4, "eXIf", 4) == 0 && walk.vecExif.empty()
            && nLength <= kChunkMallocMax) {
            walk.vecExif.resize(nLength);
            if (!ReadAt(fd, nAt + 8, walk.vecExif.data(), nLength))
                return FailReason::Damaged;
        }
        if (std::memcmp(header + 4, "IEND", 4) == 0)
            return FailReason::None;
        nAt += 12 + static_cast<long long>(nLength);
    }
}

struct PngJob {
    CFileCursor& input;
    std::uint64_t nIdatBytes;
    const ReadLimits& limits;
    IPictureSink& sink;
    FailReason failure = FailReason::Damaged;  // what a jump out of libpng means
    bool bNoMemory = false;
    std::unique_ptr<std::uint8_t[]> pWhole;  // an interlaced picture's rows, all passes
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp /*pszMessage*/)
{
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp /*png*/, png_const_charp /*pszMessage*/) {}

png_voidp PngMalloc(png_structp png, png_alloc_size_t nBytes)
{
    void* p = std::malloc(nBytes);
    if (p == nullptr)
        static_cast<PngJob*>(png_get_mem_ptr(png))->bNoMemory = true;
    return p;
}

void PngFree(png_structp /*png*/, png_voidp p)
{
    std::free(p);
}

void PngRead(png_structp png, png_bytep pBytes, png_size_t nBytes)
{
    auto* pJob = static_cast<PngJob*>(png_get_io_ptr(png));
    if (!pJob->input.Take(pBytes, nBytes))
        png_error(png, "the file ends early");
}

// Sets libpng's transformations and gives the shape of the rows they make.
PictureShape ShapeAfterTransforms(png_structp png, png_infop info) noexcept
{
    const int nColourType = png_get_color_type(png, info);
    const int nBitDepth = png_get_bit_depth(png, info);
    const bool bTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    PictureShape shape;
    shape.nWidth = static_cast<int>(png_get_image_width(png, info));
    shape.nHeight = static_cast<int>(png_get_image_height(png, info));
    shape.nDepth = nBitDepth == 16 ? 16 : 8;
    switch (nColourType) {
    case PNG_COLOR_TYPE_PALETTE:
        png_set_palette_to_rgb(png);
        shape.channels = bTrns ? Channels::Rgba : Channels::Rgb;
        break;
    case PNG_COLOR_TYPE_GRAY:
        if (nBitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        shape.channels = bTrns ? Channels::GreyAlpha : Channels::Grey;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        shape.channels = Channels::GreyAlpha;
        break;
    case PNG_COLOR_TYPE_RGB:
        shape.channels = bTrns ? Channels::Rgba : Channels::Rgb;
        break;
    default:
        shape.channels = Channels::Rgba;
        break;
    }
    if (bTrns)
        png_set_tRNS_to_alpha(png);
    if (nBitDepth == 16) {
        constexpr std::uint16_t kOne = 1;
        if (*reinterpret_cast<const std::uint8_t*>(&kOne) == 1)
            png_set_swap(png);  // PNG keeps 16-bit samples big-endian
    }
    return shape;
}

// The decode itself. libpng jumps back here on an error, so only trivially destructible locals
// live in this frame; what must be freed belongs to job.
FailReason DecodeRows(png_structp png, png_infop info, PngJob& job)
{
    if (setjmp(png_jmpbuf(png)))
        return job.bNoMemory ? FailReason::NoMemory : job.failure;
    png_read_info(png, info);
    // As stored, before the transformations change what libpng reports.
    const std::uint64_t nStoredBytes = std::uint64_t(png_get_image_width(png, info))
        * png_get_bit_depth(png, info) * png_get_channels(png, info) / 8
        * png_get_image_height(png, info);
    const PictureShape shape = ShapeAfterTransforms(png, info);
    const bool bInterlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const int nPasses = bInterlaced ? png_set_interlace_handling(png) : 1;
    png_read_update_info(png, info);
    std::size_t nDecoderBytes = kPngStateBytes + 2 * shape.RowBytes();
    if (bInterlaced)
        nDecoderBytes += shape.PixelBytes();
    if (const FailReason reason = CheckShape(shape, nDecoderBytes, job.limits);
        reason != FailReason::None)
        return reason;
    if (png_get_rowbytes(png, info) != shape.RowBytes())
        return FailReason::Unsupported;
    // The stored rows' bytes (at least), which deflate cannot pack into fewer than 1/1032 of them:
    // a header that claims more than the IDAT chunks could hold is refused before any memory is
    // taken for it.
    if (nStoredBytes > job.nIdatBytes * kDeflateMaxRatio)
        return FailReason::Damaged;
    if (bInterlaced) {
        job.pWhole.reset(new (std::nothrow) std::uint8_t[shape.PixelBytes()]);
        if (!job.pWhole)
            return FailReason::NoMemory;
    }
    if (const FailReason reason = job.sink.Begin(shape, nDecoderBytes, job.limits);
        reason != FailReason::None)
        return reason;
    const std::size_t nRowBytes = shape.RowBytes();
    DecodeBegan(job.limits);
    // A stopped run ends the decode before its next row (of any pass).
    if (bInterlaced) {
        for (int nPass = 0; nPass < nPasses; ++nPass)
            for (int y = 0; y < shape.nHeight; ++y) {
                if (StopAsked(job.limits))
                    return FailReason::Damaged;
                png_read_row(png, job.pWhole.get() + nRowBytes * std::size_t(y), nullptr);
            }
        for (int y = 0; y < shape.nHeight; ++y) {
            std::memcpy(
                job.sink.NextRow(), job.pWhole.get() + nRowBytes * std::size_t(y), nRowBytes);
            job.sink.RowDone();
        }
    } else {
        for (int y = 0; y < shape.nHeight; ++y) {
            if (StopAsked(job.limits))
                return FailReason::Damaged;
            png_read_row(png, job.sink.NextRow(), nullptr);
            job.sink.RowDone();
        }
    }
    png_read_end(png, info);
    return FailReason::None;
}

// The colour description and the metadata blocks libpng kept (read by now, before and after
// the pixels). Runs where libpng cannot jump: its getters only return what is stored.
void TakeProfileAndMetadata(png_structp png, png_infop info, ReadOutcome& outcome)
{
    ColourProfile& profile = outcome.profile;
    png_charp pszName = nullptr;
    int nCompression = 0;
    png_bytep pProfile = nullptr;
    png_uint_32 nProfile = 0;
    if (png_get_iCCP(png, info, &pszName, &nCompression, &pProfile, &nProfile) != 0
        && pProfile != nullptr)
        profile.vecIcc.assign(pProfile, pProfile + nProfile);
    int nIntent = 0;
    profile.bSrgb = png_get_sRGB(png, info, &nIntent) != 0;
    if (!profile.bSrgb) {
        png_fixed_point nGamma = 0;
        if (png_get_gAMA_fixed(png, info, &nGamma) != 0 && nGamma > 0)
            profile.nPngGamma = static_cast<std::uint32_t>(nGamma);
        png_fixed_point c[8] = {};
        if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])
            != 0)
            for (int i = 0; i < 8; ++i)
                profile.arrPngChromaticities[i] = c[i] > 0 ? static_cast<std::uint32_t>(c[i]) : 0;
    }
    png_textp pTexts = nullptr;
    int nTexts = 0;
    png_get_text(png, info, &pTexts, &nTexts);
    for (int i = 0; i < nTexts && pTexts != nullptr; ++i) {
        const png_text& text = pTexts[i];
        if (text.key == nullptr || text.text == nullptr
            || std::strcmp(text.key, "XML:com.adobe.xmp") != 0)
            continue;
        const std::size_t nLength
            = text.compression >= PNG_ITXT_COMPRESSION_NONE ? text.itxt_length : text.text_length;
        outcome.metadata.vecXmp.assign(text.text, text.text + nLength);
        break;
    }
}

struct PngReadDestroyer {
    png_structp png;
    png_infop info;
    ~PngReadDestroyer()
    {
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
};

ReadOutcome ReadPngFile(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    ReadOutcome outcome;
    const long long nSize = FileSizeOf(fd);
    std::uint8_t signature[sizeof kPngSignature];
    if (nSize < 0 || !ReadAt(fd, 0, signature, sizeof signature)
        || std::memcmp(signature, kPngSignature, sizeof signature) != 0) {
        outcome.reason = FailReason::NotPicture;
        return outcome;
    }
    ChunkWalk walk;
    if ((outcome.reason = WalkChunks(fd, nSize, walk)) != FailReason::None)
        return outcome;
    // libpng reads a chunk header, its data in parts and its CRC apart: through a buffer.
    const auto pInput = std::make_unique<CFileCursor>(fd, 0, nSize);
    PngJob job{*pInput, walk.nIdatBytes, limits, sink, FailReason::Damaged, false, nullptr};
    png_structp png = png_create_read_struct_2(
        PNG_LIBPNG_VER_STRING, &job, OnPngError, OnPngWarning, &job, PngMalloc, PngFree);
    if (png == nullptr) {
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
    PngReadDestroyer destroyer{png, png_create_info_struct(png)};
    if (destroyer.info == nullptr) {
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
    png_set_read_fn(png, &job, PngRead);
    png_set_sig_bytes(png, 0);
    png_set_user_limits(
        png, static_cast<png_uint_32>(limits.nMaxSide), static_cast<png_uint_32>(limits.nMaxSide));
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    png_set_chunk_cache_max(png, kChunkCacheMax);
    // A chunk whose limit libpng checks (the sides) says TooLarge rather than damage; libpng
    // reports both the same way, so the sides are checked here first.
    std::uint8_t ihdr[16];
    if (ReadAt(fd, 12, ihdr, sizeof ihdr) && std::memcmp(ihdr, "IHDR", 4) == 0) {
        const std::uint32_t nWidth = BigEndian32(ihdr + 4);
        const std::uint32_t nHeight = BigEndian32(ihdr + 8);
        if (nWidth > static_cast<std::uint32_t>(limits.nMaxSide)
            || nHeight > static_cast<std::uint32_t>(limits.nMaxSide)) {
            outcome.reason = FailReason::TooLarge;
            return outcome;
        }
    }
    outcome.reason = DecodeRows(png, destroyer.info, job);
    if (outcome.reason != FailReason::None)
        return outcome;
    try {
        TakeProfileAndMetadata(png, destroyer.info, outcome);
        outcome.metadata.vecExif = std::move(walk.vecExif);
        StripExifPrefix(outcome.metadata.vecExif);
        outcome.nOrientation = TiffOrientation(outcome.metadata.vecExif);
        if (walk.bCicp && outcome.profile.vecIcc.empty()) {
            outcome.profile.nPrimaries = walk.arrCicp[0];
            outcome.profile.nTransfer = walk.arrCicp[1];
            outcome.profile.nMatrix = walk.arrCicp[2];
            outcome.profile.bFullRange = walk.arrCicp[3] != 0;
        }
    } catch (const std::bad_alloc&) {
        outcome.reason = FailReason::NoMemory;
    }
    return outcome;
}

}  // namespace

bool LooksLikePng(const std::uint8_t* pHead, std::size_t nHead) noexcept
{
    return nHead >= sizeof kPngSignature
        && std::memcmp(pHead, kPngSignature, sizeof kPngSignature) == 0;
}

ReadOutcome ReadPng(int fd, const ReadLimits& limits, IPictureSink& sink) noexcept
{
    try {
        return ReadPngFile(fd, limits, sink);
    } catch (const std::bad_alloc&) {
        ReadOutcome outcome;
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
}
