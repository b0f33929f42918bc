// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/SavePicture.h"

#include <cstdio>
#include <new>

#include "PictureFile.h"
#include "imaging/DibFile.h"

// Writes a picture to a path through a replace file that is committed only after the format's
// writer succeeds, and reports failure as a FailReason. The int overload converts a Bitmap and
// calls the first one; PictureTargetRefusal queries a target without writing a picture.
FailReason SavePicture(const Picture& picture, PictureFormat format, const char* pszPath,
    const WriteOptions& options) noexcept
{
    if (picture.Width() <= 0 || picture.Height() <= 0)
        return FailReason::TooSmall;
    const FormatEntry& entry = FormatOf(format);
    if (entry.Write == nullptr)
        return FailReason::Unsupported;
    try {
        CReplaceFile file;
        if (!file.Open(pszPath, PictureReplaceOptions()))
            return FailReasonFromErrno(file.Error());
        // The writer gets the descriptor under the stream, so its output does not pass through
        // stdio's buffer.
        const FailReason reason = entry.Write(picture, options, ::fileno(file.Stream()));
        if (reason != FailReason::None)
            return reason;  // the file's destructor removes the partial file
        if (!file.Commit())
            return FailReasonFromErrno(file.Error());
        return FailReason::None;
    } catch (const std::bad_alloc&) {
        return FailReason::NoMemory;
    }
}

int SavePicture(
    const Bitmap& bitmap, int nFormat, const char* pszPath, int nQuality, FailReason* pReason)
{
    // Stands in when pReason is null, so later code can assign reason unconditionally.
    FailReason unused = FailReason::None;
    FailReason& reason = pReason != nullptr ? *pReason : unused;
    reason = FailReason::None;
    // Tested before the conversion, whose null result is reported as NoMemory.
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) {
        reason = FailReason::TooSmall;
        return 0;
    }
    // Only 0 (Bmp) and 1 (Jpeg) pass; 2 gives WriteError.
    if (nFormat != 0 && nFormat != 1) {
        reason = FailReason::WriteError;
        return 0;
    }
    const std::unique_ptr<Picture> pPicture = PictureFromBitmap(bitmap);
    if (!pPicture) {
        reason = FailReason::NoMemory;
        return 0;
    }
    WriteOptions options;
    options.nQuality = nQuality;
    reason = SavePicture(
        *pPicture, nFormat == 0 ? PictureFormat::Bmp : PictureFormat::Jpeg, pszPath, options);
    return reason == FailReason::None ? 1 : 0;
}

FailReason PictureTargetRefusal(const char* pszPath) noexcept
{
    // Uses the same options as the save's Open; error 0 means no refusal.
    const int nError = CReplaceFile::TargetRefusal(pszPath, PictureReplaceOptions());
    return nError == 0 ? FailReason::None : FailReasonFromErrno(nError);
}
