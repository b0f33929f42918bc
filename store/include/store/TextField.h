// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text in fixed-size char fields (the settings record, the path parts, the preset names). Every
// length counts bytes; a cut never splits a UTF-8 character.

#include <cstddef>
#include <cstring>
#include <string_view>

#include "store/Utf8.h"

// The text of a field: the bytes up to the first NUL; a field without one ends at its width.
[[nodiscard]] inline std::string_view FieldView(const char* pField, std::size_t nSize)
{
    const void* pEnd = std::memchr(pField, '\0', nSize);
    return {pField,
        pEnd != nullptr ? static_cast<std::size_t>(static_cast<const char*>(pEnd) - pField)
                        : nSize};
}

// Copies sv into a field of nSize bytes: at most nSize - 1 bytes, cut where a character ends,
// then zeros up to the end of the field. True when the text had to be cut.
inline bool CopyIntoField(std::string_view sv, char* pField, std::size_t nSize)
{
    if (nSize == 0)
        return !sv.empty();
    const std::size_t nKeep
        = sv.size() < nSize ? sv.size() : store_utf8::CutLength(sv.data(), sv.size(), nSize - 1);
    std::memset(pField, 0, nSize);
    if (nKeep != 0)
        std::memcpy(pField, sv.data(), nKeep);
    return nKeep != sv.size();
}

// Ends a field of nSize bytes with its terminator when it has none: a text that fills the field
// is cut at the last character boundary that leaves room for it, the rest of the field zeroed.
inline void TerminateField(char* pField, std::size_t nSize)
{
    if (nSize == 0 || std::memchr(pField, '\0', nSize) != nullptr)
        return;
    const std::size_t nKeep = store_utf8::CutLength(pField, nSize, nSize - 1);
    std::memset(pField + nKeep, 0, nSize - nKeep);
}
