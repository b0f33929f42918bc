// SPDX-License-Identifier: GPL-3.0-or-later
// A stopped run ends the decode of a large picture in every reader of the table that has a writer
// to make its fixture: where the library lets the reader stop (rows, strips, chunks of input)
// within moments of the stop, where it does not (libheif) right after the library's call; in
// both the picture is not delivered. (The camera RAW reader's stop is in RawReaderTest.)
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "WriterFixture.h"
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
    // The reader stops within its decode; otherwise only right after the library's call, so the
    // stop is asked for as the decode begins and the test waits for no moment.
    bool bStopsWithin;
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
    ASSERT_EQ(entry.Write(*pPicture, options, file.Fd()), FailReason::None);

    // Not stopped, the file reads whole.
    {
        ASSERT_EQ(::lseek(file.Fd(), 0, SEEK_SET), 0);
        CWholePictureSink sink;
        EXPECT_EQ(entry.Read(file.Fd(), ReadLimits(), sink).reason, FailReason::None);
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
    stopper.join();

    EXPECT_TRUE(state.bBegan.load()) << "the reader never said its decode began";
    EXPECT_EQ(outcome.reason, FailReason::Damaged);
    EXPECT_FALSE(sink.Complete());
    if (c.bStopsWithin) {
        EXPECT_LT(ended - stopAt, kStopBound)
            << std::chrono::duration<double>(ended - stopAt).count() << " s after the stop";
    }
}

const StopCase kStopCases[] = {
    {"Png", PictureFormat::Png, 4000, 3000, true},
    {"Tiff", PictureFormat::Tiff, 4000, 3000, true},
    {"WebP", PictureFormat::WebP, 4000, 3000, true},
    {"JpegXl", PictureFormat::JpegXl, 4000, 3000, true},
    {"Heif", PictureFormat::Heif, 640, 480, false},
    {"Avif", PictureFormat::Avif, 640, 480, false},
    // Read in moments: the stop is asked for as its rows begin.
    {"Bmp", PictureFormat::Bmp, 2000, 1500, false},
};

INSTANTIATE_TEST_SUITE_P(Formats, ReaderStopTest, testing::ValuesIn(kStopCases),
    [](const testing::TestParamInfo<StopCase>& param) { return std::string(param.param.pszName); });

}  // namespace
