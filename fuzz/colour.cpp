// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for colour descriptions: an ICC profile, coded colour or a PNG gamma and
// chromaticities, applied to a small picture. A picture is converted or left with every byte and
// its profile as they were; alpha is never touched; IsSrgb says "sRGB" exactly when nothing is
// converted for a usable reason; the ICC profile made for keeping the description converts the
// picture the same way (ICC and coded colour); CMYK rows from the same bytes come out, and paper is
// white without a usable profile.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "imaging/ColourConversion.h"

namespace {

constexpr int kWidth = 5;
constexpr int kHeight = 3;

std::unique_ptr<Picture> Filled(
    const PictureShape& shape, const std::uint8_t* pData, std::size_t nSize)
{
    auto pPicture = Picture::Create(shape);
    FUZZ_CHECK(pPicture != nullptr);
    const std::span<std::uint8_t> bytes = pPicture->Bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = nSize == 0 ? static_cast<std::uint8_t>(i * 41) : pData[(i * 7) % nSize];
    return pPicture;
}

std::uint32_t Read32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The description the input asks for: bits 3-4 of the first byte pick its kind.
ColourProfile Describe(std::uint8_t byKind, const std::uint8_t* pData, std::size_t nSize)
{
    ColourProfile profile;
    switch (byKind & 3) {
    case 1:  // coded colour: primaries, transfer
        if (nSize >= 2) {
            profile.nPrimaries = pData[0];
            profile.nTransfer = pData[1];
        }
        break;
    case 2:  // PNG: gamma, then the eight chromaticities, four bytes each
        if (nSize >= 4)
            profile.nPngGamma = Read32(pData) % 1000000;
        for (int i = 0; i < 8 && nSize >= std::size_t(8 + 4 * i); ++i)
            profile.arrPngChromaticities[i] = Read32(pData + 4 + 4 * i) % 100001;
        profile.bSrgb = nSize == 1;
        break;
    default:
        profile.vecIcc.assign(pData, pData + nSize);
        break;
    }
    return profile;
}

bool SameProfile(const ColourProfile& a, const ColourProfile& b)
{
    return a.vecIcc == b.vecIcc && a.nPrimaries == b.nPrimaries && a.nTransfer == b.nTransfer
        && a.nPngGamma == b.nPngGamma && a.bSrgb == b.bSrgb
        && std::equal(std::begin(a.arrPngChromaticities), std::end(a.arrPngChromaticities),
            std::begin(b.arrPngChromaticities));
}

int SampleAt(const Picture& picture, std::size_t i)
{
    if (picture.Depth() == 8)
        return picture.Bytes()[i];
    std::uint16_t v = 0;
    std::memcpy(&v, picture.Bytes().data() + 2 * i, 2);
    return v;
}

void CheckCmyk(const std::uint8_t* pData, std::size_t nSize, int nDepth)
{
    const CCmykToSrgb converter({pData, nSize}, nDepth);
    const ColourOutcome outcome = converter.Outcome();
    FUZZ_CHECK(outcome != ColourOutcome::IgnoredUnsupported);
    std::uint16_t arrInk[4 * 3] = {0, 0, 0, 0};  // paper first
    for (int i = 4; i < 12; ++i)
        arrInk[i] = static_cast<std::uint16_t>(nSize == 0 ? i * 4099 : pData[i % nSize] * 257);
    std::uint8_t arrInk8[4 * 3];
    for (int i = 0; i < 12; ++i)
        arrInk8[i] = static_cast<std::uint8_t>(arrInk[i] >> 8);
    std::uint16_t arrRgb[3 * 3] = {};
    converter.ConvertRow(nDepth == 16 ? static_cast<const void*>(arrInk) : arrInk8, arrRgb, 3);
    if (outcome != ColourOutcome::Converted) {
        const std::uint8_t* pRgb8 = reinterpret_cast<const std::uint8_t*>(arrRgb);
        for (int c = 0; c < 3; ++c)
            FUZZ_CHECK(nDepth == 16 ? arrRgb[c] == 65535 : pRgb8[c] == 255);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize < 1)
        return 0;
    const auto channels = static_cast<Channels>(1 + (pData[0] & 3));
    const int nDepth = (pData[0] & 4) != 0 ? 16 : 8;
    const ColourProfile profile
        = Describe(static_cast<std::uint8_t>(pData[0] >> 3), pData + 1, nSize - 1);
    const PictureShape shape{kWidth, kHeight, channels, nDepth};
    CheckCmyk(profile.vecIcc.data(), profile.vecIcc.size(), nDepth);

    auto pPicture = Filled(shape, pData, nSize);
    pPicture->profile = profile;
    const std::vector<std::uint8_t> before(pPicture->Bytes().begin(), pPicture->Bytes().end());
    const bool bSrgb = IsSrgb(profile, channels);
    const ColourOutcome outcome = ConvertToSrgb(*pPicture);
    FUZZ_CHECK(bSrgb == (outcome == ColourOutcome::Unchanged));
    if (outcome != ColourOutcome::Converted) {
        FUZZ_CHECK(std::equal(
            before.begin(), before.end(), pPicture->Bytes().begin(), pPicture->Bytes().end()));
        FUZZ_CHECK(SameProfile(pPicture->profile, profile));
        return 0;
    }
    FUZZ_CHECK(pPicture->profile.Empty());
    const int nChannels = ChannelCount(channels);
    const std::size_t nSamples = std::size_t{kWidth} * kHeight * nChannels;
    if (HasAlpha(channels)) {
        const std::size_t nSampleBytes = std::size_t(nDepth / 8);
        for (std::size_t i = nChannels - 1; i < nSamples; i += nChannels)
            FUZZ_CHECK(std::memcmp(before.data() + i * nSampleBytes,
                           pPicture->Bytes().data() + i * nSampleBytes, nSampleBytes)
                == 0);
    }

    // The profile made to keep the description describes the same colours. (Chromaticities
    // far from any real ones make colorants that the profile's fixed-point numbers round, so
    // the PNG form is only checked for a profile.)
    const std::vector<std::uint8_t> icc = IccForProfile(profile, channels);
    FUZZ_CHECK(!icc.empty());
    if (profile.vecIcc.empty() && profile.nPrimaries == 0 && profile.nTransfer == 0)
        return 0;
    auto pAgain = Filled(shape, pData, nSize);
    pAgain->profile.vecIcc = icc;
    FUZZ_CHECK(ConvertToSrgb(*pAgain) == ColourOutcome::Converted);
    // LittleCMS's precalculated 16-bit tables of a profile built in memory and of the same
    // profile read from its bytes differ near black by up to two 8-bit steps for the curves
    // with a linear foot (BT.709, SMPTE 240M); 8-bit results agree within one step.
    const int nStep = nDepth == 16 ? 2 * 257 : 1;
    for (std::size_t i = 0; i < nSamples; ++i)
        FUZZ_CHECK(std::abs(SampleAt(*pAgain, i) - SampleAt(*pPicture, i)) <= nStep);
    return 0;
}
