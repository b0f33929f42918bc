#pragma once
// File-system helpers of a conversion run: the sorted listing of the input folder, the directory
// test and the cutting of the added text.

#include <string>
#include <vector>

// The names of the entries of strFolder that are not directories (hidden files, symbolic links
// to files, links that lead nowhere and special files all count; the writers' scratch files do
// not), sorted by their bytes.
// False when the folder cannot be read.
[[nodiscard]] bool ListFolderFiles(
    const std::string& strFolder, std::vector<std::string>& vecNames);

// The added text as it fits its 16-byte buffer: at most 15 bytes, never ending inside a UTF-8
// character, and nothing after an embedded NUL.
[[nodiscard]] std::string CutAddedText(const std::string& strText);
