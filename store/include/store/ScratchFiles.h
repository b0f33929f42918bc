// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The scratch files that CReplaceFile puts next to its targets while a file is written
// (".glaro-" + 12 letters or digits + ".tmp"): never inputs, removed when the program is ended by
// a signal, and left-overs of a killed run cleared away later.

#include <string>

// True for a name of the scratch-file form (a bare file name, not a path).
[[nodiscard]] bool IsScratchFileName(const std::string& strName) noexcept;

// Removes every scratch file being written at this moment, by any thread. Async-signal-safe:
// meant for a signal handler that then ends the program.
void RemoveCurrentScratchFiles() noexcept;

// Makes every signal that ends the program by default (SIGTERM always; SIGINT, SIGHUP, SIGPIPE
// and the others only while they have their default action) remove the scratch files being
// written, and any being made at that moment, before the program ends as the signal would end it;
// no scratch file is made after that. SIGXFSZ is ignored, so a file-size limit fails the write
// (EFBIG) instead of ending the program.
void InstallScratchCleanup() noexcept;

// Removes the regular files of scratch-file form in strFolder that no writer holds (every writer
// locks its scratch file while it exists, so these are the left-overs of a killed program,
// whatever their age), leaving a file changed in the last two seconds (its writer may be about to
// lock it); a file that cannot be asked goes when it is more than a day old. Returns how many
// were removed.
int RemoveStaleScratchFiles(const std::string& strFolder) noexcept;
