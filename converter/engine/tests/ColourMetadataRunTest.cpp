// SPDX-License-Identifier: GPL-3.0-or-later
// Colours and metadata through a whole run: pictures tagged with profiles LittleCMS builds here
// and with metadata Exiv2 writes here, converted, and their outputs read back with both.

#include <algorithm>
#include <array>
#include <cstdint>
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
#include <lcms2.h>
#include <unistd.h>

#include "CmykFixture.h"
#include "EngineFixtures.h"
#include "FakeHost.h"
#include "converter/ConvertEngine.h"
#include "gallery/Gallery.h"
#include "imaging/PictureFormats.h"
#include "imaging/PictureLoad.h"

namespace {

// CIE xy chromaticities of the white point and of the red, green and blue primaries.
struct Primaries {
    double wx, wy, rx, ry, gx, gy, bx, by;
};
// Both sets share the D65 white, so a conversion to sRGB changes colours through the primaries and
// curves and not through a different white.
constexpr Primaries kP3 = {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
constexpr Primaries kAdobe = {0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};

// An RGB profile of the primaries whose three curves are pCurves (taken).
std::vector<std::uint8_t> RgbProfile(const Primaries& p, std::array<cmsToneCurve*, 3> curves)
{
    const cmsCIExyY white = {p.wx, p.wy, 1.0};
    const cmsCIExyYTRIPLE primaries = {{p.rx, p.ry, 1.0}, {p.gx, p.gy, 1.0}, {p.bx, p.by, 1.0}};
    const ProfilePtr pProfile(cmsCreateRGBProfile(&white, &primaries, curves.data()));
    // The profile keeps its own copies, so the curves can go before it is saved. Each entry must
    // be a curve of its own: one pointer passed three times would be freed three times.
    for (cmsToneCurve* pCurve : curves)
        cmsFreeToneCurve(pCurve);
    return SaveProfile(pProfile.get());
}

cmsToneCurve* SrgbCurve()
{
    // Parametric type 4 takes g, a, b, c and d: ((x + 0.055) / 1.055)^2.4 from d = 0.04045 up, and
    // x / 12.92 below it.
    const cmsFloat64Number arr[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, arr);
}

std::vector<std::uint8_t> DisplayP3()
{
    return RgbProfile(kP3, {SrgbCurve(), SrgbCurve(), SrgbCurve()});
}

std::vector<std::uint8_t> AdobeRgb()
{
    // 563 / 256 is 2.19921875, a gamma that the 8.8 fixed-point number of an ICC curve holds
    // exactly.
    return RgbProfile(kAdobe,
        {cmsBuildGamma(nullptr, 563.0 / 256.0), cmsBuildGamma(nullptr, 563.0 / 256.0),
            cmsBuildGamma(nullptr, 563.0 / 256.0)});
}

// A profile over 64 KiB: three different tabulated curves of 12000 entries each, so that a JPEG
// file needs several APP2 segments for it.
std::vector<std::uint8_t> LargeProfile()
{
    // Three tables of 12000 two-byte entries make 72000 bytes, past 64 KiB. Subtracting the
    // channel number makes the curves differ, so they cannot be stored as one shared table. Entry
    // 0 is left at 0 because 0 - 1 would wrap to 65535; entry 1 is 65535 / 11999 = 5, which has
    // room for the largest channel number, 2.
    std::array<cmsToneCurve*, 3> curves{};
    for (std::size_t c = 0; c < curves.size(); ++c) {
        std::vector<cmsUInt16Number> table(12000);
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i]
                = static_cast<cmsUInt16Number>(i * 65535 / (table.size() - 1) - (i > 0 ? c : 0));
        curves[c] = cmsBuildTabulatedToneCurve16(
            nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    }
    std::vector<std::uint8_t> bytes = RgbProfile(kAdobe, curves);
    EXPECT_GT(bytes.size(), 65536U);
    return bytes;
}

// A 40 x 24 picture with colours across the gamut, written by the table's writer of format with
// its profile and metadata.
bool WriteTagged(const std::string& strPath, PictureFormat format, const WriteOptions& options)
{
    const std::unique_ptr<Picture> pPicture = Picture::Create({40, 24, Channels::Rgb, 8});
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) {
            std::uint8_t* p = pPicture->Row(y) + 3 * x;
            // Red and green stay in range, up to 39 * 6 = 234 and down to 255 - 23 * 10 = 25; blue
            // reaches 4485 and is wrapped on purpose. The pixels depend on the position alone, so
            // two files written with the same format and options differ only in their tags.
            p[0] = static_cast<std::uint8_t>(x * 6);
            p[1] = static_cast<std::uint8_t>(255 - y * 10);
            p[2] = static_cast<std::uint8_t>((x * y * 5) % 256);
        }
    const int nFd = ::open(strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFd < 0)
        return false;
    // The writer is called directly, not through a run, so the profile and metadata in options
    // reach it as the test set them, damaged ones included.
    const FailReason reason = FormatOf(format).Write(*pPicture, options, nFd);
    // The close comes first in the condition so that the descriptor is released after a failed
    // write too; an error reported by the close also counts as a failure.
    return ::close(nFd) == 0 && reason == FailReason::None;
}

std::unique_ptr<Picture> Load(const std::string& strPath)
{
    // The expectation does not stop the test, so callers check the returned pointer before they
    // use it.
    PictureLoad load = LoadPictureFile(strPath.c_str(), PictureLoadOptions());
    EXPECT_EQ(load.reason, FailReason::None) << strPath;
    return std::move(load.pPicture);
}

// Base of the tests here: a test writes tagged sources into In(), converts the folder with Run,
// and reads the results from Out(). Settings gives the common starting point, on which a test
// changes just what it is about.
class ColourMetadataRunTest : public InOutFolderTest {
protected:
    ConvertSettings Settings() const
    {
        ConvertSettings settings;
        settings.strInputFolder = In();
        settings.strOutputFolder = Out();
        settings.vecTemplateFolders.clear();
        // At 100 percent the output keeps the source's 40 x 24 pixels, so the two can be compared
        // pixel by pixel. Colour and metadata stay at their defaults, which several tests rely on:
        // convert to sRGB, and leave out the location.
        settings.nPercent = 100;
        settings.format = OutputFormat::Of(PictureFormat::Png);
        return settings;
    }
    int Run(const ConvertSettings& settings)
    {
        GalleryState gallery;
        // A fresh host for each run, so that m_vecReports holds the reports of the last run alone
        // when a test runs twice.
        m_host = CFakeHost();
        return RunConversion(settings, nullptr, gallery, m_host);
    }
    CFakeHost m_host;
};

// Holds the function and not its bytes, so the profile is built when the test runs and not while
// the table is initialised.
struct ConvertCase {
    const char* pszName;
    std::function<std::vector<std::uint8_t>()> profile;
};
// GoogleTest finds this overload by the argument's type and shows the case's name in place of the
// object's raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

// A class apart from its base because a TEST_P fixture needs a parameter, which the TEST_F tests
// on the base do not have.
class ColourConvertRunTest : public ColourMetadataRunTest,
                             public testing::WithParamInterface<ConvertCase> {};

// A JPEG photo tagged with a wide-gamut profile comes out as LittleCMS's own transform of its
// decoded pixels into sRGB, within one step, and untagged.
TEST_P(ColourConvertRunTest, TaggedJpegEqualsLittleCmsTransform)
{
    WriteOptions tagged;
    tagged.nQuality = 95;
    tagged.profile.vecIcc = GetParam().profile();
    ASSERT_TRUE(WriteTagged(In("wide.jpg"), PictureFormat::Jpeg, tagged));

    ASSERT_EQ(Run(Settings()), 0);

    // The reference starts from the decoded JPEG and not from the pixels WriteTagged drew: JPEG is
    // lossy, and its own error would otherwise count against the colour conversion.
    const std::unique_ptr<Picture> pSource = Load(In("wide.jpg"));
    const std::unique_ptr<Picture> pOutput = Load(Out("wide.png"));
    ASSERT_TRUE(pSource && pOutput);
    EXPECT_TRUE(pOutput->profile.vecIcc.empty());
    const ProfilePtr pFrom(cmsOpenProfileFromMem(
        tagged.profile.vecIcc.data(), static_cast<cmsUInt32Number>(tagged.profile.vecIcc.size())));
    const ProfilePtr pSrgb(cmsCreate_sRGBProfile());
    // Perceptual where the profile supports it as an input, relative colorimetric otherwise, so
    // that the reference is never built with an intent the profile lacks.
    const cmsUInt32Number nIntent
        = cmsIsIntentSupported(pFrom.get(), INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT)
        ? INTENT_PERCEPTUAL
        : INTENT_RELATIVE_COLORIMETRIC;
    const std::unique_ptr<void, decltype(&cmsDeleteTransform)> pTransform(
        cmsCreateTransform(pFrom.get(), TYPE_RGB_8, pSrgb.get(), TYPE_RGB_8, nIntent, 0),
        cmsDeleteTransform);
    ASSERT_NE(pTransform, nullptr);
    // The largest difference in any channel of any pixel. One step is allowed for rounding: 100
    // against 101 passes, 100 against 102 fails.
    int nWorst = 0;
    std::vector<std::uint8_t> expected(3 * 40);
    for (int y = 0; y < 24; ++y) {
        // One row at a time: expected has room for 40 pixels of three bytes and is overwritten for
        // the next row.
        cmsDoTransform(pTransform.get(), pSource->Row(y), expected.data(), 40);
        for (std::size_t i = 0; i < expected.size(); ++i)
            nWorst = std::max(nWorst, std::abs(int{expected[i]} - int{pOutput->Row(y)[i]}));
    }
    EXPECT_LE(nWorst, 1);
    // It was converted at all: the source's pixels are not the output's.
    EXPECT_NE(std::memcmp(pSource->Row(12), pOutput->Row(12), 3 * 40), 0);
}

const ConvertCase kConvertCases[] = {
    {"DisplayP3", DisplayP3},
    {"AdobeRgb", AdobeRgb},
};
// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Profiles, ColourConvertRunTest, testing::ValuesIn(kConvertCases),
    [](const testing::TestParamInfo<ConvertCase>& tpi) { return std::string(tpi.param.pszName); });

// A format with the name that a run gives the output of large.png in it; TIFF, for one, ends in
// .tif.
struct KeepCase {
    const char* pszName;
    PictureFormat output;
    const char* pszOutput;
};
void PrintTo(const KeepCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ColourKeepRunTest : public ColourMetadataRunTest,
                          public testing::WithParamInterface<KeepCase> {};

// With the colours kept, every format that carries a profile carries the source's bytes exactly,
// a JPEG file over as many APP2 segments as the large profile needs.
TEST_P(ColourKeepRunTest, TheProfileBytesComeBackExactly)
{
    const KeepCase& c = GetParam();
    WriteOptions tagged;
    // The source is a PNG, which stores a profile in a single chunk, so splitting it over segments
    // is left to the JPEG output alone.
    tagged.profile.vecIcc = LargeProfile();
    ASSERT_TRUE(WriteTagged(In("large.png"), PictureFormat::Png, tagged));
    ConvertSettings settings = Settings();
    settings.format = OutputFormat::Of(c.output);
    settings.colour = ConvertSettings::Colour::Keep;

    ASSERT_EQ(Run(settings), 0);

    const std::unique_ptr<Picture> pOutput = Load(Out(c.pszOutput));
    ASSERT_TRUE(pOutput);
    EXPECT_EQ(pOutput->profile.vecIcc, tagged.profile.vecIcc);
    // A JPEG segment states its length in 16 bits, so it cannot hold the more than 65536 bytes of
    // this profile. Each APP2 segment with a part of it begins with the text ICC_PROFILE, and
    // counting that text counts the segments.
    if (c.output == PictureFormat::Jpeg) {
        const std::string strBytes = ReadBytes(Out(c.pszOutput));
        std::size_t nSegments = 0;
        // The search goes on one byte past the last hit; from the hit itself it would find the
        // same one for ever.
        for (std::size_t n = strBytes.find("ICC_PROFILE"); n != std::string::npos;
             n = strBytes.find("ICC_PROFILE", n + 1))
            ++nSegments;
        EXPECT_GE(nSegments, 2U);
    }
    // Converted by default, the same source carries none.
    ASSERT_EQ(Run(Settings()), 0);
    // In the PNG case the first run wrote this same name with the profile in it, so the check also
    // needs the second run to replace an existing output.
    const std::unique_ptr<Picture> pConverted = Load(Out("large.png"));
    ASSERT_TRUE(pConverted);
    EXPECT_TRUE(pConverted->profile.vecIcc.empty());
}

const KeepCase kKeepCases[] = {
    {"Jpeg", PictureFormat::Jpeg, "large.jpg"},
    {"Png", PictureFormat::Png, "large.png"},
    {"WebP", PictureFormat::WebP, "large.webp"},
    {"Tiff", PictureFormat::Tiff, "large.tif"},
};
INSTANTIATE_TEST_SUITE_P(Formats, ColourKeepRunTest, testing::ValuesIn(kKeepCases),
    [](const testing::TestParamInfo<KeepCase>& tpi) { return std::string(tpi.param.pszName); });

// A damaged profile never fails a picture: it is converted without it, and the run says so.
TEST_F(ColourMetadataRunTest, DamagedProfileIsNotedNotFailed)
{
    WriteOptions tagged;
    // Longer than the 128 bytes of an ICC header, but with one value throughout, so the signature
    // that a profile must have is missing.
    tagged.profile.vecIcc.assign(300, 0x5A);
    ASSERT_TRUE(WriteTagged(In("odd.jpg"), PictureFormat::Jpeg, tagged));
    // The same pixels and quality without a profile. Both files decode alike, so any difference
    // between the outputs would come from the damaged profile.
    WriteOptions plain;
    ASSERT_TRUE(WriteTagged(In("plain.jpg"), PictureFormat::Jpeg, plain));

    ASSERT_EQ(Run(Settings()), 0);

    // The reports follow the file names: odd.jpg is the first and plain.jpg the second. Renaming a
    // source can swap the two.
    ASSERT_EQ(m_host.m_vecReports.size(), 2U);
    EXPECT_NE(m_host.m_vecReports[0].find("colour profile ignored: damaged"), std::string::npos)
        << m_host.m_vecReports[0];
    // Looks for the shorter word, so that a note about anything ignored fails the test, whatever
    // its reason.
    EXPECT_EQ(m_host.m_vecReports[1].find("ignored"), std::string::npos) << m_host.m_vecReports[1];
    const std::unique_ptr<Picture> pOdd = Load(Out("odd.png"));
    const std::unique_ptr<Picture> pPlain = Load(Out("plain.png"));
    ASSERT_TRUE(pOdd && pPlain);
    EXPECT_EQ(std::memcmp(pOdd->Row(5), pPlain->Row(5), 3 * 40), 0) << "taken as untagged";
}

// ---- CMYK ----

struct CmykRunCase {
    const char* pszName;
    ConvertSettings::Colour colour;
    PictureFormat output;
    // The extension with its dot, added to "a" and "b", the names of the two sources.
    const char* pszOutput;
};
void PrintTo(const CmykRunCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class CmykRunTest : public ColourMetadataRunTest,
                    public testing::WithParamInterface<CmykRunCase> {};

// A CMYK JPEG is written as sRGB through its own profile whether the colours are converted or
// kept (no writer keeps CMYK), and the output carries no profile; one whose profile is damaged
// is written by the plain formula, with a note.
TEST_P(CmykRunTest, ThroughItsProfileWithoutCarryingIt)
{
    const CmykRunCase& c = GetParam();
    constexpr int kSide = 16;
    std::vector<std::uint8_t> inks(std::size_t{kSide} * kSide * 4);
    // Flat patches of 8 x 4 pixels: the first term steps every four rows, the second sets the four
    // inks apart, the third raises the right half. The sum may pass 255 and wraps: the last byte,
    // i = 1023, gives 180 + 90 + 90 = 360, stored as 104.
    for (std::size_t i = 0; i < inks.size(); ++i)
        inks[i]
            = static_cast<std::uint8_t>((i / 4 / 64) * 60 + (i % 4) * 30 + (i / 4 % 16 / 8) * 90);
    const std::vector<std::uint8_t> icc = CmykProfile();
    std::vector<std::uint8_t> damaged = icc;
    // The first third alone: the header still states the full size, which the bytes no longer
    // reach.
    damaged.resize(damaged.size() / 3);
    // Both files hold the same inks and differ in the profile alone. As a.jpg and b.jpg they also
    // fix the order of the reports checked below.
    const std::vector<std::uint8_t> good = CmykJpeg(kSide, kSide, inks, false, icc);
    const std::vector<std::uint8_t> cut = CmykJpeg(kSide, kSide, inks, false, damaged);
    ASSERT_TRUE(WriteFileBytes(In("a.jpg"), good));
    ASSERT_TRUE(WriteFileBytes(In("b.jpg"), cut));
    ConvertSettings settings = Settings();
    settings.colour = c.colour;
    settings.format = OutputFormat::Of(c.output);

    ASSERT_EQ(Run(settings), 0);

    ASSERT_EQ(m_host.m_vecReports.size(), 2U);
    EXPECT_EQ(m_host.m_vecReports[0].find("ignored"), std::string::npos) << m_host.m_vecReports[0];
    EXPECT_NE(m_host.m_vecReports[1].find("colour profile ignored: damaged"), std::string::npos)
        << m_host.m_vecReports[1];
    const std::unique_ptr<Picture> pGood = Load(Out(std::string("a") + c.pszOutput));
    const std::unique_ptr<Picture> pCut = Load(Out(std::string("b") + c.pszOutput));
    ASSERT_TRUE(pGood && pCut);
    EXPECT_TRUE(pGood->profile.vecIcc.empty());
    EXPECT_TRUE(pCut->profile.vecIcc.empty());
    // The rows are copied into packed buffers of three bytes a pixel, the layout of the reference
    // and of the plain formula's result.
    std::vector<std::uint8_t> rgbGood;
    std::vector<std::uint8_t> rgbCut;
    for (int y = 0; y < kSide; ++y) {
        rgbGood.insert(rgbGood.end(), pGood->Row(y), pGood->Row(y) + 3 * kSide);
        rgbCut.insert(rgbCut.end(), pCut->Row(y), pCut->Row(y) + 3 * kSide);
    }
    // The inks as they come out of the JPEG, since its compression changes them a little. They
    // serve for both outputs, because the two sources carry the same picture.
    const std::vector<std::uint8_t> decoded = DecodedInks(good);
    // The profile's result is held to a colour difference of at most 1.0 at the worst pixel, not
    // to equal bytes, which leaves room for rounding.
    EXPECT_LE(WorstDeltaE(rgbGood, CmykReference(icc, decoded)), 1.0);
    std::vector<std::uint8_t> plain;
    // The plain formula multiplies what black and the ink each let through, with 0 as no ink, and
    // the division cuts off the fraction. Ink 30 with black 90 gives 165 * 225 / 255 = 145; no ink
    // at all gives 255, white.
    for (std::size_t i = 0; i < decoded.size(); i += 4)
        for (int ch = 0; ch < 3; ++ch)
            plain.push_back(
                static_cast<std::uint8_t>((255 - decoded[i + 3]) * (255 - decoded[i + ch]) / 255));
    // Compared byte for byte, so the output formats of the cases must be lossless.
    EXPECT_EQ(rgbCut, plain);
}

const CmykRunCase kCmykRunCases[] = {
    {"ConvertPng", ConvertSettings::Colour::Convert, PictureFormat::Png, ".png"},
    {"KeepPng", ConvertSettings::Colour::Keep, PictureFormat::Png, ".png"},
    {"KeepTiff", ConvertSettings::Colour::Keep, PictureFormat::Tiff, ".tif"},
};
INSTANTIATE_TEST_SUITE_P(Cases, CmykRunTest, testing::ValuesIn(kCmykRunCases),
    [](const testing::TestParamInfo<CmykRunCase>& tpi) { return std::string(tpi.param.pszName); });

// ---- metadata ----

std::vector<std::uint8_t> CameraExif()
{
    // Fields of three kinds: those that must survive (make, model, artist, date, lens), the
    // position, which depends on the metadata mode, and those the run must correct or drop (pixel
    // size and thumbnail).
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = std::string("Maker");
    exif["Exif.Image.Model"] = std::string("Model 7");
    exif["Exif.Image.Artist"] = std::string("A. Person");
    exif["Exif.Image.Copyright"] = std::string("(c) A. Person");
    exif["Exif.Photo.DateTimeOriginal"] = std::string("2024:06:01 10:20:30");
    exif["Exif.Photo.LensModel"] = std::string("Lens 50mm");
    exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
    Exiv2::URationalValue latitude;
    // Degrees, minutes and seconds as three fractions: 35 degrees 40 minutes 0 seconds, north by
    // the reference above.
    latitude.read("35/1 40/1 0/1");
    exif["Exif.GPSInfo.GPSLatitude"] = latitude;
    // Untrue of the 40 x 24 picture on purpose: if these numbers turn up in an output, the run
    // copied the fields without correcting them.
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t{6000};
    exif["Exif.Photo.PixelYDimension"] = std::uint32_t{4000};
    // Read from the current folder, so a test must write thumb.jpg there before it calls this
    // function.
    const std::string strThumbnail = ReadBytes("thumb.jpg");
    const std::vector<std::uint8_t> thumbnail(strThumbnail.begin(), strThumbnail.end());
    Exiv2::ExifThumb(exif).setJpegThumbnail(
        reinterpret_cast<const Exiv2::byte*>(thumbnail.data()), thumbnail.size());
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return blob;
}

std::vector<std::uint8_t> CameraXmp()
{
    Exiv2::XmpData xmp;
    // The rating says nothing of the place and must stay; the city is location and goes with the
    // GPS fields.
    xmp["Xmp.xmp.Rating"] = std::string("4");
    xmp["Xmp.photoshop.City"] = std::string("Tokyo");
    std::string packet;
    EXPECT_EQ(Exiv2::XmpParser::encode(packet, xmp), 0);
    return {packet.begin(), packet.end()};
}

// The fields of CameraExif and CameraXmp as an output of 20 x 12 pixels must carry them: the
// camera's, made true of the new file, with where the picture was taken only when bLocation.
void ExpectCameraFields(Exiv2::Image& image, bool bLocation)
{
    const Exiv2::ExifData& exif = image.exifData();
    // A missing field reads as an empty string, so it fails its comparison with a plain message
    // and the end iterator is never dereferenced.
    const auto Text = [&exif](const char* pszKey) {
        const auto it = exif.findKey(Exiv2::ExifKey(pszKey));
        return it == exif.end() ? std::string() : it->toString();
    };
    EXPECT_EQ(Text("Exif.Photo.DateTimeOriginal"), "2024:06:01 10:20:30");
    EXPECT_EQ(Text("Exif.Image.Make"), "Maker");
    EXPECT_EQ(Text("Exif.Image.Model"), "Model 7");
    EXPECT_EQ(Text("Exif.Photo.LensModel"), "Lens 50mm");
    EXPECT_EQ(Text("Exif.Image.Artist"), "A. Person");
    EXPECT_EQ(Text("Exif.Image.Copyright"), "(c) A. Person");
    // Half of the source's 40 x 24, so the caller must have converted at 50 percent.
    EXPECT_EQ(Text("Exif.Photo.PixelXDimension"), "20");
    EXPECT_EQ(Text("Exif.Photo.PixelYDimension"), "12");
    // A missing orientation means the same as 1, upright, so both are accepted.
    const std::string strOrientation = Text("Exif.Image.Orientation");
    EXPECT_TRUE(strOrientation.empty() || strOrientation == "1") << strOrientation;
    EXPECT_EQ(Exiv2::ExifThumbC(exif).copy().size_, 0);
    // Checked in both directions: the position must be there when bLocation is true and gone when
    // it is false.
    EXPECT_EQ(!Text("Exif.GPSInfo.GPSLatitude").empty(), bLocation);
    const Exiv2::XmpData& xmp = image.xmpData();
    const auto rating = xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
    // A fatal failure here leaves this function but not the test, which is why callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(rating, xmp.end());
    EXPECT_EQ(rating->toString(), "4");
    EXPECT_EQ(xmp.findKey(Exiv2::XmpKey("Xmp.photoshop.City")) != xmp.end(), bLocation);
}

// A mode with what is expected of it: bLocation tells whether the GPS position and the city must
// still be in the output.
struct MetadataCase {
    const char* pszName;
    MetadataMode mode;
    bool bLocation;
};
void PrintTo(const MetadataCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class MetadataRunTest : public ColourMetadataRunTest,
                        public testing::WithParamInterface<MetadataCase> {};

// The camera's fields are kept and made true of the new file: the new size, orientation 1, no
// thumbnail; where it was taken goes by default and stays with all.
TEST_P(MetadataRunTest, CameraFieldsAreKeptAndMadeTrue)
{
    const MetadataCase& c = GetParam();
    WriteOptions thumb;
    ASSERT_TRUE(WriteTagged("thumb.jpg", PictureFormat::Jpeg, thumb));
    WriteOptions tagged;
    tagged.metadata.vecExif = CameraExif();
    tagged.metadata.vecXmp = CameraXmp();
    ASSERT_TRUE(WriteTagged(In("camera.jpg"), PictureFormat::Jpeg, tagged));
    ConvertSettings settings = Settings();
    settings.format = OutputFormat::Of(PictureFormat::Jpeg);
    // The size has to change, or an output with the source's size left in its fields could not be
    // told from a corrected one.
    settings.nPercent = 50;
    settings.metadata = c.mode;

    ASSERT_EQ(Run(settings), 0);

    // Read back with Exiv2 itself and not with Load, so the check does not depend on the reader
    // that the run uses. Opening does not read the fields; readMetadata does.
    const auto pImage = Exiv2::ImageFactory::open(Out("camera.jpg"));
    pImage->readMetadata();
    ASSERT_NO_FATAL_FAILURE(ExpectCameraFields(*pImage, c.bLocation));
}

// None has no case here, because ExpectCameraFields wants the camera's fields in the output; the
// tests that compare whole files cover it.
const MetadataCase kMetadataCases[] = {
    {"NoLocation", MetadataMode::NoLocation, false},
    {"All", MetadataMode::All, true},
};
INSTANTIATE_TEST_SUITE_P(Modes, MetadataRunTest, testing::ValuesIn(kMetadataCases),
    [](const testing::TestParamInfo<MetadataCase>& tpi) { return std::string(tpi.param.pszName); });

std::vector<std::uint8_t> CameraIptc()
{
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Byline"] = std::string("A. Person");
    iptc["Iptc.Application2.Copyright"] = std::string("(c) A. Person");
    iptc["Iptc.Application2.Keywords"] = std::string("holiday");
    iptc["Iptc.Application2.City"] = std::string("Tokyo");
    const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
    // The bytes are copied out while buf still owns them, as it frees them on return.
    return {buf.pData_, buf.pData_ + buf.size_};
}

struct FormatMetadataCase {
    const char* pszName;
    PictureFormat output;
    // Without the dot, unlike in CmykRunCase; the test adds it to "camera.".
    const char* pszExtension;
};
void PrintTo(const FormatMetadataCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class FormatMetadataRunTest : public ColourMetadataRunTest,
                              public testing::WithParamInterface<FormatMetadataCase> {};

// Every format glaro writes carries the camera's fields. TIFF carries the EXIF fields in its own
// directories and the IPTC records in its IPTC tag, with its pixels as without them; the formats
// without a place for IPTC carry its fields in their XMP. Where the picture was taken goes, as
// by default everywhere.
TEST_P(FormatMetadataRunTest, CameraFieldsAndIptcInEachFormat)
{
    const FormatMetadataCase& c = GetParam();
    WriteOptions thumb;
    ASSERT_TRUE(WriteTagged("thumb.jpg", PictureFormat::Jpeg, thumb));
    WriteOptions tagged;
    tagged.metadata.vecExif = CameraExif();
    tagged.metadata.vecXmp = CameraXmp();
    tagged.metadata.vecIptc = CameraIptc();
    ASSERT_TRUE(WriteTagged(In("camera.jpg"), PictureFormat::Jpeg, tagged));
    ConvertSettings settings = Settings();
    settings.format = OutputFormat::Of(c.output);
    settings.nPercent = 50;

    ASSERT_EQ(Run(settings), 0);

    const std::string strOut = Out(std::string("camera.") + c.pszExtension);
    const std::unique_ptr<Picture> pOutput = Load(strOut);
    ASSERT_TRUE(pOutput);
    // Filled in one of two ways below, by Exiv2 from a TIFF or from the packet that Load returned,
    // so that the checks after the branch serve every format. XmpText holds a reference and sees
    // what is put in later.
    Exiv2::XmpData xmp;
    const auto XmpText = [&xmp](const char* pszKey) {
        const auto it = xmp.findKey(Exiv2::XmpKey(pszKey));
        return it == xmp.end() ? std::string() : it->toString();
    };
    if (c.output == PictureFormat::Tiff) {
        const auto pImage = Exiv2::ImageFactory::open(strOut);
        pImage->readMetadata();
        const Exiv2::ExifData& exif = pImage->exifData();
        const auto Text = [&exif](const char* pszKey) {
            const auto it = exif.findKey(Exiv2::ExifKey(pszKey));
            return it == exif.end() ? std::string() : it->toString();
        };
        EXPECT_EQ(Text("Exif.Photo.DateTimeOriginal"), "2024:06:01 10:20:30");
        EXPECT_EQ(Text("Exif.Image.Make"), "Maker");
        EXPECT_EQ(Text("Exif.Image.Model"), "Model 7");
        EXPECT_EQ(Text("Exif.Photo.LensModel"), "Lens 50mm");
        EXPECT_EQ(Text("Exif.Image.Copyright"), "(c) A. Person");
        EXPECT_EQ(Text("Exif.Photo.PixelXDimension"), "20");
        EXPECT_EQ(Text("Exif.Image.ImageWidth"), "20");
        // Stricter than ExpectCameraFields: the tag must be there and be 1.
        EXPECT_EQ(Text("Exif.Image.Orientation"), "1");
        EXPECT_TRUE(Text("Exif.GPSInfo.GPSLatitude").empty());
        const Exiv2::IptcData& iptc = pImage->iptcData();
        const auto byline = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Byline"));
        ASSERT_NE(byline, iptc.end());
        EXPECT_EQ(byline->toString(), "A. Person");
        EXPECT_EQ(iptc.findKey(Exiv2::IptcKey("Iptc.Application2.City")), iptc.end());
        xmp = pImage->xmpData();
        // The pixels are those of the same picture written without metadata.
        ASSERT_TRUE(WriteTagged(In("plain.jpg"), PictureFormat::Jpeg, WriteOptions()));
        // With the tagged source gone the second run converts plain.jpg alone. The first run's
        // result is already in memory as pOutput.
        ASSERT_EQ(::unlink(In("camera.jpg").c_str()), 0);
        ASSERT_EQ(Run(settings), 0);
        const std::unique_ptr<Picture> pPlain = Load(Out("plain.tif"));
        ASSERT_TRUE(pPlain);
        // Must come before the comparison of bytes: std::equal takes the length from the first
        // picture and would read past the end of a smaller second one.
        ASSERT_EQ(pPlain->Shape(), pOutput->Shape());
        EXPECT_TRUE(
            std::equal(pPlain->Bytes().begin(), pPlain->Bytes().end(), pOutput->Bytes().begin()));
    } else {
        const std::vector<std::uint8_t>& vecXmp = pOutput->metadata.vecXmp;
        ASSERT_EQ(Exiv2::XmpParser::decode(xmp, std::string(vecXmp.begin(), vecXmp.end())), 0);
        EXPECT_TRUE(pOutput->metadata.vecIptc.empty());
    }
    EXPECT_EQ(XmpText("Xmp.xmp.Rating"), "4");
    EXPECT_TRUE(XmpText("Xmp.photoshop.City").empty());
    if (c.output != PictureFormat::Tiff) {
        EXPECT_NE(XmpText("Xmp.dc.creator").find("A. Person"), std::string::npos);
        EXPECT_NE(XmpText("Xmp.dc.rights").find("(c) A. Person"), std::string::npos);
        EXPECT_NE(XmpText("Xmp.dc.subject").find("holiday"), std::string::npos);
    }
}

const FormatMetadataCase kFormatMetadataCases[] = {
    {"Tiff", PictureFormat::Tiff, "tif"},
    {"Png", PictureFormat::Png, "png"},
    {"WebP", PictureFormat::WebP, "webp"},
    {"Avif", PictureFormat::Avif, "avif"},
    {"JpegXl", PictureFormat::JpegXl, "jxl"},
};
INSTANTIATE_TEST_SUITE_P(Formats, FormatMetadataRunTest, testing::ValuesIn(kFormatMetadataCases),
    [](const testing::TestParamInfo<FormatMetadataCase>& tpi) {
        return std::string(tpi.param.pszName);
    });

// Joins an output format with a metadata mode, since a TIFF source must follow the mode whichever
// format it is written to.
struct TiffSourceCase {
    const char* pszName;
    PictureFormat output;
    const char* pszExtension;
    MetadataMode mode;
    bool bLocation;
};
void PrintTo(const TiffSourceCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class TiffSourceMetadataRunTest : public ColourMetadataRunTest,
                                  public testing::WithParamInterface<TiffSourceCase> {};

// A TIFF with a camera's EXIF (its own directory's fields, the EXIF and GPS directories, a
// thumbnail), XMP and IPTC gives its fields to the output as a JPEG photo does: kept and made
// true of the new file, where it was taken gone by default and kept with all.
TEST_P(TiffSourceMetadataRunTest, CameraFieldsOfATiffAreKeptAndMadeTrue)
{
    const TiffSourceCase& c = GetParam();
    WriteOptions thumb;
    ASSERT_TRUE(WriteTagged("thumb.jpg", PictureFormat::Jpeg, thumb));
    WriteOptions tagged;
    tagged.metadata.vecExif = CameraExif();
    tagged.metadata.vecXmp = CameraXmp();
    tagged.metadata.vecIptc = CameraIptc();
    ASSERT_TRUE(WriteTagged(In("camera.tif"), PictureFormat::Tiff, tagged));
    ConvertSettings settings = Settings();
    settings.format = OutputFormat::Of(c.output);
    settings.nPercent = 50;
    settings.metadata = c.mode;

    ASSERT_EQ(Run(settings), 0);

    const std::string strOut = Out(std::string("camera.") + c.pszExtension);
    const auto pImage = Exiv2::ImageFactory::open(strOut);
    ASSERT_NE(pImage.get(), nullptr);
    pImage->readMetadata();
    // The size of the image itself, beside the size its EXIF fields claim, which
    // ExpectCameraFields checks: the two must agree.
    EXPECT_EQ(pImage->pixelWidth(), 20);
    EXPECT_EQ(pImage->pixelHeight(), 12);
    ASSERT_NO_FATAL_FAILURE(ExpectCameraFields(*pImage, c.bLocation));
    const Exiv2::IptcData& iptc = pImage->iptcData();
    const auto byline = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Byline"));
    ASSERT_NE(byline, iptc.end());
    EXPECT_EQ(byline->toString(), "A. Person");
    // The city is also in the IPTC records, so the location has to be removed there as well as
    // from EXIF and XMP.
    EXPECT_EQ(iptc.findKey(Exiv2::IptcKey("Iptc.Application2.City")) != iptc.end(), c.bLocation);
}

const TiffSourceCase kTiffSourceCases[] = {
    {"JpegNoLocation", PictureFormat::Jpeg, "jpg", MetadataMode::NoLocation, false},
    {"JpegAll", PictureFormat::Jpeg, "jpg", MetadataMode::All, true},
    {"TiffNoLocation", PictureFormat::Tiff, "tif", MetadataMode::NoLocation, false},
    {"TiffAll", PictureFormat::Tiff, "tif", MetadataMode::All, true},
};
INSTANTIATE_TEST_SUITE_P(Outputs, TiffSourceMetadataRunTest, testing::ValuesIn(kTiffSourceCases),
    [](const testing::TestParamInfo<TiffSourceCase>& tpi) {
        return std::string(tpi.param.pszName);
    });

// A TIFF source with metadata gives under none, and one without metadata gives by default,
// exactly the bytes of a picture without any, in JPEG and in TIFF.
TEST_F(ColourMetadataRunTest, TiffSourceWithoutMetadataGivesTheBytesOfAnUntaggedPicture)
{
    WriteOptions thumb;
    ASSERT_TRUE(WriteTagged("thumb.jpg", PictureFormat::Jpeg, thumb));
    WriteOptions tagged;
    tagged.metadata.vecExif = CameraExif();
    tagged.metadata.vecXmp = CameraXmp();
    tagged.metadata.vecIptc = CameraIptc();
    ASSERT_TRUE(WriteTagged(In("camera.tif"), PictureFormat::Tiff, tagged));
    ASSERT_TRUE(WriteTagged(In("plain.tif"), PictureFormat::Tiff, WriteOptions()));
    // The same pixels as a JPEG source without metadata: the bytes of today's untagged output.
    for (const auto& [format, pszExtension] :
        {std::pair{PictureFormat::Jpeg, "jpg"}, std::pair{PictureFormat::Tiff, "tif"}}) {
        // Adds the extension to any failure message, since both formats go through the same
        // checks.
        SCOPED_TRACE(pszExtension);
        ConvertSettings settings = Settings();
        settings.format = OutputFormat::Of(format);
        settings.metadata = MetadataMode::None;
        ASSERT_EQ(Run(settings), 0);
        const std::string strCamera = ReadBytes(Out(std::string("camera.") + pszExtension));
        const std::string strPlain = ReadBytes(Out(std::string("plain.") + pszExtension));
        // Two empty strings would be equal too, so the comparison below proves something only when
        // there are bytes.
        EXPECT_FALSE(strPlain.empty());
        EXPECT_EQ(strCamera, strPlain);
        // The same folder again with the location mode: the source without metadata must give the
        // bytes kept from the first run.
        settings.metadata = MetadataMode::NoLocation;
        ASSERT_EQ(Run(settings), 0);
        EXPECT_EQ(ReadBytes(Out(std::string("plain.") + pszExtension)), strPlain);
        // The counterpart: the tagged source now gives a different file, which shows that it had
        // metadata for the first run to leave out.
        EXPECT_NE(ReadBytes(Out(std::string("camera.") + pszExtension)), strPlain);
    }
}

// None writes exactly what a picture without metadata gives.
TEST_F(ColourMetadataRunTest, NoMetadataGivesTheBytesOfAnUntaggedPicture)
{
    WriteOptions thumb;
    ASSERT_TRUE(WriteTagged("thumb.jpg", PictureFormat::Jpeg, thumb));
    WriteOptions tagged;
    tagged.metadata.vecExif = CameraExif();
    tagged.metadata.vecXmp = CameraXmp();
    ASSERT_TRUE(WriteTagged(In("camera.jpg"), PictureFormat::Jpeg, tagged));
    // The same pixels at the same quality as camera.jpg, so the metadata is all that could make
    // the two outputs differ.
    ASSERT_TRUE(WriteTagged(In("plain.jpg"), PictureFormat::Jpeg, WriteOptions()));
    ConvertSettings settings = Settings();
    settings.format = OutputFormat::Of(PictureFormat::Jpeg);
    settings.metadata = MetadataMode::None;

    ASSERT_EQ(Run(settings), 0);

    EXPECT_FALSE(ReadBytes(Out("plain.jpg")).empty());
    EXPECT_EQ(ReadBytes(Out("camera.jpg")), ReadBytes(Out("plain.jpg")));
    // The untagged picture's bytes at the default, too.
    const std::string strNone = ReadBytes(Out("plain.jpg"));
    // The reference bytes were copied before this run, which writes to the same name.
    settings.metadata = MetadataMode::NoLocation;
    ASSERT_EQ(Run(settings), 0);
    EXPECT_EQ(ReadBytes(Out("plain.jpg")), strNone);
}

}  // namespace
