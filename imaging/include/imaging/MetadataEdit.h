// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Metadata that survives the conversion: the EXIF, XMP and IPTC blocks a picture was read with,
// edited so that what is written is true of the new file and keeps only what the user chose, and
// the JPEG segments that carry them. Built on Exiv2; everything Exiv2 throws is caught inside.
// Calls may run on several threads at once. Nothing here throws; a function that gives a list
// gives an empty one when its memory cannot be had.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/Picture.h"

enum class MetadataMode : std::uint8_t {
    All,  // every field kept
    NoLocation,  // every field kept but where the picture was taken (the default)
    None,  // nothing written
};

// What the new file's pixels are, for the fields that describe them.
enum class MetadataColour : std::uint8_t {
    AsRead,  // the colour fields are left as they were
    Srgb,  // the pixels are sRGB: ColorSpace 1 (and an "R03" interoperability index "R98")
    Uncalibrated,  // a profile other than sRGB is embedded: ColorSpace 0xFFFF
};

struct MetadataEditOptions {
    MetadataMode mode = MetadataMode::NoLocation;
    // The new pixel extents (Exif.Photo.PixelXDimension/PixelYDimension, exif:PixelXDimension
    // ..., tiff:ImageWidth/ImageLength where present); 0 leaves them as they were.
    int nWidth = 0;
    int nHeight = 0;
    // The orientation (1-8) the new file's rows need: 1 once the picture is turned upright.
    // Written where the blocks have the field, and added to EXIF when it is not 1.
    int nOrientation = 1;
    MetadataColour colour = MetadataColour::AsRead;
};

// What EditMetadata found. A block Exiv2 cannot read is dropped whole; the others are kept.
struct MetadataEditResult {
    bool bExifDamaged = false;
    bool bXmpDamaged = false;
    bool bIptcDamaged = false;
    bool bNoMemory = false;  // a block could not be edited for want of memory and was dropped

    [[nodiscard]] bool Damaged() const noexcept
    {
        return bExifDamaged || bXmpDamaged || bIptcDamaged;
    }
};

// "metadata ignored: damaged", "metadata ignored: out of memory", or empty.
[[nodiscard]] const char* MetadataEditText(const MetadataEditResult& result) noexcept;

// Edits the blocks of in into out (which may be in itself). Every mode but None:
// - EXIF: the thumbnail (IFD1) and the other pictures' directories are removed, the layout
//   fields of the old file's strips go (the writer makes its own), Orientation and the pixel
//   extents are set from options, ColorSpace by options.colour. Written again as the TIFF
//   structure in its own byte order.
// - XMP: tiff:Orientation, exif:PixelXDimension/PixelYDimension, tiff:ImageWidth/ImageLength and
//   exif:ColorSpace where present are set the same way; with Srgb, photoshop:ICCProfile (the
//   old profile's name) goes.
// - IPTC: records as they were.
// NoLocation also removes every GPS field (Exif.GPSInfo.*, exif:GPS*), XMP's location fields
// (Iptc4xmpCore:Location and CountryCode, photoshop:City/State/Country, Iptc4xmpExt:
// LocationShown/LocationCreated) and IPTC's (City, SubLocation, ProvinceState, CountryCode,
// CountryName, LocationCode, LocationName). None gives three empty blocks. A block left without
// a field is empty.
MetadataEditResult EditMetadata(
    const PictureMetadata& in, const MetadataEditOptions& options, PictureMetadata& out) noexcept;

// One JPEG marker segment: the marker (0xE1 APP1, 0xE2 APP2, 0xED APP13) and its payload, which
// the writer puts after the marker and the two length bytes (at most kMaxJpegSegmentPayload).
struct JpegSegment {
    std::uint8_t nMarker = 0;
    std::vector<std::uint8_t> vecPayload;
};

inline constexpr std::size_t kMaxJpegSegmentPayload = 65533;

// APP1 "Exif\0\0" and the TIFF structure; empty for an empty block or one too large for a segment.
[[nodiscard]] std::vector<JpegSegment> JpegExifSegments(
    std::span<const std::uint8_t> exif) noexcept;
// APP1 "http://ns.adobe.com/xap/1.0/\0" and the packet; empty for none or one too large.
[[nodiscard]] std::vector<JpegSegment> JpegXmpSegments(std::span<const std::uint8_t> xmp) noexcept;
// APP13 "Photoshop 3.0\0" with an 8BIM resource 0x0404 holding the records; empty for none, for
// records Exiv2 cannot read, or one too large.
[[nodiscard]] std::vector<JpegSegment> JpegIptcSegments(
    std::span<const std::uint8_t> iptc) noexcept;
// APP2 "ICC_PROFILE\0", sequence number (from 1) and count, and a part of the profile, as many
// as the profile needs (at most 255); empty for none or one larger than 255 parts.
[[nodiscard]] std::vector<JpegSegment> JpegIccSegments(std::span<const std::uint8_t> icc) noexcept;
// Every segment above, in the order a JPEG file carries them: EXIF, XMP, ICC, IPTC. A block
// that does not fit (or cannot be had for want of memory) is left out, and pbLeftOut (when
// given) is set.
[[nodiscard]] std::vector<JpegSegment> JpegMetadataSegments(const PictureMetadata& metadata,
    std::span<const std::uint8_t> icc, bool* pbLeftOut = nullptr) noexcept;

// The IPTC records of Photoshop image resources (a JPEG file's APP13 segments after their
// "Photoshop 3.0" prefix, one after the other): every IPTC resource (0x0404) found by Exiv2, one
// after the other; empty for none or resources Exiv2 cannot read.
[[nodiscard]] std::vector<std::uint8_t> IptcFromPhotoshop(
    std::span<const std::uint8_t> resources) noexcept;

// The XMP packet a format without a place for IPTC records carries (PNG, WebP, HEIF/AVIF,
// JPEG XL): metadata's packet with its IPTC records put into it as Exiv2's IPTC-to-XMP
// conversion puts them (dc:creator, dc:rights, photoshop:City ...; a field the packet has already
// keeps the packet's value). The packet as it is when there are no records, or when they or the
// packet cannot be read; empty when there is neither.
[[nodiscard]] std::vector<std::uint8_t> XmpWithIptc(const PictureMetadata& metadata) noexcept;

// Puts an EXIF block (its TIFF structure) and IPTC records into the TIFF file tiff (written
// already, with its own directory), with Exiv2: the EXIF fields go into the first directory and
// its EXIF and GPS directories, but for the fields that describe the file's own layout (size,
// samples, compression, strips, orientation ...), which stay as written; the IPTC records go into
// the IPTC tag (33723). Every other tag, the XMP packet and the pixels are kept. False, with tiff
// as it was, when a block cannot be read or the file cannot be written.
[[nodiscard]] bool EmbedTiffMetadata(std::vector<std::uint8_t>& tiff,
    std::span<const std::uint8_t> exif, std::span<const std::uint8_t> iptc) noexcept;

// The EXIF block of a TIFF file (file holds all of its bytes, from its header), in the form the
// other formats' readers give it: the TIFF structure Exiv2 encodes from the first directory's
// descriptive fields (Make, Model, DateTime, Artist, Copyright, Software, ImageDescription ...),
// its EXIF directory (DateTimeOriginal, LensModel ...), GPS and interoperability directories and
// the maker note; not the fields of the file's own layout (sizes, samples, compression, strips,
// colour map, orientation), nor its XMP packet, IPTC records, ICC profile or other pictures.
// Exiv2 copies only the directories it reads (at most 256 entries each) and their values. Its
// encoding leaves out, from a block over a JPEG segment's size, the unknown fields over 4 KiB and
// the known ones over 40 KiB; a block still larger than kMaxTiffFileExifBytes is dropped.
enum class TiffExifResult : std::uint8_t {
    Kept,  // exif holds the block
    None,  // the file has no such field
    Damaged,  // Exiv2 cannot read the directories
    TooLarge,
    NoMemory,
};

inline constexpr std::size_t kMaxTiffFileExifBytes = std::size_t{1} << 20;

[[nodiscard]] TiffExifResult TiffFileExif(
    std::span<const std::uint8_t> file, std::vector<std::uint8_t>& exif) noexcept;

// When the picture was taken, for naming patterns: EXIF DateTimeOriginal, else XMP
// exif:DateTimeOriginal, else xmp:CreateDate. Fields in local time as recorded.
struct CaptureTime {
    int nYear = 0;
    int nMonth = 0;
    int nDay = 0;
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
};

[[nodiscard]] std::optional<CaptureTime> ReadCaptureTime(const PictureMetadata& metadata) noexcept;

// The camera model (Exif.Image.Model, else XMP tiff:Model) without trailing blanks; empty for
// none.
[[nodiscard]] std::string ReadCameraModel(const PictureMetadata& metadata) noexcept;
