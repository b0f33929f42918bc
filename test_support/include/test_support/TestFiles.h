// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File helpers for the tests of every folder: a fresh temporary folder, whole-file reads and
// writes, the current folder for a while, and a file-size limit that makes writes fail the way a
// full disk does.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

// A fresh folder under the system's temporary folder (its real path, without links), removed
// with everything in it at the end. When no folder can be made the test program stops at once
// with a message: a test never runs in some other folder instead.
class CTempDir {
public:
    explicit CTempDir(const char* pszPrefix = "glaro-test");
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    [[nodiscard]] const std::string& Path() const { return m_strPath; }
    // strName inside the folder.
    [[nodiscard]] std::string File(const std::string& strName) const
    {
        return m_strPath + "/" + strName;
    }
    [[nodiscard]] std::string operator/(const std::string& strName) const { return File(strName); }
    // The names in the folder, sorted (no "." and "..").
    [[nodiscard]] std::vector<std::string> Names() const;

private:
    std::string m_strPath;
};

// Makes a folder the current folder for the lifetime of the object. A folder that cannot be
// entered stops the test program, as above.
class CCurrentDir {
public:
    explicit CCurrentDir(const std::string& strPath);
    ~CCurrentDir();
    CCurrentDir(const CCurrentDir&) = delete;
    CCurrentDir& operator=(const CCurrentDir&) = delete;

private:
    std::string m_strPrevious;
};

// The whole content of a file; empty when it cannot be read.
[[nodiscard]] std::string ReadWholeFile(const std::string& strPath);
[[nodiscard]] std::vector<std::uint8_t> ReadFileBytes(const std::string& strPath);
// Makes the file hold exactly the given bytes; false when that failed.
bool WriteWholeFile(const std::string& strPath, std::string_view svContent);
bool WriteFileBytes(const std::string& strPath, std::span<const std::uint8_t> bytes);
// True when anything (a link too, even a dangling one) has that name.
[[nodiscard]] bool FileExists(const std::string& strPath);

// While it lives, every write beyond nBytes into a file fails with EFBIG (SIGXFSZ is ignored).
// The limit is the whole process's: keep other threads from writing files meanwhile.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t nBytes);
    ~CFileSizeLimit();
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_pOldHandler)(int) = nullptr;
};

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

// How soon after a stop a stopped decode or run must have ended: the program's 0.3 s, three times
// that under AddressSanitizer, which slows the decoders that much.
inline constexpr std::chrono::milliseconds kStopBound{kUnderAsan ? 900 : 300};
