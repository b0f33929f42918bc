#pragma once
// The JPEG row's writer with the compressor's own message for a failure, for the BMP layout's
// JPEG export (CDibFile::SaveJpeg), which reports it.

#include <string>

#include "imaging/PictureFormats.h"

// WriteJpeg; on failure *pMessage (when given) receives libjpeg's message when the compressor
// stopped (a failed write, no memory, a picture too wide for JPEG).
[[nodiscard]] FailReason CompressJpeg(
    const Picture& picture, const WriteOptions& options, int fd, std::string* pMessage) noexcept;
