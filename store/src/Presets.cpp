// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/Presets.h"

#include <cstring>

#include "store/TextField.h"

namespace {

// Name() returns a reference, so an invalid slot needs an empty string that outlives the call.
const std::string kNoName;

bool IsSlot(int k)
{
    return k >= 0 && k < kSettingsSlotCount;
}

// The longest start of strText of at most nMax bytes that does not end inside a UTF-8 character.
std::string CutAtCharacter(const std::string& strText, std::size_t nMax)
{
    if (strText.size() <= nMax)
        return strText;
    // strText[nEnd] is the first byte to be dropped. For the bytes 61 C3 A9 and a limit of 2 it is
    // the continuation byte A9, so the cut moves back to 1 and only "a" remains.
    std::size_t nEnd = nMax;
    while (nEnd > 0 && (static_cast<unsigned char>(strText[nEnd]) & 0xC0) == 0x80)
        --nEnd;
    return strText.substr(0, nEnd);
}

// The file pszName in strFolder; the bare name for the current directory, as before folders
// could be given.
std::string InFolder(const std::string& strFolder, const char* pszName)
{
    if (strFolder.empty() || strFolder == ".")
        return pszName;
    return strFolder + "/" + pszName;
}

}  // namespace

std::string PresetNameOf(const SettingsRecord& rec)
{
    // The first byte is only tested for zero, which means no name; the text starts at the byte
    // after it.
    if (rec.preset[0] == 0)
        return {};
    const char* pszName = reinterpret_cast<const char*>(rec.preset + 1);
    return std::string(FieldView(pszName, kPresetNameMax + 1));
}

// Expects record 0 to have been read into the file object already, as LoadFromStore does. Each
// pass takes the current record's name and then reads the next record; after a failed read the
// remaining names stay empty.
void CPresetTable::Load(CSettingsFile& file)
{
    m_aNames = {};
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        m_aNames[static_cast<std::size_t>(k)] = PresetNameOf(file.Record());
        if (k != kSettingsSlotCount - 1 && !file.ReadRecord(k + 1))
            break;
    }
}

bool CPresetTable::LoadFromStore(const std::string& strFolder)
{
    m_aNames = {};
    CSettingsFile file(InFolder(strFolder, "glaro.ini").c_str());
    if (!file.ReadRecord(0))
        return false;
    Load(file);
    return true;
}

const std::string& CPresetTable::Name(int k) const
{
    return IsSlot(k) ? m_aNames[static_cast<std::size_t>(k)] : kNoName;
}

int CPresetTable::Find(const std::string& strName) const
{
    // Unused slots hold empty names, so searching for one would report a free slot as a match.
    if (strName.empty())
        return -1;
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        // With duplicate names the lowest slot wins.
        if (m_aNames[static_cast<std::size_t>(k)] == strName)
            return k;
    }
    return -1;
}

int CPresetTable::FreeSlot() const
{
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        if (m_aNames[static_cast<std::size_t>(k)].empty())
            return k;
    }
    return -1;
}

void CPresetTable::Set(int k, const std::string& strName)
{
    // An invalid slot is ignored, and an empty name makes the slot free again for FreeSlot.
    if (IsSlot(k))
        m_aNames[static_cast<std::size_t>(k)] = CutAtCharacter(strName, kPresetNameMax);
}

bool FindPreset(const std::string& strName, SettingsRecord& rec, ExtraSettings& extra,
    const std::string& strFolder)
{
    CPresetTable table;
    if (!table.LoadFromStore(strFolder))
        return false;
    const int k = table.Find(strName);
    if (k < 0)
        return false;
    CSettingsFile file(InFolder(strFolder, "glaro.ini").c_str());
    // Loading the table went through all the slots with its own file object, so the wanted record
    // is read afresh. Until this succeeds rec and extra are untouched, and a false result leaves
    // the caller's values as they were.
    if (!file.ReadRecord(k))
        return false;
    rec = file.Record();
    CExtraSettingsFile extraFile(InFolder(strFolder, kExtraSettingsName));
    extraFile.Load();
    // Looked up by slot and name together.
    extra = extraFile.Get(k, table.Name(k));
    return true;
}

bool FindPreset(const std::string& strName, SettingsRecord& rec)
{
    ExtraSettings extra;
    return FindPreset(strName, rec, extra);
}
