// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/ReportLine.h"

#include <cstdint>

#include <QByteArray>
#include <QString>

#include "imaging/OutputPath.h"
#include "imaging/PictureFormats.h"

// Builds the text a run leaves behind: one JSON object per picture report, and a 16-digit hash
// that stands for the run's settings. ReportLine puts each object together, sending display text
// through JsonString, which repairs bad UTF-8, and exact paths through JsonName, which keeps bad
// bytes as numbers. OutputFormatName gives it the format from the output's ending.
// SettingsFingerprint works apart from these: it joins the settings into one text in a fixed order
// and hashes that. The functions share no state and may be called in any order.
std::string JsonString(const std::string& strText)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string strOut = "\"";
    const auto escape = [&](unsigned code) {
        strOut += "\\u00";
        strOut += kHex[(code >> 4) & 15];
        strOut += kHex[code & 15];
    };
    std::size_t i = 0;
    while (i < strText.size()) {
        const auto ch = static_cast<unsigned char>(strText[i]);
        if (ch < 0x80) {
            switch (ch) {
            case '"':
                strOut += "\\\"";
                break;
            case '\\':
                strOut += "\\\\";
                break;
            case '\n':
                strOut += "\\n";
                break;
            case '\r':
                strOut += "\\r";
                break;
            case '\t':
                strOut += "\\t";
                break;
            default:
                if (ch < 0x20 || ch == 0x7F)
                    escape(ch);
                else
                    strOut += static_cast<char>(ch);
            }
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t nLength = 0;
        unsigned nCode = 0;
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a well-formed sequence, so they leave
        // nLength at 0. The mask keeps the lead byte's payload bits.
        if (ch >= 0xC2 && ch <= 0xDF) {
            nLength = 2;
            nCode = ch & 0x1F;
        } else if (ch >= 0xE0 && ch <= 0xEF) {
            nLength = 3;
            nCode = ch & 0x0F;
        } else if (ch >= 0xF0 && ch <= 0xF4) {
            nLength = 4;
            nCode = ch & 0x07;
        }
        // A sequence cut off by the end of the text reads 0 as its next byte, which is no
        // continuation byte, and so fails without reading past the end. Otherwise each byte adds
        // six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        for (std::size_t k = 1; k < nLength; ++k) {
            const auto next
                = i + k < strText.size() ? static_cast<unsigned char>(strText[i + k]) : 0;
            if ((next & 0xC0) != 0x80) {
                nLength = 0;
                break;
            }
            nCode = (nCode << 6) | (next & 0x3F);
        }
        // Refuses codes written longer than needed, codes above U+10FFFF and surrogates: ED A0 80
        // decodes to 0xD800 and is refused. Two-byte sequences need no length check, since the
        // lead byte 0xC2 already gives at least 0x80.
        const bool bValid = nLength != 0 && !(nLength == 3 && nCode < 0x800)
            && !(nLength == 4 && (nCode < 0x10000 || nCode > 0x10FFFF))
            && !(nCode >= 0xD800 && nCode <= 0xDFFF);
        if (!bValid) {
            strOut += "\xEF\xBF\xBD";  // U+FFFD for the one byte
            // Steps over one byte, not the whole failed sequence, so that a good character right
            // after it is kept: C3 41 gives U+FFFD and then "A".
            ++i;
        } else if (nCode < 0xA0) {  // C1 controls
            escape(nCode);
            i += nLength;
        } else {
            strOut.append(strText, i, nLength);
            i += nLength;
        }
    }
    strOut += '"';
    return strOut;
}

// Gives a string when the name survives a round trip through QString, else an array of its byte
// values, so a reader can get back the exact file name. The bytes 61 FF become [97,255], where
// JsonString would have lost the FF.
std::string JsonName(const std::string& strName)
{
    const QByteArray bytes(strName.data(), static_cast<qsizetype>(strName.size()));
    if (QString::fromUtf8(bytes).toUtf8() == bytes)
        return JsonString(strName);
    std::string strOut = "[";
    for (const char ch : strName) {
        // Beyond the opening bracket something has been written, so a comma is due.
        if (strOut.size() > 1)
            strOut += ',';
        // Without the cast a byte from 0x80 up would come out negative where char is signed.
        strOut += std::to_string(static_cast<unsigned char>(ch));
    }
    return strOut + "]";
}

// Looks up what follows the last dot, and gives an empty text when there is no dot, when that dot
// belongs to a folder ("out.d/photo"), or when the format is unknown or has no writer. ReportLine
// then leaves out the "format" key.
std::string OutputFormatName(const std::string& strOutput)
{
    const std::size_t nDot = strOutput.rfind('.');
    if (nDot == std::string::npos || strOutput.find('/', nDot) != std::string::npos)
        return {};
    const FormatEntry* pEntry = FormatByName(strOutput.c_str() + nDot + 1);
    return pEntry != nullptr && pEntry->Write != nullptr ? pEntry->pszName : std::string();
}

namespace {

// The variants of a run as the fingerprint tells them; empty without (earlier fingerprints stay).
std::string VariantsText(const ConvertSettings& settings)
{
    std::string strText;
    for (const OutputVariant& variant : settings.vecVariants)
        strText += ",variant " + VariantSpecText(variant);
    return strText;
}

}  // namespace

// The order, the commas and the number forms are all part of the hashed text, so changing one of
// them changes the fingerprint of unchanged settings. The optional parts (fast, name pattern, byte
// limit, variants) add nothing when unset; a new setting has to do the same to keep earlier
// fingerprints.
std::string SettingsFingerprint(const ConvertSettings& settings)
{
    // The format as glaro.ini stores it where it can (so a report set of BMP, JPEG or automatic
    // runs keeps its fingerprint), else by its name.
    const int nStoredFormat = StoredOutputFormat(settings.format);
    std::string strFormat = nStoredFormat >= 0 ? std::to_string(nStoredFormat)
        : settings.format.bSame                ? std::string("same")
                                               : FormatOf(settings.format.format).pszName;
    // The writers' options, where they are not the defaults (so earlier fingerprints stay).
    const WriteOptions& o = settings.writeOptions;
    const WriteOptions plain;
    // One option off its default writes all seven. The comparison is with the current defaults of
    // WriteOptions, so changing a default there also moves fingerprints.
    if (o.bLossless != plain.bLossless || o.nEffort != plain.nEffort || o.nChroma != plain.nChroma
        || o.nDepth != plain.nDepth || o.bJpegProgressive != plain.bJpegProgressive
        || o.bJpegOptimize != plain.bJpegOptimize || o.nBackground != plain.nBackground)
        strFormat += "/" + std::to_string(o.bLossless) + std::to_string(o.nEffort) + ","
            + std::to_string(o.nChroma) + "," + std::to_string(o.nDepth) + ","
            + std::to_string(o.bJpegProgressive) + std::to_string(o.bJpegOptimize) + ","
            + std::to_string(o.nBackground);
    const std::string strText = std::to_string(settings.nWidth) + ","
        + std::to_string(settings.nHeight) + "," + std::to_string(settings.nPercent) + ","
        + std::to_string(static_cast<int>(settings.sizeMode)) + ","
        + std::to_string(settings.bNoEnlarge) + "," + std::to_string(settings.bOrient) + ","
        + std::to_string(settings.bRename) + "," + std::to_string(settings.nPosition) + ","
        + strFormat + "," + std::to_string(settings.nQuality) + ","
        + std::to_string(settings.nExisting) + "," + std::to_string(settings.bRecursive) + ","
        + std::to_string(settings.nShardCount) + "," + (settings.bFast ? "fast," : "")
        + settings.strAddedText
        + (settings.strNamePattern.empty() ? std::string() : "," + settings.strNamePattern)
        + (settings.nMaxBytes == 0 ? std::string() : "," + std::to_string(settings.nMaxBytes))
        + VariantsText(settings);
    // 64-bit FNV-1a: XOR first, then multiply, with the product wrapping modulo 2^64. The unsigned
    // cast keeps bytes from 0x80 up from being sign-extended, which would make the hash depend on
    // the platform's char.
    std::uint64_t nHash = 14695981039346656037ULL;
    for (const char ch : strText) {
        nHash ^= static_cast<unsigned char>(ch);
        nHash *= 1099511628211ULL;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string strOut(16, '0');
    // Fills from the last digit backwards over a row of zeros, so the result keeps its 16 digits:
    // a hash of 0x2f ends in "2f" after fourteen zeros.
    for (int i = 15; i >= 0; --i, nHash >>= 4)
        strOut[static_cast<std::size_t>(i)] = kHex[nHash & 15];
    return strOut;
}

// Gives one object and its line break; line breaks inside texts are escaped by JsonString, so one
// report stays one line. The keys of the set are added when pSet is given, and bLast has no effect
// without it.
std::string ReportLine(const PictureReport& report, const ReportSet* pSet, bool bLast)
{
    using Outcome = PictureReport::Outcome;
    const char* pszOutcome = report.outcome == Outcome::Converted ? "converted"
        : report.outcome == Outcome::Skipped                      ? "skipped"
                                                                  : "failed";
    // -1 stands for an unknown value and becomes null; 0 is a real value and is written as such.
    const auto orNull = [](std::int64_t nValue) {
        return nValue == -1 ? std::string("null") : std::to_string(nValue);
    };
    // Some keys are written with null when they have no value (output, reason, source_path,
    // output_below), while quality, format, variant and notes are left out entirely. "output" may
    // have bad bytes replaced, but "source_path" and "output_below" keep them through JsonName.
    // The format name and strSettings go in unescaped, so they must hold no quotes, backslashes or
    // control characters.
    return "{\"source\":" + JsonString(report.strSource) + ",\"output\":"
        + (report.strOutput.empty() ? std::string("null") : JsonString(report.strOutput))
        + ",\"outcome\":\"" + pszOutcome + "\",\"reason\":"
        + (report.outcome == Outcome::Failed ? JsonString(report.strReason) : std::string("null"))
        + ",\"bytes\":" + std::to_string(report.nBytes)
        + (report.nQuality >= 0 ? ",\"quality\":" + std::to_string(report.nQuality) : std::string())
        + ",\"milliseconds\":" + std::to_string(report.nMilliseconds)
        + ",\"position\":" + std::to_string(report.nPosition) + ",\"source_path\":"
        + (report.source.strPath.empty() ? std::string("null") : JsonName(report.source.strPath))
        + ",\"source_bytes\":" + orNull(report.source.nBytes)
        + ",\"source_modified\":" + orNull(report.source.nModified) + ",\"output_below\":"
        + (report.strOutputBelow.empty() ? std::string("null") : JsonName(report.strOutputBelow))
        + (report.strOutput.empty() || OutputFormatName(report.strOutput).empty()
                ? std::string()
                : ",\"format\":\"" + OutputFormatName(report.strOutput) + "\"")
        + (report.variant ? ",\"variant\":" + JsonString(*report.variant) : std::string())
        + (report.strNotes.empty() ? std::string() : ",\"notes\":" + JsonString(report.strNotes))
        + (pSet == nullptr ? std::string()
                           : ",\"settings\":\"" + pSet->strSettings + "\",\"shard\":"
                    + std::to_string(pSet->nShard) + ",\"shards\":" + std::to_string(pSet->nShards)
                    + ",\"listed\":" + std::to_string(pSet->nListed)
                    + (bLast ? ",\"end\":true" : ""))
        + "}\n";
}
