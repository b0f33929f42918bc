// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Colours that survive the conversion: a picture described by an ICC profile, by coded colour
// (nclx / cICP code points) or by a PNG gamma and chromaticities is turned into sRGB, and the
// profiles a writer embeds are made here. Built on LittleCMS 2; every call makes its own
// LittleCMS context, so calls on different pictures may run on different threads at once.
// Nothing here throws.
//
// The rules:
// - Intent: perceptual where the source profile has it (cmsIsIntentSupported as input),
//   relative colorimetric otherwise. No black point compensation.
// - sRGB is recognised by a transform test, not by name: the source profile's relative
//   colorimetric transform to LittleCMS's built-in sRGB is run on a grid of colours (every
//   channel at 0, 51, ..., 255; for grey a ramp of 0, 17, ..., 255) in 16 bits, and a profile
//   whose every result lies within one 8-bit step (257 on the 16-bit scale) of its input is sRGB.
//   So every variant of the sRGB profile, an nclx sRGB description and an sRGB-like PNG gamma
//   leave the picture exactly as it is.
// - Grey stays grey: a grey picture with a grey profile (or a transfer curve) is converted to the
//   grey of sRGB, a grey profile whose curve is the sRGB curve (white D50 as the connection space
//   has it). An RGB profile on a grey picture, or a grey one on an RGB picture, does not fit it.
// - Alpha is never touched: it is carried over as it is.
// - Coded colour: primaries 1 (BT.709/sRGB), 4, 5, 6, 7, 9 (BT.2020), 11 (DCI-P3), 12 (Display
//   P3) and 22, and 2 (unspecified) as BT.709; transfer 13 (sRGB) and 2 (unspecified) as the
//   sRGB curve, 1, 6, 14, 15 (BT.709), 4 (gamma 2.2), 5 (gamma 2.8), 7 (SMPTE 240M) and 8
//   (linear). PQ (16), HLG (18) and the rest are Unsupported: the picture is kept as untagged.
//   The matrix and the range are the decoder's business and are not looked at.
// - PNG: gAMA is the encoding gamma (1/gamma is the decoding exponent); cHRM without gAMA takes
//   the sRGB curve, gAMA without cHRM the sRGB primaries and white. A gamma within 5 % of
//   1/2.2 (the threshold below which libpng takes a gamma correction as insignificant) with
//   chromaticities, when given, within 0.001 of sRGB's counts as sRGB and leaves the picture as
//   it is; the transform test would convert it, as a pure 2.2 curve differs from the sRGB curve
//   by up to seven 8-bit steps in the shadows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/Picture.h"

// What ConvertToSrgb did.
enum class ColourOutcome : std::uint8_t {
    Unchanged,  // untagged or already sRGB: not a byte changed
    Converted,  // the pixels are sRGB now and the profile says so (empty)
    IgnoredDamaged,  // the profile could not be read; pixels and profile left as they were
    IgnoredUnsupported,  // coded colour LittleCMS cannot build (PQ, HLG ...); taken as untagged
    IgnoredMismatch,  // the profile does not fit the picture (CMYK on RGB, RGB on grey ...)
    NoMemory,  // the transform could not be had; nothing changed
};

// The outcome as the user reads it ("colour profile ignored: damaged"); empty for Unchanged and
// Converted.
[[nodiscard]] const char* ColourOutcomeText(ColourOutcome outcome) noexcept;

// Converts picture's pixels from the colour its profile describes to sRGB, in place, keeping its
// channels, depth and alpha. On Converted the picture's profile is cleared (the picture is sRGB,
// which untagged means); on any other outcome the pixels and the profile are as they were.
[[nodiscard]] ColourOutcome ConvertToSrgb(Picture& picture) noexcept;

// True when the profile describes sRGB by the rules above (or is empty) for a picture of these
// channels; false for anything else, a damaged profile too.
[[nodiscard]] bool IsSrgb(const ColourProfile& profile, Channels channels) noexcept;

// The ICC profile to embed when the profile is kept: the ICC bytes as read, or for coded colour
// or a PNG gamma/chromaticities a matrix/curve profile (grey for a grey picture) built from them;
// empty for an empty profile, one that cannot be built, or on a memory failure.
[[nodiscard]] std::vector<std::uint8_t> IccForProfile(
    const ColourProfile& profile, Channels channels) noexcept;

// LittleCMS's built-in sRGB profile as bytes (a few hundred), for formats that want a tag; the
// grey variant is the sRGB grey named above. Empty on a memory failure.
[[nodiscard]] std::vector<std::uint8_t> SmallSrgbProfile(bool bGrey = false) noexcept;

// Converts CMYK rows to sRGB RGB rows, row by row as a decoder gives them. The rows it takes:
// four interleaved samples per pixel, C, M, Y, K, 8 or 16 bits (16 in the machine's byte order),
// where 0 is no ink and the full value is full ink. A decoder of an Adobe CMYK JPEG, which stores
// the samples inverted, inverts them first. With a CMYK ICC profile the conversion is
// LittleCMS's (intent by the rule above); without one, or with one that is damaged or not CMYK,
// it is the plain formula R = (1 - C)(1 - K), G = (1 - M)(1 - K), B = (1 - Y)(1 - K), rounded,
// and Outcome() says why the profile was not used. One object per picture; an object is used
// by one thread at a time.
class CCmykToSrgb {
public:
    // nDepth 8 or 16 (anything else is taken as 8); the output rows have the same depth.
    CCmykToSrgb(std::span<const std::uint8_t> icc, int nDepth) noexcept;
    ~CCmykToSrgb();
    CCmykToSrgb(const CCmykToSrgb&) = delete;
    CCmykToSrgb& operator=(const CCmykToSrgb&) = delete;

    // Unchanged when there was no profile, Converted when the profile is used, else why not.
    [[nodiscard]] ColourOutcome Outcome() const noexcept { return m_outcome; }
    // Converts nWidth pixels of pCmyk (4 samples each) into pRgb (3 samples each).
    void ConvertRow(const void* pCmyk, void* pRgb, int nWidth) const noexcept;

private:
    struct Engine;
    std::unique_ptr<Engine> m_pEngine;  // null for the plain formula
    int m_nDepth;
    ColourOutcome m_outcome = ColourOutcome::Unchanged;
};

// What CCmykToSrgb makes of a profile (Unchanged for none, Converted when it is used, else why
// not), judged without building the conversion's tables: for the note of a picture whose reader
// converted its CMYK rows already.
[[nodiscard]] ColourOutcome CmykProfileOutcome(std::span<const std::uint8_t> icc) noexcept;
