#pragma once
// The settings that "glaro.ini" has no field for, kept per preset in a second file beside it,
// "glaro-extra.ini", so that glaro.ini keeps its layout for every program that reads it.
//
// The file is UTF-8 text. Its first line is exactly "glaro-extra 1" (the format's version); each
// further line holds one slot of glaro.ini:
//
//     SLOT ORIENT FIT NOENLARGE RECURSIVE EXISTING NAME
//
// separated by single spaces: the slot 0-9, four flags 0 or 1, the choice for existing files
// 0-2, and the preset name of that slot in glaro.ini as the rest of the line (empty for a slot
// without a preset). A file with a slot on the fast road is version 2 ("glaro-extra 2"), whose
// lines have a fifth flag, FAST, after RECURSIVE; a file without one stays version 1. The name is a
// check, not a key: a slot's settings count only while glaro.ini's slot holds the same name, so a
// slot that a program knowing only glaro.ini has deleted or reused gets the defaults. A missing
// file, another first line, and any line that does not follow the format (a number out of range, a
// missing field, a second line for the same slot) give the defaults for what they would have held;
// the file is never a reason to fail. It is replaced whole through CReplaceFile (through a link to
// the file it names, keeping owner and permission bits), like every other file this system
// replaces.

#include <array>
#include <string>
#include <string_view>

#include "store/SettingsFile.h"

// What becomes of an output file that exists before a run.
enum class ExistingFile : int {
    Overwrite = 0,  // replaced (the default)
    Skip = 1,  // left as it is; the picture is not converted
    Number = 2,  // the output gets the first free name with a number added
};

struct ExtraSettings {
    bool bOrient = true;  // turn photos upright by their orientation tag
    // Resize to fit inside glaro.ini's width x height keeping the shape; glaro.ini then says
    // "to width and height" (its size mode stays 0 or 1 for the programs that read it).
    bool bFit = false;
    bool bNoEnlarge = false;  // with bFit: a picture that fits keeps its size
    bool bRecursive = false;  // include the input folder's subfolders
    ExistingFile existing = ExistingFile::Overwrite;
    bool bFast = false;  // JPEG photos reduced on the fast road (decoded at 1/2, 1/4 or 1/8)

    bool operator==(const ExtraSettings&) const = default;
};

inline constexpr const char* kExtraSettingsName = "glaro-extra.ini";

class CExtraSettingsFile {
public:
    // The file "glaro-extra.ini" in the current folder.
    CExtraSettingsFile();
    // Another file (tests, other locations).
    explicit CExtraSettingsFile(std::string strPath);

    // Reads the file (at most 64 KiB of it, only a regular file) into the ten slots; what is
    // missing or damaged gives the defaults. False when there was no file to read, or its first
    // line is not this format's; the slots then hold the defaults.
    bool Load();
    // Replaces the file with the ten slots. False (the old file untouched) when it cannot be
    // written.
    [[nodiscard]] bool Save() const;

    // The settings of slot k for the preset named strName in glaro.ini (empty for a slot without
    // a preset); the defaults when k is out of range or the slot was stored for another name.
    [[nodiscard]] ExtraSettings Get(int k, const std::string& strName) const;
    // Slot k (0-9) holds extra for the preset named strName (cut as glaro.ini cuts names).
    void Set(int k, const std::string& strName, const ExtraSettings& extra);
    // Slot k (0-9) holds the defaults, for a slot without a preset.
    void Clear(int k);

    // The file's text for the ten slots, and the slots a text gives (what Load does with the
    // file's bytes; false as for Load when the first line is not this format's).
    [[nodiscard]] std::string Text() const;
    bool Parse(std::string_view svText);

    [[nodiscard]] const std::string& Path() const { return m_strPath; }

private:
    struct Slot {
        std::string strName;
        ExtraSettings extra;
    };
    std::string m_strPath;
    std::array<Slot, kSettingsSlotCount> m_aSlots;
};

// Reads slot k's settings for the preset named strName from "glaro-extra.ini" of the current
// folder (defaults when there are none), and stores them there (false when the file could not
// be replaced). These are what the window and glaro-cli use next to glaro.ini.
[[nodiscard]] ExtraSettings ReadExtraSettings(int k, const std::string& strName);
bool WriteExtraSettings(int k, const std::string& strName, const ExtraSettings& extra);
// Gives slot k the defaults in "glaro-extra.ini" of the current folder, when there is such a
// file (a slot without a preset).
void ClearExtraSettings(int k);
