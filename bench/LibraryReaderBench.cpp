// Times the picture readers of the table of formats: each file is opened, its first bytes pick
// the row (as the engine will pick it) and its reader decodes it into a sink that keeps one
// picture's rows, RUNS times; prints the median seconds per file. readers.sh sets these beside
// the formats' own command-line decoders.
//
//   reader_bench RUNS FILE...        one line per file: "<seconds> <file> <format>
//   <width>x<height>" reader_bench --make-dng PATH W H writes a W x H 16-bit colour-mosaic DNG for
//   the RAW timing
#include <algorithm>
#include <chrono>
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
    TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, 64);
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
    return 0;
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
