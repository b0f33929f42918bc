#include "update/UpdateCommand.h"

#include <memory>
#include <new>

#include "update/HttpDownloader.h"

std::string UpdaterPathBeside(const std::string& strOwnProgramPath)
{
    const std::size_t nSlash = strOwnProgramPath.rfind('/');
    if (nSlash == std::string::npos)
        return std::string("./") + kUpdaterFileName;
    return strOwnProgramPath.substr(0, nSlash + 1) + kUpdaterFileName;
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
        (void)host.StartProgram(UpdaterPathBeside(strOwnProgramPath), vecArgs);
        host.RequestClose();
    } catch (const std::bad_alloc&) {
        // Out of memory before anything was started: the command ends without a word, as a
        // failed start does.
    }
}
