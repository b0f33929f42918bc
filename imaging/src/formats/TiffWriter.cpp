// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF writer, on libtiff: grey or RGB, with alpha as an unassociated extra sample, 8 or 16
// bits, in strips compressed with deflate (with the horizontal predictor), LZW (likewise) or not
// at all; the ICC profile (TIFFTAG_ICCPROFILE) and XMP (TIFFTAG_XMLPACKET) by libtiff. A picture
// with an EXIF block or IPTC records is written into memory first and Exiv2 puts them in
// (EmbedTiffMetadata: the EXIF, GPS and first directories' fields, the IPTC tag 33723); when that
// fails, or the samples are over 1 GiB, the file is written without them. The effort 0-9 sets
// deflate's level 1-9 (0 and 1 both give 1; default 6, zlib's own).

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <tiffio.h>
#include <unistd.h>

#include "formats/FormatRows.h"
#include "formats/WriterSupport.h"
#include "imaging/MetadataEdit.h"

namespace {

constexpr std::size_t kMaxEmbedBytes = std::size_t{1} << 30;

// The file libtiff writes through, and the reason of its first failed write; or, with pMemory,
// the bytes in memory and the offset libtiff is at.
struct TiffTarget {
    int fd;
    FailReason reason = FailReason::None;
    std::vector<std::uint8_t>* pMemory = nullptr;
    std::size_t nAt = 0;
};

tmsize_t ReadNothing(thandle_t, void*, tmsize_t)
{
    return -1;
}

tmsize_t WriteToFd(thandle_t handle, void* pData, tmsize_t nSize)
{
    auto* pTarget = static_cast<TiffTarget*>(handle);
    if (pTarget->pMemory != nullptr) {
        std::vector<std::uint8_t>& vecMemory = *pTarget->pMemory;
        try {
            if (vecMemory.size() < pTarget->nAt + std::size_t(nSize))
                vecMemory.resize(pTarget->nAt + std::size_t(nSize));
        } catch (const std::bad_alloc&) {
            if (pTarget->reason == FailReason::None)
                pTarget->reason = FailReason::NoMemory;
            return -1;
        }
        std::memcpy(vecMemory.data() + pTarget->nAt, pData, std::size_t(nSize));
        pTarget->nAt += std::size_t(nSize);
        return nSize;
    }
    const FailReason reason = WriteAllToFd(pTarget->fd, pData, std::size_t(nSize));
    if (reason != FailReason::None) {
        if (pTarget->reason == FailReason::None)
            pTarget->reason = reason;
        return -1;
    }
    return nSize;
}

toff_t SeekFd(thandle_t handle, toff_t nOffset, int nWhence)
{
    auto* pTarget = static_cast<TiffTarget*>(handle);
    if (pTarget->pMemory != nullptr) {
        const std::size_t nBase = nWhence == SEEK_SET ? 0
            : nWhence == SEEK_CUR                     ? pTarget->nAt
                                                      : pTarget->pMemory->size();
        pTarget->nAt = nBase + std::size_t(nOffset);
        return toff_t(pTarget->nAt);
    }
    const off_t nAt = ::lseek(static_cast<TiffTarget*>(handle)->fd, off_t(nOffset), nWhence);
    return nAt < 0 ? toff_t(-1) : toff_t(nAt);
}

int KeepFdOpen(thandle_t)
{
    return 0;  // the caller owns fd
}

toff_t SizeOfFd(thandle_t handle)
{
    if (const auto* pTarget = static_cast<TiffTarget*>(handle); pTarget->pMemory != nullptr)
        return toff_t(pTarget->pMemory->size());
    struct stat st {};
    if (::fstat(static_cast<TiffTarget*>(handle)->fd, &st) != 0)
        return 0;
    return toff_t(st.st_size);
}

int MapNothing(thandle_t, void**, toff_t*)
{
    return 0;
}

void UnmapNothing(thandle_t, void*, toff_t) {}

int QuietHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;  // handled: nothing is printed
}

struct TiffCloser {
    void operator()(TIFF* pTiff) const noexcept { TIFFClose(pTiff); }
};
struct TiffOptionsFreer {
    void operator()(TIFFOpenOptions* pOptions) const noexcept { TIFFOpenOptionsFree(pOptions); }
};

bool SetTags(TIFF* pTiff, const Picture& picture, const WriteOptions& options, int nDepth)
{
    const Channels channels = picture.GetChannels();
    const int nChannels = ChannelCount(channels);
    bool bOk = TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(picture.Width())) == 1
        && TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, std::uint32_t(picture.Height())) == 1
        && TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(nDepth)) == 1
        && TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(nChannels)) == 1
        && TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC,
               IsGrey(channels) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB)
            == 1
        && TIFFSetField(pTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1
        && TIFFSetField(pTiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1;
    if (bOk && HasAlpha(channels)) {
        const std::uint16_t nExtra = EXTRASAMPLE_UNASSALPHA;
        bOk = TIFFSetField(pTiff, TIFFTAG_EXTRASAMPLES, 1, &nExtra) == 1;
    }
    switch (options.tiffCompression) {
    case WriteOptions::TiffCompression::Deflate:
        bOk = bOk && TIFFSetField(pTiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) == 1
            && TIFFSetField(pTiff, TIFFTAG_ZIPQUALITY, std::max(1, EffortOf(options, 6))) == 1
            && TIFFSetField(pTiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
        break;
    case WriteOptions::TiffCompression::Lzw:
        bOk = bOk && TIFFSetField(pTiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1
            && TIFFSetField(pTiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
        break;
    case WriteOptions::TiffCompression::None:
        bOk = bOk && TIFFSetField(pTiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1;
        break;
    }
    bOk = bOk && TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(pTiff, 0)) == 1;
    const std::vector<std::uint8_t>& vecIcc = options.profile.vecIcc;
    if (bOk && !vecIcc.empty())
        bOk = TIFFSetField(pTiff, TIFFTAG_ICCPROFILE, std::uint32_t(vecIcc.size()), vecIcc.data())
            == 1;
    const std::vector<std::uint8_t>& vecXmp = options.metadata.vecXmp;
    if (bOk && !vecXmp.empty())
        bOk = TIFFSetField(pTiff, TIFFTAG_XMLPACKET, std::uint32_t(vecXmp.size()), vecXmp.data())
            == 1;
    return bOk;
}

}  // namespace

FailReason WriteTiffPicture(const Picture& picture, const WriteOptions& options, int fd) noexcept
{
    try {
        const int nDepth
            = options.nDepth == 8 || options.nDepth == 16 ? options.nDepth : picture.Depth();
        std::vector<std::uint8_t> vecRow(std::size_t(picture.Width())
            * std::size_t(ChannelCount(picture.GetChannels())) * std::size_t(nDepth / 8));

        std::unique_ptr<TIFFOpenOptions, TiffOptionsFreer> pOpenOptions(TIFFOpenOptionsAlloc());
        if (!pOpenOptions)
            return FailReason::NoMemory;
        TIFFOpenOptionsSetErrorHandlerExtR(pOpenOptions.get(), QuietHandler, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(pOpenOptions.get(), QuietHandler, nullptr);
        TiffTarget target{fd};
        const std::size_t nRawBytes = picture.Shape().RowBytes() / std::size_t(picture.Depth() / 8)
            * std::size_t(nDepth / 8) * std::size_t(picture.Height());
        // Exiv2 rewrites the file in memory, two copies besides this one: only for pictures of
        // at most kMaxEmbedBytes of samples (and never BigTIFF, which it does not write).
        const PictureMetadata& metadata = options.metadata;
        std::vector<std::uint8_t> vecMemory;
        if ((!metadata.vecExif.empty() || !metadata.vecIptc.empty()) && nRawBytes <= kMaxEmbedBytes)
            target.pMemory = &vecMemory;
        const char* pszMode = nRawBytes > (std::size_t{3} << 30) ? "w8" : "w";
        std::unique_ptr<TIFF, TiffCloser> pTiff(
            TIFFClientOpenExt("picture", pszMode, &target, ReadNothing, WriteToFd, SeekFd,
                KeepFdOpen, SizeOfFd, MapNothing, UnmapNothing, pOpenOptions.get()));
        if (!pTiff)
            return target.reason != FailReason::None ? target.reason : FailReason::NoMemory;
        if (!SetTags(pTiff.get(), picture, options, nDepth))
            return FailReason::NoMemory;
        for (int y = 0; y < picture.Height(); ++y) {
            // Always a copy: the predictor works on the row it is given, in place.
            SamplesAtDepth(picture, y, nDepth, vecRow.data());
            if (TIFFWriteScanline(pTiff.get(), vecRow.data(), std::uint32_t(y), 0) != 1)
                return target.reason != FailReason::None ? target.reason : FailReason::WriteError;
        }
        if (TIFFFlush(pTiff.get()) != 1 || target.reason != FailReason::None)
            return target.reason != FailReason::None ? target.reason : FailReason::WriteError;
        if (target.pMemory == nullptr)
            return FailReason::None;
        pTiff.reset();
        if (target.reason != FailReason::None)
            return target.reason;
        (void)EmbedTiffMetadata(vecMemory, metadata.vecExif, metadata.vecIptc);
        return WriteAllToFd(fd, vecMemory.data(), vecMemory.size());
    } catch (const std::bad_alloc&) {
        return FailReason::NoMemory;
    }
}
