// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Decodes JPEG files with libjpeg straight into the rows of a picture sink (the JPEG row's reader
// of the table of formats, ReadJpeg: red, green, blue, top row first), or into the 24-bit layout
// of Bitmap (blue, green, red bytes, bottom-up rows) for LoadJpeg and DecodeJpeg: no intermediate
// picture, no extra copy. Rows can go into a whole picture or be reduced as they arrive
// (CRowShrinker), so a reduced picture never exists at full size. A CMYK or YCCK picture's rows
// are made sRGB through its own CMYK ICC profile (CCmykToSrgb) on every road, or by the plain
// formula when it has no profile that can be used.
//
// Limits are checked from the header before any pixel memory is taken: the side and pixel
// limits, and a memory budget for what the decoder and the caller's rows together need. A
// progressive file with more scans than the limit, and any decoder warning about damaged data
// (data cut short, a bad code, a lost restart marker), stop the decode at once. Nothing here
// throws.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/FailReason.h"
#include "imaging/Picture.h"
#include "imaging/Resampler.h"

// How a decode ended.
enum class DecodeStatus : std::uint8_t {
    Ok,
    NotPicture,  // the file cannot be read, or is not a JPEG file
    Damaged,  // the data is cut short or broken, or has more scans than allowed
    TooLarge,  // the header's size is over the side or pixel limit, or the memory budget
    NoMemory,  // the memory could not be had
    MixedScale,  // the requested size enlarges one side while it reduces the other
    TooSmall,  // the requested size leaves no pixel on a side
};

// The status as the user reads it: "damaged picture", "too large", ... ("" for Ok).
[[nodiscard]] const char* DecodeStatusText(DecodeStatus status) noexcept;

// Why a picture whose decode ended with status is refused: NotPicture, Damaged, TooLarge,
// NoMemory, MixedScale, TooSmall (None for Ok).
[[nodiscard]] FailReason DecodeFailReason(DecodeStatus status) noexcept;

struct DecodeLimits {
    int nMaxSide = 65535;  // per side
    long long nMaxPixels = 400'000'000;  // in all
    // Memory one picture may take: the caller's pixel rows plus the decoder's whole-picture
    // buffers (a progressive file keeps every coefficient until its last scan).
    std::size_t nMaxBytes = std::size_t{1} << 30;
    int nMaxScans = 500;  // real encoders write about ten; thousands only cost time
    // When given and set (from any thread), the decode ends before its next row as Damaged: a
    // run that was stopped does not wait for the rest of a large picture.
    const std::atomic<bool>* pStop = nullptr;
};

// True when the bytes start like a JPEG file (a start-of-image marker followed by a marker).
[[nodiscard]] bool LooksLikeJpeg(const std::uint8_t* pBytes, std::size_t nBytes) noexcept;

// Receives a picture's rows from the decoder, top row first, as blue, green, red bytes.
class IRowSink {
public:
    virtual ~IRowSink() = default;
    // The picture's size from the header, before any row. nDecoderBytes is what the decoder
    // itself keeps for the whole picture. Ok to go on, TooLarge when the sink's rows and the
    // decoder's bytes together exceed limits.nMaxBytes, NoMemory when its memory cannot be had.
    virtual DecodeStatus Begin(int nWidth, int nHeight, std::size_t nDecoderBytes,
        const DecodeLimits& limits) noexcept = 0;
    // Where the next row goes (at least 3 x width bytes).
    virtual std::uint8_t* NextRow() noexcept = 0;
    // The row given by NextRow() is complete.
    virtual void RowDone() noexcept = 0;
};

// Decodes the JPEG file open at fd (read from its current offset; the caller keeps it) into sink.
[[nodiscard]] DecodeStatus DecodeJpeg(int fd, const DecodeLimits& limits, IRowSink& sink) noexcept;

// The whole picture as a bitmap, its rows as stored; null with the status set when it fails. When
// pOrientation is given it receives the orientation of the file's first EXIF block (the values
// of Orientation.h; kOrientNormal when there is none or it is damaged, which never fails the
// decode).
[[nodiscard]] std::unique_ptr<Bitmap> LoadJpeg(
    int fd, const DecodeLimits& limits, DecodeStatus& status, int* pOrientation = nullptr) noexcept;

// The orientation of the first EXIF block of the JPEG file open at fd (read from its current
// offset), or of the file at pszPath when its content is JPEG: only the markers before the first
// scan are read, no pixel. kOrientNormal for a file without one, with a damaged one, or that is
// no JPEG file. A picture whose orientation is kOrientNormal is shown as stored, so the reducing
// road (LoadAndScaleJpeg) gives its upright result as it is; for any other value it gives it when
// asked to turn the picture (bOrient).
[[nodiscard]] int ReadJpegOrientation(int fd) noexcept;
[[nodiscard]] int ReadJpegOrientation(const char* pszPath) noexcept;

// The EXIF block of the JPEG file at pszPath (its TIFF structure, as ReadJpeg gives it in the
// picture's metadata), read from the markers before the first scan only; empty when it has none
// or is no JPEG file.
[[nodiscard]] std::vector<std::uint8_t> ReadJpegExif(const char* pszPath) noexcept;

// The picture at pszPath resized as ScalePicture resizes it for the same request (nWidth,
// nHeight, mode, nPercent), byte for byte: 8-bit RGB, top-down. A reduction is made while the
// rows are decoded, so only the target and a few source rows are held (besides a progressive
// file's coefficients); an enlargement decodes the whole picture first. Null with the status set
// when it fails (TooSmall for a target without a pixel on a side, once every row was decoded).
// The picture keeps the file's first EXIF block and its ICC profile, as ReadJpeg gives them.
// With bOrient, the picture is turned upright by its first EXIF block's orientation as the loader
// turns it (TurnUpright), and the request applies to the upright picture; a reduction still holds
// only the target and a band of stored rows (CRowShrinker::CreateTurned), with the same bytes.
// With bFast (the fast road), a reduction to at most half of the picture's size divided by 2, 4
// or 8 is decoded at that scale (the decoder's DCT scaling: the largest of them that still gives
// at least twice the target on each side) and area-averaged from there; the target has the exact
// road's extents and nearly, not exactly, its bytes.
[[nodiscard]] std::unique_ptr<Picture> LoadAndScaleJpeg(const char* pszPath, int nWidth,
    int nHeight, SizeMode mode, int nPercent, const DecodeLimits& limits, DecodeStatus& status,
    bool bOrient = false, bool bFast = false) noexcept;

// The decoder's large blocks (a progressive file's coefficients: up to about 100 MiB for one
// photograph) are not all handed back to the system when a picture ends: the largest is kept for
// the next picture, on whichever thread, so that memory is not mapped and cleared again for every
// file. This hands the kept block back; call it when a run of pictures is over.
void ReleaseJpegMemory() noexcept;

// Calls ReleaseJpegMemory when it goes out of scope.
class CJpegMemoryScope {
public:
    CJpegMemoryScope() = default;
    ~CJpegMemoryScope() { ReleaseJpegMemory(); }
    CJpegMemoryScope(const CJpegMemoryScope&) = delete;
    CJpegMemoryScope& operator=(const CJpegMemoryScope&) = delete;
};
