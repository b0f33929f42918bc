// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG row of the table of formats. The decoder itself is the libjpeg road of JpegReader.h.
#include "formats/FormatRows.h"
#include "imaging/JpegReader.h"

bool LooksLikeJpegFile(const std::uint8_t* pHead, std::size_t nHead) noexcept
{
    return LooksLikeJpeg(pHead, nHead);
}
