// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The orientation a camera records with a picture (the EXIF tag's values 1-8), and turning a
// picture so that it stands as a viewer shows it. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/Bitmap.h"
#include "imaging/Picture.h"

// The EXIF orientation values: how the stored rows must be turned to stand upright.
inline constexpr int kOrientNormal = 1;  // as stored
inline constexpr int kOrientMirror = 2;  // mirrored left to right
inline constexpr int kOrientRotate180 = 3;
inline constexpr int kOrientFlip = 4;  // mirrored top to bottom
inline constexpr int kOrientTranspose = 5;  // mirrored along the top-left to bottom-right diagonal
inline constexpr int kOrientRotate90 = 6;  // to be turned a quarter clockwise
inline constexpr int kOrientTransverse = 7;  // mirrored along the other diagonal
inline constexpr int kOrientRotate270 = 8;  // to be turned a quarter counter-clockwise

// The orientation an EXIF block gives: the bytes of a JPEG APP1 segment after its length
// ("Exif\0\0" and the TIFF structure). kOrientNormal when the block is not EXIF, has no
// orientation in its first directory, holds a value outside 1-8, or is damaged in any way; every
// offset in it is checked against nBytes. Parsed with libexif.
[[nodiscard]] int ExifOrientation(const std::uint8_t* pBytes, std::size_t nBytes) noexcept;

// Turns pPicture (any shape) so that a picture stored with nOrientation stands upright: 2-4 in
// place, 5-8 into a new picture with width and height exchanged (which replaces the old one, and
// keeps its profile and metadata). Values outside 2-8 leave it as it is. False, with the picture
// unchanged, only when the memory for the turned picture cannot be had.
[[nodiscard]] bool TurnUpright(std::unique_ptr<Picture>& pPicture, int nOrientation) noexcept;

// The same for a bottom-up 24-bit bitmap (the BMP layout), through its picture.
[[nodiscard]] bool TurnUpright(std::unique_ptr<Bitmap>& pBitmap, int nOrientation) noexcept;
