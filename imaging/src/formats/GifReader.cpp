// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF reader on giflib: the first frame laid on the logical screen as a viewer shows it (the
// screen outside the frame and the frame's transparent index are transparent; a frame larger
// than the screen is cut to it), interlaced or not. The frame's codes are decoded before the
// first row is given, and each row is held only once it has been decoded, so a file cut short or
// damaged fails, without rows, at the cost of what it held.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <gif_lib.h>

#include "formats/FileBytes.h"
#include "formats/FormatRows.h"

namespace {

// giflib reads a sub-block (at most 255 bytes) at a time: through a buffer.
int ReadGifBytes(GifFileType* pGif, GifByteType* pBytes, int nBytes)
{
    auto* pInput = static_cast<CFileCursor*>(pGif->UserData);
    return static_cast<int>(pInput->Read(pBytes, static_cast<std::size_t>(nBytes)));
}

struct GifCloser {
    void operator()(GifFileType* pGif) const noexcept
    {
        int nError = 0;
        DGifCloseFile(pGif, &nError);
    }
};

// Skips or reads the extension blocks before the first frame; the transparent index of its
// graphic control block, -1 for none. False when the blocks are damaged.
bool ReadExtension(GifFileType* pGif, int& nTransparent)
{
    int nCode = 0;
    GifByteType* pBlock = nullptr;
    if (DGifGetExtension(pGif, &nCode, &pBlock) == GIF_ERROR)
        return false;
    if (nCode == GRAPHICS_EXT_FUNC_CODE && pBlock != nullptr) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(pBlock[0], pBlock + 1, &control) == GIF_OK)
            nTransparent = control.TransparentColor;
    }
    while (pBlock != nullptr)
        if (DGifGetExtensionNext(pGif, &pBlock) == GIF_ERROR)
            return false;
    return true;
}

// The row of the frame that the n-th decoded line is: interlaced frames come in four passes.
int FrameRowOf(int nLine, int nHeight, bool bInterlaced) noexcept
{
    if (!bInterlaced)
        return nLine;
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int nPass = 0; nPass < 4; ++nPass) {
        const int nInPass = (nHeight - kStart[nPass] + kStep[nPass] - 1) / kStep[nPass];
        if (nLine < nInPass)
            return kStart[nPass] + nLine * kStep[nPass];
        nLine -= nInPass;
    }
    return -1;
}

FailReason ReadGifFile(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    const long long nFileSize = FileSizeOf(fd);
    if (nFileSize < 0)
        return FailReason::NotReadable;
    // giflib takes any "GIF" and three bytes; the content check takes the two versions only.
    std::uint8_t stamp[6];
    if (!ReadAt(fd, 0, stamp, sizeof stamp) || !LooksLikeGif(stamp, sizeof stamp))
        return FailReason::NotPicture;
    auto pInput = std::make_unique<CFileCursor>(fd, 0, nFileSize);
    int nError = 0;
    std::unique_ptr<GifFileType, GifCloser> pGif(DGifOpen(pInput.get(), ReadGifBytes, &nError));
    if (!pGif) {
        if (nError == D_GIF_ERR_NOT_GIF_FILE)
            return FailReason::NotPicture;
        return nError == D_GIF_ERR_NOT_ENOUGH_MEM ? FailReason::NoMemory : FailReason::Damaged;
    }
    int nTransparent = -1;
    for (bool bFrame = false; !bFrame;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(pGif.get(), &record) == GIF_ERROR)
            return FailReason::Damaged;
        switch (record) {
        case EXTENSION_RECORD_TYPE:
            if (!ReadExtension(pGif.get(), nTransparent))
                return FailReason::Damaged;
            break;
        case IMAGE_DESC_RECORD_TYPE:
            if (DGifGetImageDesc(pGif.get()) == GIF_ERROR)
                return FailReason::Damaged;
            bFrame = true;
            break;
        default:  // the end before any frame
            return FailReason::Damaged;
        }
    }
    const GifImageDesc& frame = pGif->Image;
    const ColorMapObject* pColours = frame.ColorMap != nullptr ? frame.ColorMap : pGif->SColorMap;
    if (pColours == nullptr || frame.Width <= 0 || frame.Height <= 0)
        return FailReason::Damaged;
    PictureShape shape;
    shape.nWidth = pGif->SWidth > 0 ? pGif->SWidth : frame.Left + frame.Width;
    shape.nHeight = pGif->SHeight > 0 ? pGif->SHeight : frame.Top + frame.Height;
    // The part of the frame on the screen.
    const int nLeft = std::min(frame.Left, shape.nWidth);
    const int nTop = std::min(frame.Top, shape.nHeight);
    const int nRight = std::min(frame.Left + frame.Width, shape.nWidth);
    const int nBottom = std::min(frame.Top + frame.Height, shape.nHeight);
    const bool bCovers
        = nLeft == 0 && nTop == 0 && nRight == shape.nWidth && nBottom == shape.nHeight;
    const bool bKeyed = nTransparent >= 0 && nTransparent < pColours->ColorCount;
    shape.channels = bCovers && !bKeyed ? Channels::Rgb : Channels::Rgba;
    const std::size_t nFrameBytes = std::size_t(frame.Width) * std::size_t(frame.Height);
    if (const FailReason reason = CheckShape(shape, nFrameBytes, limits);
        reason != FailReason::None)
        return reason;
    // Every line is decoded (and held) before a row goes out.
    std::vector<std::unique_ptr<GifPixelType[]>> rows(static_cast<std::size_t>(frame.Height));
    DecodeBegan(limits);
    for (int nLine = 0; nLine < frame.Height; ++nLine) {
        if (StopAsked(limits))
            return FailReason::Damaged;
        auto pLine = std::make_unique_for_overwrite<GifPixelType[]>(std::size_t(frame.Width));
        if (DGifGetLine(pGif.get(), pLine.get(), frame.Width) == GIF_ERROR)
            return FailReason::Damaged;
        const int y = FrameRowOf(nLine, frame.Height, frame.Interlace);
        if (y < 0)
            return FailReason::Damaged;
        rows[static_cast<std::size_t>(y)] = std::move(pLine);
    }
    if (const FailReason reason = sink.Begin(shape, nFrameBytes, limits);
        reason != FailReason::None)
        return reason;
    // Each index's pixel: its colour, opaque; the transparent index clear; an index past the
    // colours black.
    std::uint8_t pixels[256][4] = {};
    for (int i = 0; i < 256; ++i) {
        if (i < pColours->ColorCount && i != nTransparent) {
            pixels[i][0] = pColours->Colors[i].Red;
            pixels[i][1] = pColours->Colors[i].Green;
            pixels[i][2] = pColours->Colors[i].Blue;
        }
        pixels[i][3] = i == nTransparent ? 0 : 255;
    }
    const auto nChannels = static_cast<std::size_t>(ChannelCount(shape.channels));
    for (int y = 0; y < shape.nHeight; ++y) {
        std::uint8_t* pOut = sink.NextRow();
        std::memset(pOut, 0, shape.RowBytes());  // off the frame: transparent
        if (y >= nTop && y < nBottom) {
            const GifPixelType* pIndices = rows[static_cast<std::size_t>(y - frame.Top)].get();
            // Fixed sizes, so that each pixel's copy is a move, not a call.
            if (nChannels == 4)
                for (int x = nLeft; x < nRight; ++x)
                    std::memcpy(pOut + std::size_t(x) * 4, pixels[pIndices[x - frame.Left]], 4);
            else
                for (int x = nLeft; x < nRight; ++x)
                    std::memcpy(pOut + std::size_t(x) * 3, pixels[pIndices[x - frame.Left]], 3);
        }
        sink.RowDone();
    }
    return FailReason::None;
}

}  // namespace

bool LooksLikeGif(const std::uint8_t* pHead, std::size_t nHead) noexcept
{
    return nHead >= 6
        && (std::memcmp(pHead, "GIF87a", 6) == 0 || std::memcmp(pHead, "GIF89a", 6) == 0);
}

ReadOutcome ReadGif(int fd, const ReadLimits& limits, IPictureSink& sink) noexcept
{
    ReadOutcome outcome;
    try {
        outcome.reason = ReadGifFile(fd, limits, sink);
    } catch (const std::bad_alloc&) {
        outcome.reason = FailReason::NoMemory;
    }
    return outcome;
}
