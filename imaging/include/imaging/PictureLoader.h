// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The loader over the table of formats giving the 24-bit Bitmap of the BMP layout (LoadPicture,
// ProbePicture). The format is decided from the file's content alone, never from its name.
// Toolkit-free; nothing here throws.

#include <memory>

#include "imaging/Bitmap.h"
#include "imaging/FailReason.h"
#include "imaging/PictureLoad.h"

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
    // Why type is None: NotFound, NotReadable, NotPicture (no reader takes it, or not a regular
    // file), Unsupported, Damaged, TooLarge or NoMemory.
    FailReason reason = FailReason::None;
};

struct LoadOptions {
    // Turns a picture whose file records an orientation (the EXIF tag, or the turn its reader
    // reports) so that its rows stand as a viewer shows it. A picture without one, or with
    // "normal", gives the same pixels either way.
    bool bOrient = true;
};

// Loads pszPath (UTF-8, or any bytes the file system accepts) with LoadPictureFile. Pixels are
// taken as stored, turned upright when options.bOrient is set (a damaged orientation record
// counts as none and never fails the picture); no colour profile is converted; transparent parts
// are laid onto white. A picture whose data ends early or could only be decoded in part is
// refused as Damaged, never loaded with grey or black filling. A header over the size limits is
// refused as TooLarge before its pixels are allocated. An icon or cursor (told by its header) is
// reported as Icon, a vector drawing (SVG text) as Vector, neither decoded. A null path, missing
// file, directory, device or pipe gives type None.
[[nodiscard]] LoadedPicture LoadPicture(
    const char* pszPath, const LoadOptions& options = LoadOptions()) noexcept;

// What LoadPicture would make of a file, judged without decoding a pixel.
enum class PictureContent {
    None,  // refused before any pixel is decoded; ProbedPicture::reason is LoadPicture's reason
    Raster,  // content of a row with a reader whose header is within the limits: LoadPicture
             // decodes it (a Bitmap, unless its data is damaged)
    Other,  // an icon, cursor or vector drawing: a picture, but not one to convert
};

struct ProbedPicture {
    PictureContent content = PictureContent::None;
    FailReason reason = FailReason::None;  // for None: why; for Other: NotConvertible
};

// Judges pszPath as LoadPicture does before it decodes (ProbePictureFile): the same file checks,
// the row by its content check, the shape its reader's header gives against the limits.
[[nodiscard]] ProbedPicture ProbePicture(const char* pszPath) noexcept;

// The width and height pszPath's header gives as its reader reports them (the stored rows, before
// any turn), without decoding a pixel; false when the file has no header a reader takes.
[[nodiscard]] bool ReadPictureExtent(const char* pszPath, int& nWidth, int& nHeight) noexcept;
