/*
 * Reads go down one path: ReadSome does the pread calls, ReadAt turns its count into a yes or no,
 * and both ReadWholeFile and the cursor build on these. The cursor keeps its own offset and
 * refills its buffer when that is used up, so other reads on the same descriptor don't disturb it.
 * The remaining functions check a picture's size against the limits and handle EXIF blocks with or
 * without their six-byte prefix.
 */
#include "formats/FileBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "imaging/Orientation.h"

long long FileSizeOf(int fd) noexcept
{
    struct stat st {};
    // A pipe, device or directory is refused too, as its st_size is no length to read up to.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<long long>(st.st_size);
}

long long ReadSome(int fd, long long nOffset, void* pBytes, std::size_t nBytes) noexcept
{
    auto* pAt = static_cast<std::uint8_t*>(pBytes);
    std::size_t nDone = 0;
    while (nDone < nBytes) {
        const ssize_t nRead = pread(fd, pAt + nDone, nBytes - nDone,
            static_cast<off_t>(nOffset + static_cast<long long>(nDone)));
        if (nRead < 0) {
            if (errno == EINTR)
                continue;
            // An error drops the count so far, even when earlier passes had read some bytes.
            return -1;
        }
        if (nRead == 0)
            break;
        nDone += static_cast<std::size_t>(nRead);
    }
    return static_cast<long long>(nDone);
}

bool ReadAt(int fd, long long nOffset, void* pBytes, std::size_t nBytes) noexcept
{
    return nOffset >= 0 && ReadSome(fd, nOffset, pBytes, nBytes) == static_cast<long long>(nBytes);
}

bool ReadWholeFile(int fd, long long nSize, std::vector<std::uint8_t>& bytes) noexcept
{
    if (nSize < 0)
        return false;
    try {
        bytes.resize(static_cast<std::size_t>(nSize));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A file that has shrunk below nSize fails here; a size of 0 succeeds with no read.
    return ReadAt(fd, 0, bytes.data(), bytes.size());
}

bool CFileCursor::Fill() noexcept
{
    if (m_nOffset >= m_nEnd)
        return false;
    // With 40000 bytes left, successive full fills take 16384, 16384 and 7232.
    const auto nWant = static_cast<std::size_t>(
        std::min<long long>(static_cast<long long>(sizeof m_buffer), m_nEnd - m_nOffset));
    const long long nRead = ReadSome(m_fd, m_nOffset, m_buffer, nWant);
    if (nRead <= 0)
        return false;
    m_nOffset += nRead;
    m_nAt = 0;
    m_nFilled = static_cast<std::size_t>(nRead);
    return true;
}

std::size_t CFileCursor::Read(std::uint8_t* pBytes, std::size_t nBytes) noexcept
{
    std::size_t nDone = 0;
    while (nDone < nBytes) {
        if (m_nAt == m_nFilled && !Fill())
            break;
        const std::size_t nPart = std::min(nBytes - nDone, m_nFilled - m_nAt);
        std::memcpy(pBytes + nDone, m_buffer + m_nAt, nPart);
        m_nAt += nPart;
        nDone += nPart;
    }
    return nDone;
}

bool CFileCursor::Take(std::uint8_t* pBytes, std::size_t nBytes) noexcept
{
    // On false, the bytes before the end have already been consumed and copied to pBytes.
    return Read(pBytes, nBytes) == nBytes;
}

FailReason CheckShape(
    const PictureShape& shape, std::size_t nDecoderBytes, const ReadLimits& limits) noexcept
{
    if (!shape.WithinLimits() || shape.nWidth > limits.nMaxSide || shape.nHeight > limits.nMaxSide
        || static_cast<long long>(shape.nWidth) * shape.nHeight > limits.nMaxPixels)
        return FailReason::TooLarge;
    const std::size_t nPixels = shape.PixelBytes();
    // Subtracting avoids a sum that could wrap, and the test before it keeps the difference from
    // going below zero: with a budget of 100 and 60 for pixels, a decoder needing 50 exceeds the
    // 40 left.
    if (nPixels == 0 || nPixels > limits.nMaxBytes || nDecoderBytes > limits.nMaxBytes - nPixels)
        return FailReason::TooLarge;
    return FailReason::None;
}

int TiffOrientation(const std::vector<std::uint8_t>& vecTiff) noexcept
{
    if (vecTiff.empty())
        return kOrientNormal;
    try {
        std::vector<std::uint8_t> vecApp1 = {'E', 'x', 'i', 'f', 0, 0};
        vecApp1.insert(vecApp1.end(), vecTiff.begin(), vecTiff.end());
        return ExifOrientation(vecApp1.data(), vecApp1.size());
    } catch (const std::bad_alloc&) {
        return kOrientNormal;
    }
}

void StripExifPrefix(std::vector<std::uint8_t>& vecExif) noexcept
{
    static constexpr std::uint8_t kPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
    // The size test comes first so that memcmp stays inside a short block.
    if (vecExif.size() >= sizeof kPrefix
        && std::memcmp(vecExif.data(), kPrefix, sizeof kPrefix) == 0)
        vecExif.erase(vecExif.begin(), vecExif.begin() + sizeof kPrefix);
}
