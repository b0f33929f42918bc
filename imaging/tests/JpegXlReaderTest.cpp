// The JPEG XL reader on files libjxl's encoder makes in the test: lossless files give back the
// samples encoded at each depth and layout, a lossy one the library's own decode; the stored
// rows come with their orientation reported, and the profile and boxes are kept; cut files and
// oversized headers are refused.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <lcms2.h>

#include "Rd2Sink.h"
#include "formats/FormatRows.h"

namespace {

// The two sides differ, so a reader that swaps width and height fails the shape check in the first
// test.
constexpr int kWidth = 29;
constexpr int kHeight = 17;

struct JxlFixture {
    Channels channels = Channels::Rgb;
    int nDepth = 8;
    bool bLossless = true;
    int nOrientation = 1;
    std::vector<std::uint8_t> vecExifBox;  // the box's bytes, offset word first
    std::string strXmp;
    std::vector<std::uint8_t> vecIcc;
};

// Colour samples climb with x, y and channel and wrap at the depth's range. At x 28, y 16, channel
// 2 the sum is 686: at 8 bits 686 % 256 gives 174, at 16 bits 686 * 257 % 65536 gives 45230
// (0xB0AE). The two bytes of such a 16-bit sample can differ, so a reader that keeps only 8 bits
// and doubles them is found out.
unsigned SourceSample(const JxlFixture& f, int x, int y, int c)
{
    const unsigned nMax = f.nDepth == 16 ? 65535 : 255;
    // Alpha is the last channel and repeats every five columns. At 8 bits the step is 255 / 9 =
    // 28, so it runs 255, 227, 199, 171, 143 and never reaches zero; no pixel is fully
    // transparent.
    if (HasAlpha(f.channels) && c == ChannelCount(f.channels) - 1)
        return nMax - static_cast<unsigned>(x % 5) * (nMax / 9);
    return static_cast<unsigned>(x * 11 + y * 17 + c * 53) * (f.nDepth == 16 ? 257u : 1u)
        % (nMax + 1);
}

// Rows from the top, channels interleaved, no padding at a row's end: the layout the pixel formats
// in Encode and LibraryDecode describe with an alignment of 0. Rgb at 8 bits is 29 * 17 * 3 = 1479
// bytes, at 16 bits twice that.
std::vector<std::uint8_t> SourcePixels(const JxlFixture& f)
{
    const int nChannels = ChannelCount(f.channels);
    std::vector<std::uint8_t> vec;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < nChannels; ++c) {
                const unsigned n = SourceSample(f, x, y, c);
                if (f.nDepth == 8) {
                    vec.push_back(static_cast<std::uint8_t>(n));
                } else {
                    // The sample's bytes are copied as they lie in memory, which is what
                    // JXL_NATIVE_ENDIAN tells the library to expect.
                    const auto n16 = static_cast<std::uint16_t>(n);
                    const auto* p = reinterpret_cast<const std::uint8_t*>(&n16);
                    vec.insert(vec.end(), p, p + 2);
                }
            }
    return vec;
}

struct EncoderFree {
    void operator()(JxlEncoder* p) const { JxlEncoderDestroy(p); }
};

// Encodes SourcePixels of the fixture in the order libjxl asks for: basic info, colour, frame,
// boxes, close, then output. An empty vector means that one of the checked calls failed, so
// callers test for it before they read the file.
std::vector<std::uint8_t> Encode(const JxlFixture& f)
{
    std::unique_ptr<JxlEncoder, EncoderFree> pEncoder(JxlEncoderCreate(nullptr));
    JxlEncoder* pEnc = pEncoder.get();
    const bool bAlpha = HasAlpha(f.channels);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = kWidth;
    info.ysize = kHeight;
    info.bits_per_sample = static_cast<std::uint32_t>(f.nDepth);
    info.num_color_channels = IsGrey(f.channels) ? 1 : 3;
    info.num_extra_channels = bAlpha ? 1 : 0;
    // The alpha depth has to be given along with the extra channel; both stay 0 for layouts
    // without alpha.
    info.alpha_bits = bAlpha ? info.bits_per_sample : 0;
    // Lossless needs the original profile: without it libjxl turns the samples into its own XYB
    // space, and they could not come back exactly.
    info.uses_original_profile = f.bLossless ? JXL_TRUE : JXL_FALSE;
    info.orientation = static_cast<JxlOrientation>(f.nOrientation);
    // Boxes exist only in the container form of the file, and libjxl refuses JxlEncoderAddBox
    // unless this was called first.
    if (!f.vecExifBox.empty() || !f.strXmp.empty())
        JxlEncoderUseBoxes(pEnc);
    if (JxlEncoderSetBasicInfo(pEnc, &info) != JXL_ENC_SUCCESS)
        return {};
    // The colour can be set only once the basic info is known, and must be in place before the
    // first frame is added.
    if (f.vecIcc.empty()) {
        JxlColorEncoding colour;
        JxlColorEncodingSetToSRGB(&colour, IsGrey(f.channels) ? JXL_TRUE : JXL_FALSE);
        JxlEncoderSetColorEncoding(pEnc, &colour);
    } else if (JxlEncoderSetICCProfile(pEnc, f.vecIcc.data(), f.vecIcc.size()) != JXL_ENC_SUCCESS) {
        return {};
    }
    JxlEncoderFrameSettings* pSettings = JxlEncoderFrameSettingsCreate(pEnc, nullptr);
    if (f.bLossless)
        JxlEncoderSetFrameLossless(pSettings, JXL_TRUE);
    const JxlPixelFormat format = {static_cast<std::uint32_t>(ChannelCount(f.channels)),
        f.nDepth == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    const std::vector<std::uint8_t> vecPixels = SourcePixels(f);
    if (JxlEncoderAddImageFrame(pSettings, &format, vecPixels.data(), vecPixels.size())
        != JXL_ENC_SUCCESS)
        return {};
    if (!f.vecExifBox.empty())
        JxlEncoderAddBox(pEnc, "Exif", f.vecExifBox.data(), f.vecExifBox.size(), JXL_FALSE);
    // The last argument asks for compression: this box is stored with Brotli, unlike the Exif one
    // above, so a reader must unpack it to give the text back.
    if (!f.strXmp.empty())
        JxlEncoderAddBox(pEnc, "xml ", reinterpret_cast<const std::uint8_t*>(f.strXmp.data()),
            f.strXmp.size(), JXL_TRUE);
    // Tells the encoder that no frame or box follows. Without it the output loop below would never
    // be told that the file is complete.
    JxlEncoderCloseInput(pEnc);
    std::vector<std::uint8_t> vecOut(4096);
    std::uint8_t* pNext = vecOut.data();
    std::size_t nAvail = vecOut.size();
    for (;;) {
        const JxlEncoderStatus status = JxlEncoderProcessOutput(pEnc, &pNext, &nAvail);
        if (status == JXL_ENC_SUCCESS)
            break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT)
            return {};
        // How much is written has to be worked out before the resize, which may move the storage
        // and leave pNext pointing at freed memory. After a full first buffer nUsed is 4096, the
        // vector grows to 8192 and writing goes on at byte 4096 with 4096 left.
        const std::size_t nUsed = static_cast<std::size_t>(pNext - vecOut.data());
        vecOut.resize(vecOut.size() * 2);
        pNext = vecOut.data() + nUsed;
        nAvail = vecOut.size() - nUsed;
    }
    // Cuts off the part of the buffer the encoder did not fill; the cut-file test relies on the
    // last byte being the file's own.
    vecOut.resize(static_cast<std::size_t>(pNext - vecOut.data()));
    return vecOut;
}

// libjxl's own decode of the file, rows as stored.
std::vector<std::uint8_t> LibraryDecode(
    const std::vector<std::uint8_t>& vecFile, const JxlFixture& f)
{
    JxlDecoder* pDec = JxlDecoderCreate(nullptr);
    JxlDecoderSubscribeEvents(pDec, JXL_DEC_FULL_IMAGE);
    // By default libjxl turns the picture upright itself; this keeps the rows in stored order, as
    // the reader under test gives them.
    JxlDecoderSetKeepOrientation(pDec, JXL_TRUE);
    JxlDecoderSetInput(pDec, vecFile.data(), vecFile.size());
    JxlDecoderCloseInput(pDec);
    const JxlPixelFormat format = {static_cast<std::uint32_t>(ChannelCount(f.channels)),
        f.nDepth == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<std::uint8_t> vecPixels;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(pDec);
        // Comes once the size is known. The decoder writes into vecPixels during later calls, so
        // the vector must not be resized again before the image is done. After the full image the
        // loop runs on until the decoder reports its end or an error.
        if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t nBytes = 0;
            JxlDecoderImageOutBufferSize(pDec, &format, &nBytes);
            vecPixels.resize(nBytes);
            JxlDecoderSetImageOutBuffer(pDec, &format, vecPixels.data(), nBytes);
        } else if (status != JXL_DEC_FULL_IMAGE) {
            break;
        }
    }
    JxlDecoderDestroy(pDec);
    return vecPixels;
}

// Copies the picture's bytes into a vector, so that EXPECT_EQ can compare them with the expected
// ones and print both.
std::vector<std::uint8_t> PictureBytes(const Picture& picture)
{
    return {picture.Bytes().begin(), picture.Bytes().end()};
}

// Each file goes the whole way: its first bytes must pick the JPEG XL row of the format table, and
// that row's own Read is what decodes it. The other tests call ReadJpegXl directly.
TEST(JpegXlReaderTest, GivesEachLayoutAsEncoded)
{
    struct LayoutCase {
        Channels channels;
        int nDepth;
        bool bLossless;
    } cases[] = {
        {Channels::Grey, 8, true},
        {Channels::Grey, 16, true},
        {Channels::GreyAlpha, 8, true},
        {Channels::Rgb, 8, true},
        {Channels::Rgb, 16, true},
        {Channels::Rgba, 8, true},
        {Channels::Rgba, 16, true},
        {Channels::Rgb, 8, false},  // lossy: as the library decodes it
        {Channels::Rgba, 8, false},
    };
    for (const LayoutCase& c : cases) {
        JxlFixture f;
        f.channels = c.channels;
        f.nDepth = c.nDepth;
        f.bLossless = c.bLossless;
        SCOPED_TRACE(testing::Message() << "channels " << ChannelCount(f.channels) << " depth "
                                        << f.nDepth << " lossless " << f.bLossless);
        const std::vector<std::uint8_t> vecFile = Encode(f);
        ASSERT_FALSE(vecFile.empty());
        const FormatEntry* pRow = FormatByContent(vecFile.data(), vecFile.size());
        ASSERT_NE(pRow, nullptr);
        EXPECT_EQ(pRow->format, PictureFormat::JpegXl);
        Rd2Read result;
        Rd2ReadBytes(pRow->Read, vecFile, result);
        ASSERT_EQ(result.outcome.reason, FailReason::None) << FailReasonText(result.outcome.reason);
        // The shape is asserted before the bytes are looked at, so a wrong layout or depth is
        // reported as such and not as a long list of differing bytes.
        ASSERT_EQ(
            result.sink.pPicture->Shape(), (PictureShape{kWidth, kHeight, f.channels, f.nDepth}));
        EXPECT_EQ(result.sink.nRows, kHeight);
        const std::vector<std::uint8_t> vecGot = PictureBytes(*result.sink.pPicture);
        if (f.bLossless) {
            EXPECT_EQ(vecGot, SourcePixels(f));
        } else {
            EXPECT_EQ(vecGot, LibraryDecode(vecFile, f));
            EXPECT_NE(
                vecGot, SourcePixels(f));  // lossy after all: the comparison above means something
        }
        EXPECT_TRUE(result.outcome.profile.Empty());  // sRGB as encoded: untagged
    }
}

TEST(JpegXlReaderTest, ReportsOrientationAndKeepsProfileAndBoxes)
{
    JxlFixture f;
    f.nOrientation = 6;
    const std::vector<std::uint8_t> vecTiff = {
        'M', 'M', 0, 0x2A, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    // An offset word of zero: the TIFF data starts right behind it. The reader has to drop these
    // four bytes, as the result is compared with vecTiff alone.
    f.vecExifBox = {0, 0, 0, 0};
    f.vecExifBox.insert(f.vecExifBox.end(), vecTiff.begin(), vecTiff.end());
    f.strXmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    // A wide-gamut RGB profile (Display P3 primaries, sRGB curve) made by Little CMS.
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries
        = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // One curve handle serves all three channels, so it is freed once, after the profile has been
    // built and saved.
    cmsToneCurve* pCurve = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {pCurve, pCurve, pCurve};
    cmsHPROFILE hProfile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number nBytes = 0;
    // Called first without a buffer to learn the size, then again to fill the vector resized to
    // it.
    cmsSaveProfileToMem(hProfile, nullptr, &nBytes);
    f.vecIcc.resize(nBytes);
    cmsSaveProfileToMem(hProfile, f.vecIcc.data(), &nBytes);
    cmsCloseProfile(hProfile);
    cmsFreeToneCurve(pCurve);

    const std::vector<std::uint8_t> vecFile = Encode(f);
    ASSERT_FALSE(vecFile.empty());
    Rd2Read result;
    Rd2ReadBytes(ReadJpegXl, vecFile, result);
    ASSERT_EQ(result.outcome.reason, FailReason::None);
    // The rows as stored, with the turn they need told.
    EXPECT_EQ(result.outcome.nOrientation, 6);
    // Had the reader applied the turn as well as reporting it, the bytes would come in another
    // order and a viewer would turn the picture twice.
    EXPECT_EQ(PictureBytes(*result.sink.pPicture), SourcePixels(f));
    EXPECT_EQ(result.outcome.metadata.vecExif, vecTiff);
    EXPECT_EQ(
        std::string(result.outcome.metadata.vecXmp.begin(), result.outcome.metadata.vecXmp.end()),
        f.strXmp);
    // The check below reads bytes 36 to 39, hence at least 40. An ICC profile carries the
    // signature \"acsp\" there, which shows that a profile came out, not that it equals the one
    // put in.
    ASSERT_GE(result.outcome.profile.vecIcc.size(), 40u);
    EXPECT_EQ(std::memcmp(result.outcome.profile.vecIcc.data() + 36, "acsp", 4), 0);
}

TEST(JpegXlReaderTest, RefusesCutFilesAndOversizedHeaders)
{
    const JxlFixture f;
    const std::vector<std::uint8_t> vecFile = Encode(f);
    // Above 60 bytes each cut below is a real one: 12 is well short of the end, and a third is
    // still 20 bytes or more. The last length drops a single byte, which must be refused too.
    ASSERT_GT(vecFile.size(), 60u);
    for (const std::size_t nKeep : {std::size_t{2}, std::size_t{12}, vecFile.size() / 3,
             vecFile.size() / 2, vecFile.size() - 1}) {
        SCOPED_TRACE(nKeep);
        Rd2Read result;
        // Stands before the read, so that what the library writes to stderr during it is caught.
        CRd2StderrCapture capture;
        Rd2ReadBytes(ReadJpegXl, std::span(vecFile.data(), nKeep), result);
        EXPECT_EQ(capture.Text(), "");  // the library's complaints stay out of the terminal
        EXPECT_EQ(result.outcome.reason, FailReason::Damaged)
            << FailReasonText(result.outcome.reason);
    }

    // A bare codestream whose size header claims 60000 x 60000 (height and width as 30-bit
    // numbers, all other metadata at its defaults), and the true file under a tight limit:
    // refused before a row is asked for.
    std::vector<std::uint8_t> vecHuge = {0xFF, 0x0A};
    std::vector<bool> vecBits;
    // Appends a number with its lowest bit first, the order in which a JPEG XL codestream is read.
    auto put = [&](std::uint32_t nValue, int nCount) {
        for (int i = 0; i < nCount; ++i)
            vecBits.push_back(((nValue >> i) & 1) != 0);
    };
    put(0, 1);  // not small
    put(3, 2);  // height - 1 in 30 bits
    put(59999, 30);
    put(0, 3);  // no ratio: the width follows
    put(3, 2);
    put(59999, 30);
    put(1, 1);  // the metadata all at its defaults
    // Eight bits to a byte, the first in the lowest place. The 69 bits make nine bytes: the first
    // takes 0, then 1 1, then the five low bits of 59999, all ones, and is 0xFE; the last holds
    // five bits and is filled up with zeros.
    for (std::size_t i = 0; i < vecBits.size(); i += 8) {
        std::uint8_t n = 0;
        for (std::size_t k = 0; k < 8 && i + k < vecBits.size(); ++k)
            n = static_cast<std::uint8_t>(n | (vecBits[i + k] ? 1u << k : 0u));
        vecHuge.push_back(n);
    }
    // Bytes behind the header keep the data from ending right there, as the expected answer is
    // TooLarge and not Damaged.
    vecHuge.resize(vecHuge.size() + 64, 0);
    ReadLimits tight;
    // The file has 29 * 17 = 493 pixels and the limit is 492, so it is refused for one pixel too
    // many.
    tight.nMaxPixels = kWidth * kHeight - 1;
    struct LimitCase {
        const std::vector<std::uint8_t>* pFile;
        ReadLimits limits;
    } cases[] = {{&vecHuge, ReadLimits{}}, {&vecFile, tight}};
    for (const LimitCase& c : cases) {
        Rd2Read result;
        Rd2ReadBytes(ReadJpegXl, *c.pFile, result, c.limits);
        EXPECT_EQ(result.outcome.reason, FailReason::TooLarge)
            << FailReasonText(result.outcome.reason);
        EXPECT_FALSE(result.sink.bBegun);
    }
}

}  // namespace
