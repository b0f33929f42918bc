// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/OutputVariant.h"

#include <charconv>
#include <cstring>
#include <new>
#include <set>
#include <string_view>

#include "imaging/PictureFormats.h"

namespace {

// Converts between an output variant and its text form, a comma-separated list such as
// "fit=800x600,no-enlarge,suffix=_small". Parsing fills a local variant and hands it over after
// the last check, so the caller's variant is untouched on failure and strError says which item was
// wrong. VariantSpecText goes the other way and writes the fields that are set, in a fixed order.
// The two share their key names, so a new key has to be added to both.
constexpr std::size_t kMaxSuffixBytes = 64;
constexpr int kMaxExtent = 65535;
constexpr int kMaxPercent = 10000;

bool ParseInt(std::string_view text, int& nValue)
{
    // from_chars skips no blanks and takes no '+', and stopping before the end counts as failure,
    // so "50%" is refused. A minus sign is accepted, which is why the callers check the range.
    const char* pEnd = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), pEnd, nValue);
    return !text.empty() && ec == std::errc() && ptr == pEnd;
}

bool ParseExtents(std::string_view text, int& nWidth, int& nHeight)
{
    // Splits at the first 'x'; in "800x600x2" the second half is "600x2", which ParseInt refuses.
    // The outputs may already be changed when this returns false.
    const std::size_t nX = text.find('x');
    return nX != std::string_view::npos && ParseInt(text.substr(0, nX), nWidth)
        && ParseInt(text.substr(nX + 1), nHeight) && nWidth >= 1 && nHeight >= 1
        && nWidth <= kMaxExtent && nHeight <= kMaxExtent;
}

// A folder below the output folder: parts separated by single '/', none empty, "." or "..".
bool IsBelowFolder(std::string_view text)
{
    if (text.empty())
        return false;
    // An absolute path fails at once, because the part before its first '/' is empty; a trailing
    // '/' fails the same way at the end.
    std::size_t nStart = 0;
    while (true) {
        const std::size_t nEnd = text.find('/', nStart);
        const std::string_view part = text.substr(nStart, nEnd - nStart);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return false;
        if (nEnd == std::string_view::npos)
            return true;
        nStart = nEnd + 1;
    }
}

bool Parse(const std::string& strSpec, OutputVariant& variant, std::string& strError)
{
    // Collects the result apart from the caller's variant, since an item may fail after earlier
    // ones were stored.
    OutputVariant parsed;
    std::set<std::string, std::less<>> setKeys;
    bool bNoEnlarge = false;
    std::size_t nStart = 0;
    // The "<=" gives a last round after a trailing comma, so "percent=50," is refused for its
    // empty item, as is an empty spec. Without the comma nStart ends one past the size and the
    // loop stops.
    while (nStart <= strSpec.size()) {
        std::size_t nEnd = strSpec.find(',', nStart);
        if (nEnd == std::string::npos)
            nEnd = strSpec.size();
        const std::string_view item = std::string_view(strSpec).substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        // The first '=' separates key and value, so a suffix may hold further ones. A comma always
        // ends the item and cannot be part of a value.
        const std::size_t nEq = item.find('=');
        const std::string_view key = item.substr(0, nEq);
        const std::string_view value
            = nEq == std::string_view::npos ? std::string_view() : item.substr(nEq + 1);
        const bool bFlag = nEq == std::string_view::npos;
        const std::string strKey(key);
        if (item.empty()) {
            strError = "an empty item";
            return false;
        }
        // The three ways to give a size share one entry in the set, so "size=10x10,fit=20x20" is
        // refused as well as a repeated key.
        const bool bSizeKey = key == "percent" || key == "size" || key == "fit";
        if (!setKeys.insert(bSizeKey ? std::string("size") : strKey).second) {
            strError
                = bSizeKey ? "more than one of percent, size and fit" : strKey + " given twice";
            return false;
        }
        // Valid without a value only: "no-enlarge=1" falls through to the unknown items.
        if (key == "no-enlarge" && bFlag) {
            bNoEnlarge = true;
        } else if (bFlag) {
            strError = "unknown item " + strKey;
            return false;
        } else if (key == "percent") {
            if (!ParseInt(value, parsed.nPercent) || parsed.nPercent < 1
                || parsed.nPercent > kMaxPercent) {
                strError = "percent takes a whole number from 1 to 10000";
                return false;
            }
            parsed.sizeMode = SizeMode::ByPercent;
        } else if (key == "size" || key == "fit") {
            if (!ParseExtents(value, parsed.nWidth, parsed.nHeight)) {
                strError = strKey + " takes WIDTHxHEIGHT from 1x1 to 65535x65535";
                return false;
            }
            parsed.sizeMode = key == "size" ? SizeMode::ToSize : SizeMode::ToFit;
        } else if (key == "format") {
            const std::string strName(value);
            // "auto" is tested before this result is used. An entry without a Write function is a
            // format that can be read but not written, and is refused.
            const FormatEntry* pFormat = FormatByName(strName.c_str());
            if (strName == "auto") {
                parsed.format = OutputFormat::Auto();
            } else if (pFormat != nullptr && pFormat->Write != nullptr) {
                parsed.format = OutputFormat::Of(pFormat->format);
            } else {
                strError = "format takes a format glaro writes, or auto";
                return false;
            }
        } else if (key == "quality") {
            // Parsed into a plain int because the variant's quality is optional and stays unset
            // unless this key is given.
            int nQuality = 0;
            if (!ParseInt(value, nQuality) || nQuality < 0 || nQuality > 100) {
                strError = "quality takes a whole number from 0 to 100";
                return false;
            }
            parsed.nQuality = nQuality;
        } else if (key == "suffix") {
            // The limit counts bytes, so letters outside ASCII use up more than one each. Without
            // '/' the suffix cannot move the file to another folder.
            if (value.empty() || value.size() > kMaxSuffixBytes
                || value.find('/') != std::string_view::npos
                || value.find('\0') != std::string_view::npos) {
                strError = "suffix takes 1 to 64 bytes of text without '/'";
                return false;
            }
            parsed.strSuffix = value;
        } else if (key == "folder") {
            if (!IsBelowFolder(value)) {
                strError = "folder takes a folder below the output folder";
                return false;
            }
            parsed.strFolder = value;
        } else {
            strError = "unknown item " + strKey;
            return false;
        }
    }
    // Decided after the loop so that the order of the items does not matter:
    // "no-enlarge,fit=800x600" works too.
    if (bNoEnlarge) {
        if (parsed.sizeMode != SizeMode::ToFit) {
            strError = "no-enlarge needs fit";
            return false;
        }
        parsed.sizeMode = SizeMode::ToFitNoEnlarge;
    }
    variant = std::move(parsed);
    return true;
}

}  // namespace

bool ParseVariantSpec(
    const std::string& strSpec, OutputVariant& variant, std::string& strError) noexcept
{
    try {
        // Clears the text of an earlier call. When memory runs out the result is false and
        // strError may be empty.
        strError.clear();
        return Parse(strSpec, variant, strError);
    } catch (...) {  // no memory for the texts
        return false;
    }
}

std::string VariantSpecText(const OutputVariant& variant)
{
    std::string strSpec;
    const auto add
        = [&](const std::string& strItem) { strSpec += (strSpec.empty() ? "" : ",") + strItem; };
    // An unset sizeMode equals no mode, so it skips this branch and the next and writes no size.
    if (variant.sizeMode == SizeMode::ByPercent)
        add("percent=" + std::to_string(variant.nPercent));
    else if (variant.sizeMode)
        add(std::string(variant.sizeMode == SizeMode::ToSize ? "size=" : "fit=")
            + std::to_string(variant.nWidth) + "x" + std::to_string(variant.nHeight));
    // The mode was written as "fit=" above; this item completes it, so that parsing the text gives
    // ToFitNoEnlarge back.
    if (variant.sizeMode == SizeMode::ToFitNoEnlarge)
        add("no-enlarge");
    if (variant.format)
        add(std::string("format=")
            + (variant.format->bAuto ? "auto" : FormatOf(variant.format->format).pszName));
    if (variant.nQuality)
        add("quality=" + std::to_string(*variant.nQuality));
    if (!variant.strSuffix.empty())
        add("suffix=" + variant.strSuffix);
    if (!variant.strFolder.empty())
        add("folder=" + variant.strFolder);
    // Empty when no field is set; ParseVariantSpec does not accept that text.
    return strSpec;
}
