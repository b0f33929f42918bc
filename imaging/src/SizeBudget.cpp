// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/SizeBudget.h"

#include <cerrno>

#include <sys/mman.h>
#include <sys/stat.h>

#include "store/UniqueFd.h"

// Finds the highest quality at which a picture, encoded in a given format, stays within a byte
// limit. Each candidate is really encoded into a memory file and measured, and the size steers a
// binary search over the qualities 0 to 100. Formats outside the lossy list are encoded once and
// only compared with the limit.
bool IsLossyFormat(PictureFormat format) noexcept
{
    return format == PictureFormat::Jpeg || format == PictureFormat::WebP
        || format == PictureFormat::Avif || format == PictureFormat::Heif
        || format == PictureFormat::JpegXl;
}

bool EncodedSize(const Picture& picture, PictureFormat format, const WriteOptions& options,
    std::uint64_t& nBytes, FailReason& reason) noexcept
{
    const FormatEntry& entry = FormatOf(format);
    if (entry.Write == nullptr) {
        reason = FailReason::Unsupported;
        return false;
    }
    const CUniqueFd fd(::memfd_create("glaro-budget", MFD_CLOEXEC));
    if (fd.Get() < 0) {
        reason = FailReasonFromErrno(errno);
        return false;
    }
    reason = entry.Write(picture, options, fd.Get());
    if (reason != FailReason::None)
        return false;
    // The size comes from the file itself, so it does not depend on where the writer left the
    // offset.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        reason = FailReasonFromErrno(errno);
        return false;
    }
    nBytes = static_cast<std::uint64_t>(st.st_size);
    return true;
}

BudgetFit HighestQualityWithin(const Picture& picture, PictureFormat format,
    const WriteOptions& options, std::uint64_t nMaxBytes) noexcept
{
    BudgetFit fit;
    if (!IsLossyFormat(format)) {
        if (!EncodedSize(picture, format, options, fit.nBytes, fit.reason))
            return fit;
        if (fit.nBytes > nMaxBytes)
            fit.reason = FailReason::DoesNotFit;
        return fit;
    }
    // Invariant: every quality up to nFits fits (-1: none known), every one from nTooLarge up
    // does not.
    int nFits = -1;
    int nTooLarge = 101;
    WriteOptions trial = options;
    while (nTooLarge - nFits > 1) {
        // The first trial is -1 + 102 / 2 = 50; if it fits, the next is 50 + 51 / 2 = 75. At most
        // seven encodings settle it.
        trial.nQuality = nFits + (nTooLarge - nFits) / 2;
        std::uint64_t nBytes = 0;
        if (!EncodedSize(picture, format, trial, nBytes, fit.reason))
            return fit;
        if (nBytes <= nMaxBytes) {
            nFits = trial.nQuality;
            // Kept only for a trial that fits, so it belongs to nFits when the loop ends.
            fit.nBytes = nBytes;
        } else {
            nTooLarge = trial.nQuality;
        }
    }
    // Even quality 0 was too large.
    if (nFits < 0) {
        fit.reason = FailReason::DoesNotFit;
        return fit;
    }
    fit.reason = FailReason::None;
    fit.nQuality = nFits;
    return fit;
}
