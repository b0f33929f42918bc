// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt's image readers as the picture loader's fallback (QtPictureFallback: for content whose row
// of the table of formats has no reader yet, or that no row's content check takes), and the
// loader with that fallback giving the 24-bit Bitmap of the BMP layout (LoadPicture,
// ProbePicture). The format is decided from the file's content alone, never from its name. Needs
// no application object.

#include <memory>

#include "imaging/Bitmap.h"
#include "imaging/FailReason.h"
#include "imaging/PictureLoad.h"

// Qt's readers as a fallback for LoadPictureFile and ProbePictureFile: 8-bit RGB, or RGBA with
// straight alpha for a picture with transparency; the turn Qt's reader reports as its
// orientation; NotConvertible for an icon, a cursor or a vector drawing; Damaged for a picture
// whose decoder lost pixels (a PNG cut short, an uncompressed BMP shorter than its rows). The
// decoders' own messages are kept from the terminal. The first call raises QImageReader's
// process-wide allocation limit to what kMaxPicturePixels needs.
[[nodiscard]] const PictureFallback& QtPictureFallback() noexcept;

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
    // Why type is None: NotFound, NotReadable, NotPicture (no decoder takes it, or not a regular
    // file), Damaged, TooLarge or NoMemory.
    FailReason reason = FailReason::None;
};

struct LoadOptions {
    // Turns a picture whose file records an orientation (the EXIF tag of a JPEG file, or what Qt's
    // reader reports for the other formats) so that its rows stand as a viewer shows it. A picture
    // without one, or with "normal", gives the same pixels either way.
    bool bOrient = true;
};

// Loads pszPath (UTF-8, or any bytes the file system accepts). Pixels are taken as stored, turned
// upright when options.bOrient is set (a damaged orientation record counts as none and never
// fails the picture); no colour profile is converted; transparent parts are laid onto
// white. JPEG files (known by their first bytes) are decoded by LoadJpeg with the default
// DecodeLimits; for them and for the other formats, a picture whose data ends early or could only
// be decoded in part (a JPEG or PNG cut short, a JPEG with damaged scan data, an uncompressed BMP
// shorter than its rows) is refused as Damaged, never loaded with grey or black filling; a warning
// that loses no pixels (extra bytes before a JPEG marker) is not. A header over the size limits is
// refused as TooLarge before its pixels are allocated. The decoders' own messages are kept from
// the terminal.
// An icon or cursor is reported as Icon only when it decodes; a vector drawing (when Qt has a
// plugin for it) is reported as Vector without being drawn. Never throws; a null path, missing
// file, directory, device or pipe gives type None. The first call raises QImageReader's
// process-wide allocation limit to what kMaxPicturePixels needs.
[[nodiscard]] LoadedPicture LoadPicture(
    const char* pszPath, const LoadOptions& options = LoadOptions()) noexcept;

// What LoadPicture would make of a file, judged without decoding a pixel.
enum class PictureContent {
    None,  // refused before any pixel is decoded; ProbedPicture::reason is LoadPicture's reason
    Raster,  // JPEG content, or a raster format Qt's readers take whose header is within the
             // limits: LoadPicture decodes it (a Bitmap, unless its data is damaged)
    Other,  // an icon, cursor or vector drawing: a picture, but not one to convert
};

struct ProbedPicture {
    PictureContent content = PictureContent::None;
    FailReason reason = FailReason::None;  // for None: why; for Other: NotConvertible
};

// Judges pszPath as LoadPicture does before it decodes: the same file checks, JPEG content by its
// first bytes, the other formats by Qt's content detection and header, with the same accepted
// formats. Reads the first bytes and the header only. Never throws.
[[nodiscard]] ProbedPicture ProbePicture(const char* pszPath) noexcept;

// The width and height pszPath's header gives, read without decoding a pixel; false when the
// file has no header a decoder reads. Never throws.
[[nodiscard]] bool ReadPictureExtent(const char* pszPath, int& nWidth, int& nHeight) noexcept;
