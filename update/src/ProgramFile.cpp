#include "update/ProgramFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "store/ReplaceFile.h"

namespace {

std::string Reason(std::string_view what)
{
    return std::string(what) + ": " + std::strerror(errno);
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

bool Replace(const std::string& strGiven, std::span<const std::uint8_t> data, std::string& strErr)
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
    if (std::fwrite(data.data(), 1, data.size(), file.Stream()) != data.size()) {
        strErr = Reason("cannot write the new " + strTarget);
        return false;
    }
    if (!file.Finish()) {
        errno = file.Error();
        strErr = Reason("cannot write the new " + strTarget);
        return false;
    }

    bool bMovedAway = false;  // the old file was renamed to the backup, not linked
    std::string strBackup;
    if (file.ReplacesOld()) {
        strBackup = ChooseBackup(strTarget + kBackupSuffix);
        if (strBackup.empty()) {
            strErr = "no free name to keep " + strTarget + " under";
            return false;
        }
        // A second name for the old file: the target name never goes missing.
        if (::link(strTarget.c_str(), strBackup.c_str()) != 0) {
            // A file system without hard links: move the old file aside for the moment.
            if (::rename(strTarget.c_str(), strBackup.c_str()) != 0) {
                strErr = Reason("cannot keep " + strTarget + " as " + strBackup);
                return false;
            }
            bMovedAway = true;
        }
    }
    if (!file.Commit()) {
        errno = file.Error();
        strErr = Reason("cannot put the new file in place of " + strTarget);
        if (bMovedAway)
            (void)::rename(strBackup.c_str(), strTarget.c_str());
        return false;
    }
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
