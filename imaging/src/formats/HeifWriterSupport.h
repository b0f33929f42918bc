// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the AVIF and HEIC writers share: the picture as a libheif image, encoded with the
// encoder the writer has set up, with the profile and metadata, into the file.

#include "imaging/FailReason.h"
#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"

struct heif_encoder;

// How one HEIF-family writer encodes.
struct HeifEncoding {
    bool bAv1 = false;  // AVIF (AV1) or HEIC (HEVC)
    int nBits = 8;  // 8, or 12 for the samples handed to the encoder
    int nMaxSide = 0;  // the encoder's largest side
    // Sets the encoder's own parameters (quality, lossless, chroma, speed ...); false when the
    // encoder refuses one.
    bool (*SetUp)(heif_encoder* pEncoder, const WriteOptions& options) = nullptr;
};

// Sets the encoder's quality and chroma as options say: lossless (with 4:4:4), or lossy at
// nQuality with nChroma's subsampling. False when the encoder refuses one of them.
[[nodiscard]] bool SetHeifQuality(heif_encoder* pEncoder, const WriteOptions& options) noexcept;

// Encodes picture as encoding says and writes the file to fd. A lossless picture is handed over
// as RGB with the identity matrix (and 4:4:4, which SetUp sets), so its samples come back as
// they went in.
[[nodiscard]] FailReason WriteHeifFamily(const Picture& picture, const WriteOptions& options,
    int fd, const HeifEncoding& encoding) noexcept;
