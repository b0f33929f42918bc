#pragma once
// File helpers for tests: a fresh temporary folder, whole-file reads, and a file-size limit that
// makes writes fail the way a full disk does.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class CTempDir {
public:
    CTempDir()
    {
        std::string strTemplate
            = (std::filesystem::temp_directory_path() / "glaro-test-XXXXXX").string();
        if (::mkdtemp(strTemplate.data()) == nullptr)
            std::abort();
        m_path = strTemplate;
    }
    ~CTempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const { return m_path; }
    [[nodiscard]] std::string File(const std::string& strName) const
    {
        return (m_path / strName).string();
    }

private:
    std::filesystem::path m_path;
};

// The whole content of a file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& strPath)
{
    std::ostringstream content;
    content << std::ifstream(strPath, std::ios::binary).rdbuf();
    return content.str();
}

// While it lives, every write beyond nBytes into a file fails with EFBIG (SIGXFSZ is ignored).
// The limit is the whole process's: keep other threads from writing files meanwhile.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t nBytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = nBytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~CFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};
