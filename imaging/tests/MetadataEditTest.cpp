// SPDX-License-Identifier: GPL-3.0-or-later
// Metadata blocks made with Exiv2 here (a camera's EXIF with GPS and a thumbnail, XMP and IPTC
// with location fields), edited and read back with Exiv2: what is kept, what goes, and that the
// fields describing the file are those of the new one; damaged blocks are dropped with their
// reason; the JPEG segments and the capture date and camera readers.

#include "imaging/MetadataEdit.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <jpeglib.h>

namespace {

// ---- fixtures made with the libraries ----------------------------------------------------------

// An 8 x 8 grey JPEG from libjpeg, the thumbnail a camera puts in IFD1.
std::vector<std::uint8_t> ThumbnailJpeg()
{
    // The error handler has to be set before the compressor is created, since creating it can
    // already report an error. The standard handler ends the process on a fatal one, so no return
    // codes are checked here.
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* pBuffer = nullptr;
    unsigned long nSize = 0;
    // Given a null buffer, libjpeg allocates one and enlarges it as needed. The pointer and size
    // are final only after jpeg_finish_compress, and the caller frees the memory, which is why the
    // bytes are copied first.
    jpeg_mem_dest(&cinfo, &pBuffer, &nSize);
    cinfo.image_width = 8;
    cinfo.image_height = 8;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // Picks its defaults from in_color_space, so the input's description must be complete before
    // this call.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::uint8_t arrRow[8] = {0, 32, 64, 96, 128, 160, 192, 224};
    // jpeg_write_scanlines moves next_scanline on; the same grey ramp is written as all eight
    // rows.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW pRow = arrRow;
        jpeg_write_scanlines(&cinfo, &pRow, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(pBuffer, pBuffer + nSize);
    std::free(pBuffer);
    return bytes;
}

// What the camera recorded and every mode but None keeps, block by block.
const std::pair<const char*, const char*> kKeptExif[] = {
    {"Exif.Image.Make", "Canon"},
    {"Exif.Image.Model", "Canon EOS R5"},
    {"Exif.Image.Artist", "A. Photographer"},
    {"Exif.Image.Copyright", "(c) 2024 A. Photographer"},
    {"Exif.Photo.DateTimeOriginal", "2024:05:01 12:34:56"},
    {"Exif.Photo.LensModel", "RF24-105mm F4 L IS USM"},
    {"Exif.Photo.FNumber", "8/1"},
};
// Values are written as Exiv2 gives them back as text, since one table both fills the fixture and
// checks the result. That is why the rights carry the lang=\"x-default\" mark of a language
// alternative.
const std::pair<const char*, const char*> kKeptXmp[] = {
    {"Xmp.xmp.Rating", "4"},
    {"Xmp.dc.rights", "lang=\"x-default\" (c) 2024 A. Photographer"},
    {"Xmp.xmp.CreateDate", "2024-05-01T12:34:56"},
    {"Xmp.aux.Lens", "RF24-105mm F4 L IS USM"},
};
const std::pair<const char*, const char*> kKeptIptc[] = {
    {"Iptc.Application2.Byline", "A. Photographer"},
    {"Iptc.Application2.Copyright", "(c) 2024"},
    {"Iptc.Application2.Keywords", "festival"},
};

// Where the picture was taken: gone under NoLocation, kept under All.
const std::pair<const char*, const char*> kLocationExif[] = {
    {"Exif.GPSInfo.GPSVersionID", "2 3 0 0"},
    {"Exif.GPSInfo.GPSLatitudeRef", "N"},
    {"Exif.GPSInfo.GPSLatitude", "35/1 39/1 2910/100"},
    {"Exif.GPSInfo.GPSLongitudeRef", "E"},
    {"Exif.GPSInfo.GPSLongitude", "139/1 44/1 2730/100"},
    {"Exif.GPSInfo.GPSAltitude", "40/1"},
    {"Exif.GPSInfo.GPSDateStamp", "2024:05:01"},
};
// The same place as in the EXIF table, in XMP's form of degrees and decimal minutes: 39 minutes
// and 29.10 seconds are 39 + 29.10 / 60 = 39.485. The last two keys lie inside structures, which
// CameraXmp has to create before it sets them.
const std::pair<const char*, const char*> kLocationXmp[] = {
    {"Xmp.exif.GPSLatitude", "35,39.485N"},
    {"Xmp.exif.GPSLongitude", "139,44.455E"},
    {"Xmp.photoshop.City", "Tokyo"},
    {"Xmp.photoshop.State", "Tokyo-to"},
    {"Xmp.photoshop.Country", "Japan"},
    {"Xmp.iptc.Location", "Shibuya"},
    {"Xmp.iptc.CountryCode", "JPN"},
    {"Xmp.iptcExt.LocationShown[1]/iptcExt:City", "Tokyo"},
    {"Xmp.iptcExt.LocationCreated[1]/iptcExt:Sublocation", "Shibuya"},
};
const std::pair<const char*, const char*> kLocationIptc[] = {
    {"Iptc.Application2.City", "Tokyo"},
    {"Iptc.Application2.SubLocation", "Shibuya"},
    {"Iptc.Application2.ProvinceState", "Tokyo-to"},
    {"Iptc.Application2.CountryCode", "JPN"},
    {"Iptc.Application2.CountryName", "Japan"},
};

// Builds the EXIF block in the byte order asked for, so that the tests can check that an edit
// keeps that order.
std::vector<std::uint8_t> CameraExif(Exiv2::ByteOrder order)
{
    Exiv2::ExifData exif;
    for (const auto& [pszKey, pszValue] : kKeptExif)
        exif[pszKey] = std::string(pszValue);
    for (const auto& [pszKey, pszValue] : kLocationExif)
        exif[pszKey] = std::string(pszValue);
    // From here on come the fields that describe the old file. Their values differ from the 800 x
    // 600 and the sRGB marks the edit is asked for, so a field left as it was shows up.
    exif["Exif.Image.Orientation"] = std::uint16_t{6};
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t{6000};
    exif["Exif.Photo.PixelYDimension"] = std::uint32_t{4000};
    exif["Exif.Photo.ColorSpace"] = std::uint16_t{0xFFFF};
    exif["Exif.Iop.InteroperabilityIndex"] = std::string("R03");
    const std::vector<std::uint8_t> thumbnail = ThumbnailJpeg();
    // Adds the fields of the thumbnail's directory along with the JPEG itself; the edit has to
    // remove both.
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, exif);
    return blob;
}

std::vector<std::uint8_t> CameraXmp()
{
    Exiv2::XmpData xmp;
    for (const auto& [pszKey, pszValue] : kKeptXmp)
        xmp[pszKey] = std::string(pszValue);
    // Exiv2 needs the containers before their fields: first the bag, then its item [1] as a
    // structure (XMP counts from 1). Only then can a key such as LocationShown[1]/iptcExt:City be
    // set. The one value object serves both, as add stores a copy.
    for (const char* pszBag : {"Xmp.iptcExt.LocationShown", "Xmp.iptcExt.LocationCreated"}) {
        Exiv2::XmpTextValue value;
        value.setXmpArrayType(Exiv2::XmpValue::xaBag);
        xmp.add(Exiv2::XmpKey(pszBag), &value);
        value.setXmpArrayType(Exiv2::XmpValue::xaNone);
        value.setXmpStruct();
        xmp.add(Exiv2::XmpKey(std::string(pszBag) + "[1]"), &value);
    }
    for (const auto& [pszKey, pszValue] : kLocationXmp)
        xmp[pszKey] = std::string(pszValue);
    xmp["Xmp.tiff.Orientation"] = std::string("6");
    xmp["Xmp.exif.PixelXDimension"] = std::string("6000");
    xmp["Xmp.exif.PixelYDimension"] = std::string("4000");
    xmp["Xmp.exif.ColorSpace"] = std::string("65535");
    xmp["Xmp.photoshop.ICCProfile"] = std::string("Adobe RGB (1998)");
    std::string packet;
    // Zero means success. EXPECT is used because ASSERT cannot leave a function that returns a
    // value.
    EXPECT_EQ(Exiv2::XmpParser::encode(packet, xmp), 0);
    return {packet.begin(), packet.end()};
}

std::vector<std::uint8_t> CameraIptc()
{
    Exiv2::IptcData iptc;
    for (const auto& [pszKey, pszValue] : kKeptIptc)
        iptc[pszKey] = std::string(pszValue);
    for (const auto& [pszKey, pszValue] : kLocationIptc)
        iptc[pszKey] = std::string(pszValue);
    const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
    // The buffer frees its memory when this function ends, so the bytes are copied into the vector
    // returned.
    return {buf.pData_, buf.pData_ + buf.size_};
}

// Only the EXIF block depends on the byte order; XMP is text, and IPTC has one fixed order.
PictureMetadata CameraMetadata(Exiv2::ByteOrder order = Exiv2::littleEndian)
{
    PictureMetadata metadata;
    metadata.vecExif = CameraExif(order);
    metadata.vecXmp = CameraXmp();
    metadata.vecIptc = CameraIptc();
    return metadata;
}

// ---- reading back ------------------------------------------------------------------------------

Exiv2::ExifData ExifOf(const std::vector<std::uint8_t>& bytes)
{
    Exiv2::ExifData exif;
    // An empty block gives empty data, so a later look-up reports \"(none)\" instead of the
    // decoder being handed nothing.
    if (!bytes.empty())
        Exiv2::ExifParser::decode(exif, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return exif;
}

Exiv2::XmpData XmpOf(const std::vector<std::uint8_t>& bytes)
{
    Exiv2::XmpData xmp;
    EXPECT_EQ(Exiv2::XmpParser::decode(xmp, std::string(bytes.begin(), bytes.end())), 0);
    return xmp;
}

Exiv2::IptcData IptcOf(const std::vector<std::uint8_t>& bytes)
{
    Exiv2::IptcData iptc;
    if (!bytes.empty()) {
        EXPECT_EQ(
            Exiv2::IptcParser::decode(iptc, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
            0);
    }
    return iptc;
}

// The field's value as text; "(none)" when it is not there.
template <typename Data, typename Key> std::string Field(Data& data, const char* pszKey)
{
    // Finds the first field with this key. The key classes throw on a name Exiv2 does not know, so
    // a misspelt key ends the test with an exception and is not mistaken for a missing field.
    const auto it = data.findKey(Key(pszKey));
    return it == data.end() ? std::string("(none)") : it->toString();
}

std::string ExifField(Exiv2::ExifData& exif, const char* pszKey)
{
    return Field<Exiv2::ExifData, Exiv2::ExifKey>(exif, pszKey);
}
std::string XmpField(Exiv2::XmpData& xmp, const char* pszKey)
{
    return Field<Exiv2::XmpData, Exiv2::XmpKey>(xmp, pszKey);
}
std::string IptcField(Exiv2::IptcData& iptc, const char* pszKey)
{
    return Field<Exiv2::IptcData, Exiv2::IptcKey>(iptc, pszKey);
}

// ---- the edit ----------------------------------------------------------------------------------

struct EditCase {
    const char* pszName;
    MetadataMode mode;
    // The orientation the new file is to declare, in EXIF and XMP alike; it does not say what the
    // source had, which is always 6.
    int nOrientation;
    MetadataColour colour;
    Exiv2::ByteOrder order;
};

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const EditCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class EditMetadataTest : public testing::TestWithParam<EditCase> {};

// Runs one edit on the full camera fixture and checks it in turn: kept fields, location, the
// fields that describe the file, the thumbnail and the colour marks.
TEST_P(EditMetadataTest, KeepsChosenFieldsAndDescribesNewFile)
{
    const EditCase& c = GetParam();
    PictureMetadata metadata = CameraMetadata(c.order);
    {
        // The fixture has what the edit must remove.
        Exiv2::ExifData exif = ExifOf(metadata.vecExif);
        // If the thumbnail or the GPS fields were missing from the start, the checks for their
        // removal would pass without proving anything.
        ASSERT_GT(Exiv2::ExifThumbC(exif).copy().size_, 0);
        ASSERT_EQ(ExifField(exif, "Exif.GPSInfo.GPSLatitudeRef"), "N");
    }
    MetadataEditOptions options;
    options.mode = c.mode;
    options.nWidth = 800;
    options.nHeight = 600;
    options.nOrientation = c.nOrientation;
    options.colour = c.colour;
    // Source and destination are the same object, so the edit must not overwrite a block that it
    // still has to read.
    const MetadataEditResult result = EditMetadata(metadata, options, metadata);  // in place
    EXPECT_FALSE(result.Damaged());
    EXPECT_STREQ(MetadataEditText(result), "");

    // With nothing kept there is nothing to decode, so the case ends here and the checks below see
    // only All and NoLocation.
    if (c.mode == MetadataMode::None) {
        EXPECT_TRUE(metadata.vecExif.empty());
        EXPECT_TRUE(metadata.vecXmp.empty());
        EXPECT_TRUE(metadata.vecIptc.empty());
        return;
    }
    // A TIFF header takes eight bytes and opens with its byte order mark twice, \"II\" or \"MM\".
    // The edited block must keep the order of the source.
    ASSERT_GE(metadata.vecExif.size(), 8U);
    const char byOrder = c.order == Exiv2::bigEndian ? 'M' : 'I';
    EXPECT_EQ(metadata.vecExif[0], byOrder);
    EXPECT_EQ(metadata.vecExif[1], byOrder);

    Exiv2::ExifData exif = ExifOf(metadata.vecExif);
    Exiv2::XmpData xmp = XmpOf(metadata.vecXmp);
    Exiv2::IptcData iptc = IptcOf(metadata.vecIptc);
    for (const auto& [pszKey, pszValue] : kKeptExif)
        EXPECT_EQ(ExifField(exif, pszKey), pszValue) << pszKey;
    for (const auto& [pszKey, pszValue] : kKeptXmp)
        EXPECT_EQ(XmpField(xmp, pszKey), pszValue) << pszKey;
    for (const auto& [pszKey, pszValue] : kKeptIptc)
        EXPECT_EQ(IptcField(iptc, pszKey), pszValue) << pszKey;

    // For one table both outcomes are checked: the value unchanged under All, \"(none)\" under
    // NoLocation.
    const bool bKeepLocation = c.mode == MetadataMode::All;
    for (const auto& [pszKey, pszValue] : kLocationExif)
        EXPECT_EQ(ExifField(exif, pszKey), bKeepLocation ? pszValue : "(none)") << pszKey;
    for (const auto& [pszKey, pszValue] : kLocationXmp)
        EXPECT_EQ(XmpField(xmp, pszKey), bKeepLocation ? pszValue : "(none)") << pszKey;
    for (const auto& [pszKey, pszValue] : kLocationIptc)
        EXPECT_EQ(IptcField(iptc, pszKey), bKeepLocation ? pszValue : "(none)") << pszKey;
    // The tables name only some fields; these loops go through all that is left, so a location
    // field outside the tables is caught as well.
    if (!bKeepLocation) {
        for (const Exiv2::Exifdatum& datum : exif)
            EXPECT_NE(datum.groupName(), "GPSInfo") << datum.key();
        for (const Exiv2::Xmpdatum& datum : xmp) {
            // With a start position of 0, rfind gives 0 only for keys that begin with the prefix:
            // Xmp.exif.GPSLatitude gives 0, Xmp.exif.ColorSpace gives npos.
            EXPECT_NE(datum.key().rfind("Xmp.exif.GPS", 0), 0U) << datum.key();
            // Searched anywhere in the key, so the emptied LocationShown and LocationCreated bags
            // must be gone too, not just the fields inside them.
            EXPECT_EQ(datum.key().find("Location"), std::string::npos) << datum.key();
        }
    }

    const std::string strOrientation = std::to_string(c.nOrientation);
    EXPECT_EQ(ExifField(exif, "Exif.Image.Orientation"), strOrientation);
    EXPECT_EQ(XmpField(xmp, "Xmp.tiff.Orientation"), strOrientation);
    EXPECT_EQ(ExifField(exif, "Exif.Photo.PixelXDimension"), "800");
    EXPECT_EQ(ExifField(exif, "Exif.Photo.PixelYDimension"), "600");
    EXPECT_EQ(XmpField(xmp, "Xmp.exif.PixelXDimension"), "800");
    EXPECT_EQ(XmpField(xmp, "Xmp.exif.PixelYDimension"), "600");
    // The old thumbnail shows the picture before the edit. Neither its JPEG data nor any field of
    // its directory may stay behind.
    EXPECT_EQ(Exiv2::ExifThumbC(exif).copy().size_, 0);
    for (const Exiv2::Exifdatum& datum : exif)
        EXPECT_NE(datum.groupName(), "Thumbnail") << datum.key();

    // For an sRGB file ColorSpace becomes 1, the interoperability index R98, and the old profile's
    // name goes. Otherwise the source's 65535, R03 and name stay as they were.
    const bool bSrgb = c.colour == MetadataColour::Srgb;
    EXPECT_EQ(ExifField(exif, "Exif.Photo.ColorSpace"), bSrgb ? "1" : "65535");
    EXPECT_EQ(XmpField(xmp, "Xmp.exif.ColorSpace"), bSrgb ? "1" : "65535");
    EXPECT_EQ(ExifField(exif, "Exif.Iop.InteroperabilityIndex"), bSrgb ? "R98" : "R03");
    EXPECT_EQ(XmpField(xmp, "Xmp.photoshop.ICCProfile"), bSrgb ? "(none)" : "Adobe RGB (1998)");
}

// ProfileKeptRowsAsStored is the one case with orientation 6 and an uncalibrated colour space: a
// file written with its rows unturned and its own profile must still say so.
const EditCase kEditCases[] = {
    {"AllKeepsLocation", MetadataMode::All, 1, MetadataColour::Srgb, Exiv2::littleEndian},
    {"NoLocation", MetadataMode::NoLocation, 1, MetadataColour::Srgb, Exiv2::littleEndian},
    {"NoLocationBigEndian", MetadataMode::NoLocation, 1, MetadataColour::Srgb, Exiv2::bigEndian},
    {"ProfileKeptRowsAsStored", MetadataMode::NoLocation, 6, MetadataColour::Uncalibrated,
        Exiv2::littleEndian},
    {"None", MetadataMode::None, 1, MetadataColour::Srgb, Exiv2::littleEndian},
};

// The name given here becomes part of the test's name, where GoogleTest allows only letters,
// digits and underscores and wants each one once.
INSTANTIATE_TEST_SUITE_P(Cases, EditMetadataTest, testing::ValuesIn(kEditCases),
    [](const testing::TestParamInfo<EditCase>& tpi) { return std::string(tpi.param.pszName); });

// When location was all a block held, the block itself must come out empty, not as a header
// without fields. The options are the defaults, so this also shows that location goes unless asked
// for.
TEST(EditMetadata, LocationOnlyBlocksComeOutEmpty)
{
    PictureMetadata metadata;
    {
        Exiv2::ExifData exif;
        exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
        exif["Exif.GPSInfo.GPSLatitude"] = std::string("35/1 39/1 2910/100");
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        metadata.vecExif = blob;
        Exiv2::IptcData iptc;
        iptc["Iptc.Application2.RecordVersion"] = std::uint16_t{4};  // no field of its own
        iptc["Iptc.Application2.City"] = std::string("Tokyo");
        const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
        metadata.vecIptc.assign(buf.pData_, buf.pData_ + buf.size_);
    }
    PictureMetadata edited;
    const MetadataEditResult result = EditMetadata(metadata, {}, edited);
    EXPECT_FALSE(result.Damaged());
    EXPECT_TRUE(edited.vecExif.empty());
    EXPECT_TRUE(edited.vecIptc.empty());
}

// ---- damaged blocks ----------------------------------------------------------------------------

struct DamageCase {
    const char* pszName;
    // Spoils one block of a sound CameraMetadata in place; the other two blocks stay whole and
    // must survive the edit.
    std::function<void(PictureMetadata&)> damage;
    bool bExif, bXmp, bIptc;  // which block is dropped as damaged
};

void PrintTo(const DamageCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class DamagedMetadataTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedMetadataTest, DropsOnlyTheDamagedBlock)
{
    const DamageCase& c = GetParam();
    PictureMetadata metadata = CameraMetadata();
    c.damage(metadata);
    PictureMetadata edited;
    const MetadataEditResult result = EditMetadata(metadata, {}, edited);
    EXPECT_EQ(result.bExifDamaged, c.bExif);
    EXPECT_EQ(result.bXmpDamaged, c.bXmp);
    EXPECT_EQ(result.bIptcDamaged, c.bIptc);
    // The message is the same whichever block was damaged; the three flags tell them apart.
    EXPECT_STREQ(MetadataEditText(result), "metadata ignored: damaged");
    // Empty exactly when damaged: a bad block must not be passed on, and a good one must not be
    // lost with it.
    EXPECT_EQ(edited.vecExif.empty(), c.bExif);
    EXPECT_EQ(edited.vecXmp.empty(), c.bXmp);
    EXPECT_EQ(edited.vecIptc.empty(), c.bIptc);
    // Not being empty is not enough for a block that was spared; a known field has to be readable
    // in it.
    if (!c.bExif) {
        Exiv2::ExifData exif = ExifOf(edited.vecExif);
        EXPECT_EQ(ExifField(exif, "Exif.Image.Model"), "Canon EOS R5");
    }
    if (!c.bXmp) {
        Exiv2::XmpData xmp = XmpOf(edited.vecXmp);
        EXPECT_EQ(XmpField(xmp, "Xmp.xmp.Rating"), "4");
    }
}

// The length is counted up to the first zero byte, so the text handed in ends there.
std::vector<std::uint8_t> Bytes(const char* psz)
{
    return {psz, psz + std::char_traits<char>::length(psz)};
}

const DamageCase kDamageCases[] = {
    {"ExifWithoutTiffHeader", [](PictureMetadata& m) { m.vecExif = Bytes("Exif\0\0II*"); }, true,
        false, false},
    {"ExifDirectoryBeyondItsEnd",
        [](PictureMetadata& m) {
            m.vecExif = {'M', 'M', 0, 42, 0x7F, 0xFF, 0xFF, 0xF0, 0, 1};
        },
        true, false, false},
    {"XmpCutShort",
        [](PictureMetadata& m) {
            const std::string packet(m.vecXmp.begin(), m.vecXmp.end());
            // The cut is placed by the closing tag and not by the packet's size, so that it falls
            // inside the XML even if blank padding follows. With the tag at byte 3000, 1500 bytes
            // would stay.
            m.vecXmp.resize(packet.find("</rdf:RDF>") / 2);  // inside its description
        },
        false, true, false},
    {"XmpNotXml", [](PictureMetadata& m) { m.vecXmp = Bytes("<x:xmpmeta <<<>"); }, false, true,
        false},
    {"IptcWithoutRecords", [](PictureMetadata& m) { m.vecIptc = Bytes("no records at all"); },
        false, false, true},
    {"IptcRecordLongerThanBlock",
        [](PictureMetadata& m) {
            m.vecIptc = {0x1C, 2, 80, 0x7F, 0xF0, 'A'};
        },
        false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamagedMetadataTest, testing::ValuesIn(kDamageCases),
    [](const testing::TestParamInfo<DamageCase>& tpi) { return std::string(tpi.param.pszName); });

// A packet as photo tools write it, with the IPTC extension's own prefix and a location
// structure holding GPS fields of its own.
TEST(EditMetadata, LocationLeavesPacketWithItsOwnPrefixes)
{
    // The pieces join without anything in between, so a name may run over from one line to the
    // next; an added space would change the packet.
    const char* pszPacket
        = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/)"
          R"(22-rdf-syntax-ns#"><rdf:Description rdf:about="" xmlns:Iptc4xmpExt="http://iptc.org/)"
          R"(std/Iptc4xmpExt/2008-02-29/" xmlns:Iptc4xmpCore="http://iptc.org/std/Iptc4xmpCore/)"
          R"(1.0/xmlns/" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/" xmlns:xmp="http:)"
          R"(//ns.adobe.com/xap/1.0/" photoshop:City="Tokyo" Iptc4xmpCore:Location="Shibuya" )"
          R"(xmp:Rating="3"><Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li rdf:parseType=)"
          R"("Resource"><Iptc4xmpExt:City>Tokyo</Iptc4xmpExt:City><Iptc4xmpExt:GPSLatitude>)"
          R"(35,39.4N</Iptc4xmpExt:GPSLatitude></rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown>)"
          R"(</rdf:Description></rdf:RDF></x:xmpmeta>)";
    PictureMetadata metadata;
    metadata.vecXmp = Bytes(pszPacket);
    // Exiv2 lists the structure under its own prefix, iptcExt, whatever the packet calls it. Each
    // matching key adds one: the city and the latitude make two, which shows that the packet was
    // read before the edit is judged.
    int nLocationFields = 0;  // the structure's two fields
    for (const Exiv2::Xmpdatum& datum : XmpOf(metadata.vecXmp))
        nLocationFields += datum.key().rfind("Xmp.iptcExt.LocationShown[1]/", 0) == 0;
    ASSERT_EQ(nLocationFields, 2);
    PictureMetadata edited;
    EXPECT_FALSE(EditMetadata(metadata, {}, edited).Damaged());
    Exiv2::XmpData xmp = XmpOf(edited.vecXmp);
    EXPECT_EQ(XmpField(xmp, "Xmp.xmp.Rating"), "3");
    // The rating must be the sole key left: the city, the plain location, the structure's fields
    // and the bag around them all have to go.
    for (const Exiv2::Xmpdatum& datum : xmp)
        EXPECT_EQ(datum.key(), "Xmp.xmp.Rating");
}

// ---- JPEG segments -----------------------------------------------------------------------------

std::vector<std::uint8_t> Concat(std::string_view prefix, const std::vector<std::uint8_t>& body)
{
    // The prefix comes as a string_view with its length spelled out, so the zero bytes that belong
    // to the JPEG identifiers are kept.
    std::vector<std::uint8_t> bytes(prefix.begin(), prefix.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

TEST(JpegMetadataSegments, CarryEachBlockInItsMarker)
{
    const PictureMetadata metadata = CameraMetadata();
    // A JPEG segment's length word leaves room for at most 65533 bytes, so 100000 cannot go into
    // one segment.
    std::vector<std::uint8_t> icc(100000);
    for (std::size_t i = 0; i < icc.size(); ++i)
        icc[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    // Starts as the opposite of what is expected, so the check passes only if the call writes to
    // it. The next test starts from false for the same reason.
    bool bLeftOut = true;
    const std::vector<JpegSegment> segments = JpegMetadataSegments(metadata, icc, &bLeftOut);
    EXPECT_FALSE(bLeftOut);
    ASSERT_EQ(segments.size(), 5U);  // EXIF, XMP, the profile in two parts, IPTC

    EXPECT_EQ(segments[0].nMarker, 0xE1);
    EXPECT_EQ(segments[0].vecPayload, Concat({"Exif\0\0", 6}, metadata.vecExif));
    EXPECT_EQ(segments[1].nMarker, 0xE1);
    EXPECT_EQ(
        segments[1].vecPayload, Concat({"http://ns.adobe.com/xap/1.0/\0", 29}, metadata.vecXmp));

    std::vector<std::uint8_t> joined;
    // Each part has a 14-byte head: twelve bytes of name with its zero, the part's number counted
    // from 1, and the number of parts. What follows the heads, joined in order, must be the
    // profile again.
    for (int i = 0; i < 2; ++i) {
        const JpegSegment& segment = segments[2 + i];
        EXPECT_EQ(segment.nMarker, 0xE2);
        ASSERT_LE(segment.vecPayload.size(), kMaxJpegSegmentPayload);
        ASSERT_EQ(std::string(segment.vecPayload.begin(), segment.vecPayload.begin() + 12),
            std::string("ICC_PROFILE\0", 12));
        EXPECT_EQ(segment.vecPayload[12], i + 1);
        EXPECT_EQ(segment.vecPayload[13], 2);
        joined.insert(joined.end(), segment.vecPayload.begin() + 14, segment.vecPayload.end());
    }
    EXPECT_EQ(joined, icc);

    const JpegSegment& app13 = segments[4];
    EXPECT_EQ(app13.nMarker, 0xED);
    // Also keeps the subtraction of 14 further down from wrapping around on a short payload.
    ASSERT_GT(app13.vecPayload.size(), 14U);
    ASSERT_EQ(std::string(app13.vecPayload.begin(), app13.vecPayload.begin() + 14),
        std::string("Photoshop 3.0\0", 14));
    const Exiv2::byte* pRecord = nullptr;
    std::uint32_t nHeader = 0;
    std::uint32_t nData = 0;
    // Gives 0 when the IPTC resource is found. pRecord then points at the resource's head and
    // nHeader is the length of that head, so the records start at pRecord + nHeader.
    ASSERT_EQ(Exiv2::Photoshop::locateIptcIrb(app13.vecPayload.data() + 14,
                  static_cast<long>(app13.vecPayload.size() - 14), &pRecord, &nHeader, &nData),
        0);
    Exiv2::IptcData iptc;
    ASSERT_EQ(Exiv2::IptcParser::decode(iptc, pRecord + nHeader, nData), 0);
    EXPECT_EQ(IptcField(iptc, "Iptc.Application2.Byline"), "A. Photographer");
    // The city is still there: building the segments carries the blocks as they are, and removing
    // location is the work of EditMetadata alone.
    EXPECT_EQ(IptcField(iptc, "Iptc.Application2.City"), "Tokyo");
}

TEST(JpegMetadataSegments, LeavesOutWhatDoesNotFit)
{
    PictureMetadata metadata = CameraMetadata();
    // The XMP prefix takes 29 bytes, so a packet of the maximum less 28 makes a payload of the
    // maximum plus 1.
    metadata.vecXmp.resize(kMaxJpegSegmentPayload - 28, ' ');  // one byte over, with its prefix
    bool bLeftOut = false;
    const std::vector<JpegSegment> segments = JpegMetadataSegments(metadata, {}, &bLeftOut);
    EXPECT_TRUE(bLeftOut);
    // EXIF and IPTC remain. A block that does not fit is left out and reported through bLeftOut,
    // and does not stop those after it.
    ASSERT_EQ(segments.size(), 2U);
    EXPECT_EQ(segments[0].vecPayload, Concat({"Exif\0\0", 6}, metadata.vecExif));
    EXPECT_EQ(segments[1].nMarker, 0xED);
    // One byte less fills the segment exactly, which is still allowed.
    metadata.vecXmp.pop_back();
    EXPECT_EQ(JpegXmpSegments(metadata.vecXmp).size(), 1U);
}

TEST(JpegIccSegments, PartsByProfileSize)
{
    // What a segment can hold of the profile once the 14-byte head is taken off.
    constexpr std::size_t kPart = kMaxJpegSegmentPayload - 14;
    const struct {
        std::size_t nSize;
        std::size_t nSegments;
    } arrCases[]
        = {{0, 0}, {1, 1}, {kPart, 1}, {kPart + 1, 2}, {255 * kPart, 255}, {255 * kPart + 1, 0}};
    for (const auto& c : arrCases) {
        const std::vector<std::uint8_t> icc(c.nSize, 0x5A);
        const std::vector<JpegSegment> segments = JpegIccSegments(icc);
        EXPECT_EQ(segments.size(), c.nSegments) << c.nSize << " bytes";
        std::size_t nTotal = 0;
        for (const JpegSegment& segment : segments) {
            EXPECT_LE(segment.vecPayload.size(), kMaxJpegSegmentPayload);
            EXPECT_EQ(segment.vecPayload[13], c.nSegments);
            nTotal += segment.vecPayload.size() - 14;
        }
        EXPECT_EQ(nTotal, c.nSegments == 0 ? 0 : c.nSize);
    }
}

// ---- capture time and camera -------------------------------------------------------------------

std::vector<std::uint8_t> ExifWith(const char* pszDate, const char* pszModel)
{
    Exiv2::ExifData exif;
    if (pszDate)
        exif["Exif.Photo.DateTimeOriginal"] = std::string(pszDate);
    if (pszModel)
        exif["Exif.Image.Model"] = std::string(pszModel);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    return blob;
}

std::vector<std::uint8_t> XmpWith(const char* pszKey, const char* pszValue)
{
    Exiv2::XmpData xmp;
    xmp[pszKey] = std::string(pszValue);
    std::string packet;
    EXPECT_EQ(Exiv2::XmpParser::encode(packet, xmp), 0);
    return {packet.begin(), packet.end()};
}

struct ReadCase {
    const char* pszName;
    // A function and not a ready value: the blocks are made when the test runs, not while the
    // table is being set up.
    std::function<PictureMetadata()> metadata;
    const char* pszTime;  // "YYYY MM DD hh mm ss", or null for none
    const char* pszModel;
};

void PrintTo(const ReadCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ReadCaptureTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadCaptureTest, DateAndCamera)
{
    const ReadCase& c = GetParam();
    const PictureMetadata metadata = c.metadata();
    const std::optional<CaptureTime> time = ReadCaptureTime(metadata);
    if (!c.pszTime) {
        EXPECT_FALSE(time.has_value());
    } else {
        ASSERT_TRUE(time.has_value());
        char sz[32];
        // Fixed widths bring the time into the form of the table: a capture at 23:59 with no
        // seconds reads \"2019 12 31 23 59 00\".
        std::snprintf(sz, sizeof sz, "%04d %02d %02d %02d %02d %02d", time->nYear, time->nMonth,
            time->nDay, time->nHour, time->nMinute, time->nSecond);
        EXPECT_STREQ(sz, c.pszTime);
    }
    EXPECT_EQ(ReadCameraModel(metadata), c.pszModel);
}

const ReadCase kReadCases[] = {
    {"Camera", [] { return CameraMetadata(); }, "2024 05 01 12 34 56", "Canon EOS R5"},
    {"ExifFirst",
        [] {
            PictureMetadata m;
            // Both blocks have a date and the EXIF one, of 2020, wins. The blanks at the end of
            // the model must be trimmed.
            m.vecExif = ExifWith("2020:01:02 03:04:05", "E-M1  ");
            m.vecXmp = XmpWith("Xmp.exif.DateTimeOriginal", "2021-01-01T00:00:00");
            return m;
        },
        "2020 01 02 03 04 05", "E-M1"},
    {"XmpWhenExifDateIsBlank",
        [] {
            PictureMetadata m;
            // A date of all zeros counts as no date, so the reader goes on to the XMP block. The
            // time there is taken as written: 08:09:10 stays, and the +09:00 behind it does not
            // shift it.
            m.vecExif = ExifWith("0000:00:00 00:00:00", nullptr);
            m.vecXmp = XmpWith("Xmp.exif.DateTimeOriginal", "2021-06-07T08:09:10+09:00");
            return m;
        },
        "2021 06 07 08 09 10", ""},
    {"XmpCreateDateWithoutSeconds",
        [] {
            PictureMetadata m;
            // With no original date in either block the creation date serves, and missing seconds
            // read as 0.
            m.vecXmp = XmpWith("Xmp.xmp.CreateDate", "2019-12-31T23:59");
            return m;
        },
        "2019 12 31 23 59 00", ""},
    {"XmpModel",
        [] {
            PictureMetadata m;
            m.vecXmp = XmpWith("Xmp.tiff.Model", "Pixel 8");
            return m;
        },
        nullptr, "Pixel 8"},
    {"DamagedExif",
        [] {
            PictureMetadata m;
            // A block that cannot be read gives no date and an empty model, the same answer as a
            // picture without metadata.
            m.vecExif = Bytes("not a TIFF structure");
            return m;
        },
        nullptr, ""},
    {"Nothing", [] { return PictureMetadata{}; }, nullptr, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadCaptureTest, testing::ValuesIn(kReadCases),
    [](const testing::TestParamInfo<ReadCase>& tpi) { return std::string(tpi.param.pszName); });

// ---- IPTC where a format has no place for it ---------------------------------------------------

std::vector<std::uint8_t> IptcWith(
    std::initializer_list<std::pair<const char*, const char*>> fields)
{
    Exiv2::IptcData iptc;
    for (const auto& [pszKey, pszValue] : fields)
        iptc[pszKey] = std::string(pszValue);
    const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
    return {buf.pData_, buf.pData_ + buf.size_};
}

std::string XmpValue(const std::vector<std::uint8_t>& packet, const char* pszKey)
{
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, std::string(packet.begin(), packet.end())) != 0)
        return "(not read)";
    const auto it = xmp.findKey(Exiv2::XmpKey(pszKey));
    return it == xmp.end() ? std::string() : it->toString();
}

struct IptcXmpCase {
    const char* pszName;
    std::function<PictureMetadata()> metadata;
    std::vector<std::pair<const char*, const char*>> expected;  // "" for a field not there
    bool bPacketAsIs;  // the packet comes out byte for byte
};
void PrintTo(const IptcXmpCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class XmpWithIptcTest : public testing::TestWithParam<IptcXmpCase> {};

// The IPTC fields go into the packet as Exiv2 converts them, the packet's own values first; a
// picture without records, or with records that cannot be read, keeps its packet as it is.
TEST_P(XmpWithIptcTest, FieldsOfTheRecordsInThePacket)
{
    const IptcXmpCase& c = GetParam();
    const PictureMetadata metadata = c.metadata();
    const std::vector<std::uint8_t> packet = XmpWithIptc(metadata);
    if (c.bPacketAsIs) {
        EXPECT_EQ(packet, metadata.vecXmp);
    }
    for (const auto& [pszKey, pszValue] : c.expected)
        EXPECT_EQ(XmpValue(packet, pszKey), pszValue) << pszKey;
}

const IptcXmpCase kIptcXmpCases[] = {
    {"RecordsAlone",
        [] {
            PictureMetadata m;
            m.vecIptc = IptcWith({{"Iptc.Application2.Byline", "A. Person"},
                {"Iptc.Application2.Copyright", "(c) A. Person"},
                {"Iptc.Application2.Keywords", "holiday"}});
            return m;
        },
        {{"Xmp.dc.creator", "A. Person"}, {"Xmp.dc.rights", "lang=\"x-default\" (c) A. Person"},
            {"Xmp.dc.subject", "holiday"}},
        false},
    {"PacketFirst",
        [] {
            PictureMetadata m;
            Exiv2::XmpData xmp;
            xmp["Xmp.xmp.Rating"] = std::string("4");
            // City is in both blocks with different values: the packet's Kyoto must win over the
            // record's Tokyo, while the author, which the packet lacks, is added from the records.
            xmp["Xmp.photoshop.City"] = std::string("Kyoto");
            std::string strPacket;
            EXPECT_EQ(Exiv2::XmpParser::encode(strPacket, xmp), 0);
            m.vecXmp.assign(strPacket.begin(), strPacket.end());
            m.vecIptc = IptcWith(
                {{"Iptc.Application2.City", "Tokyo"}, {"Iptc.Application2.Byline", "A. Person"}});
            return m;
        },
        {{"Xmp.xmp.Rating", "4"}, {"Xmp.photoshop.City", "Kyoto"}, {"Xmp.dc.creator", "A. Person"}},
        false},
    {"NoRecords",
        [] {
            PictureMetadata m;
            m.vecXmp = XmpWith("Xmp.xmp.Rating", "4");
            return m;
        },
        {{"Xmp.xmp.Rating", "4"}}, true},
    {"DamagedRecords",
        [] {
            PictureMetadata m;
            m.vecXmp = XmpWith("Xmp.xmp.Rating", "4");
            m.vecIptc = {0x1C, 0x02, 0x50, 0xFF, 0xFF};
            return m;
        },
        {{"Xmp.xmp.Rating", "4"}, {"Xmp.dc.creator", ""}}, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, XmpWithIptcTest, testing::ValuesIn(kIptcXmpCases),
    [](const testing::TestParamInfo<IptcXmpCase>& tpi) { return std::string(tpi.param.pszName); });

// Photoshop resources as JPEG's APP13 carries them: the IPTC resource's records are found among
// others, and nothing in resources that hold none or are cut short.
TEST(IptcFromPhotoshop, FindsTheRecordsAmongOtherResources)
{
    const std::vector<std::uint8_t> records = IptcWith({{"Iptc.Application2.Byline", "A. Person"}});
    // Builds one resource: signature, id with its high byte first, name, data size in four bytes
    // with the highest first, then the data, padded to an even length. Five bytes of data make 8 +
    // 4 + 5 + 1 = 18.
    auto Resource = [](std::uint16_t nId, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> bytes = {'8', 'B', 'I', 'M', std::uint8_t(nId >> 8),
            std::uint8_t(nId), 0, 0};  // an empty, even name
        const auto nSize = static_cast<std::uint32_t>(data.size());
        for (const int nShift : {24, 16, 8, 0})
            bytes.push_back(std::uint8_t(nSize >> nShift));
        bytes.insert(bytes.end(), data.begin(), data.end());
        // The padding byte is not counted in the size field, so a parser has to skip it by itself.
        if (data.size() % 2 != 0)
            bytes.push_back(0);
        return bytes;
    };
    // The odd length is what makes this first resource useful: a search that forgets its padding
    // byte looks for the next one a byte too early and misses the records.
    std::vector<std::uint8_t> resources = Resource(0x03ED, {1, 2, 3, 4, 5});
    const std::vector<std::uint8_t> iptc = Resource(0x0404, records);
    resources.insert(resources.end(), iptc.begin(), iptc.end());
    EXPECT_EQ(IptcFromPhotoshop(resources), records);
    EXPECT_TRUE(IptcFromPhotoshop(Resource(0x03ED, {1, 2, 3})).empty());
    // The last resource now announces more data than is left. Nothing may be returned then, not
    // even the part of the records that is still there.
    resources.resize(resources.size() - 4);
    EXPECT_TRUE(IptcFromPhotoshop(resources).empty());
    EXPECT_TRUE(IptcFromPhotoshop({}).empty());
}

}  // namespace
