// SPDX-License-Identifier: GPL-3.0-or-later
// The WebP reader on libwebp: lossy and lossless stills, with or without alpha, the first frame
// of an animation as the animation decoder lays it on the canvas, and the ICCP, EXIF and XMP
// chunks kept. libwebp decodes from memory, so the whole file is read (its bytes count in the
// decoder's budget) after the RIFF header has been checked against the file's size.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "formats/DecodeThread.h"
#include "formats/FileBytes.h"
#include "formats/FormatRows.h"

namespace {

// How much more of the file the incremental decoder is given at a time.
constexpr std::size_t kDecodeChunk = std::size_t{16} << 10;

std::uint32_t Le32(const std::uint8_t* p) noexcept
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
        | (std::uint32_t(p[3]) << 24);
}

FailReason ReasonOf(VP8StatusCode status) noexcept
{
    switch (status) {
    case VP8_STATUS_OK:
        return FailReason::None;
    case VP8_STATUS_OUT_OF_MEMORY:
        return FailReason::NoMemory;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return FailReason::Unsupported;
    default:
        return FailReason::Damaged;
    }
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* pDemux) const noexcept { WebPDemuxDelete(pDemux); }
};
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* pDecoder) const noexcept { WebPAnimDecoderDelete(pDecoder); }
};
struct IDecoderDeleter {
    void operator()(WebPIDecoder* pDecoder) const noexcept { WebPIDelete(pDecoder); }
};
struct DecBufferFree {
    void operator()(WebPDecBuffer* pBuffer) const noexcept { WebPFreeDecBuffer(pBuffer); }
};

std::vector<std::uint8_t> ChunkBytes(WebPDemuxer* pDemux, const char* pszFourCc)
{
    WebPChunkIterator chunk{};
    std::vector<std::uint8_t> bytes;
    if (WebPDemuxGetChunk(pDemux, pszFourCc, 1, &chunk) != 0)
        bytes.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return bytes;
}

void TakeMetadata(WebPDemuxer* pDemux, ReadOutcome& outcome)
{
    outcome.profile.vecIcc = ChunkBytes(pDemux, "ICCP");
    outcome.metadata.vecExif = ChunkBytes(pDemux, "EXIF");
    StripExifPrefix(outcome.metadata.vecExif);
    outcome.nOrientation = TiffOrientation(outcome.metadata.vecExif);
    outcome.metadata.vecXmp = ChunkBytes(pDemux, "XMP ");
}

// Gives nHeight rows of nStride bytes from pPixels; with bDropAlpha, RGBA rows go out as RGB.
FailReason SendRows(IPictureSink& sink, const PictureShape& shape, std::size_t nDecoderBytes,
    const ReadLimits& limits, const std::uint8_t* pPixels, std::size_t nStride, bool bDropAlpha)
{
    if (const FailReason reason = sink.Begin(shape, nDecoderBytes, limits);
        reason != FailReason::None)
        return reason;
    for (int y = 0; y < shape.nHeight; ++y) {
        const std::uint8_t* pIn = pPixels + nStride * std::size_t(y);
        std::uint8_t* pOut = sink.NextRow();
        if (bDropAlpha)
            for (int x = 0; x < shape.nWidth; ++x)
                std::memcpy(pOut + 3 * std::size_t(x), pIn + 4 * std::size_t(x), 3);
        else
            std::memcpy(pOut, pIn, shape.RowBytes());
        sink.RowDone();
    }
    return FailReason::None;
}

FailReason ReadStill(const std::vector<std::uint8_t>& file, const WebPBitstreamFeatures& features,
    const ReadLimits& limits, IPictureSink& sink)
{
    PictureShape shape;
    shape.nWidth = features.width;
    shape.nHeight = features.height;
    shape.channels = features.has_alpha != 0 ? Channels::Rgba : Channels::Rgb;
    const std::size_t nDecoderBytes = file.size() + shape.PixelBytes();
    if (const FailReason reason = CheckShape(shape, nDecoderBytes, limits);
        reason != FailReason::None)
        return reason;
    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0)
        return FailReason::Unsupported;
    // libwebp takes the output's memory itself, after it has checked the headers and that the
    // file holds the partitions they name.
    const std::unique_ptr<WebPDecBuffer, DecBufferFree> pOutput(&config.output);
    config.output.colorspace = features.has_alpha != 0 ? MODE_RGBA : MODE_RGB;
    // The file goes to the incremental decoder in chunks, so that a stopped run ends the decode
    // between two of them; the decoder is gone before its output is freed.
    {
        const std::unique_ptr<WebPIDecoder, IDecoderDeleter> pDecoder(
            WebPIDecode(nullptr, 0, &config));
        if (!pDecoder)
            return FailReason::NoMemory;
        DecodeBegan(limits);
        VP8StatusCode status = VP8_STATUS_SUSPENDED;
        for (std::size_t nAt = 0; nAt < file.size() && status == VP8_STATUS_SUSPENDED;) {
            if (StopAsked(limits))
                return FailReason::Damaged;
            // The file's bytes so far, in place (WebPIUpdate copies none of them).
            nAt += std::min(kDecodeChunk, file.size() - nAt);
            status = WebPIUpdate(pDecoder.get(), file.data(), nAt);
        }
        if (status == VP8_STATUS_SUSPENDED)
            status = VP8_STATUS_NOT_ENOUGH_DATA;
        if (const FailReason reason = ReasonOf(status); reason != FailReason::None)
            return reason;
    }
    const WebPRGBABuffer& rgba = config.output.u.RGBA;
    if (config.output.width != shape.nWidth || config.output.height != shape.nHeight
        || rgba.rgba == nullptr || rgba.stride < 0
        || static_cast<std::size_t>(rgba.stride) < shape.RowBytes())
        return FailReason::Damaged;
    return SendRows(sink, shape, nDecoderBytes, limits, rgba.rgba,
        static_cast<std::size_t>(rgba.stride), false);
}

// The animation decoder with the file's bytes it reads from and the canvas it lays the first
// frame on (the decoder owns it): the decode's thread and the reader share them, and whichever
// lets go last frees them (the decoder before the bytes).
struct AnimDecode {
    std::shared_ptr<const std::vector<std::uint8_t>> pFile;
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> pDecoder;
    std::uint8_t* pCanvas = nullptr;
};

FailReason ReadFirstFrame(const std::shared_ptr<const std::vector<std::uint8_t>>& pFile,
    WebPDemuxer* pDemux, const ReadLimits& limits, IPictureSink& sink)
{
    const std::vector<std::uint8_t>& file = *pFile;
    PictureShape shape;
    shape.nWidth = static_cast<int>(WebPDemuxGetI(pDemux, WEBP_FF_CANVAS_WIDTH));
    shape.nHeight = static_cast<int>(WebPDemuxGetI(pDemux, WEBP_FF_CANVAS_HEIGHT));
    shape.channels = Channels::Rgba;
    // The decoder keeps the canvas and the one before it, besides the file.
    const std::size_t nDecoderBytes = file.size() + 2 * shape.PixelBytes();
    if (const FailReason reason = CheckShape(shape, nDecoderBytes, limits);
        reason != FailReason::None)
        return reason;
    WebPAnimDecoderOptions options;
    if (WebPAnimDecoderOptionsInit(&options) == 0)
        return FailReason::Unsupported;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const std::shared_ptr<AnimDecode> pDecode = std::make_shared<AnimDecode>();
    pDecode->pFile = pFile;
    const WebPData data{file.data(), file.size()};
    pDecode->pDecoder.reset(WebPAnimDecoderNew(&data, &options));
    if (!pDecode->pDecoder)
        return FailReason::Damaged;
    // The animation decoder has no way to stop within a frame: the frame is decoded on a thread
    // of its own, which a stopped run leaves to finish alone.
    DecodeBegan(limits);
    const bool bFinished = RunStoppableDecode(
        [pDecode] {
            std::uint8_t* pCanvas = nullptr;
            int nTimestamp = 0;
            if (WebPAnimDecoderGetNext(pDecode->pDecoder.get(), &pCanvas, &nTimestamp) != 0)
                pDecode->pCanvas = pCanvas;
        },
        limits);
    const std::uint8_t* const pCanvas = pDecode->pCanvas;
    if (!bFinished || pCanvas == nullptr || StopAsked(limits))
        return FailReason::Damaged;
    // The canvas is RGBA; it keeps its alpha only where the frame leaves some transparent.
    bool bTransparent = false;
    const std::size_t nCanvasBytes = shape.PixelBytes();
    for (std::size_t i = 3; i < nCanvasBytes && !bTransparent; i += 4)
        bTransparent = pCanvas[i] != 255;
    if (!bTransparent)
        shape.channels = Channels::Rgb;
    return SendRows(
        sink, shape, nDecoderBytes, limits, pCanvas, 4 * std::size_t(shape.nWidth), !bTransparent);
}

ReadOutcome ReadWebPFile(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    ReadOutcome outcome;
    const long long nSize = FileSizeOf(fd);
    std::uint8_t header[12];
    if (nSize < 0 || !ReadAt(fd, 0, header, sizeof header)
        || !LooksLikeWebP(header, sizeof header)) {
        outcome.reason = FailReason::NotPicture;
        return outcome;
    }
    // The RIFF size must be in the file; the file's bytes must fit the budget.
    const long long nRiff = 8 + static_cast<long long>(Le32(header + 4));
    if (nRiff > nSize || nRiff < 12) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    if (static_cast<unsigned long long>(nRiff) > limits.nMaxBytes) {
        outcome.reason = FailReason::TooLarge;
        return outcome;
    }
    // Shared: an animation's frame may be left to decode alone after a stop.
    const std::shared_ptr<std::vector<std::uint8_t>> pFile
        = std::make_shared<std::vector<std::uint8_t>>();
    std::vector<std::uint8_t>& file = *pFile;
    if (!ReadWholeFile(fd, nRiff, file)) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    WebPBitstreamFeatures features;
    if ((outcome.reason = ReasonOf(WebPGetFeatures(file.data(), file.size(), &features)))
        != FailReason::None)
        return outcome;
    const WebPData data{file.data(), file.size()};
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> pDemux(WebPDemux(&data));
    if (!pDemux) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    outcome.reason = features.has_animation != 0 ? ReadFirstFrame(pFile, pDemux.get(), limits, sink)
                                                 : ReadStill(file, features, limits, sink);
    if (outcome.reason == FailReason::None)
        TakeMetadata(pDemux.get(), outcome);
    return outcome;
}

}  // namespace

bool LooksLikeWebP(const std::uint8_t* pHead, std::size_t nHead) noexcept
{
    return nHead >= 12 && std::memcmp(pHead, "RIFF", 4) == 0
        && std::memcmp(pHead + 8, "WEBP", 4) == 0;
}

ReadOutcome ReadWebP(int fd, const ReadLimits& limits, IPictureSink& sink) noexcept
{
    try {
        return ReadWebPFile(fd, limits, sink);
    } catch (const std::bad_alloc&) {
        ReadOutcome outcome;
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
}
