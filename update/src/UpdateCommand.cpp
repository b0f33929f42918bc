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
#include "update/Release.h"
#include "update/UpdateConfig.h"

// glaro's program file carries its own version where Update finds it, and the key it trusts
// where the publisher's tool finds it (update/Release.h).
namespace {
[[gnu::used]] const char g_szInstalledVersionMarker[] = GLARO_INSTALLED_VERSION_MARKER;
[[gnu::used]] const char g_szUpdateKeyMarker[] = GLARO_UPDATE_KEY_MARKER;
}  // namespace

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

std::string UpdaterPathBeside(const std::string& strOwnProgramPath)
{
    const std::size_t nSlash = strOwnProgramPath.rfind('/');
    if (nSlash == std::string::npos)
        return std::string("./") + kUpdaterFileName;
    return strOwnProgramPath.substr(0, nSlash + 1) + kUpdaterFileName;
}

namespace {

bool IsExecutableFile(const std::string& strPath)
{
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && ::access(strPath.c_str(), X_OK) == 0;
}

}  // namespace

bool CanReplaceProgramFile(const std::string& strProgramPath)
{
    try {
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
        const uid_t uid = ::geteuid();
        return (folder.st_mode & S_ISVTX) == 0 || uid == 0 || file.st_uid == uid
            || folder.st_uid == uid;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string UpdaterPath(const std::string& strOwnProgramPath)
{
    std::string strBeside = UpdaterPathBeside(strOwnProgramPath);
    if (IsExecutableFile(strBeside))
        return strBeside;
    const std::string strFolder
        = strBeside.substr(0, strBeside.size() - std::strlen(kUpdaterFileName));
    std::string strInstalled = strFolder + "../libexec/glaro/" + kUpdaterFileName;
    if (IsExecutableFile(strInstalled))
        return strInstalled;
    return strBeside;
}

void OnOnlineUpdate(
    const UpdateCheckSource& source, const std::string& strOwnProgramPath, IUpdateCommandHost& host)
{
    using Check = CHttpDownloader::VersionCheck;
    try {
        const auto pDownloader = std::make_unique<CHttpDownloader>();
        pDownloader->SetLimits(source.limits);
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
        std::string strEndorsements;
        for (const std::string& strEndorsement : manifest.vecEndorsements)
            strEndorsements += (strEndorsements.empty() ? "" : ";") + strEndorsement;
        const std::vector<std::string> vecArgs
            = {strOwnProgramPath, strOwnProgramPath, manifest.Location, manifest.Size,
                manifest.Flag, manifest.Delay, manifest.Param, manifest.Version, manifest.Sha256,
                strEndorsements, manifest.Updater, manifest.UpdaterSize, manifest.UpdaterSha256};
        if (!host.StartProgram(UpdaterPath(strOwnProgramPath), vecArgs)) {
            host.Message(IUpdateCommandHost::Icon::Error, kStartFailedText, kNewVersionCaption);
            return;
        }
        host.RequestClose();
    } catch (const std::bad_alloc&) {
        // Out of memory before anything was started: the command ends without a word.
    }
}
