#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <new>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "DibLayout.h"
#include "PictureFile.h"
#include "imaging/DibFile.h"

namespace {

// The error manager with a way back: libjpeg hands error_exit the address of mgr, which is the
// address of the whole record.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char szMessage[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegFatal(j_common_ptr pInfo)
{
    auto* pError = reinterpret_cast<JpegError*>(pInfo->err);
    (*pInfo->err->format_message)(pInfo, pError->szMessage);
    std::longjmp(pError->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}  // warnings are not shown anywhere

// Compresses the whole picture into pFile. False when libjpeg raised an error (its text is in
// error.szMessage) or the rows could not be converted (the text is in *pErrorText); the caller
// then abandons the compressor. longjmp skips destructors, so this frame holds only trivially
// destructible locals; the caller owns cinfo (zeroed, so destroying it is always safe) and the
// file.
bool Compress(jpeg_compress_struct& cinfo, JpegError& error, std::FILE* pFile,
    const DibLayout& layout, const PackedDib& dib, int nQuality, std::string* pErrorText)
{
    if (setjmp(error.jump) != 0)
        return false;
    jpeg_create_compress(&cinfo);  // inside the frame: even creating can fail
    jpeg_stdio_dest(&cinfo, pFile);
    cinfo.image_width = static_cast<JDIMENSION>(layout.nWidth);
    cinfo.image_height = static_cast<JDIMENSION>(layout.nHeight);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, nQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const auto nRowBytes = static_cast<JDIMENSION>(3 * layout.nWidth);
    JSAMPARRAY ppRows = (*cinfo.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, nRowBytes, cinfo.image_height);
    if (CDibFile().DibToRgbRows(dib, static_cast<int>(nRowBytes), ppRows, pErrorText) == 0)
        return false;
    jpeg_write_scanlines(&cinfo, ppRows, cinfo.image_height);
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

int CDibFile::SaveJpeg(const PackedDib& dib, int nQuality, const char* pszPath,
    std::string* pErrorText, FailReason* pReason) const
{
    FailReason unused = FailReason::None;
    FailReason& reason = pReason != nullptr ? *pReason : unused;
    reason = FailReason::WriteError;
    if (pErrorText == nullptr)
        return 0;
    try {
        pErrorText->clear();
        if (nQuality < 0 || nQuality > 100 || dib.Empty() || pszPath == nullptr
            || *pszPath == '\0') {
            *pErrorText = kInvalidInput;
            return 0;
        }
        // Checked before any file exists: a zero extent (libjpeg writes no empty picture), a bit
        // count that cannot be converted, a block too short for its rows.
        DibLayout layout;
        if (const DibCheck check = ReadDibLayout(dib, layout); check != DibCheck::Ok) {
            *pErrorText = DibCheckText(check);
            reason = dib.Width() <= 0 || dib.Height() <= 0 ? FailReason::TooSmall
                                                           : FailReason::WriteError;
            return 0;
        }

        CReplaceFile file;
        if (!file.Open(pszPath, PictureReplaceOptions())) {
            *pErrorText = std::string("Cannot open ") + pszPath;
            reason = FailReasonFromErrno(file.Error());
            return 0;
        }
        JpegError error{};
        jpeg_compress_struct cinfo{};
        cinfo.err = jpeg_std_error(&error.mgr);
        error.mgr.error_exit = OnJpegFatal;
        error.mgr.output_message = OnJpegMessage;
        errno = 0;
        const bool bCompressed
            = Compress(cinfo, error, file.Stream(), layout, dib, nQuality, pErrorText);
        if (!bCompressed)
            reason = FailReasonFromErrno(errno);
        const bool bPlaced = bCompressed && file.Commit();
        if (bCompressed && !bPlaced)
            reason = FailReasonFromErrno(file.Error());
        // An unfinished image cannot be finished: destroying abandons it, and the file's
        // destructor drops what was written.
        jpeg_destroy_compress(&cinfo);
        if (!bCompressed && pErrorText->empty())
            *pErrorText = error.szMessage;
        else if (bCompressed && !bPlaced)
            *pErrorText = std::string("Cannot write ") + pszPath;
        if (!pErrorText->empty())
            return 0;
        reason = FailReason::None;
        return 1;
    } catch (const std::bad_alloc&) {
        reason = FailReason::NoMemory;
        return 0;
    }
}
