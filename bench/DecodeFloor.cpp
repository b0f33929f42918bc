// SPDX-License-Identifier: GPL-3.0-or-later
// The decode floor of the benchmarks: libjpeg's default decode of every file at its full size,
// one row at a time into one row buffer, on THREADS threads that take the files in turn, and
// nothing else (no reduction, no output). What any program that reads every pixel must spend.
//
//   decode_floor THREADS FILE...
//
// Exit status 1 when a file could not be decoded (its name on stderr).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

struct FileCloser {
    void operator()(std::FILE* pFile) const noexcept { std::fclose(pFile); }
};

// The file decoded with libjpeg's defaults; false when it could not be opened. libjpeg's own
// error exit ends the program on a damaged file, which a benchmark's photographs are not.
bool DecodeFile(const char* pszPath)
{
    const std::unique_ptr<std::FILE, FileCloser> pFile(std::fopen(pszPath, "rb"));
    if (!pFile)
        return false;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, pFile.get());
    (void)jpeg_read_header(&cinfo, TRUE);
    (void)jpeg_start_decompress(&cinfo);
    JSAMPARRAY ppRow = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
        JPOOL_IMAGE, cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height)
        (void)jpeg_read_scanlines(&cinfo, ppRow, 1);
    (void)jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: decode_floor THREADS FILE...\n");
        return 2;
    }
    const int nThreads = std::atoi(argv[1]);
    std::atomic<int> nNext{2};
    std::atomic<bool> bFailed{false};
    const auto work = [&] {
        for (int i = nNext++; i < argc; i = nNext++) {
            if (!DecodeFile(argv[i])) {
                std::fprintf(stderr, "decode_floor: cannot open %s\n", argv[i]);
                bFailed = true;
            }
        }
    };
    std::vector<std::thread> vecThreads;
    for (int i = 1; i < nThreads; ++i)
        vecThreads.emplace_back(work);
    work();
    for (std::thread& thread : vecThreads)
        thread.join();
    return bFailed ? 1 : 0;
}
