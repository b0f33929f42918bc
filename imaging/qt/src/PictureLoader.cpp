#include "imaging/PictureLoader.h"

#include <algorithm>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include "imaging/JpegReader.h"
#include "store/UniqueFd.h"

namespace {

// Rows converted at a time when the decoded format is not 32-bit RGB: keeps the extra memory to a
// small strip instead of a second copy of the whole picture.
constexpr int kStripRows = 64;

// Qt refuses by default to allocate more than 256 MB for one picture, which stops at about
// 64 megapixels. Allow what kMaxPicturePixels needs at four bytes a pixel.
constexpr int kAllocationLimitMb = static_cast<int>((kMaxPicturePixels * 4) >> 20) + 1;

[[nodiscard]] bool IsSaneSize(QSize size)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= kMaxPictureSide
        && size.height() <= kMaxPictureSide
        && static_cast<long long>(size.width()) * size.height() <= kMaxPicturePixels;
}

// One channel of a pixel laid onto white with the given opacity.
[[nodiscard]] std::uint8_t OverWhite(int nValue, int nAlpha)
{
    return static_cast<std::uint8_t>((nValue * nAlpha + 255 * (255 - nAlpha) + 127) / 255);
}

// Writes one row of 32-bit pixels as blue, green, red bytes.
void PutRow(const QRgb* pSrc, int nWidth, bool bAlpha, std::uint8_t* pDst)
{
    for (int x = 0; x < nWidth; ++x, pDst += 3) {
        const QRgb rgb = pSrc[x];
        if (bAlpha) {
            const int nAlpha = qAlpha(rgb);
            pDst[0] = OverWhite(qBlue(rgb), nAlpha);
            pDst[1] = OverWhite(qGreen(rgb), nAlpha);
            pDst[2] = OverWhite(qRed(rgb), nAlpha);
        } else {
            pDst[0] = static_cast<std::uint8_t>(qBlue(rgb));
            pDst[1] = static_cast<std::uint8_t>(qGreen(rgb));
            pDst[2] = static_cast<std::uint8_t>(qRed(rgb));
        }
    }
}

// Copies a decoded picture into a bottom-up 24-bit bitmap; null when memory runs out.
std::unique_ptr<Bitmap> ToBitmap(const QImage& image)
{
    const int nWidth = image.width();
    const int nHeight = image.height();
    auto pBitmap = Bitmap::Create(nWidth, nHeight);
    if (!pBitmap)
        return nullptr;
    const bool bAlpha = image.hasAlphaChannel();

    // Top row of the picture is the last row of the bitmap.
    const auto Put = [&](const QImage& rows, int nFirstRow) {
        for (int y = 0; y < rows.height(); ++y)
            PutRow(reinterpret_cast<const QRgb*>(rows.constScanLine(y)), nWidth, bAlpha,
                pBitmap->Row(nHeight - 1 - (nFirstRow + y)));
    };

    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32) {
        Put(image, 0);
        return pBitmap;
    }
    const QImage::Format target = bAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    for (int nFirst = 0; nFirst < nHeight; nFirst += kStripRows) {
        const int nRows = std::min(kStripRows, nHeight - nFirst);
        // A read-only view on the strip's rows, then a small converted copy of it.
        QImage view(
            image.constScanLine(nFirst), nWidth, nRows, image.bytesPerLine(), image.format());
        if (!image.colorTable().isEmpty())
            view.setColorTable(image.colorTable());
        const QImage strip = view.convertToFormat(target);
        if (strip.isNull())
            return nullptr;
        Put(strip, nFirst);
    }
    return pBitmap;
}

LoadedPicture Load(const char* pszPath)
{
    static const bool bLimitSet = [] {
        QImageReader::setAllocationLimit(kAllocationLimitMb);
        return true;
    }();
    (void)bLimitSet;

    if (pszPath == nullptr)
        return {};
    // Non-blocking, so that opening a pipe cannot wait for a writer; only regular files go on.
    const CUniqueFd fd(::open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return {};

    // JPEG files go straight to libjpeg, which decodes into the bitmap's own layout.
    std::uint8_t magic[3] = {};
    if (::pread(fd.Get(), magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic)
        && LooksLikeJpeg(magic, sizeof magic)) {
        DecodeStatus status = DecodeStatus::Ok;
        auto pBitmap = LoadJpeg(fd.Get(), DecodeLimits{}, status);
        if (!pBitmap)
            return {};
        return {PictureType::Bitmap, std::move(pBitmap)};
    }

    // The reader sees only an open device with no name, so it can only go by the content.
    QFile file;
    if (!file.open(fd.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    if (!reader.canRead())
        return {};

    const QByteArray format = reader.format().toLower();
    if (format == "svg" || format == "svgz")
        return {PictureType::Vector, nullptr};

    // A header claiming absurd dimensions is refused before anything is allocated for it.
    const QSize claimed = reader.size();
    if (claimed.isValid() && !IsSaneSize(claimed))
        return {};
    QImage image;
    if (!reader.read(&image) || !IsSaneSize(image.size()))
        return {};
    if (format == "ico" || format == "cur")
        return {PictureType::Icon, nullptr};

    auto pBitmap = ToBitmap(image);
    if (!pBitmap)
        return {};
    return {PictureType::Bitmap, std::move(pBitmap)};
}

}  // namespace

LoadedPicture LoadPicture(const char* pszPath) noexcept
{
    try {
        return Load(pszPath);
    } catch (...) {
        return {};
    }
}
