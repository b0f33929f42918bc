// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunPage.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include <sys/stat.h>

#include "PictureJob.h"
#include "converter/ConvertEngine.h"
#include "converter/RunFolders.h"
#include "converter/RunTexts.h"
#include "imaging/PictureLoader.h"
#include "store/FilePath.h"

void CRunPage::Written(const std::string& strOutput, const GallerySource& source,
    const std::vector<std::string>& vecOutputs)
{
    m_gallery.vecVariants.clear();
    for (const std::string& strPath :
        vecOutputs.empty() ? std::vector<std::string>{strOutput} : vecOutputs) {
        GalleryVariant variant;
        variant.strPath = strPath;
        if (!ReadPictureExtent(strPath.c_str(), variant.nWidth, variant.nHeight))
            variant.nWidth = variant.nHeight = 0;
        m_gallery.vecVariants.push_back(std::move(variant));
    }
    m_strLastWritten = strOutput;
    m_bLastWritten = true;
    if (!AddToGallery(m_gallery, strOutput.c_str(), source, m_nTemplate, false))
        m_bFailed = true;
}

void CRunPage::Finish()
{
    if (m_bLastWritten && !m_strLastWritten.empty()
        && !AddToGallery(m_gallery, m_strLastWritten.c_str(), GallerySource{}, m_nTemplate, true))
        m_bFailed = true;
}

namespace {

using Icon = IConvertHost::Icon;

// Why the written picture at strPath is not the one its report tells of; empty when it is.
std::string OutputMismatch(const std::string& strPath, std::uint64_t nBytes)
{
    struct stat st {};
    if (stat(strPath.c_str(), &st) != 0)
        return "not found";
    if (!S_ISREG(st.st_mode))
        return "not a file";
    if (static_cast<std::uint64_t>(st.st_size) != nBytes)
        return std::to_string(st.st_size) + " bytes, not " + std::to_string(nBytes)
            + " as reported";
    return {};
}

}  // namespace

int WriteGalleryPage(const ConvertSettings& settings, const std::vector<PictureReport>& vecPictures,
    GalleryState& gallery, IConvertHost& host)
{
    using Outcome = PictureReport::Outcome;
    try {
        gallery = GalleryState{};
        const std::string strOutputFolder = ExpandHome(settings.strOutputFolder);
        if (strOutputFolder.empty() || !IsFolder(strOutputFolder)) {
            (void)host.Message(Icon::Error,
                strOutputFolder.empty() ? kNoOutputFolder : kOutputFolderMissing,
                kOutputFolderCaption);
            return -1;
        }
        gallery.strTemplatePath = FindTemplate(settings.nTemplate, settings.vecTemplateFolders);
        if (gallery.strTemplatePath.empty()) {
            (void)host.Message(Icon::Error, kNoTemplate, kPageCaption);
            return -1;
        }
        // The page of a run lies in its output folder; a tree's pictures are named by their
        // paths from there, and the others lie beside it, so this holds for every run.
        gallery.strPageFolder = strOutputFolder;

        // A kept picture (its output written by an earlier run, a shard run again) is on the
        // page as a converted one is: its output must be there.
        const auto OnPage = [](const PictureReport& picture) {
            return picture.outcome == Outcome::Converted
                || (picture.outcome == Outcome::Skipped && !picture.strOutputBelow.empty());
        };
        std::vector<std::string> vecFailures;
        for (const PictureReport& picture : vecPictures) {
            if (!OnPage(picture))
                continue;
            const std::string strPath = JoinFolder(strOutputFolder, picture.strOutputBelow);
            struct stat st {};
            const std::string strReason = picture.outcome == Outcome::Converted
                ? OutputMismatch(strPath, picture.nBytes)
                : (stat(strPath.c_str(), &st) != 0 ? std::string("not found")
                        : !S_ISREG(st.st_mode)     ? std::string("not a file")
                                                   : std::string());
            if (!strReason.empty())
                vecFailures.push_back(picture.strOutputBelow + ": " + strReason);
        }
        if (!vecFailures.empty()) {
            host.ReportFailures(
                FillRunText(kPageMismatchFormat, {std::to_string(vecFailures.size())}),
                kPageCaption, vecFailures);
            return static_cast<int>(vecFailures.size());
        }

        // A picture of a run of variants has one report per output, one after the other: it is
        // on the page once, with the outputs that are on it, its first one leading.
        CRunPage page(gallery, settings.nTemplate);
        for (std::size_t n = 0; n < vecPictures.size();) {
            std::size_t nEnd = n + 1;
            while (vecPictures[n].variant && nEnd < vecPictures.size() && vecPictures[nEnd].variant
                && vecPictures[nEnd].nPosition == vecPictures[n].nPosition)
                ++nEnd;
            std::vector<std::string> vecOutputs;
            const GallerySource* pSource = nullptr;
            bool bTried = false;
            for (std::size_t k = n; k < nEnd; ++k) {
                const PictureReport& picture = vecPictures[k];
                if (OnPage(picture)) {
                    vecOutputs.push_back(JoinFolder(strOutputFolder, picture.strOutputBelow));
                    if (pSource == nullptr)
                        pSource = &picture.source;
                } else if (picture.outcome == Outcome::Failed && !picture.strOutput.empty()) {
                    bTried = true;
                }
            }
            if (pSource != nullptr)
                page.Written(vecOutputs.front(), *pSource, vecOutputs);
            else if (bTried)
                page.NotWritten();
            n = nEnd;
        }
        page.Finish();
        if (page.Failed())
            (void)host.Message(Icon::Error, kPageIncomplete, kPageCaption);
        if (settings.bOpenAfter) {
            CHostPageOpener opener(host);
            OpenGallery(GalleryPagePath(strOutputFolder).c_str(), opener);
        }
        return page.Failed() ? 1 : 0;
    } catch (const std::exception&) {  // no memory for the list of failures or a path
        return -1;
    }
}
