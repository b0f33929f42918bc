// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG XL row of the table of formats, through libjxl's decoder: the first frame as 8- or
// 16-bit grey or RGB with its alpha (made straight), the colour profile as encoded, the Exif and
// XMP boxes. The stored rows are given with the codestream's orientation reported (the decoder
// is told to keep them as stored), so the one turning step of the program decides.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <dlfcn.h>
#include <jxl/decode.h>

#include "formats/FormatRows.h"
#include "formats/ReaderInput.h"

namespace {

struct JxlDecoderFree {
    void operator()(JxlDecoder* p) const noexcept { JxlDecoderDestroy(p); }
};

constexpr std::size_t kMaxBoxBytes = std::size_t{16}
    << 20;  // Exif or XMP larger than this is dropped

enum class BoxKind : std::uint8_t { None, Exif, Xmp };

// Untagged: the encoded colour is plain sRGB, which is what an untagged picture means.
bool IsPlainSrgb(const JxlColorEncoding& colour) noexcept
{
    const bool bSpace
        = colour.color_space == JXL_COLOR_SPACE_RGB || colour.color_space == JXL_COLOR_SPACE_GRAY;
    return bSpace && colour.white_point == JXL_WHITE_POINT_D65
        && (colour.color_space == JXL_COLOR_SPACE_GRAY || colour.primaries == JXL_PRIMARIES_SRGB)
        && colour.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

void KeepProfile(JxlDecoder* pDecoder, ColourProfile& profile)
{
    JxlColorEncoding colour = {};
    if (JxlDecoderGetColorAsEncodedProfile(
            pDecoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &colour)
            == JXL_DEC_SUCCESS
        && IsPlainSrgb(colour))
        return;
    std::size_t nSize = 0;
    if (JxlDecoderGetICCProfileSize(pDecoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &nSize)
            != JXL_DEC_SUCCESS
        || nSize == 0 || nSize > kMaxBoxBytes)
        return;
    std::vector<std::uint8_t> vecIcc(nSize);
    if (JxlDecoderGetColorAsICCProfile(
            pDecoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, vecIcc.data(), vecIcc.size())
        == JXL_DEC_SUCCESS)
        profile.vecIcc = std::move(vecIcc);
}

// The box being read: its bytes so far, grown as the decoder asks for room.
class CBoxCatcher {
public:
    void Start(JxlDecoder* pDecoder, BoxKind kind)
    {
        m_kind = kind;
        m_vecBytes.assign(4096, 0);
        m_nFilled = 0;
        JxlDecoderSetBoxBuffer(pDecoder, m_vecBytes.data(), m_vecBytes.size());
    }
    // The decoder needs more room; false when the box is too large to keep.
    bool Grow(JxlDecoder* pDecoder)
    {
        const std::size_t nLeft = JxlDecoderReleaseBoxBuffer(pDecoder);
        m_nFilled = m_vecBytes.size() - nLeft;
        if (m_vecBytes.size() >= kMaxBoxBytes) {
            m_kind = BoxKind::None;
            return false;
        }
        m_vecBytes.resize(m_vecBytes.size() * 2);
        JxlDecoderSetBoxBuffer(
            pDecoder, m_vecBytes.data() + m_nFilled, m_vecBytes.size() - m_nFilled);
        return true;
    }
    // The box is over (another begins, or the file ends): keeps what it held.
    void Finish(JxlDecoder* pDecoder, PictureMetadata& metadata)
    {
        if (m_kind == BoxKind::None)
            return;
        const std::size_t nLeft = JxlDecoderReleaseBoxBuffer(pDecoder);
        m_vecBytes.resize(m_vecBytes.size() - nLeft);
        if (m_kind == BoxKind::Exif && metadata.vecExif.empty())
            metadata.vecExif = ExifTiffFromItem(m_vecBytes.data(), m_vecBytes.size());
        else if (m_kind == BoxKind::Xmp && metadata.vecXmp.empty())
            metadata.vecXmp = m_vecBytes;
        m_kind = BoxKind::None;
        m_vecBytes.clear();
    }
    [[nodiscard]] bool Active() const noexcept { return m_kind != BoxKind::None; }

private:
    BoxKind m_kind = BoxKind::None;
    std::vector<std::uint8_t> m_vecBytes;
    std::size_t m_nFilled = 0;
};

// How much more of the file the decoder is given at a time: small enough that the work one
// chunk lets it do ends soon after a stop.
constexpr std::size_t kInputChunk = std::size_t{16} << 10;

ReadOutcome ReadJpegXlFile(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    ReadOutcome outcome;
    std::vector<std::uint8_t> vecFile;
    outcome.reason = ReadWholeInput(fd, limits.nMaxBytes, vecFile);
    if (outcome.reason != FailReason::None)
        return outcome;
    const std::unique_ptr<JxlDecoder, JxlDecoderFree> pDecoder(JxlDecoderCreate(nullptr));
    if (!pDecoder) {
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
    JxlDecoder* pDec = pDecoder.get();
    if (JxlDecoderSubscribeEvents(
            pDec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX)
            != JXL_DEC_SUCCESS
        || JxlDecoderSetKeepOrientation(pDec, JXL_TRUE) != JXL_DEC_SUCCESS
        || JxlDecoderSetUnpremultiplyAlpha(pDec, JXL_TRUE) != JXL_DEC_SUCCESS
        || JxlDecoderSetDecompressBoxes(pDec, JXL_TRUE) != JXL_DEC_SUCCESS) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    // The file goes to the decoder in chunks, so that a stopped run ends the decode between two
    // of them: what the decoder has not used of one is given again with the next.
    std::size_t nGiven = 0;
    const auto GiveMore = [&](std::size_t nLeft) {
        const std::size_t nFrom = nGiven - nLeft;
        nGiven = std::min(vecFile.size(), nGiven + kInputChunk);
        if (JxlDecoderSetInput(pDec, vecFile.data() + nFrom, nGiven - nFrom) != JXL_DEC_SUCCESS)
            return false;
        if (nGiven == vecFile.size())
            JxlDecoderCloseInput(pDec);
        return true;
    };
    if (!GiveMore(0)) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }

    PictureShape shape;
    JxlPixelFormat format = {};
    std::vector<std::uint8_t> vecPixels;
    CBoxCatcher box;
    bool bHaveImage = false;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(pDec);
        if (status == JXL_DEC_NEED_MORE_INPUT && nGiven < vecFile.size()) {
            if (StopAsked(limits)) {
                outcome.reason = FailReason::Damaged;
                break;
            }
            if (!GiveMore(JxlDecoderReleaseInput(pDec))) {
                outcome.reason = FailReason::Damaged;
                break;
            }
            continue;
        }
        if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) {
            // A file cut or damaged before the picture ended; after it, only a box is lost.
            if (!bHaveImage)
                outcome.reason = FailReason::Damaged;
            break;
        }
        if (status == JXL_DEC_SUCCESS) {
            box.Finish(pDec, outcome.metadata);
            break;
        }
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo info = {};
            if (JxlDecoderGetBasicInfo(pDec, &info) != JXL_DEC_SUCCESS) {
                outcome.reason = FailReason::Damaged;
                break;
            }
            if (info.xsize > static_cast<std::uint32_t>(limits.nMaxSide)
                || info.ysize > static_cast<std::uint32_t>(limits.nMaxSide)
                || static_cast<long long>(info.xsize) * info.ysize > limits.nMaxPixels) {
                outcome.reason = FailReason::TooLarge;
                break;
            }
            const bool bAlpha = info.alpha_bits > 0;
            const bool bGrey = info.num_color_channels == 1;
            shape.nWidth = static_cast<int>(info.xsize);
            shape.nHeight = static_cast<int>(info.ysize);
            shape.channels = bGrey ? (bAlpha ? Channels::GreyAlpha : Channels::Grey)
                                   : (bAlpha ? Channels::Rgba : Channels::Rgb);
            shape.nDepth = info.bits_per_sample > 8 ? 16 : 8;
            if (!shape.WithinLimits()) {
                outcome.reason = FailReason::TooLarge;
                break;
            }
            outcome.nOrientation = info.orientation >= 1 && info.orientation <= 8
                ? static_cast<int>(info.orientation)
                : kOrientNormal;
            format.num_channels = static_cast<std::uint32_t>(ChannelCount(shape.channels));
            format.data_type = shape.nDepth == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
            format.endianness = JXL_NATIVE_ENDIAN;
            format.align = 0;
            // The decoder keeps its frame as 32-bit floats per channel, and the output buffer.
            const std::size_t nPixels = static_cast<std::size_t>(shape.nWidth) * shape.nHeight;
            const std::size_t nDecoderBytes
                = vecFile.size() + nPixels * 4 * ChannelCount(shape.channels) + shape.PixelBytes();
            outcome.reason = sink.Begin(shape, nDecoderBytes, limits);
            if (outcome.reason != FailReason::None)
                break;
            DecodeBegan(limits);
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            KeepProfile(pDec, outcome.profile);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            if (bHaveImage)
                break;  // a later frame of an animation: the first is the picture
            std::size_t nBytes = 0;
            if (JxlDecoderImageOutBufferSize(pDec, &format, &nBytes) != JXL_DEC_SUCCESS
                || nBytes != shape.PixelBytes()) {
                outcome.reason = FailReason::Damaged;
                break;
            }
            vecPixels.resize(nBytes);
            if (JxlDecoderSetImageOutBuffer(pDec, &format, vecPixels.data(), nBytes)
                != JXL_DEC_SUCCESS) {
                outcome.reason = FailReason::Damaged;
                break;
            }
        } else if (status == JXL_DEC_FULL_IMAGE) {
            bHaveImage = true;
        } else if (status == JXL_DEC_BOX) {
            box.Finish(pDec, outcome.metadata);
            JxlBoxType type = {};
            if (JxlDecoderGetBoxType(pDec, type, JXL_TRUE) == JXL_DEC_SUCCESS) {
                if (std::memcmp(type, "Exif", 4) == 0)
                    box.Start(pDec, BoxKind::Exif);
                else if (std::memcmp(type, "xml ", 4) == 0)
                    box.Start(pDec, BoxKind::Xmp);
            }
        } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            if (!box.Active() || !box.Grow(pDec))
                JxlDecoderReleaseBoxBuffer(pDec);
        }
    }
    if (outcome.reason != FailReason::None)
        return outcome;
    if (!bHaveImage) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    const std::size_t nRowBytes = shape.RowBytes();
    for (int y = 0; y < shape.nHeight; ++y) {
        std::memcpy(
            sink.NextRow(), vecPixels.data() + nRowBytes * static_cast<std::size_t>(y), nRowBytes);
        sink.RowDone();
    }
    return outcome;
}

}  // namespace

bool LooksLikeJpegXl(const std::uint8_t* pHead, std::size_t nHead) noexcept
{
    if (pHead == nullptr)
        return false;
    static constexpr std::uint8_t kContainer[]
        = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    if (nHead >= 2 && pHead[0] == 0xFF && pHead[1] == 0x0A)
        return true;
    return nHead >= sizeof kContainer && std::memcmp(pHead, kContainer, sizeof kContainer) == 0;
}

ReadOutcome ReadJpegXl(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    try {
        const CQuietLibraryOutput quiet;
        return ReadJpegXlFile(fd, limits, sink);
    } catch (const std::bad_alloc&) {
        ReadOutcome outcome;
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
}
