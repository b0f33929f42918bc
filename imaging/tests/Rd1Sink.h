#pragma once
// For the readers' tests: a sink that builds the whole picture, a reader run over bytes held in
// memory (as a file without a name), and a run in a child process whose address space is capped,
// which shows what a reader costs before it refuses a file.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"

// Keeps every row in one Picture; counts the rows and whether Begin came first.
class CRd1Sink : public IPictureSink {
public:
    FailReason Begin(const PictureShape& shape, std::size_t nDecoderBytes,
        const ReadLimits& limits) noexcept override
    {
        ++nBegins;
        const std::size_t nPixels = shape.PixelBytes();
        if (nPixels == 0 || nPixels > limits.nMaxBytes
            || nDecoderBytes > limits.nMaxBytes - nPixels)
            return FailReason::TooLarge;
        pPicture = Picture::Create(shape);
        return pPicture ? FailReason::None : FailReason::NoMemory;
    }
    std::uint8_t* NextRow() noexcept override
    {
        // Rows past the last one land in a spare row, so the count shows them.
        if (!pPicture || nRows >= pPicture->Height()) {
            vecSpare.resize(pPicture ? pPicture->Shape().RowBytes() : 1);
            return vecSpare.data();
        }
        return pPicture->Row(nRows);
    }
    void RowDone() noexcept override { ++nRows; }

    std::unique_ptr<Picture> pPicture;
    int nBegins = 0;
    int nRows = 0;
    std::vector<std::uint8_t> vecSpare;
};

struct Rd1Read {
    ReadOutcome outcome;
    std::unique_ptr<Picture> pPicture;  // null unless Begin was called
    int nBegins = 0;
    int nRows = 0;
};

// An unnamed file holding the bytes, open for reading at offset 0; -1 when none can be made.
inline int Rd1MemoryFile(std::span<const std::uint8_t> bytes)
{
    const int fd = memfd_create("rd1-fixture", 0);
    if (fd < 0)
        return -1;
    std::size_t nDone = 0;
    while (nDone < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + nDone, bytes.size() - nDone);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        nDone += static_cast<std::size_t>(n);
    }
    // The reader must not depend on where the caller left the offset.
    lseek(fd, 3, SEEK_SET);
    return fd;
}

inline Rd1Read Rd1ReadBytes(
    PictureReader reader, std::span<const std::uint8_t> bytes, const ReadLimits& limits = {})
{
    Rd1Read read;
    const int fd = Rd1MemoryFile(bytes);
    if (fd < 0) {
        read.outcome.reason = FailReason::NotReadable;
        return read;
    }
    CRd1Sink sink;
    read.outcome = reader(fd, limits, sink);
    close(fd);
    read.pPicture = std::move(sink.pPicture);
    read.nBegins = sink.nBegins;
    read.nRows = sink.nRows;
    return read;
}

// The address space the process has mapped now, in bytes.
inline std::size_t Rd1MappedBytes()
{
    std::FILE* pFile = std::fopen("/proc/self/statm", "r");
    unsigned long nPages = 0;
    if (pFile != nullptr) {
        if (std::fscanf(pFile, "%lu", &nPages) != 1)
            nPages = 0;
        std::fclose(pFile);
    }
    return static_cast<std::size_t>(nPages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Runs the reader over the bytes in a child whose address space may grow by at most nBudget
// beyond what it has mapped; the reason it gave, or NoMemory when the child died or ran out, or
// NotReadable when no child could be started or it did not end within 30 seconds.
inline FailReason Rd1ReasonWithin(
    PictureReader reader, std::span<const std::uint8_t> bytes, std::size_t nBudget)
{
    const int fd = Rd1MemoryFile(bytes);
    if (fd < 0)
        return FailReason::NotReadable;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fd);
        return FailReason::NotReadable;
    }
    if (pid == 0) {
        const rlimit cap{Rd1MappedBytes() + nBudget, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &cap);
        CRd1Sink sink;
        const ReadOutcome outcome = reader(fd, ReadLimits{}, sink);
        _exit(static_cast<int>(outcome.reason));
    }
    close(fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int nStatus = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &nStatus, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &nStatus, 0);
            return FailReason::NotReadable;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(nStatus))
        return FailReason::NoMemory;
    return static_cast<FailReason>(WEXITSTATUS(nStatus));
}

// A line "VmRSS:" or "VmHWM:" of /proc/self/status, in bytes; 0 when it cannot be read.
inline std::size_t Rd1StatusBytes(const char* pszKey)
{
    std::FILE* pFile = std::fopen("/proc/self/status", "r");
    if (pFile == nullptr)
        return 0;
    char line[256];
    unsigned long nKib = 0;
    while (std::fgets(line, sizeof line, pFile) != nullptr)
        if (std::strncmp(line, pszKey, std::strlen(pszKey)) == 0) {
            if (std::sscanf(line + std::strlen(pszKey), "%lu", &nKib) != 1)
                nKib = 0;
            break;
        }
    std::fclose(pFile);
    return static_cast<std::size_t>(nKib) << 10;
}

// Runs the reader over the bytes in a child and gives how far its resident memory grew at its
// peak (memory the reader reserved but never touched costs nothing), with the reason in reason;
// SIZE_MAX when no child could be started or it did not end within 30 seconds.
inline std::size_t Rd1PeakGrowth(
    PictureReader reader, std::span<const std::uint8_t> bytes, FailReason& reason)
{
    int pipes[2];
    const int fd = Rd1MemoryFile(bytes);
    if (fd < 0 || pipe(pipes) != 0)
        return SIZE_MAX;
    const pid_t pid = fork();
    if (pid < 0)
        return SIZE_MAX;
    if (pid == 0) {
        const std::size_t nBefore = Rd1StatusBytes("VmRSS:");
        CRd1Sink sink;
        const ReadOutcome outcome = reader(fd, ReadLimits{}, sink);
        const std::size_t nPeak = Rd1StatusBytes("VmHWM:");
        const std::size_t report[2]
            = {nPeak > nBefore ? nPeak - nBefore : 0, static_cast<std::size_t>(outcome.reason)};
        _exit(write(pipes[1], report, sizeof report) == sizeof report ? 0 : 1);
    }
    close(fd);
    close(pipes[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &nStatus, 0);
            close(pipes[0]);
            return SIZE_MAX;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::size_t report[2] = {SIZE_MAX, 0};
    const bool bRead = read(pipes[0], report, sizeof report) == sizeof report;
    close(pipes[0]);
    if (!bRead || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        return SIZE_MAX;
    reason = static_cast<FailReason>(report[1]);
    return report[0];
}
