// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/PictureLoad.h"

#include <cerrno>
#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/Orientation.h"
#include "imaging/PictureSink.h"
#include "store/UniqueFd.h"

namespace {

bool IsSpace(std::uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An icon or cursor file: a reserved zero, the resource type (1 icon, 2 cursor), at least one
// image, and each directory entry in the first bytes with its reserved byte zero and its data
// behind the directory.
bool LooksLikeIcon(const std::uint8_t* pHead, std::size_t nHead)
{
    if (nHead < 6 + 16 || pHead[0] != 0 || pHead[1] != 0 || (pHead[2] != 1 && pHead[2] != 2)
        || pHead[3] != 0)
        return false;
    const std::size_t nImages = pHead[4] | (pHead[5] << 8);
    if (nImages == 0)
        return false;
    for (std::size_t i = 0; i < nImages && 6 + 16 * (i + 1) <= nHead; ++i) {
        const std::uint8_t* pEntry = pHead + 6 + 16 * i;
        const std::uint32_t nOffset = pEntry[12] | (pEntry[13] << 8) | (pEntry[14] << 16)
            | (std::uint32_t{pEntry[15]} << 24);
        if (pEntry[3] != 0 || nOffset < 6 + 16 * nImages)
            return false;
    }
    return true;
}

// SVG text: after a byte order mark and white space, an XML declaration, a comment, a document
// type or the element itself, with an svg element in the first bytes.
bool LooksLikeDrawing(const std::uint8_t* pHead, std::size_t nHead)
{
    std::size_t nAt = 0;
    if (nHead >= 3 && pHead[0] == 0xEF && pHead[1] == 0xBB && pHead[2] == 0xBF)
        nAt = 3;
    while (nAt < nHead && IsSpace(pHead[nAt]))
        ++nAt;
    if (nAt >= nHead || pHead[nAt] != '<')
        return false;
    const std::string_view text(reinterpret_cast<const char*>(pHead), nHead);
    return text.find("<svg", nAt) != std::string_view::npos;
}

}  // namespace

NotConvertible NotConvertibleKind(const std::uint8_t* pHead, std::size_t nHead) noexcept
{
    if (pHead == nullptr)
        return NotConvertible::None;
    if (LooksLikeIcon(pHead, nHead))
        return NotConvertible::Icon;
    if (LooksLikeDrawing(pHead, nHead))
        return NotConvertible::Drawing;
    return NotConvertible::None;
}

namespace {

// A file opened to be read (non-blocking, so that opening a pipe cannot wait for a writer) and
// its first bytes: what the loader and the probe both start from, so they judge every file alike.
int OpenToRead(const char* pszPath, int& nErrno)
{
    if (pszPath == nullptr) {
        nErrno = ENOENT;
        return -1;
    }
    const int nFd = ::open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    nErrno = nFd < 0 ? errno : 0;
    return nFd;
}

struct OpenedFile {
    explicit OpenedFile(const char* pszPath) : fd(OpenToRead(pszPath, nOpenErrno)) {}
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    int nOpenErrno = 0;  // set before fd: why it could not be opened
    CUniqueFd fd;
    FailReason reason = FailReason::None;  // why the file goes no further
    const FormatEntry* pFormat = nullptr;
    NotConvertible notConvertible = NotConvertible::None;
};

void Open(OpenedFile& opened)
{
    if (opened.fd.Get() < 0) {
        const int nErrno = opened.nOpenErrno;
        opened.reason = nErrno == ENOENT || nErrno == ENOTDIR ? FailReason::NotFound
            : nErrno == ENAMETOOLONG                          ? FailReason::PathTooLong
                                                              : FailReason::NotReadable;
        return;
    }
    // Only regular files with content go on.
    struct stat st {};
    if (::fstat(opened.fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        opened.reason = FailReason::NotPicture;
        return;
    }
    std::uint8_t aHead[kContentCheckBytes];
    ssize_t nHead = 0;
    do {
        nHead = ::pread(opened.fd.Get(), aHead, sizeof aHead, 0);
    } while (nHead < 0 && errno == EINTR);
    if (nHead < 0) {
        opened.reason = FailReason::NotReadable;
        return;
    }
    opened.pFormat = FormatByContent(aHead, static_cast<std::size_t>(nHead));
    if (opened.pFormat == nullptr)
        opened.notConvertible = NotConvertibleKind(aHead, static_cast<std::size_t>(nHead));
    if (opened.notConvertible != NotConvertible::None)
        opened.reason = FailReason::NotConvertible;
}

// The reader for the opened file: its row's, else the fallback's; null for none.
PictureReader ReaderFor(const OpenedFile& opened, const PictureFallback* pFallback)
{
    if (opened.pFormat != nullptr && opened.pFormat->Read != nullptr)
        return opened.pFormat->Read;
    return pFallback != nullptr ? pFallback->Read : nullptr;
}

// Why the opened file has no reader at all.
FailReason NoReader(const OpenedFile& opened)
{
    return opened.pFormat != nullptr ? FailReason::Unsupported : FailReason::NotPicture;
}

// The fallback's "no picture" for content whose row has no reader: a picture of a known format
// that glaro cannot read. (A row's own reader saying NotPicture means the content is not its
// format after all.)
FailReason KnownContent(const OpenedFile& opened, FailReason reason)
{
    const bool bKnown = opened.pFormat != nullptr && opened.pFormat->Read == nullptr;
    return reason == FailReason::NotPicture && bKnown ? FailReason::Unsupported : reason;
}

PictureLoad Load(const char* pszPath, const PictureLoadOptions& options)
{
    OpenedFile opened(pszPath);
    Open(opened);
    PictureLoad load;
    load.pFormat = opened.pFormat;
    if (opened.reason != FailReason::None) {
        load.reason = opened.reason;
        return load;
    }
    const PictureReader read = ReaderFor(opened, options.pFallback);
    if (read == nullptr) {
        load.reason = NoReader(opened);
        return load;
    }
    CWholePictureSink sink;
    ReadOutcome outcome = read(opened.fd.Get(), options.limits, sink);
    if (outcome.reason != FailReason::None) {
        load.reason = KnownContent(opened, outcome.reason);
        return load;
    }
    std::unique_ptr<Picture> pPicture = sink.Take();
    if (!pPicture) {
        load.reason = FailReason::Damaged;  // fewer rows than the header promised
        return load;
    }
    if (options.bOrient && !TurnUpright(pPicture, outcome.nOrientation)) {
        load.reason = FailReason::NoMemory;
        return load;
    }
    pPicture->profile = std::move(outcome.profile);
    pPicture->metadata = std::move(outcome.metadata);
    load.pPicture = std::move(pPicture);
    return load;
}

}  // namespace

PictureLoad LoadPictureFile(const char* pszPath, const PictureLoadOptions& options) noexcept
{
    try {
        return Load(pszPath, options);
    } catch (...) {
        PictureLoad load;
        load.reason = FailReason::NoMemory;
        return load;
    }
}

PictureProbe ProbePictureFile(const char* pszPath, const PictureFallback* pFallback) noexcept
{
    try {
        OpenedFile opened(pszPath);
        Open(opened);
        PictureProbe probe;
        probe.pFormat = opened.pFormat;
        if (opened.reason != FailReason::None) {
            probe.reason = opened.reason;
        } else if (opened.pFormat != nullptr && opened.pFormat->Read != nullptr) {
            // The reader's header, judged as the whole-picture sink judges it; no row is asked.
            CProbePictureSink sink;
            const ReadOutcome outcome
                = opened.pFormat->Read(opened.fd.Get(), PictureLoadOptions().limits, sink);
            if (!sink.Begun())
                probe.reason = KnownContent(opened,
                    outcome.reason != FailReason::None ? outcome.reason : FailReason::Damaged);
            else
                probe.reason = sink.Verdict();
            if (probe.reason == FailReason::None)
                probe.shape = sink.Shape();
        } else if (pFallback != nullptr && pFallback->Probe != nullptr) {
            probe.reason = KnownContent(opened, pFallback->Probe(opened.fd.Get()));
        } else {
            probe.reason = NoReader(opened);
        }
        return probe;
    } catch (...) {
        return {FailReason::NoMemory, nullptr, {}};
    }
}
