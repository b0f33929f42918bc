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

// Makes SIGTERM (and SIGINT while it has its default action) remove the scratch files being
// written before the program ends as the signal would end it.
void InstallScratchCleanup() noexcept;

// Removes the regular files of scratch-file form in strFolder whose last change is more than a
// day old (the left-overs of a killed run). Returns how many were removed.
int RemoveStaleScratchFiles(const std::string& strFolder) noexcept;
