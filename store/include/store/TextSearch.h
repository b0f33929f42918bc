// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test, extract and replace a pattern in a UTF-8 byte string. Matching steps through the text
// character by character, so a match never starts inside a multibyte character (an invalid byte
// counts as a character of its own), and the pattern is compared character by character. Every
// length counts bytes. Stateless: construct on the stack.

#include <cstddef>
#include <string>

class CTextSearch {
public:
    virtual ~CTextSearch() = default;

    // True when pszPattern occurs in pszText (both NUL-terminated). An empty pattern occurs
    // everywhere; a null argument gives false.
    [[nodiscard]] bool Contains(const char* pszPattern, const char* pszText) const;

    // Finds pszPattern in pText and copies the value that follows it to pOut.
    // nTextLen: 0 = pText is NUL-terminated; otherwise its length in bytes (it need not be
    //   terminated and is never read beyond that length).
    // pOut: may be null, which makes the call a presence test.
    // nOutSize: 0 = unlimited (the caller guarantees room); otherwise at most nOutSize - 2 bytes
    //   are copied, plus the terminator.
    // pszSkip: bytes skipped before the value (may be null).
    // pszStop: bytes that end the value (may be null); when given, CR and LF end it as well.
    // Returns true when the pattern occurs.
    bool Extract(const char* pszPattern, const char* pText, std::size_t nTextLen, char* pOut,
        std::size_t nOutSize, const char* pszSkip, const char* pszStop) const;

    // Every occurrence of pszPattern in pszText replaced by pszValue, left to right, never
    // overlapping; text produced by the value is not searched again. False (output empty) for an
    // empty or null pattern.
    bool Replace(const char* pszPattern, const char* pszValue, const char* pszText,
        std::string& strOut) const;
    // The same into a caller's buffer of nOutSize bytes; false, with an empty output, also when
    // the result and its terminator do not fit. Nothing is ever written past the buffer.
    bool Replace(const char* pszPattern, const char* pszValue, const char* pszText, char* pOut,
        std::size_t nOutSize) const;
};
