// SPDX-License-Identifier: GPL-3.0-or-later
// Times the picture readers of the table of formats: each file is opened, its first bytes pick
// the row (as the engine will pick it) and its reader decodes it into a sink that keeps one
// picture's rows, RUNS times; prints the median seconds per file. readers.sh sets these beside
// the formats' own command-line decoders.
//
//   reader_bench RUNS FILE...        one line per file: "<seconds> <file> <format>
//   <width>x<height>" reader_bench --make-dng PATH W H writes a W x H 16-bit colour-mosaic DNG for
//   the RAW timing, its first directory in front of the rows, as cameras write it
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include "imaging/PictureFormats.h"

namespace {

class CKeepingSink final : public IPictureSink {
public:
    FailReason Begin(const PictureShape& shape, std::size_t nDecoderBytes,
        const ReadLimits& limits) noexcept override
    {
        if (shape.PixelBytes() + nDecoderBytes > limits.nMaxBytes)
            return FailReason::TooLarge;
        m_shape = shape;
        m_vecPixels.resize(shape.PixelBytes());
        m_nRows = 0;
        return FailReason::None;
    }
    std::uint8_t* NextRow() noexcept override
    {
        return m_vecPixels.data() + m_shape.RowBytes() * static_cast<std::size_t>(m_nRows);
    }
    void RowDone() noexcept override { ++m_nRows; }

    PictureShape m_shape;
    std::vector<std::uint8_t> m_vecPixels;
    int m_nRows = 0;
};

std::uint32_t Le(const std::vector<std::uint8_t>& vec, std::size_t nAt, int nBytes)
{
    std::uint32_t n = 0;
    for (int i = nBytes - 1; i >= 0; --i)
        n = (n << 8) | vec[nAt + static_cast<std::size_t>(i)];
    return n;
}

void PutLe32(std::vector<std::uint8_t>& vec, std::size_t nAt, std::uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        vec[nAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
}

// libtiff writes the directory after the rows; a camera writes it first, where the content
// check looks for it. Moves the directory and its values (everything after the one strip) in
// front of the strip, as a little-endian file of one strip that libtiff wrote.
bool DirectoryFirst(const char* pszPath)
{
    std::vector<std::uint8_t> vec;
    {
        std::FILE* pFile = std::fopen(pszPath, "rb");
        if (pFile == nullptr)
            return false;
        std::uint8_t arrBlock[65536];
        for (std::size_t n; (n = std::fread(arrBlock, 1, sizeof arrBlock, pFile)) > 0;)
            vec.insert(vec.end(), arrBlock, arrBlock + n);
        std::fclose(pFile);
    }
    if (vec.size() < 8 || vec[0] != 'I')
        return false;
    const std::size_t nIfd = Le(vec, 4, 4);
    const std::size_t nEntries = Le(vec, nIfd, 2);
    std::size_t nStripAt = 0;
    std::size_t nStripBytes = 0;
    for (std::size_t i = 0; i < nEntries; ++i) {
        const std::size_t nAt = nIfd + 2 + 12 * i;
        if (Le(vec, nAt, 2) == TIFFTAG_STRIPOFFSETS)
            nStripAt = Le(vec, nAt + 8, 4);
        if (Le(vec, nAt, 2) == TIFFTAG_STRIPBYTECOUNTS)
            nStripBytes = Le(vec, nAt + 8, 4);
    }
    const std::size_t nTail = nStripAt + nStripBytes;  // the directory and its values
    if (nStripAt != 8 || nTail > nIfd)
        return false;
    const std::size_t nShift = nTail - 8;  // how far the tail moves to the front
    std::vector<std::uint8_t> vecOut(vec.begin(), vec.begin() + 8);
    vecOut.insert(vecOut.end(), vec.begin() + static_cast<std::ptrdiff_t>(nTail), vec.end());
    const std::size_t nNewIfd = nIfd - nShift;
    PutLe32(vecOut, 4, static_cast<std::uint32_t>(nNewIfd));
    constexpr std::size_t arrTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    for (std::size_t i = 0; i < nEntries; ++i) {
        const std::size_t nAt = nNewIfd + 2 + 12 * i;
        const std::uint32_t nType = Le(vecOut, nAt + 2, 2);
        const std::size_t nBytes = Le(vecOut, nAt + 4, 4) * (nType < 13 ? arrTypeBytes[nType] : 1);
        if (Le(vecOut, nAt, 2) == TIFFTAG_STRIPOFFSETS)
            PutLe32(vecOut, nAt + 8, static_cast<std::uint32_t>(vecOut.size()));
        else if (nBytes > 4)
            PutLe32(vecOut, nAt + 8, static_cast<std::uint32_t>(Le(vecOut, nAt + 8, 4) - nShift));
    }
    vecOut.insert(vecOut.end(), vec.begin() + 8, vec.begin() + static_cast<std::ptrdiff_t>(nTail));
    std::FILE* pFile = std::fopen(pszPath, "wb");
    if (pFile == nullptr)
        return false;
    const bool bOk = std::fwrite(vecOut.data(), 1, vecOut.size(), pFile) == vecOut.size();
    return std::fclose(pFile) == 0 && bOk;
}

int MakeDng(const char* pszPath, int nWidth, int nHeight)
{
    TIFF* pTiff = TIFFOpen(pszPath, "w");
    if (pTiff == nullptr)
        return 1;
    TIFFSetField(pTiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, nWidth);
    TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, nHeight);
    TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(pTiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(pTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, nHeight);
    const std::uint16_t arrDim[2] = {2, 2};
    TIFFSetField(pTiff, TIFFTAG_CFAREPEATPATTERNDIM, arrDim);
    const std::uint8_t arrPattern[4] = {0, 1, 1, 2};
    TIFFSetField(pTiff, TIFFTAG_CFAPATTERN, 4, arrPattern);
    const std::uint8_t arrVersion[4] = {1, 4, 0, 0};
    TIFFSetField(pTiff, TIFFTAG_DNGVERSION, arrVersion);
    TIFFSetField(pTiff, TIFFTAG_MAKE, "Glaro");
    TIFFSetField(pTiff, TIFFTAG_MODEL, "Bench");
    TIFFSetField(pTiff, TIFFTAG_UNIQUECAMERAMODEL, "Glaro Bench");
    const float arrMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(pTiff, TIFFTAG_COLORMATRIX1, 9, arrMatrix);
    TIFFSetField(pTiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    const float arrNeutral[3] = {0.5f, 1, 0.7f};
    TIFFSetField(pTiff, TIFFTAG_ASSHOTNEUTRAL, 3, arrNeutral);
    std::mt19937 random(7);
    std::vector<std::uint16_t> vecRow(static_cast<std::size_t>(nWidth));
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x)
            vecRow[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(
                (x * 40000 / nWidth + y * 20000 / nHeight) + random() % 2000);
        if (TIFFWriteScanline(pTiff, vecRow.data(), static_cast<std::uint32_t>(y), 0) < 0)
            return 1;
    }
    TIFFClose(pTiff);
    return DirectoryFirst(pszPath) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--make-dng")
        return MakeDng(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc < 3) {
        std::fprintf(stderr, "usage: reader_bench RUNS FILE... | --make-dng PATH W H\n");
        return 2;
    }
    const int nRuns = std::max(1, std::atoi(argv[1]));
    int nStatus = 0;
    for (int i = 2; i < argc; ++i) {
        const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
        std::uint8_t arrHead[kContentCheckBytes];
        const ssize_t nHead = fd < 0 ? -1 : ::pread(fd, arrHead, sizeof arrHead, 0);
        const FormatEntry* pRow
            = nHead > 0 ? FormatByContent(arrHead, static_cast<std::size_t>(nHead)) : nullptr;
        if (pRow == nullptr || pRow->Read == nullptr) {
            std::fprintf(stderr, "%s: no reader\n", argv[i]);
            nStatus = 1;
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        std::vector<double> vecSeconds;
        CKeepingSink sink;
        for (int nRun = 0; nRun < nRuns; ++nRun) {
            const auto start = std::chrono::steady_clock::now();
            const ReadOutcome outcome = pRow->Read(fd, ReadLimits{}, sink);
            vecSeconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (outcome.reason != FailReason::None) {
                std::fprintf(stderr, "%s: %s\n", argv[i], FailReasonText(outcome.reason));
                nStatus = 1;
                break;
            }
        }
        ::close(fd);
        std::sort(vecSeconds.begin(), vecSeconds.end());
        std::printf("%.4f %s %s %dx%d\n", vecSeconds[vecSeconds.size() / 2], argv[i], pRow->pszName,
            sink.m_shape.nWidth, sink.m_shape.nHeight);
    }
    return nStatus;
}
