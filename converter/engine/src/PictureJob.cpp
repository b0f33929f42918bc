#include "PictureJob.h"

#include <cstring>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/OutputPath.h"
#include "imaging/PictureLoader.h"
#include "imaging/Resampler.h"
#include "imaging/SavePicture.h"

namespace {

bool IsPlainName(const std::string& strName)
{
    return !strName.empty() && strName != "." && strName != ".."
        && strName.find('/') == std::string::npos && strName.find('\0') == std::string::npos;
}

// The folder part of a path, final '/' included.
std::string FolderOf(const std::string& strPath)
{
    const std::size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
}

// The output name must lie directly in the folder that the same name without the added text
// would have: an added text with a '/' or ".." in it must not carry the file anywhere else.
bool StaysInFolder(const std::string& strOutput, const std::string& strPlain)
{
    const std::string strFolder = FolderOf(strPlain);
    return !strFolder.empty() && FolderOf(strOutput) == strFolder
        && IsPlainName(strOutput.substr(strFolder.size()));
}

PictureResult Fail(PictureOutcome outcome, FailReason reason)
{
    PictureResult result;
    result.outcome = outcome;
    result.reason = reason;
    return result;
}

// The resampler's reading of the run's size settings (kScaleByPercent, kScaleToSize, ...).
int ScaleMode(const ConvertSettings& settings)
{
    if (settings.nSizeMode == 2)
        return settings.bNoEnlarge ? kScaleToFitNoEnlarge : kScaleToFit;
    return settings.nSizeMode == 0 ? kScaleByPercent : kScaleToSize;
}

PictureResult Convert(const PictureJob& job, const std::string& strSource,
    const std::string& strBareName, const OutputClaimCheck& checkClaim)
{
    LoadOptions load;
    load.bOrient = job.settings.bOrient;
    const LoadedPicture picture = LoadPicture(strSource.c_str(), load);
    if (picture.type == PictureType::None)
        return Fail(PictureOutcome::Skipped, picture.reason);  // not a picture
    if (picture.type != PictureType::Bitmap || picture.pBitmap == nullptr)
        return Fail(PictureOutcome::Failed, FailReason::NotConvertible);

    // The size is checked before the resampler allocates anything for it.
    const int nScaleMode = ScaleMode(job.settings);
    const ScaleExtents target = ScaleTarget(
        *picture.pBitmap, job.settings.nWidth, job.settings.nHeight, nScaleMode, job.fPercent);
    if (target.nWidth == 0 || target.nHeight == 0)
        return Fail(PictureOutcome::Failed, FailReason::TooSmall);
    if (static_cast<long long>(target.nWidth) * target.nHeight > kMaxPicturePixels)
        return Fail(PictureOutcome::Failed, FailReason::TooLarge);
    const int nSrcW = picture.pBitmap->Width();
    const int nSrcH = picture.pBitmap->Height();
    if ((nSrcW > target.nWidth && nSrcH < target.nHeight)
        || (nSrcW < target.nWidth && nSrcH > target.nHeight))
        return Fail(PictureOutcome::Failed, FailReason::MixedScale);
    const std::unique_ptr<Bitmap> pScaled = ScaleBitmap(
        *picture.pBitmap, job.settings.nWidth, job.settings.nHeight, nScaleMode, job.fPercent);
    if (pScaled == nullptr)
        return Fail(PictureOutcome::Failed, FailReason::NoMemory);

    if (!IsPlainName(strBareName))
        return Fail(PictureOutcome::Failed, FailReason::BadName);
    const std::string strProposed = JoinFolder(job.strOutputFolder, strBareName);
    if (strProposed.size() > kMaxOutputPath)
        return Fail(PictureOutcome::Failed, FailReason::PathTooLong);
    std::vector<char> vecOutput(kMaxOutputPath + 1, '\0');
    const int nFormat = MakeOutputPath(job.settings.nFormat, strProposed.c_str(), vecOutput.data(),
        vecOutput.size(), job.settings.bRename, job.settings.nPosition, job.strAddedText.c_str());
    if (nFormat < 0 || vecOutput[0] == '\0')
        return Fail(PictureOutcome::Failed, FailReason::PathTooLong);
    const std::string strOutput = vecOutput.data();
    if (MakeOutputPath(job.settings.nFormat, strProposed.c_str(), vecOutput.data(),
            vecOutput.size(), false, job.settings.nPosition, "")
        < 0)
        return Fail(PictureOutcome::Failed, FailReason::PathTooLong);
    if (!StaysInFolder(strOutput, vecOutput.data()))
        return Fail(PictureOutcome::Failed, FailReason::BadName);

    PictureResult result;
    if (checkClaim) {
        result.strTakenBy = checkClaim(strOutput);
        if (!result.strTakenBy.empty()) {
            result.outcome = PictureOutcome::Failed;
            result.reason = FailReason::NameTaken;
            return result;
        }
    }
    result.strOutputName = strOutput;
    const bool bSaved
        = SavePicture(*pScaled, nFormat, strOutput.c_str(), job.settings.nQuality, &result.reason)
        != 0;
    result.outcome = bSaved ? PictureOutcome::Saved : PictureOutcome::SaveFailed;
    return result;
}

}  // namespace

std::string JoinFolder(const std::string& strFolder, const std::string& strName)
{
    std::string strPath = strFolder;
    if (!strPath.empty() && strPath.back() != '/')
        strPath += '/';
    strPath += strName;
    return strPath;
}

PictureResult ConvertPicture(const PictureJob& job, const std::string& strSource,
    const std::string& strBareName, const OutputClaimCheck& checkClaim) noexcept
{
    try {
        return Convert(job, strSource, strBareName, checkClaim);
    } catch (...) {  // no memory for a path or a picture: this picture fails, the run goes on
        return Fail(PictureOutcome::Failed, FailReason::NoMemory);
    }
}
