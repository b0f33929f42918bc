// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the writers of src/formats share: writing bytes to the scratch file with the reason a
// failed write gives, and the picture's samples in the layouts encoders take. Nothing here
// throws except the functions that return a std::vector, which may throw std::bad_alloc; every
// writer catches it and answers NoMemory.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/FailReason.h"
#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"

// Writes all nBytes to fd at its current offset, again after an interrupted or short write.
// None, or the reason for errno when a write fails (DiskFull, TooLarge, WriteError ...).
[[nodiscard]] FailReason WriteAllToFd(int fd, const void* pBytes, std::size_t nBytes) noexcept;

// A 16-bit sample on the 8-bit scale, rounded to the nearest.
[[nodiscard]] constexpr std::uint8_t SampleTo8(std::uint16_t nSample) noexcept
{
    return static_cast<std::uint8_t>((nSample * 255u + 32767u) / 65535u);
}
// A 16-bit sample on the scale of nBits (up to 16) bits, rounded to the nearest.
[[nodiscard]] constexpr std::uint16_t SampleToBits(std::uint16_t nSample, int nBits) noexcept
{
    const std::uint32_t nMax = (1u << nBits) - 1;
    return static_cast<std::uint16_t>((nSample * nMax + 32767u) / 65535u);
}
// An 8-bit sample on the scale of nBits (8 to 16) bits, rounded to the nearest.
[[nodiscard]] constexpr std::uint16_t Sample8ToBits(std::uint8_t nSample, int nBits) noexcept
{
    const std::uint32_t nMax = (1u << nBits) - 1;
    return static_cast<std::uint16_t>((nSample * nMax + 127u) / 255u);
}

// The effort asked for (0-9), or nDefault for -1; values beyond 0-9 are brought into it.
[[nodiscard]] int EffortOf(const WriteOptions& options, int nDefault) noexcept;

// The picture's samples as 8-bit, packed rows top-down, grey widened to RGB when bGreyToRgb;
// alpha kept. 16-bit samples are rounded to 8 bits (SampleTo8).
[[nodiscard]] std::vector<std::uint8_t> PackedSamples8(const Picture& picture, bool bGreyToRgb);

// Row y's samples at nDepth (8 or 16, the other one than the picture's) into pOut, in the
// machine's byte order: 16-bit samples rounded to 8 bits, or 8-bit samples widened (times 257).
void SamplesAtDepth(const Picture& picture, int y, int nDepth, std::uint8_t* pOut) noexcept;
