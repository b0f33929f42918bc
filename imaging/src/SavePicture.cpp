#include "imaging/SavePicture.h"

#include <optional>
#include <string>

#include "PictureFile.h"
#include "imaging/DibFile.h"

int SavePicture(
    const Bitmap& bitmap, int nFormat, const char* pszPath, int nQuality, FailReason* pReason)
{
    FailReason unused = FailReason::None;
    FailReason& reason = pReason != nullptr ? *pReason : unused;
    reason = FailReason::None;
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) {
        reason = FailReason::TooSmall;
        return 0;
    }
    const CDibFile dibFile;
    if (nFormat == 0)
        return dibFile.SaveBmp(pszPath, bitmap, &reason);
    const std::optional<PackedDib> dib = dibFile.CaptureDib(bitmap, 0);
    if (!dib) {
        reason = FailReason::TooLarge;
        return 0;
    }
    if (nFormat != 1) {
        reason = FailReason::WriteError;
        return 0;
    }
    std::string strMessage;  // dropped: the reason says what the caller shows
    return dibFile.SaveJpeg(*dib, nQuality, pszPath, &strMessage, &reason);
}

FailReason PictureTargetRefusal(const char* pszPath) noexcept
{
    const int nError = CReplaceFile::TargetRefusal(pszPath, PictureReplaceOptions());
    return nError == 0 ? FailReason::None : FailReasonFromErrno(nError);
}
