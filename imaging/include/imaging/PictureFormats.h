// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one table of picture formats: per format its name, its file name extensions, its content
// check, its reader and its writer where glaro has them, and its limits. The engine, glaro-cli
// and the window ask this table; a new format is a new row here and a file of its own
// (src/formats/<Format>Format.cpp). Nothing here throws.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "imaging/FailReason.h"
#include "imaging/Picture.h"

enum class PictureFormat : std::uint8_t {
    Bmp,
    Jpeg,
    Png,
    Gif,
    WebP,
    Heif,  // HEIC/HEIF (HEVC inside)
    Avif,  // AVIF (AV1 inside a HEIF container)
    Tiff,
    JpegXl,
    Raw,  // camera RAW files through LibRaw
};

// How many leading bytes of a file the content checks look at (fewer for a shorter file): enough
// for a TIFF-based camera RAW file's first directory.
inline constexpr std::size_t kContentCheckBytes = 4096;

// What one reader may take. The header is checked against these before any pixel memory is
// allocated; a chunk, strip or tile that claims more than the file could hold fails at once.
struct ReadLimits {
    int nMaxSide = kMaxPictureSide;
    long long nMaxPixels = kMaxPicturePixels;
    // The decoded picture plus the decoder's own buffers for the whole picture.
    std::size_t nMaxBytes = std::size_t{1} << 30;
    // The run's stop flag (set from any thread), or null. A reader looks at it where its library
    // lets it stop (a row, a pass, a strip or tile, a chunk of input, the library's progress
    // callback; right after the call where the library has no way to stop) and ends as Damaged
    // once it is set: a run that was stopped abandons the picture, neither failed nor written.
    const std::atomic<bool>* pStop = nullptr;
    // For tests: called on the reader's thread once its decode of the pixels begins.
    void (*pfnDecodeBegan)(void* pContext) = nullptr;
    void* pDecodeBeganContext = nullptr;
};

// True when the run that gave these limits has been stopped.
[[nodiscard]] inline bool StopAsked(const ReadLimits& limits) noexcept
{
    return limits.pStop != nullptr && limits.pStop->load(std::memory_order_relaxed);
}

// Tells the limits' pfnDecodeBegan, when there is one, that the decode of the pixels begins.
inline void DecodeBegan(const ReadLimits& limits) noexcept
{
    if (limits.pfnDecodeBegan != nullptr)
        limits.pfnDecodeBegan(limits.pDecodeBeganContext);
}

// Receives a picture's rows from a reader, top row first.
class IPictureSink {
public:
    virtual ~IPictureSink() = default;
    // The picture's shape from the header, before any row. nDecoderBytes is what the decoder
    // itself keeps for the whole picture. FailReason::None to go on; TooLarge when the sink's
    // rows and the decoder's bytes exceed the limits; NoMemory when its memory cannot be had.
    virtual FailReason Begin(const PictureShape& shape, std::size_t nDecoderBytes,
        const ReadLimits& limits) noexcept = 0;
    // Where the next row goes: shape.RowBytes() bytes.
    virtual std::uint8_t* NextRow() noexcept = 0;
    // The row given by NextRow() is complete.
    virtual void RowDone() noexcept = 0;
};

// What a reader found besides the pixels it sent to its sink.
struct ReadOutcome {
    // None when every row was delivered. Damaged for data that ends early or is broken,
    // Unsupported for a variant glaro does not read, TooLarge / NoMemory for the limits,
    // NotPicture when the content is not this format after all.
    FailReason reason = FailReason::None;
    ColourProfile profile;
    PictureMetadata metadata;
    // The EXIF orientation (1-8) the file records for its stored rows, 1 when none. A reader whose
    // container applies its own turns (HEIF) applies them and gives 1.
    int nOrientation = 1;
};

// Reads the file open at fd from offset 0 (the caller keeps fd) into sink. The loader
// (LoadPictureFile, PictureLoad.h) calls a row's reader once per file, with fd at offset 0 and a
// CWholePictureSink (PictureSink.h): the reader calls Begin once with the header's shape and
// stops with Begin's reason when that is not None, then fills NextRow() and calls RowDone() once
// per row, top row first. A reason of None with fewer rows than the shape promised counts as
// Damaged. The loader turns the picture by nOrientation (unless the run keeps the stored rows)
// and keeps the outcome's profile and metadata with the picture.
using PictureReader = ReadOutcome (*)(int fd, const ReadLimits& limits, IPictureSink& sink);

// How a picture is written. Each writer takes what applies to it and ignores the rest.
struct WriteOptions {
    int nQuality = 75;  // 0-100, on each lossy format's own scale
    bool bLossless = false;
    int nEffort = -1;  // 0-9, mapped to each encoder's own scale; -1 for the writer's default
    int nChroma = 420;  // 420, 422 or 444 for the formats that subsample
    int nDepth = 0;  // 8 or 16 to force; 0 keeps the picture's depth where the format has it
    bool bJpegProgressive = false;
    bool bJpegOptimize = false;
    int nPngCompression = 6;  // zlib level 0-9
    enum class TiffCompression : std::uint8_t { Deflate, Lzw, None } tiffCompression =
        TiffCompression::Deflate;
    std::uint32_t nBackground = 0xFFFFFF;  // RRGGBB that alpha is laid on for formats without it
    // Threads of the encoders that have them (AVIF); 0 for the writer's own choice (one per
    // processor, up to 16). A run gives each picture its share of the processors; the bytes are
    // the same for every count.
    int nThreads = 0;
    // Written into the file where the format can carry them; empty for none.
    ColourProfile profile;
    PictureMetadata metadata;
};

// Writes picture to the open, empty, seekable file fd (the caller makes it and puts it in
// place). None on success, else why (DiskFull, WriteError, TooLarge, NoMemory ...). SavePicture
// (SavePicture.h) calls FormatOf(format).Write with fd the scratch file of a CReplaceFile, which
// replaces the target only after None; the picture may have any shape (a writer brings it to
// what its format holds, e.g. ToRgb8, PictureSamples.h), and one bound for a format without
// alpha has been laid on WriteOptions::nBackground by the run before it was resized.
using PictureWriter = FailReason (*)(const Picture& picture, const WriteOptions& options, int fd);

struct FormatEntry {
    PictureFormat format;
    const char* pszName;  // "png": the name --format takes and the report shows
    // Lower-case extensions without the dot; the first is the usual one for output names.
    std::span<const char* const> extensions;
    // True when the first bytes (kContentCheckBytes, fewer for a shorter file) are this format.
    bool (*Matches)(const std::uint8_t* pHead, std::size_t nHead) noexcept;
    PictureReader Read;  // null when glaro does not read this format
    PictureWriter Write;  // null when glaro does not write it
    bool bHasAlpha;  // the written format can carry transparency
    int nMaxDepth;  // the deepest samples the writer keeps: 8 or 16
};

// Every row of the table, in the order content checks are tried.
[[nodiscard]] std::span<const FormatEntry> PictureFormats() noexcept;

// The row of a format; never null for a value of the enum.
[[nodiscard]] const FormatEntry& FormatOf(PictureFormat format) noexcept;

// The row whose content check takes these first bytes; null for none.
[[nodiscard]] const FormatEntry* FormatByContent(
    const std::uint8_t* pHead, std::size_t nHead) noexcept;

// The row named pszName ("jpeg", "png", ...; also "jpg" and "tif"); null for none.
[[nodiscard]] const FormatEntry* FormatByName(const char* pszName) noexcept;
