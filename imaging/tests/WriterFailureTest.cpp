// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "WriterFixture.h"
#include "test_support/TestFiles.h"

namespace {

// Drives the picture writers into writes that cannot be completed and checks the FailReason they
// return. One test runs per listed format, handing the same picture first to a full device and
// then to a file under a size limit. A separate test gives the WebP writer pictures at its side
// limit and one past it, and checks that a refusal leaves the file empty. Writers are found
// through FormatOf and write to a plain descriptor.
struct FormatCase {
    const char* pszName;
    PictureFormat format;
};

// GoogleTest finds this by its name and signature and prints the format's name for a failing
// parameter.
void PrintTo(const FormatCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

const FormatCase kWritten[] = {
    {"Png", PictureFormat::Png},
    {"WebP", PictureFormat::WebP},
    {"Avif", PictureFormat::Avif},
    {"Heic", PictureFormat::Heif},
    {"JpegXl", PictureFormat::JpegXl},
    {"Tiff", PictureFormat::Tiff},
};

class WriterFailureTest : public testing::TestWithParam<FormatCase> {};

// A write the file system refuses is that failure, never a success with part of a file: a full
// disk (/dev/full) is DiskFull, a file over the size limit is TooLarge.
TEST_P(WriterFailureTest, RefusedWritesFailWithTheirReason)
{
    const FormatCase& c = GetParam();
    const std::unique_ptr<Picture> pPicture = GradientPicture(61, 47, Channels::Rgba, 8);
    ASSERT_TRUE(pPicture);
    WriteOptions options;
    // The output must stay well above the limit of 100 set below, or the second write would fit
    // and succeed.
    options.bLossless = true;  // files of several kilobytes
    options.nEffort = 0;
    const PictureWriter Write = FormatOf(c.format).Write;
    ASSERT_NE(Write, nullptr);

    const int fdFull = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fdFull < 0)
        GTEST_SKIP() << "/dev/full cannot be opened here";
    EXPECT_EQ(Write(*pPicture, options, fdFull), FailReason::DiskFull);
    ::close(fdFull);

    CTempDir dir;
    CScratchFile file(dir.File("limited"));
    ASSERT_GE(file.Fd(), 0);
    FailReason reason = FailReason::None;
    {
        // The limit's scope covers the write alone; the reason is kept outside so that it can be
        // checked after the limit object is gone.
        CFileSizeLimit limit(100);
        reason = Write(*pPicture, options, file.Fd());
    }
    EXPECT_EQ(reason, FailReason::TooLarge);
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterFailureTest, testing::ValuesIn(kWritten),
    [](const testing::TestParamInfo<FormatCase>& tpi) { return std::string(tpi.param.pszName); });

// Extents the format cannot hold are refused before anything is written.
TEST(WriterExtentsTest, WebPRefusesSidesBeyondItsLimit)
{
    struct Extent {
        int nWidth;
        int nHeight;
        FailReason expected;
    };
    // WebP stores a side in 14 bits, so 16383 is the largest; width and height are each taken one
    // past it.
    const Extent arrExtents[] = {
        {16383, 2, FailReason::None},
        {16384, 2, FailReason::TooLarge},
        {2, 16384, FailReason::TooLarge},
    };
    CTempDir dir;
    for (const Extent& extent : arrExtents) {
        const std::unique_ptr<Picture> pPicture
            = Picture::Create({extent.nWidth, extent.nHeight, Channels::Rgb, 8});
        ASSERT_TRUE(pPicture);
        // The same name serves each round: opening truncates it, so bytes of the earlier accepted
        // picture cannot reach the emptiness check.
        CScratchFile file(dir.File("wide.webp"));
        EXPECT_EQ(FormatOf(PictureFormat::WebP).Write(*pPicture, WriteOptions{}, file.Fd()),
            extent.expected)
            << extent.nWidth << " x " << extent.nHeight;
        if (extent.expected != FailReason::None) {
            EXPECT_TRUE(file.Bytes().empty()) << "nothing is written for a refused picture";
        }
    }
}

}  // namespace
