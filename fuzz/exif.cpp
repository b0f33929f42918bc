// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for the orientation of photos: the input is the payload of a JPEG APP1 block. The
// orientation read from it is one of the eight values, with or without the "Exif" header in
// front; a JPEG file holding the block as its first marker gives the same value through the
// decoder's marker reader; and turning a small bitmap that way keeps its pixels, exchanges its
// sides for the quarter turns and diagonal mirrors, and is undone by the opposite turn.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "FuzzCheck.h"
#include "imaging/JpegReader.h"
#include "imaging/Orientation.h"

namespace {

constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

bool IsOrientation(int n)
{
    return n >= kOrientNormal && n <= kOrientRotate270;
}

// The orientation the JPEG reader finds in a file of SOI, one APP1 block with the payload (cut to
// what a marker holds) and EOI, read from an in-memory file.
int ThroughJpegReader(const std::uint8_t* pData, std::size_t nSize, std::size_t& nKept)
{
    nKept = std::min<std::size_t>(nSize, 0xFFFF - 2);
    std::vector<std::uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE1,
        static_cast<std::uint8_t>((nKept + 2) >> 8), static_cast<std::uint8_t>((nKept + 2) & 0xFF)};
    file.insert(file.end(), pData, pData + nKept);
    file.insert(file.end(), {0xFF, 0xD9});
    const int fd = ::memfd_create("exif", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()));
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    const int nOrientation = ReadJpegOrientation(fd);
    ::close(fd);
    return nOrientation;
}

std::vector<std::array<std::uint8_t, 3>> SortedPixels(const Bitmap& bitmap)
{
    std::vector<std::array<std::uint8_t, 3>> pixels;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::uint8_t* p = bitmap.Row(y) + 3 * static_cast<std::size_t>(x);
            pixels.push_back({p[0], p[1], p[2]});
        }
    std::sort(pixels.begin(), pixels.end());
    return pixels;
}

void CheckTurn(const std::uint8_t* pData, std::size_t nSize, int nOrientation)
{
    if (nSize < 2)
        return;
    const int nWidth = 1 + pData[0] % 9;
    const int nHeight = 1 + pData[1] % 9;
    auto pBitmap = Bitmap::Create(nWidth, nHeight);
    FUZZ_CHECK(pBitmap != nullptr);
    for (std::size_t i = 0; i < pBitmap->Bytes().size(); ++i)
        pBitmap->Bytes()[i] = pData[(i + 2) % nSize];
    for (int y = 0; y < nHeight; ++y)  // the filler stays zero, as in every bitmap
        std::fill(pBitmap->Row(y) + 3 * nWidth, pBitmap->Row(y) + pBitmap->Stride(), 0);
    const std::vector<std::uint8_t> before(pBitmap->Bytes().begin(), pBitmap->Bytes().end());
    const auto pixels = SortedPixels(*pBitmap);

    FUZZ_CHECK(TurnUpright(pBitmap, nOrientation));
    const bool bExchanged = nOrientation >= kOrientTranspose;
    FUZZ_CHECK(pBitmap->Width() == (bExchanged ? nHeight : nWidth));
    FUZZ_CHECK(pBitmap->Height() == (bExchanged ? nWidth : nHeight));
    FUZZ_CHECK(SortedPixels(*pBitmap) == pixels);

    // Each turn is undone by its opposite: the quarter turns by each other, the rest by itself.
    const int nUndo = nOrientation == kOrientRotate90 ? kOrientRotate270
        : nOrientation == kOrientRotate270            ? kOrientRotate90
                                                      : nOrientation;
    FUZZ_CHECK(TurnUpright(pBitmap, nUndo));
    FUZZ_CHECK(
        std::equal(before.begin(), before.end(), pBitmap->Bytes().begin(), pBitmap->Bytes().end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const int nOrientation = ExifOrientation(pData, nSize);
    FUZZ_CHECK(IsOrientation(nOrientation));
    FUZZ_CHECK(ExifOrientation(pData, nSize) == nOrientation);

    // The same bytes behind the header, so that every input reaches the TIFF structure.
    std::vector<std::uint8_t> withHeader(std::begin(kExifHeader), std::end(kExifHeader));
    withHeader.insert(withHeader.end(), pData, pData + nSize);
    const int nBehindHeader = ExifOrientation(withHeader.data(), withHeader.size());
    FUZZ_CHECK(IsOrientation(nBehindHeader));

    std::size_t nKept = 0;
    const int nRead = ThroughJpegReader(pData, nSize, nKept);
    FUZZ_CHECK(nRead == ExifOrientation(pData, nKept));

    CheckTurn(pData, nSize, nBehindHeader);
    return 0;
}
