// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/OutputPath.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks the output path and picture format that MakeOutputPath picks from a source name, through
// both of its overloads: one takes an integer option and returns the format as a number, the other
// takes an OutputFormat, returns success and hands the format out by reference. The rows of two
// tables become named tests that put "/out/" before the source name, make the call and compare the
// whole path and the format. The remaining tests use no table: they cover the "same" choice,
// relative names, and paths or arguments that must be refused. The tests share no state.
struct NamingCase {
    // Becomes part of the test's name, so it must be unique in its table and hold letters, digits
    // or underscores.
    const char* pszCase;
    const char* pszSource;  // file name in the output folder "/out"
    // 0 asks for BMP, 1 for JPEG; 2 keeps a recognised name and turns the rest into BMP.
    int nOption;
    bool bRename;
    // Counts only with bRename: 0 puts the text before the title, 1 between title and extension; 2
    // stands for an unknown position.
    int nPosition;
    const char* pszAdded;
    const char* pszExpected;
    // The expected return value: 0 for BMP, 1 for JPEG, or the unknown option itself.
    int nFormat;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const NamingCase& c, std::ostream* pOs)
{
    *pOs << c.pszCase;
}

class MakeOutputPathTest : public testing::TestWithParam<NamingCase> {};

TEST_P(MakeOutputPathTest, ChoosesFormatExtensionAndName)
{
    const NamingCase& c = GetParam();
    const std::string strCandidate = std::string("/out/") + c.pszSource;
    char szOut[600];
    // Marks the buffer so that a missing terminator shows up as trailing '#' in the comparison
    // below.
    std::memset(szOut, '#', sizeof szOut);
    EXPECT_EQ(c.nFormat,
        MakeOutputPath(c.nOption, strCandidate.c_str(), szOut, sizeof szOut, c.bRename, c.nPosition,
            c.pszAdded));
    EXPECT_STREQ(c.pszExpected, szOut);
}

// "RenameAfterExtensionChange" shows both steps at once: option 2 does not keep .gif, so the
// extension becomes .bmp, and "_s" goes after the title, which gives /out/photo_s.bmp and 0.
const NamingCase kNamingCases[] = {
    // The documented examples.
    {"AutoKeepsUpperJpg", "photo.JPG", 2, false, 0, "s_", "/out/photo.JPG", 1},
    {"AutoGifBecomesBmp", "photo.gif", 2, false, 0, "s_", "/out/photo.bmp", 0},
    {"AutoMixedCaseJpgIsOther", "photo.Jpg", 2, false, 0, "s_", "/out/photo.bmp", 0},
    {"JpegFromPng", "photo.png", 1, false, 0, "s_", "/out/photo.jpg", 1},
    {"BmpFromJpeg", "photo.jpeg", 0, false, 0, "s_", "/out/photo.bmp", 0},
    {"TextBefore", "photo.jpg", 1, true, 0, "s_", "/out/s_photo.jpg", 1},
    {"TextAfter", "photo.jpg", 1, true, 1, "s_", "/out/photos_.jpg", 1},
    {"SeveralDots", "a.b.gif", 1, false, 0, "s_", "/out/a.b.jpg", 1},
    {"NoExtensionJpeg", "README", 1, false, 0, "s_", "/out/README.jpg", 1},
    // Recognised extensions, byte for byte.
    {"AutoKeepsJpeg", "p.jpeg", 2, false, 0, "", "/out/p.jpeg", 1},
    {"AutoKeepsUpperJpeg", "p.JPEG", 2, false, 0, "", "/out/p.JPEG", 1},
    {"AutoMixedCaseJpegIsOther", "p.jPeG", 2, false, 0, "", "/out/p.bmp", 0},
    {"AutoKeepsBmp", "p.bmp", 2, false, 0, "", "/out/p.bmp", 0},
    {"AutoKeepsUpperBmp", "p.BMP", 2, false, 0, "", "/out/p.BMP", 0},
    {"AutoMixedCaseBmpIsOther", "p.Bmp", 2, false, 0, "", "/out/p.bmp", 0},
    {"AutoNoExtension", "README", 2, false, 0, "", "/out/README.bmp", 0},
    {"BmpKeepsUpperBmp", "p.BMP", 0, false, 0, "", "/out/p.BMP", 0},
    {"BmpMixedCaseIsOther", "p.Bmp", 0, false, 0, "", "/out/p.bmp", 0},
    {"JpegKeepsUpperJpeg", "p.JPEG", 1, false, 0, "", "/out/p.JPEG", 1},
    {"JpegFromBmp", "p.bmp", 1, false, 0, "", "/out/p.jpg", 1},
    // Renaming.
    {"EmptyTextChangesNothing", "photo.jpg", 1, true, 0, "", "/out/photo.jpg", 1},
    {"RenameOffIgnoresText", "photo.jpg", 1, false, 1, "_x", "/out/photo.jpg", 1},
    {"RenameKeepsExtension", "photo.jpg", 1, true, 1, "_small", "/out/photo_small.jpg", 1},
    {"RenameAfterExtensionChange", "photo.gif", 2, true, 1, "_s", "/out/photo_s.bmp", 0},
    {"UnknownPositionKeepsTitle", "photo.jpg", 1, true, 2, "s_", "/out/photo.jpg", 1},
    {"MultibyteText", "夏.jpg", 1, true, 0, "小_", "/out/小_夏.jpg", 1},
    // Other option values leave the path alone and come back as they are.
    {"UnknownOption", "photo.gif", 7, false, 0, "", "/out/photo.gif", 7},
    // The path is resolved.
    {"DotDotResolved", "../out/./photo.bmp", 0, false, 0, "", "/out/photo.bmp", 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, MakeOutputPathTest, testing::ValuesIn(kNamingCases),
    [](const testing::TestParamInfo<NamingCase>& tpi) { return std::string(tpi.param.pszCase); });

struct FormatNamingCase {
    const char* pszCase;
    OutputFormat format;
    const char* pszSource;
    const char* pszExpected;
    PictureFormat chosen;
};
void PrintTo(const FormatNamingCase& c, std::ostream* pOs)
{
    *pOs << c.pszCase;
}

class FormatNamingTest : public testing::TestWithParam<FormatNamingCase> {};

// Every format glaro writes gives its usual extension (or keeps its own); "same" keeps what the
// table writes and makes the rest JPEG.
TEST_P(FormatNamingTest, TheFormatsUsualExtension)
{
    const FormatNamingCase& c = GetParam();
    const std::string strCandidate = std::string("/out/") + c.pszSource;
    char szOut[600];
    // No row expects Raw, so a call that leaves the argument unset fails the last check.
    PictureFormat chosen = PictureFormat::Raw;
    // A failed call stops the test here, because szOut was not filled beforehand and may hold
    // nothing fit to compare.
    ASSERT_TRUE(
        MakeOutputPath(c.format, strCandidate.c_str(), szOut, sizeof szOut, false, 0, "", chosen));
    EXPECT_STREQ(c.pszExpected, szOut);
    EXPECT_EQ(chosen, c.chosen);
}

const FormatNamingCase kFormatNamingCases[] = {
    {"Png", OutputFormat::Of(PictureFormat::Png), "a.jpg", "/out/a.png", PictureFormat::Png},
    {"WebP", OutputFormat::Of(PictureFormat::WebP), "a.png", "/out/a.webp", PictureFormat::WebP},
    {"Avif", OutputFormat::Of(PictureFormat::Avif), "a.png", "/out/a.avif", PictureFormat::Avif},
    {"Heic", OutputFormat::Of(PictureFormat::Heif), "a.png", "/out/a.heic", PictureFormat::Heif},
    {"HeicKeepsItsName", OutputFormat::Of(PictureFormat::Heif), "a.HEIC", "/out/a.HEIC",
        PictureFormat::Heif},
    {"Jxl", OutputFormat::Of(PictureFormat::JpegXl), "a", "/out/a.jxl", PictureFormat::JpegXl},
    {"TiffKeepsTiff", OutputFormat::Of(PictureFormat::Tiff), "a.tiff", "/out/a.tiff",
        PictureFormat::Tiff},
    {"TiffFromBmp", OutputFormat::Of(PictureFormat::Tiff), "a.bmp", "/out/a.tif",
        PictureFormat::Tiff},
    {"SameKeepsPng", OutputFormat::Same(), "a.png", "/out/a.png", PictureFormat::Png},
    {"SameKeepsTif", OutputFormat::Same(), "a.TIF", "/out/a.TIF", PictureFormat::Tiff},
    {"SameKeepsJpeg", OutputFormat::Same(), "a.jpeg", "/out/a.jpeg", PictureFormat::Jpeg},
    {"SameKeepsBmp", OutputFormat::Same(), "a.bmp", "/out/a.bmp", PictureFormat::Bmp},
    {"SameGifIsJpeg", OutputFormat::Same(), "a.gif", "/out/a.jpg", PictureFormat::Jpeg},
    {"SameRawIsJpeg", OutputFormat::Same(), "a.dng", "/out/a.jpg", PictureFormat::Jpeg},
    {"SameNoExtensionIsJpeg", OutputFormat::Same(), "README", "/out/README.jpg",
        PictureFormat::Jpeg},
};
INSTANTIATE_TEST_SUITE_P(Cases, FormatNamingTest, testing::ValuesIn(kFormatNamingCases),
    [](const testing::TestParamInfo<FormatNamingCase>& tpi) {
        return std::string(tpi.param.pszCase);
    });

TEST(OutputFormatTest, SameHasNoStoredValueAndDiffersFromTheOthers)
{
    EXPECT_EQ(StoredOutputFormat(OutputFormat::Same()), -1);
    // "Same" can end up as JPEG for a given file, yet it remains a choice of its own.
    EXPECT_FALSE(OutputFormat::Same() == OutputFormat::Of(PictureFormat::Jpeg));
    EXPECT_FALSE(OutputFormat::Same() == OutputFormat::Auto());
    EXPECT_TRUE(OutputFormat::Same() == OutputFormat::Same());
}

TEST(MakeOutputPathLimitTest, SameFolderAndNameGivesTheSourcePath)
{
    const std::string strCwd = std::filesystem::current_path().string();
    char szOut[600];
    EXPECT_EQ(1, MakeOutputPath(2, "in/photo.jpg", szOut, sizeof szOut, false, 0, "s_"));
    EXPECT_EQ(strCwd + "/in/photo.jpg", szOut)
        << "relative names resolve against the current folder";
}

TEST(MakeOutputPathLimitTest, PathsThatDoNotFitFailInsteadOfChanging)
{
    char szOut[64];
    // Exactly fits: 14 bytes and the terminator.
    EXPECT_EQ(0, MakeOutputPath(0, "/out/photo.gif", szOut, 15, false, 0, ""));
    EXPECT_STREQ("/out/photo.bmp", szOut);

    // Wipes the path left by the first call, so that the checks below see what the failing call
    // wrote.
    std::memset(szOut, '#', sizeof szOut);
    // The same 14-character result with one byte less, so the terminator has no room.
    EXPECT_EQ(-1, MakeOutputPath(0, "/out/photo.gif", szOut, 14, false, 0, ""));
    EXPECT_EQ('\0', szOut[0]) << "no cut path is handed out";
    // Index 14 is the first byte past the stated size and must stay untouched.
    EXPECT_EQ('#', szOut[14]);

    const std::string strLongTitle
        = "/out/" + std::string(250, 't') + ".gif";  // fits the resolved path
    char szBig[600];
    EXPECT_EQ(0, MakeOutputPath(0, strLongTitle.c_str(), szBig, sizeof szBig, false, 0, ""));
    // 250 characters of title and 10 of text make 260. The 600-byte buffer would hold the
    // 269-character path, so it is not the buffer that refuses it.
    EXPECT_EQ(
        -1, MakeOutputPath(0, strLongTitle.c_str(), szBig, sizeof szBig, true, 0, "0123456789"))
        << "title and added text beyond the title field";
    // szBig held the path of the successful call before; the failure has cleared it.
    EXPECT_STREQ("", szBig);

    // These 309 characters would fit into szBig too, so the refusal comes from the path's own
    // length.
    const std::string strTooLong = "/out/" + std::string(300, 'n') + ".jpg";
    EXPECT_EQ(-1, MakeOutputPath(1, strTooLong.c_str(), szBig, sizeof szBig, false, 0, ""));

    EXPECT_EQ(-1, MakeOutputPath(1, nullptr, szBig, sizeof szBig, false, 0, ""));
    EXPECT_EQ(-1, MakeOutputPath(1, "/out/a.jpg", nullptr, 10, false, 0, ""));
    EXPECT_EQ(-1, MakeOutputPath(1, "/out/a.jpg", szBig, 0, false, 0, ""));
    // Null text with renaming on counts as no text and is no error, unlike the null paths above.
    EXPECT_EQ(1, MakeOutputPath(1, "/out/a.jpg", szBig, sizeof szBig, true, 0, nullptr));
    EXPECT_STREQ("/out/a.jpg", szBig);
}

}  // namespace
