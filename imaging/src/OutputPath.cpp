// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/OutputPath.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "store/FilePath.h"

namespace {

// Works out the path a converted picture is written to and the format it is written in. A stored
// option number becomes an OutputFormat; MakeOutputPath splits the candidate into a CFilePath,
// settles the format, corrects the extension, adds any text to the title and copies the result
// out. The parts are edited in place, and ComposePath must follow each edit because the copy is
// taken from m_szPath. Once there is a buffer to write to, a refused path leaves an empty string
// in it.
bool IsJpegExt(const char* pszExt)
{
    return std::strcmp(pszExt, ".jpg") == 0 || std::strcmp(pszExt, ".JPG") == 0
        || std::strcmp(pszExt, ".jpeg") == 0 || std::strcmp(pszExt, ".JPEG") == 0;
}

bool IsBmpExt(const char* pszExt)
{
    return std::strcmp(pszExt, ".bmp") == 0 || std::strcmp(pszExt, ".BMP") == 0;
}

void SetExt(CFilePath& path, const char* pszExt)
{
    std::strcpy(path.m_szExt, pszExt);  // a short literal: always fits
    path.ComposePath();
}

// pszExt (with its dot) is pszWord, all in lower or all in upper case.
bool IsExtInOneCase(const char* pszExt, const char* pszWord)
{
    // The dot is tested first, so with an empty extension the strlen past it is never reached.
    if (pszExt[0] != '.' || std::strlen(pszExt + 1) != std::strlen(pszWord))
        return false;
    std::string strLower;
    std::string strUpper;
    for (const char* p = pszWord; *p != '\0'; ++p) {
        strLower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        strUpper += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    // For "jpg" both ".jpg" and ".JPG" pass, while ".Jpg" does not and is rewritten by
    // SetUsualExt.
    return strLower == pszExt + 1 || strUpper == pszExt + 1;
}

// The extension suits the format: its usual extension or its name.
bool SuitsFormat(const char* pszExt, const FormatEntry& entry)
{
    // With JPEG both ".jpg" and ".jpeg" are kept, but ".jfif" is neither the first extension nor
    // the name and becomes ".jpg".
    return IsExtInOneCase(pszExt, entry.extensions.front())
        || IsExtInOneCase(pszExt, entry.pszName);
}

void SetUsualExt(CFilePath& path, const FormatEntry& entry)
{
    const std::string strExt = std::string(".") + entry.extensions.front();
    SetExt(path, strExt.c_str());
}

// Puts the added text before or after the title; false when the new title does not fit.
bool AddText(CFilePath& path, int nPosition, const char* pszAddedText)
{
    const std::size_t nTitle = std::strlen(path.m_szTitle);
    const std::size_t nAdded = std::strlen(pszAddedText);
    // Equality is refused too, because the terminator needs the last byte of the title.
    if (nTitle + nAdded >= CFilePath::kTitleSize)
        return false;
    char* pTitle = path.m_szTitle;
    if (nPosition == 0) {
        // Moves the title up together with its terminator; memmove, since the two ranges may
        // overlap. "cat" with "new_" gives "new_cat".
        std::memmove(pTitle + nAdded, pTitle, nTitle + 1);
        std::memcpy(pTitle, pszAddedText, nAdded);
    } else {
        // The extra byte copied is the added text's terminator, which ends the new title.
        std::memcpy(pTitle + nTitle, pszAddedText, nAdded + 1);
    }
    path.ComposePath();
    return true;
}

}  // namespace

bool operator==(const OutputFormat& a, const OutputFormat& b) noexcept
{
    // The format field counts only when neither flag is set, so two Auto values are equal whatever
    // their format fields hold.
    return a.bAuto == b.bAuto && a.bSame == b.bSame && (a.bAuto || a.bSame || a.format == b.format);
}

// An unknown number returns false and leaves the caller's format untouched.
bool OutputFormatFromStored(int nStored, OutputFormat& format) noexcept
{
    switch (nStored) {
    case 0:
        format = OutputFormat::Of(PictureFormat::Bmp);
        return true;
    case 1:
        format = OutputFormat::Of(PictureFormat::Jpeg);
        return true;
    case 2:
        format = OutputFormat::Auto();
        return true;
    default:
        return false;
    }
}

// Writes the numbers OutputFormatFromStored reads. Same, and formats other than BMP and JPEG, have
// no stored number and give -1.
int StoredOutputFormat(const OutputFormat& format) noexcept
{
    if (format.bAuto)
        return 2;
    if (format.bSame)
        return -1;
    switch (format.format) {
    case PictureFormat::Bmp:
        return 0;
    case PictureFormat::Jpeg:
        return 1;
    default:
        return -1;
    }
}

// Use chosen only after a true result: it is set before the added text and the buffer size are
// checked, so a refused path may already have changed it.
bool MakeOutputPath(const OutputFormat& format, const char* pszCandidate, char* pszOutput,
    std::size_t nOutputSize, bool bRename, int nPosition, const char* pszAddedText,
    PictureFormat& chosen)
{
    if (pszOutput == nullptr || nOutputSize == 0)
        return false;
    pszOutput[0] = '\0';
    if (pszCandidate == nullptr || pszCandidate[0] == '\0')
        return false;

    CFilePath path(pszCandidate);
    if (path.WasCut())
        return false;

    if (format.bSame) {
        // m_szExt keeps its dot and FormatByName expects none, hence the step past it.
        const FormatEntry* pOwn = path.m_szExt[0] == '.' ? FormatByName(path.m_szExt + 1) : nullptr;
        // Same keeps the candidate's format if it has a writer, so "a.jfif" stays as it is. GIF
        // has no writer, so "a.gif" becomes "a.jpg", as does a path with an unknown extension.
        chosen = pOwn != nullptr && pOwn->Write != nullptr ? pOwn->format : PictureFormat::Jpeg;
        const FormatEntry& entry = FormatOf(chosen);
        if (pOwn == nullptr || pOwn->Write == nullptr)
            SetUsualExt(path, entry);
    } else if (!format.bAuto) {
        chosen = format.format;
        const FormatEntry& entry = FormatOf(format.format);
        if (!SuitsFormat(path.m_szExt, entry))
            SetUsualExt(path, entry);
    } else if (IsJpegExt(path.m_szExt)) {
        chosen = PictureFormat::Jpeg;
    } else {
        // Auto knows only JPEG and BMP: "a.png" becomes "a.bmp".
        chosen = PictureFormat::Bmp;
        if (!IsBmpExt(path.m_szExt))
            SetExt(path, ".bmp");
    }

    // Position 0 puts the text before the title and 1 after it; another position is no error and
    // simply adds nothing.
    const bool bAdd = bRename && pszAddedText != nullptr && pszAddedText[0] != '\0'
        && (nPosition == 0 || nPosition == 1);
    if (bAdd && !AddText(path, nPosition, pszAddedText))
        return false;

    // WasCut is asked again because the edits above recomposed the path. A path of 10 characters
    // needs a buffer of at least 11 bytes, for the terminator.
    const std::size_t nLen = std::strlen(path.m_szPath);
    if (path.WasCut() || nLen >= nOutputSize)
        return false;
    std::memcpy(pszOutput, path.m_szPath, nLen + 1);
    return true;
}

// Returns the stored number of the format chosen, or -1 when no path could be made; an option that
// names no format comes back as it was given.
int MakeOutputPath(int nOption, const char* pszCandidate, char* pszOutput, std::size_t nOutputSize,
    bool bRename, int nPosition, const char* pszAddedText)
{
    OutputFormat format;
    if (!OutputFormatFromStored(nOption, format)) {
        // An unknown value names no format: the path is only composed.
        if (pszOutput == nullptr || nOutputSize == 0)
            return -1;
        pszOutput[0] = '\0';
        if (pszCandidate == nullptr || pszCandidate[0] == '\0')
            return -1;
        CFilePath path(pszCandidate);
        if (path.WasCut())
            return -1;
        const bool bAdd = bRename && pszAddedText != nullptr && pszAddedText[0] != '\0'
            && (nPosition == 0 || nPosition == 1);
        if (bAdd && !AddText(path, nPosition, pszAddedText))
            return -1;
        const std::size_t nLen = std::strlen(path.m_szPath);
        if (path.WasCut() || nLen >= nOutputSize)
            return -1;
        std::memcpy(pszOutput, path.m_szPath, nLen + 1);
        return nOption;
    }
    PictureFormat chosen = PictureFormat::Bmp;
    if (!MakeOutputPath(
            format, pszCandidate, pszOutput, nOutputSize, bRename, nPosition, pszAddedText, chosen))
        return -1;
    // Only BMP, JPEG and Auto come this far, so the result is 0 or 1. With Auto, "a.jpg" returns 1
    // and "a.png" returns 0.
    return StoredOutputFormat(OutputFormat::Of(chosen));
}
