/*
 * Writes a file so that its target path changes only when the new content is complete. Open checks
 * the target and creates a scratch file beside it, the caller writes through the stream, and
 * Commit flushes, syncs and renames the scratch file over the target, while Discard drops it. One
 * process-wide slot holds the path of the latest scratch file, so that a signal handler can unlink
 * it. Scratch files that outlived their process are recognised by name and age and removed folder
 * by folder.
 */
#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/ScratchFiles.h"

namespace {

constexpr const char* kScratchPrefix = ".glaro-";
constexpr const char* kScratchSuffix = ".tmp";
constexpr std::size_t kScratchLetters = 12;
constexpr std::time_t kStaleSeconds = 24 * 60 * 60;

// The scratch file being written, for a signal handler: the path is complete whenever
// s_bScratchSet is 1.
char s_szScratch[PATH_MAX];
volatile std::sig_atomic_t s_bScratchSet = 0;

void SetCurrentScratch(const std::string& strPath)
{
    // Cleared before the copy, so that a signal arriving halfway through does not unlink a
    // half-written path. A path too long for the buffer is left unregistered.
    s_bScratchSet = 0;
    if (strPath.empty() || strPath.size() >= sizeof s_szScratch)
        return;
    std::memcpy(s_szScratch, strPath.c_str(), strPath.size() + 1);
    s_bScratchSet = 1;
}

void ClearCurrentScratch(const std::string& strPath)
{
    // The slot holds a single path: when a second file has been opened since, finishing the first
    // must not unregister the second.
    if (s_bScratchSet != 0 && strPath == s_szScratch)
        s_bScratchSet = 0;
}

// A name for the scratch file, different in every call and process.
std::string TempName(const std::string& strFolder)
{
    static std::atomic<unsigned> s_nCounter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t nMix = (static_cast<std::uint64_t>(getpid()) << 32)
        ^ static_cast<std::uint64_t>(now.tv_nsec)
        ^ (static_cast<std::uint64_t>(s_nCounter.fetch_add(1)) << 20);
    // The multiplication spreads the differing bits over the whole word. Twelve base-36 digits
    // need about 4.7e18 values, which 64 bits cover; a remainder of 10 gives 'a'.
    nMix *= 0x9E3779B97F4A7C15ULL;
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string strName = strFolder + kScratchPrefix;
    for (std::size_t i = 0; i < kScratchLetters; ++i) {
        strName += kDigits[nMix % 36];
        nMix /= 36;
    }
    return strName + kScratchSuffix;
}

// Ends the process by the same signal, so that its parent sees the true cause: the default action
// is restored and the signal raised again. It is blocked while the handler runs and takes effect
// on return.
extern "C" void OnEndingSignal(int nSignal)
{
    const int nSavedErrno = errno;
    RemoveCurrentScratchFile();
    std::signal(nSignal, SIG_DFL);
    errno = nSavedErrno;
    std::raise(nSignal);
}

struct DirCloser {
    void operator()(DIR* pDir) const { closedir(pDir); }
};

}  // namespace

// Must accept exactly what TempName builds, since stale files are deleted on its word: 7 + 12 + 4
// = 23 characters, the middle ones digits or lower-case letters.
bool IsScratchFileName(const std::string& strName) noexcept
{
    const std::size_t nPrefix = std::strlen(kScratchPrefix);
    const std::size_t nSuffix = std::strlen(kScratchSuffix);
    if (strName.size() != nPrefix + kScratchLetters + nSuffix
        || strName.compare(0, nPrefix, kScratchPrefix) != 0
        || strName.compare(nPrefix + kScratchLetters, nSuffix, kScratchSuffix) != 0)
        return false;
    for (std::size_t i = nPrefix; i < nPrefix + kScratchLetters; ++i) {
        const char ch = strName[i];
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z')))
            return false;
    }
    return true;
}

// Runs inside the signal handler, so it may only use calls allowed there, such as unlink: no
// allocation, no locks, no stdio.
void RemoveCurrentScratchFile() noexcept
{
    if (s_bScratchSet != 0) {
        s_bScratchSet = 0;
        unlink(s_szScratch);
    }
}

void InstallScratchCleanup() noexcept
{
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction current {};
    // SIGINT is taken over only from its default action, so a process started with it ignored, or
    // with a handler of its own, keeps that.
    if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        sigaction(SIGINT, &action, nullptr);
}

int RemoveStaleScratchFiles(const std::string& strFolder) noexcept
{
    try {
        const std::unique_ptr<DIR, DirCloser> pDir(opendir(strFolder.c_str()));
        if (pDir == nullptr)
            return 0;
        const std::time_t tNow = std::time(nullptr);
        int nRemoved = 0;
        while (const dirent* pEntry = readdir(pDir.get())) {
            if (!IsScratchFileName(pEntry->d_name))
                continue;
            struct stat st {};
            // Links are not followed, and a file exactly 24 hours old or dated in the future
            // stays. The age limit spares scratch files that another process is still writing.
            if (fstatat(dirfd(pDir.get()), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISREG(st.st_mode) || tNow - st.st_mtime <= kStaleSeconds)
                continue;
            if (unlinkat(dirfd(pDir.get()), pEntry->d_name, 0) == 0)
                ++nRemoved;
        }
        return nRemoved;
    } catch (...) {
        return 0;
    }
}

bool CAtomicFile::Open(const char* pszPath)
{
    Discard();
    m_bKeepMode = false;
    // The reason left standing for each early return below that sets no other, such as an empty
    // path, a trailing slash or a folder.
    m_reason = FailReason::WriteError;
    if (pszPath == nullptr || *pszPath == '\0')
        return false;
    try {
        m_strTarget = pszPath;
        if (m_strTarget.back() == '/')
            return false;

        struct stat st {};
        // lstat, not stat: the rename replaces a link itself, so the link is judged and not what
        // it points to.
        if (lstat(m_strTarget.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return false;
            if (S_ISREG(st.st_mode)) {
                // Renaming needs write permission on the folder only, so without this check a
                // read-only file would be replaced.
                if (access(m_strTarget.c_str(), W_OK) != 0) {
                    m_reason = FailReason::NotWritable;
                    return false;
                }
                m_nMode = st.st_mode & 07777;
                m_bKeepMode = true;
            } else if (!S_ISLNK(st.st_mode)) {
                m_reason = FailReason::NotWritable;  // a pipe, a device: only files are replaced
                return false;
            }
        } else if (errno != ENOENT) {
            m_reason = FailReasonFromErrno(errno);
            return false;
        }

        // The scratch file shares the target's folder because rename cannot cross file systems:
        // "pics/a.jpg" gives "pics/", and a bare "a.jpg" gives an empty prefix, the current
        // directory.
        const std::size_t nSlash = m_strTarget.rfind('/');
        const std::string strFolder
            = nSlash == std::string::npos ? std::string() : m_strTarget.substr(0, nSlash + 1);
        for (int nTry = 0; nTry < 100; ++nTry) {
            std::string strTemp = TempName(strFolder);
            // 0666: the umask applies, as for a file made by fopen.
            const int fd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                // O_EXCL makes a name already taken fail instead of opening someone else's file;
                // only that failure is worth another name.
                if (errno == EEXIST)
                    continue;
                m_reason = FailReasonFromErrno(errno);
                return false;
            }
            SetCurrentScratch(strTemp);
            m_pFile = fdopen(fd, "wb");
            if (m_pFile == nullptr) {
                close(fd);
                unlink(strTemp.c_str());
                ClearCurrentScratch(strTemp);
                return false;
            }
            m_strTemp = std::move(strTemp);
            m_reason = FailReason::None;
            return true;
        }
        return false;
    } catch (const std::bad_alloc&) {
        Discard();
        m_reason = FailReason::NoMemory;
        return false;
    }
}

bool CAtomicFile::Commit()
{
    if (m_pFile == nullptr)
        return false;
    std::FILE* pFile = m_pFile;
    // Given up at once, because fclose ends the stream even when it fails and a later Discard must
    // not close it again.
    m_pFile = nullptr;
    int nErrno = 0;
    // Keeps the errno of the first failed step, so that later cleanup does not hide the cause; EIO
    // stands in when none was set, as ferror may leave it 0.
    const auto Step = [&nErrno](bool bOk) {
        if (!bOk && nErrno == 0)
            nErrno = errno != 0 ? errno : EIO;
        return bOk;
    };
    errno = 0;
    bool bOk = Step(std::ferror(pFile) == 0) && Step(std::fflush(pFile) == 0);
    if (bOk) {
        const int fd = fileno(pFile);
        // The data reaches the disk before the rename, lest a crash leave the target's name on an
        // incomplete file. The replaced file's mode is put back here, as the scratch file was
        // created under the umask.
        bOk = Step(fsync(fd) == 0) && Step(!m_bKeepMode || fchmod(fd, m_nMode) == 0);
    }
    // The close comes first in the expression so that it runs even after an earlier failure.
    bOk = Step(std::fclose(pFile) == 0) && bOk;
    if (bOk)
        bOk = Step(std::rename(m_strTemp.c_str(), m_strTarget.c_str()) == 0);
    if (!bOk) {
        unlink(m_strTemp.c_str());
        m_reason = FailReasonFromErrno(nErrno);
    }
    ClearCurrentScratch(m_strTemp);
    m_strTemp.clear();
    return bOk;
}

// Does nothing when no scratch file is held, as after Commit, so it can be called repeatedly. It
// leaves m_reason alone.
void CAtomicFile::Discard()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (!m_strTemp.empty()) {
        unlink(m_strTemp.c_str());
        ClearCurrentScratch(m_strTemp);
        m_strTemp.clear();
    }
}
