// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Putting a downloaded program file in place of the running program's file without ever leaving
// the user without a complete, working program under the old name.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

inline constexpr const char* kBackupSuffix = ".bakup";

// How the old file is kept, and a look at each step (for tests; the defaults are the program's).
struct ProgramReplaceSteps {
    bool bHardLinks = true;  // false: act as on a file system without hard links
    bool bExchange = true;  // false: act as on a kernel or file system without name exchange
    // Called after each step with its name: "written" (the new file complete beside the old),
    // "exchanged" (the two names swapped), "kept" (the backup in place), "done".
    std::function<void(const char*)> onStep;
};

// A scratch file of the replacement (the form of store/ScratchFiles.h) left in the program's folder
// unchanged for this long is a left-over of a killed Update and is removed by the next one.
inline constexpr int kStaleProgramScratchSeconds = 10 * 60;

// Replaces the file strTarget with data. A strTarget that is a symbolic link stands for the file
// it finally points to: that file is replaced and backed up, the link stays.
// 1. writes data completely to a scratch file in the same folder (CReplaceFile: flushed to disk
//    and closed), with the old file's owner and group where the process may set them, and the
//    old file's permission bits (0777 less the umask when there is no old file) as
//    ModeForReplacement gives them;
// 2. keeps the old file as strTarget + kBackupSuffix (an older backup is removed first; when it
//    cannot be removed, the old file goes to the first free name of that followed by 1, 2, ...)
//    and puts the new file in place, so that strTarget always names a whole program: a second
//    name for the old file (a hard link) and then the new file renamed over strTarget; without
//    hard links, the two names exchanged in one step (the old file then bears the scratch name
//    until it is renamed to the backup); without either, a complete copy of the old file as the
//    backup, and then the rename;
// 3. syncs the folder.
// Stale scratch files in the folder (unchanged for kStaleProgramScratchSeconds) are removed
// first. A signal that ends the program on the way (InstallScratchCleanup) removes the scratch
// file, whichever of the two files it then holds; strTarget is whole either way.
// Returns false, with strErr saying why, when any step fails; strTarget then still holds the old
// file (or is still missing when there was none) and no temporary file is left behind. A target
// that exists but is not a regular file is refused.
[[nodiscard]] bool ReplaceProgramFile(const std::string& strTarget,
    std::span<const std::uint8_t> data, std::string& strErr,
    const ProgramReplaceSteps& steps = ProgramReplaceSteps());
