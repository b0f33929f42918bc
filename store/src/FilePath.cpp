// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/FilePath.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "store/TextField.h"
#include "store/Utf8.h"

namespace {

// The name made absolute against the current directory, "." and ".." resolved lexically (".."
// at the root stays at the root). A trailing '/' of the name is kept. Empty when the current
// directory cannot be had.
std::string MakeAbsolute(const char* pszName)
{
    // A null name acts like an empty one and yields the current directory without a final '/', so
    // its last component later becomes the title.
    const std::string_view svName = pszName != nullptr ? pszName : "";
    std::string strWork;
    if (!svName.starts_with('/')) {
        std::vector<char> vecCwd(4096);
        while (::getcwd(vecCwd.data(), vecCwd.size()) == nullptr) {
            // Only a buffer that is too small is worth another try. Doubling from 4096 bytes ends
            // after a failed attempt with 2 MiB.
            if (errno != ERANGE || vecCwd.size() > (1u << 20))
                return {};
            vecCwd.resize(vecCwd.size() * 2);
        }
        strWork = vecCwd.data();
        strWork += '/';
    }
    strWork += svName;

    std::vector<std::string_view> vecParts;
    std::string_view svRest = strWork;
    // "/a/./b/../c" leaves the parts a and c, giving "/a/c". The parts are views into strWork,
    // which must stay unchanged until they are joined below.
    while (!svRest.empty()) {
        const std::size_t nSlash = svRest.find('/');
        const std::string_view svPart = svRest.substr(0, nSlash);
        svRest = nSlash == std::string_view::npos ? std::string_view{} : svRest.substr(nSlash + 1);
        if (svPart.empty() || svPart == ".")
            continue;
        if (svPart == "..") {
            if (!vecParts.empty())
                vecParts.pop_back();
            continue;
        }
        vecParts.push_back(svPart);
    }

    std::string strAbs;
    for (const std::string_view svPart : vecParts) {
        strAbs += '/';
        strAbs += svPart;
    }
    // Without parts the result is the root itself. Otherwise the kept '/' makes the constructor
    // see a directory with an empty file name.
    if (strAbs.empty() || svName.ends_with('/'))
        strAbs += '/';
    return strAbs;
}

}  // namespace

CFilePath::CFilePath(const char* pszName)
    : m_szPath{}, m_szDrive{}, m_szDir{}, m_szTitle{}, m_szExt{}, m_szFolder{}, m_szName{}
{
    try {
        std::string strAbs = MakeAbsolute(pszName);
        if (strAbs.empty()) {
            m_bNameCut = true;  // no current directory: nothing sensible to name
            return;
        }
        if (strAbs.size() > kMaxAbsolute) {
            strAbs.resize(store_utf8::CutLength(strAbs.data(), strAbs.size(), kMaxAbsolute));
            m_bNameCut = true;
        }
        const std::string_view svAbs = strAbs;
        // "/srv/a.tar.gz" splits into "/srv/", "a.tar" and ".gz". The last dot decides, so
        // ".profile" has an empty title and is all extension.
        const std::size_t nSlash = svAbs.rfind('/');  // always present
        const std::string_view svFile = svAbs.substr(nSlash + 1);
        const std::size_t nDot = svFile.rfind('.');
        const std::string_view svTitle
            = nDot == std::string_view::npos ? svFile : svFile.substr(0, nDot);
        const std::string_view svExt
            = nDot == std::string_view::npos ? std::string_view{} : svFile.substr(nDot);

        // The |= operator does not short-circuit: the later parts are still copied after an
        // earlier one was cut.
        m_bNameCut |= CopyIntoField(svAbs.substr(0, nSlash + 1), m_szDir, kDirSize);
        m_bNameCut |= CopyIntoField(svTitle, m_szTitle, kTitleSize);
        m_bNameCut |= CopyIntoField(svExt, m_szExt, kExtSize);
        ComposePath();  // equals strAbs unless a part was cut
        // ComposePath sets m_bComposeCut anew on each call. Moving the result into m_bNameCut
        // keeps a cut of the original name on record when the path is composed again later.
        m_bNameCut |= m_bComposeCut;
        m_bComposeCut = false;
    } catch (const std::bad_alloc&) {
        m_bNameCut = true;
    }
}

CFilePath::~CFilePath() = default;

// Rebuilds name, path and folder from the drive, directory, title and extension fields, so it has
// to run after one of those changes. Missing separators are supplied: directory "/srv", title "a"
// and extension "txt" give "/srv/a.txt".
void CFilePath::ComposePath()
{
    try {
        const std::string_view svExt = FieldView(m_szExt, kExtSize);
        std::string strName(FieldView(m_szTitle, kTitleSize));
        if (!svExt.empty() && !svExt.starts_with('.'))
            strName += '.';
        strName += svExt;

        const std::string_view svDir = FieldView(m_szDir, kDirSize);
        std::string strPath(FieldView(m_szDrive, kDriveSize));
        strPath += svDir;
        if (!svDir.empty() && !svDir.ends_with('/'))
            strPath += '/';
        strPath += strName;

        // Plain assignment drops the result of the previous composition; the next line then adds
        // to it.
        m_bComposeCut = CopyIntoField(strName, m_szName, kNameSize);
        m_bComposeCut |= CopyIntoField(strPath, m_szPath, kPathSize);
    } catch (const std::bad_alloc&) {
        // Emptied so that an old path does not stay beside parts that have changed since.
        m_szPath[0] = '\0';
        m_szName[0] = '\0';
        m_bComposeCut = true;
    }
    ComposeFolder();
}

void CFilePath::ComposeFolder()
{
    // Drive and directory hold at most 3 + 256 bytes: they always fit the folder.
    const std::string_view svDrive = FieldView(m_szDrive, kDriveSize);
    // The directory is taken as stored: unlike in ComposePath, no '/' is added when it lacks one.
    const std::string_view svDir = FieldView(m_szDir, kDirSize);
    static_assert(kDriveSize + kDirSize <= kFolderSize);
    char* p = m_szFolder;
    std::memcpy(p, svDrive.data(), svDrive.size());
    p += svDrive.size();
    std::memcpy(p, svDir.data(), svDir.size());
    // The views are copied without a terminator, so it is written here.
    p[svDir.size()] = '\0';
}

bool IsFolder(const std::string& strPath)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as a folder; a path that cannot
    // be examined does not.
    return ::stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
