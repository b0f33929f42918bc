// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small pieces the readers of the container formats share: the whole file read into memory from
// offset 0 (for the libraries that decode from memory), the size of the file, the samples of
// other bit depths put on the full 16-bit scale, and the orientation of a bare EXIF TIFF
// structure. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "formats/FileBytes.h"
#include "imaging/FailReason.h"
#include "imaging/Orientation.h"

// Whether this thread is inside a CQuietLibraryOutput scope, and the switch (QuietOutput.cpp).
[[nodiscard]] bool QuietLibraryOutput() noexcept;
void SetQuietLibraryOutput(bool bQuiet) noexcept;

// While it lives, what the codec libraries write to stderr or stdout on this thread is dropped:
// their complaints about a damaged file never reach the terminal (the reader reports the damage
// itself). Every reader holds one around its work.
class CQuietLibraryOutput {
public:
    CQuietLibraryOutput() noexcept : m_bOuter(!QuietLibraryOutput())
    {
        SetQuietLibraryOutput(true);
    }
    ~CQuietLibraryOutput()
    {
        if (m_bOuter)
            SetQuietLibraryOutput(false);
    }
    CQuietLibraryOutput(const CQuietLibraryOutput&) = delete;
    CQuietLibraryOutput& operator=(const CQuietLibraryOutput&) = delete;

private:
    bool m_bOuter;
};

// Reads the whole file open at fd into vecBytes. TooLarge when it holds more than nMaxBytes,
// NoMemory, NotReadable for a failed read or a file that changed size meanwhile.
[[nodiscard]] inline FailReason ReadWholeInput(
    int fd, std::size_t nMaxBytes, std::vector<std::uint8_t>& vecBytes) noexcept
{
    const long long nSize = FileSizeOf(fd);
    if (nSize < 0)
        return FailReason::NotReadable;
    if (static_cast<unsigned long long>(nSize) > nMaxBytes)
        return FailReason::TooLarge;
    try {
        vecBytes.resize(static_cast<std::size_t>(nSize));
    } catch (const std::bad_alloc&) {
        return FailReason::NoMemory;
    }
    return ReadAt(fd, 0, vecBytes.data(), vecBytes.size()) ? FailReason::None
                                                           : FailReason::NotReadable;
}

// A sample of nBits bits (1-16) on the full 0-65535 scale, rounded.
[[nodiscard]] inline std::uint16_t ScaleSampleTo16(unsigned nValue, int nBits) noexcept
{
    if (nBits >= 16)
        return static_cast<std::uint16_t>(nValue);
    const unsigned nMax = (1u << nBits) - 1;
    if (nValue >= nMax)
        return 65535;
    return static_cast<std::uint16_t>((nValue * 65535u + nMax / 2) / nMax);
}

// The TIFF structure inside an EXIF item of a box-based container: a 4-byte big-endian offset to
// the TIFF header, then that header; anything before "II*\0"/"MM\0*" is dropped. Empty when no
// TIFF header is found.
[[nodiscard]] inline std::vector<std::uint8_t> ExifTiffFromItem(
    const std::uint8_t* pItem, std::size_t nItem) noexcept
{
    std::vector<std::uint8_t> vecTiff;
    if (pItem == nullptr || nItem < 4)
        return vecTiff;
    const std::size_t nOffset = (std::size_t{pItem[0]} << 24) | (std::size_t{pItem[1]} << 16)
        | (std::size_t{pItem[2]} << 8) | pItem[3];
    std::size_t nStart = nOffset <= nItem - 4 ? 4 + nOffset : 4;
    // Look for the header from the offset on, and from the start when the offset misses it.
    for (std::size_t nFrom : {nStart, std::size_t{4}}) {
        for (std::size_t i = nFrom; i + 4 <= nItem; ++i) {
            const std::uint8_t* p = pItem + i;
            if ((p[0] == 'I' && p[1] == 'I' && p[2] == 0x2A && p[3] == 0)
                || (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 0x2A)) {
                try {
                    vecTiff.assign(p, pItem + nItem);
                } catch (const std::bad_alloc&) {
                    vecTiff.clear();
                }
                return vecTiff;
            }
        }
    }
    return vecTiff;
}
