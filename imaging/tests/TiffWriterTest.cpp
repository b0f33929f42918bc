// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "WriterFixture.h"
#include "test_support/TestFiles.h"

namespace {

// Writes small gradient pictures through the TIFF entry of the format table and reads each file
// back with libtiff itself, so the writer is judged by an independent decoder. Each row of the
// case table passes through one parameterised test: picture and options are built from the row,
// the file is written to a scratch descriptor, and ReadTiff reopens it by path. Tags particular to
// TIFF are compared in the test body, while samples, profile and XMP go to the shared
// ExpectWritten check. The defaults here stand for tags that were not found, so a file that fails
// to open still yields comparable values.
struct TiffRead {
    Decoded decoded;
    std::uint16_t nCompression = 0;
    std::uint16_t nExtraSample = 0xFFFF;  // the first extra sample's kind, none when 0xFFFF
    std::string strMake;  // the first directory's Make and Software, empty when not there
    std::string strSoftware;
};

// The file as libtiff reads it, 16-bit samples in the machine's byte order.
TiffRead ReadTiff(const std::string& strPath)
{
    TiffRead read;
    TIFF* pTiff = TIFFOpen(strPath.c_str(), "r");
    if (pTiff == nullptr)
        return read;
    std::uint32_t nWidth = 0, nHeight = 0;
    std::uint16_t nDepth = 0, nChannels = 0;
    TIFFGetField(pTiff, TIFFTAG_IMAGEWIDTH, &nWidth);
    TIFFGetField(pTiff, TIFFTAG_IMAGELENGTH, &nHeight);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_BITSPERSAMPLE, &nDepth);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_SAMPLESPERPIXEL, &nChannels);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_COMPRESSION, &read.nCompression);
    std::uint16_t nExtra = 0;
    std::uint16_t* pExtra = nullptr;
    // The array belongs to libtiff and lives only as long as the handle, so its first element is
    // copied out here and nothing is freed.
    if (TIFFGetField(pTiff, TIFFTAG_EXTRASAMPLES, &nExtra, &pExtra) == 1 && nExtra > 0)
        read.nExtraSample = pExtra[0];
    Samples& samples = read.decoded.samples;
    samples = {int(nWidth), int(nHeight), nChannels, nDepth == 16 ? 65535 : 255, {}};
    // One scanline holds the samples of every channel interleaved, because the rows are read as
    // plane 0 only. At 16 bits the buffer is in bytes, twice the number of samples.
    std::vector<std::uint8_t> vecRow(std::size_t(TIFFScanlineSize(pTiff)));
    for (std::uint32_t y = 0; y < nHeight; ++y) {
        // A row that cannot be decoded ends the loop, leaving vecValues shorter than width x
        // height x channels instead of padding it with made-up samples.
        if (TIFFReadScanline(pTiff, vecRow.data(), y, 0) != 1)
            break;
        for (std::size_t i = 0; i < std::size_t(nWidth) * nChannels; ++i) {
            std::uint16_t nValue = vecRow[i];
            // Sample i starts at byte 2i, and libtiff has already swapped it to the machine's
            // order. The copy avoids reading a 16-bit value through a byte pointer.
            if (nDepth == 16)
                std::memcpy(&nValue, vecRow.data() + i * 2, 2);
            samples.vecValues.push_back(nValue);
        }
    }
    std::uint32_t nBytes = 0;
    void* pBytes = nullptr;
    // The profile, the XMP and the strings below point into libtiff's memory, so they must be
    // copied before TIFFClose.
    if (TIFFGetField(pTiff, TIFFTAG_ICCPROFILE, &nBytes, &pBytes) == 1)
        read.decoded.vecIcc.assign(
            static_cast<std::uint8_t*>(pBytes), static_cast<std::uint8_t*>(pBytes) + nBytes);
    if (TIFFGetField(pTiff, TIFFTAG_XMLPACKET, &nBytes, &pBytes) == 1)
        read.decoded.vecXmp.assign(
            static_cast<std::uint8_t*>(pBytes), static_cast<std::uint8_t*>(pBytes) + nBytes);
    const char* pszText = nullptr;
    if (TIFFGetField(pTiff, TIFFTAG_MAKE, &pszText) == 1 && pszText != nullptr)
        read.strMake = pszText;
    if (TIFFGetField(pTiff, TIFFTAG_SOFTWARE, &pszText) == 1 && pszText != nullptr)
        read.strSoftware = pszText;
    TIFFClose(pTiff);
    return read;
}

struct TiffCase {
    WriterCase base;
    WriteOptions::TiffCompression compression;
    std::uint16_t nTiffCompression;  // the tag the file must hold
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TiffCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TiffCase& c, std::ostream* pOs)
{
    *pOs << c.base.pszName;
}

class TiffWriterTest : public testing::TestWithParam<TiffCase> {};

// TIFF is lossless: every case comes back exactly, compressed as asked, alpha as an
// unassociated extra sample, the profile and XMP in their tags.
TEST_P(TiffWriterTest, DecodesToTheSamplesWritten)
{
    const TiffCase& c = GetParam();
    const std::unique_ptr<Picture> pPicture
        = GradientPicture(c.base.nWidth, c.base.nHeight, c.base.channels, c.base.nDepth);
    ASSERT_TRUE(pPicture);
    WriteOptions options = OptionsOf(c.base);
    // OptionsOf sees only the base case, so the compression has to be added separately.
    options.tiffCompression = c.compression;
    CTempDir dir;
    // Declared after the directory, so it is destroyed before the directory that holds it.
    CScratchFile file(dir.File("out.tif"));
    ASSERT_EQ(FormatOf(PictureFormat::Tiff).Write(*pPicture, options, file.Fd()), FailReason::None);

    const TiffRead read = ReadTiff(file.Path());
    EXPECT_EQ(read.nCompression, c.nTiffCompression);
    EXPECT_EQ(read.nExtraSample,
        HasAlpha(c.base.channels) ? EXTRASAMPLE_UNASSALPHA : std::uint16_t{0xFFFF});
    // The EXIF block's fields are in the file's own directory (TestExif: Make and Software),
    // not a block of their own: the profile and XMP are checked as the other formats' are.
    EXPECT_EQ(read.strMake, c.base.bMetadata ? "glaro" : "");
    EXPECT_EQ(read.strSoftware, c.base.bMetadata ? "test" : "");
    WriteOptions carried = options;
    // ReadTiff never fills an EXIF block in its decoded result, so the expectation must not carry
    // one either.
    carried.metadata.vecExif.clear();
    // An option of 0 keeps the picture's own depth. A 16-bit picture with option 8 gives depth 8,
    // so the expected samples are scaled to 255 and not 65535.
    const int nDepth = c.base.nDepthOption != 0 ? c.base.nDepthOption : c.base.nDepth;
    ExpectWritten(SamplesOf(*pPicture, nDepth == 16 ? 65535 : 255), read.decoded, 0, carried,
        c.base.bMetadata);
}

using Tc = WriteOptions::TiffCompression;
// Every compression meets both 8-bit and 16-bit sources, two rows change the depth on the way out,
// and metadata is carried once from each source depth. Deflate must appear as the Adobe tag value,
// not the older COMPRESSION_DEFLATE.
const TiffCase kTiffCases[] = {
    {{"Rgb8Deflate", 37, 23, Channels::Rgb, 8, true, 75, 0, 420, -1, false, 0}, Tc::Deflate,
        COMPRESSION_ADOBE_DEFLATE},
    {{"Rgba8LzwWithMetadata", 31, 17, Channels::Rgba, 8, true, 75, 0, 420, -1, true, 0}, Tc::Lzw,
        COMPRESSION_LZW},
    {{"Grey8None", 29, 19, Channels::Grey, 8, true, 75, 0, 420, -1, false, 0}, Tc::None,
        COMPRESSION_NONE},
    {{"GreyAlpha16Deflate", 33, 21, Channels::GreyAlpha, 16, true, 75, 0, 420, 9, false, 0},
        Tc::Deflate, COMPRESSION_ADOBE_DEFLATE},
    {{"Rgb16LzwWithMetadata", 27, 25, Channels::Rgb, 16, true, 75, 0, 420, -1, true, 0}, Tc::Lzw,
        COMPRESSION_LZW},
    {{"Rgba16None", 35, 15, Channels::Rgba, 16, true, 75, 0, 420, -1, false, 0}, Tc::None,
        COMPRESSION_NONE},
    {{"Rgb16ToDepth8", 25, 13, Channels::Rgb, 16, true, 75, 8, 420, 0, false, 0}, Tc::Deflate,
        COMPRESSION_ADOBE_DEFLATE},
    {{"Rgba8ToDepth16", 23, 11, Channels::Rgba, 8, true, 75, 16, 420, -1, false, 0}, Tc::Lzw,
        COMPRESSION_LZW},
};

INSTANTIATE_TEST_SUITE_P(Cases, TiffWriterTest, testing::ValuesIn(kTiffCases),
    [](const testing::TestParamInfo<TiffCase>& tpi) {
        // GoogleTest needs these names to be unique and made of letters, digits or underscores,
        // which binds pszName in any new row.
        return std::string(tpi.param.base.pszName);
    });

}  // namespace
