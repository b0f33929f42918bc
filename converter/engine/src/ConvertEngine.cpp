// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/ConvertEngine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "MachineLimits.h"
#include "PictureJob.h"
#include "PictureWorkers.h"
#include "RunItems.h"
#include "RunPage.h"
#include "converter/RunFolders.h"
#include "converter/RunTexts.h"
#include "gallery/Gallery.h"
#include "imaging/JpegReader.h"
#include "imaging/PictureLoader.h"
#include "imaging/Resampler.h"
#include "store/FilePath.h"
#include "store/ScratchFiles.h"

namespace {

using Icon = IConvertHost::Icon;

// How far the workers may prepare pictures ahead of the one whose claim comes next: at most this
// many items per worker, holding at most this much memory per worker in their resized pictures.
constexpr std::size_t kAheadPerWorker = 8;
constexpr std::size_t kAheadBytesPerWorker = std::size_t{8} << 20;

// One file of the file system, whatever name it is reached by.
using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> IdOf(const std::string& strPath, bool bFollow)
{
    struct stat st {};
    if ((bFollow ? stat(strPath.c_str(), &st) : lstat(strPath.c_str(), &st)) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The output names of one run: which output names pictures of this run have claimed, and which
// files are the run's sources, each with the name of the run's file that owns it. A name is
// claimed when its picture is about to be written, in the run's order, so the outcome is the
// same however many pictures are worked on at once. A source stays protected for the whole run,
// read or not: only its own picture may write over it. Names are compared as the file system of
// their folder compares them (letters of either case alike on FAT and exFAT).
class COutputClaims {
public:
    explicit COutputClaims(bool bMayProbe) : m_bMayProbe(bMayProbe) {}

    // A source of the run: the file it names and, for a link, the link itself.
    void AddSource(const std::string& strPath, const std::string& strName)
    {
        for (const bool bFollow : {true, false}) {
            if (const std::optional<FileId> id = IdOf(strPath, bFollow))
                m_mapSources.emplace(*id, strName);  // the first of several names stays
        }
        // Also by its name, for a file system that does not keep one number per file.
        m_mapSourceNames.emplace(Key(strPath), strName);
    }
    // The other file that owns strOutput for the run's file strFor, or an empty text. Every
    // output of a run is a name in its output folder or a folder below it, and a written picture
    // replaces its name's entry, so an output name stands for the file an earlier picture wrote
    // there.
    [[nodiscard]] std::string OwnerOf(const std::string& strOutput, const std::string& strFor)
    {
        if (const auto it = m_mapClaimed.find(Key(strOutput)); it != m_mapClaimed.end())
            return it->second;
        const std::optional<FileId> id = IdOf(strOutput, false);
        if (!id)
            return {};
        if (const auto it = m_mapSources.find(*id);
            it != m_mapSources.end() && it->second != strFor)
            return it->second;
        if (const auto it = m_mapSourceNames.find(Key(strOutput));
            it != m_mapSourceNames.end() && it->second != strFor)
            return it->second;
        return {};
    }
    // strOutput is being written for the run's file strName.
    void Claim(const std::string& strOutput, const std::string& strName)
    {
        m_mapClaimed[Key(strOutput)] = strName;
    }

private:
    // strOutput as its folder's file system tells names apart.
    std::string Key(const std::string& strOutput)
    {
        const std::size_t nSlash = strOutput.rfind('/');
        const std::string strFolder
            = nSlash == std::string::npos ? std::string(".") : strOutput.substr(0, nSlash + 1);
        auto it = m_mapFolderCase.find(strFolder);
        if (it == m_mapFolderCase.end())
            it = m_mapFolderCase.emplace(strFolder, FolderNameCase(strFolder, m_bMayProbe)).first;
        if (it->second == NameCase::Exact)
            return strOutput;
        const std::size_t nName = nSlash == std::string::npos ? 0 : nSlash + 1;
        return strOutput.substr(0, nName) + FoldedName(strOutput.substr(nName));
    }

    bool m_bMayProbe;
    std::map<FileId, std::string> m_mapSources;
    std::map<std::string, std::string> m_mapSourceNames;
    std::map<std::string, std::string> m_mapClaimed;
    std::map<std::string, NameCase> m_mapFolderCase;
};

// Keeps the front end's progress state balanced: whatever ends the run after the progress
// window was shown, the folder edits become writable again and the window goes.
class CProgressScope {
public:
    explicit CProgressScope(IConvertHost& host) : m_host(host) { m_host.BeginProgress(); }
    ~CProgressScope()
    {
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
    std::string strFolder;  // a tree run: its folder below the input folder ("a/b"), else empty
    bool bDirectory = false;
    bool bUnreadableFolder = false;  // a tree run's folder that could not be read

    // The name the run's messages give it: its path below the input folder in a tree run.
    [[nodiscard]] std::string Name() const
    {
        return strFolder.empty() ? strBareName : strFolder + "/" + strBareName;
    }
};

// The bare name of a dropped path: its name once made absolute, or its last part when the
// absolute path is too long to be split.
std::string DroppedName(const std::string& strSource)
{
    const CFilePath path(strSource.c_str());
    if (!path.WasCut())
        return path.m_szName;
    const std::size_t nSlash = strSource.find_last_of('/');
    return nSlash == std::string::npos ? strSource : strSource.substr(nSlash + 1);
}

std::uint64_t MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// A kept picture's output as the page needs it: a regular file.
bool IsKeptOutputThere(const std::string& strOutput)
{
    struct stat st {};
    return !strOutput.empty() && stat(strOutput.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Pictures worked on at once for nJobs (0: one per processor this process may use).
unsigned WorkerCount(int nJobs, const MachineLimits& machine)
{
    if (nJobs > 0)
        return static_cast<unsigned>(std::min(nJobs, kMaxRunJobs));
    return std::clamp(machine.nWorkers, 1U, static_cast<unsigned>(kMaxRunJobs));
}

// The memory the pictures being prepared hold together: a picture starts only when its
// estimated peak fits beside the others', or when it is the only one.
class CMemoryBudget {
public:
    explicit CMemoryBudget(std::uint64_t nBudget) : m_nBudget(nBudget) {}

    // Waits until nBytes fit; false (nothing taken) when they would not fit even alone.
    [[nodiscard]] bool Take(std::uint64_t nBytes)
    {
        if (m_nBudget == 0 || nBytes == 0)
            return true;
        if (nBytes > m_nBudget)
            return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_nUsed + nBytes <= m_nBudget; });
        m_nUsed += nBytes;
        return true;
    }
    void Give(std::uint64_t nBytes)
    {
        if (m_nBudget == 0 || nBytes == 0)
            return;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_nUsed -= nBytes;
        }
        m_cv.notify_all();
    }

private:
    std::uint64_t m_nBudget;
    std::uint64_t m_nUsed = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// The size a picture of nSrcW x nSrcH gets in this run.
void TargetOf(const PictureJob& job, int nSrcW, int nSrcH, int& nDstW, int& nDstH)
{
    const SizeMode mode = job.settings.sizeMode == SizeMode::ToFit && job.settings.bNoEnlarge
        ? SizeMode::ToFitNoEnlarge
        : job.settings.sizeMode;
    TargetExtents(
        nSrcW, nSrcH, job.settings.nWidth, job.settings.nHeight, mode, job.nPercent, nDstW, nDstH);
}

// What preparing strSource may hold at its peak: the decoded source (the picture and the bitmap
// made of it) or, on the row-by-row road, a band of rows, and the target twice over. 0 when its
// header tells nothing.
std::uint64_t EstimatedPeak(const PictureJob& job, const std::string& strSource)
{
    int nSrcW = 0;
    int nSrcH = 0;
    if (!ReadPictureExtent(strSource.c_str(), nSrcW, nSrcH) || nSrcW <= 0 || nSrcH <= 0)
        return 0;
    int nDstW = 0;
    int nDstH = 0;
    TargetOf(job, nSrcW, nSrcH, nDstW, nDstH);
    const auto nSource = static_cast<std::uint64_t>(nSrcW) * static_cast<std::uint64_t>(nSrcH);
    const auto nTarget = static_cast<std::uint64_t>(std::max(nDstW, 0))
        * static_cast<std::uint64_t>(std::max(nDstH, 0));
    // A size the run refuses anyway is left to the preparing, which says why.
    if (nSource > static_cast<std::uint64_t>(kMaxPicturePixels)
        || nTarget > static_cast<std::uint64_t>(kMaxPicturePixels) || nDstW <= 0 || nDstH <= 0)
        return 0;
    const std::uint64_t nDecoded = RoadFor(strSource) == PictureRoad::Rows
        ? static_cast<std::uint64_t>(nSrcW) * 3 * 32
        : nSource * 7;
    return nDecoded + nTarget * 6;
}

// What preparing strSource for several outputs (vecJobs) from one decode may hold at its peak:
// the decoded source (a band of rows on the row-by-row road) and every output's target twice
// over. 0 when its header tells nothing.
std::uint64_t EstimatedPeak(
    const std::vector<const PictureJob*>& vecJobs, const std::string& strSource)
{
    if (vecJobs.size() == 1)
        return EstimatedPeak(*vecJobs.front(), strSource);
    int nSrcW = 0;
    int nSrcH = 0;
    if (!ReadPictureExtent(strSource.c_str(), nSrcW, nSrcH) || nSrcW <= 0 || nSrcH <= 0)
        return 0;
    const auto nSource = static_cast<std::uint64_t>(nSrcW) * static_cast<std::uint64_t>(nSrcH);
    if (nSource > static_cast<std::uint64_t>(kMaxPicturePixels))
        return 0;
    // A JPEG photo's rows go into every target as they are decoded (unless an output enlarges
    // it, when the whole picture is decoded after all, which the preparing then asks for).
    const bool bRows = !vecJobs.front()->settings.bFast && RoadFor(strSource) == PictureRoad::Rows;
    std::uint64_t nPeak = bRows ? static_cast<std::uint64_t>(nSrcW) * 3 * 32 : nSource * 7;
    for (const PictureJob* pJob : vecJobs) {
        int nDstW = 0;
        int nDstH = 0;
        TargetOf(*pJob, nSrcW, nSrcH, nDstW, nDstH);
        const auto nTarget = static_cast<std::uint64_t>(std::max(nDstW, 0))
            * static_cast<std::uint64_t>(std::max(nDstH, 0));
        if (nTarget <= static_cast<std::uint64_t>(kMaxPicturePixels))
            nPeak += nTarget * 6;
    }
    return nPeak;
}

// The run. Its items' steps (IItemSteps) run on the workers: load, resize and name in parallel,
// the claim on the output name in item order, the save in parallel again. Everything else, and
// every call of the host, stays on the calling thread, in item order.
class CConversionRun : private IItemSteps {
public:
    CConversionRun(const ConvertSettings& settings, const std::vector<std::string>* pList,
        GalleryState& gallery, IConvertHost& host)
        : m_settings(settings), m_pList(pList), m_gallery(gallery), m_host(host), m_job(settings),
          m_bVariants(!settings.vecVariants.empty()),
          m_nOutputs(std::max<std::size_t>(settings.vecVariants.size(), 1)),
          m_claims(!settings.bDryRun), m_page(gallery, settings.nTemplate)
    {
        m_vecJobs.push_back(&m_job);
    }

    int Run();

private:
    bool CheckSettings();
    bool CreateOutputFolder();
    [[nodiscard]] std::size_t ItemCount() const;
    [[nodiscard]] RunItem Item(std::size_t nIndex) const;
    [[nodiscard]] bool IsPicture(std::size_t nIndex) const;
    // A run that tells its host when it found no picture: a whole folder run that writes.
    [[nodiscard]] bool SaysNoPictures() const
    {
        return m_pList == nullptr && m_settings.nShardCount == 1 && !m_settings.bDryRun;
    }
    void Prepare(std::size_t nIndex) noexcept override;
    AfterClaim Claim(std::size_t nIndex, bool bStopped) noexcept override;
    // The claim of one output name that no earlier step has settled: a name another file of the
    // run owns (strOwner) fails, else the choice for a name that exists, then the claim.
    AfterClaim ClaimName(const RunItem& item, PreparedPicture& prepared, PictureResult& result,
        std::string strOwner);
    AfterClaim ClaimOutputs(std::size_t nIndex) noexcept;
    void MakeVariantJobs();
    // The output path each output of item nIndex would have, from its names.
    [[nodiscard]] std::vector<std::string> PlannedNames(std::size_t nIndex) const;
    void RecordOutputs(std::size_t nIndex);
    void Finish(std::size_t nIndex) noexcept override;
    [[nodiscard]] std::size_t HeldBytes(std::size_t nIndex) const noexcept override;
    void Record(std::size_t nIndex);
    void Record(const PictureResult& result, std::size_t nIndex, std::uint64_t nMilliseconds);
    // Counts and lists a failure; returns its reason text.
    std::string AddFailure(const std::string& strName, FailReason reason,
        const std::string& strTakenBy, bool bCount = true);
    // nOutput: the output reported (an index of m_vecResults); by default the item's first.
    void Report(PictureReport::Outcome outcome, std::size_t nIndex, const std::string& strOutput,
        const std::string& strReason, std::uint64_t nMilliseconds, std::uint64_t nBytes = 0,
        std::size_t nOutput = static_cast<std::size_t>(-1));
    void PlanShard();
    void PlanReruns();
    [[nodiscard]] bool IsOutputOf(const std::string& strPath, const RunItem& item) const;
    // The pictures whose planned output is their own source file.
    [[nodiscard]] std::size_t SourcesReplaced() const;
    void Plan(PlannedPicture::Action action, const std::string& strName,
        const std::string& strOutput, const std::string& strReason);
    bool ListInput();
    void ClearStaleScratchFiles();
    void EndRun();

    const ConvertSettings& m_settings;
    const std::vector<std::string>* m_pList;  // null in folder mode
    GalleryState& m_gallery;
    IConvertHost& m_host;

    PictureJob m_job;
    // A run of variants: each variant's settings and job; m_vecJobs the job of each output of a
    // picture (the run's own job alone without variants).
    std::vector<std::unique_ptr<ConvertSettings>> m_vecVariantSettings;
    std::vector<std::unique_ptr<PictureJob>> m_vecVariantJobs;
    std::vector<const PictureJob*> m_vecJobs;
    bool m_bVariants = false;
    std::size_t m_nOutputs = 1;  // outputs per item: m_vecPrepared, m_vecResults and m_vecBytes
                                 // hold m_nOutputs entries per item, item after item
    std::string m_strInputFolder;  // folder mode: the input folder, "~" expanded
    std::vector<TreeEntry> m_vecEntries;  // folder mode: the input's files, in run order
    std::vector<std::string> m_vecFolders;  // a tree run: the folders walked, "" first
    std::vector<RunItem> m_vecItems;  // what the run steps through, in order
    // Per item, touched by one worker at a time, read by the calling thread once it has ended.
    std::vector<PreparedPicture> m_vecPrepared;
    std::vector<PictureResult> m_vecResults;
    std::vector<std::uint64_t> m_vecMilliseconds;  // the worker's time for the item
    std::vector<std::uint64_t> m_vecBytes;  // the size of the file written
    // A shard run (nShardCount > 1): per item, whether it is of this shard, and for an item of
    // another shard whether its claim must be made (its planned name is one this shard uses).
    std::vector<char> m_vecInShard;
    std::vector<char> m_vecClaimOnly;
    // With the number choice, per item: a numbered output of another picture of the run made by
    // an earlier run (it is not converted again), and for a picture, its numbered output an
    // earlier run made (it is kept).
    std::vector<char> m_vecEarlierOutput;
    std::vector<std::string> m_vecKeptAs;
    // Per item: abandoned at its claim because the user stopped the run (the host's stop flag).
    std::vector<char> m_vecAbandoned;
    COutputClaims m_claims;  // used by the claims only, one at a time
    CMemoryBudget* m_pBudget = nullptr;  // while the workers run
    unsigned m_nProcessors = 1;  // the processors the run may use
    unsigned m_nWorkers = 1;
    std::size_t m_nTotal = 0;  // the items the workers have
    std::vector<std::string> m_vecFailures;  // "name: reason", in run order
    std::vector<std::string> m_vecSkipped;  // names of pictures whose output existed
    int m_nFailed = 0;
    int m_nPictures = 0;  // files recorded as pictures (any outcome but passed over)
    std::size_t m_nWritten = 0;  // outputs written
    CRunPage m_page;  // fed only with the gallery on
    // The source of the item being recorded as the page reads it, read once for the page and
    // the item's outcome alike.
    GallerySource m_source;
};

bool CConversionRun::CheckSettings()
{
    const bool bListMode = m_pList != nullptr;
    if (!bListMode && m_strInputFolder.empty()) {
        (void)m_host.Message(Icon::Error, kNoInputFolder, kNoInputFolderCaption);
        return false;
    }
    if (!bListMode && !IsFolder(m_strInputFolder)) {
        (void)m_host.Message(Icon::Error, kInputFolderMissing, kNoInputFolderCaption);
        return false;
    }

    m_job.strOutputFolder = ExpandHome(m_settings.strOutputFolder);
    if (m_job.strOutputFolder.empty()) {
        if (bListMode && !m_pList->empty() && m_settings.bRename && !m_job.strAddedText.empty()) {
            const CFilePath first(m_pList->front().c_str());
            if (!first.WasCut())
                m_job.strOutputFolder = first.m_szFolder;
        }
        if (m_job.strOutputFolder.empty()) {
            (void)m_host.Message(Icon::Error, kNoOutputFolder, kOutputFolderCaption);
            return false;
        }
    }

    if (!IsFolder(m_job.strOutputFolder)) {
        struct stat st {};
        if (lstat(m_job.strOutputFolder.c_str(), &st) == 0) {
            // A file, or a link to nowhere; unless another run (a shard beside this one) has
            // made the folder since the first look.
            if (!IsFolder(m_job.strOutputFolder)) {
                (void)m_host.Message(Icon::Error, kOutputIsFile, kOutputFolderCaption);
                return false;
            }
        } else if (!m_settings.bDryRun && !CreateOutputFolder()) {
            // A dry run asks nothing and makes nothing: its plan is that of the run once the
            // folder is made.
            return false;
        }
    }
    // The writer reads the folder's text, the listing and the checks ask the kernel: from here
    // on both use the one name the kernel gives.
    m_job.strOutputFolder = KernelFolder(m_job.strOutputFolder);
    if (!bListMode)
        m_strInputFolder = KernelFolder(m_strInputFolder);

    m_gallery.strTemplatePath.clear();
    if (m_settings.bMakeHtml) {
        m_gallery.strTemplatePath
            = FindTemplate(m_settings.nTemplate, m_settings.vecTemplateFolders);
        if (m_gallery.strTemplatePath.empty()) {
            (void)m_host.Message(Icon::Error, kNoTemplate, kPageCaption);
            return false;
        }
    }
    return true;
}

bool CConversionRun::CreateOutputFolder()
{
    if (!m_host.Message(Icon::Question, kCreateOutputFolder, kCreateOutputFolderCaption))
        return false;
    std::string strLevel;
    std::string strReason;
    if (MakeFolders(m_job.strOutputFolder, strLevel, strReason))
        return true;
    (void)m_host.Message(Icon::Error, FillRunText(kCannotCreateFormat, {strLevel, strReason}),
        kCreateOutputFolderCaption);
    return false;
}

std::size_t CConversionRun::ItemCount() const
{
    return m_pList != nullptr ? m_pList->size() : m_vecEntries.size();
}

RunItem CConversionRun::Item(std::size_t nIndex) const
{
    RunItem item;
    if (m_pList != nullptr) {
        item.strSource = (*m_pList)[nIndex];
        item.bDirectory = IsFolder(item.strSource);
        if (!item.bDirectory)
            item.strBareName = DroppedName(item.strSource);
    } else {
        const TreeEntry& entry = m_vecEntries[nIndex];
        item.strBareName = entry.strName;
        item.strFolder = entry.strFolder;
        item.bUnreadableFolder = entry.bUnreadableFolder;
        item.strSource = JoinFolder(m_strInputFolder, item.Name());
    }
    return item;
}

std::string CConversionRun::AddFailure(
    const std::string& strName, FailReason reason, const std::string& strTakenBy, bool bCount)
{
    if (bCount)
        ++m_nFailed;
    std::string strReason = FailReasonText(reason);
    if (reason == FailReason::NameTaken)
        strReason += strTakenBy;
    if (reason == FailReason::DoesNotFit)
        strReason += std::to_string(m_settings.nMaxBytes) + " bytes";
    if (m_settings.bDryRun)
        Plan(PlannedPicture::Action::Fail, strName, {}, strReason);
    m_vecFailures.push_back(strName + ": " + strReason);
    return strReason;
}

void CConversionRun::Report(PictureReport::Outcome outcome, std::size_t nIndex,
    const std::string& strOutput, const std::string& strReason, std::uint64_t nMilliseconds,
    std::uint64_t nBytes, std::size_t nOutput)
{
    if (m_settings.bDryRun)
        return;
    if (nOutput == static_cast<std::size_t>(-1))
        nOutput = nIndex * m_nOutputs;
    const RunItem& item = m_vecItems[nIndex];
    PictureReport report;
    report.outcome = outcome;
    report.strSource = item.strSource;
    report.strName = item.Name();
    report.strOutput = strOutput;
    report.strReason = strReason;
    report.nMilliseconds = nMilliseconds;
    report.nBytes = nBytes;
    report.nPosition = nIndex;
    report.source = m_source;
    if (nOutput < m_vecResults.size())
        report.nQuality = m_vecResults[nOutput].nQuality;
    if (outcome == PictureReport::Outcome::Converted && nOutput < m_vecResults.size())
        report.strNotes = m_vecResults[nOutput].strNotes;
    if (m_bVariants && nOutput >= nIndex * m_nOutputs && nOutput < (nIndex + 1) * m_nOutputs)
        report.variant = VariantSpecText(m_settings.vecVariants[nOutput - nIndex * m_nOutputs]);
    const std::string strBase = JoinFolder(m_job.strOutputFolder, "");
    if ((m_bVariants || !m_settings.strNamePattern.empty()) && !strBase.empty()
        && strOutput.starts_with(strBase)) {
        report.strOutputBelow = strOutput.substr(strBase.size());  // the pattern's folders too
    } else if (!strOutput.empty()) {
        // Every output lies in its item's output folder.
        const std::size_t nSlash = strOutput.rfind('/');
        report.strOutputBelow
            = nSlash == std::string::npos ? strOutput : strOutput.substr(nSlash + 1);
        if (!item.strFolder.empty())
            report.strOutputBelow = item.strFolder + "/" + report.strOutputBelow;
        // A variant's output lies in the same folder below its variant's folder.
        if (report.variant) {
            const OutputVariant& variant = m_settings.vecVariants[nOutput - nIndex * m_nOutputs];
            if (!variant.strFolder.empty())
                report.strOutputBelow = variant.strFolder + "/" + report.strOutputBelow;
        }
    }
    m_host.PictureDone(report);
}

// A shard run: which items are this shard's, and which items of other shards must still make
// their claims. An item's claim only matters to a later item that wants the same name, and the
// name a picture claims is known from its names before it is loaded; so an item of another shard
// whose planned name is one this shard's items plan is loaded and sized (never written), and
// claims what the whole run would have it claim. Its claim is made as if its name were free: a
// file there now may have been written by its own shard.
void CConversionRun::PlanShard()
{
    const std::size_t nTotal = m_vecItems.size();
    m_vecInShard.assign(nTotal, 1);
    m_vecClaimOnly.assign(nTotal, 0);
    if (m_settings.nShardCount <= 1)
        return;
    // Every output of a picture is of the picture's shard.
    std::vector<std::vector<std::string>> vecPlanned(nTotal);
    std::set<std::string> setShardNames;
    for (std::size_t nIndex = 0; nIndex < nTotal; ++nIndex) {
        const RunItem& item = m_vecItems[nIndex];
        m_vecInShard[nIndex]
            = ShardOf(m_pList != nullptr ? item.strSource : item.Name(), m_settings.nShardCount)
            == m_settings.nShardIndex;
        if (!IsPicture(nIndex))
            continue;
        vecPlanned[nIndex] = PlannedNames(nIndex);
        for (const std::string& strPlanned : vecPlanned[nIndex]) {
            if (m_vecInShard[nIndex] != 0 && !strPlanned.empty())
                setShardNames.insert(strPlanned);
        }
    }
    for (std::size_t nIndex = 0; nIndex < nTotal; ++nIndex) {
        m_vecClaimOnly[nIndex] = m_vecInShard[nIndex] == 0
            && std::ranges::any_of(vecPlanned[nIndex], [&](const std::string& strPlanned) {
                   return !strPlanned.empty() && setShardNames.contains(strPlanned);
               });
    }
}

// Whether the picture at strPath has the size this run gives item's picture: only then is it
// taken for an output an earlier run made of it (a picture of the user's own at that name is a
// picture of the run like any other).
bool CConversionRun::IsOutputOf(const std::string& strPath, const RunItem& item) const
{
    int nSrcW = 0;
    int nSrcH = 0;
    int nW = 0;
    int nH = 0;
    if (!ReadPictureExtent(item.strSource.c_str(), nSrcW, nSrcH)
        || !ReadPictureExtent(strPath.c_str(), nW, nH))
        return false;
    int nDstW = 0;
    int nDstH = 0;
    TargetOf(m_job, nSrcW, nSrcH, nDstW, nDstH);
    return nW == nDstW && nH == nDstH;
}

// The number choice in a folder that holds its own outputs (in place, or an output folder inside
// the input): a run leaves "a (2).jpg" beside "a.jpg", and the next run must neither convert that
// output as a new picture nor give "a.jpg" yet another number. A source that is a numbered name
// of another picture's planned output is such an earlier output; the picture it belongs to is
// kept with it. Such a source has the size this run gives that picture (IsOutputOf).
void CConversionRun::PlanReruns()
{
    const std::size_t nTotal = m_vecItems.size();
    m_vecEarlierOutput.assign(nTotal, 0);
    m_vecKeptAs.assign(nTotal, std::string());
    if (m_settings.nExisting != 2 || m_bVariants)
        return;
    std::map<FileId, std::size_t> mapSources;
    for (std::size_t nIndex = 0; nIndex < nTotal; ++nIndex) {
        if (!IsPicture(nIndex))
            continue;
        if (const std::optional<FileId> id = IdOf(m_vecItems[nIndex].strSource, false))
            mapSources.emplace(*id, nIndex);
    }
    for (std::size_t nIndex = 0; nIndex < nTotal; ++nIndex) {
        if (!IsPicture(nIndex) || m_vecEarlierOutput[nIndex] != 0)
            continue;
        const RunItem& item = m_vecItems[nIndex];
        const std::string strPlanned = PlannedOutputName(m_job, item.strBareName,
            ItemOutputFolder(m_job.strOutputFolder, item.strFolder), item.strSource, nIndex + 1);
        if (strPlanned.empty())
            continue;
        for (int nNumber = 2; nNumber <= kMaxNumber; ++nNumber) {
            const std::string strNumbered = NumberedName(strPlanned, nNumber);
            const std::optional<FileId> id = IdOf(strNumbered, false);
            if (!id)
                break;
            const auto it = mapSources.find(*id);
            if (it == mapSources.end() || it->second == nIndex || !IsOutputOf(strNumbered, item))
                continue;
            m_vecEarlierOutput[it->second] = 1;
            if (m_vecKeptAs[nIndex].empty())
                m_vecKeptAs[nIndex] = strNumbered;
        }
    }
}

std::size_t CConversionRun::SourcesReplaced() const
{
    std::size_t nCount = 0;
    for (std::size_t nIndex = 0; nIndex < m_vecItems.size(); ++nIndex) {
        if (!IsPicture(nIndex))
            continue;
        const std::optional<FileId> source = IdOf(m_vecItems[nIndex].strSource, true);
        if (!source)
            continue;
        for (const std::string& strPlanned : PlannedNames(nIndex)) {
            if (!strPlanned.empty() && source == IdOf(strPlanned, true)) {
                ++nCount;
                break;
            }
        }
    }
    return nCount;
}

std::vector<std::string> CConversionRun::PlannedNames(std::size_t nIndex) const
{
    const RunItem& item = m_vecItems[nIndex];
    std::vector<std::string> vecNames;
    vecNames.reserve(m_vecJobs.size());
    for (const PictureJob* pJob : m_vecJobs)
        vecNames.push_back(PlannedOutputName(*pJob, item.strBareName,
            VariantOutputFolder(m_job.strOutputFolder, pJob->pVariant, item.strFolder),
            item.strSource, nIndex + 1));
    return vecNames;
}

// Each variant's job, on the run's folders; made once the run's output folder is known.
void CConversionRun::MakeVariantJobs()
{
    if (!m_bVariants)
        return;
    m_vecJobs.clear();
    for (std::size_t n = 0; n < m_settings.vecVariants.size(); ++n) {
        const OutputVariant& variant = m_settings.vecVariants[n];
        m_vecVariantSettings.push_back(
            std::make_unique<ConvertSettings>(VariantSettings(m_settings, variant)));
        auto pJob = std::make_unique<PictureJob>(*m_vecVariantSettings.back());
        pJob->strOutputFolder = m_job.strOutputFolder;
        pJob->pStop = m_job.pStop;
        pJob->pVariant = &variant;
        pJob->nVariant = n + 1;
        m_vecJobs.push_back(pJob.get());
        m_vecVariantJobs.push_back(std::move(pJob));
    }
}

void CConversionRun::Plan(PlannedPicture::Action action, const std::string& strName,
    const std::string& strOutput, const std::string& strReason)
{
    PlannedPicture planned;
    planned.action = action;
    planned.strName = strName;
    planned.strOutput = strOutput;
    planned.strReason = strReason;
    m_host.Planned(planned);
}

bool CConversionRun::IsPicture(std::size_t nIndex) const
{
    const RunItem& item = m_vecItems[nIndex];
    // A writer's unfinished file is never an input.
    return !item.bDirectory && !item.bUnreadableFolder && !IsScratchFileName(item.strBareName);
}

void CConversionRun::Prepare(std::size_t nIndex) noexcept
{
    if (!IsPicture(nIndex) || (m_vecInShard[nIndex] == 0 && m_vecClaimOnly[nIndex] == 0)
        || m_vecEarlierOutput[nIndex] != 0 || !m_vecKeptAs[nIndex].empty())
        return;
    const RunItem& item = m_vecItems[nIndex];
    const std::size_t nFirst = nIndex * m_nOutputs;
    PreparedPicture& prepared = m_vecPrepared[nFirst];
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t nTaken = 0;
    const auto failAll = [&] {
        for (std::size_t n = 0; n < m_nOutputs; ++n) {
            m_vecPrepared[nFirst + n] = PreparedPicture{};
            m_vecPrepared[nFirst + n].result.outcome = PictureOutcome::Failed;
            m_vecPrepared[nFirst + n].result.reason = FailReason::NoMemory;
        }
    };
    try {
        // A picture starts only when its peak fits the run's memory beside the others'.
        if (m_pBudget != nullptr) {
            const std::uint64_t nPeak = EstimatedPeak(m_vecJobs, item.strSource);
            if (!m_pBudget->Take(nPeak)) {
                failAll();
                m_vecMilliseconds[nIndex] += MillisecondsSince(start);
                return;
            }
            nTaken = nPeak;
        }
        if (m_bVariants) {  // every output from one decode
            std::vector<std::string> vecFolders;
            for (const PictureJob* pJob : m_vecJobs)
                vecFolders.push_back(
                    VariantOutputFolder(m_job.strOutputFolder, pJob->pVariant, item.strFolder));
            std::vector<PreparedPicture> vecOutputs = PrepareOutputs(
                m_vecJobs, item.strSource, item.strBareName, vecFolders, nIndex + 1);
            for (std::size_t n = 0; n < m_nOutputs; ++n)
                m_vecPrepared[nFirst + n] = std::move(vecOutputs[n]);
        } else {
            // With the skip choice a picture whose output exists is not loaded, unless its claim
            // sent it back here (it was prepared unloaded before). Another shard's picture only
            // claims, as if its name were free: it is prepared whole.
            const bool bMayKeep
                = m_settings.nExisting == 1 && m_vecInShard[nIndex] != 0 && !prepared.bUnloaded;
            const std::string strFolder = ItemOutputFolder(m_job.strOutputFolder, item.strFolder);
            prepared = bMayKeep
                ? PrepareUnlessKept(m_job, item.strSource, item.strBareName, strFolder, nIndex + 1)
                : PreparePicture(m_job, item.strSource, item.strBareName, strFolder, nIndex + 1);
        }
    } catch (...) {  // no memory for the folder's path: this picture fails, the run goes on
        failAll();
    }
    if (m_pBudget != nullptr)
        m_pBudget->Give(nTaken);
    m_vecMilliseconds[nIndex] += MillisecondsSince(start);
}

// In item order: the output name is checked against the run's claims, the choice for a name that
// existed before the run is made, and the name the picture gets is claimed. A picture prepared
// without its pixels is kept when its name is nobody else's in the run and a file is still
// there; otherwise it is prepared again with its pixels and claims as any other. A dry run ends
// here.
AfterClaim CConversionRun::Claim(std::size_t nIndex, bool bStopped) noexcept
{
    const RunItem& item = m_vecItems[nIndex];
    PreparedPicture& prepared = m_vecPrepared[nIndex * m_nOutputs];
    PictureResult& result = m_vecResults[nIndex * m_nOutputs];
    const bool bStopFlag = m_job.pStop != nullptr && m_job.pStop->load();
    if (bStopped || bStopFlag || !IsPicture(nIndex)) {
        if (bStopped || bStopFlag)
            m_vecAbandoned[nIndex] = 1;
        for (std::size_t n = 0; n < m_nOutputs; ++n)
            m_vecPrepared[nIndex * m_nOutputs + n].pScaled.reset();
        return AfterClaim::End;
    }
    if (m_bVariants)
        return ClaimOutputs(nIndex);
    if (m_vecEarlierOutput[nIndex] != 0 || !m_vecKeptAs[nIndex].empty()) {
        try {  // an earlier run's output, or a picture that has one: left as they are
            result = PictureResult{};
            result.outcome = PictureOutcome::Kept;
            result.strOutputName
                = m_vecEarlierOutput[nIndex] != 0 ? item.strSource : m_vecKeptAs[nIndex];
            if (m_vecInShard[nIndex] != 0 && m_vecEarlierOutput[nIndex] == 0)
                m_claims.Claim(m_vecKeptAs[nIndex], item.Name());
        } catch (...) {
            result.outcome = PictureOutcome::Failed;
            result.reason = FailReason::NoMemory;
        }
        return AfterClaim::End;
    }
    if (prepared.pScaled == nullptr && !prepared.bUnloaded) {
        result = std::move(prepared.result);
        return AfterClaim::End;
    }
    try {
        const std::string strName = item.Name();
        std::string strOwner = m_claims.OwnerOf(prepared.strOutput, strName);
        if (m_vecInShard[nIndex] == 0) {  // another shard's picture: its claim only
            if (strOwner.empty())
                m_claims.Claim(prepared.strOutput, item.Name());
            prepared.pScaled.reset();
            return AfterClaim::End;
        }
        const OutputClaimCheck check = [this, &strName](const std::string& strOutput) {
            return m_claims.OwnerOf(strOutput, strName);
        };
        if (prepared.bUnloaded) {
            if (strOwner.empty()
                && ChooseOutputName(prepared.strOutput, m_settings.nExisting, check).kind
                    == OutputChoice::Kind::Keep) {
                result.outcome = PictureOutcome::Kept;
                result.strOutputName = prepared.strOutput;
                return AfterClaim::End;
            }
            return AfterClaim::PrepareAgain;
        }
        return ClaimName(item, prepared, result, std::move(strOwner));
    } catch (...) {  // no memory to note the claim: this picture fails, the run goes on
        result = PictureResult{};
        result.outcome = PictureOutcome::Failed;
        result.reason = FailReason::NoMemory;
    }
    prepared.pScaled.reset();
    return AfterClaim::End;
}

AfterClaim CConversionRun::ClaimName(
    const RunItem& item, PreparedPicture& prepared, PictureResult& result, std::string strOwner)
{
    const std::string strName = item.Name();
    const OutputClaimCheck check = [this, &strName](const std::string& strOutput) {
        return m_claims.OwnerOf(strOutput, strName);
    };
    if (!strOwner.empty()) {
        result.outcome = PictureOutcome::Failed;
        result.reason = FailReason::NameTaken;
        result.strTakenBy = std::move(strOwner);
        prepared.pScaled.reset();
        return AfterClaim::End;
    }
    OutputChoice choice = ChooseOutputName(prepared.strOutput, m_settings.nExisting, check);
    switch (choice.kind) {
    case OutputChoice::Kind::Fail:
        result.outcome = PictureOutcome::Failed;
        result.reason = choice.reason;
        prepared.pScaled.reset();
        return AfterClaim::End;
    case OutputChoice::Kind::Keep:
        result.outcome = PictureOutcome::Kept;
        result.strOutputName = std::move(choice.strPath);
        prepared.pScaled.reset();
        return AfterClaim::End;
    case OutputChoice::Kind::Replace:
        prepared.bReplaces = true;
        break;
    case OutputChoice::Kind::Fresh:
        break;
    }
    prepared.strOutput = std::move(choice.strPath);
    m_claims.Claim(prepared.strOutput, item.Name());
    if (m_settings.bDryRun) {
        prepared.pScaled.reset();
        if (!MakeItemFolder(m_job, prepared.strFolder)) {
            result.outcome = PictureOutcome::Failed;
            result.reason = FailReason::FolderNotMade;
            return AfterClaim::End;
        }
        result.strOutputName = prepared.strOutput;
        result.bReplaces = prepared.bReplaces;
        result = PlanPicture(std::move(result));
        return AfterClaim::End;
    }
    return AfterClaim::Finish;
}

// The claims of a picture's outputs, in the order of the run's variants: each as the one output
// of a run claims its name. Those that fail or are kept end; the picture is finished when any is
// to be written.
AfterClaim CConversionRun::ClaimOutputs(std::size_t nIndex) noexcept
{
    const RunItem& item = m_vecItems[nIndex];
    bool bFinish = false;
    for (std::size_t n = 0; n < m_nOutputs; ++n) {
        PreparedPicture& prepared = m_vecPrepared[nIndex * m_nOutputs + n];
        PictureResult& result = m_vecResults[nIndex * m_nOutputs + n];
        if (prepared.pScaled == nullptr) {
            result = std::move(prepared.result);
            continue;
        }
        try {
            std::string strOwner = m_claims.OwnerOf(prepared.strOutput, item.Name());
            if (m_vecInShard[nIndex] == 0) {  // another shard's picture: its claims only
                if (strOwner.empty())
                    m_claims.Claim(prepared.strOutput, item.Name());
                prepared.pScaled.reset();
                continue;
            }
            bFinish = ClaimName(item, prepared, result, std::move(strOwner)) == AfterClaim::Finish
                || bFinish;
        } catch (...) {  // no memory to note the claim: this output fails
            result = PictureResult{};
            result.outcome = PictureOutcome::Failed;
            result.reason = FailReason::NoMemory;
            prepared.pScaled.reset();
        }
    }
    return bFinish ? AfterClaim::Finish : AfterClaim::End;
}

void CConversionRun::Finish(std::size_t nIndex) noexcept
{
    const auto start = std::chrono::steady_clock::now();
    // An encoder with threads takes the processors' share of the pictures still being worked on:
    // one thread each while every worker has a picture, more once fewer pictures remain.
    const std::size_t nRemaining = std::max<std::size_t>(m_nTotal - std::min(nIndex, m_nTotal), 1);
    const auto nBusy = static_cast<unsigned>(std::min<std::size_t>(m_nWorkers, nRemaining));
    const auto nThreads = static_cast<int>(std::max(m_nProcessors / std::max(nBusy, 1U), 1U));
    for (std::size_t n = 0; n < m_nOutputs; ++n) {
        const std::size_t nOutput = nIndex * m_nOutputs + n;
        if (m_bVariants && m_vecPrepared[nOutput].pScaled == nullptr)
            continue;  // failed or kept at its claim
        m_vecResults[nOutput] = SavePrepared(*m_vecJobs[n], m_vecPrepared[nOutput], nThreads);
        struct stat st {};
        if (m_vecResults[nOutput].outcome == PictureOutcome::Saved
            && stat(m_vecResults[nOutput].strOutputName.c_str(), &st) == 0)
            m_vecBytes[nOutput] = static_cast<std::uint64_t>(st.st_size);
    }
    m_vecMilliseconds[nIndex] += MillisecondsSince(start);
}

std::size_t CConversionRun::HeldBytes(std::size_t nIndex) const noexcept
{
    std::size_t nHeld = 0;
    for (std::size_t n = 0; n < m_nOutputs; ++n) {
        const std::unique_ptr<Picture>& pScaled = m_vecPrepared[nIndex * m_nOutputs + n].pScaled;
        nHeld += pScaled != nullptr ? pScaled->Bytes().size() : 0;
    }
    return nHeld;
}

void CConversionRun::Record(std::size_t nIndex)
{
    using Outcome = PictureReport::Outcome;
    const RunItem& item = m_vecItems[nIndex];
    if (item.bDirectory || m_vecInShard[nIndex] == 0)
        return;
    // Read once, after the picture's writing (which may have replaced its own source), for its
    // page line and its outcome alike.
    m_source = m_settings.bDryRun ? GallerySource{} : ReadGallerySource(item.strSource.c_str());
    if (item.bUnreadableFolder) {
        Report(
            Outcome::Failed, nIndex, {}, AddFailure(item.Name(), FailReason::NotReadable, {}), 0);
        return;
    }
    if (!IsPicture(nIndex)) {
        if (m_pList != nullptr)
            Report(Outcome::Failed, nIndex, {}, AddFailure(item.Name(), FailReason::NotPicture, {}),
                0);
        return;
    }
    if (m_bVariants) {
        RecordOutputs(nIndex);
        return;
    }
    if (m_vecResults[nIndex].outcome != PictureOutcome::Skipped)
        ++m_nPictures;
    Record(m_vecResults[nIndex], nIndex, m_vecMilliseconds[nIndex]);
    if (m_vecResults[nIndex].outcome == PictureOutcome::Saved) {
        ++m_nWritten;
        Report(Outcome::Converted, nIndex, m_vecResults[nIndex].strOutputName, {},
            m_vecMilliseconds[nIndex], m_vecBytes[nIndex]);
    }
}

// A picture of a run of variants: one outcome per output, in the order of the variants, each
// told as the one output of a run tells it; the picture counts once among the failed when any
// of its outputs failed, and its written outputs stay. The page has it once, with its outputs
// written (or kept), the first of them leading.
void CConversionRun::RecordOutputs(std::size_t nIndex)
{
    using Outcome = PictureReport::Outcome;
    const std::size_t nFirst = nIndex * m_nOutputs;
    const std::string strName = m_vecItems[nIndex].Name();
    if (std::ranges::all_of(m_vecResults.begin() + static_cast<std::ptrdiff_t>(nFirst),
            m_vecResults.begin() + static_cast<std::ptrdiff_t>(nFirst + m_nOutputs),
            [](const PictureResult& r) { return r.outcome == PictureOutcome::Skipped; })) {
        // No picture: passed over in a folder run, failed once in a list run.
        if (m_pList != nullptr)
            Report(Outcome::Failed, nIndex, {},
                AddFailure(strName, m_vecResults[nFirst].reason, {}), m_vecMilliseconds[nIndex]);
        return;
    }
    ++m_nPictures;
    bool bFailed = false;
    bool bTried = false;
    std::vector<std::string> vecOnPage;  // its outputs on the page, in the variants' order
    for (std::size_t n = 0; n < m_nOutputs; ++n) {
        const PictureResult& result = m_vecResults[nFirst + n];
        const std::string strOutputName
            = strName + " [" + VariantSpecText(m_settings.vecVariants[n]) + "]";
        // Its time once, with its first output.
        const std::uint64_t nMilliseconds = n == 0 ? m_vecMilliseconds[nIndex] : 0;
        switch (result.outcome) {
        case PictureOutcome::Saved:
            ++m_nWritten;
            bTried = true;
            vecOnPage.push_back(result.strOutputName);
            Report(Outcome::Converted, nIndex, result.strOutputName, {}, nMilliseconds,
                m_vecBytes[nFirst + n], nFirst + n);
            break;
        case PictureOutcome::Kept:
            m_vecSkipped.push_back(strOutputName);
            if (m_settings.bDryRun)
                Plan(PlannedPicture::Action::Skip, strName, result.strOutputName, {});
            else if (IsKeptOutputThere(result.strOutputName))
                vecOnPage.push_back(result.strOutputName);
            Report(
                Outcome::Skipped, nIndex, result.strOutputName, {}, nMilliseconds, 0, nFirst + n);
            break;
        case PictureOutcome::Planned:
            Plan(result.bReplaces ? PlannedPicture::Action::Overwrite
                                  : PlannedPicture::Action::Write,
                strName, result.strOutputName, {});
            break;
        case PictureOutcome::SaveFailed:
            bTried = true;
            [[fallthrough]];
        case PictureOutcome::Skipped:
        case PictureOutcome::Failed:
            Report(Outcome::Failed, nIndex,
                result.outcome == PictureOutcome::SaveFailed ? result.strOutputName : std::string(),
                AddFailure(strOutputName, result.reason, result.strTakenBy, !bFailed),
                nMilliseconds, 0, nFirst + n);
            bFailed = true;
            break;
        }
    }
    if (m_settings.bMakeHtml && !vecOnPage.empty())
        m_page.Written(vecOnPage.front(), m_source, vecOnPage);
    else if (m_settings.bMakeHtml && bTried)
        m_page.NotWritten();
}

// Every outcome but a written picture's, which the caller reports once its size is known.
void CConversionRun::Record(
    const PictureResult& result, std::size_t nIndex, std::uint64_t nMilliseconds)
{
    using Outcome = PictureReport::Outcome;
    const std::string strName = m_vecItems[nIndex].Name();
    switch (result.outcome) {
    case PictureOutcome::Skipped:
        if (m_pList != nullptr)  // a file asked for by name that is no picture fails
            Report(
                Outcome::Failed, nIndex, {}, AddFailure(strName, result.reason, {}), nMilliseconds);
        return;
    case PictureOutcome::Failed:
        Report(Outcome::Failed, nIndex, {}, AddFailure(strName, result.reason, result.strTakenBy),
            nMilliseconds);
        return;
    case PictureOutcome::Kept:
        m_vecSkipped.push_back(strName);
        if (m_settings.bDryRun)
            Plan(PlannedPicture::Action::Skip, strName, result.strOutputName, {});
        // A picture left as an earlier run wrote it is the run's picture all the same: the page
        // shows it while its output is there.
        else if (m_settings.bMakeHtml && IsKeptOutputThere(result.strOutputName))
            m_page.Written(result.strOutputName, m_source);
        Report(Outcome::Skipped, nIndex, result.strOutputName, {}, nMilliseconds);
        return;
    case PictureOutcome::Planned:
        Plan(result.bReplaces ? PlannedPicture::Action::Overwrite : PlannedPicture::Action::Write,
            strName, result.strOutputName, {});
        return;
    case PictureOutcome::SaveFailed:
    case PictureOutcome::Saved:
        break;
    }
    if (result.outcome != PictureOutcome::Saved) {
        if (m_settings.bMakeHtml)
            m_page.NotWritten();
        Report(Outcome::Failed, nIndex, result.strOutputName,
            AddFailure(strName, result.reason, {}), nMilliseconds);
        return;
    }
    if (m_settings.bMakeHtml)
        m_page.Written(result.strOutputName, m_source);
}

// Folder mode: the files of the input folder, or with bRecursive of its tree (the output folder
// not walked into). False when the input folder cannot be read.
bool CConversionRun::ListInput()
{
    m_vecEntries.clear();
    m_vecFolders.clear();
    if (m_settings.bRecursive)
        return ListFolderTree(m_strInputFolder, m_job.strOutputFolder, m_vecEntries, m_vecFolders);
    std::vector<std::string> vecNames;
    if (!ListFolderFiles(m_strInputFolder, vecNames))
        return false;
    m_vecEntries.reserve(vecNames.size());
    for (std::string& strName : vecNames)
        m_vecEntries.push_back(TreeEntry{{}, std::move(strName), false});
    return true;
}

// Left-overs of a killed run are neither inputs nor worth keeping: they go from the output
// folder and the input folder, and in a tree run from every folder walked and its mirror.
void CConversionRun::ClearStaleScratchFiles()
{
    (void)RemoveStaleScratchFiles(m_job.strOutputFolder);
    if (m_pList != nullptr)
        return;
    (void)RemoveStaleScratchFiles(m_strInputFolder);
    for (const std::string& strFolder : m_vecFolders) {
        if (strFolder.empty())
            continue;  // the two folders themselves, done above
        (void)RemoveStaleScratchFiles(JoinFolder(m_strInputFolder, strFolder));
        const std::string strMirror = ItemOutputFolder(m_job.strOutputFolder, strFolder);
        struct stat st {};
        if (lstat(strMirror.c_str(), &st) == 0 && S_ISDIR(st.st_mode))  // never through a link
            (void)RemoveStaleScratchFiles(strMirror);
    }
}

// The end of a run that showed the progress window, stopped or not.
void CConversionRun::EndRun()
{
    if (m_settings.bMakeHtml)
        m_page.Finish();
    if (m_settings.bDryRun)
        return;  // the plan has told every outcome
    if (m_nFailed != 0) {
        m_host.ReportFailures(
            FillRunText(kFailedFormat, {std::to_string(m_nFailed)}), kFailedCaption, m_vecFailures);
    }
    if (!m_vecSkipped.empty()) {
        m_host.ReportSkipped(FillRunText(kSkippedFormat, {std::to_string(m_vecSkipped.size())}),
            kSkippedCaption, m_vecSkipped);
    }
    if (m_page.Failed())
        (void)m_host.Message(Icon::Error, kPageIncomplete, kPageCaption);
}

int CConversionRun::Run()
{
    m_gallery.bFirstCall = true;
    m_strInputFolder = ExpandHome(m_settings.strInputFolder);

    if (!CheckSettings())
        return -1;
    MakeVariantJobs();

    if (m_pList == nullptr && !ListInput()) {
        (void)m_host.Message(Icon::Error, kInputFolderMissing, kNoInputFolderCaption);
        return -1;
    }
    if (!m_settings.bDryRun)
        ClearStaleScratchFiles();
    // A tree's pictures go to folders below the page, which names them by their paths from there;
    // so do the pictures a name pattern or a variant files into folders.
    m_gallery.strPageFolder = (m_pList == nullptr && m_settings.bRecursive)
            || m_settings.strNamePattern.find('/') != std::string::npos
            || std::ranges::any_of(m_settings.vecVariants,
                [](const OutputVariant& variant) { return !variant.strFolder.empty(); })
        ? m_job.strOutputFolder
        : std::string();
    const std::size_t nTotal = ItemCount();
    if (!m_settings.bDryRun)
        m_host.Listed(nTotal);
    if (nTotal == 0)
        return 0;  // no file at all: nothing to say
    m_vecItems.reserve(nTotal);
    for (std::size_t nIndex = 0; nIndex < nTotal; ++nIndex) {
        m_vecItems.push_back(Item(nIndex));
        const RunItem& item = m_vecItems.back();
        if (!item.bDirectory && !item.bUnreadableFolder)
            m_claims.AddSource(item.strSource, item.Name());
    }
    if (!m_settings.bDryRun) {
        const std::size_t nReplaced = SourcesReplaced();
        if (nReplaced != 0 && !m_host.ReplaceSources(nReplaced))
            return -1;
    }
    m_job.pStop = m_host.StopFlag();
    m_job.pfnDecodeBegan = [](void* pHost) { static_cast<IConvertHost*>(pHost)->DecodeBegan(); };
    m_job.pDecodeBeganContext = &m_host;
    for (const std::unique_ptr<PictureJob>& pJob : m_vecVariantJobs) {
        pJob->pStop = m_job.pStop;
        pJob->pfnDecodeBegan = m_job.pfnDecodeBegan;
        pJob->pDecodeBeganContext = m_job.pDecodeBeganContext;
    }
    m_vecAbandoned.assign(nTotal, 0);
    m_vecPrepared.resize(nTotal * m_nOutputs);
    m_vecResults.resize(nTotal * m_nOutputs);
    m_vecMilliseconds.assign(nTotal, 0);
    m_vecBytes.assign(nTotal * m_nOutputs, 0);
    PlanShard();
    PlanReruns();

    {
        CProgressScope progress(m_host);
        // The folder is read once; one that went away while the window came up ends the run.
        if (m_pList == nullptr && !IsFolder(m_strInputFolder))
            return 0;
        progress.SetReadOnly(true);

        const MachineLimits machine = LimitsFrom(ReadMachineFacts());
        const unsigned nWorkers = WorkerCount(m_settings.nJobs, machine);
        m_nProcessors = std::max(machine.nWorkers, 1U);
        m_nWorkers = nWorkers;
        m_nTotal = nTotal;
        CMemoryBudget budget(
            m_settings.nMemoryBudget != 0 ? m_settings.nMemoryBudget : machine.nMemoryBudget);
        m_pBudget = &budget;
        // The decoder's kept memory goes back once the workers are done.
        const CJpegMemoryScope jpegMemory;
        CPictureWorkers workers(nTotal, nWorkers, *this, kAheadBytesPerWorker * nWorkers);
        std::uint64_t nAccumulator = 0;
        std::size_t nDone = 0;
        bool bStopped = false;
        // A shard speaks of its own items only: the others are neither named nor counted.
        const auto nOwn = static_cast<std::size_t>(
            std::count(m_vecInShard.begin(), m_vecInShard.end(), char{1}));
        const auto Done = [&](std::size_t nIndex) {
            Record(nIndex);
            ++nDone;
            if (m_vecInShard[nIndex] == 0)
                return;
            nAccumulator += 100;
            m_host.SetProgress(static_cast<int>(nAccumulator / nOwn));
            m_host.SetProgressCount(static_cast<std::size_t>(nAccumulator / 100), nOwn);
        };
        m_host.SetProgressCount(0, nOwn);
        for (std::size_t nIndex = 0; nIndex < nTotal && !bStopped; ++nIndex) {
            if (!m_vecItems[nIndex].bDirectory && m_vecInShard[nIndex] != 0) {
                m_host.SetCurrentFile(m_vecItems[nIndex].Name());
                if (m_host.PumpMessages()) {
                    bStopped = true;
                    break;
                }
            }
            // This item, and the next ones up to eight per worker, may be prepared now, as long
            // as the pictures prepared ahead fit the workers' memory budget: a worker that has
            // prepared its item before that item's claim is due goes on with another, so one
            // large picture does not leave the other workers idle. Only up to one per worker may
            // have its claim and be written, so a stop is honoured within one picture per worker.
            workers.Permit(nIndex + kAheadPerWorker * nWorkers, nIndex + nWorkers);
            (void)workers.WaitFor(nIndex);
            if (m_vecAbandoned[nIndex] != 0) {
                bStopped = true;  // the stop flag came first
                break;
            }
            Done(nIndex);
            bStopped = m_host.PumpMessages();
        }
        if (bStopped) {
            // The items that were past their claim when the stop came have been written: they
            // count, in order; the others are abandoned with nothing left of them.
            workers.Stop();
            while (nDone < nTotal && workers.WaitFor(nDone) && m_vecAbandoned[nDone] == 0)
                Done(nDone);
            if (nDone < nTotal)
                m_host.Stopped(nDone, nTotal);
        }

        EndRun();
        if (!bStopped && SaysNoPictures() && m_nPictures == 0)
            m_host.NoPictures();
        progress.SetReadOnly(false);
        if (m_settings.bMakeHtml && m_settings.bOpenAfter && !m_settings.bDryRun) {
            CHostPageOpener opener(m_host);
            OpenGallery(GalleryPagePath(m_job.strOutputFolder).c_str(), opener);
        }
    }
    return m_nFailed + (m_page.Failed() ? 1 : 0);
}

}  // namespace

ConvertSettings VariantSettings(const ConvertSettings& settings, const OutputVariant& variant)
{
    ConvertSettings out = settings;
    out.vecVariants.clear();
    if (variant.sizeMode) {
        out.sizeMode
            = *variant.sizeMode == SizeMode::ToFitNoEnlarge ? SizeMode::ToFit : *variant.sizeMode;
        out.bNoEnlarge = *variant.sizeMode == SizeMode::ToFitNoEnlarge;
        out.nPercent = variant.nPercent;
        out.nWidth = variant.nWidth;
        out.nHeight = variant.nHeight;
    }
    if (variant.format) {
        out.format = *variant.format;
        out.unknownFormat.reset();
    }
    if (variant.nQuality)
        out.nQuality = *variant.nQuality;
    return out;
}

int ShardOf(const std::string& strKey, int nCount)
{
    if (nCount <= 1)
        return 0;
    std::uint64_t nHash = 14695981039346656037ULL;
    for (const char ch : strKey) {
        nHash ^= static_cast<unsigned char>(ch);
        nHash *= 1099511628211ULL;
    }
    return static_cast<int>(nHash % static_cast<std::uint64_t>(nCount));
}

void IConvertHost::NoPictures()
{
    (void)Message(Icon::Information, kNoPictures, kNoPicturesCaption);
}

int RunConversion(const ConvertSettings& settings, const std::vector<std::string>* pList,
    GalleryState& gallery, IConvertHost& host)
{
    try {
        CConversionRun run(settings, pList, gallery, host);
        return run.Run();
    } catch (...) {  // no memory for the run's own bookkeeping
        return -1;
    }
}
