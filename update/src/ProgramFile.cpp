// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/ProgramFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/ReplaceFile.h"
#include "store/ScratchFiles.h"

namespace {

std::string Reason(std::string_view what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

void Step(const ProgramReplaceSteps& steps, const char* pszStep)
{
    if (steps.onStep)
        steps.onStep(pszStep);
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

std::string FolderOf(const std::string& strPath)
{
    const std::size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

struct DirCloser {
    void operator()(DIR* pDir) const { ::closedir(pDir); }
};

// The left-overs of a killed Update: scratch files in the program's folder that nothing has
// changed for kStaleProgramScratchSeconds.
void RemoveStaleProgramScratch(const std::string& strFolder)
{
    const std::unique_ptr<DIR, DirCloser> pDir(::opendir(strFolder.c_str()));
    if (pDir == nullptr)
        return;
    const std::time_t tNow = std::time(nullptr);
    while (const dirent* pEntry = ::readdir(pDir.get())) {
        if (!IsScratchFileName(pEntry->d_name))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(pDir.get()), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(st.st_mode) && tNow - st.st_mtime > kStaleProgramScratchSeconds)
            (void)::unlinkat(::dirfd(pDir.get()), pEntry->d_name, 0);
    }
}

// Swaps the names of two files in one step. False (errno EINVAL, ENOSYS...) where the kernel or
// the file system cannot.
bool ExchangeNames(const std::string& strA, const std::string& strB)
{
#ifdef RENAME_EXCHANGE
    return ::renameat2(AT_FDCWD, strA.c_str(), AT_FDCWD, strB.c_str(), RENAME_EXCHANGE) == 0;
#else
    (void)strA;
    (void)strB;
    errno = ENOSYS;
    return false;
#endif
}

// A complete copy of strFrom at strTo (which must not exist), with its permission bits.
bool CopyWhole(const std::string& strFrom, const std::string& strTo)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pIn(
        std::fopen(strFrom.c_str(), "rbe"), &std::fclose);
    if (pIn == nullptr)
        return false;
    CReplaceFile copy;
    CReplaceFile::Options options;
    struct stat st {};
    if (::fstat(::fileno(pIn.get()), &st) != 0)
        return false;
    options.nNewMode = st.st_mode & 07777;
    if (!copy.Open(strTo.c_str(), options))
        return false;
    char buffer[65536];
    for (;;) {
        const std::size_t nRead = std::fread(buffer, 1, sizeof buffer, pIn.get());
        if (nRead > 0 && std::fwrite(buffer, 1, nRead, copy.Stream()) != nRead)
            return false;
        if (nRead < sizeof buffer)
            break;
    }
    return !std::ferror(pIn.get()) && copy.Commit();
}

bool Replace(const std::string& strGiven, std::span<const std::uint8_t> data, std::string& strErr,
    const ProgramReplaceSteps& steps)
{
    // The program the user runs is the file a link finally names: that file is replaced, with
    // its owner where the process may give it (and set-id bits only then).
    CReplaceFile::Options options;
    options.bFollowLink = true;
    options.bKeepOwner = true;
    options.nNewMode = 0777;
    CReplaceFile file;
    if (!file.Open(strGiven.c_str(), options)) {
        errno = file.Error();
        strErr = errno == EISDIR || errno == EPERM
            ? strGiven + " is not a regular file"
            : Reason("cannot create a file beside " + strGiven);
        return false;
    }
    const std::string& strTarget = file.Target();
    RemoveStaleProgramScratch(FolderOf(strTarget));
    if (std::fwrite(data.data(), 1, data.size(), file.Stream()) != data.size()) {
        strErr = Reason("cannot write the new " + strTarget);
        return false;
    }
    if (!file.Finish()) {
        errno = file.Error();
        strErr = Reason("cannot write the new " + strTarget);
        return false;
    }
    Step(steps, "written");

    if (file.ReplacesOld()) {
        const std::string strBackup = ChooseBackup(strTarget + kBackupSuffix);
        if (strBackup.empty()) {
            strErr = "no free name to keep " + strTarget + " as";
            return false;
        }
        // A second name for the old file: the target name never goes missing.
        if (steps.bHardLinks && ::link(strTarget.c_str(), strBackup.c_str()) == 0) {
            Step(steps, "kept");
        } else if (steps.bExchange && ExchangeNames(file.ScratchPath(), strTarget)) {
            // The new file is in place; the old one bears the scratch name until it is the
            // backup. Should that rename fail, the scratch file (the old program) goes.
            Step(steps, "exchanged");
            const std::string strOld = file.ScratchPath();
            if (::rename(strOld.c_str(), strBackup.c_str()) == 0)
                Step(steps, "kept");
            file.Discard();
            const int nFolder
                = ::open(FolderOf(strTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (nFolder >= 0) {
                (void)::fsync(nFolder);
                ::close(nFolder);
            }
            Step(steps, "done");
            return true;
        } else {
            // Neither: a whole copy of the old file as the backup, then the rename over it.
            if (!CopyWhole(strTarget, strBackup)) {
                strErr = Reason("cannot keep " + strTarget + " as " + strBackup);
                return false;
            }
            Step(steps, "kept");
        }
    }
    if (!file.Commit()) {
        errno = file.Error();
        strErr = Reason("cannot put the new file in place of " + strTarget);
        return false;
    }
    Step(steps, "done");
    return true;
}

}  // namespace

bool ReplaceProgramFile(const std::string& strTarget, std::span<const std::uint8_t> data,
    std::string& strErr, const ProgramReplaceSteps& steps)
{
    try {
        return Replace(strTarget, data, strErr, steps);
    } catch (const std::bad_alloc&) {
        strErr = "out of memory";
        return false;
    }
}
