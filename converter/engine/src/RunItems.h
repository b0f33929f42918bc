// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File-system helpers of a conversion run: the sorted listing of the input folder and of a
// folder tree, and the cutting of the added text.

#include <string>
#include <vector>

// The names of the entries of strFolder that are not directories (hidden files, symbolic links
// to files, links that lead nowhere and special files all count; the writers' scratch files do
// not), sorted by their bytes.
// False when the folder cannot be read.
[[nodiscard]] bool ListFolderFiles(
    const std::string& strFolder, std::vector<std::string>& vecNames);

// One entry of a folder tree: a file, or a folder below the root whose entries could not be read.
struct TreeEntry {
    std::string strFolder;  // the folder holding it, from the root: "" or "a/b" (no outer '/')
    std::string strName;  // its own name
    bool bUnreadableFolder = false;
};

// Lists strRoot and the folders below it, depth first: a folder's files (as ListFolderFiles gives
// them) come first, then each of its folders in the byte order of their names, each with all its
// content before the next. Not walked into: symbolic links to folders (which are not files
// either), hidden folders (names starting with '.': programs' own data such as thumbnail caches),
// the folder strSkip and any folder that is the same one (by device and inode), and a folder
// already walked (a bind mount of an outer one). A folder below the root that cannot be read is
// one entry with bUnreadableFolder. vecFolders gets every folder walked, the root ("") first.
// False when strRoot itself cannot be read.
[[nodiscard]] bool ListFolderTree(const std::string& strRoot, const std::string& strSkip,
    std::vector<TreeEntry>& vecEntries, std::vector<std::string>& vecFolders);

// The added text as it fits its 16-byte buffer: at most 15 bytes, never ending inside a UTF-8
// character, and nothing after an embedded NUL.
[[nodiscard]] std::string CutAddedText(const std::string& strText);
