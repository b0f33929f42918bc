// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The work done for one picture of a run: load, resize and name (PreparePicture), then save
// (SavePrepared). It depends only on the run's settings and the picture's own paths, and touches
// nothing but its output file, so several pictures can be worked on at once; the claim on the
// output name between the two steps and the ordered effects of a run (progress, gallery page,
// failure list) stay with the caller.

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RunItems.h"
#include "converter/ConvertEngine.h"
#include "imaging/FailReason.h"
#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"

// The settings every picture of one run shares: the run's settings as given (sizes, size mode,
// format, quality, renaming), and what the run derives from them once.
struct PictureJob {
    explicit PictureJob(const ConvertSettings& runSettings)
        : settings(runSettings), nPercent(static_cast<std::int16_t>(runSettings.nPercent)),
          strAddedText(CutAddedText(runSettings.strAddedText))
    {
    }

    const ConvertSettings& settings;  // outlives the job
    std::string
        strOutputFolder;  // as typed (or the list-mode fallback), with or without a final '/'
    int nPercent;  // the percentage narrowed to 16 bits
    std::string strAddedText;  // cut to the name buffer
    // The run's stop flag (IConvertHost::StopFlag), or null: the row road's decoder and every
    // reader of the whole road (ReadLimits::pStop) end when it is set.
    const std::atomic<bool>* pStop = nullptr;
    // One of the run's variants (settings is then the run's settings for it, VariantSettings),
    // with its number from 1; null for the run's one output. Its suffix goes into the name before
    // the extension ({variant} of a name pattern instead, when the pattern has it).
    const OutputVariant* pVariant = nullptr;
    std::size_t nVariant = 0;
    // Told when a reader of the whole road begins decoding (ReadLimits::pfnDecodeBegan).
    void (*pfnDecodeBegan)(void* pContext) = nullptr;
    void* pDecodeBeganContext = nullptr;
};

enum class PictureOutcome {
    Skipped,  // the loader found no picture (not one, or gone): passed over in a folder run
    Failed,  // a picture that could not be converted before its save was tried
    SaveFailed,  // named, but the save failed
    Saved,
    Kept,  // its output name existed before the run and is left alone: nothing written
    Planned,  // a dry run: loaded, sized and named; would be written
};

struct PictureResult {
    PictureOutcome outcome = PictureOutcome::Skipped;
    std::string strOutputName;  // full output path; set for SaveFailed, Saved, Kept and Planned
    bool bReplaces = false;  // SaveFailed, Saved, Planned: a file that was there is replaced
    FailReason reason = FailReason::None;  // for Skipped, Failed and SaveFailed
    std::string strTakenBy;  // NameTaken: the name of the other file of the run
    int nQuality = -1;  // Saved under the run's size budget: the quality chosen; else -1
    std::string strNotes;  // Saved: what was left out without failing it (PictureReport)
};

// Asked in the claim step: the name of the other file of the run that owns strOutput, or an
// empty text when the picture may write it.
using OutputClaimCheck = std::function<std::string(const std::string& strOutput)>;

// The longest folder text plus name the run accepts.
inline constexpr std::size_t kMaxOutputPath = PATH_MAX - 1;

// The two roads from a picture file to its resized bitmap.
enum class PictureRoad {
    Rows,  // JPEG content: decoded and resized row by row (LoadAndScaleJpeg); holds the target
    Whole,  // the loader's whole picture (LoadPictureFile), then ScalePicture
};

// The road strSource takes: Rows when the table of formats finds JPEG content (FormatByContent on
// its first bytes, as the loader reads them; never by its name), Whole otherwise, also for a file
// that cannot be opened (the loader says why). A JPEG photo to be turned upright by its
// orientation tag takes the Rows road too: it is turned as it is reduced. With bConvertColour, a
// JPEG file with an ICC profile that is not sRGB takes the Whole road, where its pixels are
// converted before they are resized. This is the one place that decides.
[[nodiscard]] PictureRoad RoadFor(
    const std::string& strSource, bool bConvertColour = false) noexcept;

// A picture loaded, resized and named, not yet written; or named only (bUnloaded).
struct PreparedPicture {
    // Failed or Skipped with its reason when preparing ended it; unused while pScaled is set or
    // bUnloaded.
    PictureResult result;
    std::unique_ptr<Picture> pScaled;  // the picture to write
    std::string strFolder;  // its output folder: the job's, or a folder below it made when missing
    std::string strOutput;  // its full output path; the claim step may number it
    PictureFormat format = PictureFormat::Bmp;  // its output format
    bool bReplaces = false;  // set by the claim step: a file that was there is replaced
    // Named, but not loaded (pScaled null): a file stood at its output name when it was prepared.
    bool bUnloaded = false;
    std::string strSource;  // the file it was read from
    std::string strNotes;  // what was left out of it so far (a damaged profile)
    bool bSrgb = false;  // its pixels were converted to sRGB
};

// Loads strSource (whose bare file name is strBareName), resizes it and names its output in
// strOutputFolder (the job's output folder, or a folder below it). Never throws. A bare name that
// is not a plain file name ("", ".", "..", anything with '/'), a path that does not fit or an
// output name that would leave the output folder counts as Failed. With the run's name pattern
// the name is the pattern's (NamePattern.h) for this picture, the nCounter-th entry of the run's
// list ({n}), in folders below strOutputFolder when it has a '/' (made when it is saved).
[[nodiscard]] PreparedPicture PreparePicture(const PictureJob& job, const std::string& strSource,
    const std::string& strBareName, const std::string& strOutputFolder,
    std::size_t nCounter = 1) noexcept;

// The outputs of one picture, one per job of vecJobs (a run's variants, VariantSettings), made
// from one decode of strSource: each one as PreparePicture prepares it with that job, byte for
// byte, the decoded source held while they are made. vecFolders gives each output's folder. An
// output whose size fails, or that cannot be named, fails alone; a source that cannot be loaded
// fails them all with its reason. With the fast road for a JPEG photo, each output is decoded on
// its own (the fast road's bytes depend on its target). Never throws.
[[nodiscard]] std::vector<PreparedPicture> PrepareOutputs(
    const std::vector<const PictureJob*>& vecJobs, const std::string& strSource,
    const std::string& strBareName, const std::vector<std::string>& vecFolders,
    std::size_t nCounter = 1) noexcept;

// The output folder of variant (its folder below strOutputFolder) for a picture found in
// strSubfolder below the input folder: strOutputFolder/FOLDER/SUBFOLDER.
[[nodiscard]] std::string VariantOutputFolder(const std::string& strOutputFolder,
    const OutputVariant* pVariant, const std::string& strSubfolder);

// For a run that keeps the files at output names that exist: a picture whose output name
// (PlannedOutputName) has something there and whose content is a picture the loader converts
// (ProbePicture: Raster) is named as PreparePicture names it but not loaded (bUnloaded), since it
// is to be kept; its claim keeps it or has it prepared with PreparePicture after all. Any other
// picture is prepared with PreparePicture. Never throws.
[[nodiscard]] PreparedPicture PrepareUnlessKept(const PictureJob& job, const std::string& strSource,
    const std::string& strBareName, const std::string& strOutputFolder,
    std::size_t nCounter = 1) noexcept;

// The output path PreparePicture gives a picture that loads and sizes, from its names alone (with
// a name pattern, also from strSource's header and metadata, as PreparePicture reads them); empty
// when the name would fail.
[[nodiscard]] std::string PlannedOutputName(const PictureJob& job, const std::string& strBareName,
    const std::string& strOutputFolder, const std::string& strSource = std::string(),
    std::size_t nCounter = 1) noexcept;

// Writes a prepared picture (pScaled set) to its output path, making its folder first when it is
// one below the job's output folder, and lets its bitmap go: Saved, SaveFailed with the writer's
// reason, or Failed as FolderNotMade. Never throws.
// nThreads: the encoder's threads for this picture (WriteOptions::nThreads; 0 the writer's own).
[[nodiscard]] PictureResult SavePrepared(
    const PictureJob& job, PreparedPicture& prepared, int nThreads = 0) noexcept;

// Where the picture goes when an output name that no other file of the run claims is taken.
struct OutputChoice {
    enum class Kind {
        Fresh,  // nothing there: written under strPath
        Replace,  // a file there is replaced (nExisting 0)
        Keep,  // the file there is left alone and the picture skipped (nExisting 1)
        Fail,  // no name could be found (reason)
    };
    Kind kind = Kind::Fresh;
    std::string strPath;
    FailReason reason = FailReason::None;
};

// The choice for strOutput: Fresh when nothing is there (a link that leads nowhere is something),
// else by nExisting: 0 Replace, 1 Keep, 2 Fresh under NumberedName(strOutput, N) for the first N
// from 2 whose name has nothing there and is not claimed (checkClaim gives a text); Fail when
// none up to kMaxNumber is, or the numbered name does not fit. Any other nExisting replaces.
[[nodiscard]] OutputChoice ChooseOutputName(
    const std::string& strOutput, int nExisting, const OutputClaimCheck& checkClaim);

inline constexpr int kMaxNumber = 9999;

// Makes strOutputFolder, a folder below the job's output folder, when it is missing; in a dry run
// only checks that nothing stands in the way. False when it cannot be made.
[[nodiscard]] bool MakeItemFolder(const PictureJob& job, const std::string& strOutputFolder);

// A dry run's outcome for a picture named and chosen (result.strOutputName, result.bReplaces):
// Planned, or Failed with the reason the writer would refuse the file there with at once.
[[nodiscard]] PictureResult PlanPicture(PictureResult result);

// strOutput with " (nNumber)" before the extension of its last part (from its last '.', unless
// that is the part's first byte), or at its end when it has none: "a/b.c.jpg" gives
// "a/b.c (2).jpg", "a/.jpg" gives "a/.jpg (2)".
[[nodiscard]] std::string NumberedName(const std::string& strOutput, int nNumber);

// The output folder of a picture found in strSubfolder ("" or "a/b") below the input folder: the
// same folder below strOutputFolder; strOutputFolder itself, as typed, for "".
[[nodiscard]] std::string ItemOutputFolder(
    const std::string& strOutputFolder, const std::string& strSubfolder);

// The output folder, a '/' unless it already ends with one, and strName.
[[nodiscard]] std::string JoinFolder(const std::string& strFolder, const std::string& strName);
