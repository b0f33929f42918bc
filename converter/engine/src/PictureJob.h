#pragma once
// The work done for one picture of a run: load, resize and name (PreparePicture), then save
// (SavePrepared). It depends only on the run's settings and the picture's own paths, and touches
// nothing but its output file, so several pictures can be worked on at once; the claim on the
// output name between the two steps and the ordered effects of a run (progress, gallery page,
// failure list) stay with the caller.

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "RunItems.h"
#include "converter/ConvertEngine.h"
#include "imaging/Bitmap.h"
#include "imaging/FailReason.h"

// The settings every picture of one run shares: the run's settings as given (sizes, size mode,
// format, quality, renaming), and what the run derives from them once.
struct PictureJob {
    explicit PictureJob(const ConvertSettings& runSettings)
        : settings(runSettings),
          fPercent(static_cast<float>(static_cast<std::int16_t>(runSettings.nPercent))),
          strAddedText(CutAddedText(runSettings.strAddedText))
    {
    }

    const ConvertSettings& settings;  // outlives the job
    std::string
        strOutputFolder;  // as typed (or the list-mode fallback), with or without a final '/'
    float fPercent;  // the percentage narrowed to 16 bits
    std::string strAddedText;  // cut to the name buffer
};

enum class PictureOutcome {
    Skipped,  // the loader refused the file (its reason says why): not a picture in a folder run
    Failed,  // a picture that could not be converted before its save was tried
    SaveFailed,  // named, but the save failed
    Saved,
};

struct PictureResult {
    PictureOutcome outcome = PictureOutcome::Skipped;
    std::string strOutputName;  // full output path; set for SaveFailed and Saved
    FailReason reason = FailReason::None;  // for Skipped, Failed and SaveFailed
    std::string strTakenBy;  // NameTaken: the name of the other file of the run
};

// The longest folder text plus name the run accepts.
inline constexpr std::size_t kMaxOutputPath = PATH_MAX - 1;

// The two roads from a picture file to its resized bitmap.
enum class PictureRoad {
    Rows,  // JPEG content: decoded and resized row by row (LoadAndScaleJpeg); holds the target
    Whole,  // the loader's whole picture, then ScaleBitmap
};

// The road strSource takes: Rows when the loader would read it as JPEG (by its content, never by
// its name), Whole otherwise, also for a file that cannot be opened (the loader says why). A
// picture that needs the whole source at once takes the Whole road; this is the one place that
// decides.
[[nodiscard]] PictureRoad RoadFor(const std::string& strSource) noexcept;

// A picture loaded, resized and named, not yet written.
struct PreparedPicture {
    // Failed or Skipped with its reason when preparing ended it; unused while pScaled is set.
    PictureResult result;
    std::unique_ptr<Bitmap> pScaled;  // the picture to write
    std::string strOutput;  // its full output path
    int nFormat = 0;  // its output format (0 BMP, 1 JPEG)
};

// Loads strSource (whose bare file name is strBareName), resizes it and names its output in the
// job's output folder. Never throws. A bare name that is not a plain file name ("", ".", "..",
// anything with '/'), a path that does not fit or an output name that would leave the output
// folder counts as Failed.
[[nodiscard]] PreparedPicture PreparePicture(
    const PictureJob& job, const std::string& strSource, const std::string& strBareName) noexcept;

// Writes a prepared picture (pScaled set) to its output path and lets its bitmap go: Saved, or
// SaveFailed with the writer's reason. Never throws.
[[nodiscard]] PictureResult SavePrepared(const PictureJob& job, PreparedPicture& prepared) noexcept;

// The output folder, a '/' unless it already ends with one, and strName.
[[nodiscard]] std::string JoinFolder(const std::string& strFolder, const std::string& strName);
