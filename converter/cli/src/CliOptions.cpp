// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include "converter/NamePattern.h"
#include "converter/OutputVariant.h"
#include "converter/RunSettings.h"
#include "imaging/PictureFormats.h"
#include "store/FilePath.h"
#include "store/Presets.h"
#include "store/SettingsHome.h"

namespace {

// Turns the arguments of glaro-cli into the settings of one run. ReadOptions has Qt split the
// arguments and stores the checked values in Overrides, and CheckConflicts refuses options that
// contradict each other. ParseCliOptions then starts from a preset or the defaults, lays the
// overrides on with Apply, checks the merged settings and decides between a gallery page from
// reports, a list of files, a folder or single files. The steps stop at the first problem, with
// its text in strError. That string must be empty at the start, because several checks return
// whether it still is.
constexpr std::size_t kAddedTextLimit = 10;  // as the window's edit accepts
// The number is also written out in the help text of --shard and in its error message; change all
// three together.
constexpr int kMaxShards = 65536;

// What the command line says; unset values keep the preset's (or the defaults').
struct Overrides {
    // An empty optional means "not given", which differs from an option given with an empty text:
    // the latter still replaces the preset's value.
    std::optional<std::string> strPreset;
    std::optional<std::string> strOutput;
    std::optional<int> nPercent;
    std::optional<std::pair<int, int>> size;
    std::optional<std::pair<int, int>> fit;
    // A plain flag has no "off" form, so false means "not given". Apply acts on true alone, and a
    // no-enlarge setting of the preset stays on without the flag.
    bool bNoEnlarge = false;
    bool bNoOrient = false;
    bool bFast = false;
    bool bRecursive = false;
    // The place in overwrite, skip, number: 0, 1 or 2. A word that is not among them ends the
    // parsing.
    std::optional<int> nExisting;
    std::optional<OutputFormat> format;
    std::optional<int> nQuality;
    bool bLossless = false;
    std::optional<int> nEffort;
    std::optional<int> nChroma;
    std::optional<int> nDepth;
    bool bJpegProgressive = false;
    bool bJpegOptimize = false;
    // The colour as one number, 0xRRGGBB.
    std::optional<std::uint32_t> nBackground;
    // Bytes, with the K or M already multiplied in.
    std::optional<std::uint64_t> nMaxBytes;
    std::optional<ConvertSettings::Colour> colour;
    std::optional<MetadataMode> metadata;
    bool bKeepTime = false;
    std::optional<std::string> strPrefix;
    std::optional<std::string> strSuffix;
    std::optional<std::string> strNamePattern;
    std::vector<OutputVariant> vecVariants;  // --variant, in order; none: the preset's
    bool bNoRename = false;
    std::optional<int> nTemplate;
    bool bNoHtml = false;
    bool bOpen = false;
    std::optional<int> nJobs;
    bool bDryRun = false;
    // A path, or "-" for standard input.
    std::optional<std::string> strFilesFrom;
    bool bNulSeparated = false;
    std::optional<std::string> strReport;
    std::optional<std::pair<int, int>> shard;  // index from 0, count
    // The values of the option itself; ParseCliOptions adds the reports given as plain arguments
    // behind them.
    std::vector<std::string> vecGalleryFrom;
};

// The place of strValue among the choices, or -1.
int ChoiceIndex(const std::string& strValue, std::initializer_list<const char*> choices)
{
    // Compares contents, as one side is a std::string. The iterators of an initializer_list are
    // plain pointers, so the difference below is the place: "skip" among overwrite, skip, number
    // gives 1.
    const auto* pFound = std::find_if(
        choices.begin(), choices.end(), [&](const char* psz) { return strValue == psz; });
    return pFound == choices.end() ? -1 : static_cast<int>(pFound - choices.begin());
}

// --format's value: "auto", or the name (or an extension) of a format of the table that glaro
// writes.
std::optional<OutputFormat> FormatChoice(const std::string& strValue)
{
    // "auto" and "same" are rules for choosing a format, so they are answered before the table is
    // asked.
    if (strValue == "auto")
        return OutputFormat::Auto();
    if (strValue == "same")
        return OutputFormat::Same();
    const FormatEntry* pEntry = FormatByName(strValue.c_str());
    // An entry without a Write function belongs to a format that can be named but not written. It
    // is refused in the same way as an unknown name.
    if (pEntry == nullptr || pEntry->Write == nullptr)
        return std::nullopt;
    return OutputFormat::Of(pEntry->format);
}

// The names of the formats glaro writes, in alphabetical order, separated by commas.
std::string WritableFormatNames()
{
    // Built from the table instead of a fixed text, so that the error message for --format follows
    // the table when a writer is added or removed.
    std::vector<std::string> vecNames;
    for (const FormatEntry& entry : PictureFormats())
        if (entry.Write != nullptr)
            vecNames.emplace_back(entry.pszName);
    std::sort(vecNames.begin(), vecNames.end());
    std::string strNames;
    for (const std::string& strName : vecNames)
        strNames += (strNames.empty() ? "" : ", ") + strName;
    return strNames;
}

// The whole text must be the number: "40x" is refused because the reading stops at the x, and so
// are "", " 5" and "+5". "-5" is accepted, so callers check their own range. A value too large for
// int fails. On false, nValue may already have changed, as it has with "40x".
bool ParseInt(const std::string& strText, int& nValue)
{
    const char* pFirst = strText.data();
    const char* pLast = pFirst + strText.size();
    const auto [pEnd, ec] = std::from_chars(pFirst, pLast, nValue);
    return ec == std::errc() && pEnd == pLast && pFirst != pLast;
}

// Splits at the first small x: "400x300" gives 400 and 300, while "400x300x2" fails because
// "300x2" is no number. Signs and ranges are not looked at here: "0x-4" passes and is refused
// later by CheckSize.
bool ParseSize(const std::string& strText, std::pair<int, int>& size)
{
    const std::size_t nX = strText.find('x');
    return nX != std::string::npos && ParseInt(strText.substr(0, nX), size.first)
        && ParseInt(strText.substr(nX + 1), size.second);
}

// A byte count: digits, then K (KiB) or M (MiB) or nothing; from 1 to 2^40.
bool ParseByteCount(const std::string& strText, std::uint64_t& nBytes)
{
    std::string strDigits = strText;
    std::uint64_t nUnit = 1;
    // The unit letter is taken off first, so that the rest has to be digits alone. "K" by itself
    // leaves an empty text and is refused below.
    if (!strDigits.empty() && (strDigits.back() == 'K' || strDigits.back() == 'k')) {
        nUnit = 1024;
        strDigits.pop_back();
    } else if (!strDigits.empty() && (strDigits.back() == 'M' || strDigits.back() == 'm')) {
        nUnit = 1024 * 1024;
        strDigits.pop_back();
    }
    // Unsigned, so from_chars accepts no minus sign and "-1" fails instead of turning into a huge
    // count.
    std::uint64_t nValue = 0;
    const char* pEnd = strDigits.data() + strDigits.size();
    const auto [ptr, ec] = std::from_chars(strDigits.data(), pEnd, nValue);
    // The limit is divided by the unit rather than the value multiplied first, so the product
    // below cannot overflow: with M, values up to 1048576 pass. "300K" becomes 300 * 1024 = 307200
    // bytes.
    if (strDigits.empty() || ec != std::errc() || ptr != pEnd || nValue == 0
        || nValue > (std::uint64_t{1} << 40) / nUnit)
        return false;
    nBytes = nValue * nUnit;
    return true;
}

// The limit counts bytes, not characters: with UTF-8 arguments a Japanese character usually takes
// three, so three of them fit and four do not. The 10 in the message is written out and has to
// follow kAddedTextLimit.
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

// Arguments are bytes (file names need not be UTF-8): each byte goes to the parser as the
// character of the same number, and values come back byte for byte.
QString FromBytes(const std::string& strBytes)
{
    return QString::fromLatin1(strBytes.data(), static_cast<qsizetype>(strBytes.size()));
}

// The way back from FromBytes, exact because the characters made there are all below 256: byte E9
// becomes the character E9 and then byte E9 again. Text with other characters would not survive
// this.
std::string ToBytes(const QString& strText)
{
    return strText.toLatin1().toStdString();
}

// Every option of glaro-cli, with its help line. Names are written here only.
struct CliParser {
    QCommandLineParser parser;
    // Two names for one option: -o and --output set the same value.
    QCommandLineOption output{{"o", "output"},
        "output folder (with --preset, the preset's folder when left out); with files and "
        "renaming on it may be left out: the first file's folder is used",
        "FOLDER"};
    QCommandLineOption percent{"percent", "resize both sides to P percent (default 50)", "P"};
    QCommandLineOption size{"size", "resize to W x H pixels instead", "WxH"};
    QCommandLineOption fit{"fit",
        "resize to fit inside W x H pixels keeping the shape: the side that meets the box takes "
        "its size, the other is rounded to the nearest pixel (halves up)",
        "WxH"};
    QCommandLineOption noEnlarge{"no-enlarge", "with --fit: a picture that fits keeps its size"};
    QCommandLineOption noOrient{
        "no-orient", "keep photos as stored instead of turning them upright by their EXIF tag"};
    QCommandLineOption fast{"fast",
        "reduce JPEG photos on the fast road: decoded at 1/2, 1/4 or 1/8 of their size where the "
        "target is at most half of that, then averaged; the outputs differ slightly from the "
        "default exact road"};
    // The formats listed here are help text alone. What is accepted is decided by the format
    // table, through FormatChoice.
    QCommandLineOption format{"format",
        "the output format: bmp, jpeg, png, webp, avif, heic, jxl or tiff; auto: JPEG for "
        ".jpg/.jpeg names, BMP otherwise (default); same: each picture's own format where glaro "
        "writes it, else JPEG; the output name gets the format's usual extension",
        "F"};
    QCommandLineOption quality{
        "quality", "quality 0-100 of every lossy format, on its own scale (default 50)", "Q"};
    QCommandLineOption lossless{"lossless", "WebP, AVIF, HEIC and JPEG XL without loss"};
    QCommandLineOption effort{"effort",
        "0-9, fast to small, mapped to each encoder's own scale (default: each writer's own; "
        "AVIF fast)",
        "N"};
    QCommandLineOption chroma{
        "chroma", "colour subsampling of JPEG, AVIF and HEIC (default 420)", "420|422|444"};
    QCommandLineOption depth{"depth",
        "bits per sample: 16-bit pictures stay 16-bit in PNG, TIFF, JPEG XL and AVIF unless 8 "
        "is asked",
        "8|16"};
    QCommandLineOption colour{"colour",
        "convert (default): a picture described by a colour profile is converted to sRGB; keep: "
        "the pixels as they are, the profile embedded where the format has a place for it",
        "convert|keep"};
    QCommandLineOption metadata{"metadata",
        "the EXIF, XMP and IPTC written, made true of the new file: all, no-location (default: "
        "GPS and location fields go) or none",
        "all|no-location|none"};
    QCommandLineOption keepTime{"keep-time", "each output gets its source's modification time"};
    QCommandLineOption jpegProgressive{"jpeg-progressive", "progressive JPEG files"};
    QCommandLineOption jpegOptimize{"jpeg-optimize", "JPEG files with optimized Huffman tables"};
    QCommandLineOption background{"background",
        "the colour transparent parts are laid on for BMP and JPEG (default FFFFFF, white)",
        "RRGGBB"};
    QCommandLineOption maxBytes{"max-bytes",
        "write each file in at most N bytes (K: KiB, M: MiB): a lossy format at the highest "
        "quality that fits, found in a few encodes; a picture that does not fit fails",
        "N[K|M]"};
    QCommandLineOption prefix{
        "prefix", "put TEXT (at most 10 bytes) before each output file name", "TEXT"};
    QCommandLineOption suffix{
        "suffix", "put TEXT after each output file name, before the extension", "TEXT"};
    QCommandLineOption noRename{"no-rename", "keep the file names"};
    QCommandLineOption name{"name",
        "name each output by PATTERN (in place of the prefix or suffix): {name}, {ext}, {w}, {h}, "
        "{variant}, {n}, {n:4}, {date:FORMAT} (strftime; when taken, else the file's time), "
        "{camera}; a '/' makes folders below the output folder",
        "PATTERN"};
    QCommandLineOption variant{"variant",
        "make one more output of each picture from the same decode (repeatable; in place of the "
        "preset's): SPEC is comma-separated percent=P, size=WxH, fit=WxH, no-enlarge, "
        "format=NAME, quality=Q, suffix=TEXT, folder=PATH; what it leaves out is the run's",
        "SPEC"};
    QCommandLineOption html{"html",
        "write the gallery page index.htm from templateN.html (N = 1-4; 4: each picture's outputs "
        "as a srcset), which must be in the "
        "current folder",
        "N"};
    QCommandLineOption noHtml{"no-html", "no gallery page"};
    QCommandLineOption open{"open", "open the gallery page in the desktop's browser when done"};
    QCommandLineOption preset{"preset",
        "start from the preset NAME in glaro.ini of the current folder, with its settings from "
        "glaro-extra.ini beside it; the other options override its values (both files are only "
        "read)",
        "NAME"};
    QCommandLineOption recursive{"recursive",
        "with an input folder, convert the pictures of its folders too, each into the same "
        "folder below the output folder (hidden folders, links to folders and the output "
        "folder are not entered)"};
    QCommandLineOption existing{"existing",
        "an output file that exists before the run: overwrite it (default), skip the picture, "
        "or number the new name (\"name (2).jpg\")",
        "overwrite|skip|number"};
    QCommandLineOption dryRun{"dry-run",
        "print what each picture would give (write, overwrite, skip, or fail with the reason) "
        "and write nothing"};
    QCommandLineOption filesFrom{"files-from",
        "convert the files listed in FILE (- for standard input), one path per line (empty "
        "lines ignored), as if given as FILE... arguments; no INPUT arguments then",
        "FILE"};
    // The name is the digit 0, so it is typed as -0. It needs --files-from, which CheckConflicts
    // makes sure of.
    QCommandLineOption nul{"0", "the --files-from list is separated by NUL bytes, not lines"};
    QCommandLineOption report{"report",
        "write one JSON object per picture to FILE (- for standard output; JSON Lines): "
        "source, output, outcome, "
        "reason, bytes, milliseconds, and what --gallery-from needs: position, source_path, "
        "source_bytes, source_modified, output_below",
        "FILE"};
    QCommandLineOption shard{"shard",
        "convert only shard I of N (0 <= I < N <= 65536): the pictures whose path hashes to I; "
        "the N shards together write what one run writes",
        "I/N"};
    QCommandLineOption galleryFrom{"gallery-from",
        "convert nothing: write the gallery page (--html N) of OUTPUT_FOLDER from the --report "
        "files of a run's shards, the page one run writes; REPORT may be given again, and "
        "further REPORT files may follow as arguments",
        "REPORT"};
    QCommandLineOption yes{"yes", "create a missing output folder without asking"};
    // The range in this text is written out, while ReadOptions checks against kMaxRunJobs; the two
    // have to be kept alike.
    QCommandLineOption jobs{
        "jobs", "convert N pictures at once, 1-256 (default: one per processor core)", "N"};
    QCommandLineOption quiet{{"q", "quiet"},
        "write no progress and no closing line on stderr (failures and questions are still "
        "written)"};
    // A plain option like the others: parsing just records it, and the caller learns of it through
    // CliOptions. The same holds for --version.
    QCommandLineOption help{{"h", "help"}, "show this text"};
    QCommandLineOption version{"version", "show the program's name and version"};

    CliParser()
    {
        // "-xyz" is one option name, as "--xyz" is, never three single-letter options.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        // An option has to be in this list to be recognised; a member that is declared but not
        // added would be reported as unknown when typed. The help text shows the options in this
        // order.
        parser.addOptions({output, percent, size, fit, noEnlarge, noOrient, fast, format, quality,
            lossless, effort, chroma, depth, jpegProgressive, jpegOptimize, background, maxBytes,
            colour, metadata, keepTime, prefix, suffix, noRename, name, variant, html, noHtml, open,
            recursive, existing, dryRun, filesFrom, nul, report, shard, galleryFrom, preset, yes,
            jobs, quiet, help, version});
        parser.addPositionalArgument("INPUT", "an input folder, or picture files", "INPUT...");
    }
};

// The argument as typed for an option name the parser did not know.
std::string TypedOption(const std::vector<std::string>& vecArgs, const std::string& strName)
{
    // Qt reports an unknown name without its dashes and value, so the argument is searched for
    // again to quote it in full. For "--colr=keep" two dashes are skipped and the text before '='
    // is "colr", which matches. Without a '=' the rest of the argument is compared.
    for (const std::string& strArg : vecArgs) {
        // What follows "--" is an input, even if it begins with a dash.
        if (strArg == "--")
            break;
        const std::size_t nDashes = strArg.starts_with("--") ? 2 : 1;
        // The length test leaves out a lone "-", which is an argument and not an option name.
        if (strArg.size() > nDashes && strArg[0] == '-'
            && strArg.substr(nDashes, strArg.find('=') - nDashes) == strName)
            return strArg;
    }
    // Used when no argument matches, so that the message still names something.
    return "-" + strName;
}

// The argument as typed for a flag that was given a value with '=': the first that starts with
// strFlag and '='.
std::string TypedValue(const std::vector<std::string>& vecArgs, const std::string& strFlag)
{
    for (const std::string& strArg : vecArgs) {
        // strFlag has to come with its dashes: "--yes" finds "--yes=1". The '=' in the comparison
        // keeps a longer option that begins with the same letters from matching.
        if (strArg.starts_with(strFlag + "="))
            return strArg;
    }
    return strFlag;
}

// Every value given for the option (the last one counts); false with strError at the first one
// that check refuses.
template <typename TCheck>
bool EachValue(const QCommandLineParser& parser, const QCommandLineOption& option, TCheck check)
{
    // No values at all give true, so an option that was not typed passes without check being
    // called. Since check stores what it accepts, a later value replaces an earlier one, except
    // where check appends, as for --variant.
    const QStringList listValues = parser.values(option);
    return std::all_of(listValues.begin(), listValues.end(),
        [&](const QString& strValue) { return check(ToBytes(strValue)); });
}

bool ReadOptions(const std::vector<std::string>& vecArgs, Overrides& ov, CliOptions& options,
    std::string& strError)
{
    CliParser cli;
    // Qt takes the first entry of the list as the program's name and skips it. Without this entry
    // the first real argument would be lost.
    QStringList listArgs{QStringLiteral("glaro-cli")};
    for (const std::string& strArg : vecArgs)
        listArgs << FromBytes(strArg);
    QCommandLineParser& parser = cli.parser;
    // parse() neither prints nor exits on an error, so the message can be worded here and returned
    // to the caller.
    if (!parser.parse(listArgs)) {
        const QStringList listUnknown = parser.unknownOptionNames();
        if (!listUnknown.isEmpty())
            strError = "unknown option " + TypedOption(vecArgs, ToBytes(listUnknown.front()));
        else if (!vecArgs.empty() && parser.errorText().startsWith(QStringLiteral("Missing value")))
            strError = vecArgs.back() + " needs a value";  // only the last argument lacks one
        else if (const QString strText = parser.errorText();
                 strText.startsWith(QStringLiteral("Unexpected value after '")))
            // A flag given a value ("--yes=1") is no option glaro-cli knows.
            strError = "unknown option "
                + TypedValue(vecArgs, ToBytes(strText.section(QLatin1Char('\''), 1, -2)));
        else
            strError = parser.errorText().toStdString();
        return false;
    }
    // At this point it is open what the arguments are. ParseCliOptions later takes them as a
    // folder, as files or as further reports.
    for (const QString& strInput : parser.positionalArguments())
        options.vecInputs.push_back(ToBytes(strInput));
    // Help and version do not cut the reading short: a bad value in the same command line still
    // makes this function fail.
    options.bHelp = parser.isSet(cli.help);
    options.bVersion = parser.isSet(cli.version);
    options.bQuiet = parser.isSet(cli.quiet);
    options.bYes = parser.isSet(cli.yes);
    ov.bNoRename = parser.isSet(cli.noRename);
    ov.bNoHtml = parser.isSet(cli.noHtml);
    ov.bOpen = parser.isSet(cli.open);
    ov.bNoEnlarge = parser.isSet(cli.noEnlarge);
    ov.bNoOrient = parser.isSet(cli.noOrient);
    ov.bLossless = parser.isSet(cli.lossless);
    ov.bKeepTime = parser.isSet(cli.keepTime);
    ov.bJpegProgressive = parser.isSet(cli.jpegProgressive);
    ov.bJpegOptimize = parser.isSet(cli.jpegOptimize);
    ov.bFast = parser.isSet(cli.fast);
    ov.bRecursive = parser.isSet(cli.recursive);
    ov.bDryRun = parser.isSet(cli.dryRun);
    ov.bNulSeparated = parser.isSet(cli.nul);

    // Leaves the optional empty when the option was not typed, so that Apply can keep the preset's
    // value. Of several values Qt returns the last one.
    const auto text = [&](const QCommandLineOption& option, std::optional<std::string>& value) {
        if (parser.isSet(option))
            value = ToBytes(parser.value(option));
    };
    text(cli.output, ov.strOutput);
    text(cli.preset, ov.strPreset);
    text(cli.filesFrom, ov.strFilesFrom);
    text(cli.report, ov.strReport);
    // All values are kept here, in the order typed, because --gallery-from may be repeated.
    for (const QString& strReport : parser.values(cli.galleryFrom))
        ov.vecGalleryFrom.push_back(ToBytes(strReport));

    // Working space shared by the checks below. It is copied into Overrides after a check has
    // passed, so a value left over from an earlier option does no harm.
    int nValue = 0;
    // A chain of checks joined with &&: the first refusal ends it, so strError holds one message.
    // The order of the chain, not that of the command line, decides which of two wrong options is
    // named.
    const bool bValuesGood = EachValue(parser, cli.percent, [&](const std::string& strValue) {
        if (!ParseInt(strValue, nValue)) {
            strError = "--percent takes a whole number";
            return false;
        }
        // No range check yet. CheckSize tests the merged settings, so that a percentage from a
        // preset meets the same limits.
        ov.nPercent = nValue;
        return true;
    }) && EachValue(parser, cli.size, [&](const std::string& strValue) {
        // The same for --size and --fit: the form is checked here and the range later, by
        // CheckSize.
        std::pair<int, int> size;
        if (!ParseSize(strValue, size)) {
            strError = "--size takes WIDTHxHEIGHT, e.g. 400x300";
            return false;
        }
        ov.size = size;
        return true;
    }) && EachValue(parser, cli.fit, [&](const std::string& strValue) {
        std::pair<int, int> size;
        if (!ParseSize(strValue, size)) {
            strError = "--fit takes WIDTHxHEIGHT, e.g. 800x600";
            return false;
        }
        ov.fit = size;
        return true;
    }) && EachValue(parser, cli.existing, [&](const std::string& strValue) {
        // Stored before it is tested. That is enough because a refused value makes ReadOptions
        // fail, and ParseCliOptions then does not go on to Apply.
        ov.nExisting = ChoiceIndex(strValue, {"overwrite", "skip", "number"});
        if (*ov.nExisting < 0) {
            strError = "--existing takes overwrite, skip or number";
            return false;
        }
        return true;
    }) && EachValue(parser, cli.format, [&](const std::string& strValue) {
        ov.format = FormatChoice(strValue);
        if (!ov.format) {
            strError = "--format takes " + WritableFormatNames() + ", auto or same";
            return false;
        }
        return true;
    }) && EachValue(parser, cli.quality, [&](const std::string& strValue) {
        if (!ParseInt(strValue, nValue) || nValue < 0 || nValue > 100) {
            strError = "--quality takes a whole number from 0 to 100";
            return false;
        }
        ov.nQuality = nValue;
        return true;
    }) && EachValue(parser, cli.effort, [&](const std::string& strValue) {
        if (!ParseInt(strValue, nValue) || nValue < 0 || nValue > 9) {
            strError = "--effort takes a whole number from 0 to 9";
            return false;
        }
        ov.nEffort = nValue;
        return true;
    }) && EachValue(parser, cli.chroma, [&](const std::string& strValue) {
        const int nChoice = ChoiceIndex(strValue, {"420", "422", "444"});
        if (nChoice < 0) {
            strError = "--chroma takes 420, 422 or 444";
            return false;
        }
        ov.nChroma = 420 + 2 * nChoice;
        return true;
    }) && EachValue(parser, cli.depth, [&](const std::string& strValue) {
        const int nChoice = ChoiceIndex(strValue, {"8", "16"});
        if (nChoice < 0) {
            strError = "--depth takes 8 or 16";
            return false;
        }
        ov.nDepth = nChoice == 0 ? 8 : 16;
        return true;
    }) && EachValue(parser, cli.colour, [&](const std::string& strValue) {
        const int nChoice = ChoiceIndex(strValue, {"convert", "keep"});
        if (nChoice < 0) {
            strError = "--colour takes convert or keep";
            return false;
        }
        ov.colour = nChoice == 0 ? ConvertSettings::Colour::Convert : ConvertSettings::Colour::Keep;
        return true;
    }) && EachValue(parser, cli.metadata, [&](const std::string& strValue) {
        const int nChoice = ChoiceIndex(strValue, {"all", "no-location", "none"});
        if (nChoice < 0) {
            strError = "--metadata takes all, no-location or none";
            return false;
        }
        ov.metadata = nChoice == 0 ? MetadataMode::All
            : nChoice == 1         ? MetadataMode::NoLocation
                                   : MetadataMode::None;
        return true;
    }) && EachValue(parser, cli.background, [&](const std::string& strValue) {
        std::uint32_t nColour = 0;
        const char* pEnd = strValue.data() + strValue.size();
        // Read in base 16: "FF8000" gives 0xFF8000.
        const auto [pNext, ec] = std::from_chars(strValue.data(), pEnd, nColour, 16);
        // Exactly six digits are required, so the short form "FFF" is refused rather than read as
        // 0x000FFF. The cast below is needed because isxdigit must not be given a negative value,
        // which a byte above 0x7F can be as a char.
        if (strValue.size() != 6 || ec != std::errc() || pNext != pEnd
            || !std::all_of(strValue.begin(), strValue.end(),
                [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
            strError = "--background takes six hexadecimal digits RRGGBB, e.g. FFFFFF";
            return false;
        }
        ov.nBackground = nColour;
        return true;
    }) && EachValue(parser, cli.maxBytes, [&](const std::string& strValue) {
        std::uint64_t nBytes = 0;
        if (!ParseByteCount(strValue, nBytes)) {
            strError = "--max-bytes takes a byte count N, NK or NM, e.g. 300K";
            return false;
        }
        ov.nMaxBytes = nBytes;
        return true;
    }) && EachValue(parser, cli.prefix, [&](const std::string& strValue) {
        // CheckAddedText writes the error itself and needs the option's name for it, so --prefix
        // and --suffix share one check with two names.
        ov.strPrefix = strValue;
        return CheckAddedText("--prefix", strValue, strError);
    }) && EachValue(parser, cli.suffix, [&](const std::string& strValue) {
        ov.strSuffix = strValue;
        return CheckAddedText("--suffix", strValue, strError);
    }) && EachValue(parser, cli.name, [&](const std::string& strValue) {
        ov.strNamePattern = strValue;
        if (!IsNamePattern(strValue)) {
            strError = "--name takes a pattern of text and {name}, {ext}, {w}, {h}, {variant}, "
                       "{n}, {n:D}, {date:FORMAT} and {camera}, not "
                + strValue;
            return false;
        }
        return true;
    }) && EachValue(parser, cli.variant, [&](const std::string& strValue) {
        // A new one for each SPEC, so that nothing of one variant carries over into the next.
        OutputVariant parsed;
        std::string strWhy;
        if (!ParseVariantSpec(strValue, parsed, strWhy)) {
            strError = "--variant " + strValue + ": " + strWhy;
            return false;
        }
        // Repeating the option adds an output, where other repeated options replace their value.
        ov.vecVariants.push_back(std::move(parsed));
        return true;
    }) && EachValue(parser, cli.html, [&](const std::string& strValue) {
        // The same range that CheckChoices applies to a number from a preset.
        if (!ParseInt(strValue, nValue) || nValue < 1 || nValue > 4) {
            strError = "--html takes a template number from 1 to 4";
            return false;
        }
        ov.nTemplate = nValue;
        return true;
    }) && EachValue(parser, cli.jobs, [&](const std::string& strValue) {
        if (!ParseInt(strValue, nValue) || nValue < 1 || nValue > kMaxRunJobs) {
            strError = "--jobs takes a whole number from 1 to " + std::to_string(kMaxRunJobs);
            return false;
        }
        ov.nJobs = nValue;
        return true;
    }) && EachValue(parser, cli.shard, [&](const std::string& strValue) {
        std::pair<int, int> shard;
        // Both numbers have to be read before they are compared. The index counts from 0 and stays
        // below the count: "3/4" is the last of four shards and "4/4" is refused.
        const std::size_t nSlash = strValue.find('/');
        if (nSlash == std::string::npos || !ParseInt(strValue.substr(0, nSlash), shard.first)
            || !ParseInt(strValue.substr(nSlash + 1), shard.second) || shard.second < 1
            || shard.second > kMaxShards || shard.first < 0 || shard.first >= shard.second) {
            strError = "--shard takes I/N with 0 <= I < N <= 65536, e.g. 0/4";
            return false;
        }
        ov.shard = shard;
        return true;
    });
    return bValuesGood;
}

// Compares options with options, before a preset is read: --size beside a preset that uses a
// percentage is no conflict, it replaces it. The first conflict in this order is the one reported.
bool CheckConflicts(const Overrides& ov, std::string& strError)
{
    if ((ov.nPercent && ov.size) || (ov.nPercent && ov.fit) || (ov.size && ov.fit))
        strError = "--percent, --size and --fit exclude each other";
    else if (ov.strPrefix && ov.strSuffix)
        strError = "--prefix and --suffix exclude each other";
    else if (ov.bNoRename && (ov.strPrefix || ov.strSuffix))
        strError = "--no-rename excludes --prefix and --suffix";
    else if (ov.bNoHtml && (ov.nTemplate || ov.bOpen))
        strError = "--no-html excludes --html and --open";
    else if (ov.bNulSeparated && !ov.strFilesFrom)
        strError = "-0 needs --files-from";
    else if (ov.strReport && ov.bDryRun)
        strError = "--dry-run excludes --report";
    else if (!ov.vecGalleryFrom.empty()
        && (ov.strFilesFrom || ov.strReport || ov.shard || ov.bDryRun))
        strError = "--gallery-from excludes --files-from, --report, --shard and --dry-run";
    return strError.empty();
}

// Changes just the settings whose option was given, so the settings must already hold the preset
// or the defaults. Running it before those are loaded would lose the command line.
void Apply(const Overrides& ov, ConvertSettings& settings)
{
    if (ov.strOutput)
        settings.strOutputFolder = *ov.strOutput;
    // CheckConflicts lets at most one of --percent, --size and --fit through, so the order of the
    // three blocks does not matter. Each sets the mode along with its numbers, as the mode decides
    // which numbers CheckSize looks at.
    if (ov.nPercent) {
        settings.sizeMode = SizeMode::ByPercent;
        settings.nPercent = *ov.nPercent;
    }
    if (ov.size) {
        settings.sizeMode = SizeMode::ToSize;
        settings.nWidth = ov.size->first;
        settings.nHeight = ov.size->second;
    }
    if (ov.fit) {
        settings.sizeMode = SizeMode::ToFit;
        settings.nWidth = ov.fit->first;
        settings.nHeight = ov.fit->second;
    }
    if (ov.bNoEnlarge)
        settings.bNoEnlarge = true;
    if (ov.bNoOrient)
        settings.bOrient = false;
    if (ov.bFast)
        settings.bFast = true;
    if (ov.bRecursive)
        settings.bRecursive = true;
    if (ov.nExisting)
        settings.nExisting = *ov.nExisting;
    if (ov.format) {
        settings.format = *ov.format;
        // A preset may have left a format number that is not known. Choosing a format replaces it,
        // and without this reset CheckChoices would still refuse the run.
        settings.unknownFormat.reset();
    }
    if (ov.nQuality)
        settings.nQuality = *ov.nQuality;
    WriteOptions& options = settings.writeOptions;
    if (ov.bLossless)
        options.bLossless = true;
    if (ov.nEffort)
        options.nEffort = *ov.nEffort;
    if (ov.nChroma)
        options.nChroma = *ov.nChroma;
    if (ov.nDepth)
        options.nDepth = *ov.nDepth;
    if (ov.bJpegProgressive)
        options.bJpegProgressive = true;
    if (ov.bJpegOptimize)
        options.bJpegOptimize = true;
    if (ov.nBackground)
        options.nBackground = *ov.nBackground;
    if (ov.nMaxBytes)
        settings.nMaxBytes = *ov.nMaxBytes;
    if (ov.colour)
        settings.colour = *ov.colour;
    if (ov.metadata)
        settings.metadata = *ov.metadata;
    if (ov.bKeepTime)
        settings.bKeepTime = true;
    // Giving either text turns renaming on, even if the preset had it off. Position 0 is the
    // prefix and 1 the suffix; the two options cannot be present together, so one text field is
    // enough.
    if (ov.strPrefix || ov.strSuffix) {
        settings.bRename = true;
        settings.nPosition = ov.strPrefix ? 0 : 1;
        settings.strAddedText = ov.strPrefix ? *ov.strPrefix : *ov.strSuffix;
    }
    if (ov.bNoRename)
        settings.bRename = false;
    if (ov.strNamePattern)
        settings.strNamePattern = *ov.strNamePattern;
    // Replaces the preset's list as a whole; the two lists are not merged.
    if (!ov.vecVariants.empty())
        settings.vecVariants = ov.vecVariants;
    // Naming a template also asks for the page, which is off in a run without a preset.
    if (ov.nTemplate) {
        settings.bMakeHtml = true;
        settings.nTemplate = *ov.nTemplate;
    }
    // With --html excluded by CheckConflicts, this turns off a page that the preset asked for.
    if (ov.bNoHtml)
        settings.bMakeHtml = false;
    if (ov.bOpen)
        settings.bOpenAfter = true;
    if (ov.nJobs)
        settings.nJobs = *ov.nJobs;
    if (ov.bDryRun)
        settings.bDryRun = true;
    if (ov.shard) {
        settings.nShardIndex = ov.shard->first;
        settings.nShardCount = ov.shard->second;
    }
}

// Lets unique_ptr close the file on every way out of ReadFileList. unique_ptr does not call it for
// a null pointer, so fclose gets an open file.
struct FileCloser {
    void operator()(std::FILE* pFile) const { (void)std::fclose(pFile); }
};

// The paths of a --files-from list: lines (a final line end optional, a carriage return before
// it kept as part of the name, empty lines left out) or NUL-separated names (empty ones left out
// too). False with strError when the list cannot be read.
bool ReadFileList(const std::string& strList, bool bNulSeparated,
    std::vector<std::string>& vecPaths, std::string& strError)
{
    // Stays empty for standard input, so that stdin is read but not closed here.
    std::unique_ptr<std::FILE, FileCloser> pOwned;
    std::FILE* pFile = stdin;
    if (strList != "-") {
        pOwned.reset(std::fopen(strList.c_str(), "rb"));
        pFile = pOwned.get();
    }
    if (pFile == nullptr) {
        strError = "cannot open the list " + strList;
        return false;
    }
    const char chEnd = bNulSeparated ? '\0' : '\n';
    std::string strPath;
    // An int, because EOF has to differ from every byte; in a char, the byte 0xFF could end the
    // list early.
    int ch = 0;
    while ((ch = std::fgetc(pFile)) != EOF) {
        if (static_cast<char>(ch) != chEnd) {
            strPath += static_cast<char>(ch);
        } else if (!strPath.empty()) {
            vecPaths.push_back(std::move(strPath));
            // A string that was moved from has no promised content, so it is emptied before the
            // next path is collected.
            strPath.clear();
        }
    }
    // fgetc returns EOF both at the end and on a read error, and ferror tells them apart. Without
    // the test a list that broke off would pass as a shorter one.
    if (std::ferror(pFile) != 0) {
        strError = "cannot read the list " + strList;
        return false;
    }
    // The last path has no separator behind it when the file lacks a final line end. "a.jpg", an
    // empty line and "b.jpg" without a line end give two paths.
    if (!strPath.empty())
        vecPaths.push_back(std::move(strPath));
    return true;
}

// A single argument that does not exist is meant as a folder when it ends with '/' or its last
// part has no extension; the run then reports the folder as missing.
bool LooksLikeMissingFolder(const std::string& strPath)
{
    struct stat st {};
    // lstat looks at the entry itself, so a link whose target is gone still counts as existing and
    // is not taken for a missing folder.
    if (lstat(strPath.c_str(), &st) == 0)
        return false;
    if (!strPath.empty() && strPath.back() == '/')
        return true;
    const std::size_t nSlash = strPath.rfind('/');
    const std::string strLast = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    // Just the part after the last slash counts: "a.b/photos" is taken as a folder, "photos/x.jpg"
    // as a file. A name such as ".hidden" has a dot and is taken as a file too.
    return strLast.find('.') == std::string::npos;
}

// The limit is written out again in the message of CheckSize, so change both.
constexpr int kMaxPercent = 10000;

// The size the run would use must make sense: positive, and no side beyond the largest picture.
bool CheckSize(const ConvertSettings& settings, std::string& strError)
{
    // Tests the numbers of the mode in use alone; a preset that resizes by percentage may hold any
    // width and height. The size limits apply alike to an exact size and to a box to fit in.
    if (settings.sizeMode == SizeMode::ByPercent) {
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

// A preset read from a damaged or foreign glaro.ini may name a format or a template that does not
// exist; the options may override both. What is left must be one the run can use: an unknown
// format would fail every picture, a template number outside 1-4 names no template file.
bool CheckChoices(const ConvertSettings& settings, std::string& strError)
{
    // Still set just when the preset named an unknown format and --format did not replace it. The
    // template number matters only if a page is to be made, so --no-html is a way past a bad one.
    if (settings.unknownFormat)
        strError = "the format must be 0 (bmp), 1 (jpeg) or 2 (auto), not "
            + std::to_string(*settings.unknownFormat) + " (use --format)";
    else if (settings.bMakeHtml && (settings.nTemplate < 1 || settings.nTemplate > 4))
        strError = "the gallery template must be from 1 to 4, not "
            + std::to_string(settings.nTemplate) + " (use --html N or --no-html)";
    return strError.empty();
}

}  // namespace

bool ParseCliOptions(
    const std::vector<std::string>& vecArgs, CliOptions& options, std::string& strError)
{
    // Starts from fresh options, so nothing of an earlier call remains when the same object is
    // used again.
    options = CliOptions{};
    strError.clear();
    Overrides ov;
    if (!ReadOptions(vecArgs, ov, options, strError))
        return false;
    // Leaves before the conflicts and the inputs are checked, so --help works without a folder or
    // files.
    if (options.bHelp || options.bVersion)
        return true;
    if (!CheckConflicts(ov, strError))
        return false;
    if (ov.strFilesFrom && !options.vecInputs.empty()) {
        strError = "--files-from takes no INPUT arguments";
        return false;
    }
    // Inputs may come from three places: the arguments, a list, or the reports for a gallery page.
    // This refuses a command line with none of them.
    if (ov.vecGalleryFrom.empty() && !ov.strFilesFrom && options.vecInputs.empty()) {
        strError = "no input folder or files given";
        return false;
    }

    if (ov.strPreset) {
        SettingsRecord rec;
        ExtraSettings extra;
        if (!FindPreset(*ov.strPreset, rec, extra, SettingsFolder(false))) {
            strError = "no preset named \"" + *ov.strPreset + "\" in glaro.ini";
            return false;
        }
        // The preset's values are the starting point, and Apply below replaces those that were
        // also given as options.
        options.settings = RunSettingsFromRecord(rec, extra);
    } else {
        options.settings = RunSettingsFromRecord(SettingsRecord{}, ExtraSettings{});
        // The record's defaults are used except for the page, renaming and opening, which are off
        // here unless asked for. This has to stand before Apply, or it would undo --html, --prefix
        // and --open.
        options.settings.bMakeHtml = false;
        options.settings.bRename = false;
        options.settings.bOpenAfter = false;
    }
    Apply(ov, options.settings);
    // Every shard would write its own page over the same index.htm.
    if (options.settings.bMakeHtml && options.settings.nShardCount > 1) {
        strError = "--shard with more than one shard excludes the gallery page (--no-html; "
                   "write it afterwards with --gallery-from)";
        return false;
    }
    // Looks at the option, not at the merged setting: a preset that opens its page is not refused
    // when --no-html takes the page away, but typing --open without a page is.
    if (ov.bOpen && !options.settings.bMakeHtml) {
        strError = "--open needs the gallery page (--html N)";
        return false;
    }
    // Again the typed option alone. The mode is the merged one, so --no-enlarge is accepted with a
    // preset that fits pictures into a box.
    if (ov.bNoEnlarge && options.settings.sizeMode != SizeMode::ToFit) {
        strError = "--no-enlarge needs --fit (or a preset that fits)";
        return false;
    }
    // Runs after Apply, so that a bad value in a preset is no obstacle once an option has replaced
    // it.
    if (!CheckSize(options.settings, strError) || !CheckChoices(options.settings, strError))
        return false;

    if (!ov.vecGalleryFrom.empty()) {
        // The arguments are more reports; the conversion settings are those of the run whose
        // page this is, and only the output folder and the gallery's matter.
        if (!options.settings.bMakeHtml) {
            strError = "--gallery-from needs the gallery page (--html N)";
            return false;
        }
        if (options.settings.strOutputFolder.empty()) {
            strError = "--gallery-from needs the output folder (-o OUTPUT_FOLDER)";
            return false;
        }
        // The reports given with the option come first, then those given as arguments, each group
        // in the order typed.
        options.vecGalleryFrom = ov.vecGalleryFrom;
        options.vecGalleryFrom.insert(
            options.vecGalleryFrom.end(), options.vecInputs.begin(), options.vecInputs.end());
        // The arguments have become reports; left here as well, they would look like pictures to
        // convert.
        options.vecInputs.clear();
        return true;
    }
    if (ov.strReport)
        options.strReport = *ov.strReport;
    // Checked before the list is opened, so that standard input is not read for a command line
    // that will be refused.
    if (ov.strFilesFrom && ov.bRecursive) {
        strError = "--recursive needs one input folder, not a list of files";
        return false;
    }
    if (ov.strFilesFrom)  // a list run, whatever the list holds
        return ReadFileList(*ov.strFilesFrom, ov.bNulSeparated, options.vecInputs, strError);
    // One argument is a folder when it is one, or when it is missing but looks like one, so that a
    // mistyped folder is reported as a missing folder and not as a missing picture. Two or more
    // arguments are taken as files.
    options.bFolderMode = options.vecInputs.size() == 1
        && (IsFolder(options.vecInputs.front())
            || LooksLikeMissingFolder(options.vecInputs.front()));
    // Concerns the typed option; a preset's own recursive setting does not refuse a run over
    // files.
    if (ov.bRecursive && !options.bFolderMode) {
        strError = "--recursive needs one input folder, not files";
        return false;
    }
    if (options.bFolderMode) {
        // The folder moves into the settings and leaves the list of inputs, so a folder run and a
        // run over files do not both hold the path.
        options.settings.strInputFolder = options.vecInputs.front();
        options.vecInputs.clear();
    }
    return true;
}

std::string CliVersion()
{
    return std::string("glaro-cli ") + GLARO_VERSION + "\n";
}

std::string CliUsage()
{
    CliParser cli;
    // Qt's help text opens with a usage line of its own. The text from "Options:" on is kept, and
    // the usage written here takes the place of what stood before it.
    const std::string strOptions = cli.parser.helpText().toStdString();
    // If the heading is not found, for example because Qt's texts are translated, the whole help
    // text is shown. The test for npos is needed because substr would throw on it.
    const std::size_t nOptions = strOptions.find("Options:");
    return R"(Usage: glaro-cli [options] -o OUTPUT_FOLDER INPUT_FOLDER
  or:  glaro-cli [options] -o OUTPUT_FOLDER FILE...
  or:  glaro-cli --html N -o OUTPUT_FOLDER --gallery-from REPORT...

Resizes every picture of INPUT_FOLDER (one argument that is a folder), or the given files (folders
among them are skipped), and writes them to OUTPUT_FOLDER as BMP or JPEG files.

)" + (nOptions == std::string::npos ? strOptions : strOptions.substr(nOptions))
        + R"(
Without --preset, the run starts from the defaults with the gallery and renaming off; photos
are turned upright by their orientation tag unless --no-orient is given.
Ctrl-C stops after the pictures being converted.
Every file that failed is listed on stderr as "name: reason"; pictures skipped with
--existing skip are listed there too, and are not failures.
--dry-run prints one line per picture on stdout: "write: NAME -> OUTPUT", "overwrite: ...",
"skip: ..." or "fail: NAME: REASON"; its exit status is the one the run would have.
Every other run ends with one line on stderr:
  glaro-cli: converted C, skipped S, failed F in T.TTT s (R.R pictures/s)
A run in shards: run each shard with --shard I/N --report FILE and no gallery page, then
write the page once with --html N -o OUTPUT_FOLDER --gallery-from FILE... (the same
template and output folder): it converts nothing, and its page is the one a single run
writes. It fails (status 1, nothing written) when a report is damaged or cut short, when
reports of different runs are mixed, or when a converted file is missing or changed.
Exit status: 0 every picture asked for was converted; 1 some failed (or the gallery page
could not be written completely); 2 the run did not start (a check failed, the input folder
is missing, or the arguments are wrong); 130 stopped by Ctrl-C.
)";
}
