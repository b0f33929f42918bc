// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/ColourConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <lcms2.h>

namespace {

// ---- LittleCMS handles -------------------------------------------------------------------------

struct ContextDeleter {
    void operator()(cmsContext ctx) const noexcept { cmsDeleteContext(ctx); }
};
using ContextPtr = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;

// LittleCMS's profile and transform handles are both plain void pointers. The two deleter types
// make ProfilePtr and TransformPtr distinct, so a transform cannot be moved into a pointer that
// would close it as a profile.
struct ProfileCloser {
    void operator()(void* pProfile) const noexcept { cmsCloseProfile(pProfile); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* pTransform) const noexcept { cmsDeleteTransform(pTransform); }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

struct CurveFreer {
    void operator()(cmsToneCurve* pCurve) const noexcept { cmsFreeToneCurve(pCurve); }
};
using CurvePtr = std::unique_ptr<cmsToneCurve, CurveFreer>;

// A context of its own for one call: LittleCMS keeps its state (and error handler) per context.
// No error handler is set, so LittleCMS says nothing; the results say it.
ContextPtr NewContext() noexcept
{
    // Null when the context cannot be made. Callers test for that before going on, because
    // LittleCMS takes a null context to mean its global one. What is built in a context has to be
    // released before it, so callers declare the ContextPtr first and let reverse destruction
    // order do the rest.
    return ContextPtr(cmsCreateContext(nullptr, nullptr));
}

// ---- curves and primaries ----------------------------------------------------------------------

// A curve as LittleCMS's parametric type 4 gives it: Y = (aX + b)^g for X >= d, else cX.
struct CurveParams {
    // The fields stand in the order type 4 expects its parameters, which BuildCurve repeats in its
    // array.
    double g, a, b, c, d;
};

constexpr CurveParams kSrgbCurve = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
// d is the encoded threshold, not the linear one: 0.081 / 4.5 = 0.018.
constexpr CurveParams kBt709Curve = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
constexpr CurveParams kSmpte240Curve
    = {1.0 / 0.45, 1.0 / 1.1115, 0.1115 / 1.1115, 1.0 / 4.0, 0.0913};

CurvePtr BuildCurve(cmsContext ctx, const CurveParams& params) noexcept
{
    const cmsFloat64Number arr[5] = {params.g, params.a, params.b, params.c, params.d};
    return CurvePtr(cmsBuildParametricToneCurve(ctx, 4, arr));
}

CurvePtr BuildGamma(cmsContext ctx, double dGamma) noexcept
{
    return CurvePtr(cmsBuildGamma(ctx, dGamma));
}

// White, red, green, blue, x before y. PngIsSrgbLike and PngSource index the eight PNG values in
// this same order, so the fields cannot be rearranged alone.
struct Chromaticities {
    double wx, wy, rx, ry, gx, gy, bx, by;
};

constexpr Chromaticities kSrgbChromaticities
    = {0.3127, 0.3290, 0.640, 0.330, 0.300, 0.600, 0.150, 0.060};

// The H.273 colour primaries LittleCMS can build a matrix profile from; false for the others.
bool CodedPrimaries(std::uint16_t nCode, Chromaticities& out) noexcept
{
    // On false, out is left as it was, so a caller must not use it then.
    switch (nCode) {
    case 1:
    case 2:  // unspecified: taken as BT.709, as untagged is taken as sRGB
        out = kSrgbChromaticities;
        return true;
    case 4:
        out = {0.310, 0.316, 0.67, 0.33, 0.21, 0.71, 0.14, 0.08};
        return true;
    case 5:
        out = {0.3127, 0.3290, 0.64, 0.33, 0.29, 0.60, 0.15, 0.06};
        return true;
    case 6:
    case 7:
        out = {0.3127, 0.3290, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070};
        return true;
    case 9:
        out = {0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
        return true;
    case 11:
        out = {0.314, 0.351, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
        return true;
    case 12:
        out = {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
        return true;
    case 22:
        out = {0.3127, 0.3290, 0.630, 0.340, 0.295, 0.605, 0.155, 0.077};
        return true;
    default:
        return false;
    }
}

// The H.273 transfer characteristics as a curve; null for the ones LittleCMS cannot build as a
// plain curve (PQ, HLG, logarithmic ...).
CurvePtr CodedTransfer(cmsContext ctx, std::uint16_t nCode) noexcept
{
    // These curves decode, as the constants above do: code 4 gives a plain power of 2.2 and code 8
    // the identity. Codes 1, 6, 14 and 15 share one curve here, so they differ at most by the
    // primaries coded next to them.
    switch (nCode) {
    case 2:  // unspecified
    case 13:
        return BuildCurve(ctx, kSrgbCurve);
    case 1:
    case 6:
    case 14:
    case 15:
        return BuildCurve(ctx, kBt709Curve);
    case 4:
        return BuildGamma(ctx, 2.2);
    case 5:
        return BuildGamma(ctx, 2.8);
    case 7:
        return BuildCurve(ctx, kSmpte240Curve);
    case 8:
        return BuildGamma(ctx, 1.0);
    default:
        return nullptr;
    }
}

// The one curve serves all three channels. LittleCMS puts its own copy into the profile, so pCurve
// stays the caller's and may be freed while the profile lives on.
ProfilePtr BuildRgb(cmsContext ctx, const Chromaticities& chroma, cmsToneCurve* pCurve) noexcept
{
    const cmsCIExyY white = {chroma.wx, chroma.wy, 1.0};
    const cmsCIExyYTRIPLE primaries
        = {{chroma.rx, chroma.ry, 1.0}, {chroma.gx, chroma.gy, 1.0}, {chroma.bx, chroma.by, 1.0}};
    cmsToneCurve* arrCurves[3] = {pCurve, pCurve, pCurve};
    return ProfilePtr(cmsCreateRGBProfileTHR(ctx, &white, &primaries, arrCurves));
}

// D50 is the white of the profile connection space. Source and target greys built here share it,
// so between them nothing but the curve decides how a value changes.
ProfilePtr BuildGrey(cmsContext ctx, const cmsToneCurve* pCurve) noexcept
{
    return ProfilePtr(cmsCreateGrayProfileTHR(ctx, cmsD50_xyY(), pCurve));
}

// The target for grey pictures: the grey of sRGB.
ProfilePtr BuildSrgbGrey(cmsContext ctx) noexcept
{
    const CurvePtr pCurve = BuildCurve(ctx, kSrgbCurve);
    return pCurve ? BuildGrey(ctx, pCurve.get()) : nullptr;
}

ProfilePtr BuildTarget(cmsContext ctx, bool bGrey) noexcept
{
    return bGrey ? BuildSrgbGrey(ctx) : ProfilePtr(cmsCreate_sRGBProfileTHR(ctx));
}

// ---- the source profile ------------------------------------------------------------------------

// What a picture's description makes: a profile to convert from, or why there is none.
struct Source {
    ProfilePtr pProfile;  // null: nothing to convert (see outcome)
    // Tells something only while pProfile is null, where Unchanged stands for sRGB or no
    // description. Beside a profile it keeps this default, and ConvertToSrgb reports a result of
    // its own.
    ColourOutcome outcome = ColourOutcome::Unchanged;
};

// Checks the gamma first, then the chromaticities, and a value that is absent (zero) counts as
// agreeing with sRGB. Both have to pass.
bool PngIsSrgbLike(const ColourProfile& profile) noexcept
{
    // The gamma is stored times 100000, as the encoding exponent. 45455 gives a ratio of 1, 43478
    // (1/2.3) gives 0.957 and still passes, and 100000 (linear samples) gives 2.2 and fails.
    if (profile.nPngGamma != 0) {
        // libpng's threshold: a gamma whose ratio to sRGB's 1/2.2 is within 5 %.
        const double dRatio = double(profile.nPngGamma) / 45455.0;
        if (dRatio < 0.95 || dRatio > 1.05)
            return false;
    }
    const std::uint32_t* pChroma = profile.arrPngChromaticities;
    // Eight zeros mean that no chromaticities were given; the gamma alone has then decided.
    if (std::all_of(pChroma, pChroma + 8, [](std::uint32_t n) { return n == 0; }))
        return true;
    const double arrSrgb[8] = {kSrgbChromaticities.wx, kSrgbChromaticities.wy,
        kSrgbChromaticities.rx, kSrgbChromaticities.ry, kSrgbChromaticities.gx,
        kSrgbChromaticities.gy, kSrgbChromaticities.bx, kSrgbChromaticities.by};
    for (int i = 0; i < 8; ++i) {
        // Also stored times 100000. A green x of 30000 is 0.300 and fits, while 21000 is 0.090 off
        // and makes the picture one to convert.
        if (std::abs(double(pChroma[i]) / 100000.0 - arrSrgb[i]) > 0.001)
            return false;
    }
    return true;
}

// Turns a PNG's gamma and chromaticities into a profile, filling whichever of the two is absent
// from sRGB. Grey pictures use the curve alone.
Source PngSource(cmsContext ctx, const ColourProfile& profile, bool bGrey) noexcept
{
    Source source;
    if (PngIsSrgbLike(profile))
        return source;
    // The file holds the encoding exponent and the profile needs the decoding one, hence the
    // reciprocal: 50000 becomes a gamma of 2.0. Zero has to be sorted out first, as it would
    // divide by zero.
    const CurvePtr pCurve = profile.nPngGamma != 0
        ? BuildGamma(ctx, 100000.0 / double(profile.nPngGamma))
        : BuildCurve(ctx, kSrgbCurve);
    if (!pCurve) {
        source.outcome = ColourOutcome::NoMemory;
        return source;
    }
    if (bGrey) {
        source.pProfile = BuildGrey(ctx, pCurve.get());
    } else {
        Chromaticities chroma = kSrgbChromaticities;
        const std::uint32_t* p = profile.arrPngChromaticities;
        // One nonzero value is enough to take all eight from the file, so a partly filled set is
        // not patched up with sRGB values; if it makes no matrix, BuildRgb returns null.
        if (std::any_of(p, p + 8, [](std::uint32_t n) { return n != 0; })) {
            chroma = {p[0] / 100000.0, p[1] / 100000.0, p[2] / 100000.0, p[3] / 100000.0,
                p[4] / 100000.0, p[5] / 100000.0, p[6] / 100000.0, p[7] / 100000.0};
        }
        source.pProfile = BuildRgb(ctx, chroma, pCurve.get());
    }
    // Chromaticities that make no matrix (a zero y, colinear primaries) are damage in the file.
    if (!source.pProfile)
        source.outcome = ColourOutcome::IgnoredDamaged;
    return source;
}

Source CodedSource(cmsContext ctx, const ColourProfile& profile, bool bGrey) noexcept
{
    Source source;
    // SourceFor comes here when either code is set, so the other may be 0. That is read as 2,
    // unspecified: primaries 9 with transfer 0 become the primaries of code 9 with the sRGB curve.
    const CurvePtr pCurve = CodedTransfer(ctx, profile.nTransfer == 0 ? 2 : profile.nTransfer);
    Chromaticities chroma{};
    // Primaries are not looked up for grey, which has no use for them, so a grey picture with an
    // unknown primaries code is still converted by its curve.
    if (!pCurve
        || (!bGrey && !CodedPrimaries(profile.nPrimaries == 0 ? 2 : profile.nPrimaries, chroma))) {
        source.outcome = ColourOutcome::IgnoredUnsupported;
        return source;
    }
    source.pProfile = bGrey ? BuildGrey(ctx, pCurve.get()) : BuildRgb(ctx, chroma, pCurve.get());
    // The primaries come from the fixed table and the curve exists, so unlike in PngSource a null
    // profile is not blamed on the file.
    if (!source.pProfile)
        source.outcome = ColourOutcome::NoMemory;
    return source;
}

// A signature of the profile's header (the device class at 12, the colour space at 16) as a
// number: LittleCMS hands them over as its enums, which cannot hold every value a file has.
std::uint32_t HeaderSignature(std::span<const std::uint8_t> icc, std::size_t nAt) noexcept
{
    // A header too short for the field gives 0, which equals none of the signatures compared with
    // it. The bytes are big-endian: 'R', 'G', 'B', ' ' becomes 0x52474220, the value of
    // cmsSigRgbData.
    if (icc.size() < nAt + 4)
        return 0;
    return std::uint32_t{icc[nAt]} << 24 | std::uint32_t{icc[nAt + 1]} << 16
        | std::uint32_t{icc[nAt + 2]} << 8 | icc[nAt + 3];
}

constexpr std::size_t kClassAt = 12;
constexpr std::size_t kColourSpaceAt = 16;

// Opens the embedded profile and keeps it only if its class and colour space suit the picture. On
// a mismatch the local pProfile closes it on return.
Source IccSource(cmsContext ctx, const std::vector<std::uint8_t>& vecIcc, bool bGrey) noexcept
{
    Source source;
    // The length is clamped before the cast to 32 bits. A bare cast would wrap: a block of 2^32 +
    // 10 bytes would be passed as 10 bytes long.
    ProfilePtr pProfile(cmsOpenProfileFromMemTHR(ctx, vecIcc.data(),
        static_cast<cmsUInt32Number>(
            std::min<std::size_t>(vecIcc.size(), std::size_t{0xFFFFFFFF}))));
    if (!pProfile) {
        source.outcome = ColourOutcome::IgnoredDamaged;
        return source;
    }
    const std::uint32_t nClass = HeaderSignature(vecIcc, kClassAt);
    // Device links, abstract and named-colour profiles are turned away here as a mismatch, even
    // when their colour space is the picture's.
    const bool bUsableClass = nClass == cmsSigInputClass || nClass == cmsSigDisplayClass
        || nClass == cmsSigOutputClass || nClass == cmsSigColorSpaceClass;
    const std::uint32_t nSpace = HeaderSignature(vecIcc, kColourSpaceAt);
    // Grey pictures need a grey profile and colour pictures an RGB one. The transform's pixel
    // format follows the picture's channels, so a profile of another space could not be used with
    // it.
    if (!bUsableClass || nSpace != (bGrey ? cmsSigGrayData : cmsSigRgbData)) {
        source.outcome = ColourOutcome::IgnoredMismatch;
        return source;
    }
    source.pProfile = std::move(pProfile);
    return source;
}

// The picture's description as a profile. Empty and sRGB-marked descriptions give none.
Source SourceFor(cmsContext ctx, const ColourProfile& profile, bool bGrey) noexcept
{
    // The order is a ranking: ICC profile, coded values, sRGB mark, PNG gamma and chromaticities.
    // The first kind present decides, with no fallback to the next: a damaged ICC profile beside
    // an sRGB mark yields IgnoredDamaged, not Unchanged.
    if (!profile.vecIcc.empty())
        return IccSource(ctx, profile.vecIcc, bGrey);
    if (profile.nPrimaries != 0 || profile.nTransfer != 0)
        return CodedSource(ctx, profile, bGrey);
    if (profile.bSrgb)
        return {};
    if (profile.nPngGamma != 0
        || std::any_of(std::begin(profile.arrPngChromaticities),
            std::end(profile.arrPngChromaticities), [](std::uint32_t n) { return n != 0; }))
        return PngSource(ctx, profile, bGrey);
    return {};
}

// Perceptual where the profile supports it, otherwise relative colorimetric. Support is asked for
// input use because the profile is the source side of both transforms that call this. TestSrgb
// does not use this choice; it compares by relative colorimetric throughout.
cmsUInt32Number IntentFor(cmsHPROFILE pProfile) noexcept
{
    return cmsIsIntentSupported(pProfile, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT)
        ? INTENT_PERCEPTUAL
        : INTENT_RELATIVE_COLORIMETRIC;
}

// The transform test: does the profile's relative colorimetric transform to the target leave a
// grid of colours where they are, within one 8-bit step? Null transform: damage.
enum class SrgbTest : std::uint8_t { Srgb, NotSrgb, Damaged };

SrgbTest TestSrgb(cmsContext ctx, cmsHPROFILE pSource, cmsHPROFILE pTarget, bool bGrey) noexcept
{
    // 16-bit samples, so that differences smaller than an 8-bit step are not already rounded off
    // before the comparison.
    const cmsUInt32Number format = bGrey ? TYPE_GRAY_16 : TYPE_RGB_16;
    const TransformPtr pTransform(
        cmsCreateTransformTHR(ctx, pSource, format, pTarget, format, INTENT_RELATIVE_COLORIMETRIC,
            cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE));  // a few colours: no tables worth making
    if (!pTransform)
        return SrgbTest::Damaged;
    constexpr int kSteps = 6;  // 0, 51, ..., 255 in 8-bit terms
    constexpr int kGreySteps = 16;  // 0, 17, ..., 255
    // Sized for the colour grid: 6 * 6 * 6 colours of 3 samples, 648 in all. The 16 grey values
    // use the front of the same arrays.
    std::uint16_t arrIn[kSteps * kSteps * kSteps * 3];
    std::uint16_t arrOut[kSteps * kSteps * kSteps * 3];
    int nPixels = 0;
    if (bGrey) {
        for (int i = 0; i < kGreySteps; ++i)
            arrIn[nPixels++] = static_cast<std::uint16_t>(i * 17 * 257);
    } else {
        for (int r = 0; r < kSteps; ++r) {
            for (int g = 0; g < kSteps; ++g) {
                for (int b = 0; b < kSteps; ++b) {
                    // The factor 257 spreads an 8-bit value over 16 bits (255 * 257 = 65535), so
                    // the grid takes in black, white and the full primaries exactly.
                    std::uint16_t* p = arrIn + 3 * nPixels++;
                    p[0] = static_cast<std::uint16_t>(r * 51 * 257);
                    p[1] = static_cast<std::uint16_t>(g * 51 * 257);
                    p[2] = static_cast<std::uint16_t>(b * 51 * 257);
                }
            }
        }
    }
    // LittleCMS counts pixels, while the comparison below runs over samples: 216 against 648 for
    // colour, 16 and 16 for grey.
    cmsDoTransform(pTransform.get(), arrIn, arrOut, static_cast<cmsUInt32Number>(nPixels));
    const int nSamples = bGrey ? nPixels : nPixels * 3;
    for (int i = 0; i < nSamples; ++i) {
        // 257 is one 8-bit step in 16-bit terms, and a difference of exactly that still passes:
        // 13107 may become 13364 but not 13365. A single sample beyond it settles the answer.
        if (std::abs(int(arrIn[i]) - int(arrOut[i])) > 257)
            return SrgbTest::NotSrgb;
    }
    return SrgbTest::Srgb;
}

cmsUInt32Number PixelFormat(Channels channels, int nDepth) noexcept
{
    // A depth other than 16 is treated as 8. In the alpha formats alpha is an extra channel, which
    // LittleCMS keeps out of the colour calculation.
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
    return TYPE_RGB_8;
}

// What a description is for a picture of these channels: sRGB (nothing to do), a profile to
// convert from, or a reason it is ignored.
struct Judgement {
    Source source;
    // To be used only together with source.pProfile. It stays null when SourceFor found no
    // profile, yet may be set when the source turned out to be sRGB or damaged.
    ProfilePtr pTarget;
};

// Runs in three steps: make the source profile, make the sRGB target, then test whether going from
// one to the other changes anything. Its callers need look only at the source: a profile there
// means that conversion is worth doing, and otherwise the outcome says why not.
Judgement Judge(cmsContext ctx, const ColourProfile& profile, bool bGrey) noexcept
{
    Judgement judgement;
    judgement.source = SourceFor(ctx, profile, bGrey);
    if (!judgement.source.pProfile)
        return judgement;
    judgement.pTarget = BuildTarget(ctx, bGrey);
    if (!judgement.pTarget) {
        judgement.source = {nullptr, ColourOutcome::NoMemory};
        return judgement;
    }
    switch (TestSrgb(ctx, judgement.source.pProfile.get(), judgement.pTarget.get(), bGrey)) {
    case SrgbTest::Srgb:
        // The default Source drops the profile and reads Unchanged, the same answer as for a
        // marked sRGB picture. IsSrgb relies on that pair.
        judgement.source = {};
        break;
    case SrgbTest::Damaged:
        judgement.source = {nullptr, ColourOutcome::IgnoredDamaged};
        break;
    case SrgbTest::NotSrgb:
        break;
    }
    return judgement;
}

// Grey pictures: every grey value goes through the transform once, into a table the pixels are
// looked up in. A transform's result for a pixel depends on its value alone, so this gives the
// bytes of a transform of every pixel, at a fraction of the time; alpha stays where it is.
template <typename Sample> void ConvertGreyByTable(cmsHTRANSFORM pTransform, Picture& picture)
{
    // 256 values for 8-bit samples, 65536 for 16-bit ones: each value a Sample can hold, so the
    // lookup below needs no range check.
    constexpr std::size_t kValues = std::size_t{1} << (8 * sizeof(Sample));
    std::vector<Sample> vecValues(kValues);
    for (std::size_t i = 0; i < kValues; ++i)
        vecValues[i] = static_cast<Sample>(i);
    // Both tables are allocated before the first pixel is written. ConvertToSrgb depends on this
    // when it catches bad_alloc and reports the picture as untouched; an allocation inside the row
    // loop would break that.
    std::vector<Sample> vecTable(kValues);
    cmsDoTransform(pTransform, vecValues.data(), vecTable.data(), kValues);
    // With alpha the loop moves two samples at a time and touches the first of each pair: a row of
    // 3 pixels has 6 samples, of which 0, 2 and 4 are looked up.
    const std::size_t nStep = HasAlpha(picture.GetChannels()) ? 2 : 1;
    const std::size_t nSamples = std::size_t(picture.Width()) * nStep;
    for (int y = 0; y < picture.Height(); ++y) {
        std::uint8_t* pRow = picture.Row(y);
        for (std::size_t i = 0; i < nSamples; i += nStep) {
            // Copied through a local because rows are byte pointers; reading them through a Sample
            // pointer would presume alignment and break the aliasing rules for 16-bit samples.
            Sample value;
            std::memcpy(&value, pRow + i * sizeof(Sample), sizeof(Sample));
            std::memcpy(pRow + i * sizeof(Sample), &vecTable[value], sizeof(Sample));
        }
    }
}

// Asks LittleCMS for the size first, then saves into a buffer of that size. A null profile gives
// an empty result, so callers can pass on a failed build unchecked. The allocation may throw, and
// the callers, being noexcept, catch it.
std::vector<std::uint8_t> SaveProfile(cmsHPROFILE pProfile)
{
    cmsUInt32Number nBytes = 0;
    if (!pProfile || !cmsSaveProfileToMem(pProfile, nullptr, &nBytes) || nBytes == 0)
        return {};
    std::vector<std::uint8_t> vecBytes(nBytes);
    if (!cmsSaveProfileToMem(pProfile, vecBytes.data(), &nBytes))
        return {};
    vecBytes.resize(nBytes);
    return vecBytes;
}

}  // namespace

const char* ColourOutcomeText(ColourOutcome outcome) noexcept
{
    switch (outcome) {
    case ColourOutcome::Unchanged:
    case ColourOutcome::Converted:
        return "";
    case ColourOutcome::IgnoredDamaged:
        return "colour profile ignored: damaged";
    case ColourOutcome::IgnoredUnsupported:
        return "colour profile ignored: unsupported";
    case ColourOutcome::IgnoredMismatch:
        return "colour profile ignored: does not fit the picture";
    case ColourOutcome::NoMemory:
        return "colour profile ignored: out of memory";
    }
    return "";
}

// Converts the pixels in place and then clears the description. With any result but Converted,
// both pixels and description are as they were.
ColourOutcome ConvertToSrgb(Picture& picture) noexcept
{
    if (picture.profile.Empty())
        return ColourOutcome::Unchanged;
    const ContextPtr pCtx = NewContext();
    if (!pCtx)
        return ColourOutcome::NoMemory;
    const bool bGrey = IsGrey(picture.GetChannels());
    // Declared after the context, so that its profiles are closed before the context is deleted.
    Judgement judgement = Judge(pCtx.get(), picture.profile, bGrey);
    if (!judgement.source.pProfile)
        return judgement.source.outcome;

    const bool b16 = picture.Depth() == 16;
    // Grey goes by a table of its values, without the alpha channel.
    const cmsUInt32Number format = bGrey ? (b16 ? TYPE_GRAY_16 : TYPE_GRAY_8)
                                         : PixelFormat(picture.GetChannels(), picture.Depth());
    // Alpha is carried over rather than converted. Grey needs no flag, since its format has no
    // alpha and ConvertGreyByTable steps over it.
    const cmsUInt32Number flags
        = !bGrey && HasAlpha(picture.GetChannels()) ? cmsFLAGS_COPY_ALPHA : 0;
    // Unlike the transform in TestSrgb, this one lets LittleCMS optimise, which pays off over a
    // whole picture.
    const TransformPtr pTransform(
        cmsCreateTransformTHR(pCtx.get(), judgement.source.pProfile.get(), format,
            judgement.pTarget.get(), format, IntentFor(judgement.source.pProfile.get()), flags));
    if (!pTransform)
        return ColourOutcome::IgnoredDamaged;
    if (bGrey) {
        try {
            if (b16)
                ConvertGreyByTable<std::uint16_t>(pTransform.get(), picture);
            else
                ConvertGreyByTable<std::uint8_t>(pTransform.get(), picture);
        } catch (const std::bad_alloc&) {
            return ColourOutcome::NoMemory;  // before any pixel changed
        }
    } else {
        // In place: LittleCMS reads each pixel before it writes it, and input and output have
        // one layout, so the rows may be both.
        const auto nStride = static_cast<cmsUInt32Number>(picture.Stride());
        std::uint8_t* pRows = picture.Row(0);
        cmsDoTransformLineStride(pTransform.get(), pRows, pRows,
            static_cast<cmsUInt32Number>(picture.Width()),
            static_cast<cmsUInt32Number>(picture.Height()), nStride, nStride, 0, 0);
    }
    // The pixels are sRGB now. With the old description left in place, a later call would convert
    // them a second time.
    picture.profile = ColourProfile{};
    return ColourOutcome::Converted;
}

// False also covers what could not be judged: no context, or a description that is damaged,
// unsupported or does not fit the channels.
bool IsSrgb(const ColourProfile& profile, Channels channels) noexcept
{
    if (profile.Empty())
        return true;
    const ContextPtr pCtx = NewContext();
    if (!pCtx)
        return false;
    const Judgement judgement = Judge(pCtx.get(), profile, IsGrey(channels));
    // A missing profile is not enough for a yes: a damaged one is null as well, but carries
    // IgnoredDamaged.
    return !judgement.source.pProfile && judgement.source.outcome == ColourOutcome::Unchanged;
}

// Gives the description as ICC bytes. An embedded profile is returned as it stands, without being
// opened or matched against channels; other descriptions are built into a profile and saved. Empty
// when there is nothing to describe or the building failed.
std::vector<std::uint8_t> IccForProfile(const ColourProfile& profile, Channels channels) noexcept
{
    try {
        if (!profile.vecIcc.empty())
            return profile.vecIcc;
        if (profile.Empty())
            return {};
        const ContextPtr pCtx = NewContext();
        if (!pCtx)
            return {};
        const bool bGrey = IsGrey(channels);
        // Coded values outrank the sRGB mark, as in SourceFor, so the mark counts here only
        // without them.
        if (profile.nPrimaries == 0 && profile.nTransfer == 0 && profile.bSrgb) {
            const ProfilePtr pSrgb = BuildTarget(pCtx.get(), bGrey);
            return SaveProfile(pSrgb.get());
        }
        // TestSrgb is not run here, so a coded description equal to sRGB still gets a profile
        // built from its own values.
        const Source source = SourceFor(pCtx.get(), profile, bGrey);
        if (source.pProfile)
            return SaveProfile(source.pProfile.get());
        // An ignored description gives no bytes at all, instead of an sRGB profile that would
        // misstate the colours.
        if (source.outcome != ColourOutcome::Unchanged)
            return {};
        // An sRGB-like PNG gamma: its profile is sRGB's.
        const ProfilePtr pSrgb = BuildTarget(pCtx.get(), bGrey);
        return SaveProfile(pSrgb.get());
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::vector<std::uint8_t> SmallSrgbProfile(bool bGrey) noexcept
{
    try {
        const ContextPtr pCtx = NewContext();
        if (!pCtx)
            return {};
        const ProfilePtr pProfile = BuildTarget(pCtx.get(), bGrey);
        return SaveProfile(pProfile.get());
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// ---- CMYK --------------------------------------------------------------------------------------

struct CCmykToSrgb::Engine {
    // Declared before the transform so that it is destroyed after it: members go in reverse order,
    // and the transform belongs to this context.
    ContextPtr pCtx;
    TransformPtr pTransform;
};

namespace {

// The transform of a CMYK profile to sRGB by the intent rule, or null with outcome saying why.
// flags: the caller's LittleCMS flags (a judge alone builds no tables).
TransformPtr CmykTransform(cmsContext ctx, std::span<const std::uint8_t> icc, bool b16,
    cmsUInt32Number flags, ColourOutcome& outcome) noexcept
{
    // This profile and the target are closed on return while the transform lives on; a LittleCMS
    // transform no longer needs its profiles once it is created.
    const ProfilePtr pProfile(cmsOpenProfileFromMemTHR(ctx, icc.data(),
        static_cast<cmsUInt32Number>(std::min<std::size_t>(icc.size(), 0xFFFFFFFF))));
    if (!pProfile) {
        outcome = ColourOutcome::IgnoredDamaged;
        return nullptr;
    }
    if (HeaderSignature(icc, kColourSpaceAt) != cmsSigCmykData) {
        outcome = ColourOutcome::IgnoredMismatch;
        return nullptr;
    }
    const ProfilePtr pTarget(cmsCreate_sRGBProfileTHR(ctx));
    if (!pTarget) {
        outcome = ColourOutcome::NoMemory;
        return nullptr;
    }
    TransformPtr pTransform(
        cmsCreateTransformTHR(ctx, pProfile.get(), b16 ? TYPE_CMYK_16 : TYPE_CMYK_8, pTarget.get(),
            b16 ? TYPE_RGB_16 : TYPE_RGB_8, IntentFor(pProfile.get()), flags));
    // Converted here means that the transform is ready, not that pixels have been changed.
    outcome = pTransform ? ColourOutcome::Converted : ColourOutcome::IgnoredDamaged;
    return pTransform;
}

}  // namespace

// Construction cannot fail outwardly. Without a profile, or with one that cannot be used,
// m_pEngine stays null and ConvertRow falls back to plain arithmetic, while m_outcome holds the
// reason if there is one.
CCmykToSrgb::CCmykToSrgb(std::span<const std::uint8_t> icc, int nDepth) noexcept
    : m_nDepth(nDepth == 16 ? 16 : 8)
{
    if (icc.empty())
        return;
    std::unique_ptr<Engine> pEngine(new (std::nothrow) Engine);
    if (!pEngine || !(pEngine->pCtx = NewContext())) {
        m_outcome = ColourOutcome::NoMemory;
        return;
    }
    pEngine->pTransform = CmykTransform(pEngine->pCtx.get(), icc, m_nDepth == 16, 0, m_outcome);
    // The engine is kept only with a finished transform, so ConvertRow may take a non-null
    // m_pEngine as proof of one.
    if (pEngine->pTransform)
        m_pEngine = std::move(pEngine);
}

// Judges a profile by building the transform and throwing it away. The depth plays no part in the
// checks, so 8 bits will do.
ColourOutcome CmykProfileOutcome(std::span<const std::uint8_t> icc) noexcept
{
    if (icc.empty())
        return ColourOutcome::Unchanged;
    const ContextPtr pCtx = NewContext();
    if (!pCtx)
        return ColourOutcome::NoMemory;
    ColourOutcome outcome = ColourOutcome::Unchanged;
    (void)CmykTransform(pCtx.get(), icc, false, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE, outcome);
    return outcome;
}

// Defined here and not in the header because destroying the engine needs the complete Engine type.
CCmykToSrgb::~CCmykToSrgb() = default;

namespace {

template <typename Sample, std::uint32_t kFull>
void PlainCmyk(const Sample* pIn, Sample* pOut, int nWidth) noexcept
{
    // Each colour is (full - ink) * (full - black) / full, where 0 is no ink. Adding half of full
    // rounds to nearest: cyan 55 with black 105 gives 200 * 150 = 30000, plus 127 is 30127, and
    // divided by 255 that is 118, where plain truncation would give 117.
    for (int x = 0; x < nWidth; ++x, pIn += 4, pOut += 3) {
        const std::uint64_t nWhite = kFull - pIn[3];
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t nProduct = (kFull - pIn[c]) * nWhite;
            pOut[c] = static_cast<Sample>((nProduct + kFull / 2) / kFull);
        }
    }
}

}  // namespace

void CCmykToSrgb::ConvertRow(const void* pCmyk, void* pRgb, int nWidth) const noexcept
{
    // Also keeps a negative width from the cast below, where -1 would become 4294967295 pixels.
    if (nWidth <= 0)
        return;
    // Both paths read four samples and write three per pixel, at the depth fixed by the
    // constructor, so the caller's buffers are laid out alike with or without a profile.
    if (m_pEngine) {
        cmsDoTransform(
            m_pEngine->pTransform.get(), pCmyk, pRgb, static_cast<cmsUInt32Number>(nWidth));
    } else if (m_nDepth == 16) {
        PlainCmyk<std::uint16_t, 65535>(
            static_cast<const std::uint16_t*>(pCmyk), static_cast<std::uint16_t*>(pRgb), nWidth);
    } else {
        PlainCmyk<std::uint8_t, 255>(
            static_cast<const std::uint8_t*>(pCmyk), static_cast<std::uint8_t*>(pRgb), nWidth);
    }
}
