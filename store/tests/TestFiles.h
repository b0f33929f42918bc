#pragma once
// Temporary folders and file helpers for the store tests.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string strTemplate
            = (std::filesystem::temp_directory_path() / "store-test-XXXXXX").string();
        if (::mkdtemp(strTemplate.data()) != nullptr)
            m_path = std::filesystem::canonical(strTemplate);
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const { return m_path; }
    [[nodiscard]] std::string File(const std::string& strName) const
    {
        return (m_path / strName).string();
    }
    // Names of the entries in the folder.
    [[nodiscard]] std::vector<std::string> Entries() const
    {
        std::vector<std::string> vec;
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
            vec.push_back(entry.path().filename().string());
        return vec;
    }

private:
    std::filesystem::path m_path;
};

// Makes a folder the current directory for the lifetime of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& path) : m_old(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~ScopedCwd()
    {
        std::error_code ec;
        std::filesystem::current_path(m_old, ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path m_old;
};

inline void WriteFileBytes(const std::string& strPath, const std::string& strBytes)
{
    std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strBytes;
}

inline std::string ReadFileBytes(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
