// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Replacing a file so that it appears whole or not at all: the bytes go to a new scratch file in
// the target's folder (named as ScratchFiles.h describes), which is flushed to disk, given its
// permission bits and closed, and then replaces the target by rename(); the folder is synced
// after. Until the rename an existing target stays exactly as it was. Every writer that replaces
// a file (pictures, text files, the program file) goes through this class; what differs between
// them is said in Options.

#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

// The permission bits a replacement gets: the old file's, less the set-user-id bit when the new
// file's owner differs from the old one's and the set-group-id bit when its group differs.
[[nodiscard]] std::uint32_t ModeForReplacement(
    std::uint32_t nOldMode, bool bSameOwner, bool bSameGroup);

class CReplaceFile {
public:
    struct Options {
        // A symbolic link at the target: false replaces the link itself and never touches what
        // it names; true follows it to the file it finally names, which is replaced while the
        // link stays.
        bool bFollowLink = false;
        // Gives the new file the old one's owner and group where the process may.
        bool bKeepOwner = false;
        // Refuses (EACCES) an old file this user may not write, even in a folder the user may
        // write (rename would ignore the file's own mode).
        bool bOnlyWritable = false;
        // The permission bits of a file that replaces nothing; the umask applies.
        mode_t nNewMode = 0666;
    };

    CReplaceFile() = default;
    CReplaceFile(const CReplaceFile&) = delete;
    CReplaceFile& operator=(const CReplaceFile&) = delete;
    ~CReplaceFile() { Discard(); }

    // Creates the scratch file for pszPath. Only a regular file, or nothing, is replaced: a
    // folder at pszPath gives EISDIR, anything else that is not a regular file (a pipe, a
    // device) EPERM. False, with Error() set, also when the path is null, empty or ends with '/', a
    // link to follow cannot be followed, or the scratch file cannot be created.
    [[nodiscard]] bool Open(const char* pszPath, const Options& options);
    [[nodiscard]] bool Open(const char* pszPath) { return Open(pszPath, Options()); }

    // Whether Open would refuse pszPath for what lies there (a folder, a pipe, a file the options
    // do not let it replace, a link that cannot be followed): the errno value Open would fail
    // with, or 0. Nothing is created; a scratch file that cannot be made is not foreseen.
    [[nodiscard]] static int TargetRefusal(const char* pszPath, const Options& options) noexcept;

    // The open stream on the scratch file, or null.
    [[nodiscard]] std::FILE* Stream() const { return m_pFile; }
    // The file that is replaced (a followed link's end), once Open succeeded.
    [[nodiscard]] const std::string& Target() const { return m_strTarget; }
    // Whether Open found a file to replace.
    [[nodiscard]] bool ReplacesOld() const { return m_bHasOld; }
    // The scratch file's path while there is one (empty after Commit or Discard). Discard and
    // the signal cleanup remove whatever then bears this name.
    [[nodiscard]] const std::string& ScratchPath() const { return m_strScratch; }

    // Flushes, syncs and closes the stream and gives the scratch file its owner and permission
    // bits: the old file's (set-id bits only with the old owner, see ModeForReplacement), or
    // nNewMode less the umask. The file is complete but not yet in place. False, with the
    // scratch file removed and Error() set, when any of these steps or an earlier write failed.
    [[nodiscard]] bool Finish();
    // Finish (when not done yet), then puts the file in place and syncs the folder. False, with
    // the scratch file removed, the target untouched and Error() set, when a step failed.
    [[nodiscard]] bool Commit();

    // Closes and removes the scratch file; the target stays as it was. Safe to call twice.
    void Discard();

    // The errno value that made the last Open, Finish or Commit fail; 0 after success.
    [[nodiscard]] int Error() const { return m_nError; }

private:
    // The checks of TargetRefusal; strTarget becomes a followed link's end, old and bHasOld the
    // status of the file to replace, if any.
    static int CheckTarget(
        std::string& strTarget, const Options& options, struct stat& old, bool& bHasOld);
    bool Fail(int nError);
    void ReleaseLock();

    std::FILE* m_pFile = nullptr;
    std::string m_strTarget;
    std::string m_strScratch;
    int m_nScratchSlot = -1;  // where the signal cleanup knows m_strScratch
    int m_nLockFd = -1;  // holds the scratch file's lock while it exists
    struct stat m_old {};
    bool m_bHasOld = false;
    bool m_bFinished = false;
    bool m_bKeepOwner = false;
    int m_nError = 0;
};
