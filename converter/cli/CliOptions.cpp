/*
 * Turns the command line into the settings of one run. ReadOptions collects what was typed into an
 * Overrides, CheckConflicts rejects pairs that exclude each other, and only then are the base
 * settings built, from a preset or the defaults, and changed by Apply. Checks that depend on the
 * merged values, such as the size, come after that. Each step that fails leaves one message in
 * strError and ends the parsing.
 */
#include "CliOptions.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include <sys/stat.h>

#include "store/FilePath.h"
#include "store/SettingsFile.h"
#include "store/TextField.h"

namespace {

constexpr std::size_t kAddedTextLimit = 10;  // as the window's edit accepts

// What the command line says; unset values keep the preset's (or the defaults').
struct Overrides {
    std::optional<std::string> strPreset;
    std::optional<std::string> strOutput;
    std::optional<int> nPercent;
    std::optional<std::pair<int, int>> size;
    std::optional<int> nFormat;
    std::optional<int> nQuality;
    std::optional<std::string> strPrefix;
    std::optional<std::string> strSuffix;
    bool bNoRename = false;
    std::optional<int> nTemplate;
    bool bNoHtml = false;
    bool bOpen = false;
};

// Accepts a number only if it fills the whole text: "50" passes, while "", "50%", " 50", "+50" and
// a number too large for int fail. A minus sign is accepted, so callers check the range. On
// failure nValue may already have changed, as with "50%".
bool ParseInt(const std::string& strText, int& nValue)
{
    const char* pFirst = strText.data();
    const char* pLast = pFirst + strText.size();
    const auto [pEnd, ec] = std::from_chars(pFirst, pLast, nValue);
    return ec == std::errc() && pEnd == pLast && pFirst != pLast;
}

bool ParseSize(const std::string& strText, std::pair<int, int>& size)
{
    // Splits at the first 'x', so "400x300" gives 400 and 300, while "400x300x2" fails on its
    // second part, "300x2". Zero and negative sides get through here and are caught by CheckSize.
    const std::size_t nX = strText.find('x');
    return nX != std::string::npos && ParseInt(strText.substr(0, nX), size.first)
        && ParseInt(strText.substr(nX + 1), size.second);
}

// Makes a copy, so the settings do not depend on how long the record lives.
std::string Field(const char* pszText, std::size_t nWidth)
{
    return std::string(FieldView(pszText, nWidth));
}

// The settings a record holds, as the window would take them from its controls.
ConvertSettings FromRecord(const SettingsRecord& rec)
{
    ConvertSettings settings;
    settings.nPercent = rec.percent;
    settings.nQuality = std::clamp(rec.quality, 0, 100);  // the slider's range
    settings.nWidth = rec.width;
    settings.nHeight = rec.height;
    settings.nSizeMode = rec.resizeMode;
    settings.strOutputFolder = Field(rec.outputFolder, sizeof rec.outputFolder);
    settings.strInputFolder = Field(rec.inputFolder, sizeof rec.inputFolder);
    settings.nFormat = rec.format;
    settings.bMakeHtml = rec.makeHtml != 0;
    // A stored number out of the list's range names no template (and must not overflow).
    settings.nTemplate = rec.templateType >= 0 && rec.templateType < 3 ? rec.templateType + 1 : 0;
    settings.bRename = rec.rename != 0;
    settings.strAddedText = Field(rec.addedText, sizeof rec.addedText);
    settings.nPosition = rec.addedTextPosition;
    settings.bOpenAfter = rec.openAfter != 0;
    return settings;
}

// The first slot, in slot order, holding a preset of exactly that name; slots are read until
// one cannot be read, as the window lists them.
bool FindPreset(const std::string& strName, SettingsRecord& rec)
{
    // An empty name or one longer than a slot can hold cannot match, so no slot is read for it.
    if (strName.empty() || strName.size() > kPresetNameMax)
        return false;
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        CSettingsFile file;
        if (!file.ReadRecord(k))
            return false;
        const SettingsRecord& slot = file.Record();
        // The first byte of the preset field tells whether the slot holds a preset; the name
        // starts at the byte after it.
        const char* pszName = reinterpret_cast<const char*>(slot.preset + 1);
        if (slot.preset[0] != 0 && Field(pszName, kPresetNameMax + 1) == strName) {
            // The record is copied out because the file object that owns it ends with this pass of
            // the loop.
            rec = slot;
            return true;
        }
    }
    return false;
}

// The limit counts bytes, not characters: a letter that takes two bytes in UTF-8 uses up two of
// the ten. A '/' is refused because it would turn part of the output name into a folder.
bool CheckAddedText(const std::string& strOption, const std::string& strText, std::string& strError)
{
    if (strText.size() > kAddedTextLimit) {
        strError = strOption + " takes at most 10 bytes of text";
        return false;
    }
    if (strText.find('/') != std::string::npos) {
        strError = strOption + " text must not contain '/'";
        return false;
    }
    return true;
}

// Inputs, --help and --yes go straight into options, everything else into ov, since those values
// can be applied only once the preset is known. An option given twice keeps its last value.
bool ReadOptions(const std::vector<std::string>& vecArgs, Overrides& ov, CliOptions& options,
    std::string& strError)
{
    bool bOptionsEnd = false;
    for (std::size_t i = 0; i < vecArgs.size(); ++i) {
        const std::string& strArg = vecArgs[i];
        // An empty argument and a lone "-" count as inputs, as does everything after "--", which
        // lets a file name begin with a dash.
        if (bOptionsEnd || strArg.empty() || strArg[0] != '-' || strArg == "-") {
            options.vecInputs.push_back(strArg);
            continue;
        }
        if (strArg == "--") {
            bOptionsEnd = true;
            continue;
        }
        const std::pair<const char*, bool*> aFlags[]
            = {{"--help", &options.bHelp}, {"-h", &options.bHelp}, {"--yes", &options.bYes},
                {"--no-rename", &ov.bNoRename}, {"--no-html", &ov.bNoHtml}, {"--open", &ov.bOpen}};
        const auto* pFlag = std::find_if(std::begin(aFlags), std::end(aFlags),
            [&](const auto& flag) { return strArg == flag.first; });
        if (pFlag != std::end(aFlags)) {
            *pFlag->second = true;
            continue;
        }

        static const char* const kValued[] = {"-o", "--output", "--percent", "--size", "--format",
            "--quality", "--prefix", "--suffix", "--html", "--preset"};
        // Names are checked before the value is looked for, so an unknown option at the end of the
        // line is reported as unknown and not as lacking a value.
        if (std::none_of(std::begin(kValued), std::end(kValued),
                [&](const char* psz) { return strArg == psz; })) {
            strError = "unknown option " + strArg;
            return false;
        }
        if (i + 1 >= vecArgs.size()) {
            strError = strArg + " needs a value";
            return false;
        }
        // Takes the next argument whatever it looks like and steps over it. "--percent -5"
        // therefore reads -5, which CheckSize later refuses, and "-o --yes" names a folder
        // "--yes".
        const std::string& strValue = vecArgs[++i];
        int nValue = 0;
        if (strArg == "-o" || strArg == "--output") {
            ov.strOutput = strValue;
        } else if (strArg == "--preset") {
            ov.strPreset = strValue;
        } else if (strArg == "--percent") {
            // Only the form is checked here; the range is left to CheckSize, which tests a
            // percentage from a preset in the same way.
            if (!ParseInt(strValue, nValue)) {
                strError = "--percent takes a whole number";
                return false;
            }
            ov.nPercent = nValue;
        } else if (strArg == "--size") {
            std::pair<int, int> size;
            if (!ParseSize(strValue, size)) {
                strError = "--size takes WIDTHxHEIGHT, e.g. 400x300";
                return false;
            }
            ov.size = size;
        } else if (strArg == "--format") {
            static const char* const kFormats[] = {"bmp", "jpeg", "auto"};
            const auto* pFound = std::find_if(std::begin(kFormats), std::end(kFormats),
                [&](const char* psz) { return strValue == psz; });
            if (pFound == std::end(kFormats)) {
                strError = "--format takes bmp, jpeg or auto";
                return false;
            }
            // The position in the list is the stored format number: bmp 0, jpeg 1, auto 2.
            // Changing the order of the names would change what they select.
            ov.nFormat = static_cast<int>(pFound - std::begin(kFormats));
        } else if (strArg == "--quality") {
            if (!ParseInt(strValue, nValue) || nValue < 0 || nValue > 100) {
                strError = "--quality takes a whole number from 0 to 100";
                return false;
            }
            ov.nQuality = nValue;
        } else if (strArg == "--prefix" || strArg == "--suffix") {
            if (!CheckAddedText(strArg, strValue, strError))
                return false;
            (strArg == "--prefix" ? ov.strPrefix : ov.strSuffix) = strValue;
        } else if (strArg == "--html") {
            if (!ParseInt(strValue, nValue) || nValue < 1 || nValue > 3) {
                strError = "--html takes a template number from 1 to 3";
                return false;
            }
            ov.nTemplate = nValue;
        }
    }
    return true;
}

// Looks only at what was typed, so an option may still contradict the preset, which it then
// overrides. The result is read from strError, which must be empty on entry; ParseCliOptions
// clears it.
bool CheckConflicts(const Overrides& ov, std::string& strError)
{
    if (ov.nPercent && ov.size)
        strError = "--percent and --size exclude each other";
    else if (ov.strPrefix && ov.strSuffix)
        strError = "--prefix and --suffix exclude each other";
    else if (ov.bNoRename && (ov.strPrefix || ov.strSuffix))
        strError = "--no-rename excludes --prefix and --suffix";
    else if (ov.bNoHtml && (ov.nTemplate || ov.bOpen))
        strError = "--no-html excludes --html and --open";
    return strError.empty();
}

// Changes only what was given on the command line; the rest keeps the value from the preset or the
// defaults. CheckConflicts must have passed, since with both options of an excluded pair the later
// statement would silently win.
void Apply(const Overrides& ov, ConvertSettings& settings)
{
    if (ov.strOutput)
        settings.strOutputFolder = *ov.strOutput;
    if (ov.nPercent) {
        // Giving a size also selects its mode: --percent on a preset that stores a fixed size
        // switches it to mode 0, and --size switches to mode 1. Without that the new number would
        // be ignored.
        settings.nSizeMode = 0;
        settings.nPercent = *ov.nPercent;
    }
    if (ov.size) {
        settings.nSizeMode = 1;
        settings.nWidth = ov.size->first;
        settings.nHeight = ov.size->second;
    }
    if (ov.nFormat)
        settings.nFormat = *ov.nFormat;
    if (ov.nQuality)
        settings.nQuality = *ov.nQuality;
    // Text to add turns renaming on, even if the preset has it off. Position 0 puts the text
    // before the name and 1 after it.
    if (ov.strPrefix || ov.strSuffix) {
        settings.bRename = true;
        settings.nPosition = ov.strPrefix ? 0 : 1;
        settings.strAddedText = ov.strPrefix ? *ov.strPrefix : *ov.strSuffix;
    }
    if (ov.bNoRename)
        settings.bRename = false;
    if (ov.nTemplate) {
        settings.bMakeHtml = true;
        settings.nTemplate = *ov.nTemplate;
    }
    if (ov.bNoHtml)
        settings.bMakeHtml = false;
    if (ov.bOpen)
        settings.bOpenAfter = true;
}

// A single argument that does not exist is meant as a folder when it ends with '/' or its last
// part has no extension; the run then reports the folder as missing.
bool LooksLikeMissingFolder(const std::string& strPath)
{
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as existing and is
    // handled as a file.
    if (lstat(strPath.c_str(), &st) == 0)
        return false;
    if (!strPath.empty() && strPath.back() == '/')
        return true;
    // Only the last part of the path counts: "trips.2/photos" has no dot after the slash and is
    // taken as a folder, "photos/a.jpg" as a file.
    const std::size_t nSlash = strPath.rfind('/');
    const std::string strLast = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    return strLast.find('.') == std::string::npos;
}

// 10000 percent makes each side 100 times as long.
constexpr int kMaxPercent = 10000;

// The size the run would use must make sense: positive, and no side beyond the largest picture.
bool CheckSize(const ConvertSettings& settings, std::string& strError)
{
    // Only the values of the mode in use are checked, so a preset may hold a useless width while
    // it resizes by percent.
    if (settings.nSizeMode == 0) {
        if (settings.nPercent <= 0 || settings.nPercent > kMaxPercent)
            strError = "the percentage must be from 1 to 10000, not "
                + std::to_string(settings.nPercent);
    } else if (settings.nWidth <= 0 || settings.nHeight <= 0 || settings.nWidth > 65535
        || settings.nHeight > 65535) {
        strError = "the size must be from 1x1 to 65535x65535, not "
            + std::to_string(settings.nWidth) + "x" + std::to_string(settings.nHeight);
    }
    return strError.empty();
}

}  // namespace

bool ParseCliOptions(
    const std::vector<std::string>& vecArgs, CliOptions& options, std::string& strError)
{
    // Starting from fresh values lets the caller pass in an object that was used before.
    options = CliOptions{};
    strError.clear();
    Overrides ov;
    if (!ReadOptions(vecArgs, ov, options, strError))
        return false;
    // Help needs no inputs and skips the checks that follow, but the options have been read by
    // now, so an unknown one next to --help is still an error.
    if (options.bHelp)
        return true;
    if (!CheckConflicts(ov, strError))
        return false;
    if (options.vecInputs.empty()) {
        strError = "no input folder or files given";
        return false;
    }

    if (ov.strPreset) {
        SettingsRecord rec;
        if (!FindPreset(*ov.strPreset, rec)) {
            strError = "no preset named \"" + *ov.strPreset + "\" in glaro.ini";
            return false;
        }
        options.settings = FromRecord(rec);
    } else {
        // The defaults take the same way through FromRecord as a preset, so both follow the same
        // rules for ranges and template numbers.
        options.settings = FromRecord(SettingsRecord{});
        options.settings.bMakeHtml = false;
        options.settings.bRename = false;
        options.settings.bOpenAfter = false;
    }
    Apply(ov, options.settings);
    // Asked after Apply because the gallery may have been turned on by the preset, in which case
    // --open needs no --html beside it.
    if (ov.bOpen && !options.settings.bMakeHtml) {
        strError = "--open needs the gallery page (--html N)";
        return false;
    }
    if (!CheckSize(options.settings, strError))
        return false;

    // Folder mode needs exactly one input. With two or more, a folder among them stays in the list
    // of files.
    options.bFolderMode = options.vecInputs.size() == 1
        && (IsFolder(options.vecInputs.front())
            || LooksLikeMissingFolder(options.vecInputs.front()));
    if (options.bFolderMode) {
        // The folder moves from the inputs to the settings and replaces the preset's input folder,
        // so in folder mode vecInputs is empty on return.
        options.settings.strInputFolder = options.vecInputs.front();
        options.vecInputs.clear();
    }
    return true;
}

std::string CliUsage()
{
    return R"(Usage: glaro-cli [options] -o OUTPUT_FOLDER INPUT_FOLDER
       glaro-cli [options] -o OUTPUT_FOLDER FILE...

Resizes every picture of INPUT_FOLDER (one argument that is a folder), or the given files (folders
among them are skipped), and writes them to OUTPUT_FOLDER as BMP or JPEG files.

Options:
  -o, --output FOLDER  output folder (with --preset, the preset's folder when left out); with
                       files and renaming on it may be left out: the first file's folder is used
  --percent P          resize both sides to P percent (default 50)
  --size WxH           resize to W x H pixels instead
  --format F           bmp, jpeg, or auto: JPEG for .jpg/.jpeg names, BMP otherwise (default)
  --quality Q          JPEG quality 0-100 (default 50)
  --prefix TEXT        put TEXT (at most 10 bytes) before each output file name
  --suffix TEXT        put TEXT after each output file name, before the extension
  --no-rename          keep the file names
  --html N             write the gallery page index.htm from templateN.html (N = 1-3), which
                       must be in the current folder
  --no-html            no gallery page
  --open               open the gallery page in the desktop's browser when done
  --preset NAME        start from the preset NAME in glaro.ini of the current folder; the
                       other options override its values (glaro.ini is only read)
  --yes                create a missing output folder without asking
  -h, --help           show this text

Without --preset, the run starts from the defaults with the gallery and renaming off.
Ctrl-C stops after the current picture.
Every file that failed is listed on stderr as "name: reason".
Exit status: 0 every picture asked for was converted; 1 some failed (or the gallery page
could not be written completely); 2 the run did not start (a check failed, the input folder
is missing, or the arguments are wrong); 130 stopped by Ctrl-C.
)";
}
