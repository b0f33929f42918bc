/*
 * Carries out the online update command from the check to the start of the separate updater
 * program. OnOnlineUpdate has the downloader check the manifest, compares its version with the
 * highest one kept on disk, and asks the user through the host. If the manifest names an updater,
 * that file is fetched, verified and put in place before it is started. Both download phases run
 * inside the host's progress call and share one stop flag. The host is asked to close only after
 * the updater has started.
 */
#include "update/UpdateCommand.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/ReplaceFile.h"
#include "store/UniqueFd.h"
#include "update/HttpDownloader.h"
#include "update/ProgramFile.h"
#include "update/Release.h"
#include "update/Signature.h"
#include "update/SignedMessage.h"
#include "update/UpdateConfig.h"
#include "update/UpdaterArgs.h"

// glaro's program file carries its own version where Update finds it, and the key it trusts
// where the publisher's tool finds it (update/Release.h).
namespace {
// Nothing in the code reads these two arrays, so the attribute is needed to keep the compiler from
// dropping them. FindInstalledVersion and CarriesUpdateKey look for such markers in the bytes of a
// program file.
[[gnu::used]] const char g_szInstalledVersionMarker[] = GLARO_INSTALLED_VERSION_MARKER;
[[gnu::used]] const char g_szUpdateKeyMarker[] = GLARO_UPDATE_KEY_MARKER;
}  // namespace

// Accepts the digits alone or the digits followed by a newline. The buffer holds one byte more
// than a version so that a longer number or other trailing text is noticed and refused. strVersion
// is left alone on false.
bool ReadSeenVersion(const std::string& strFile, std::string& strVersion)
{
    try {
        CUniqueFd fd(::open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Get() < 0)
            return false;
        char buffer[kVersionDigits + 1] = {};
        const ssize_t nRead = ::read(fd.Get(), buffer, sizeof buffer);
        if (nRead < static_cast<ssize_t>(kVersionDigits)
            || !IsVersionText(std::string_view(buffer, kVersionDigits))
            || (nRead > static_cast<ssize_t>(kVersionDigits) && buffer[kVersionDigits] != '\n'))
            return false;
        strVersion.assign(buffer, kVersionDigits);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Refuses anything but a plain version, so what it stores can be read back by ReadSeenVersion. The
// line goes into a replacement file, and Commit is reached only after the write and Finish have
// succeeded.
bool WriteSeenVersion(const std::string& strFile, const std::string& strVersion)
{
    if (!IsVersionText(strVersion))
        return false;
    CReplaceFile file;
    if (!file.Open(strFile.c_str()))
        return false;
    const std::string strLine = strVersion + "\n";
    return std::fwrite(strLine.data(), 1, strLine.size(), file.Stream()) == strLine.size()
        && file.Finish() && file.Commit();
}

// Keeps the folder with its slash: "/opt/g/glaro" gives "/opt/g/" plus the updater's name, and
// "/glaro" gives "/" plus the name. A bare program name is taken as lying in the current
// directory.
std::string UpdaterPathBeside(const std::string& strOwnProgramPath)
{
    const std::size_t nSlash = strOwnProgramPath.rfind('/');
    if (nSlash == std::string::npos)
        return std::string("./") + kUpdaterFileName;
    return strOwnProgramPath.substr(0, nSlash + 1) + kUpdaterFileName;
}

namespace {

// Fetches one body whole (a 2xx answer, at most nMax bytes) into strOut.
bool FetchWhole(
    CHttpDownloader& downloader, const std::string& strUrl, std::uint32_t nMax, std::string& strOut)
{
    // Changes the size and time limits and leaves the others as they were. The new limits stay on
    // the downloader, so the caller has to restore them.
    CHttpDownloader::Limits limits = downloader.GetLimits();
    limits.nMaxBytes = nMax;
    limits.nDeadlineMs = kCarriedUpdaterDeadlineMs;
    downloader.SetLimits(limits);
    const std::uint32_t nBytes = downloader.Download(strUrl);
    const long nStatus = downloader.GetStatus();
    const bool bOk = !downloader.HasError() && !downloader.IsCancelled()
        && !downloader.IsStopRequested() && nBytes > 0 && nStatus >= 200 && nStatus < 300;
    // The body has to be copied out before FreeData below releases the downloader's buffer.
    if (bOk)
        strOut.assign(reinterpret_cast<const char*>(downloader.GetData()), nBytes);
    downloader.FreeData();
    return bOk;
}

// The Update the manifest names: its signature over its file statement by a trusted key, its
// size and SHA-256 as the manifest gives them; then put in place of strUpdaterPath.
bool PlaceCarriedUpdater(CHttpDownloader& downloader, const VersionManifest& manifest,
    const std::vector<std::string>& vecKeys, const std::string& strPlatform,
    const std::string& strUpdaterPath)
{
    // The size from the manifest both caps the download and must match the result exactly. Text
    // that is no number, or zero, ends the attempt before any request.
    std::uint32_t nSize = 0;
    if (!ReadLeadingUnsigned(manifest.UpdaterSize, nSize) || nSize == 0)
        return false;
    const CHttpDownloader::Limits before = downloader.GetLimits();
    std::string strSignature;
    std::string strFile;
    // The small signature is fetched first; if that fails, the larger file is not requested.
    const bool bFetched
        = FetchWhole(downloader, SignatureUrlOf(manifest.Updater, kFileSignatureSuffix),
              kSignatureSize, strSignature)
        && FetchWhole(downloader, manifest.Updater, nSize, strFile);
    // Restored before the result is looked at, so a failed fetch does not leave the short limits
    // behind.
    downloader.SetLimits(before);
    if (!bFetched)
        return false;
    const std::span<const std::uint8_t> file(
        reinterpret_cast<const std::uint8_t*>(strFile.data()), strFile.size());
    // The signed text is rebuilt from the manifest's name and version, this platform and the bytes
    // received. A genuine signature for another name, platform or version therefore does not
    // match.
    const std::string strStatement
        = FileStatement(FileNameOfUrl(manifest.Updater), strPlatform, manifest.Version, file);
    std::string strErr;
    // The order matters: ReplaceProgramFile comes last, so the installed updater is untouched
    // until size, hash and signature have all passed. Its error text is dropped, as the caller
    // shows one message for every failure.
    return file.size() == nSize && Sha256Hex(file) == manifest.UpdaterSha256
        && !strStatement.empty()
        && VerifySignedByAny(SignedKind::File,
            {reinterpret_cast<const std::uint8_t*>(strStatement.data()), strStatement.size()},
            {reinterpret_cast<const std::uint8_t*>(strSignature.data()), strSignature.size()},
            vecKeys)
        && ReplaceProgramFile(strUpdaterPath, file, strErr);
}

// The regular-file test is needed because a directory can also pass the X_OK check. Links are
// followed, so a link to a program counts.
bool IsExecutableFile(const std::string& strPath)
{
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && ::access(strPath.c_str(), X_OK) == 0;
}

}  // namespace

// Replacing a file is a matter of rights on its folder, not on the file. Links are resolved first,
// since the folder that counts is the one holding the real file. A path that does not exist gives
// false.
bool CanReplaceProgramFile(const std::string& strProgramPath)
{
    try {
        // Given a null buffer, realpath allocates the result with malloc, hence free as the
        // deleter. The result is absolute, so the search for '/' below finds one.
        const std::unique_ptr<char, decltype(&std::free)> pReal(
            ::realpath(strProgramPath.c_str(), nullptr), &std::free);
        if (pReal == nullptr)
            return false;
        const std::string strReal(pReal.get());
        const std::size_t nSlash = strReal.rfind('/');
        const std::string strFolder = nSlash == 0 ? "/" : strReal.substr(0, nSlash);
        struct stat folder {};
        struct stat file {};
        if (::stat(strFolder.c_str(), &folder) != 0 || ::stat(strReal.c_str(), &file) != 0
            || ::faccessat(AT_FDCWD, strFolder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return false;
        // In a sticky folder, write access is not enough to rename over a file: the user must be
        // root or own the file or the folder. With mode 1777, a root-owned folder and a file of
        // user 1000, user 1001 gets false.
        const uid_t uid = ::geteuid();
        return (folder.st_mode & S_ISVTX) == 0 || uid == 0 || file.st_uid == uid
            || folder.st_uid == uid;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Prefers an executable beside the program, then the one in the installed layout. If neither
// exists it returns the path beside the program, so callers must not take the result as proof that
// the file is there.
std::string UpdaterPath(const std::string& strOwnProgramPath)
{
    std::string strBeside = UpdaterPathBeside(strOwnProgramPath);
    if (IsExecutableFile(strBeside))
        return strBeside;
    // Cutting the file name off leaves the folder with its final slash, so the relative part can
    // be appended directly.
    const std::string strFolder
        = strBeside.substr(0, strBeside.size() - std::strlen(kUpdaterFileName));
    std::string strInstalled = strFolder + kUpdaterFromProgramFolder + kUpdaterFileName;
    if (IsExecutableFile(strInstalled))
        return strInstalled;
    return strBeside;
}

// Each early return ends the command; a stop by the user is silent, while other outcomes are told
// through the host. The order is check, stale test, write access, question, carried updater,
// start.
void OnOnlineUpdate(
    const UpdateCheckSource& source, const std::string& strOwnProgramPath, IUpdateCommandHost& host)
{
    using Check = CHttpDownloader::VersionCheck;
    try {
        const auto pDownloader = std::make_unique<CHttpDownloader>();
        pDownloader->SetLimits(source.limits);
        // Set by the stop callback and watched by the downloader, hence atomic. It serves both
        // progress phases and is not reset between them.
        std::atomic<bool> bStop{false};
        pDownloader->WatchStopFlag(&bStop);
        Check result = Check::Failed;
        host.RunWithProgress(
            kCheckingText, kUpToDateCaption,
            [&] {
                result = pDownloader->CheckVersion(source.strManifestUrl, source.strOwnVersion,
                    source.strPublicKeyHex, source.rules);
            },
            [&] { bStop = true; });
        if (bStop || result == Check::Cancelled)
            return;
        if (result != Check::Failed && !source.strSeenVersionFile.empty()) {
            // Never back: a verified manifest below the highest version seen is served stale.
            const char* pszVersion = pDownloader->Manifest().Version;
            // Stays empty when no valid version is stored, and then the manifest's version is
            // written. With 7 stored, a manifest of 6 turns the result into Failed, 7 writes
            // nothing and 8 is stored. This also happens when no update is offered; a failed write
            // does not stop the command.
            std::string strSeen;
            if (ReadSeenVersion(source.strSeenVersionFile, strSeen)
                && CompareVersionText(pszVersion, strSeen.c_str()) < 0)
                result = Check::Failed;
            else if (strSeen != pszVersion)
                (void)WriteSeenVersion(source.strSeenVersionFile, pszVersion);
        }
        if (result == Check::Failed) {
            host.Message(IUpdateCommandHost::Icon::Error, kCheckFailedText, kUpToDateCaption);
            return;
        }
        if (result == Check::NotNewer) {
            host.Message(IUpdateCommandHost::Icon::Information, kUpToDateText, kUpToDateCaption);
            return;
        }
        // An installation this user cannot write is the system's: offering would only end in
        // Update failing to write.
        if (!CanReplaceProgramFile(strOwnProgramPath)
            || (pDownloader->Manifest().Updater[0] != '\0'
                && !CanReplaceProgramFile(UpdaterPath(strOwnProgramPath)))) {
            host.Message(
                IUpdateCommandHost::Icon::Information, kPackageManagerText, kNewVersionCaption);
            return;
        }
        if (!host.Message(IUpdateCommandHost::Icon::Question, kNewVersionText, kNewVersionCaption))
            return;
        const VersionManifest& manifest = pDownloader->Manifest();
        // Packs the list into one argument, such as "k1,s1;k2,s2": ';' parts the entries, as ','
        // already parts key from signature.
        std::string strEndorsements;
        for (const std::string& strEndorsement : manifest.vecEndorsements)
            strEndorsements += (strEndorsements.empty() ? "" : ";") + strEndorsement;
        // The arguments are told apart by position, so an empty field must still be passed to keep
        // the later ones in place. The vector holds copies, which do not depend on the
        // downloader's later use.
        const std::vector<std::string> vecArgs
            = {strOwnProgramPath, strOwnProgramPath, manifest.Location, manifest.Size,
                manifest.Flag, manifest.Delay, manifest.Param, manifest.Version, manifest.Sha256,
                strEndorsements, manifest.Updater, manifest.UpdaterSize, manifest.UpdaterSha256};
        // An Update the release carries goes in place first, checked as Update checks a file of
        // the release: so an Update of an earlier release, which knows nothing of carried files,
        // is mended too.
        if (manifest.Updater[0] != '\0') {
            bool bPlaced = false;
            host.RunWithProgress(
                kCheckingText, kNewVersionCaption,
                [&] {
                    bPlaced = PlaceCarriedUpdater(*pDownloader, manifest,
                        TrustedKeys(source.strPublicKeyHex, manifest.vecEndorsements),
                        source.rules.strPlatform, UpdaterPath(strOwnProgramPath));
                },
                [&] { bStop = true; });
            // Tested before bPlaced so that a download the user stopped is not reported as a
            // failure.
            if (bStop)
                return;
            if (!bPlaced) {
                host.Message(
                    IUpdateCommandHost::Icon::Error, kUpdaterFailedText, kNewVersionCaption);
                return;
            }
        }
        if (!host.StartProgram(UpdaterPath(strOwnProgramPath), vecArgs)) {
            host.Message(IUpdateCommandHost::Icon::Error, kStartFailedText, kNewVersionCaption);
            return;
        }
        // Reached only once the updater has started; after a failed start the program stays open.
        host.RequestClose();
    } catch (const std::bad_alloc&) {
        // Out of memory before anything was started: the command ends without a word.
    }
}
