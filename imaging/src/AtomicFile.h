#pragma once
// Writing a file so that it appears whole or not at all: the bytes go to a new, uniquely named
// scratch file in the target's folder, which replaces the target by rename() only after
// everything was written, flushed to disk and closed. Until then an existing target stays exactly
// as it was.

#include <cstdio>
#include <string>

#include <sys/types.h>

#include "imaging/FailReason.h"

class CAtomicFile {
public:
    CAtomicFile() = default;
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;
    ~CAtomicFile() { Discard(); }

    // Creates the scratch file for pszPath. A symbolic link at pszPath is replaced itself; what
    // it names is never touched. A new file gets the permissions a plain fopen would give (0666
    // less the umask), a replaced one keeps its own. False, with Reason() set, when the path is
    // empty or names a folder, the target is not a regular file (a pipe, a device) or may not be
    // written by this user, or the scratch file cannot be created.
    [[nodiscard]] bool Open(const char* pszPath);

    // The open stream, or null.
    [[nodiscard]] std::FILE* Stream() const { return m_pFile; }

    // Flushes, syncs and closes the stream and puts the file in place. False, with the scratch
    // file removed, the target untouched and Reason() set, when any of these steps or an earlier
    // write failed.
    [[nodiscard]] bool Commit();

    // Closes and removes the scratch file; the target stays as it was. Safe to call twice.
    void Discard();

    // Why the last Open or Commit failed.
    [[nodiscard]] FailReason Reason() const { return m_reason; }

private:
    std::FILE* m_pFile = nullptr;
    std::string m_strTarget;
    std::string m_strTemp;
    mode_t m_nMode = 0;
    bool m_bKeepMode = false;
    FailReason m_reason = FailReason::None;
};
