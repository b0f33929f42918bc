// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the writers' tests share: pictures of gradients and noise made in the test, the samples a
// decoder gave back in one comparable form, the closeness of two such (exact or PSNR), a real
// ICC profile made with LittleCMS, small EXIF and XMP blocks, and a scratch file to write into.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"

// A picture of the shape: per channel a different diagonal gradient with noise on it, alpha
// from fully transparent to opaque across the picture (with a few fully transparent pixels).
[[nodiscard]] std::unique_ptr<Picture> GradientPicture(
    int nWidth, int nHeight, Channels channels, int nDepth);

// Samples as a decoder gives them back: interleaved, nMax the full scale (255, 1023, 65535).
struct Samples {
    int nWidth = 0;
    int nHeight = 0;
    int nChannels = 0;
    int nMax = 255;
    std::vector<std::uint16_t> vecValues;
};

// The picture's samples on the scale nMax (255, 1023 or 65535, rounded to the nearest), grey
// widened to RGB when bGreyToRgb, alpha dropped when bDropAlpha.
[[nodiscard]] Samples SamplesOf(
    const Picture& picture, int nMax, bool bGreyToRgb = false, bool bDropAlpha = false);

// The peak signal-to-noise ratio of b against a in dB over every sample (both on the same
// scale and shape); 999 for identical samples, -1 for different shapes.
[[nodiscard]] double Psnr(const Samples& a, const Samples& b);

// Only the alpha (the last channel) of each pixel, or only the colour channels.
[[nodiscard]] Samples AlphaOf(const Samples& samples);
[[nodiscard]] Samples ColourOf(const Samples& samples);

// An RGB ICC profile that is not sRGB (gamma 1.8 on wide primaries), made by LittleCMS.
[[nodiscard]] std::vector<std::uint8_t> TestIccProfile();
// A little-endian TIFF structure with one IFD holding Make "glaro" and Software "test".
[[nodiscard]] std::vector<std::uint8_t> TestExif();
// A short XMP packet.
[[nodiscard]] std::vector<std::uint8_t> TestXmp();

// A file to write into, open for reading and writing, removed at the end.
class CScratchFile {
public:
    explicit CScratchFile(const std::string& strPath);
    ~CScratchFile();
    CScratchFile(const CScratchFile&) = delete;
    CScratchFile& operator=(const CScratchFile&) = delete;

    [[nodiscard]] int Fd() const { return m_fd; }
    [[nodiscard]] const std::string& Path() const { return m_strPath; }
    // Everything in the file.
    [[nodiscard]] std::vector<std::uint8_t> Bytes() const;

private:
    std::string m_strPath;
    int m_fd;
};

// What a writer case asks for and what it expects back.
struct WriterCase {
    const char* pszName;
    int nWidth;
    int nHeight;
    Channels channels;
    int nDepth;  // of the picture written
    bool bLossless;
    int nQuality;
    int nDepthOption;  // WriteOptions::nDepth
    int nChroma;
    int nEffort;
    bool bMetadata;  // profile, EXIF and XMP given
    double dMinPsnr;  // 0 for exact
};

inline void PrintTo(const WriterCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

// What a test's decoder read back from a written file.
struct Decoded {
    Samples samples;
    std::vector<std::uint8_t> vecIcc;
    std::vector<std::uint8_t> vecExif;  // the TIFF structure
    std::vector<std::uint8_t> vecXmp;
};

// Checks the decoded samples against the expected ones: exactly for dMinPsnr 0, else at least
// that PSNR; and, for a case with metadata, the profile, EXIF and XMP given in options.
void ExpectWritten(const Samples& expected, const Decoded& decoded, double dMinPsnr,
    const WriteOptions& options, bool bMetadata);

// The options of a case.
[[nodiscard]] WriteOptions OptionsOf(const WriterCase& c);
