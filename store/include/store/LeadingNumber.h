// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Numbers read from the start of a text the way the C library's atoi reads them, without its
// undefined behaviour beyond the range of int.

#include <algorithm>
#include <climits>
#include <string_view>

// Leading blanks, an optional sign, then decimal digits up to the first non-digit; 0 when there
// are none. A number beyond the range of int gives the nearest limit.
[[nodiscard]] inline int ReadLeadingInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool bNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        bNegative = text[i++] == '-';
    long long nValue = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        nValue = std::min<long long>(nValue * 10 + (text[i] - '0'), INT_MAX + 1LL);
    if (bNegative)
        return static_cast<int>(-nValue);
    return static_cast<int>(std::min<long long>(nValue, INT_MAX));
}
