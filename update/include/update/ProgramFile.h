#pragma once
// Putting a downloaded program file in place of the running program's file without ever leaving
// the user without a complete, working program under the old name.

#include <cstdint>
#include <span>
#include <string>

inline constexpr const char* kBackupSuffix = ".bakup";

// Replaces the file strTarget with data. A strTarget that is a symbolic link stands for the file
// it finally points to: that file is replaced and backed up, the link stays.
// 1. writes data completely to a scratch file in the same folder (CReplaceFile: flushed to disk
//    and closed), with the old file's owner and group where the process may set them, and the
//    old file's permission bits (0777 less the umask when there is no old file) as
//    ModeForReplacement gives them;
// 2. keeps the old file as strTarget + kBackupSuffix (an older backup is removed first; when it
//    cannot be removed, the old file goes to the first free name of that followed by 1, 2, ...);
// 3. renames the new file over strTarget in one step and syncs the folder.
// Returns false, with strErr saying why, when any step fails; strTarget then still holds the old
// file (or is still missing when there was none) and no temporary file is left behind. A target
// that exists but is not a regular file is refused.
[[nodiscard]] bool ReplaceProgramFile(
    const std::string& strTarget, std::span<const std::uint8_t> data, std::string& strErr);
