// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF reader on files libtiff writes in the test: each layout (depths, grey, palette, RGB,
// CMYK, alpha, planes, strips and tiles, the codecs) gives the samples written, the tags besides
// the pixels are kept, and cut, damaged, oversized and unknown files are refused.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include "CmykFixture.h"
#include "Rd2Sink.h"
#include "formats/FormatRows.h"
#include "imaging/MetadataEdit.h"
#include "test_support/TestFiles.h"

namespace {

constexpr int kWidth = 37;  // not a multiple of the tile width: tiles reach past the edge
// Not a multiple of the strip or tile height either: strips of 8 rows end with one of 5 rows, and
// the second row of tiles holds 5 real rows.
constexpr int kHeight = 21;

// One layout to write and the shape the reader should give for it. WriteTiff builds the file from
// it and ExpectedSample works out the answer from the same fields, so no picture needs to be
// stored. The expected shape can differ from the file's layout: depths below 8 bits come out as 8,
// palette and CMYK come out as RGB.
struct TiffCase {
    const char* pszName;
    std::uint16_t nPhotometric;
    int nBits;
    int nSamples;
    std::uint16_t nExtra;  // EXTRASAMPLE_* for the last sample, or 0xFFFF for none
    bool bSeparate;
    std::uint16_t nCompression;
    bool bTiled;
    PictureShape expected;
};

// The stored sample c of pixel (x, y), on the file's bit depth. Alpha (the last sample with an
// extra sample) stays above every colour sample so associated colour fits under it.
unsigned StoredSample(const TiffCase& c, int x, int y, int nSample)
{
    const unsigned nMax = (1u << c.nBits) - 1;
    const bool bAlpha = c.nExtra != 0xFFFF && nSample == c.nSamples - 1;
    // At 8 bits the step is 255 / 8 = 31, so alpha runs 255, 224, 193, 162 across each four
    // columns. It never reaches zero, so premultiplied colour can be divided back.
    if (bAlpha)
        return nMax - (static_cast<unsigned>(x) % 4) * (nMax / 8);
    // Without the factor a 16-bit sample would reach at most 252 + 260 + 87 = 599 and leave the
    // high byte nearly unused; with it the values run through the whole range and wrap.
    const unsigned n
        = static_cast<unsigned>(x * 7 + y * 13 + nSample * 29) * (c.nBits == 16 ? 331u : 1u);
    // The inner call asks for the last sample, which returns from the alpha branch, so the
    // recursion is one level deep. At 8 bits a colour of 100 under alpha 224 is stored as 100 *
    // 224 / 255 = 87, rounded down. At 16 bits the product 65535 * 65535 would still fit in 32
    // bits.
    if (c.nExtra == EXTRASAMPLE_ASSOCALPHA)  // colour premultiplied by the alpha
        return (n % (nMax + 1)) * StoredSample(c, x, y, c.nSamples - 1) / nMax;
    return n % (nMax + 1);
}

// A palette whose entries are easy to tell apart.
std::uint16_t PaletteEntry(int nIndex, int nColour)
{
    // 257 repeats the byte in both halves of the 16-bit entry, so dividing by 257 gives it back
    // exactly: index 1, colour 0 is 37, stored as 0x2525. As 37 is odd, the 256 possible indices
    // give 256 different values in each colour.
    return static_cast<std::uint16_t>(((nIndex * 37 + nColour * 71) % 256) * 257);
}

using TagSetter = std::function<void(TIFF*)>;

// Writes the case through libtiff into a temporary file and returns the file's bytes. An empty
// vector means that opening or writing failed, so callers check for it before they read. Tags are
// set before the first strip or tile, because libtiff fixes the layout and sets up the codec when
// pixel writing starts.
std::vector<std::uint8_t> WriteTiff(const TiffCase& c, const TagSetter& setTags = {})
{
    CTempDir dir("glaro-tiff");
    const std::string strPath = dir / "t.tif";
    TIFF* pTiff = TIFFOpen(strPath.c_str(), "w");
    if (pTiff == nullptr)
        return {};
    TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, c.nBits);
    TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, c.nSamples);
    TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, c.nPhotometric);
    TIFFSetField(
        pTiff, TIFFTAG_PLANARCONFIG, c.bSeparate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(pTiff, TIFFTAG_COMPRESSION, c.nCompression);
    // The quality is a setting of the JPEG codec, which libtiff knows only after the compression
    // tag has selected that codec; it has to follow the line above.
    if (c.nCompression == COMPRESSION_JPEG)
        TIFFSetField(pTiff, TIFFTAG_JPEGQUALITY, 95);
    if (c.nExtra != 0xFFFF) {
        // The tag takes a count and an array; the count is one because just the last sample is
        // extra.
        const std::uint16_t nExtra = c.nExtra;
        TIFFSetField(pTiff, TIFFTAG_EXTRASAMPLES, 1, &nExtra);
    }
    if (c.nPhotometric == PHOTOMETRIC_PALETTE) {
        // libtiff takes the three colour arrays without a length and works it out from the bits
        // per sample. That tag must therefore be set already, and each array needs 2^bits entries:
        // 16 for a 4-bit palette.
        std::vector<std::uint16_t> vecMap[3];
        for (int n = 0; n < (1 << c.nBits); ++n)
            for (int k = 0; k < 3; ++k)
                vecMap[k].push_back(PaletteEntry(n, k));
        TIFFSetField(pTiff, TIFFTAG_COLORMAP, vecMap[0].data(), vecMap[1].data(), vecMap[2].data());
    }
    // Called after the basic fields, so a test can add to them or replace them, and before the row
    // sizes are asked for, which some tags change.
    if (setTags)
        setTags(pTiff);
    // With separate planes, RGB is written as three passes of one sample per pixel; otherwise
    // there is one pass with all samples of a pixel side by side.
    const int nPlanes = c.bSeparate ? c.nSamples : 1;
    const int nPlaneSamples = c.bSeparate ? 1 : c.nSamples;
    // Packs the samples of rows [y0, y0 + nRows) and columns [x0, x0 + nCols) of one plane.
    auto pack = [&](int nPlane, int x0, int nCols, int y0, int nRows, std::size_t nRowBytes) {
        // Starts at zero because samples below 8 bits are OR-ed into their bytes.
        std::vector<std::uint8_t> vec(nRowBytes * static_cast<std::size_t>(nRows), 0);
        for (int y = 0; y < nRows; ++y)
            for (int x = 0; x < nCols; ++x)
                for (int s = 0; s < nPlaneSamples; ++s) {
                    // With separate planes s stays 0 and the plane number names the sample.
                    const int nSample = c.bSeparate ? nPlane : s;
                    const bool bInside = x0 + x < kWidth && y0 + y < kHeight;
                    // A tile at the right or bottom edge reaches past the picture. The tile at x =
                    // 32 has 5 real columns, and its other 11 are filled with zeros, which the
                    // reader must not hand out.
                    const unsigned n = bInside ? StoredSample(c, x0 + x, y0 + y, nSample) : 0;
                    const std::size_t i = static_cast<std::size_t>(x) * nPlaneSamples + s;
                    std::uint8_t* pRow = vec.data() + nRowBytes * y;
                    if (c.nBits == 16) {
                        // libtiff takes 16-bit samples in the machine's own byte order, so the two
                        // bytes are copied as they lie in memory.
                        const auto n16 = static_cast<std::uint16_t>(n);
                        std::memcpy(pRow + 2 * i, &n16, 2);
                    } else if (c.nBits == 8) {
                        pRow[i] = static_cast<std::uint8_t>(n);
                    } else {
                        // Samples are packed from the high bit down. For 2-bit samples, number 5
                        // starts at bit 10, which is byte 1, and is shifted left by 8 - 2 - 2 = 4.
                        const std::size_t nBit = i * c.nBits;
                        pRow[nBit / 8] |= static_cast<std::uint8_t>(n << (8 - c.nBits - nBit % 8));
                    }
                }
        return vec;
    };
    // Gathers the result of every write, so one failure voids the file, yet the handle is still
    // closed on the common path below.
    bool bOk = true;
    if (c.bTiled) {
        // TIFF asks for tile sides that are multiples of 16.
        TIFFSetField(pTiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(pTiff, TIFFTAG_TILELENGTH, 16);
        // The size depends on depth, samples, planes and tile width, so it is asked for only after
        // those tags are set: 16 samples of 4 bits make 8 bytes.
        const auto nTileRow = static_cast<std::size_t>(TIFFTileRowSize64(pTiff));
        for (int nPlane = 0; nPlane < nPlanes; ++nPlane)
            for (int y = 0; y < kHeight; y += 16)
                for (int x = 0; x < kWidth; x += 16) {
                    std::vector<std::uint8_t> vec = pack(nPlane, x, 16, y, 16, nTileRow);
                    bOk &= TIFFWriteTile(
                               pTiff, vec.data(), x, y, 0, static_cast<std::uint16_t>(nPlane))
                        >= 0;
                }
    } else {
        // For colour subsampled by two in both directions, a JPEG block row covers 16 lines, and
        // libtiff refuses strips whose height is not a multiple of that. The last strip may be
        // shorter.
        const int nStripRows = c.nCompression == COMPRESSION_JPEG ? 16 : 8;
        TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, nStripRows);
        const auto nRow = static_cast<std::size_t>(TIFFScanlineSize64(pTiff));
        for (int nPlane = 0; nPlane < nPlanes; ++nPlane)
            for (int y = 0; y < kHeight; y += nStripRows) {
                // The last strip holds just the rows left over: 21 - 16 = 5.
                const int nRows = std::min(nStripRows, kHeight - y);
                std::vector<std::uint8_t> vec = pack(nPlane, 0, kWidth, y, nRows, nRow);
                // Strips are numbered plane after plane. With 3 strips to a plane, row 8 of plane
                // 1 is strip 3 + 1 = 4.
                bOk &= TIFFWriteEncodedStrip(pTiff,
                           TIFFComputeStrip(pTiff, y, static_cast<std::uint16_t>(nPlane)),
                           vec.data(), static_cast<tmsize_t>(vec.size()))
                    >= 0;
            }
    }
    // Closing writes the directory, so the file can be read back only after this; it also releases
    // the handle when a write failed.
    TIFFClose(pTiff);
    if (!bOk)
        return {};
    return ReadFileBytes(strPath);
}

// What the reader should give for pixel (x, y), channel ch, worked out from the stored samples.
unsigned ExpectedSample(const TiffCase& c, int x, int y, int ch)
{
    const unsigned nMax = (1u << c.nBits) - 1;
    const int nChannels = ChannelCount(c.expected.channels);
    const bool bAlphaChannel = HasAlpha(c.expected.channels) && ch == nChannels - 1;
    // Spreads the shallow depths over 0 to 255: a 2-bit 1 becomes 85, a 4-bit 1 becomes 17 and a
    // set single bit 255. Samples of 8 and 16 bits pass unchanged.
    auto toOut = [&](unsigned n) { return c.nBits < 8 ? n * 255 / nMax : n; };
    // Alpha comes from the last stored sample and is never changed by the colour rules below, so
    // it is settled before the switch.
    if (bAlphaChannel)
        return toOut(StoredSample(c, x, y, c.nSamples - 1));
    switch (c.nPhotometric) {
    case PHOTOMETRIC_MINISWHITE:
        // White is zero here, so the value is turned round: a stored 0 in a 1-bit file comes out
        // as 255.
        return toOut(nMax - StoredSample(c, x, y, 0));
    case PHOTOMETRIC_PALETTE:
        return PaletteEntry(static_cast<int>(StoredSample(c, x, y, 0)), ch) / 257;
    case PHOTOMETRIC_SEPARATED: {
        // Without a profile each colour is the light left by its ink times the light left by
        // black. At 8 bits, an ink of 55 with a black of 155 gives 200 * 100 / 255 = 78.4, rounded
        // to 78.
        const unsigned nInk = StoredSample(c, x, y, ch);
        const unsigned nBlack = StoredSample(c, x, y, 3);
        return static_cast<unsigned>(std::lround((nMax - nInk) * (nMax - nBlack) / double(nMax)));
    }
    default:
        break;
    }
    if (c.nExtra == EXTRASAMPLE_ASSOCALPHA) {
        const unsigned nAlpha = StoredSample(c, x, y, c.nSamples - 1);
        // Repeats the colour formula of StoredSample before its premultiplication, and the two
        // must change together. It has no factor for 16 bits, which suits the one premultiplied
        // case in kCases, an 8-bit one.
        const unsigned n = static_cast<unsigned>(x * 7 + y * 13 + ch * 29) % (nMax + 1);
        (void)nAlpha;
        return n;  // the straight colour before it was premultiplied
    }
    return toOut(StoredSample(c, x, y, ch));
}

// Other tests pick entries by position: number 0 is the uncompressed grey file in strips and
// number 8 the deflated RGB one. New cases belong at the end, so that these two keep their places.
const TiffCase kCases[] = {
    {"grey 8 strips", PHOTOMETRIC_MINISBLACK, 8, 1, 0xFFFF, false, COMPRESSION_NONE, false,
        {kWidth, kHeight, Channels::Grey, 8}},
    {"grey 16 tiles lzw", PHOTOMETRIC_MINISBLACK, 16, 1, 0xFFFF, false, COMPRESSION_LZW, true,
        {kWidth, kHeight, Channels::Grey, 16}},
    {"bilevel packbits white is zero", PHOTOMETRIC_MINISWHITE, 1, 1, 0xFFFF, false,
        COMPRESSION_PACKBITS, false, {kWidth, kHeight, Channels::Grey, 8}},
    {"grey 2 deflate", PHOTOMETRIC_MINISBLACK, 2, 1, 0xFFFF, false, COMPRESSION_ADOBE_DEFLATE,
        false, {kWidth, kHeight, Channels::Grey, 8}},
    {"grey 4 tiles", PHOTOMETRIC_MINISBLACK, 4, 1, 0xFFFF, false, COMPRESSION_NONE, true,
        {kWidth, kHeight, Channels::Grey, 8}},
    {"grey 8 alpha", PHOTOMETRIC_MINISBLACK, 8, 2, EXTRASAMPLE_UNASSALPHA, false, COMPRESSION_LZW,
        false, {kWidth, kHeight, Channels::GreyAlpha, 8}},
    {"palette 4", PHOTOMETRIC_PALETTE, 4, 1, 0xFFFF, false, COMPRESSION_PACKBITS, false,
        {kWidth, kHeight, Channels::Rgb, 8}},
    {"palette 8 tiles lzw", PHOTOMETRIC_PALETTE, 8, 1, 0xFFFF, false, COMPRESSION_LZW, true,
        {kWidth, kHeight, Channels::Rgb, 8}},
    {"rgb 8 deflate", PHOTOMETRIC_RGB, 8, 3, 0xFFFF, false, COMPRESSION_ADOBE_DEFLATE, false,
        {kWidth, kHeight, Channels::Rgb, 8}},
    {"rgb 16 planes lzw", PHOTOMETRIC_RGB, 16, 3, 0xFFFF, true, COMPRESSION_LZW, false,
        {kWidth, kHeight, Channels::Rgb, 16}},
    {"rgb 16 planes tiles", PHOTOMETRIC_RGB, 16, 3, 0xFFFF, true, COMPRESSION_ADOBE_DEFLATE, true,
        {kWidth, kHeight, Channels::Rgb, 16}},
    {"rgba 8 tiles straight", PHOTOMETRIC_RGB, 8, 4, EXTRASAMPLE_UNASSALPHA, false,
        COMPRESSION_ADOBE_DEFLATE, true, {kWidth, kHeight, Channels::Rgba, 8}},
    {"rgba 16 straight", PHOTOMETRIC_RGB, 16, 4, EXTRASAMPLE_UNASSALPHA, false, COMPRESSION_NONE,
        false, {kWidth, kHeight, Channels::Rgba, 16}},
    {"rgba 8 premultiplied", PHOTOMETRIC_RGB, 8, 4, EXTRASAMPLE_ASSOCALPHA, false, COMPRESSION_LZW,
        false, {kWidth, kHeight, Channels::Rgba, 8}},
    {"cmyk 8", PHOTOMETRIC_SEPARATED, 8, 4, 0xFFFF, false, COMPRESSION_LZW, false,
        {kWidth, kHeight, Channels::Rgb, 8}},
    {"cmyk 16 planes", PHOTOMETRIC_SEPARATED, 16, 4, 0xFFFF, true, COMPRESSION_NONE, false,
        {kWidth, kHeight, Channels::Rgb, 16}},
};

TEST(TiffReaderTest, EachLayoutGivesTheSamplesWritten)
{
    for (const TiffCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::vector<std::uint8_t> vecFile = WriteTiff(c);
        ASSERT_FALSE(vecFile.empty());
        // The reader is looked up from the bytes and called through the entry found, so this test
        // covers recognition of the format as well as reading.
        const FormatEntry* pRow = FormatByContent(vecFile.data(), vecFile.size());
        ASSERT_NE(pRow, nullptr);
        EXPECT_EQ(pRow->format, PictureFormat::Tiff);
        Rd2Read result;
        Rd2ReadBytes(pRow->Read, vecFile, result);
        // The picture is looked at only after a read without failure, and the shape is asserted
        // before the loops, which index by the expected size.
        ASSERT_EQ(result.outcome.reason, FailReason::None) << FailReasonText(result.outcome.reason);
        const Picture& picture = *result.sink.pPicture;
        ASSERT_EQ(picture.Shape(), c.expected);
        EXPECT_EQ(result.sink.nRows, kHeight);
        // Premultiplied colour comes back straight within the rounding of the premultiplication.
        const unsigned nTolerance = c.nExtra == EXTRASAMPLE_ASSOCALPHA ? 2 : 0;
        // Counts all wrong samples, while just the first three are printed, so a broken layout
        // does not flood the log.
        int nWrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int ch = 0; ch < ChannelCount(c.expected.channels); ++ch) {
                    const unsigned nGot = Rd2Sample(picture, x, y, ch);
                    const unsigned nWant = ExpectedSample(c, x, y, ch);
                    // The smaller value is taken from the larger because both are unsigned. For
                    // premultiplied colour the stored value lost less than one level, which grows
                    // to at most 255 / 162 = 1.6 levels when divided by the lowest alpha; hence
                    // the allowance of 2.
                    if ((nGot > nWant ? nGot - nWant : nWant - nGot) > nTolerance && nWrong++ < 3)
                        ADD_FAILURE() << "at " << x << "," << y << " channel " << ch << ": " << nGot
                                      << " instead of " << nWant;
                }
        EXPECT_EQ(nWrong, 0);
    }
}

// JPEG loses detail, so the samples written cannot serve as the expected values. The reader is
// held against libtiff's own RGBA decode of the same bytes instead.
TEST(TiffReaderTest, JpegCodedColourMatchesTheLibrarysOwnDecode)
{
    for (const bool bTiled : {false, true}) {
        SCOPED_TRACE(bTiled ? "tiles" : "strips");
        TiffCase c{"jpeg", PHOTOMETRIC_YCBCR, 8, 3, 0xFFFF, false, COMPRESSION_JPEG, bTiled,
            {kWidth, kHeight, Channels::Rgb, 8}};
        // Makes libtiff take RGB rows and convert them to YCbCr itself. Without it, the writer
        // would expect subsampled YCbCr data, which pack does not produce. The setting also
        // changes the row size WriteTiff asks for afterwards.
        const std::vector<std::uint8_t> vecFile = WriteTiff(
            c, [](TIFF* pTiff) { TIFFSetField(pTiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); });
        ASSERT_FALSE(vecFile.empty());
        Rd2Read result;
        Rd2ReadBytes(ReadTiff, vecFile, result);
        ASSERT_EQ(result.outcome.reason, FailReason::None) << FailReasonText(result.outcome.reason);
        // libtiff's own whole-picture decode, top row first.
        CTempDir dir("glaro-tiff");
        ASSERT_TRUE(WriteFileBytes(dir / "j.tif", vecFile));
        TIFF* pTiff = TIFFOpen((dir / "j.tif").c_str(), "r");
        ASSERT_NE(pTiff, nullptr);
        std::vector<std::uint32_t> vecRgba(static_cast<std::size_t>(kWidth) * kHeight);
        // The orientation is asked for by name because libtiff's plain RGBA call puts the bottom
        // row first, while y counts from the top here. The final 1 makes it stop at the first
        // error instead of returning a partly decoded picture.
        ASSERT_EQ(TIFFReadRGBAImageOriented(
                      pTiff, kWidth, kHeight, vecRgba.data(), ORIENTATION_TOPLEFT, 1),
            1);
        TIFFClose(pTiff);
        int nFar = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::uint32_t n = vecRgba[static_cast<std::size_t>(y) * kWidth + x];
                const unsigned arr[3] = {TIFFGetR(n), TIFFGetG(n), TIFFGetB(n)};
                // The comparison binds tighter than the addition, so each channel more than 2
                // levels away adds one to the count.
                for (int ch = 0; ch < 3; ++ch)
                    nFar += std::abs(static_cast<int>(Rd2Sample(*result.sink.pPicture, x, y, ch))
                                - static_cast<int>(arr[ch]))
                        > 2;
            }
        EXPECT_EQ(nFar, 0);
    }
}

TEST(TiffReaderTest, KeepsOrientationProfileAndMetadata)
{
    // The profile only has to come back byte for byte; the test applies no colour transform with
    // it.
    const std::vector<std::uint8_t> vecIcc
        = {0, 0, 0, 20, 'l', 'c', 'm', 's', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::string strXmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    const std::uint8_t arrIptc[8] = {0x1C, 2, 5, 0, 3, 'a', 'b', 'c'};
    const std::vector<std::uint8_t> vecFile = WriteTiff(kCases[0], [&](TIFF* pTiff) {
        TIFFSetField(pTiff, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
        // TIFFSetField takes variable arguments and reads this count as 32 bits, so the size is
        // cast to exactly that width.
        TIFFSetField(
            pTiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(vecIcc.size()), vecIcc.data());
        TIFFSetField(
            pTiff, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(strXmp.size()), strXmp.data());
        TIFFSetField(pTiff, TIFFTAG_RICHTIFFIPTC, 8u, arrIptc);  // libtiff counts its bytes
    });
    ASSERT_FALSE(vecFile.empty());
    Rd2Read result;
    Rd2ReadBytes(ReadTiff, vecFile, result);
    ASSERT_EQ(result.outcome.reason, FailReason::None);
    // ORIENTATION_RIGHTTOP has the value 6 in TIFF and EXIF alike.
    EXPECT_EQ(result.outcome.nOrientation, 6);
    EXPECT_EQ(result.outcome.profile.vecIcc, vecIcc);
    EXPECT_EQ(
        std::string(result.outcome.metadata.vecXmp.begin(), result.outcome.metadata.vecXmp.end()),
        strXmp);
    EXPECT_EQ(result.outcome.metadata.vecIptc, std::vector<std::uint8_t>(arrIptc, arrIptc + 8));
}

// A camera's EXIF block (IFD0 fields, EXIF and GPS directories) put into a TIFF by glaro's own
// TIFF writer, as a camera or a scanner writes its fields into its TIFF's directories.
std::vector<std::uint8_t> CameraTiff()
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = std::string("Maker");
    exif["Exif.Image.Model"] = std::string("Model 7");
    exif["Exif.Image.Copyright"] = std::string("(c) A. Person");
    exif["Exif.Photo.DateTimeOriginal"] = std::string("2024:06:01 10:20:30");
    exif["Exif.Photo.LensModel"] = std::string("Lens 50mm");
    exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
    Exiv2::Blob blob;
    // Turns the fields into one block laid out as a small TIFF structure, the form in which the
    // write options carry EXIF.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    const std::unique_ptr<Picture> pPicture = Picture::Create({8, 6, Channels::Rgb, 8});
    if (!pPicture)
        return {};
    // One flat value is enough, since the cases built on this file look at its fields and row
    // count, not at its colours.
    std::fill(pPicture->Bytes().begin(), pPicture->Bytes().end(), std::uint8_t{90});
    WriteOptions options;
    options.metadata.vecExif.assign(blob.begin(), blob.end());
    CTempDir dir("glaro-tiff");
    const std::string strPath = dir / "camera.tif";
    const int fd = ::open(strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return {};
    const FailReason reason = WriteTiffPicture(*pPicture, options, fd);
    // The close stands first in the condition so that the descriptor is released even when the
    // writer reported a failure; a failed close also voids the file.
    if (::close(fd) != 0 || reason != FailReason::None)
        return {};
    return ReadFileBytes(strPath);
}

// A BigTIFF file (64-bit offsets) with a camera's fields in its first directory.
std::vector<std::uint8_t> BigTiffWithMake()
{
    CTempDir dir("glaro-tiff");
    const std::string strPath = dir / "big.tif";
    // The 8 in the mode asks libtiff for BigTIFF instead of the classic layout.
    TIFF* pTiff = TIFFOpen(strPath.c_str(), "w8");
    if (pTiff == nullptr)
        return {};
    TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(pTiff, TIFFTAG_MAKE, "Maker");
    // No rows-per-strip tag is set, so the whole 4 x 2 picture is a single strip and strip 0 takes
    // all 8 bytes.
    std::uint8_t arrRows[8] = {};
    const bool bOk = TIFFWriteEncodedStrip(pTiff, 0, arrRows, sizeof arrRows) >= 0;
    TIFFClose(pTiff);
    return bOk ? ReadFileBytes(strPath) : std::vector<std::uint8_t>();
}

// One file and what its EXIF block must and must not hold. The file is a function, so it is built
// while the test runs and not while the table is set up. With nothing in kept, the test expects an
// empty block and goes on to the next case without looking at dropped.
struct TiffExifCase {
    const char* pszName;
    std::function<std::vector<std::uint8_t>()> file;
    std::vector<std::pair<const char*, const char*>> kept;  // key, text; none: no block at all
    std::vector<const char*> dropped;  // fields of the file the block leaves out
};

const TiffExifCase kExifCases[] = {
    {"camera block with EXIF and GPS directories", CameraTiff,
        {{"Exif.Image.Make", "Maker"}, {"Exif.Image.Model", "Model 7"},
            {"Exif.Image.Copyright", "(c) A. Person"},
            {"Exif.Photo.DateTimeOriginal", "2024:06:01 10:20:30"},
            {"Exif.Photo.LensModel", "Lens 50mm"}, {"Exif.GPSInfo.GPSLatitudeRef", "N"}},
        {}},
    {"first directory's own fields",
        [] {
            return WriteTiff(kCases[8], [](TIFF* pTiff) {
                TIFFSetField(pTiff, TIFFTAG_MAKE, "Scanner Co");
                TIFFSetField(pTiff, TIFFTAG_MODEL, "S-1");
                TIFFSetField(pTiff, TIFFTAG_DATETIME, "2023:02:03 04:05:06");
                TIFFSetField(pTiff, TIFFTAG_ARTIST, "B. Person");
                TIFFSetField(pTiff, TIFFTAG_COPYRIGHT, "(c) B. Person");
                // Orientation and resolution are written here but are on the test's layout list,
                // so this case shows that they are left out even when the file has them.
                TIFFSetField(pTiff, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
                TIFFSetField(pTiff, TIFFTAG_XRESOLUTION, 300.0);
            });
        },
        {{"Exif.Image.Make", "Scanner Co"}, {"Exif.Image.Model", "S-1"},
            {"Exif.Image.DateTime", "2023:02:03 04:05:06"}, {"Exif.Image.Artist", "B. Person"},
            {"Exif.Image.Copyright", "(c) B. Person"}},
        {}},
    {"EXIF directory outside the file",
        [] {
            return WriteTiff(kCases[0], [](TIFF* pTiff) {
                TIFFSetField(pTiff, TIFFTAG_MAKE, "Maker");
                // The offset lies far beyond the end of these small files, so the EXIF directory
                // cannot be read, yet the make from the first directory must still arrive. libtiff
                // reads this argument as 64 bits, hence the explicit type.
                TIFFSetField(pTiff, TIFFTAG_EXIFIFD, std::uint64_t{0x7FFFFFF0});
            });
        },
        {{"Exif.Image.Make", "Maker"}}, {}},
    {"no metadata", [] { return WriteTiff(kCases[8]); }, {}, {}},
    // Exiv2 reads classic TIFF only: the picture is read without the block.
    {"BigTIFF", BigTiffWithMake, {}, {}},
    {"field too large for any output",
        [] {
            // Sixteen characters over the limit for the whole block, so this field alone can never
            // fit, while the short make beside it must still be carried.
            const std::string strLong(kMaxTiffFileExifBytes + 16, 'd');
            return WriteTiff(kCases[0], [&strLong](TIFF* pTiff) {
                TIFFSetField(pTiff, TIFFTAG_MAKE, "Maker");
                TIFFSetField(pTiff, TIFFTAG_IMAGEDESCRIPTION, strLong.c_str());
            });
        },
        {{"Exif.Image.Make", "Maker"}}, {"Exif.Image.ImageDescription"}},
};

// The first page's EXIF fields come out as one EXIF block (a TIFF structure Exiv2 reads) with
// the camera's and the author's fields and without the file's own layout; a file without them
// gives none, a field too large to be carried is left out, and the picture is read either way.
TEST(TiffReaderTest, GivesTheFirstPagesExifFieldsWithoutItsLayout)
{
    // Fields that describe how this file stores its pixels, together with orientation and
    // resolution. None of them may appear in the block; the orientation is reported separately in
    // the outcome.
    const char* const arrLayout[] = {"Exif.Image.ImageWidth", "Exif.Image.ImageLength",
        "Exif.Image.BitsPerSample", "Exif.Image.Compression", "Exif.Image.StripOffsets",
        "Exif.Image.StripByteCounts", "Exif.Image.RowsPerStrip",
        "Exif.Image.PhotometricInterpretation", "Exif.Image.SamplesPerPixel",
        "Exif.Image.PlanarConfiguration", "Exif.Image.Orientation", "Exif.Image.XResolution"};
    for (const TiffExifCase& c : kExifCases) {
        SCOPED_TRACE(c.pszName);
        const std::vector<std::uint8_t> vecFile = c.file();
        ASSERT_FALSE(vecFile.empty());
        Rd2Read result;
        Rd2ReadBytes(ReadTiff, vecFile, result);
        ASSERT_EQ(result.outcome.reason, FailReason::None);
        // The files differ in height (6, 2 and 21 rows), so the count is held against the
        // picture's own shape.
        EXPECT_EQ(result.sink.nRows, result.sink.pPicture->Shape().nHeight);
        const std::vector<std::uint8_t>& vecExif = result.outcome.metadata.vecExif;
        if (c.kept.empty()) {
            EXPECT_TRUE(vecExif.empty());
            continue;
        }
        ASSERT_TRUE(LooksLikeTiff(vecExif.data(), vecExif.size()));
        Exiv2::ExifData exif;
        // Exiv2 returns the byte order it found, and invalidByteOrder when the data is not a TIFF
        // structure it can read.
        ASSERT_NE(Exiv2::ExifParser::decode(exif, vecExif.data(), vecExif.size()),
            Exiv2::invalidByteOrder);
        for (const auto& [pszKey, pszText] : c.kept) {
            const auto it = exif.findKey(Exiv2::ExifKey(pszKey));
            // Stops the test when the key is missing, since the end iterator must not be followed
            // on the next line.
            ASSERT_NE(it, exif.end()) << pszKey;
            EXPECT_EQ(it->toString(), pszText) << pszKey;
        }
        for (const char* pszKey : c.dropped)
            EXPECT_EQ(exif.findKey(Exiv2::ExifKey(pszKey)), exif.end()) << pszKey;
        EXPECT_LE(vecExif.size(), kMaxTiffFileExifBytes);
        for (const char* pszKey : arrLayout)
            EXPECT_EQ(exif.findKey(Exiv2::ExifKey(pszKey)), exif.end()) << pszKey;
    }
}

// CMYK with its own CMYK profile comes out as LittleCMS's transform of the stored inks through
// that profile (alpha kept as stored), at the file's depth.
TEST(TiffReaderTest, CmykGoesThroughItsProfile)
{
    const std::vector<std::uint8_t> icc = CmykProfile();
    // These cases stand apart from kCases because their expected colours come from the profile and
    // not from ExpectedSample. The last one has five samples: four inks and then alpha.
    const TiffCase arrCases[] = {
        {"cmyk 8", PHOTOMETRIC_SEPARATED, 8, 4, 0xFFFF, false, COMPRESSION_LZW, false,
            {kWidth, kHeight, Channels::Rgb, 8}},
        {"cmyk 16 planes", PHOTOMETRIC_SEPARATED, 16, 4, 0xFFFF, true, COMPRESSION_NONE, false,
            {kWidth, kHeight, Channels::Rgb, 16}},
        {"cmyk 8 alpha tiles", PHOTOMETRIC_SEPARATED, 8, 5, EXTRASAMPLE_UNASSALPHA, false,
            COMPRESSION_ADOBE_DEFLATE, true, {kWidth, kHeight, Channels::Rgba, 8}},
    };
    for (const TiffCase& c : arrCases) {
        SCOPED_TRACE(c.pszName);
        const std::vector<std::uint8_t> vecFile = WriteTiff(c, [&](TIFF* pTiff) {
            TIFFSetField(pTiff, TIFFTAG_INKSET, INKSET_CMYK);
            TIFFSetField(
                pTiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
        });
        ASSERT_FALSE(vecFile.empty());
        Rd2Read result;
        Rd2ReadBytes(ReadTiff, vecFile, result);
        ASSERT_EQ(result.outcome.reason, FailReason::None) << FailReasonText(result.outcome.reason);
        ASSERT_EQ(result.sink.pPicture->Shape(), c.expected);
        // Both lists are filled for every case, but only the one matching the file's depth goes
        // into the transform; the other is not used.
        std::vector<std::uint8_t> inks8;
        std::vector<std::uint16_t> inks16;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int s = 0; s < 4; ++s) {
                    const unsigned n = StoredSample(c, x, y, s);
                    inks8.push_back(static_cast<std::uint8_t>(n));
                    inks16.push_back(static_cast<std::uint16_t>(n));
                }
        // The reference for the other depth stays empty, and the choice of nWant below tests the
        // same bit count, so an empty list is never indexed.
        const std::vector<std::uint8_t> want8
            = c.nBits == 8 ? CmykReference(icc, inks8) : std::vector<std::uint8_t>();
        const std::vector<std::uint16_t> want16
            = c.nBits == 16 ? CmykReference(icc, inks16) : std::vector<std::uint16_t>();
        const bool bAlpha = HasAlpha(c.expected.channels);
        int nWrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
                for (int ch = 0; ch < (bAlpha ? 4 : 3); ++ch) {
                    const unsigned nGot = Rd2Sample(*result.sink.pPicture, x, y, ch);
                    // Alpha has to be tested first: the references hold three values per pixel, so
                    // index 3 * i + 3 would be the red of the next pixel. Alpha is compared with
                    // stored sample 4, which bypasses the transform.
                    const unsigned nWant = ch == 3 ? StoredSample(c, x, y, 4)
                        : c.nBits == 8             ? want8[3 * i + ch]
                                                   : want16[3 * i + ch];
                    // One level either way is allowed between the reader's result and the
                    // reference.
                    if ((nGot > nWant ? nGot - nWant : nWant - nGot) > 1 && nWrong++ < 3)
                        ADD_FAILURE() << "at " << x << "," << y << " channel " << ch << ": " << nGot
                                      << " instead of " << nWant;
                }
            }
        EXPECT_EQ(nWrong, 0);
        EXPECT_EQ(result.outcome.profile.vecIcc, icc);  // kept for the run, which drops it
    }
}

// The value of the first directory's entry for tag, so a test can change it in place.
std::uint8_t* EntryValue(std::vector<std::uint8_t>& vecFile, std::uint16_t nTag)
{
    // Walks a classic TIFF by hand: the offset of the first directory is at byte 4, followed there
    // by a 16-bit count and entries of 12 bytes. Numbers are copied in the machine's own order,
    // which is the order libtiff uses for the files it creates here. The file must be whole, since
    // the offsets are followed as found.
    std::uint32_t nIfd = 0;
    std::memcpy(&nIfd, vecFile.data() + 4, 4);
    std::uint16_t nCount = 0;
    std::memcpy(&nCount, vecFile.data() + nIfd, 2);
    for (std::uint16_t i = 0; i < nCount; ++i) {
        // Entry 3 starts 2 + 36 = 38 bytes into the directory.
        std::uint8_t* pEntry = vecFile.data() + nIfd + 2 + 12 * i;
        std::uint16_t n = 0;
        std::memcpy(&n, pEntry, 2);
        // An entry is tag, type, count and value, at bytes 0, 2, 4 and 8. A value longer than four
        // bytes is stored elsewhere, and the result then points at its offset.
        if (n == nTag)
            return pEntry + 8;
    }
    return nullptr;
}

TEST(TiffReaderTest, RefusesCutDamagedOversizedAndUnknownFiles)
{
    const TiffCase& plain = kCases[0];  // uncompressed grey strips
    const TiffCase& packed = kCases[8];  // deflate RGB
    const std::vector<std::uint8_t> vecPlain = WriteTiff(plain);
    const std::vector<std::uint8_t> vecPacked = WriteTiff(packed);
    ASSERT_FALSE(vecPlain.empty());
    ASSERT_FALSE(vecPacked.empty());

    // A broken file, the reason the reader must give, and whether it must refuse before it begins
    // the sink. False makes no demand either way.
    struct RefusalCase {
        const char* pszName;
        std::vector<std::uint8_t> vecFile;
        FailReason expected;
        bool bBeforeBegin;
    };
    std::vector<RefusalCase> cases;
    // The pixels come first in libtiff's files, the directory last: a cut loses the directory
    // or, cut in the strips, the strips' bytes.
    for (const std::size_t nKeep : {std::size_t{8}, std::size_t{200}, vecPlain.size() - 20}) {
        // Eight bytes leave just the file header, 200 end inside the first strip of 8 * 37 = 296
        // bytes, and the last cut takes 20 bytes off the tail.
        std::vector<std::uint8_t> vec(
            vecPlain.begin(), vecPlain.begin() + static_cast<long>(nKeep));
        cases.push_back({"cut", vec, FailReason::Damaged, true});
    }
    {
        // The directory kept, the last strip's bytes cut away.
        std::vector<std::uint8_t> vec = vecPlain;
        std::uint8_t* pOffsets = EntryValue(vec, TIFFTAG_STRIPOFFSETS);
        ASSERT_NE(pOffsets, nullptr);
        // Three offsets do not fit in the entry, so its value says where the array lies. The
        // offsets are taken as 32 bits each, which puts the third and last one at byte 8.
        std::uint32_t nAt = 0;
        std::memcpy(&nAt, pOffsets, 4);
        std::uint32_t nLast = 0;
        std::memcpy(&nLast, vec.data() + nAt + 8, 4);
        // The strip now starts 10 bytes before the end of the file but needs 5 * 37 = 185 bytes,
        // so it runs past the end although the directory is intact.
        std::uint32_t nFar = static_cast<std::uint32_t>(vec.size()) - 10;
        std::memcpy(vec.data() + nAt + 8, &nFar, 4);
        (void)nLast;
        cases.push_back({"strip past the end", vec, FailReason::Damaged, true});
    }
    {
        std::vector<std::uint8_t> vec = vecPacked;
        for (std::size_t i = 20; i < 60; ++i)
            vec[i] ^= 0x5A;  // inside the first strip's deflate stream
        // This damage lies in the compressed data, which the directory does not reveal, so the
        // reader may already have begun the sink when it finds out.
        cases.push_back({"damaged deflate", vec, FailReason::Damaged, false});
    }
    {
        std::vector<std::uint8_t> vec = vecPlain;
        std::uint8_t* pValue = EntryValue(vec, TIFFTAG_COMPRESSION);
        ASSERT_NE(pValue, nullptr);
        const std::uint16_t nUnknown = 60000;
        // The compression is a 16-bit value held in the entry itself, so two bytes are replaced
        // and the rest of the file stays as it was.
        std::memcpy(pValue, &nUnknown, 2);
        cases.push_back({"unknown compression", vec, FailReason::Unsupported, true});
    }
    for (const std::uint32_t nSide : {60000u, 20000u}) {
        // A header that claims a huge picture with the file's few strips: refused before the
        // rows' memory is asked for (60000 is over the pixel limit; 20000 is within it, but the
        // strips cannot hold it).
        std::vector<std::uint8_t> vec = vecPlain;
        for (const std::uint16_t nTag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH}) {
            std::uint8_t* pValue = EntryValue(vec, nTag);
            ASSERT_NE(pValue, nullptr);
            // The type lies 2 bytes into the entry, 6 before the value. Width and height may be
            // stored as 16 or 32 bits, and writing the wrong width would give another number;
            // 60000 still fits in 16 unsigned bits.
            std::uint16_t nType = 0;
            std::memcpy(&nType, pValue - 6, 2);
            if (nType == TIFF_SHORT) {
                const std::uint16_t n = static_cast<std::uint16_t>(nSide);
                std::memcpy(pValue, &n, 2);
            } else {
                std::memcpy(pValue, &nSide, 4);
            }
        }
        // The two claims must fail for different reasons: the first is 3600 million pixels, the
        // second 400 million, against 777 bytes of pixels in the file.
        cases.push_back({nSide == 60000 ? "huge claim" : "large claim", vec,
            nSide == 60000 ? FailReason::TooLarge : FailReason::Damaged, true});
    }
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        Rd2Read result;
        // In place before the read starts, so that messages printed while the file is opened are
        // caught too.
        CRd2StderrCapture capture;
        Rd2ReadBytes(ReadTiff, c.vecFile, result);
        EXPECT_EQ(capture.Text(), "");  // the library's complaints stay out of the terminal
        EXPECT_EQ(result.outcome.reason, c.expected) << FailReasonText(result.outcome.reason);
        if (c.bBeforeBegin) {
            EXPECT_FALSE(result.sink.bBegun);
        }
        // A refused file must not have delivered a full picture, even when the fault shows only
        // after some rows.
        EXPECT_LT(result.sink.nRows, kHeight);
    }

    // The same bytes read well under the default limits in the layout test. Here the width of 37
    // is one over the allowed side of 36 while the height of 21 is within it, so a single side
    // over the limit is enough to refuse.
    ReadLimits tight;
    tight.nMaxSide = kWidth - 1;
    Rd2Read result;
    Rd2ReadBytes(ReadTiff, vecPlain, result, tight);
    EXPECT_EQ(result.outcome.reason, FailReason::TooLarge);
    EXPECT_FALSE(result.sink.bBegun);
}

}  // namespace
