// SPDX-License-Identifier: GPL-3.0-or-later
// Times of the steps one photograph takes through a conversion: load, shrink to 50 %, save as
// JPEG (quality 85) or BMP; and, for comparison, of libjpeg alone decoding the same file and
// encoding it again at quality 85.
//
//   imaging_bench --picture=PATH [--picture=PATH ...] [Google Benchmark options]
//   imaging_bench --peak=MODE --picture=PATH
//
// The second form runs one MODE (convert-jpeg, convert-bmp or libjpeg) once and prints the
// process's peak resident memory.

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <sys/resource.h>

#include "ShrinkKernels.h"
#include "imaging/PictureLoad.h"
#include "imaging/PictureLoader.h"
#include "imaging/Resampler.h"
#include "imaging/SavePicture.h"

namespace fs = std::filesystem;

namespace {

// Shared by Save and Compress, so both roads encode at the same setting. The benchmark names spell
// out 85 by hand and have to change with it.
constexpr int kQuality = 85;

// A folder for the written files, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp overwrites the six X's in place, hence the writable string; afterwards strDir
        // holds the real folder name.
        std::string strDir = (fs::temp_directory_path() / "imaging-bench-XXXXXX").string();
        if (::mkdtemp(strDir.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        m_dir = strDir;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing, since
        // an exception leaving a destructor would end the program.
        fs::remove_all(m_dir, ec);
    }
    // A copy would remove the folder while the other object still hands out paths in it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] std::string File(const char* pszName) const { return (m_dir / pszName).string(); }

private:
    fs::path m_dir;
};

// ---- The program's own road -------------------------------------------------------------------

std::unique_ptr<Picture> Load(const std::string& strPath)
{
    return LoadPictureFile(strPath.c_str(), PictureLoadOptions{}).pPicture;
}

std::unique_ptr<Picture> Shrink(const Picture& picture)
{
    return ScalePicture(picture, 0, 0, SizeMode::ByPercent, 50);
}

bool Save(const Picture& picture, PictureFormat format, const std::string& strOut)
{
    WriteOptions options;
    options.nQuality = kQuality;
    return SavePicture(picture, format, strOut.c_str(), options) == FailReason::None;
}

bool Convert(const std::string& strIn, PictureFormat format, const std::string& strOut)
{
    // A null from either step falls through to a false return without saving. The source stays
    // alive until the half-size picture is saved, so the peak memory of a conversion covers both.
    const auto pSource = Load(strIn);
    const auto pHalf = pSource ? Shrink(*pSource) : nullptr;
    return pHalf && Save(*pHalf, format, strOut);
}

// ---- libjpeg alone ----------------------------------------------------------------------------

struct RgbImage {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<std::uint8_t> vecRgb;  // top-down rows of red, green, blue, no padding
};

struct JpegError {
    jpeg_error_mgr mgr;  // first: libjpeg hands back &mgr
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump lands in the setjmp of Decompress or
// Compress, so it is valid only while one of those is running.
[[noreturn]] void OnJpegFatal(j_common_ptr pInfo)
{
    // The cast holds only while mgr sits at offset zero of JpegError. The 1 is what setjmp then
    // returns, which selects the failure branch.
    std::longjmp(reinterpret_cast<JpegError*>(pInfo->err)->jump, 1);
}

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr OpenFile(const std::string& strPath, const char* pszMode)
{
    // When fopen fails the pointer is null, and unique_ptr does not call its deleter on null, so
    // fclose never sees it.
    return FilePtr(std::fopen(strPath.c_str(), pszMode), std::fclose);
}

// longjmp skips destructors: only trivially destructible locals here; the caller owns the rest.
bool Decompress(jpeg_decompress_struct& cinfo, JpegError& error, std::FILE* pFile, RgbImage& image)
{
    // This must precede the first libjpeg call, because creating the struct can already fail.
    // After a jump the image may be partly filled, and the struct is left for RunJpeg to destroy.
    if (setjmp(error.jump))
        return false;
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, pFile);
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header picks a default output space from the file and starting the decompressor
    // fixes it, so the override belongs between them. Without it a grey JPEG would deliver one
    // byte per pixel, while the row offsets below count on three.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The output dimensions are final only once decompression has started.
    image.nWidth = static_cast<int>(cinfo.output_width);
    image.nHeight = static_cast<int>(cinfo.output_height);
    // Starting the product with a size_t keeps it from wrapping in libjpeg's 32-bit dimensions on
    // 64-bit systems. A 4272 x 2848 picture takes 36,499,968 bytes.
    image.vecRgb.resize(std::size_t{3} * cinfo.output_width * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        // libjpeg advances output_scanline itself, which moves both this pointer and the loop. At
        // a width of 100, scanline 2 starts at byte 600.
        JSAMPROW pRow
            = image.vecRgb.data() + std::size_t{3} * cinfo.output_width * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &pRow, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool Compress(
    jpeg_compress_struct& cinfo, JpegError& error, std::FILE* pFile, const RgbImage& image)
{
    // As in Decompress, any fatal error in the calls below comes back here and leaves the struct
    // to RunJpeg.
    if (setjmp(error.jump))
        return false;
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, pFile);
    cinfo.image_width = static_cast<JDIMENSION>(image.nWidth);
    cinfo.image_height = static_cast<JDIMENSION>(image.nHeight);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults are derived from in_color_space, so that must be set first. They also install
    // quantisation tables of their own, so the quality has to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // JSAMPROW is a pointer to non-const samples, although the compressor only reads the row.
        auto pRow = const_cast<JSAMPROW>(
            image.vecRgb.data() + std::size_t{3} * cinfo.image_width * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &pRow, 1);
    }
    // Writes out the buffered remainder and the end marker; the file itself is closed by RunJpeg's
    // pFile.
    jpeg_finish_compress(&cinfo);
    return true;
}

// Runs work on a fresh libjpeg struct whose fatal errors jump back, then destroys the struct.
template <typename Info, typename Work>
bool RunJpeg(const std::string& strPath, const char* pszMode, void (*pfnDestroy)(Info*), Work work)
{
    // Owned here, outside the frames a longjmp skips, so the file is closed on success and on
    // failure alike. It closes after the struct is destroyed.
    const FilePtr pFile = OpenFile(strPath, pszMode);
    if (!pFile)
        return false;
    JpegError error{};
    Info cinfo{};
    // jpeg_std_error fills in the whole manager, so the custom error_exit must be set after it or
    // it would be overwritten. The err pointer must be in place before work creates the struct,
    // because creation reports its errors through it.
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = OnJpegFatal;
    const bool bOk = work(cinfo, error, pFile.get());
    // Runs after a failure too. If creation failed early, the zeroed struct has no memory manager
    // and the destroy call has nothing to free.
    pfnDestroy(&cinfo);
    return bOk;
}

bool LibjpegDecode(const std::string& strPath, RgbImage& image)
{
    return RunJpeg<jpeg_decompress_struct>(strPath, "rb", jpeg_destroy_decompress,
        [&image](jpeg_decompress_struct& cinfo, JpegError& error, std::FILE* pFile) {
            return Decompress(cinfo, error, pFile, image);
        });
}

bool LibjpegEncode(const RgbImage& image, const std::string& strPath)
{
    // Opening with "wb" truncates, so repeated runs rewrite one file. Opening and closing it are
    // part of the encode time.
    return RunJpeg<jpeg_compress_struct>(strPath, "wb", jpeg_destroy_compress,
        [&image](jpeg_compress_struct& cinfo, JpegError& error, std::FILE* pFile) {
            return Compress(cinfo, error, pFile, image);
        });
}

// ---- Benchmarks -------------------------------------------------------------------------------

// Registers one timing for a picture; the body returns false when a step fails.
void Register(const std::string& strName, const std::function<bool(benchmark::State&)>& body)
{
    // The body is captured by copy because it runs later, from RunSpecifiedBenchmarks, when the
    // caller's temporary is gone.
    benchmark::RegisterBenchmark(strName.c_str(), [body](benchmark::State& state) {
        // A false return may leave the timing loop unfinished, which Google Benchmark accepts only
        // from a run marked as skipped.
        if (!body(state))
            state.SkipWithError("a step failed");
    })->Unit(benchmark::kMillisecond);
}

// Only registers; nothing is loaded yet. The bodies copy the path strings but not the scratch
// folder, which must therefore still exist when the benchmarks run. All pictures share the same
// output names and overwrite each other's files.
void RegisterPicture(const std::string& strPicture, const ScratchDir& scratch)
{
    const std::string strLabel = fs::path(strPicture).filename().string();
    const std::string strJpegOut = scratch.File("out.jpg");
    const std::string strBmpOut = scratch.File("out.bmp");
    const std::string strFullOut = scratch.File("full.jpg");

    // The loaded picture is a temporary, so each iteration times freeing it as well.
    Register("load/" + strLabel, [=](benchmark::State& state) {
        for (auto _ : state)
            if (!Load(strPicture))
                return false;
        return true;
    });
    Register("shrink50/" + strLabel, [=](benchmark::State& state) {
        // Loading happens before the loop starts the clock, so only the shrinking is timed.
        const auto pSource = Load(strPicture);
        if (!pSource)
            return false;
        // Megapixels of the source, for relating the time to its size: 4272 x 2848 shows as about
        // 12.17. The cast makes the multiplication a floating-point one, which cannot overflow an
        // int.
        state.counters["MP"] = pSource->Width() * static_cast<double>(pSource->Height()) / 1e6;
        for (auto _ : state)
            if (!Shrink(*pSource))
                return false;
        return true;
    });
    // The tuples decay the names to const char*, so both entries have one type despite their
    // different lengths. The list dies with the loop, and the bodies keep copies of its values.
    for (const auto& [pszStep, format, strOut] :
        {std::tuple{"save_bmp", PictureFormat::Bmp, strBmpOut},
            std::tuple{"save_jpeg85", PictureFormat::Jpeg, strJpegOut}}) {
        Register(std::string(pszStep) + "/" + strLabel, [=](benchmark::State& state) {
            const auto pSource = Load(strPicture);
            const auto pHalf = pSource ? Shrink(*pSource) : nullptr;
            if (!pHalf)
                return false;
            for (auto _ : state)
                if (!Save(*pHalf, format, strOut))
                    return false;
            return true;
        });
    }
    for (const auto& [pszStep, format, strOut] :
        {std::tuple{"convert_bmp", PictureFormat::Bmp, strBmpOut},
            std::tuple{"convert_jpeg85", PictureFormat::Jpeg, strJpegOut}}) {
        Register(std::string(pszStep) + "/" + strLabel, [=](benchmark::State& state) {
            for (auto _ : state)
                if (!Convert(strPicture, format, strOut))
                    return false;
            return true;
        });
    }
    Register("libjpeg_decode/" + strLabel, [=](benchmark::State& state) {
        for (auto _ : state) {
            // Declared inside the loop, so each iteration pays for allocating and freeing the
            // pixels.
            RgbImage image;
            if (!LibjpegDecode(strPicture, image))
                return false;
        }
        return true;
    });
    Register("libjpeg_encode85/" + strLabel, [=](benchmark::State& state) {
        RgbImage image;
        if (!LibjpegDecode(strPicture, image))
            return false;
        for (auto _ : state)
            if (!LibjpegEncode(image, strFullOut))
                return false;
        return true;
    });
    Register("libjpeg_decode_encode85/" + strLabel, [=](benchmark::State& state) {
        for (auto _ : state) {
            RgbImage image;
            if (!LibjpegDecode(strPicture, image) || !LibjpegEncode(image, strFullOut))
                return false;
        }
        return true;
    });
}

// The reduction's inner loop alone, each version on the same rows: a 4096-pixel row folded into
// nDstW accumulators with row weight fWeight, as a photograph's rows are. Times per row, so the
// versions compare side by side.
struct FoldKernel {
    const char* pszName;
    // False when the processor lacks the instructions; such a kernel is never registered, since
    // calling it would stop the program with an illegal instruction.
    bool bRuns;
    FoldRowFn fold;
};
void RegisterFoldRows(int nDstW, float fWeight, std::initializer_list<FoldKernel> kernels)
{
    for (const FoldKernel& kernel : kernels) {
        if (!kernel.bRuns)
            continue;
        // The function pointer is copied out of kernel, because the initializer list no longer
        // exists when the benchmark runs.
        Register("fold_row_4096_to_" + std::to_string(nDstW) + "/" + kernel.pszName,
            [fold = kernel.fold, nDstW, fWeight](benchmark::State& state) {
                constexpr int kSrcW = 4096;
                const std::vector<AxisWeight> wx = MakeAxisWeights(kSrcW, nDstW, true);
                const FoldPlan plan = MakeFoldPlan(wx, nDstW);
                std::vector<std::uint8_t> row(3 * std::size_t{kSrcW});
                // Multiplying by 37 alone would repeat every 256 bytes; the i / 300 term shifts
                // the pattern slowly. Byte 300 is 11100 + 1 = 11101, stored as 93.
                for (std::size_t i = 0; i < row.size(); ++i)
                    row[i] = static_cast<std::uint8_t>(i * 37 + i / 300);
                // Four floats per target pixel, 8188 for a width of 2047. They are cleared once,
                // outside the timed loop.
                std::vector<float> acc(4 * static_cast<std::size_t>(nDstW), 0.0F);
                for (auto _ : state) {
                    fold(row.data(), fWeight, plan, acc.data());
                    // Together with ClobberMemory this makes the compiler treat the results as
                    // read, so it cannot drop the kernel's writes.
                    benchmark::DoNotOptimize(acc.data());
                    benchmark::ClobberMemory();
                }
                state.SetItemsProcessed(state.iterations() * kSrcW);  // source pixels
                return true;
            });
    }
}

// The 2047 accumulators that 50 % of an odd side gives, and exactly 50 % (4096 to 2048, row
// weight 1/2), where the uniform kernel applies, beside the general kernels on the same rows.
void RegisterKernels()
{
    // Also demanded of the AVX-512 version below, which is registered only when both features are
    // present.
    const bool bAvx2 = __builtin_cpu_supports("avx2") != 0;
    RegisterFoldRows(2047, 0.4995F,
        {{"plain", true, FoldRowPlain}, {"avx2", bAvx2, FoldRowAvx2},
            {"avx512", __builtin_cpu_supports("avx512f") != 0 && bAvx2, FoldRowAvx512}});
    RegisterFoldRows(2048, 0.5F,
        {{"plain", true, FoldRowPlain}, {"avx2", bAvx2, FoldRowAvx2},
            {"uniform_avx2", bAvx2, FoldRowUniformAvx2}});
}

// The accumulators of a 2047-pixel target row written as bytes, each version on the same values.
void RegisterEmitKernels()
{
    struct Kernel {
        const char* pszName;
        bool bRuns;
        EmitRowFn emit;
    };
    const Kernel kernels[] = {
        {"plain", true, EmitRowPlain},
        {"avx2", __builtin_cpu_supports("avx2") != 0, EmitRowAvx2},
        {"avx512", __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx2") != 0,
            EmitRowAvx512},
    };
    for (const Kernel& kernel : kernels) {
        if (!kernel.bRuns)
            continue;
        Register(std::string("emit_row_2047/") + kernel.pszName,
            [emit = kernel.emit](benchmark::State& state) {
                constexpr int kDstW = 2047;
                std::vector<float> values(4 * std::size_t{kDstW});
                // The values cycle from 0.25 to 255.25, covering the byte range with a fraction to
                // convert; index 300 gives 44.25.
                for (std::size_t i = 0; i < values.size(); ++i)
                    values[i] = static_cast<float>(i % 256) + 0.25F;
                std::vector<float> acc(values.size());
                std::vector<std::uint8_t> out(3 * std::size_t{kDstW});
                for (auto _ : state) {
                    // This copy is timed along with the kernel. It is the same work for each
                    // version, so it narrows their ratios but not their differences.
                    std::copy(values.begin(), values.end(), acc.begin());  // emit zeroes them
                    emit(acc.data(), kDstW, out.data());
                    benchmark::DoNotOptimize(out.data());
                    benchmark::ClobberMemory();
                }
                state.SetItemsProcessed(state.iterations() * kDstW);  // target pixels
                return true;
            });
    }
}

// One run of a mode, then the peak resident memory of the process.
int MeasurePeak(std::string_view mode, const std::string& strPicture, const ScratchDir& scratch)
{
    // ru_maxrss is a high-water mark that never falls during the process, so a second mode in the
    // same run would inherit the first one's peak. The earlier reading shows how much was reached
    // before the work.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    bool bOk = false;
    if (mode == "convert-jpeg") {
        bOk = Convert(strPicture, PictureFormat::Jpeg, scratch.File("out.jpg"));
    } else if (mode == "convert-bmp") {
        bOk = Convert(strPicture, PictureFormat::Bmp, scratch.File("out.bmp"));
    } else if (mode == "libjpeg") {
        RgbImage image;
        bOk = LibjpegDecode(strPicture, image) && LibjpegEncode(image, scratch.File("full.jpg"));
    } else {
        // A string_view need not end in a null byte, so its length is passed as the precision.
        std::fprintf(stderr, "unknown mode %.*s\n", static_cast<int>(mode.size()), mode.data());
        return 2;
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB.
    std::printf("%.*s %s: peak resident %ld MiB (%ld MiB before the run)\n",
        static_cast<int>(mode.size()), mode.data(), bOk ? "ok" : "FAILED", after.ru_maxrss / 1024,
        before.ru_maxrss / 1024);
    return bOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> vecPictures;
    std::string strPeak;
    std::vector<char*> vecArgs;  // what Google Benchmark gets to see
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The 10 and 7 below are the lengths of the two prefixes and must follow any renaming. The
        // program name matches neither, so it stays first in vecArgs, where Google Benchmark
        // expects it.
        if (arg.starts_with("--picture="))
            vecPictures.emplace_back(arg.substr(10));
        else if (arg.starts_with("--peak="))
            strPeak = arg.substr(7);
        else
            vecArgs.push_back(argv[i]);
    }
    if (vecPictures.empty()) {
        std::fprintf(
            stderr, "usage: %s --picture=PATH [--picture=PATH ...] [--peak=MODE]\n", argv[0]);
        return 2;
    }

    // Created after the argument check, so a usage error leaves no folder behind. It must outlive
    // the benchmark run, and returning from main removes it.
    const ScratchDir scratch;
    // Comes before any registration, so the measured peak does not include benchmark work. Only
    // the first picture is used, and an empty mode counts as none given.
    if (!strPeak.empty())
        return MeasurePeak(strPeak, vecPictures.front(), scratch);

    RegisterKernels();
    RegisterEmitKernels();
    for (const std::string& strPicture : vecPictures)
        RegisterPicture(strPicture, scratch);
    int nArgs = static_cast<int>(vecArgs.size());
    // Removes the flags it knows and lowers nArgs, so whatever remains after the program name is
    // reported as unrecognised and ends the run with status 2.
    benchmark::Initialize(&nArgs, vecArgs.data());
    if (benchmark::ReportUnrecognizedArguments(nArgs, vecArgs.data()))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
