#pragma once
// What the readers of src/formats share: the bytes of the file open at a descriptor (its size,
// reads at an offset that never move the descriptor, a sequential cursor over them), and the
// check of a header's shape against the read limits before any pixel memory is taken. Nothing
// here throws.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/PictureFormats.h"

// The size of the regular file open at fd; -1 when it cannot be had.
[[nodiscard]] long long FileSizeOf(int fd) noexcept;

// Reads exactly nBytes at nOffset; false when the file ends before them or reading fails.
[[nodiscard]] bool ReadAt(int fd, long long nOffset, void* pBytes, std::size_t nBytes) noexcept;

// Reads up to nBytes at nOffset; how many were read (fewer at the end of the file), -1 on error.
[[nodiscard]] long long ReadSome(
    int fd, long long nOffset, void* pBytes, std::size_t nBytes) noexcept;

// The whole file of nSize bytes into bytes; false when it cannot be read or held.
[[nodiscard]] bool ReadWholeFile(
    int fd, long long nSize, std::vector<std::uint8_t>& bytes) noexcept;

// Sequential reads through a small buffer, from an offset of the file to its end.
class CFileCursor {
public:
    CFileCursor(int fd, long long nOffset, long long nEnd) noexcept
        : m_fd(fd), m_nOffset(nOffset), m_nEnd(nEnd)
    {
    }
    // The next byte into nByte; false at the end of the file or on a read error.
    [[nodiscard]] bool Next(std::uint8_t& nByte) noexcept
    {
        if (m_nAt == m_nFilled && !Fill())
            return false;
        nByte = m_buffer[m_nAt++];
        return true;
    }
    // The next nBytes; false when the file ends before them.
    [[nodiscard]] bool Take(std::uint8_t* pBytes, std::size_t nBytes) noexcept;
    // Up to nBytes; how many were read (fewer at the end of the file or on a read error).
    [[nodiscard]] std::size_t Read(std::uint8_t* pBytes, std::size_t nBytes) noexcept;

private:
    bool Fill() noexcept;

    int m_fd;
    long long m_nOffset;  // of the byte after the buffer's
    long long m_nEnd;
    std::size_t m_nAt = 0;
    std::size_t m_nFilled = 0;
    std::uint8_t m_buffer[16384] = {};
};

// None when the shape lies within the limits' sides and pixels and its rows together with the
// decoder's own nDecoderBytes fit the memory budget; TooLarge otherwise.
[[nodiscard]] FailReason CheckShape(
    const PictureShape& shape, std::size_t nDecoderBytes, const ReadLimits& limits) noexcept;

// The EXIF orientation (1-8) of a bare TIFF structure ("II*\0"/"MM\0*" ...); 1 when none.
[[nodiscard]] int TiffOrientation(const std::vector<std::uint8_t>& vecTiff) noexcept;

// Takes a leading "Exif\0\0" off an EXIF block, which some writers leave in front of the TIFF
// structure.
void StripExifPrefix(std::vector<std::uint8_t>& vecExif) noexcept;
