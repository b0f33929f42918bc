// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The picture loader: one file to one Picture, by its content through the table of formats.
// Toolkit-free. The file is opened, its first kContentCheckBytes are read, the row whose content
// check takes them is found (FormatByContent) and its reader is called with a whole-picture sink
// (CWholePictureSink); the picture is turned upright by the orientation the reader reports,
// unless told not to, and gets the profile and metadata the reader found. Nothing here throws.

#include <memory>

#include "imaging/FailReason.h"
#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"

// A reader for the content no row of the table reads yet (a row without a reader, or content no
// row's check takes), and its judgement without decoding a pixel. Passed in by the caller; the
// loader itself knows none.
struct PictureFallback {
    PictureReader Read = nullptr;
    // What Read would make of the file at fd (offset 0, kept by the caller), from its header:
    // None for a picture it converts, else NotPicture, NotConvertible, TooLarge, NoMemory ...
    FailReason (*Probe)(int fd) noexcept = nullptr;
};

struct PictureLoadOptions {
    // Turn the picture upright by the orientation its file records (ReadOutcome::nOrientation;
    // a JPEG file's first EXIF block). Off, the rows are given as stored.
    bool bOrient = true;
    ReadLimits limits;
    const PictureFallback* pFallback = nullptr;  // none: rows without a reader are Unsupported
};

struct PictureLoad {
    std::unique_ptr<Picture> pPicture;  // set exactly when reason is None
    // NotFound, NotReadable or PathTooLong when the file cannot be opened; NotPicture for what is
    // no regular file, is empty, or whose content no row and no fallback takes; Unsupported for
    // content of a known format that glaro has no reader for, or a variant its reader refuses;
    // NotConvertible for an icon, a cursor or a drawing (NotConvertibleKind); Damaged, TooLarge
    // or NoMemory as the reader says.
    FailReason reason = FailReason::None;
    const FormatEntry* pFormat = nullptr;  // the row the content matched; null for none
};

[[nodiscard]] PictureLoad LoadPictureFile(
    const char* pszPath, const PictureLoadOptions& options) noexcept;

// What LoadPictureFile would make of the file without decoding a pixel: reason None for a
// picture it reads (by a row with a reader whose header's shape is within the limits, or by the
// fallback's probe), else the reason it would refuse it with from the same file checks and the
// header; pFormat as LoadPictureFile gives it.
struct PictureProbe {
    FailReason reason = FailReason::None;
    const FormatEntry* pFormat = nullptr;
    PictureShape shape;  // the header's shape (stored rows) when reason is None and a row read it
};

// The kinds of picture that are not converted, told by their first bytes where no row's content
// check takes them: the loader refuses them as NotConvertible.
enum class NotConvertible : std::uint8_t { None, Icon, Drawing };
[[nodiscard]] NotConvertible NotConvertibleKind(
    const std::uint8_t* pHead, std::size_t nHead) noexcept;

[[nodiscard]] PictureProbe ProbePictureFile(
    const char* pszPath, const PictureFallback* pFallback) noexcept;
