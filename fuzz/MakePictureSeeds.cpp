// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of the picture entry: small pictures of every kind the loader reads,
// each behind the entry's resize request. JPEG files come from the project's writer and from
// cjpeg (progressive, grey, restart markers, arithmetic coding, 2x2 sampling), PNG, 8-bit BMP
// and the toolkit's other formats from QImage's writers, and the formats nobody here writes
// (GIF, run-length BMP) are laid out byte by byte. Run it as
//   fuzz_make_picture_seeds SOURCE_ROOT CJPEG
// after changing the request layout; the files go to SOURCE_ROOT/fuzz/corpus/picture/seed-*.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "imaging/Bitmap.h"
#include "imaging/SavePicture.h"

namespace {

std::string g_strCorpus;
std::string g_strCjpeg;
std::string g_strScratch;

// The entry's request: by size to 24 x 18 (odd seeds: 37.5 %), then the file.
std::string Request(bool bBySize)
{
    return bBySize ? std::string("\x01\x18\x00\x12\x00\x00\x00", 7)
                   : std::string("\x00\x00\x00\x00\x00\x2c\x01", 7);
}

bool Write(const std::string& strName, const std::string& strFile, bool bBySize = true)
{
    const std::string strPath = g_strCorpus + "/seed-" + strName;
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    const std::string strBytes = Request(bBySize) + strFile;
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    if (!out.good() || strFile.empty()) {
        std::fprintf(stderr, "cannot write %s\n", strPath.c_str());
        return false;
    }
    return true;
}

std::string ReadAll(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An asymmetric 40 x 30 picture: a gradient with a dark corner block, so turns and flips show.
std::unique_ptr<Bitmap> Pattern()
{
    auto pBitmap = Bitmap::Create(40, 30);
    for (int y = 0; y < pBitmap->Height(); ++y) {
        std::uint8_t* pRow = pBitmap->Row(y);
        for (int x = 0; x < pBitmap->Width(); ++x) {
            const bool bCorner = x < 10 && y > 20;
            pRow[3 * x] = static_cast<std::uint8_t>(bCorner ? 20 : 6 * x);
            pRow[3 * x + 1] = static_cast<std::uint8_t>(bCorner ? 20 : 8 * y);
            pRow[3 * x + 2] = static_cast<std::uint8_t>(bCorner ? 40 : 200);
        }
    }
    return pBitmap;
}

QImage PatternImage()
{
    const auto pBitmap = Pattern();
    QImage image(pBitmap->Width(), pBitmap->Height(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* pRow = pBitmap->Row(pBitmap->Height() - 1 - y);
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(pRow[3 * x + 2], pRow[3 * x + 1], pRow[3 * x]));
    }
    return image;
}

std::string Encoded(const QImage& image, const char* pszFormat)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, pszFormat))
        return {};
    return bytes.toStdString();
}

// The pattern through cjpeg with the given options.
std::string Cjpeg(const std::string& strBmp, const std::string& strOptions)
{
    const std::string strOut = g_strScratch + "/out.jpg";
    const std::string strCommand
        = g_strCjpeg + " " + strOptions + " -outfile " + strOut + " " + strBmp;
    if (std::system(strCommand.c_str()) != 0)
        return {};
    return ReadAll(strOut);
}

void PutLe(std::string& str, std::uint32_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        str += static_cast<char>((nValue >> (8 * i)) & 0xFF);
}

void PutBe(std::string& str, std::uint32_t nValue, int nBytes)
{
    for (int i = nBytes - 1; i >= 0; --i)
        str += static_cast<char>((nValue >> (8 * i)) & 0xFF);
}

// A JPEG file with an EXIF block (big-endian TIFF, one IFD entry: orientation) after its start.
std::string WithOrientation(const std::string& strJpeg, int nOrientation)
{
    std::string strTiff = "MM";
    PutBe(strTiff, 42, 2);
    PutBe(strTiff, 8, 4);  // the first IFD
    PutBe(strTiff, 1, 2);  // one entry
    PutBe(strTiff, 0x0112, 2);  // orientation
    PutBe(strTiff, 3, 2);  // SHORT
    PutBe(strTiff, 1, 4);  // one value
    PutBe(strTiff, static_cast<std::uint32_t>(nOrientation) << 16, 4);
    PutBe(strTiff, 0, 4);  // no next IFD
    std::string strApp1 = "\xFF\xE1";
    const std::string strBody = std::string("Exif\0\0", 6) + strTiff;
    PutBe(strApp1, static_cast<std::uint32_t>(strBody.size() + 2), 2);
    return strJpeg.substr(0, 2) + strApp1 + strBody + strJpeg.substr(2);
}

// A 6 x 4 GIF with four colours, its codes written so the code width stays at 3 bits: a clear
// code before every second pixel keeps the table from growing.
std::string Gif()
{
    std::string str = "GIF89a";
    PutLe(str, 6, 2);
    PutLe(str, 4, 2);
    str += '\x81';  // global colour table of 4 entries
    str += '\0';
    str += '\0';
    str += std::string("\x00\x00\x00\xff\x00\x00\x00\xff\x00\xff\xff\xff", 12);
    str += std::string("\x21\xf9\x04\x01\x0a\x00\x03\x00", 8);  // transparency: index 3
    str += ',';
    PutLe(str, 0, 2);
    PutLe(str, 0, 2);
    PutLe(str, 6, 2);
    PutLe(str, 4, 2);
    str += '\0';
    str += '\x02';  // minimum code size: clear is 4, end 5
    std::vector<int> vecCodes;
    for (int i = 0; i < 24; ++i) {
        if (i % 2 == 0)
            vecCodes.push_back(4);
        vecCodes.push_back((i / 6 + i % 6) % 4);
    }
    vecCodes.push_back(5);
    std::string strData;
    std::uint32_t nBits = 0;
    int nCount = 0;
    for (const int nCode : vecCodes) {
        nBits |= static_cast<std::uint32_t>(nCode) << nCount;
        nCount += 3;
        while (nCount >= 8) {
            strData += static_cast<char>(nBits & 0xFF);
            nBits >>= 8;
            nCount -= 8;
        }
    }
    if (nCount > 0)
        strData += static_cast<char>(nBits & 0xFF);
    str += static_cast<char>(strData.size());
    str += strData;
    str += '\0';
    str += ';';
    return str;
}

// An 8 x 4 BMP with 8-bit run-length data: runs, a literal stretch, row ends and the end mark.
std::string RleBmp()
{
    std::string strData;
    for (int y = 0; y < 4; ++y) {
        strData += std::string("\x03", 1) + static_cast<char>(y);  // three pixels of colour y
        strData += std::string("\x00\x03\x01\x02\x03\x00", 6);  // three literal pixels, padded
        strData += std::string("\x02\x00", 2);  // two pixels of colour 0
        strData += std::string("\x00\x00", 2);  // end of row
    }
    strData += std::string("\x00\x01", 2);  // end of picture
    std::string str = "BM";
    const std::uint32_t nOffset = 14 + 40 + 4 * 4;
    PutLe(str, nOffset + static_cast<std::uint32_t>(strData.size()), 4);
    PutLe(str, 0, 4);
    PutLe(str, nOffset, 4);
    PutLe(str, 40, 4);
    PutLe(str, 8, 4);
    PutLe(str, 4, 4);
    PutLe(str, 1, 2);
    PutLe(str, 8, 2);
    PutLe(str, 1, 4);  // 8-bit run-length
    PutLe(str, static_cast<std::uint32_t>(strData.size()), 4);
    PutLe(str, 2835, 4);
    PutLe(str, 2835, 4);
    PutLe(str, 4, 4);
    PutLe(str, 0, 4);
    str += std::string("\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00", 16);
    return str + strData;
}

bool Jpegs(const std::string& strBmp)
{
    const std::string strOwn = g_strScratch + "/own.jpg";
    if (SavePicture(*Pattern(), 1, strOwn.c_str(), 75) == 0)
        return false;
    const std::string strBaseline = ReadAll(strOwn);
    return Write("jpeg-own", strBaseline) && Write("jpeg-own-percent", strBaseline, false)
        && Write("jpeg-progressive", Cjpeg(strBmp, "-quality 60 -progressive"), false)
        && Write("jpeg-grey", Cjpeg(strBmp, "-quality 60 -grayscale"))
        && Write("jpeg-restart", Cjpeg(strBmp, "-quality 60 -restart 1B"))
        && Write("jpeg-arithmetic", Cjpeg(strBmp, "-quality 60 -arithmetic"))
        && Write("jpeg-sampled", Cjpeg(strBmp, "-quality 60 -sample 2x2,1x1,1x1 -optimize"))
        && Write("jpeg-orientation-6", WithOrientation(strBaseline, 6))
        && Write("jpeg-orientation-3", WithOrientation(strBaseline, 3), false);
}

bool Others(const std::string& strBmp)
{
    const QImage image = PatternImage();
    QImage alpha = image.convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x < alpha.width(); ++x)
        alpha.setPixel(x, 0, qRgba(0, 0, 255, 128));
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    return Write("bmp-24", ReadAll(strBmp)) && Write("bmp-8", Encoded(indexed, "BMP"), false)
        && Write("bmp-rle8", RleBmp()) && Write("png", Encoded(image, "PNG"))
        && Write("png-alpha", Encoded(alpha, "PNG"), false)
        && Write("png-indexed", Encoded(indexed, "PNG")) && Write("gif", Gif())
        && Write("ico", Encoded(image.scaled(16, 16), "ICO"))
        && Write("ppm", Encoded(image.scaled(8, 6), "PPM"))
        && Write("xpm", Encoded(indexed.scaled(6, 4), "XPM"));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE_ROOT CJPEG\n", argv[0]);
        return 2;
    }
    g_strCorpus = std::string(argv[1]) + "/fuzz/corpus/picture";
    g_strCjpeg = argv[2];
    const char* pszTmp = std::getenv("TMPDIR");
    g_strScratch = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp")
        + "/glaro-picture-seeds-XXXXXX";
    if (mkdtemp(g_strScratch.data()) == nullptr)
        return 1;
    const std::string strBmp = g_strScratch + "/pattern.bmp";
    bool bDone = SavePicture(*Pattern(), 0, strBmp.c_str(), 0) != 0;
    bDone = bDone && Jpegs(strBmp) && Others(strBmp);
    for (const char* pszName : {"/pattern.bmp", "/own.jpg", "/out.jpg"})
        std::remove((g_strScratch + pszName).c_str());
    ::rmdir(g_strScratch.c_str());
    return bDone ? 0 : 1;
}
