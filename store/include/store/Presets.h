// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The names of the presets in the ten slots of "glaro.ini", and finding one by its name. Both
// front ends find presets through this table: the window keeps one for its list, glaro-cli reads
// one to start a run from a preset.

#include <array>
#include <string>

#include "store/ExtraSettings.h"
#include "store/SettingsFile.h"

// The preset name a record holds: the bytes of its name field up to the terminator, empty when
// the record holds no preset.
[[nodiscard]] std::string PresetNameOf(const SettingsRecord& rec);

class CPresetTable {
public:
    // Fills the table from file, which holds slot 0; the later slots are read in order until one
    // cannot be read (those and all after it count as free). file then holds the last slot read.
    void Load(CSettingsFile& file);
    // Reads "glaro.ini" of strFolder, the current directory by default (only reads it). False when
    // slot 0 cannot be read.
    bool LoadFromStore(const std::string& strFolder = ".");

    // The name in slot k (0-9); empty when the slot is free or k is out of range.
    [[nodiscard]] const std::string& Name(int k) const;
    // The first slot, in slot order, holding a preset named exactly strName (bytes compared, no
    // case folding); -1 when there is none (an empty name is never found).
    [[nodiscard]] int Find(const std::string& strName) const;
    // The first free slot, -1 when all ten hold presets.
    [[nodiscard]] int FreeSlot() const;
    // Slot k gets the name strName (cut to kPresetNameMax bytes at a character boundary), or
    // becomes free with an empty name.
    void Set(int k, const std::string& strName);

private:
    std::array<std::string, kSettingsSlotCount> m_aNames;
};

// The record of the first slot of "glaro.ini" in the current directory holding a preset named
// exactly strName; false when there is none. The file is only read.
[[nodiscard]] bool FindPreset(const std::string& strName, SettingsRecord& rec);
// The same, with the preset's settings from "glaro-extra.ini" beside it (the defaults when that
// file holds none for it), both read in strFolder (the current directory by default).
[[nodiscard]] bool FindPreset(const std::string& strName, SettingsRecord& rec, ExtraSettings& extra,
    const std::string& strFolder = ".");
