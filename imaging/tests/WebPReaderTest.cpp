// The WebP reader: lossless stills against their source pixels, lossy ones against libwebp's own
// decode, alpha, the first frame of an animation, the ICCP/EXIF/XMP chunks, and files cut short
// (with the RIFF size left as it was, or made to fit the cut so that libwebp meets the end).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "Rd1Sink.h"
#include "formats/FormatRows.h"

namespace {

// Builds WebP files in memory from a computed pixel pattern, runs them through ReadWebP by way of
// Rd1ReadBytes, and compares the outcome with that pattern or with libwebp's decoder. Encode makes
// stills, Animation makes three-frame files, and Assemble turns a mux holding extra chunks into
// bytes. Since the pattern depends only on position, frame number and the alpha flag, a test can
// regenerate the expected pixels instead of storing them. The small sides also serve the limit
// checks, which are set just under what a picture of this size needs.
constexpr int kWidth = 37;
constexpr int kHeight = 23;

// Red, green and blue vary by column, row and both together, so swapped channels or shifted rows
// show up. At x = 12, y = 5 frame 0 gives 84, 55, 60 and frame 1 gives 124, 55, 102. With alpha,
// columns 0 to 9 are fully transparent and the rest run from 60 to 216, so no pixel is opaque.
std::vector<std::uint8_t> SourceRgba(int nFrame, bool bAlpha)
{
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            rgba.push_back(std::uint8_t(x * 7 + nFrame * 40));
            rgba.push_back(std::uint8_t(y * 11));
            rgba.push_back(std::uint8_t((x * y) ^ (nFrame * 90)));
            rgba.push_back(bAlpha ? std::uint8_t(x < 10 ? 0 : x * 6) : 255);
        }
    return rgba;
}

// Expects whole four-byte pixels: the 3404 bytes of one frame become 2553.
std::vector<std::uint8_t> DropAlpha(const std::vector<std::uint8_t>& rgba)
{
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), rgba.begin() + long(i), rgba.begin() + long(i) + 3);
    return rgb;
}

// The encoders keep no colour under fully transparent pixels.
std::vector<std::uint8_t> ClearUnderTransparent(std::vector<std::uint8_t> rgba)
{
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        if (rgba[i + 3] == 0)
            rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
    return rgba;
}

std::vector<std::uint8_t> Encode(bool bLossless, bool bAlpha)
{
    const std::vector<std::uint8_t> rgba = SourceRgba(0, bAlpha);
    std::uint8_t* pOut = nullptr;
    std::size_t nOut = 0;
    if (bAlpha)
        nOut = bLossless ? WebPEncodeLosslessRGBA(rgba.data(), kWidth, kHeight, kWidth * 4, &pOut)
                         : WebPEncodeRGBA(rgba.data(), kWidth, kHeight, kWidth * 4, 80, &pOut);
    else {
        const std::vector<std::uint8_t> rgb = DropAlpha(rgba);
        nOut = bLossless ? WebPEncodeLosslessRGB(rgb.data(), kWidth, kHeight, kWidth * 3, &pOut)
                         : WebPEncodeRGB(rgb.data(), kWidth, kHeight, kWidth * 3, 80, &pOut);
    }
    // A failed encode returns size 0, which gives an empty vector that the check below reports.
    // The buffer comes from libwebp and must go back through WebPFree, hence the copy.
    std::vector<std::uint8_t> bytes(pOut, pOut + nOut);
    WebPFree(pOut);
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded and
    // the caller still gets the bytes.
    EXPECT_GT(bytes.size(), 0U);
    return bytes;
}

std::vector<std::uint8_t> Pixels(const Picture& picture)
{
    return {picture.Bytes().begin(), picture.Bytes().end()};
}

TEST(WebPReader, StillsLosslessAndLossyWithAndWithoutAlpha)
{
    for (const bool bLossless : {true, false})
        for (const bool bAlpha : {false, true}) {
            SCOPED_TRACE(std::string(bLossless ? "lossless" : "lossy") + (bAlpha ? " alpha" : ""));
            const std::vector<std::uint8_t> webp = Encode(bLossless, bAlpha);
            const FormatEntry* pFormat = FormatByContent(webp.data(), webp.size());
            ASSERT_NE(pFormat, nullptr);
            EXPECT_EQ(pFormat->format, PictureFormat::WebP);
            const Rd1Read read = Rd1ReadBytes(ReadWebP, webp);
            ASSERT_EQ(read.outcome.reason, FailReason::None);
            ASSERT_NE(read.pPicture, nullptr);
            EXPECT_EQ(read.pPicture->GetChannels(), bAlpha ? Channels::Rgba : Channels::Rgb);
            // Counts the rows delivered, so a picture that is right in size but was not fully
            // handed over fails here.
            EXPECT_EQ(read.nRows, kHeight);
            // The library's own decode of the same file.
            int nWidth = 0;
            int nHeight = 0;
            std::uint8_t* pReference = bAlpha
                ? WebPDecodeRGBA(webp.data(), webp.size(), &nWidth, &nHeight)
                : WebPDecodeRGB(webp.data(), webp.size(), &nWidth, &nHeight);
            ASSERT_NE(pReference, nullptr);
            const std::vector<std::uint8_t> reference(
                pReference, pReference + std::size_t(nWidth * nHeight * (bAlpha ? 4 : 3)));
            WebPFree(pReference);
            // Must match byte for byte even for lossy files, where the source pixels are no usable
            // reference because the encoding changes them.
            EXPECT_EQ(Pixels(*read.pPicture), reference);
            // Agreement with libwebp's decoder alone would not show that the test file holds the
            // intended pixels, so lossless files are also held against the source.
            if (bLossless) {
                const std::vector<std::uint8_t> source
                    = ClearUnderTransparent(SourceRgba(0, bAlpha));
                EXPECT_EQ(Pixels(*read.pPicture), bAlpha ? source : DropAlpha(source));
            }
        }
}

// Takes over the mux and deletes it, so the caller must not use the pointer afterwards. The
// assembled data is copied out before libwebp's own buffer is cleared.
std::vector<std::uint8_t> Assemble(WebPMux* pMux)
{
    WebPData assembled{};
    EXPECT_EQ(WebPMuxAssemble(pMux, &assembled), WEBP_MUX_OK);
    std::vector<std::uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(pMux);
    return bytes;
}

TEST(WebPReader, KeepsIccExifAndXmpChunks)
{
    const std::vector<std::uint8_t> still = Encode(true, false);
    const std::vector<std::uint8_t> icc(300, 0x2A);
    const std::vector<std::uint8_t> tiff
        = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    const std::string strXmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>webp</x:xmpmeta>";
    for (const bool bPrefixed : {false, true}) {
        SCOPED_TRACE(bPrefixed ? "EXIF with its JPEG prefix" : "bare EXIF");
        const WebPData image{still.data(), still.size()};
        // The 1 makes the mux copy its input, here and in the chunk calls below, so it does not
        // depend on the local vectors.
        WebPMux* pMux = WebPMuxCreate(&image, 1);
        std::vector<std::uint8_t> exif = tiff;
        // The six prefix bytes go in front of the TIFF data, yet the same bare block is expected
        // in both rounds, so the reader has to strip them.
        if (bPrefixed)
            exif.insert(exif.begin(), {'E', 'x', 'i', 'f', 0, 0});
        const WebPData iccData{icc.data(), icc.size()};
        const WebPData exifData{exif.data(), exif.size()};
        const WebPData xmpData{reinterpret_cast<const std::uint8_t*>(strXmp.data()), strXmp.size()};
        ASSERT_EQ(WebPMuxSetChunk(pMux, "ICCP", &iccData, 1), WEBP_MUX_OK);
        ASSERT_EQ(WebPMuxSetChunk(pMux, "EXIF", &exifData, 1), WEBP_MUX_OK);
        // Chunk names are four characters long, so the trailing space is part of this one.
        ASSERT_EQ(WebPMuxSetChunk(pMux, "XMP ", &xmpData, 1), WEBP_MUX_OK);
        const Rd1Read read = Rd1ReadBytes(ReadWebP, Assemble(pMux));
        ASSERT_EQ(read.outcome.reason, FailReason::None);
        EXPECT_EQ(read.outcome.profile.vecIcc, icc);
        EXPECT_EQ(read.outcome.metadata.vecExif, tiff);
        // The value comes from the block's single entry, tag 0x0112 for orientation, which holds
        // 3. It must be found with and without the prefix.
        EXPECT_EQ(read.outcome.nOrientation, 3);
        EXPECT_EQ(
            std::string(read.outcome.metadata.vecXmp.begin(), read.outcome.metadata.vecXmp.end()),
            strXmp);
        ASSERT_NE(read.pPicture, nullptr);
        EXPECT_EQ(Pixels(*read.pPicture), DropAlpha(SourceRgba(0, false)));
    }
}

std::vector<std::uint8_t> Animation(bool bAlpha)
{
    WebPAnimEncoderOptions options;
    EXPECT_NE(WebPAnimEncoderOptionsInit(&options), 0);
    WebPAnimEncoder* pEncoder = WebPAnimEncoderNew(kWidth, kHeight, &options);
    WebPConfig config;
    EXPECT_NE(WebPConfigInit(&config), 0);
    config.lossless = 1;
    for (int nFrame = 0; nFrame < 3; ++nFrame) {
        WebPPicture frame;
        EXPECT_NE(WebPPictureInit(&frame), 0);
        // Has to be set before the import: otherwise libwebp would convert the pixels to YUV and
        // lose the exact values that the lossless setting is meant to keep.
        frame.use_argb = 1;
        frame.width = kWidth;
        frame.height = kHeight;
        const std::vector<std::uint8_t> rgba = SourceRgba(nFrame, bAlpha);
        EXPECT_NE(WebPPictureImportRGBA(&frame, rgba.data(), kWidth * 4), 0);
        // Timestamps are in milliseconds, so the frames start at 0, 100 and 200.
        EXPECT_NE(WebPAnimEncoderAdd(pEncoder, &frame, nFrame * 100, &config), 0);
        WebPPictureFree(&frame);
    }
    // The null frame ends the sequence. Its timestamp gives the last frame its length, 300 - 200 =
    // 100 ms.
    EXPECT_NE(WebPAnimEncoderAdd(pEncoder, nullptr, 300, nullptr), 0);
    WebPData assembled{};
    EXPECT_NE(WebPAnimEncoderAssemble(pEncoder, &assembled), 0);
    std::vector<std::uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPAnimEncoderDelete(pEncoder);
    return bytes;
}

TEST(WebPReader, AnimationGivesItsFirstFrame)
{
    for (const bool bAlpha : {false, true}) {
        SCOPED_TRACE(bAlpha ? "with alpha" : "opaque");
        const Rd1Read read = Rd1ReadBytes(ReadWebP, Animation(bAlpha));
        ASSERT_EQ(read.outcome.reason, FailReason::None);
        ASSERT_NE(read.pPicture, nullptr);
        EXPECT_EQ(read.pPicture->GetChannels(), bAlpha ? Channels::Rgba : Channels::Rgb);
        // Frame 1 has its red shifted by 40 and its blue altered, so returning a later frame
        // cannot pass this comparison.
        const std::vector<std::uint8_t> first = ClearUnderTransparent(SourceRgba(0, bAlpha));
        EXPECT_EQ(Pixels(*read.pPicture), bAlpha ? first : DropAlpha(first));
    }
}

TEST(WebPReader, CutFilesAndLimits)
{
    for (const auto& [pszName, webp] : {std::pair{"lossy", Encode(false, true)},
             std::pair{"lossless", Encode(true, true)}, std::pair{"animated", Animation(true)}}) {
        // A cut at 11 ends inside the 12-byte RIFF and WEBP header, so the content is not
        // recognised. The longer cuts keep that header and must count as damaged, down to a single
        // missing byte.
        for (const std::size_t nCut : {std::size_t{11}, std::size_t{20}, std::size_t{40},
                 webp.size() / 2, webp.size() - 10, webp.size() - 1}) {
            for (const bool bFitRiff : {false, true}) {
                SCOPED_TRACE(std::string(pszName) + " cut at " + std::to_string(nCut)
                    + (bFitRiff ? ", RIFF size fitted" : ""));
                std::vector<std::uint8_t> cut(webp.begin(), webp.begin() + long(nCut));
                if (bFitRiff && cut.size() >= 8) {
                    // The RIFF size leaves out the first 8 bytes and is stored little-endian at
                    // offset 4. A cut at 40 stores 32, as the bytes 32, 0, 0, 0.
                    const auto nRiff = std::uint32_t(cut.size() - 8);
                    for (int i = 0; i < 4; ++i)
                        cut[4 + std::size_t(i)] = std::uint8_t(nRiff >> (8 * i));
                }
                const Rd1Read read = Rd1ReadBytes(ReadWebP, cut);
                EXPECT_EQ(
                    read.outcome.reason, nCut < 12 ? FailReason::NotPicture : FailReason::Damaged);
                // No row may be delivered from a cut file, even where most of the data is present.
                EXPECT_EQ(read.nRows, 0);
            }
        }
    }
    // A small lossy file whose frame header is made to claim 8000 x 6000 pixels: libwebp
    // reserves the output, but the reader touches little of it before the data ends.
    std::vector<std::uint8_t> claim = Encode(false, false);
    // The fixed offsets below hold only when the VP8 chunk directly follows the 12-byte header, as
    // in a plain lossy file without alpha. These two asserts stop the test before it patches the
    // wrong bytes.
    ASSERT_EQ(std::memcmp(claim.data() + 12, "VP8 ", 4), 0);
    ASSERT_EQ(claim[23], 0x9D);  // the key frame's start code, then the 14-bit sides
    // Each side is stored low byte first: 8000 becomes 0x40, 0x1F and 6000 becomes 0x70, 0x17.
    // Both fit in 14 bits, so the two scaling bits above them stay zero.
    claim[26] = 8000 & 0xFF;
    claim[27] = 8000 >> 8;
    claim[28] = 6000 & 0xFF;
    claim[29] = 6000 >> 8;
    EXPECT_EQ(Rd1ReadBytes(ReadWebP, claim).outcome.reason, FailReason::Damaged);
    // Starts at a value other than the expected one, so the check below also proves that the call
    // filled it in.
    FailReason reason = FailReason::None;
    const std::size_t nGrowth = Rd1PeakGrowth(ReadWebP, claim, reason);
    EXPECT_EQ(reason, FailReason::Damaged);
    // The claimed size would need 8000 x 6000 x 3 = 144,000,000 bytes as RGB, while the bound is
    // 67,108,864. Touching the whole output would therefore fail.
    EXPECT_LT(nGrowth, std::size_t{64} << 20);

    const std::vector<std::uint8_t> webp = Encode(true, false);
    ReadLimits narrow;
    // The limit is 36 against a width of 37, while the height of 23 stays within it, so the width
    // alone must cause the refusal.
    narrow.nMaxSide = kWidth - 1;
    EXPECT_EQ(Rd1ReadBytes(ReadWebP, webp, narrow).outcome.reason, FailReason::TooLarge);
    // Restores the default side limit, so that the next refusal can only come from the byte limit.
    narrow = ReadLimits{};
    narrow.nMaxBytes = std::size_t(kWidth * kHeight * 3) + webp.size();  // no room for the decode
    EXPECT_EQ(Rd1ReadBytes(ReadWebP, webp, narrow).outcome.reason, FailReason::TooLarge);
}

}  // namespace
