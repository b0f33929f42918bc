// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/PictureLoader.h"

#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

#include "imaging/DibFile.h"
#include "store/UniqueFd.h"

namespace {

// Loads a picture file as a Bitmap, or tells only its kind or its size. Loading goes through
// LoadPictureFile and then BitmapFromPicture; the other two share ProbePictureFile, which asks for
// no pixel rows. Failures come back as a FailReason or as false.
LoadedPicture Refused(FailReason reason)
{
    LoadedPicture loaded;
    loaded.reason = reason;
    return loaded;
}

// The kind of picture a file that is not one to convert is, from its first bytes.
PictureType NotConvertibleType(const char* pszPath)
{
    // The file is opened again because the loader reports only that it is not convertible, not
    // which kind it is.
    const CUniqueFd fd(::open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    std::uint8_t aHead[kContentCheckBytes];
    const ssize_t nHead = fd.Get() < 0 ? -1 : ::pread(fd.Get(), aHead, sizeof aHead, 0);
    if (nHead > 0
        && NotConvertibleKind(aHead, static_cast<std::size_t>(nHead)) == NotConvertible::Drawing)
        return PictureType::Vector;
    // Also the answer when the file can no longer be opened or read.
    return PictureType::Icon;
}

}  // namespace

LoadedPicture LoadPicture(const char* pszPath, const LoadOptions& options) noexcept
{
    try {
        PictureLoadOptions load;
        load.bOrient = options.bOrient;
        PictureLoad loaded = LoadPictureFile(pszPath, load);
        // Tested before the missing picture below, which would otherwise hide the picture type.
        if (loaded.reason == FailReason::NotConvertible)
            return {NotConvertibleType(pszPath), nullptr, FailReason::NotConvertible};
        if (!loaded.pPicture)
            return Refused(loaded.reason);
        std::unique_ptr<Bitmap> pBitmap = BitmapFromPicture(*loaded.pPicture);
        if (!pBitmap)
            return Refused(FailReason::NoMemory);
        return {PictureType::Bitmap, std::move(pBitmap), FailReason::None};
    } catch (...) {
        // An exception leaving a noexcept function would end the program, so it becomes a reason
        // here.
        return Refused(FailReason::NoMemory);
    }
}

ProbedPicture ProbePicture(const char* pszPath) noexcept
{
    // Without a fallback, a known format that has no reader is reported as Unsupported.
    const PictureProbe probe = ProbePictureFile(pszPath, nullptr);
    if (probe.reason == FailReason::None)
        return {PictureContent::Raster, FailReason::None};
    if (probe.reason == FailReason::NotConvertible)
        return {PictureContent::Other, FailReason::NotConvertible};
    return {PictureContent::None, probe.reason};
}

bool ReadPictureExtent(const char* pszPath, int& nWidth, int& nHeight) noexcept
{
    const PictureProbe probe = ProbePictureFile(pszPath, nullptr);
    // On false the caller's width and height keep their old values.
    if (probe.reason != FailReason::None || probe.shape.nWidth <= 0)
        return false;
    nWidth = probe.shape.nWidth;
    nHeight = probe.shape.nHeight;
    return true;
}
