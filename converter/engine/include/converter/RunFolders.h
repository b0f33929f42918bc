// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Folder names as people type them, and where a run finds its gallery templates. Shared by the
// window and glaro-cli through the conversion run.

#include <string>
#include <vector>

// strPath with a leading "~" (alone or followed by '/') replaced by $HOME; anything else, "~name"
// included, comes back unchanged, as does everything when HOME is unset or empty.
[[nodiscard]] std::string ExpandHome(const std::string& strPath);

// strFolder as the kernel names it when its text has a ".." part: a ".." after a symbolic link
// leads to the link target's parent, which no reading of the text can know, so such a folder is
// resolved once (realpath) and used by that name from then on. Any other text, or a folder that
// cannot be resolved, comes back unchanged.
[[nodiscard]] std::string KernelFolder(const std::string& strFolder);

// How the file system of a folder compares names: byte for byte, or with letters of either case
// the same (FAT and exFAT: camera cards and USB sticks; a case-folding folder of ext4).
enum class NameCase { Exact, Folded };

// Found per folder: a file system known to fold (FAT, exFAT, NTFS, HFS+, SMB) folds; otherwise
// an entry of the folder with a letter in its name is looked up with every letter's case
// swapped, and when the folder has no such entry and bMayWrite allows it, a scratch-named probe
// file is made, looked up the same way and removed. Exact when nothing tells.
[[nodiscard]] NameCase FolderNameCase(const std::string& strFolder, bool bMayWrite);

// strName as a folding file system compares it: ASCII letters in lower case.
[[nodiscard]] std::string FoldedName(const std::string& strName);

// Creates strPath with every level that is missing (permissions as a new folder normally gets).
// True when strPath is a folder afterwards. Otherwise false, with the level that could not be
// made in strLevel and a short Japanese sentence saying why in strReason. bCheckOnly makes
// nothing: false only for a level where something that is not a folder stands in the way.
bool MakeFolders(const std::string& strPath, std::string& strLevel, std::string& strReason,
    bool bCheckOnly = false);

// The user's own data folder: $XDG_DATA_HOME/glaro, else $HOME/.local/share/glaro; empty when
// neither variable is usable.
[[nodiscard]] std::string UserDataFolder();

// "template<nTemplate>.html" in the current folder when it is there (a user's own template wins),
// else in the first of vecFolders that has it; empty when none has it.
[[nodiscard]] std::string FindTemplate(int nTemplate, const std::vector<std::string>& vecFolders);
