/*
 * Lists the names of a folder's files for a run, leaving out subfolders and scratch files, and
 * cuts the added text to its byte limit.
 */
#include "RunItems.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

#include "PictureJob.h"
#include "store/ScratchFiles.h"

namespace {

struct DirCloser {
    void operator()(DIR* pDir) const { closedir(pDir); }
};

constexpr std::size_t kAddedTextMax = 15;

}  // namespace

bool ListFolderFiles(const std::string& strFolder, std::vector<std::string>& vecNames)
{
    vecNames.clear();
    const std::unique_ptr<DIR, DirCloser> pDir(opendir(strFolder.c_str()));
    if (pDir == nullptr)
        return false;
    while (const dirent* pEntry = readdir(pDir.get())) {
        const char* pszName = pEntry->d_name;
        if (std::strcmp(pszName, ".") == 0 || std::strcmp(pszName, "..") == 0)
            continue;
        if (pEntry->d_type == DT_DIR || IsScratchFileName(pszName))
            continue;
        // The entry type does not settle these two, so stat decides. It follows links: a link to a
        // folder is left out, a dangling one stays listed.
        if ((pEntry->d_type == DT_LNK || pEntry->d_type == DT_UNKNOWN)
            && IsDirectory(JoinFolder(strFolder, pszName)))
            continue;
        vecNames.emplace_back(pszName);
    }
    // readdir promises no order; sorting by bytes makes the list repeatable.
    std::sort(vecNames.begin(), vecNames.end());
    return true;
}

bool IsDirectory(const std::string& strPath)
{
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CutAddedText(const std::string& strText)
{
    std::string strCut = strText.substr(0, strText.find('\0'));
    if (strCut.size() <= kAddedTextMax)
        return strCut;
    std::size_t nEnd = kAddedTextMax;
    // "a" and five kana make 16 bytes: bytes 15 and 14 are continuations, 13 starts the last kana,
    // so 13 bytes stay.
    while (nEnd > 0 && (static_cast<unsigned char>(strCut[nEnd]) & 0xC0) == 0x80)
        --nEnd;  // strCut[nEnd] continues a character that started before it
    strCut.resize(nEnd);
    return strCut;
}
