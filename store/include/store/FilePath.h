#pragma once
// A file name made absolute against the current directory and split into its parts, and one
// C-library stream on that name with byte, line and file-status operations.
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

class CFileAccess : public CFilePath {
public:
    static constexpr std::size_t kLineBufferSize = 1024;

    explicit CFileAccess(const char* pszName);
    ~CFileAccess() override;  // closes the stream
    CFileAccess(const CFileAccess&) = delete;
    CFileAccess& operator=(const CFileAccess&) = delete;

    // Opens m_szPath with an fopen mode; the line cursor becomes 0. Fails when a stream is
    // already open (callers close first).
    bool Open(const char* pszMode);
    // True when no stream is open; otherwise closes and forgets it (even on error), cursor 0,
    // false when the close reported an error.
    bool Close();
    [[nodiscard]] bool IsOpen() const { return m_pStream != nullptr; }
    // fseek; true only with an open stream and a successful repositioning.
    bool Seek(long nOffset, int nOrigin);
    bool Rewind() { return Seek(0, SEEK_SET); }
    // Bytes read or written; 0 without a stream. Write sets the line cursor to 0.
    std::size_t Read(void* pBuffer, std::size_t nSize);
    std::size_t Write(const void* pBuffer, std::size_t nSize);
    // Line nLine (1-based) without its line end, in the line buffer; null at the end of the file
    // or on failure. Opens the file for reading when no stream is open. Asking for the same line
    // again reads nothing, a later line reads forward, an earlier one restarts from the top. A
    // line longer than 1023 bytes counts as several lines.
    char* ReadLine(unsigned nLine);
    // The next piece of at most 1023 bytes, ending after a line feed when one comes first (kept);
    // null at the end of the file or without a stream. Like ReadLine it fills the line buffer, so
    // the line cursor becomes 0 and the next ReadLine starts from the top.
    char* ReadString();
    // Writes the text unchanged and flushes; false without a stream or on a failed write.
    // The line cursor becomes 0.
    bool WriteString(const char* pszText);
    // Reads the status of m_szPath (the file need not be open).
    bool Stat();
    // Size in bytes / time of last modification (seconds since 1970 UTC, 64 bits: dates after
    // 2038 and files over 2 GiB are reported as they are) from a fresh Stat, or -1 when Stat
    // fails.
    [[nodiscard]] std::int64_t GetSize();
    [[nodiscard]] std::int64_t GetModifiedTime();
    // access() of m_szPath with that mode (0: plain existence).
    [[nodiscard]] bool Exists(int nMode = 0) const;

    // The line held by the line buffer after ReadLine; 0 = none.
    [[nodiscard]] unsigned LineCursor() const { return m_nLineCursor; }

protected:
    [[nodiscard]] std::FILE* Stream() const { return m_pStream.get(); }
    // Puts an open stream in place of the current one, which is closed without a check; the
    // line cursor becomes 0. Takes ownership.
    void Adopt(std::FILE* pStream);

private:
    struct FileCloser {
        void operator()(std::FILE* pFile) const { std::fclose(pFile); }
    };
    std::unique_ptr<std::FILE, FileCloser> m_pStream;
    unsigned m_nLineCursor = 0;
    std::array<char, kLineBufferSize> m_achLine{};
    std::int64_t m_nStatSize = -1;
    std::int64_t m_nStatModified = -1;
};

// True when strPath names a folder (a symbolic link to one counts).
[[nodiscard]] bool IsFolder(const std::string& strPath);
