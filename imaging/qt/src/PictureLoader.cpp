#include "imaging/PictureLoader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QSize>
#include <QtGlobal>

#include "QtOrientation.h"
#include "imaging/JpegReader.h"
#include "imaging/Orientation.h"
#include "store/UniqueFd.h"

namespace {

// Rows converted at a time when the decoded format is not 32-bit RGB: keeps the extra memory to a
// small strip instead of a second copy of the whole picture.
constexpr int kStripRows = 64;

// Qt refuses by default to allocate more than 256 MB for one picture, which stops at about
// 64 megapixels. Allow what kMaxPicturePixels needs at four bytes a pixel.
constexpr int kAllocationLimitMb = static_cast<int>((kMaxPicturePixels * 4) >> 20) + 1;

// The messages Qt's image readers give while one picture is read on this thread, or null when
// nothing is being read. They are collected instead of printed.
thread_local std::vector<std::string>* t_pDecoderMessages = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& strMessage)
{
    if (t_pDecoderMessages != nullptr) {
        try {
            t_pDecoderMessages->push_back(strMessage.toStdString());
        } catch (...) {
            // a message lost for want of memory: the read fails on its own then
        }
        return;
    }
    if (g_previousHandler != nullptr)
        g_previousHandler(type, context, strMessage);
    else
        qt_message_output(type, context, strMessage);
}

// Points the process's stderr at /dev/null while at least one decode runs on any thread: the
// first decode in redirects it, the last one out puts the saved stderr back. A count under a
// mutex, so that concurrent decodes never save /dev/null as the real stderr.
class CQuietStderr {
public:
    CQuietStderr()
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        if (s_nUsers++ > 0)
            return;
        std::fflush(stderr);
        const int nSaved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        const CUniqueFd fdNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (nSaved >= 0 && fdNull.Get() >= 0 && ::dup2(fdNull.Get(), STDERR_FILENO) >= 0)
            s_nSavedFd = nSaved;
        else if (nSaved >= 0)
            ::close(nSaved);
    }
    ~CQuietStderr()
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        if (--s_nUsers > 0 || s_nSavedFd < 0)
            return;
        std::fflush(stderr);
        (void)::dup2(s_nSavedFd, STDERR_FILENO);
        ::close(s_nSavedFd);
        s_nSavedFd = -1;
    }
    CQuietStderr(const CQuietStderr&) = delete;
    CQuietStderr& operator=(const CQuietStderr&) = delete;

private:
    static inline std::mutex s_mutex;
    static inline int s_nUsers = 0;  // decodes running now
    static inline int s_nSavedFd = -1;  // the real stderr while it is redirected
};

// Collects the decoders' messages for its lifetime (the handler is put in once per process).
// libpng reports its errors on stderr itself, so that is quiet for the same time.
class CDecoderMessages {
public:
    CDecoderMessages()
    {
        static std::once_flag s_once;
        std::call_once(s_once, [] { g_previousHandler = qInstallMessageHandler(OnQtMessage); });
        t_pDecoderMessages = &m_vecMessages;
    }
    ~CDecoderMessages() { t_pDecoderMessages = nullptr; }
    CDecoderMessages(const CDecoderMessages&) = delete;
    CDecoderMessages& operator=(const CDecoderMessages&) = delete;

    // True when a message says that pixels were lost: the data ended early or could not be
    // decoded. Extra bytes before a marker (common in camera files) lose nothing.
    [[nodiscard]] bool LostPixels() const
    {
        return std::any_of(m_vecMessages.begin(), m_vecMessages.end(), [](const std::string& str) {
            if (str.find("extraneous bytes") != std::string::npos)
                return false;
            return str.find("Premature end") != std::string::npos
                || str.find("premature end") != std::string::npos
                || str.find("Corrupt JPEG data") != std::string::npos
                || str.find("libpng error") != std::string::npos;
        });
    }

private:
    CQuietStderr m_quiet;
    std::vector<std::string> m_vecMessages;
};

std::uint32_t LittleEndian(const QByteArray& bytes, int nAt, int nSize)
{
    std::uint32_t nValue = 0;
    for (int i = nSize - 1; i >= 0; --i)
        nValue = (nValue << 8) | static_cast<std::uint8_t>(bytes[nAt + i]);
    return nValue;
}

// True when an uncompressed BMP file is shorter than its header's rows: the reader fills the
// missing rows and reports success.
bool BmpIsCut(const struct stat& st, QFile& file)
{
    if (!file.seek(0))
        return false;
    const QByteArray header = file.read(34);
    if (header.size() < 34 || LittleEndian(header, 14, 4) < 40)
        return false;
    const std::uint32_t nCompression = LittleEndian(header, 30, 4);
    if (nCompression != 0 && nCompression != 3 && nCompression != 6)
        return false;  // run-length data: its length is not known in advance
    const auto nWidth = static_cast<std::int32_t>(LittleEndian(header, 18, 4));
    const auto nHeight = static_cast<std::int32_t>(LittleEndian(header, 22, 4));
    const std::uint32_t nBits = LittleEndian(header, 28, 2);
    const long long nStride = (static_cast<long long>(nBits) * std::abs(nWidth) + 31) / 32 * 4;
    const long long nNeeded = LittleEndian(header, 10, 4) + nStride * std::abs(nHeight);
    return static_cast<long long>(st.st_size) < nNeeded;
}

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

LoadedPicture Refused(FailReason reason)
{
    LoadedPicture loaded;
    loaded.reason = reason;
    return loaded;
}

// The loaded bitmap turned upright for nOrientation.
LoadedPicture Upright(std::unique_ptr<Bitmap> pBitmap, int nOrientation)
{
    if (!TurnUpright(pBitmap, nOrientation))
        return Refused(FailReason::NoMemory);
    return {PictureType::Bitmap, std::move(pBitmap), FailReason::None};
}

void RaiseAllocationLimit()
{
    static const bool bLimitSet = [] {
        QImageReader::setAllocationLimit(kAllocationLimitMb);
        return true;
    }();
    (void)bLimitSet;
}

// What a file's content is, as far as it can be told before any pixel is decoded.
enum class Content {
    Refused,  // not a picture the loader reads (with the reason)
    Jpeg,  // for libjpeg, by its first bytes
    Vector,  // a drawing Qt's readers would draw
    Raster,  // for Qt's readers (OpenedFile::format says which)
};

// Opens pszPath to be read, non-blocking so that opening a pipe cannot wait for a writer; -1 with
// nErrno set when it cannot be opened.
int OpenToRead(const char* pszPath, int& nErrno)
{
    if (pszPath == nullptr) {
        nErrno = ENOENT;
        return -1;
    }
    const int nFd = ::open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    nErrno = nFd < 0 ? errno : 0;
    return nFd;
}

// A file opened the way the loader reads it, and its content told from its first bytes and
// header (Identify). LoadPicture and ProbePicture both start here, so they judge every file alike.
struct OpenedFile {
    explicit OpenedFile(const char* pszPath) : fd(OpenToRead(pszPath, nOpenErrno)) {}
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    int nOpenErrno = 0;  // set before fd: why it could not be opened
    CUniqueFd fd;
    struct stat st {};
    QFile file;
    // Collects the decoders' messages while the reader looks at the file and reads it.
    std::optional<CDecoderMessages> messages;
    std::optional<QImageReader> reader;  // set for Raster, at the file's start
    QByteArray format;  // the reader's format in lower case, for Raster
    FailReason reason = FailReason::None;  // for Refused
};

Content Refuse(OpenedFile& opened, FailReason reason)
{
    opened.reason = reason;
    return Content::Refused;
}

Content Identify(OpenedFile& opened)
{
    RaiseAllocationLimit();
    if (opened.fd.Get() < 0) {
        const int nErrno = opened.nOpenErrno;
        return Refuse(opened,
            nErrno == ENOENT || nErrno == ENOTDIR ? FailReason::NotFound
                : nErrno == ENAMETOOLONG          ? FailReason::PathTooLong
                                                  : FailReason::NotReadable);
    }
    // Only regular files with content go on.
    if (::fstat(opened.fd.Get(), &opened.st) != 0 || !S_ISREG(opened.st.st_mode)
        || opened.st.st_size == 0)
        return Refuse(opened, FailReason::NotPicture);

    // JPEG files go to libjpeg, whatever Qt would make of them.
    std::uint8_t magic[3] = {};
    if (::pread(opened.fd.Get(), magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic)
        && LooksLikeJpeg(magic, sizeof magic))
        return Content::Jpeg;

    // The reader sees only an open device with no name, so it can only go by the content.
    if (!opened.file.open(opened.fd.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Refuse(opened, FailReason::NotReadable);
    opened.messages.emplace();
    QImageReader& reader = opened.reader.emplace(&opened.file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    if (!reader.canRead())
        return Refuse(opened, FailReason::NotPicture);
    opened.format = reader.format().toLower();
    if (opened.format == "svg" || opened.format == "svgz")
        return Content::Vector;
    // A header claiming absurd dimensions is refused before anything is allocated for it.
    const QSize claimed = reader.size();
    if (claimed.isValid() && !IsSaneSize(claimed))
        return Refuse(opened, FailReason::TooLarge);
    return Content::Raster;
}

bool IsIconFormat(const QByteArray& format)
{
    return format == "ico" || format == "cur";
}

LoadedPicture Load(const char* pszPath, const LoadOptions& options)
{
    OpenedFile opened(pszPath);
    switch (Identify(opened)) {
    case Content::Refused:
        return Refused(opened.reason);
    case Content::Vector:
        return {PictureType::Vector, nullptr, FailReason::NotConvertible};
    case Content::Jpeg: {
        // libjpeg decodes into the bitmap's own layout.
        DecodeStatus status = DecodeStatus::Ok;
        int nOrientation = kOrientNormal;
        auto pBitmap = LoadJpeg(
            opened.fd.Get(), DecodeLimits{}, status, options.bOrient ? &nOrientation : nullptr);
        if (!pBitmap)
            return Refused(DecodeFailReason(status));
        return Upright(std::move(pBitmap), nOrientation);
    }
    case Content::Raster:
        break;
    }

    QImageReader& reader = *opened.reader;
    const QSize claimed = reader.size();
    QImage image;
    if (!reader.read(&image)) {
        // A decoder took it: the data behind its start is bad, unless the picture its header
        // names could not even be held.
        if (claimed.isValid() && QImage(claimed, QImage::Format_ARGB32).isNull())
            return Refused(FailReason::NoMemory);
        return Refused(FailReason::Damaged);
    }
    if (!IsSaneSize(image.size()))
        return Refused(FailReason::TooLarge);
    if (opened.messages->LostPixels()
        || (opened.format == "bmp" && BmpIsCut(opened.st, opened.file)))
        return Refused(FailReason::Damaged);
    if (IsIconFormat(opened.format))
        return {PictureType::Icon, nullptr, FailReason::NotConvertible};

    auto pBitmap = ToBitmap(image);
    if (!pBitmap)
        return Refused(FailReason::NoMemory);
    return Upright(std::move(pBitmap),
        options.bOrient ? OrientationOf(reader.transformation()) : kOrientNormal);
}

}  // namespace

LoadedPicture LoadPicture(const char* pszPath, const LoadOptions& options) noexcept
{
    try {
        return Load(pszPath, options);
    } catch (...) {
        return Refused(FailReason::NoMemory);
    }
}

ProbedPicture ProbePicture(const char* pszPath) noexcept
{
    try {
        OpenedFile opened(pszPath);
        switch (Identify(opened)) {
        case Content::Refused:
            return {PictureContent::None, opened.reason};
        case Content::Vector:
            return {PictureContent::Other, FailReason::NotConvertible};
        case Content::Jpeg:
            return {PictureContent::Raster, FailReason::None};
        case Content::Raster:
            break;
        }
        if (IsIconFormat(opened.format))
            return {PictureContent::Other, FailReason::NotConvertible};
        return {PictureContent::Raster, FailReason::None};
    } catch (...) {
        return {PictureContent::None, FailReason::NoMemory};
    }
}

bool ReadPictureExtent(const char* pszPath, int& nWidth, int& nHeight) noexcept
{
    try {
        if (pszPath == nullptr)
            return false;
        QImageReader reader(QFile::decodeName(pszPath));
        const QSize size = reader.size();
        if (!size.isValid())
            return false;
        nWidth = size.width();
        nHeight = size.height();
        return true;
    } catch (...) {
        return false;
    }
}
