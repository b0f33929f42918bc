/*
 * Converts the files of a folder, or a given list of paths, one after another, and talks to the
 * user only through the host. Run fills the picture job, has CheckSettings complete it and then
 * steps through the items; Record sorts each result into failures and gallery entries, and Finish
 * makes the last gallery call and reports the failures. The job's added text and the expanded
 * input folder must be set before the check, which reads both. The result is the number of failed
 * pictures, or -1 if the run could not start or an exception ended it.
 */
#include "converter/ConvertEngine.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include <sys/stat.h>

#include "PictureJob.h"
#include "RunFolders.h"
#include "RunItems.h"
#include "gallery/Gallery.h"
#include "store/FilePath.h"

namespace {

using Icon = IConvertHost::Icon;

constexpr const char* kNoInputFolder = "入力フォルダが設定されていません。";
constexpr const char* kNoInputFolderCaption = "入力フォルダの指定";
constexpr const char* kNoOutputFolder = "出力フォルダが設定されていません。";
constexpr const char* kNoOutputFolderCaption = "出力フォルダの指定";
constexpr const char* kCreateOutputFolder = "出力先フォルダが見つかりません。新規に作成しますか？";
constexpr const char* kCreateOutputFolderCaption = "出力先フォルダの確認";
constexpr const char* kOutputIsFile
    = "出力先に同じ名前のファイルがあります。フォルダを指定してください。";
// Takes the folder level that failed, then the reason, in that order.
constexpr const char* kCannotCreateFormat = "出力先フォルダ「%s」を作成できませんでした。%s";
constexpr const char* kNoTemplate = "HTMLファイル生成用のテンプレートファイルが見つかりません。";
constexpr const char* kNoTemplateCaption = "HTMLの生成";
constexpr const char* kFailedFormat = "%d 件の変換に失敗したファイルがあります。";
constexpr const char* kFailedCaption = "変換エラー";

// Sends the gallery's page opening and its warning to the run's front end.
class CHostPageOpener : public IPageOpener {
public:
    explicit CHostPageOpener(IConvertHost& host) : m_host(host) {}
    void OpenPage(const std::string& strPath) override { m_host.OpenPage(strPath); }
    void Warn(const std::string& strText, const std::string& strCaption) override
    {
        (void)m_host.Message(Icon::Warning, strText, strCaption);
    }

private:
    IConvertHost& m_host;
};

// Keeps the front end's progress state balanced: whatever ends the run after the progress
// window was shown, the folder edits become writable again and the window goes.
class CProgressScope {
public:
    explicit CProgressScope(IConvertHost& host) : m_host(host) { m_host.BeginProgress(); }
    ~CProgressScope()
    {
        // Unlocks the folder edits only if they are still locked, so a run that already did so
        // does not tell the host twice.
        if (m_bReadOnly)
            m_host.SetFoldersReadOnly(false);
        m_host.EndProgress();
    }
    CProgressScope(const CProgressScope&) = delete;
    CProgressScope& operator=(const CProgressScope&) = delete;

    void SetReadOnly(bool bReadOnly)
    {
        m_host.SetFoldersReadOnly(bReadOnly);
        m_bReadOnly = bReadOnly;
    }

private:
    IConvertHost& m_host;
    bool m_bReadOnly = false;
};

// One item the run steps through.
struct RunItem {
    std::string strSource;  // as given to the loader
    std::string strBareName;  // file name with extension, without folder
    // Set for dropped paths only; the files of an input folder keep false.
    bool bDirectory = false;
};

// The bare name of a dropped path: its name once made absolute, or its last part when the
// absolute path is too long to be split.
std::string DroppedName(const std::string& strSource)
{
    const CFilePath path(strSource.c_str());
    if (!path.WasCut())
        return path.m_szName;
    const std::size_t nSlash = strSource.find_last_of('/');
    // "photos/a.jpg" gives "a.jpg"; a path without a slash is its own name.
    return nSlash == std::string::npos ? strSource : strSource.substr(nSlash + 1);
}

class CConversionRun {
public:
    CConversionRun(const ConvertSettings& settings, const std::vector<std::string>* pList,
        GalleryState& gallery, IConvertHost& host)
        : m_settings(settings), m_pList(pList), m_gallery(gallery), m_host(host)
    {
    }

    int Run();

private:
    bool CheckSettings();
    [[nodiscard]] std::size_t ItemCount() const;
    [[nodiscard]] RunItem Item(std::size_t nIndex) const;
    void Record(const PictureResult& result, const std::string& strSource);
    void Finish();

    // The settings, list, gallery and host are borrowed from the caller and must outlive the run.
    const ConvertSettings& m_settings;
    const std::vector<std::string>* m_pList;  // null in folder mode
    GalleryState& m_gallery;
    IConvertHost& m_host;

    PictureJob m_job;
    std::string m_strInputFolder;  // folder mode: the input folder, "~" expanded
    std::vector<std::string> m_vecNames;  // folder mode: the input folder's files, sorted
    int m_nFailed = 0;
    bool m_bLastSaveOk = true;
    std::string m_strOutputName;  // the last name given to a picture in this run
    std::string m_strLastSource;
};

// Also completes the job's output folder and the gallery's template path. Returns false after an
// error message, or silently when the user declines to create the folder.
bool CConversionRun::CheckSettings()
{
    const bool bListMode = m_pList != nullptr;
    if (!bListMode && m_strInputFolder.empty()) {
        (void)m_host.Message(Icon::Error, kNoInputFolder, kNoInputFolderCaption);
        return false;
    }

    m_job.strOutputFolder = ExpandHome(m_settings.strOutputFolder);
    if (m_job.strOutputFolder.empty()) {
        // Without an output folder, a list run that renames with added text writes beside its
        // first item, and that folder then serves the whole list.
        if (bListMode && !m_pList->empty() && m_settings.bRename && !m_job.strAddedText.empty()) {
            const CFilePath first(m_pList->front().c_str());
            if (!first.WasCut())
                m_job.strOutputFolder = first.m_szFolder;
        }
        if (m_job.strOutputFolder.empty()) {
            (void)m_host.Message(Icon::Error, kNoOutputFolder, kNoOutputFolderCaption);
            return false;
        }
    }

    if (!IsDirectory(m_job.strOutputFolder)) {
        struct stat st {};
        // lstat sees the link itself; stat would fail on a link to nowhere and the run would go on
        // to try making a folder under a taken name.
        if (lstat(m_job.strOutputFolder.c_str(), &st) == 0) {  // a file, or a link to nowhere
            (void)m_host.Message(Icon::Error, kOutputIsFile, kNoOutputFolderCaption);
            return false;
        }
        if (!m_host.Message(Icon::Question, kCreateOutputFolder, kCreateOutputFolderCaption))
            return false;
        std::string strLevel;
        std::string strReason;
        if (!MakeFolders(m_job.strOutputFolder, strLevel, strReason)) {
            // An upper bound: the two "%s" drop out of the result, so the text is 4 bytes shorter
            // than this sum. The extra byte given to snprintf is the string's own terminator, and
            // resize then trims to the length really written.
            const std::size_t nSize
                = std::strlen(kCannotCreateFormat) + strLevel.size() + strReason.size();
            std::string strText(nSize, '\0');
            strText.resize(static_cast<std::size_t>(std::snprintf(strText.data(), nSize + 1,
                kCannotCreateFormat, strLevel.c_str(), strReason.c_str())));
            (void)m_host.Message(Icon::Error, strText, kCreateOutputFolderCaption);
            return false;
        }
    }

    // The state belongs to the caller and may hold the template of an earlier run, so it is
    // cleared even when no page is made.
    m_gallery.strTemplatePath.clear();
    if (m_settings.bMakeHtml) {
        m_gallery.strTemplatePath
            = FindTemplate(m_settings.nTemplate, m_settings.vecTemplateFolders);
        if (m_gallery.strTemplatePath.empty()) {
            (void)m_host.Message(Icon::Error, kNoTemplate, kNoTemplateCaption);
            return false;
        }
    }
    return true;
}

std::size_t CConversionRun::ItemCount() const
{
    return m_pList != nullptr ? m_pList->size() : m_vecNames.size();
}

RunItem CConversionRun::Item(std::size_t nIndex) const
{
    RunItem item;
    if (m_pList != nullptr) {
        item.strSource = (*m_pList)[nIndex];
        // A dropped folder is not converted and gets no bare name, but it keeps its place in the
        // progress count.
        item.bDirectory = IsDirectory(item.strSource);
        if (!item.bDirectory)
            item.strBareName = DroppedName(item.strSource);
    } else {
        item.strBareName = m_vecNames[nIndex];
        item.strSource = JoinFolder(m_strInputFolder, item.strBareName);
    }
    return item;
}

// Skipped and failed pictures leave the last name, source and save state alone. After "a" saved
// and "b" failed, Finish still works with "a"; after a failed save of "b" it makes no closing
// gallery call.
void CConversionRun::Record(const PictureResult& result, const std::string& strSource)
{
    switch (result.outcome) {
    case PictureOutcome::Skipped:
        return;
    case PictureOutcome::Failed:
        ++m_nFailed;
        return;
    case PictureOutcome::SaveFailed:
    case PictureOutcome::Saved:
        break;
    }
    m_strOutputName = result.strOutputName;
    m_strLastSource = strSource;
    m_bLastSaveOk = result.outcome == PictureOutcome::Saved;
    if (!m_bLastSaveOk) {
        ++m_nFailed;
        return;
    }
    if (m_settings.bMakeHtml) {
        (void)AddToGallery(
            m_gallery, m_strOutputName.c_str(), strSource.c_str(), m_settings.nTemplate, false);
    }
}

// The end of a run that showed the progress window, stopped or not.
void CConversionRun::Finish()
{
    // An empty name means that no picture got as far as being saved in this run.
    if (m_bLastSaveOk && m_settings.bMakeHtml && !m_strOutputName.empty()) {
        (void)AddToGallery(m_gallery, m_strOutputName.c_str(), m_strLastSource.c_str(),
            m_settings.nTemplate, true);
    }
    if (m_nFailed != 0) {
        // In UTF-8 the fixed text is 58 bytes and an int at most 11 characters, so 128 is enough.
        char szText[128];
        std::snprintf(szText, sizeof szText, kFailedFormat, m_nFailed);
        (void)m_host.Message(Icon::Error, szText, kFailedCaption);
    }
}

int CConversionRun::Run()
{
    m_gallery.bFirstCall = true;
    m_job.nWidth = m_settings.nWidth;
    m_job.nHeight = m_settings.nHeight;
    m_job.nSizeMode = m_settings.nSizeMode;
    // Goes through a signed 16-bit value, so only the low 16 bits count: 150 stays 150, while
    // 65636 becomes 100.
    m_job.fPercent = static_cast<float>(static_cast<std::int16_t>(m_settings.nPercent));
    m_job.nFormat = m_settings.nFormat;
    m_job.nQuality = m_settings.nQuality;
    m_job.bRename = m_settings.bRename;
    m_job.nPosition = m_settings.nPosition;
    m_job.strAddedText = CutAddedText(m_settings.strAddedText);
    m_strInputFolder = ExpandHome(m_settings.strInputFolder);

    if (!CheckSettings())
        return -1;

    if (m_pList == nullptr && !ListFolderFiles(m_strInputFolder, m_vecNames))
        return 0;
    const std::size_t nTotal = ItemCount();
    // Also keeps the division by nTotal below from dividing by zero, and no progress window comes
    // up for an empty run.
    if (nTotal == 0)
        return 0;

    {
        CProgressScope progress(m_host);
        // The folder is read once; one that went away while the window came up ends the run.
        if (m_pList == nullptr && !IsDirectory(m_strInputFolder))
            return 0;
        progress.SetReadOnly(true);

        // Adds 100 per item and divides the sum, so rounding does not pile up: three items show
        // 33, 66 and 100, where adding 100 / 3 each time would end at 99.
        std::uint64_t nAccumulator = 0;
        for (std::size_t nIndex = 0; nIndex < nTotal; ++nIndex) {
            const RunItem item = Item(nIndex);
            if (!item.bDirectory) {
                m_host.SetCurrentFile(item.strBareName);
                // Lets the host show the new name before the long conversion. A stop only leaves
                // the loop, so Finish still runs for the pictures done so far.
                if (m_host.PumpMessages())
                    break;
                Record(ConvertPicture(m_job, item.strSource, item.strBareName), item.strSource);
            }
            nAccumulator += 100;
            m_host.SetProgress(static_cast<int>(nAccumulator / nTotal));
            if (m_host.PumpMessages())
                break;
        }

        // Runs while the folder edits are still locked, so the failure message is answered before
        // they can be changed.
        Finish();
        // Unlocked before the page opens; the scope's end then only has to close the progress
        // window.
        progress.SetReadOnly(false);
        if (m_settings.bMakeHtml && m_settings.bOpenAfter) {
            CHostPageOpener opener(m_host);
            OpenGallery(GalleryPagePath(m_job.strOutputFolder).c_str(), opener);
        }
    }
    return m_nFailed;
}

}  // namespace

int RunConversion(const ConvertSettings& settings, const std::vector<std::string>* pList,
    GalleryState& gallery, IConvertHost& host)
{
    try {
        CConversionRun run(settings, pList, gallery, host);
        return run.Run();
    } catch (...) {  // no memory for the run's own bookkeeping
        // The progress scope has been unwound by now, so the front end is already back in its
        // normal state.
        return -1;
    }
}
