// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/TextSearch.h"

#include <cstring>
#include <new>
#include <string_view>

#include "store/Utf8.h"

namespace {

// Being the largest size, it also serves Extract as "no limit".
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// True when the pattern matches the text at nPos, compared character by character: each
// character of the pattern must be the same whole character of the text.
bool MatchAt(std::string_view svText, std::size_t nPos, std::string_view svPattern)
{
    std::size_t i = nPos;
    for (std::size_t j = 0; j < svPattern.size();) {
        // Replace calls this without comparing lengths first, so a pattern may run past the end of
        // the text.
        if (i >= svText.size())
            return false;
        const std::size_t nPat = store_utf8::CharLength(svPattern.data() + j, svPattern.size() - j);
        const std::size_t nTxt = store_utf8::CharLength(svText.data() + i, svText.size() - i);
        // The lengths are compared first, so memcmp stays inside both texts.
        if (nPat != nTxt || std::memcmp(svPattern.data() + j, svText.data() + i, nPat) != 0)
            return false;
        i += nTxt;
        j += nPat;
    }
    return true;
}

// Position of the first match, trying only character starts; kNotFound when there is none.
std::size_t Find(std::string_view svText, std::string_view svPattern)
{
    // An empty pattern matches at 0, even in an empty text.
    for (std::size_t nPos = 0; nPos + svPattern.size() <= svText.size();) {
        if (MatchAt(svText, nPos, svPattern))
            return nPos;
        nPos += store_utf8::CharLength(svText.data() + nPos, svText.size() - nPos);
    }
    return kNotFound;
}

// True when the byte is one of the characters of the set (the terminator never is).
bool InSet(const char* pszSet, char ch)
{
    // strchr also finds the terminator of the set, so a zero byte has to be ruled out first.
    return ch != '\0' && std::strchr(pszSet, ch) != nullptr;
}

}  // namespace

bool CTextSearch::Contains(const char* pszPattern, const char* pszText) const
{
    if (pszPattern == nullptr || pszText == nullptr)
        return false;
    return Find(pszText, pszPattern) != kNotFound;
}

// Copies what follows the first match, after passing over the characters in pszSkip. With a null
// pOut it only tells whether there is a match.
bool CTextSearch::Extract(const char* pszPattern, const char* pText, std::size_t nTextLen,
    char* pOut, std::size_t nOutSize, const char* pszSkip, const char* pszStop) const
{
    if (pszPattern == nullptr || pText == nullptr)
        return false;
    const std::string_view svPattern = pszPattern;
    // A length of 0 means that the text ends at its terminator.
    const std::string_view svText(pText, nTextLen != 0 ? nTextLen : std::strlen(pText));
    const std::size_t nMatch = Find(svText, svPattern);
    if (nMatch == kNotFound)
        return false;
    if (pOut == nullptr)
        return true;

    std::size_t nPos = nMatch + svPattern.size();
    while (pszSkip != nullptr && nPos < svText.size() && InSet(pszSkip, svText[nPos]))
        ++nPos;

    // A size of 0 sets no limit, so the caller must then provide enough room. Otherwise two bytes
    // are held back: a size of 10 takes at most 8 bytes and the terminator, and a size of 1 just
    // the terminator.
    const std::size_t nLimit = nOutSize == 0 ? kNotFound : (nOutSize >= 2 ? nOutSize - 2 : 0);
    std::size_t nCopied = 0;
    while (nPos < svText.size()) {
        const char ch = svText[nPos];
        // With a stop set, line ends stop the value too; with a null one it runs on to the end of
        // the text or the limit.
        if (pszStop != nullptr && (InSet(pszStop, ch) || ch == '\r' || ch == '\n'))
            break;
        // Whole characters only: a value cut by the output size never ends inside one.
        const std::size_t nChar
            = store_utf8::CharLength(svText.data() + nPos, svText.size() - nPos);
        // nCopied never passes nLimit, so the subtraction cannot wrap.
        if (nChar > nLimit - nCopied)
            break;
        std::memcpy(pOut + nCopied, svText.data() + nPos, nChar);
        nCopied += nChar;
        nPos += nChar;
    }
    pOut[nCopied] = '\0';
    return true;
}

// Inserted values are not searched again: replacing "a" by "aa" in "aba" gives "aabaa". A text
// without a match is copied unchanged and still gives true.
bool CTextSearch::Replace(
    const char* pszPattern, const char* pszValue, const char* pszText, std::string& strOut) const
{
    // Cleared before the arguments are read, so none of them may point into strOut.
    strOut.clear();
    // An empty pattern would match everywhere without moving nPos, and the loop would not end.
    if (pszPattern == nullptr || pszPattern[0] == '\0' || pszText == nullptr)
        return false;
    const std::string_view svPattern = pszPattern;
    const std::string_view svValue = pszValue != nullptr ? pszValue : "";
    const std::string_view svText = pszText;
    try {
        for (std::size_t nPos = 0; nPos < svText.size();) {
            if (MatchAt(svText, nPos, svPattern)) {
                strOut += svValue;
                nPos += svPattern.size();
            } else {
                const std::size_t nChar
                    = store_utf8::CharLength(svText.data() + nPos, svText.size() - nPos);
                strOut.append(svText.data() + nPos, nChar);
                nPos += nChar;
            }
        }
    } catch (const std::bad_alloc&) {
        strOut.clear();
        return false;
    }
    return true;
}

bool CTextSearch::Replace(const char* pszPattern, const char* pszValue, const char* pszText,
    char* pOut, std::size_t nOutSize) const
{
    if (pOut == nullptr || nOutSize == 0)
        return false;
    // A failure below leaves an empty text, never a cut one. The input texts must not lie in pOut,
    // since this would cut them before they are read.
    pOut[0] = '\0';
    std::string strResult;
    // The terminator needs a byte as well: a result of 8 bytes fits a size of 9, not 8.
    if (!Replace(pszPattern, pszValue, pszText, strResult) || strResult.size() >= nOutSize)
        return false;
    std::memcpy(pOut, strResult.c_str(), strResult.size() + 1);
    return true;
}
