#include "RunItems.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

#include "PictureJob.h"
#include "store/FilePath.h"
#include "store/ScratchFiles.h"
#include "store/Utf8.h"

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
        if ((pEntry->d_type == DT_LNK || pEntry->d_type == DT_UNKNOWN)
            && IsFolder(JoinFolder(strFolder, pszName)))
            continue;
        vecNames.emplace_back(pszName);
    }
    std::sort(vecNames.begin(), vecNames.end());
    return true;
}

std::string CutAddedText(const std::string& strText)
{
    return store_utf8::Cut(std::string_view(strText).substr(0, strText.find('\0')), kAddedTextMax);
}
