// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One conversion run: checks, enumeration, per-picture load/scale/name/save, the gallery page,
// progress with stop, and the failure report. The window (CConvertDlg::OnOK) and glaro-cli both
// gather plain settings and run this engine through an IConvertHost of their own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "converter/OutputVariant.h"
#include "gallery/Gallery.h"
#include "imaging/MetadataEdit.h"
#include "imaging/OutputPath.h"
#include "imaging/Resampler.h"
#include "store/Messages.h"

// The folders a run searches for its gallery template "template<N>.html" after the current folder,
// in this order: the user's data folder ($XDG_DATA_HOME/glaro), the installed template folder,
// the folder of the running program file.
[[nodiscard]] std::vector<std::string> TemplateFolders();

// The most pictures one run works on at once.
inline constexpr int kMaxRunJobs = 256;

// Settings of one run, as the window's controls or the command line give them.
struct ConvertSettings {
    int nWidth = 400;  // target width in pixels (size modes 1 and 2); atoi of the edit's text
    int nHeight = 300;  // target height in pixels (size modes 1 and 2)
    int nPercent = 50;  // scale in percent (size mode 0); narrowed to 16 bits by the run
    // By percentage, to width and height, or inside width x height keeping the shape (ToFit, the
    // rounding rule of FitExtents; bNoEnlarge says whether a picture that fits keeps its size,
    // so ToFitNoEnlarge is not used here).
    SizeMode sizeMode = SizeMode::ByPercent;
    bool bNoEnlarge = false;  // ToFit: a picture that fits inside keeps its size
    bool bOrient = true;  // photos are turned upright by their orientation tag before resizing
    // The fast road for reductions of JPEG photos: decoded at 1/2, 1/4 or 1/8 where the target
    // is at most half of that, then area-averaged; outputs differ slightly from the exact road.
    bool bFast = false;
    std::string strInputFolder;  // folder mode only; a leading "~" or "~/" means $HOME
    std::string strOutputFolder;  // may be empty in list mode (see the rename fallback); "~" too
    std::string strAddedText;  // added to output names when bRename is set
    bool bRename = false;
    int nPosition = 0;  // 0 before the name, 1 after it
    // The output names from a pattern of the picture's facts (NamePattern.h: "{date:%Y}/{name}"),
    // its '/' making folders below the output folder; empty: the names above (bRename ...).
    std::string strNamePattern;
    // The output format: one of the table's formats with a writer, or chosen from each name's
    // extension (OutputFormat::Auto; OutputPath.h). glaro.ini's stored values map to it through
    // OutputFormatFromStored.
    OutputFormat format = OutputFormat::Auto();
    // A stored format value that names no format (a damaged or foreign glaro.ini): names are made
    // as they are, and every picture fails to be written. glaro-cli refuses to run with it.
    std::optional<int> unknownFormat;
    int nQuality = 50;  // quality 0-100 of every lossy format, on its own scale
    // The writers' options but the quality (nQuality): lossless, effort, chroma, depth, the JPEG
    // writer's progressive and optimized coding, the background alpha is laid on for formats
    // without it. The defaults are each writer's own.
    WriteOptions writeOptions;
    // A size budget in bytes for each file written (0: none): a lossy format's file is written at
    // the highest quality whose file fits (HighestQualityWithin), any other only when it fits; a
    // picture that does not fit fails as "does not fit in N bytes" and nothing is written.
    std::uint64_t nMaxBytes = 0;
    // Colours: a picture described by a profile is converted to sRGB (untagged and sRGB pictures
    // keep every byte), or kept as it is with its profile embedded where the format has a place.
    enum class Colour : std::uint8_t { Convert, Keep } colour = Colour::Convert;
    // The metadata written (EditMetadata with the new size): all, all but where the picture was
    // taken, or none.
    MetadataMode metadata = MetadataMode::NoLocation;
    // Each output gets its source's modification time.
    bool bKeepTime = false;
    // The several outputs each picture gets, each the settings above with its own size, format,
    // quality and name; none: the one output of the settings above.
    std::vector<OutputVariant> vecVariants;
    bool bMakeHtml = false;
    int nTemplate = 1;  // gallery template number 1-4
    bool bOpenAfter = false;
    // Pictures worked on at once, up to kMaxRunJobs; 0 for one per processor core.
    int nJobs = 0;
    // Folder mode: the folders below the input folder too, mirrored below the output folder.
    bool bRecursive = false;
    // An output name that exists before the run: 0 replaced, 1 left alone (the picture is
    // skipped, and not decoded: its content is only checked to be a picture the loader reads),
    // 2 the picture is written as "name (2).ext", the first number that is free.
    int nExisting = 0;
    // Plan only: every picture is loaded and sized and its outcome told (IConvertHost::Planned),
    // but nothing is written, made or removed.
    bool bDryRun = false;
    // One shard of the run: only the pictures whose ShardOf is nShardIndex (0 to nShardCount - 1)
    // are converted and reported; the others are not written, but their claims on output names
    // are made where the run's outcome for this shard's pictures depends on them. 1 is the whole
    // run.
    int nShardIndex = 0;
    int nShardCount = 1;
    // The memory the pictures being prepared may hold together, in bytes; 0 takes it from the
    // machine (the control group's memory limit, or the available memory). A picture whose
    // estimated peak would pass it while others are being prepared waits for them; one that
    // would pass it alone fails as out of memory.
    std::uint64_t nMemoryBudget = 0;
    // Searched for the template when the current folder lacks it (tests narrow this).
    std::vector<std::string> vecTemplateFolders = TemplateFolders();
    // Tests: counts every decode of a picture the run makes, when set.
    std::atomic<std::size_t>* pDecodes = nullptr;
};

// The settings of a run of one output that makes variant: settings with the variant's size,
// format and quality where it gives them, and no variants.
[[nodiscard]] ConvertSettings VariantSettings(
    const ConvertSettings& settings, const OutputVariant& variant);

// What a run would do with one picture (a dry run's plan).
struct PlannedPicture {
    enum class Action { Write, Overwrite, Skip, Fail };
    Action action = Action::Write;
    std::string strName;  // the file as the run names it in its messages
    std::string strOutput;  // the output path (not for Fail)
    std::string strReason;  // Fail: the reason, as in the failure report
};

// The outcome of one picture of a run that writes (not a dry run), told in run order.
struct PictureReport {
    enum class Outcome { Converted, Skipped, Failed };
    Outcome outcome = Outcome::Converted;
    std::string strSource;  // the file as the run read it (the listed path, or below the input)
    std::string strName;  // the file as the run names it in its messages
    std::string strOutput;  // the file written or left alone; empty for a failure before naming
    std::string strReason;  // Failed: the reason, as in the failure report
    // Converted: what was left out without failing the picture ("colour profile ignored:
    // damaged", "metadata ignored: damaged"), "; " between two; empty for none.
    std::string strNotes;
    std::uint64_t nBytes = 0;  // Converted: the size of the file written
    int nQuality = -1;  // Converted under a size budget: the quality chosen; else -1
    // A run of variants: the output's variant (VariantSpecText), one report per output; none in
    // a run of one output per picture.
    std::optional<std::string> variant;
    std::uint64_t nMilliseconds = 0;  // the time its worker spent loading, sizing and writing
    // What a page written later from these reports needs (WriteGalleryPage), so that it equals
    // the page of one run: the item's place in the whole run's list from 0 (the same in every
    // shard), the source as the page reads it when the picture is added, and the output's path
    // below the output folder ("a/b/name.jpg"; empty when strOutput is).
    std::size_t nPosition = 0;
    GallerySource source;
    std::string strOutputBelow;
};

// The shard (0 to nCount - 1) of a run's item whose key is strKey: its path below the input
// folder in a folder run, the path as listed in a list run. FNV-1a 64 of the key's bytes, modulo
// nCount, so a picture's shard never depends on the other pictures.
[[nodiscard]] int ShardOf(const std::string& strKey, int nCount);

// What the run needs from its front end: its messages (IMessages), progress and the rest. All
// texts are UTF-8.
class IConvertHost : public IMessages {
public:
    // The progress window: shown after the checks, gone as the run's last step.
    virtual void BeginProgress() = 0;
    virtual void SetCurrentFile(const std::string& strName) = 0;
    virtual void SetProgress(int nPosition) = 0;  // 0-100
    virtual bool PumpMessages() = 0;  // true once after the user asked to stop
    // A flag the front end sets (from any thread) the moment the user asks to stop, and leaves
    // set until the run ends; null when it has none (PumpMessages alone tells). With it a stop
    // ends the pictures being decoded where their readers can stop (a JPEG file between two rows,
    // ReadLimits::pStop for the others), and abandons every picture that has
    // not had its claim, so the run ends within moments whatever the picture's size.
    virtual const std::atomic<bool>* StopFlag() { return nullptr; }
    // For tests: called on the thread that prepares a picture when a reader of the whole road
    // begins decoding its pixels (ReadLimits::pfnDecodeBegan). By default nothing happens.
    virtual void DecodeBegan() noexcept {}
    virtual void EndProgress() = 0;
    // How many of the run's nTotal entries have been dealt with: (0, nTotal) once the progress
    // window is shown, then after each entry, with its SetProgress. By default nothing is shown.
    virtual void SetProgressCount(std::size_t nDone, std::size_t nTotal)
    {
        (void)nDone;
        (void)nTotal;
    }

    // The run would write nCount pictures over their own source files (the output name of each
    // is its source: the same folder, no added text, a name the format keeps). Asked once, after
    // the checks and before anything is written or the progress window shown; false ends the run
    // with nothing done. Not asked in a dry run. By default they are replaced.
    virtual bool ReplaceSources(std::size_t nCount)
    {
        (void)nCount;
        return true;
    }

    // The two folder fields are read-only while pictures are converted.
    virtual void SetFoldersReadOnly(bool bReadOnly) = 0;

    // Opens the finished gallery page with the desktop's default program for HTML.
    virtual void OpenPage(const std::string& strPath) = 0;

    // The run's failure message; vecFailures holds one "name: reason" line per failed file, in
    // run order. A front end shows them with the message (as its detail text, on stderr); by
    // default only the message is shown.
    virtual void ReportFailures(const std::string& strText, const std::string& strCaption,
        const std::vector<std::string>& vecFailures)
    {
        (void)vecFailures;
        (void)Message(Icon::Error, strText, strCaption);
    }

    // The pictures left alone because their output name existed before the run, one name per
    // line in run order; they are no failures. By default only the message is shown.
    virtual void ReportSkipped(const std::string& strText, const std::string& strCaption,
        const std::vector<std::string>& vecSkipped)
    {
        (void)vecSkipped;
        (void)Message(Icon::Information, strText, strCaption);
    }

    // A dry run's outcome for one picture, in run order. Files a folder run passes over (not
    // pictures) have none.
    virtual void Planned(const PlannedPicture& planned) { (void)planned; }

    // The outcome of one picture (a file asked for by name that is no picture included), in
    // run order, after its progress step; not in a dry run. Files a folder run passes over have
    // none, nor do pictures of other shards.
    virtual void PictureDone(const PictureReport& report) { (void)report; }

    // A folder run (not stopped, not a shard, not a dry run) found no picture among its files:
    // every file was passed over as no picture. By default a message box says so.
    virtual void NoPictures();

    // The whole run's list has nItems entries (the same in every shard), told once before the
    // first picture's outcome; not in a dry run.
    virtual void Listed(std::size_t nItems) { (void)nItems; }

    // The user stopped the run after nDone of its nTotal entries were dealt with. Called before
    // the failure message; by default nothing is shown.
    virtual void Stopped(std::size_t nDone, std::size_t nTotal)
    {
        (void)nDone;
        (void)nTotal;
    }
};

// Runs one conversion. pList null: folder mode over settings.strInputFolder, whose entries that
// are not folders (hidden files and links to files included, the writers' scratch files left
// out) are read once and converted in the byte order of their UTF-8 names; files that are not
// pictures are passed over. With bRecursive the folders below it are read too (ListFolderTree:
// each folder's files, then its folders in byte order, depth first; hidden folders, links to
// folders and the output folder are not walked into), and each picture goes to the same
// relative folder below the output folder, made when its first picture is written; the gallery
// page stays in the output folder and names the pictures by their relative paths, as do the
// run's messages. A folder below that cannot be read fails as one entry. Otherwise list mode over
// the given paths, in order: folders among them are counted and skipped, and every other entry was
// asked for, so one that is missing, not a picture or cannot be decoded counts as failed. The
// gallery state carries the page from one picture to the next and is reset at the start of the run.
// The added text is cut to 15 bytes at a character boundary. A missing output folder is created
// with all its missing levels once the user agrees; an output path that names a file, or a folder
// that cannot be made, ends the run with a message that says so. Every failed file has one reason
// (FailReason). A picture whose output path was already claimed by an earlier picture of this run
// (which then wrote it, or tried to), or is the source of a later entry of this run, is not
// written: it fails as "output name taken by <other file>"; a picture replacing its own source is
// allowed. An output name that exists when its picture is claimed, and was not claimed by this
// run, existed before the run: nExisting decides
// whether it is replaced, left alone (ReportSkipped; not counted as failed) or the picture takes
// the first free "name (N).ext" (free: nothing there, and no claim of this run on it). Scratch
// files older than a day are cleared from the input and output folders (and those of the tree)
// first. A dry run (bDryRun) makes the same checks and choices with the same per-picture code, but
// asks no question (a missing output folder is treated as made), writes no picture, folder or page,
// clears nothing, and reports each picture with Planned instead of the failure and skip reports;
// it returns what the run would have.
// Up to settings.nJobs pictures are loaded, resized and written at once on worker threads; every
// outcome, and the order of every call of the host (all made on the calling thread), is the same
// for any number. A stop lets no new picture start: pictures already being written are finished
// and counted, the others leave nothing behind.
// Returns the number of files that failed, plus one when the gallery page could not be written
// completely (0 also when there was nothing to convert), or -1 when a check ended the run before
// the progress window was shown (a message was shown, or the question to create the output
// folder or to replace the run's own sources (IConvertHost::ReplaceSources) was not answered Yes),
// or when memory for the run's own bookkeeping ran out. Never throws; the progress window is always
// ended once it was begun.
int RunConversion(const ConvertSettings& settings, const std::vector<std::string>* pList,
    GalleryState& gallery, IConvertHost& host);

// Writes the gallery page of a run that has been done (by shards, each telling its pictures'
// outcomes with PictureDone), converting nothing: vecPictures are those outcomes, in the order of
// nPosition, each position once. The page is index.htm of settings.strOutputFolder with template
// settings.nTemplate (found as a run finds it), the written pictures named by their strOutputBelow
// there, and it is byte for byte the page one run with these settings writes: the same items
// and counters, the sources as they were read then, and no tail when the last picture whose
// writing was tried could not be written. Every written picture's output must be there with its
// reported size, or no page is written: each one that is not is reported as a failure
// (ReportFailures). With settings.bOpenAfter the page is opened.
// Returns the number of such outputs, plus one when the page could not be written completely;
// -1 when a check ended it first (no output folder or template; a message was shown).
int WriteGalleryPage(const ConvertSettings& settings, const std::vector<PictureReport>& vecPictures,
    GalleryState& gallery, IConvertHost& host);
