// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG row's writer: a JFIF file with libjpeg's defaults for RGB input (or grey input for a
// grey picture) at the options' quality, with the chroma subsampling, progressive scans and
// optimised coding the options ask for, and the ICC profile and EXIF block when given. Rows go to
// the compressor straight from the picture.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "formats/FormatRows.h"
#include "formats/JpegCompress.h"
#include "formats/WriterSupport.h"
#include "imaging/MetadataEdit.h"
#include "imaging/PictureSamples.h"

namespace {

constexpr std::size_t kOutputBytes = 64 * 1024;

// The error manager with a way back: libjpeg hands error_exit the address of mgr, which is the
// address of the whole record.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char szMessage[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnFatal(j_common_ptr pInfo)
{
    auto* pError = reinterpret_cast<JpegError*>(pInfo->err);
    (*pInfo->err->format_message)(pInfo, pError->szMessage);
    std::longjmp(pError->jump, 1);
}

void OnMessage(j_common_ptr) {}  // warnings are not shown anywhere

// Output to a file descriptor through a buffer of the compressor's pool.
struct FdDestination {
    jpeg_destination_mgr pub;
    int fd;
    JOCTET* pBuffer;
    FailReason reason;  // of the first failed write
};

void InitDestination(j_compress_ptr cinfo)
{
    auto* pDest = reinterpret_cast<FdDestination*>(cinfo->dest);
    pDest->pub.next_output_byte = pDest->pBuffer;
    pDest->pub.free_in_buffer = kOutputBytes;
}

boolean EmptyOutput(j_compress_ptr cinfo)
{
    auto* pDest = reinterpret_cast<FdDestination*>(cinfo->dest);
    pDest->reason = WriteAllToFd(pDest->fd, pDest->pBuffer, kOutputBytes);
    if (pDest->reason != FailReason::None)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    pDest->pub.next_output_byte = pDest->pBuffer;
    pDest->pub.free_in_buffer = kOutputBytes;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* pDest = reinterpret_cast<FdDestination*>(cinfo->dest);
    const std::size_t nBytes = kOutputBytes - pDest->pub.free_in_buffer;
    pDest->reason = WriteAllToFd(pDest->fd, pDest->pBuffer, nBytes);
    if (pDest->reason != FailReason::None)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

// The picture with the compressor's input shape: 8-bit grey or RGB.
struct Input {
    const Picture* pPicture = nullptr;
    std::unique_ptr<Picture> pConverted;
};

// The marker segments of the file's profile and metadata (EXIF, XMP, ICC over as many APP2 as it
// needs, IPTC), written after the frame's header.
void WriteMarkers(jpeg_compress_struct& cinfo, const std::vector<JpegSegment>& segments)
{
    for (const JpegSegment& segment : segments)
        jpeg_write_marker(&cinfo, segment.nMarker, segment.vecPayload.data(),
            static_cast<unsigned int>(segment.vecPayload.size()));
}

// Compresses the whole picture to fd. False when libjpeg raised an error (a failed write's
// reason is in the destination). longjmp skips destructors, so this frame holds only trivially
// destructible locals; the caller owns cinfo (zeroed, so destroying it is always safe).
bool Compress(jpeg_compress_struct& cinfo, JpegError& error, FdDestination*& pDest, int fd,
    const Picture& picture, const WriteOptions& options, const std::vector<JpegSegment>& segments)
{
    if (setjmp(error.jump) != 0)
        return false;
    jpeg_create_compress(&cinfo);  // inside the frame: even creating can fail
    pDest = static_cast<FdDestination*>((*cinfo.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, sizeof(FdDestination)));
    pDest->pub.init_destination = InitDestination;
    pDest->pub.empty_output_buffer = EmptyOutput;
    pDest->pub.term_destination = TermDestination;
    pDest->fd = fd;
    pDest->reason = FailReason::None;
    pDest->pBuffer = static_cast<JOCTET*>((*cinfo.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, kOutputBytes));
    cinfo.dest = &pDest->pub;

    const bool bGrey = picture.GetChannels() == Channels::Grey;
    cinfo.image_width = static_cast<JDIMENSION>(picture.Width());
    cinfo.image_height = static_cast<JDIMENSION>(picture.Height());
    cinfo.input_components = bGrey ? 1 : 3;
    cinfo.in_color_space = bGrey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.nQuality, TRUE);
    if (!bGrey && (options.nChroma == 444 || options.nChroma == 422)) {
        cinfo.comp_info[0].h_samp_factor = options.nChroma == 444 ? 1 : 2;
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    if (options.bJpegOptimize)
        cinfo.optimize_coding = TRUE;
    if (options.bJpegProgressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    WriteMarkers(cinfo, segments);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The compressor only reads the rows it is given.
        JSAMPROW row = const_cast<JSAMPROW>(picture.Row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

FailReason CompressJpeg(
    const Picture& picture, const WriteOptions& options, int fd, std::string* pMessage) noexcept
{
    if (picture.Width() <= 0 || picture.Height() <= 0)
        return FailReason::TooSmall;
    if (options.nQuality < 0 || options.nQuality > 100)
        return FailReason::WriteError;  // no quality of the scale: nothing is compressed
    try {
        Input input;
        input.pPicture = &picture;
        const bool bDirect = picture.Depth() == 8
            && (picture.GetChannels() == Channels::Rgb || picture.GetChannels() == Channels::Grey);
        if (!bDirect) {
            input.pConverted = picture.GetChannels() == Channels::GreyAlpha && picture.Depth() == 8
                ? LayOnBackground(picture, options.nBackground)
                : ToRgb8(picture, options.nBackground);
            if (!input.pConverted)
                return FailReason::NoMemory;
            input.pPicture = input.pConverted.get();
        }
        JpegError error{};
        jpeg_compress_struct cinfo{};
        cinfo.err = jpeg_std_error(&error.mgr);
        error.mgr.error_exit = OnFatal;
        error.mgr.output_message = OnMessage;
        FdDestination* pDest = nullptr;
        errno = 0;
        const std::vector<JpegSegment> segments
            = JpegMetadataSegments(options.metadata, options.profile.vecIcc);
        const bool bDone = Compress(cinfo, error, pDest, fd, *input.pPicture, options, segments);
        FailReason reason = FailReason::None;
        if (!bDone) {
            const bool bWrite = pDest != nullptr && pDest->reason != FailReason::None;
            reason = bWrite                                ? pDest->reason
                : error.mgr.msg_code == JERR_OUT_OF_MEMORY ? FailReason::NoMemory
                                                           : FailReason::WriteError;
            if (pMessage != nullptr)
                *pMessage = error.szMessage;
        }
        // An unfinished image cannot be finished: destroying abandons it.
        jpeg_destroy_compress(&cinfo);
        return reason;
    } catch (const std::bad_alloc&) {
        return FailReason::NoMemory;
    }
}

FailReason WriteJpeg(const Picture& picture, const WriteOptions& options, int fd) noexcept
{
    return CompressJpeg(picture, options, fd, nullptr);
}
