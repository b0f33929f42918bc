// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG XL writer, on libjxl: grey or RGB, with alpha, 8 or 16 bits, lossy at a distance from
// WriteOptions::nQuality or lossless, the ICC profile (else sRGB), EXIF and XMP as the
// container's "Exif" and "xml " boxes, on the library's thread pool with the run's share of the
// processors (WriteOptions::nThreads; one thread runs on the calling thread alone). libjxl's
// bytes are the same for every thread count.
//
// Quality to distance, as cjxl maps it: q >= 30 gives 0.1 + (100 - q) * 0.09, q < 30 gives
// 6.4 + 2.5^((30 - q) / 5) / 6.25, at most 25. The effort 0-9 is libjxl's effort 1-9 (0 and 1
// both give 1); the default is 5, which for a photograph takes about a third of the time of
// libjxl's own default 7 and half its memory.

#include "formats/JpegXlWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include "formats/FormatRows.h"
#include "formats/WriterSupport.h"
#include "imaging/MetadataEdit.h"

namespace {

constexpr int kDefaultEffort = 5;
constexpr std::size_t kOutputChunk = std::size_t{1} << 16;

struct JxlEncoderFreer {
    void operator()(JxlEncoder* pEncoder) const noexcept { JxlEncoderDestroy(pEncoder); }
};
struct JxlRunnerFreer {
    void operator()(void* pRunner) const noexcept { JxlThreadParallelRunnerDestroy(pRunner); }
};

// The picture's samples at nDepth, packed; the picture's own rows when they are that already.
std::vector<std::uint8_t> SamplesAt(const Picture& picture, int nDepth)
{
    const std::size_t nRow = std::size_t(picture.Width())
        * std::size_t(ChannelCount(picture.GetChannels())) * std::size_t(nDepth / 8);
    std::vector<std::uint8_t> vecSamples(nRow * std::size_t(picture.Height()));
    for (int y = 0; y < picture.Height(); ++y)
        SamplesAtDepth(picture, y, nDepth, vecSamples.data() + nRow * std::size_t(y));
    return vecSamples;
}

bool SetColour(JxlEncoder* pEncoder, const Picture& picture, const WriteOptions& options)
{
    const std::vector<std::uint8_t>& vecIcc = options.profile.vecIcc;
    if (!vecIcc.empty()
        && JxlEncoderSetICCProfile(pEncoder, vecIcc.data(), vecIcc.size()) == JXL_ENC_SUCCESS)
        return true;
    // No profile, or one libjxl cannot read: the picture is taken as sRGB, as untagged ones are.
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, IsGrey(picture.GetChannels()) ? JXL_TRUE : JXL_FALSE);
    return JxlEncoderSetColorEncoding(pEncoder, &colour) == JXL_ENC_SUCCESS;
}

bool AddBoxes(
    JxlEncoder* pEncoder, const PictureMetadata& metadata, const std::vector<std::uint8_t>& vecXmp)
{
    if (!metadata.vecExif.empty()) {
        // The box starts with the offset of the TIFF header in what follows: none.
        std::vector<std::uint8_t> vecBox(4 + metadata.vecExif.size(), 0);
        std::memcpy(vecBox.data() + 4, metadata.vecExif.data(), metadata.vecExif.size());
        if (JxlEncoderAddBox(pEncoder, "Exif", vecBox.data(), vecBox.size(), JXL_FALSE)
            != JXL_ENC_SUCCESS)
            return false;
    }
    if (!vecXmp.empty()
        && JxlEncoderAddBox(pEncoder, "xml ", vecXmp.data(), vecXmp.size(), JXL_FALSE)
            != JXL_ENC_SUCCESS)
        return false;
    return true;
}

}  // namespace

float JpegXlDistance(int nQuality) noexcept
{
    const double q = std::clamp(nQuality, 0, 100);
    const double dDistance
        = q >= 30 ? 0.1 + (100 - q) * 0.09 : 6.4 + std::pow(2.5, (30 - q) / 5.0) / 6.25;
    return static_cast<float>(std::min(dDistance, 25.0));
}

FailReason WriteJpegXlPicture(const Picture& picture, const WriteOptions& options, int fd) noexcept
{
    try {
        const int nDepth
            = options.nDepth == 8 || options.nDepth == 16 ? options.nDepth : picture.Depth();
        const Channels channels = picture.GetChannels();
        const bool bAlpha = HasAlpha(channels);

        std::unique_ptr<JxlEncoder, JxlEncoderFreer> pEncoder(JxlEncoderCreate(nullptr));
        if (!pEncoder)
            return FailReason::NoMemory;
        JxlEncoder* pEnc = pEncoder.get();
        const auto nDefaultThreads = JxlThreadParallelRunnerDefaultNumWorkerThreads();
        const std::size_t nThreads = options.nThreads > 0
            ? std::min<std::size_t>(std::size_t(options.nThreads), nDefaultThreads)
            : nDefaultThreads;
        std::unique_ptr<void, JxlRunnerFreer> pRunner;
        if (nThreads > 1) {
            pRunner.reset(JxlThreadParallelRunnerCreate(nullptr, nThreads));
            if (!pRunner
                || JxlEncoderSetParallelRunner(pEnc, JxlThreadParallelRunner, pRunner.get())
                    != JXL_ENC_SUCCESS)
                return FailReason::NoMemory;
        }
        // JPEG XL has no box for IPTC records: they go into the XMP packet.
        const std::vector<std::uint8_t> vecXmp = XmpWithIptc(options.metadata);
        const bool bBoxes = !options.metadata.vecExif.empty() || !vecXmp.empty();
        if (bBoxes && JxlEncoderUseBoxes(pEnc) != JXL_ENC_SUCCESS)
            return FailReason::WriteError;

        JxlBasicInfo info;
        JxlEncoderInitBasicInfo(&info);
        info.xsize = std::uint32_t(picture.Width());
        info.ysize = std::uint32_t(picture.Height());
        info.bits_per_sample = std::uint32_t(nDepth);
        info.num_color_channels = IsGrey(channels) ? 1 : 3;
        info.num_extra_channels = bAlpha ? 1 : 0;
        info.alpha_bits = bAlpha ? std::uint32_t(nDepth) : 0;
        info.uses_original_profile = options.bLossless ? JXL_TRUE : JXL_FALSE;
        if (JxlEncoderSetBasicInfo(pEnc, &info) != JXL_ENC_SUCCESS)
            return FailReason::TooLarge;
        // Level 5 is what every decoder takes; 16-bit lossless samples and the largest
        // pictures need level 10, and what no level holds is too large.
        const int nLevel = JxlEncoderGetRequiredCodestreamLevel(pEnc);
        if (nLevel < 0)
            return FailReason::TooLarge;
        if (nLevel == 10 && JxlEncoderSetCodestreamLevel(pEnc, 10) != JXL_ENC_SUCCESS)
            return FailReason::TooLarge;
        if (!SetColour(pEnc, picture, options))
            return FailReason::WriteError;
        if (bBoxes && !AddBoxes(pEnc, options.metadata, vecXmp))
            return FailReason::NoMemory;

        JxlEncoderFrameSettings* pFrame = JxlEncoderFrameSettingsCreate(pEnc, nullptr);
        if (pFrame == nullptr)
            return FailReason::NoMemory;
        const int nEffort = std::max(1, EffortOf(options, kDefaultEffort));
        bool bSet = JxlEncoderFrameSettingsSetOption(pFrame, JXL_ENC_FRAME_SETTING_EFFORT, nEffort)
            == JXL_ENC_SUCCESS;
        if (options.bLossless)
            bSet = bSet && JxlEncoderSetFrameLossless(pFrame, JXL_TRUE) == JXL_ENC_SUCCESS;
        else
            bSet = bSet
                && JxlEncoderSetFrameDistance(pFrame, JpegXlDistance(options.nQuality))
                    == JXL_ENC_SUCCESS;
        if (!bSet)
            return FailReason::WriteError;

        const JxlPixelFormat format{std::uint32_t(ChannelCount(channels)),
            nDepth == 8 ? JXL_TYPE_UINT8 : JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
        {
            std::vector<std::uint8_t> vecSamples;
            const void* pSamples = picture.Bytes().data();
            std::size_t nSamples = picture.Bytes().size();
            if (nDepth != picture.Depth() || picture.Stride() != picture.Shape().RowBytes()) {
                vecSamples = SamplesAt(picture, nDepth);
                pSamples = vecSamples.data();
                nSamples = vecSamples.size();
            }
            if (JxlEncoderAddImageFrame(pFrame, &format, pSamples, nSamples) != JXL_ENC_SUCCESS)
                return JxlEncoderGetError(pEnc) == JXL_ENC_ERR_OOM ? FailReason::NoMemory
                                                                   : FailReason::WriteError;
        }
        JxlEncoderCloseInput(pEnc);

        std::vector<std::uint8_t> vecChunk(kOutputChunk);
        for (;;) {
            std::uint8_t* pNext = vecChunk.data();
            std::size_t nAvail = vecChunk.size();
            const JxlEncoderStatus status = JxlEncoderProcessOutput(pEnc, &pNext, &nAvail);
            if (status == JXL_ENC_ERROR)
                return JxlEncoderGetError(pEnc) == JXL_ENC_ERR_OOM ? FailReason::NoMemory
                                                                   : FailReason::WriteError;
            const FailReason written
                = WriteAllToFd(fd, vecChunk.data(), std::size_t(pNext - vecChunk.data()));
            if (written != FailReason::None)
                return written;
            if (status == JXL_ENC_SUCCESS)
                return FailReason::None;
        }
    } catch (const std::bad_alloc&) {
        return FailReason::NoMemory;
    }
}
