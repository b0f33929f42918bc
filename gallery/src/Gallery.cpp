// SPDX-License-Identifier: GPL-3.0-or-later
#include "gallery/Gallery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ItemLine.h"
#include "store/FileAccess.h"
#include "store/FilePath.h"
#include "store/ReplaceFile.h"

namespace {

constexpr const char* kPageName = "index.htm";
constexpr off_t kMaxTemplateBytes = off_t{16} << 20;

struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The template (strPath, else "template<N>.html") opened for reading when it is a regular file of
// at most kMaxTemplateBytes: a pipe would block the run, a device never end.
FilePtr OpenTemplate(const std::string& strPath, int nTemplate)
{
    char szName[32];
    std::snprintf(szName, sizeof szName, "template%d.html", nTemplate);
    const int fd
        = ::open(strPath.empty() ? szName : strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxTemplateBytes) {
        ::close(fd);
        return nullptr;
    }
    FilePtr pFile(::fdopen(fd, "r"));
    if (pFile == nullptr)
        ::close(fd);
    return pFile;
}

// The lines of the template (strPath, else "template<N>.html") without their line feeds, whole
// however long they are (the stream hands them out in pieces). Empty when it cannot be read.
std::vector<std::string> ReadTemplate(const std::string& strPath, int nTemplate)
{
    std::vector<std::string> vecLines;
    const FilePtr pFile = OpenTemplate(strPath, nTemplate);
    if (pFile == nullptr)
        return vecLines;
    std::string strLine;
    char szPiece[1024];
    while (std::fgets(szPiece, sizeof szPiece, pFile.get()) != nullptr) {
        strLine += szPiece;  // a piece ends early at a NUL byte
        if (!strLine.empty() && strLine.back() == '\n') {
            strLine.pop_back();
            vecLines.push_back(std::move(strLine));
            strLine.clear();
        }
    }
    if (!strLine.empty())  // the last line had no line feed
        vecLines.push_back(std::move(strLine));
    return vecLines;
}

// Opens the page for writing: a new, emptied one, or one to append to. A symbolic link at the
// page's name is replaced itself, never followed; anything else that is not a regular file is
// refused. -1 on failure.
int OpenPage(const std::string& strPage, bool bNewPage)
{
    const int nFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
        | (bNewPage ? O_TRUNC : O_APPEND);
    int fd = ::open(strPage.c_str(), nFlags, 0666);
    if (fd < 0 && errno == ELOOP) {
        struct stat st {};
        if (::lstat(strPage.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)
            || ::unlink(strPage.c_str()) != 0)
            return -1;
        fd = ::open(strPage.c_str(), nFlags | O_EXCL, 0666);
    }
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes all of strText; false when any byte could not be written.
bool WriteAll(int fd, const std::string& strText)
{
    std::size_t nDone = 0;
    while (nDone < strText.size()) {
        const ssize_t nWritten = ::write(fd, strText.data() + nDone, strText.size() - nDone);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return false;
        nDone += static_cast<std::size_t>(nWritten);
    }
    return true;
}

// Starts a new page: finds the item line and puts the head into strOut.
void StartPage(
    GalleryState& state, const std::vector<std::string>& vecTemplate, std::string& strOut)
{
    state.bFirstCall = false;
    state.bNamesOnlySaid = false;
    state.nCounter = 1;
    state.nItemLine = 0;
    state.strItemLine.clear();
    for (std::size_t i = 0; i < vecTemplate.size(); ++i) {
        if (HoldsPlaceholder(vecTemplate[i])) {
            state.strItemLine = vecTemplate[i];
            state.nItemLine = static_cast<int>(i + 1);
            return;
        }
        strOut += vecTemplate[i];
        strOut += '\n';
    }
}

void AddTail(GalleryState& state, const std::vector<std::string>& vecTemplate, std::string& strOut)
{
    if (state.nItemLine <= 0)
        return;  // without an item line the whole template was the head
    for (std::size_t j = static_cast<std::size_t>(state.nItemLine); j < vecTemplate.size(); ++j) {
        strOut += vecTemplate[j];
        strOut += '\n';
    }
}

// A picture browsers cannot show, by its extension (any case): TIFF, HEIC and HEIF.
bool BrowsersCannotShow(const char* pszPicture)
{
    const char* pszDot = std::strrchr(pszPicture, '.');
    if (pszDot == nullptr || std::strchr(pszDot, '/') != nullptr)
        return false;
    for (const char* pszExtension : {".tif", ".tiff", ".heic", ".heif", ".hif"})
        if (strcasecmp(pszDot, pszExtension) == 0)
            return true;
    return false;
}

// strLine with every <img ...> element replaced by strName.
std::string WithoutImages(std::string strLine, const std::string& strName)
{
    const std::string strText = "<span class=\"file\">" + strName + "</span>";
    for (std::size_t nAt = strLine.find("<img"); nAt != std::string::npos;
         nAt = strLine.find("<img", nAt + strText.size())) {
        const std::size_t nEnd = strLine.find('>', nAt);
        if (nEnd == std::string::npos)
            break;
        strLine.replace(nAt, nEnd + 1 - nAt, strText);
    }
    return strLine;
}

void PagePlace(const GalleryState& state, const std::string& strPicture, std::string& strFolder,
    std::string& strBelow);

void AddItem(GalleryState& state, const char* pszPicture, const GallerySource& source,
    const std::string& strBelow, std::string& strOut)
{
    if (state.nItemLine <= 0)
        return;
    std::string strLine
        = FillItemLine(state.strItemLine, pszPicture, source, state.nCounter, strBelow);
    if (!state.vecVariants.empty()) {
        std::vector<PlacedVariant> vecPlaced;
        for (const GalleryVariant& variant : state.vecVariants) {
            PlacedVariant placed;
            std::string strFolder;
            PagePlace(state, variant.strPath, strFolder, placed.strBelow);
            const std::size_t nSlash = variant.strPath.rfind('/');
            placed.strName = nSlash == std::string::npos ? variant.strPath
                                                         : variant.strPath.substr(nSlash + 1);
            placed.nWidth = variant.nWidth;
            placed.nHeight = variant.nHeight;
            vecPlaced.push_back(std::move(placed));
        }
        strLine = FillVariants(std::move(strLine), vecPlaced);
    }
    if (BrowsersCannotShow(pszPicture)) {
        if (!state.bNamesOnlySaid) {
            strOut += kNamesOnlyLine;
            strOut += '\n';
            state.bNamesOnlySaid = true;
        }
        strLine = WithoutImages(std::move(strLine),
            FillItemLine("__IMAGE_NAME__", pszPicture, source, state.nCounter, strBelow));
    }
    strOut += strLine;
    strOut += '\n';
    ++state.nCounter;
}

// Where the page of a picture lies: strFolder (with its final '/', or empty for the current
// folder), and the picture's folder below it in strBelow ("a/b/", empty when it lies beside the
// page or elsewhere).
void PagePlace(const GalleryState& state, const std::string& strPicture, std::string& strFolder,
    std::string& strBelow)
{
    const std::size_t nSlash = strPicture.rfind('/');
    const std::string strPictureFolder
        = nSlash == std::string::npos ? std::string() : strPicture.substr(0, nSlash + 1);
    strBelow.clear();
    if (state.strPageFolder.empty()) {
        strFolder = strPictureFolder;
        return;
    }
    // Both made absolute the same way, so that a folder typed as a relative path still holds the
    // pictures named by their absolute paths.
    const std::string strPage = GalleryPagePath(state.strPageFolder);
    const CFilePath page(strPage.c_str());
    if (page.WasCut()) {  // too long to be made absolute: written where the text says
        strFolder = strPage.substr(0, strPage.rfind('/') + 1);
        return;
    }
    strFolder = page.m_szFolder;
    const CFilePath picture(strPicture.c_str());
    const std::string strAbsolute = picture.m_szFolder;
    if (!picture.WasCut() && strAbsolute.starts_with(strFolder))
        strBelow = strAbsolute.substr(strFolder.size());
}

// Items and the tail always go at the end of the page, so they are appended: no call rewrites
// what earlier calls wrote. A page that has gone is created again. False when the text could not
// be written completely.
bool WritePage(const std::string& strPage, bool bNewPage, const std::string& strText)
{
    if (!bNewPage && strText.empty())
        return true;
    if (bNewPage) {
        // A run's page starts as every replaced file does: its first lines go to a scratch file
        // that replaces the page only when complete, so a full disk leaves an old page whole and
        // a page hard-linked elsewhere is never written through.
        CReplaceFile page;
        if (page.Open(strPage.c_str())) {
            const bool bWritten
                = std::fwrite(strText.data(), 1, strText.size(), page.Stream()) == strText.size();
            if (bWritten && page.Commit())
                return true;
            page.Discard();
        } else if (page.Error() == EISDIR || page.Error() == EPERM) {
            return false;  // a folder, pipe or device at the page's name is not written
        }
        struct stat st {};
        if (::lstat(strPage.c_str(), &st) == 0)
            return false;  // the old page stays as it was
        // Nothing to keep: the page holds what could be written, as a growing page does.
    }
    const int fd = OpenPage(strPage, bNewPage);
    if (fd < 0)
        return false;
    const bool bWritten = WriteAll(fd, strText);
    return ::close(fd) == 0 && bWritten;
}

}  // namespace

GallerySource ReadGallerySource(const char* pszSource)
{
    CFileAccess file(pszSource);
    GallerySource source;
    source.strPath = file.m_szPath;
    source.nBytes = file.GetSize();
    source.nModified = file.GetModifiedTime();
    return source;
}

bool AddToGallery(
    GalleryState& state, const char* pszPicture, const char* pszSource, int nTemplate, bool bFinal)
{
    if (pszPicture == nullptr)
        return true;
    try {
        // A final call adds no picture: its source is not read.
        return AddToGallery(state, pszPicture,
            bFinal ? GallerySource{} : ReadGallerySource(pszSource), nTemplate, bFinal);
    } catch (const std::exception&) {
        return false;
    }
}

bool AddToGallery(GalleryState& state, const char* pszPicture, const GallerySource& source,
    int nTemplate, bool bFinal)
{
    if (pszPicture == nullptr)
        return true;
    try {
        const bool bNewPage = state.bFirstCall;
        std::vector<std::string> vecTemplate;
        if (bNewPage || bFinal)
            vecTemplate = ReadTemplate(state.strTemplatePath, nTemplate);
        std::string strFolder;
        std::string strBelow;
        PagePlace(state, pszPicture, strFolder, strBelow);
        std::string strOut;
        if (bNewPage)
            StartPage(state, vecTemplate, strOut);
        if (bFinal)
            AddTail(state, vecTemplate, strOut);
        else
            AddItem(state, pszPicture, source, strBelow, strOut);
        return WritePage(strFolder + kPageName, bNewPage, strOut);
    } catch (const std::exception&) {
        return false;  // the page stays as far as it got; the run goes on
    }
}

bool IsTemplateUsable(int nTemplate)
{
    return OpenTemplate(std::string(), nTemplate) != nullptr;
}

bool IsTemplateFileUsable(const std::string& strPath)
{
    return !strPath.empty() && OpenTemplate(strPath, 0) != nullptr;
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
