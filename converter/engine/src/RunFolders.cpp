// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/RunFolders.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "PictureJob.h"
#include "converter/ConvertEngine.h"
#include "converter/RunTexts.h"
#include "gallery/Gallery.h"
#include "store/FilePath.h"
#include "store/ReplaceFile.h"

namespace {

// Why mkdir failed, as the window and glaro-cli tell it.
std::string FolderErrorText(int nError)
{
    switch (nError) {
    case EACCES:
    case EPERM:
        return kFolderNotAllowed;
    case EROFS:
        return kFolderReadOnly;
    case ENOSPC:
    case EDQUOT:
        return kFolderDiskFull;
    case EEXIST:
    case ENOTDIR:
        return kFolderNameIsFile;
    case ENAMETOOLONG:
        return kFolderNameTooLong;
    default:
        return FillRunText(kFolderSystemSays, {std::generic_category().message(nError)});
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

namespace {

struct DirCloser {
    void operator()(DIR* pDir) const { closedir(pDir); }
};

std::string SwappedCase(const std::string& strName)
{
    std::string strSwapped = strName;
    for (char& ch : strSwapped) {
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        else if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return strSwapped;
}

// Whether strFolder/strName and the name with its letters' case swapped are one entry: the
// swapped name is found, and it is the same file or no entry of its own (a file system in user
// space may give each name it is asked for an inode number of its own). Empty when this entry
// cannot tell (both names are entries).
std::optional<bool> SameUnderSwappedCase(
    const std::string& strFolder, const std::string& strName, const std::set<std::string>& setNames)
{
    const std::string strSwapped = SwappedCase(strName);
    struct stat one {};
    struct stat other {};
    if (lstat(JoinFolder(strFolder, strName).c_str(), &one) != 0)
        return std::nullopt;
    if (lstat(JoinFolder(strFolder, strSwapped).c_str(), &other) != 0)
        return false;
    if (one.st_dev == other.st_dev && one.st_ino == other.st_ino)
        return true;
    if (setNames.contains(strSwapped))
        return std::nullopt;
    return true;
}

bool HasLetter(const char* pszName)
{
    for (; *pszName != '\0'; ++pszName) {
        if ((*pszName >= 'a' && *pszName <= 'z') || (*pszName >= 'A' && *pszName <= 'Z'))
            return true;
    }
    return false;
}

}  // namespace

NameCase FolderNameCase(const std::string& strFolder, bool bMayWrite)
{
    try {
        if (!IsFolder(strFolder)) {  // a folder still to be made: its nearest level that is there
            std::string strParent = strFolder;
            while (!strParent.empty() && strParent.back() == '/')
                strParent.pop_back();
            const std::size_t nSlash = strParent.rfind('/');
            if (nSlash == std::string::npos || strParent.empty())
                return NameCase::Exact;
            return FolderNameCase(
                nSlash == 0 ? std::string("/") : strParent.substr(0, nSlash), bMayWrite);
        }
        struct statfs fs {};
        if (statfs(strFolder.c_str(), &fs) == 0) {
            switch (static_cast<unsigned long>(fs.f_type)) {
            case 0x4d44UL:  // FAT
            case 0x2011bab0UL:  // exFAT
            case 0x5346544eUL:  // NTFS
            case 0x7366746eUL:  // NTFS (ntfs3)
            case 0x482bUL:  // HFS+
            case 0xff534d42UL:  // CIFS
            case 0xfe534d42UL:  // SMB2
                return NameCase::Folded;
            default:
                break;
            }
        }
        std::set<std::string> setNames;
        if (const std::unique_ptr<DIR, DirCloser> pDir(opendir(strFolder.c_str())); pDir) {
            while (const dirent* pEntry = readdir(pDir.get())) {
                if (HasLetter(pEntry->d_name))
                    setNames.emplace(pEntry->d_name);
                if (setNames.size() >= 64)
                    break;
            }
        }
        for (const std::string& strName : setNames) {
            if (const std::optional<bool> bSame
                = SameUnderSwappedCase(strFolder, strName, setNames))
                return *bSame ? NameCase::Folded : NameCase::Exact;
        }
        if (!bMayWrite)
            return NameCase::Exact;
        // A scratch file made as every writer makes one (known to the signal cleanup, cleared
        // by the next run if left), then asked for by its name in capitals: only a folding file
        // system has a file under that random name.
        CReplaceFile probe;
        if (!probe.Open(JoinFolder(strFolder, ".glaro-case-probe").c_str()))
            return NameCase::Exact;
        const std::string& strScratch = probe.ScratchPath();
        const std::size_t nName = strScratch.rfind('/') + 1;
        const std::string strTwin
            = strScratch.substr(0, nName) + SwappedCase(strScratch.substr(nName));
        struct stat st {};
        const bool bFolded = lstat(strTwin.c_str(), &st) == 0;
        probe.Discard();
        return bFolded ? NameCase::Folded : NameCase::Exact;
    } catch (...) {
        return NameCase::Exact;
    }
}

std::string FoldedName(const std::string& strName)
{
    std::string strFolded = strName;
    for (char& ch : strFolded) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return strFolded;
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
