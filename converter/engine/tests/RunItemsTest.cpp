// The run's file-system helpers: the sorted listing of the input folder and the cut added text.

#include "RunItems.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "EngineFixtures.h"

namespace {

using test_cases::PrintTo;

TEST(ListFolderFilesTest, ListsEveryNonFolderEntryInByteOrder)
{
    CTempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    for (const char* pszName : {"b", "B", "a", ".hidden", "\xC3\xA9", "a b"})
        ASSERT_TRUE(WriteText(tmp / pszName, "x"));
    ASSERT_TRUE(MakeDir(tmp / "dir"));
    std::filesystem::create_symlink("a", tmp / "link-to-file");
    std::filesystem::create_directory_symlink("dir", tmp / "link-to-dir");
    std::filesystem::create_symlink("nowhere", tmp / "link-to-nothing");

    std::vector<std::string> vecNames{"left over"};
    ASSERT_TRUE(ListFolderFiles(tmp.Path(), vecNames));
    EXPECT_EQ(vecNames,
        (std::vector<std::string>{
            ".hidden", "B", "a", "a b", "b", "link-to-file", "link-to-nothing", "\xC3\xA9"}));

    // A folder text that ends with '/' lists the same entries.
    std::vector<std::string> vecSlashed;
    ASSERT_TRUE(ListFolderFiles(tmp.Path() + "/", vecSlashed));
    EXPECT_EQ(vecSlashed, vecNames);
}

TEST(ListFolderFilesTest, MissingFolderOrPlainFileCannotBeListed)
{
    CTempDir tmp;
    ASSERT_TRUE(WriteText(tmp / "file", "x"));
    std::vector<std::string> vecNames{"left over"};
    EXPECT_FALSE(ListFolderFiles(tmp / "none", vecNames));
    EXPECT_TRUE(vecNames.empty());
    EXPECT_FALSE(ListFolderFiles(tmp / "file", vecNames));
}

struct CutCase {
    const char* pszName;
    std::string strText;
    std::string strExpected;
};

class CutAddedTextTest : public testing::TestWithParam<CutCase> {};

TEST_P(CutAddedTextTest, FitsSixteenByteBufferWithoutSplittingACharacter)
{
    EXPECT_EQ(CutAddedText(GetParam().strText), GetParam().strExpected);
}

const CutCase kCutCases[] = {
    {"ShortTextStays", "s_", "s_"},
    {"EmptyStays", "", ""},
    {"FifteenBytesStay", std::string(15, 'a'), std::string(15, 'a')},
    {"SixteenBytesLoseOne", std::string(16, 'a'), std::string(15, 'a')},
    {"TwoByteCharacterAcrossTheLimitGoes", std::string(14, 'a') + "\xC3\xA9", std::string(14, 'a')},
    {"TwoByteCharacterEndingAtTheLimitStays", std::string(13, 'a') + "\xC3\xA9",
        std::string(13, 'a') + "\xC3\xA9"},
    {"ThreeByteCharactersCutWhole", std::string(10, 'a') + "\xE6\x97\xA5\xE6\x9C\xAC",
        std::string(10, 'a') + "\xE6\x97\xA5"},
    {"NothingAfterANul", std::string("ab\0cd", 5), "ab"},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, CutAddedTextTest, testing::ValuesIn(kCutCases), test_cases::CaseName());

}  // namespace
