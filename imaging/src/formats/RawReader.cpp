// SPDX-License-Identifier: GPL-3.0-or-later
// The camera RAW row of the table of formats, through LibRaw (its thread-safe build). The
// camera's own JPEG preview is taken when the file carries one at least half the raw picture's
// size (decoded by the program's JPEG reader from memory); otherwise the raw data is developed
// (camera white balance, sRGB, 16 bits). Either way the rows are the stored ones and the raw's
// turn is reported as its EXIF orientation. A file LibRaw finds no known camera's data in fails
// as UnknownCamera.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <libraw/libraw.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats/FormatRows.h"
#include "formats/ReaderInput.h"
#include "imaging/JpegReader.h"

namespace {

// LibRaw with the last step of its development opened up: the curve its picture output applies
// (made from the developed picture's histogram, as LibRaw makes it for its memory picture), so
// the developed pixels go through it straight into the sink's rows, without LibRaw's copy of the
// whole finished picture.
class CLibRaw final : public LibRaw {
public:
    CLibRaw() : LibRaw(LIBRAW_OPTIONS_NONE) {}

    // Sets imgdata.color.curve as LibRaw's picture output sets it: its gamma, with the white
    // point where the brightest auto_bright_thr of the pixels begin (unless the highlight mode
    // or the settings keep the brightness as it is).
    void MakeOutputCurve()
    {
        const int(*pHistogram)[LIBRAW_HISTOGRAM_SIZE] = libraw_internal_data.output_data.histogram;
        if (pHistogram == nullptr)
            return;
        const libraw_output_params_t& params = imgdata.params;
        int nBrightest = int(imgdata.sizes.width * imgdata.sizes.height * params.auto_bright_thr);
        if (libraw_internal_data.internal_output_params.fuji_width != 0)
            nBrightest /= 2;
        int nWhite = LIBRAW_HISTOGRAM_SIZE;
        if (!((params.highlight & ~2) || params.no_auto_bright)) {
            nWhite = 0;
            for (int c = 0; c < imgdata.idata.colors; ++c) {
                int nValue = LIBRAW_HISTOGRAM_SIZE;
                for (int nTotal = 0; --nValue > 32;) {
                    nTotal += pHistogram[c][nValue];
                    if (nTotal > nBrightest)
                        break;
                }
                nWhite = std::max(nWhite, nValue);
            }
        }
        gamma_curve(params.gamm[0], params.gamm[1], 2, int((nWhite << 3) / params.bright));
    }
};

struct RawState {
    bool bDamage = false;
    bool bNoMemory = false;
    const ReadLimits* pLimits = nullptr;  // whose stop flag ends the work at LibRaw's next step
};

// LibRaw's progress callback between the steps of unpacking and developing: non-zero cancels.
// True when LibRaw's colour filter pattern (two bits a pixel, 8 rows of 2 columns) repeats a
// 2 x 2 cell with one red, one blue and two greens on a diagonal (a second green may be colour 3).
bool IsBayerPattern(unsigned nFilters) noexcept
{
    const unsigned nCell = nFilters & 0xFFu;
    if (nFilters != nCell * 0x01010101u)
        return false;
    const unsigned a = nCell & 3u;  // row 0, column 0
    const unsigned b = (nCell >> 2) & 3u;  // row 0, column 1
    const unsigned c = (nCell >> 4) & 3u;  // row 1, column 0
    const unsigned d = (nCell >> 6) & 3u;  // row 1, column 1
    const auto green = [](unsigned n) { return n == 1 || n == 3; };
    const auto redAndBlue
        = [](unsigned m, unsigned n) { return (m == 0 && n == 2) || (m == 2 && n == 0); };
    return (green(a) && green(d) && redAndBlue(b, c)) || (green(b) && green(c) && redAndBlue(a, d));
}

int OnProgress(void* pUser, enum LibRaw_progress /*stage*/, int /*nIteration*/, int /*nExpected*/)
{
    const RawState& state = *static_cast<const RawState*>(pUser);
    return state.pLimits != nullptr && StopAsked(*state.pLimits) ? 1 : 0;
}

void OnDataError(void* pUser, const char*, const int)
{
    static_cast<RawState*>(pUser)->bDamage = true;
}

void OnMemoryError(void* pUser, const char*, const char*)
{
    static_cast<RawState*>(pUser)->bNoMemory = true;
}

FailReason FromLibRaw(int nError) noexcept
{
    switch (nError) {
    case LIBRAW_SUCCESS:
        return FailReason::None;
    case LIBRAW_FILE_UNSUPPORTED:
        return FailReason::UnknownCamera;
    case LIBRAW_NOT_IMPLEMENTED:
        return FailReason::Unsupported;
    case LIBRAW_UNSUFFICIENT_MEMORY:
        return FailReason::NoMemory;
    case LIBRAW_TOO_BIG:
    case LIBRAW_MEMPOOL_OVERFLOW:
        return FailReason::TooLarge;
    default:
        return FailReason::Damaged;
    }
}

// LibRaw's turn of the stored picture as the EXIF value.
int OrientationOfFlip(int nFlip) noexcept
{
    switch (nFlip) {
    case 3:
        return kOrientRotate180;
    case 5:
        return kOrientRotate270;
    case 6:
        return kOrientRotate90;
    default:
        return kOrientNormal;
    }
}

// Takes the JPEG decoder's rows (blue, green, red) into the picture sink as RGB, once the
// preview's size has been found big enough.
class CPreviewSink final : public IRowSink {
public:
    CPreviewSink(IPictureSink& sink, const ReadLimits& limits, int nMinLongSide) noexcept
        : m_sink(sink), m_limits(limits), m_nMinLongSide(nMinLongSide)
    {
    }

    DecodeStatus Begin(
        int nWidth, int nHeight, std::size_t nDecoderBytes, const DecodeLimits&) noexcept override
    {
        if (std::max(nWidth, nHeight) < m_nMinLongSide) {
            m_bTooSmall = true;
            return DecodeStatus::NotPicture;  // stops the decode: the raw is developed instead
        }
        m_shape = PictureShape{nWidth, nHeight, Channels::Rgb, 8};
        m_reason = m_sink.Begin(m_shape, nDecoderBytes, m_limits);
        if (m_reason != FailReason::None)
            return m_reason == FailReason::NoMemory ? DecodeStatus::NoMemory
                                                    : DecodeStatus::TooLarge;
        try {
            m_vecRow.resize(m_shape.RowBytes());
        } catch (const std::bad_alloc&) {
            m_reason = FailReason::NoMemory;
            return DecodeStatus::NoMemory;
        }
        m_bBegun = true;
        return DecodeStatus::Ok;
    }
    std::uint8_t* NextRow() noexcept override { return m_vecRow.data(); }
    void RowDone() noexcept override
    {
        std::uint8_t* pOut = m_sink.NextRow();
        for (std::size_t i = 0; i + 2 < m_vecRow.size(); i += 3) {
            pOut[i] = m_vecRow[i + 2];
            pOut[i + 1] = m_vecRow[i + 1];
            pOut[i + 2] = m_vecRow[i];
        }
        m_sink.RowDone();
    }

    [[nodiscard]] bool TooSmall() const noexcept { return m_bTooSmall; }
    [[nodiscard]] bool Begun() const noexcept { return m_bBegun; }
    [[nodiscard]] FailReason SinkReason() const noexcept { return m_reason; }

private:
    IPictureSink& m_sink;
    const ReadLimits& m_limits;
    int m_nMinLongSide;
    PictureShape m_shape;
    std::vector<std::uint8_t> m_vecRow;
    FailReason m_reason = FailReason::None;
    bool m_bTooSmall = false;
    bool m_bBegun = false;
};

// Decodes the preview JPEG through the program's JPEG reader, which reads a file: the bytes go
// into an anonymous memory file first. Damaged when it started and failed; None when it made
// the picture; NotPicture when the preview is too small or not usable (the raw is developed).
FailReason DecodePreview(const std::uint8_t* pJpeg, std::size_t nJpeg, const ReadLimits& limits,
    int nMinLongSide, IPictureSink& sink) noexcept
{
    if (!LooksLikeJpeg(pJpeg, nJpeg))
        return FailReason::NotPicture;
    const int fd = ::memfd_create("raw-preview", MFD_CLOEXEC);
    if (fd < 0)
        return FailReason::NotPicture;
    std::size_t nDone = 0;
    while (nDone < nJpeg) {
        const ssize_t n = ::write(fd, pJpeg + nDone, nJpeg - nDone);
        if (n <= 0)
            break;
        nDone += static_cast<std::size_t>(n);
    }
    if (nDone != nJpeg || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return FailReason::NotPicture;
    }
    DecodeLimits jpegLimits;
    jpegLimits.nMaxSide = limits.nMaxSide;
    jpegLimits.nMaxPixels = limits.nMaxPixels;
    jpegLimits.nMaxBytes = limits.nMaxBytes;
    jpegLimits.pStop = limits.pStop;
    CPreviewSink previewSink(sink, limits, nMinLongSide);
    DecodeBegan(limits);
    const DecodeStatus status = DecodeJpeg(fd, jpegLimits, previewSink);
    ::close(fd);
    if (status == DecodeStatus::Ok)
        return FailReason::None;
    if (!previewSink.Begun())
        return previewSink.SinkReason() != FailReason::None ? previewSink.SinkReason()
                                                            : FailReason::NotPicture;
    return DecodeFailReason(status) == FailReason::None ? FailReason::Damaged
                                                        : DecodeFailReason(status);
}

// The start of the first JPEG stream in the file that is nLength bytes long: a start-of-image
// marker where the bytes nLength on end with an end-of-image marker (up to a few bytes of
// filler after it). Null for none.
const std::uint8_t* FindJpegOfLength(
    const std::vector<std::uint8_t>& vecFile, std::size_t nLength) noexcept
{
    if (nLength < 4 || nLength > vecFile.size())
        return nullptr;
    const std::uint8_t* pBegin = vecFile.data();
    const std::uint8_t* pLast = pBegin + (vecFile.size() - nLength);
    for (const std::uint8_t* p = pBegin; p <= pLast; ++p) {
        p = static_cast<const std::uint8_t*>(
            std::memchr(p, 0xFF, static_cast<std::size_t>(pLast - p) + 1));
        if (p == nullptr)
            return nullptr;
        if (p[1] != 0xD8 || p[2] != 0xFF)
            continue;
        for (std::size_t nTail = 2; nTail <= 8 && nTail <= nLength - 2; ++nTail)
            if (p[nLength - nTail] == 0xFF && p[nLength - nTail + 1] == 0xD9)
                return p;
    }
    return nullptr;
}

// True when a colour-filter pattern names only colours LibRaw 0.20 gives a place: the first four
// colours, or its two sets of complementary colours (3-5, and 1 with 3-5), each of them named.
// LibRaw looks another colour up in a table it never filled, so the picture is made of what that
// memory held.
bool PatternIsSound(const std::uint8_t* pPattern, std::size_t nLength) noexcept
{
    unsigned nColours = 0;
    unsigned nMask = 0;
    for (std::size_t i = 0; i < nLength; ++i) {
        if (pPattern[i] > 5)
            return false;
        if (nColours < 4 && (nMask & (1U << pPattern[i])) == 0) {
            ++nColours;
            nMask |= 1U << pPattern[i];
        }
    }
    std::uint8_t arrPlace[4] = {0, 1, 2, 3};
    if (nMask == 070)
        std::memcpy(arrPlace, "\003\004\005", 3);
    if (nMask == 072)
        std::memcpy(arrPlace, "\005\003\004\001", 4);
    for (std::size_t i = 0; i < nLength; ++i) {
        if (std::find(arrPlace, arrPlace + nColours, pPattern[i]) == arrPlace + nColours)
            return false;
    }
    return true;
}

// True when every entry of the TIFF structure's directories (the chain from the header and the
// sub-directories they name, at most 64 of them) has its values inside the file and every
// colour-filter pattern there is sound (PatternIsSound); true for a file of another structure.
// LibRaw 0.20 takes the values of an entry that lies past the end as they come, without looking
// whether the read came through: what it then finds (a DNG's colour-filter pattern, say) is
// whatever its memory held, and one file read twice came out two ways.
bool DirectoriesWithinFile(const std::vector<std::uint8_t>& vecFile) noexcept
{
    const std::size_t nSize = vecFile.size();
    if (nSize < 8
        || !(std::memcmp(vecFile.data(), "II*\0", 4) == 0
            || std::memcmp(vecFile.data(), "MM\0*", 4) == 0))
        return true;
    const bool bBig = vecFile[0] == 'M';
    const auto u16 = [&](std::size_t nAt) {
        const std::uint8_t* p = vecFile.data() + nAt;
        return static_cast<std::uint32_t>(bBig ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    };
    const auto u32 = [&](std::size_t nAt) {
        return bBig ? (u16(nAt) << 16) | u16(nAt + 2) : (u16(nAt + 2) << 16) | u16(nAt);
    };
    // The bytes of one value of each TIFF type (1-13); 0 for a type without a size.
    constexpr std::uint8_t arrTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    constexpr std::uint16_t kTagSubIfds = 0x14A;
    constexpr std::uint16_t kTagCfaPattern = 0x828E;
    std::vector<std::uint32_t> vecPending{u32(4)};
    std::vector<std::uint32_t> vecSeen;
    while (!vecPending.empty() && vecSeen.size() < 64) {
        const std::uint32_t nIfd = vecPending.back();
        vecPending.pop_back();
        if (nIfd == 0 || std::find(vecSeen.begin(), vecSeen.end(), nIfd) != vecSeen.end())
            continue;
        vecSeen.push_back(nIfd);
        if (std::size_t{nIfd} + 2 > nSize)
            return false;
        const std::size_t nEntries = u16(nIfd);
        if (nIfd + 2 + 12 * nEntries + 4 > nSize)
            return false;
        for (std::size_t i = 0; i < nEntries; ++i) {
            const std::size_t nAt = nIfd + 2 + 12 * i;
            const std::uint32_t nType = u16(nAt + 2);
            const std::uint64_t nBytes = std::uint64_t{u32(nAt + 4)}
                * (nType < sizeof arrTypeBytes ? arrTypeBytes[nType] : 0);
            const std::uint64_t nValueAt = nBytes <= 4 ? nAt + 8 : u32(nAt + 8);
            if (nValueAt + nBytes > nSize)
                return false;
            if (u16(nAt) == kTagCfaPattern && nType == 1
                && !PatternIsSound(vecFile.data() + nValueAt,
                    static_cast<std::size_t>(std::min<std::uint64_t>(nBytes, 36))))
                return false;
            if (u16(nAt) == kTagSubIfds && (nType == 4 || nType == 13)) {
                for (std::uint64_t n = 0; n < nBytes / 4 && vecPending.size() < 64; ++n)
                    vecPending.push_back(u32(static_cast<std::size_t>(nValueAt + 4 * n)));
            }
        }
        vecPending.push_back(u32(nIfd + 2 + 12 * nEntries));  // the next directory
    }
    return true;
}

// Waits for the child pid to end, at most nMilliseconds; true when it ended (and was reaped into
// nStatus). The end is seen the moment it comes, through a descriptor of the process; where the
// kernel has none, by looking every millisecond.
bool ChildEndsWithin(pid_t pid, int nMilliseconds, int& nStatus) noexcept
{
    const int nPidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (nPidFd >= 0) {
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
        int nReady = 0;
        for (;;) {
            const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now())
                                   .count();
            pollfd wait = {nPidFd, POLLIN, 0};
            nReady = ::poll(&wait, 1, static_cast<int>(std::max<long long>(0, nLeft)));
            if (nReady >= 0 || errno != EINTR)
                break;
        }
        ::close(nPidFd);
        return nReady > 0 && ::waitpid(pid, &nStatus, 0) == pid;
    }
    for (int nWaited = 0; ::waitpid(pid, &nStatus, WNOHANG) == 0; ++nWaited) {
        if (nWaited == nMilliseconds)
            return false;
        ::usleep(1000);
    }
    return true;
}

// LibRaw 0.20 reads out of bounds and crashes on some malformed directories while it identifies
// a file. It first identifies the file in a child process (a copy of this one, which shares the
// file's bytes until it writes): only when the child comes through is the file identified here.
// False when the child crashed, or took longer than ten seconds (it is ended). The child only
// identifies: it writes nothing and takes no lock another thread could hold (the C library's
// allocator is made usable in a child by fork itself).
bool IdentifiesSafely(std::vector<std::uint8_t>& vecFile) noexcept
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return true;  // no child to be had: identify here, as without the check
    if (pid == 0) {
        // Every signal at its default action: a crash ends this child alone, without the
        // parent's handlers (the cleanup that removes the scratch files the parent's writers are
        // making, a sanitizer's report); it leaves no core file.
        for (int nSignal = 1; nSignal < NSIG; ++nSignal) {
            if (nSignal != SIGKILL && nSignal != SIGSTOP)
                ::signal(nSignal, SIG_DFL);
        }
        const rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Made as the reading will make it, so the child meets the same state.
        auto* pProbe = new (std::nothrow) CLibRaw;
        if (pProbe != nullptr) {
            RawState state;
            pProbe->set_dataerror_handler(OnDataError, &state);
            pProbe->set_memerror_handler(OnMemoryError, &state);
            pProbe->open_buffer(vecFile.data(), vecFile.size());
        }
        ::_exit(0);  // nothing is cleaned up: the process ends here
    }
    int nStatus = 0;
    if (!ChildEndsWithin(pid, 10'000, nStatus)) {  // ten seconds
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &nStatus, 0);
        return false;
    }
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

ReadOutcome ReadRawFile(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    ReadOutcome outcome;
    std::vector<std::uint8_t> vecFile;
    outcome.reason = ReadWholeInput(fd, limits.nMaxBytes, vecFile);
    if (outcome.reason != FailReason::None)
        return outcome;
    const auto pLibRaw = std::make_unique<CLibRaw>();
    libraw_data_t* const pRaw = &pLibRaw->imgdata;
    RawState state;
    state.pLimits = &limits;
    pLibRaw->set_dataerror_handler(OnDataError, &state);
    pLibRaw->set_memerror_handler(OnMemoryError, &state);
    pLibRaw->set_progress_handler(OnProgress, &state);
    libraw_output_params_t& params = pRaw->params;
    params.max_raw_memory_mb
        = static_cast<unsigned>(std::max<std::size_t>(1, limits.nMaxBytes >> 20));
    params.user_flip = 0;  // the stored rows; the turn is reported
    params.output_bps = 16;
    params.output_color = 1;  // sRGB
    params.use_camera_wb = 1;

    if (!DirectoriesWithinFile(vecFile) || !IdentifiesSafely(vecFile)) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    int nError = pLibRaw->open_buffer(vecFile.data(), vecFile.size());
    if (nError != LIBRAW_SUCCESS) {
        outcome.reason = FromLibRaw(nError);
        return outcome;
    }
    outcome.nOrientation = OrientationOfFlip(pRaw->sizes.flip);
    const int nWidth = pRaw->sizes.width;
    const int nHeight = pRaw->sizes.height;
    if (nWidth <= 0 || nHeight <= 0) {
        outcome.reason = FailReason::UnknownCamera;
        return outcome;
    }
    if (nWidth > limits.nMaxSide || nHeight > limits.nMaxSide
        || static_cast<long long>(nWidth) * nHeight > limits.nMaxPixels) {
        outcome.reason = FailReason::TooLarge;
        return outcome;
    }

    // The preview, when it is at least half the picture's size. LibRaw's own thumbnail unpacking
    // is not used (it writes past its buffer on some malformed files): the preview is found in
    // the file by the length LibRaw read for it, as a JPEG stream of exactly that many bytes.
    const int nMinLongSide = (std::max(nWidth, nHeight) + 1) / 2;
    if (std::max<int>(pRaw->thumbnail.twidth, pRaw->thumbnail.theight) >= nMinLongSide) {
        const std::uint8_t* pPreview = FindJpegOfLength(vecFile, pRaw->thumbnail.tlength);
        if (pPreview != nullptr) {
            const FailReason reason
                = DecodePreview(pPreview, pRaw->thumbnail.tlength, limits, nMinLongSide, sink);
            if (reason != FailReason::NotPicture) {
                outcome.reason = reason;
                return outcome;
            }
        }
    }

    // Developed from the raw data. What it takes besides the rows: the raw samples and LibRaw's
    // four-channel 16-bit picture, which goes through LibRaw's output curve into the rows.
    const std::size_t nRawPixels
        = static_cast<std::size_t>(pRaw->sizes.raw_width) * pRaw->sizes.raw_height;
    const std::size_t nPixels = static_cast<std::size_t>(nWidth) * nHeight;
    // No raw data is stored at less than one bit per pixel: a file much smaller claims more
    // than it holds.
    if (nRawPixels == 0 || vecFile.size() < nRawPixels / 8) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    const PictureShape shape{nWidth, nHeight, Channels::Rgb, 16};
    if (!shape.WithinLimits()) {
        outcome.reason = FailReason::TooLarge;
        return outcome;
    }
    const std::size_t nDecoderBytes = vecFile.size() + nRawPixels * 2 + nPixels * 8;
    outcome.reason = sink.Begin(shape, nDecoderBytes, limits);
    if (outcome.reason != FailReason::None)
        return outcome;
    DecodeBegan(limits);
    nError = pLibRaw->unpack();
    // LibRaw's default demosaic (AHD) assumes a Bayer pattern; on another three-colour pattern,
    // which only a damaged file has, it reads memory it never wrote, and the pixels would carry
    // whatever the heap held. Such a pattern is developed with VNG, which takes any pattern.
    if (pRaw->idata.filters > 1000 && !IsBayerPattern(pRaw->idata.filters))
        params.user_qual = 1;
    if (nError == LIBRAW_SUCCESS && !state.bDamage && !state.bNoMemory && !StopAsked(limits))
        nError = pLibRaw->dcraw_process();
    if (StopAsked(limits)) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    if (state.bNoMemory) {
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
    if (nError != LIBRAW_SUCCESS || state.bDamage) {
        outcome.reason = nError == LIBRAW_SUCCESS ? FailReason::Damaged : FromLibRaw(nError);
        if (outcome.reason == FailReason::UnknownCamera)
            outcome.reason = FailReason::Damaged;
        return outcome;
    }
    // The developed picture as LibRaw would hand it out: the stored rows (no turn), one or three
    // colours, 16 bits, the size it had when opened.
    int nOutWidth = 0;
    int nOutHeight = 0;
    int nColours = 0;
    int nBits = 0;
    pLibRaw->get_mem_image_format(&nOutWidth, &nOutHeight, &nColours, &nBits);
    const ushort(*pPixels)[4] = pRaw->image;
    if (pPixels == nullptr || pRaw->sizes.flip != 0 || nOutWidth != nWidth || nOutHeight != nHeight
        || nBits != 16 || (nColours != 3 && nColours != 1)) {
        outcome.reason = FailReason::Damaged;
        return outcome;
    }
    pLibRaw->MakeOutputCurve();
    const ushort* const pCurve = pRaw->color.curve;
    for (int y = 0; y < nHeight; ++y) {
        auto* pOut = reinterpret_cast<std::uint16_t*>(sink.NextRow());
        const ushort(*pIn)[4] = pPixels + static_cast<std::size_t>(y) * nWidth;
        if (nColours == 3) {
            for (int x = 0; x < nWidth; ++x, pOut += 3) {
                pOut[0] = pCurve[pIn[x][0]];
                pOut[1] = pCurve[pIn[x][1]];
                pOut[2] = pCurve[pIn[x][2]];
            }
        } else {
            for (int x = 0; x < nWidth; ++x, pOut += 3)
                pOut[0] = pOut[1] = pOut[2] = pCurve[pIn[x][0]];
        }
        sink.RowDone();
    }
    return outcome;
}

// The TIFF structure's first directory within the first bytes: its byte order and entries.
class CHeadDirectory {
public:
    CHeadDirectory(const std::uint8_t* pHead, std::size_t nHead) noexcept
        : m_pHead(pHead), m_nHead(nHead)
    {
        if (nHead < 8)
            return;
        m_bBig = pHead[0] == 'M';
        const std::uint32_t nIfd = U32(4);
        if (nIfd < 8 || nIfd + 2 > nHead)
            return;
        m_nIfd = nIfd;
        m_nEntries = U16(nIfd);
        m_bValid = true;
    }

    // The entry for nTag: its type, count and value offset (or place of its inline value).
    bool Find(std::uint16_t nTag, std::uint32_t& nCount, std::size_t& nValueAt) const noexcept
    {
        if (!m_bValid)
            return false;
        for (std::size_t i = 0; i < m_nEntries; ++i) {
            const std::size_t nAt = m_nIfd + 2 + 12 * i;
            if (nAt + 12 > m_nHead)
                return false;
            if (U16(nAt) != nTag)
                continue;
            nCount = U32(nAt + 4);
            nValueAt = nCount <= 4 ? nAt + 8 : U32(nAt + 8);
            return true;
        }
        return false;
    }

    // True when an ASCII entry's text starts with one of the names.
    bool TextStartsWith(std::uint16_t nTag, const char* const* ppNames) const noexcept
    {
        std::uint32_t nCount = 0;
        std::size_t nAt = 0;
        if (!Find(nTag, nCount, nAt) || nAt >= m_nHead)
            return false;
        const std::size_t nLength = std::min<std::size_t>(nCount, m_nHead - nAt);
        for (; *ppNames != nullptr; ++ppNames) {
            const std::size_t n = std::strlen(*ppNames);
            if (n <= nLength && std::memcmp(m_pHead + nAt, *ppNames, n) == 0)
                return true;
        }
        return false;
    }

    [[nodiscard]] std::uint32_t ValueOf(std::uint16_t nTag) const noexcept
    {
        std::uint32_t nCount = 0;
        std::size_t nAt = 0;
        if (!Find(nTag, nCount, nAt) || nAt + 4 > m_nHead)
            return 0;
        const std::uint16_t nType = U16(nAt - 6);
        return nType == 3 ? U16(nAt) : U32(nAt);
    }

private:
    [[nodiscard]] std::uint16_t U16(std::size_t nAt) const noexcept
    {
        const std::uint8_t* p = m_pHead + nAt;
        return static_cast<std::uint16_t>(m_bBig ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }
    [[nodiscard]] std::uint32_t U32(std::size_t nAt) const noexcept
    {
        const std::uint8_t* p = m_pHead + nAt;
        return m_bBig ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16)
                | (std::uint32_t{p[2]} << 8) | p[3]
                      : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16)
                | (std::uint32_t{p[1]} << 8) | p[0];
    }

    const std::uint8_t* m_pHead;
    std::size_t m_nHead;
    bool m_bBig = false;
    bool m_bValid = false;
    std::size_t m_nIfd = 0;
    std::size_t m_nEntries = 0;
};

constexpr const char* kRawMakers[] = {"NIKON", "SONY", "Canon", "OLYMPUS", "Panasonic", "PENTAX",
    "FUJIFILM", "LEICA", "SAMSUNG", "Hasselblad", "Phase One", "RICOH", nullptr};

constexpr std::uint16_t kTagNewSubfileType = 0xFE;
constexpr std::uint16_t kTagMake = 0x10F;
constexpr std::uint16_t kTagSubIfds = 0x14A;
constexpr std::uint16_t kTagDngVersion = 0xC612;
constexpr std::uint16_t kTagDngPrivateData = 0xC634;

}  // namespace

bool LooksLikeRaw(const std::uint8_t* pHead, std::size_t nHead) noexcept
{
    if (pHead == nullptr || nHead < 12)
        return false;
    if (std::memcmp(pHead, "IIRO", 4) == 0 || std::memcmp(pHead, "IIRS", 4) == 0
        || std::memcmp(pHead, "MMOR", 4) == 0 || std::memcmp(pHead, "IIU\0", 4) == 0)
        return true;
    if (std::memcmp(pHead + 4, "ftyp", 4) == 0 && std::memcmp(pHead + 8, "crx ", 4) == 0)
        return true;
    const bool bTiff = std::memcmp(pHead, "II*\0", 4) == 0 || std::memcmp(pHead, "MM\0*", 4) == 0;
    if (!bTiff)
        return false;
    if (pHead[8] == 'C' && pHead[9] == 'R')
        return true;
    const CHeadDirectory ifd0(pHead, nHead);
    std::uint32_t nCount = 0;
    std::size_t nAt = 0;
    if (ifd0.Find(kTagDngVersion, nCount, nAt))
        return true;
    // A camera maker's file whose first directory is a preview with the raw data elsewhere,
    // not a full picture the maker's camera saved as plain TIFF.
    return ifd0.TextStartsWith(kTagMake, kRawMakers)
        && (ifd0.Find(kTagSubIfds, nCount, nAt) || ifd0.Find(kTagDngPrivateData, nCount, nAt)
            || ifd0.ValueOf(kTagNewSubfileType) == 1);
}

ReadOutcome ReadRaw(int fd, const ReadLimits& limits, IPictureSink& sink)
{
    try {
        const CQuietLibraryOutput quiet;
        return ReadRawFile(fd, limits, sink);
    } catch (const std::bad_alloc&) {
        ReadOutcome outcome;
        outcome.reason = FailReason::NoMemory;
        return outcome;
    }
}
