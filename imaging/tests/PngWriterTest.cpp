/*
 * Writes generated pictures with the PNG format's Write into scratch files and checks them with
 * libpng directly, so the result does not hang on the project's own PNG reader. ReadPng decodes a
 * whole file, samples and metadata, for the round-trip cases, while ReadPngColour stops at the
 * chunks ahead of the pixels for the colour cases. Both depend on setjmp to catch libpng's errors
 * and reach the same clean-up with or without one. The size test decodes nothing and compares byte
 * counts at two compression levels.
 */
#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>

#include <gtest/gtest.h>
#include <png.h>

#include "WriterFixture.h"
#include "test_support/TestFiles.h"

namespace {

// The file as libpng reads it, 16-bit samples in the machine's byte order.
Decoded ReadPng(const std::string& strPath)
{
    Decoded decoded;
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr)
        return decoded;
    png_structp pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pInfo = png_create_info_struct(pPng);
    // A libpng error jumps back here with a nonzero value, which skips the block and goes straight
    // to the clean-up below.
    if (setjmp(png_jmpbuf(pPng)) == 0) {
        png_init_io(pPng, pFile);
        // PNG stores 16-bit samples high byte first, so a little-endian machine needs the swap for
        // the two-byte copies below to give the right numbers.
        png_read_png(pPng, pInfo,
            std::endian::native == std::endian::little ? PNG_TRANSFORM_SWAP_ENDIAN : 0, nullptr);
        Samples& samples = decoded.samples;
        samples.nWidth = int(png_get_image_width(pPng, pInfo));
        samples.nHeight = int(png_get_image_height(pPng, pInfo));
        samples.nChannels = png_get_channels(pPng, pInfo);
        const int nDepth = png_get_bit_depth(pPng, pInfo);
        samples.nMax = nDepth == 16 ? 65535 : 255;
        // The rows belong to pInfo and go with it in png_destroy_read_struct, so the samples are
        // copied out before that.
        png_bytepp ppRows = png_get_rows(pPng, pInfo);
        // Counts samples, not bytes: 37 RGB pixels give 111, and at 16 bits sample i starts at
        // byte 2 * i.
        const std::size_t nPerRow = std::size_t(samples.nWidth) * std::size_t(samples.nChannels);
        for (int y = 0; y < samples.nHeight; ++y)
            for (std::size_t i = 0; i < nPerRow; ++i) {
                std::uint16_t nValue = ppRows[y][i];
                if (nDepth == 16)
                    std::memcpy(&nValue, ppRows[y] + i * 2, 2);
                samples.vecValues.push_back(nValue);
            }
        png_charp pszName = nullptr;
        int nCompression = 0;
        png_bytep pProfile = nullptr;
        png_uint_32 nProfile = 0;
        if (png_get_iCCP(pPng, pInfo, &pszName, &nCompression, &pProfile, &nProfile) != 0)
            decoded.vecIcc.assign(pProfile, pProfile + nProfile);
        png_bytep pExif = nullptr;
        png_uint_32 nExif = 0;
        if (png_get_eXIf_1(pPng, pInfo, &nExif, &pExif) != 0)
            decoded.vecExif.assign(pExif, pExif + nExif);
        png_textp pTexts = nullptr;
        int nTexts = 0;
        png_get_text(pPng, pInfo, &pTexts, &nTexts);
        // XMP sits in an iTXt chunk under this keyword; for such chunks libpng gives the length in
        // itxt_length and leaves text_length at 0.
        for (int i = 0; i < nTexts; ++i)
            if (std::strcmp(pTexts[i].key, "XML:com.adobe.xmp") == 0)
                decoded.vecXmp.assign(pTexts[i].text, pTexts[i].text + pTexts[i].itxt_length);
    }
    png_destroy_read_struct(&pPng, &pInfo, nullptr);
    std::fclose(pFile);
    return decoded;
}

struct PngCase {
    WriterCase base;
    int nCompression;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in PngCase's namespace;
// without it a failing case is printed as raw bytes.
void PrintTo(const PngCase& c, std::ostream* pOs)
{
    *pOs << c.base.pszName;
}

class PngWriterTest : public testing::TestWithParam<PngCase> {};

// PNG is lossless: every case comes back exactly, at the depth asked (the picture's by default).
TEST_P(PngWriterTest, DecodesToTheSamplesWritten)
{
    const PngCase& c = GetParam();
    const std::unique_ptr<Picture> pPicture
        = GradientPicture(c.base.nWidth, c.base.nHeight, c.base.channels, c.base.nDepth);
    ASSERT_TRUE(pPicture);
    WriteOptions options = OptionsOf(c.base);
    options.nPngCompression = c.nCompression;
    CTempDir dir;
    CScratchFile file(dir.File("out.png"));
    ASSERT_EQ(FormatOf(PictureFormat::Png).Write(*pPicture, options, file.Fd()), FailReason::None);

    // A depth option of 0 keeps the picture's own depth: Rgb16ToDepth8 expects 8, GreyAlpha16
    // stays at 16.
    const int nDepth = c.base.nDepthOption != 0 ? c.base.nDepthOption : c.base.nDepth;
    ExpectWritten(SamplesOf(*pPicture, nDepth == 16 ? 65535 : 255), ReadPng(file.Path()), 0,
        options, c.base.bMetadata);
}

// The number after the inner braces is the zlib level, from 0 (stored) to 9. Width and height
// differ in every row, so swapped dimensions would show.
const PngCase kPngCases[] = {
    {{"Rgb8", 37, 23, Channels::Rgb, 8, true, 75, 0, 420, -1, false, 0}, 6},
    {{"Rgba8WithMetadata", 31, 17, Channels::Rgba, 8, true, 75, 0, 420, -1, true, 0}, 6},
    {{"Grey8Stored", 29, 19, Channels::Grey, 8, true, 75, 0, 420, -1, false, 0}, 0},
    {{"GreyAlpha16", 33, 21, Channels::GreyAlpha, 16, true, 75, 0, 420, -1, false, 0}, 9},
    {{"Rgb16WithMetadata", 27, 25, Channels::Rgb, 16, true, 75, 0, 420, -1, true, 0}, 1},
    {{"Rgba16", 35, 15, Channels::Rgba, 16, true, 75, 0, 420, -1, false, 0}, 6},
    {{"Rgb16ToDepth8", 25, 13, Channels::Rgb, 16, true, 75, 8, 420, -1, false, 0}, 6},
    {{"Grey8ToDepth16", 23, 11, Channels::Grey, 8, true, 75, 16, 420, -1, false, 0}, 6},
};

// The names become part of the test names, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PngWriterTest, testing::ValuesIn(kPngCases),
    [](const testing::TestParamInfo<PngCase>& tpi) { return std::string(tpi.param.base.pszName); });

// The zlib level is used: the stored level gives a larger file than the highest.
TEST(PngWriterCompressionTest, LevelChangesTheSize)
{
    const std::unique_ptr<Picture> pPicture = GradientPicture(64, 48, Channels::Rgb, 8);
    ASSERT_TRUE(pPicture);
    CTempDir dir;
    std::size_t arrSizes[2] = {};
    const int arrLevels[2] = {0, 9};
    for (int i = 0; i < 2; ++i) {
        WriteOptions options;
        options.nPngCompression = arrLevels[i];
        CScratchFile file(dir.File("level" + std::to_string(i) + ".png"));
        ASSERT_EQ(WriteOptions{}.nPngCompression, 6);
        ASSERT_EQ(
            FormatOf(PictureFormat::Png).Write(*pPicture, options, file.Fd()), FailReason::None);
        arrSizes[i] = file.Bytes().size();
    }
    // The raw samples alone take 64 * 48 * 3 = 9216 bytes, which leaves ample room for the margin.
    // It is added on the right because subtracting unsigned sizes could wrap.
    EXPECT_GT(arrSizes[0], arrSizes[1] + 1000);
}

}  // namespace

namespace {

// The colour chunks of a PNG file as libpng reads them; bRead false when it could not.
struct PngColour {
    // Set last in ReadColourChunks, so it stays false if libpng fails at any earlier step.
    bool bRead = false;
    bool bSrgb = false;
    // In libpng's fixed point, times 100000: 45455 stands for 0.45455, about 1/2.2. It stays 0
    // without a gamma or when there is an sRGB chunk.
    std::uint32_t nGamma = 0;
    std::uint32_t arrChromaticities[8] = {};
};

// libpng jumps back into this frame on an error: nothing here needs a destructor.
void ReadColourChunks(png_structp pPng, png_infop pInfo, std::FILE* pFile, PngColour* pColour)
{
    if (setjmp(png_jmpbuf(pPng)) != 0)
        return;
    png_init_io(pPng, pFile);
    // Reads only up to the first image data; the pixels are not decoded.
    png_read_info(pPng, pInfo);
    int nIntent = -1;
    pColour->bSrgb = png_get_sRGB(pPng, pInfo, &nIntent) != 0;
    png_fixed_point nGamma = 0;
    // libpng can report a gamma and chromaticities that merely follow from an sRGB chunk, so both
    // are asked for only without one.
    if (!pColour->bSrgb && png_get_gAMA_fixed(pPng, pInfo, &nGamma) != 0)
        pColour->nGamma = std::uint32_t(nGamma);
    png_fixed_point c[8] = {};
    if (!pColour->bSrgb
        && png_get_cHRM_fixed(pPng, pInfo, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])
            != 0)
        for (int i = 0; i < 8; ++i)
            pColour->arrChromaticities[i] = std::uint32_t(c[i]);
    pColour->bRead = true;
}

PngColour ReadPngColour(const std::string& strPath)
{
    // Lives in this frame, outside the one that calls setjmp, so its contents stay defined after
    // an error jump.
    PngColour colour;
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr)
        return colour;
    png_structp pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pInfo = png_create_info_struct(pPng);
    ReadColourChunks(pPng, pInfo, pFile, &colour);
    png_destroy_read_struct(&pPng, &pInfo, nullptr);
    std::fclose(pFile);
    return colour;
}

// Without an ICC profile, the colour the picture's profile describes goes into the PNG chunks
// for it: the sRGB chunk, or gamma and chromaticities.
TEST(PngWriterColourTest, ChunksWithoutAnIccProfile)
{
    struct ColourCase {
        const char* pszName;
        bool bSrgb;
        std::uint32_t nGamma;
        bool bChromaticities;
    };
    const ColourCase arrCases[] = {
        {"Srgb", true, 0, false},
        {"Gamma", false, 45455, false},
        {"GammaAndChromaticities", false, 55556, true},
    };
    // White, red, green and blue as x, y pairs times 100000, the order png_get_cHRM_fixed fills:
    // white is 0.3127, 0.3290.
    const std::uint32_t arrChromaticities[8]
        = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    const std::unique_ptr<Picture> pPicture = GradientPicture(9, 7, Channels::Rgb, 8);
    ASSERT_TRUE(pPicture);
    CTempDir dir;
    for (const ColourCase& c : arrCases) {
        SCOPED_TRACE(c.pszName);
        // Fresh for each case, so no colour setting carries over from the one before.
        WriteOptions options;
        options.profile.bSrgb = c.bSrgb;
        options.profile.nPngGamma = c.nGamma;
        if (c.bChromaticities)
            std::copy(std::begin(arrChromaticities), std::end(arrChromaticities),
                options.profile.arrPngChromaticities);
        CScratchFile file(dir.File(std::string(c.pszName) + ".png"));
        ASSERT_EQ(
            FormatOf(PictureFormat::Png).Write(*pPicture, options, file.Fd()), FailReason::None);
        const PngColour colour = ReadPngColour(file.Path());
        ASSERT_TRUE(colour.bRead);
        EXPECT_EQ(colour.bSrgb, c.bSrgb);
        EXPECT_EQ(colour.nGamma, c.nGamma);
        // Eight zeros are expected where the case sets no chromaticities, which shows that the
        // writer added none of its own.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(colour.arrChromaticities[i], c.bChromaticities ? arrChromaticities[i] : 0U);
    }
}

}  // namespace
