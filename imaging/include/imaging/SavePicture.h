// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Saving one resized picture in the format chosen for it, through the writer of its row in the
// table of formats.

#include "imaging/Bitmap.h"
#include "imaging/FailReason.h"
#include "imaging/PictureFormats.h"

// Writes picture to pszPath with the writer of format's row and options: through a scratch file
// beside the target that replaces it only once complete (PictureReplaceOptions: a regular file the
// user may write, or a link, which is replaced itself). None on success; else why: TooSmall for a
// picture without pixels on a side, Unsupported for a format glaro does not write, the target's
// refusal, or the writer's reason. A failed save leaves an existing file untouched.
[[nodiscard]] FailReason SavePicture(const Picture& picture, PictureFormat format,
    const char* pszPath, const WriteOptions& options) noexcept;

// The same for a bottom-up 24-bit bitmap: nFormat 0 as a BMP file, 1 as a JPEG file at nQuality
// (0-100). Nonzero on success; 0 when the format is neither 0 nor 1 or the save fails (*pReason,
// when given, says why).
[[nodiscard]] int SavePicture(const Bitmap& bitmap, int nFormat, const char* pszPath, int nQuality,
    FailReason* pReason = nullptr);

// Why SavePicture would refuse pszPath before writing anything, for what lies there (a folder, a
// pipe or device, a file the user may not write): the reason it would fail with, or None.
[[nodiscard]] FailReason PictureTargetRefusal(const char* pszPath) noexcept;
