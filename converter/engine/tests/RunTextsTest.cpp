// SPDX-License-Identifier: GPL-3.0-or-later
// The run's messages in English: each Japanese text as a run gives it, its values filled in, and
// the English glaro-cli prints for it.

#include "converter/RunTexts.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "EngineFixtures.h"

namespace {

struct EnglishCase {
    const char* pszName;
    std::string strJapanese;
    std::string strEnglish;
};

using test_cases::PrintTo;

class RunTextEnglishTest : public testing::TestWithParam<EnglishCase> {};

TEST_P(RunTextEnglishTest, JapaneseTextBecomesItsEnglish)
{
    const EnglishCase& c = GetParam();
    EXPECT_EQ(RunTextEnglish(c.strJapanese), c.strEnglish);
}

const EnglishCase kEnglishCases[] = {
    {"Plain", kNoInputFolder, "No input folder is set."},
    {"Caption", kFailedCaption, "Conversion errors"},
    {"LeadingCount", "12 件の変換に失敗したファイルがあります。",
        "12 files could not be converted."},
    {"SkippedCount", "3 件のファイルは出力先に同じ名前のファイルがあるため、変換しませんでした。",
        "3 files were not converted because files of their names exist in the output folder."},
    {"PageMismatch",
        "2 件の変換済みファイルがレポートと合わないため、HTMLファイルを作成しませんでした。",
        "2 converted files do not match the reports; no HTML page was made."},
    // The folder and its reason, which is a text of the table itself.
    {"FolderAndReason",
        "出力先フォルダ「/data/写真/out」を作成できませんでした。その場所は読み取り専用です。",
        "The output folder \"/data/写真/out\" could not be made. That place is read-only."},
    {"FolderAndSystemWords",
        "出力先フォルダ「/a」を作成できませんでした。システムの報告：Input/output error",
        "The output folder \"/a\" could not be made. The system says: Input/output error"},
    // A folder name that holds the pattern's own words is still one value.
    {"FolderNamedLikeTheText",
        "出力先フォルダ「x」を作成できません」を作成できませんでした。名前が長すぎます。",
        "The output folder \"x」を作成できません\" could not be made. The name is too long."},
    {"GalleryWarning", kPageMissingText,
        "The HTML page is not in the output folder. The pictures may not have been converted."},
    // Texts that are none of the table's stay as they are.
    {"Unknown", "作成しますか？", "作成しますか？"},
    {"CountWithoutItsText", "12 件", "12 件"},
    {"TextWithMore", std::string(kNoInputFolder) + "!", std::string(kNoInputFolder) + "!"},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, RunTextEnglishTest, testing::ValuesIn(kEnglishCases), test_cases::CaseName());

// Every entry's English has the values its Japanese has, so none is lost in English; the
// Japanese texts are told apart; and each one, filled in, comes back as its English.
TEST(RunTextsTest, EveryEntryKeepsItsValuesInEnglish)
{
    const auto Placeholders = [](const char* pszText) {
        std::multiset<int> setFound;
        for (const char* psz = pszText; *psz != '\0'; ++psz) {
            if (psz[0] == '%' && psz[1] >= '1' && psz[1] <= '9')
                setFound.insert(psz[1] - '0');
        }
        return setFound;
    };
    std::set<std::string> setJapanese;
    for (const RunText& entry : kRunTexts) {
        EXPECT_EQ(Placeholders(entry.pszJapanese), Placeholders(entry.pszEnglish))
            << entry.pszJapanese;
        EXPECT_TRUE(setJapanese.insert(entry.pszJapanese).second) << entry.pszJapanese;
        const std::string strFilled = FillRunText(entry.pszJapanese, {"V1", "V2"});
        EXPECT_EQ(RunTextEnglish(strFilled), FillRunText(entry.pszEnglish, {"V1", "V2"}))
            << entry.pszJapanese;
    }
}

TEST(RunTextsTest, FillPutsEachValueInItsPlace)
{
    EXPECT_EQ(FillRunText("%2 件中 %1 件", {"1", "3"}), "3 件中 1 件");
    EXPECT_EQ(FillRunText("%1 と %1", {"a"}), "a と a");
    // A value holding a placeholder is not filled again; a number without a value stays.
    EXPECT_EQ(FillRunText("%1: %2", {"%2", "b"}), "%2: b");
    EXPECT_EQ(FillRunText("100% %3", {"a"}), "100% %3");
}

}  // namespace
