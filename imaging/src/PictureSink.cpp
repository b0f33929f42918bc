// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/PictureSink.h"

#include <new>

// Checks a picture's shape against the read limits and collects its rows into a Picture. Both
// sinks use the same verdict: the probe just records it, the other allocates once it passes.
// NextRow and RowDone then alternate until Take can give the full picture away.
FailReason WholePictureVerdict(
    const PictureShape& shape, std::size_t nDecoderBytes, const ReadLimits& limits) noexcept
{
    if (shape.nDepth != 8 && shape.nDepth != 16)
        return FailReason::Unsupported;
    if (shape.nWidth < 1 || shape.nHeight < 1)
        return FailReason::Damaged;
    if (shape.nWidth > limits.nMaxSide || shape.nHeight > limits.nMaxSide
        || static_cast<long long>(shape.nWidth) * shape.nHeight > limits.nMaxPixels
        || !shape.WithinLimits())
        return FailReason::TooLarge;
    const std::size_t nBytes = shape.PixelBytes();
    // Subtracting avoids overflow in the sum: with a limit of 100 and 60 picture bytes, 41 decoder
    // bytes exceed the remaining 40.
    if (nBytes == 0 || nBytes > limits.nMaxBytes || nDecoderBytes > limits.nMaxBytes - nBytes)
        return FailReason::TooLarge;
    return FailReason::None;
}

FailReason CProbePictureSink::Begin(
    const PictureShape& shape, std::size_t nDecoderBytes, const ReadLimits& limits) noexcept
{
    m_bBegun = true;
    m_shape = shape;
    m_verdict = WholePictureVerdict(shape, nDecoderBytes, limits);
    // Returned even when the shape passes; the real answer is in m_verdict.
    return FailReason::NoMemory;
}

FailReason CWholePictureSink::Begin(
    const PictureShape& shape, std::size_t nDecoderBytes, const ReadLimits& limits) noexcept
{
    // Dropped first, so after a failed Begin Complete() is false.
    m_pPicture.reset();
    m_nNext = 0;
    if (const FailReason reason = WholePictureVerdict(shape, nDecoderBytes, limits);
        reason != FailReason::None)
        return reason;
    m_pSpare.reset(new (std::nothrow) std::uint8_t[shape.RowBytes()]);
    if (!m_pSpare)
        return FailReason::NoMemory;
    m_pPicture = Picture::Create(shape);
    return m_pPicture ? FailReason::None : FailReason::NoMemory;
}

std::uint8_t* CWholePictureSink::NextRow() noexcept
{
    // Rows beyond the height land in the spare row; needs a successful Begin.
    return m_nNext < m_pPicture->Height() ? m_pPicture->Row(m_nNext) : m_pSpare.get();
}

void CWholePictureSink::RowDone() noexcept
{
    if (m_nNext < m_pPicture->Height())
        ++m_nNext;
}

bool CWholePictureSink::Complete() const noexcept
{
    return m_pPicture && m_nNext == m_pPicture->Height();
}

std::unique_ptr<Picture> CWholePictureSink::Take() noexcept
{
    if (!Complete())
        return nullptr;
    // Leaves m_pPicture null, so a second Take returns nullptr.
    return std::move(m_pPicture);
}
