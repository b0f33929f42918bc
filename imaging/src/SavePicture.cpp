#include "imaging/SavePicture.h"

#include <optional>
#include <string>

#include "imaging/DibFile.h"

int SavePicture(const Bitmap& bitmap, int nFormat, const char* pszPath, int nQuality)
{
    const CDibFile dibFile;
    const std::optional<PackedDib> dib = dibFile.CaptureDib(bitmap, 0);
    if (!dib)
        return 0;
    switch (nFormat) {
    case 0:
        return dibFile.SaveBmp(pszPath, *dib);
    case 1: {
        std::string strMessage;  // dropped: the caller counts failures only
        return dibFile.SaveJpeg(*dib, nQuality, pszPath, &strMessage);
    }
    default:
        return 0;
    }
}
