// SPDX-License-Identifier: GPL-3.0-or-later
// The work of one conversion worker on the lean road, over a list of files: JPEG files are
// decoded by libjpeg and reduced while they decode (LoadAndScaleJpeg); other files are loaded by
// the picture loader and resized by ScalePicture. Each result is saved into the output folder.
//
//   picture_road JOB OUTPUT_FOLDER FILE...
//
// JOB: half-jpeg (50 %, JPEG quality 85), size-jpeg (800 x 600, JPEG quality 85) or half-bmp
// (50 %, BMP). Exit status 0 when every file was converted, 1 otherwise (the reasons go to
// stderr), 2 for wrong arguments.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "imaging/JpegReader.h"
#include "imaging/PictureFormats.h"
#include "imaging/PictureLoad.h"
#include "imaging/Resampler.h"
#include "imaging/SavePicture.h"
#include "store/UniqueFd.h"

namespace {

struct Job {
    int nWidth;
    int nHeight;
    SizeMode mode;
    int nPercent;
    PictureFormat format;
    const char* pszExtension;
};

bool IsJpeg(const char* pszPath)
{
    const CUniqueFd fd(::open(pszPath, O_RDONLY | O_CLOEXEC));
    std::uint8_t magic[3] = {};
    return fd.Get() >= 0 && ::read(fd.Get(), magic, sizeof magic) == 3
        && LooksLikeJpeg(magic, sizeof magic);
}

std::unique_ptr<Picture> LoadScaled(const char* pszPath, const Job& job, const char*& pszReason)
{
    if (IsJpeg(pszPath)) {
        DecodeStatus status = DecodeStatus::Ok;
        auto pTarget = LoadAndScaleJpeg(
            pszPath, job.nWidth, job.nHeight, job.mode, job.nPercent, DecodeLimits{}, status);
        pszReason = DecodeStatusText(status);
        return pTarget;
    }
    const PictureLoad loaded = LoadPictureFile(pszPath, PictureLoadOptions{});
    pszReason = FailReasonText(loaded.reason);
    if (!loaded.pPicture)
        return nullptr;
    return ScalePicture(*loaded.pPicture, job.nWidth, job.nHeight, job.mode, job.nPercent);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(
            stderr, "usage: %s half-jpeg|size-jpeg|half-bmp OUTPUT_FOLDER FILE...\n", argv[0]);
        return 2;
    }
    const std::string_view name = argv[1];
    Job job{};
    if (name == "half-jpeg")
        job = {0, 0, SizeMode::ByPercent, 50, PictureFormat::Jpeg, ".jpg"};
    else if (name == "size-jpeg")
        job = {800, 600, SizeMode::ToSize, 0, PictureFormat::Jpeg, ".jpg"};
    else if (name == "half-bmp")
        job = {0, 0, SizeMode::ByPercent, 50, PictureFormat::Bmp, ".bmp"};
    else {
        std::fprintf(stderr, "unknown job %s\n", argv[1]);
        return 2;
    }
    const std::filesystem::path outDir = argv[2];
    int nFailed = 0;
    for (int i = 3; i < argc; ++i) {
        const char* pszReason = "";
        const auto pTarget = LoadScaled(argv[i], job, pszReason);
        const std::string strOut
            = (outDir / std::filesystem::path(argv[i]).stem()).string() + job.pszExtension;
        WriteOptions options;
        options.nQuality = 85;
        if (!pTarget
            || SavePicture(*pTarget, job.format, strOut.c_str(), options) != FailReason::None) {
            std::fprintf(stderr, "%s: %s\n", argv[i], pTarget ? "write error" : pszReason);
            ++nFailed;
        }
    }
    return nFailed == 0 ? 0 : 1;
}
