// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "imaging/DibFile.h"
#include "imaging/Orientation.h"
#include "imaging/PictureSink.h"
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

// Hands a decoded picture to the sink as 8-bit RGB, or RGBA with straight alpha when it has an
// alpha channel, top row first, converted a strip at a time. False when memory runs out.
bool PutRows(const QImage& image, IPictureSink& sink)
{
    const int nWidth = image.width();
    const int nHeight = image.height();
    const bool bAlpha = image.hasAlphaChannel();
    const auto Put = [&](const QImage& rows) {
        for (int y = 0; y < rows.height(); ++y) {
            const auto* pSrc = reinterpret_cast<const QRgb*>(rows.constScanLine(y));
            std::uint8_t* pDst = sink.NextRow();
            for (int x = 0; x < nWidth; ++x) {
                const QRgb rgb = pSrc[x];
                *pDst++ = static_cast<std::uint8_t>(qRed(rgb));
                *pDst++ = static_cast<std::uint8_t>(qGreen(rgb));
                *pDst++ = static_cast<std::uint8_t>(qBlue(rgb));
                if (bAlpha)
                    *pDst++ = static_cast<std::uint8_t>(qAlpha(rgb));
            }
            sink.RowDone();
        }
    };
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32) {
        Put(image);
        return true;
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
            return false;
        Put(strip);
    }
    return true;
}

void RaiseAllocationLimit()
{
    static const bool bLimitSet = [] {
        QImageReader::setAllocationLimit(kAllocationLimitMb);
        return true;
    }();
    (void)bLimitSet;
}

// A file handed to Qt's readers, and its content told from its first bytes and header
// (Identify). The reader and the probe both start here, so they judge every file alike.
struct QtFile {
    explicit QtFile(int nFd) : fd(nFd) {}
    QtFile(const QtFile&) = delete;
    QtFile& operator=(const QtFile&) = delete;

    int fd;  // the caller's
    struct stat st {};
    QFile file;
    // Collects the decoders' messages while the reader looks at the file and reads it.
    std::optional<CDecoderMessages> messages;
    std::optional<QImageReader> reader;  // at the file's start once Identify gave None
    QByteArray format;  // the reader's format in lower case
};

bool IsIconFormat(const QByteArray& format)
{
    return format == "ico" || format == "cur";
}

bool IsVectorFormat(const QByteArray& format)
{
    return format == "svg" || format == "svgz";
}

// None for a raster picture Qt's readers take whose header is within the limits; NotConvertible
// for a drawing; NotPicture, NotReadable or TooLarge otherwise. Icons give None here: they are
// told only once decoded.
FailReason Identify(QtFile& opened)
{
    RaiseAllocationLimit();
    if (::fstat(opened.fd, &opened.st) != 0)
        return FailReason::NotReadable;
    // The reader sees only an open device with no name, so it can only go by the content.
    if (::lseek(opened.fd, 0, SEEK_SET) != 0
        || !opened.file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return FailReason::NotReadable;
    opened.messages.emplace();
    QImageReader& reader = opened.reader.emplace(&opened.file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    if (!reader.canRead())
        return FailReason::NotPicture;
    opened.format = reader.format().toLower();
    if (IsVectorFormat(opened.format))
        return FailReason::NotConvertible;
    // A header claiming absurd dimensions is refused before anything is allocated for it.
    const QSize claimed = reader.size();
    if (claimed.isValid() && !IsSaneSize(claimed))
        return FailReason::TooLarge;
    return FailReason::None;
}

ReadOutcome Read(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    ReadOutcome outcome;
    QtFile opened(fd);
    outcome.reason = Identify(opened);
    if (outcome.reason != FailReason::None)
        return outcome;
    QImageReader& reader = *opened.reader;
    const QSize claimed = reader.size();
    QImage image;
    if (!reader.read(&image)) {
        // A decoder took it: the data behind its start is bad, unless the picture its header
        // names could not even be held.
        outcome.reason = claimed.isValid() && QImage(claimed, QImage::Format_ARGB32).isNull()
            ? FailReason::NoMemory
            : FailReason::Damaged;
        return outcome;
    }
    outcome.reason = FailReason::TooLarge;
    if (!IsSaneSize(image.size()))
        return outcome;
    outcome.reason = FailReason::Damaged;
    if (opened.messages->LostPixels()
        || (opened.format == "bmp" && BmpIsCut(opened.st, opened.file)))
        return outcome;
    outcome.reason = FailReason::NotConvertible;
    if (IsIconFormat(opened.format))
        return outcome;
    const PictureShape shape{
        image.width(), image.height(), image.hasAlphaChannel() ? Channels::Rgba : Channels::Rgb, 8};
    outcome.reason = sink.Begin(shape, 0, limits);
    if (outcome.reason != FailReason::None)
        return outcome;
    if (!PutRows(image, sink)) {
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
    outcome.reason = FailReason::None;
    outcome.nOrientation = OrientationOf(reader.transformation());
    return outcome;
}

ReadOutcome ReadWithQt(int fd, const ReadLimits& limits, IPictureSink& sink) noexcept
{
    try {
        return Read(fd, limits, sink);
    } catch (...) {
        ReadOutcome outcome;
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
}

FailReason ProbeWithQt(int fd) noexcept
{
    try {
        QtFile opened(fd);
        const FailReason reason = Identify(opened);
        if (reason == FailReason::None && IsIconFormat(opened.format))
            return FailReason::NotConvertible;
        return reason;
    } catch (...) {
        return FailReason::NoMemory;
    }
}

const PictureFallback kQtFallback{ReadWithQt, ProbeWithQt};

LoadedPicture Refused(FailReason reason)
{
    LoadedPicture loaded;
    loaded.reason = reason;
    return loaded;
}

// The kind of picture a file that is not one to convert is: a drawing, else an icon or cursor.
PictureType NotConvertibleType(const char* pszPath)
{
    QImageReader reader(QString::fromLocal8Bit(pszPath));
    reader.setDecideFormatFromContent(true);
    return IsVectorFormat(reader.format().toLower()) ? PictureType::Vector : PictureType::Icon;
}

}  // namespace

const PictureFallback& QtPictureFallback() noexcept
{
    return kQtFallback;
}

LoadedPicture LoadPicture(const char* pszPath, const LoadOptions& options) noexcept
{
    try {
        PictureLoadOptions load;
        load.bOrient = options.bOrient;
        load.pFallback = &kQtFallback;
        PictureLoad loaded = LoadPictureFile(pszPath, load);
        if (loaded.reason == FailReason::NotConvertible) {
            const CDecoderMessages quiet;
            return {NotConvertibleType(pszPath), nullptr, FailReason::NotConvertible};
        }
        if (!loaded.pPicture)
            return Refused(loaded.reason);
        std::unique_ptr<Bitmap> pBitmap = BitmapFromPicture(*loaded.pPicture);
        if (!pBitmap)
            return Refused(FailReason::NoMemory);
        return {PictureType::Bitmap, std::move(pBitmap), FailReason::None};
    } catch (...) {
        return Refused(FailReason::NoMemory);
    }
}

ProbedPicture ProbePicture(const char* pszPath) noexcept
{
    const PictureProbe probe = ProbePictureFile(pszPath, &kQtFallback);
    if (probe.reason == FailReason::None)
        return {PictureContent::Raster, FailReason::None};
    if (probe.reason == FailReason::NotConvertible)
        return {PictureContent::Other, FailReason::NotConvertible};
    return {PictureContent::None, probe.reason};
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
