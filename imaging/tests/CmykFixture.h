// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the tests of colour profiles share: LittleCMS's handles; a CMYK printer profile made with
// LittleCMS, a CMYK JPEG written with libjpeg as Adobe programs write one (inverted samples, the
// Adobe marker, CMYK or YCCK), LittleCMS's own transform of CMYK samples to sRGB by the intent
// rule, and the largest CIE76 colour difference between two sRGB pictures.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <lcms2.h>

// LittleCMS's profiles and transforms, closed when they go, and a profile's bytes.
struct ProfileCloser {
    void operator()(void* p) const noexcept { cmsCloseProfile(p); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;
struct TransformDeleter {
    void operator()(void* p) const noexcept { cmsDeleteTransform(p); }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;
[[nodiscard]] std::vector<std::uint8_t> SaveProfile(cmsHPROFILE pProfile);

// A CMYK printer profile: its tables take ink to Lab through a simple model of inks that are not
// quite pure (each ink takes a little of the other channels too). The perceptual table (AToB0)
// and the colorimetric one (AToB1) differ in how dark the black ink is, so the intent shows;
// without bPerceptual there is only the colorimetric one.
[[nodiscard]] std::vector<std::uint8_t> CmykProfile(bool bPerceptual = true);

// A JPEG of nWidth x nHeight whose pixels are inks (C, M, Y, K per pixel, 0 = no ink, row after
// row), stored inverted with an Adobe marker, colour-transformed to YCCK when bYcck, at quality
// 100 with no subsampling, with icc embedded when it is not empty.
[[nodiscard]] std::vector<std::uint8_t> CmykJpeg(int nWidth, int nHeight,
    const std::vector<std::uint8_t>& inks, bool bYcck, const std::vector<std::uint8_t>& icc);

// The inks libjpeg itself decodes from a CMYK JPEG (turned back: 0 = no ink), C, M, Y, K per pixel.
[[nodiscard]] std::vector<std::uint8_t> DecodedInks(const std::vector<std::uint8_t>& jpeg);

// LittleCMS's transform of 8-bit inks (0 = no ink) to 8-bit sRGB through icc, perceptual where
// the profile has it, else relative colorimetric.
[[nodiscard]] std::vector<std::uint8_t> CmykReference(
    const std::vector<std::uint8_t>& icc, std::span<const std::uint8_t> inks);
// The same for 16-bit inks to 16-bit sRGB.
[[nodiscard]] std::vector<std::uint16_t> CmykReference(
    const std::vector<std::uint8_t>& icc, std::span<const std::uint16_t> inks);

// The largest CIE76 difference between the pixels of two 8-bit sRGB rows of the same size, in
// Lab (D50) as LittleCMS gives it; -1 for rows of different sizes.
[[nodiscard]] double WorstDeltaE(
    const std::vector<std::uint8_t>& rgbA, const std::vector<std::uint8_t>& rgbB);
