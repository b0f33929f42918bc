// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "WriterFixture.h"
#include "test_support/TestFiles.h"

namespace {

// Writes generated pictures through the WebP writer, decodes the files with libwebp and compares
// the result with what went in. Each row of the case table becomes one test: picture and options
// are built from the row, the writer fills a scratch file, and the file's bytes are read back
// whole. Pixels come from libwebp's simple decoder, while the ICC, EXIF and XMP chunks come from
// its demuxer over the same bytes.
std::vector<std::uint8_t> Chunk(WebPDemuxer* pDemux, const char* pszFourCc)
{
    std::vector<std::uint8_t> vecBytes;
    WebPChunkIterator iter;
    if (WebPDemuxGetChunk(pDemux, pszFourCc, 1, &iter) != 0)
        vecBytes.assign(iter.chunk.bytes, iter.chunk.bytes + iter.chunk.size);
    WebPDemuxReleaseChunkIterator(&iter);
    return vecBytes;
}

// The file as libwebp decodes it: RGB, or RGBA when it has alpha.
Decoded DecodeWebP(const std::vector<std::uint8_t>& vecFile)
{
    Decoded decoded;
    WebPBitstreamFeatures features;
    // A failure here or in the decoder returns the default Decoded; its width of 0 then fails the
    // size check in ExpectWritten.
    if (WebPGetFeatures(vecFile.data(), vecFile.size(), &features) != VP8_STATUS_OK)
        return decoded;
    int nWidth = 0, nHeight = 0;
    std::uint8_t* pPixels = features.has_alpha
        ? WebPDecodeRGBA(vecFile.data(), vecFile.size(), &nWidth, &nHeight)
        : WebPDecodeRGB(vecFile.data(), vecFile.size(), &nWidth, &nHeight);
    if (pPixels == nullptr)
        return decoded;
    const int nChannels = features.has_alpha ? 4 : 3;
    // Rows are packed without padding, so 37 x 23 in RGB is 2553 bytes; they are copied, each
    // widened to 16 bits, before the buffer is freed.
    decoded.samples = {nWidth, nHeight, nChannels, 255,
        {pPixels, pPixels + std::size_t(nWidth) * std::size_t(nHeight) * std::size_t(nChannels)}};
    WebPFree(pPixels);
    const WebPData data{vecFile.data(), vecFile.size()};
    WebPDemuxer* pDemux = WebPDemux(&data);
    if (pDemux != nullptr) {
        decoded.vecIcc = Chunk(pDemux, "ICCP");
        decoded.vecExif = Chunk(pDemux, "EXIF");
        // Chunk names have four characters, so the trailing space is part of this one.
        decoded.vecXmp = Chunk(pDemux, "XMP ");
        WebPDemuxDelete(pDemux);
    }
    return decoded;
}

class WebPWriterTest : public testing::TestWithParam<WriterCase> {};

// Lossless pictures come back exactly (at 8 bits, grey as RGB, alpha and the colour under
// transparent pixels too); lossy ones within the case's PSNR.
TEST_P(WebPWriterTest, DecodesToThePictureWritten)
{
    const WriterCase& c = GetParam();
    const std::unique_ptr<Picture> pPicture
        = GradientPicture(c.nWidth, c.nHeight, c.channels, c.nDepth);
    ASSERT_TRUE(pPicture);
    const WriteOptions options = OptionsOf(c);
    CTempDir dir;
    CScratchFile file(dir.File("out.webp"));
    ASSERT_EQ(FormatOf(PictureFormat::WebP).Write(*pPicture, options, file.Fd()), FailReason::None);
    ExpectWritten(SamplesOf(*pPicture, 255, true), DecodeWebP(file.Bytes()), c.dMinPsnr, options,
        c.bMetadata);
}

// All sides are odd, so lossy files, which halve the chroma each way, must round up: 37 x 23 has
// 19 x 12 chroma samples. Lossless rows end in 0, which asks for an exact match.
const WriterCase kWebPCases[] = {
    {"Rgb8Lossy", 37, 23, Channels::Rgb, 8, false, 90, 0, 420, -1, false, 36},
    {"Rgb8LossyLowQualityFastest", 41, 29, Channels::Rgb, 8, false, 40, 0, 420, 0, false, 33},
    {"Rgba8LossyWithMetadata", 31, 17, Channels::Rgba, 8, false, 90, 0, 420, 9, true, 36},
    {"Rgba8LosslessWithMetadata", 33, 19, Channels::Rgba, 8, true, 75, 0, 420, -1, true, 0},
    {"Grey8Lossless", 29, 21, Channels::Grey, 8, true, 75, 0, 420, 9, false, 0},
    {"GreyAlpha8Lossless", 27, 15, Channels::GreyAlpha, 8, true, 75, 0, 420, 0, false, 0},
    {"Rgba16LosslessTo8", 35, 13, Channels::Rgba, 16, true, 75, 0, 420, -1, false, 0},
    {"Rgb16Lossy", 25, 25, Channels::Rgb, 16, false, 90, 0, 420, -1, false, 36},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WebPWriterTest, testing::ValuesIn(kWebPCases),
    [](const testing::TestParamInfo<WriterCase>& tpi) { return std::string(tpi.param.pszName); });

}  // namespace
