// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UTF-8 stepping and cutting, the one place for every text measured in bytes (paths, fields,
// controls, the added text). An invalid or truncated sequence counts as a character of one byte,
// so stepping always moves forward and cutting never splits a valid character.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace store_utf8 {

// Length in bytes of the character that starts at p, looking at no more than nAvail bytes
// (nAvail >= 1).
inline std::size_t CharLength(const char* p, std::size_t nAvail)
{
    const auto by = static_cast<unsigned char>(p[0]);
    std::size_t nLen = 1;
    unsigned nMin = 0;  // smallest code point for that length (rejects over-long forms)
    if (by >= 0xC2 && by <= 0xDF) {
        nLen = 2;
        nMin = 0x80;
    } else if (by >= 0xE0 && by <= 0xEF) {
        nLen = 3;
        nMin = 0x800;
    } else if (by >= 0xF0 && by <= 0xF4) {
        nLen = 4;
        nMin = 0x10000;
    } else {
        return 1;
    }
    if (nLen > nAvail)
        return 1;
    unsigned nCode = by & (0x3Fu >> (nLen - 1));
    for (std::size_t i = 1; i < nLen; ++i) {
        const auto byNext = static_cast<unsigned char>(p[i]);
        if ((byNext & 0xC0) != 0x80)
            return 1;
        nCode = (nCode << 6) | (byNext & 0x3Fu);
    }
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
        return 1;
    return nLen;
}

// The largest n <= nMax such that the first n bytes of psz (of length nLen >= nMax) end on a
// character boundary, so that cutting there never splits a character.
inline std::size_t CutLength(const char* psz, std::size_t nLen, std::size_t nMax)
{
    std::size_t nPos = 0;
    while (nPos < nLen) {
        const std::size_t nChar = CharLength(psz + nPos, nLen - nPos);
        if (nPos + nChar > nMax)
            break;
        nPos += nChar;
    }
    return nPos;
}

// The first bytes of sv, at most nMax of them, ending on a character boundary.
inline std::string Cut(std::string_view sv, std::size_t nMax)
{
    return std::string(sv.substr(0, CutLength(sv.data(), sv.size(), std::min(nMax, sv.size()))));
}

}  // namespace store_utf8
