// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for the metadata edit: EXIF, XMP and IPTC blocks as a file gives them. The edit
// drops a block exactly when it says the block is damaged, makes nothing of nothing, leaves no
// GPS, location or thumbnail field under the default mode and puts the orientation asked for;
// what it writes reads back without damage; the JPEG segments stay within a marker; the capture
// time is a plausible one and the camera model has no trailing blank; IPTC found among
// Photoshop resources or put into XMP stays readable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "FuzzCheck.h"
#include "imaging/MetadataEdit.h"

namespace {

// The input: the options byte (mode in bits 0-1, colour in bits 2-3, orientation - 1 in bits
// 4-6), two big-endian lengths (EXIF, XMP), then the EXIF, XMP and IPTC blocks.
struct Input {
    MetadataEditOptions options;
    PictureMetadata metadata;
};

Input Split(const std::uint8_t* pData, std::size_t nSize)
{
    Input input;
    const std::uint8_t byOptions = pData[0];
    input.options.mode = static_cast<MetadataMode>((byOptions & 3) % 3);
    input.options.colour = static_cast<MetadataColour>((byOptions >> 2 & 3) % 3);
    input.options.nOrientation = 1 + (byOptions >> 4 & 7);
    input.options.nWidth = 640;
    input.options.nHeight = 480;
    std::size_t nAt = 5;
    const auto Take = [&](std::size_t nWanted, std::vector<std::uint8_t>& out) {
        const std::size_t n = std::min(nWanted, nSize - nAt);
        out.assign(pData + nAt, pData + nAt + n);
        nAt += n;
    };
    Take(std::size_t{pData[1]} << 8 | pData[2], input.metadata.vecExif);
    Take(std::size_t{pData[3]} << 8 | pData[4], input.metadata.vecXmp);
    Take(nSize - nAt, input.metadata.vecIptc);
    return input;
}

void CheckBlock(const std::vector<std::uint8_t>& in, const std::vector<std::uint8_t>& out,
    bool bDamaged, bool bNone)
{
    if (bNone || in.empty()) {
        FUZZ_CHECK(out.empty() && !bDamaged);
        return;
    }
    if (bDamaged)
        FUZZ_CHECK(out.empty());
}

void CheckNoLocation(const PictureMetadata& metadata, int nOrientation)
{
    if (!metadata.vecExif.empty()) {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(
            exif, metadata.vecExif.data(), static_cast<std::uint32_t>(metadata.vecExif.size()));
        for (const Exiv2::Exifdatum& datum : exif) {
            FUZZ_CHECK(datum.groupName() != "GPSInfo" && datum.groupName() != "Thumbnail");
            if (datum.key() == "Exif.Image.Orientation")
                FUZZ_CHECK(datum.count() == 1 && datum.toLong() == nOrientation);
        }
    }
    if (!metadata.vecXmp.empty()) {
        Exiv2::XmpData xmp;
        FUZZ_CHECK(Exiv2::XmpParser::decode(
                       xmp, std::string(metadata.vecXmp.begin(), metadata.vecXmp.end()))
            == 0);
        for (const Exiv2::Xmpdatum& datum : xmp) {
            const std::string key = datum.key();
            FUZZ_CHECK(key.rfind("Xmp.exif.GPS", 0) != 0);
            FUZZ_CHECK(key.rfind("Xmp.photoshop.City", 0) != 0);
            FUZZ_CHECK(key.rfind("Xmp.iptcExt.LocationShown", 0) != 0);
        }
    }
    if (!metadata.vecIptc.empty()) {
        Exiv2::IptcData iptc;
        FUZZ_CHECK(Exiv2::IptcParser::decode(iptc, metadata.vecIptc.data(),
                       static_cast<std::uint32_t>(metadata.vecIptc.size()))
            == 0);
        for (const Exiv2::Iptcdatum& datum : iptc) {
            FUZZ_CHECK(datum.record() != Exiv2::IptcDataSets::application2
                || (datum.tag() != Exiv2::IptcDataSets::City
                    && datum.tag() != Exiv2::IptcDataSets::CountryName));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize < 5)
        return 0;
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    const Input input = Split(pData, nSize);
    PictureMetadata out;
    const MetadataEditResult result = EditMetadata(input.metadata, input.options, out);
    FUZZ_CHECK(!result.bNoMemory);
    const bool bNone = input.options.mode == MetadataMode::None;
    CheckBlock(input.metadata.vecExif, out.vecExif, result.bExifDamaged, bNone);
    CheckBlock(input.metadata.vecXmp, out.vecXmp, result.bXmpDamaged, bNone);
    CheckBlock(input.metadata.vecIptc, out.vecIptc, result.bIptcDamaged, bNone);
    if (input.options.mode == MetadataMode::NoLocation)
        CheckNoLocation(out, input.options.nOrientation);

    // What the edit wrote, it reads again.
    PictureMetadata again;
    const MetadataEditResult resultAgain = EditMetadata(out, input.options, again);
    FUZZ_CHECK(!resultAgain.Damaged());

    bool bLeftOut = false;
    for (const JpegSegment& segment :
        JpegMetadataSegments(out, input.metadata.vecIptc, &bLeftOut)) {
        FUZZ_CHECK(segment.vecPayload.size() <= kMaxJpegSegmentPayload);
        FUZZ_CHECK(segment.nMarker == 0xE1 || segment.nMarker == 0xE2 || segment.nMarker == 0xED);
    }

    // IPTC records among Photoshop resources are a part of them; IPTC put into XMP gives a
    // packet that reads, or the packet as it was.
    FUZZ_CHECK(IptcFromPhotoshop(input.metadata.vecIptc).size() <= input.metadata.vecIptc.size());
    const std::vector<std::uint8_t> xmpWithIptc = XmpWithIptc(out);
    if (!xmpWithIptc.empty() && xmpWithIptc != out.vecXmp) {
        PictureMetadata merged;
        merged.vecXmp = xmpWithIptc;
        PictureMetadata mergedAgain;
        FUZZ_CHECK(!EditMetadata(merged, input.options, mergedAgain).bXmpDamaged);
    }

    if (const std::optional<CaptureTime> time = ReadCaptureTime(input.metadata)) {
        FUZZ_CHECK(time->nMonth >= 1 && time->nMonth <= 12 && time->nDay >= 1 && time->nDay <= 31);
        FUZZ_CHECK(time->nHour >= 0 && time->nHour <= 23 && time->nMinute >= 0
            && time->nMinute <= 59 && time->nSecond >= 0 && time->nSecond <= 60);
    }
    const std::string model = ReadCameraModel(input.metadata);
    FUZZ_CHECK(model.empty() || (model.back() != ' ' && model.back() != '\0'));
    return 0;
}
