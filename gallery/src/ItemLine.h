// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Filling in the item line of a gallery template for one picture.

#include <string>
#include <string_view>
#include <vector>

#include "gallery/Gallery.h"

// True when the line holds any of the fourteen placeholders or the outputs' __VARIANT_ ones (the
// first such template line is the item line).
[[nodiscard]] bool HoldsPlaceholder(const std::string& strLine);

// The item line with every placeholder replaced for the nCounter-th picture: the values of the
// converted picture pszPicture (read now) and of its source first (names and paths HTML-escaped),
// then the periodic markers. strBelow ("a/b/", or empty) goes before the converted picture's name
// and name without extension: its folder as seen from the page. A placeholder whose value cannot
// be produced stays as written.
[[nodiscard]] std::string FillItemLine(std::string_view strItemLine, const char* pszPicture,
    const GallerySource& source, int nCounter, std::string_view strBelow = {});

// One output of a picture as the page names it: its folder below the page ("a/b/" or empty) and
// its file name, with its extents.
struct PlacedVariant {
    std::string strBelow;
    std::string strName;
    int nWidth = 0;
    int nHeight = 0;
};

// strLine with the __VARIANT_ placeholders (Gallery.h) filled from vecVariants, the picture's own
// first; unchanged when vecVariants is empty.
[[nodiscard]] std::string FillVariants(
    std::string strLine, const std::vector<PlacedVariant>& vecVariants);
