// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Changes of a picture's samples that the road needs between reader and writer: transparency laid
// on a background colour, and any shape brought to 8-bit RGB for a writer that takes only that.
// Nothing here throws; null means the memory could not be had.

#include <cstdint>
#include <memory>

#include "imaging/Picture.h"

// The picture without its alpha channel, each pixel laid on nBackground (0xRRGGBB) with its
// opacity: v x a + background x (max - a), divided by max and rounded half up (max 255 for 8-bit
// samples, 65535 for 16-bit, where the background's bytes count as b x 257). Grey and alpha gives
// grey when the background is grey (its three bytes equal), else RGB. Profile and metadata are
// kept. A picture without alpha is copied as it is.
[[nodiscard]] std::unique_ptr<Picture> LayOnBackground(
    const Picture& picture, std::uint32_t nBackground) noexcept;

// The picture as 8-bit RGB: grey repeated in the three channels, alpha laid on nBackground,
// 16-bit samples brought to 8 bits as v x 255 / 65535 rounded to the nearest. Profile and
// metadata are kept.
[[nodiscard]] std::unique_ptr<Picture> ToRgb8(
    const Picture& picture, std::uint32_t nBackground) noexcept;
