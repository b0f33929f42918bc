#include "imaging/OutputPath.h"

#include <cstring>
#include <new>

#include "store/FilePath.h"

namespace {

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

// Puts the added text before or after the title; false when the new title does not fit.
bool AddText(CFilePath& path, int nPosition, const char* pszAddedText)
{
    const std::size_t nTitle = std::strlen(path.m_szTitle);
    const std::size_t nAdded = std::strlen(pszAddedText);
    if (nTitle + nAdded >= CFilePath::kTitleSize)
        return false;
    char* pTitle = path.m_szTitle;
    if (nPosition == 0) {
        std::memmove(pTitle + nAdded, pTitle, nTitle + 1);
        std::memcpy(pTitle, pszAddedText, nAdded);
    } else {
        std::memcpy(pTitle + nTitle, pszAddedText, nAdded + 1);
    }
    path.ComposePath();
    return true;
}

}  // namespace

int MakeOutputPath(int nOption, const char* pszCandidate, char* pszOutput, std::size_t nOutputSize,
    bool bRename, int nPosition, const char* pszAddedText)
{
    if (pszOutput == nullptr || nOutputSize == 0)
        return -1;
    pszOutput[0] = '\0';
    if (pszCandidate == nullptr || pszCandidate[0] == '\0')
        return -1;

    CFilePath path(pszCandidate);
    if (path.WasCut())
        return -1;

    int nFormat = nOption;
    switch (nOption) {
    case 0:
        if (!IsBmpExt(path.m_szExt))
            SetExt(path, ".bmp");
        break;
    case 1:
        if (!IsJpegExt(path.m_szExt))
            SetExt(path, ".jpg");
        break;
    case 2:
        if (IsJpegExt(path.m_szExt)) {
            nFormat = 1;
        } else {
            nFormat = 0;
            if (!IsBmpExt(path.m_szExt))
                SetExt(path, ".bmp");
        }
        break;
    default:
        break;
    }

    const bool bAdd = bRename && pszAddedText != nullptr && pszAddedText[0] != '\0'
        && (nPosition == 0 || nPosition == 1);
    if (bAdd && !AddText(path, nPosition, pszAddedText))
        return -1;

    const std::size_t nLen = std::strlen(path.m_szPath);
    if (path.WasCut() || nLen >= nOutputSize)
        return -1;
    std::memcpy(pszOutput, path.m_szPath, nLen + 1);
    return nFormat;
}
