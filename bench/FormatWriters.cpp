// SPDX-License-Identifier: GPL-3.0-or-later
// The writers of the table of formats on whole photographs: each JPEG file is decoded by libjpeg
// and written at full size in one format, as one worker of a run does it: through the JPEG row's
// reader straight into the picture the writer takes (the JPEG yardstick: LoadJpeg into the
// bitmap SavePicture takes).
//
//   format_writers FORMAT QUALITY EFFORT OUTPUT_FOLDER FILE...
//
// FORMAT: a writer's name in the table (png, webp, avif, heic, jxl, tiff), or jpeg for the JPEG
// writer of SavePicture, the yardstick of a run. QUALITY 0-100, EFFORT 0-9 or -1 for the
// writer's default (PNG takes EFFORT as its zlib level, 6 when -1). Exit status 0 when every
// file was written, 1 otherwise (the reasons go to stderr), 2 for wrong arguments.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "imaging/JpegReader.h"
#include "imaging/PictureFormats.h"
#include "imaging/PictureSink.h"
#include "imaging/SavePicture.h"
#include "store/UniqueFd.h"

namespace {

// The file's picture as the JPEG row's reader gives it, top-down RGB; null when it fails.
std::unique_ptr<Picture> ReadPicture(int fd, FailReason& reason)
{
    CWholePictureSink sink;
    reason = FormatOf(PictureFormat::Jpeg).Read(fd, ReadLimits(), sink).reason;
    if (reason == FailReason::None && !sink.Complete())
        reason = FailReason::Damaged;
    return reason == FailReason::None ? sink.Take() : nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s FORMAT QUALITY EFFORT OUTPUT_FOLDER FILE...\n", argv[0]);
        return 2;
    }
    const bool bJpeg = std::strcmp(argv[1], "jpeg") == 0;
    const FormatEntry* pEntry = bJpeg ? nullptr : FormatByName(argv[1]);
    if (!bJpeg && (pEntry == nullptr || pEntry->Write == nullptr)) {
        std::fprintf(stderr, "no writer for %s\n", argv[1]);
        return 2;
    }
    WriteOptions options;
    options.nQuality = std::atoi(argv[2]);
    options.nEffort = std::atoi(argv[3]);
    if (pEntry != nullptr && pEntry->format == PictureFormat::Png)
        options.nPngCompression = options.nEffort < 0 ? 6 : options.nEffort;
    const std::string strExtension = bJpeg ? "jpg" : pEntry->extensions.front();
    const std::filesystem::path outDir = argv[4];
    int nFailed = 0;
    for (int i = 5; i < argc; ++i) {
        const std::string strOut
            = (outDir / std::filesystem::path(argv[i]).stem()).string() + "." + strExtension;
        const CUniqueFd in(::open(argv[i], O_RDONLY | O_CLOEXEC));
        if (bJpeg) {
            DecodeStatus status = DecodeStatus::Ok;
            const std::unique_ptr<Bitmap> pBitmap
                = in.Get() >= 0 ? LoadJpeg(in.Get(), DecodeLimits{}, status) : nullptr;
            FailReason reason = FailReason::None;
            if (!pBitmap) {
                std::fprintf(stderr, "%s: %s\n", argv[i], DecodeStatusText(status));
                ++nFailed;
            } else if (SavePicture(*pBitmap, 1, strOut.c_str(), options.nQuality, &reason) == 0) {
                std::fprintf(stderr, "%s: %s\n", argv[i], FailReasonText(reason));
                ++nFailed;
            }
            continue;
        }
        FailReason reason = FailReason::NotReadable;
        const std::unique_ptr<Picture> pPicture
            = in.Get() >= 0 ? ReadPicture(in.Get(), reason) : nullptr;
        if (!pPicture) {
            std::fprintf(stderr, "%s: %s\n", argv[i], FailReasonText(reason));
            ++nFailed;
            continue;
        }
        const CUniqueFd out(::open(strOut.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        reason = out.Get() < 0 ? FailReasonFromErrno(errno)
                               : pEntry->Write(*pPicture, options, out.Get());
        if (reason != FailReason::None) {
            std::fprintf(stderr, "%s: %s\n", argv[i], FailReasonText(reason));
            ++nFailed;
        }
    }
    return nFailed == 0 ? 0 : 1;
}
