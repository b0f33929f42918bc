// SPDX-License-Identifier: GPL-3.0-or-later
// Colours into sRGB: pictures tagged with profiles LittleCMS builds here (Display P3, Adobe RGB,
// grey, CMYK), with coded colour and PNG gamma/chromaticities, come out as LittleCMS's own
// transform of their pixels makes them; untagged and sRGB pictures keep every byte, and a
// damaged or unfitting profile leaves the picture alone with its reason.

#include "imaging/ColourConversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "CmykFixture.h"

namespace {

// ---- profiles made with LittleCMS --------------------------------------------------------------

struct Primaries {
    // CIE xy pairs for white, red, green and blue. Png copies them in this order, so reordering
    // the fields would change what the initialisers below mean.
    double wx, wy, rx, ry, gx, gy, bx, by;
};
constexpr Primaries kP3 = {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
constexpr Primaries kAdobe = {0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
// Differs from kAdobe in the green primary alone.
constexpr Primaries kSrgbPrimaries = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

// The caller owns the curve; RgbProfile and GreyProfile free the one they are given.
cmsToneCurve* SrgbCurve()
{
    // Parametric type 4 takes these as g, a, b, c, d: (a * x + b) ^ g from d upwards and c * x
    // below it. At x = 0.04 the linear part gives 0.04 / 12.92, about 0.0031.
    const cmsFloat64Number arr[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, arr);
}

// The sRGB curve as a table of 1024 samples, as many sRGB profiles carry it.
cmsToneCurve* SampledSrgbCurve()
{
    cmsToneCurve* pExact = SrgbCurve();
    std::vector<cmsFloat32Number> values(1024);
    // Dividing by 1023 rather than 1024 puts the last sample exactly at 1.0.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = cmsEvalToneCurveFloat(pExact, static_cast<float>(i) / 1023.0F);
    cmsFreeToneCurve(pExact);
    return cmsBuildTabulatedToneCurveFloat(nullptr, 1024, values.data());
}

// Takes over pCurve and frees it, so each call needs a curve of its own. The same curve serves all
// three channels, and the profile keeps its own copy, which lets the curve go before the profile
// is saved.
std::vector<std::uint8_t> RgbProfile(const Primaries& p, cmsToneCurve* pCurve)
{
    const cmsCIExyY white = {p.wx, p.wy, 1.0};
    const cmsCIExyYTRIPLE primaries = {{p.rx, p.ry, 1.0}, {p.gx, p.gy, 1.0}, {p.bx, p.by, 1.0}};
    cmsToneCurve* arr[3] = {pCurve, pCurve, pCurve};
    const ProfilePtr pProfile(cmsCreateRGBProfile(&white, &primaries, arr));
    cmsFreeToneCurve(pCurve);
    return SaveProfile(pProfile.get());
}

// Frees pCurve as RgbProfile does.
std::vector<std::uint8_t> GreyProfile(cmsToneCurve* pCurve)
{
    const ProfilePtr pProfile(cmsCreateGrayProfile(cmsD50_xyY(), pCurve));
    cmsFreeToneCurve(pCurve);
    return SaveProfile(pProfile.get());
}

std::vector<std::uint8_t> DisplayP3()
{
    return RgbProfile(kP3, SrgbCurve());
}
std::vector<std::uint8_t> AdobeRgb()
{
    // The exponent is 563 / 256 = 2.19921875, not a round 2.2.
    return RgbProfile(kAdobe, cmsBuildGamma(nullptr, 563.0 / 256.0));
}
std::vector<std::uint8_t> SrgbGrey()
{
    return GreyProfile(SrgbCurve());
}

// LittleCMS's own transform from the profile to sRGB (grey: to the grey of sRGB), with the
// intent rule: perceptual where the profile has it, else relative colorimetric.
std::vector<std::uint8_t> Reference(const std::vector<std::uint8_t>& icc, bool bGreyTarget,
    cmsUInt32Number inFormat, cmsUInt32Number outFormat, const void* pIn, std::size_t nPixels,
    std::size_t nOutBytes)
{
    const ProfilePtr pSource(cmsOpenProfileFromMem(icc.data(), icc.size()));
    // A grey picture stays grey, so its target is a grey profile with the sRGB curve; for colour
    // this stays empty and unused.
    const std::vector<std::uint8_t> target = bGreyTarget ? SrgbGrey() : std::vector<std::uint8_t>();
    const ProfilePtr pTarget(bGreyTarget ? cmsOpenProfileFromMem(target.data(), target.size())
                                         : cmsCreate_sRGBProfile());
    // The RGB and grey profiles built here hold curves rather than tables, and LittleCMS counts
    // those as supporting the perceptual intent. CmykProfile(false) is the case that takes the
    // other branch.
    const cmsUInt32Number intent
        = cmsIsIntentSupported(pSource.get(), INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT)
        ? INTENT_PERCEPTUAL
        : INTENT_RELATIVE_COLORIMETRIC;
    // Without cmsFLAGS_COPY_ALPHA LittleCMS would leave the alpha samples of out at zero. The
    // expected bytes would then differ from the source whatever the colours did, and the test's
    // check that the colours change would prove nothing.
    const TransformPtr pTransform(cmsCreateTransform(pSource.get(), inFormat, pTarget.get(),
        outFormat, intent, T_EXTRA(inFormat) != 0 ? cmsFLAGS_COPY_ALPHA : 0));
    EXPECT_TRUE(pTransform);
    // nOutBytes must match nPixels in outFormat. If the transform could not be made, the zeros are
    // returned and the failure is already recorded.
    std::vector<std::uint8_t> out(nOutBytes);
    if (pTransform)
        cmsDoTransform(pTransform.get(), pIn, out.data(), static_cast<cmsUInt32Number>(nPixels));
    return out;
}

// ---- pictures ----------------------------------------------------------------------------------

constexpr int kWidth = 23;
constexpr int kHeight = 7;

// Every sample differs from its neighbours, so the rows cover the whole range.
std::unique_ptr<Picture> Pattern(Channels channels, int nDepth)
{
    auto pPicture = Picture::Create({kWidth, kHeight, channels, nDepth});
    const int nSamples = kWidth * ChannelCount(channels);
    for (int y = 0; y < kHeight; ++y) {
        for (int i = 0; i < nSamples; ++i) {
            // In the first row n runs 0, 96, 192, 111, and the next row starts at 101. Eight-bit
            // samples keep n modulo 256.
            const unsigned n = static_cast<unsigned>(i * 37 + y * 101 + (i % 3) * 59);
            if (nDepth == 16) {
                // The factor spreads the small values of n over 16 bits: n = 96 gives 263904,
                // which wraps to 1760. memcpy stores it in the machine's byte order, as Sample
                // reads it back.
                const auto v = static_cast<std::uint16_t>((n * 2749U) & 0xFFFF);
                std::memcpy(pPicture->Row(y) + 2 * i, &v, 2);
            } else {
                pPicture->Row(y)[i] = static_cast<std::uint8_t>(n);
            }
        }
    }
    return pPicture;
}

// Returns a copy, so the source survives a conversion in place. The tests index it as one run of
// samples, which relies on rows following each other without gaps.
std::vector<std::uint8_t> BytesOf(const Picture& picture)
{
    return {picture.Bytes().begin(), picture.Bytes().end()};
}

// i counts samples, not bytes, so the same loop serves both depths.
int Sample(const std::vector<std::uint8_t>& bytes, int nDepth, std::size_t i)
{
    if (nDepth == 8)
        return bytes[i];
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    return v;
}

cmsUInt32Number FormatOf(Channels channels, int nDepth)
{
    const bool b16 = nDepth == 16;
    switch (channels) {
    case Channels::Grey:
        return b16 ? TYPE_GRAY_16 : TYPE_GRAY_8;
    case Channels::GreyAlpha:
        return b16 ? TYPE_GRAYA_16 : TYPE_GRAYA_8;
    case Channels::Rgb:
        return b16 ? TYPE_RGB_16 : TYPE_RGB_8;
    case Channels::Rgba:
        return b16 ? TYPE_RGBA_16 : TYPE_RGBA_8;
    }
    return 0;
}

// ---- the cases ---------------------------------------------------------------------------------

ColourProfile Icc(std::vector<std::uint8_t> bytes)
{
    ColourProfile profile;
    profile.vecIcc = std::move(bytes);
    return profile;
}

// nMatrix is 6 in every coded case, including those expected to be Unchanged, so that value alone
// must not make a picture count as something other than sRGB.
ColourProfile Coded(std::uint16_t nPrimaries, std::uint16_t nTransfer)
{
    ColourProfile profile;
    profile.nPrimaries = nPrimaries;
    profile.nTransfer = nTransfer;
    profile.nMatrix = 6;
    return profile;
}

// nGamma is in units of 1/100000, as in PNG's gAMA chunk. A null pChroma leaves the chromaticities
// at their defaults, which stands for a file that gives gamma alone.
ColourProfile Png(std::uint32_t nGamma, const Primaries* pChroma)
{
    ColourProfile profile;
    profile.nPngGamma = nGamma;
    if (pChroma) {
        const double arr[8] = {pChroma->wx, pChroma->wy, pChroma->rx, pChroma->ry, pChroma->gx,
            pChroma->gy, pChroma->bx, pChroma->by};
        // Chromaticities use the same unit: 0.3127 becomes 31270. Adding 0.5 rounds to nearest;
        // the cast alone could drop a product just under a whole number by one.
        for (int i = 0; i < 8; ++i)
            profile.arrPngChromaticities[i] = static_cast<std::uint32_t>(arr[i] * 100000 + 0.5);
    }
    return profile;
}

// Sets the flag together with 45455, about 1 / 2.2, a pair that has to count as sRGB although the
// gamma is not the exact sRGB curve.
ColourProfile SrgbChunk()
{
    ColourProfile profile;
    profile.bSrgb = true;
    profile.nPngGamma = 45455;
    return profile;
}

std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> bytes)
{
    // An ICC header takes 128 bytes and the tag count 4, so 200 leaves room for five whole 12-byte
    // tag entries and no tag data. The header still reads well, unlike Garbage's.
    bytes.resize(200);  // the header and part of the tag table: the tags lie beyond
    return bytes;
}

std::vector<std::uint8_t> Garbage()
{
    // Longer than an ICC header, so size alone does not give it away. The bytes at offset 36,
    // where a profile has its signature "acsp", come out as 255, 6, 13, 20.
    std::vector<std::uint8_t> bytes(600);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// A PNG description as the profile LittleCMS builds for it: gamma 1.8, Adobe RGB primaries.
constexpr Primaries kPngChroma = kAdobe;

// Profiles are held as functions, so LittleCMS builds them when a test runs and not while the
// static table is set up. A Converted case must set reference, since calling an empty
// std::function throws.
struct ConvertCase {
    const char* pszName;
    std::function<ColourProfile()> profile;
    Channels channels;
    int nDepth;
    ColourOutcome outcome;
    // For Converted: the profile LittleCMS's own transform starts from.
    std::function<std::vector<std::uint8_t>()> reference;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ConvertCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ConvertToSrgbTest : public testing::TestWithParam<ConvertCase> {};

// Converts the pattern in place and compares it with the copy taken before. A Converted case is
// measured against Reference; every other outcome must leave the samples and the checked profile
// fields as they were.
TEST_P(ConvertToSrgbTest, GivesLittleCmsTransformOrLeavesEveryByte)
{
    const ConvertCase& c = GetParam();
    auto pPicture = Pattern(c.channels, c.nDepth);
    ASSERT_TRUE(pPicture);
    pPicture->profile = c.profile();
    // Copied because a conversion empties the picture's own profile.
    const ColourProfile before = pPicture->profile;
    const std::vector<std::uint8_t> source = BytesOf(*pPicture);

    // IsSrgb has to agree with ConvertToSrgb: true exactly where the conversion has nothing to do,
    // and false for damaged, unsupported and mismatched profiles too.
    EXPECT_EQ(IsSrgb(before, c.channels), c.outcome == ColourOutcome::Unchanged);
    const ColourOutcome outcome = ConvertToSrgb(*pPicture);
    EXPECT_EQ(outcome, c.outcome);
    const std::vector<std::uint8_t> after = BytesOf(*pPicture);

    if (c.outcome != ColourOutcome::Converted) {
        EXPECT_EQ(after, source);
        EXPECT_EQ(pPicture->profile.vecIcc, before.vecIcc);
        EXPECT_EQ(pPicture->profile.nPrimaries, before.nPrimaries);
        EXPECT_EQ(pPicture->profile.nPngGamma, before.nPngGamma);
        // Each ignored profile must come with a reason, while Unchanged has an empty text.
        EXPECT_EQ(
            std::string(ColourOutcomeText(outcome)).empty(), c.outcome == ColourOutcome::Unchanged);
        return;
    }
    // The samples are sRGB now; a profile left behind would have them converted a second time by
    // whoever reads it.
    EXPECT_TRUE(pPicture->profile.Empty());
    const std::size_t nPixels = std::size_t{kWidth} * kHeight;
    const cmsUInt32Number format = FormatOf(c.channels, c.nDepth);
    const std::vector<std::uint8_t> expected = Reference(
        c.reference(), IsGrey(c.channels), format, format, source.data(), nPixels, source.size());
    // If the reference equalled the source, a conversion that did nothing would pass.
    ASSERT_NE(expected, source) << "the fixture's colours must change";
    const int nChannels = ChannelCount(c.channels);
    const bool bAlpha = HasAlpha(c.channels);
    int nWorst = 0;
    for (std::size_t i = 0; i < nPixels * nChannels; ++i) {
        const int nGot = Sample(after, c.nDepth, i);
        // Alpha is the last sample of a pixel, index 3, 7, 11 and so on for Rgba. It is not a
        // colour, so it must match the source exactly and stays out of nWorst.
        if (bAlpha && int(i % nChannels) == nChannels - 1) {
            ASSERT_EQ(nGot, Sample(source, c.nDepth, i)) << "alpha of pixel " << i / nChannels;
            continue;
        }
        nWorst = std::max(nWorst, std::abs(nGot - Sample(expected, c.nDepth, i)));
    }
    // Allows one step of the picture's own depth for rounding: 1 of 255 or 1 of 65535.
    EXPECT_LE(nWorst, 1);
}

const Primaries* const kNoChroma = nullptr;

// The cases run from Converted through Unchanged to the ignored kinds. PNG stores the encoding
// exponent, so the reference inverts it: 100000 / 55556 is about 1.8. SrgbRebuiltWithSampledCurve
// carries a table instead of a formula, so sRGB has to be recognised by what a profile does and
// not by its bytes. The mismatch cases hold sound profiles whose colour space does not fit the
// picture's channels.
const ConvertCase kConvertCases[] = {
    {"DisplayP3Icc8", [] { return Icc(DisplayP3()); }, Channels::Rgb, 8, ColourOutcome::Converted,
        DisplayP3},
    {"DisplayP3Icc16WithAlpha", [] { return Icc(DisplayP3()); }, Channels::Rgba, 16,
        ColourOutcome::Converted, DisplayP3},
    {"AdobeRgbIcc8WithAlpha", [] { return Icc(AdobeRgb()); }, Channels::Rgba, 8,
        ColourOutcome::Converted, AdobeRgb},
    {"AdobeRgbIcc16", [] { return Icc(AdobeRgb()); }, Channels::Rgb, 16, ColourOutcome::Converted,
        AdobeRgb},
    {"CodedDisplayP3", [] { return Coded(12, 13); }, Channels::Rgb, 8, ColourOutcome::Converted,
        DisplayP3},
    {"CodedBt2020Linear16", [] { return Coded(9, 8); }, Channels::Rgba, 16,
        ColourOutcome::Converted,
        [] {
            // The reference for codes 9 and 8: wide primaries with an exponent of 1.0, since the
            // samples are linear.
            return RgbProfile({0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046},
                cmsBuildGamma(nullptr, 1.0));
        }},
    {"PngGammaAndChromaticities", [] { return Png(55556, &kPngChroma); }, Channels::Rgb, 8,
        ColourOutcome::Converted,
        [] { return RgbProfile(kPngChroma, cmsBuildGamma(nullptr, 100000.0 / 55556.0)); }},
    {"PngGammaOnly", [] { return Png(100000, kNoChroma); }, Channels::Rgb, 8,
        ColourOutcome::Converted,
        [] { return RgbProfile(kSrgbPrimaries, cmsBuildGamma(nullptr, 1.0)); }},
    {"GreyIccGamma18StaysGrey", [] { return Icc(GreyProfile(cmsBuildGamma(nullptr, 1.8))); },
        Channels::GreyAlpha, 8, ColourOutcome::Converted,
        [] { return GreyProfile(cmsBuildGamma(nullptr, 1.8)); }},
    {"GreyPngGamma16", [] { return Png(100000, kNoChroma); }, Channels::Grey, 16,
        ColourOutcome::Converted, [] { return GreyProfile(cmsBuildGamma(nullptr, 1.0)); }},

    {"Untagged", [] { return ColourProfile{}; }, Channels::Rgb, 8, ColourOutcome::Unchanged, {}},
    {"SmallSrgbProfile", [] { return Icc(SmallSrgbProfile()); }, Channels::Rgba, 16,
        ColourOutcome::Unchanged, {}},
    {"SrgbRebuiltWithSampledCurve",
        [] { return Icc(RgbProfile(kSrgbPrimaries, SampledSrgbCurve())); }, Channels::Rgb, 8,
        ColourOutcome::Unchanged, {}},
    {"GreySrgbProfile", [] { return Icc(SmallSrgbProfile(true)); }, Channels::Grey, 8,
        ColourOutcome::Unchanged, {}},
    {"CodedSrgb", [] { return Coded(1, 13); }, Channels::Rgb, 16, ColourOutcome::Unchanged, {}},
    {"CodedUnspecified", [] { return Coded(2, 2); }, Channels::Rgb, 8, ColourOutcome::Unchanged,
        {}},
    {"PngSrgbChunk", SrgbChunk, Channels::Rgb, 8, ColourOutcome::Unchanged, {}},
    {"PngSrgbLikeGamma", [] { return Png(45455, &kSrgbPrimaries); }, Channels::Rgb, 8,
        ColourOutcome::Unchanged, {}},

    {"GarbageIcc", [] { return Icc(Garbage()); }, Channels::Rgb, 8, ColourOutcome::IgnoredDamaged,
        {}},
    {"TruncatedIcc", [] { return Icc(Truncated(DisplayP3())); }, Channels::Rgba, 8,
        ColourOutcome::IgnoredDamaged, {}},
    {"PngChromaticitiesWithoutArea",
        [] {
            // Red, green and blue share one point, so their triangle has no area and no matrix
            // from RGB to XYZ can be solved. Png reads flat before it returns, so passing a
            // local's address is fine.
            const Primaries flat = {0.3127, 0.3290, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
            return Png(55556, &flat);
        },
        Channels::Rgb, 8, ColourOutcome::IgnoredDamaged, {}},
    {"CodedPq", [] { return Coded(9, 16); }, Channels::Rgb, 16, ColourOutcome::IgnoredUnsupported,
        {}},
    {"CodedHlg", [] { return Coded(12, 18); }, Channels::Rgb, 8, ColourOutcome::IgnoredUnsupported,
        {}},
    {"CodedUnknownPrimaries", [] { return Coded(3, 13); }, Channels::Rgb, 8,
        ColourOutcome::IgnoredUnsupported, {}},
    {"CmykIccOnRgb", [] { return Icc(CmykProfile()); }, Channels::Rgb, 8,
        ColourOutcome::IgnoredMismatch, {}},
    {"GreyIccOnRgb", [] { return Icc(SrgbGrey()); }, Channels::Rgb, 8,
        ColourOutcome::IgnoredMismatch, {}},
    {"RgbIccOnGrey", [] { return Icc(DisplayP3()); }, Channels::Grey, 8,
        ColourOutcome::IgnoredMismatch, {}},
};

// The names become part of the test names, so pszName must be unique within the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConvertToSrgbTest, testing::ValuesIn(kConvertCases),
    [](const testing::TestParamInfo<ConvertCase>& tpi) { return std::string(tpi.param.pszName); });

// ---- the profiles a writer embeds --------------------------------------------------------------

// How the profile's relative colorimetric transform takes a grid of colours to sRGB.
std::vector<std::uint8_t> GridToSrgb(const std::vector<std::uint8_t>& icc)
{
    std::vector<std::uint8_t> grid;
    // Counts in base 6, one digit per channel, in steps of 51 from 0 to 255: n = 47 has the digits
    // 1, 1, 5 and gives (51, 51, 255). That makes 216 colours, corners included.
    for (int n = 0; n < 6 * 6 * 6; ++n) {
        grid.push_back(static_cast<std::uint8_t>(n / 36 * 51));
        grid.push_back(static_cast<std::uint8_t>(n / 6 % 6 * 51));
        grid.push_back(static_cast<std::uint8_t>(n % 6 * 51));
    }
    // Input and output are both 8-bit RGB, so the grid's size serves as the output size. Reference
    // picks the intent.
    return Reference(icc, false, TYPE_RGB_8, TYPE_RGB_8, grid.data(), grid.size() / 3, grid.size());
}

// An empty same is an expectation of its own: IccForProfile must return no bytes.
struct KeepCase {
    const char* pszName;
    std::function<ColourProfile()> profile;
    // The profile whose colours the embedded one must have; empty: nothing is embedded.
    std::function<std::vector<std::uint8_t>()> same;
};

void PrintTo(const KeepCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class IccForProfileTest : public testing::TestWithParam<KeepCase> {};

// Compares what the profiles do to a grid of colours, not their bytes, because the embedded
// profile may be built differently from the one it is measured against.
TEST_P(IccForProfileTest, DescribesTheSameColours)
{
    const KeepCase& c = GetParam();
    const ColourProfile profile = c.profile();
    const std::vector<std::uint8_t> icc = IccForProfile(profile, Channels::Rgb);
    if (!c.same) {
        EXPECT_TRUE(icc.empty());
        return;
    }
    ASSERT_FALSE(icc.empty());
    // A picture that came with an ICC profile must get those very bytes back, which is stricter
    // than the colour check below.
    if (!profile.vecIcc.empty()) {
        EXPECT_EQ(icc, profile.vecIcc);
    }
    const std::vector<std::uint8_t> got = GridToSrgb(icc);
    const std::vector<std::uint8_t> expected = GridToSrgb(c.same());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_LE(std::abs(int(got[i]) - int(expected[i])), 1) << "sample " << i;
}

// PngSrgbChunk and Untagged both count as sRGB for conversion but differ here: a picture that says
// it is sRGB gets a profile, an untagged one gets none. SmallSrgbProfile needs a lambda because a
// default argument is lost when a function is stored in std::function.
const KeepCase kKeepCases[] = {
    {"IccAsRead", [] { return Icc(AdobeRgb()); }, AdobeRgb},
    {"CodedDisplayP3", [] { return Coded(12, 13); }, DisplayP3},
    {"PngGammaAndChromaticities", [] { return Png(55556, &kPngChroma); },
        [] { return RgbProfile(kPngChroma, cmsBuildGamma(nullptr, 100000.0 / 55556.0)); }},
    {"PngSrgbChunk", SrgbChunk, [] { return SmallSrgbProfile(); }},
    {"Untagged", [] { return ColourProfile{}; }, {}},
    {"CodedPq", [] { return Coded(9, 16); }, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, IccForProfileTest, testing::ValuesIn(kKeepCases),
    [](const testing::TestParamInfo<KeepCase>& tpi) { return std::string(tpi.param.pszName); });

TEST(SmallSrgbProfile, IsSmallAndOfItsColourSpace)
{
    for (const bool bGrey : {false, true}) {
        const std::vector<std::uint8_t> bytes = SmallSrgbProfile(bGrey);
        // 128 bytes is the ICC header alone, so a usable profile has to be longer.
        EXPECT_GT(bytes.size(), 128U);
        EXPECT_LT(bytes.size(), 1024U);
        const ProfilePtr pProfile(cmsOpenProfileFromMem(bytes.data(), bytes.size()));
        ASSERT_TRUE(pProfile);
        EXPECT_EQ(cmsGetColorSpace(pProfile.get()), bGrey ? cmsSigGrayData : cmsSigRgbData);
    }
}

// ---- CMYK --------------------------------------------------------------------------------------

// Ink values that cover the cube, its corners and its inside.
template <typename Sample> std::vector<Sample> InkRow(int nWidth, std::uint32_t nFull)
{
    std::vector<Sample> row(std::size_t(nWidth) * 4);
    // Multiplying by a large odd constant and dropping the low bits scatters neighbouring indices;
    // the remainder then keeps values within 0..nFull. For nFull = 255, i = 8 gives 165902235,
    // which leaves 155.
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<Sample>((i * 2654435761U >> 7) % (nFull + 1));
    // The first two pixels are overwritten with fixed colours the scatter might miss, so nWidth
    // must be at least 2.
    row[0] = row[1] = row[2] = row[3] = 0;  // paper
    row[4] = row[5] = row[6] = 0;  // black ink alone
    row[7] = static_cast<Sample>(nFull);
    return row;
}

// Runs the row converter against LittleCMS for both depths, and once for a profile without the
// perceptual table, where the intent has to fall back to relative colorimetric.
TEST(CmykToSrgb, ProfileGivesLittleCmsTransform)
{
    constexpr int kInkWidth = 300;
    const struct {
        bool bPerceptual;
        int nDepth;
    } arrCases[] = {{true, 8}, {true, 16}, {false, 8}};
    for (const auto& c : arrCases) {
        const int nDepth = c.nDepth;
        SCOPED_TRACE(testing::Message() << nDepth << "-bit, perceptual table " << c.bPerceptual);
        const std::vector<std::uint8_t> icc = CmykProfile(c.bPerceptual);
        const CCmykToSrgb converter(icc, nDepth);
        ASSERT_EQ(converter.Outcome(), ColourOutcome::Converted);
        EXPECT_EQ(CmykProfileOutcome(icc), ColourOutcome::Converted);
        std::vector<std::uint8_t> ink;
        if (nDepth == 8) {
            ink = InkRow<std::uint8_t>(kInkWidth, 255);
        } else {
            // ConvertRow is given untyped bytes here, so 16-bit inks are made as numbers and then
            // copied over in the machine's byte order.
            const std::vector<std::uint16_t> ink16 = InkRow<std::uint16_t>(kInkWidth, 65535);
            ink.resize(ink16.size() * 2);
            std::memcpy(ink.data(), ink16.data(), ink.size());
        }
        // In bytes: 300 pixels need 900 at 8 bits and 1800 at 16.
        std::vector<std::uint8_t> rgb(std::size_t(kInkWidth) * 3 * nDepth / 8);
        converter.ConvertRow(ink.data(), rgb.data(), kInkWidth);
        const bool b16 = nDepth == 16;
        const std::vector<std::uint8_t> expected
            = Reference(icc, false, b16 ? TYPE_CMYK_16 : TYPE_CMYK_8,
                b16 ? TYPE_RGB_16 : TYPE_RGB_8, ink.data(), kInkWidth, rgb.size());
        int nWorst = 0;
        for (std::size_t i = 0; i < std::size_t(kInkWidth) * 3; ++i)
            nWorst
                = std::max(nWorst, std::abs(Sample(rgb, nDepth, i) - Sample(expected, nDepth, i)));
        EXPECT_LE(nWorst, 1);
        // Not the plain formula: the inks of the profile are not pure.
        const CCmykToSrgb plain({}, nDepth);
        std::vector<std::uint8_t> plainRgb(rgb.size());
        plain.ConvertRow(ink.data(), plainRgb.data(), kInkWidth);
        // Catches a converter that reports Converted but ignores the profile and falls back to the
        // plain formula.
        EXPECT_NE(rgb, plainRgb);
    }
}

struct PlainCase {
    const char* pszName;
    std::function<std::vector<std::uint8_t>()> icc;
    ColourOutcome outcome;
};

void PrintTo(const PlainCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class CmykPlainTest : public testing::TestWithParam<PlainCase> {};

// Whatever the reason for having no usable profile, the converter must still give colours, by the
// same formula and with the same numbers. Outcome and CmykProfileOutcome must name the same
// reason.
TEST_P(CmykPlainTest, FormulaWithoutUsableProfile)
{
    const PlainCase& c = GetParam();
    const std::vector<std::uint8_t> icc = c.icc();
    const CCmykToSrgb converter(icc, 8);
    EXPECT_EQ(converter.Outcome(), c.outcome);
    EXPECT_EQ(CmykProfileOutcome(icc), c.outcome);
    // Each channel is (255 - ink) * (255 - K) / 255, rounded to nearest. For 128, 64, 0, 51 the
    // black factor is 204 / 255 = 0.8, so 127, 191 and 255 become 101.6, 152.8 and 204, expected
    // as 102, 153 and 204.
    const std::uint8_t arrInk[]
        = {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 128, 64, 0, 51, 0, 255, 255, 0};
    const std::uint8_t arrExpected[]
        = {255, 255, 255, 0, 255, 255, 0, 0, 0, 102, 153, 204, 255, 0, 0};
    std::uint8_t arrRgb[15] = {};
    converter.ConvertRow(arrInk, arrRgb, 5);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(arrRgb[i], arrExpected[i]) << "sample " << i;

    const CCmykToSrgb converter16(icc, 16);
    // The same formula at full 16-bit precision: K = 13107 leaves 0.8, so M = 32768 gives 32767 *
    // 0.8 = 26213.6, rounded to 26214. Going through 8 bits would miss these values.
    const std::uint16_t arrInk16[] = {0, 0, 0, 0, 65535, 32768, 0, 13107};
    const std::uint16_t arrExpected16[] = {65535, 65535, 65535, 0, 26214, 52428};
    std::uint16_t arrRgb16[6] = {};
    converter16.ConvertRow(arrInk16, arrRgb16, 2);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(arrRgb16[i], arrExpected16[i]) << "sample " << i;
}

// Having no profile is not an error, so it reports Unchanged although the inks are still turned
// into RGB.
const PlainCase kPlainCases[] = {
    {"NoProfile", [] { return std::vector<std::uint8_t>(); }, ColourOutcome::Unchanged},
    {"DamagedProfile", Garbage, ColourOutcome::IgnoredDamaged},
    {"RgbProfile", DisplayP3, ColourOutcome::IgnoredMismatch},
};

INSTANTIATE_TEST_SUITE_P(Cases, CmykPlainTest, testing::ValuesIn(kPlainCases),
    [](const testing::TestParamInfo<PlainCase>& tpi) { return std::string(tpi.param.pszName); });

}  // namespace
