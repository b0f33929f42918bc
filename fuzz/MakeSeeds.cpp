// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpora of the fuzz entries with the project's own code: settings records and
// store files from the record encoder, packed pictures from the BMP writer's capture, gallery
// inputs around the shipped templates, manifests, URLs and updater argument lists in the
// form the publishing tool and the update command write them, and glaro-cli's argument lists as
// its help and README show them (with a preset record laid out by the store's writer in the
// entry). Run it as
//   fuzz_make_seeds SOURCE_ROOT
// after changing a format; the files go to SOURCE_ROOT/fuzz/corpus/<entry>/seed-*.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "imaging/Bitmap.h"
#include "imaging/ColourConversion.h"
#include "imaging/DibFile.h"
#include "store/ExtraSettings.h"
#include "store/SettingsFile.h"

namespace {

std::string g_strCorpus;

bool Write(const std::string& strEntry, const std::string& strName, const std::string& strBytes)
{
    const std::string strPath = g_strCorpus + "/" + strEntry + "/seed-" + strName;
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    if (!out.good()) {
        std::fprintf(stderr, "cannot write %s\n", strPath.c_str());
        return false;
    }
    return true;
}

// Arguments as the argument-list entries read them: separated by NUL bytes.
std::string JoinArgs(const std::vector<std::string>& vecArgs)
{
    std::string strOut;
    for (const std::string& strArg : vecArgs)
        strOut.append(strArg).push_back('\0');
    strOut.pop_back();
    return strOut;
}

std::string Encoded(const SettingsRecord& rec)
{
    std::uint8_t aby[kSettingsRecordSize];
    EncodeSettingsRecord(rec, aby);
    return {reinterpret_cast<const char*>(aby), sizeof aby};
}

bool Settings()
{
    SettingsRecord named;
    std::strcpy(named.outputFolder, "/home/user/写真/out");
    std::strcpy(named.inputFolder, "~/Pictures");
    std::strcpy(named.addedText, "_small");
    named.addedTextPosition = 1;
    named.resizeMode = 1;
    named.preset[0] = 1;
    std::strcpy(reinterpret_cast<char*>(named.preset + 1), "ウェブ用 640x480");
    SettingsRecord full;  // texts that fill their fields
    std::memset(full.outputFolder, 'o', sizeof full.outputFolder);
    std::memset(full.inputFolder, 'i', sizeof full.inputFolder);
    std::memset(full.addedText, 'a', sizeof full.addedText);
    std::memset(full.preset, 0xe3, sizeof full.preset);
    const std::string strDefault = Encoded(SettingsRecord());
    return Write("settings", "default", strDefault) && Write("settings", "named", Encoded(named))
        && Write("settings", "full-texts", Encoded(full))
        && Write("settings", "two-slots", strDefault + Encoded(named))
        && Write("settings", "short-slot", strDefault.substr(0, 1100));
}

bool Imaging()
{
    auto bitmap = Bitmap::Create(5, 3);
    for (std::size_t i = 0; i < bitmap->Bytes().size(); ++i)
        bitmap->Bytes()[i] = static_cast<std::uint8_t>(i * 37);
    const auto dib = CDibFile().CaptureDib(*bitmap, 0);
    if (!dib)
        return false;
    const std::string strDib(dib->Bytes().begin(), dib->Bytes().end());
    // Resampler: source 7x5 to 3x2 by size, 7x5 at 100 % (a copy), then 64 pixel bytes.
    std::string strScale = std::string("\x00\x07\x00\x05\x00\x03\x00\x02\x00\x01", 10);
    std::string strCopy = std::string("\x00\x07\x00\x05\x00\x07\x00\x05\x00\x32", 10);
    for (int i = 0; i < 64; ++i) {
        strScale += static_cast<char>(i * 11);
        strCopy += static_cast<char>(i * 13);
    }
    return Write("imaging", "dib-5x3", "\x01" + strDib) && Write("imaging", "scale", strScale)
        && Write("imaging", "copy", strCopy);
}

bool Gallery(const std::string& strRoot)
{
    for (int n = 1; n <= 3; ++n) {
        const std::string strTemplate
            = strRoot + "/resources/template" + std::to_string(n) + ".html";
        std::ifstream in(strTemplate, std::ios::binary);
        const std::string strText{
            std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (strText.empty())
            return false;
        static const char* const kNames[] = {"photo.jpg", "<b>&\"'#?.bmp", "写真 1.JPG"};
        static const char* const kSources[]
            = {"/home/user/in/photo.png", "/tmp/a b/<x>.gif", "/home/ユーザー/写真 1.bmp"};
        std::string strInput(1, static_cast<char>(n));
        strInput += kNames[n - 1];
        strInput += '\0';
        strInput += kSources[n - 1];
        strInput += '\0';
        strInput += strText;
        if (!Write("gallery", "template" + std::to_string(n), strInput))
            return false;
    }
    std::string strMarkers = std::string("\x05", 1) + "p.jpg" + std::string(1, '\0') + "/s/p.bmp"
        + std::string(1, '\0')
        + "<p>\n<a href=\"__IMAGE_FILE__\">__SP_3_<br>__ __SR_2_odd__even__</a>\n</p>\n";
    return Write("gallery", "markers", strMarkers);
}

bool Manifest()
{
    const std::string strManifest
        = "Version=001006000\r\nName=glaro\r\nLocation=https://updates.example.org/glaro/glaro"
          "\r\nSize=1048576\r\nFlag=1\r\nDelay=500\r\nParam=\r\n";
    const std::string strSpaced = "Name = glaro\nVersion = 002000001\nLocation = "
                                  "http://127.0.0.1:8080/glaro\nSize = 10\nFlag = 3\nDelay = 0\n"
                                  "Param = --again\n";
    return Write("manifest", "published", strManifest) && Write("manifest", "spaced", strSpaced)
        && Write("manifest", "version-only", "Version=000000001");
}

bool Url()
{
    // The first byte splits the input into the URL and a redirect target.
    const auto input = [](const std::string& strUrl, const std::string& strTo) {
        return std::string(1, static_cast<char>(strUrl.size() + 1)) + strUrl + strTo;
    };
    return Write("url", "https",
               input("https://updates.example.org/glaro/version.txt",
                   "https://cdn.example.org:8443/v?x=1"))
        && Write("url", "port", input("http://127.0.0.1:8080/glaro", "http://localhost/"))
        && Write("url", "bare", input("example.org:99999999999/a b", "https://"));
}

bool UpdaterArgs()
{
    return Write("updater_args", "eight",
               JoinArgs(
                   {"/usr/bin/glaro", "/usr/bin/glaro", "https://updates.example.org/glaro/glaro",
                       "1048576", "1", "500", "--again -platform offscreen", "001006000"}))
        && Write("updater_args", "four", JoinArgs({"glaro", "/opt/glaro", "http://h/g", "+42x"}))
        && Write("updater_args", "numbers",
            JoinArgs({"a", "b", "c", " 99999999999", "-1", "\t7", "--style=x\t-plugin a  b", "1"}));
}

// EXIF blocks as cameras write them: the header, a TIFF header in either byte order and a first
// directory with the orientation among other entries, and a second directory behind it.
bool Exif()
{
    const auto block = [](bool bBig, int nOrientation) {
        std::string str("Exif\0\0", 6);
        const auto put16 = [&](unsigned n) {
            const char hi = static_cast<char>(n >> 8);
            const char lo = static_cast<char>(n & 0xFF);
            str += bBig ? std::string{hi, lo} : std::string{lo, hi};
        };
        const auto put32 = [&](unsigned n) {
            put16(bBig ? n >> 16 : n & 0xFFFF);
            put16(bBig ? n & 0xFFFF : n >> 16);
        };
        str += bBig ? "MM" : "II";
        put16(42);
        put32(8);
        put16(3);  // make (ASCII, at offset 50), orientation, resolution unit
        put16(0x010F);
        put16(2);
        put32(6);
        put32(50);
        put16(0x0112);
        put16(3);
        put32(1);
        put16(static_cast<unsigned>(nOrientation));
        put16(0);
        put16(0x0128);
        put16(3);
        put32(1);
        put16(2);
        put16(0);
        put32(56);  // the next directory
        str += std::string("Camera", 6);
        put16(1);  // the thumbnail's directory: its own orientation, which is not the picture's
        put16(0x0112);
        put16(3);
        put32(1);
        put16(3);
        put16(0);
        put32(0);
        return str;
    };
    return Write("exif", "little-rotate90", block(false, 6))
        && Write("exif", "big-rotate270", block(true, 8))
        && Write("exif", "xmp", std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
}

bool ExtraSettingsFile()
{
    CExtraSettingsFile file("unused");
    ExtraSettings extra;
    extra.bFit = true;
    extra.bNoEnlarge = true;
    extra.existing = ExistingFile::Number;
    file.Set(0, "", ExtraSettings());
    file.Set(3, "ウェブ用 640x480", extra);
    extra.bOrient = false;
    extra.bRecursive = true;
    file.Set(9, "last one", extra);
    return Write("extra_settings", "defaults", CExtraSettingsFile("unused").Text())
        && Write("extra_settings", "three-presets", file.Text());
}

bool CliOptions()
{
    // The first byte: 0 for no preset file; 1 (slot 0) or 7 (slot 3) for a preset "fz" whose
    // numbers follow (percent, width, height; quality, size mode, format, template, rename,
    // text position, gallery, open).
    const auto preset = [](char chSlot, std::int32_t nPercent, std::int32_t nWidth,
                            std::int32_t nHeight, const std::string& strBytes) {
        std::string strOut(1, chSlot);
        for (const std::int32_t nValue : {nPercent, nWidth, nHeight})
            for (int i = 0; i < 4; ++i)
                strOut += static_cast<char>((static_cast<std::uint32_t>(nValue) >> (8 * i)) & 0xFF);
        return strOut + strBytes;
    };
    return Write("cli_options", "folder",
               std::string(1, '\0') + JoinArgs({"--percent", "25", "-o", "out", "in/"}))
        && Write("cli_options", "files",
            std::string(1, '\0')
                + JoinArgs({"--size=640x480", "--format", "jpeg", "--quality=90", "--suffix", "_s",
                    "--html", "2", "--open", "--yes", "-o", "/tmp/out", "a.jpg", "b.png", "--",
                    "-c.bmp"}))
        && Write("cli_options", "preset",
            preset(1, 50, 400, 300, std::string("\x32\x00\x02\x00\x01\x00\x01\x00", 8))
                + JoinArgs({"--preset", "fz", "--no-rename", "--no-html", "pictures"}))
        && Write("cli_options", "preset-slot",
            preset(7, 0, 1024, 768, std::string("\x64\x01\x01\x02\x01\x01\x01\x01", 8))
                + JoinArgs({"--preset=fz", "--prefix=web_", "-o", "o", "x.gif"}))
        && Write("cli_options", "help", std::string(1, '\0') + JoinArgs({"-h"}))
        && Write("cli_options", "gallery-from",
            std::string(1, '\0')
                + JoinArgs({"--html", "1", "--gallery-from", "r0.jsonl", "-o", "out",
                    "--gallery-from=r1.jsonl", "r2.jsonl"}))
        && Write("cli_options", "wrong",
            std::string(1, '\0')
                + JoinArgs({"--percent", "10", "--size", "1x1", "--bogus", "--yes=1", "-xyz"}));
}

// Two reports of shards of one run, as glaro-cli writes them, separated by a NUL byte: written,
// failed before and at its writing, skipped, and a name that is no UTF-8; then two that do
// not fit together.
bool Reports()
{
    const std::string strFirst
        = R"({"source":"in/a.jpg","output":"/w/out/s_a.jpg","outcome":"converted","reason":null,)"
          R"("bytes":812,"milliseconds":9,"position":0,"source_path":"/w/in/a.jpg",)"
          R"("source_bytes":20480,"source_modified":1700000000,"output_below":"s_a.jpg"})"
          "\n"
          R"({"source":"in/gone.jpg","output":null,"outcome":"failed","reason":"not found",)"
          R"("bytes":0,"milliseconds":0,"position":2,"source_path":"/w/in/gone.jpg",)"
          R"("source_bytes":null,"source_modified":null,"output_below":null})"
          "\n"
          R"({"source":"in/sub/\ufffd.bmp","output":"/w/out/sub/s_\ufffd.bmp","outcome":)"
          R"("converted","reason":null,"bytes":78,"milliseconds":3,"position":5,"source_path":)"
          R"([47,119,47,105,110,47,115,117,98,47,255,46,98,109,112],"source_bytes":198,)"
          R"("source_modified":-86400,"output_below":[115,117,98,47,115,95,255,46,98,109,112]})"
          "\n";
    const std::string strSecond
        = R"({"source":"in/b.png","output":"/w/out/s_b.bmp","outcome":"failed","reason":)"
          R"("disk full","bytes":0,"milliseconds":4,"position":1,"source_path":"/w/in/b.png",)"
          R"("source_bytes":100,"source_modified":1700000001,"output_below":"s_b.bmp"})"
          "\n"
          R"({"source":"in/c.jpg","output":"/w/out/s_c.jpg","outcome":"skipped","reason":null,)"
          R"("bytes":0,"milliseconds":2,"position":3,"source_path":"/w/in/c.jpg",)"
          R"("source_bytes":5,"source_modified":1700000002,"output_below":"s_c.jpg"})"
          "\n";
    const std::string strOther
        = R"({"source":"in/x.jpg","output":"/w/out/s_a.jpg","outcome":"converted","reason":null,)"
          R"("bytes":812,"milliseconds":9,"position":7,"source_path":"/w/in/x.jpg",)"
          R"("source_bytes":1,"source_modified":0,"output_below":"s_a.jpg"})"
          "\n";
    return Write("reports", "shards", strFirst + std::string(1, '\0') + strSecond)
        && Write("reports", "other-run", strFirst + std::string(1, '\0') + strOther);
}

}  // namespace

std::string AsText(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

std::string Be32(std::uint32_t n)
{
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
        static_cast<char>(n)};
}

// Colour descriptions behind the byte that picks the channels, the depth and their kind: the
// profiles the project embeds (sRGB, its grey, Display P3 and a PNG gamma made as ICC), coded
// colour and a PNG gamma with chromaticities.
bool Colour()
{
    ColourProfile p3;
    p3.nPrimaries = 12;
    p3.nTransfer = 13;
    ColourProfile png;
    png.nPngGamma = 55556;
    const std::uint32_t arrAdobe[8] = {31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000};
    std::copy(std::begin(arrAdobe), std::end(arrAdobe), png.arrPngChromaticities);
    std::string strPng = std::string(1, '\x12') + Be32(55556);
    for (const std::uint32_t n : arrAdobe)
        strPng += Be32(n);
    return Write("colour", "srgb-rgb8", "\x02" + AsText(SmallSrgbProfile()))
        && Write("colour", "srgb-grey", std::string(1, '\0') + AsText(SmallSrgbProfile(true)))
        && Write("colour", "p3-rgba16", "\x07" + AsText(IccForProfile(p3, Channels::Rgb)))
        && Write("colour", "gamma-grey-alpha", "\x01" + AsText(IccForProfile(png, Channels::Grey)))
        && Write("colour", "coded-p3", std::string("\x0A\x0C\x0D", 3))
        && Write("colour", "coded-pq", std::string("\x0E\x09\x10", 3))
        && Write("colour", "png-gamma", strPng);
}

// A camera's blocks made with Exiv2: EXIF with GPS and a thumbnail, XMP with a rating and a
// location, IPTC with a city; behind the options byte and the two lengths.
bool Metadata()
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Model"] = std::string("Canon EOS R5 ");
    exif["Exif.Image.Orientation"] = std::uint16_t{6};
    exif["Exif.Photo.DateTimeOriginal"] = std::string("2024:05:01 12:34:56");
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t{6000};
    exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
    exif["Exif.GPSInfo.GPSLatitude"] = std::string("35/1 39/1 2910/100");
    const std::uint8_t arrThumb[] = {0xFF, 0xD8, 0xFF, 0xD9};
    Exiv2::ExifThumb(exif).setJpegThumbnail(arrThumb, sizeof arrThumb);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    Exiv2::XmpData xmp;
    xmp["Xmp.xmp.Rating"] = std::string("4");
    xmp["Xmp.tiff.Orientation"] = std::string("6");
    xmp["Xmp.exif.GPSLatitude"] = std::string("35,39.485N");
    xmp["Xmp.photoshop.City"] = std::string("Tokyo");
    xmp["Xmp.xmp.CreateDate"] = std::string("2024-05-01T12:34");
    std::string strXmp;
    Exiv2::XmpParser::encode(strXmp, xmp, Exiv2::XmpParser::useCompactFormat, 1);
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.City"] = std::string("Tokyo");
    iptc["Iptc.Application2.Byline"] = std::string("A. Photographer");
    const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
    const std::string strIptc(buf.pData_, buf.pData_ + buf.size_);
    const auto input = [&](char byOptions) {
        const auto be16 = [](std::size_t n) {
            return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
        };
        return std::string(1, byOptions) + be16(blob.size()) + be16(strXmp.size())
            + std::string(blob.begin(), blob.end()) + strXmp + strIptc;
    };
    return Write("metadata", "camera-no-location", input('\x01'))
        && Write("metadata", "camera-all-uncalibrated", input('\x58'))
        && Write("metadata", "camera-none", input('\x02'));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOURCE_ROOT\n", argv[0]);
        return 2;
    }
    const std::string strRoot = argv[1];
    g_strCorpus = strRoot + "/fuzz/corpus";
    const bool bDone = Settings() && Imaging() && Gallery(strRoot) && Manifest() && Url()
        && UpdaterArgs() && Exif() && ExtraSettingsFile() && CliOptions() && Reports() && Colour()
        && Metadata();
    return bDone ? 0 : 1;
}
