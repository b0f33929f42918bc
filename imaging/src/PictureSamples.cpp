// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/PictureSamples.h"

#include <cstring>
#include <new>

namespace {

// Converts a picture to other channels and another sample depth, laying alpha on a background
// colour given as 0xRRGGBB. Convert creates a target of the same size, picks the ConvertRow that
// fits both depths and runs it row by row; each pixel is read, blended at the source's depth and
// only then rescaled. The source is never changed, and both public functions return null when no
// target can be made.
template <typename T> T SampleAt(const std::uint8_t* pRow, std::size_t nIndex)
{
    // Copied bytewise, so the row need not be aligned for a 16-bit sample.
    T v{};
    std::memcpy(&v, pRow + nIndex * sizeof(T), sizeof(T));
    return v;
}

template <typename T> void PutSample(std::uint8_t* pRow, std::size_t nIndex, T v)
{
    std::memcpy(pRow + nIndex * sizeof(T), &v, sizeof(T));
}

// One sample laid on its background value with the opacity a, on the scale 0-nMax.
std::uint32_t Over(std::uint32_t v, std::uint32_t a, std::uint32_t bg, std::uint32_t nMax)
{
    // Adding half of nMax rounds to the nearest value. With v 200, a 128, bg 100 and nMax 255 the
    // sum is 38427, which gives 150; full opacity gives v exactly and zero gives bg.
    const std::uint64_t n = std::uint64_t{v} * a + std::uint64_t{bg} * (nMax - a) + nMax / 2;
    return static_cast<std::uint32_t>(n / nMax);
}

bool IsGreyBackground(std::uint32_t nBackground)
{
    const std::uint32_t r = (nBackground >> 16) & 0xFF;
    return r == ((nBackground >> 8) & 0xFF) && r == (nBackground & 0xFF);
}

// Writes pixel x of the source row into the target row as target.channels, on the target's
// depth; alpha laid on the background.
template <typename TIn, typename TOut>
void ConvertRow(const Picture& source, int y, Picture& target, std::uint32_t nBackground)
{
    const std::uint32_t nInMax = sizeof(TIn) == 1 ? 255 : 65535;
    const std::uint32_t nOutMax = sizeof(TOut) == 1 ? 255 : 65535;
    // The 8-bit background is brought to the source's scale: the factor is 1 or 257, so 255
    // becomes 65535 and 128 becomes 32896.
    const std::uint32_t aBg[3] = {((nBackground >> 16) & 0xFF) * (nInMax / 255),
        ((nBackground >> 8) & 0xFF) * (nInMax / 255), (nBackground & 0xFF) * (nInMax / 255)};
    const Channels in = source.GetChannels();
    const Channels out = target.GetChannels();
    const auto nIn = static_cast<std::size_t>(ChannelCount(in));
    const auto nOut = static_cast<std::size_t>(ChannelCount(out));
    const std::uint8_t* pIn = source.Row(y);
    std::uint8_t* pOut = target.Row(y);
    for (std::size_t x = 0; x < static_cast<std::size_t>(source.Width()); ++x) {
        std::uint32_t aValue[3];
        if (IsGrey(in)) {
            // Grey fills all three values, so a coloured background can tint them separately and
            // an RGB target needs no case of its own.
            aValue[0] = aValue[1] = aValue[2] = SampleAt<TIn>(pIn, x * nIn);
        } else {
            for (std::size_t k = 0; k < 3; ++k)
                aValue[k] = SampleAt<TIn>(pIn, x * nIn + k);
        }
        if (HasAlpha(in)) {
            // Alpha is the last sample of the pixel, for grey and colour alike.
            const std::uint32_t a = SampleAt<TIn>(pIn, x * nIn + nIn - 1);
            for (std::size_t k = 0; k < 3; ++k)
                aValue[k] = Over(aValue[k], a, aBg[k], nInMax);
        }
        // There are only three values, so the target must have no alpha. A grey target takes the
        // first one alone, which is right only while all three are equal.
        for (std::size_t k = 0; k < nOut; ++k) {
            std::uint32_t v = aValue[k];
            if (nInMax != nOutMax)
                v = (v * nOutMax + nInMax / 2) / nInMax;
            PutSample<TOut>(pOut, x * nOut + k, static_cast<TOut>(v));
        }
    }
}

std::unique_ptr<Picture> Convert(
    const Picture& source, Channels channels, int nDepth, std::uint32_t nBackground)
{
    PictureShape shape = source.Shape();
    shape.channels = channels;
    shape.nDepth = nDepth;
    auto pTarget = Picture::Create(shape);
    if (!pTarget)
        return nullptr;
    // Picture::Create admits only depths of 8 and 16, so the four cases below are complete.
    const bool bWide = source.Depth() == 16;
    for (int y = 0; y < source.Height(); ++y) {
        if (bWide && nDepth == 16)
            ConvertRow<std::uint16_t, std::uint16_t>(source, y, *pTarget, nBackground);
        else if (bWide)
            ConvertRow<std::uint16_t, std::uint8_t>(source, y, *pTarget, nBackground);
        else if (nDepth == 16)
            ConvertRow<std::uint8_t, std::uint16_t>(source, y, *pTarget, nBackground);
        else
            ConvertRow<std::uint8_t, std::uint8_t>(source, y, *pTarget, nBackground);
    }
    pTarget->profile = source.profile;
    pTarget->metadata = source.metadata;
    return pTarget;
}

}  // namespace

std::unique_ptr<Picture> LayOnBackground(const Picture& picture, std::uint32_t nBackground) noexcept
{
    try {
        Channels channels = picture.GetChannels();
        if (channels == Channels::Rgba)
            channels = Channels::Rgb;
        else if (channels == Channels::GreyAlpha)
            channels = IsGreyBackground(nBackground) ? Channels::Grey : Channels::Rgb;
        // A picture without alpha is copied too, so the caller gets a picture of its own in either
        // case.
        return Convert(picture, channels, picture.Depth(), nBackground);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<Picture> ToRgb8(const Picture& picture, std::uint32_t nBackground) noexcept
{
    try {
        return Convert(picture, Channels::Rgb, 8, nBackground);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
