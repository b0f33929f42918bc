#pragma once
// One C-library stream on a file name (CFilePath) with byte, line and file-status operations.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "store/FilePath.h"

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
