// SPDX-License-Identifier: GPL-3.0-or-later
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
// without a preset). A slot's settings that have no place in that line come before it on lines
// of their own, each only when it is not the default:
//
//     SLOT name PATTERN        the output names' pattern (the rest of the line)
//     SLOT max-bytes N         the size budget in bytes, 1 to 2^40
//     SLOT variant I SPEC      output I (1 to kMaxVariants, each once, from 1 without a gap)
//                              of the several each picture gets, as glaro-cli's --variant
//                              SPEC says it (the rest of the line, at most 255 bytes)
//
// and a slot whose output settings are not the defaults has a second line after its own:
//
//     w SLOT FORMAT LOSSLESS EFFORT CHROMA DEPTH PROGRESSIVE OPTIMIZE BACKGROUND COLOUR METADATA
//     TIME
//
// FORMAT a format's name, "same", or "-" for glaro.ini's own format byte; EFFORT 0-9 or "-" for
// the writer's default; CHROMA 420, 422 or 444; DEPTH 0 (as the picture), 8 or 16; three flags;
// BACKGROUND six hexadecimal digits RRGGBB; COLOUR 0 convert, 1 keep; METADATA 0 all,
// 1 no-location, 2 none; TIME 1 when outputs get their sources' modification time. A file written
// before these lines existed reads with the defaults for them, and a program that knows only the
// first kind of line passes them over (a line that does not follow its format counts for nothing).
// Such a line counts only with its slot's line. The name is a check, not a key: a slot's settings
// count only while glaro.ini's slot holds the same name, so a slot that a program knowing only
// glaro.ini has deleted or reused gets the defaults. A missing file, another first line, and any
// line that does not follow the format (a number out of range, a missing field, a second line for
// the same slot) give the defaults for what they would have held; the file is never a reason to
// fail. A file with a slot on the fast road is version 2 ("glaro-extra 2"), whose slot lines have
// a fifth flag, FAST, after RECURSIVE; a file without one stays version 1. It is replaced whole
// through CReplaceFile (through a link to the file it names, keeping owner and permission bits),
// like every other file this system replaces.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    // The output: a format glaro.ini has no value for ("png", "webp", ..., "same"; empty: the
    // format byte of glaro.ini) and the writers' options.
    std::string strFormat;
    bool bLossless = false;
    int nEffort = -1;  // 0-9; -1 for each writer's default
    int nChroma = 420;  // 420, 422 or 444
    int nDepth = 0;  // 0 keeps the picture's depth where the format has it; 8 or 16
    bool bJpegProgressive = false;
    bool bJpegOptimize = false;
    unsigned nBackground = 0xFFFFFF;  // RRGGBB that alpha is laid on for BMP and JPEG
    // The output names from a pattern of the picture's facts; empty: named as glaro.ini says.
    // A pattern with a line break is not stored.
    std::string strNamePattern;
    std::uint64_t nMaxBytes = 0;  // the size budget of each file written; 0: none
    bool bKeepColours = false;  // the pixels as they are, the profile embedded; else sRGB
    int nMetadata = 1;  // 0 all, 1 all but where the picture was taken, 2 none
    bool bKeepTime = false;  // outputs get their sources' modification time
    bool bFast = false;  // JPEG photos reduced on the fast road (decoded at 1/2, 1/4 or 1/8)
    // The several outputs each picture gets, as glaro-cli's --variant SPEC texts, in order; none:
    // the one output of the settings above. Checked as specs by the run's settings, which take
    // none of them when one does not read.
    std::vector<std::string> vecVariants;

    bool operator==(const ExtraSettings&) const = default;
};

// The most outputs a preset makes of each picture, and the longest spec it keeps for one.
inline constexpr std::size_t kMaxVariants = 16;
inline constexpr std::size_t kMaxVariantSpec = 255;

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
