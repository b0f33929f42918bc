// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/JpegXlWriter.h"

#include <cstring>

#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <lcms2.h>

#include "WriterFixture.h"
#include "test_support/TestFiles.h"

namespace {

struct JxlRead {
    Decoded decoded;
    int nBits = 0;  // per sample, as the file says
};

struct JxlDecoderFreer {
    void operator()(JxlDecoder* pDecoder) const noexcept { JxlDecoderDestroy(pDecoder); }
};

// The file as libjxl decodes it, at its own depth (16-bit samples for more than 8 bits), with
// its original ICC profile and its Exif (behind the offset word) and xml boxes.
JxlRead DecodeJxl(const std::vector<std::uint8_t>& vecFile)
{
    JxlRead read;
    std::unique_ptr<JxlDecoder, JxlDecoderFreer> pDecoder(JxlDecoderCreate(nullptr));
    JxlDecoder* pDec = pDecoder.get();
    if (JxlDecoderSubscribeEvents(
            pDec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX)
            != JXL_DEC_SUCCESS
        || JxlDecoderSetDecompressBoxes(pDec, JXL_TRUE) != JXL_DEC_SUCCESS
        || JxlDecoderSetInput(pDec, vecFile.data(), vecFile.size()) != JXL_DEC_SUCCESS)
        return read;
    JxlDecoderCloseInput(pDec);
    JxlBasicInfo info{};
    JxlPixelFormat format{};
    std::vector<std::uint8_t> vecPixels;
    std::vector<std::uint8_t> vecBox;
    std::vector<std::uint8_t>* pBoxTarget = nullptr;  // where the box being read goes
    std::size_t nBoxUsed = 0;
    auto FinishBox = [&]() {
        if (pBoxTarget != nullptr) {
            const std::size_t nLeft = JxlDecoderReleaseBoxBuffer(pDec);
            pBoxTarget->assign(vecBox.begin(), vecBox.begin() + long(vecBox.size() - nLeft));
            pBoxTarget = nullptr;
        }
    };
    std::vector<std::uint8_t> vecExifBox;
    std::vector<std::uint8_t> vecDataIcc;  // the colour space of the decoded samples
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(pDec);
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(pDec, &info) != JXL_DEC_SUCCESS)
                return read;
            read.nBits = int(info.bits_per_sample);
            format = {info.num_color_channels + (info.alpha_bits > 0 ? 1 : 0),
                info.bits_per_sample > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            std::size_t nIcc = 0;
            if (JxlDecoderGetICCProfileSize(pDec, &format, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &nIcc)
                    == JXL_DEC_SUCCESS
                && nIcc > 0) {
                read.decoded.vecIcc.resize(nIcc);
                if (JxlDecoderGetColorAsICCProfile(pDec, &format, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                        read.decoded.vecIcc.data(), nIcc)
                    != JXL_DEC_SUCCESS)
                    read.decoded.vecIcc.clear();
            }
            if (JxlDecoderGetICCProfileSize(pDec, &format, JXL_COLOR_PROFILE_TARGET_DATA, &nIcc)
                    == JXL_DEC_SUCCESS
                && nIcc > 0) {
                vecDataIcc.resize(nIcc);
                if (JxlDecoderGetColorAsICCProfile(
                        pDec, &format, JXL_COLOR_PROFILE_TARGET_DATA, vecDataIcc.data(), nIcc)
                    != JXL_DEC_SUCCESS)
                    vecDataIcc.clear();
            }
            // Samples the decoder gives in a space of its own (linear light for a lossy
            // picture with a profile it cannot name) are taken at 16 bits, to be brought into
            // the original space below.
            if (vecDataIcc != read.decoded.vecIcc)
                format.data_type = JXL_TYPE_UINT16;
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t nBytes = 0;
            if (JxlDecoderImageOutBufferSize(pDec, &format, &nBytes) != JXL_DEC_SUCCESS)
                return read;
            vecPixels.resize(nBytes);
            if (JxlDecoderSetImageOutBuffer(pDec, &format, vecPixels.data(), nBytes)
                != JXL_DEC_SUCCESS)
                return read;
        } else if (status == JXL_DEC_BOX) {
            FinishBox();
            JxlBoxType type;
            if (JxlDecoderGetBoxType(pDec, type, JXL_TRUE) != JXL_DEC_SUCCESS)
                return read;
            if (std::memcmp(type, "Exif", 4) == 0)
                pBoxTarget = &vecExifBox;
            else if (std::memcmp(type, "xml ", 4) == 0)
                pBoxTarget = &read.decoded.vecXmp;
            if (pBoxTarget != nullptr) {
                vecBox.assign(std::size_t{1} << 16, 0);
                nBoxUsed = 0;
                JxlDecoderSetBoxBuffer(pDec, vecBox.data(), vecBox.size());
            }
        } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            return read;  // the test's boxes are far smaller than the buffer
        } else if (status == JXL_DEC_FULL_IMAGE) {
            continue;
        } else if (status == JXL_DEC_SUCCESS) {
            FinishBox();
            break;
        } else {
            return read;  // error, or input wanted: the whole file was given
        }
    }
    (void)nBoxUsed;
    if (vecExifBox.size() >= 4) {
        const std::size_t nOffset = (std::size_t(vecExifBox[0]) << 24) | (vecExifBox[1] << 16)
            | (vecExifBox[2] << 8) | vecExifBox[3];
        if (4 + nOffset <= vecExifBox.size())
            read.decoded.vecExif.assign(vecExifBox.begin() + long(4 + nOffset), vecExifBox.end());
    }
    Samples& samples = read.decoded.samples;
    samples.nWidth = int(info.xsize);
    samples.nHeight = int(info.ysize);
    samples.nChannels = int(format.num_channels);
    samples.nMax = info.bits_per_sample > 8 ? 65535 : 255;
    const bool bWide = format.data_type == JXL_TYPE_UINT16;
    const std::size_t nCount = vecPixels.size() / (bWide ? 2 : 1);
    const std::vector<std::uint8_t>& vecIcc = read.decoded.vecIcc;
    if (!vecIcc.empty() && vecDataIcc != vecIcc) {
        // The samples are in the decoder's space: LittleCMS brings them into the original one.
        const bool bAlpha = format.num_channels == 4;
        cmsHPROFILE hFrom
            = cmsOpenProfileFromMem(vecDataIcc.data(), cmsUInt32Number(vecDataIcc.size()));
        cmsHPROFILE hTo = cmsOpenProfileFromMem(vecIcc.data(), cmsUInt32Number(vecIcc.size()));
        cmsHTRANSFORM hTransform = cmsCreateTransform(hFrom, bAlpha ? TYPE_RGBA_16 : TYPE_RGB_16,
            hTo, bAlpha ? TYPE_RGBA_16 : TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
            cmsFLAGS_COPY_ALPHA | cmsFLAGS_HIGHRESPRECALC);
        if (hTransform != nullptr)
            cmsDoTransform(hTransform, vecPixels.data(), vecPixels.data(),
                cmsUInt32Number(nCount / format.num_channels));
        if (hTransform != nullptr)
            cmsDeleteTransform(hTransform);
        cmsCloseProfile(hFrom);
        cmsCloseProfile(hTo);
    }
    for (std::size_t i = 0; i < nCount; ++i) {
        std::uint16_t nValue = vecPixels[i];
        if (bWide)
            std::memcpy(&nValue, vecPixels.data() + i * 2, 2);
        if (bWide && samples.nMax == 255)
            nValue = std::uint16_t((nValue * 255u + 32767u) / 65535u);
        samples.vecValues.push_back(nValue);
    }
    return read;
}

class JpegXlWriterTest : public testing::TestWithParam<WriterCase> {};

// Lossless pictures come back exactly at their depth (16 bits stay 16), alpha included; lossy
// ones within the case's PSNR; the profile, EXIF and XMP are carried.
TEST_P(JpegXlWriterTest, DecodesToThePictureWritten)
{
    const WriterCase& c = GetParam();
    const std::unique_ptr<Picture> pPicture
        = GradientPicture(c.nWidth, c.nHeight, c.channels, c.nDepth);
    ASSERT_TRUE(pPicture);
    const WriteOptions options = OptionsOf(c);
    CTempDir dir;
    CScratchFile file(dir.File("out.jxl"));
    ASSERT_EQ(
        FormatOf(PictureFormat::JpegXl).Write(*pPicture, options, file.Fd()), FailReason::None);
    const JxlRead read = DecodeJxl(file.Bytes());
    const int nDepth = c.nDepthOption != 0 ? c.nDepthOption : c.nDepth;
    EXPECT_EQ(read.nBits, nDepth);
    ExpectWritten(SamplesOf(*pPicture, nDepth == 16 ? 65535 : 255), read.decoded, c.dMinPsnr,
        options, c.bMetadata);
}

const WriterCase kJxlCases[] = {
    {"Rgb8Lossy", 37, 23, Channels::Rgb, 8, false, 90, 0, 420, -1, false, 36},
    {"Rgb8LowQualityFastest", 41, 29, Channels::Rgb, 8, false, 20, 0, 420, 0, false, 33},
    {"Rgb8LossyWithMetadata", 31, 17, Channels::Rgb, 8, false, 90, 0, 420, -1, true, 35},
    {"Rgba8LosslessWithMetadata", 33, 19, Channels::Rgba, 8, true, 75, 0, 420, -1, true, 0},
    {"Grey8Lossless", 29, 21, Channels::Grey, 8, true, 75, 0, 420, 1, false, 0},
    {"GreyAlpha16Lossless", 27, 15, Channels::GreyAlpha, 16, true, 75, 0, 420, 9, false, 0},
    {"Rgb16Lossy", 25, 25, Channels::Rgb, 16, false, 90, 0, 420, 3, false, 36},
    {"Rgba16Depth8Lossless", 35, 13, Channels::Rgba, 16, true, 75, 8, 420, -1, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, JpegXlWriterTest, testing::ValuesIn(kJxlCases),
    [](const testing::TestParamInfo<WriterCase>& tpi) { return std::string(tpi.param.pszName); });

// A run gives each picture its share of the processors: the file is the same for every share,
// one thread (no pool) included, lossy and lossless, on a picture of several groups.
TEST(JpegXlWriterThreads, SameBytesForEveryThreadCount)
{
    const std::unique_ptr<Picture> pPicture = GradientPicture(700, 300, Channels::Rgb, 8);
    ASSERT_TRUE(pPicture);
    CTempDir dir;
    for (const bool bLossless : {false, true}) {
        SCOPED_TRACE(bLossless ? "lossless" : "lossy");
        std::vector<std::uint8_t> vecFirst;
        for (const int nThreads : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << nThreads << " threads");
            WriteOptions options;
            options.bLossless = bLossless;
            options.nThreads = nThreads;
            CScratchFile file(dir.File("threads" + std::to_string(nThreads) + ".jxl"));
            ASSERT_EQ(FormatOf(PictureFormat::JpegXl).Write(*pPicture, options, file.Fd()),
                FailReason::None);
            const std::vector<std::uint8_t> vecBytes = file.Bytes();
            ASSERT_FALSE(vecBytes.empty());
            if (vecFirst.empty())
                vecFirst = vecBytes;
            EXPECT_EQ(vecBytes, vecFirst);
        }
        EXPECT_EQ(DecodeJxl(vecFirst).decoded.samples.nWidth, 700);
    }
}

// The quality maps to the distance as cjxl documents it, on both sides of 30 and at the cap.
TEST(JpegXlDistanceTest, FollowsTheDocumentedMapping)
{
    struct DistanceCase {
        int nQuality;
        float fDistance;
    };
    const DistanceCase arrCases[] = {
        {100, 0.1F},  // 0.1 + 0 * 0.09
        {90, 1.0F},  // 0.1 + 10 * 0.09
        {75, 2.35F},
        {30, 6.4F},  // both sides meet: 0.1 + 70 * 0.09
        {29, 6.4F + 1.2011244F / 6.25F},  // 2.5^0.2
        {10, 12.65F},  // 6.4 + 2.5^4 / 6.25
        {5, 22.025F},  // 6.4 + 2.5^5 / 6.25
        {4, 25.0F},  // 25.24, capped
        {0, 25.0F},  // 45.5, capped
        {-20, 25.0F},
        {120, 0.1F},
    };
    for (const DistanceCase& c : arrCases)
        EXPECT_NEAR(JpegXlDistance(c.nQuality), c.fDistance, 1e-4F) << "quality " << c.nQuality;
}

}  // namespace
