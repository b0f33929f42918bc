// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/NamePattern.h"

#include <climits>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace {

// Checks name patterns such as "{date:%Y}/{name}" and fills them in to make relative output paths.
// One walker serves the three public functions: its optional pointers decide whether it just
// checks the syntax, collects what the pattern needs, or writes the expansion. While expanding, it
// marks the pattern's own '/' with a zero byte, and ExpandNamePattern then splits at those marks
// and checks each part. Because values are cleaned before they are added, a '/' inside a value
// cannot make a folder.
constexpr std::string_view kDefaultDateFormat = "%Y-%m-%d";

// A character no file name should hold on the file systems pictures are carried to.
bool IsRefused(char ch)
{
    // Unsigned, so that the bytes of UTF-8 letters, 0x80 and up, do not turn negative and count as
    // control characters.
    const auto byte = static_cast<unsigned char>(ch);
    return byte < 0x20 || byte == 0x7F || std::strchr("\\:*?\"<>|/", ch) != nullptr;
}

// Text of a value or of the pattern itself, refused characters made '_' (the pattern's own '/'
// is kept by the caller: it separates folders).
void AppendCleaned(std::string& strOut, std::string_view text)
{
    // Each refused byte becomes one '_', so the length stays the same. A zero byte is refused too,
    // which keeps the folder marks of Walk unambiguous.
    for (const char ch : text)
        strOut += IsRefused(ch) ? '_' : ch;
}

// The broken-down time of the capture time, or of the file's time in local time.
std::tm TimeOf(const NameFacts& facts)
{
    std::tm tm{};
    if (facts.capture) {
        // struct tm counts years from 1900 and months from 0: March 2024 is 124 and 2.
        tm.tm_year = facts.capture->nYear - 1900;
        tm.tm_mon = facts.capture->nMonth - 1;
        tm.tm_mday = facts.capture->nDay;
        tm.tm_hour = facts.capture->nHour;
        tm.tm_min = facts.capture->nMinute;
        tm.tm_sec = facts.capture->nSecond;
        // timegm normalises the fields it is given, so it works on a copy: the date in the name
        // stays as the picture recorded it. If it returns -1, the weekday and day of the year stay
        // 0.
        std::tm copy = tm;
        if (timegm(&copy) != static_cast<std::time_t>(-1)) {  // the weekday and day of the year
            tm.tm_wday = copy.tm_wday;
            tm.tm_yday = copy.tm_yday;
        }
        return tm;
    }
    (void)localtime_r(&facts.nModified, &tm);
    return tm;
}

std::string FormatDate(const NameFacts& facts, std::string_view format)
{
    const std::tm tm = TimeOf(facts);
    // strftime needs a terminated string, which a view into the pattern is not.
    const std::string strFormat(format);
    std::vector<char> vecOut(256 + strFormat.size() * 16);
    // Returns 0 when the text does not fit as well as when it is empty; either way the value
    // becomes an empty string.
    const std::size_t nLength = std::strftime(vecOut.data(), vecOut.size(), strFormat.c_str(), &tm);
    return std::string(vecOut.data(), nLength);
}

std::string Counter(std::size_t nCounter, int nDigits)
{
    // Pads but never cuts: with 3 digits, 7 gives "007" and 1234 stays "1234".
    std::string strDigits = std::to_string(nCounter);
    if (strDigits.size() < static_cast<std::size_t>(nDigits))
        strDigits.insert(0, static_cast<std::size_t>(nDigits) - strDigits.size(), '0');
    return strDigits;
}

// Walks the pattern once: false when it is none. With pFacts the expansion goes to pOut (the
// pattern's own '/' kept as 0x00 marks, cleaned later); pNeeds collects what it asks for.
bool Walk(
    std::string_view pattern, const NameFacts* pFacts, std::string* pOut, PatternNeeds* pNeeds)
{
    std::size_t nAt = 0;
    while (nAt < pattern.size()) {
        const char ch = pattern[nAt];
        // A literal brace is written twice; a single '}' outside a token makes the pattern
        // invalid.
        if (ch == '}') {
            if (nAt + 1 >= pattern.size() || pattern[nAt + 1] != '}')
                return false;
            if (pOut != nullptr)
                *pOut += '}';
            nAt += 2;
            continue;
        }
        if (ch != '{') {
            if (pOut != nullptr) {
                if (ch == '/')
                    *pOut += '\0';
                else
                    AppendCleaned(*pOut, std::string_view(&ch, 1));
            }
            ++nAt;
            continue;
        }
        // Tested before the search for a closing brace, or "{{" would be taken for the start of a
        // token.
        if (nAt + 1 < pattern.size() && pattern[nAt + 1] == '{') {
            if (pOut != nullptr)
                *pOut += '{';
            nAt += 2;
            continue;
        }
        // The token ends at the first '}', so a date format cannot contain one.
        const std::size_t nClose = pattern.find('}', nAt + 1);
        if (nClose == std::string_view::npos)
            return false;
        const std::string_view token = pattern.substr(nAt + 1, nClose - nAt - 1);
        nAt = nClose + 1;
        std::string strValue;
        if (token == "name" || token == "ext" || token == "variant") {
            if (pFacts != nullptr)
                strValue = token == "name" ? pFacts->strName
                    : token == "ext"       ? pFacts->strExt
                                           : pFacts->strVariant;
        } else if (token == "w" || token == "h") {
            if (pNeeds != nullptr)
                pNeeds->bSize = true;
            if (pFacts != nullptr)
                strValue = std::to_string(token == "w" ? pFacts->nWidth : pFacts->nHeight);
        } else if (token == "n" || token.starts_with("n:")) {
            int nDigits = 1;
            if (token.size() > 1) {
                // Takes exactly "n:" and one digit from 1 to 9: "n:4" pads to four places, while
                // "n:0" and "n:12" are refused.
                if (token.size() != 3 || token[2] < '1' || token[2] > '9')
                    return false;
                nDigits = token[2] - '0';
            }
            if (pFacts != nullptr)
                strValue = Counter(pFacts->nCounter, nDigits);
        } else if (token == "date" || token.starts_with("date:")) {
            // "date" alone uses the default format; "date:%Y" gives "%Y", and "date:" leaves an
            // empty format, which is refused.
            const std::string_view format = token.size() > 4 ? token.substr(5) : kDefaultDateFormat;
            if (format.empty())
                return false;
            if (pNeeds != nullptr)
                pNeeds->bMetadata = true;
            if (pFacts != nullptr)
                strValue = FormatDate(*pFacts, format);
        } else if (token == "camera") {
            if (pNeeds != nullptr)
                pNeeds->bMetadata = true;
            if (pFacts != nullptr)
                strValue = pFacts->strCamera;
        } else {
            return false;
        }
        // Cleaning comes after formatting, so a time written as "14:30" becomes "14_30".
        if (pOut != nullptr)
            AppendCleaned(*pOut, strValue);
    }
    return true;
}

}  // namespace

bool IsNamePattern(const std::string& strPattern) noexcept
{
    return Walk(strPattern, nullptr, nullptr, nullptr);
}

PatternNeeds NeedsOf(const std::string& strPattern) noexcept
{
    // For an invalid pattern this holds the needs met before the walk stopped, so validity has to
    // be asked of IsNamePattern.
    PatternNeeds needs;
    (void)Walk(strPattern, nullptr, nullptr, &needs);
    return needs;
}

FailReason ExpandNamePattern(
    const std::string& strPattern, const NameFacts& facts, std::string& strPath) noexcept
{
    try {
        std::string strMarked;
        if (!Walk(strPattern, &facts, &strMarked, nullptr))
            return FailReason::BadName;
        std::string strOut;
        std::size_t nStart = 0;
        while (true) {
            // Splits at the marks: "2024", a mark and "beach" become "2024/beach".
            const std::size_t nEnd = strMarked.find('\0', nStart);
            const std::string_view part = std::string_view(strMarked).substr(
                nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
            // A leading, trailing or doubled '/' gives an empty part, and so does a folder made of
            // a value that is empty, such as "{camera}" for a picture without one. An empty
            // pattern passes Walk but fails here.
            if (part.empty() || part == "." || part == "..")
                return FailReason::BadName;
            // The limit holds for each folder or file name and counts bytes. The caller's
            // extension is not part of it yet.
            if (part.size() > NAME_MAX)
                return FailReason::PathTooLong;
            if (!strOut.empty())
                strOut += '/';
            strOut += part;
            if (nEnd == std::string::npos)
                break;
            nStart = nEnd + 1;
        }
        // Assigned at the very end, so strPath keeps its old text on failure.
        strPath = std::move(strOut);
        return FailReason::None;
    } catch (const std::bad_alloc&) {
        return FailReason::NoMemory;
    } catch (...) {
        return FailReason::NoMemory;
    }
}
