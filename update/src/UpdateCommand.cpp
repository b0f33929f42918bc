#include "update/UpdateCommand.h"

#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "update/HttpDownloader.h"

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

void OnOnlineUpdate(const std::string& strManifestUrl, const std::string& strOwnVersion,
    const std::string& strOwnProgramPath, IUpdateCommandHost& host)
{
    try {
        const auto pDownloader = std::make_unique<CHttpDownloader>();  // the manifest is ~2.8 KB
        if (pDownloader->CheckVersion(strManifestUrl, strOwnVersion) <= 0) {
            host.Message(IUpdateCommandHost::Icon::Information, kUpToDateText, kUpToDateCaption);
            return;
        }
        if (!host.Message(IUpdateCommandHost::Icon::Question, kNewVersionText, kNewVersionCaption))
            return;
        const VersionManifest& manifest = pDownloader->Manifest();
        const std::vector<std::string> vecArgs = {strOwnProgramPath, strOwnProgramPath,
            manifest.Location, manifest.Size, manifest.Flag, manifest.Delay, manifest.Param};
        (void)host.StartProgram(UpdaterPath(strOwnProgramPath), vecArgs);
        host.RequestClose();
    } catch (const std::bad_alloc&) {
        // Out of memory before anything was started: the command ends without a word, as a
        // failed start does.
    }
}
