#pragma once
// The work done for one picture of a run: load, resize, name, save. It depends only on the run's
// settings and the picture's own paths, and touches nothing but its output file, so the ordered
// effects of a run (progress, gallery page, failure list) stay with the caller.

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "RunItems.h"
#include "converter/ConvertEngine.h"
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

// Asked once a picture's output path is known, before anything is written: the name of the other
// file of the run that owns that path, or an empty text when the picture may write it.
using OutputClaimCheck = std::function<std::string(const std::string& strOutput)>;

// The longest folder text plus name the run accepts.
inline constexpr std::size_t kMaxOutputPath = PATH_MAX - 1;

// Converts strSource, whose bare file name is strBareName, into the job's output folder.
// Never throws. A bare name that is not a plain file name ("", ".", "..", anything with '/'), a
// path that does not fit, an output name that would leave the output folder, or one that
// checkClaim says belongs to another file, counts as Failed, and nothing is written for it.
[[nodiscard]] PictureResult ConvertPicture(const PictureJob& job, const std::string& strSource,
    const std::string& strBareName, const OutputClaimCheck& checkClaim) noexcept;

// The output folder, a '/' unless it already ends with one, and strName.
[[nodiscard]] std::string JoinFolder(const std::string& strFolder, const std::string& strName);
