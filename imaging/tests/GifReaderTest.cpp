// The GIF reader: the first frame laid on the logical screen, against the indices the fixture
// was written with (giflib's own encoder makes the files), transparency, interlacing, local
// colour maps, and files cut or damaged at several points.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include "Rd1Sink.h"
#include "formats/FormatRows.h"
#include "test_support/TestFiles.h"

namespace {

struct GifFrame {
    int nLeft = 0;
    int nTop = 0;
    int nWidth = 0;
    int nHeight = 0;
    bool bInterlace = false;
    int nTransparent = -1;
    bool bLocalColours = false;
};

struct GifFixture {
    int nScreenWidth = 11;
    int nScreenHeight = 9;
    std::vector<GifFrame> frames;
};

// The global colour map (16 colours) and the local one a frame may carry instead.
GifColorType Colour(int i, bool bLocal)
{
    return bLocal ? GifColorType{std::uint8_t(200 - i), std::uint8_t(i * 3), 77}
                  : GifColorType{std::uint8_t(i * 16), std::uint8_t(255 - i * 16), std::uint8_t(i)};
}

int Index(int x, int y, int nFrame)
{
    return (x * 3 + y * 5 + x * y + nFrame * 7) % 16;
}

int WriteToVector(GifFileType* pGif, const GifByteType* pBytes, int nBytes)
{
    auto* pOut = static_cast<std::vector<std::uint8_t>*>(pGif->UserData);
    pOut->insert(pOut->end(), pBytes, pBytes + nBytes);
    return nBytes;
}

ColorMapObject* MakeColours(bool bLocal)
{
    GifColorType colours[16];
    for (int i = 0; i < 16; ++i)
        colours[i] = Colour(i, bLocal);
    return GifMakeMapObject(16, colours);
}

std::vector<std::uint8_t> EncodeGif(const GifFixture& fixture)
{
    std::vector<std::uint8_t> bytes;
    int nError = 0;
    GifFileType* pGif = EGifOpen(&bytes, WriteToVector, &nError);
    EGifSetGifVersion(pGif, true);
    ColorMapObject* pGlobal = MakeColours(false);
    EXPECT_EQ(EGifPutScreenDesc(pGif, fixture.nScreenWidth, fixture.nScreenHeight, 4, 0, pGlobal),
        GIF_OK);
    for (std::size_t f = 0; f < fixture.frames.size(); ++f) {
        const GifFrame& frame = fixture.frames[f];
        GraphicsControlBlock control{};
        control.TransparentColor = frame.nTransparent;
        GifByteType extension[4];
        const std::size_t nExtension = EGifGCBToExtension(&control, extension);
        EXPECT_EQ(
            EGifPutExtension(pGif, GRAPHICS_EXT_FUNC_CODE, int(nExtension), extension), GIF_OK);
        ColorMapObject* pLocal = frame.bLocalColours ? MakeColours(true) : nullptr;
        EXPECT_EQ(EGifPutImageDesc(pGif, frame.nLeft, frame.nTop, frame.nWidth, frame.nHeight,
                      frame.bInterlace, pLocal),
            GIF_OK);
        GifFreeMapObject(pLocal);
        // Lines go out in the order the file stores them: interlaced ones pass by pass.
        std::vector<int> order;
        if (frame.bInterlace) {
            for (const auto& [nStart, nStep] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = nStart; y < frame.nHeight; y += nStep)
                    order.push_back(y);
        } else {
            for (int y = 0; y < frame.nHeight; ++y)
                order.push_back(y);
        }
        for (const int y : order) {
            std::vector<GifPixelType> line;
            for (int x = 0; x < frame.nWidth; ++x)
                line.push_back(GifPixelType(Index(x, y, int(f))));
            EXPECT_EQ(EGifPutLine(pGif, line.data(), frame.nWidth), GIF_OK);
        }
    }
    EGifCloseFile(pGif, &nError);
    GifFreeMapObject(pGlobal);
    return bytes;
}

// What a viewer shows of the first frame: RGBA, transparent off the frame and at its key.
std::vector<std::uint8_t> ExpectedScreen(const GifFixture& fixture)
{
    const GifFrame& frame = fixture.frames.front();
    std::vector<std::uint8_t> rgba(
        std::size_t(fixture.nScreenWidth * fixture.nScreenHeight) * 4, 0);
    for (int y = frame.nTop; y < std::min(frame.nTop + frame.nHeight, fixture.nScreenHeight); ++y)
        for (int x = frame.nLeft; x < std::min(frame.nLeft + frame.nWidth, fixture.nScreenWidth);
             ++x) {
            const int i = Index(x - frame.nLeft, y - frame.nTop, 0);
            if (i == frame.nTransparent)
                continue;
            const GifColorType c = Colour(i, frame.bLocalColours);
            std::uint8_t* p = rgba.data() + std::size_t(y * fixture.nScreenWidth + x) * 4;
            p[0] = c.Red;
            p[1] = c.Green;
            p[2] = c.Blue;
            p[3] = 255;
        }
    return rgba;
}

// The picture as RGBA (opaque where it has no alpha).
std::vector<std::uint8_t> AsRgba(const Picture& picture)
{
    std::vector<std::uint8_t> rgba;
    const int nChannels = ChannelCount(picture.GetChannels());
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const std::uint8_t* p = picture.Row(y) + std::size_t(x * nChannels);
            rgba.insert(rgba.end(), p, p + 3);
            rgba.push_back(nChannels == 4 ? p[3] : 255);
        }
    return rgba;
}

struct GifCase {
    const char* pszName;
    GifFixture fixture;
    Channels channels;
};

std::vector<GifCase> GifCases()
{
    const GifFrame whole{0, 0, 11, 9};
    GifFrame keyed = whole;
    keyed.nTransparent = Index(2, 3, 0);
    GifFrame interlaced{0, 0, 11, 9, true};
    GifFrame inset{3, 2, 5, 4};
    GifFrame local = whole;
    local.bLocalColours = true;
    GifFrame overhanging{6, 5, 9, 7};  // runs past the screen's right and bottom edges
    GifFrame tallInterlaced{0, 0, 11, 9, true, 4};
    return {
        {"whole screen", {11, 9, {whole}}, Channels::Rgb},
        {"transparent index", {11, 9, {keyed}}, Channels::Rgba},
        {"interlaced", {11, 9, {interlaced}}, Channels::Rgb},
        {"frame inside the screen", {11, 9, {inset}}, Channels::Rgba},
        {"local colour map", {11, 9, {local}}, Channels::Rgb},
        {"frame past the screen", {11, 9, {overhanging}}, Channels::Rgba},
        {"interlaced and keyed, a second frame", {11, 9, {tallInterlaced, inset}}, Channels::Rgba},
    };
}

TEST(GifReader, FirstFrameOnTheScreenAsAViewerShowsIt)
{
    for (const GifCase& gifCase : GifCases()) {
        SCOPED_TRACE(gifCase.pszName);
        const std::vector<std::uint8_t> gif = EncodeGif(gifCase.fixture);
        const FormatEntry* pFormat = FormatByContent(gif.data(), gif.size());
        ASSERT_NE(pFormat, nullptr);
        EXPECT_EQ(pFormat->format, PictureFormat::Gif);
        const Rd1Read read = Rd1ReadBytes(ReadGif, gif);
        ASSERT_EQ(read.outcome.reason, FailReason::None);
        ASSERT_NE(read.pPicture, nullptr);
        EXPECT_EQ(read.pPicture->Width(), gifCase.fixture.nScreenWidth);
        EXPECT_EQ(read.pPicture->Height(), gifCase.fixture.nScreenHeight);
        EXPECT_EQ(read.pPicture->GetChannels(), gifCase.channels);
        EXPECT_EQ(read.nRows, gifCase.fixture.nScreenHeight);
        EXPECT_EQ(AsRgba(*read.pPicture), ExpectedScreen(gifCase.fixture));
    }
}

// Cut in the header, in the colour map, in the frame's codes (early, middle, just before their
// end), or with the codes' bytes garbled: never rows of background delivered as a success.
TEST(GifReader, CutOrDamagedFilesFail)
{
    GifFixture fixture{64, 40, {{0, 0, 64, 40}}};
    for (const bool bInterlace : {false, true}) {
        fixture.frames[0].bInterlace = bInterlace;
        const std::vector<std::uint8_t> gif = EncodeGif(fixture);
        ASSERT_GT(gif.size(), 200U);
        const std::size_t nCodes = 13 + 48 + 8 + 10 + 1;  // header, map, control, descriptor
        for (const std::size_t nCut : {std::size_t{4}, std::size_t{10}, std::size_t{30}, nCodes,
                 nCodes + 5, gif.size() / 2, gif.size() - 6, gif.size() - 3}) {
            SCOPED_TRACE("cut at " + std::to_string(nCut) + (bInterlace ? " interlaced" : ""));
            const std::vector<std::uint8_t> cut(gif.begin(), gif.begin() + long(nCut));
            const Rd1Read read = Rd1ReadBytes(ReadGif, cut);
            EXPECT_EQ(read.outcome.reason, nCut < 6 ? FailReason::NotPicture : FailReason::Damaged);
            EXPECT_EQ(read.nRows, 0);
        }
        std::vector<std::uint8_t> garbled = gif;
        for (std::size_t i = nCodes + 2; i < gif.size() - 4; ++i)
            garbled[i] = std::uint8_t(0xFF - garbled[i] + i);
        EXPECT_EQ(Rd1ReadBytes(ReadGif, garbled).outcome.reason, FailReason::Damaged);
    }
    // giflib itself takes any "GIF" and three bytes; the reader, as the content check, only the
    // two versions.
    std::vector<std::uint8_t> version = EncodeGif(fixture);
    version[3] = '9';
    version[4] = '8';
    EXPECT_EQ(Rd1ReadBytes(ReadGif, version).outcome.reason, FailReason::NotPicture);
    // A screen and colours but no frame.
    const std::vector<std::uint8_t> gif = EncodeGif({11, 9, {}});
    EXPECT_EQ(Rd1ReadBytes(ReadGif, gif).outcome.reason, FailReason::Damaged);
}

TEST(GifReader, HugeClaimsAreRefusedCheaply)
{
    // The screen is beyond the pixel limit: refused before any code is decoded.
    std::vector<std::uint8_t> gif = EncodeGif({11, 9, {{0, 0, 11, 9}}});
    gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
    const Rd1Read read = Rd1ReadBytes(ReadGif, gif);
    EXPECT_EQ(read.outcome.reason, FailReason::TooLarge);
    EXPECT_EQ(read.nBegins, 0);
    ReadLimits narrow;
    narrow.nMaxPixels = 11 * 9 - 1;
    EXPECT_EQ(Rd1ReadBytes(ReadGif, EncodeGif({11, 9, {{0, 0, 11, 9}}}), narrow).outcome.reason,
        FailReason::TooLarge);
    // A small file whose screen and frame claim 16000 x 12000 pixels and whose codes stop early.
    std::vector<std::uint8_t> big = EncodeGif({64, 40, {{0, 0, 64, 40}}});
    ASSERT_EQ(big[69], 0x2C);  // the frame's descriptor, after the map and the control block
    for (const std::size_t nAt : {std::size_t{6}, std::size_t{74}}) {
        big[nAt] = 16000 & 0xFF;
        big[nAt + 1] = 16000 >> 8;
        big[nAt + 2] = 12000 & 0xFF;
        big[nAt + 3] = 12000 >> 8;
    }
    EXPECT_EQ(Rd1ReadBytes(ReadGif, big).outcome.reason, FailReason::Damaged);
    if (kUnderAsan)
        GTEST_SKIP() << "AddressSanitizer reserves address space a cap on it would break";
    EXPECT_EQ(Rd1ReasonWithin(ReadGif, big, std::size_t{64} << 20), FailReason::Damaged);
}

}  // namespace
