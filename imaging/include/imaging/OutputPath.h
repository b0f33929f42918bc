#pragma once
// Output naming: the format and full path of one converted picture.

#include <cstddef>

// nOption: 0 BMP, 1 JPEG, 2 chosen from the extension (".jpg", ".JPG", ".jpeg", ".JPEG" give
// JPEG, ".bmp" and ".BMP" BMP, anything else BMP with the extension made ".bmp").
// pszCandidate: output folder, '/', and the source file's name. The extension is fixed to suit
// the format; with bRename the text pszAddedText goes before (nPosition 0) or after
// (nPosition 1) the title; any other position leaves the title unchanged.
// Writes the resolved full path to pszOutput and returns the format (0 or 1); an option other
// than 0-2 leaves the path alone and is returned as it is. Returns -1, with an empty output
// when nOutputSize allows, when the path does not fit the output buffer or its fields.
[[nodiscard]] int MakeOutputPath(int nOption, const char* pszCandidate, char* pszOutput,
    std::size_t nOutputSize, bool bRename, int nPosition, const char* pszAddedText);
