// SPDX-License-Identifier: GPL-3.0-or-later
// The AVIF writer, on libheif with its AV1 encoder (aom): lossy at WriteOptions::nQuality
// (libheif's 0-100) or lossless (4:4:4, the identity matrix, alpha lossless too), chroma 4:2:0,
// 4:2:2 or 4:4:4, 8 or 12 bits (12 for a 16-bit picture unless the depth asked is 8, or when 16
// is asked), alpha, the ICC profile, EXIF and XMP, on up to 16 of the encoder's threads.
// Deep pictures go as 12 bits, not 10: libheif 1.15's AV1 encoder asks aom for a profile that
// 10-bit 4:2:0 and 4:4:4 frames do not fit, and aom stops the program on that.
// The effort 0-9 is aom's speed 9-0 (speed = 9 - effort); the default effort 0 (speed 9) keeps a
// folder of photographs within about three times a JPEG run (speed 8 takes four times, 7 five
// and a half).

#include <algorithm>
#include <string>
#include <thread>

#include <libheif/heif.h>

#include "formats/FormatRows.h"
#include "formats/HeifWriterSupport.h"
#include "formats/WriterSupport.h"

namespace {

constexpr int kDefaultEffort = 0;
// An AV1 frame's largest side.
constexpr int kMaxAv1Side = 65536;

bool SetUpAom(heif_encoder* pEncoder, const WriteOptions& options)
{
    // libaom's stream with one thread is not its stream with more (which are all the same): a
    // picture gets at least two where the machine has them, so the count never changes a byte.
    const int nProcessors = std::max(int(std::thread::hardware_concurrency()), 1);
    const int nThreads = std::clamp(
        options.nThreads > 0 ? std::max(options.nThreads, std::min(nProcessors, 2)) : nProcessors,
        1, 16);
    bool bOk = heif_encoder_set_parameter_integer(
                   pEncoder, "speed", 9 - EffortOf(options, kDefaultEffort))
                   .code
            == heif_error_Ok
        && heif_encoder_set_parameter_integer(pEncoder, "threads", nThreads).code == heif_error_Ok;
    bOk = bOk && SetHeifQuality(pEncoder, options);
    if (options.bLossless)
        bOk = bOk
            && heif_encoder_set_parameter_boolean(pEncoder, "lossless-alpha", 1).code
                == heif_error_Ok;
    return bOk;
}

}  // namespace

FailReason WriteAvifPicture(const Picture& picture, const WriteOptions& options, int fd) noexcept
{
    HeifEncoding encoding;
    encoding.bAv1 = true;
    encoding.nBits
        = options.nDepth == 16 || (picture.Depth() == 16 && options.nDepth != 8) ? 12 : 8;
    encoding.nMaxSide = kMaxAv1Side;
    encoding.SetUp = SetUpAom;
    return WriteHeifFamily(picture, options, fd, encoding);
}
