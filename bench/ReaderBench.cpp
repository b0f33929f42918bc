// Decoding speed of the PNG, GIF, BMP and WebP readers side by side with each format's own
// command-line decoder, on photo-sized files made here by the formats' encoders (libpng, giflib,
// libwebp; BMP laid out by hand). Each decode is timed as wall time, best of several runs; the
// rows go to a sink that keeps one row, the command-line decoder's output to /dev/null (its time
// includes starting it). Prints one line per file with both times and their ratio (glaro / tool:
// below 1 is faster).
//
//   reader_bench [--repeat N] [--dir FOLDER]       (default: 5 runs, $TMPDIR or /dev/shm)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>

#include "imaging/PictureFormats.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A photograph-like picture: smooth shading, a few waves and fine noise.
Bytes PhotoRgb(int nWidth, int nHeight)
{
    // Three bytes per pixel, rows from top to bottom with no padding. Every encoder below reads
    // the picture in this layout.
    Bytes rgb(std::size_t(nWidth) * std::size_t(nHeight) * 3);
    // A fixed non-zero start value for the xorshift steps below, which makes the same noise on
    // every run, so timings of different runs compare the same pixels. Zero would stay zero
    // forever.
    std::uint32_t nState = 2463534242U;
    std::size_t i = 0;
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x) {
            nState ^= nState << 13;
            nState ^= nState >> 17;
            nState ^= nState << 5;
            const double u = double(x) / nWidth;
            const double v = double(y) / nHeight;
            const double wave = std::sin(u * 17.0 + v * 5.0) * std::cos(v * 11.0 - u * 3.0);
            // The remainder 0 to 8 becomes noise from -4 to 4. One value is shared by the three
            // channels of a pixel, so it changes the brightness more than the hue.
            const int nNoise = int(nState % 9) - 4;
            rgb[i++] = std::uint8_t(std::clamp(int(90 + 120 * u + 30 * wave) + nNoise, 0, 255));
            rgb[i++] = std::uint8_t(std::clamp(int(60 + 140 * v - 40 * wave) + nNoise, 0, 255));
            rgb[i++]
                = std::uint8_t(std::clamp(int(200 - 150 * u * v + 25 * wave) + nNoise, 0, 255));
        }
    return rgb;
}

// The stream's state after the write covers a failed open as well as a failed write, so main needs
// only this one result.
bool WriteFile(const std::string& strPath, const Bytes& bytes)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// libpng hands over the encoded data piece by piece; the io pointer set in EncodePng is the Bytes
// being filled, and each piece goes on its end.
void PngOut(png_structp png, png_bytep pData, png_size_t nData)
{
    auto* pBytes = static_cast<Bytes*>(png_get_io_ptr(png));
    pBytes->insert(pBytes->end(), pData, pData + nData);
}
// Memory needs no flushing, but a function must be given: without one libpng falls back to its
// default, which would treat the io pointer as a FILE.
void PngFlush(png_structp /*png*/) {}

// RGB 8-bit, or RGBA 16-bit made from the same picture.
Bytes EncodePng(const Bytes& rgb, int nWidth, int nHeight, bool b16)
{
    Bytes bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // An empty result is how the encoders tell main that the file could not be made.
        return {};
    }
    png_set_write_fn(png, &bytes, PngOut, PngFlush);
    png_set_IHDR(png, info, png_uint_32(nWidth), png_uint_32(nHeight), b16 ? 16 : 8,
        b16 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Four channels of two bytes make 8 bytes per pixel in the 16-bit case, against 3 for plain
    // RGB.
    Bytes row(std::size_t(nWidth) * (b16 ? 8 : 3));
    for (int y = 0; y < nHeight; ++y) {
        const std::uint8_t* pIn = rgb.data() + std::size_t(y) * std::size_t(nWidth) * 3;
        if (!b16) {
            std::memcpy(row.data(), pIn, row.size());
        } else {
            for (int x = 0; x < nWidth; ++x)
                for (int c = 0; c < 4; ++c) {
                    // Multiplying by 257 repeats the byte in both halves (100 gives 25700,
                    // 0x6464), and the column term makes the low byte differ: at x = 5 the sample
                    // is 25705, 0x6469. PhotoRgb stays below 245, so the sum fits in 16 bits. The
                    // fourth channel, alpha, is the constant 40000.
                    const unsigned v = c < 3 ? pIn[3 * x + c] * 257U + unsigned(x % 251) : 40000U;
                    // PNG stores 16-bit samples with the high byte first.
                    row[std::size_t(8 * x + 2 * c)] = std::uint8_t(v >> 8);
                    row[std::size_t(8 * x + 2 * c + 1)] = std::uint8_t(v);
                }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// giflib compares the returned count with the one it asked for and takes a difference as a write
// error, so the full count is returned.
int GifOut(GifFileType* pGif, const GifByteType* pData, int nData)
{
    auto* pBytes = static_cast<Bytes*>(pGif->UserData);
    pBytes->insert(pBytes->end(), pData, pData + nData);
    return nData;
}

// 3-3-2 bits of colour as the 256 palette indices.
std::uint8_t Index332(const std::uint8_t* p)
{
    // Red keeps its top 3 bits in place, green's top 3 go to bits 4-2 and blue's top 2 to bits
    // 1-0. For (200, 100, 50) that is 0xC0 | 0x0C | 0 = 0xCC, index 204.
    return std::uint8_t((p[0] & 0xE0) | ((p[1] >> 3) & 0x1C) | (p[2] >> 6));
}

Bytes EncodeGif(const Bytes& rgb, int nWidth, int nHeight)
{
    Bytes bytes;
    int nError = 0;
    GifFileType* pGif = EGifOpen(&bytes, GifOut, &nError);
    GifColorType colours[256];
    // The inverse of Index332: the added 0x10 and 0x20 put each colour in the middle of the range
    // its index stands for. Index 204 becomes (208, 112, 32), close to the (200, 100, 50) it may
    // have come from. MakeBmp's palette must follow the same formula.
    for (int i = 0; i < 256; ++i)
        colours[i] = GifColorType{std::uint8_t((i & 0xE0) | 0x10),
            std::uint8_t(((i & 0x1C) << 3) | 0x10), std::uint8_t(((i & 3) << 6) | 0x20)};
    ColorMapObject* pMap = GifMakeMapObject(256, colours);
    EGifPutScreenDesc(pGif, nWidth, nHeight, 8, 0, pMap);
    // With no colour map of its own the image uses the screen's, so the screen descriptor has to
    // be written first and the lines after both.
    EGifPutImageDesc(pGif, 0, 0, nWidth, nHeight, false, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(nWidth));
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x)
            line[std::size_t(x)] = Index332(
                rgb.data() + (std::size_t(y) * std::size_t(nWidth) + std::size_t(x)) * 3);
        EGifPutLine(pGif, line.data(), nWidth);
    }
    // Closing writes the end of the GIF, so the bytes are complete only after this call.
    EGifCloseFile(pGif, &nError);
    GifFreeMapObject(pMap);
    return bytes;
}

// Appends the lowest byte first, the order BMP uses: 54 becomes 36 00 00 00 in hexadecimal.
void Put32(Bytes& bytes, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(std::uint8_t(v >> (8 * i)));
}

// A bottom-up 24-bit BMP, or an 8-bit one with the 3-3-2 palette.
Bytes MakeBmp(const Bytes& rgb, int nWidth, int nHeight, bool b8)
{
    const int nBits = b8 ? 8 : 24;
    // Rows are padded to whole groups of 4 bytes. Five pixels at 24 bits are 120 bits; (120 + 31)
    // / 32 = 4 groups, so 16 bytes for 15 bytes of pixels.
    const std::size_t nStride = ((std::size_t(nWidth) * std::size_t(nBits) + 31) / 32) * 4;
    const std::size_t nPalette = b8 ? 1024 : 0;
    Bytes file = {'B', 'M'};
    // 54 is the 14-byte file header plus the 40-byte info header. The 24-bit 3000 x 2000 picture
    // has rows of 9000 bytes and a file size of 18,000,054.
    Put32(file, std::uint32_t(54 + nPalette + nStride * std::size_t(nHeight)));
    Put32(file, 0);
    Put32(file, std::uint32_t(54 + nPalette));
    for (const std::uint32_t v : {40U, std::uint32_t(nWidth), std::uint32_t(nHeight)})
        Put32(file, v);
    // Two 16-bit fields, one plane and the bits per pixel, written byte by byte because Put32
    // would be too wide.
    file.push_back(1);
    file.push_back(0);
    file.push_back(std::uint8_t(nBits));
    file.push_back(0);
    // The last six header fields. Zero means no compression and, for the 8-bit file, a full
    // palette of 256 entries.
    for (int i = 0; i < 6; ++i)
        Put32(file, 0);
    // Written lowest byte first, each entry comes out as blue, green, red, zero. Entry 204 is
    // 0x00D07020, the bytes 20 70 D0 00.
    for (std::size_t i = 0; i < nPalette / 4; ++i)
        Put32(file,
            std::uint32_t((((i & 3) << 6) | 0x20) | ((((i & 0x1C) << 3) | 0x10) << 8)
                | (((i & 0xE0) | 0x10) << 16)));
    // A positive height in the header means that the bottom row comes first, so the rows are
    // walked backwards.
    for (int y = nHeight - 1; y >= 0; --y) {
        Bytes row(nStride, 0);
        for (int x = 0; x < nWidth; ++x) {
            const std::uint8_t* p
                = rgb.data() + (std::size_t(y) * std::size_t(nWidth) + std::size_t(x)) * 3;
            if (b8) {
                row[std::size_t(x)] = Index332(p);
            } else {
                row[std::size_t(3 * x)] = p[2];
                row[std::size_t(3 * x + 1)] = p[1];
                row[std::size_t(3 * x + 2)] = p[0];
            }
        }
        file.insert(file.end(), row.begin(), row.end());
    }
    return file;
}

Bytes EncodeWebP(const Bytes& rgb, int nWidth, int nHeight, bool bLossless)
{
    // On failure libwebp returns a size of 0, which gives an empty result here. On success the
    // buffer is the library's, so it is copied and then released with WebPFree.
    std::uint8_t* pOut = nullptr;
    const std::size_t nOut = bLossless
        ? WebPEncodeLosslessRGB(rgb.data(), nWidth, nHeight, nWidth * 3, &pOut)
        : WebPEncodeRGB(rgb.data(), nWidth, nHeight, nWidth * 3, 85, &pOut);
    Bytes bytes(pOut, pOut + nOut);
    WebPFree(pOut);
    return bytes;
}

// Takes each row and lets it go, as the command-line decoders' output goes to /dev/null: the
// decoders are timed, not the memory a caller keeps the picture in.
class CRowSink : public IPictureSink {
public:
    FailReason Begin(const PictureShape& shape, std::size_t /*nDecoderBytes*/,
        const ReadLimits& /*limits*/) noexcept override
    {
        m_vecRow.assign(shape.RowBytes(), 0);
        return FailReason::None;
    }
    // Each call returns the same buffer, sized by Begin, so a row is overwritten by the next one
    // and Begin must have come first.
    std::uint8_t* NextRow() noexcept override { return m_vecRow.data(); }
    void RowDone() noexcept override { m_nSum += m_vecRow[m_vecRow.size() / 2]; }

private:
    std::vector<std::uint8_t> m_vecRow;
    unsigned m_nSum = 0;
};

// Milliseconds of one decode by the table's reader; negative when it failed.
double GlaroMs(const std::string& strPath)
{
    // The clock starts before the open and the format check, since the command-line tool's time
    // includes finding and opening its file too.
    const auto start = Clock::now();
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::uint8_t head[kContentCheckBytes];
    // pread leaves the file position at 0, so the reader still starts at the first byte of the
    // file.
    const ssize_t nHead = pread(fd, head, sizeof head, 0);
    const FormatEntry* pFormat = nHead > 0 ? FormatByContent(head, std::size_t(nHead)) : nullptr;
    CRowSink sink;
    // An unknown format or an entry without a reader counts as a failure; the descriptor is closed
    // in either case before the time is taken.
    const bool bOk = pFormat != nullptr && pFormat->Read != nullptr
        && pFormat->Read(fd, ReadLimits{}, sink).reason == FailReason::None;
    close(fd);
    return bOk ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
}

// Milliseconds of one run of the command (its output to /dev/null); negative when it failed.
double ToolMs(const std::vector<std::string>& command)
{
    // The pointers refer to the strings in the command, which must stay alive and unchanged until
    // the spawn has returned. The list ends with a null pointer, as exec needs.
    std::vector<char*> argv;
    for (const std::string& str : command)
        argv.push_back(const_cast<char*>(str.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    // Searches PATH for the tool. The result is an error number, not -1, so any value other than 0
    // means that nothing was started.
    const int nSpawn = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0)
        return -1;
    int nStatus = 0;
    // A tool killed by a signal or ending with a non-zero status has no valid time, even if it ran
    // for a while.
    if (waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Keeps the shortest run, the one least disturbed by other work: 12.0, 10.5 and 11.1 give 10.5.
// One failed run makes the whole result -1, so a time is reported only when every run worked.
template <typename Run> double Best(int nRepeat, Run run)
{
    double fBest = -1;
    for (int i = 0; i < nRepeat; ++i) {
        const double f = run();
        if (f < 0)
            return -1;
        fBest = fBest < 0 ? f : std::min(fBest, f);
    }
    return fBest;
}

}  // namespace

int main(int argc, char** argv)
{
    int nRepeat = 5;
    const char* pszTmp = std::getenv("TMPDIR");
    std::string strDir = pszTmp != nullptr ? pszTmp : "/dev/shm";
    // Arguments are taken in pairs of name and value; main raises a repeat count below 1 to 1, so
    // Best has at least one run.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--repeat") == 0)
            nRepeat = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--dir") == 0)
            strDir = argv[i + 1];
    }
    // The process number keeps runs at the same time apart, and mkdir refuses a folder that
    // already exists.
    strDir += "/glaro-reader-bench-" + std::to_string(getpid());
    if (mkdir(strDir.c_str(), 0700) != 0) {
        std::fprintf(stderr, "reader_bench: cannot make %s\n", strDir.c_str());
        return 1;
    }
    constexpr int kWidth = 3000;
    constexpr int kHeight = 2000;
    const Bytes photo = PhotoRgb(kWidth, kHeight);
    // Half of each side, a quarter of the pixels, for the 16-bit PNG and the lossless WebP.
    const Bytes half = PhotoRgb(kWidth / 2, kHeight / 2);
    struct Case {
        const char* pszName;
        Bytes file;
        std::vector<std::string> tool;  // the file's path is added at the end, or replaces "@"
    };
    std::vector<Case> cases;
    cases.push_back(
        {"png-rgb8-3000x2000.png", EncodePng(photo, kWidth, kHeight, false), {"pngtopnm"}});
    cases.push_back(
        {"png-rgba16-1500x1000.png", EncodePng(half, kWidth / 2, kHeight / 2, true), {"pngtopnm"}});
    cases.push_back({"gif-3000x2000.gif", EncodeGif(photo, kWidth, kHeight),
        {"gif2rgb", "-1", "-o", "/dev/null"}});
    cases.push_back(
        {"bmp-rgb24-3000x2000.bmp", MakeBmp(photo, kWidth, kHeight, false), {"bmptopnm"}});
    cases.push_back(
        {"bmp-pal8-3000x2000.bmp", MakeBmp(photo, kWidth, kHeight, true), {"bmptopnm"}});
    cases.push_back({"webp-lossy-3000x2000.webp", EncodeWebP(photo, kWidth, kHeight, false),
        {"dwebp", "-ppm", "-o", "/dev/null", "--"}});
    cases.push_back(
        {"webp-lossless-1500x1000.webp", EncodeWebP(half, kWidth / 2, kHeight / 2, true),
            {"dwebp", "-ppm", "-o", "/dev/null", "--"}});
    std::printf("%-30s %10s %12s %-10s %7s\n", "file", "glaro ms", "tool ms", "tool", "ratio");
    int nStatus = 0;
    for (Case& c : cases) {
        const std::string strPath = strDir + "/" + c.pszName;
        if (c.file.empty() || !WriteFile(strPath, c.file)) {
            std::printf("%-30s could not be made\n", c.pszName);
            nStatus = 1;
            continue;
        }
        // The path goes last, behind the tool's own options. Both timings then read the same file.
        c.tool.push_back(strPath);
        const double fGlaro = Best(nRepeat, [&] { return GlaroMs(strPath); });
        const double fTool = Best(nRepeat, [&] { return ToolMs(c.tool); });
        // A failed side shows as -1.0 and makes the ratio 0.00, which therefore never stands for a
        // measured speed.
        std::printf("%-30s %10.1f %12.1f %-10s %7.2f\n", c.pszName, fGlaro, fTool,
            c.tool[0].c_str(), fGlaro > 0 && fTool > 0 ? fGlaro / fTool : 0.0);
        if (fGlaro < 0 || fTool < 0)
            nStatus = 1;
        // Each file goes before the next is written, so the folder, which may lie in memory, holds
        // one picture at a time and is empty for rmdir.
        unlink(strPath.c_str());
    }
    rmdir(strDir.c_str());
    return nStatus;
}
