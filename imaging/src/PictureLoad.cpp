// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/PictureLoad.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/Orientation.h"
#include "imaging/PictureSink.h"
#include "store/UniqueFd.h"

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
        if (opened.reason != FailReason::None)
            probe.reason = opened.reason;
        else if (opened.pFormat != nullptr && opened.pFormat->Read != nullptr)
            probe.reason = FailReason::None;
        else if (pFallback != nullptr && pFallback->Probe != nullptr)
            probe.reason = KnownContent(opened, pFallback->Probe(opened.fd.Get()));
        else
            probe.reason = NoReader(opened);
        return probe;
    } catch (...) {
        return {FailReason::NoMemory, nullptr};
    }
}
