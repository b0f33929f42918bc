// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Output naming: the format and full path of one converted picture.

#include <cstddef>
#include <cstdint>

#include "imaging/PictureFormats.h"

// The output format a run asks for: one format of the table, or chosen for each picture from its
// name's extension (bAuto: JPEG for .jpg names, else BMP; bSame: the format the extension names
// where glaro writes it, else JPEG).
struct OutputFormat {
    bool bAuto = true;
    PictureFormat format = PictureFormat::Bmp;  // when neither bAuto nor bSame
    bool bSame = false;

    [[nodiscard]] static OutputFormat Auto() noexcept { return {}; }
    [[nodiscard]] static OutputFormat Of(PictureFormat fixed) noexcept
    {
        return {false, fixed, false};
    }
    [[nodiscard]] static OutputFormat Same() noexcept { return {false, PictureFormat::Jpeg, true}; }
};

bool operator==(const OutputFormat& a, const OutputFormat& b) noexcept;

// The values a settings record stores for the output format: 0 BMP, 1 JPEG, 2 chosen from the
// extension. The one mapping between them and OutputFormat; a stored value outside 0-2 gives
// false (and leaves format alone), a format without a stored value gives -1.
[[nodiscard]] bool OutputFormatFromStored(int nStored, OutputFormat& format) noexcept;
[[nodiscard]] int StoredOutputFormat(const OutputFormat& format) noexcept;

// pszCandidate: output folder, '/', and the source file's name. The extension is fixed to suit
// the format: a fixed format keeps the name's extension when it is the format's usual one or its
// name (".jpg" or ".jpeg" for JPEG, ".bmp" for BMP, ".tif" or ".tiff" for TIFF), all in lower or
// all in upper case, and otherwise replaces it with the usual one. Auto chooses JPEG for ".jpg",
// ".JPG", ".jpeg" or ".JPEG", BMP for ".bmp" and ".BMP", and anything else BMP with the extension
// made ".bmp". Same keeps the format the extension names (FormatByName: ".png", ".tif", ...)
// where the table has its writer, with the name as it is, and otherwise is JPEG as a fixed format
// is. With bRename the text pszAddedText goes before (nPosition 0) or after
// (nPosition 1) the title; any other position leaves the title unchanged. Writes the resolved
// full path to pszOutput and sets chosen to the format. False, with an empty output when
// nOutputSize allows, when the path does not fit the output buffer or its fields.
[[nodiscard]] bool MakeOutputPath(const OutputFormat& format, const char* pszCandidate,
    char* pszOutput, std::size_t nOutputSize, bool bRename, int nPosition, const char* pszAddedText,
    PictureFormat& chosen);

// The same with the format as a settings record stores it (OutputFormatFromStored): returns the
// chosen format as its stored value (0 or 1); a value other than 0-2 leaves the path alone and is
// returned as it is. -1 when the path does not fit.
[[nodiscard]] int MakeOutputPath(int nOption, const char* pszCandidate, char* pszOutput,
    std::size_t nOutputSize, bool bRename, int nPosition, const char* pszAddedText);
