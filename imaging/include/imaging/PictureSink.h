// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sink that keeps a reader's whole picture: what the loader (LoadPictureFile) hands every
// reader of the table of formats, and what a reader's own test can hand it. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/PictureFormats.h"

// Why a picture of this shape could not be held whole (CWholePictureSink::Begin's checks before
// it allocates): None when it can be tried.
[[nodiscard]] FailReason WholePictureVerdict(
    const PictureShape& shape, std::size_t nDecoderBytes, const ReadLimits& limits) noexcept;

// Takes only the header: Begin judges the shape as CWholePictureSink would and stops the reader
// (NoMemory to the reader, which ends it without a row).
class CProbePictureSink final : public IPictureSink {
public:
    FailReason Begin(const PictureShape& shape, std::size_t nDecoderBytes,
        const ReadLimits& limits) noexcept override;
    std::uint8_t* NextRow() noexcept override { return nullptr; }
    void RowDone() noexcept override {}

    [[nodiscard]] bool Begun() const noexcept { return m_bBegun; }
    [[nodiscard]] FailReason Verdict() const noexcept { return m_verdict; }
    [[nodiscard]] const PictureShape& Shape() const noexcept { return m_shape; }

private:
    bool m_bBegun = false;
    FailReason m_verdict = FailReason::None;
    PictureShape m_shape;
};

class CWholePictureSink final : public IPictureSink {
public:
    // TooLarge when the shape is over the limits (a side over nMaxSide, more pixels than
    // nMaxPixels, or its rows and the decoder's bytes together over nMaxBytes), NoMemory when the
    // picture cannot be had, Unsupported for a shape Picture does not hold.
    FailReason Begin(const PictureShape& shape, std::size_t nDecoderBytes,
        const ReadLimits& limits) noexcept override;
    // A row of the picture while rows are missing; a scratch row for rows past the last.
    std::uint8_t* NextRow() noexcept override;
    void RowDone() noexcept override;

    // Every row the shape promised has come.
    [[nodiscard]] bool Complete() const noexcept;
    // The picture once complete; null before, and after the first call.
    [[nodiscard]] std::unique_ptr<Picture> Take() noexcept;

private:
    std::unique_ptr<Picture> m_pPicture;
    std::unique_ptr<std::uint8_t[]> m_pSpare;  // for rows past the last
    int m_nNext = 0;
};
