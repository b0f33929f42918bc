#pragma once
// Putting a downloaded program file in place of the running program's file without ever leaving
// the user without a complete, working program under the old name.

#include <cstdint>
#include <span>
#include <string>

inline constexpr const char* kBackupSuffix = ".bakup";

// Replaces the file strTarget with data. A strTarget that is a symbolic link stands for the file
// it finally points to: that file is replaced and backed up, the link stays.
// 1. writes data completely to a new file in the same folder (flushed to disk and closed), with
//    the old file's owner and group where the process may set them, and the old file's
//    permission bits (0777 less the umask when there is no old file) as ModeForReplacement gives
//    them;
// 2. keeps the old file as strTarget + kBackupSuffix (an older backup is removed first; when it
//    cannot be removed, the old file goes to the first free name of that followed by 1, 2, ...);
// 3. renames the new file over strTarget in one step.
// Returns false, with strErr saying why, when any step fails; strTarget then still holds the old
// file (or is still missing when there was none) and no temporary file is left behind. A target
// that exists but is not a regular file is refused.
// The permission bits of the new file: the old file's, less the set-user-id bit when the new
// file's owner differs from the old one's and the set-group-id bit when its group differs.
[[nodiscard]] std::uint32_t ModeForReplacement(
    std::uint32_t nOldMode, bool bSameOwner, bool bSameGroup);

[[nodiscard]] bool ReplaceProgramFile(
    const std::string& strTarget, std::span<const std::uint8_t> data, std::string& strErr);
