// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/ExtraSettings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/ReplaceFile.h"
#include "store/UniqueFd.h"
#include "store/Utf8.h"

namespace {

// Keeps a second set of options for the preset slots in a line-based text file. Loading reads a
// bounded amount of text and parses it in two passes: the first sorts the lines by kind into
// per-slot arrays, the second joins them, and a slot whose lines contradict each other falls back
// to defaults. Saving turns the slot array back into the same text and replaces the file as a
// whole. Each slot carries its preset's name, and a lookup has to give that name to get the
// options. The free functions at the end each run one load, then a lookup or a change and save.
constexpr std::string_view kFirstLine = "glaro-extra 1";
constexpr std::string_view kFirstLineFast = "glaro-extra 2";  // lines with the FAST flag
// A longer file is not refused: reading stops after 65536 bytes and the rest is never seen.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

bool IsSlot(int k)
{
    return k >= 0 && k < kSettingsSlotCount;
}

// Takes one number in [0, nMax] and the single space after it from the front of sv.
bool TakeNumber(std::string_view& sv, int nMax, int& nValue)
{
    // from_chars skips no blanks and reports overflow as an error. The test against pEnd must come
    // before *pNext is read, because the view has no terminator. From "3 name x" with nMax 9 this
    // takes 3 and leaves "name x". A value out of range, such as 12, still lands in nValue
    // although the result is false and sv stays unmoved.
    const char* pEnd = sv.data() + sv.size();
    const auto [pNext, ec] = std::from_chars(sv.data(), pEnd, nValue);
    if (ec != std::errc() || pNext == sv.data() || pNext == pEnd || *pNext != ' ' || nValue < 0
        || nValue > nMax)
        return false;
    sv.remove_prefix(static_cast<std::size_t>(pNext - sv.data()) + 1);
    return true;
}

// One slot line; false when it does not follow the format.
bool ParseLine(
    std::string_view svLine, bool bFastFlag, int& k, std::string& strName, ExtraSettings& extra)
{
    // Zeroed so that the fifth flag reads as off under the first header, whose lines carry only
    // four.
    int nFlags[5] = {};
    int nExisting = 0;
    if (!TakeNumber(svLine, kSettingsSlotCount - 1, k))
        return false;
    // The header decides the count, since the line itself cannot show it. Under the first header
    // "2 1 0 1 0 2 Web" is slot 2, flags 1 0 1 0, existing 2, name "Web"; under the second the
    // same text fails, because the 2 falls in the place of the fifth flag.
    for (int i = 0; i < (bFastFlag ? 5 : 4); ++i) {
        if (!TakeNumber(svLine, 1, nFlags[i]))
            return false;
    }
    // What remains is the name, which may hold spaces or be empty. The space after the last number
    // is required even before an empty name. A name over the limit is refused, not cut.
    if (!TakeNumber(svLine, 2, nExisting) || svLine.size() > kPresetNameMax)
        return false;
    extra.bOrient = nFlags[0] != 0;
    extra.bFit = nFlags[1] != 0;
    extra.bNoEnlarge = nFlags[2] != 0;
    extra.bRecursive = nFlags[3] != 0;
    extra.bFast = nFlags[4] != 0;
    // The limit of 2 in the check above keeps this cast within 0 to 2.
    extra.existing = static_cast<ExistingFile>(nExisting);
    strName.assign(svLine);
    return true;
}

// The output line's fields after "w SLOT "; false when they do not follow the format.
bool ParseOutputLine(std::string_view svLine, ExtraSettings& extra)
{
    constexpr std::size_t kFields = 11;
    std::string_view aFields[kFields];
    for (std::size_t i = 0; i < kFields; ++i) {
        const std::size_t nSpace = svLine.find(' ');
        // The first ten fields must be followed by a space and the eleventh must not, so a field
        // too few or too many fails here. Two spaces in a row give an empty field, which is
        // refused below.
        if ((i + 1 < kFields) == (nSpace == std::string_view::npos))
            return false;
        aFields[i] = svLine.substr(0, nSpace);
        svLine.remove_prefix(i + 1 < kFields ? nSpace + 1 : svLine.size());
        if (aFields[i].empty())
            return false;
    }
    // The whole field has to be used up, so "8x" fails, as does a hexadecimal number with a 0x
    // prefix.
    const auto Number = [](std::string_view sv, int nBase, int& nValue) {
        const auto [pNext, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), nValue, nBase);
        return ec == std::errc() && pNext == sv.data() + sv.size() && nValue >= 0;
    };
    const auto Flag = [](std::string_view sv, bool& b) {
        b = sv == "1";
        return sv == "0" || sv == "1";
    };
    for (const char c : aFields[0])
        if (!(c >= 'a' && c <= 'z') && c != '-')
            return false;
    if (aFields[0].size() > 8)
        return false;
    // From here on extra is filled while later fields are still unchecked, so after a false result
    // its content must not be used. Parse sees to that through its line count.
    extra.strFormat = aFields[0] == "-" ? std::string() : std::string(aFields[0]);
    // -1 stands for no chosen effort, written as "-"; a number must lie in 0 to 9.
    int nEffort = -1;
    if (aFields[2] != "-" && (!Number(aFields[2], 10, nEffort) || nEffort > 9))
        return false;
    extra.nEffort = nEffort;
    int nBackground = 0;
    // The colour must have exactly six characters, so its largest value, FFFFFF, fits an int
    // before the conversion to unsigned.
    if (!Flag(aFields[1], extra.bLossless) || !Number(aFields[3], 10, extra.nChroma)
        || (extra.nChroma != 420 && extra.nChroma != 422 && extra.nChroma != 444)
        || !Number(aFields[4], 10, extra.nDepth)
        || (extra.nDepth != 0 && extra.nDepth != 8 && extra.nDepth != 16)
        || !Flag(aFields[5], extra.bJpegProgressive) || !Flag(aFields[6], extra.bJpegOptimize)
        || aFields[7].size() != 6 || !Number(aFields[7], 16, nBackground)
        || !Flag(aFields[8], extra.bKeepColours) || !Number(aFields[9], 10, extra.nMetadata)
        || extra.nMetadata > 2 || !Flag(aFields[10], extra.bKeepTime))
        return false;
    extra.nBackground = static_cast<unsigned>(nBackground);
    return true;
}

// True when extra's output settings are the defaults (no output line is written for it).
bool DefaultOutput(const ExtraSettings& extra)
{
    // Copying over everything that other lines store leaves only the output settings to differ in
    // the comparison. A new member of ExtraSettings stored elsewhere must be copied here too, or
    // it alone would cause an output line.
    ExtraSettings plain;
    plain.bOrient = extra.bOrient;
    plain.bFit = extra.bFit;
    plain.bNoEnlarge = extra.bNoEnlarge;
    plain.bRecursive = extra.bRecursive;
    plain.existing = extra.existing;
    plain.strNamePattern = extra.strNamePattern;  // on lines of their own
    plain.nMaxBytes = extra.nMaxBytes;
    plain.vecVariants = extra.vecVariants;
    plain.bFast = extra.bFast;  // on the slot's own line
    return plain == extra;
}

// 2 to the power of 40 bytes. Reading and writing apply the same bound, so Text leaves out a
// budget that Parse would refuse.
constexpr std::uint64_t kMaxBudget = std::uint64_t{1} << 40;

// A variant's spec as a line keeps it: not empty, one line, at most kMaxVariantSpec bytes.
bool StorableSpec(std::string_view svSpec)
{
    // Used on both reading and writing, so a spec that Text writes passes again in Parse. A line
    // break inside it would split the line in two.
    return !svSpec.empty() && svSpec.size() <= kMaxVariantSpec
        && svSpec.find_first_of("\r\n") == std::string_view::npos;
}

// One line of a slot's further settings ("3 name {date:%Y}/{name}", "3 max-bytes 300000",
// "3 variant 2 fit=800x600,format=webp"): false when it is none; the values it gives are set
// in extra (a variant at its place I - 1 of vecVariants, which has room for it).
bool ParseValueLine(std::string_view svLine, int& k, ExtraSettings& extra)
{
    if (!TakeNumber(svLine, kSettingsSlotCount - 1, k))
        return false;
    constexpr std::string_view kName = "name ";
    constexpr std::string_view kMaxBytes = "max-bytes ";
    constexpr std::string_view kVariant = "variant ";
    if (svLine.starts_with(kName)) {
        svLine.remove_prefix(kName.size());
        // A line feed cannot occur here because Parse has already split the text at it; only the
        // carriage return needs a test.
        if (svLine.empty() || svLine.find('\r') != std::string_view::npos)
            return false;
        extra.strNamePattern.assign(svLine);
        return true;
    }
    if (svLine.starts_with(kVariant)) {
        svLine.remove_prefix(kVariant.size());
        int nIndex = 0;
        // Places count from 1. Zero is refused because the vector below would be empty and back()
        // on it undefined.
        if (!TakeNumber(svLine, static_cast<int>(kMaxVariants), nIndex) || nIndex == 0
            || !StorableSpec(svLine))
            return false;
        // The vector's size tells the caller the place: "variant 2 fit=800x600" gives an empty
        // string followed by the spec, and Parse takes size - 1 as the index.
        extra.vecVariants.assign(static_cast<std::size_t>(nIndex), std::string());
        extra.vecVariants.back().assign(svLine);
        return true;
    }
    if (!svLine.starts_with(kMaxBytes))
        return false;
    svLine.remove_prefix(kMaxBytes.size());
    std::uint64_t nBytes = 0;
    const char* pEnd = svLine.data() + svLine.size();
    const auto [pNext, ec] = std::from_chars(svLine.data(), pEnd, nBytes);
    // The digits must reach the end of the line. Zero is refused because Text treats nMaxBytes 0
    // as no budget and writes no line for it.
    if (ec != std::errc() || pNext != pEnd || svLine.empty() || nBytes == 0 || nBytes > kMaxBudget)
        return false;
    extra.nMaxBytes = nBytes;
    return true;
}

// The bytes of a regular file at strPath, at most kMaxFileBytes; false when there is none.
bool ReadSmallFile(const std::string& strPath, std::string& strText)
{
    // Non-blocking, so that a pipe at the name cannot wait for a writer.
    const CUniqueFd fd(::open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // The check is made on the open descriptor, so the file examined is the very one that is read.
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    strText.resize(kMaxFileBytes);
    std::size_t nHave = 0;
    // One read may deliver fewer bytes than asked for, hence the loop; a call interrupted by a
    // signal is repeated.
    while (nHave < kMaxFileBytes) {
        const ssize_t nRead = ::read(fd.Get(), strText.data() + nHave, kMaxFileBytes - nHave);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            break;
        nHave += static_cast<std::size_t>(nRead);
    }
    strText.resize(nHave);
    return true;
}

}  // namespace

CExtraSettingsFile::CExtraSettingsFile() : CExtraSettingsFile(kExtraSettingsName) {}

// Only stores the path; the file is first touched by Load or Save.
CExtraSettingsFile::CExtraSettingsFile(std::string strPath) : m_strPath(std::move(strPath)) {}

bool CExtraSettingsFile::Load()
{
    std::string strText;
    if (!ReadSmallFile(m_strPath, strText)) {
        // Drops what an earlier Load held, so after a failure the object holds ten default slots
        // and can still be used.
        m_aSlots = {};
        return false;
    }
    return Parse(strText);
}

// Lines may come in any order, since nothing is joined until all of them are read. Lines that fit
// no form are skipped. False means only that the first line is neither known header; all slots are
// then at their defaults.
bool CExtraSettingsFile::Parse(std::string_view svText)
{
    m_aSlots = {};
    const auto TakeLine = [&svText] {
        const std::size_t nEnd = svText.find('\n');
        const std::string_view svLine = svText.substr(0, nEnd);
        // remove_prefix must not go past the end, so a last line without a line feed takes exactly
        // what is left.
        svText.remove_prefix(nEnd == std::string_view::npos ? svText.size() : nEnd + 1);
        return svLine;
    };
    const std::string_view svFirst = TakeLine();
    if (svFirst != kFirstLine && svFirst != kFirstLineFast)
        return false;
    const bool bFastFlag = svFirst == kFirstLineFast;
    std::array<bool, kSettingsSlotCount> abSeen = {};
    // Only a count of exactly 1 lets the output line be used in the second pass.
    std::array<int, kSettingsSlotCount> anOutputLines = {};
    std::array<ExtraSettings, kSettingsSlotCount> aOutputs = {};
    // The further values of each slot, and whether a line gave one of them twice.
    std::array<ExtraSettings, kSettingsSlotCount> aValues = {};
    std::array<int, kSettingsSlotCount> anNames = {};
    std::array<int, kSettingsSlotCount> anBudgets = {};
    std::array<bool, kSettingsSlotCount> abDoubled = {};
    // Counts lines for each variant place, which shows both gaps (0) and repeats (2 or more).
    std::array<std::array<int, kMaxVariants>, kSettingsSlotCount> aanVariantLines = {};
    while (!svText.empty()) {
        int k = 0;
        Slot slot;
        // Must be found out before TakeLine, which removes the line together with its line feed.
        const bool bWholeLine = svText.find('\n') != std::string_view::npos;
        std::string_view svLine = TakeLine();
        if (svLine.starts_with("w ")) {
            svLine.remove_prefix(2);
            // A malformed line sets the count to 2, and a good one after it makes 3, so neither
            // order gets back to 1. A slot number beyond 9 stays in k and fails IsSlot, which
            // keeps the index in range.
            if (TakeNumber(svLine, kSettingsSlotCount - 1, k)
                && ParseOutputLine(svLine, aOutputs[static_cast<std::size_t>(k)]))
                ++anOutputLines[static_cast<std::size_t>(k)];
            else if (IsSlot(k))
                anOutputLines[static_cast<std::size_t>(k)] = 2;  // damaged: not to be trusted
            continue;
        }
        // A value line cannot pass as a slot's own line: after the slot number it has a word where
        // ParseLine needs a digit.
        if (!ParseLine(svLine, bFastFlag, k, slot.strName, slot.extra)) {
            ExtraSettings values;
            // A value line cut short (the file's end without its line end) is not read.
            if (bWholeLine && ParseValueLine(svLine, k, values)) {
                auto uk = static_cast<std::size_t>(k);
                // ParseValueLine sets just one of the three values, so the one that is not empty
                // tells which kind of line it was.
                if (!values.vecVariants.empty()) {
                    const std::size_t nAt = values.vecVariants.size() - 1;
                    std::vector<std::string>& vecSlot = aValues[uk].vecVariants;
                    // Variants may arrive out of order. With only variant 2 present the vector
                    // grows to two entries and the counts are 0 and 1, which the second pass
                    // rejects.
                    if (vecSlot.size() <= nAt)
                        vecSlot.resize(nAt + 1);
                    vecSlot[nAt] = std::move(values.vecVariants.back());
                    ++aanVariantLines[uk][nAt];
                } else if (!values.strNamePattern.empty()) {
                    aValues[uk].strNamePattern = std::move(values.strNamePattern);
                    ++anNames[uk];
                } else {
                    aValues[uk].nMaxBytes = values.nMaxBytes;
                    ++anBudgets[uk];
                }
            }
            continue;
        }
        auto uk = static_cast<std::size_t>(k);
        if (abSeen[uk]) {
            m_aSlots[uk] = {};  // two lines for one slot: neither is to be trusted
            abDoubled[uk] = true;
            continue;
        }
        abSeen[uk] = true;
        m_aSlots[uk] = std::move(slot);
    }
    for (std::size_t uk = 0; uk < m_aSlots.size(); ++uk) {
        // A slot whose own line is not trusted (none, or two) holds the defaults.
        if (!abSeen[uk] || abDoubled[uk])
            continue;
        // A value twice, or a variant missing before the last: the slot is not trusted.
        const std::size_t nVariants = aValues[uk].vecVariants.size();
        // Without variants the range is empty and the result true. Counts 1, 1 pass; 0, 1 and 2 do
        // not.
        const bool bVariantsWhole = std::all_of(aanVariantLines[uk].begin(),
            aanVariantLines[uk].begin() + static_cast<std::ptrdiff_t>(nVariants),
            [](int nLines) { return nLines == 1; });
        // The slot's name goes as well, so Get no longer matches the preset and gives the
        // defaults.
        if (anNames[uk] > 1 || anBudgets[uk] > 1 || !bVariantsWhole) {
            m_aSlots[uk] = {};
            continue;
        }
        ExtraSettings& extra = m_aSlots[uk].extra;
        if (anNames[uk] == 1)
            extra.strNamePattern = std::move(aValues[uk].strNamePattern);
        if (anBudgets[uk] == 1)
            extra.nMaxBytes = aValues[uk].nMaxBytes;
        extra.vecVariants = std::move(aValues[uk].vecVariants);
        // A missing, repeated or malformed output line costs only the output settings; the slot's
        // other values stay.
        if (anOutputLines[uk] != 1)
            continue;
        const ExtraSettings& output = aOutputs[uk];
        // Copied one by one, because assigning the whole struct would overwrite the flags and
        // values just joined from the other lines. A new output setting needs its own line here.
        extra.strFormat = output.strFormat;
        extra.bLossless = output.bLossless;
        extra.nEffort = output.nEffort;
        extra.nChroma = output.nChroma;
        extra.nDepth = output.nDepth;
        extra.bJpegProgressive = output.bJpegProgressive;
        extra.bJpegOptimize = output.bJpegOptimize;
        extra.nBackground = output.nBackground;
        extra.bKeepColours = output.bKeepColours;
        extra.nMetadata = output.nMetadata;
        extra.bKeepTime = output.bKeepTime;
    }
    return true;
}

std::string CExtraSettingsFile::Text() const
{
    // The second header is used only while some slot has the flag on; otherwise the text keeps the
    // first form. The header and the number of flags on the slot lines must change together, as
    // ParseLine goes by the header.
    const bool bFastFlag = std::any_of(
        m_aSlots.begin(), m_aSlots.end(), [](const Slot& slot) { return slot.extra.bFast; });
    std::string strText(bFastFlag ? kFirstLineFast : kFirstLine);
    strText += '\n';
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        const Slot& slot = m_aSlots[static_cast<std::size_t>(k)];
        const ExtraSettings& e = slot.extra;
        // Six one-digit fields with their spaces take 12 bytes and an int with its space at most
        // 12 more, so the line always fits.
        char szLine[32];
        if (bFastFlag)
            std::snprintf(szLine, sizeof szLine, "%d %d %d %d %d %d %d ", k, e.bOrient ? 1 : 0,
                e.bFit ? 1 : 0, e.bNoEnlarge ? 1 : 0, e.bRecursive ? 1 : 0, e.bFast ? 1 : 0,
                static_cast<int>(e.existing));
        else
            std::snprintf(szLine, sizeof szLine, "%d %d %d %d %d %d ", k, e.bOrient ? 1 : 0,
                e.bFit ? 1 : 0, e.bNoEnlarge ? 1 : 0, e.bRecursive ? 1 : 0,
                static_cast<int>(e.existing));
        // A slot's further values come before its own line: a file cut short that still holds
        // the slot's line holds them all.
        const std::string& strPattern = e.strNamePattern;
        // A pattern with a line break is left out, as it would spill into a line of its own; the
        // rest of the slot is still written.
        if (!strPattern.empty() && strPattern.find_first_of("\r\n") == std::string::npos)
            strText += std::to_string(k) + " name " + strPattern + '\n';
        if (e.nMaxBytes != 0 && e.nMaxBytes <= kMaxBudget)
            strText += std::to_string(k) + " max-bytes " + std::to_string(e.nMaxBytes) + '\n';
        // The variants a line can hold, up to the first that it cannot: never one with a gap.
        for (std::size_t n = 0; n < e.vecVariants.size() && n < kMaxVariants; ++n) {
            if (!StorableSpec(e.vecVariants[n]))
                break;
            strText += std::to_string(k) + " variant " + std::to_string(n + 1) + ' '
                + e.vecVariants[n] + '\n';
        }
        strText += szLine;
        strText += slot.strName;
        strText += '\n';
        // Without an output line the reader leaves these settings at their defaults, so nothing is
        // lost.
        if (DefaultOutput(e))
            continue;
        char szOutput[80];
        // The order must match the field indexes in ParseOutputLine. A line may read "w 3 webp 1 -
        // 420 8 0 1 FFFFFF 1 0 0". Masking to 24 bits keeps the colour at the six digits the
        // reader demands.
        std::snprintf(szOutput, sizeof szOutput, "w %d %s %d %s %d %d %d %d %06X %d %d %d\n", k,
            e.strFormat.empty() ? "-" : e.strFormat.c_str(), e.bLossless ? 1 : 0,
            e.nEffort < 0 ? "-" : std::to_string(e.nEffort).c_str(), e.nChroma, e.nDepth,
            e.bJpegProgressive ? 1 : 0, e.bJpegOptimize ? 1 : 0, e.nBackground & 0xFFFFFFu,
            e.bKeepColours ? 1 : 0, e.nMetadata, e.bKeepTime ? 1 : 0);
        strText += szOutput;
    }
    return strText;
}

// Any early return leaves the old file as it was, because the destructor of scratch removes the
// unfinished file.
bool CExtraSettingsFile::Save() const
{
    CReplaceFile::Options options;
    // A symbolic link at the path stays a link; the file it names is replaced.
    options.bFollowLink = true;
    options.bKeepOwner = true;
    CReplaceFile scratch;
    if (!scratch.Open(m_strPath.c_str(), options))
        return false;
    const std::string strText = Text();
    if (std::fwrite(strText.data(), 1, strText.size(), scratch.Stream()) != strText.size())
        return false;
    // Bytes may still sit in the stream's buffer after fwrite, so only the result of Commit tells
    // whether they were written.
    return scratch.Commit();
}

ExtraSettings CExtraSettingsFile::Get(int k, const std::string& strName) const
{
    if (!IsSlot(k))
        return {};
    const Slot& slot = m_aSlots[static_cast<std::size_t>(k)];
    // The name guards against options left from another preset in the same slot. It is cut the way
    // Set cuts it, so a 45-byte ASCII name still matches its stored first 40 bytes.
    return slot.strName == store_utf8::Cut(strName, kPresetNameMax) ? slot.extra : ExtraSettings();
}

// Changes only the memory; the file follows with Save. A slot number outside 0 to 9 is ignored.
void CExtraSettingsFile::Set(int k, const std::string& strName, const ExtraSettings& extra)
{
    if (!IsSlot(k))
        return;
    Slot& slot = m_aSlots[static_cast<std::size_t>(k)];
    slot.strName = store_utf8::Cut(strName, kPresetNameMax);
    slot.extra = extra;
    if (slot.strName.find('\n') != std::string::npos)
        slot = {};  // a name that would break its line keeps no settings
}

void CExtraSettingsFile::Clear(int k)
{
    if (IsSlot(k))
        m_aSlots[static_cast<std::size_t>(k)] = {};
}

ExtraSettings ReadExtraSettings(int k, const std::string& strName)
{
    CExtraSettingsFile file;
    // The result can be ignored: after a failed Load the slots hold defaults, and those are what
    // Get then returns.
    file.Load();
    return file.Get(k, strName);
}

bool WriteExtraSettings(int k, const std::string& strName, const ExtraSettings& extra)
{
    CExtraSettingsFile file;
    // Loading first carries the other nine slots over into the rewritten file. When there is no
    // file yet, they start from the defaults.
    file.Load();
    file.Set(k, strName, extra);
    return file.Save();
}

void ClearExtraSettings(int k)
{
    CExtraSettingsFile file;
    // Unlike WriteExtraSettings this stops when nothing was loaded, so clearing a slot never
    // creates the file.
    if (!file.Load())
        return;  // none, or not this format: nothing of it is read
    file.Clear(k);
    (void)file.Save();
}
