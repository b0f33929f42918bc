// SPDX-License-Identifier: GPL-3.0-or-later
// The writers of the table of formats on whole photographs: each JPEG file is decoded by libjpeg
// (LoadJpeg) and written at full size in one format, as one worker of a run does it.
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
#include "imaging/SavePicture.h"
#include "store/UniqueFd.h"

namespace {

// The bottom-up blue-green-red bitmap as a top-down RGB picture.
std::unique_ptr<Picture> PictureOf(const Bitmap& bitmap)
{
    std::unique_ptr<Picture> pPicture
        = Picture::Create({bitmap.Width(), bitmap.Height(), Channels::Rgb, 8});
    if (!pPicture)
        return nullptr;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* pIn = bitmap.Row(bitmap.Height() - 1 - y);
        std::uint8_t* pOut = pPicture->Row(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            pOut[3 * x] = pIn[3 * x + 2];
            pOut[3 * x + 1] = pIn[3 * x + 1];
            pOut[3 * x + 2] = pIn[3 * x];
        }
    }
    return pPicture;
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
        DecodeStatus status = DecodeStatus::Ok;
        const std::unique_ptr<Bitmap> pBitmap
            = in.Get() >= 0 ? LoadJpeg(in.Get(), DecodeLimits{}, status) : nullptr;
        if (!pBitmap) {
            std::fprintf(stderr, "%s: %s\n", argv[i], DecodeStatusText(status));
            ++nFailed;
            continue;
        }
        if (bJpeg) {
            FailReason reason = FailReason::None;
            if (SavePicture(*pBitmap, 1, strOut.c_str(), options.nQuality, &reason) == 0) {
                std::fprintf(stderr, "%s: %s\n", argv[i], FailReasonText(reason));
                ++nFailed;
            }
            continue;
        }
        const std::unique_ptr<Picture> pPicture = PictureOf(*pBitmap);
        const CUniqueFd out(::open(strOut.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        const FailReason reason = !pPicture ? FailReason::NoMemory
            : out.Get() < 0                 ? FailReasonFromErrno(errno)
                                            : pEntry->Write(*pPicture, options, out.Get());
        if (reason != FailReason::None) {
            std::fprintf(stderr, "%s: %s\n", argv[i], FailReasonText(reason));
            ++nFailed;
        }
    }
    return nFailed == 0 ? 0 : 1;
}
