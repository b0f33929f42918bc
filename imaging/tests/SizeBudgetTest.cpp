// SPDX-License-Identifier: GPL-3.0-or-later
// The size budget: the quality chosen is the highest whose file fits, for every lossy format the
// budget is for, and a budget nothing fits in is refused.

#include "imaging/SizeBudget.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"

namespace {

// A 96 x 64 picture with detail everywhere, so every quality step changes the file's size.
std::unique_ptr<Picture> Detailed()
{
    std::unique_ptr<Picture> pPicture = Picture::Create({96, 64, Channels::Rgb, 8});
    std::uint32_t nState = 12345;
    for (int y = 0; pPicture != nullptr && y < 64; ++y) {
        std::uint8_t* pRow = pPicture->Row(y);
        for (int x = 0; x < 96 * 3; ++x) {
            nState = nState * 1103515245U + 12345U;
            pRow[x] = static_cast<std::uint8_t>((x * 3 + y * 5) / 2 + (nState >> 27));
        }
    }
    return pPicture;
}

std::uint64_t SizeAt(const Picture& picture, PictureFormat format, int nQuality)
{
    WriteOptions options;
    options.nQuality = nQuality;
    std::uint64_t nBytes = 0;
    FailReason reason = FailReason::None;
    EXPECT_TRUE(EncodedSize(picture, format, options, nBytes, reason)) << FailReasonText(reason);
    return nBytes;
}

struct BudgetCase {
    const char* pszName;
    PictureFormat format;
    int nBudgetQuality;  // the budget is the size of the file at this quality, plus a byte
};

const BudgetCase kCases[] = {
    {"Jpeg", PictureFormat::Jpeg, 37},
    {"JpegHigh", PictureFormat::Jpeg, 93},
    {"WebP", PictureFormat::WebP, 55},
    {"Avif", PictureFormat::Avif, 60},
};

void PrintTo(const BudgetCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class SizeBudgetTable : public testing::TestWithParam<BudgetCase> {};

// The quality chosen fits, and none of the five above it does; its size is the one written. A
// budget of a few bytes fits no quality.
TEST_P(SizeBudgetTable, HighestQualityThatFits)
{
    const BudgetCase& c = GetParam();
    const std::unique_ptr<Picture> pPicture = Detailed();
    ASSERT_NE(pPicture, nullptr);
    const std::uint64_t nBudget = SizeAt(*pPicture, c.format, c.nBudgetQuality) + 1;

    const BudgetFit fit = HighestQualityWithin(*pPicture, c.format, WriteOptions{}, nBudget);
    ASSERT_EQ(fit.reason, FailReason::None) << FailReasonText(fit.reason);
    EXPECT_GE(fit.nQuality, c.nBudgetQuality);
    const std::uint64_t nChosen = SizeAt(*pPicture, c.format, fit.nQuality);
    EXPECT_EQ(fit.nBytes, nChosen);
    EXPECT_LE(nChosen, nBudget);
    for (int nQuality = fit.nQuality + 1; nQuality <= std::min(fit.nQuality + 5, 100); ++nQuality)
        EXPECT_GT(SizeAt(*pPicture, c.format, nQuality), nBudget) << "quality " << nQuality;

    const BudgetFit none = HighestQualityWithin(*pPicture, c.format, WriteOptions{}, 40);
    EXPECT_EQ(none.reason, FailReason::DoesNotFit);
    EXPECT_EQ(none.nQuality, -1);
}

INSTANTIATE_TEST_SUITE_P(Formats, SizeBudgetTable, testing::ValuesIn(kCases),
    [](const testing::TestParamInfo<BudgetCase>& tpi) { return std::string(tpi.param.pszName); });

// A format that is not lossy is written once and only checked against the budget.
TEST(SizeBudgetTest, LosslessFormatFitsOrNot)
{
    const std::unique_ptr<Picture> pPicture = Detailed();
    ASSERT_NE(pPicture, nullptr);
    const std::uint64_t nPng = SizeAt(*pPicture, PictureFormat::Png, 50);
    const BudgetFit fits
        = HighestQualityWithin(*pPicture, PictureFormat::Png, WriteOptions{}, nPng);
    EXPECT_EQ(fits.reason, FailReason::None);
    EXPECT_EQ(fits.nQuality, -1);
    EXPECT_EQ(fits.nBytes, nPng);
    EXPECT_EQ(HighestQualityWithin(*pPicture, PictureFormat::Png, WriteOptions{}, nPng - 1).reason,
        FailReason::DoesNotFit);
}

}  // namespace
