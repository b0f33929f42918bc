// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/WriterSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

// Moves encoded bytes out to a descriptor and brings a picture's samples into the layouts encoders
// take. WriteAllToFd keeps a pointer and a remaining count, so a short write resumes where it
// stopped and an EINTR repeats the same call. PackedSamples8 builds the whole picture as one tight
// 8-bit block, while SamplesAtDepth converts a single row into a buffer the caller has already
// sized. EffortOf settles the effort that writers then map to their encoder's own scale.
FailReason WriteAllToFd(int fd, const void* pBytes, std::size_t nBytes) noexcept
{
    const auto* pNext = static_cast<const std::uint8_t*>(pBytes);
    while (nBytes > 0) {
        const ssize_t nWritten = ::write(fd, pNext, nBytes);
        if (nWritten < 0) {
            if (errno == EINTR)
                continue;
            return FailReasonFromErrno(errno);
        }
        // Without this a write that takes nothing and reports no error would loop forever, since
        // nBytes would not shrink.
        if (nWritten == 0)
            return FailReason::WriteError;
        pNext += nWritten;
        nBytes -= static_cast<std::size_t>(nWritten);
    }
    return FailReason::None;
}

int EffortOf(const WriteOptions& options, int nDefault) noexcept
{
    // Any negative effort counts as unset, and nDefault comes back unclamped. An effort of 12
    // gives 9.
    if (options.nEffort < 0)
        return nDefault;
    return std::min(options.nEffort, 9);
}

std::vector<std::uint8_t> PackedSamples8(const Picture& picture, bool bGreyToRgb)
{
    const Channels channels = picture.GetChannels();
    const int nIn = ChannelCount(channels);
    const bool bWiden = bGreyToRgb && IsGrey(channels);
    // Widening adds two samples per pixel: grey goes from 1 to 3, grey with alpha from 2 to 4.
    const int nOut = bWiden ? nIn + 2 : nIn;
    const auto nWidth = static_cast<std::size_t>(picture.Width());
    std::vector<std::uint8_t> vecOut(nWidth * std::size_t(nOut) * std::size_t(picture.Height()));
    std::uint8_t* pOut = vecOut.data();
    for (int y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* pRow = picture.Row(y);
        // Copying row by row keeps any bytes between the end of one row and the start of the next
        // out of the packed result.
        if (!bWiden && picture.Depth() == 8) {
            std::memcpy(pOut, pRow, nWidth * std::size_t(nIn));
            pOut += nWidth * std::size_t(nIn);
            continue;
        }
        for (std::size_t x = 0; x < nWidth; ++x) {
            std::uint8_t arrSample[4] = {};
            for (int c = 0; c < nIn; ++c) {
                if (picture.Depth() == 8) {
                    arrSample[c] = pRow[x * std::size_t(nIn) + std::size_t(c)];
                } else {
                    std::uint16_t nSample;
                    std::memcpy(&nSample, pRow + (x * std::size_t(nIn) + std::size_t(c)) * 2, 2);
                    arrSample[c] = SampleTo8(nSample);
                }
            }
            if (bWiden) {
                *pOut++ = arrSample[0];
                *pOut++ = arrSample[0];
                *pOut++ = arrSample[0];
                if (nIn == 2)
                    *pOut++ = arrSample[1];
            } else {
                for (int c = 0; c < nIn; ++c)
                    *pOut++ = arrSample[c];
            }
        }
    }
    return vecOut;
}

void SamplesAtDepth(const Picture& picture, int y, int nDepth, std::uint8_t* pOut) noexcept
{
    const std::uint8_t* pRow = picture.Row(y);
    const std::size_t nSamples
        = std::size_t(picture.Width()) * std::size_t(ChannelCount(picture.GetChannels()));
    if (picture.Depth() == 16 && nDepth == 8) {
        for (std::size_t i = 0; i < nSamples; ++i) {
            std::uint16_t nSample;
            std::memcpy(&nSample, pRow + i * 2, 2);
            pOut[i] = SampleTo8(nSample);
        }
    } else if (picture.Depth() == 8 && nDepth == 16) {
        for (std::size_t i = 0; i < nSamples; ++i) {
            // 257 maps the ends of the scale exactly: 255 becomes 65535, 0 stays 0, and 128
            // becomes 32896.
            const auto nSample = static_cast<std::uint16_t>(pRow[i] * 257u);
            std::memcpy(pOut + i * 2, &nSample, 2);
        }
    } else {
        std::memcpy(pOut, pRow, picture.Shape().RowBytes());
    }
}
