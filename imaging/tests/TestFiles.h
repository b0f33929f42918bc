#pragma once
// Helpers for the imaging tests: a temporary folder, whole-file reads, a file-size limit that makes
// writes fail, and hand-made packed pictures.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "imaging/DibFile.h"

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] const std::string& Path() const { return m_strPath; }
    [[nodiscard]] std::string File(const std::string& strName) const
    {
        return m_strPath + "/" + strName;
    }
    // The names in the folder, sorted (no "." and "..").
    [[nodiscard]] std::vector<std::string> Names() const;

private:
    std::string m_strPath;
};

[[nodiscard]] std::vector<std::uint8_t> ReadBytes(const std::string& strPath);
void WriteBytes(const std::string& strPath, const std::vector<std::uint8_t>& bytes);
[[nodiscard]] bool FileExists(const std::string& strPath);

// While it lives, a file may grow to at most nBytes bytes and a write beyond that fails with
// EFBIG (SIGXFSZ is ignored), as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t nBytes);
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit();

private:
    rlimit m_old{};
    void (*m_pOldHandler)(int) = nullptr;
};

// A packed picture made by hand: header (width, height, bit count, compression, image size =
// rows.size()), a colour table of 2^bits entries for up to 8 bits (the given blue, green, red
// entries first, the rest zero), then the row bytes exactly as given (bottom row first).
[[nodiscard]] PackedDib MakeDib(int nWidth, int nHeight, int nBitCount,
    const std::vector<std::array<std::uint8_t, 3>>& palette, const std::vector<std::uint8_t>& rows,
    int nCompression = 0);

// True when the tests run under AddressSanitizer, which reserves address space that a limit on it
// would break.
constexpr bool kUnderAsan =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif
