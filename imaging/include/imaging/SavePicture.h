#pragma once
// Saving one resized picture in the format chosen for it.

#include "imaging/Bitmap.h"
#include "imaging/FailReason.h"

// Captures the bitmap and writes it to pszPath: nFormat 0 as a BMP file, 1 as a JPEG file at
// nQuality (0-100). Nonzero on success; 0 when the capture fails, the format is neither 0 nor 1,
// or the writer fails (its message is dropped; *pReason, when given, says why). A failed save
// leaves an existing file untouched. A picture without pixels on one side is never written.
[[nodiscard]] int SavePicture(const Bitmap& bitmap, int nFormat, const char* pszPath, int nQuality,
    FailReason* pReason = nullptr);

// Why SavePicture would refuse pszPath before writing anything, for what lies there (a folder, a
// pipe or device, a file the user may not write): the reason it would fail with, or None.
[[nodiscard]] FailReason PictureTargetRefusal(const char* pszPath) noexcept;
