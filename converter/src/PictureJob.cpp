/*
 * Turns one source picture into one output file: load, scale, work out the output path, save.
 * Convert stops at the first step that cannot go on, and the outcome it has set by then tells how
 * far it got. ConvertPicture wraps it so that no exception reaches the caller.
 */
#include "PictureJob.h"

#include <cstring>

#include "imaging/OutputPath.h"
#include "imaging/PictureLoader.h"
#include "imaging/Resampler.h"
#include "imaging/SavePicture.h"
#include "store/FilePath.h"

namespace {

// A std::string may hold a NUL that a C call would take as the end, so "a\0b" would reach the disk
// as "a"; such names are refused.
bool IsPlainName(const std::string& strName)
{
    return !strName.empty() && strName != "." && strName != ".."
        && strName.find('/') == std::string::npos && strName.find('\0') == std::string::npos;
}

// The output name must lie directly in the folder the proposed path names: an added text with a
// '/' or ".." in it must not carry the file anywhere else.
bool StaysInFolder(const std::string& strProposed, const char* pszOutput)
{
    const CFilePath proposed(strProposed.c_str());
    const CFilePath output(pszOutput);
    // A path that was cut has lost part of its text, so comparing its folder would prove nothing.
    return !proposed.WasCut() && !output.WasCut()
        && std::strcmp(proposed.m_szFolder, output.m_szFolder) == 0 && IsPlainName(output.m_szName);
}

PictureResult Convert(
    const PictureJob& job, const std::string& strSource, const std::string& strBareName)
{
    PictureResult result;
    const LoadedPicture picture = LoadPicture(strSource.c_str());
    if (picture.type == PictureType::None)
        return result;  // not a picture: skipped
    // Set before the checks, so that each early return below reports a failure and not a skipped
    // file.
    result.outcome = PictureOutcome::Failed;
    if (picture.type != PictureType::Bitmap || picture.pBitmap == nullptr)
        return result;

    const std::unique_ptr<Bitmap> pScaled
        = ScaleBitmap(*picture.pBitmap, job.nWidth, job.nHeight, job.nSizeMode, job.fPercent);
    if (pScaled == nullptr)
        return result;

    if (!IsPlainName(strBareName))
        return result;
    const std::string strProposed = JoinFolder(job.strOutputFolder, strBareName);
    // A path of exactly kMaxOutputPath bytes still fits, as the buffer has one more byte for the
    // NUL.
    if (strProposed.size() > kMaxOutputPath)
        return result;
    char szOutput[kMaxOutputPath + 1] = {};
    const int nFormat = MakeOutputPath(job.nFormat, strProposed.c_str(), szOutput, sizeof szOutput,
        job.bRename, job.nPosition, job.strAddedText.c_str());
    if (nFormat < 0 || szOutput[0] == '\0' || !StaysInFolder(strProposed, szOutput))
        return result;

    // Set only once the path is accepted: SaveFailed carries a name, Failed does not.
    result.strOutputName = szOutput;
    const bool bSaved = SavePicture(*pScaled, nFormat, szOutput, job.nQuality) != 0;
    result.outcome = bSaved ? PictureOutcome::Saved : PictureOutcome::SaveFailed;
    return result;
}

}  // namespace

std::string JoinFolder(const std::string& strFolder, const std::string& strName)
{
    // "out" and "a.png" give "out/a.png"; an empty folder gives "a.png", not "/a.png" in the root.
    std::string strPath = strFolder;
    if (!strPath.empty() && strPath.back() != '/')
        strPath += '/';
    strPath += strName;
    return strPath;
}

PictureResult ConvertPicture(
    const PictureJob& job, const std::string& strSource, const std::string& strBareName) noexcept
{
    try {
        return Convert(job, strSource, strBareName);
    } catch (...) {  // no memory for a path or a picture: this picture fails, the run goes on
        PictureResult result;
        result.outcome = PictureOutcome::Failed;
        return result;
    }
}
