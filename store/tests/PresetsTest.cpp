// SPDX-License-Identifier: GPL-3.0-or-later
// Finding presets by name in glaro.ini, as both front ends do.

#include "store/Presets.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support/TestFiles.h"

namespace {

// Writes slot k of glaro.ini in the current folder: a preset named strName (none when empty)
// whose percentage is nPercent.
void WriteSlot(int k, const std::string& strName, int nPercent)
{
    CSettingsFile file;
    file.Record().percent = nPercent;
    if (!strName.empty()) {
        file.Record().preset[0] = 1;
        std::snprintf(reinterpret_cast<char*>(file.Record().preset + 1), kPresetNameMax + 1, "%s",
            strName.c_str());
    }
    ASSERT_TRUE(file.WriteRecord(k));
}

}  // namespace

TEST(PresetsTest, FindsTheFirstSlotWithExactlyThatName)
{
    CTempDir dir;
    CCurrentDir cwd(dir.Path());
    WriteSlot(0, "", 10);
    WriteSlot(1, "Small", 11);
    WriteSlot(2, "small", 12);
    WriteSlot(3, "small", 13);  // a later slot with the same name is never found

    CPresetTable table;
    ASSERT_TRUE(table.LoadFromStore());
    EXPECT_EQ(table.Find("small"), 2);
    EXPECT_EQ(table.Find("Small"), 1);
    EXPECT_EQ(table.Find("SMALL"), -1);
    EXPECT_EQ(table.Find(""), -1);  // a free slot has no name to find
    EXPECT_EQ(table.FreeSlot(), 0);

    SettingsRecord rec;
    ASSERT_TRUE(FindPreset("small", rec));
    EXPECT_EQ(rec.percent, 12);
    EXPECT_EQ(PresetNameOf(rec), "small");
    EXPECT_FALSE(FindPreset("smal", rec));
}

TEST(PresetsTest, SlotsAfterOneThatCannotBeReadCountAsFree)
{
    CTempDir dir;
    CCurrentDir cwd(dir.Path());
    WriteSlot(0, "a", 10);
    WriteSlot(1, "b", 11);
    WriteSlot(2, "c", 12);
    // Slot 1 ends early: it and everything after it are not read.
    std::filesystem::resize_file("glaro.ini", kSettingsRecordSize + 100);

    CPresetTable table;
    ASSERT_TRUE(table.LoadFromStore());
    EXPECT_EQ(table.Find("a"), 0);
    EXPECT_EQ(table.Find("c"), -1);
    EXPECT_EQ(table.FreeSlot(), 1);
    SettingsRecord rec;
    EXPECT_FALSE(FindPreset("c", rec));

    std::filesystem::remove("glaro.ini");
    EXPECT_FALSE(table.LoadFromStore());
    EXPECT_EQ(table.Find("a"), -1);
    EXPECT_FALSE(FindPreset("a", rec));
}

TEST(PresetsTest, NamesAreCutToTheirFieldAtACharacterBoundary)
{
    CPresetTable table;
    table.Set(4, std::string(38, 'n') + "あい");  // 44 bytes: the cut falls inside "あ"
    EXPECT_EQ(table.Name(4), std::string(38, 'n'));
    table.Set(4, {});
    EXPECT_EQ(table.FreeSlot(), 0);
    EXPECT_EQ(table.Name(4), "");
    EXPECT_EQ(table.Name(-1), "");
    EXPECT_EQ(table.Name(kSettingsSlotCount), "");
}
