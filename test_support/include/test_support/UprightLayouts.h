// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The eight EXIF orientations of a picture stored as 3 x 2 blocks, "abc" over "def": where each
// stored block lands when the picture is shown upright, by the tag's definition (the stored top
// row is the upright picture's top row for 1-4, its left column for 5 and 8, its right column for
// 6 and 7).

#include <ostream>

struct UprightLayout {
    int nOrientation;
    const char* pszName;
    int nCols;  // the upright picture's blocks across and down
    int nRows;
    const char* pszUpright;  // its blocks, row by row
};

inline void PrintTo(const UprightLayout& layout, std::ostream* pOs)
{
    *pOs << layout.pszName;
}

inline constexpr UprightLayout kUprightLayouts[] = {
    {1, "Normal", 3, 2, "abcdef"},
    {2, "Mirror", 3, 2, "cbafed"},
    {3, "Rotate180", 3, 2, "fedcba"},
    {4, "Flip", 3, 2, "defabc"},
    {5, "Transpose", 2, 3, "adbecf"},
    {6, "Rotate90", 2, 3, "daebfc"},
    {7, "Transverse", 2, 3, "fcebda"},
    {8, "Rotate270", 2, 3, "cfbead"},
};
