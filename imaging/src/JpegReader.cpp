// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/JpegReader.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <jerror.h>
#include <jpeglib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/ColourConversion.h"
#include "imaging/MetadataEdit.h"
#include "imaging/Orientation.h"
#include "imaging/PictureSink.h"
#include "imaging/Resampler.h"
#include "store/UniqueFd.h"

namespace {

constexpr std::size_t kInputBytes = 64 * 1024;

// ---- Input from a file descriptor ---------------------------------------------------------------

struct FdSource {
    jpeg_source_mgr pub;
    int fd;
    JOCTET* pBuffer;
    bool bStarted;
};

void InitSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<FdSource*>(cinfo->src)->bStarted = false;
}

boolean FillInput(j_decompress_ptr cinfo)
{
    auto* pSrc = reinterpret_cast<FdSource*>(cinfo->src);
    ssize_t nRead = 0;
    do {
        nRead = ::read(pSrc->fd, pSrc->pBuffer, kInputBytes);
    } while (nRead < 0 && errno == EINTR);
    if (nRead < 0)
        ERREXIT(cinfo, JERR_FILE_READ);
    if (nRead == 0) {
        if (!pSrc->bStarted)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);  // ends the decode as damaged (see EmitMessage)
        pSrc->pBuffer[0] = 0xFF;
        pSrc->pBuffer[1] = JPEG_EOI;
        nRead = 2;
    }
    pSrc->pub.next_input_byte = pSrc->pBuffer;
    pSrc->pub.bytes_in_buffer = static_cast<std::size_t>(nRead);
    pSrc->bStarted = true;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long nSkip)
{
    jpeg_source_mgr* pSrc = cinfo->src;
    while (nSkip > static_cast<long>(pSrc->bytes_in_buffer)) {
        nSkip -= static_cast<long>(pSrc->bytes_in_buffer);
        (void)FillInput(cinfo);
    }
    if (nSkip > 0) {
        pSrc->next_input_byte += nSkip;
        pSrc->bytes_in_buffer -= static_cast<std::size_t>(nSkip);
    }
}

void TermSource(j_decompress_ptr /*cinfo*/) {}

// ---- Large blocks -------------------------------------------------------------------------------

// libjpeg takes its large blocks through jpeg_get_large and jpeg_free_large, which a program may
// supply in place of the library's own (plain malloc and free); these below do. The largest, a
// multi-scan file's coefficients (up to about 100 MiB for one photograph), are mapped on their
// own with huge pages where the system has them, and the largest freed is kept for the next
// picture: libjpeg clears them itself, so a fresh mapping would only cost page faults and the
// system's clearing of every page once more.
//
// Every block starts with a header that holds its capacity; the header keeps malloc's alignment
// for what follows it (libjpeg aligns its objects further itself).
struct alignas(std::max_align_t) BlockHeader {
    std::size_t nCapacity;  // the bytes after the header
};

// Blocks from this size on are mapped and kept: a progressive file's coefficients from about a
// megapixel and a half on. The smaller ones (a few pixel rows) come from malloc.
constexpr std::size_t kMappedFrom = std::size_t{4} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t nBytes, std::size_t nUnit) noexcept
{
    return (nBytes + nUnit - 1) / nUnit * nUnit;
}

// A block of at least nBytes: mapped from kMappedFrom on, else from malloc. Null when there is no
// memory.
BlockHeader* NewBlock(std::size_t nBytes) noexcept
{
    if (nBytes < kMappedFrom) {
        auto* pBlock = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + nBytes));
        if (pBlock != nullptr)
            pBlock->nCapacity = nBytes;
        return pBlock;
    }
    if (nBytes > std::numeric_limits<std::size_t>::max() - sizeof(BlockHeader) - kHugePage)
        return nullptr;
    const std::size_t nMapped = RoundUp(sizeof(BlockHeader) + nBytes, kHugePage);
    void* pMapped
        = ::mmap(nullptr, nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMapped == MAP_FAILED)
        return nullptr;
    (void)::madvise(pMapped, nMapped, MADV_HUGEPAGE);  // where the system does not, small pages
    auto* pBlock = static_cast<BlockHeader*>(pMapped);
    pBlock->nCapacity = nMapped - sizeof(BlockHeader);
    return pBlock;
}

void FreeBlock(BlockHeader* pBlock) noexcept
{
    if (pBlock == nullptr)
        return;
    if (pBlock->nCapacity < kMappedFrom)
        std::free(pBlock);
    else
        (void)::munmap(pBlock, sizeof(BlockHeader) + pBlock->nCapacity);
}

// The one large block kept for the next picture, whichever thread decodes it.
class CKeptBlock {
public:
    CKeptBlock() = default;
    ~CKeptBlock() { Release(); }
    CKeptBlock(const CKeptBlock&) = delete;
    CKeptBlock& operator=(const CKeptBlock&) = delete;

    // The kept block when it holds nBytes, else nullptr (and a kept block too small for a mapped
    // request is let go: the new block takes its place when it is freed).
    BlockHeader* Take(std::size_t nBytes) noexcept
    {
        if (nBytes < kMappedFrom)
            return nullptr;
        BlockHeader* pTooSmall = nullptr;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pBlock == nullptr)
                return nullptr;
            if (m_pBlock->nCapacity >= nBytes)
                return FitTo(std::exchange(m_pBlock, nullptr), nBytes);
            pTooSmall = std::exchange(m_pBlock, nullptr);
        }
        FreeBlock(pTooSmall);
        return nullptr;
    }
    // Keeps the larger of a mapped block and the block kept so far, and frees the other.
    void Give(BlockHeader* pBlock) noexcept
    {
        if (pBlock->nCapacity >= kMappedFrom) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pBlock == nullptr || m_pBlock->nCapacity < pBlock->nCapacity)
                std::swap(m_pBlock, pBlock);
        }
        FreeBlock(pBlock);
    }
    void Release() noexcept
    {
        BlockHeader* pBlock = nullptr;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            pBlock = std::exchange(m_pBlock, nullptr);
        }
        FreeBlock(pBlock);
    }

private:
    // The block with its pages past nBytes handed back to the system (they come back, cleared,
    // when a larger picture touches them), so that a picture holds no more than it needs.
    static BlockHeader* FitTo(BlockHeader* pBlock, std::size_t nBytes) noexcept
    {
        const std::size_t nMapped = sizeof(BlockHeader) + pBlock->nCapacity;
        const std::size_t nNeeded = RoundUp(sizeof(BlockHeader) + nBytes, kHugePage);
        if (nNeeded < nMapped)
            (void)::madvise(
                reinterpret_cast<char*>(pBlock) + nNeeded, nMapped - nNeeded, MADV_DONTNEED);
        return pBlock;
    }

    std::mutex m_mutex;
    BlockHeader* m_pBlock = nullptr;
};

CKeptBlock g_kept;

// ---- The EXIF block -----------------------------------------------------------------------------

// What the APP1 reader keeps between markers (through client_data): the first EXIF block's
// orientation. Other APP1 blocks (XMP and the like) and any later EXIF block are skipped, so a
// file of many blocks costs no more memory than one.
struct ExifCatch {
    int nOrientation;
    bool bSeen;
    JOCTET* pBuffer;  // one marker's payload, taken from the decoder's pool when first needed
    std::vector<std::uint8_t>* pExif;  // receives the block's TIFF structure when given
    std::vector<std::uint8_t>* pXmp;  // receives the first XMP packet when given
    bool bHeaderDone;  // the markers before the first scan are read: nothing more is caught
};

constexpr std::size_t kExifHeaderBytes = 6;  // "Exif\0\0"
constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL
constexpr std::size_t kXmpHeaderBytes = sizeof kXmpHeader;
constexpr std::size_t kMaxMarkerPayload = 0xFFFF - 2;

int NextByte(j_decompress_ptr cinfo)
{
    jpeg_source_mgr* pSrc = cinfo->src;
    if (pSrc->bytes_in_buffer == 0)
        (void)(*pSrc->fill_input_buffer)(cinfo);  // never suspends: ends or fails instead
    --pSrc->bytes_in_buffer;
    return *pSrc->next_input_byte++;
}

boolean ReadApp1(j_decompress_ptr cinfo)
{
    auto* pCatch = static_cast<ExifCatch*>(cinfo->client_data);
    long nLeft = NextByte(cinfo) << 8;
    nLeft += NextByte(cinfo);
    nLeft -= 2;
    if (nLeft <= 0)
        return TRUE;
    const bool bWantXmp = pCatch->pXmp != nullptr && pCatch->pXmp->empty() && !pCatch->bHeaderDone;
    if (pCatch->bSeen && !bWantXmp) {
        (*cinfo->src->skip_input_data)(cinfo, nLeft);
        return TRUE;
    }
    if (pCatch->pBuffer == nullptr)
        pCatch->pBuffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kMaxMarkerPayload));
    const auto nBytes = static_cast<std::size_t>(nLeft);
    std::size_t nHave = 0;
    for (; nHave < std::min(nBytes, std::max(kExifHeaderBytes, kXmpHeaderBytes)); ++nHave)
        pCatch->pBuffer[nHave] = static_cast<JOCTET>(NextByte(cinfo));
    static constexpr JOCTET kExif[kExifHeaderBytes] = {'E', 'x', 'i', 'f', 0, 0};
    if (bWantXmp && nHave == kXmpHeaderBytes
        && std::memcmp(pCatch->pBuffer, kXmpHeader, kXmpHeaderBytes) == 0) {
        for (; nHave < nBytes; ++nHave)
            pCatch->pBuffer[nHave] = static_cast<JOCTET>(NextByte(cinfo));
        try {
            pCatch->pXmp->assign(pCatch->pBuffer + kXmpHeaderBytes, pCatch->pBuffer + nBytes);
        } catch (const std::bad_alloc&) {
            pCatch->pXmp->clear();  // the packet is lost for want of memory; the pixels are not
        }
        return TRUE;
    }
    if (pCatch->bSeen || nHave < kExifHeaderBytes
        || std::memcmp(pCatch->pBuffer, kExif, kExifHeaderBytes) != 0) {
        if (nBytes > nHave)
            (*cinfo->src->skip_input_data)(cinfo, static_cast<long>(nBytes - nHave));
        return TRUE;
    }
    for (; nHave < nBytes; ++nHave)
        pCatch->pBuffer[nHave] = static_cast<JOCTET>(NextByte(cinfo));
    pCatch->bSeen = true;
    pCatch->nOrientation = ExifOrientation(pCatch->pBuffer, nBytes);
    if (pCatch->pExif != nullptr) {
        try {
            pCatch->pExif->assign(pCatch->pBuffer + kExifHeaderBytes, pCatch->pBuffer + nBytes);
        } catch (const std::bad_alloc&) {
            pCatch->pExif->clear();  // the block is lost for want of memory; the pixels are not
        }
    }
    return TRUE;
}

// ---- Errors, warnings and the scan limit --------------------------------------------------------

struct ErrorState {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    DecodeStatus status;
    int nMaxScans;
};

[[noreturn]] void Fail(j_common_ptr cinfo, DecodeStatus status)
{
    auto* pErr = reinterpret_cast<ErrorState*>(cinfo->err);
    pErr->status = status;
    std::longjmp(pErr->jump, 1);
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    switch (cinfo->err->msg_code) {
    case JERR_OUT_OF_MEMORY:
        Fail(cinfo, DecodeStatus::NoMemory);
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
        Fail(cinfo, DecodeStatus::TooLarge);
    default:
        Fail(cinfo, DecodeStatus::Damaged);
    }
}

// Warnings about damaged data end the decode; those that lose no pixels are passed over. Nothing
// is printed.
void EmitMessage(j_common_ptr cinfo, int nLevel)
{
    if (nLevel >= 0)
        return;  // trace messages
    switch (cinfo->err->msg_code) {
    case JWRN_EXTRANEOUS_DATA:  // stray bytes before a marker
    case JWRN_JFIF_MAJOR:  // an unknown JFIF revision
    case JWRN_ADOBE_XFORM:  // an unknown Adobe colour transform code
    case JWRN_BOGUS_ICC:  // a broken colour profile: the picture is read without it
        return;
    default:
        Fail(cinfo, DecodeStatus::Damaged);
    }
}

struct Progress {
    jpeg_progress_mgr pub;
    int nMaxScans;
};

void OnProgress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    const auto* pProgress = reinterpret_cast<Progress*>(cinfo->progress);
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > pProgress->nMaxScans)
        Fail(cinfo, DecodeStatus::Damaged);
}

// ---- The decode ---------------------------------------------------------------------------------

// What libjpeg keeps for the whole picture: a progressive (or otherwise multi-scan) file holds
// every DCT coefficient, 128 bytes per 8 x 8 block of each component.
std::size_t DecoderBytes(j_decompress_ptr cinfo)
{
    if (!jpeg_has_multiple_scans(cinfo))
        return 0;
    const auto nMaxH = static_cast<std::size_t>(cinfo->max_h_samp_factor);
    const auto nMaxV = static_cast<std::size_t>(cinfo->max_v_samp_factor);
    const std::size_t nMcuCols = (cinfo->image_width + 8 * nMaxH - 1) / (8 * nMaxH);
    const std::size_t nMcuRows = (cinfo->image_height + 8 * nMaxV - 1) / (8 * nMaxV);
    std::size_t nBlocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info& comp = cinfo->comp_info[i];
        nBlocks += nMcuCols * static_cast<std::size_t>(comp.h_samp_factor) * nMcuRows
            * static_cast<std::size_t>(comp.v_samp_factor);
    }
    return nBlocks * sizeof(JBLOCK);
}

// Four CMYK bytes per pixel (as Adobe writes them: inverted) to red, green, blue (bBgr: blue,
// green, red).
void CmykToRgb(const JSAMPLE* pIn, std::uint8_t* pOut, JDIMENSION nWidth, bool bBgr)
{
    const int nFirst = bBgr ? 2 : 0;
    for (JDIMENSION x = 0; x < nWidth; ++x, pIn += 4, pOut += 3) {
        const int k = pIn[3];
        pOut[0] = static_cast<std::uint8_t>(k * pIn[nFirst] / 255);
        pOut[1] = static_cast<std::uint8_t>(k * pIn[1] / 255);
        pOut[2] = static_cast<std::uint8_t>(k * pIn[2 - nFirst] / 255);
    }
}

// A CMYK picture's rows through its own ICC profile: libjpeg gives an Adobe file's samples as
// stored, inverted (full value = no ink), and the converter takes 0 as no ink, so each row is
// turned back in libjpeg's own row first. bBgr swaps red and blue afterwards.
void CmykThroughProfile(const CCmykToSrgb& converter, JSAMPLE* pIn, std::uint8_t* pOut,
    JDIMENSION nWidth, bool bBgr) noexcept
{
    for (std::size_t i = 0; i < std::size_t{nWidth} * 4; ++i)
        pIn[i] = static_cast<JSAMPLE>(255 - pIn[i]);
    converter.ConvertRow(pIn, pOut, static_cast<int>(nWidth));
    if (bBgr) {
        for (JDIMENSION x = 0; x < nWidth; ++x)
            std::swap(pOut[3 * x], pOut[3 * x + 2]);
    }
}

// A sink's refusal as the decode's status.
DecodeStatus StatusOf(FailReason reason)
{
    switch (reason) {
    case FailReason::None:
        return DecodeStatus::Ok;
    case FailReason::TooLarge:
        return DecodeStatus::TooLarge;
    case FailReason::NoMemory:
        return DecodeStatus::NoMemory;
    case FailReason::MixedScale:
        return DecodeStatus::MixedScale;
    case FailReason::TooSmall:
        return DecodeStatus::TooSmall;
    default:
        return DecodeStatus::Damaged;
    }
}

ReadLimits ReadLimitsOf(const DecodeLimits& limits)
{
    ReadLimits read;
    read.nMaxSide = limits.nMaxSide;
    read.nMaxPixels = limits.nMaxPixels;
    read.nMaxBytes = limits.nMaxBytes;
    read.pStop = limits.pStop;
    return read;
}

// What the decode hands over besides the rows: the row order of its channels, and where the EXIF
// block and the ICC profile go (null: not wanted).
struct DecodeRequest {
    bool bBgr = false;  // blue, green, red instead of red, green, blue
    ExifCatch* pCatch = nullptr;
    std::vector<std::uint8_t>* pIcc = nullptr;
    // Where the Photoshop resources of the APP13 segments go, one after the other (null: not
    // wanted).
    std::vector<std::uint8_t>* pPhotoshop = nullptr;
    // Given, the decoder's scale 1 / N (1, 2, 4 or 8) for a picture of the header's extents: the
    // rows then come at that scale, in the DCT's own reduction.
    int (*pScaleFor)(void* pContext, int nWidth, int nHeight) = nullptr;
    void* pScaleContext = nullptr;
};

// Whether every component's DC coefficients are complete in the scans read so far (a progressive
// file's first scans; libjpeg notes per coefficient the bits still to come, -1 before any).
bool DcComplete(const jpeg_decompress_struct& cinfo)
{
    for (int i = 0; i < cinfo.num_components; ++i)
        if (cinfo.coef_bits[i][0] != 0)
            return false;
    return true;
}

// Makes the decoder read from fd, hand APP1 blocks to ReadApp1 when pCatch is given, and stop
// after nMaxScans scans. May leave by longjmp (no memory).
void SetUp(jpeg_decompress_struct& cinfo, int fd, int nMaxScans, ExifCatch* pCatch,
    bool bKeepIcc = false, bool bKeepPhotoshop = false)
{
    auto* pSrc = static_cast<FdSource*>((*cinfo.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, sizeof(FdSource)));
    pSrc->pub.init_source = InitSource;
    pSrc->pub.fill_input_buffer = FillInput;
    pSrc->pub.skip_input_data = SkipInput;
    pSrc->pub.resync_to_restart = jpeg_resync_to_restart;
    pSrc->pub.term_source = TermSource;
    pSrc->pub.bytes_in_buffer = 0;
    pSrc->pub.next_input_byte = nullptr;
    pSrc->fd = fd;
    pSrc->pBuffer = static_cast<JOCTET*>((*cinfo.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, kInputBytes));
    pSrc->bStarted = false;
    cinfo.src = &pSrc->pub;

    auto* pProgress = static_cast<Progress*>((*cinfo.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, sizeof(Progress)));
    pProgress->pub.progress_monitor = OnProgress;
    pProgress->nMaxScans = nMaxScans;
    cinfo.progress = &pProgress->pub;

    if (pCatch != nullptr) {
        cinfo.client_data = pCatch;
        jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 1, ReadApp1);
    }
    if (bKeepIcc)
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    if (bKeepPhotoshop)
        jpeg_save_markers(&cinfo, JPEG_APP0 + 13, 0xFFFF);
}

constexpr char kPhotoshopPrefix[] = "Photoshop 3.0";  // with its terminating zero: 14 bytes

// The Photoshop resources of every APP13 segment the header read, one after the other.
void KeepPhotoshop(j_decompress_ptr cinfo, std::vector<std::uint8_t>& vecOut) noexcept
{
    try {
        for (jpeg_saved_marker_ptr p = cinfo->marker_list; p != nullptr; p = p->next) {
            if (p->marker == JPEG_APP0 + 13 && p->data_length > sizeof kPhotoshopPrefix
                && std::memcmp(p->data, kPhotoshopPrefix, sizeof kPhotoshopPrefix) == 0)
                vecOut.insert(
                    vecOut.end(), p->data + sizeof kPhotoshopPrefix, p->data + p->data_length);
        }
    } catch (const std::bad_alloc&) {
        vecOut.clear();  // lost for want of memory; the pixels are not
    }
}

// What a CMYK picture's rows need, held by the caller of Decode (which an error leaves by
// longjmp): its profile's bytes and the converter made of them.
struct CmykColour {
    std::vector<std::uint8_t> vecIcc;
    std::unique_ptr<CCmykToSrgb> pConverter;  // null: the plain formula
};

// The decode proper. Holds no object with a destructor, since an error leaves it by longjmp.
DecodeStatus Decode(jpeg_decompress_struct& cinfo, ErrorState& err, int fd,
    const DecodeLimits& limits, IPictureSink& sink, const DecodeRequest& request, CmykColour& cmyk)
{
    if (setjmp(err.jump) != 0)
        return err.status;
    jpeg_create_decompress(&cinfo);

    ExifCatch* pCatch = request.pCatch;
    // The profile's markers are kept always: a CMYK picture's rows go through its profile.
    SetUp(cinfo, fd, limits.nMaxScans, pCatch, true, request.pPhotoshop != nullptr);
    (void)jpeg_read_header(&cinfo, TRUE);
    if (request.pPhotoshop != nullptr)
        KeepPhotoshop(&cinfo, *request.pPhotoshop);
    if (pCatch != nullptr)
        pCatch->bSeen = pCatch->bHeaderDone
            = true;  // the header decides, as for ReadJpegOrientation: none between scans

    const long long nWidth = cinfo.image_width;
    const long long nHeight = cinfo.image_height;
    if (nWidth == 0 || nHeight == 0)
        return DecodeStatus::Damaged;
    if (nWidth > limits.nMaxSide || nHeight > limits.nMaxSide
        || nWidth * nHeight > limits.nMaxPixels)
        return DecodeStatus::TooLarge;

    const bool bCmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = bCmyk ? JCS_CMYK : request.bBgr ? JCS_EXT_BGR : JCS_EXT_RGB;
    cinfo.dct_method = JDCT_ISLOW;

    // The profile from the markers the header read, before any row: a sink that takes only the
    // header has it too.
    if (request.pIcc != nullptr || bCmyk) {
        JOCTET* pIcc = nullptr;
        unsigned int nIcc = 0;
        if (jpeg_read_icc_profile(&cinfo, &pIcc, &nIcc) != 0 && pIcc != nullptr) {
            try {
                if (request.pIcc != nullptr)
                    request.pIcc->assign(pIcc, pIcc + nIcc);
                if (bCmyk)
                    cmyk.vecIcc.assign(pIcc, pIcc + nIcc);
            } catch (const std::bad_alloc&) {
                // lost for want of memory; the pixels are not (a CMYK picture's by the formula)
                if (request.pIcc != nullptr)
                    request.pIcc->clear();
                cmyk.vecIcc.clear();
            }
            std::free(pIcc);
        }
    }
    PictureShape shape{static_cast<int>(nWidth), static_cast<int>(nHeight), Channels::Rgb, 8};
    if (request.pScaleFor != nullptr) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = static_cast<unsigned int>(request.pScaleFor(
            request.pScaleContext, static_cast<int>(nWidth), static_cast<int>(nHeight)));
        jpeg_calc_output_dimensions(&cinfo);
        shape.nWidth = static_cast<int>(cinfo.output_width);
        shape.nHeight = static_cast<int>(cinfo.output_height);
    }
    // At 1/8 each block's one output pixel is its DC coefficient alone: a progressive file is
    // read only until its DC scans are complete (in buffered-image mode, without the smoothing
    // that guesses missing coefficients), then output; its later scans are not read at all.
    // Those pixels are the whole decode's, except where libjpeg makes a subsampled component's
    // 2 x 2 pixels of a block (4:2:0 chroma) from its first AC coefficients too: that colour is
    // flat over the block.
    const bool bDcOnly
        = request.pScaleFor != nullptr && cinfo.scale_denom == 8 && cinfo.progressive_mode;
    if (bDcOnly) {
        cinfo.buffered_image = TRUE;
        cinfo.do_block_smoothing = FALSE;
    }
    const DecodeStatus begun
        = StatusOf(sink.Begin(shape, DecoderBytes(&cinfo), ReadLimitsOf(limits)));
    if (begun != DecodeStatus::Ok)
        return begun;

    // A CMYK profile that cannot be used leaves the rows to the plain formula, as without one.
    if (!cmyk.vecIcc.empty()) {
        cmyk.pConverter.reset(new (std::nothrow) CCmykToSrgb(cmyk.vecIcc, 8));
        if (cmyk.pConverter != nullptr && cmyk.pConverter->Outcome() != ColourOutcome::Converted)
            cmyk.pConverter.reset();
    }
    const CCmykToSrgb* pConverter = cmyk.pConverter.get();

    (void)jpeg_start_decompress(&cinfo);
    if (bDcOnly) {
        for (;;) {
            const int nConsumed = jpeg_consume_input(&cinfo);
            if (nConsumed == JPEG_SUSPENDED)
                return DecodeStatus::Damaged;  // never from this source; no endless loop either
            if (nConsumed == JPEG_REACHED_EOI
                || (nConsumed == JPEG_SCAN_COMPLETED && DcComplete(cinfo)))
                break;
        }
        (void)jpeg_start_output(&cinfo, cinfo.input_scan_number);
    }
    JSAMPARRAY pCmykRow = bCmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                              JPOOL_IMAGE, cinfo.output_width * 4, 1)
                                : nullptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        if (limits.pStop != nullptr && limits.pStop->load(std::memory_order_relaxed))
            return DecodeStatus::Damaged;
        std::uint8_t* pRow = sink.NextRow();
        JSAMPROW row = bCmyk ? pCmykRow[0] : pRow;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            return DecodeStatus::Damaged;
        if (pConverter != nullptr)
            CmykThroughProfile(*pConverter, pCmykRow[0], pRow, cinfo.output_width, request.bBgr);
        else if (bCmyk)
            CmykToRgb(pCmykRow[0], pRow, cinfo.output_width, request.bBgr);
        sink.RowDone();
    }
    if (!bDcOnly)
        (void)jpeg_finish_decompress(&cinfo);  // else the scans after the DC's are not read
    return DecodeStatus::Ok;
}

// Reads the markers up to the first scan, catching the EXIF block on the way. Holds no object with
// a destructor, since an error leaves it by longjmp; a damaged header keeps what was caught.
void ReadHeader(jpeg_decompress_struct& cinfo, ErrorState& err, int fd, ExifCatch& exif)
{
    if (setjmp(err.jump) != 0)
        return;
    jpeg_create_decompress(&cinfo);
    SetUp(cinfo, fd, DecodeLimits{}.nMaxScans, &exif);
    (void)jpeg_read_header(&cinfo, TRUE);
}

// Rows into one whole bitmap, bottom-up.
class BitmapSink final : public IPictureSink {
public:
    FailReason Begin(const PictureShape& shape, std::size_t nDecoderBytes,
        const ReadLimits& limits) noexcept override
    {
        const std::size_t nBytes = Bitmap::StrideFor(static_cast<std::uint32_t>(shape.nWidth))
            * static_cast<std::size_t>(shape.nHeight);
        if (nBytes > limits.nMaxBytes || nDecoderBytes > limits.nMaxBytes - nBytes)
            return FailReason::TooLarge;
        m_pBitmap = Bitmap::Create(shape.nWidth, shape.nHeight);
        m_nNext = shape.nHeight - 1;
        return m_pBitmap ? FailReason::None : FailReason::NoMemory;
    }
    std::uint8_t* NextRow() noexcept override { return m_pBitmap->Row(m_nNext); }
    void RowDone() noexcept override { --m_nNext; }

    std::unique_ptr<Bitmap> Take() { return std::move(m_pBitmap); }

private:
    std::unique_ptr<Bitmap> m_pBitmap;
    int m_nNext = 0;
};

// A caller's row sink behind the picture sink the decoder takes.
class RowSinkAdapter final : public IPictureSink {
public:
    RowSinkAdapter(IRowSink& sink, const DecodeLimits& limits) : m_sink(sink), m_limits(limits) {}

    FailReason Begin(const PictureShape& shape, std::size_t nDecoderBytes,
        const ReadLimits& /*limits*/) noexcept override
    {
        return DecodeFailReason(m_sink.Begin(shape.nWidth, shape.nHeight, nDecoderBytes, m_limits));
    }
    std::uint8_t* NextRow() noexcept override { return m_sink.NextRow(); }
    void RowDone() noexcept override { m_sink.RowDone(); }

private:
    IRowSink& m_sink;
    const DecodeLimits& m_limits;
};

// Rows reduced as they arrive.
class ShrinkSink final : public IPictureSink {
public:
    // pCatch, when given, holds the orientation the picture is turned upright by once the header
    // has been read.
    ShrinkSink(int nWidth, int nHeight, SizeMode mode, int nPercent, const ExifCatch* pCatch)
        : m_nWidth(nWidth), m_nHeight(nHeight), m_mode(mode), m_nPercent(nPercent), m_pCatch(pCatch)
    {
    }

    // The fast road's scale for a picture of nWidth x nHeight (stored): the smallest of 1/8, 1/4
    // and 1/2 whose scaled picture is still at least twice the target on each side, else 1. The
    // target is fixed here from the full extents, so that it is the exact road's.
    static int ScaleFor(void* pContext, int nWidth, int nHeight)
    {
        auto& sink = *static_cast<ShrinkSink*>(pContext);
        const int nOrientation = sink.Orientation();
        const bool bSwap = nOrientation >= kOrientTranspose;
        int nDstW = 0;
        int nDstH = 0;
        TargetExtents(bSwap ? nHeight : nWidth, bSwap ? nWidth : nHeight, sink.m_nWidth,
            sink.m_nHeight, sink.m_mode, sink.m_nPercent, nDstW, nDstH);
        sink.m_bFixed = true;
        sink.m_nFixedW = nDstW;
        sink.m_nFixedH = nDstH;
        const long long nStoredDstW = bSwap ? nDstH : nDstW;
        const long long nStoredDstH = bSwap ? nDstW : nDstH;
        if (nDstW <= 0 || nDstH <= 0)
            return 1;
        for (const int nDenom : {8, 4, 2}) {
            const long long nScaledW = (nWidth + nDenom - 1) / nDenom;
            const long long nScaledH = (nHeight + nDenom - 1) / nDenom;
            if (nScaledW >= 2 * nStoredDstW && nScaledH >= 2 * nStoredDstH)
                return nDenom;
        }
        return 1;
    }

    FailReason Begin(const PictureShape& shape, std::size_t nDecoderBytes,
        const ReadLimits& limits) noexcept override
    {
        const int nWidth = shape.nWidth;
        const int nHeight = shape.nHeight;
        const int nOrientation = Orientation();
        const bool bSwap = nOrientation >= kOrientTranspose;
        const int nUpW = bSwap ? nHeight : nWidth;
        const int nUpH = bSwap ? nWidth : nHeight;
        int nDstW = m_nFixedW;
        int nDstH = m_nFixedH;
        if (!m_bFixed)
            TargetExtents(nUpW, nUpH, m_nWidth, m_nHeight, m_mode, m_nPercent, nDstW, nDstH);
        if (nDstW > nUpW || nDstH > nUpH) {
            m_bEnlarge = true;  // ends the decode here: the caller loads the whole picture
            return FailReason::MixedScale;
        }
        // The target, and at most one source row per target row plus one in the band.
        const std::size_t nRow = shape.RowBytes();
        const std::size_t nBand = nDstH > 0 ? static_cast<std::size_t>(nHeight / nDstH) + 2 : 1;
        const std::size_t nBytes
            = Bitmap::StrideFor(static_cast<std::uint32_t>(nDstW)) * static_cast<std::size_t>(nDstH)
            + Bitmap::StrideFor(static_cast<std::uint32_t>(nWidth)) * nBand;
        if (nBytes > limits.nMaxBytes || nDecoderBytes > limits.nMaxBytes - nBytes)
            return FailReason::TooLarge;
        (void)nRow;
        m_bNoPixels = nDstW == 0 || nDstH == 0;
        m_pShrinker = CRowShrinker::CreateTurned(nWidth, nHeight, nOrientation, nDstW, nDstH);
        return m_pShrinker ? FailReason::None : FailReason::NoMemory;
    }
    std::uint8_t* NextRow() noexcept override { return m_pShrinker->NextRow(); }
    void RowDone() noexcept override { m_pShrinker->RowDone(); }

    [[nodiscard]] bool Enlarges() const { return m_bEnlarge; }
    [[nodiscard]] int Orientation() const
    {
        const int n = m_pCatch != nullptr ? m_pCatch->nOrientation : kOrientNormal;
        return n >= kOrientNormal && n <= kOrientRotate270 ? n : kOrientNormal;
    }
    // Every row came, but the target has no pixel on a side.
    [[nodiscard]] bool NoPixels() const
    {
        return m_bNoPixels && m_pShrinker && m_pShrinker->Complete();
    }
    std::unique_ptr<Picture> Take() { return m_pShrinker ? m_pShrinker->Finish() : nullptr; }

private:
    int m_nWidth;
    int m_nHeight;
    SizeMode m_mode;
    float m_nPercent;
    const ExifCatch* m_pCatch;
    bool m_bFixed = false;  // the target was fixed from the full extents (ScaleFor)
    int m_nFixedW = 0;
    int m_nFixedH = 0;
    bool m_bEnlarge = false;
    bool m_bNoPixels = false;
    std::unique_ptr<CRowShrinker> m_pShrinker;
};

// The decode of fd into sink as request asks.
DecodeStatus DecodeInto(
    int fd, const DecodeLimits& limits, IPictureSink& sink, const DecodeRequest& request)
{
    jpeg_decompress_struct cinfo{};
    ErrorState err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.status = DecodeStatus::Ok;
    CmykColour cmyk;
    const DecodeStatus status = Decode(cinfo, err, fd, limits, sink, request, cmyk);
    jpeg_destroy_decompress(&cinfo);
    return status;
}

}  // namespace

const char* DecodeStatusText(DecodeStatus status) noexcept
{
    switch (status) {
    case DecodeStatus::Ok:
        return "";
    case DecodeStatus::NotPicture:
        return "not a picture";
    case DecodeStatus::Damaged:
        return "damaged picture";
    case DecodeStatus::TooLarge:
        return "too large";
    case DecodeStatus::NoMemory:
        return "out of memory";
    case DecodeStatus::MixedScale:
        return "cannot enlarge one side and reduce the other";
    case DecodeStatus::TooSmall:
        return FailReasonText(FailReason::TooSmall);
    }
    return "";
}

FailReason DecodeFailReason(DecodeStatus status) noexcept
{
    switch (status) {
    case DecodeStatus::Ok:
        return FailReason::None;
    case DecodeStatus::NotPicture:
        return FailReason::NotPicture;
    case DecodeStatus::TooLarge:
        return FailReason::TooLarge;
    case DecodeStatus::NoMemory:
        return FailReason::NoMemory;
    case DecodeStatus::MixedScale:
        return FailReason::MixedScale;
    case DecodeStatus::TooSmall:
        return FailReason::TooSmall;
    case DecodeStatus::Damaged:
        break;
    }
    return FailReason::Damaged;
}

bool LooksLikeJpeg(const std::uint8_t* pBytes, std::size_t nBytes) noexcept
{
    return pBytes != nullptr && nBytes >= 3 && pBytes[0] == 0xFF && pBytes[1] == 0xD8
        && pBytes[2] == 0xFF;
}

DecodeStatus DecodeJpeg(int fd, const DecodeLimits& limits, IRowSink& sink) noexcept
{
    RowSinkAdapter adapter(sink, limits);
    DecodeRequest request;
    request.bBgr = true;
    return DecodeInto(fd, limits, adapter, request);
}

ReadOutcome ReadJpeg(int fd, const ReadLimits& limits, IPictureSink& sink) noexcept
{
    ReadOutcome outcome;
    DecodeLimits decode;
    decode.nMaxSide = limits.nMaxSide;
    decode.nMaxPixels = limits.nMaxPixels;
    decode.nMaxBytes = limits.nMaxBytes;
    decode.pStop = limits.pStop;
    ExifCatch exif{
        kOrientNormal, false, nullptr, &outcome.metadata.vecExif, &outcome.metadata.vecXmp, false};
    DecodeRequest request;
    request.pCatch = &exif;
    request.pIcc = &outcome.profile.vecIcc;
    std::vector<std::uint8_t> vecPhotoshop;
    request.pPhotoshop = &vecPhotoshop;
    const DecodeStatus status = DecodeInto(fd, decode, sink, request);
    outcome.reason = DecodeFailReason(status);
    outcome.nOrientation = exif.nOrientation;
    outcome.metadata.vecIptc = IptcFromPhotoshop(vecPhotoshop);
    return outcome;
}

std::unique_ptr<Bitmap> LoadJpeg(
    int fd, const DecodeLimits& limits, DecodeStatus& status, int* pOrientation) noexcept
{
    BitmapSink sink;
    ExifCatch exif{kOrientNormal, false, nullptr, nullptr, nullptr, false};
    DecodeRequest request;
    request.bBgr = true;
    request.pCatch = pOrientation != nullptr ? &exif : nullptr;
    status = DecodeInto(fd, limits, sink, request);
    if (pOrientation != nullptr)
        *pOrientation = exif.nOrientation;
    return status == DecodeStatus::Ok ? sink.Take() : nullptr;
}

int ReadJpegOrientation(int fd) noexcept
{
    jpeg_decompress_struct cinfo{};
    ErrorState err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    ExifCatch exif{kOrientNormal, false, nullptr, nullptr, nullptr, false};
    ReadHeader(cinfo, err, fd, exif);
    jpeg_destroy_decompress(&cinfo);
    return exif.nOrientation;
}

int ReadJpegOrientation(const char* pszPath) noexcept
{
    if (pszPath == nullptr)
        return kOrientNormal;
    const CUniqueFd fd(::open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return kOrientNormal;
    std::uint8_t magic[3] = {};
    if (::pread(fd.Get(), magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic)
        || !LooksLikeJpeg(magic, sizeof magic))
        return kOrientNormal;
    return ReadJpegOrientation(fd.Get());
}

std::vector<std::uint8_t> ReadJpegExif(const char* pszPath) noexcept
{
    std::vector<std::uint8_t> vecExif;
    if (pszPath == nullptr)
        return vecExif;
    const CUniqueFd fd(::open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return vecExif;
    std::uint8_t magic[3] = {};
    if (::pread(fd.Get(), magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic)
        || !LooksLikeJpeg(magic, sizeof magic))
        return vecExif;
    jpeg_decompress_struct cinfo{};
    ErrorState err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    ExifCatch exif{kOrientNormal, false, nullptr, &vecExif, nullptr, false};
    ReadHeader(cinfo, err, fd.Get(), exif);
    jpeg_destroy_decompress(&cinfo);
    return vecExif;
}

std::unique_ptr<Picture> LoadAndScaleJpeg(const char* pszPath, int nWidth, int nHeight,
    SizeMode mode, int nPercent, const DecodeLimits& limits, DecodeStatus& status, bool bOrient,
    bool bFast) noexcept
{
    status = DecodeStatus::NotPicture;
    if (pszPath == nullptr)
        return nullptr;
    const CUniqueFd fd(::open(pszPath, O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return nullptr;
    // The file's EXIF block and ICC profile go with the resized picture, as the loader's do; its
    // orientation turns it only with bOrient.
    ColourProfile profile;
    PictureMetadata metadata;
    ExifCatch exif{kOrientNormal, false, nullptr, &metadata.vecExif, &metadata.vecXmp, false};
    DecodeRequest request;
    request.pCatch = &exif;
    request.pIcc = &profile.vecIcc;
    ShrinkSink shrink(nWidth, nHeight, mode, nPercent, bOrient ? &exif : nullptr);
    if (bFast) {
        request.pScaleFor = ShrinkSink::ScaleFor;
        request.pScaleContext = &shrink;
    }
    status = DecodeInto(fd.Get(), limits, shrink, request);
    if (status != DecodeStatus::Ok && !shrink.Enlarges())
        return nullptr;
    if (!shrink.Enlarges()) {
        if (shrink.NoPixels()) {
            status = DecodeStatus::TooSmall;
            return nullptr;
        }
        auto pTarget = shrink.Take();
        if (!pTarget) {
            status = DecodeStatus::Damaged;  // fewer rows than the header promised
            return nullptr;
        }
        pTarget->profile = std::move(profile);
        pTarget->metadata = std::move(metadata);
        return pTarget;
    }
    // An enlargement (or a request that widens one side and lowers the other) needs the whole
    // picture: decode it again from the start.
    if (::lseek(fd.Get(), 0, SEEK_SET) != 0) {
        status = DecodeStatus::NotPicture;
        return nullptr;
    }
    CWholePictureSink whole;
    exif.pBuffer = nullptr;  // the first decoder's pool is gone; its block was kept already
    status = DecodeInto(fd.Get(), limits, whole, request);
    std::unique_ptr<Picture> pSource = status == DecodeStatus::Ok ? whole.Take() : nullptr;
    if (!pSource) {
        if (status == DecodeStatus::Ok)
            status = DecodeStatus::Damaged;
        return nullptr;
    }
    if (!TurnUpright(pSource, exif.nOrientation)) {
        status = DecodeStatus::NoMemory;
        return nullptr;
    }
    int nDstW = 0;
    int nDstH = 0;
    TargetExtents(
        pSource->Width(), pSource->Height(), nWidth, nHeight, mode, nPercent, nDstW, nDstH);
    if (nDstW == 0 || nDstH == 0) {
        status = DecodeStatus::TooSmall;
        return nullptr;
    }
    auto pTarget = ScalePicture(*pSource, nWidth, nHeight, mode, nPercent);
    if (pTarget) {
        pTarget->profile = std::move(profile);
        pTarget->metadata = std::move(metadata);
    } else {
        const bool bMixed = (pSource->Width() > nDstW && pSource->Height() < nDstH)
            || (pSource->Width() < nDstW && pSource->Height() > nDstH);
        status = bMixed ? DecodeStatus::MixedScale : DecodeStatus::NoMemory;
    }
    return pTarget;
}

void ReleaseJpegMemory() noexcept
{
    g_kept.Release();
}

extern "C" void* jpeg_get_large(j_common_ptr /*cinfo*/, std::size_t nBytes)
{
    BlockHeader* pBlock = g_kept.Take(nBytes);
    if (pBlock == nullptr)
        pBlock = NewBlock(nBytes);
    return pBlock != nullptr ? pBlock + 1 : nullptr;  // none: libjpeg fails the decode
}

extern "C" void jpeg_free_large(j_common_ptr /*cinfo*/, void* pObject, std::size_t /*nBytes*/)
{
    if (pObject != nullptr)
        g_kept.Give(static_cast<BlockHeader*>(pObject) - 1);
}
