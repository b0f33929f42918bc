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

bool SetUpX265(heif_encoder* pEncoder, const WriteOptions& options)
{
    bool bOk = heif_encoder_set_parameter_string(
                   pEncoder, "preset", kPresets[EffortOf(options, kDefaultEffort)])
                   .code
        == heif_error_Ok;
    return bOk && SetHeifQuality(pEncoder, options);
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
