// SPDX-License-Identifier: GPL-3.0-or-later
// Times of the colour and metadata steps for one 12-megapixel picture (4272 x 2848, the size of
// imaging_bench's photograph), side by side with copying its pixels once, so the ratios say
// what converting costs against touching every byte:
//
//   colour_bench [Google Benchmark options]
//
// The pixels are a pattern made here; LittleCMS's time does not depend on them.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "imaging/ColourConversion.h"
#include "imaging/MetadataEdit.h"

namespace {

constexpr int kWidth = 4272;
constexpr int kHeight = 2848;

std::unique_ptr<Picture> Pattern(Channels channels, int nDepth)
{
    auto pPicture = Picture::Create({kWidth, kHeight, channels, nDepth});
    const std::span<std::uint8_t> bytes = pPicture->Bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 2654435761U >> 13);
    return pPicture;
}

ColourProfile Coded(std::uint16_t nPrimaries, std::uint16_t nTransfer)
{
    ColourProfile profile;
    profile.nPrimaries = nPrimaries;
    profile.nTransfer = nTransfer;
    return profile;
}

void Copy(benchmark::State& state, Channels channels, int nDepth)
{
    auto pPicture = Pattern(channels, nDepth);
    std::vector<std::uint8_t> copy(pPicture->Bytes().size());
    for (auto _ : state) {
        std::memcpy(copy.data(), pPicture->Bytes().data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
}

// ICC bytes as a file embeds them: Display P3, a grey gamma 2.2, or sRGB itself, which is only
// recognised (the transform test) and leaves the pixels alone.
void Convert(benchmark::State& state, Channels channels, int nDepth, std::vector<std::uint8_t> icc)
{
    auto pPicture = Pattern(channels, nDepth);
    for (auto _ : state) {
        pPicture->profile.vecIcc = icc;
        benchmark::DoNotOptimize(ConvertToSrgb(*pPicture));
    }
}

std::vector<std::uint8_t> DisplayP3(Channels channels)
{
    return IccForProfile(Coded(12, 13), channels);
}

void EditCameraBlocks(benchmark::State& state)
{
    // A small EXIF block (orientation 6) and an XMP packet with a rating and a GPS field.
    PictureMetadata metadata;
    {
        // "II*\0", IFD0 at 8 with Orientation 6, no next directory.
        metadata.vecExif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0,
            0, 0, 0, 0, 0, 0};
        const char* pszXmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                             "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/"
                             "1.0/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmp:Rating=\"4\" "
                             "exif:GPSLatitude=\"35,39.485N\"/></rdf:RDF></x:xmpmeta>";
        metadata.vecXmp.assign(pszXmp, pszXmp + std::strlen(pszXmp));
    }
    MetadataEditOptions options;
    options.nWidth = 2136;
    options.nHeight = 1424;
    options.colour = MetadataColour::Srgb;
    for (auto _ : state) {
        PictureMetadata out;
        benchmark::DoNotOptimize(EditMetadata(metadata, options, out));
    }
}

}  // namespace

BENCHMARK_CAPTURE(Copy, rgb8, Channels::Rgb, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, p3_rgb8, Channels::Rgb, 8, DisplayP3(Channels::Rgb))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, srgb_rgb8, Channels::Rgb, 8, SmallSrgbProfile())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Copy, rgba16, Channels::Rgba, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, p3_rgba16, Channels::Rgba, 16, DisplayP3(Channels::Rgba))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Copy, grey8, Channels::Grey, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
    Convert, gamma22_grey8, Channels::Grey, 8, IccForProfile(Coded(1, 4), Channels::Grey))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(EditCameraBlocks)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
