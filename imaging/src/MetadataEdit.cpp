// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/MetadataEdit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string_view>

#include <exiv2/exiv2.hpp>

namespace {

// ---- Exiv2's global state ----------------------------------------------------------------------

// Exiv2's XMP toolkit keeps global state; every call into it goes through this lock, and the
// toolkit's own namespace registrations through a second one it is given at its start.
std::mutex& XmpMutex() noexcept
{
    // Created on first use, which C++ makes safe between threads. The mutex is not recursive, so
    // code that holds it must not call DecodeXmp, which takes it too.
    static std::mutex mutex;
    return mutex;
}

// Called by the toolkit with the pointer given to XmpParser::initialize, once to lock and once to
// unlock. The mutex is recursive, so a thread that already holds it can enter again without
// blocking itself.
void LockRegistrations(void* pData, bool bLock) noexcept
{
    auto* pMutex = static_cast<std::recursive_mutex*>(pData);
    if (bLock)
        pMutex->lock();
    else
        pMutex->unlock();
}

// Once per process: Exiv2's warnings go nowhere (the results say what was dropped), and the XMP
// toolkit starts with its lock.
void StartExiv2()
{
    // Callers that arrive while another thread is inside wait until it is done. If the lambda
    // throws, the flag stays unset, the exception reaches the caller and the next call tries
    // again.
    static std::once_flag once;
    std::call_once(once, [] {
        // Static because the toolkit goes on using this address after the lambda has returned.
        static std::recursive_mutex registrations;
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(LockRegistrations, &registrations);
    });
}

// Exiv2's parsers take a 32-bit length. A plain cast would wrap, turning 0x100000010 bytes into
// 0x10; the clamp gives 0xFFFFFFFF instead.
std::uint32_t Size32(std::size_t nSize) noexcept
{
    return static_cast<std::uint32_t>(std::min<std::size_t>(nSize, 0xFFFFFFFFu));
}

// An element of an XMP structure or array below base, or base itself.
bool IsUnder(std::string_view key, std::string_view base) noexcept
{
    // The length test comes first, so that the character after base can be looked at below once
    // the sizes are known to differ.
    if (key.size() < base.size() || key.substr(0, base.size()) != base)
        return false;
    // A bare prefix is not enough: for base "Xmp.photoshop.City", the key "Xmp.photoshop.City[1]"
    // matches and "Xmp.photoshop.CityCode" does not. Testing for equal sizes first keeps the index
    // inside the view.
    return key.size() == base.size() || key[base.size()] == '[' || key[base.size()] == '/';
}

// ---- EXIF --------------------------------------------------------------------------------------

// Directories of other pictures than the one written: its thumbnail and a RAW file's previews.
bool IsOtherPictureGroup(const std::string& group) noexcept
{
    // The numbered groups are matched by their beginning (rfind at position 0), so SubImage1 and
    // SubImage2 both count. The others must match in full, which leaves the first directory,
    // "Image", alone.
    return group == "Thumbnail" || group == "Image2" || group == "Image3"
        || group.rfind("SubImage", 0) == 0 || group.rfind("SubThumb", 0) == 0;
}

// IFD0 fields that describe the old file's strips and samples; the writer makes its own.
constexpr const char* kLayoutKeys[] = {
    "Exif.Image.NewSubfileType",
    "Exif.Image.SubfileType",
    "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength",
    "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation",
    "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel",
    "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration",
    "Exif.Image.TileWidth",
    "Exif.Image.TileLength",
    "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",
    "Exif.Image.SubIFDs",
    "Exif.Image.JPEGInterchangeFormat",
    "Exif.Image.JPEGInterchangeFormatLength",
    "Exif.Image.InterColorProfile",
};

// Every entry of the key (a damaged directory may hold one twice); true when there was one.
bool EraseKey(Exiv2::ExifData& exif, const char* pszKey)
{
    bool bErased = false;
    const Exiv2::ExifKey key(pszKey);
    // Searches afresh after each erase, since the iterator just erased can no longer be used.
    for (auto it = exif.findKey(key); it != exif.end(); it = exif.findKey(key)) {
        exif.erase(it);
        bErased = true;
    }
    return bErased;
}

// The key with this one value, and no other entry of it.
template <typename Value> void SetExif(Exiv2::ExifData& exif, const char* pszKey, Value value)
{
    // Operator[] finds an entry or adds one, so erasing first leaves exactly one. The type of
    // Value decides the stored field type: 16 bits become a SHORT, 32 bits a LONG.
    EraseKey(exif, pszKey);
    exif[pszKey] = value;
}

// False when Exiv2 cannot read the block at all.
bool EditExif(std::span<const std::uint8_t> in, const MetadataEditOptions& options,
    std::vector<std::uint8_t>& out)
{
    // An empty out together with true means there is nothing to write; no input is not damage.
    out.clear();
    if (in.empty())
        return true;
    Exiv2::ExifData exif;
    Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
    // Lack of memory is passed on apart from other failures, so that EditMetadata can report it as
    // such and not as a damaged block.
    try {
        order = Exiv2::ExifParser::decode(exif, in.data(), Size32(in.size()));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
    // The parser also reports unreadable data through the byte order, without throwing.
    if (order == Exiv2::invalidByteOrder)
        return false;

    const bool bNoLocation = options.mode == MetadataMode::NoLocation;
    // The embedded thumbnail shows the picture as it was before, so it goes in every mode that
    // gets here, not just with NoLocation.
    Exiv2::ExifThumb(exif).erase();
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        // Both the fields of the GPS directory and the pointer to it in the first directory count
        // as location.
        const bool bLocation = group == "GPSInfo" || it->key() == "Exif.Image.GPSTag";
        // Erase returns the entry that follows, so the iterator is advanced by hand only when the
        // entry stays.
        if (IsOtherPictureGroup(group) || (bNoLocation && bLocation))
            it = exif.erase(it);
        else
            ++it;
    }
    for (const char* pszKey : kLayoutKeys)
        EraseKey(exif, pszKey);
    // Tested before anything is set below. A block that held only a thumbnail and layout fields
    // therefore ends as no block, not as a new one with just an orientation and a size.
    if (exif.empty())
        return true;

    const char* const pszOrientation = "Exif.Image.Orientation";
    // EraseKey must stand on the left of the ||, so that it runs whatever the option says. A
    // stored 6 with option 1 becomes 1; no stored value with option 6 gains a 6; no stored value
    // with option 1 stays without the field.
    if (EraseKey(exif, pszOrientation) || options.nOrientation != 1)
        exif[pszOrientation] = static_cast<std::uint16_t>(options.nOrientation);
    // Unless both sizes are positive, the dimensions stay as they were read.
    if (options.nWidth > 0 && options.nHeight > 0) {
        SetExif(exif, "Exif.Photo.PixelXDimension", static_cast<std::uint32_t>(options.nWidth));
        SetExif(exif, "Exif.Photo.PixelYDimension", static_cast<std::uint32_t>(options.nHeight));
    }
    if (options.colour != MetadataColour::AsRead) {
        const bool bSrgb = options.colour == MetadataColour::Srgb;
        // EXIF defines 1 as sRGB and 0xFFFF as uncalibrated, which stands here for every other
        // colour space.
        SetExif(exif, "Exif.Photo.ColorSpace", static_cast<std::uint16_t>(bSrgb ? 1 : 0xFFFF));
        // R03 marks the Adobe RGB option and would contradict a ColorSpace of sRGB, so it becomes
        // R98, the index for sRGB. The field is changed where it is found and not added otherwise.
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex"));
        if (bSrgb && it != exif.end() && it->toString().rfind("R03", 0) == 0)
            it->setValue("R98");
    }

    Exiv2::Blob blob;
    // Written in the byte order that decode found, so the block keeps the one it came with.
    Exiv2::ExifParser::encode(blob, order, exif);
    out.assign(blob.begin(), blob.end());
    return true;
}

// ---- XMP ---------------------------------------------------------------------------------------

bool IsXmpLocation(std::string_view key) noexcept
{
    // Some of these are structures or arrays; IsUnder extends each base to its elements, so
    // "Xmp.iptcExt.LocationShown[1]" is caught through its base.
    constexpr std::string_view kBases[] = {
        "Xmp.iptc.Location",
        "Xmp.iptc.CountryCode",
        "Xmp.photoshop.City",
        "Xmp.photoshop.State",
        "Xmp.photoshop.Country",
        "Xmp.iptcExt.LocationShown",
        "Xmp.iptcExt.LocationCreated",
    };
    // "Xmp.exif.GPS" is 12 characters long, so this takes in the latitude, the longitude and the
    // other GPS properties without naming them. A shorter key just compares unequal.
    if (key.substr(0, 12) == "Xmp.exif.GPS")
        return true;
    return std::any_of(std::begin(kBases), std::end(kBases),
        [key](std::string_view base) { return IsUnder(key, base); });
}

// Changes a property the packet already has and adds none, unlike SetExif, which creates its
// field. Numbers are stored as decimal text, so 0xFFFF becomes "65535".
void SetXmpWherePresent(Exiv2::XmpData& xmp, const char* pszKey, long nValue)
{
    const auto it = xmp.findKey(Exiv2::XmpKey(pszKey));
    if (it != xmp.end())
        it->setValue(std::to_string(nValue));
}

// Reads an XMP packet; false when the toolkit cannot.
bool DecodeXmp(std::span<const std::uint8_t> in, Exiv2::XmpData& xmp)
{
    // The parser wants a string; it is copied before the lock is taken, which keeps the lock
    // short.
    const std::string packet(in.begin(), in.end());
    const std::lock_guard<std::mutex> lock(XmpMutex());
    try {
        return Exiv2::XmpParser::decode(xmp, packet) == 0;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

// Follows EditExif's contract: false for an unreadable packet, true with an empty out when nothing
// is left to write. The lock is taken twice, inside DecodeXmp and again around encode, and must
// not be held across the call to DecodeXmp.
bool EditXmp(std::span<const std::uint8_t> in, const MetadataEditOptions& options,
    std::vector<std::uint8_t>& out)
{
    out.clear();
    if (in.empty())
        return true;
    Exiv2::XmpData xmp;
    if (!DecodeXmp(in, xmp))
        return false;
    if (options.mode == MetadataMode::NoLocation) {
        for (auto it = xmp.begin(); it != xmp.end();) {
            if (IsXmpLocation(it->key()))
                it = xmp.erase(it);
            else
                ++it;
        }
    }
    // Without this, a packet that held only location would be written as a wrapper around nothing.
    if (xmp.empty())
        return true;
    SetXmpWherePresent(xmp, "Xmp.tiff.Orientation", options.nOrientation);
    if (options.nWidth > 0 && options.nHeight > 0) {
        SetXmpWherePresent(xmp, "Xmp.exif.PixelXDimension", options.nWidth);
        SetXmpWherePresent(xmp, "Xmp.exif.PixelYDimension", options.nHeight);
        SetXmpWherePresent(xmp, "Xmp.tiff.ImageWidth", options.nWidth);
        SetXmpWherePresent(xmp, "Xmp.tiff.ImageLength", options.nHeight);
    }
    if (options.colour != MetadataColour::AsRead) {
        const bool bSrgb = options.colour == MetadataColour::Srgb;
        SetXmpWherePresent(xmp, "Xmp.exif.ColorSpace", bSrgb ? 1 : 0xFFFF);
        // Names the colour profile the old file had, which would contradict pixels now in sRGB.
        // For the other colour choices the name stays.
        if (bSrgb) {
            const auto it = xmp.findKey(Exiv2::XmpKey("Xmp.photoshop.ICCProfile"));
            if (it != xmp.end())
                xmp.erase(it);
        }
    }

    std::string packet;
    {
        // The inner block ends the lock before the packet is copied out.
        const std::lock_guard<std::mutex> lock(XmpMutex());
        try {
            // With its wrapper, and a single byte of padding where the toolkit's default
            // would add 2 KiB of blanks.
            if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat, 1) != 0)
                return false;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            return false;
        }
    }
    out.assign(packet.begin(), packet.end());
    return true;
}

// ---- IPTC --------------------------------------------------------------------------------------

// Reads IPTC-IIM records; false when Exiv2 cannot, or finds no record in what it was given.
bool DecodeIptc(std::span<const std::uint8_t> in, Exiv2::IptcData& iptc)
{
    try {
        // Success without a single record counts as failure, so after true the callers hold at
        // least one record. They rule out empty input before they call.
        return Exiv2::IptcParser::decode(iptc, in.data(), Size32(in.size())) == 0 && !iptc.empty();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

bool IsIptcLocation(const Exiv2::Iptcdatum& datum) noexcept
{
    // Dataset numbers have a meaning only within their record, so the record is tested before the
    // tag.
    if (datum.record() != Exiv2::IptcDataSets::application2)
        return false;
    switch (datum.tag()) {
    case Exiv2::IptcDataSets::LocationCode:
    case Exiv2::IptcDataSets::LocationName:
    case Exiv2::IptcDataSets::City:
    case Exiv2::IptcDataSets::SubLocation:
    case Exiv2::IptcDataSets::ProvinceState:
    case Exiv2::IptcDataSets::CountryCode:
    case Exiv2::IptcDataSets::CountryName:
        return true;
    default:
        return false;
    }
}

bool EditIptc(std::span<const std::uint8_t> in, const MetadataEditOptions& options,
    std::vector<std::uint8_t>& out)
{
    out.clear();
    if (in.empty())
        return true;
    Exiv2::IptcData iptc;
    if (!DecodeIptc(in, iptc))
        return false;
    // Tells whether the block must be encoded again or can pass as it came.
    bool bRemoved = false;
    if (options.mode == MetadataMode::NoLocation) {
        for (auto it = iptc.begin(); it != iptc.end();) {
            if (IsIptcLocation(*it)) {
                it = iptc.erase(it);
                bRemoved = true;
            } else {
                ++it;
            }
        }
    }
    // With nothing removed, the input bytes are copied unchanged, which spares them a round trip
    // through Exiv2's encoder. In modes other than NoLocation a readable block leaves here.
    if (!bRemoved) {
        out.assign(in.begin(), in.end());
        return true;
    }
    // Records without a value are not read back as records: only a record version is no field.
    const bool bField = std::any_of(iptc.begin(), iptc.end(), [](const Exiv2::Iptcdatum& datum) {
        // Example: from a block of a record version and a city, the city is removed and only the
        // version remains. No datum passes this test, so out stays empty and the result is true.
        return datum.size() > 0
            && !(datum.record() == Exiv2::IptcDataSets::application2
                && datum.tag() == Exiv2::IptcDataSets::RecordVersion);
    });
    if (!bField)
        return true;
    // The buffer frees its memory at the end of the scope, so the bytes are copied out before the
    // return.
    const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
    if (buf.size_ > 0)
        out.assign(buf.pData_, buf.pData_ + buf.size_);
    return true;
}

// ---- JPEG segments -----------------------------------------------------------------------------

std::vector<JpegSegment> OneSegment(
    std::uint8_t nMarker, std::string_view prefix, std::span<const std::uint8_t> body)
{
    std::vector<JpegSegment> vecSegments;
    // The limit counts prefix and body together, and a block over it is not split. The caller gets
    // an empty list for that as well as for an empty body; JpegMetadataSegments tells the two
    // apart by the input's size.
    if (body.empty() || prefix.size() + body.size() > kMaxJpegSegmentPayload)
        return vecSegments;
    JpegSegment segment;
    segment.nMarker = nMarker;
    segment.vecPayload.reserve(prefix.size() + body.size());
    segment.vecPayload.assign(prefix.begin(), prefix.end());
    segment.vecPayload.insert(segment.vecPayload.end(), body.begin(), body.end());
    vecSegments.push_back(std::move(segment));
    return vecSegments;
}

// The lengths are given because the identifiers contain NUL bytes, at which a string_view made
// from the bare literal would stop. "Exif" and its two NULs make 6.
constexpr std::string_view kExifPrefix{"Exif\0\0", 6};
constexpr std::string_view kXmpPrefix{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kPhotoshopPrefix{"Photoshop 3.0\0", 14};
constexpr std::string_view kIccPrefix{"ICC_PROFILE\0", 12};

// ---- capture time ------------------------------------------------------------------------------

bool Plausible(const CaptureTime& t) noexcept
{
    // A date of all zeros fails at the year, month and day. Second 60 is let through for leap
    // seconds.
    return t.nYear >= 1 && t.nMonth >= 1 && t.nMonth <= 12 && t.nDay >= 1 && t.nDay <= 31
        && t.nHour >= 0 && t.nHour <= 23 && t.nMinute >= 0 && t.nMinute <= 59 && t.nSecond >= 0
        && t.nSecond <= 60;
}

// "YYYY:MM:DD HH:MM:SS" as EXIF writes it.
std::optional<CaptureTime> ParseExifTime(const std::string& text) noexcept
{
    CaptureTime t;
    // All six fields are required. A date filled with blanks between its colons converts none of
    // them and is refused.
    if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &t.nYear, &t.nMonth, &t.nDay, &t.nHour,
            &t.nMinute, &t.nSecond)
        != 6)
        return std::nullopt;
    return Plausible(t) ? std::optional<CaptureTime>(t) : std::nullopt;
}

// "YYYY-MM-DD", "YYYY-MM-DDThh:mm" or "YYYY-MM-DDThh:mm:ss" with anything after, as XMP writes it.
std::optional<CaptureTime> ParseXmpTime(const std::string& text) noexcept
{
    CaptureTime t;
    // Sscanf stops at the first mismatch and returns the fields read so far: "2021-05-04" gives 3,
    // "2021-05-04T10:20+02:00" gives 5, and with ":30" after the minutes 6. The time zone is left
    // unread, so the time is the local one as written.
    const int nFields = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &t.nYear, &t.nMonth,
        &t.nDay, &t.nHour, &t.nMinute, &t.nSecond);
    // Fewer than 3 is an incomplete date and 4 an hour without minutes. Fields that were not read
    // keep the values CaptureTime starts with, and Plausible tests those too.
    if (nFields != 3 && nFields != 5 && nFields != 6)
        return std::nullopt;
    return Plausible(t) ? std::optional<CaptureTime>(t) : std::nullopt;
}

// Decodes the whole block for one field. A missing block, an invalid byte order and an absent key
// all give an empty string; exceptions go to the caller, which then turns to the XMP.
std::string ExifText(const PictureMetadata& metadata, const char* pszKey)
{
    if (metadata.vecExif.empty())
        return {};
    Exiv2::ExifData exif;
    if (Exiv2::ExifParser::decode(exif, metadata.vecExif.data(), Size32(metadata.vecExif.size()))
        == Exiv2::invalidByteOrder)
        return {};
    const auto it = exif.findKey(Exiv2::ExifKey(pszKey));
    return it == exif.end() ? std::string() : it->toString();
}

// Text in EXIF may be padded at its end: "ABC", a blank and two NULs become "ABC". Text of padding
// alone becomes empty, which ReadCameraModel takes as no model.
std::string TrimEnd(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

}  // namespace

namespace {

// ---- IPTC in XMP, metadata in TIFF -------------------------------------------------------------

std::vector<std::uint8_t> IptcIntoXmp(const PictureMetadata& metadata)
{
    // Apart from lack of memory, which is thrown on, each failure in here gives back the XMP
    // packet as it came.
    Exiv2::IptcData iptc;
    if (!DecodeIptc(metadata.vecIptc, iptc))
        return metadata.vecXmp;
    Exiv2::XmpData xmp;
    // A packet that cannot be read is returned as it is, not replaced by one made from the IPTC
    // alone.
    if (!metadata.vecXmp.empty() && !DecodeXmp(metadata.vecXmp, xmp))
        return metadata.vecXmp;
    std::string packet;
    // Taken only after DecodeXmp, which locks the same mutex and would block here. It is held to
    // the end because conversion and encoding both use the toolkit.
    const std::lock_guard<std::mutex> lock(XmpMutex());
    try {
        // The conversion writes every field it maps; the packet's own values come first.
        Exiv2::XmpData converted;
        Exiv2::copyIptcToXmp(iptc, converted);
        for (const Exiv2::Xmpdatum& datum : converted) {
            const std::string key = datum.key();
            // Cuts an array element back to its property: "Xmp.dc.subject[2]" becomes
            // "Xmp.dc.subject". Without a bracket, find returns npos and the whole key stays.
            const std::string_view property = std::string_view(key).substr(0, key.find('['));
            // The property counts as present whether the packet has it whole or as elements below
            // it. The converted value is then dropped, not merged in.
            const bool bPresent = std::any_of(xmp.begin(), xmp.end(),
                [&](const Exiv2::Xmpdatum& other) { return IsUnder(other.key(), property); });
            if (!bPresent)
                xmp.add(datum);
        }
        if (xmp.empty()
            || Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat, 1) != 0)
            return metadata.vecXmp;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return metadata.vecXmp;
    }
    return std::vector<std::uint8_t>(packet.begin(), packet.end());
}

// The first directory's tags that describe the file's layout: libtiff wrote them for the pixels
// it wrote, and an EXIF block's values for them (from another file) would be false.
bool IsLayoutTag(std::uint16_t nTag) noexcept
{
    // The numbers hold for the first directory only, so the caller tests the group first.
    // Orientation is among them, so an EXIF block's value does not replace the file's; the
    // resolution tags 0x011A and 0x011B are not, and are copied.
    switch (nTag) {
    case 0x00FE:  // NewSubfileType
    case 0x00FF:  // SubfileType
    case 0x0100:  // ImageWidth
    case 0x0101:  // ImageLength
    case 0x0102:  // BitsPerSample
    case 0x0103:  // Compression
    case 0x0106:  // PhotometricInterpretation
    case 0x0111:  // StripOffsets
    case 0x0112:  // Orientation
    case 0x0115:  // SamplesPerPixel
    case 0x0116:  // RowsPerStrip
    case 0x0117:  // StripByteCounts
    case 0x011C:  // PlanarConfiguration
    case 0x013D:  // Predictor
    case 0x0142:  // TileWidth
    case 0x0143:  // TileLength
    case 0x0144:  // TileOffsets
    case 0x0145:  // TileByteCounts
    case 0x014A:  // SubIFDs
    case 0x0152:  // ExtraSamples
    case 0x0153:  // SampleFormat
    case 0x0201:  // JPEGInterchangeFormat
    case 0x0202:  // JPEGInterchangeFormatLength
    case 0x0211:  // YCbCrCoefficients
    case 0x0212:  // YCbCrSubSampling
    case 0x0213:  // YCbCrPositioning
    case 0x02BC:  // XMLPacket
    case 0x83BB:  // IPTC
    case 0x8773:  // InterColorProfile
        return true;
    default:
        return false;
    }
}

bool EmbedInTiff(std::vector<std::uint8_t>& tiff, std::span<const std::uint8_t> exif,
    std::span<const std::uint8_t> iptc)
{
    Exiv2::ExifData exifIn;
    if (!exif.empty()) {
        try {
            (void)Exiv2::ExifParser::decode(exifIn, exif.data(), Size32(exif.size()));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            return false;
        }
    }
    Exiv2::IptcData iptcIn;
    if (!iptc.empty() && !DecodeIptc(iptc, iptcIn))
        return false;
    Exiv2::Image::AutoPtr pImage
        = Exiv2::ImageFactory::open(tiff.data(), static_cast<long>(tiff.size()));
    // The factory recognises other formats too, and the steps below are meant for TIFF only.
    if (pImage.get() == nullptr || pImage->imageType() != Exiv2::ImageType::tiff)
        return false;
    {
        // The file's XMP packet is read and written again by the toolkit: under its lock, and
        // from the packet as it is.
        const std::lock_guard<std::mutex> lock(XmpMutex());
        // Must come before the changes: writeMetadata writes what the image object holds, so
        // fields of the file that were not read first would be missing from it.
        pImage->readMetadata();
        pImage->writeXmpFromPacket(true);
        Exiv2::ExifData& exifOut = pImage->exifData();
        // Merges the block into the file's own fields: an equal key takes the block's value, and
        // the file's other fields stay.
        for (const Exiv2::Exifdatum& datum : exifIn) {
            if (datum.groupName() == "Image" && IsLayoutTag(datum.tag()))
                continue;
            exifOut[datum.key()] = datum.value();
        }
        // Without new records, the IPTC data read from the file is left in place.
        if (!iptcIn.empty())
            pImage->setIptcData(iptcIn);
        pImage->writeMetadata();
    }
    Exiv2::BasicIo& io = pImage->io();
    // Opens the written file again to read it from its start.
    if (io.open() != 0)
        return false;
    const long nSize = io.size();
    // A negative size would turn into a huge count in the cast, so it is raised to 0; the test for
    // nSize > 0 below then makes the call fail.
    std::vector<std::uint8_t> written(static_cast<std::size_t>(std::max(0L, nSize)));
    const bool bRead = nSize > 0 && io.read(written.data(), nSize) == nSize;
    io.close();
    if (!bRead)
        return false;
    // The caller's vector takes the new file only once every byte of it has been read back.
    tiff = std::move(written);
    return true;
}

// ---- A TIFF file's own EXIF fields ----------------------------------------------------------

// The fields of a TIFF file's first directory and its EXIF, GPS and interoperability
// directories that belong to its EXIF: the first directory's fields Exiv2's table of tags counts
// among the picture's other tags (Make, Model, DateTime, Artist, Copyright, Software,
// ImageDescription ...) but for the XMP packet and Photoshop's resources, which are blocks of
// their own; the three EXIF directories whole, and the camera's maker note. The fields that
// describe how the file stores its pixels (sizes, samples, compression, strips, colours, the
// orientation the reader applies) and the other pictures' directories are not EXIF's.
bool IsTiffFileExif(const Exiv2::Exifdatum& datum, const std::string& otherTags)
{
    const std::string group = datum.groupName();
    // The first directory mixes fields about the picture with fields about its storage, so it
    // alone is judged tag by tag; the groups below are taken or refused whole.
    if (group == "Image") {
        constexpr std::uint16_t kXmpPacket = 0x02BC;
        constexpr std::uint16_t kImageResources = 0x8649;
        if (datum.tag() == kXmpPacket || datum.tag() == kImageResources)
            return false;
        return Exiv2::ExifTags::sectionName(Exiv2::ExifKey(datum.key())) == otherTags;
    }
    if (group == "Photo" || group == "GPSInfo" || group == "Iop")
        return true;
    // Maker note groups are named after their cameras, so Exiv2 is asked instead of a list. Groups
    // that match nothing, such as SubImage1, end here with false.
    return Exiv2::ExifTags::isMakerGroup(group);
}

// An EXIF block is itself built as a TIFF stream, so the EXIF parser can be run over the whole
// file. The unwanted fields are then erased and the rest encoded as a block of its own.
TiffExifResult ExifOfTiffFile(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out)
{
    Exiv2::ExifData exif;
    Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
    try {
        // The first directory's XMP packet goes through the toolkit as Exiv2 decodes it.
        const std::lock_guard<std::mutex> lock(XmpMutex());
        order = Exiv2::ExifParser::decode(exif, file.data(), Size32(file.size()));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return TiffExifResult::Damaged;
    }
    if (order == Exiv2::invalidByteOrder)
        return TiffExifResult::Damaged;
    // Make serves as the sample of the section wanted, so the code does not depend on how Exiv2
    // spells that section's name.
    const std::string otherTags = Exiv2::ExifTags::sectionName(Exiv2::ExifKey("Exif.Image.Make"));
    for (auto it = exif.begin(); it != exif.end();) {
        if (IsTiffFileExif(*it, otherTags))
            ++it;
        else
            it = exif.erase(it);
    }
    if (exif.empty())
        return TiffExifResult::None;
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, exif);
    // Measures the encoded fields that were kept, not the file, so a large picture with few fields
    // still fits.
    if (blob.size() > kMaxTiffFileExifBytes)
        return TiffExifResult::TooLarge;
    out.assign(blob.begin(), blob.end());
    return out.empty() ? TiffExifResult::None : TiffExifResult::Kept;
}

}  // namespace

std::vector<std::uint8_t> IptcFromPhotoshop(std::span<const std::uint8_t> resources) noexcept
{
    std::vector<std::uint8_t> vecIptc;
    try {
        const Exiv2::byte* pAt = resources.data();
        // The length is passed as a long, which has 32 bits on Windows, so the size is held to the
        // largest value that fits.
        long nLeft = static_cast<long>(std::min<std::size_t>(resources.size(), 0x7FFFFFFF));
        const Exiv2::byte* pRecord = nullptr;
        std::uint32_t nHeader = 0;
        std::uint32_t nData = 0;
        // Goes on while another IPTC resource is found; a return other than 0 means none is left
        // or the data is malformed. The records of several resources are joined in the order they
        // stand.
        while (nLeft > 0
            && Exiv2::Photoshop::locateIptcIrb(pAt, nLeft, &pRecord, &nHeader, &nData) == 0) {
            // A resource begins with its header, so its data lies nHeader bytes after pRecord.
            const Exiv2::byte* pData = pRecord + nHeader;
            // A resource that claims more data than is left ends the search; what was gathered
            // before it is still returned.
            if (pData + nData > pAt + nLeft)
                break;
            vecIptc.insert(vecIptc.end(), pData, pData + nData);
            // The next resource starts after this one's data, padded to an even size.
            const long nUsed = static_cast<long>(pData - pAt) + nData + (nData & 1);
            // The last resource may lack its padding byte: with 25 bytes left, a header of 12 and
            // 13 bytes of data, nUsed is 26 and the minimum 25. The pointer moves before nLeft
            // changes, as both lines need the same minimum.
            pAt += std::min(nUsed, nLeft);
            nLeft -= std::min(nUsed, nLeft);
        }
        return vecIptc;
    } catch (...) {
        return {};
    }
}

std::vector<std::uint8_t> XmpWithIptc(const PictureMetadata& metadata) noexcept
{
    try {
        // Without IPTC there is nothing to merge, and the packet passes through byte for byte.
        if (metadata.vecIptc.empty())
            return metadata.vecXmp;
        StartExiv2();
        return IptcIntoXmp(metadata);
    } catch (...) {
        return {};
    }
}

bool EmbedTiffMetadata(std::vector<std::uint8_t>& tiff, std::span<const std::uint8_t> exif,
    std::span<const std::uint8_t> iptc) noexcept
{
    try {
        // Nothing to embed is a success: the file stays as it is and is not even parsed.
        if (exif.empty() && iptc.empty())
            return true;
        StartExiv2();
        return EmbedInTiff(tiff, exif, iptc);
    } catch (...) {
        return false;
    }
}

// Keeps one rule for the caller: exif holds bytes only when the result is Kept, and is empty with
// any other, exceptions included.
TiffExifResult TiffFileExif(
    std::span<const std::uint8_t> file, std::vector<std::uint8_t>& exif) noexcept
{
    exif.clear();
    try {
        StartExiv2();
        const TiffExifResult result = ExifOfTiffFile(file, exif);
        if (result != TiffExifResult::Kept)
            exif.clear();
        return result;
    } catch (const std::bad_alloc&) {
        exif.clear();
        return TiffExifResult::NoMemory;
    } catch (...) {
        exif.clear();
        return TiffExifResult::Damaged;
    }
}

// Damage is named before lack of memory when both are set. The texts are literals, so the caller
// need not free them, and the one for success is empty, not null.
const char* MetadataEditText(const MetadataEditResult& result) noexcept
{
    if (result.Damaged())
        return "metadata ignored: damaged";
    if (result.bNoMemory)
        return "metadata ignored: out of memory";
    return "";
}

MetadataEditResult EditMetadata(
    const PictureMetadata& in, const MetadataEditOptions& options, PictureMetadata& out) noexcept
{
    MetadataEditResult result;
    // Results are gathered here and reach out only at the end, so in and out may be the same
    // object. With mode None it stays empty, and out is emptied.
    PictureMetadata edited;
    if (options.mode != MetadataMode::None) {
        using Edit = bool (*)(
            std::span<const std::uint8_t>, const MetadataEditOptions&, std::vector<std::uint8_t>&);
        // Each row ties a block to its editor and its flag. The members are references, so the
        // loop writes straight into edited and result although the array is const.
        const struct {
            const std::vector<std::uint8_t>& vecIn;
            std::vector<std::uint8_t>& vecOut;
            Edit edit;
            bool& bDamaged;
        } arrBlocks[] = {
            {in.vecExif, edited.vecExif, EditExif, result.bExifDamaged},
            {in.vecXmp, edited.vecXmp, EditXmp, result.bXmpDamaged},
            {in.vecIptc, edited.vecIptc, EditIptc, result.bIptcDamaged},
        };
        try {
            StartExiv2();
        } catch (...) {
            result.bNoMemory = true;
        }
        // A damaged block does not stop the others: unreadable EXIF still lets XMP and IPTC
        // through. Lack of memory stops them all.
        for (const auto& block : arrBlocks) {
            if (result.bNoMemory)
                break;
            try {
                block.bDamaged = !block.edit(block.vecIn, options, block.vecOut);
            } catch (const std::bad_alloc&) {
                result.bNoMemory = true;
            } catch (...) {
                block.bDamaged = true;
            }
            // An editor that threw may have left part of its output behind.
            if (block.bDamaged)
                block.vecOut.clear();
        }
        // Blocks finished before memory ran out are dropped too, so the caller gets no partial
        // set.
        if (result.bNoMemory)
            edited = PictureMetadata{};
    }
    out = std::move(edited);
    return result;
}

std::vector<JpegSegment> JpegExifSegments(std::span<const std::uint8_t> exif) noexcept
{
    try {
        // EXIF and XMP share the marker 0xE1 (APP1); readers tell them apart by the prefix.
        return OneSegment(0xE1, kExifPrefix, exif);
    } catch (...) {
        return {};
    }
}

std::vector<JpegSegment> JpegXmpSegments(std::span<const std::uint8_t> xmp) noexcept
{
    try {
        return OneSegment(0xE1, kXmpPrefix, xmp);
    } catch (...) {
        return {};
    }
}

std::vector<JpegSegment> JpegIptcSegments(std::span<const std::uint8_t> iptc) noexcept
{
    try {
        if (iptc.empty())
            return {};
        StartExiv2();
        Exiv2::IptcData data;
        if (!DecodeIptc(iptc, data))
            return {};
        // JPEG files carry IPTC inside Photoshop's resource format. The null pointer and size 0
        // say there are no existing resources to merge with, so the result holds the IPTC alone.
        const Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, data);
        if (irb.size_ <= 0)
            return {};
        // OneSegment copies the bytes, so the segment does not depend on irb, which is freed on
        // return.
        return OneSegment(0xED, kPhotoshopPrefix,
            std::span<const std::uint8_t>(irb.pData_, static_cast<std::size_t>(irb.size_)));
    } catch (...) {
        return {};
    }
}

std::vector<JpegSegment> JpegIccSegments(std::span<const std::uint8_t> icc) noexcept
{
    try {
        // Each segment spends 14 bytes of its payload before the profile data: 12 for the prefix,
        // one for the part's number and one for the count.
        constexpr std::size_t kPart = kMaxJpegSegmentPayload - kIccPrefix.size() - 2;
        // Rounds up: a profile of kPart + 1 bytes gives 2 * kPart / kPart = 2 parts, the second
        // with a single byte. Number and count are one byte each, so more than 255 parts cannot be
        // written.
        const std::size_t nParts = (icc.size() + kPart - 1) / kPart;
        if (nParts == 0 || nParts > 255)
            return {};
        std::vector<JpegSegment> vecSegments(nParts);
        for (std::size_t i = 0; i < nParts; ++i) {
            const std::span<const std::uint8_t> part
                = icc.subspan(i * kPart, std::min(kPart, icc.size() - i * kPart));
            std::vector<std::uint8_t>& vecPayload = vecSegments[i].vecPayload;
            vecSegments[i].nMarker = 0xE2;
            vecPayload.reserve(kIccPrefix.size() + 2 + part.size());
            vecPayload.assign(kIccPrefix.begin(), kIccPrefix.end());
            // The ICC format counts parts from 1, so the last one's number equals the count.
            vecPayload.push_back(static_cast<std::uint8_t>(i + 1));
            vecPayload.push_back(static_cast<std::uint8_t>(nParts));
            vecPayload.insert(vecPayload.end(), part.begin(), part.end());
        }
        return vecSegments;
    } catch (...) {
        return {};
    }
}

std::vector<JpegSegment> JpegMetadataSegments(
    const PictureMetadata& metadata, std::span<const std::uint8_t> icc, bool* pbLeftOut) noexcept
{
    bool bLeftOut = false;
    std::vector<JpegSegment> vecAll;
    // The input's size separates a block that was not there from one that gave no segments because
    // it was too large or failed; only the second counts as left out.
    const auto Add = [&](std::size_t nInput, std::vector<JpegSegment> vecSegments) {
        if (nInput == 0)
            return;
        if (vecSegments.empty()) {
            bLeftOut = true;
            return;
        }
        // A failed insert is noted like any other block left out, and the blocks after it are
        // still tried.
        try {
            vecAll.insert(vecAll.end(), std::make_move_iterator(vecSegments.begin()),
                std::make_move_iterator(vecSegments.end()));
        } catch (...) {
            bLeftOut = true;
        }
    };
    Add(metadata.vecExif.size(), JpegExifSegments(metadata.vecExif));
    Add(metadata.vecXmp.size(), JpegXmpSegments(metadata.vecXmp));
    Add(icc.size(), JpegIccSegments(icc));
    Add(metadata.vecIptc.size(), JpegIptcSegments(metadata.vecIptc));
    if (pbLeftOut)
        *pbLeftOut = bLeftOut;
    return vecAll;
}

std::optional<CaptureTime> ReadCaptureTime(const PictureMetadata& metadata) noexcept
{
    try {
        StartExiv2();
        // The inner try keeps a damaged EXIF block from ending the search. Lack of memory is
        // thrown on to the outer handler, which returns no time.
        try {
            if (auto t = ParseExifTime(ExifText(metadata, "Exif.Photo.DateTimeOriginal")))
                return t;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {  // damaged EXIF: the XMP may still say
        }
        Exiv2::XmpData xmp;
        if (metadata.vecXmp.empty() || !DecodeXmp(metadata.vecXmp, xmp))
            return std::nullopt;
        // In order of preference: the time the picture was taken, then the time its file was
        // created. A text that does not parse leads on to the next key.
        for (const char* pszKey : {"Xmp.exif.DateTimeOriginal", "Xmp.xmp.CreateDate"}) {
            const auto it = xmp.findKey(Exiv2::XmpKey(pszKey));
            if (it == xmp.end())
                continue;
            if (auto t = ParseXmpTime(it->toString()))
                return t;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::string ReadCameraModel(const PictureMetadata& metadata) noexcept
{
    try {
        StartExiv2();
        try {
            // Trimmed before the test, so a model of blanks alone counts as missing and the XMP is
            // asked.
            std::string model = TrimEnd(ExifText(metadata, "Exif.Image.Model"));
            if (!model.empty())
                return model;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
        }
        Exiv2::XmpData xmp;
        if (metadata.vecXmp.empty() || !DecodeXmp(metadata.vecXmp, xmp))
            return {};
        const auto it = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Model"));
        return it == xmp.end() ? std::string() : TrimEnd(it->toString());
    } catch (...) {
        return {};
    }
}
