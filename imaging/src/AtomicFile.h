#pragma once
// Writing a file so that it appears whole or not at all: the bytes go to a new, uniquely named
// file in the target's folder, which replaces the target by rename() only after everything was
// written, flushed to disk and closed. Until then an existing target stays exactly as it was.

#include <cstdio>
#include <string>

#include <sys/types.h>

class CAtomicFile {
public:
    CAtomicFile() = default;
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;
    ~CAtomicFile() { Discard(); }

    // Creates the temporary file for pszPath (a symbolic link counts as the file it names).
    // A new file gets the permissions a plain fopen would give (0666 less the umask), a replaced
    // one keeps its own. A target that exists but is not a regular file (a device, a pipe) is
    // opened and written directly. False when the path is empty or names a folder, or the file
    // cannot be created.
    [[nodiscard]] bool Open(const char* pszPath);

    // The open stream, or null.
    [[nodiscard]] std::FILE* Stream() const { return m_pFile; }

    // Flushes, syncs and closes the stream and puts the file in place. False, with the temporary
    // file removed and the target untouched, when any of these steps or an earlier write failed.
    [[nodiscard]] bool Commit();

    // Closes and removes the temporary file; the target stays as it was. Safe to call twice.
    void Discard();

private:
    std::FILE* m_pFile = nullptr;
    std::string m_strTarget;
    std::string m_strTemp;  // empty when writing the target directly
    mode_t m_nMode = 0;
    bool m_bKeepMode = false;
};
