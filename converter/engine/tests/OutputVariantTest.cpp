// SPDX-License-Identifier: GPL-3.0-or-later
// The outputs' variants as --variant SPEC gives them: what each item sets, what is refused, and
// the text a variant is stored as reading back as the same variant.

#include "converter/OutputVariant.h"

#include <string>

#include <gtest/gtest.h>

#include "EngineFixtures.h"

namespace {

using test_cases::PrintTo;

// Checks that a variant's spec text is parsed into the right settings, or refused with the exact
// message, using one table of cases and one parameterised test. Each accepted row builds its
// expected variant, with Fit setting the mode and box for the row that fits without enlarging. The
// test parses the row's text, compares the result, then turns the variant back into text and
// parses that again. A refused row ends after its message and the unchanged output are checked.
OutputVariant Fit(int nWidth, int nHeight, bool bNoEnlarge)
{
    OutputVariant variant;
    variant.sizeMode = bNoEnlarge ? SizeMode::ToFitNoEnlarge : SizeMode::ToFit;
    variant.nWidth = nWidth;
    variant.nHeight = nHeight;
    return variant;
}

// bRead decides which of the last two members is used; the other is null. The captureless lambdas
// in the table convert to the plain function pointer, so a variant is built only when the test
// calls it.
struct SpecCase {
    const char* pszName;
    const char* pszSpec;
    bool bRead;
    OutputVariant (*expected)();  // when read
    const char* pszError;  // when refused
};

// Refused rows sit just outside a rule, such as percent=0 below 1 and quality=101 above 100. In
// a/../../b the first .. only undoes a, and the second climbs above the output folder.
const SpecCase kSpecCases[] = {
    {"Percent", "percent=25", true,
        [] {
            OutputVariant v;
            v.sizeMode = SizeMode::ByPercent;
            v.nPercent = 25;
            return v;
        },
        nullptr},
    {"SizeFormatQuality", "size=640x480,format=webp,quality=80", true,
        [] {
            OutputVariant v;
            v.sizeMode = SizeMode::ToSize;
            v.nWidth = 640;
            v.nHeight = 480;
            v.format = OutputFormat::Of(PictureFormat::WebP);
            v.nQuality = 80;
            return v;
        },
        nullptr},
    {"FitNoEnlargeSuffixFolder", "no-enlarge,fit=1600x1200,suffix=-large,folder=web/large", true,
        [] {
            // The spec names no-enlarge before fit, so the flag has to be accepted before the item
            // it depends on is seen.
            OutputVariant v = Fit(1600, 1200, true);
            v.strSuffix = "-large";
            v.strFolder = "web/large";
            return v;
        },
        nullptr},
    {"FormatOnlyKeepsTheRunsSize", "format=auto", true,
        [] {
            OutputVariant v;
            v.format = OutputFormat::Auto();
            return v;
        },
        nullptr},
    {"TwoSizes", "percent=50,fit=10x10", false, nullptr, "more than one of percent, size and fit"},
    {"KeyTwice", "quality=5,quality=6", false, nullptr, "quality given twice"},
    {"NoEnlargeWithoutFit", "size=10x10,no-enlarge", false, nullptr, "no-enlarge needs fit"},
    {"UnknownKey", "width=10", false, nullptr, "unknown item width"},
    {"UnknownFlag", "small", false, nullptr, "unknown item small"},
    {"EmptyItem", "percent=5,,quality=3", false, nullptr, "an empty item"},
    {"EmptySpec", "", false, nullptr, "an empty item"},
    {"PercentOutOfRange", "percent=0", false, nullptr,
        "percent takes a whole number from 1 to 10000"},
    {"FitWithoutHeight", "fit=800", false, nullptr,
        "fit takes WIDTHxHEIGHT from 1x1 to 65535x65535"},
    {"SizeTooLarge", "size=70000x10", false, nullptr,
        "size takes WIDTHxHEIGHT from 1x1 to 65535x65535"},
    {"FormatNotWritten", "format=gif", false, nullptr,
        "format takes a format glaro writes, or auto"},
    {"QualityOutOfRange", "quality=101", false, nullptr,
        "quality takes a whole number from 0 to 100"},
    {"SuffixWithSlash", "suffix=a/b", false, nullptr,
        "suffix takes 1 to 64 bytes of text without '/'"},
    {"FolderAbove", "folder=../elsewhere", false, nullptr,
        "folder takes a folder below the output folder"},
    {"FolderAbsolute", "folder=/tmp", false, nullptr,
        "folder takes a folder below the output folder"},
    {"FolderInsideAbove", "folder=a/../../b", false, nullptr,
        "folder takes a folder below the output folder"},
};

class SpecTable : public testing::TestWithParam<SpecCase> {};

// A spec read gives its variant, and the variant's text reads back as the same variant; a spec
// refused says why and leaves the variant alone.
TEST_P(SpecTable, ReadsOrRefuses)
{
    const SpecCase& c = GetParam();
    OutputVariant variant;
    // No row expects this marker. After a refusal it must still be there; after a successful read
    // it must be gone, so a parser that merely added to the old variant would fail.
    variant.strSuffix = "untouched";
    std::string strError;
    ASSERT_EQ(ParseVariantSpec(c.pszSpec, variant, strError), c.bRead) << strError;
    if (!c.bRead) {
        EXPECT_EQ(strError, c.pszError);
        EXPECT_EQ(variant.strSuffix, "untouched");
        // Refused rows have a null expected, so they must not reach the call below.
        return;
    }
    EXPECT_EQ(variant, c.expected());
    // Starts from defaults, so a setting the text omits shows up as a difference.
    OutputVariant again;
    ASSERT_TRUE(ParseVariantSpec(VariantSpecText(variant), again, strError))
        << VariantSpecText(variant) << ": " << strError;
    EXPECT_EQ(again, variant) << VariantSpecText(variant);
}

INSTANTIATE_TEST_SUITE_P(
    OutputVariant, SpecTable, testing::ValuesIn(kSpecCases), test_cases::CaseName());

}  // namespace
