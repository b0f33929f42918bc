// SPDX-License-Identifier: GPL-3.0-or-later
#include "WriterFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <lcms2.h>
#include <unistd.h>

#include "test_support/TestFiles.h"

namespace {

// A small deterministic noise source (xorshift).
struct Noise {
    // Must start nonzero: the shifts turn 0 into 0 again, and the noise would be constant.
    std::uint32_t nState;
    // Steps the state and centres the remainder on zero: a span of 9 gives 0 to 8, less 4, so -4
    // to 4. Changing the shifts or their order changes every generated picture.
    int Next(int nSpan)
    {
        nState ^= nState << 13;
        nState ^= nState >> 17;
        nState ^= nState << 5;
        return int(nState % std::uint32_t(nSpan)) - nSpan / 2;
    }
};

}  // namespace

// The seed is fixed and each colour sample draws one noise value in row order, so equal arguments
// give equal pictures on every run. With alpha, nWidth must be at least 2, because the alpha ramp
// divides by nWidth - 1.
std::unique_ptr<Picture> GradientPicture(int nWidth, int nHeight, Channels channels, int nDepth)
{
    std::unique_ptr<Picture> pPicture = Picture::Create({nWidth, nHeight, channels, nDepth});
    if (!pPicture)
        return nullptr;
    const int nChannels = ChannelCount(channels);
    // Any depth other than 8 is filled as 16 bits.
    const int nMax = nDepth == 8 ? 255 : 65535;
    Noise noise{0x9E3779B9u};
    for (int y = 0; y < nHeight; ++y) {
        std::uint8_t* pRow = pPicture->Row(y);
        for (int x = 0; x < nWidth; ++x)
            for (int c = 0; c < nChannels; ++c) {
                // The colour divisor exceeds the largest weighted sum, so the gradient stays below
                // 1. In a 37 x 23 picture the last pixel's channel 0 is (36 + 66) / 217, about
                // 0.47, and its channel 2 is (108 + 22) / 217, about 0.60, before noise.
                double dValue;
                // Alpha gets no noise. It rises from 0 in the first column to 1 in the last, where
                // rows 0, 3, 6 and so on drop to 0, putting transparent pixels right beside nearly
                // opaque ones.
                if (HasAlpha(channels) && c == nChannels - 1)
                    dValue = (x + 1 == nWidth && y % 3 == 0) ? 0.0 : double(x) / (nWidth - 1);
                else
                    dValue = (double(x) * (c + 1) + double(y) * (3 - c))
                            / (nWidth * 4.0 + nHeight * 3.0)
                        + noise.Next(9) / 255.0;
                // Near the top left corner the gradient is about 0 and noise can take off 4/255;
                // unclamped, the negative value would wrap to a bright sample in the cast below.
                const long nValue = std::lround(std::clamp(dValue, 0.0, 1.0) * nMax);
                const std::size_t nAt = std::size_t(x) * std::size_t(nChannels) + std::size_t(c);
                if (nDepth == 8) {
                    pRow[nAt] = std::uint8_t(nValue);
                } else {
                    // Rows are addressed as bytes, so a 16-bit sample is copied in native byte
                    // order at twice its index.
                    const auto nSample = std::uint16_t(nValue);
                    std::memcpy(pRow + nAt * 2, &nSample, 2);
                }
            }
    }
    return pPicture;
}

// Walks the picture pixel by pixel and appends colours, then alpha, so the result is interleaved
// like a decoder's output whatever the picture's depth.
Samples SamplesOf(const Picture& picture, int nMax, bool bGreyToRgb, bool bDropAlpha)
{
    const Channels channels = picture.GetChannels();
    const int nIn = ChannelCount(channels);
    const bool bAlpha = HasAlpha(channels) && !bDropAlpha;
    const bool bWiden = bGreyToRgb && IsGrey(channels);
    const int nColours = IsGrey(channels) ? (bWiden ? 3 : 1) : 3;
    // Grey with alpha, widened, gives 3 + 1 = 4 channels, the shape of a decoded RGBA file.
    Samples samples{picture.Width(), picture.Height(), nColours + (bAlpha ? 1 : 0), nMax, {}};
    const double dFrom = picture.Depth() == 8 ? 255.0 : 65535.0;
    for (int y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* pRow = picture.Row(y);
        for (int x = 0; x < picture.Width(); ++x) {
            auto Sample = [&](int c) {
                const std::size_t nAt = std::size_t(x) * std::size_t(nIn) + std::size_t(c);
                // Holds the sample at depth 8; at depth 16 the copy below replaces it with both
                // bytes.
                std::uint16_t nValue = pRow[nAt];
                if (picture.Depth() == 16)
                    std::memcpy(&nValue, pRow + nAt * 2, 2);
                // Going from 16 bits to a full scale of 255, 32768 becomes 127.502 and rounds to
                // 128.
                return std::uint16_t(std::lround(double(nValue) * nMax / dFrom));
            };
            // Grey reads channel 0 for each output colour; reading channel c would run into the
            // alpha or the next pixel.
            for (int c = 0; c < nColours; ++c)
                samples.vecValues.push_back(Sample(IsGrey(channels) ? 0 : c));
            if (bAlpha)
                samples.vecValues.push_back(Sample(nIn - 1));
        }
    }
    return samples;
}

// Takes the mean squared difference over all samples, alpha included. If every sample is off by 4
// on a scale of 255, the mean is 16 and the result about 36.1 dB.
double Psnr(const Samples& a, const Samples& b)
{
    if (a.nWidth != b.nWidth || a.nHeight != b.nHeight || a.nChannels != b.nChannels
        || a.nMax != b.nMax || a.vecValues.size() != b.vecValues.size() || a.vecValues.empty())
        return -1;
    double dSum = 0;
    for (std::size_t i = 0; i < a.vecValues.size(); ++i) {
        const double d = double(a.vecValues[i]) - double(b.vecValues[i]);
        dSum += d * d;
    }
    // Identical samples would otherwise divide by zero.
    if (dSum == 0)
        return 999;
    const double dMse = dSum / double(a.vecValues.size());
    return 10 * std::log10(double(a.nMax) * a.nMax / dMse);
}

namespace {

// Picks samples by their place in the pixel: with 4 channels, index 7 is 7 % 4 = 3, the second
// pixel's alpha. The last channel is taken as alpha without a check, so the input must have one;
// plain RGB would lose its blue.
Samples SomeChannels(const Samples& samples, bool bAlpha)
{
    Samples out = samples;
    out.nChannels = bAlpha ? 1 : samples.nChannels - 1;
    out.vecValues.clear();
    for (std::size_t i = 0; i < samples.vecValues.size(); ++i) {
        const bool bIsAlpha = int(i % std::size_t(samples.nChannels)) == samples.nChannels - 1;
        if (bIsAlpha == bAlpha)
            out.vecValues.push_back(samples.vecValues[i]);
    }
    return out;
}

}  // namespace

Samples AlphaOf(const Samples& samples)
{
    return SomeChannels(samples, true);
}

Samples ColourOf(const Samples& samples)
{
    return SomeChannels(samples, false);
}

std::vector<std::uint8_t> TestIccProfile()
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.70, 0.29, 1.0}, {0.17, 0.79, 1.0}, {0.13, 0.05, 1.0}};
    cmsToneCurve* pCurve = cmsBuildGamma(nullptr, 1.8);
    // One curve serves all three channels, so it is freed once; the profile keeps its own copy.
    cmsToneCurve* arrCurves[3] = {pCurve, pCurve, pCurve};
    cmsHPROFILE hProfile = cmsCreateRGBProfile(&white, &primaries, arrCurves);
    cmsFreeToneCurve(pCurve);
    std::vector<std::uint8_t> vecBytes;
    cmsUInt32Number nBytes = 0;
    // The first call, without a buffer, only reports the size; the second fills the buffer. A
    // failure in either gives an empty vector.
    if (hProfile != nullptr && cmsSaveProfileToMem(hProfile, nullptr, &nBytes) && nBytes > 0) {
        vecBytes.resize(nBytes);
        if (!cmsSaveProfileToMem(hProfile, vecBytes.data(), &nBytes))
            vecBytes.clear();
    }
    if (hProfile != nullptr)
        cmsCloseProfile(hProfile);
    return vecBytes;
}

// The offsets count from the first byte: 8 for the header, 2 for the entry count, 24 for the
// entries and 4 for the next IFD make 38, and the 6 bytes of "glaro" with its zero lead to 44.
// Changing a text means changing its count and any offset after it. Values of up to 4 bytes would
// have to sit inside the entry instead.
std::vector<std::uint8_t> TestExif()
{
    // Header, one IFD of two ASCII entries whose values follow it, no next IFD.
    return {'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,  // header, IFD at 8
        0x02, 0x00,  // two entries
        0x0F, 0x01, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00,  // Make at 38
        0x31, 0x01, 0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00,  // Software at 44
        0x00, 0x00, 0x00, 0x00,  // no next IFD
        'g', 'l', 'a', 'r', 'o', 0x00, 't', 'e', 's', 't', 0x00};
}

std::vector<std::uint8_t> TestXmp()
{
    const char* pszXmp
        = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
          "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
          " dc:format=\"glaro test\"/></rdf:RDF></x:xmpmeta>"
          "<?xpacket end=\"w\"?>";
    // The packet ends at its last character; the terminating zero is not part of it.
    return {pszXmp, pszXmp + std::strlen(pszXmp)};
}

// An existing file is emptied. If the open fails, m_fd is -1 and Fd() passes that on, so a test
// that needs the file has to check it.
CScratchFile::CScratchFile(const std::string& strPath)
    : m_strPath(strPath),
      m_fd(::open(strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
{
}

CScratchFile::~CScratchFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Reads through the path rather than m_fd, so the position the writer left in the descriptor does
// not matter.
std::vector<std::uint8_t> CScratchFile::Bytes() const
{
    return ReadFileBytes(m_strPath);
}

// nDepthOption is the depth asked of the writer, separate from the depth of the picture. Without
// bMetadata, profile and metadata keep their defaults.
WriteOptions OptionsOf(const WriterCase& c)
{
    WriteOptions options;
    options.bLossless = c.bLossless;
    options.nQuality = c.nQuality;
    options.nDepth = c.nDepthOption;
    options.nChroma = c.nChroma;
    options.nEffort = c.nEffort;
    if (c.bMetadata) {
        options.profile.vecIcc = TestIccProfile();
        options.metadata.vecExif = TestExif();
        options.metadata.vecXmp = TestXmp();
    }
    return options;
}

namespace {

// The index counts samples, not pixels: with 3 channels, sample 100 is channel 1 of pixel 33.
// Returns an empty text when the common part is equal.
std::string FirstDifference(const Samples& expected, const Samples& got)
{
    for (std::size_t i = 0; i < expected.vecValues.size() && i < got.vecValues.size(); ++i)
        if (expected.vecValues[i] != got.vecValues[i])
            return ", first difference at sample " + std::to_string(i) + ": expected "
                + std::to_string(expected.vecValues[i]) + ", got "
                + std::to_string(got.vecValues[i]);
    return "";
}

}  // namespace

// The shape is checked first, and a mismatch leaves this function at once, so the samples are
// compared only between pictures of equal size and scale. The ASSERT macros need the void return
// type.
void ExpectWritten(const Samples& expected, const Decoded& decoded, double dMinPsnr,
    const WriteOptions& options, bool bMetadata)
{
    const Samples& got = decoded.samples;
    ASSERT_EQ(got.nWidth, expected.nWidth);
    ASSERT_EQ(got.nHeight, expected.nHeight);
    ASSERT_EQ(got.nChannels, expected.nChannels);
    ASSERT_EQ(got.nMax, expected.nMax);
    if (dMinPsnr == 0) {
        // Comparing inside EXPECT_TRUE keeps the vectors out of the failure message, which gives
        // the PSNR and the first differing sample instead.
        EXPECT_TRUE(got.vecValues == expected.vecValues)
            << "PSNR " << Psnr(expected, got) << FirstDifference(expected, got);
    } else {
        // Lossy encoders may change the colour under fully transparent pixels: it is not
        // compared there. (Alpha is the last of 2 or 4 channels.)
        Samples maskedExpected = expected;
        // The expected alpha decides which pixels are masked. Their colours become 0 in both
        // copies and add no error, though they still count in the mean; alpha itself stays
        // compared.
        Samples maskedGot = got;
        const auto nChannels = std::size_t(expected.nChannels);
        if (nChannels % 2 == 0)
            for (std::size_t i = 0; i + nChannels <= expected.vecValues.size(); i += nChannels)
                if (expected.vecValues[i + nChannels - 1] == 0)
                    for (std::size_t c = 0; c + 1 < nChannels; ++c)
                        maskedExpected.vecValues[i + c] = maskedGot.vecValues[i + c] = 0;
        EXPECT_GE(Psnr(maskedExpected, maskedGot), dMinPsnr);
    }
    // Blocks must come back byte for byte. Without bMetadata, nothing is said about blocks the
    // file may hold.
    if (bMetadata) {
        EXPECT_TRUE(decoded.vecIcc == options.profile.vecIcc) << "profile not carried";
        EXPECT_TRUE(decoded.vecExif == options.metadata.vecExif) << "EXIF not carried";
        EXPECT_TRUE(decoded.vecXmp == options.metadata.vecXmp) << "XMP not carried";
    }
}
