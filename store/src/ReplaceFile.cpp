#include "store/ReplaceFile.h"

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
#include <sys/file.h>
#include <unistd.h>

#include "store/ScratchFiles.h"
#include "store/UniqueFd.h"

namespace {

constexpr const char* kScratchPrefix = ".glaro-";
constexpr const char* kScratchSuffix = ".tmp";
constexpr std::size_t kScratchLetters = 12;
constexpr std::time_t kStaleSeconds = 24 * 60 * 60;

// The scratch files being written, for a signal handler: one slot per writer. A slot names its
// path before the file is made (kSlotOpening, with the thread that makes it) and while it is
// there (kSlotSet); the states are lock-free atomics, so the handler may read them, and a slot is
// taken and given back by compare-and-swap from any thread.
constexpr int kScratchSlots = 320;  // more than the run's largest number of writers at once
enum : int { kSlotFree, kSlotFilling, kSlotOpening, kSlotSet, kSlotRemoving, kSlotRemoved };
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> s_aSlotState[kScratchSlots];
std::atomic<pid_t> s_aSlotThread[kScratchSlots];
char s_aszScratch[kScratchSlots][PATH_MAX];
// Set by an ending signal: from then on no scratch file is made.
std::atomic<int> s_nEnding{0};
// A file changed less than this long ago may be one that its writer is still locking.
constexpr std::time_t kFreshSeconds = 2;

// The slot that now names strPath, about to be made by this thread, or -1 when the path does not
// fit or every slot is taken (that scratch file is then only removed by the stale-file cleanup).
int ReserveScratch(const std::string& strPath)
{
    if (strPath.empty() || strPath.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kScratchSlots; ++i) {
        int nState = kSlotFree;
        if (s_aSlotState[i].compare_exchange_strong(nState, kSlotFilling)) {
            std::memcpy(s_aszScratch[i], strPath.c_str(), strPath.size() + 1);
            s_aSlotThread[i].store(gettid());
            s_aSlotState[i].store(kSlotOpening);
            return i;
        }
    }
    return -1;
}

// Gives the slot back (the scratch file is gone or renamed) and sets nSlot to -1.
void ClearCurrentScratch(int& nSlot)
{
    if (nSlot < 0)
        return;
    for (const int nFrom : {kSlotSet, kSlotOpening}) {
        int nState = nFrom;
        if (s_aSlotState[nSlot].compare_exchange_strong(nState, kSlotFree)) {
            nSlot = -1;
            return;
        }
        if (nState == kSlotRemoved) {
            s_aSlotState[nSlot].store(kSlotFree);  // the cleanup removed the file: only we free it
            nSlot = -1;
            return;
        }
    }
    nSlot = -1;
}

// Removes the file of slot i when it is set, unless another thread does so first.
void RemoveSlot(int i, int nFrom)
{
    int nState = nFrom;
    // Marked first, so that the owner cannot hand the slot to another path meanwhile.
    if (s_aSlotState[i].compare_exchange_strong(nState, kSlotRemoving)) {
        unlink(s_aszScratch[i]);
        s_aSlotState[i].store(kSlotRemoved);
    }
}

// A name for the scratch file, different in every call and process.
std::string ScratchName(const std::string& strFolder)
{
    static std::atomic<unsigned> s_nCounter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t nMix = (static_cast<std::uint64_t>(getpid()) << 32)
        ^ static_cast<std::uint64_t>(now.tv_nsec)
        ^ (static_cast<std::uint64_t>(s_nCounter.fetch_add(1)) << 20);
    nMix *= 0x9E3779B97F4A7C15ULL;
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string strName = strFolder + kScratchPrefix;
    for (std::size_t i = 0; i < kScratchLetters; ++i) {
        strName += kDigits[nMix % 36];
        nMix /= 36;
    }
    return strName + kScratchSuffix;
}

extern "C" void OnEndingSignal(int nSignal)
{
    const int nSavedErrno = errno;
    s_nEnding.store(1);
    RemoveCurrentScratchFiles();
    std::signal(nSignal, SIG_DFL);
    errno = nSavedErrno;
    std::raise(nSignal);
}

struct DirCloser {
    void operator()(DIR* pDir) const { closedir(pDir); }
};

// The folder part of strPath with its final '/', or empty for a bare name.
std::string FolderOf(const std::string& strPath)
{
    const std::size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
}

// Makes a rename into the folder survive a crash of the machine; the rename itself has already
// happened, so a failure here changes nothing.
void SyncFolder(const std::string& strFolder)
{
    const CUniqueFd fd(
        ::open(strFolder.empty() ? "." : strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0)
        (void)::fsync(fd.Get());
}

}  // namespace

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

void RemoveCurrentScratchFiles() noexcept
{
    const pid_t nSelf = gettid();
    for (int i = 0; i < kScratchSlots; ++i) {
        // A file another thread is making now is waited for (a short while at most), then
        // removed; one this thread was making when the signal came is removed if it is there.
        if (s_aSlotState[i].load() == kSlotOpening && s_aSlotThread[i].load() != nSelf) {
            const timespec pause{0, 1000000};
            for (int nWait = 0; nWait < 2000 && s_aSlotState[i].load() == kSlotOpening; ++nWait)
                nanosleep(&pause, nullptr);
        }
        RemoveSlot(i, kSlotSet);
        if (s_aSlotThread[i].load() == nSelf)
            RemoveSlot(i, kSlotOpening);
    }
}

void InstallScratchCleanup() noexcept
{
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    // Every signal that ends the program by default, unless the program was started with it
    // ignored or handled (nohup, a sanitizer); SIGINT only while it has its default action.
    for (const int nSignal :
        {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM,
            SIGXCPU, SIGPOLL, SIGSYS, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV}) {
        struct sigaction current {};
        if (sigaction(nSignal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL
            && (current.sa_flags & SA_SIGINFO) == 0)
            sigaction(nSignal, &action, nullptr);
    }
    // SIGTERM always: the run's own cleanup replaces whatever was there.
    sigaction(SIGTERM, &action, nullptr);
    // A file-size limit fails the write with EFBIG, which the writer reports, instead of
    // ending the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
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
            if (fstatat(dirfd(pDir.get()), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISREG(st.st_mode))
                continue;
            // Every writer holds a lock on its scratch file while it exists: a file nobody
            // holds is a left-over of a program that was killed, whatever its age. A file that
            // cannot be asked goes when it is a day old.
            bool bLeftOver = tNow - st.st_mtime > kStaleSeconds;
            if (!bLeftOver && tNow - st.st_mtime >= kFreshSeconds) {
                const CUniqueFd fd(::openat(dirfd(pDir.get()), pEntry->d_name,
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                bLeftOver = fd.Get() >= 0 && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
            }
            if (bLeftOver && unlinkat(dirfd(pDir.get()), pEntry->d_name, 0) == 0)
                ++nRemoved;
        }
        return nRemoved;
    } catch (...) {
        return 0;
    }
}

std::uint32_t ModeForReplacement(std::uint32_t nOldMode, bool bSameOwner, bool bSameGroup)
{
    std::uint32_t nMode = nOldMode & 07777;
    if (!bSameOwner)
        nMode &= ~static_cast<std::uint32_t>(S_ISUID);
    if (!bSameGroup)
        nMode &= ~static_cast<std::uint32_t>(S_ISGID);
    return nMode;
}

bool CReplaceFile::Fail(int nError)
{
    m_nError = nError != 0 ? nError : EIO;
    return false;
}

int CReplaceFile::CheckTarget(
    std::string& strTarget, const Options& options, struct stat& old, bool& bHasOld)
{
    bHasOld = false;
    if (strTarget.back() == '/')
        return EISDIR;
    struct stat st {};
    if (::lstat(strTarget.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISLNK(st.st_mode) && options.bFollowLink) {
        const std::unique_ptr<char, decltype(&std::free)> pReal(
            ::realpath(strTarget.c_str(), nullptr), &std::free);
        if (pReal == nullptr || ::stat(pReal.get(), &st) != 0)
            return errno;
        strTarget = pReal.get();
    }
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (S_ISREG(st.st_mode)) {
        if (options.bOnlyWritable && ::access(strTarget.c_str(), W_OK) != 0)
            return EACCES;
        old = st;
        bHasOld = true;
    } else if (!S_ISLNK(st.st_mode)) {
        return EPERM;  // a pipe, a device: only files are replaced
    }
    return 0;
}

int CReplaceFile::TargetRefusal(const char* pszPath, const Options& options) noexcept
{
    if (pszPath == nullptr || *pszPath == '\0')
        return EINVAL;
    try {
        std::string strTarget = pszPath;
        struct stat old {};
        bool bHasOld = false;
        return CheckTarget(strTarget, options, old, bHasOld);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

bool CReplaceFile::Open(const char* pszPath, const Options& options)
{
    Discard();
    m_nError = 0;
    m_bHasOld = false;
    m_bFinished = false;
    m_bKeepOwner = options.bKeepOwner;
    if (pszPath == nullptr || *pszPath == '\0')
        return Fail(EINVAL);
    try {
        m_strTarget = pszPath;
        if (const int nError = CheckTarget(m_strTarget, options, m_old, m_bHasOld); nError != 0)
            return Fail(nError);

        // Until Finish gives the file its owner, no set-id bit and no write right for others.
        const mode_t nCreateMode = m_bHasOld ? (m_old.st_mode & 0755) : options.nNewMode;
        const std::string strFolder = FolderOf(m_strTarget);
        for (int nTry = 0; nTry < 100; ++nTry) {
            std::string strScratch = ScratchName(strFolder);
            // Known to the signal cleanup before it is made, and never made once an ending
            // signal came.
            m_nScratchSlot = ReserveScratch(strScratch);
            if (s_nEnding.load() != 0) {
                ClearCurrentScratch(m_nScratchSlot);
                return Fail(EINTR);
            }
            const int fd
                = ::open(strScratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, nCreateMode);
            if (fd < 0) {
                const int nError = errno;
                ClearCurrentScratch(m_nScratchSlot);
                if (nError == EEXIST)
                    continue;
                return Fail(nError);
            }
            if (m_nScratchSlot >= 0) {
                int nState = kSlotOpening;
                (void)s_aSlotState[m_nScratchSlot].compare_exchange_strong(nState, kSlotSet);
            }
            // Held until the file is put in place or removed: the stale-file cleanup of another
            // run leaves a file alone while its writer lives.
            m_nLockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (m_nLockFd >= 0)
                (void)::flock(m_nLockFd, LOCK_EX | LOCK_NB);
            m_pFile = m_nLockFd >= 0 && s_nEnding.load() == 0 ? ::fdopen(fd, "wb") : nullptr;
            if (m_pFile == nullptr) {
                const int nError = s_nEnding.load() != 0 ? EINTR : errno;
                ::close(fd);
                ::unlink(strScratch.c_str());
                ClearCurrentScratch(m_nScratchSlot);
                ReleaseLock();
                return Fail(nError);
            }
            m_strScratch = std::move(strScratch);
            return true;
        }
        return Fail(EEXIST);
    } catch (const std::bad_alloc&) {
        Discard();
        return Fail(ENOMEM);
    }
}

bool CReplaceFile::Finish()
{
    if (m_pFile == nullptr)
        return Fail(EBADF);
    std::FILE* pFile = m_pFile;
    m_pFile = nullptr;
    int nError = 0;
    const auto Step = [&nError](bool bOk) {
        if (!bOk && nError == 0)
            nError = errno != 0 ? errno : EIO;
        return bOk;
    };
    errno = 0;
    bool bOk = Step(std::ferror(pFile) == 0) && Step(std::fflush(pFile) == 0);
    const int fd = ::fileno(pFile);
    if (bOk && m_bHasOld) {
        struct stat created {};
        bOk = Step(::fstat(fd, &created) == 0);
        if (bOk && m_bKeepOwner
            && (created.st_uid != m_old.st_uid || created.st_gid != m_old.st_gid)) {
            // Only a process with the right may give the file away; otherwise it stays ours.
            (void)::fchown(fd, m_old.st_uid, m_old.st_gid);
            bOk = Step(::fstat(fd, &created) == 0);
        }
        const std::uint32_t nMode = ModeForReplacement(
            m_old.st_mode, created.st_uid == m_old.st_uid, created.st_gid == m_old.st_gid);
        bOk = bOk && Step(::fchmod(fd, static_cast<mode_t>(nMode)) == 0);
    }
    bOk = bOk && Step(::fsync(fd) == 0);
    bOk = Step(std::fclose(pFile) == 0) && bOk;
    if (!bOk) {
        Discard();
        return Fail(nError);
    }
    m_bFinished = true;
    return true;
}

bool CReplaceFile::Commit()
{
    if (!m_bFinished && !Finish())
        return false;
    if (::rename(m_strScratch.c_str(), m_strTarget.c_str()) != 0) {
        const int nError = errno;
        Discard();
        return Fail(nError);
    }
    ClearCurrentScratch(m_nScratchSlot);
    ReleaseLock();
    m_strScratch.clear();
    m_bFinished = false;
    m_nError = 0;
    try {
        SyncFolder(FolderOf(m_strTarget));
    } catch (const std::bad_alloc&) {
        // the file is in place; only the folder's sync was left out
    }
    return true;
}

void CReplaceFile::Discard()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (!m_strScratch.empty()) {
        ::unlink(m_strScratch.c_str());
        ClearCurrentScratch(m_nScratchSlot);
        m_strScratch.clear();
    }
    ClearCurrentScratch(m_nScratchSlot);  // a slot taken for a file that was never made
    ReleaseLock();
    m_bFinished = false;
}

void CReplaceFile::ReleaseLock()
{
    if (m_nLockFd >= 0) {
        ::close(m_nLockFd);
        m_nLockFd = -1;
    }
}
