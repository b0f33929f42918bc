// The PNG reader: every colour type and bit depth against the samples the file was written with
// (libpng's own writer makes the fixtures), tRNS turned into alpha at full 16-bit precision, the
// colour description and metadata blocks kept, the default image of an animated file, and files
// that are cut, damaged or claim more than they hold refused before they cost memory.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "Rd1Sink.h"
#include "formats/FormatRows.h"
#include "test_support/TestFiles.h"

namespace {

// The four-character type is read by libpng straight through the pointer, so it must still be
// valid when EncodePng runs; the tests use string literals. The bytes are the chunk's data alone,
// since png_write_chunk adds the length and the CRC itself.
struct ExtraChunk {
    const char* pszType;
    std::vector<std::uint8_t> data;
};

// One picture for EncodePng to write and ExpectedPixel to predict. The defaults give a small 8-bit
// RGB file with no optional chunks, and a test sets just the fields it is about. The width of 13
// leaves a part-filled last byte at small depths: 13 one-bit pixels take two bytes, with three
// bits of padding.
struct PngFixture {
    int nWidth = 13;
    int nHeight = 7;
    int nColourType = PNG_COLOR_TYPE_RGB;
    int nBitDepth = 8;
    bool bInterlace = false;
    std::vector<png_color> palette;
    std::vector<std::uint8_t> trnsAlpha;  // palette entries' alpha
    bool bTrnsColour = false;
    png_color_16 trnsColour{};
    std::vector<ExtraChunk> before;  // written before IDAT
    std::vector<ExtraChunk> after;  // written after IDAT
    std::vector<std::uint8_t> exif;  // eXIf, written after IDAT
    std::string strXmp;
    std::vector<std::uint8_t> icc;
    bool bSrgb = false;
    // In PNG's units of 1/100000, so 45455 stands for 0.45455. Zero writes neither gAMA nor cHRM;
    // another value writes both.
    int nGamma = 0;
    bool bZeros = false;  // every sample 0, packed at zlib's best
};

// A palette pixel counts as one sample, the index, although it expands to three or four channels
// when read. The default case covers RGB with alpha.
int SamplesPerPixel(int nColourType)
{
    switch (nColourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// The sample of channel c at (x, y) the fixtures hold: every value of small depths appears.
unsigned Sample(int x, int y, int c, int nBitDepth)
{
    // The odd factors make the low byte change from pixel to pixel as well as the high one, so a
    // reader that drops to 8 bits is noticed. Sums can pass 65535, hence the mask: x 12, y 6, c 2
    // gives 27732 + 24594 + 15838 + 216 = 68380, stored as 2844.
    if (nBitDepth == 16)
        return (unsigned(x) * 2311U + unsigned(y) * 4099U + unsigned(c) * 7919U
                   + unsigned(x * y) * 3U)
            & 0xFFFFU;
    // The remainder keeps the value inside the depth. At 4 bits, pixel (3, 2) gives 21 + 26 + 6 =
    // 53, and 53 % 16 = 5.
    return (unsigned(x) * 7U + unsigned(y) * 13U + unsigned(c) * 29U + unsigned(x * y))
        % (1U << nBitDepth);
}

struct PngWriteBuffer {
    std::vector<std::uint8_t> bytes;
};

// libpng hands over the file in pieces of its own choosing, so each is appended. The io pointer is
// the PngWriteBuffer given to png_set_write_fn in EncodePng, which has to outlive the write
// struct.
void WriteToBuffer(png_structp png, png_bytep pData, png_size_t nData)
{
    auto* pBuffer = static_cast<PngWriteBuffer*>(png_get_io_ptr(png));
    pBuffer->bytes.insert(pBuffer->bytes.end(), pData, pData + nData);
}

// A null flush callback would make libpng fall back to its stdio flush, which takes the io pointer
// for a FILE; this empty one prevents that.
void FlushNothing(png_structp /*png*/) {}

// Gives row y as PNG stores it before filtering: samples in channel order, 16-bit ones high byte
// first, small ones packed from the top bit down. The result has the exact length png_write_row
// reads for the fixture's width, type and depth.
std::vector<std::uint8_t> PackedRow(const PngFixture& fixture, int y)
{
    // The size is rounded up to whole bytes: 6000 one-bit grey pixels take (6000 + 7) / 8 = 750
    // bytes. ExpectedPixel does not look at this flag, so WrongPixels cannot be used on such a
    // fixture.
    if (fixture.bZeros)
        return std::vector<std::uint8_t>(
            (std::size_t(SamplesPerPixel(fixture.nColourType) * fixture.nWidth)
                    * std::size_t(fixture.nBitDepth)
                + 7)
                / 8,
            0);
    const int nSamples = SamplesPerPixel(fixture.nColourType) * fixture.nWidth;
    std::vector<std::uint8_t> row;
    if (fixture.nBitDepth == 16) {
        for (int i = 0; i < nSamples; ++i) {
            const unsigned v = Sample(i / SamplesPerPixel(fixture.nColourType), y,
                i % SamplesPerPixel(fixture.nColourType), 16);
            row.push_back(std::uint8_t(v >> 8));
            row.push_back(std::uint8_t(v));
        }
        return row;
    }
    // The row starts at zero because the samples are OR-ed in below, and any padding bits at the
    // end stay zero.
    row.assign((std::size_t(nSamples) * std::size_t(fixture.nBitDepth) + 7) / 8, 0);
    for (int i = 0; i < nSamples; ++i) {
        const unsigned v = Sample(i / SamplesPerPixel(fixture.nColourType), y,
            i % SamplesPerPixel(fixture.nColourType), fixture.nBitDepth);
        const std::size_t nBit = std::size_t(i) * std::size_t(fixture.nBitDepth);
        // The leftmost sample goes into the highest bits. At 4 bits, sample 0 is shifted by 8 - 4
        // - 0 = 4 and sample 1 by 8 - 4 - 4 = 0, so they share byte 0; at 8 bits the shift is 0.
        row[nBit / 8] |= std::uint8_t(v << (8 - fixture.nBitDepth - int(nBit % 8)));
    }
    return row;
}

void WriteChunks(png_structp png, const std::vector<ExtraChunk>& chunks)
{
    for (const ExtraChunk& chunk : chunks)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>(chunk.pszType), chunk.data.data(),
            chunk.data.size());
}

// Writes the fixture as a whole PNG in memory. Chunks set on info before png_write_info go ahead
// of the rows, raw extra chunks are put in by hand on either side of IDAT, and what is set later
// is left to png_write_end. On a libpng error the test is marked failed and the result is empty.
std::vector<std::uint8_t> EncodePng(const PngFixture& fixture)
{
    PngWriteBuffer buffer;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callbacks given, libpng reports an error by jumping back here, so this has to
    // stand before the calls that can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &buffer, WriteToBuffer, FlushNothing);
    png_set_IHDR(png, info, png_uint_32(fixture.nWidth), png_uint_32(fixture.nHeight),
        fixture.nBitDepth, fixture.nColourType,
        fixture.bInterlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    if (!fixture.palette.empty())
        png_set_PLTE(png, info, fixture.palette.data(), int(fixture.palette.size()));
    if (!fixture.trnsAlpha.empty())
        png_set_tRNS(png, info, fixture.trnsAlpha.data(), int(fixture.trnsAlpha.size()), nullptr);
    // The colour form of tRNS, for grey and RGB files. libpng looks at the gray member or at red,
    // green and blue, depending on the colour type set in IHDR above.
    if (fixture.bTrnsColour)
        png_set_tRNS(png, info, nullptr, 0, &fixture.trnsColour);
    if (!fixture.icc.empty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, fixture.icc.data(),
            png_uint_32(fixture.icc.size()));
    if (fixture.bSrgb)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (fixture.nGamma != 0) {
        png_set_gAMA_fixed(png, info, fixture.nGamma);
        png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    }
    if (!fixture.strXmp.empty()) {
        png_text text{};
        // This selects a compressed iTXt chunk, for which libpng takes the length from
        // itxt_length. The language fields stay null from the empty initialiser.
        text.compression = PNG_ITXT_COMPRESSION_zTXt;
        text.key = const_cast<png_charp>("XML:com.adobe.xmp");
        text.text = const_cast<png_charp>(fixture.strXmp.c_str());
        text.itxt_length = fixture.strXmp.size();
        png_set_text(png, info, &text, 1);
    }
    // The level has to be set before the first row, when libpng sets up the compressor for IDAT.
    if (fixture.bZeros)
        png_set_compression_level(png, 9);
    png_write_info(png, info);
    WriteChunks(png, fixture.before);
    // For Adam7 this returns 7 and makes libpng pick each pass's pixels out of full rows itself.
    const int nPasses = fixture.bInterlace ? png_set_interlace_handling(png) : 1;
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < fixture.nHeight; ++y)
        rows.push_back(PackedRow(fixture, y));
    // The same full rows are offered again in every pass, which is why they are built once
    // beforehand and kept.
    for (int nPass = 0; nPass < nPasses; ++nPass)
        for (int y = 0; y < fixture.nHeight; ++y)
            png_write_row(png, rows[std::size_t(y)].data());
    WriteChunks(png, fixture.after);
    // Setting the block only now, after png_write_info, is what puts eXIf behind the rows:
    // png_write_end writes it.
    if (!fixture.exif.empty()) {
        png_set_eXIf_1(png, info, png_uint_32(fixture.exif.size()),
            const_cast<png_bytep>(fixture.exif.data()));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return buffer.bytes;
}

// The palette is filled to all 2^depth entries because Sample can give any index below that, and
// ExpectedPixel looks the index up without a bounds check. Entry 3, for example, is (112, 252,
// 15); larger products wrap to 8 bits.
PngFixture PaletteFixture(int nBitDepth, bool bTrns)
{
    PngFixture fixture;
    fixture.nColourType = PNG_COLOR_TYPE_PALETTE;
    fixture.nBitDepth = nBitDepth;
    for (int i = 0; i < (1 << nBitDepth); ++i)
        fixture.palette.push_back(
            png_color{std::uint8_t(i * 37 + 1), std::uint8_t(255 - i), std::uint8_t(i * 5)});
    if (bTrns)  // a tRNS shorter than the palette: the rest stays opaque
        for (int i = 0; i < std::max(1, (1 << nBitDepth) / 2); ++i)
            fixture.trnsAlpha.push_back(std::uint8_t(i * 17));
    return fixture;
}

// The samples a reader must give for the fixture's pixel (x, y): palette and tRNS applied, small
// grey depths scaled to 8 bits.
std::vector<unsigned> ExpectedPixel(const PngFixture& fixture, int x, int y)
{
    const int d = fixture.nBitDepth;
    std::vector<unsigned> px;
    switch (fixture.nColourType) {
    case PNG_COLOR_TYPE_PALETTE: {
        const unsigned i = Sample(x, y, 0, d);
        const png_color& colour = fixture.palette[i];
        px = {colour.red, colour.green, colour.blue};
        // The alpha channel is expected as soon as the file has a tRNS chunk, even for pixels
        // whose entry lies beyond its end.
        if (!fixture.trnsAlpha.empty())
            px.push_back(i < fixture.trnsAlpha.size() ? fixture.trnsAlpha[i] : 255U);
        return px;
    }
    case PNG_COLOR_TYPE_GRAY: {
        const unsigned v = Sample(x, y, 0, d);
        // The division is exact, since 255 is a multiple of 1, 3 and 15. A 4-bit 5 becomes 5 * 255
        // / 15 = 85, and the largest value of each small depth becomes 255.
        px = {d < 8 ? v * 255U / ((1U << d) - 1U) : v};
        // The key is compared with the sample as stored, before scaling: the 4-bit key 5 matches v
        // = 5, not the 85 that ends up in the picture.
        if (fixture.bTrnsColour)
            px.push_back(v == fixture.trnsColour.gray ? 0U : (d == 16 ? 65535U : 255U));
        return px;
    }
    default:
        for (int c = 0; c < SamplesPerPixel(fixture.nColourType); ++c)
            px.push_back(Sample(x, y, c, d));
        // A colour key here is meant for RGB fixtures alone: three samples must already be in px
        // for the comparison. PNG does not allow tRNS on types that carry their own alpha.
        if (fixture.bTrnsColour)
            px.push_back(px[0] == fixture.trnsColour.red && px[1] == fixture.trnsColour.green
                        && px[2] == fixture.trnsColour.blue
                    ? 0U
                    : (d == 16 ? 65535U : 255U));
        return px;
    }
}

// Reads one sample by the picture's own channel count and depth. 16-bit samples are expected in
// the machine's byte order, unlike the high-byte-first order in the file, and memcpy avoids
// reading them through a pointer that may not be aligned.
unsigned SampleOf(const Picture& picture, int x, int y, int c)
{
    const int nChannels = ChannelCount(picture.GetChannels());
    if (picture.Depth() == 16) {
        std::uint16_t v = 0;
        std::memcpy(&v, picture.Row(y) + 2 * std::size_t(x * nChannels + c), 2);
        return v;
    }
    return picture.Row(y)[std::size_t(x * nChannels + c)];
}

// How many pixels differ from what the fixture's samples say.
int WrongPixels(const PngFixture& fixture, const Picture& picture)
{
    int nWrong = 0;
    for (int y = 0; y < fixture.nHeight; ++y)
        for (int x = 0; x < fixture.nWidth; ++x) {
            const std::vector<unsigned> px = ExpectedPixel(fixture, x, y);
            // A pixel counts once however many of its channels differ. Only the expected channels
            // are compared, and the picture's size is not checked, so callers test size, channels
            // and depth separately.
            for (std::size_t c = 0; c < px.size(); ++c)
                if (SampleOf(picture, x, y, int(c)) != px[c]) {
                    ++nWrong;
                    break;
                }
        }
    return nWrong;
}

// A fixture with the channels and depth the reader must give for it; the name is used in failure
// traces.
struct ShapeCase {
    const char* pszName;
    PngFixture fixture;
    Channels channels;
    int nDepth;
};

// Builds the same 21 shapes twice, plain and interlaced, 42 in all. Palettes must come out as
// 8-bit RGB, or RGBA with tRNS, and grey below 8 bits as 8-bit grey.
std::vector<ShapeCase> ShapeCases()
{
    std::vector<ShapeCase> cases;
    for (const bool bInterlace : {false, true}) {
        // Taking the fixture by value lets the loops below change one fixture's colour type and
        // add it again without touching the cases already stored.
        auto add = [&](const char* pszName, PngFixture fixture, Channels channels, int nDepth) {
            fixture.bInterlace = bInterlace;
            cases.push_back({pszName, std::move(fixture), channels, nDepth});
        };
        for (const int d : {1, 2, 4, 8, 16}) {
            PngFixture grey;
            grey.nColourType = PNG_COLOR_TYPE_GRAY;
            grey.nBitDepth = d;
            add("grey", grey, Channels::Grey, d == 16 ? 16 : 8);
        }
        for (const int d : {8, 16}) {
            PngFixture fixture;
            fixture.nBitDepth = d;
            fixture.nColourType = PNG_COLOR_TYPE_GRAY_ALPHA;
            add("grey+alpha", fixture, Channels::GreyAlpha, d);
            fixture.nColourType = PNG_COLOR_TYPE_RGB;
            add("rgb", fixture, Channels::Rgb, d);
            fixture.nColourType = PNG_COLOR_TYPE_RGB_ALPHA;
            add("rgba", fixture, Channels::Rgba, d);
        }
        for (const int d : {1, 2, 4, 8}) {
            add("palette", PaletteFixture(d, false), Channels::Rgb, 8);
            add("palette+tRNS", PaletteFixture(d, true), Channels::Rgba, 8);
        }
        PngFixture greyKey;  // a grey tRNS value: that grey becomes transparent
        greyKey.nColourType = PNG_COLOR_TYPE_GRAY;
        greyKey.nBitDepth = 4;
        greyKey.bTrnsColour = true;
        // The key is the value of an existing pixel, (3, 2), which is 5, so at least that pixel
        // must turn transparent.
        greyKey.trnsColour.gray = png_uint_16(Sample(3, 2, 0, 4));
        add("grey 4-bit+tRNS", greyKey, Channels::GreyAlpha, 8);
        PngFixture rgbKey;
        rgbKey.bTrnsColour = true;
        // The members run index, red, green, blue, gray. Pixel (5, 1) supplies the key: 35 + 13 +
        // 5 = 53 for red, then 29 more for each channel, giving 53, 82 and 111.
        rgbKey.trnsColour = png_color_16{0, png_uint_16(Sample(5, 1, 0, 8)),
            png_uint_16(Sample(5, 1, 1, 8)), png_uint_16(Sample(5, 1, 2, 8)), 0};
        add("rgb+tRNS", rgbKey, Channels::Rgba, 8);
    }
    return cases;
}

TEST(PngReader, EveryColourTypeAndDepthGivesTheWrittenSamples)
{
    for (const ShapeCase& shapeCase : ShapeCases()) {
        SCOPED_TRACE(std::string(shapeCase.pszName) + " depth "
            + std::to_string(shapeCase.fixture.nBitDepth)
            + (shapeCase.fixture.bInterlace ? " interlaced" : ""));
        const std::vector<std::uint8_t> bytes = EncodePng(shapeCase.fixture);
        // A fatal check, because the next line uses the pointer. It also covers a failed
        // EncodePng, whose empty result should not be recognised as a picture.
        ASSERT_NE(FormatByContent(bytes.data(), bytes.size()), nullptr);
        EXPECT_EQ(FormatByContent(bytes.data(), bytes.size())->format, PictureFormat::Png);
        const Rd1Read read = Rd1ReadBytes(ReadPng, bytes);
        ASSERT_EQ(read.outcome.reason, FailReason::None);
        ASSERT_NE(read.pPicture, nullptr);
        EXPECT_EQ(read.pPicture->GetChannels(), shapeCase.channels);
        EXPECT_EQ(read.pPicture->Depth(), shapeCase.nDepth);
        EXPECT_EQ(read.nRows, shapeCase.fixture.nHeight);
        EXPECT_EQ(WrongPixels(shapeCase.fixture, *read.pPicture), 0);
        // The fixtures carry no colour chunk and no EXIF, so the profile has to stay empty and the
        // orientation at its default of 1.
        EXPECT_TRUE(read.outcome.profile.Empty());
        EXPECT_EQ(read.outcome.nOrientation, 1);
    }
}

// A 16-bit colour key matches only the exact 16-bit colour: pixels that share its high bytes stay
// opaque, and the samples keep their low bytes.
TEST(PngReader, SixteenBitColourKeyMatchesAllSixteenBits)
{
    PngFixture fixture;
    fixture.nWidth = 32;
    fixture.nHeight = 32;
    fixture.nBitDepth = 16;
    fixture.bTrnsColour = true;
    fixture.trnsColour = png_color_16{0, png_uint_16(Sample(0, 0, 0, 16)),
        png_uint_16(Sample(0, 0, 1, 16)), png_uint_16(Sample(0, 0, 2, 16)), 0};
    for (const bool bInterlace : {false, true}) {
        fixture.bInterlace = bInterlace;
        const Rd1Read read = Rd1ReadBytes(ReadPng, EncodePng(fixture));
        ASSERT_EQ(read.outcome.reason, FailReason::None);
        ASSERT_NE(read.pPicture, nullptr);
        ASSERT_EQ(read.pPicture->GetChannels(), Channels::Rgba);
        ASSERT_EQ(read.pPicture->Depth(), 16);
        EXPECT_EQ(WrongPixels(fixture, *read.pPicture), 0);
        EXPECT_EQ(SampleOf(*read.pPicture, 0, 0, 3), 0U);  // the key itself is transparent
        // The key is (0, 7919, 15838), the samples at (0, 0). The neighbour at x = 1 is 2311
        // higher in each channel and must be fully opaque, on the 16-bit scale.
        EXPECT_EQ(SampleOf(*read.pPicture, 1, 0, 3), 65535U);
    }
}

// An EXIF block in the form PNG stores it: big-endian TIFF with one orientation entry.
std::vector<std::uint8_t> ExifWithOrientation(int nOrientation)
{
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0,
        std::uint8_t(nOrientation), 0, 0, 0, 0, 0, 0};
}

TEST(PngReader, KeepsColourDescriptionAndMetadata)
{
    const std::string strXmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>rd1</x:xmpmeta>";
    // An RGB display profile's header with an empty tag table, then filler: kept as embedded.
    std::vector<std::uint8_t> icc(600);
    // The filler begins at 132 because bytes 128 to 131 hold the tag count, which has to stay 0
    // for the tag table to be empty.
    for (std::size_t i = 132; i < icc.size(); ++i)
        icc[i] = std::uint8_t(i * 7);
    // The first four bytes are the profile's own length, 0x0258 = 600, and must follow the size of
    // the vector above if that changes.
    const std::uint8_t iccHeader[] = {0, 0, 0x02, 0x58, 0, 0, 0, 0, 2, 0x10, 0, 0, 'm', 'n', 't',
        'r', 'R', 'G', 'B', ' ', 'X', 'Y', 'Z', ' '};
    std::copy(std::begin(iccHeader), std::end(iccHeader), icc.begin());
    std::copy_n("acsp", 4, icc.begin() + 36);
    const std::uint8_t d50[] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::copy(std::begin(d50), std::end(d50), icc.begin() + 68);
    PngFixture tagged;
    tagged.exif = ExifWithOrientation(6);
    tagged.strXmp = strXmp;
    tagged.icc = icc;
    const Rd1Read withIcc = Rd1ReadBytes(ReadPng, EncodePng(tagged));
    ASSERT_EQ(withIcc.outcome.reason, FailReason::None);
    EXPECT_EQ(withIcc.outcome.profile.vecIcc, icc);
    EXPECT_EQ(withIcc.outcome.metadata.vecExif, ExifWithOrientation(6));
    EXPECT_EQ(withIcc.outcome.nOrientation, 6);
    EXPECT_EQ(
        std::string(withIcc.outcome.metadata.vecXmp.begin(), withIcc.outcome.metadata.vecXmp.end()),
        strXmp);

    PngFixture gamma;
    gamma.nGamma = 45455;
    const Rd1Read withGamma = Rd1ReadBytes(ReadPng, EncodePng(gamma));
    ASSERT_EQ(withGamma.outcome.reason, FailReason::None);
    EXPECT_EQ(withGamma.outcome.profile.nPngGamma, 45455U);
    const std::uint32_t chromaticities[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(withGamma.outcome.profile.arrPngChromaticities[i], chromaticities[i]) << i;
    // The chromaticities written are those of sRGB, yet the flag must stay false: the file has no
    // sRGB chunk.
    EXPECT_FALSE(withGamma.outcome.profile.bSrgb);

    PngFixture srgb;
    srgb.bSrgb = true;
    srgb.exif = {'E', 'x', 'i', 'f', 0, 0};  // a prefix some writers leave, taken off
    const std::vector<std::uint8_t> tiff = ExifWithOrientation(8);
    srgb.exif.insert(srgb.exif.end(), tiff.begin(), tiff.end());
    PngFixture cicp;  // the coded colour of a cICP chunk
    // Bytes 0, 1 and 3 come back below as primaries 9, transfer 16 and the full-range flag. The
    // chunk goes in front of IDAT, where PNG requires it.
    cicp.before.push_back({"cICP", {9, 16, 0, 1}});
    const Rd1Read withSrgb = Rd1ReadBytes(ReadPng, EncodePng(srgb));
    const Rd1Read withCicp = Rd1ReadBytes(ReadPng, EncodePng(cicp));
    ASSERT_EQ(withSrgb.outcome.reason, FailReason::None);
    EXPECT_TRUE(withSrgb.outcome.profile.bSrgb);
    EXPECT_EQ(withSrgb.outcome.profile.nPngGamma, 0U);  // sRGB says it all
    EXPECT_EQ(withSrgb.outcome.metadata.vecExif, tiff);
    EXPECT_EQ(withSrgb.outcome.nOrientation, 8);
    ASSERT_EQ(withCicp.outcome.reason, FailReason::None);
    EXPECT_EQ(withCicp.outcome.profile.nPrimaries, 9);
    EXPECT_EQ(withCicp.outcome.profile.nTransfer, 16);
    EXPECT_TRUE(withCicp.outcome.profile.bFullRange);
}

// Big-endian, as PNG stores chunk lengths, CRCs and the sizes in IHDR.
std::vector<std::uint8_t> Be32(std::uint32_t v)
{
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// An animated file gives the picture of its IDAT chunks, whether that is the first frame (its
// fcTL comes first) or a default image outside the animation; the frames in fdAT are not read.
TEST(PngReader, AnimatedFileGivesItsDefaultImage)
{
    // acTL holds two numbers: 2 frames, and 0 plays, which means looping without end.
    std::vector<std::uint8_t> actl = Be32(2);
    const std::vector<std::uint8_t> plays = Be32(0);
    actl.insert(actl.end(), plays.begin(), plays.end());
    std::vector<std::uint8_t> fctl = Be32(0);
    // After the sequence number 0 come width, height and the two offsets. The 13 and 7 repeat
    // PngFixture's default size, so they must change with it.
    for (const std::uint32_t v : {13U, 7U, 0U, 0U})
        for (const std::uint8_t b : Be32(v))
            fctl.push_back(b);
    for (const std::uint8_t b : {0, 1, 0, 10, 0, 0})
        fctl.push_back(b);
    // The frame data starts with its own sequence number, 1, following the fcTL's 0.
    std::vector<std::uint8_t> fdat = Be32(1);
    fdat.insert(fdat.end(), 20, 0x55);  // not a frame anyone could decode
    for (const bool bDefaultIsFrame : {true, false}) {
        SCOPED_TRACE(bDefaultIsFrame ? "first frame" : "default image apart");
        PngFixture fixture;
        fixture.before.push_back({"acTL", actl});
        // The place of fcTL makes the difference: ahead of IDAT it makes the default image the
        // first frame, behind it the frame belongs to the fdAT that follows. It is therefore
        // pushed before fdAT.
        if (bDefaultIsFrame)
            fixture.before.push_back({"fcTL", fctl});
        else
            fixture.after.push_back({"fcTL", fctl});
        fixture.after.push_back({"fdAT", fdat});
        const Rd1Read read = Rd1ReadBytes(ReadPng, EncodePng(fixture));
        ASSERT_EQ(read.outcome.reason, FailReason::None);
        ASSERT_NE(read.pPicture, nullptr);
        EXPECT_EQ(WrongPixels(fixture, *read.pPicture), 0);
    }
}

// Where each chunk starts, by type, in the file's order.
std::vector<std::pair<std::string, std::size_t>> ChunkStarts(const std::vector<std::uint8_t>& png)
{
    std::vector<std::pair<std::string, std::size_t>> starts;
    // The walk starts behind the 8-byte signature. A chunk takes 12 bytes besides its data:
    // length, type and CRC. Each offset returned points at the length field, so the type is at +4
    // and the data at +8. A length that runs past the end simply stops the walk.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t nLength = (std::size_t(png[at]) << 24) | (std::size_t(png[at + 1]) << 16)
            | (std::size_t(png[at + 2]) << 8) | png[at + 3];
        starts.emplace_back(
            std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8), at);
        at += 12 + nLength;
    }
    return starts;
}

TEST(PngReader, CutOrDamagedFilesFail)
{
    PngFixture fixture;
    fixture.nWidth = 64;
    fixture.nHeight = 48;
    for (const bool bInterlace : {false, true}) {
        fixture.bInterlace = bInterlace;
        const std::vector<std::uint8_t> png = EncodePng(fixture);
        std::size_t nIdat = 0;
        std::size_t nIend = 0;
        for (const auto& [strType, nAt] : ChunkStarts(png)) {
            if (strType == "IDAT" && nIdat == 0)
                nIdat = nAt;
            if (strType == "IEND")
                nIend = nAt;
        }
        ASSERT_GT(nIdat, 0U);
        ASSERT_GT(nIend, nIdat);
        // Cut in the signature, in IHDR, at the start of IDAT, inside its data, just before its
        // CRC, and before IEND.
        for (const std::size_t nCut : {std::size_t{5}, std::size_t{20}, nIdat, nIdat + 30,
                 (nIdat + nIend) / 2, nIend - 4, nIend}) {
            SCOPED_TRACE("cut at " + std::to_string(nCut));
            const std::vector<std::uint8_t> cut(png.begin(), png.begin() + long(nCut));
            const Rd1Read read = Rd1ReadBytes(ReadPng, cut);
            // Only the 5-byte cut is shorter than the signature and so not recognisable as PNG.
            // The last cut keeps all of IDAT and loses just IEND, and that too must be reported as
            // damaged.
            EXPECT_EQ(read.outcome.reason, nCut < 8 ? FailReason::NotPicture : FailReason::Damaged);
        }
        // A flipped byte in the compressed rows (IDAT's CRC then fails), and the same with the
        // CRC made right, so that zlib meets the damage.
        std::vector<std::uint8_t> flipped = png;
        flipped[nIdat + 8 + 20] ^= 0x5A;
        EXPECT_EQ(Rd1ReadBytes(ReadPng, flipped).outcome.reason, FailReason::Damaged);
        // The two low length bytes are enough: the rows come to 48 * (1 + 64 * 3) = 9264 bytes
        // before packing, so the chunk stays far below 65536.
        const std::size_t nIdatLength = (std::size_t(png[nIdat + 2]) << 8) | png[nIdat + 3];
        // Starting at 10 leaves the 8 bytes of length and type and the 2-byte zlib header as they
        // were, so that inflating gets past the header and into the inverted data.
        for (std::size_t i = nIdat + 10; i < nIdat + 8 + nIdatLength; ++i)
            flipped[i] = std::uint8_t(0xFF - flipped[i]);
        // A chunk's CRC covers its type and data but not its length, hence the start at +4 and the
        // 4 extra bytes.
        const std::uint32_t nCrc
            = std::uint32_t(crc32(0, flipped.data() + nIdat + 4, unsigned(nIdatLength + 4)));
        const std::vector<std::uint8_t> crc = Be32(nCrc);
        std::copy(crc.begin(), crc.end(), flipped.begin() + long(nIdat + 8 + nIdatLength));
        EXPECT_EQ(Rd1ReadBytes(ReadPng, flipped).outcome.reason, FailReason::Damaged);
    }
}

// A 57-byte file whose second chunk claims 1 GiB, and a file whose header claims a huge picture:
// refused before a row is asked for, within a few MiB of address space.
TEST(PngReader, ClaimsBeyondTheFileOrTheLimitsAreRefusedAtOnce)
{
    const std::vector<std::uint8_t> small = EncodePng(PngFixture{});
    std::vector<std::uint8_t> hugeChunk(small.begin(), small.begin() + 33);  // signature, IHDR
    // 33 bytes of signature and IHDR, 4 of length and 20 of type and text make the 57 checked
    // below, against a claim of 1073741824.
    for (const std::uint8_t b : Be32(1U << 30))
        hugeChunk.push_back(b);
    for (const char c : std::string("zTXtXML:com.adobe.xm"))
        hugeChunk.push_back(std::uint8_t(c));
    ASSERT_EQ(hugeChunk.size(), 57U);
    const Rd1Read chunkRead = Rd1ReadBytes(ReadPng, hugeChunk);
    EXPECT_EQ(chunkRead.outcome.reason, FailReason::Damaged);
    EXPECT_EQ(chunkRead.nBegins, 0);

    // Written by hand: IHDR of the huge picture, one IDAT of zeros, IEND.
    std::vector<std::uint8_t> hugePicture(small.begin(), small.begin() + 33);
    const std::vector<std::uint8_t> side = Be32(60000);
    // Width is at 16 and height at 20: 8 bytes of signature, then IHDR's length and type.
    std::copy(side.begin(), side.end(), hugePicture.begin() + 16);
    std::copy(side.begin(), side.end(), hugePicture.begin() + 20);
    // The CRC runs over 4 bytes of type and 13 of header data, and is stored at 29. Without a
    // matching one the file could be refused for its checksum and the test would no longer reach
    // the size check.
    const std::vector<std::uint8_t> ihdrCrc
        = Be32(std::uint32_t(crc32(0, hugePicture.data() + 12, 17)));
    std::copy(ihdrCrc.begin(), ihdrCrc.end(), hugePicture.begin() + 29);
    std::size_t nTail = 0;
    for (const auto& [strType, nAt] : ChunkStarts(small))
        if (strType == "IDAT" && nTail == 0)
            nTail = nAt;
    // The rest is the small file's own IDAT and IEND, so the data is valid but belongs to a 13 x 7
    // picture.
    hugePicture.insert(hugePicture.end(), small.begin() + long(nTail), small.end());
    const Rd1Read pictureRead = Rd1ReadBytes(ReadPng, hugePicture);
    EXPECT_EQ(pictureRead.outcome.reason, FailReason::TooLarge);
    EXPECT_EQ(pictureRead.nBegins, 0);
    // Within the limits (16000 x 12000), but more rows than its IDAT could hold at deflate's
    // best: refused before the picture's memory is asked for.
    std::vector<std::uint8_t> hugeClaim = hugePicture;
    // These sides need 16000 * 12000 * 3 = 576000000 bytes of samples, while deflate packs at best
    // about 1032 to 1 and the copied IDAT was made from 7 * 40 = 280 bytes of rows.
    const std::vector<std::uint8_t> width = Be32(16000);
    const std::vector<std::uint8_t> height = Be32(12000);
    std::copy(width.begin(), width.end(), hugeClaim.begin() + 16);
    std::copy(height.begin(), height.end(), hugeClaim.begin() + 20);
    const std::vector<std::uint8_t> claimCrc
        = Be32(std::uint32_t(crc32(0, hugeClaim.data() + 12, 17)));
    std::copy(claimCrc.begin(), claimCrc.end(), hugeClaim.begin() + 29);
    const Rd1Read claimRead = Rd1ReadBytes(ReadPng, hugeClaim);
    EXPECT_EQ(claimRead.outcome.reason, FailReason::Damaged);
    EXPECT_EQ(claimRead.nBegins, 0);
    // A picture of zeros packs close to deflate's best, and is still read.
    PngFixture zeros;
    zeros.nWidth = 6000;
    zeros.nHeight = 4000;
    zeros.nColourType = PNG_COLOR_TYPE_GRAY;
    zeros.nBitDepth = 1;
    zeros.bZeros = true;
    const std::vector<std::uint8_t> packed = EncodePng(zeros);
    // Makes sure the fixture is a real test of the claim check: 3000000 bytes of samples must fit
    // in under 6000 bytes of file, a ratio above 500 to 1.
    ASSERT_LT(packed.size(), 6000U * 4000U / 8U / 500U);
    const Rd1Read zerosRead = Rd1ReadBytes(ReadPng, packed);
    EXPECT_EQ(zerosRead.outcome.reason, FailReason::None);
    EXPECT_EQ(zerosRead.nRows, 4000);
    ReadLimits narrow;
    // One less than the small file's width of 13.
    narrow.nMaxSide = 12;
    EXPECT_EQ(Rd1ReadBytes(ReadPng, small, narrow).outcome.reason, FailReason::TooLarge);
    narrow = ReadLimits{};
    narrow.nMaxBytes = 13 * 7 * 3 + 1000;  // the rows fit, libpng's own state does not
    EXPECT_EQ(Rd1ReadBytes(ReadPng, small, narrow).outcome.reason, FailReason::TooLarge);
    // The skip returns from the test at once, so it stands behind the checks that need no memory
    // cap.
    if (kUnderAsan)
        GTEST_SKIP() << "AddressSanitizer reserves address space a cap on it would break";
    for (const auto* pFile : {&hugeChunk, &hugePicture, &hugeClaim}) {
        // The cap is 64 MiB, far less than the 1 GiB chunk or either claimed picture would need.
        // The exact reasons were checked above; here it matters that the refusal still comes as
        // one of the two under the cap.
        const FailReason reason = Rd1ReasonWithin(ReadPng, *pFile, std::size_t{64} << 20);
        EXPECT_TRUE(reason == FailReason::Damaged || reason == FailReason::TooLarge)
            << FailReasonText(reason);
    }
}

}  // namespace
