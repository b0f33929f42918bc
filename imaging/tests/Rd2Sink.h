#pragma once
// For the reader tests: a sink that gathers every row into one Picture, and the call of a reader
// on bytes held in memory (through a memfd, as the table's readers take an fd).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"
#include "test_support/TestFiles.h"

class CRd2PictureSink final : public IPictureSink {
public:
    FailReason Begin(const PictureShape& shape, std::size_t nDecoderBytes,
        const ReadLimits& limits) noexcept override
    {
        bBegun = true;
        if (!shape.WithinLimits() || shape.nWidth > limits.nMaxSide
            || shape.nHeight > limits.nMaxSide
            || static_cast<long long>(shape.nWidth) * shape.nHeight > limits.nMaxPixels)
            return FailReason::TooLarge;
        if (shape.PixelBytes() > limits.nMaxBytes
            || nDecoderBytes > limits.nMaxBytes - shape.PixelBytes())
            return FailReason::TooLarge;
        pPicture = Picture::Create(shape);
        return pPicture ? FailReason::None : FailReason::NoMemory;
    }
    std::uint8_t* NextRow() noexcept override { return pPicture->Row(nRows); }
    void RowDone() noexcept override { ++nRows; }

    bool bBegun = false;
    int nRows = 0;
    std::unique_ptr<Picture> pPicture;
};

// What a reader made of the bytes: its outcome, and the sink with the rows it delivered.
struct Rd2Read {
    ReadOutcome outcome;
    CRd2PictureSink sink;
};

inline void Rd2ReadBytes(PictureReader read, std::span<const std::uint8_t> bytes, Rd2Read& result,
    const ReadLimits& limits = {})
{
    const int fd = ::memfd_create("reader-test", MFD_CLOEXEC);
    if (fd < 0) {
        result.outcome.reason = FailReason::NotReadable;
        return;
    }
    std::size_t nDone = 0;
    while (nDone < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + nDone, bytes.size() - nDone);
        if (n <= 0)
            break;
        nDone += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_END);  // a reader reads from offset 0 wherever the offset stands
    result.outcome = read(fd, limits, result.sink);
    ::close(fd);
}

// The picture's sample at (x, y, channel) as a number, for either depth.
inline unsigned Rd2Sample(const Picture& picture, int x, int y, int nChannel)
{
    const int nCount = ChannelCount(picture.GetChannels());
    const std::uint8_t* pRow = picture.Row(y);
    if (picture.Depth() == 8)
        return pRow[static_cast<std::size_t>(x) * nCount + nChannel];
    std::uint16_t n = 0;
    std::memcpy(&n, pRow + 2 * (static_cast<std::size_t>(x) * nCount + nChannel), 2);
    return n;
}

// While it lives, what the process writes to stderr goes into a file instead; Text() gives it.
// (A library's messages must not reach the terminal: a test reads them here.)
class CRd2StderrCapture {
public:
    CRd2StderrCapture() noexcept
    {
        std::fflush(stderr);
        m_fdSaved = ::dup(2);
        m_fdFile = ::memfd_create("stderr", MFD_CLOEXEC);
        if (m_fdSaved >= 0 && m_fdFile >= 0)
            ::dup2(m_fdFile, 2);
    }
    ~CRd2StderrCapture() { Restore(); }
    CRd2StderrCapture(const CRd2StderrCapture&) = delete;
    CRd2StderrCapture& operator=(const CRd2StderrCapture&) = delete;

    // Puts stderr back and gives what was written meanwhile.
    std::string Text() noexcept
    {
        Restore();
        std::string str;
        if (m_fdFile < 0)
            return "(no capture)";
        char arr[512];
        ssize_t n = 0;
        off_t nAt = 0;
        while ((n = ::pread(m_fdFile, arr, sizeof arr, nAt)) > 0) {
            str.append(arr, static_cast<std::size_t>(n));
            nAt += n;
        }
        return str;
    }

private:
    void Restore() noexcept
    {
        if (m_fdSaved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_fdSaved, 2);
        ::close(m_fdSaved);
        m_fdSaved = -1;
    }

    int m_fdSaved = -1;
    int m_fdFile = -1;
};

// The reason a reader gives for the bytes when its process may take at most nBudget bytes of
// address space more than it holds before the read: the read runs in a child process under
// that limit (RLIMIT_AS), and a child that ran out of memory, crashed or took over a minute gives
// NoMemory. Under AddressSanitizer, which reserves address space of its own, the read runs
// without the limit.
inline FailReason Rd2ReasonWithinBudget(
    PictureReader read, std::span<const std::uint8_t> bytes, std::size_t nBudget)
{
    if (kUnderAsan) {
        Rd2Read result;
        Rd2ReadBytes(read, bytes, result);
        return result.outcome.reason;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        long nPages = 0;
        if (std::FILE* pStatm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(pStatm, "%ld", &nPages) != 1)
                nPages = 0;
            std::fclose(pStatm);
        }
        const auto nHeld
            = static_cast<rlim_t>(nPages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        const rlimit limit = {nHeld + nBudget, nHeld + nBudget};
        if (nPages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(200);
        Rd2Read result;
        Rd2ReadBytes(read, bytes, result);
        ::_exit(static_cast<int>(result.outcome.reason));
    }
    if (pid < 0)
        return FailReason::NoMemory;
    int nStatus = 0;
    for (int nWaited = 0; ::waitpid(pid, &nStatus, WNOHANG) == 0; ++nWaited) {
        if (nWaited == 6000) {  // a minute
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &nStatus, 0);
            return FailReason::NoMemory;
        }
        ::usleep(10'000);
    }
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) > static_cast<int>(FailReason::UnknownCamera))
        return FailReason::NoMemory;
    return static_cast<FailReason>(WEXITSTATUS(nStatus));
}
