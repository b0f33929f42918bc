#include "PictureJob.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "converter/RunFolders.h"
#include "imaging/Bitmap.h"
#include "imaging/OutputPath.h"
#include "imaging/PictureLoader.h"
#include "imaging/Resampler.h"
#include "imaging/SavePicture.h"
#include "store/FilePath.h"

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

// Nothing at the name: no entry, or a file where a folder of the path would be.
bool NothingThere(const std::string& strPath)
{
    struct stat st {};
    return lstat(strPath.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

PictureResult Convert(const PictureJob& job, const std::string& strSource,
    const std::string& strBareName, const std::string& strOutputFolder,
    const OutputClaimCheck& checkClaim)
{
    const LoadedPicture picture = LoadPicture(strSource.c_str());
    if (picture.type == PictureType::None)
        return Fail(PictureOutcome::Skipped, picture.reason);  // not a picture
    if (picture.type != PictureType::Bitmap || picture.pBitmap == nullptr)
        return Fail(PictureOutcome::Failed, FailReason::NotConvertible);

    // The size is checked before the resampler allocates anything for it.
    const ScaleExtents target = ScaleTarget(*picture.pBitmap, job.settings.nWidth,
        job.settings.nHeight, job.settings.nSizeMode, job.fPercent);
    if (target.nWidth == 0 || target.nHeight == 0)
        return Fail(PictureOutcome::Failed, FailReason::TooSmall);
    if (static_cast<long long>(target.nWidth) * target.nHeight > kMaxPicturePixels)
        return Fail(PictureOutcome::Failed, FailReason::TooLarge);
    const int nSrcW = picture.pBitmap->Width();
    const int nSrcH = picture.pBitmap->Height();
    if ((nSrcW > target.nWidth && nSrcH < target.nHeight)
        || (nSrcW < target.nWidth && nSrcH > target.nHeight))
        return Fail(PictureOutcome::Failed, FailReason::MixedScale);
    const std::unique_ptr<Bitmap> pScaled = ScaleBitmap(*picture.pBitmap, job.settings.nWidth,
        job.settings.nHeight, job.settings.nSizeMode, job.fPercent);
    if (pScaled == nullptr)
        return Fail(PictureOutcome::Failed, FailReason::NoMemory);

    if (!IsPlainName(strBareName))
        return Fail(PictureOutcome::Failed, FailReason::BadName);
    const std::string strProposed = JoinFolder(strOutputFolder, strBareName);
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
    OutputChoice choice = ChooseOutputName(strOutput, job.settings.nExisting, checkClaim);
    switch (choice.kind) {
    case OutputChoice::Kind::Fail:
        return Fail(PictureOutcome::Failed, choice.reason);
    case OutputChoice::Kind::Keep:
        result.outcome = PictureOutcome::Kept;
        result.strOutputName = std::move(choice.strPath);
        return result;
    case OutputChoice::Kind::Replace:
        result.bReplaces = true;
        break;
    case OutputChoice::Kind::Fresh:
        break;
    }
    result.strOutputName = std::move(choice.strPath);
    if (!MakeItemFolder(job, strOutputFolder))
        return Fail(PictureOutcome::Failed, FailReason::FolderNotMade);
    if (job.settings.bDryRun)
        return PlanPicture(std::move(result));
    const std::string& strTarget = result.strOutputName;
    const bool bSaved
        = SavePicture(*pScaled, nFormat, strTarget.c_str(), job.settings.nQuality, &result.reason)
        != 0;
    result.outcome = bSaved ? PictureOutcome::Saved : PictureOutcome::SaveFailed;
    return result;
}

}  // namespace

OutputChoice ChooseOutputName(
    const std::string& strOutput, int nExisting, const OutputClaimCheck& checkClaim)
{
    OutputChoice choice;
    choice.strPath = strOutput;
    if (NothingThere(strOutput))
        return choice;
    if (nExisting == 1) {
        choice.kind = OutputChoice::Kind::Keep;
        return choice;
    }
    if (nExisting != 2) {
        choice.kind = OutputChoice::Kind::Replace;
        return choice;
    }
    const std::size_t nNameStart = strOutput.rfind('/') + 1;  // 0 when there is no '/'
    for (int nNumber = 2; nNumber <= kMaxNumber; ++nNumber) {
        std::string strNumbered = NumberedName(strOutput, nNumber);
        if (strNumbered.size() > kMaxOutputPath || strNumbered.size() - nNameStart > NAME_MAX) {
            choice.kind = OutputChoice::Kind::Fail;
            choice.reason = FailReason::PathTooLong;
            return choice;
        }
        if (NothingThere(strNumbered) && (!checkClaim || checkClaim(strNumbered).empty())) {
            choice.strPath = std::move(strNumbered);
            return choice;
        }
    }
    choice.kind = OutputChoice::Kind::Fail;
    choice.reason = FailReason::NoFreeName;
    return choice;
}

bool MakeItemFolder(const PictureJob& job, const std::string& strOutputFolder)
{
    if (strOutputFolder == job.strOutputFolder || IsFolder(strOutputFolder))
        return true;
    std::string strLevel;
    std::string strReason;
    return MakeFolders(strOutputFolder, strLevel, strReason, job.settings.bDryRun);
}

PictureResult PlanPicture(PictureResult result)
{
    if (result.bReplaces) {
        const FailReason refusal = PictureTargetRefusal(result.strOutputName.c_str());
        if (refusal != FailReason::None)
            return Fail(PictureOutcome::Failed, refusal);
    }
    result.outcome = PictureOutcome::Planned;
    return result;
}

std::string NumberedName(const std::string& strOutput, int nNumber)
{
    const std::size_t nNameStart = strOutput.rfind('/') + 1;
    std::size_t nDot = strOutput.rfind('.');
    if (nDot == std::string::npos || nDot <= nNameStart)
        nDot = strOutput.size();
    return strOutput.substr(0, nDot) + " (" + std::to_string(nNumber) + ")"
        + strOutput.substr(nDot);
}

std::string ItemOutputFolder(const std::string& strOutputFolder, const std::string& strSubfolder)
{
    return strSubfolder.empty() ? strOutputFolder : JoinFolder(strOutputFolder, strSubfolder);
}

std::string JoinFolder(const std::string& strFolder, const std::string& strName)
{
    std::string strPath = strFolder;
    if (!strPath.empty() && strPath.back() != '/')
        strPath += '/';
    strPath += strName;
    return strPath;
}

PictureResult ConvertPicture(const PictureJob& job, const std::string& strSource,
    const std::string& strBareName, const std::string& strOutputFolder,
    const OutputClaimCheck& checkClaim) noexcept
{
    try {
        return Convert(job, strSource, strBareName, strOutputFolder, checkClaim);
    } catch (...) {  // no memory for a path or a picture: this picture fails, the run goes on
        return Fail(PictureOutcome::Failed, FailReason::NoMemory);
    }
}
