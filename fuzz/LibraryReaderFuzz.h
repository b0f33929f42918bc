// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The shared body of the picture readers' entries (heif, avif, tiff, jxl, raw): the input is a
// file, handed to the reader through an anonymous memory file, with a small budget so one
// execution stays fast. A sink checks the reader keeps its contract: one Begin before any row,
// with a shape within the limits; never more rows than the height; success exactly when every
// row arrived; a failure with a reason of the readers' own; the orientation 1-8 (1 where the
// container applies its turns); an EXIF block that starts with a TIFF header; and the same
// outcome when the same bytes are read again.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "FuzzCheck.h"
#include "formats/FormatRows.h"

// Under the leak checker: leaks inside the codec libraries of the system are not the readers'
// (on some malformed files libheif 1.15 loses a few bytes of its box tree, and its AV1 road a
// dav1d picture: corpus/avif_reader/leak-*). The project's own allocations stay checked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libheif.so\nleak:libdav1d.so\n";
}

namespace reader_fuzz {

// Limits that let through a picture of a quarter megapixel.
inline ReadLimits EntryLimits()
{
    ReadLimits limits;
    limits.nMaxSide = 4096;
    limits.nMaxPixels = 250'000;
    limits.nMaxBytes = std::size_t{48} << 20;
    return limits;
}

class CCheckingSink final : public IPictureSink {
public:
    FailReason Begin(const PictureShape& shape, std::size_t nDecoderBytes,
        const ReadLimits& limits) noexcept override
    {
        FUZZ_CHECK(!m_bBegun);
        m_bBegun = true;
        m_shape = shape;
        FUZZ_CHECK(shape.WithinLimits());
        FUZZ_CHECK(shape.nWidth <= limits.nMaxSide && shape.nHeight <= limits.nMaxSide);
        FUZZ_CHECK(static_cast<long long>(shape.nWidth) * shape.nHeight <= limits.nMaxPixels);
        if (shape.PixelBytes() + nDecoderBytes > limits.nMaxBytes)
            return FailReason::TooLarge;
        m_vecRow.assign(shape.RowBytes() + 1, 0xA5);
        return FailReason::None;
    }
    std::uint8_t* NextRow() noexcept override
    {
        FUZZ_CHECK(m_bBegun);
        FUZZ_CHECK(m_nRows < m_shape.nHeight);
        m_vecRow.back() = 0xA5;
        return m_vecRow.data();
    }
    void RowDone() noexcept override
    {
        FUZZ_CHECK(m_vecRow.back() == 0xA5);  // nothing written past the row
        for (const std::uint8_t n : m_vecRow)
            m_nSum = m_nSum * 31 + n;
        ++m_nRows;
    }

    bool m_bBegun = false;
    int m_nRows = 0;
    PictureShape m_shape;
    std::uint64_t m_nSum = 0;

private:
    std::vector<std::uint8_t> m_vecRow;
};

inline bool IsReaderReason(FailReason reason)
{
    switch (reason) {
    case FailReason::Damaged:
    case FailReason::Unsupported:
    case FailReason::TooLarge:
    case FailReason::NoMemory:
    case FailReason::NotPicture:
    case FailReason::NotReadable:
    case FailReason::UnknownCamera:
        return true;
    default:
        return false;
    }
}

inline void CheckOutcome(const ReadOutcome& outcome, const CCheckingSink& sink, bool bTurnsApplied)
{
    if (outcome.reason == FailReason::None) {
        FUZZ_CHECK(sink.m_bBegun);
        FUZZ_CHECK(sink.m_nRows == sink.m_shape.nHeight);
    } else {
        FUZZ_CHECK(IsReaderReason(outcome.reason));
    }
    FUZZ_CHECK(outcome.nOrientation >= 1 && outcome.nOrientation <= 8);
    if (bTurnsApplied)
        FUZZ_CHECK(outcome.nOrientation == 1);
    const std::vector<std::uint8_t>& exif = outcome.metadata.vecExif;
    if (!exif.empty()) {
        FUZZ_CHECK(exif.size() >= 4);
        FUZZ_CHECK(
            std::memcmp(exif.data(), "II*\0", 4) == 0 || std::memcmp(exif.data(), "MM\0*", 4) == 0);
    }
}

// Reads the input with read twice; the second reading must agree with the first.
inline void FuzzReader(
    PictureReader read, const std::uint8_t* pData, std::size_t nSize, bool bTurnsApplied)
{
    const int fd = ::memfd_create("reader-fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    std::size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n = ::write(fd, pData + nDone, nSize - nDone);
        FUZZ_CHECK(n > 0);
        nDone += static_cast<std::size_t>(n);
    }
    const ReadLimits limits = EntryLimits();
    CCheckingSink first;
    const ReadOutcome outcome = read(fd, limits, first);
    CheckOutcome(outcome, first, bTurnsApplied);
    CCheckingSink second;
    const ReadOutcome again = read(fd, limits, second);
    FUZZ_CHECK(again.reason == outcome.reason);
    FUZZ_CHECK(second.m_nRows == first.m_nRows && second.m_nSum == first.m_nSum);
    FUZZ_CHECK(again.nOrientation == outcome.nOrientation);
    FUZZ_CHECK(again.metadata.vecExif == outcome.metadata.vecExif);
    FUZZ_CHECK(again.profile.vecIcc == outcome.profile.vecIcc);
    ::close(fd);
}

}  // namespace reader_fuzz
