// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One of several outputs a run makes of each picture: its own size, format, quality and name, as
// glaro-cli's --variant SPEC gives it ("fit=800x600,no-enlarge,format=webp,suffix=-medium").
// Toolkit-free; nothing here throws.

#include <optional>
#include <string>

#include "imaging/OutputPath.h"
#include "imaging/Resampler.h"

struct OutputVariant {
    // The size: by percentage, to a size, or fitted inside a box (with no-enlarge, a picture that
    // fits keeps its size); none given keeps the run's size.
    std::optional<SizeMode> sizeMode;
    int nPercent = 100;
    int nWidth = 0;
    int nHeight = 0;
    std::optional<OutputFormat> format;  // none: the run's format
    std::optional<int> nQuality;  // 0-100; none: the run's quality
    std::string strSuffix;  // added to the output's name before its extension
    std::string strFolder;  // a folder below the output folder ("small", "web/large"); empty: none

    bool operator==(const OutputVariant&) const = default;
};

// Reads SPEC: comma-separated items, each key=value or a flag: percent=P (1-10000),
// size=WxH, fit=WxH (1-65535 a side), no-enlarge (with fit only), format=NAME (a format the
// table writes, or auto), quality=Q (0-100), suffix=TEXT (no '/', at most 64 bytes),
// folder=PATH (relative, parts that are plain names). A key given twice, two sizes, an unknown
// key or a value out of range is refused: false with strError saying why (variant left as it
// was).
[[nodiscard]] bool ParseVariantSpec(
    const std::string& strSpec, OutputVariant& variant, std::string& strError) noexcept;

// The SPEC that ParseVariantSpec reads back as variant: the items in the order above, the
// defaults left out ("" for a variant of the run's own settings).
[[nodiscard]] std::string VariantSpecText(const OutputVariant& variant);
