#include "converter/RunFolders.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include <sys/stat.h>

#include "converter/ConvertEngine.h"
#include "gallery/Gallery.h"
#include "store/FilePath.h"

namespace {

// Why mkdir failed, as the window and glaro-cli tell it.
std::string FolderErrorText(int nError)
{
    switch (nError) {
    case EACCES:
    case EPERM:
        return "その場所への書き込みが許可されていません。";
    case EROFS:
        return "その場所は読み取り専用です。";
    case ENOSPC:
    case EDQUOT:
        return "ディスクの空き容量が足りません。";
    case EEXIST:
    case ENOTDIR:
        return "同じ名前のファイルがあります。";
    case ENAMETOOLONG:
        return "名前が長すぎます。";
    default:
        return "システムの報告：" + std::generic_category().message(nError);
    }
}

}  // namespace

std::string ExpandHome(const std::string& strPath)
{
    if (strPath.empty() || strPath[0] != '~' || (strPath.size() > 1 && strPath[1] != '/'))
        return strPath;
    const char* pszHome = std::getenv("HOME");
    if (pszHome == nullptr || *pszHome == '\0')
        return strPath;
    return pszHome + strPath.substr(1);
}

std::string KernelFolder(const std::string& strFolder)
{
    bool bUp = false;
    std::size_t nStart = 0;
    while (nStart <= strFolder.size() && !bUp) {
        std::size_t nEnd = strFolder.find('/', nStart);
        if (nEnd == std::string::npos)
            nEnd = strFolder.size();
        bUp = strFolder.compare(nStart, nEnd - nStart, "..") == 0;
        nStart = nEnd + 1;
    }
    if (!bUp)
        return strFolder;
    const std::unique_ptr<char, decltype(&std::free)> pReal(
        ::realpath(strFolder.c_str(), nullptr), &std::free);
    return pReal != nullptr ? std::string(pReal.get()) : strFolder;
}

bool MakeFolders(
    const std::string& strPath, std::string& strLevel, std::string& strReason, bool bCheckOnly)
{
    // Each prefix that ends before a '/' is one level; the last level is the whole path.
    std::size_t nEnd = 0;
    while (nEnd != std::string::npos) {
        nEnd = strPath.find('/', nEnd + 1);
        const std::string strPrefix = strPath.substr(0, nEnd);
        if (strPrefix.empty() || IsFolder(strPrefix))
            continue;
        if (bCheckOnly) {
            struct stat st {};
            const int nError = lstat(strPrefix.c_str(), &st) == 0 ? EEXIST : errno;
            if (nError == ENOENT)
                return true;  // this level and all below it would be made
            strLevel = strPrefix;
            strReason = FolderErrorText(nError);
            return false;
        }
        if (mkdir(strPrefix.c_str(), 0777) == 0)  // the umask takes its part
            continue;
        const int nError = errno;
        if (nError == EEXIST && IsFolder(strPrefix))
            continue;  // made by someone else meanwhile
        strLevel = strPrefix;
        strReason = FolderErrorText(nError);
        return false;
    }
    return IsFolder(strPath);
}

std::string UserDataFolder()
{
    const char* pszData = std::getenv("XDG_DATA_HOME");
    if (pszData != nullptr && *pszData == '/')
        return std::string(pszData) + "/glaro";
    const char* pszHome = std::getenv("HOME");
    if (pszHome != nullptr && *pszHome != '\0')
        return std::string(pszHome) + "/.local/share/glaro";
    return {};
}

std::vector<std::string> TemplateFolders()
{
    std::vector<std::string> vecFolders;
    if (std::string strData = UserDataFolder(); !strData.empty())
        vecFolders.push_back(std::move(strData));
#ifdef GLARO_TEMPLATE_DIR
    vecFolders.emplace_back(GLARO_TEMPLATE_DIR);
#endif
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && program.has_parent_path())
        vecFolders.push_back(program.parent_path().string());
    return vecFolders;
}

std::string FindTemplate(int nTemplate, const std::vector<std::string>& vecFolders)
{
    std::string strName = "template" + std::to_string(nTemplate) + ".html";
    if (IsTemplateFileUsable(strName))
        return strName;
    for (const std::string& strFolder : vecFolders) {
        std::string strPath = strFolder.empty() || strFolder.back() == '/'
            ? strFolder + strName
            : strFolder + "/" + strName;
        if (!strFolder.empty() && IsTemplateFileUsable(strPath))
            return strPath;
    }
    return {};
}
