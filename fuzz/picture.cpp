// Fuzz entry for picture loading by content. The input is a resize request (a flag byte, width
// and height as 16-bit numbers, a signed 16-bit percentage in eighths) followed by the file,
// which is written to the temporary folder and loaded.
//
// For a JPEG file the header is read independently with libjpeg: a loaded picture has exactly the
// header's size, a header over the entry's pixel budget is refused before any row, and every
// other failure says why. The rows the decoder hands to a sink are the rows of the whole bitmap;
// the row-by-row scaling load gives the same bytes (and the same success) as the whole load
// followed by ScaleBitmap. For the other formats the toolkit's reader says what size the header
// promises (for GIF, the logical screen): a loaded bitmap has that size (its sides exchanged when
// the reader reports a quarter turn, which the loader makes), or the load fails with a reason.
// For every file the probe's judgement, made without decoding, agrees with the loader's.
//
// Everything is kept small so one execution stays fast: the entry's pixel budget is a quarter of a
// megapixel (DecodeLimits; a small file whose header promises many pixels is decoded in full
// several times over, and at 4 megapixels such inputs slowed the runs tenfold), the whole-picture
// loader is only asked about pictures within it (or so large that it refuses them from the header),
// and the toolkit's allocation limit is lowered after the loader has raised it, so a header that
// lies about its size costs little.

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QSize>

#include "FuzzCheck.h"
#include "imaging/Bitmap.h"
#include "imaging/DibFile.h"
#include "imaging/JpegReader.h"
#include "imaging/PictureLoader.h"
#include "imaging/Resampler.h"
#include "store/UniqueFd.h"

namespace {

constexpr long long kPixelBudget = 250'000;
constexpr std::size_t kRequestBytes = 7;
// The toolkit's allocation limit in the entry, in MB: a picture within the budget fits.
constexpr int kEntryAllocationMb = 4;

// ---- The file under test --------------------------------------------------------------------

// One file per process in the temporary folder, removed when the process ends.
class CPicturePath {
public:
    CPicturePath()
    {
        const char* pszTmp = std::getenv("TMPDIR");
        m_strPath = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp")
            + "/glaro-fuzz-picture-" + std::to_string(getpid());
    }
    ~CPicturePath() { std::remove(m_strPath.c_str()); }
    CPicturePath(const CPicturePath&) = delete;
    CPicturePath& operator=(const CPicturePath&) = delete;
    [[nodiscard]] const char* Path() const { return m_strPath.c_str(); }

private:
    std::string m_strPath;
};

const char* PicturePath()
{
    static const CPicturePath path;
    return path.Path();
}

void WriteFile(const char* pszPath, const std::uint8_t* pData, std::size_t nSize)
{
    std::ofstream out(pszPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(nSize));
    out.close();
    FUZZ_CHECK(out.good());
}

// ---- The JPEG header, read on its own -------------------------------------------------------

struct HeaderError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool bWarned;
};

[[noreturn]] void HeaderFail(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<HeaderError*>(cinfo->err)->jump, 1);
}

void HeaderMessage(j_common_ptr cinfo, int nLevel)
{
    if (nLevel < 0)
        reinterpret_cast<HeaderError*>(cinfo->err)->bWarned = true;
}

struct JpegHeader {
    bool bRead = false;  // the header ends in a frame: width and height are set
    bool bWarned = false;  // libjpeg warned about something while reading it
    long long nWidth = 0;
    long long nHeight = 0;
};

// Only trivially destructible locals: an error leaves by longjmp.
bool ReadHeader(jpeg_decompress_struct& cinfo, HeaderError& err, const std::uint8_t* pData,
    std::size_t nSize, JpegHeader& header)
{
    if (setjmp(err.jump) != 0)
        return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, pData, static_cast<unsigned long>(nSize));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    header.nWidth = cinfo.image_width;
    header.nHeight = cinfo.image_height;
    return true;
}

JpegHeader ReadJpegHeader(const std::uint8_t* pData, std::size_t nSize)
{
    jpeg_decompress_struct cinfo{};
    HeaderError err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = HeaderFail;
    err.pub.emit_message = HeaderMessage;
    JpegHeader header;
    header.bRead = ReadHeader(cinfo, err, pData, nSize, header);
    header.bWarned = err.bWarned;
    jpeg_destroy_decompress(&cinfo);
    return header;
}

// ---- Checks -------------------------------------------------------------------------------------

struct Request {
    int nWidth = 0;
    int nHeight = 0;
    SizeMode mode = SizeMode::ByPercent;
    int nPercent = 0.0F;
};

Request ReadRequest(const std::uint8_t* pData)
{
    Request request;
    request.mode = (pData[0] & 1) != 0 ? SizeMode::ToSize : SizeMode::ByPercent;
    request.nWidth = pData[1] | (pData[2] << 8);
    request.nHeight = pData[3] | (pData[4] << 8);
    request.nPercent = static_cast<std::int16_t>(pData[5] | (pData[6] << 8)) / 8;
    return request;
}

bool SameBytes(const Bitmap& a, const Bitmap& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height()
        && std::equal(a.Bytes().begin(), a.Bytes().end(), b.Bytes().begin(), b.Bytes().end());
}

bool HasExif(const std::uint8_t* pFile, std::size_t nFile)
{
    static constexpr char kExif[] = "Exif\0\0";
    const auto* pEnd = pFile + nFile;
    return std::search(pFile, pEnd, kExif, kExif + 6) != pEnd;
}

// The pixel at column x of row y, rows counted from the top.
const std::uint8_t* PixelAt(const Bitmap& bitmap, int x, int y)
{
    return bitmap.Row(bitmap.Height() - 1 - y) + 3 * static_cast<std::size_t>(x);
}

// True when turned is source turned by a quarter turn or a half turn, or mirrored, or both (the
// eight orientations a picture can be stored in), or source itself.
bool IsTurnOf(const Bitmap& turned, const Bitmap& source)
{
    const int nW = source.Width();
    const int nH = source.Height();
    for (int nWay = 0; nWay < 8; ++nWay) {
        const bool bSwap = (nWay & 4) != 0;
        const bool bFlipX = (nWay & 1) != 0;
        const bool bFlipY = (nWay & 2) != 0;
        if (turned.Width() != (bSwap ? nH : nW) || turned.Height() != (bSwap ? nW : nH))
            continue;
        bool bSame = true;
        for (int y = 0; y < turned.Height() && bSame; ++y) {
            for (int x = 0; x < turned.Width() && bSame; ++x) {
                const int u = bSwap ? y : x;
                const int v = bSwap ? x : y;
                bSame = std::memcmp(PixelAt(turned, x, y),
                            PixelAt(source, bFlipX ? nW - 1 - u : u, bFlipY ? nH - 1 - v : v), 3)
                    == 0;
            }
        }
        if (bSame)
            return true;
    }
    return false;
}

// Keeps every row the decoder delivers, top row first, and checks the order of the calls.
class CCheckingSink final : public IRowSink {
public:
    DecodeStatus Begin(int nWidth, int nHeight, std::size_t /*nDecoderBytes*/,
        const DecodeLimits& /*limits*/) noexcept override
    {
        FUZZ_CHECK(!m_bBegun);
        FUZZ_CHECK(nWidth > 0 && nHeight > 0);
        m_bBegun = true;
        m_nWidth = nWidth;
        m_nHeight = nHeight;
        m_nStride = Bitmap::StrideFor(static_cast<std::uint32_t>(nWidth));
        m_vecRows.assign(m_nStride * static_cast<std::size_t>(nHeight), 0);
        return DecodeStatus::Ok;
    }
    std::uint8_t* NextRow() noexcept override
    {
        FUZZ_CHECK(m_bBegun && m_nRows < m_nHeight);
        return m_vecRows.data() + m_nStride * static_cast<std::size_t>(m_nRows);
    }
    void RowDone() noexcept override
    {
        FUZZ_CHECK(m_bBegun && m_nRows < m_nHeight);
        ++m_nRows;
    }

    [[nodiscard]] bool Begun() const { return m_bBegun; }
    [[nodiscard]] int Width() const { return m_nWidth; }
    [[nodiscard]] int Height() const { return m_nHeight; }
    [[nodiscard]] int Rows() const { return m_nRows; }
    // Row y counted from the top.
    [[nodiscard]] const std::uint8_t* Row(int y) const
    {
        return m_vecRows.data() + m_nStride * static_cast<std::size_t>(y);
    }

private:
    bool m_bBegun = false;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nRows = 0;
    std::size_t m_nStride = 0;
    std::vector<std::uint8_t> m_vecRows;
};

DecodeLimits EntryLimits()
{
    DecodeLimits limits;
    limits.nMaxPixels = kPixelBudget;
    return limits;
}

bool WithinBudget(long long nWidth, long long nHeight)
{
    return nWidth <= kMaxPictureSide && nHeight <= kMaxPictureSide
        && nWidth * nHeight <= kPixelBudget;
}

// A size the whole-picture loader refuses from the header alone.
bool RefusedByHeader(long long nWidth, long long nHeight)
{
    return nWidth > kMaxPictureSide || nHeight > kMaxPictureSide
        || nWidth * nHeight > kMaxPicturePixels;
}

std::unique_ptr<Bitmap> LoadJpegFile(const char* pszPath, DecodeStatus& status)
{
    const CUniqueFd fd(::open(pszPath, O_RDONLY | O_CLOEXEC));
    FUZZ_CHECK(fd.Get() >= 0);
    return LoadJpeg(fd.Get(), EntryLimits(), status);
}

void CheckRefusal(const LoadedPicture& loaded)
{
    FUZZ_CHECK(loaded.pBitmap == nullptr);
    FUZZ_CHECK(loaded.reason != FailReason::None);
}

// The probe judges the file as the loader did, without decoding: what it refuses the loader
// refuses for the same reason, what the loader gives as a bitmap it calls a raster picture, and
// an icon or drawing the loader found it calls one too.
void CheckProbe(const char* pszPath, const LoadedPicture& loaded)
{
    const ProbedPicture probed = ProbePicture(pszPath);
    if (probed.content == PictureContent::None) {
        FUZZ_CHECK(loaded.type == PictureType::None && loaded.reason == probed.reason);
        return;
    }
    if (loaded.type == PictureType::Bitmap)
        FUZZ_CHECK(probed.content == PictureContent::Raster);
    else if (loaded.type != PictureType::None)
        FUZZ_CHECK(probed.content == PictureContent::Other);
}

void CheckJpeg(
    const char* pszPath, const std::uint8_t* pFile, std::size_t nFile, const Request& request)
{
    const JpegHeader header = ReadJpegHeader(pFile, nFile);
    const bool bWithin = header.bRead && header.nWidth > 0 && header.nHeight > 0
        && WithinBudget(header.nWidth, header.nHeight);

    // The rows handed to a sink.
    CCheckingSink sink;
    DecodeStatus sinkStatus = DecodeStatus::Ok;
    {
        const CUniqueFd fd(::open(pszPath, O_RDONLY | O_CLOEXEC));
        FUZZ_CHECK(fd.Get() >= 0);
        sinkStatus = DecodeJpeg(fd.Get(), EntryLimits(), sink);
    }
    if (!header.bRead)
        FUZZ_CHECK(sinkStatus != DecodeStatus::Ok && !sink.Begun());
    if (sink.Begun()) {
        FUZZ_CHECK(bWithin);
        FUZZ_CHECK(sink.Width() == header.nWidth && sink.Height() == header.nHeight);
    }
    if (header.bRead && !bWithin) {
        FUZZ_CHECK(!sink.Begun() && sinkStatus != DecodeStatus::Ok);
        if (!header.bWarned && header.nWidth > 0 && header.nHeight > 0)
            FUZZ_CHECK(sinkStatus == DecodeStatus::TooLarge);
    }
    if (sinkStatus == DecodeStatus::Ok)
        FUZZ_CHECK(sink.Begun() && sink.Rows() == sink.Height());
    FUZZ_CHECK(sinkStatus != DecodeStatus::MixedScale);

    // The whole bitmap holds the same rows, bottom-up.
    DecodeStatus status = DecodeStatus::Ok;
    const auto pWhole = LoadJpegFile(pszPath, status);
    FUZZ_CHECK(status == sinkStatus);
    FUZZ_CHECK((pWhole != nullptr) == (status == DecodeStatus::Ok));
    if (pWhole) {
        FUZZ_CHECK(pWhole->Width() == header.nWidth && pWhole->Height() == header.nHeight);
        const auto nRowBytes = 3 * static_cast<std::size_t>(pWhole->Width());
        for (int y = 0; y < pWhole->Height(); ++y)
            FUZZ_CHECK(
                std::memcmp(pWhole->Row(pWhole->Height() - 1 - y), sink.Row(y), nRowBytes) == 0);
    }

    // Loading and scaling row by row gives what loading and then scaling gives.
    if (bWithin) {
        int nDstW = 0;
        int nDstH = 0;
        TargetExtents(static_cast<int>(header.nWidth), static_cast<int>(header.nHeight),
            request.nWidth, request.nHeight, request.mode, request.nPercent, nDstW, nDstH);
        if (static_cast<long long>(nDstW) * nDstH <= kPixelBudget) {
            DecodeStatus scaleStatus = DecodeStatus::Ok;
            const auto pScaled = LoadAndScaleJpeg(pszPath, request.nWidth, request.nHeight,
                request.mode, request.nPercent, EntryLimits(), scaleStatus);
            FUZZ_CHECK((pScaled != nullptr) == (scaleStatus == DecodeStatus::Ok));
            auto pExpected = pWhole ? ScaleBitmap(*pWhole, request.nWidth, request.nHeight,
                                 request.mode, request.nPercent)
                                    : nullptr;
            if (pExpected && (pExpected->Width() == 0 || pExpected->Height() == 0)) {
                FUZZ_CHECK(scaleStatus == DecodeStatus::TooSmall);
                pExpected.reset();  // no picture holds a target without pixels
            }
            FUZZ_CHECK((pScaled != nullptr) == (pExpected != nullptr));
            if (pScaled)
                FUZZ_CHECK(SameBytes(*BitmapFromPicture(*pScaled), *pExpected));
        }
    }

    // The loader: the same pixels, or a refusal with a reason. A header between the budget and
    // the loader's own limits would only cost time.
    const bool bCostly = header.bRead && header.nWidth > 0 && header.nHeight > 0 && !bWithin
        && !RefusedByHeader(header.nWidth, header.nHeight);
    if (!bCostly) {
        const LoadedPicture loaded = LoadPicture(pszPath);
        CheckProbe(pszPath, loaded);
        if (loaded.type == PictureType::Bitmap) {
            FUZZ_CHECK(loaded.reason == FailReason::None && loaded.pBitmap != nullptr);
            FUZZ_CHECK(pWhole != nullptr);
            // Without an EXIF block the pixels are the decoder's as they are; with one, the
            // loader may turn or mirror the picture upright.
            if (HasExif(pFile, nFile))
                FUZZ_CHECK(IsTurnOf(*loaded.pBitmap, *pWhole));
            else
                FUZZ_CHECK(SameBytes(*loaded.pBitmap, *pWhole));
        } else {
            FUZZ_CHECK(loaded.type == PictureType::None);
            CheckRefusal(loaded);
            FUZZ_CHECK(pWhole == nullptr);
        }
    }
}

// The size a GIF file promises: its logical screen, which the toolkit's reader paints every
// frame onto (its size() tells the first frame's extent instead when the two differ). Invalid
// for a screen without extent on a side, for which the reader takes the other side of the screen
// and that side of the first frame.
QSize GifScreen(const std::uint8_t* pFile, std::size_t nFile)
{
    if (nFile < 10 || std::memcmp(pFile, "GIF8", 4) != 0)
        return {};
    const QSize screen(pFile[6] | (pFile[7] << 8), pFile[8] | (pFile[9] << 8));
    return screen.isEmpty() ? QSize() : screen;
}

void CheckOther(const char* pszPath, const std::uint8_t* pFile, std::size_t nFile)
{
    // The size the header promises, as the toolkit's reader tells it.
    QSize claimed;
    QByteArray format;
    {
        QFile file(QString::fromLocal8Bit(pszPath));
        FUZZ_CHECK(file.open(QIODevice::ReadOnly));
        QImageReader reader(&file);
        reader.setDecideFormatFromContent(true);
        if (reader.canRead()) {
            claimed = reader.size();
            format = reader.format();
            // The loader turns the picture upright by the turn the reader reports; a quarter
            // turn exchanges the sides the header promised.
            if (reader.transformation() & QImageIOHandler::TransformationRotate90)
                claimed.transpose();
        }
    }
    if (format == "gif")
        claimed = GifScreen(pFile, nFile);
    if (claimed.isValid() && !WithinBudget(claimed.width(), claimed.height())
        && !RefusedByHeader(claimed.width(), claimed.height()))
        return;
    const LoadedPicture loaded = LoadPicture(pszPath);
    CheckProbe(pszPath, loaded);
    switch (loaded.type) {
    case PictureType::Bitmap:
        FUZZ_CHECK(loaded.reason == FailReason::None && loaded.pBitmap != nullptr);
        FUZZ_CHECK(loaded.pBitmap->Width() > 0 && loaded.pBitmap->Height() > 0);
        if (claimed.isValid())
            FUZZ_CHECK(loaded.pBitmap->Width() == claimed.width()
                && loaded.pBitmap->Height() == claimed.height());
        break;
    case PictureType::Icon:
    case PictureType::Vector:
        FUZZ_CHECK(loaded.pBitmap == nullptr && loaded.reason == FailReason::NotConvertible);
        break;
    case PictureType::None:
        CheckRefusal(loaded);
        break;
    }
}

// The loader raises the toolkit's allocation limit once, on its first call; lower it after that.
void LowerAllocationLimit()
{
    static const bool bLowered = [] {
        (void)LoadPicture(nullptr);
        QImageReader::setAllocationLimit(kEntryAllocationMb);
        return true;
    }();
    (void)bLowered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize < kRequestBytes)
        return 0;
    LowerAllocationLimit();
    const Request request = ReadRequest(pData);
    const std::uint8_t* pFile = pData + kRequestBytes;
    const std::size_t nFile = nSize - kRequestBytes;
    const char* pszPath = PicturePath();
    WriteFile(pszPath, pFile, nFile);
    if (LooksLikeJpeg(pFile, nFile))
        CheckJpeg(pszPath, pFile, nFile, request);
    else
        CheckOther(pszPath, pFile, nFile);
    return 0;
}
