// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The functions behind the rows of the table of formats (PictureFormats.cpp). Each format's
// content check and reader live in src/formats/<Format>Reader.cpp, its writer in
// src/formats/<Format>Writer.cpp. A row whose function is not there yet holds null.

#include <cstddef>
#include <cstdint>

#include "imaging/PictureFormats.h"

// Content checks: true when the first bytes (up to kContentCheckBytes) are the format's.
[[nodiscard]] bool LooksLikeBmp(const std::uint8_t* pHead, std::size_t nHead) noexcept;
[[nodiscard]] bool LooksLikeJpegFile(const std::uint8_t* pHead, std::size_t nHead) noexcept;
[[nodiscard]] bool LooksLikePng(const std::uint8_t* pHead, std::size_t nHead) noexcept;
[[nodiscard]] bool LooksLikeGif(const std::uint8_t* pHead, std::size_t nHead) noexcept;
[[nodiscard]] bool LooksLikeWebP(const std::uint8_t* pHead, std::size_t nHead) noexcept;
[[nodiscard]] bool LooksLikeHeif(const std::uint8_t* pHead, std::size_t nHead) noexcept;
[[nodiscard]] bool LooksLikeAvif(const std::uint8_t* pHead, std::size_t nHead) noexcept;
[[nodiscard]] bool LooksLikeTiff(const std::uint8_t* pHead, std::size_t nHead) noexcept;
[[nodiscard]] bool LooksLikeJpegXl(const std::uint8_t* pHead, std::size_t nHead) noexcept;
[[nodiscard]] bool LooksLikeRaw(const std::uint8_t* pHead, std::size_t nHead) noexcept;

// Readers.
[[nodiscard]] ReadOutcome ReadJpeg(int fd, const ReadLimits& limits, IPictureSink& sink) noexcept;

// Writers.
[[nodiscard]] FailReason WriteBmp(
    const Picture& picture, const WriteOptions& options, int fd) noexcept;
[[nodiscard]] FailReason WriteJpeg(
    const Picture& picture, const WriteOptions& options, int fd) noexcept;
// Readers (see PictureReader): PNG, GIF, BMP and WebP.
[[nodiscard]] ReadOutcome ReadPng(int fd, const ReadLimits& limits, IPictureSink& sink) noexcept;
[[nodiscard]] ReadOutcome ReadGif(int fd, const ReadLimits& limits, IPictureSink& sink) noexcept;
[[nodiscard]] ReadOutcome ReadBmp(int fd, const ReadLimits& limits, IPictureSink& sink) noexcept;
[[nodiscard]] ReadOutcome ReadWebP(int fd, const ReadLimits& limits, IPictureSink& sink) noexcept;
// Readers: the file open at fd, read from offset 0, into sink.
[[nodiscard]] ReadOutcome ReadHeif(int fd, const ReadLimits& limits, IPictureSink& sink);
[[nodiscard]] ReadOutcome ReadAvif(int fd, const ReadLimits& limits, IPictureSink& sink);
[[nodiscard]] ReadOutcome ReadTiff(int fd, const ReadLimits& limits, IPictureSink& sink);
[[nodiscard]] ReadOutcome ReadJpegXl(int fd, const ReadLimits& limits, IPictureSink& sink);
[[nodiscard]] ReadOutcome ReadRaw(int fd, const ReadLimits& limits, IPictureSink& sink);
// Writers (PictureWriter): the picture into the open, empty scratch file fd.
[[nodiscard]] FailReason WritePngPicture(
    const Picture& picture, const WriteOptions& options, int fd) noexcept;
[[nodiscard]] FailReason WriteWebPPicture(
    const Picture& picture, const WriteOptions& options, int fd) noexcept;
[[nodiscard]] FailReason WriteAvifPicture(
    const Picture& picture, const WriteOptions& options, int fd) noexcept;
[[nodiscard]] FailReason WriteHeicPicture(
    const Picture& picture, const WriteOptions& options, int fd) noexcept;
[[nodiscard]] FailReason WriteJpegXlPicture(
    const Picture& picture, const WriteOptions& options, int fd) noexcept;
[[nodiscard]] FailReason WriteTiffPicture(
    const Picture& picture, const WriteOptions& options, int fd) noexcept;
