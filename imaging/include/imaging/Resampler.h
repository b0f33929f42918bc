// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Resizing of pictures: area averaging to reduce, area-weighted blending of the at most 2 x 2
// overlapped source pixels to enlarge. The arithmetic is fixed to the bit (32-bit float weights,
// 32-bit float accumulators updated in double precision, truncation), so equal inputs give equal
// bytes on every machine.
//
// ScalePicture takes and gives a Picture of any shape. Every channel is averaged on its own, in
// the same order of additions: the walk over the source rows goes from the bottom row up, so a
// top-down picture gives the bytes its bottom-up copy gives, and the channel order does not
// change a channel's result. 8-bit RGB goes through the row kernels of ShrinkKernels (plain, AVX2,
// AVX-512, all with the same bytes); grey, grey and alpha, RGBA and 16-bit samples through the
// plain kernel's arithmetic on their own channel count (16-bit results are truncated to 0-65535).
// Alpha is straight and is averaged as a channel of its own, like any other: a picture bound for
// a format without alpha is laid on its background (LayOnBackground, PictureSamples.h) before it
// is resized, which gives the bytes of a picture whose transparent parts were laid on white when
// it was loaded.
//
// The buffer functions (ShrinkPixels, EnlargePixels, ScaleBitmap) take bottom-up rows of three
// bytes per pixel, each row padded to a multiple of four bytes (the layout of Bitmap). Nothing here
// throws: failures are an empty result, false or null.

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Picture.h"

// How the walk over an axis treats one cell of a weight table.
enum class AxisStep : std::uint8_t {
    Stay,  // the cell lies wholly inside the current cell of the other axis
    Split,  // the cell spans a boundary: w1 goes to the next cell of the other axis
    End,  // the cell ends exactly on a boundary
};

// One entry of an axis weight table. w0 is the share that falls in the current cell, w1 the share
// that falls in the next cell (0 for none, -1 for a cell that ends exactly here). step is decided
// from whole numbers when the table is made, so the walk stays in step with the table for any
// extent (the float share 1/n alone cannot tell a split from a plain cell once n reaches 10000).
struct AxisWeight {
    float w0;
    float w1;
    AxisStep step;

    [[nodiscard]] bool IsSplit() const { return step == AxisStep::Split; }
    [[nodiscard]] bool MovesOn() const { return step != AxisStep::Stay; }
};

// The 40-byte header (little-endian: size 40, width, height, planes 1, 24 bits, uncompressed,
// image size, the rest 0) followed by one zero colour entry, 44 bytes in all. Width and height
// are taken as their low 16 bits; the image size is the padded row size times the height.
// Empty only when the memory cannot be had.
[[nodiscard]] std::vector<std::uint8_t> MakeDib24Header(int nWidth, int nHeight);

// The weight table of one axis: nCells entries. Reducing, nCells is the source extent and
// nOther the target extent (one entry per source pixel); enlarging, nCells is the target extent
// and nOther the source extent (one entry per target pixel). Empty when nCells is 0 or less,
// nOther is negative, or the memory cannot be had.
[[nodiscard]] std::vector<AxisWeight> MakeAxisWeights(int nCells, int nOther, bool bReduce);

// Reduce (or copy at equal size) the source buffer into the target buffer. All four extents are
// taken as their low 16 bits. The target's filler bytes are left as they are. False, with
// nothing written, when a target extent exceeds its source extent, a buffer is null while the
// picture has pixels, or the memory for the tables cannot be had.
[[nodiscard]] bool ShrinkPixels(
    const std::uint8_t* pSrc, int nSrcW, int nSrcH, std::uint8_t* pDst, int nDstW, int nDstH);

// Reduces a picture that arrives one row at a time, top row first (the order decoders give), to
// exactly the bytes ShrinkPixels makes from the whole picture, while it holds only the target and
// the few source rows that one target row takes. Each target row is made as soon as its lowest
// source row has arrived.
class CRowShrinker {
public:
    // A shrinker from nSrcW x nSrcH (1-65535 each) to nDstW x nDstH (0 up to the source extent
    // each); null for other extents or when the memory cannot be had.
    [[nodiscard]] static std::unique_ptr<CRowShrinker> Create(
        int nSrcW, int nSrcH, int nDstW, int nDstH) noexcept;
    // A shrinker that takes the stored rows of a picture to be turned upright by nOrientation
    // (an EXIF orientation, kOrientNormal to kOrientRotate270; others as kOrientNormal) and makes
    // the upright picture reduced to nDstW x nDstH (0 up to the upright extent each): exactly the
    // bytes of turning the whole picture (TurnUpright) and reducing it, while it holds only the
    // target and the stored rows of one band of it (a few target rows' or columns' source).
    [[nodiscard]] static std::unique_ptr<CRowShrinker> CreateTurned(
        int nSrcW, int nSrcH, int nOrientation, int nDstW, int nDstH) noexcept;
    ~CRowShrinker();
    CRowShrinker(const CRowShrinker&) = delete;
    CRowShrinker& operator=(const CRowShrinker&) = delete;

    // Where the next source row goes: 3 x nSrcW bytes, three 8-bit channels per pixel.
    [[nodiscard]] std::uint8_t* NextRow() noexcept;
    // The row written at NextRow() is complete. Rows past the last are ignored.
    void RowDone() noexcept;
    // Every source row has been delivered.
    [[nodiscard]] bool Complete() const noexcept;
    // The target (top-down rows, Channels::Rgb, its channels in the order they came), once every
    // source row has been delivered; null before, after the first call, and for a target without
    // pixels.
    [[nodiscard]] std::unique_ptr<Picture> Finish() noexcept;

private:
    struct Impl;
    explicit CRowShrinker(std::unique_ptr<Impl> pImpl);
    std::unique_ptr<Impl> m_pImpl;
};

// Enlarge (at least one axis grows, neither shrinks) the source buffer into the target buffer.
// Extents as for ShrinkPixels. False, with nothing written, when a target extent is below its
// source extent, the target has pixels but the source has none, a buffer is null while the
// picture has pixels, or the memory for the tables cannot be had.
[[nodiscard]] bool EnlargePixels(
    const std::uint8_t* pSrc, int nSrcW, int nSrcH, std::uint8_t* pDst, int nDstW, int nDstH);

// How a request's extents are read: the size mode of the functions below.
enum class SizeMode : std::uint8_t {
    ByPercent,  // each extent times nPercent / 100
    ToSize,  // nWidth x nHeight
    // Inside an nWidth x nHeight box keeping the source's shape, as FitExtents gives it; with
    // ToFitNoEnlarge a source that fits the box keeps its size.
    ToFit,
    ToFitNoEnlarge,
};

struct ScaleExtents {
    int nWidth = 0;
    int nHeight = 0;
};

// The size of a nSrcW x nSrcH picture fitted inside a box of nBoxW x nBoxH (each taken as its
// low 16 bits), keeping its shape. The rounding rule: the side whose source-to-box ratio is
// larger (the longer one, measured against the box) takes the box's extent exactly; the other
// side is its source extent times that ratio, rounded to the nearest pixel with halves rounded
// up, and at least 1. So the result never leaves the box, both sides are reduced or both
// enlarged (never one of each), and a source of the box's shape gets the box's size. With
// bNoEnlarge, a source that already fits (both sides within the box) keeps its size. 0 x 0 for
// a source or box without pixels.
[[nodiscard]] ScaleExtents FitExtents(int nSrcW, int nSrcH, int nBoxW, int nBoxH, bool bNoEnlarge);

// The target extents that ScaleBitmap makes from a source of nSrcW x nSrcH for the request
// (nWidth, nHeight, mode, nPercent), cut to their low 16 bits.
void TargetExtents(int nSrcW, int nSrcH, int nWidth, int nHeight, SizeMode mode, int nPercent,
    int& nDstW, int& nDstH);

// The same for a source picture.
[[nodiscard]] ScaleExtents ScaleTarget(
    const Picture& source, int nWidth, int nHeight, SizeMode mode, int nPercent);

// A new bitmap of the requested size made from source. SizeMode::ToSize: nWidth x nHeight
// pixels; ToFit(NoEnlarge): as FitExtents gives; ByPercent: each extent times
// nPercent / 100, truncated, computed exactly in integers (640 at 50 % gives 320). A target of the
// source's size is a copy of its pixels. Both extents are then cut to their
// low 16 bits (65537 counts as 1). Null when the request widens one axis while it lowers the
// other, the source has an extent above 65535, the target would hold more than
// kMaxPicturePixels (checked before anything is allocated), or the memory cannot be had. A zero
// target extent gives an empty bitmap, which the writers refuse. The filler bytes of every row are
// zero.
[[nodiscard]] std::unique_ptr<Bitmap> ScaleBitmap(
    const Bitmap& source, int nWidth, int nHeight, SizeMode mode, int nPercent);

// A new picture of the requested size made from source, with its shape's channels and depth and
// the bytes ScaleBitmap gives for 8-bit RGB (the request read as by ScaleBitmap). The profile and
// metadata are not copied. Null when the target has no pixel on a side, the request widens one axis
// while it lowers the other, the target would hold more than kMaxPicturePixels (checked before
// anything is allocated), or the memory cannot be had.
[[nodiscard]] std::unique_ptr<Picture> ScalePicture(
    const Picture& source, int nWidth, int nHeight, SizeMode mode, int nPercent) noexcept;
