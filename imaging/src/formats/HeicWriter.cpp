// SPDX-License-Identifier: GPL-3.0-or-later
// The HEIC writer, on libheif with its HEVC encoder (x265): lossy at WriteOptions::nQuality
// (libheif's 0-100) or lossless (4:4:4, the identity matrix), chroma 4:2:0, 4:2:2 or 4:4:4,
// 8-bit samples (a 16-bit picture is rounded to 8 bits), alpha, the ICC profile, EXIF and XMP.
// The effort 0-9 picks x265's preset, ultrafast (0) to placebo (9); the default effort 4 is
// "fast".

#include <algorithm>

#include <libheif/heif.h>

#include "formats/FormatRows.h"
#include "formats/HeifWriterSupport.h"
#include "formats/WriterSupport.h"

namespace {

constexpr int kDefaultEffort = 4;
// x265 takes every side the picture limit allows (up to 65535); no tighter limit of its own.
constexpr int kMaxHevcSide = kMaxPictureSide;

constexpr const char* kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
    "medium", "slow", "slower", "veryslow", "placebo"};

const char* ChromaName(int nChroma) noexcept
{
    return nChroma == 444 ? "444" : nChroma == 422 ? "422" : "420";
}

bool SetUpX265(heif_encoder* pEncoder, const WriteOptions& options)
{
    bool bOk = heif_encoder_set_parameter_string(
                   pEncoder, "preset", kPresets[EffortOf(options, kDefaultEffort)])
                   .code
        == heif_error_Ok;
    if (options.bLossless) {
        bOk = bOk && heif_encoder_set_lossless(pEncoder, 1).code == heif_error_Ok
            && heif_encoder_set_parameter_string(pEncoder, "chroma", "444").code == heif_error_Ok;
    } else {
        bOk = bOk
            && heif_encoder_set_lossy_quality(pEncoder, std::clamp(options.nQuality, 0, 100)).code
                == heif_error_Ok
            && heif_encoder_set_parameter_string(pEncoder, "chroma", ChromaName(options.nChroma))
                    .code
                == heif_error_Ok;
    }
    return bOk;
}

}  // namespace

FailReason WriteHeicPicture(const Picture& picture, const WriteOptions& options, int fd) noexcept
{
    HeifEncoding encoding;
    encoding.bAv1 = false;
    encoding.nBits = 8;
    encoding.nMaxSide = kMaxHevcSide;
    encoding.SetUp = SetUpX265;
    return WriteHeifFamily(picture, options, fd, encoding);
}
