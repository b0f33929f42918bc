// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/PictureLoader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include "test_support/UprightLayouts.h"

namespace {

// ---- Fixture builders ------------------------------------------------------------------------

QByteArray Encode(const QImage& image, const char* pszFormat, int nQuality = -1)
{
    // The file is built in memory, so that callers can cut or patch its bytes before they write it
    // to disk. A quality of -1 leaves the choice to the format's writer.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, pszFormat);
    writer.setQuality(nQuality);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(writer.write(image)) << pszFormat << ": " << writer.errorString().toStdString();
    return bytes;
}

// A new QImage holds undefined pixels until it is filled, so the fill is what makes the fixture
// repeatable.
QImage Filled(int nWidth, int nHeight, QRgb rgb, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(nWidth, nHeight, format);
    image.fill(rgb);
    return image;
}

// A picture with 256 distinct colours, so that it also fits a palette without loss.
QImage Pattern(int nWidth, int nHeight)
{
    QImage image(nWidth, nHeight, QImage::Format_RGB32);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x) {
            // Pixel (5, 10) has k = 35 and so the colour 35, 220, 245. Neighbours differ by 1
            // across and 3 down, so a shifted or swapped row shows. A small picture has fewer
            // colours: 5 x 4 reaches k = 13.
            const int k = (x + 3 * y) % 256;
            image.setPixel(x, y, qRgb(k, 255 - k, (k * 7) % 256));
        }
    return image;
}

// Overwrites four bytes in place, highest first, so nOffset + 3 must lie inside the array: 100000
// is 0x000186A0 and becomes 00 01 86 A0.
void PutBigEndian32(QByteArray& bytes, int nOffset, std::uint32_t nValue)
{
    for (int i = 0; i < 4; ++i)
        bytes[nOffset + i] = static_cast<char>(nValue >> (24 - 8 * i));
}

// The mirror of PutBigEndian32 for BMP fields, lowest byte first: 100000 becomes A0 86 01 00.
void PutLittleEndian32(QByteArray& bytes, int nOffset, std::uint32_t nValue)
{
    for (int i = 0; i < 4; ++i)
        bytes[nOffset + i] = static_cast<char>(nValue >> (8 * i));
}

// The checksum that PNG puts behind each chunk, worked out bit by bit: the register starts with
// all bits set and is inverted at the end.
std::uint32_t Crc32(const char* pData, int nSize)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < nSize; ++i) {
        // The cast matters where char is signed: 0x89 would widen to 0xFFFFFF89 and flip the upper
        // 24 bits of the register as well.
        crc ^= static_cast<std::uint8_t>(pData[i]);
        // 0 - (crc & 1) is a mask of all ones when the lowest bit is set and zero otherwise, so
        // the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims the given size (with a valid checksum) over a 1 x 1 picture's data.
QByteArray PngClaiming(std::uint32_t nWidth, std::uint32_t nHeight)
{
    QByteArray png = Encode(Filled(1, 1, qRgb(1, 2, 3)), "png");
    // 8-byte signature, then the IHDR chunk: length, type, width, height, 5 more bytes, CRC.
    PutBigEndian32(png, 16, nWidth);
    PutBigEndian32(png, 20, nHeight);
    // The sum covers the chunk's type and 13 data bytes, 17 bytes from offset 12, and is stored
    // right behind them at 29. It has to come after both sizes are in place; with a stale sum a
    // reader could refuse the file for its checksum and not for its size.
    PutBigEndian32(png, 29, Crc32(png.constData() + 12, 17));
    return png;
}

// A BMP header has no checksum, so patching the two fields is enough. They follow the 14-byte file
// header and the 4-byte size of the info header: width at 18, height at 22.
QByteArray BmpClaiming(std::uint32_t nWidth, std::uint32_t nHeight)
{
    QByteArray bmp = Encode(Filled(1, 1, qRgb(1, 2, 3)), "bmp");
    PutLittleEndian32(bmp, 18, nWidth);
    PutLittleEndian32(bmp, 22, nHeight);
    return bmp;
}

// A JPEG whose frame header claims the given size.
QByteArray JpegClaiming(std::uint16_t nWidth, std::uint16_t nHeight)
{
    QByteArray jpeg = Encode(Filled(8, 8, qRgb(1, 2, 3)), "jpeg");
    // FF C0 marks the frame header of a baseline JPEG; a progressive file has FF C2 there, so this
    // search relies on the writer's baseline output.
    const int nSof = jpeg.indexOf("\xFF\xC0");
    EXPECT_GT(nSof, 0);
    // Marker, length (2), precision (1), height (2), width (2).
    jpeg[nSof + 5] = static_cast<char>(nHeight >> 8);
    // JPEG stores the height before the width, both with the high byte first.
    jpeg[nSof + 6] = static_cast<char>(nHeight & 0xFF);
    jpeg[nSof + 7] = static_cast<char>(nWidth >> 8);
    jpeg[nSof + 8] = static_cast<char>(nWidth & 0xFF);
    return jpeg;
}

// The JPEG with an Exif segment holding just an orientation tag (6: turn 90 degrees clockwise).
QByteArray WithOrientation(const QByteArray& jpeg, int nOrientation)
{
    // The length is passed because the text contains zero bytes, at which a plain string would
    // end. It counts 6 bytes of "Exif" with its two zeros and 8 bytes of TIFF header.
    QByteArray exif("Exif\0\0II*\0\x08\0\0\0", 14);  // little-endian TIFF header, IFD at 8
    exif.append("\x01\0", 2);  // one entry:
    exif.append("\x12\x01\x03\0\x01\0\0\0", 8);  // orientation, SHORT, count 1
    // A SHORT sits in the first two bytes of the four-byte value field, low byte first, so the
    // number goes first and three zeros fill the rest.
    exif.append(static_cast<char>(nOrientation));
    exif.append("\0\0\0", 3);
    exif.append("\0\0\0\0", 4);  // no next IFD
    // A segment's length counts its own two bytes but not the marker: 32 bytes of Exif give 34.
    const qsizetype nLength = exif.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    // JPEG lengths have the high byte first, although the TIFF data inside the segment is
    // little-endian.
    segment.append(static_cast<char>(nLength >> 8));
    segment.append(static_cast<char>(nLength & 0xFF));
    return jpeg.left(2) + segment + exif + jpeg.mid(2);  // right after the start-of-image marker
}

// Takes its argument by value, so the caller's icon stays an icon. Changing the directory's type
// is all that separates the two fixtures; the picture data is the same.
QByteArray CursorFrom(QByteArray ico)
{
    ico[2] = 2;  // the directory's resource type: 1 icon, 2 cursor
    return ico;
}

// A GIF89a with a global palette of up to eight colours and whole-screen frames. The LZW codes
// stay four bits wide: a clear code goes out before the decoder's table would grow.
QByteArray MakeGif(int nWidth, int nHeight, const std::vector<QRgb>& palette,
    const std::vector<std::vector<std::uint8_t>>& frames, int nTransparent = -1)
{
    // The parts are appended in file order: screen header, palette, then for each frame a control
    // block, an image header and its LZW data, and at the end the trailer. Indices must be below
    // 8, since larger codes have other meanings here.
    QByteArray gif("GIF89a");
    // GIF stores its 16-bit numbers with the low byte first.
    const auto Put16 = [&gif](int n) {
        gif.append(static_cast<char>(n & 0xFF));
        gif.append(static_cast<char>(n >> 8));
    };
    Put16(nWidth);
    Put16(nHeight);
    gif.append(static_cast<char>(0xF2));  // global table of 2^3 entries
    gif.append('\0');
    gif.append('\0');
    // The header promises eight entries, so a reader takes 24 bytes whatever the palette holds.
    // Missing colours are filled with black; without them the frame data would be read as palette.
    for (int i = 0; i < 8; ++i) {
        const QRgb rgb = i < static_cast<int>(palette.size()) ? palette[i] : 0;
        gif.append(static_cast<char>(qRed(rgb)));
        gif.append(static_cast<char>(qGreen(rgb)));
        gif.append(static_cast<char>(qBlue(rgb)));
    }
    for (const auto& indices : frames) {
        gif.append("\x21\xF9\x04", 3);  // graphic control: transparency flag, delay, index
        // Bit 0 says whether the index written further down is to be treated as transparent. A
        // negative nTransparent leaves it clear, and the index byte is then just a placeholder.
        gif.append(static_cast<char>(nTransparent >= 0 ? 1 : 0));
        Put16(10);
        gif.append(static_cast<char>(nTransparent >= 0 ? nTransparent : 0));
        gif.append('\0');
        // The image header: each frame starts at 0, 0 and covers the whole screen, and the zero
        // flag byte means no palette of its own and no interlacing.
        gif.append('\x2C');
        Put16(0);
        Put16(0);
        Put16(nWidth);
        Put16(nHeight);
        gif.append('\0');
        // With size 3 the indices take codes 0 to 7, 8 means clear, 9 means end, and codes start
        // out four bits wide.
        gif.append('\x03');  // minimum code size

        std::vector<std::uint8_t> data;
        std::uint32_t nBits = 0;
        int nBitCount = 0;
        // Packs codes from the low bits up, as GIF wants them: code 8 followed by code 2 gives the
        // byte 0x28. Whole bytes move to data, and a half byte waits in nBits for the next code.
        const auto Code = [&](unsigned nCode) {
            nBits |= nCode << nBitCount;
            nBitCount += 4;
            while (nBitCount >= 8) {
                data.push_back(static_cast<std::uint8_t>(nBits));
                nBits >>= 8;
                nBitCount -= 8;
            }
        };
        for (std::size_t i = 0; i < indices.size(); ++i) {
            // After a clear the decoder adds one table entry for each index but the first, from
            // code 10 on. Six indices reach 14, still below 16, where codes would widen to five
            // bits.
            if (i % 6 == 0)
                Code(8);  // clear
            Code(indices[i]);
        }
        Code(9);  // end of information
        // An odd number of codes leaves four bits over. Eight indices need 2 clears and 1 end, 11
        // codes or 44 bits, and so a sixth byte that is half used.
        if (nBitCount > 0)
            data.push_back(static_cast<std::uint8_t>(nBits));
        // GIF data travels in blocks of at most 255 bytes, each with its length in front; the zero
        // byte after the loop ends the chain.
        for (std::size_t i = 0; i < data.size(); i += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - i);
            gif.append(static_cast<char>(n));
            gif.append(reinterpret_cast<const char*>(data.data() + i), static_cast<qsizetype>(n));
        }
        gif.append('\0');
    }
    gif.append('\x3B');
    return gif;
}

// ---- Fixture ---------------------------------------------------------------------------------

class PictureLoaderTest : public testing::Test {
protected:
    std::string PathOf(const char* pszName) const { return m_dir.filePath(pszName).toStdString(); }

    // Gives back the full path for LoadPicture. The QFile is closed when this returns, so the
    // loader sees the complete file. Writing to a name again replaces the old content, which the
    // truncation test relies on.
    std::string Write(const char* pszName, const QByteArray& bytes) const
    {
        QFile file(m_dir.filePath(pszName));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return PathOf(pszName);
    }

    // Each test gets a fixture object of its own and so a fresh folder, which is removed with its
    // content at the end. Different tests can therefore use the same file names.
    QTemporaryDir m_dir;
};

// The blue, green, red bytes of pixel (x, y), y counted from the top of the picture.
std::array<int, 3> BgrAt(const Bitmap& bitmap, int x, int y)
{
    // Row 0 of a Bitmap is the bottom of the picture, so y is turned round: in a picture 2 high, y
    // = 0 is Row(1). A pixel takes 3 bytes.
    const std::uint8_t* p = bitmap.Row(bitmap.Height() - 1 - y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// Puts an expected colour in the order BgrAt returns, so that the two arrays compare directly.
std::array<int, 3> Bgr(QRgb rgb)
{
    return {qBlue(rgb), qGreen(rgb), qRed(rgb)};
}

// ---- Pixels of lossless formats --------------------------------------------------------------

TEST_F(PictureLoaderTest, BmpRowsComeBottomUpAsBlueGreenRedWithZeroFiller)
{
    // Six different colours, none of them grey, so a swap of rows, columns or channels changes the
    // bytes.
    QImage image(3, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 255, 0));
    image.setPixel(2, 0, qRgb(0, 0, 255));
    image.setPixel(0, 1, qRgb(1, 2, 3));
    image.setPixel(1, 1, qRgb(250, 251, 252));
    image.setPixel(2, 1, qRgb(128, 64, 32));

    const LoadedPicture loaded = LoadPicture(Write("three.bmp", Encode(image, "bmp")).c_str());

    // These are ASSERTs because the lines below dereference pBitmap.
    ASSERT_EQ(loaded.type, PictureType::Bitmap);
    ASSERT_NE(loaded.pBitmap, nullptr);
    EXPECT_EQ(loaded.pBitmap->Width(), 3);
    EXPECT_EQ(loaded.pBitmap->Height(), 2);
    // Three pixels take 9 bytes and a row is filled up to a multiple of 4, so each row has 12
    // bytes, the last three zero.
    const std::vector<std::uint8_t> expected = {
        3, 2, 1, 252, 251, 250, 32, 64, 128, 0, 0, 0,  // bottom row first
        0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0,  // then the top row
    };
    const auto bytes = loaded.pBitmap->Bytes();
    // Comparing whole vectors checks the length too: 2 rows of 12 bytes and nothing behind them.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
}

struct LosslessCase {
    const char* pszName;
    // Decides what kind of file the writer produces, such as a palette, one-bit, grey or 16-bit
    // one.
    QImage::Format format;  // how the picture is held before it is written
    const char* pszFile;  // file format written
    bool bColourProfile;  // tag the file with a wide-gamut colour profile
};
void PrintTo(const LosslessCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

// The fixture base already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class LosslessTest : public PictureLoaderTest, public testing::WithParamInterface<LosslessCase> {};

// Tall enough to span several conversion strips; odd width so rows need filler.
TEST_P(LosslessTest, EveryPixelArrivesUnchanged)
{
    const LosslessCase& c = GetParam();
    // Whatever the conversion loses, for instance to one bit, is lost before the file is written.
    // The pixels are later compared with this converted picture, so the loss is not blamed on the
    // loader.
    QImage source = Pattern(7, 150).convertToFormat(c.format);
    // This attaches the profile and leaves the pixel values alone. A loader that applied the
    // profile would return other numbers and fail below.
    if (c.bColourProfile)
        source.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));

    // The name has no extension, so nothing but the content can tell the format.
    const LoadedPicture loaded = LoadPicture(Write("p", Encode(source, c.pszFile)).c_str());

    ASSERT_EQ(loaded.type, PictureType::Bitmap);
    const Bitmap& bitmap = *loaded.pBitmap;
    ASSERT_EQ(bitmap.Width(), 7);
    ASSERT_EQ(bitmap.Height(), 150);
    for (int y = 0; y < 150; ++y) {
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(BgrAt(bitmap, x, y), Bgr(source.pixel(x, y))) << "x " << x << " y " << y;
        // Seven pixels fill 21 bytes and the row is 24 long, which leaves 3 filler bytes. Here y
        // counts from the bottom, which makes no difference because the loop visits all 150 rows.
        const std::uint8_t* pFiller = bitmap.Row(y) + 21;
        ASSERT_EQ(pFiller[0] | pFiller[1] | pFiller[2], 0) << "row " << y;
    }
}

// The rows cover different pixel layouts within one file format, which a reader may deliver in
// different QImage formats; the loader has to bring them to the same 24-bit rows.
const LosslessCase kLosslessCases[] = {
    {"Bmp24", QImage::Format_RGB32, "bmp", false},
    {"BmpPalette", QImage::Format_Indexed8, "bmp", false},
    {"BmpOneBit", QImage::Format_Mono, "bmp", false},
    {"Png", QImage::Format_RGB32, "png", false},
    {"PngPalette", QImage::Format_Indexed8, "png", false},
    {"PngGrey", QImage::Format_Grayscale8, "png", false},
    {"PngSixteenBit", QImage::Format_RGBX64, "png", false},
    {"PngWithColourProfileIsNotConverted", QImage::Format_RGB32, "png", true},
};
INSTANTIATE_TEST_SUITE_P(Formats, LosslessTest, testing::ValuesIn(kLosslessCases),
    [](const testing::TestParamInfo<LosslessCase>& tpi) { return std::string(tpi.param.pszName); });

// ---- Transparency ----------------------------------------------------------------------------

TEST_F(PictureLoaderTest, PngTransparencyIsLaidOntoWhite)
{
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));  // opaque
    image.setPixel(1, 0, qRgba(0, 0, 0, 0));  // fully transparent black
    image.setPixel(2, 0, qRgba(200, 100, 0, 128));
    image.setPixel(3, 0, qRgba(10, 20, 30, 1));

    const LoadedPicture loaded = LoadPicture(Write("alpha.png", Encode(image, "png")).c_str());

    ASSERT_EQ(loaded.type, PictureType::Bitmap);
    EXPECT_EQ(BgrAt(*loaded.pBitmap, 0, 0), (std::array<int, 3>{0, 0, 255}));
    // The hidden colour is black, so a loader that merely dropped the alpha channel would give 0,
    // 0, 0 here.
    EXPECT_EQ(BgrAt(*loaded.pBitmap, 1, 0), (std::array<int, 3>{255, 255, 255}));
    // 200 x 128/255 + 255 x 127/255 = 227.4; 100 -> 177.2; 0 -> 127.0
    EXPECT_EQ(BgrAt(*loaded.pBitmap, 2, 0), (std::array<int, 3>{127, 177, 227}));
    // Alpha 1 leaves nearly pure white: 30 x 1/255 + 255 x 254/255 = 254.1, and the other two
    // channels come to just over 254 as well.
    EXPECT_EQ(BgrAt(*loaded.pBitmap, 3, 0), (std::array<int, 3>{254, 254, 254}));
}

TEST_F(PictureLoaderTest, GifGivesItsFirstFrameWithTransparencyOnWhite)
{
    const std::vector<QRgb> palette
        = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(9, 9, 9)};
    // The second frame is blue throughout, so taking the wrong frame would show at once.
    const std::vector<std::vector<std::uint8_t>> frames = {
        {0, 1, 2, 3, 2, 1, 0, 3},  // 4 x 2; index 3 is transparent
        {2, 2, 2, 2, 2, 2, 2, 2},
    };

    const LoadedPicture loaded
        = LoadPicture(Write("anim.gif", MakeGif(4, 2, palette, frames, 3)).c_str());

    ASSERT_EQ(loaded.type, PictureType::Bitmap);
    ASSERT_EQ(loaded.pBitmap->Width(), 4);
    ASSERT_EQ(loaded.pBitmap->Height(), 2);
    const std::array<int, 3> kWhite = {255, 255, 255};
    // Index 3 has a near-black colour in the palette; white is expected in its place because it is
    // the transparent index.
    const std::array<std::array<int, 3>, 8> expected = {Bgr(palette[0]), Bgr(palette[1]),
        Bgr(palette[2]), kWhite, Bgr(palette[2]), Bgr(palette[1]), Bgr(palette[0]), kWhite};
    // i runs along the rows from the top: i = 5 is column 1 of row 1.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(BgrAt(*loaded.pBitmap, i % 4, i / 4), expected[i]) << "pixel " << i;
}

// ---- JPEG ------------------------------------------------------------------------------------

struct JpegCase {
    const char* pszName;
    QImage::Format format;
    // One flat colour, so that little is lost in compression and a small tolerance is enough.
    QRgb rgb;
};
void PrintTo(const JpegCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class JpegTest : public PictureLoaderTest, public testing::WithParamInterface<JpegCase> {};

TEST_P(JpegTest, FlatColourComesBackClose)
{
    const JpegCase& c = GetParam();
    const QImage image = Filled(16, 8, c.rgb).convertToFormat(c.format);

    const LoadedPicture loaded = LoadPicture(Write("flat.jpg", Encode(image, "jpeg", 95)).c_str());

    ASSERT_EQ(loaded.type, PictureType::Bitmap);
    ASSERT_EQ(loaded.pBitmap->Width(), 16);
    ASSERT_EQ(loaded.pBitmap->Height(), 8);
    // Read from the converted picture, so that the grey case is compared with the grey value that
    // was really encoded.
    const std::array<int, 3> want = Bgr(image.pixel(0, 0));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const std::array<int, 3> got = BgrAt(*loaded.pBitmap, x, y);
            // JPEG rounds in its colour conversion and its transform, so a channel may be off by
            // up to 3. Swapped red and blue would be off by 170 in the colour case.
            for (int i = 0; i < 3; ++i)
                ASSERT_NEAR(got[i], want[i], 3) << "x " << x << " y " << y << " channel " << i;
        }
}

const JpegCase kJpegCases[] = {
    {"Colour", QImage::Format_RGB32, qRgb(200, 90, 30)},
    {"Grey", QImage::Format_Grayscale8, qRgb(77, 77, 77)},
};
INSTANTIATE_TEST_SUITE_P(Kinds, JpegTest, testing::ValuesIn(kJpegCases),
    [](const testing::TestParamInfo<JpegCase>& tpi) { return std::string(tpi.param.pszName); });

// A CMYK JPEG written with libjpeg (as Adobe programs write it: inverted, with an Adobe marker,
// colour transform to YCCK when bYcck), from the pattern's colours.
QByteArray CmykJpeg(int nWidth, int nHeight, bool bYcck)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error manager has to be in place before the compressor is created, because creating it
    // can already report an error.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    // libjpeg allocates the output itself and keeps the addresses of pOut and nOut, so both
    // variables must live until the compression has finished.
    jpeg_mem_dest(&cinfo, &pOut, &nOut);
    cinfo.image_width = static_cast<JDIMENSION>(nWidth);
    cinfo.image_height = static_cast<JDIMENSION>(nHeight);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // The defaults depend on the input colour space, so that is set first. They also choose a file
    // colour space, which is why the explicit choice comes after this call.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, bYcck ? JCS_YCCK : JCS_CMYK);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const QImage pattern = Pattern(nWidth, nHeight);
    std::vector<JSAMPLE> row(4 * static_cast<std::size_t>(nWidth));
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            const QRgb rgb = pattern.pixel(x, y);
            const auto i = 4 * static_cast<std::size_t>(x);
            // Inverted ink: 255 means none, so the red value can stand directly for cyan, and
            // green and blue for magenta and yellow.
            row[i] = static_cast<JSAMPLE>(qRed(rgb));
            row[i + 1] = static_cast<JSAMPLE>(qGreen(rgb));
            row[i + 2] = static_cast<JSAMPLE>(qBlue(rgb));
            // Keeps black between 128 and 255, light enough for the other inks to remain visible.
            // At x = 10, y = 4 it is 255 - 34 = 221.
            row[i + 3] = static_cast<JSAMPLE>(255 - (x * 3 + y) % 128);
        }
        JSAMPROW pRow = row.data();
        // libjpeg takes an array of row pointers; this hands it an array of one.
        jpeg_write_scanlines(&cinfo, &pRow, 1);
    }
    // Finishing writes the end of the file and sets the final pointer and size, so pOut must not
    // be read before this.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // QByteArray copies the data here, so libjpeg's block can be released on the next line. It
    // came from malloc and needs free, not delete.
    QByteArray bytes(reinterpret_cast<const char*>(pOut), static_cast<qsizetype>(nOut));
    std::free(pOut);
    return bytes;
}

// The pattern encoded by cjpeg with the given options.
QByteArray CjpegJpeg(const QTemporaryDir& dir, int nWidth, int nHeight, const char* pszOptions)
{
    // Both files have fixed names in the test's own folder. PPM keeps the pattern's pixels
    // exactly, so cjpeg starts from the same picture as the Qt cases.
    const QString strPpm = dir.filePath("in.ppm");
    const QString strJpeg = dir.filePath("out.jpg");
    EXPECT_TRUE(Pattern(nWidth, nHeight).save(strPpm, "ppm"));
    const std::string strCommand = std::string(GLARO_CJPEG_PATH) + " " + pszOptions + " -outfile "
        + strJpeg.toStdString() + " " + strPpm.toStdString();
    // std::system returns after cjpeg has ended, so the output file is complete when it is read
    // below.
    EXPECT_EQ(std::system(strCommand.c_str()), 0) << strCommand;
    QFile file(strJpeg);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

struct JpegRoadCase {
    const char* pszName;
    // A function instead of ready bytes: the folder exists only while a test runs, and the
    // encoding then happens inside the test that needs it.
    std::function<QByteArray(const QTemporaryDir&)> bytes;
};
void PrintTo(const JpegRoadCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class JpegRoadTest : public PictureLoaderTest, public testing::WithParamInterface<JpegRoadCase> {};

// JPEG files go to libjpeg directly; its pixels are those Qt's reader (libjpeg underneath) gives.
TEST_P(JpegRoadTest, PixelsEqualQtsDecode)
{
    // m_dir is handed over for the cases that run cjpeg; the others ignore it.
    const QByteArray bytes = GetParam().bytes(m_dir);
    const std::string strPath = Write("road.jpg", bytes);
    QImage decoded;
    {
        // Qt decodes the same bytes from memory, with the format named, to give the reference
        // picture.
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        reader.setAutoTransform(false);
        ASSERT_TRUE(reader.read(&decoded)) << reader.errorString().toStdString();
    }
    // Brings grey and colour results to one format before the pixels are compared.
    decoded = decoded.convertToFormat(QImage::Format_RGB32);

    const LoadedPicture loaded = LoadPicture(strPath.c_str());

    ASSERT_EQ(loaded.type, PictureType::Bitmap);
    ASSERT_EQ(loaded.pBitmap->Width(), decoded.width());
    ASSERT_EQ(loaded.pBitmap->Height(), decoded.height());
    int nDiffering = 0;
    // The operands' order matters: nDiffering goes up for each differing pixel, but just the first
    // three are reported one by one. The check after the loop fails for any difference.
    for (int y = 0; y < decoded.height(); ++y)
        for (int x = 0; x < decoded.width(); ++x)
            if (BgrAt(*loaded.pBitmap, x, y) != Bgr(decoded.pixel(x, y)) && nDiffering++ < 3)
                ADD_FAILURE() << "pixel " << x << ", " << y;
    EXPECT_EQ(nDiffering, 0);
}

// 97 x 61 and 45 x 31 are no multiples of 8 or 16, so the blocks at the right and bottom edges are
// partly outside the picture. The cases vary chroma sampling, scan order, restart markers and
// colour space.
const JpegRoadCase kJpegRoadCases[] = {
    {"QtBaseline", [](const QTemporaryDir&) { return Encode(Pattern(97, 61), "jpeg", 85); }},
    {"QtGrey",
        [](const QTemporaryDir&) {
            return Encode(Pattern(97, 61).convertToFormat(QImage::Format_Grayscale8), "jpeg", 85);
        }},
    {"Cjpeg420", [](const QTemporaryDir& d) { return CjpegJpeg(d, 97, 61, "-quality 85"); }},
    {"Cjpeg422", [](const QTemporaryDir& d) { return CjpegJpeg(d, 97, 61, "-sample 2x1"); }},
    {"Cjpeg444", [](const QTemporaryDir& d) { return CjpegJpeg(d, 97, 61, "-sample 1x1"); }},
    {"CjpegProgressive",
        [](const QTemporaryDir& d) { return CjpegJpeg(d, 97, 61, "-progressive"); }},
    {"CjpegRestarts", [](const QTemporaryDir& d) { return CjpegJpeg(d, 97, 61, "-restart 1b"); }},
    {"CjpegGrey", [](const QTemporaryDir& d) { return CjpegJpeg(d, 97, 61, "-grayscale"); }},
    {"Cmyk", [](const QTemporaryDir&) { return CmykJpeg(45, 31, false); }},
    {"Ycck", [](const QTemporaryDir&) { return CmykJpeg(45, 31, true); }},
};
INSTANTIATE_TEST_SUITE_P(Kinds, JpegRoadTest, testing::ValuesIn(kJpegRoadCases),
    [](const testing::TestParamInfo<JpegRoadCase>& tpi) { return std::string(tpi.param.pszName); });

TEST_F(PictureLoaderTest, OrientationOffKeepsTheStoredRows)
{
    // Two different halves and a width unlike the height, so that a turn changes the size and a
    // mirror image changes the colours.
    QImage image = Filled(16, 8, qRgb(0, 0, 255));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));  // left half red
    const std::string path = Write("rotated.jpg", WithOrientation(Encode(image, "jpeg", 100), 6));
    QImageReader upright(QString::fromStdString(path));
    upright.setAutoTransform(true);
    // Qt turns the picture to 8 x 16, which proves that the tag is present and readable. Without
    // this check the test would also pass on a file with no tag at all.
    ASSERT_EQ(upright.read().size(), QSize(8, 16)) << "the fixture lacks its orientation tag";

    LoadOptions options;
    options.bOrient = false;
    const LoadedPicture loaded = LoadPicture(path.c_str(), options);

    ASSERT_EQ(loaded.type, PictureType::Bitmap);
    EXPECT_EQ(loaded.pBitmap->Width(), 16);
    EXPECT_EQ(loaded.pBitmap->Height(), 8);
    // Index 2 is red and index 0 is blue. The size alone would not reveal a half turn or a mirror
    // image; red on the left rules them out.
    EXPECT_GT(BgrAt(*loaded.pBitmap, 1, 4)[2], 200);  // red stays on the left
    EXPECT_LT(BgrAt(*loaded.pBitmap, 1, 4)[0], 60);
}

// ---- Upright photos ------------------------------------------------------------------------

// Six 8 x 8 blocks of far-apart flat colours named 'a' to 'f'; strLetters gives the rows of blocks
// from the top, left to right.
constexpr QRgb kBlockColours[6] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
    qRgb(255, 255, 0), qRgb(255, 0, 255), qRgb(0, 255, 255)};
// Equal to the side of JPEG's transform blocks, so a coloured square coincides with one block of
// the stored picture.
constexpr int kBlock = 8;

// Three blocks across and two down, which reads "abcdef". Pixel (20, 9) lies in row 1, column 2,
// so it takes colour 1 x 3 + 2 = 5, the letter 'f'.
QImage SixBlocks()
{
    QImage image(3 * kBlock, 2 * kBlock, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, kBlockColours[(y / kBlock) * 3 + x / kBlock]);
    return image;
}

// The letter of the block colour nearest to a pixel.
char BlockLetter(std::array<int, 3> bgr)
{
    // Picks the smallest squared distance over the three channels, so compression noise does not
    // change the letter. The start value is far above the largest possible distance, 3 x 255 x 255
    // = 195075.
    int nBest = 0;
    int nBestDistance = 1 << 30;
    for (int i = 0; i < 6; ++i) {
        const std::array<int, 3> want = Bgr(kBlockColours[i]);
        int nDistance = 0;
        for (int c = 0; c < 3; ++c)
            nDistance += (bgr[c] - want[c]) * (bgr[c] - want[c]);
        if (nDistance < nBestDistance) {
            nBest = i;
            nBestDistance = nDistance;
        }
    }
    return static_cast<char>('a' + nBest);
}

// The letters of the blocks' centres, rows from the top.
std::string LettersOf(const Bitmap& bitmap)
{
    // Samples the middle of each block, at 4, 12 and 20, away from the edges where neighbouring
    // colours blend. The string does not show where a row ends, so callers check the size as well.
    std::string strLetters;
    for (int y = kBlock / 2; y < bitmap.Height(); y += kBlock)
        for (int x = kBlock / 2; x < bitmap.Width(); x += kBlock)
            strLetters += BlockLetter(BgrAt(bitmap, x, y));
    return strLetters;
}

// The same reading for a Qt image, whose rows already count from the top, so that both decodes are
// compared in the same letters.
std::string LettersOf(const QImage& image)
{
    std::string strLetters;
    for (int y = kBlock / 2; y < image.height(); y += kBlock)
        for (int x = kBlock / 2; x < image.width(); x += kBlock)
            strLetters += BlockLetter(Bgr(image.pixel(x, y)));
    return strLetters;
}

// Compares filler bytes as well as pixels. The sizes matter too, since pictures of different shape
// can have the same number of bytes.
bool SameBytes(const Bitmap& a, const Bitmap& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height()
        && std::equal(a.Bytes().begin(), a.Bytes().end(), b.Bytes().begin(), b.Bytes().end());
}

class UprightTest : public PictureLoaderTest, public testing::WithParamInterface<UprightLayout> {};

// A JPEG photo with an orientation tag is loaded as a viewer shows it: the blocks stand where the
// tag says, and where Qt's own reader puts them when it applies the tag.
TEST_P(UprightTest, JpegStandsAsAViewerShowsIt)
{
    // The layout holds the orientation number, the size in blocks after turning and the letters
    // expected then.
    const UprightLayout& c = GetParam();
    const int nWidth = c.nCols * kBlock;
    const int nHeight = c.nRows * kBlock;
    const QByteArray plain = Encode(SixBlocks(), "jpeg", 100);
    const std::string strPath = Write("tagged.jpg", WithOrientation(plain, c.nOrientation));
    // Qt applies the tag on its own and serves as a second witness: if the fixture or the table
    // were wrong, its letters would not match either.
    QImageReader viewer(QString::fromStdString(strPath));
    viewer.setAutoTransform(true);
    const QImage shown = viewer.read();

    const LoadedPicture loaded = LoadPicture(strPath.c_str());

    ASSERT_EQ(loaded.type, PictureType::Bitmap);
    ASSERT_EQ(loaded.pBitmap->Width(), nWidth);
    ASSERT_EQ(loaded.pBitmap->Height(), nHeight);
    EXPECT_EQ(LettersOf(*loaded.pBitmap), c.pszUpright);
    EXPECT_EQ(shown.size(), QSize(nWidth, nHeight));
    EXPECT_EQ(LettersOf(shown), c.pszUpright);

    // Turned off, the stored rows come as they are: the bytes of the same file without a tag.
    LoadOptions off;
    off.bOrient = false;
    const LoadedPicture stored = LoadPicture(strPath.c_str(), off);
    // Loaded with default options; with no tag in the file there is nothing to turn, so it can
    // stand for the stored rows.
    const LoadedPicture untagged = LoadPicture(Write("plain.jpg", plain).c_str());
    // Both pictures must be there before they are dereferenced in the comparison.
    ASSERT_TRUE(stored.pBitmap && untagged.pBitmap);
    EXPECT_TRUE(SameBytes(*stored.pBitmap, *untagged.pBitmap));
}
INSTANTIATE_TEST_SUITE_P(Orientations, UprightTest, testing::ValuesIn(kUprightLayouts),
    [](const testing::TestParamInfo<UprightLayout>& tpi) {
        return std::string(tpi.param.pszName);
    });

// Without a tag, with "normal", or with a tag that cannot be read, a photo gives exactly the
// bytes it gives with the orientation turned off.
TEST_F(PictureLoaderTest, NoUsableTagGivesTheStoredBytes)
{
    // Width and height differ and the pattern is not symmetric, so any turn or mirror image would
    // change the bytes.
    const QByteArray plain = Encode(Pattern(37, 23), "jpeg", 90);
    QByteArray damaged = WithOrientation(plain, 6);
    // The index adds up to 16: start marker 2, segment marker and length 4, "Exif" with its zeros
    // 6, byte order and magic number 4. That is the low byte of the offset, which changes from 8
    // to 127.
    damaged[2 + 4 + 6 + 4] = '\x7F';  // the first directory's offset now points far outside
    LoadOptions off;
    off.bOrient = false;
    const LoadedPicture reference = LoadPicture(Write("plain.jpg", plain).c_str(), off);
    ASSERT_EQ(reference.type, PictureType::Bitmap);

    // Valid orientations are 1 to 8, so 1 needs no turn and 9 has no meaning.
    const std::pair<const char*, QByteArray> files[] = {
        {"untagged.jpg", plain},
        {"normal.jpg", WithOrientation(plain, 1)},
        {"outofrange.jpg", WithOrientation(plain, 9)},
        {"damaged.jpg", damaged},
    };
    for (const auto& [pszName, bytes] : files) {
        const LoadedPicture loaded = LoadPicture(Write(pszName, bytes).c_str());
        ASSERT_EQ(loaded.type, PictureType::Bitmap) << pszName;
        // Compared byte for byte with the load that had orientation off, so even a re-encoding or
        // rounding step would show.
        EXPECT_TRUE(SameBytes(*loaded.pBitmap, *reference.pBitmap)) << pszName;
    }
}

// The CRC that closes a PNG chunk (type and data).
quint32 PngCrc(const QByteArray& bytes)
{
    // Gives the same sum as Crc32, for a whole byte array.
    quint32 nCrc = 0xFFFFFFFFU;
    for (const char ch : bytes) {
        nCrc ^= static_cast<std::uint8_t>(ch);
        for (int k = 0; k < 8; ++k)
            nCrc = (nCrc >> 1) ^ (0xEDB88320U & (0U - (nCrc & 1U)));
    }
    return ~nCrc;
}

// The PNG with an "eXIf" chunk (the TIFF part of an EXIF block) right after its header chunk.
QByteArray PngWithOrientation(const QByteArray& png, int nOrientation)
{
    // A bare start marker is enough as input here, because only the inserted segment is of use.
    const QByteArray jpegBlock = WithOrientation(QByteArray("\xFF\xD8", 2), nOrientation);
    // Skips the JPEG wrapping in front of the TIFF header: 2 bytes of start marker, 4 of segment
    // marker and length, 6 of "Exif" and its zeros.
    const QByteArray tiff = jpegBlock.mid(2 + 4 + 6, jpegBlock.size() - (2 + 4 + 6) - 2);
    QByteArray chunk("eXIf");
    chunk.append(tiff);
    // The header chunk takes 25 bytes: length 4, type 4, data 13, checksum 4. The new chunk thus
    // stands before any picture data.
    QByteArray out = png.left(8 + 25);  // signature and IHDR
    // Two numbers go out with the high byte first: the length, which counts the data without the
    // type, and then the checksum, which covers type and data.
    for (const qsizetype n : {tiff.size(), static_cast<qsizetype>(PngCrc(chunk))}) {
        for (int nShift = 24; nShift >= 0; nShift -= 8) {
            out.append(static_cast<char>((static_cast<quint32>(n) >> nShift) & 0xFF));
        }
        // True after the first pass alone, when just the length has been added, so the chunk lands
        // between its length and its checksum.
        if (out.size() == 8 + 25 + 4)
            out.append(chunk);
    }
    return out + png.mid(8 + 25);
}

// Other formats turn by the orientation their reader reports: a PNG file's eXIf chunk.
TEST_F(PictureLoaderTest, PngStandsByItsExifChunk)
{
    const std::string strPath
        = Write("tagged.png", PngWithOrientation(Encode(SixBlocks(), "png"), 6));

    const LoadedPicture loaded = LoadPicture(strPath.c_str());

    ASSERT_EQ(loaded.type, PictureType::Bitmap);
    // Orientation 6 is a quarter turn clockwise: the stored rows abc and def become da, eb and fc.
    EXPECT_EQ(LettersOf(*loaded.pBitmap), "daebfc");
}

// ---- What a file is: decided by content, not by name ----------------------------------------

struct ContentCase {
    const char* pszName;
    // The name on disk, which in many rows deliberately disagrees with the content.
    const char* pszFile;
    std::function<QByteArray()> bytes;
    PictureType expected;
};
void PrintTo(const ContentCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ContentTest : public PictureLoaderTest, public testing::WithParamInterface<ContentCase> {};

TEST_P(ContentTest, TypeFollowsContent)
{
    const ContentCase& c = GetParam();

    const LoadedPicture loaded = LoadPicture(Write(c.pszFile, c.bytes()).c_str());

    EXPECT_EQ(loaded.type, c.expected);
    // pBitmap is set exactly when the type is Bitmap; icons and refused files leave it null.
    EXPECT_EQ(loaded.pBitmap != nullptr, c.expected == PictureType::Bitmap);
    if (loaded.pBitmap) {
        EXPECT_EQ(loaded.pBitmap->Width(), 5);
        EXPECT_EQ(loaded.pBitmap->Height(), 4);
    }
}

// Pictures of 5 x 4, the size that TypeFollowsContent expects of each row that loads as a bitmap.
QByteArray Small(const char* pszFormat)
{
    return Encode(Pattern(5, 4), pszFormat);
}
QByteArray SmallIcon()
{
    return Encode(Pattern(16, 16), "ico");
}

// A right signature is not enough: "JpegMarkerThenJunk" begins like a JPEG and is still refused. A
// cursor counts as an icon.
const ContentCase kContentCases[] = {
    {"BmpNamedJpg", "photo.JPG", [] { return Small("bmp"); }, PictureType::Bitmap},
    {"PngNamedBmp", "x.bmp", [] { return Small("png"); }, PictureType::Bitmap},
    {"JpegNamedTxt", "notes.txt", [] { return Small("jpeg"); }, PictureType::Bitmap},
    {"JpegWithoutExtension", "noext", [] { return Small("jpeg"); }, PictureType::Bitmap},
    {"TextNamedJpg", "x.jpg", [] { return QByteArray("not a picture at all\n"); },
        PictureType::None},
    {"TextNamedPng", "x.png", [] { return QByteArray("\x89PNG but no more"); }, PictureType::None},
    {"JpegMarkerThenJunk", "y.jpg", [] { return QByteArray("\xFF\xD8\xFF\xE0 junk junk junk"); },
        PictureType::None},
    {"ZeroBytes", "empty.bmp", [] { return QByteArray(); }, PictureType::None},
    {"Icon", "x.ico", SmallIcon, PictureType::Icon},
    {"IconNamedPng", "icon.png", SmallIcon, PictureType::Icon},
    {"Cursor", "x.cur", [] { return CursorFrom(SmallIcon()); }, PictureType::Icon},
};
INSTANTIATE_TEST_SUITE_P(Files, ContentTest, testing::ValuesIn(kContentCases),
    [](const testing::TestParamInfo<ContentCase>& tpi) { return std::string(tpi.param.pszName); });

TEST_F(PictureLoaderTest, RefusesWhatIsNotARegularFile)
{
    // Opening a pipe for reading normally waits until somebody opens it for writing, and nobody
    // does here. A loader that did so would hang the test rather than fail it.
    const std::string strFifo = PathOf("pipe.jpg");
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder.bmp"));

    // A pipe with no writer must not block the loader.
    for (const std::string& path :
        {strFifo, PathOf("folder.bmp"), PathOf("missing.bmp"), std::string("/dev/zero")})
        EXPECT_EQ(LoadPicture(path.c_str()).type, PictureType::None) << path;
    EXPECT_EQ(LoadPicture(nullptr).type, PictureType::None);
}

TEST_F(PictureLoaderTest, NameNeedNotBeValidUtf8)
{
    // E9 followed by a dot is not valid UTF-8. The path is kept as raw bytes from here on, because
    // a round trip through QString would change it.
    const QByteArray name = QFile::encodeName(m_dir.path()) + "/caf\xE9.bmp";  // a Latin-1 byte
    // Qt cannot name this file, so the temporary folder could not remove it.
    const std::unique_ptr<const char, int (*)(const char*)> removeAfter(
        name.constData(), std::remove);
    {
        // The inner block closes the file before the loader opens it, so that buffered bytes have
        // reached the disk.
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> pFile(
            std::fopen(name.constData(), "wb"), std::fclose);
        ASSERT_NE(pFile, nullptr);
        const QByteArray bmp = Small("bmp");
        ASSERT_EQ(std::fwrite(bmp.constData(), 1, bmp.size(), pFile.get()),
            static_cast<std::size_t>(bmp.size()));
    }
    EXPECT_EQ(LoadPicture(name.constData()).type, PictureType::Bitmap);
}

TEST_F(PictureLoaderTest, VectorDrawingIsAnotherType)
{
    // Named .png on disk, so it is the content that makes it a vector drawing.
    const QByteArray svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                           "width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\"/></svg>\n";
    const LoadedPicture loaded = LoadPicture(Write("drawing.png", svg).c_str());
    EXPECT_EQ(loaded.type, PictureType::Vector);
    EXPECT_EQ(loaded.pBitmap, nullptr);
}

// ---- Damaged and oversized pictures ----------------------------------------------------------

struct DamagedCase {
    const char* pszName;
    std::function<QByteArray()> bytes;
    int nWidth;  // 0: refused; otherwise loads with this width
    // Has a default, so rows that are expected to load can leave it out.
    FailReason reason = FailReason::None;  // when refused
};
void PrintTo(const DamagedCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class DamagedTest : public PictureLoaderTest, public testing::WithParamInterface<DamagedCase> {};

// There is no middle way: either no bitmap and the expected reason, or a picture with its full
// width.
TEST_P(DamagedTest, RefusedOrLoadedWhole)
{
    const DamagedCase& c = GetParam();

    const LoadedPicture loaded = LoadPicture(Write("damaged", c.bytes()).c_str());

    if (c.nWidth == 0) {
        EXPECT_EQ(loaded.type, PictureType::None);
        EXPECT_EQ(loaded.pBitmap, nullptr);
        EXPECT_EQ(loaded.reason, c.reason);
    } else {
        ASSERT_EQ(loaded.type, PictureType::Bitmap);
        EXPECT_EQ(loaded.pBitmap->Width(), c.nWidth);
    }
}

// 30000 is well below 65535 on either side, but 30000 x 30000 makes 900 million pixels, so the
// number of pixels is limited apart from the sides. The two BMP rows of height 1 pin the width
// limit: 65535 loads, 65536 does not.
const DamagedCase kDamagedCases[] = {
    {"JpegCutInsideHeader", [] { return Small("jpeg").left(20); }, 0, FailReason::Damaged},
    // The BMP reader's header check sees the size before anything is allocated.
    {"BmpClaims100000Square", [] { return BmpClaiming(100000, 100000); }, 0, FailReason::TooLarge},
    {"PngClaims100000Square", [] { return PngClaiming(100000, 100000); }, 0, FailReason::TooLarge},
    {"PngClaimsTooManyPixels", [] { return PngClaiming(30000, 30000); }, 0, FailReason::TooLarge},
    {"JpegClaimsLargestSize", [] { return JpegClaiming(65535, 65535); }, 0, FailReason::TooLarge},
    {"BmpOnePixelTooWide", [] { return Encode(Filled(65536, 1, qRgb(1, 2, 3)), "bmp"); }, 0,
        FailReason::TooLarge},
    {"BmpAtWidthLimit", [] { return Encode(Filled(65535, 1, qRgb(1, 2, 3)), "bmp"); }, 65535},
    // Files cut short are damaged, whatever the decoder fills in for the missing part.
    {"JpegCutInScanData", [] { return Encode(Pattern(40, 30), "jpeg").chopped(10); }, 0,
        FailReason::Damaged},
    {"JpegCutInHalf",
        [] {
            const QByteArray jpeg = Encode(Pattern(40, 30), "jpeg");
            return jpeg.left(jpeg.size() / 2);
        },
        0, FailReason::Damaged},
    {"BmpCutInPixels", [] { return Encode(Pattern(40, 30), "bmp").chopped(100); }, 0,
        FailReason::Damaged},
    {"PngCutInData", [] { return Encode(Pattern(40, 30), "png").chopped(30); }, 0,
        FailReason::Damaged},
    // Extra bytes before a marker lose no pixel: the picture loads.
    {"JpegExtraBytesBeforeMarker",
        [] {
            QByteArray jpeg = Encode(Pattern(40, 30), "jpeg");
            // The first segment's length stands at offset 4, behind the start marker and the
            // segment's own marker, and counts itself. A length of 16 therefore puts the next
            // marker at 20, where the extra bytes go in.
            const int nApp0End = 4
                + ((static_cast<std::uint8_t>(jpeg[4]) << 8) | static_cast<std::uint8_t>(jpeg[5]));
            return jpeg.insert(nApp0End, QByteArray("\x00\x00\x00", 3));
        },
        40},
    {"TextIsNoPicture", [] { return QByteArray("just some words\n"); }, 0, FailReason::NotPicture},
};
INSTANTIATE_TEST_SUITE_P(Files, DamagedTest, testing::ValuesIn(kDamagedCases),
    [](const testing::TestParamInfo<DamagedCase>& tpi) { return std::string(tpi.param.pszName); });

// ---- Judged without decoding ------------------------------------------------------------------

struct ProbeCase {
    const char* pszName;
    std::function<QByteArray()> bytes;
    PictureContent expected;
};
void PrintTo(const ProbeCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ProbeTest : public PictureLoaderTest, public testing::WithParamInterface<ProbeCase> {};

// The probe tells what the loader makes of a file without decoding it, and agrees with it: what it
// refuses the loader refuses with the same reason; what it calls a raster picture the loader
// decodes, or refuses only for what the decode found (damaged data, a size over the limits).
TEST_P(ProbeTest, AgreesWithTheLoader)
{
    const ProbeCase& c = GetParam();
    const std::string strPath = Write("file", c.bytes());

    const ProbedPicture probed = ProbePicture(strPath.c_str());

    EXPECT_EQ(probed.content, c.expected) << FailReasonText(probed.reason);
    const LoadedPicture loaded = LoadPicture(strPath.c_str());
    // A raster verdict says nothing about the data behind the header, so these two reasons are the
    // ones the loader may still add.
    const bool bDecodeRefused = loaded.type == PictureType::None
        && (loaded.reason == FailReason::Damaged || loaded.reason == FailReason::TooLarge);
    switch (probed.content) {
    case PictureContent::None:
        EXPECT_EQ(loaded.type, PictureType::None);
        // The reason must match too, so that a caller can report the probe's finding as if the
        // loader had given it.
        EXPECT_EQ(loaded.reason, probed.reason);
        break;
    case PictureContent::Raster:
        EXPECT_TRUE(loaded.type == PictureType::Bitmap || bDecodeRefused);
        break;
    case PictureContent::Other:
        // A picture of another kind is recognised but still carries a reason, since it cannot be
        // converted.
        EXPECT_EQ(probed.reason, FailReason::NotConvertible);
        EXPECT_TRUE(loaded.type == PictureType::Icon || loaded.type == PictureType::Vector
            || bDecodeRefused);
        break;
    }
}

QByteArray Halved(const char* pszFormat)
{
    // Large enough that the first half holds the complete header, so the cut falls into the
    // picture data.
    const QByteArray bytes = Encode(Pattern(400, 300), pszFormat);
    return bytes.left(bytes.size() / 2);
}

// The same kind of cut gives different verdicts: half a JPEG still passes as raster, while half a
// PNG or BMP is refused.
const ProbeCase kProbeCases[] = {
    {"Jpeg", [] { return Small("jpeg"); }, PictureContent::Raster},
    {"Png", [] { return Small("png"); }, PictureContent::Raster},
    {"Bmp", [] { return Small("bmp"); }, PictureContent::Raster},
    // Damage behind the header is found only by decoding.
    {"JpegCutInHalf", [] { return Halved("jpeg"); }, PictureContent::Raster},
    // The reader's header is read: a header that is no header, a chunk structure cut short and
    // uncompressed rows the file is too short for are found without decoding.
    {"PngCutInHalf", [] { return Halved("png"); }, PictureContent::None},
    {"BmpCutInHalf", [] { return Halved("bmp"); }, PictureContent::None},
    {"JpegMarkerThenJunk", [] { return QByteArray("\xFF\xD8\xFF\xE0 junk junk junk"); },
        PictureContent::None},
    {"Text", [] { return QByteArray("just some words\n"); }, PictureContent::None},
    {"PngSignatureCut", [] { return QByteArray("\x89PNG but no more"); }, PictureContent::None},
    {"ZeroBytes", [] { return QByteArray(); }, PictureContent::None},
    {"PngClaimsTooManyPixels", [] { return PngClaiming(30000, 30000); }, PictureContent::None},
    {"Icon", SmallIcon, PictureContent::Other},
    {"Cursor", [] { return CursorFrom(SmallIcon()); }, PictureContent::Other},
};
INSTANTIATE_TEST_SUITE_P(Files, ProbeTest, testing::ValuesIn(kProbeCases),
    [](const testing::TestParamInfo<ProbeCase>& tpi) { return std::string(tpi.param.pszName); });

// What is no regular file is refused as the loader refuses it, without waiting on a pipe.
TEST_F(PictureLoaderTest, ProbeRefusesWhatIsNotARegularFile)
{
    const std::string strFifo = PathOf("pipe.jpg");
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder.bmp"));
    // Each path is probed first and then loaded, and the reasons are compared with each other, not
    // with a fixed value.
    for (const std::string& strPath : {strFifo, PathOf("folder.bmp"), PathOf("missing.bmp")}) {
        const ProbedPicture probed = ProbePicture(strPath.c_str());
        EXPECT_EQ(probed.content, PictureContent::None) << strPath;
        EXPECT_EQ(probed.reason, LoadPicture(strPath.c_str()).reason) << strPath;
    }
    // A null path gets the same reason as a missing file and is not dereferenced.
    EXPECT_EQ(ProbePicture(nullptr).reason, FailReason::NotFound);
    const QByteArray svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                           "width=\"10\" height=\"10\"/>\n";
    EXPECT_EQ(ProbePicture(Write("drawing.png", svg).c_str()).content, PictureContent::Other);
}

// The decoders' complaints about a damaged file go nowhere near the terminal.
TEST_F(PictureLoaderTest, DecoderMessagesStayOffStderr)
{
    // Both pictures are encoded before the capture starts, so messages from the encoders cannot be
    // mistaken for the decoders' output.
    const QByteArray jpeg = Encode(Pattern(40, 30), "jpeg");
    const QByteArray png = Encode(Pattern(40, 30), "png");
    // GoogleTest redirects the file descriptor itself, so text that a C library writes to stderr
    // is caught too.
    testing::internal::CaptureStderr();
    (void)LoadPicture(Write("cut.jpg", jpeg.chopped(10)).c_str());
    (void)LoadPicture(Write("cut.png", png.chopped(30)).c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Decodes on two threads at once each quiet stderr for their time; afterwards it reaches the file
// it pointed at before, whichever decode ended last.
TEST_F(PictureLoaderTest, ConcurrentDecodesGiveStderrBack)
{
    // Two formats, so that the threads run different decoders, and both files are cut so that the
    // decoders have something to complain about.
    const std::string strJpeg = Write("cut.jpg", Encode(Pattern(40, 30), "jpeg").chopped(10));
    const std::string strPng = Write("cut.png", Encode(Pattern(40, 30), "png").chopped(30));
    // Must come before the threads start: the capture file is then the place stderr pointed at
    // before, and the one it has to come back to.
    testing::internal::CaptureStderr();
    // Holds both threads until the second arrives, so that their loops overlap from the first
    // decode on.
    std::latch start(2);
    const auto Decode = [&start](const std::string& strPath) {
        start.arrive_and_wait();
        // Many rounds, so that the decodes begin and end in varying order.
        for (int i = 0; i < 200; ++i)
            (void)LoadPicture(strPath.c_str());
    };
    std::thread first(Decode, strJpeg);
    std::thread second(Decode, strPng);
    // Both joins come before the message, because a decode still running could have stderr turned
    // away.
    first.join();
    second.join();
    std::fputs("still here\n", stderr);
    std::fflush(stderr);
    // The exact text checks two things: the line arrived, so stderr was given back, and no decoder
    // message came with it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "still here\n");
}

TEST_F(PictureLoaderTest, MissingFileIsNotFound)
{
    EXPECT_EQ(LoadPicture(PathOf("nothing.jpg").c_str()).reason, FailReason::NotFound);
    // A folder exists, so the reason is that it is no picture, not that it was not found.
    EXPECT_EQ(LoadPicture(m_dir.path().toStdString().c_str()).reason, FailReason::NotPicture);
}

// Every prefix of a valid file either is refused or gives the picture's full size.
TEST_F(PictureLoaderTest, TruncatedFilesNeverGiveAPartialSize)
{
    const QImage image = Pattern(40, 30);
    QByteArray progressive;
    {
        // The inner block ends the writer and the buffer before the bytes are copied into the list
        // below.
        QBuffer buffer(&progressive);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        // Stores the picture in several scans, so a cut file can hold the whole picture at low
        // quality; that must not pass as complete.
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(image));
    }
    const std::vector<std::pair<const char*, QByteArray>> files = {
        {"bmp", Encode(image, "bmp")},
        {"png", Encode(image, "png")},
        {"jpeg", Encode(image, "jpeg")},
        {"progressive jpeg", progressive},
        {"gif", MakeGif(4, 2, {qRgb(1, 2, 3), qRgb(4, 5, 6)}, {{0, 1, 0, 1, 1, 0, 1, 0}})},
        {"ico", SmallIcon()},
    };
    for (const auto& [pszKind, bytes] : files) {
        // Takes about 40 cuts per file, or each length if the file is short. A file of 3654 bytes
        // is cut at 1, 92, 183 and so on; the complete file is left out.
        for (qsizetype n = 1; n < bytes.size(); n += std::max<qsizetype>(1, bytes.size() / 40)) {
            const LoadedPicture loaded = LoadPicture(Write("cut", bytes.left(n)).c_str());
            // A refusal is a valid outcome for a cut file, so the size is checked just when a
            // bitmap came back.
            if (loaded.pBitmap) {
                // Packs both sides into one number: 40 x 30 gives 40030 and the 4 x 2 GIF 4002. An
                // icon comes without a bitmap, so its 16 x 16 needs no value here.
                EXPECT_EQ(loaded.pBitmap->Width() * 1000 + loaded.pBitmap->Height(),
                    std::string(pszKind) == "gif" ? 4002 : 40030)
                    << pszKind << " cut to " << n << " bytes";
            }
        }
    }
}

}  // namespace
