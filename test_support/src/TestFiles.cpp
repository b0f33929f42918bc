// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_support/TestFiles.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

namespace {

// Takes the error number as a value, so errno may change afterwards. abort() runs no destructors:
// temporary folders made earlier stay on disk.
[[noreturn]] void Stop(const char* pszWhat, const std::string& strPath, int nErrno)
{
    std::fprintf(
        stderr, "test support: %s %s: %s\n", pszWhat, strPath.c_str(), std::strerror(nErrno));
    std::abort();
}

}  // namespace

CTempDir::CTempDir(const char* pszPrefix)
{
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    std::string strTemplate = (tmp / (std::string(pszPrefix) + "-XXXXXX")).string();
    // mkdtemp replaces the six X in strTemplate in place. A relative temporary folder is refused,
    // as its path would change meaning once CCurrentDir moves the process.
    if (ec || !tmp.is_absolute() || ::mkdtemp(strTemplate.data()) == nullptr)
        Stop("cannot make a temporary folder", strTemplate, ec ? ec.value() : errno);
    // realpath allocates the result with malloc, hence the free below, which accepts null too.
    char* pszReal = ::realpath(strTemplate.c_str(), nullptr);
    m_strPath = pszReal != nullptr ? pszReal : strTemplate;
    std::free(pszReal);
}

CTempDir::~CTempDir()
{
    std::error_code ec;
    // A test may have taken its own rights away to make writes fail.
    std::filesystem::permissions(
        m_strPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_strPath, ec);
}

std::vector<std::string> CTempDir::Names() const
{
    std::vector<std::string> vecNames;
    std::error_code ec;
    // A folder that cannot be opened gives the end iterator, so the list is empty.
    for (const auto& entry : std::filesystem::directory_iterator(m_strPath, ec))
        vecNames.push_back(entry.path().filename().string());
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
}

CCurrentDir::CCurrentDir(const std::string& strPath)
{
    std::error_code ec;
    // Must be read before the change, because the destructor returns there.
    m_strPrevious = std::filesystem::current_path(ec).string();
    std::filesystem::current_path(strPath, ec);
    if (ec)
        Stop("cannot enter", strPath, ec.value());
}

CCurrentDir::~CCurrentDir()
{
    std::error_code ec;
    std::filesystem::current_path(m_strPrevious, ec);
}

std::string ReadWholeFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    // A stream that failed to open is at its end at once, which gives the empty text.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& strPath)
{
    const std::string strContent = ReadWholeFile(strPath);
    // Each char converts modulo 256, so a byte 0xFF held as -1 becomes 255 again.
    return {strContent.begin(), strContent.end()};
}

bool WriteWholeFile(const std::string& strPath, std::string_view svContent)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(svContent.data(), static_cast<std::streamsize>(svContent.size()));
    // Closing flushes the buffer, so a full disk or CFileSizeLimit may show only here; fail() is
    // therefore asked afterwards.
    out.close();
    return !out.fail();
}

bool WriteFileBytes(const std::string& strPath, std::span<const std::uint8_t> bytes)
{
    return WriteWholeFile(
        strPath, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool FileExists(const std::string& strPath)
{
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling one counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(strPath, ec));
}

CFileSizeLimit::CFileSizeLimit(rlim_t nBytes)
{
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    m_pOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_old;
    // Only the soft limit drops; the hard one stays, so the destructor can raise it again without
    // privileges.
    limit.rlim_cur = nBytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

CFileSizeLimit::~CFileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    // Comes after the limit is lifted, since the signal's default action would end the process.
    std::signal(SIGXFSZ, m_pOldHandler);
}
