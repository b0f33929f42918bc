// SPDX-License-Identifier: GPL-3.0-or-later
#include "ItemLine.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <optional>

#include "store/FilePath.h"
#include "store/TextSearch.h"

namespace {

enum class Value { Name, File, NameNoExt, Size, LongDate, ShortDate };

struct Placeholder {
    const char* pszPattern;
    bool bSource;  // a value of the source picture, not of the converted one
    Value value;
};

// In processing order: a value holding a later placeholder is processed by that placeholder.
constexpr Placeholder kPlaceholders[] = {
    {"__IMAGE_NAME__", false, Value::Name},
    {"__IMAGE_FILE__", false, Value::File},
    {"__IMAGE_NAMENOEXT__", false, Value::NameNoExt},
    {"__IMAGE_SIZE__", false, Value::Size},
    {"__IMAGE_LONG_DATE__", false, Value::LongDate},
    {"__IMAGE_SHORT_DATE__", false, Value::ShortDate},
    {"__IMAGE_ORG_NAME__", true, Value::Name},
    {"__IMAGE_ORG_FILE__", true, Value::File},
    {"__IMAGE_ORG_NAMENOEXT__", true, Value::NameNoExt},
    {"__IMAGE_ORG_SIZE__", true, Value::Size},
    {"__IMAGE_ORG_LONG_DATE__", true, Value::LongDate},
    {"__IMAGE_ORG_SHORT_DATE__", true, Value::ShortDate},
};

constexpr const char* kRepeatMarker = "__SP_";
constexpr const char* kAlternateMarker = "__SR_";

// A marker must close within the bytes that follow its name: Extract copies at most size - 2.
constexpr std::size_t kMarkerWindowSize = 256;
constexpr int kMaxMarkerRounds = 999;
constexpr int kMaxPeriod = 999;

struct Entity {
    char ch;
    const char* pszText;
};
constexpr Entity kEntities[]
    = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}};

// File names and paths come from outside; the page is opened in a browser.
std::string HtmlEscaped(const char* pszText)
{
    std::string strOut;
    for (const char* p = pszText; *p != '\0'; ++p) {
        const Entity* pEntity = std::find_if(std::begin(kEntities), std::end(kEntities),
            [ch = *p](const Entity& e) { return e.ch == ch; });
        if (pEntity != std::end(kEntities))
            strOut += pEntity->pszText;
        else
            strOut += *p;
    }
    return strOut;
}

// A file name or path inside an attribute that holds a URL: every byte but the unreserved ones
// (and '/' between the parts of a path) percent-encoded, so that '#', '?', ':' and the like stay
// part of the name and no name can become a scheme such as "javascript:".
std::string PercentEncoded(const char* pszText, bool bKeepSlash)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string strOut;
    for (const char* p = pszText; *p != '\0'; ++p) {
        const auto ch = static_cast<unsigned char>(*p);
        const bool bUnreserved = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')
            || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_' || ch == '~'
            || (bKeepSlash && ch == '/');
        if (bUnreserved) {
            strOut += static_cast<char>(ch);
        } else {
            strOut += '%';
            strOut += kHex[ch >> 4];
            strOut += kHex[ch & 15];
        }
    }
    return strOut;
}

// Where a position of an item line lies: in an attribute value that holds a URL (href or src),
// or anywhere else. Read from the start of the line with the plain rules of HTML tags.
bool InUrlAttribute(const std::string& strLine, std::size_t nPos)
{
    enum class State { Text, Tag, AfterEquals, Quoted, Unquoted } state = State::Text;
    std::string strName;  // the attribute being read or whose value this is
    char chQuote = '"';
    const auto IsSpace
        = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f'; };
    for (std::size_t i = 0; i < nPos && i < strLine.size(); ++i) {
        const char ch = strLine[i];
        switch (state) {
        case State::Text:
            if (ch == '<') {
                state = State::Tag;
                strName.clear();
            }
            break;
        case State::Tag:
            if (ch == '>') {
                state = State::Text;
            } else if (ch == '=') {
                state = State::AfterEquals;
            } else if (IsSpace(ch) || ch == '/') {
                strName.clear();
            } else {
                strName += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            break;
        case State::AfterEquals:
            if (ch == '"' || ch == '\'') {
                chQuote = ch;
                state = State::Quoted;
            } else if (ch == '>') {
                state = State::Text;
            } else if (!IsSpace(ch)) {
                state = State::Unquoted;
            }
            break;
        case State::Quoted:
            if (ch == chQuote) {
                state = State::Tag;
                strName.clear();
            }
            break;
        case State::Unquoted:
            if (ch == '>') {
                state = State::Text;
            } else if (IsSpace(ch)) {
                state = State::Tag;
                strName.clear();
            }
            break;
        }
    }
    const bool bInValue
        = state == State::AfterEquals || state == State::Quoted || state == State::Unquoted;
    return bInValue && (strName == "href" || strName == "src");
}

std::optional<std::string> DateText(std::int64_t nModified, bool bWithTime)
{
    if (nModified == -1)
        return std::nullopt;
    const std::time_t tModified = static_cast<std::time_t>(nModified);
    std::tm tmLocal{};
    if (localtime_r(&tModified, &tmLocal) == nullptr)
        return std::nullopt;
    char szText[96];
    if (bWithTime)
        std::snprintf(szText, sizeof szText, "%d/%d/%d %d:%d:%d", tmLocal.tm_year + 1900,
            tmLocal.tm_mon + 1, tmLocal.tm_mday, tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec);
    else
        std::snprintf(szText, sizeof szText, "%d/%d/%d", tmLocal.tm_year + 1900, tmLocal.tm_mon + 1,
            tmLocal.tm_mday);
    return std::string(szText);
}

// A name after the folder it lies in as seen from the page (strBelow, empty or ending with '/');
// inside a URL attribute both are percent-encoded first, the folder's slashes kept.
std::string NameText(const std::string& strBelow, const char* pszName, bool bInUrl)
{
    if (bInUrl)
        return HtmlEscaped(
            (PercentEncoded(strBelow.c_str(), true) + PercentEncoded(pszName, false)).c_str());
    return HtmlEscaped((strBelow + pszName).c_str());
}

// One file's values: its path's parts, and its size and time as read when the picture was added.
struct FileValues {
    CFilePath path;
    GallerySource status;
};

// The value of a placeholder; names and paths inside a URL attribute are percent-encoded first.
std::optional<std::string> ValueOf(
    Value value, const FileValues& file, const std::string& strBelow, bool bInUrl)
{
    switch (value) {
    case Value::Name:
        return NameText(strBelow, file.path.m_szName, bInUrl);
    case Value::File:
        return HtmlEscaped(
            bInUrl ? PercentEncoded(file.path.m_szPath, true).c_str() : file.path.m_szPath);
    case Value::NameNoExt:
        return NameText(strBelow, file.path.m_szTitle, bInUrl);
    case Value::Size:
        return std::to_string(file.status.nBytes);
    case Value::LongDate:
        return DateText(file.status.nModified, true);
    case Value::ShortDate:
        return DateText(file.status.nModified, false);
    }
    return std::nullopt;
}

// A periodic marker as written after its name: "<n>_<first>__" or "<n>_<first>__<second>__".
struct PeriodicMarker {
    int nPeriod = 0;
    std::string_view first;
    std::string_view second;
    std::size_t nLength = 0;  // bytes after the marker name, closing underscores included
};

// The text from nPos up to the next two underscores; empty when it is missing or breaks a rule
// (empty, or beginning with an underscore). Moves nPos past the closing pair.
std::string_view MarkerText(std::string_view window, std::size_t& nPos)
{
    const std::size_t nClose = window.find("__", nPos);
    if (nClose == std::string_view::npos || nClose == nPos || window[nPos] == '_')
        return {};
    const std::string_view text = window.substr(nPos, nClose - nPos);
    nPos = nClose + 2;
    return text;
}

std::optional<PeriodicMarker> ParseMarker(std::string_view window, bool bAlternating)
{
    PeriodicMarker marker;
    std::size_t nPos = 0;
    while (nPos < window.size() && window[nPos] >= '0' && window[nPos] <= '9') {
        if (marker.nPeriod <= kMaxPeriod)  // leading zeros are fine; stop growing once too large
            marker.nPeriod = marker.nPeriod * 10 + (window[nPos] - '0');
        ++nPos;
    }
    if (nPos == 0 || marker.nPeriod < 1 || marker.nPeriod > kMaxPeriod)
        return std::nullopt;
    if (nPos >= window.size() || window[nPos] != '_')
        return std::nullopt;
    ++nPos;
    marker.first = MarkerText(window, nPos);
    if (marker.first.empty())
        return std::nullopt;
    if (bAlternating) {
        marker.second = MarkerText(window, nPos);
        if (marker.second.empty())
            return std::nullopt;
    }
    marker.nLength = nPos;
    return marker;
}

// Replaces the markers named pszMarker one after another, first occurrence first, until none is
// left; a marker that breaks a rule stays, together with every later one of its kind.
void ApplyPeriodic(std::string& strLine, const char* pszMarker, bool bAlternating, int nCounter)
{
    const CTextSearch search;
    for (int nRound = 0; nRound < kMaxMarkerRounds; ++nRound) {
        char szWindow[kMarkerWindowSize];
        if (!search.Extract(
                pszMarker, strLine.c_str(), 0, szWindow, sizeof szWindow, nullptr, nullptr))
            return;
        const std::string_view window(szWindow);
        const std::optional<PeriodicMarker> marker = ParseMarker(window, bAlternating);
        if (!marker)
            return;
        std::string_view replacement;
        if (nCounter % marker->nPeriod == 0)
            replacement = (bAlternating && nCounter % 2 == 0) ? marker->second : marker->first;
        const std::string strOccurrence
            = pszMarker + std::string(window.substr(0, marker->nLength));
        std::string strFilled;
        search.Replace(
            strOccurrence.c_str(), std::string(replacement).c_str(), strLine.c_str(), strFilled);
        strLine.swap(strFilled);
    }
}

}  // namespace

bool HoldsPlaceholder(const std::string& strLine)
{
    const CTextSearch search;
    for (const Placeholder& placeholder : kPlaceholders) {
        if (search.Contains(placeholder.pszPattern, strLine.c_str()))
            return true;
    }
    for (const char* pszVariant :
        {"__VARIANT_SRCSET__", "__VARIANT_PATH_", "__VARIANT_WIDTH_", "__VARIANT_HEIGHT_"}) {
        if (strLine.find(pszVariant) != std::string::npos)
            return true;
    }
    return search.Contains(kRepeatMarker, strLine.c_str())
        || search.Contains(kAlternateMarker, strLine.c_str());
}

std::string FillItemLine(std::string_view strItemLine, const char* pszPicture,
    const GallerySource& source, int nCounter, std::string_view strBelow)
{
    const FileValues picture{CFilePath(pszPicture), ReadGallerySource(pszPicture)};
    const FileValues original{CFilePath(source.strPath.c_str()), source};
    const std::string strPictureBelow(strBelow);
    const std::string strSourceBelow;  // a source is always named by its file name
    std::string strLine(strItemLine);
    for (const Placeholder& placeholder : kPlaceholders) {
        // Left to right, never overlapping; text produced by a value is not searched again.
        const std::string_view pattern = placeholder.pszPattern;
        const FileValues& file = placeholder.bSource ? original : picture;
        std::string strFilled;
        std::size_t nFrom = 0;
        for (std::size_t nAt = strLine.find(pattern); nAt != std::string::npos;
             nAt = strLine.find(pattern, nFrom)) {
            const std::optional<std::string> value = ValueOf(placeholder.value, file,
                placeholder.bSource ? strSourceBelow : strPictureBelow,
                InUrlAttribute(strLine, nAt));
            if (!value)
                break;  // a value that cannot be produced leaves its placeholders as they are
            strFilled.append(strLine, nFrom, nAt - nFrom);
            strFilled += *value;
            nFrom = nAt + pattern.size();
        }
        if (nFrom == 0)
            continue;
        strFilled.append(strLine, nFrom, std::string::npos);
        strLine.swap(strFilled);
    }
    ApplyPeriodic(strLine, kRepeatMarker, false, nCounter);
    ApplyPeriodic(strLine, kAlternateMarker, true, nCounter);
    return strLine;
}

std::string FillVariants(std::string strLine, const std::vector<PlacedVariant>& vecVariants)
{
    if (vecVariants.empty())
        return strLine;
    static constexpr std::string_view kPrefix = "__VARIANT_";
    std::string strOut;
    std::size_t nFrom = 0;
    for (std::size_t nAt = strLine.find(kPrefix); nAt != std::string::npos;
         nAt = strLine.find(kPrefix, nFrom)) {
        const std::string_view rest = std::string_view(strLine).substr(nAt + kPrefix.size());
        std::optional<std::string> value;
        std::size_t nLength = 0;
        if (rest.starts_with("SRCSET__")) {
            std::string strSet;
            for (const PlacedVariant& variant : vecVariants) {
                if (variant.nWidth <= 0)
                    continue;
                strSet += (strSet.empty() ? "" : ", ")
                    + NameText(variant.strBelow, variant.strName.c_str(), true) + " "
                    + std::to_string(variant.nWidth) + "w";
            }
            value = strSet;
            nLength = std::string_view("SRCSET__").size();
        } else {
            for (const std::string_view key : {"PATH_", "WIDTH_", "HEIGHT_"}) {
                if (!rest.starts_with(key) || rest.size() < key.size() + 3 || rest[key.size()] < '1'
                    || rest[key.size()] > '9' || rest.substr(key.size() + 1, 2) != "__")
                    continue;
                const auto nIndex = std::min<std::size_t>(
                    static_cast<std::size_t>(rest[key.size()] - '1'), vecVariants.size() - 1);
                const PlacedVariant& variant = vecVariants[nIndex];
                value = key == "PATH_"
                    ? NameText(
                        variant.strBelow, variant.strName.c_str(), InUrlAttribute(strLine, nAt))
                    : std::to_string(key == "WIDTH_" ? variant.nWidth : variant.nHeight);
                nLength = key.size() + 3;
            }
        }
        if (!value) {  // not one of them: left as written
            strOut.append(strLine, nFrom, nAt + kPrefix.size() - nFrom);
            nFrom = nAt + kPrefix.size();
            continue;
        }
        strOut.append(strLine, nFrom, nAt - nFrom);
        strOut += *value;
        nFrom = nAt + kPrefix.size() + nLength;
    }
    strOut.append(strLine, nFrom, std::string::npos);
    return strOut;
}
