#pragma once
// What the fuzz entries of the format readers (png, gif, bmp, webp) share: the input is a file,
// read twice by the format's reader from the table of formats through a sink that checks the
// reader's side of the contract. Invariants: Begin comes once, before any row, with a shape
// within the limits; no more rows than the shape has; a success has every row, came from input
// the format's content check takes, and gives an orientation of 1-8; a second read gives the
// same reason and the same pixels (no row depends on memory the file did not set).

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "FuzzCheck.h"
#include "imaging/PictureFormats.h"

// Under the leak checker: leaks inside the codec libraries of the system are not the readers'
// (on some malformed files libheif 1.15 loses a few bytes of its box tree, and its AV1 road a
// dav1d picture: corpus/avif_reader/leak-*). The project's own allocations stay checked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libheif.so\nleak:libdav1d.so\n";
}

namespace reader_fuzz {

class CCheckingSink : public IPictureSink {
public:
    // nSeed fills the rows before the reader writes them; the two reads use different seeds.
    explicit CCheckingSink(std::uint8_t nSeed) : m_nSeed(nSeed) {}
    FailReason Begin(const PictureShape& shape, std::size_t nDecoderBytes,
        const ReadLimits& limits) noexcept override
    {
        FUZZ_CHECK(m_nBegins++ == 0);
        FUZZ_CHECK(shape.WithinLimits());
        FUZZ_CHECK(shape.nWidth <= limits.nMaxSide && shape.nHeight <= limits.nMaxSide);
        FUZZ_CHECK(static_cast<long long>(shape.nWidth) * shape.nHeight <= limits.nMaxPixels);
        FUZZ_CHECK(shape.PixelBytes() + nDecoderBytes <= limits.nMaxBytes);
        m_shape = shape;
        m_vecRow.assign(shape.RowBytes(), m_nSeed);
        return FailReason::None;
    }
    std::uint8_t* NextRow() noexcept override
    {
        FUZZ_CHECK(m_nBegins == 1 && m_nRows < m_shape.nHeight);
        // A byte the reader does not write keeps the seed's filling: the digest would show it.
        for (std::uint8_t& nByte : m_vecRow)
            nByte = static_cast<std::uint8_t>(nByte * 31 + m_nSeed);
        return m_vecRow.data();
    }
    void RowDone() noexcept override
    {
        FUZZ_CHECK(m_nRows < m_shape.nHeight);
        for (const std::uint8_t nByte : m_vecRow)
            m_nDigest = (m_nDigest ^ nByte) * 1099511628211ULL;
        ++m_nRows;
    }

    std::uint8_t m_nSeed;
    int m_nBegins = 0;
    int m_nRows = 0;
    PictureShape m_shape;
    std::vector<std::uint8_t> m_vecRow;
    std::uint64_t m_nDigest = 14695981039346656037ULL;
};

inline void FuzzReader(PictureFormat format, const std::uint8_t* pData, std::size_t nSize)
{
    const FormatEntry& entry = FormatOf(format);
    FUZZ_CHECK(entry.Read != nullptr && entry.Matches != nullptr);
    const int fd = ::memfd_create("reader", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(nSize == 0 || ::write(fd, pData, nSize) == static_cast<ssize_t>(nSize));
    // Small limits keep each execution cheap; a header beyond them must be refused from itself.
    ReadLimits limits;
    limits.nMaxSide = 4096;
    limits.nMaxPixels = 1 << 20;
    limits.nMaxBytes = std::size_t{48} << 20;
    CCheckingSink first(0xA5);
    const ReadOutcome outcome = entry.Read(fd, limits, first);
    if (outcome.reason == FailReason::None) {
        FUZZ_CHECK(first.m_nBegins == 1 && first.m_nRows == first.m_shape.nHeight);
        FUZZ_CHECK(entry.Matches(pData, nSize < kContentCheckBytes ? nSize : kContentCheckBytes));
    }
    FUZZ_CHECK(outcome.nOrientation >= 1 && outcome.nOrientation <= 8);
    CCheckingSink second(0x3C);
    const ReadOutcome again = entry.Read(fd, limits, second);
    ::close(fd);
    FUZZ_CHECK(again.reason == outcome.reason);
    FUZZ_CHECK(second.m_nRows == first.m_nRows && second.m_nDigest == first.m_nDigest);
    FUZZ_CHECK(again.profile.vecIcc == outcome.profile.vecIcc);
    FUZZ_CHECK(again.metadata.vecExif == outcome.metadata.vecExif);
}

}  // namespace reader_fuzz
