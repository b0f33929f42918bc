// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/RunTexts.h"

#include <cstring>
#include <string_view>

namespace {

// The value number of the placeholder at pszAt ("%1" to "%9"), 0 when there is none.
int PlaceholderAt(const char* pszAt)
{
    // A lone '%' at the end of the text is followed by the terminator and gives 0. One digit
    // counts, so "%12" is value 1 followed by a '2'.
    return pszAt[0] == '%' && pszAt[1] >= '1' && pszAt[1] <= '9' ? pszAt[1] - '0' : 0;
}

// Matches strText from nText against the pattern from pszPattern, each placeholder taking the
// shortest non-empty run of text that lets the rest match.
bool MatchFrom(const char* pszPattern, std::string_view strText, std::size_t nText,
    std::vector<std::string>& vecValues)
{
    if (*pszPattern == '\0')
        return nText == strText.size();
    const int nValue = PlaceholderAt(pszPattern);
    if (nValue == 0) {
        return nText < strText.size() && strText[nText] == *pszPattern
            && MatchFrom(pszPattern + 1, strText, nText + 1, vecValues);
    }
    // Starts at one character, so no value is empty, and grows when the rest fails: "%1/%2" on
    // "a/b/c" gives "a" and "b/c", as "b" would leave text over.
    for (std::size_t nEnd = nText + 1; nEnd <= strText.size(); ++nEnd) {
        if (MatchFrom(pszPattern + 2, strText, nEnd, vecValues)) {
            // Values are stored while the calls return from a full match, the last placeholder
            // first, so a failed attempt leaves none behind.
            if (vecValues.size() < static_cast<std::size_t>(nValue))
                vecValues.resize(static_cast<std::size_t>(nValue));
            vecValues[static_cast<std::size_t>(nValue - 1)]
                = std::string(strText.substr(nText, nEnd - nText));
            return true;
        }
    }
    return false;
}

}  // namespace

std::string FillRunText(const char* pszPattern, std::initializer_list<std::string> values)
{
    std::string strOut;
    for (const char* pszAt = pszPattern; *pszAt != '\0'; ++pszAt) {
        const int nValue = PlaceholderAt(pszAt);
        // A number without a value stays as text: with one value given, "%2" is copied as it
        // stands.
        if (nValue != 0 && static_cast<std::size_t>(nValue) <= values.size()) {
            strOut += *(values.begin() + (nValue - 1));
            ++pszAt;
        } else {
            strOut += *pszAt;
        }
    }
    return strOut;
}

const RunText* MatchRunText(const std::string& strText, std::vector<std::string>& vecValues)
{
    // The first entry that matches wins, so a general pattern placed before a narrower one hides
    // it.
    for (const RunText& entry : kRunTexts) {
        vecValues.clear();
        if (MatchFrom(entry.pszJapanese, strText, 0, vecValues))
            return &entry;
    }
    vecValues.clear();
    return nullptr;
}

std::string RunTextEnglish(const std::string& strText)
{
    std::vector<std::string> vecValues;
    const RunText* pEntry = MatchRunText(strText, vecValues);
    if (pEntry == nullptr)
        return strText;
    std::string strOut;
    for (const char* pszAt = pEntry->pszEnglish; *pszAt != '\0'; ++pszAt) {
        const int nValue = PlaceholderAt(pszAt);
        if (nValue != 0 && static_cast<std::size_t>(nValue) <= vecValues.size()) {
            // A value may itself be a run text, so it is translated too; one that matches no entry
            // comes back unchanged and ends the recursion.
            strOut += RunTextEnglish(vecValues[static_cast<std::size_t>(nValue - 1)]);
            ++pszAt;
        } else {
            strOut += *pszAt;
        }
    }
    return strOut;
}
