#include "gallery/Gallery.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "ItemLine.h"
#include "store/FilePath.h"

namespace {

constexpr const char* kPageName = "index.htm";
constexpr const char* kPageMissingText
    = "出力先のHTMLファイルが見つかりません。画像が変換されなかった可能性があります。";
constexpr const char* kPageMissingCaption = "画像のプレビュー";

// The lines of the template (strPath, else "template<N>.html") without their line feeds, whole
// however long they are (the stream hands them out in pieces). Empty when it cannot be read.
std::vector<std::string> ReadTemplate(const std::string& strPath, int nTemplate)
{
    char szName[32];
    std::snprintf(szName, sizeof szName, "template%d.html", nTemplate);
    std::vector<std::string> vecLines;
    CFileAccess file(strPath.empty() ? szName : strPath.c_str());
    if (!file.Open("r"))
        return vecLines;
    std::string strLine;
    while (const char* pszPiece = file.ReadString()) {
        strLine += pszPiece;
        if (!strLine.empty() && strLine.back() == '\n') {  // a piece may be empty at a NUL byte
            strLine.pop_back();
            vecLines.push_back(std::move(strLine));
            strLine.clear();
        }
    }
    if (!strLine.empty())  // the last line had no line feed
        vecLines.push_back(std::move(strLine));
    return vecLines;
}

std::string_view ItemLine(const GalleryState& state)
{
    if (!state.strLongItemLine.empty())
        return state.strLongItemLine;
    return {state.szItemLine, strnlen(state.szItemLine, sizeof state.szItemLine)};
}

void StoreItemLine(GalleryState& state, const std::string& strLine)
{
    state.strLongItemLine.clear();
    state.szItemLine[0] = '\0';
    if (strLine.size() < sizeof state.szItemLine)
        std::memcpy(state.szItemLine, strLine.c_str(), strLine.size() + 1);
    else
        state.strLongItemLine = strLine;
}

// Starts a new page: finds the item line and puts the head into strOut.
void StartPage(
    GalleryState& state, const std::vector<std::string>& vecTemplate, std::string& strOut)
{
    state.bFirstCall = false;
    state.nCounter = 1;
    state.nItemLine = 0;
    state.nInsertLine = 1;
    StoreItemLine(state, {});
    for (const std::string& strLine : vecTemplate) {
        if (HoldsPlaceholder(strLine)) {
            StoreItemLine(state, strLine);
            state.nItemLine = state.nInsertLine;
            return;
        }
        strOut += strLine;
        strOut += '\n';
        ++state.nInsertLine;
    }
}

void AddTail(GalleryState& state, const std::vector<std::string>& vecTemplate, std::string& strOut)
{
    if (state.nItemLine <= 0)
        return;  // without an item line the whole template was the head
    for (std::size_t j = static_cast<std::size_t>(state.nItemLine); j < vecTemplate.size(); ++j) {
        strOut += vecTemplate[j];
        strOut += '\n';
        ++state.nInsertLine;
    }
}

void AddItem(
    GalleryState& state, const char* pszPicture, const char* pszSource, std::string& strOut)
{
    if (state.nItemLine <= 0)
        return;
    strOut += FillItemLine(ItemLine(state), pszPicture, pszSource, state.nCounter);
    strOut += '\n';
    ++state.nInsertLine;
    ++state.nCounter;
}

// Items and the tail always go at the end of the page, so they are appended: no call rewrites
// what earlier calls wrote. A page that has gone is created again.
void WritePage(const std::string& strPage, bool bNewPage, const std::string& strText)
{
    if (!bNewPage && strText.empty())
        return;
    CFileAccess page(strPage.c_str());
    if (page.Open(bNewPage ? "w" : "a"))
        page.WriteString(strText.c_str());
}

}  // namespace

bool AddToGallery(
    GalleryState& state, const char* pszPicture, const char* pszSource, int nTemplate, bool bFinal)
{
    if (pszPicture == nullptr)
        return true;
    try {
        const bool bNewPage = state.bFirstCall;
        std::vector<std::string> vecTemplate;
        if (bNewPage || bFinal)
            vecTemplate = ReadTemplate(state.strTemplatePath, nTemplate);
        std::string strOut;
        if (bNewPage)
            StartPage(state, vecTemplate, strOut);
        if (bFinal)
            AddTail(state, vecTemplate, strOut);
        else
            AddItem(state, pszPicture, pszSource, strOut);
        const CFilePath picture(pszPicture);
        WritePage(std::string(picture.m_szFolder) + kPageName, bNewPage, strOut);
    } catch (const std::exception&) {
        // the page stays as far as it got; the run goes on
    }
    return true;
}

void OpenGallery(const char* pszPagePath, IPageOpener& opener)
{
    try {
        if (pszPagePath != nullptr && *pszPagePath != '\0' && CFileAccess(pszPagePath).Exists(0))
            opener.OpenPage(pszPagePath);
        else
            opener.Warn(kPageMissingText, kPageMissingCaption);
    } catch (const std::bad_alloc&) {
        // nothing to show without memory
    }
}

std::string GalleryPagePath(const std::string& strOutputFolder)
{
    try {
        std::string strPath = strOutputFolder;
        if (strPath.empty() || strPath.back() != '/')
            strPath += '/';
        return strPath + kPageName;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
