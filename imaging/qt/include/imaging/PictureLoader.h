#pragma once
// Decodes one picture file into the 24-bit Bitmap that the resampler reads. The format is decided
// from the file's content alone, never from its name. Built on QtGui's image readers; needs no
// application object.

#include <memory>

#include "imaging/Bitmap.h"

// What a file turned out to be.
enum class PictureType {
    None,  // refused: not a regular file, or not a picture that can be decoded
    Bitmap,  // a raster picture; LoadedPicture::pBitmap holds its pixels
    Icon,  // an icon or cursor file: a picture, but not one to convert
    Vector,  // a vector drawing: a picture, but not one to convert
};

struct LoadedPicture {
    PictureType type = PictureType::None;
    std::unique_ptr<Bitmap> pBitmap;  // set only when type is Bitmap; owned by the caller
};

// Largest picture accepted, per side and in total. Larger ones (or headers that claim to be) are
// refused before their pixels are allocated.
inline constexpr int kMaxPictureSide = 65535;
inline constexpr long long kMaxPicturePixels = 400'000'000;

// Loads pszPath (UTF-8, or any bytes the file system accepts). Pixels are taken as stored: no
// orientation tag is applied and no colour profile is converted; transparent parts are laid onto
// white. JPEG files (known by their first bytes) are decoded by LoadJpeg with the default
// DecodeLimits: one whose data is cut short or broken is refused, as is one too large for the
// limits. For the other formats a file the decoder reports as damaged is refused; a picture that
// decodes with a warning only (a BMP cut short, for instance) loads with what could be read.
// An icon or cursor is reported as Icon only when it decodes; a vector drawing (when Qt has a
// plugin for it) is reported as Vector without being drawn. Never throws; a null path, missing
// file, directory, device or pipe gives type None. The first call raises QImageReader's
// process-wide allocation limit to what kMaxPicturePixels needs.
[[nodiscard]] LoadedPicture LoadPicture(const char* pszPath) noexcept;
