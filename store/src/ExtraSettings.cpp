#include "store/ExtraSettings.h"

#include <algorithm>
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
constexpr std::string_view kFirstLineFast = "glaro-extra 2";  // lines with the FAST flag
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
bool ParseLine(
    std::string_view svLine, bool bFastFlag, int& k, std::string& strName, ExtraSettings& extra)
{
    int nFlags[5] = {};
    int nExisting = 0;
    if (!TakeNumber(svLine, kSettingsSlotCount - 1, k))
        return false;
    for (int i = 0; i < (bFastFlag ? 5 : 4); ++i) {
        if (!TakeNumber(svLine, 1, nFlags[i]))
            return false;
    }
    if (!TakeNumber(svLine, 2, nExisting) || svLine.size() > kPresetNameMax)
        return false;
    extra.bOrient = nFlags[0] != 0;
    extra.bFit = nFlags[1] != 0;
    extra.bNoEnlarge = nFlags[2] != 0;
    extra.bRecursive = nFlags[3] != 0;
    extra.bFast = nFlags[4] != 0;
    extra.existing = static_cast<ExistingFile>(nExisting);
    strName.assign(svLine);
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
    const std::string_view svFirst = TakeLine();
    if (svFirst != kFirstLine && svFirst != kFirstLineFast)
        return false;
    const bool bFastFlag = svFirst == kFirstLineFast;
    std::array<bool, kSettingsSlotCount> abSeen = {};
    while (!svText.empty()) {
        int k = 0;
        Slot slot;
        if (!ParseLine(TakeLine(), bFastFlag, k, slot.strName, slot.extra))
            continue;
        auto uk = static_cast<std::size_t>(k);
        if (abSeen[uk]) {
            m_aSlots[uk] = {};  // two lines for one slot: neither is to be trusted
            continue;
        }
        abSeen[uk] = true;
        m_aSlots[uk] = std::move(slot);
    }
    return true;
}

std::string CExtraSettingsFile::Text() const
{
    const bool bFastFlag = std::any_of(
        m_aSlots.begin(), m_aSlots.end(), [](const Slot& slot) { return slot.extra.bFast; });
    std::string strText(bFastFlag ? kFirstLineFast : kFirstLine);
    strText += '\n';
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        const Slot& slot = m_aSlots[static_cast<std::size_t>(k)];
        const ExtraSettings& e = slot.extra;
        char szLine[32];
        if (bFastFlag)
            std::snprintf(szLine, sizeof szLine, "%d %d %d %d %d %d %d ", k, e.bOrient ? 1 : 0,
                e.bFit ? 1 : 0, e.bNoEnlarge ? 1 : 0, e.bRecursive ? 1 : 0, e.bFast ? 1 : 0,
                static_cast<int>(e.existing));
        else
            std::snprintf(szLine, sizeof szLine, "%d %d %d %d %d %d ", k, e.bOrient ? 1 : 0,
                e.bFit ? 1 : 0, e.bNoEnlarge ? 1 : 0, e.bRecursive ? 1 : 0,
                static_cast<int>(e.existing));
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
