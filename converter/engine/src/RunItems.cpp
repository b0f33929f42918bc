// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunItems.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include "PictureJob.h"
#include "store/FilePath.h"
#include "store/ScratchFiles.h"
#include "store/Utf8.h"

namespace {

// Lists folders in a repeatable order and cuts the added text to its buffer. Both listings rest on
// ReadFolder, which sorts one folder's entries into files and subfolders; ListFolderFiles takes
// just the files. ListFolderTree calls it for each folder on a stack of pending paths, and uses
// device and inode numbers to keep from walking a folder twice. Paths on that stack are relative
// to the root and are joined to it for each file-system call.
struct DirCloser {
    void operator()(DIR* pDir) const { closedir(pDir); }
};

constexpr std::size_t kAddedTextMax = 15;

// One folder of the file system, whatever name it is reached by.
using FolderId = std::pair<dev_t, ino_t>;

// The files of strFolder (see ListFolderFiles) and, when pvecFolders is given, its folders (not
// links to them), both sorted by their bytes. False when the folder cannot be read.
bool ReadFolder(const std::string& strFolder, std::vector<std::string>& vecFiles,
    std::vector<std::string>* pvecFolders)
{
    // vecFiles is emptied here but pvecFolders is not, so a caller that reuses the list must clear
    // it first, as ListFolderTree does.
    vecFiles.clear();
    const std::unique_ptr<DIR, DirCloser> pDir(opendir(strFolder.c_str()));
    if (pDir == nullptr)
        return false;
    while (const dirent* pEntry = readdir(pDir.get())) {
        const char* pszName = pEntry->d_name;
        if (std::strcmp(pszName, ".") == 0 || std::strcmp(pszName, "..") == 0)
            continue;
        bool bFolder = pEntry->d_type == DT_DIR;
        // Some file systems do not tell the type in the listing. lstat does not follow links, so a
        // link to a folder is not taken for a folder here; the check further down drops it.
        if (pEntry->d_type == DT_UNKNOWN) {
            struct stat st {};
            bFolder
                = lstat(JoinFolder(strFolder, pszName).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (bFolder) {
            if (pvecFolders != nullptr)
                pvecFolders->emplace_back(pszName);
            continue;
        }
        if (IsScratchFileName(pszName))
            continue;
        if ((pEntry->d_type == DT_LNK || pEntry->d_type == DT_UNKNOWN)
            && IsFolder(JoinFolder(strFolder, pszName)))
            continue;
        vecFiles.emplace_back(pszName);
    }
    // readdir gives entries in no set order; the sort makes runs over the same folder agree.
    std::sort(vecFiles.begin(), vecFiles.end());
    if (pvecFolders != nullptr)
        std::sort(pvecFolders->begin(), pvecFolders->end());
    return true;
}

std::optional<FolderId> IdOfFolder(const std::string& strPath)
{
    struct stat st {};
    // stat follows links, so a folder reached through a link has the same id as the folder itself.
    if (stat(strPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
}

}  // namespace

bool ListFolderFiles(const std::string& strFolder, std::vector<std::string>& vecNames)
{
    return ReadFolder(strFolder, vecNames, nullptr);
}

bool ListFolderTree(const std::string& strRoot, const std::string& strSkip,
    std::vector<TreeEntry>& vecEntries, std::vector<std::string>& vecFolders)
{
    vecEntries.clear();
    vecFolders.clear();
    std::set<FolderId> setWalked;
    // A strSkip that is not there has no id and skips nothing. The root is walked even if it is
    // the same folder as strSkip, since ids are checked for subfolders only.
    if (const std::optional<FolderId> skip = IdOfFolder(strSkip))
        setWalked.insert(*skip);  // never walked into, as if walked already
    if (const std::optional<FolderId> root = IdOfFolder(strRoot))
        setWalked.insert(*root);

    // The folders still to walk, from the root; the next one is at the back.
    std::vector<std::string> vecPending{std::string()};
    std::vector<std::string> vecFiles;
    std::vector<std::string> vecSubfolders;
    while (!vecPending.empty()) {
        const std::string strFolder = std::move(vecPending.back());
        vecPending.pop_back();
        const std::string strPath = strFolder.empty() ? strRoot : JoinFolder(strRoot, strFolder);
        vecSubfolders.clear();
        if (!ReadFolder(strPath, vecFiles, &vecSubfolders)) {
            if (strFolder.empty())
                return false;
            // Splits the path into parent and own name: "a/b" gives "a" and "b", while "b" gives
            // "" and "b".
            const std::size_t nSlash = strFolder.rfind('/');
            TreeEntry entry;
            entry.strFolder
                = nSlash == std::string::npos ? std::string() : strFolder.substr(0, nSlash);
            entry.strName = nSlash == std::string::npos ? strFolder : strFolder.substr(nSlash + 1);
            entry.bUnreadableFolder = true;
            vecEntries.push_back(std::move(entry));
            continue;
        }
        vecFolders.push_back(strFolder);
        for (std::string& strName : vecFiles)
            vecEntries.push_back(TreeEntry{strFolder, std::move(strName), false});
        // Pushed last to first, so that the first is walked next.
        for (auto it = vecSubfolders.rbegin(); it != vecSubfolders.rend(); ++it) {
            if (it->front() == '.')
                continue;
            std::string strSub = strFolder.empty() ? *it : strFolder + "/" + *it;
            const std::optional<FolderId> id = IdOfFolder(JoinFolder(strRoot, strSub));
            // The id is taken when the folder is pushed, not when it is walked, so a second path
            // to it is dropped even while the first is still pending. A folder without an id is
            // pushed all the same: if it cannot be read, it then shows up as an unreadable entry
            // rather than vanishing.
            if (id && !setWalked.insert(*id).second)
                continue;
            vecPending.push_back(std::move(strSub));
        }
    }
    return true;
}

std::string CutAddedText(const std::string& strText)
{
    // Without a NUL, find gives npos and substr keeps the whole text. The NUL cut comes first, so
    // the byte limit applies to what is left.
    return store_utf8::Cut(std::string_view(strText).substr(0, strText.find('\0')), kAddedTextMax);
}
