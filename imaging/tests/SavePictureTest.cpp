/*
 * Checks that a bitmap is saved as BMP or JPEG, and that a failed save reports its reason and
 * leaves no file behind. Successful output is compared byte for byte with what the DIB writers
 * give for the same bitmap. Each test works in its own CTempDir, whose list of names shows what a
 * save left there. The refusal foreseen for a path is held against the reason the real save then
 * gives.
 */
#include "imaging/SavePicture.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DibFixture.h"
#include "imaging/DibFile.h"
#include "test_support/TestFiles.h"

namespace {

// Neighbouring bytes differ by 11 and neighbouring rows by 5, modulo 256, so swapped channels or
// rows change the file. A zero extent writes nothing and gives an empty picture.
std::unique_ptr<Bitmap> Picture(int nWidth, int nHeight)
{
    auto bitmap = Bitmap::Create(nWidth, nHeight);
    for (int y = 0; y < nHeight; ++y)
        for (int i = 0; i < 3 * nWidth; ++i)
            bitmap->Row(y)[i] = static_cast<std::uint8_t>(i * 11 + y * 5);
    return bitmap;
}

// What the writers give for the captured bitmap; empty when they fail.
std::vector<std::uint8_t> Expected(
    const Bitmap& bitmap, int nFormat, int nQuality, const CTempDir& dir)
{
    const std::string strPath = dir.File("expected");
    const CDibFile dibFile;
    // The capture is dereferenced without a check, so this helper is meant for bitmaps that can be
    // captured. The test calls it after the cases expected to fail have returned.
    const std::optional<PackedDib> dib = dibFile.CaptureDib(bitmap, 0);
    std::string strError;
    const int nResult = nFormat == 0 ? dibFile.SaveBmp(strPath.c_str(), *dib)
                                     : dibFile.SaveJpeg(*dib, nQuality, strPath.c_str(), &strError);
    std::vector<std::uint8_t> bytes
        = nResult != 0 ? ReadFileBytes(strPath) : std::vector<std::uint8_t>();
    // Removes the reference file, so the folder is left with the output under test.
    std::remove(strPath.c_str());
    return bytes;
}

struct DispatchCase {
    const char* pszName;
    int nWidth, nHeight, nFormat, nQuality;
    bool bSaved;
};
void PrintTo(const DispatchCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class SavePictureTest : public testing::TestWithParam<DispatchCase> {};

TEST_P(SavePictureTest, WritesChosenFormat)
{
    const DispatchCase& c = GetParam();
    CTempDir dir;
    const auto bitmap = Picture(c.nWidth, c.nHeight);
    const std::string strPath = dir.File("out");
    const int nResult = SavePicture(*bitmap, c.nFormat, strPath.c_str(), c.nQuality);
    EXPECT_EQ(nResult != 0, c.bSaved);
    if (!c.bSaved) {
        // Even a partly written or temporary file would show up here.
        EXPECT_TRUE(dir.Names().empty());
        return;
    }
    const std::vector<std::uint8_t> written = ReadFileBytes(strPath);
    EXPECT_EQ(written, Expected(*bitmap, c.nFormat, c.nQuality, dir));
    // Looks at the format itself, beyond agreement with the writer: a BMP begins with 'B' and a
    // JPEG with 0xFF.
    EXPECT_EQ(written[0], c.nFormat == 0 ? 'B' : 0xFF);
}

// A quality of 500 does no harm to a BMP, while 101 already fails a JPEG. Six pixels make one
// group of five and one left over; 37 make seven groups and two left over.
const DispatchCase kDispatchCases[] = {
    {"Bmp", 5, 3, 0, 50, true},
    {"BmpIgnoresQuality", 5, 3, 0, 500, true},
    // Rows of 18 and 111 bytes: the BMP writer's channels change places five pixels at a time,
    // the rest one at a time.
    {"BmpSixPixelRows", 6, 2, 0, 50, true},
    {"BmpWideRows", 37, 4, 0, 50, true},
    {"Jpeg", 5, 3, 1, 80, true},
    {"JpegBadQuality", 5, 3, 1, 101, false},
    {"AutomaticIsNoOutputFormat", 5, 3, 2, 50, false},
    {"NegativeFormat", 5, 3, -1, 50, false},
    // A side without pixels gives a file no reader opens: nothing is written in either format.
    {"EmptyPictureAsBmp", 0, 0, 0, 50, false},
    {"ZeroWidthAsBmp", 0, 3, 0, 50, false},
    {"ZeroHeightAsBmp", 4, 0, 0, 50, false},
    {"EmptyPictureAsJpeg", 4, 0, 1, 50, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, SavePictureTest, testing::ValuesIn(kDispatchCases),
    [](const testing::TestParamInfo<DispatchCase>& tpi) { return std::string(tpi.param.pszName); });

TEST(SavePicture, MissingFolderFailsWithoutFile)
{
    CTempDir dir;
    const auto bitmap = Picture(2, 2);
    EXPECT_EQ(SavePicture(*bitmap, 0, dir.File("missing/a.bmp").c_str(), 50), 0);
    EXPECT_EQ(SavePicture(*bitmap, 1, dir.File("missing/a.jpg").c_str(), 50), 0);
    EXPECT_TRUE(dir.Names().empty());
}

TEST(SavePicture, FailureCarriesItsReason)
{
    CTempDir dir;
    const auto picture = Picture(2, 2);
    const auto empty = Picture(0, 7);
    struct Case {
        // A reference, so the bitmaps must outlive the table of cases.
        const Bitmap& bitmap;
        int nFormat;
        std::string strPath;
        FailReason expected;
    };
    // The last name has 304 characters, more than the 255 bytes common file systems allow for one
    // name.
    const Case cases[] = {
        {*empty, 0, dir.File("a.bmp"), FailReason::TooSmall},
        {*empty, 1, dir.File("a.jpg"), FailReason::TooSmall},
        {*picture, 0, dir.File("missing/a.bmp"), FailReason::WriteError},
        {*picture, 1, dir.File(std::string(300, 'n') + ".jpg"), FailReason::PathTooLong},
    };
    for (const Case& c : cases) {
        FailReason reason = FailReason::None;
        EXPECT_EQ(SavePicture(c.bitmap, c.nFormat, c.strPath.c_str(), 50, &reason), 0);
        EXPECT_EQ(reason, c.expected) << c.strPath;
    }
    // Starts with a reason that does not apply, so a successful save must itself set it back to
    // None.
    FailReason reason = FailReason::DiskFull;
    EXPECT_EQ(SavePicture(*picture, 0, dir.File("ok.bmp").c_str(), 50, &reason), 1);
    EXPECT_EQ(reason, FailReason::None);
    {
        // The BMP headers alone take 54 bytes, so a limit of 20 stops the write partway.
        const CFileSizeLimit limit(20);
        EXPECT_EQ(SavePicture(*picture, 0, dir.File("big.bmp").c_str(), 50, &reason), 0);
        EXPECT_EQ(reason, FailReason::TooLarge);  // EFBIG: what a size limit reports
    }
    // The interrupted big.bmp must be gone, leaving the one successful save.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"ok.bmp"});
}

// What lies at the target decides before anything is written: the refusal foreseen without
// writing is the reason the save then fails with, and a target it does not refuse is saved.
TEST(SavePicture, ForeseenRefusalIsTheSavesOwn)
{
    CTempDir dir;
    const auto picture = Picture(2, 2);
    ASSERT_EQ(mkdir(dir.File("folder.bmp").c_str(), 0777), 0);
    ASSERT_EQ(mkfifo(dir.File("pipe.bmp").c_str(), 0666), 0);
    ASSERT_TRUE(WriteFileBytes(dir.File("old.bmp"), std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_EQ(symlink("nowhere", dir.File("link.bmp").c_str()), 0);
    struct Case {
        std::string strName;
        FailReason expected;
    };
    // The order matters: the first case creates new.bmp, so the last one puts a slash after an
    // existing regular file, which cannot be a folder.
    const Case cases[] = {
        {"new.bmp", FailReason::None},
        {"old.bmp", FailReason::None},
        {"link.bmp", FailReason::None},  // the link itself is replaced
        {"folder.bmp", FailReason::WriteError},
        {"pipe.bmp", FailReason::NotWritable},
        {"new.bmp/", FailReason::WriteError},
    };
    for (const Case& c : cases) {
        const std::string strPath = dir.File(c.strName);
        // Asked before the save, because saving changes what lies at the path.
        EXPECT_EQ(PictureTargetRefusal(strPath.c_str()), c.expected) << c.strName;
        // No case expects DiskFull, so a reason left unset by the save is noticed.
        FailReason reason = FailReason::DiskFull;
        EXPECT_EQ(SavePicture(*picture, 0, strPath.c_str(), 50, &reason) != 0,
            c.expected == FailReason::None)
            << c.strName;
        EXPECT_EQ(reason, c.expected) << c.strName;
    }
    EXPECT_EQ(PictureTargetRefusal(""), FailReason::WriteError);
}

}  // namespace
