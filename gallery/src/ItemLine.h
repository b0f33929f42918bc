// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Filling in the item line of a gallery template for one picture.

#include <string>
#include <string_view>

#include "gallery/Gallery.h"

// True when the line holds any of the fourteen placeholders (the first such template line is the
// item line).
[[nodiscard]] bool HoldsPlaceholder(const std::string& strLine);

// The item line with every placeholder replaced for the nCounter-th picture: the values of the
// converted picture pszPicture (read now) and of its source first (names and paths HTML-escaped),
// then the periodic markers. strBelow ("a/b/", or empty) goes before the converted picture's name
// and name without extension: its folder as seen from the page. A placeholder whose value cannot
// be produced stays as written.
[[nodiscard]] std::string FillItemLine(std::string_view strItemLine, const char* pszPicture,
    const GallerySource& source, int nCounter, std::string_view strBelow = {});
