#include "update/ProgramFile.h"

#include <cerrno>
#include <cstring>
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
    CUniqueFd fd(CreateTemp(strTarget, pOld ? (pOld->st_mode & 07777) : 0777, strTemp));
    if (fd.Get() < 0) {
        strErr = Reason("cannot create a file beside " + strTarget);
        return false;
    }
    bool bOk = WriteAll(fd.Get(), data);
    if (!bOk)
        strErr = Reason("cannot write " + strTemp);
    // open() applied the umask: give the new file exactly the old file's bits.
    if (bOk && pOld && ::fchmod(fd.Get(), pOld->st_mode & 07777) != 0) {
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

bool Replace(const std::string& strTarget, std::span<const std::uint8_t> data, std::string& strErr)
{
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
    const std::string strBackup = strTarget + kBackupSuffix;
    std::string strTemp;
    if (!WriteNewFile(strTarget, data, bHasOld ? &old : nullptr, strTemp, strErr))
        return false;

    bool bMovedAway = false;  // the old file was renamed to the backup, not linked
    if (bHasOld) {
        if (::unlink(strBackup.c_str()) != 0 && errno != ENOENT) {
            strErr = Reason("cannot remove the old backup " + strBackup);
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
