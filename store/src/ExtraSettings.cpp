#include "store/ExtraSettings.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/ReplaceFile.h"
#include "store/UniqueFd.h"
#include "store/Utf8.h"

namespace {

constexpr std::string_view kFirstLine = "glaro-extra 1";
constexpr std::size_t kMaxFileBytes = 64 * 1024;

bool IsSlot(int k)
{
    return k >= 0 && k < kSettingsSlotCount;
}

// Takes one number in [0, nMax] and the single space after it from the front of sv.
bool TakeNumber(std::string_view& sv, int nMax, int& nValue)
{
    const char* pEnd = sv.data() + sv.size();
    const auto [pNext, ec] = std::from_chars(sv.data(), pEnd, nValue);
    if (ec != std::errc() || pNext == sv.data() || pNext == pEnd || *pNext != ' ' || nValue < 0
        || nValue > nMax)
        return false;
    sv.remove_prefix(static_cast<std::size_t>(pNext - sv.data()) + 1);
    return true;
}

// One slot line; false when it does not follow the format.
bool ParseLine(std::string_view svLine, int& k, std::string& strName, ExtraSettings& extra)
{
    int nFlags[4] = {};
    int nExisting = 0;
    if (!TakeNumber(svLine, kSettingsSlotCount - 1, k))
        return false;
    for (int& nFlag : nFlags) {
        if (!TakeNumber(svLine, 1, nFlag))
            return false;
    }
    if (!TakeNumber(svLine, 2, nExisting) || svLine.size() > kPresetNameMax)
        return false;
    extra.bOrient = nFlags[0] != 0;
    extra.bFit = nFlags[1] != 0;
    extra.bNoEnlarge = nFlags[2] != 0;
    extra.bRecursive = nFlags[3] != 0;
    extra.existing = static_cast<ExistingFile>(nExisting);
    strName.assign(svLine);
    return true;
}

constexpr std::uint64_t kMaxBudget = std::uint64_t{1} << 40;

// One line of a slot's further settings ("3 name {date:%Y}/{name}", "3 max-bytes 300000"): false
// when it is none; the values it gives are set in extra.
bool ParseValueLine(std::string_view svLine, int& k, ExtraSettings& extra)
{
    if (!TakeNumber(svLine, kSettingsSlotCount - 1, k))
        return false;
    constexpr std::string_view kName = "name ";
    constexpr std::string_view kMaxBytes = "max-bytes ";
    if (svLine.starts_with(kName)) {
        svLine.remove_prefix(kName.size());
        if (svLine.empty() || svLine.find('\r') != std::string_view::npos)
            return false;
        extra.strNamePattern.assign(svLine);
        return true;
    }
    if (!svLine.starts_with(kMaxBytes))
        return false;
    svLine.remove_prefix(kMaxBytes.size());
    std::uint64_t nBytes = 0;
    const char* pEnd = svLine.data() + svLine.size();
    const auto [pNext, ec] = std::from_chars(svLine.data(), pEnd, nBytes);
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
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    strText.resize(kMaxFileBytes);
    std::size_t nHave = 0;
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

CExtraSettingsFile::CExtraSettingsFile(std::string strPath) : m_strPath(std::move(strPath)) {}

bool CExtraSettingsFile::Load()
{
    std::string strText;
    if (!ReadSmallFile(m_strPath, strText)) {
        m_aSlots = {};
        return false;
    }
    return Parse(strText);
}

bool CExtraSettingsFile::Parse(std::string_view svText)
{
    m_aSlots = {};
    const auto TakeLine = [&svText] {
        const std::size_t nEnd = svText.find('\n');
        const std::string_view svLine = svText.substr(0, nEnd);
        svText.remove_prefix(nEnd == std::string_view::npos ? svText.size() : nEnd + 1);
        return svLine;
    };
    if (TakeLine() != kFirstLine)
        return false;
    std::array<bool, kSettingsSlotCount> abSeen = {};
    // The further values of each slot, and whether a line gave one of them twice.
    std::array<ExtraSettings, kSettingsSlotCount> aValues = {};
    std::array<int, kSettingsSlotCount> anNames = {};
    std::array<int, kSettingsSlotCount> anBudgets = {};
    std::array<bool, kSettingsSlotCount> abDoubled = {};
    while (!svText.empty()) {
        int k = 0;
        Slot slot;
        const bool bWholeLine = svText.find('\n') != std::string_view::npos;
        const std::string_view svLine = TakeLine();
        if (!ParseLine(svLine, k, slot.strName, slot.extra)) {
            ExtraSettings values;
            // A value line cut short (the file's end without its line end) is not read.
            if (bWholeLine && ParseValueLine(svLine, k, values)) {
                auto uk = static_cast<std::size_t>(k);
                if (!values.strNamePattern.empty()) {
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
        if (anNames[uk] > 1 || anBudgets[uk] > 1) {  // a value twice: the slot is not trusted
            m_aSlots[uk] = {};
            continue;
        }
        if (anNames[uk] == 1)
            m_aSlots[uk].extra.strNamePattern = std::move(aValues[uk].strNamePattern);
        if (anBudgets[uk] == 1)
            m_aSlots[uk].extra.nMaxBytes = aValues[uk].nMaxBytes;
    }
    return true;
}

std::string CExtraSettingsFile::Text() const
{
    std::string strText(kFirstLine);
    strText += '\n';
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        const Slot& slot = m_aSlots[static_cast<std::size_t>(k)];
        const ExtraSettings& e = slot.extra;
        char szLine[32];
        std::snprintf(szLine, sizeof szLine, "%d %d %d %d %d %d ", k, e.bOrient ? 1 : 0,
            e.bFit ? 1 : 0, e.bNoEnlarge ? 1 : 0, e.bRecursive ? 1 : 0,
            static_cast<int>(e.existing));
        // A slot's further values come before its own line: a file cut short that still holds
        // the slot's line holds them all.
        const std::string& strPattern = e.strNamePattern;
        if (!strPattern.empty() && strPattern.find_first_of("\r\n") == std::string::npos)
            strText += std::to_string(k) + " name " + strPattern + '\n';
        if (e.nMaxBytes != 0 && e.nMaxBytes <= kMaxBudget)
            strText += std::to_string(k) + " max-bytes " + std::to_string(e.nMaxBytes) + '\n';
        strText += szLine;
        strText += slot.strName;
        strText += '\n';
    }
    return strText;
}

bool CExtraSettingsFile::Save() const
{
    CReplaceFile::Options options;
    options.bFollowLink = true;
    options.bKeepOwner = true;
    CReplaceFile scratch;
    if (!scratch.Open(m_strPath.c_str(), options))
        return false;
    const std::string strText = Text();
    if (std::fwrite(strText.data(), 1, strText.size(), scratch.Stream()) != strText.size())
        return false;
    return scratch.Commit();
}

ExtraSettings CExtraSettingsFile::Get(int k, const std::string& strName) const
{
    if (!IsSlot(k))
        return {};
    const Slot& slot = m_aSlots[static_cast<std::size_t>(k)];
    return slot.strName == store_utf8::Cut(strName, kPresetNameMax) ? slot.extra : ExtraSettings();
}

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
    file.Load();
    return file.Get(k, strName);
}

bool WriteExtraSettings(int k, const std::string& strName, const ExtraSettings& extra)
{
    CExtraSettingsFile file;
    file.Load();
    file.Set(k, strName, extra);
    return file.Save();
}

void ClearExtraSettings(int k)
{
    CExtraSettingsFile file;
    if (!file.Load())
        return;  // none, or not this format: nothing of it is read
    file.Clear(k);
    (void)file.Save();
}
