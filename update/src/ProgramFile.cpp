#include "update/ProgramFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/UniqueFd.h"

namespace {

std::string Reason(std::string_view what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

std::string FolderOf(const std::string& strPath)
{
    const std::size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

bool WriteAll(int nFd, std::span<const std::uint8_t> data)
{
    while (!data.empty()) {
        const ssize_t nWritten = ::write(nFd, data.data(), data.size());
        if (nWritten < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data = data.subspan(static_cast<std::size_t>(nWritten));
    }
    return true;
}

// Creates a new file beside strTarget that no one else uses; its name goes to strTemp.
int CreateTemp(const std::string& strTarget, mode_t mode, std::string& strTemp)
{
    for (int nTry = 0; nTry < 100; ++nTry) {
        strTemp = strTarget + ".new" + std::to_string(::getpid()) + "-" + std::to_string(nTry);
        const int nFd = ::open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (nFd >= 0 || errno != EEXIST)
            return nFd;
    }
    errno = EEXIST;
    return -1;
}

// Writes the new file; on failure nothing of it is left.
bool WriteNewFile(const std::string& strTarget, std::span<const std::uint8_t> data,
    const struct stat* pOld, std::string& strTemp, std::string& strErr)
{
    // Created without set-id bits and group/other write: they come only after the owner is right.
    CUniqueFd fd(CreateTemp(strTarget, pOld ? (pOld->st_mode & 0755) : 0777, strTemp));
    if (fd.Get() < 0) {
        strErr = Reason("cannot create a file beside " + strTarget);
        return false;
    }
    bool bOk = WriteAll(fd.Get(), data);
    if (!bOk)
        strErr = Reason("cannot write " + strTemp);
    std::uint32_t nMode = pOld ? (pOld->st_mode & 07777) : 0;
    if (bOk && pOld) {
        // The old owner where the process may give it; where it may not, no set-id bit of the
        // old owner goes to a file of another.
        struct stat created {};
        if (::fstat(fd.Get(), &created) == 0
            && (created.st_uid != pOld->st_uid || created.st_gid != pOld->st_gid)) {
            (void)::fchown(fd.Get(), pOld->st_uid, pOld->st_gid);
            (void)::fstat(fd.Get(), &created);
        }
        nMode = ModeForReplacement(
            nMode, created.st_uid == pOld->st_uid, created.st_gid == pOld->st_gid);
    }
    // open() applied the umask: give the new file exactly the old file's bits.
    if (bOk && pOld && ::fchmod(fd.Get(), static_cast<mode_t>(nMode)) != 0) {
        strErr = Reason("cannot set the permissions of " + strTemp);
        bOk = false;
    }
    if (bOk && ::fsync(fd.Get()) != 0) {
        strErr = Reason("cannot flush " + strTemp);
        bOk = false;
    }
    if (!fd.Close() && bOk) {
        strErr = Reason("cannot close " + strTemp);
        bOk = false;
    }
    if (!bOk)
        ::unlink(strTemp.c_str());
    return bOk;
}

void SyncFolder(const std::string& strPath)
{
    CUniqueFd fd(::open(FolderOf(strPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0)
        (void)::fsync(fd.Get());  // best effort: the rename itself has already happened
}

// The name the old program is kept under: strBackup when it is free or can be freed, else the
// first free strBackup + "1", "2", ...; empty when none is.
std::string ChooseBackup(const std::string& strBackup)
{
    if (::unlink(strBackup.c_str()) == 0 || errno == ENOENT)
        return strBackup;
    for (int n = 1; n < 1000; ++n) {
        const std::string strNext = strBackup + std::to_string(n);
        struct stat st {};
        if (::lstat(strNext.c_str(), &st) != 0 && errno == ENOENT)
            return strNext;
    }
    return {};
}

// A link is followed to the file it finally names: that is the program the user runs.
bool ResolveTarget(const std::string& strGiven, std::string& strTarget, std::string& strErr)
{
    struct stat st {};
    if (::lstat(strGiven.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        strTarget = strGiven;
        return true;
    }
    std::unique_ptr<char, decltype(&std::free)> pResolved(
        ::realpath(strGiven.c_str(), nullptr), &std::free);
    if (!pResolved) {
        strErr = Reason("cannot follow the link " + strGiven);
        return false;
    }
    strTarget = pResolved.get();
    return true;
}

bool Replace(const std::string& strGiven, std::span<const std::uint8_t> data, std::string& strErr)
{
    std::string strTarget;
    if (!ResolveTarget(strGiven, strTarget, strErr))
        return false;
    struct stat old {};
    const bool bHasOld = ::stat(strTarget.c_str(), &old) == 0;
    if (!bHasOld && errno != ENOENT) {
        strErr = Reason("cannot examine " + strTarget);
        return false;
    }
    if (bHasOld && !S_ISREG(old.st_mode)) {
        strErr = strTarget + " is not a regular file";
        return false;
    }
    std::string strTemp;
    if (!WriteNewFile(strTarget, data, bHasOld ? &old : nullptr, strTemp, strErr))
        return false;

    bool bMovedAway = false;  // the old file was renamed to the backup, not linked
    std::string strBackup;
    if (bHasOld) {
        strBackup = ChooseBackup(strTarget + kBackupSuffix);
        if (strBackup.empty()) {
            strErr = "no free name to keep " + strTarget + " under";
            ::unlink(strTemp.c_str());
            return false;
        }
        // A second name for the old file: the target name never goes missing.
        if (::link(strTarget.c_str(), strBackup.c_str()) != 0) {
            // A file system without hard links: move the old file aside for the moment.
            if (::rename(strTarget.c_str(), strBackup.c_str()) != 0) {
                strErr = Reason("cannot keep " + strTarget + " as " + strBackup);
                ::unlink(strTemp.c_str());
                return false;
            }
            bMovedAway = true;
        }
    }
    if (::rename(strTemp.c_str(), strTarget.c_str()) != 0) {
        strErr = Reason("cannot put the new file in place of " + strTarget);
        ::unlink(strTemp.c_str());
        if (bMovedAway)
            (void)::rename(strBackup.c_str(), strTarget.c_str());
        return false;
    }
    SyncFolder(strTarget);
    return true;
}

}  // namespace

std::uint32_t ModeForReplacement(std::uint32_t nOldMode, bool bSameOwner, bool bSameGroup)
{
    std::uint32_t nMode = nOldMode & 07777;
    if (!bSameOwner)
        nMode &= ~static_cast<std::uint32_t>(S_ISUID);
    if (!bSameGroup)
        nMode &= ~static_cast<std::uint32_t>(S_ISGID);
    return nMode;
}

bool ReplaceProgramFile(
    const std::string& strTarget, std::span<const std::uint8_t> data, std::string& strErr)
{
    try {
        return Replace(strTarget, data, strErr);
    } catch (const std::bad_alloc&) {
        strErr = "out of memory";
        return false;
    }
}
