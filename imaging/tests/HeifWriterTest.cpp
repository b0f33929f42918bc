// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstring>

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include "WriterFixture.h"
#include "test_support/TestFiles.h"

namespace {

// Keeps the stored depth next to the decoded content, because the depth is checked separately from
// the samples.
struct HeifRead {
    Decoded decoded;
    // Stays 0 if the file could not be opened, which matches no case's depth and so fails the
    // test.
    int nBits = 0;  // of the luma samples stored
};

// The first metadata block of the type (and content type, when given).
std::vector<std::uint8_t> Metadata(
    heif_image_handle* pHandle, const char* pszType, const char* pszContentType)
{
    // Room for eight blocks of the type; libheif is told this limit and fills in no more.
    heif_item_id arrIds[8];
    const int nIds = heif_image_handle_get_list_of_metadata_block_IDs(pHandle, pszType, arrIds, 8);
    for (int i = 0; i < nIds; ++i) {
        // A null content type accepts the first block of the type.
        if (pszContentType != nullptr
            && std::strcmp(
                   heif_image_handle_get_metadata_content_type(pHandle, arrIds[i]), pszContentType)
                != 0)
            continue;
        std::vector<std::uint8_t> vecBytes(heif_image_handle_get_metadata_size(pHandle, arrIds[i]));
        if (heif_image_handle_get_metadata(pHandle, arrIds[i], vecBytes.data()).code
            != heif_error_Ok)
            return {};
        // An empty result means either that no block matched or that reading it failed; callers
        // cannot tell the two apart.
        return vecBytes;
    }
    return {};
}

// The file's primary picture as libheif decodes it: interleaved RGB(A) at its stored depth, and
// its profile, EXIF (the TIFF structure behind the offset word) and XMP.
HeifRead DecodeHeif(const std::vector<std::uint8_t>& vecFile)
{
    // Handle and image start as null and there is a single way out, so the end of the function
    // releases exactly what was obtained: image, handle, then context.
    HeifRead read;
    heif_context* pContext = heif_context_alloc();
    heif_image_handle* pHandle = nullptr;
    heif_image* pImage = nullptr;
    // The primary handle is asked for only after the file was read. If either step fails, the
    // empty result is returned.
    if (heif_context_read_from_memory_without_copy(
            pContext, vecFile.data(), vecFile.size(), nullptr)
                .code
            == heif_error_Ok
        && heif_context_get_primary_image_handle(pContext, &pHandle).code == heif_error_Ok) {
        const bool bAlpha = heif_image_handle_has_alpha_channel(pHandle) != 0;
        read.nBits = heif_image_handle_get_luma_bits_per_pixel(pHandle);
        const bool bDeep = read.nBits > 8;
        const heif_chroma chroma = bDeep
            ? (bAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
            : (bAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        // A failed decode leaves the samples unfilled, yet the profile and metadata are still
        // gathered.
        if (heif_decode_image(pHandle, &pImage, heif_colorspace_RGB, chroma, nullptr).code
            == heif_error_Ok) {
            int nStride = 0;
            const std::uint8_t* pPlane
                = heif_image_get_plane_readonly(pImage, heif_channel_interleaved, &nStride);
            Samples& samples = read.decoded.samples;
            samples.nWidth = heif_image_get_width(pImage, heif_channel_interleaved);
            samples.nHeight = heif_image_get_height(pImage, heif_channel_interleaved);
            samples.nChannels = bAlpha ? 4 : 3;
            // Samples keep the stored scale here, 4095 for a 12-bit file; the test brings the
            // source picture to that scale instead.
            samples.nMax = (1 << read.nBits) - 1;
            for (int y = 0; y < samples.nHeight; ++y) {
                const std::uint8_t* pRow = pPlane + std::size_t(nStride) * std::size_t(y);
                // Deep samples are put together low byte first, whatever the host's order: the
                // bytes 0xFF and 0x0F give 4095.
                for (int i = 0; i < samples.nWidth * samples.nChannels; ++i)
                    samples.vecValues.push_back(
                        bDeep ? std::uint16_t(pRow[2 * i] | (pRow[2 * i + 1] << 8)) : pRow[i]);
            }
        }
        const std::size_t nIcc = heif_image_handle_get_raw_color_profile_size(pHandle);
        if (nIcc > 0) {
            read.decoded.vecIcc.resize(nIcc);
            if (heif_image_handle_get_raw_color_profile(pHandle, read.decoded.vecIcc.data()).code
                != heif_error_Ok)
                read.decoded.vecIcc.clear();
        }
        const std::vector<std::uint8_t> vecExif = Metadata(pHandle, "Exif", nullptr);
        // The block starts with a big-endian word counting the bytes between itself and the TIFF
        // header. An offset of 0 starts the copy at byte 4, one of 6 at byte 10. An offset past
        // the end leaves the EXIF empty.
        if (vecExif.size() >= 4) {
            const std::size_t nOffset = (std::size_t(vecExif[0]) << 24) | (vecExif[1] << 16)
                | (vecExif[2] << 8) | vecExif[3];
            if (4 + nOffset <= vecExif.size())
                read.decoded.vecExif.assign(vecExif.begin() + long(4 + nOffset), vecExif.end());
        }
        // "mime" items can hold other kinds of data, so XMP is picked out by its content type.
        read.decoded.vecXmp = Metadata(pHandle, "mime", "application/rdf+xml");
    }
    if (pImage != nullptr)
        heif_image_release(pImage);
    if (pHandle != nullptr)
        heif_image_handle_release(pHandle);
    heif_context_free(pContext);
    return read;
}

// One writer case together with the format to write it in and the depth expected in the file.
struct HeifCase {
    WriterCase base;
    PictureFormat format;
    int nBits;  // the depth the file must hold
};

// GoogleTest finds this by argument lookup and shows the name in failure messages; without it the
// structure would be printed as raw bytes.
void PrintTo(const HeifCase& c, std::ostream* pOs)
{
    *pOs << c.base.pszName;
}

class HeifWriterTest : public testing::TestWithParam<HeifCase> {};

// AVIF and HEIC: lossless pictures come back exactly at the stored depth (a 16-bit picture as
// 12 bits in AVIF, 8 in HEIC; grey as RGB), lossy ones within the case's PSNR; the profile,
// EXIF and XMP are carried.
TEST_P(HeifWriterTest, DecodesToThePictureWritten)
{
    const HeifCase& c = GetParam();
    const std::unique_ptr<Picture> pPicture
        = GradientPicture(c.base.nWidth, c.base.nHeight, c.base.channels, c.base.nDepth);
    ASSERT_TRUE(pPicture);
    const WriteOptions options = OptionsOf(c.base);
    CTempDir dir;
    CScratchFile file(dir.File("out.heif"));
    ASSERT_EQ(FormatOf(c.format).Write(*pPicture, options, file.Fd()), FailReason::None);
    const HeifRead read = DecodeHeif(file.Bytes());
    EXPECT_EQ(read.nBits, c.nBits);
    // The source is scaled to the file's maximum, 255 or 4095, so a 16-bit picture can be compared
    // with its 12-bit or 8-bit copy.
    ExpectWritten(SamplesOf(*pPicture, (1 << c.nBits) - 1, true), read.decoded, c.base.dMinPsnr,
        options, c.base.bMetadata);
}

// A run gives each AVIF encoder its share of the processors (WriteOptions::nThreads): the file
// must not depend on it, so that a run's outputs are the same with any number of workers.
TEST(AvifWriter, TheEncodersThreadsChangeNoByte)
{
    const std::unique_ptr<Picture> pPicture = GradientPicture(517, 389, Channels::Rgb, 8);
    ASSERT_TRUE(pPicture);
    CTempDir dir;
    std::vector<std::uint8_t> vecFirst;
    // The file written with 16 threads becomes the reference for the five other settings.
    for (const int nThreads : {16, 2, 3, 8, 0, 1}) {
        SCOPED_TRACE("threads " + std::to_string(nThreads));
        WriteOptions options;
        options.nQuality = 60;
        options.nThreads = nThreads;
        CScratchFile file(dir.File("t" + std::to_string(nThreads) + ".avif"));
        ASSERT_EQ(
            FormatOf(PictureFormat::Avif).Write(*pPicture, options, file.Fd()), FailReason::None);
        // Compared with == inside EXPECT_TRUE, so a difference does not print two whole files.
        if (vecFirst.empty())
            vecFirst = file.Bytes();
        else
            EXPECT_TRUE(file.Bytes() == vecFirst);
        // An empty first file would let the next one take its place as the reference, so that is
        // caught here.
        EXPECT_FALSE(vecFirst.empty());
    }
}

constexpr PictureFormat kAvif = PictureFormat::Avif;
constexpr PictureFormat kHeic = PictureFormat::Heif;
// The number after the format is the depth expected in the file. Widths and heights are all odd,
// so halved chroma has to round up: 37 columns need 19 chroma samples. Lossless rows give 0 as
// their PSNR bound.
const HeifCase kHeifCases[] = {
    {{"AvifRgb8Lossy420", 37, 23, Channels::Rgb, 8, false, 60, 0, 420, -1, false, 34}, kAvif, 8},
    {{"AvifRgba8Lossy444WithMetadata", 31, 17, Channels::Rgba, 8, false, 80, 0, 444, -1, true, 37},
        kAvif, 8},
    {{"AvifGreyAlpha8Lossy422Slowest", 27, 15, Channels::GreyAlpha, 8, false, 70, 0, 422, 9, false,
         37},
        kAvif, 8},
    {{"AvifRgb8LosslessWithMetadata", 33, 19, Channels::Rgb, 8, true, 75, 0, 420, -1, true, 0},
        kAvif, 8},
    {{"AvifGrey8Lossless", 29, 21, Channels::Grey, 8, true, 75, 0, 420, 0, false, 0}, kAvif, 8},
    {{"AvifRgba16LosslessAs12", 35, 13, Channels::Rgba, 16, true, 75, 0, 420, -1, false, 0}, kAvif,
        12},
    {{"AvifRgb16LossyAs12", 25, 25, Channels::Rgb, 16, false, 80, 0, 420, -1, false, 35}, kAvif,
        12},
    {{"AvifRgb16Depth8Lossless", 23, 11, Channels::Rgb, 16, true, 75, 8, 420, -1, false, 0}, kAvif,
        8},
    {{"HeicRgb8Lossy420", 37, 23, Channels::Rgb, 8, false, 60, 0, 420, -1, false, 36}, kHeic, 8},
    {{"HeicRgba8LossyWithMetadata", 31, 17, Channels::Rgba, 8, false, 80, 0, 444, 0, true, 42},
        kHeic, 8},
    {{"HeicRgb8Lossless", 33, 19, Channels::Rgb, 8, true, 75, 0, 420, -1, false, 0}, kHeic, 8},
    {{"HeicRgb16LossyAs8", 25, 25, Channels::Rgb, 16, false, 80, 0, 420, -1, false, 37}, kHeic, 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, HeifWriterTest, testing::ValuesIn(kHeifCases),
    [](const testing::TestParamInfo<HeifCase>& tpi) {
        // The names become part of the test names, so they must be unique and made of letters,
        // digits and underscores.
        return std::string(tpi.param.base.pszName);
    });

}  // namespace
