#pragma once
// A file name made absolute against the current directory and split into its parts (the stream
// on such a name is CFileAccess, FileAccess.h).
//
// Every text field is a NUL-terminated byte string of fixed width. Names whose parts do not fit
// are cut at a character boundary so that every field stays terminated; see FilePath.cpp.

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class CFilePath {
public:
    // Paths may be as long as the system allows (PATH_MAX bytes with the terminator), each name
    // in them as long as a name may be (NAME_MAX bytes).
    static constexpr std::size_t kPathSize = PATH_MAX;  // m_szPath
    static constexpr std::size_t kDriveSize = 3;  // m_szDrive (always empty here: no drive letters)
    static constexpr std::size_t kDirSize = PATH_MAX;  // m_szDir
    static constexpr std::size_t kTitleSize = NAME_MAX + 1;  // m_szTitle
    static constexpr std::size_t kExtSize = NAME_MAX + 1;  // m_szExt
    static constexpr std::size_t kFolderSize = kDriveSize + kDirSize;  // m_szFolder
    static constexpr std::size_t kNameSize = 2 * (NAME_MAX + 1);  // m_szName
    static constexpr std::size_t kMaxAbsolute = PATH_MAX - 1;  // longest absolute path, in bytes

    // Resolves pszName against the current directory ("." and ".." lexically; the file need not
    // exist) and fills every part. A null or empty name gives the current directory itself.
    explicit CFilePath(const char* pszName);
    virtual ~CFilePath();
    CFilePath(const CFilePath&) = default;
    CFilePath& operator=(const CFilePath&) = default;

    // Rebuilds m_szPath from drive, directory, title and extension (adding a '/' after a
    // directory that lacks one and a '.' before an extension that lacks one) and m_szName from
    // title and extension. Also rebuilds the folder. Parts that do not fit are cut safely.
    void ComposePath();
    // Rebuilds m_szFolder from drive and directory.
    void ComposeFolder();

    // True when the name given to the constructor, or the path of the last ComposePath, did not
    // fit its fields and was cut. File operations refuse a cut path: it names another file.
    [[nodiscard]] bool WasCut() const { return m_bNameCut || m_bComposeCut; }

    char m_szPath[kPathSize];  // absolute path
    char m_szDrive[kDriveSize];  // empty
    char m_szDir[kDirSize];  // starts and ends with '/'; empty when there is none
    char m_szTitle[kTitleSize];  // file name without its extension
    char m_szExt[kExtSize];  // extension with its leading dot, or empty
    char m_szFolder[kFolderSize];  // drive + directory
    char m_szName[kNameSize];  // title + extension

private:
    bool m_bNameCut = false;
    bool m_bComposeCut = false;
};

// True when strPath names a folder (a symbolic link to one counts).
[[nodiscard]] bool IsFolder(const std::string& strPath);
