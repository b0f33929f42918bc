// SPDX-License-Identifier: GPL-3.0-or-later
// A stopped run ends the decode of a large picture in every reader of the table that has a writer
// to make its fixture (and an animated WebP, made with libwebp's animation encoder) within
// moments of the stop: where the library lets the reader stop (rows, strips, chunks of input)
// inside its decode, where it does not (libheif, the animation decoder) by leaving the library's
// call to finish alone on its own thread, which then ends by itself. In both the picture is not
// delivered. (The camera RAW reader's stop is in RawReaderTest.)
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "WriterFixture.h"
#include "imaging/AbandonedDecodes.h"
#include "imaging/PictureFormats.h"
#include "imaging/PictureSink.h"
#include "test_support/TestFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

struct StopCase {
    const char* pszName;
    PictureFormat format;
    int nWidth;
    int nHeight;
    // The reader stops within moments; otherwise the picture is read in moments anyway, so the
    // stop is asked for as the decode begins and the test waits for no moment.
    bool bStopsWithin;
    // The library's call is left to finish alone after the stop.
    bool bLeavesDecode = false;
    // Writes the fixture; null for the format's own writer.
    bool (*pfnWrite)(const Picture& picture, int fd) = nullptr;
};

void PrintTo(const StopCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ReaderStopTest : public testing::TestWithParam<StopCase> {};

struct StopState {
    std::atomic<bool> bStop{false};
    std::atomic<bool> bBegan{false};
    bool bStopAtOnce = false;
};

// An RGB picture of a gradient under strong noise: about as many bytes per pixel as a photograph
// takes in each format, so that its decode is spread over the file.
std::unique_ptr<Picture> NoisyPicture(int nWidth, int nHeight)
{
    std::unique_ptr<Picture> pPicture
        = Picture::Create(PictureShape{nWidth, nHeight, Channels::Rgb, 8});
    if (pPicture == nullptr)
        return nullptr;
    std::uint32_t nState = 12345;
    for (int y = 0; y < nHeight; ++y) {
        std::uint8_t* pRow = pPicture->Row(y);
        for (int i = 0; i < nWidth * 3; ++i) {
            nState = nState * 1664525 + 1013904223;
            pRow[i] = static_cast<std::uint8_t>((i / 3 + y) / 32 + (nState >> 27));
        }
    }
    return pPicture;
}

struct AnimEncoderDelete {
    void operator()(WebPAnimEncoder* p) const noexcept { WebPAnimEncoderDelete(p); }
};

// An animation of two frames, the picture and the picture darkened, in lossy WebP.
bool WriteAnimatedWebP(const Picture& picture, int fd)
{
    const int nWidth = picture.Width();
    const int nHeight = picture.Height();
    WebPAnimEncoderOptions animOptions;
    WebPConfig config;
    if (WebPAnimEncoderOptionsInit(&animOptions) == 0 || WebPConfigInit(&config) == 0)
        return false;
    config.quality = 60;
    config.method = 0;
    const std::unique_ptr<WebPAnimEncoder, AnimEncoderDelete> pEncoder(
        WebPAnimEncoderNew(nWidth, nHeight, &animOptions));
    if (!pEncoder)
        return false;
    for (int nFrame = 0; nFrame < 2; ++nFrame) {
        WebPPicture frame;
        if (WebPPictureInit(&frame) == 0)
            return false;
        frame.width = nWidth;
        frame.height = nHeight;
        std::vector<std::uint8_t> vecAll(static_cast<std::size_t>(nWidth) * nHeight * 3);
        for (int y = 0; y < nHeight; ++y)
            for (int i = 0; i < nWidth * 3; ++i)
                vecAll[static_cast<std::size_t>(y) * nWidth * 3 + i]
                    = static_cast<std::uint8_t>(picture.Row(y)[i] >> nFrame);
        const bool bAdded = WebPPictureImportRGB(&frame, vecAll.data(), nWidth * 3) != 0
            && WebPAnimEncoderAdd(pEncoder.get(), &frame, nFrame * 100, &config) != 0;
        WebPPictureFree(&frame);
        if (!bAdded)
            return false;
    }
    WebPData assembled{};
    if (WebPAnimEncoderAdd(pEncoder.get(), nullptr, 200, nullptr) == 0
        || WebPAnimEncoderAssemble(pEncoder.get(), &assembled) == 0)
        return false;
    const bool bWritten
        = ::write(fd, assembled.bytes, assembled.size) == static_cast<ssize_t>(assembled.size);
    WebPDataClear(&assembled);
    return bWritten;
}

void OnDecodeBegan(void* pContext)
{
    auto* pState = static_cast<StopState*>(pContext);
    pState->bBegan.store(true);
    if (pState->bStopAtOnce)
        pState->bStop.store(true);
}

TEST_P(ReaderStopTest, StoppedDecodeEndsWithoutThePicture)
{
    const StopCase& c = GetParam();
    const FormatEntry& entry = FormatOf(c.format);
    ASSERT_NE(entry.Read, nullptr);
    ASSERT_NE(entry.Write, nullptr);
    CTempDir dir("glaro-stop");
    CScratchFile file(dir / "picture");
    const std::unique_ptr<Picture> pPicture = NoisyPicture(c.nWidth, c.nHeight);
    ASSERT_NE(pPicture, nullptr);
    WriteOptions options;
    options.nQuality = 60;
    options.nEffort = 0;  // the fastest encoding: the test is about the decode
    options.nPngCompression = 1;
    if (c.pfnWrite != nullptr) {
        ASSERT_TRUE(c.pfnWrite(*pPicture, file.Fd()));
    } else {
        ASSERT_EQ(entry.Write(*pPicture, options, file.Fd()), FailReason::None);
    }

    // Not stopped, the file reads whole.
    {
        ASSERT_EQ(::lseek(file.Fd(), 0, SEEK_SET), 0);
        CWholePictureSink sink;
        const Clock::time_point began = Clock::now();
        EXPECT_EQ(entry.Read(file.Fd(), ReadLimits(), sink).reason, FailReason::None);
        std::cout << "whole read: " << std::chrono::duration<double>(Clock::now() - began).count()
                  << " s\n";
        EXPECT_TRUE(sink.Complete());
    }

    ASSERT_EQ(::lseek(file.Fd(), 0, SEEK_SET), 0);
    StopState state;
    state.bStopAtOnce = !c.bStopsWithin;
    ReadLimits limits;
    limits.pStop = &state.bStop;
    limits.pfnDecodeBegan = OnDecodeBegan;
    limits.pDecodeBeganContext = &state;
    Clock::time_point stopAt = Clock::now();
    std::thread stopper([&state, &stopAt] {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        while (!state.bBegan.load() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        stopAt = Clock::now();
        state.bStop.store(true);
    });
    CWholePictureSink sink;
    const ReadOutcome outcome = entry.Read(file.Fd(), limits, sink);
    const Clock::time_point ended = Clock::now();
    const int nLeft = AbandonedDecodes();
    stopper.join();
    // The decode left behind ends by itself (the state it freed, under ASan, unused since).
    EXPECT_TRUE(WaitForAbandonedDecodes(60000)) << "an abandoned decode never ended";
    if (c.bLeavesDecode) {
        EXPECT_EQ(nLeft, 1) << "the reader waited for the library's call to end";
    }

    EXPECT_TRUE(state.bBegan.load()) << "the reader never said its decode began";
    EXPECT_EQ(outcome.reason, FailReason::Damaged);
    EXPECT_FALSE(sink.Complete());
    if (c.bStopsWithin) {
        std::cout << "ended " << std::chrono::duration<double>(ended - stopAt).count()
                  << " s after the stop\n";
        EXPECT_LT(ended - stopAt, kStopBound)
            << std::chrono::duration<double>(ended - stopAt).count() << " s after the stop";
    }
}

const StopCase kStopCases[] = {
    {"Png", PictureFormat::Png, 4000, 3000, true},
    {"Tiff", PictureFormat::Tiff, 4000, 3000, true},
    {"WebP", PictureFormat::WebP, 4000, 3000, true},
    {"JpegXl", PictureFormat::JpegXl, 4000, 3000, true},
    {"Heif", PictureFormat::Heif, 6000, 4000, true, true},
    {"Avif", PictureFormat::Avif, 8000, 6000, true, true},
    {"AnimatedWebP", PictureFormat::WebP, 8000, 6000, true, true, WriteAnimatedWebP},
    // Read in moments: the stop is asked for as its rows begin.
    {"Bmp", PictureFormat::Bmp, 2000, 1500, false},
};

INSTANTIATE_TEST_SUITE_P(Formats, ReaderStopTest, testing::ValuesIn(kStopCases),
    [](const testing::TestParamInfo<StopCase>& param) { return std::string(param.param.pszName); });

}  // namespace
