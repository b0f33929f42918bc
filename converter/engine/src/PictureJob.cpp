// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureJob.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/NamePattern.h"
#include "converter/RunFolders.h"
#include "imaging/ColourConversion.h"
#include "imaging/JpegReader.h"
#include "imaging/MetadataEdit.h"
#include "imaging/Orientation.h"
#include "imaging/OutputPath.h"
#include "imaging/PictureLoad.h"
#include "imaging/PictureLoader.h"
#include "imaging/PictureSamples.h"
#include "imaging/PictureSink.h"
#include "imaging/Resampler.h"
#include "imaging/SavePicture.h"
#include "imaging/SizeBudget.h"
#include "store/FilePath.h"
#include "store/UniqueFd.h"

namespace {

bool IsPlainName(const std::string& strName)
{
    return !strName.empty() && strName != "." && strName != ".."
        && strName.find('/') == std::string::npos && strName.find('\0') == std::string::npos;
}

// The folder part of a path, final '/' included.
std::string FolderOf(const std::string& strPath)
{
    const std::size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
}

// The output name must lie directly in the folder that the same name without the added text
// would have: an added text with a '/' or ".." in it must not carry the file anywhere else.
bool StaysInFolder(const std::string& strOutput, const std::string& strPlain)
{
    const std::string strFolder = FolderOf(strPlain);
    return !strFolder.empty() && FolderOf(strOutput) == strFolder
        && IsPlainName(strOutput.substr(strFolder.size()));
}

PictureResult Fail(PictureOutcome outcome, FailReason reason)
{
    PictureResult result;
    result.outcome = outcome;
    result.reason = reason;
    return result;
}

// Nothing at the name: no entry, or a file where a folder of the path would be.
bool NothingThere(const std::string& strPath)
{
    struct stat st {};
    return lstat(strPath.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

PreparedPicture Refuse(PictureOutcome outcome, FailReason reason)
{
    PreparedPicture prepared;
    prepared.result = Fail(outcome, reason);
    return prepared;
}

// The resampler's reading of the run's size settings: fitting refined by bNoEnlarge.
SizeMode ScaleMode(const ConvertSettings& settings)
{
    if (settings.sizeMode == SizeMode::ToFit && settings.bNoEnlarge)
        return SizeMode::ToFitNoEnlarge;
    return settings.sizeMode;
}

// What a refusal of the loader means for the run. A file no decoder takes, or one gone since the
// listing, is passed over in a folder run; a picture that could not be read (damaged, too large,
// unreadable, no memory) fails there as it does in a list run, with its reason.
PictureOutcome LoadRefusal(FailReason reason)
{
    return reason == FailReason::NotPicture || reason == FailReason::NotFound
        ? PictureOutcome::Skipped
        : PictureOutcome::Failed;
}

void CountDecode(const PictureJob& job)
{
    if (job.settings.pDecodes != nullptr)
        ++*job.settings.pDecodes;
}

// The loader's options for a job.
PictureLoadOptions LoadOptionsFor(const PictureJob& job)
{
    PictureLoadOptions options;
    options.bOrient = job.settings.bOrient;
    options.limits.pStop = job.pStop;  // every reader ends its decode once the run is stopped
    options.limits.pfnDecodeBegan = job.pfnDecodeBegan;
    options.limits.pDecodeBeganContext = job.pDecodeBeganContext;
    return options;
}

// The format the picture strBareName is written in, from its name alone.
PictureFormat ChosenFormat(const PictureJob& job, const std::string& strBareName)
{
    PictureFormat chosen = PictureFormat::Bmp;
    std::vector<char> vecOutput(kMaxOutputPath + 1, '\0');
    if (!job.settings.format.bAuto && !job.settings.format.bSame)
        return job.settings.format.format;
    (void)MakeOutputPath(job.settings.format, strBareName.c_str(), vecOutput.data(),
        vecOutput.size(), false, 0, "", chosen);
    return chosen;
}

bool ConvertsColour(const PictureJob& job)
{
    return job.settings.colour == ConvertSettings::Colour::Convert;
}

// An ICC profile for CMYK: the JPEG and TIFF readers give such a picture's rows as sRGB already,
// through that profile when it can be used (else by the plain formula).
bool IsCmykProfile(const ColourProfile& profile)
{
    const std::vector<std::uint8_t>& vecIcc = profile.vecIcc;
    return vecIcc.size() >= 20 && std::memcmp(vecIcc.data() + 16, "CMYK", 4) == 0;
}

void AddNote(std::string& strNotes, const char* pszNote)
{
    if (pszNote == nullptr || *pszNote == '\0')
        return;
    if (strNotes.find(pszNote) != std::string::npos)
        return;
    if (!strNotes.empty())
        strNotes += "; ";
    strNotes += pszNote;
}

// The colours of a picture just decoded, by the run's choice: converted to sRGB (the profile
// goes), or kept. A profile that cannot be used is dropped with a note; the picture never fails
// for it. False only for want of memory.
bool TakeColour(const PictureJob& job, Picture& picture, PreparedPicture& prepared)
{
    if (IsCmykProfile(picture.profile)) {
        // The rows are sRGB now, whatever the run's choice: no writer keeps CMYK, so the profile
        // describes nothing that is written.
        const ColourOutcome outcome = CmykProfileOutcome(picture.profile.vecIcc);
        if (outcome != ColourOutcome::Unchanged && outcome != ColourOutcome::Converted)
            AddNote(prepared.strNotes, ColourOutcomeText(outcome));
        picture.profile = {};
        return true;
    }
    if (!ConvertsColour(job))
        return true;
    const ColourOutcome outcome = ConvertToSrgb(picture);
    if (outcome == ColourOutcome::NoMemory)
        return false;
    prepared.bSrgb = outcome == ColourOutcome::Converted;
    if (outcome != ColourOutcome::Unchanged && outcome != ColourOutcome::Converted) {
        AddNote(prepared.strNotes, ColourOutcomeText(outcome));
        picture.profile = {};
    }
    return true;
}

// The profile and metadata of a JPEG file, read from its markers without decoding a pixel.
ReadOutcome JpegMarkers(const std::string& strSource)
{
    ReadOutcome outcome;
    const CUniqueFd fd(::open(strSource.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        return outcome;
    CProbePictureSink sink;
    outcome = FormatOf(PictureFormat::Jpeg).Read(fd.Get(), ReadLimits(), sink);
    return outcome;
}

// The loader's picture of strSource with its colours taken, or the refusal in prepared.
std::unique_ptr<Picture> DecodeWhole(
    const PictureJob& job, const std::string& strSource, PreparedPicture& prepared)
{
    CountDecode(job);
    PictureLoad load = LoadPictureFile(strSource.c_str(), LoadOptionsFor(job));
    if (load.pPicture == nullptr) {
        prepared = load.reason == FailReason::NotConvertible
            ? Refuse(PictureOutcome::Failed, FailReason::NotConvertible)
            : Refuse(LoadRefusal(load.reason), load.reason);
        return nullptr;
    }
    if (!TakeColour(job, *load.pPicture, prepared)) {
        prepared = Refuse(PictureOutcome::Failed, FailReason::NoMemory);
        return nullptr;
    }
    return std::move(load.pPicture);
}

// The source resized for job, its target checked before the resampler allocates it. A picture
// with transparency bound for a format without it is laid on the background first (pLaid keeps
// that picture for the next output that needs it, when given). The profile and metadata are
// copied.
PreparedPicture ScaleWhole(const PictureJob& job, const Picture& source,
    const std::string& strBareName, PreparedPicture prepared,
    std::unique_ptr<Picture>* pLaid = nullptr)
{
    const SizeMode scaleMode = ScaleMode(job.settings);
    const ScaleExtents target
        = ScaleTarget(source, job.settings.nWidth, job.settings.nHeight, scaleMode, job.nPercent);
    if (target.nWidth == 0 || target.nHeight == 0)
        return Refuse(PictureOutcome::Failed, FailReason::TooSmall);
    if (static_cast<long long>(target.nWidth) * target.nHeight > kMaxPicturePixels)
        return Refuse(PictureOutcome::Failed, FailReason::TooLarge);
    const int nSrcW = source.Width();
    const int nSrcH = source.Height();
    if ((nSrcW > target.nWidth && nSrcH < target.nHeight)
        || (nSrcW < target.nWidth && nSrcH > target.nHeight))
        return Refuse(PictureOutcome::Failed, FailReason::MixedScale);
    const Picture* pFrom = &source;
    std::unique_ptr<Picture> pOwnLaid;
    if (HasAlpha(source.GetChannels()) && !FormatOf(ChosenFormat(job, strBareName)).bHasAlpha) {
        std::unique_ptr<Picture>& pKeep = pLaid != nullptr ? *pLaid : pOwnLaid;
        if (pKeep == nullptr) {  // every output of a run has the run's background
            pKeep = LayOnBackground(source, job.settings.writeOptions.nBackground);
            if (pKeep == nullptr)
                return Refuse(PictureOutcome::Failed, FailReason::NoMemory);
        }
        pFrom = pKeep.get();
    }
    prepared.pScaled
        = ScalePicture(*pFrom, job.settings.nWidth, job.settings.nHeight, scaleMode, job.nPercent);
    if (prepared.pScaled == nullptr)
        return Refuse(PictureOutcome::Failed, FailReason::NoMemory);
    prepared.pScaled->profile = source.profile;
    prepared.pScaled->metadata = source.metadata;
    return prepared;
}

// The Whole road: the loader's picture, resized.
PreparedPicture LoadWhole(
    const PictureJob& job, const std::string& strSource, const std::string& strBareName)
{
    PreparedPicture prepared;
    const std::unique_ptr<Picture> pSource = DecodeWhole(job, strSource, prepared);
    if (pSource == nullptr)
        return prepared;
    return ScaleWhole(job, *pSource, strBareName, std::move(prepared));
}

// The Rows road: the JPEG decoder's rows reduced as they arrive, with the Whole road's bytes and
// reasons. A request the decoder cannot take row by row (an enlargement it could not make, one
// side up and the other down) goes the Whole road, which says why it fails in the loader's order.
PreparedPicture LoadRows(
    const PictureJob& job, const std::string& strSource, const std::string& strBareName)
{
    DecodeStatus status = DecodeStatus::Ok;
    PreparedPicture prepared;
    DecodeLimits limits;
    limits.pStop = job.pStop;
    CountDecode(job);
    prepared.pScaled = LoadAndScaleJpeg(strSource.c_str(), job.settings.nWidth,
        job.settings.nHeight, ScaleMode(job.settings), job.nPercent, limits, status,
        job.settings.bOrient, job.settings.bFast);
    if (prepared.pScaled == nullptr) {
        if (status == DecodeStatus::MixedScale || status == DecodeStatus::NoMemory)
            return LoadWhole(job, strSource, strBareName);
        const FailReason reason = DecodeFailReason(status);
        return Refuse(LoadRefusal(reason), reason);
    }
    // Its profile and metadata from the markers: an sRGB profile, or one kept, or a CMYK one.
    ReadOutcome markers = JpegMarkers(strSource);
    prepared.pScaled->profile = std::move(markers.profile);
    prepared.pScaled->metadata = std::move(markers.metadata);
    if (!TakeColour(job, *prepared.pScaled, prepared))
        return Refuse(PictureOutcome::Failed, FailReason::NoMemory);
    return prepared;
}

// The rows of one JPEG decode reduced into every output's target as they arrive, each by the
// shrinker the Rows road uses (so each gets the Rows road's bytes), turned upright by
// nOrientation. The decoder writes each row into the first shrinker's row, which is copied to
// the others.
class CFanOutSink final : public IRowSink {
public:
    CFanOutSink(const std::vector<const PictureJob*>& vecJobs, int nOrientation)
        : m_vecJobs(vecJobs), m_nOrientation(nOrientation)
    {
    }

    DecodeStatus Begin(int nWidth, int nHeight, std::size_t nDecoderBytes,
        const DecodeLimits& limits) noexcept override
    {
        try {
            const bool bSwap = m_nOrientation >= kOrientTranspose;
            const int nUpW = bSwap ? nHeight : nWidth;
            const int nUpH = bSwap ? nWidth : nHeight;
            std::size_t nBytes = 0;
            for (const PictureJob* pJob : m_vecJobs) {
                int nDstW = 0;
                int nDstH = 0;
                TargetExtents(nUpW, nUpH, pJob->settings.nWidth, pJob->settings.nHeight,
                    ScaleMode(pJob->settings), pJob->nPercent, nDstW, nDstH);
                if (nDstW > nUpW || nDstH > nUpH) {
                    // An enlargement (or one side up): from the whole picture, as the Rows road
                    // makes it, kept as the rows come.
                    m_vecShrinkers.emplace_back();
                    m_vecWhole.push_back(1);
                    continue;
                }
                m_vecWhole.push_back(0);
                // The target, and at most one source row per target row plus one in the band.
                const std::size_t nBand
                    = nDstH > 0 ? static_cast<std::size_t>(nHeight / nDstH) + 2 : 1;
                nBytes += std::size_t{3} * static_cast<std::size_t>(nDstW)
                        * static_cast<std::size_t>(nDstH)
                    + std::size_t{3} * static_cast<std::size_t>(nWidth) * nBand;
                std::unique_ptr<CRowShrinker> pShrinker;
                if (nDstW > 0 && nDstH > 0) {
                    pShrinker
                        = CRowShrinker::CreateTurned(nWidth, nHeight, m_nOrientation, nDstW, nDstH);
                    if (pShrinker == nullptr)
                        return DecodeStatus::NoMemory;
                }
                m_vecShrinkers.push_back(std::move(pShrinker));
            }
            if (std::ranges::find(m_vecWhole, char{1}) != m_vecWhole.end()) {
                nBytes += std::size_t{3} * static_cast<std::size_t>(nWidth)
                    * static_cast<std::size_t>(nHeight);
                PictureShape shape;
                shape.nWidth = nWidth;
                shape.nHeight = nHeight;
                if (nBytes <= limits.nMaxBytes) {
                    m_pWhole = Picture::Create(shape);
                    if (m_pWhole == nullptr)
                        return DecodeStatus::NoMemory;
                }
            }
            if (nBytes > limits.nMaxBytes || nDecoderBytes > limits.nMaxBytes - nBytes)
                return DecodeStatus::TooLarge;
            m_nRowBytes = std::size_t{3} * static_cast<std::size_t>(nWidth);
            for (std::unique_ptr<CRowShrinker>& pShrinker : m_vecShrinkers) {
                if (pShrinker != nullptr && m_pFirst == nullptr)
                    m_pFirst = pShrinker.get();
            }
            if (m_pFirst == nullptr)
                m_vecRow.resize(m_nRowBytes);  // no output has pixels: the rows go nowhere
            return DecodeStatus::Ok;
        } catch (...) {
            return DecodeStatus::NoMemory;
        }
    }
    std::uint8_t* NextRow() noexcept override
    {
        return m_pFirst != nullptr ? m_pFirst->NextRow() : m_vecRow.data();
    }
    void RowDone() noexcept override
    {
        const std::uint8_t* pRow = NextRow();
        if (m_pWhole != nullptr && m_nWholeRows < m_pWhole->Height()) {
            std::uint8_t* pTo = m_pWhole->Row(m_nWholeRows++);
            for (std::size_t x = 0; x + 2 < m_nRowBytes; x += 3) {
                pTo[x] = pRow[x + 2];
                pTo[x + 1] = pRow[x + 1];
                pTo[x + 2] = pRow[x];
            }
        }
        if (m_pFirst == nullptr)
            return;
        for (const std::unique_ptr<CRowShrinker>& pShrinker : m_vecShrinkers) {
            if (pShrinker != nullptr && pShrinker.get() != m_pFirst) {
                std::memcpy(pShrinker->NextRow(), pRow, m_nRowBytes);
                pShrinker->RowDone();
            }
        }
        m_pFirst->RowDone();
    }

    [[nodiscard]] int Orientation() const { return m_nOrientation; }
    // Whether output n is made from the whole picture.
    [[nodiscard]] bool FromWhole(std::size_t n) const { return m_vecWhole[n] != 0; }
    // The whole picture, once every row came; null before or when no output needs it.
    std::unique_ptr<Picture>& Whole() noexcept
    {
        if (m_pWhole != nullptr && m_nWholeRows < m_pWhole->Height())
            m_pWhole.reset();
        return m_pWhole;
    }

    // Output n's target, its rows' blue and red bytes put in the picture's order; null for a
    // target without pixels (pbNoPixels set) or rows that did not all come.
    std::unique_ptr<Picture> Take(std::size_t n, bool& bNoPixels) noexcept
    {
        bNoPixels = n >= m_vecShrinkers.size() || m_vecShrinkers[n] == nullptr;
        if (bNoPixels || !m_vecShrinkers[n]->Complete())
            return nullptr;
        std::unique_ptr<Picture> pTarget = m_vecShrinkers[n]->Finish();
        if (pTarget == nullptr)
            return nullptr;
        for (int y = 0; y < pTarget->Height(); ++y) {
            std::uint8_t* pRow = pTarget->Row(y);
            for (int x = 0; x < pTarget->Width(); ++x)
                std::swap(pRow[3 * x], pRow[3 * x + 2]);
        }
        return pTarget;
    }

private:
    const std::vector<const PictureJob*>& m_vecJobs;
    int m_nOrientation;
    std::vector<std::unique_ptr<CRowShrinker>>
        m_vecShrinkers;  // per output; null: no pixels or whole
    CRowShrinker* m_pFirst = nullptr;
    std::vector<std::uint8_t> m_vecRow;
    std::size_t m_nRowBytes = 0;
    std::vector<char> m_vecWhole;  // per output: made from the whole picture
    std::unique_ptr<Picture> m_pWhole;  // the rows as stored, in the picture's channel order
    int m_nWholeRows = 0;
};

// The Rows road for several outputs: one decode of a JPEG file reduced into every output. False
// when a request needs the whole picture (an enlargement) or its memory could not be had, with
// nothing prepared: the caller takes the Whole road.
bool LoadRowsInto(const std::vector<const PictureJob*>& vecJobs, const std::string& strSource,
    std::vector<PreparedPicture>& vecPrepared)
{
    const PictureJob& first = *vecJobs.front();
    const CUniqueFd fd(::open(strSource.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return false;
    const int nOrientation = first.settings.bOrient ? ReadJpegOrientation(fd.Get()) : kOrientNormal;
    if (::lseek(fd.Get(), 0, SEEK_SET) != 0)
        return false;
    CFanOutSink sink(vecJobs,
        nOrientation >= kOrientNormal && nOrientation <= kOrientRotate270 ? nOrientation
                                                                          : kOrientNormal);
    DecodeLimits limits;
    limits.pStop = first.pStop;
    const DecodeStatus status = DecodeJpeg(fd.Get(), limits, sink);
    if (status == DecodeStatus::MixedScale || status == DecodeStatus::NoMemory)
        return false;
    CountDecode(first);
    if (status != DecodeStatus::Ok) {
        const FailReason reason = DecodeFailReason(status);
        for (PreparedPicture& prepared : vecPrepared)
            prepared = Refuse(LoadRefusal(reason), reason);
        return true;
    }
    const ReadOutcome markers = JpegMarkers(strSource);
    std::unique_ptr<Picture>& pWhole = sink.Whole();
    if (pWhole != nullptr && !TurnUpright(pWhole, sink.Orientation()))
        pWhole.reset();
    for (std::size_t n = 0; n < vecJobs.size(); ++n) {
        PreparedPicture& prepared = vecPrepared[n];
        if (sink.FromWhole(n)) {  // the whole picture resized, as the Whole road resizes it
            if (pWhole == nullptr) {
                prepared = Refuse(PictureOutcome::Failed, FailReason::NoMemory);
                continue;
            }
            prepared = ScaleWhole(*vecJobs[n], *pWhole, std::string(), PreparedPicture{});
        } else {
            bool bNoPixels = false;
            prepared.pScaled = sink.Take(n, bNoPixels);
            if (prepared.pScaled == nullptr) {
                const FailReason reason = bNoPixels ? FailReason::TooSmall : FailReason::Damaged;
                prepared = Refuse(bNoPixels ? PictureOutcome::Failed : LoadRefusal(reason), reason);
                continue;
            }
        }
        if (prepared.pScaled == nullptr)
            continue;
        prepared.pScaled->profile = markers.profile;
        prepared.pScaled->metadata = markers.metadata;
        if (!TakeColour(*vecJobs[n], *prepared.pScaled, prepared))
            prepared = Refuse(PictureOutcome::Failed, FailReason::NoMemory);
    }
    return true;
}

// The metadata a name pattern reads of strSource: a JPEG file's EXIF block from its markers
// (the block its loaded picture has), else that of pOutput, the picture made of it, or of the
// picture loaded now when there is none yet.
PictureMetadata NameMetadata(
    const PictureJob& job, const std::string& strSource, const Picture* pOutput)
{
    PictureMetadata metadata;
    metadata.vecExif = ReadJpegExif(strSource.c_str());
    if (!metadata.vecExif.empty())
        return metadata;
    if (pOutput != nullptr)
        return pOutput->metadata;
    PictureLoad load = LoadPictureFile(strSource.c_str(), LoadOptionsFor(job));
    if (load.pPicture != nullptr)
        return std::move(load.pPicture->metadata);
    return metadata;
}

// The facts the run's name pattern is filled with for strSource, the nCounter-th entry of the
// run; pOutput is the picture to write, null while it has not been made (its size is then read
// from the source's header, as the run sizes it).
NameFacts FactsFor(const PictureJob& job, const std::string& strSource,
    const std::string& strBareName, std::size_t nCounter, const Picture* pOutput)
{
    NameFacts facts;
    const std::size_t nDot = strBareName.rfind('.');
    const bool bHasExt = nDot != std::string::npos && nDot != 0;
    facts.strName = bHasExt ? strBareName.substr(0, nDot) : strBareName;
    facts.strExt = bHasExt ? strBareName.substr(nDot + 1) : std::string();
    facts.nCounter = nCounter;
    const PatternNeeds needs = NeedsOf(job.settings.strNamePattern);
    if (needs.bSize) {
        if (pOutput != nullptr) {
            facts.nWidth = pOutput->Width();
            facts.nHeight = pOutput->Height();
        } else if (int nSrcW = 0, nSrcH = 0; ReadPictureExtent(strSource.c_str(), nSrcW, nSrcH)) {
            // A photo turned upright by a quarter has its header's sides the other way round.
            if (job.settings.bOrient && ReadJpegOrientation(strSource.c_str()) >= kOrientTranspose)
                std::swap(nSrcW, nSrcH);
            TargetExtents(nSrcW, nSrcH, job.settings.nWidth, job.settings.nHeight,
                ScaleMode(job.settings), job.nPercent, facts.nWidth, facts.nHeight);
        }
    }
    if (needs.bMetadata) {
        const PictureMetadata metadata = NameMetadata(job, strSource, pOutput);
        facts.capture = ReadCaptureTime(metadata);
        facts.strCamera = ReadCameraModel(metadata);
        struct stat st {};
        if (::stat(strSource.c_str(), &st) == 0)
            facts.nModified = st.st_mtime;
    }
    return facts;
}

// strOutput with strSuffix before the extension of its last part (from its last '.', unless
// that is the part's first byte), or at its end when it has none.
std::string WithSuffix(const std::string& strOutput, const std::string& strSuffix)
{
    const std::size_t nNameStart = strOutput.rfind('/') + 1;
    std::size_t nDot = strOutput.rfind('.');
    if (nDot == std::string::npos || nDot <= nNameStart)
        nDot = strOutput.size();
    return strOutput.substr(0, nDot) + strSuffix + strOutput.substr(nDot);
}

// A variant's suffix added to the output's name; false when the name no longer fits.
bool AddVariantSuffix(const PictureJob& job, PreparedPicture& prepared)
{
    if (job.pVariant == nullptr || job.pVariant->strSuffix.empty())
        return true;
    std::string strOutput = WithSuffix(prepared.strOutput, job.pVariant->strSuffix);
    if (strOutput.size() > kMaxOutputPath
        || strOutput.size() - FolderOf(strOutput).size() > NAME_MAX) {
        prepared = Refuse(PictureOutcome::Failed, FailReason::PathTooLong);
        return false;
    }
    prepared.strOutput = std::move(strOutput);
    return true;
}

// Names the output by the run's name pattern: the pattern's path below strOutputFolder, its
// folders made when the picture is saved, with the extension of the format.
bool NameByPattern(const PictureJob& job, const std::string& strSource,
    const std::string& strBareName, const std::string& strOutputFolder, std::size_t nCounter,
    const Picture* pOutput, PreparedPicture& prepared)
{
    NameFacts facts = FactsFor(job, strSource, strBareName, nCounter, pOutput);
    std::string strBelow;
    FailReason expanded = ExpandNamePattern(job.settings.strNamePattern, facts, strBelow);
    // A variant is named by {variant} (its suffix, or its number when it has none); a pattern
    // without that token gets the suffix before the extension.
    bool bSuffix = false;
    if (expanded == FailReason::None && job.pVariant != nullptr) {
        facts.strVariant = job.pVariant->strSuffix.empty() ? std::to_string(job.nVariant)
                                                           : job.pVariant->strSuffix;
        std::string strWith;
        expanded = ExpandNamePattern(job.settings.strNamePattern, facts, strWith);
        bSuffix = strWith == strBelow;
        strBelow = std::move(strWith);
    }
    if (expanded != FailReason::None) {
        prepared = Refuse(PictureOutcome::Failed, expanded);
        return false;
    }
    const std::string strExtension = facts.strExt.empty() ? std::string() : "." + facts.strExt;
    const std::string strProposed = JoinFolder(strOutputFolder, strBelow + strExtension);
    if (strProposed.size() > kMaxOutputPath) {
        prepared = Refuse(PictureOutcome::Failed, FailReason::PathTooLong);
        return false;
    }
    std::vector<char> vecOutput(kMaxOutputPath + 1, '\0');
    PictureFormat chosen = PictureFormat::Bmp;
    const bool bMade = job.settings.unknownFormat
        ? MakeOutputPath(*job.settings.unknownFormat, strProposed.c_str(), vecOutput.data(),
              vecOutput.size(), false, 0, "")
            >= 0
        : MakeOutputPath(job.settings.format, strProposed.c_str(), vecOutput.data(),
            vecOutput.size(), false, 0, "", chosen);
    if (!bMade || vecOutput[0] == '\0') {
        prepared = Refuse(PictureOutcome::Failed, FailReason::PathTooLong);
        return false;
    }
    prepared.strOutput = vecOutput.data();
    if (prepared.strOutput.size() - FolderOf(prepared.strOutput).size() > NAME_MAX) {
        prepared = Refuse(PictureOutcome::Failed, FailReason::PathTooLong);
        return false;
    }
    if (bSuffix && !AddVariantSuffix(job, prepared))
        return false;
    prepared.format = chosen;
    std::string strFolder = FolderOf(prepared.strOutput);
    strFolder.pop_back();
    // Below the output folder as typed: the same text the claims and the tree's folders use.
    prepared.strFolder = strBelow.find('/') == std::string::npos ? strOutputFolder : strFolder;
    return true;
}

// Names the output of strBareName in strOutputFolder: false with the reason when it cannot be.
bool NameOutput(const PictureJob& job, const std::string& strBareName,
    const std::string& strOutputFolder, PreparedPicture& prepared, const std::string& strSource,
    std::size_t nCounter, const Picture* pOutput)
{
    const auto refuse = [&](FailReason reason) {
        prepared = Refuse(PictureOutcome::Failed, reason);
        return false;
    };
    if (!IsPlainName(strBareName))
        return refuse(FailReason::BadName);
    if (!job.settings.strNamePattern.empty())
        return NameByPattern(
            job, strSource, strBareName, strOutputFolder, nCounter, pOutput, prepared);
    const std::string strProposed = JoinFolder(strOutputFolder, strBareName);
    if (strProposed.size() > kMaxOutputPath)
        return refuse(FailReason::PathTooLong);
    std::vector<char> vecOutput(kMaxOutputPath + 1, '\0');
    PictureFormat chosen = PictureFormat::Bmp;
    const auto make = [&](bool bRename, const char* pszAddedText) {
        if (job.settings.unknownFormat)  // names no format: the name is made as it is
            return MakeOutputPath(*job.settings.unknownFormat, strProposed.c_str(),
                       vecOutput.data(), vecOutput.size(), bRename, job.settings.nPosition,
                       pszAddedText)
                >= 0;
        return MakeOutputPath(job.settings.format, strProposed.c_str(), vecOutput.data(),
            vecOutput.size(), bRename, job.settings.nPosition, pszAddedText, chosen);
    };
    if (!make(job.settings.bRename, job.strAddedText.c_str()) || vecOutput[0] == '\0')
        return refuse(FailReason::PathTooLong);
    prepared.strOutput = vecOutput.data();
    if (!make(false, ""))
        return refuse(FailReason::PathTooLong);
    if (!StaysInFolder(prepared.strOutput, vecOutput.data()))
        return refuse(FailReason::BadName);
    if (!AddVariantSuffix(job, prepared))
        return false;
    prepared.format = chosen;
    prepared.strFolder = strOutputFolder;
    return true;
}

PreparedPicture Prepare(const PictureJob& job, const std::string& strSource,
    const std::string& strBareName, const std::string& strOutputFolder, std::size_t nCounter)
{
    PreparedPicture prepared = RoadFor(strSource, ConvertsColour(job)) == PictureRoad::Rows
        ? LoadRows(job, strSource, strBareName)
        : LoadWhole(job, strSource, strBareName);
    if (prepared.pScaled == nullptr)
        return prepared;
    prepared.strSource = strSource;
    (void)NameOutput(
        job, strBareName, strOutputFolder, prepared, strSource, nCounter, prepared.pScaled.get());
    return prepared;
}

}  // namespace

OutputChoice ChooseOutputName(
    const std::string& strOutput, int nExisting, const OutputClaimCheck& checkClaim)
{
    OutputChoice choice;
    choice.strPath = strOutput;
    if (NothingThere(strOutput))
        return choice;
    if (nExisting == 1) {
        choice.kind = OutputChoice::Kind::Keep;
        return choice;
    }
    if (nExisting != 2) {
        choice.kind = OutputChoice::Kind::Replace;
        return choice;
    }
    const std::size_t nNameStart = strOutput.rfind('/') + 1;  // 0 when there is no '/'
    for (int nNumber = 2; nNumber <= kMaxNumber; ++nNumber) {
        std::string strNumbered = NumberedName(strOutput, nNumber);
        if (strNumbered.size() > kMaxOutputPath || strNumbered.size() - nNameStart > NAME_MAX) {
            choice.kind = OutputChoice::Kind::Fail;
            choice.reason = FailReason::PathTooLong;
            return choice;
        }
        if (NothingThere(strNumbered) && (!checkClaim || checkClaim(strNumbered).empty())) {
            choice.strPath = std::move(strNumbered);
            return choice;
        }
    }
    choice.kind = OutputChoice::Kind::Fail;
    choice.reason = FailReason::NoFreeName;
    return choice;
}

bool MakeItemFolder(const PictureJob& job, const std::string& strOutputFolder)
{
    if (strOutputFolder == job.strOutputFolder)
        return true;
    // The levels below the output folder are made and entered as folders of their own: a link
    // at a mirrored name would carry the pictures out of the output folder.
    const std::string strBase = JoinFolder(job.strOutputFolder, "");
    if (strOutputFolder.compare(0, strBase.size(), strBase) != 0) {
        std::string strLevel;
        std::string strReason;
        return IsFolder(strOutputFolder)
            || MakeFolders(strOutputFolder, strLevel, strReason, job.settings.bDryRun);
    }
    std::size_t nEnd = strBase.size();
    while (nEnd < strOutputFolder.size()) {
        nEnd = strOutputFolder.find('/', nEnd + 1);
        if (nEnd == std::string::npos)
            nEnd = strOutputFolder.size();
        const std::string strLevel = strOutputFolder.substr(0, nEnd);
        struct stat st {};
        if (lstat(strLevel.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;  // a link, or a file in the way
            continue;
        }
        if (errno != ENOENT)
            return false;
        if (job.settings.bDryRun)
            return true;  // this level and those below it would be made
        if (mkdir(strLevel.c_str(), 0777) != 0
            && !(errno == EEXIST && lstat(strLevel.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return false;
    }
    return true;
}

PictureResult PlanPicture(PictureResult result)
{
    // The scratch file is made in the output's folder (or, for a folder still to be made, the
    // folder is made in its nearest level that is there): the run needs the right to write there.
    std::string strLevel = FolderOf(result.strOutputName);
    while (strLevel.size() > 1 && strLevel.back() == '/')
        strLevel.pop_back();
    if (strLevel.empty())
        strLevel = ".";
    while (NothingThere(strLevel) && strLevel.size() > 1) {
        const std::size_t nSlash = strLevel.rfind('/');
        strLevel = nSlash == std::string::npos ? std::string(".")
            : nSlash == 0                      ? std::string("/")
                                               : strLevel.substr(0, nSlash);
    }
    if (::access(strLevel.c_str(), W_OK | X_OK) != 0)
        return Fail(PictureOutcome::Failed, FailReasonFromErrno(errno));
    if (result.bReplaces) {
        const FailReason refusal = PictureTargetRefusal(result.strOutputName.c_str());
        if (refusal != FailReason::None)
            return Fail(PictureOutcome::Failed, refusal);
    }
    result.outcome = PictureOutcome::Planned;
    return result;
}

std::string NumberedName(const std::string& strOutput, int nNumber)
{
    const std::size_t nNameStart = strOutput.rfind('/') + 1;
    std::size_t nDot = strOutput.rfind('.');
    if (nDot == std::string::npos || nDot <= nNameStart)
        nDot = strOutput.size();
    return strOutput.substr(0, nDot) + " (" + std::to_string(nNumber) + ")"
        + strOutput.substr(nDot);
}

std::string ItemOutputFolder(const std::string& strOutputFolder, const std::string& strSubfolder)
{
    return strSubfolder.empty() ? strOutputFolder : JoinFolder(strOutputFolder, strSubfolder);
}

std::string JoinFolder(const std::string& strFolder, const std::string& strName)
{
    std::string strPath = strFolder;
    if (!strPath.empty() && strPath.back() != '/')
        strPath += '/';
    strPath += strName;
    return strPath;
}

PictureRoad RoadFor(const std::string& strSource, bool bConvertColour) noexcept
{
    // Opened as the loader opens it: a pipe must not wait for a writer.
    const CUniqueFd fd(::open(strSource.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    std::uint8_t aHead[kContentCheckBytes];
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return PictureRoad::Whole;
    const ssize_t nHead = ::pread(fd.Get(), aHead, sizeof aHead, 0);
    if (nHead <= 0)
        return PictureRoad::Whole;
    const FormatEntry* pFormat = FormatByContent(aHead, static_cast<std::size_t>(nHead));
    if (pFormat == nullptr || pFormat->format != PictureFormat::Jpeg)
        return PictureRoad::Whole;
    // A photo whose colours are to be converted is converted whole before it is resized.
    if (bConvertColour) {
        CProbePictureSink sink;
        const ReadOutcome markers = pFormat->Read(fd.Get(), ReadLimits(), sink);
        if (!markers.profile.vecIcc.empty() && !IsCmykProfile(markers.profile)
            && !IsSrgb(markers.profile, Channels::Rgb) && !IsSrgb(markers.profile, Channels::Grey))
            return PictureRoad::Whole;
    }
    return PictureRoad::Rows;
}

PreparedPicture PreparePicture(const PictureJob& job, const std::string& strSource,
    const std::string& strBareName, const std::string& strOutputFolder,
    std::size_t nCounter) noexcept
{
    try {
        return Prepare(job, strSource, strBareName, strOutputFolder, nCounter);
    } catch (...) {  // no memory for a path or a picture: this picture fails, the run goes on
        return Refuse(PictureOutcome::Failed, FailReason::NoMemory);
    }
}

std::vector<PreparedPicture> PrepareOutputs(const std::vector<const PictureJob*>& vecJobs,
    const std::string& strSource, const std::string& strBareName,
    const std::vector<std::string>& vecFolders, std::size_t nCounter) noexcept
{
    std::vector<PreparedPicture> vecPrepared;
    try {
        vecPrepared.resize(vecJobs.size());
        if (vecJobs.empty())
            return vecPrepared;
        const PictureJob& first = *vecJobs.front();
        // The fast road's bytes are those of its own decode at its target's scale.
        if (first.settings.bFast
            && RoadFor(strSource, ConvertsColour(first)) == PictureRoad::Rows) {
            for (std::size_t n = 0; n < vecJobs.size(); ++n)
                vecPrepared[n]
                    = PreparePicture(*vecJobs[n], strSource, strBareName, vecFolders[n], nCounter);
            return vecPrepared;
        }
        // One decode for every output: a JPEG file's rows reduced into every target as they
        // arrive, as the Rows road reduces them for one.
        if (RoadFor(strSource, ConvertsColour(first)) == PictureRoad::Rows
            && LoadRowsInto(vecJobs, strSource, vecPrepared)) {
            for (std::size_t n = 0; n < vecJobs.size(); ++n) {
                PreparedPicture& prepared = vecPrepared[n];
                if (prepared.pScaled == nullptr)
                    continue;
                prepared.strSource = strSource;
                (void)NameOutput(*vecJobs[n], strBareName, vecFolders[n], prepared, strSource,
                    nCounter, prepared.pScaled.get());
            }
            return vecPrepared;
        }
        // Else the whole picture, as the Whole road has it (which the Rows road matches byte for
        // byte), resized per output.
        PreparedPicture loaded;
        const std::unique_ptr<Picture> pSource = DecodeWhole(first, strSource, loaded);
        if (pSource == nullptr) {
            for (PreparedPicture& prepared : vecPrepared)
                prepared = Refuse(loaded.result.outcome, loaded.result.reason);
            return vecPrepared;
        }
        std::unique_ptr<Picture>
            pLaid;  // the source on the background, for the outputs without alpha
        for (std::size_t n = 0; n < vecJobs.size(); ++n) {
            PreparedPicture named;
            named.strNotes = loaded.strNotes;
            named.bSrgb = loaded.bSrgb;
            PreparedPicture& prepared = vecPrepared[n];
            prepared = ScaleWhole(*vecJobs[n], *pSource, strBareName, std::move(named), &pLaid);
            if (prepared.pScaled == nullptr)
                continue;
            prepared.strSource = strSource;
            (void)NameOutput(*vecJobs[n], strBareName, vecFolders[n], prepared, strSource, nCounter,
                prepared.pScaled.get());
        }
    } catch (...) {  // no memory for a path or a picture: every output not yet made fails
        for (PreparedPicture& prepared : vecPrepared) {
            if (prepared.pScaled == nullptr && prepared.result.outcome == PictureOutcome::Skipped)
                prepared = Refuse(PictureOutcome::Failed, FailReason::NoMemory);
        }
    }
    return vecPrepared;
}

std::string VariantOutputFolder(const std::string& strOutputFolder, const OutputVariant* pVariant,
    const std::string& strSubfolder)
{
    if (pVariant == nullptr || pVariant->strFolder.empty())
        return ItemOutputFolder(strOutputFolder, strSubfolder);
    return ItemOutputFolder(JoinFolder(strOutputFolder, pVariant->strFolder), strSubfolder);
}

PreparedPicture PrepareUnlessKept(const PictureJob& job, const std::string& strSource,
    const std::string& strBareName, const std::string& strOutputFolder,
    std::size_t nCounter) noexcept
{
    try {
        PreparedPicture named;
        if (NameOutput(job, strBareName, strOutputFolder, named, strSource, nCounter, nullptr)
            && !NothingThere(named.strOutput)
            && ProbePictureFile(strSource.c_str(), nullptr).reason == FailReason::None) {
            named.bUnloaded = true;
            return named;
        }
    } catch (...) {  // no memory for the name: the whole preparation says what fails
    }
    return PreparePicture(job, strSource, strBareName, strOutputFolder, nCounter);
}

std::string PlannedOutputName(const PictureJob& job, const std::string& strBareName,
    const std::string& strOutputFolder, const std::string& strSource, std::size_t nCounter) noexcept
{
    try {
        PreparedPicture prepared;
        if (NameOutput(job, strBareName, strOutputFolder, prepared, strSource, nCounter, nullptr))
            return prepared.strOutput;
    } catch (...) {  // no memory for the name: it cannot collide with anything
    }
    return {};
}

namespace {

// The profile and metadata the writer gets for a prepared picture: the profile kept (as ICC
// bytes) where the run keeps colours, and the metadata edited for the new file by the run's
// choice. A block that cannot be read is left out with a note. False for want of memory.
bool CarryDescription(const PictureJob& job, const Picture& picture,
    const PreparedPicture& prepared, WriteOptions& options, std::string& strNotes)
{
    const bool bKeep = job.settings.colour == ConvertSettings::Colour::Keep;
    if (bKeep && !picture.profile.Empty()) {
        options.profile.vecIcc = IccForProfile(picture.profile, picture.GetChannels());
        if (options.profile.vecIcc.empty()) {
            if (!IsSrgb(picture.profile, picture.GetChannels()))
                AddNote(strNotes, ColourOutcomeText(ColourOutcome::IgnoredDamaged));
        }
    }
    if (job.settings.metadata == MetadataMode::None || picture.metadata.Empty())
        return true;
    MetadataEditOptions edit;
    edit.mode = job.settings.metadata;
    edit.nWidth = picture.Width();
    edit.nHeight = picture.Height();
    // Turned upright, the rows need no turn; kept as stored, they keep the turn they had.
    edit.nOrientation = job.settings.bOrient
        ? 1
        : std::max(
            1, ExifOrientation(picture.metadata.vecExif.data(), picture.metadata.vecExif.size()));
    edit.colour = prepared.bSrgb ? MetadataColour::Srgb
        : !options.profile.vecIcc.empty() && !IsSrgb(picture.profile, picture.GetChannels())
        ? MetadataColour::Uncalibrated
        : MetadataColour::AsRead;
    const MetadataEditResult edited = EditMetadata(picture.metadata, edit, options.metadata);
    AddNote(strNotes, MetadataEditText(edited));
    return true;
}

// Gives strOutput the modification time of strSource; a time that cannot be set is left.
void KeepTime(const std::string& strSource, const std::string& strOutput)
{
    struct stat st {};
    if (::stat(strSource.c_str(), &st) != 0)
        return;
    const struct timespec aTimes[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(AT_FDCWD, strOutput.c_str(), aTimes, 0);
}

}  // namespace

PictureResult SavePrepared(const PictureJob& job, PreparedPicture& prepared, int nThreads) noexcept
{
    const std::unique_ptr<Picture> pScaled = std::move(prepared.pScaled);
    if (pScaled == nullptr)
        return Fail(PictureOutcome::Failed, FailReason::NoMemory);
    PictureResult result;
    result.bReplaces = prepared.bReplaces;
    try {
        result.strOutputName = prepared.strOutput;
        if (!MakeItemFolder(job, prepared.strFolder))
            return Fail(PictureOutcome::Failed, FailReason::FolderNotMade);
    } catch (...) {
        return Fail(PictureOutcome::Failed, FailReason::NoMemory);
    }
    if (job.settings.unknownFormat) {
        result.reason = FailReason::WriteError;  // no writer for a format that is none
    } else {
        WriteOptions options = job.settings.writeOptions;
        options.nQuality = job.settings.nQuality;
        result.strNotes = prepared.strNotes;
        if (!CarryDescription(job, *pScaled, prepared, options, result.strNotes))
            return Fail(PictureOutcome::Failed, FailReason::NoMemory);
        if (job.settings.nMaxBytes > 0) {  // the same rows encoded to memory until one fits
            const BudgetFit fit
                = HighestQualityWithin(*pScaled, prepared.format, options, job.settings.nMaxBytes);
            result.reason = fit.reason;
            if (fit.reason == FailReason::None && fit.nQuality >= 0) {
                options.nQuality = fit.nQuality;
                result.nQuality = fit.nQuality;
            }
        }
        options.nThreads = nThreads;
        if (result.reason == FailReason::None)
            result.reason
                = SavePicture(*pScaled, prepared.format, result.strOutputName.c_str(), options);
        if (result.reason == FailReason::None && job.settings.bKeepTime)
            KeepTime(prepared.strSource, result.strOutputName);
    }
    result.outcome
        = result.reason == FailReason::None ? PictureOutcome::Saved : PictureOutcome::SaveFailed;
    return result;
}
