#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name for the temporary file, different in every call and process.
std::string TempName(const std::string& strFolder)
{
    static std::atomic<unsigned> s_nCounter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t nMix = (static_cast<std::uint64_t>(getpid()) << 32)
        ^ static_cast<std::uint64_t>(now.tv_nsec)
        ^ (static_cast<std::uint64_t>(s_nCounter.fetch_add(1)) << 20);
    nMix *= 0x9E3779B97F4A7C15ULL;
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string strName = strFolder + ".glaro-";
    for (int i = 0; i < 12; ++i) {
        strName += kDigits[nMix % 36];
        nMix /= 36;
    }
    return strName + ".tmp";
}

}  // namespace

bool CAtomicFile::Open(const char* pszPath)
{
    Discard();
    m_bKeepMode = false;
    if (pszPath == nullptr || *pszPath == '\0')
        return false;
    try {
        m_strTarget = pszPath;
        if (m_strTarget.back() == '/')
            return false;

        struct stat st {};
        if (lstat(m_strTarget.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char szReal[PATH_MAX];
            if (realpath(m_strTarget.c_str(), szReal) != nullptr)
                m_strTarget = szReal;
        }
        if (stat(m_strTarget.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return false;
            if (!S_ISREG(st.st_mode)) {
                m_pFile = std::fopen(m_strTarget.c_str(), "wb");
                return m_pFile != nullptr;
            }
            m_nMode = st.st_mode & 07777;
            m_bKeepMode = true;
        }

        const std::size_t nSlash = m_strTarget.rfind('/');
        const std::string strFolder
            = nSlash == std::string::npos ? std::string() : m_strTarget.substr(0, nSlash + 1);
        for (int nTry = 0; nTry < 100; ++nTry) {
            std::string strTemp = TempName(strFolder);
            // 0666: the umask applies, as for a file made by fopen.
            const int fd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                return false;
            }
            m_pFile = fdopen(fd, "wb");
            if (m_pFile == nullptr) {
                close(fd);
                unlink(strTemp.c_str());
                return false;
            }
            m_strTemp = std::move(strTemp);
            return true;
        }
        return false;
    } catch (const std::bad_alloc&) {
        Discard();
        return false;
    }
}

bool CAtomicFile::Commit()
{
    if (m_pFile == nullptr)
        return false;
    std::FILE* pFile = m_pFile;
    m_pFile = nullptr;
    bool bOk = std::ferror(pFile) == 0 && std::fflush(pFile) == 0;
    if (bOk && !m_strTemp.empty()) {
        const int fd = fileno(pFile);
        bOk = fsync(fd) == 0 && (!m_bKeepMode || fchmod(fd, m_nMode) == 0);
    }
    bOk = std::fclose(pFile) == 0 && bOk;
    if (m_strTemp.empty())
        return bOk;
    if (bOk)
        bOk = std::rename(m_strTemp.c_str(), m_strTarget.c_str()) == 0;
    if (!bOk)
        unlink(m_strTemp.c_str());
    m_strTemp.clear();
    return bOk;
}

void CAtomicFile::Discard()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (!m_strTemp.empty()) {
        unlink(m_strTemp.c_str());
        m_strTemp.clear();
    }
}
