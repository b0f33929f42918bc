#pragma once
// The JPEG XL writer's mapping of a quality to libjxl's distance, for its tests.

// The distance for a quality 0-100 as cjxl maps it: q >= 30 gives 0.1 + (100 - q) * 0.09,
// q < 30 gives 6.4 + 2.5^((30 - q) / 5) / 6.25, at most 25; qualities beyond 0-100 are brought
// into it.
[[nodiscard]] float JpegXlDistance(int nQuality) noexcept;
