// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/Orientation.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <libexif/exif-data.h>

#include "imaging/DibFile.h"

namespace {

// Owns one libexif data block.
struct ExifDataDeleter {
    void operator()(ExifData* pData) const { exif_data_unref(pData); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

// Pixel x of a row of nPixel-byte pixels.
std::uint8_t* Pixel(std::uint8_t* pRow, int x, std::size_t nPixel)
{
    return pRow + nPixel * static_cast<std::size_t>(x);
}
const std::uint8_t* Pixel(const std::uint8_t* pRow, int x, std::size_t nPixel)
{
    return pRow + nPixel * static_cast<std::size_t>(x);
}

void MirrorRow(std::uint8_t* pRow, int nWidth, std::size_t nPixel)
{
    for (int x = 0, xEnd = nWidth - 1; x < xEnd; ++x, --xEnd)
        std::swap_ranges(
            Pixel(pRow, x, nPixel), Pixel(pRow, x, nPixel) + nPixel, Pixel(pRow, xEnd, nPixel));
}

// Exchanges the rows top to bottom.
void FlipRows(Picture& picture)
{
    const std::size_t nRow = picture.Shape().RowBytes();
    for (int y = 0, yEnd = picture.Height() - 1; y < yEnd; ++y, --yEnd)
        std::swap_ranges(picture.Row(y), picture.Row(y) + nRow, picture.Row(yEnd));
}

// The quarter turns and diagonal mirrors, which exchange width and height. Positions are counted
// from the top-left corner of the picture as seen (x to the right, y down), as its rows are. The
// upright pixel (x, y) comes from the stored pixel (y, x) for a transpose, its column counted
// from the right for 7 and 8 and its row counted from the bottom for 6 and 7. The work goes in
// square tiles, so that the stored rows one tile reads stay in the cache.
std::unique_ptr<Picture> Transposed(const Picture& source, int nOrientation)
{
    const int nSrcW = source.Width();
    const int nSrcH = source.Height();
    PictureShape shape = source.Shape();
    shape.nWidth = nSrcH;
    shape.nHeight = nSrcW;
    auto pTurned = Picture::Create(shape);
    if (!pTurned)
        return nullptr;
    const auto nPixel = static_cast<std::size_t>(shape.BytesPerPixel());
    const bool bFromRight = nOrientation == kOrientTransverse || nOrientation == kOrientRotate270;
    const bool bFromBottom = nOrientation == kOrientRotate90 || nOrientation == kOrientTransverse;
    constexpr int kTile = 32;
    for (int y0 = 0; y0 < nSrcW; y0 += kTile) {
        const int yEnd = std::min(y0 + kTile, nSrcW);
        for (int x0 = 0; x0 < nSrcH; x0 += kTile) {
            const int xEnd = std::min(x0 + kTile, nSrcH);
            for (int y = y0; y < yEnd; ++y) {
                const int nSrcX = bFromRight ? nSrcW - 1 - y : y;
                std::uint8_t* pOut = Pixel(pTurned->Row(y), x0, nPixel);
                for (int x = x0; x < xEnd; ++x, pOut += nPixel) {
                    const int nSrcY = bFromBottom ? nSrcH - 1 - x : x;
                    std::memcpy(pOut, Pixel(source.Row(nSrcY), nSrcX, nPixel), nPixel);
                }
            }
        }
    }
    pTurned->profile = source.profile;
    pTurned->metadata = source.metadata;
    return pTurned;
}

int Orientation(const std::uint8_t* pBytes, std::size_t nBytes)
{
    if (pBytes == nullptr || nBytes < sizeof kExifHeader
        || std::memcmp(pBytes, kExifHeader, sizeof kExifHeader) != 0)
        return kOrientNormal;
    const ExifDataPtr pData(exif_data_new());
    if (!pData)
        return kOrientNormal;
    // Read as stored: no entries made up or put in order.
    exif_data_unset_option(pData.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(
        pData.get(), pBytes, static_cast<unsigned int>(std::min<std::size_t>(nBytes, 0xFFFF)));
    ExifEntry* pEntry = exif_content_get_entry(pData->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (pEntry == nullptr || pEntry->format != EXIF_FORMAT_SHORT || pEntry->components < 1
        || pEntry->data == nullptr || pEntry->size < 2)
        return kOrientNormal;
    const int nValue = exif_get_short(pEntry->data, exif_data_get_byte_order(pData.get()));
    return nValue >= kOrientNormal && nValue <= kOrientRotate270 ? nValue : kOrientNormal;
}

}  // namespace

int ExifOrientation(const std::uint8_t* pBytes, std::size_t nBytes) noexcept
{
    try {
        return Orientation(pBytes, nBytes);
    } catch (...) {
        return kOrientNormal;
    }
}

bool TurnUpright(std::unique_ptr<Picture>& pPicture, int nOrientation) noexcept
{
    if (!pPicture)
        return true;
    Picture& picture = *pPicture;
    const auto nPixel = static_cast<std::size_t>(picture.Shape().BytesPerPixel());
    switch (nOrientation) {
    case kOrientMirror:
        for (int y = 0; y < picture.Height(); ++y)
            MirrorRow(picture.Row(y), picture.Width(), nPixel);
        return true;
    case kOrientRotate180:
        for (int y = 0; y < picture.Height(); ++y)
            MirrorRow(picture.Row(y), picture.Width(), nPixel);
        FlipRows(picture);
        return true;
    case kOrientFlip:
        FlipRows(picture);
        return true;
    case kOrientTranspose:
    case kOrientRotate90:
    case kOrientTransverse:
    case kOrientRotate270: {
        try {
            auto pTurned = Transposed(picture, nOrientation);
            if (!pTurned)
                return false;
            pPicture = std::move(pTurned);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    default:
        return true;
    }
}

bool TurnUpright(std::unique_ptr<Bitmap>& pBitmap, int nOrientation) noexcept
{
    if (!pBitmap || nOrientation < kOrientMirror || nOrientation > kOrientRotate270
        || pBitmap->Width() == 0 || pBitmap->Height() == 0)
        return true;
    std::unique_ptr<Picture> pPicture = PictureFromBitmap(*pBitmap);
    if (!pPicture || !TurnUpright(pPicture, nOrientation))
        return false;
    std::unique_ptr<Bitmap> pTurned = BitmapFromPicture(*pPicture);
    if (!pTurned)
        return false;
    pBitmap = std::move(pTurned);
    return true;
}
