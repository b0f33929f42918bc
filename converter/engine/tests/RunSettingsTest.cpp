// The one mapping from a settings record to a run's settings.

#include "converter/RunSettings.h"

#include <cstring>

#include <gtest/gtest.h>

TEST(RunSettingsTest, EveryFieldOfTheRecordReachesTheRun)
{
    SettingsRecord rec;
    rec.percent = 25;
    rec.quality = 85;
    rec.width = 640;
    rec.height = 480;
    rec.resizeMode = 1;
    std::strcpy(rec.outputFolder, "/out/写真");
    std::strcpy(rec.inputFolder, "~/in");
    rec.format = 1;
    rec.makeHtml = 1;
    rec.templateType = 2;
    rec.rename = 1;
    std::strcpy(rec.addedText, "小_");
    rec.addedTextPosition = 1;
    rec.openAfter = 1;

    const ConvertSettings settings = RunSettingsFromRecord(rec);
    EXPECT_EQ(settings.nPercent, 25);
    EXPECT_EQ(settings.nQuality, 85);
    EXPECT_EQ(settings.nWidth, 640);
    EXPECT_EQ(settings.nHeight, 480);
    EXPECT_EQ(settings.nSizeMode, 1);
    EXPECT_EQ(settings.strOutputFolder, "/out/写真");
    EXPECT_EQ(settings.strInputFolder, "~/in");
    EXPECT_EQ(settings.nFormat, 1);
    EXPECT_TRUE(settings.bMakeHtml);
    EXPECT_EQ(settings.nTemplate, 3);
    EXPECT_TRUE(settings.bRename);
    EXPECT_EQ(settings.strAddedText, "小_");
    EXPECT_EQ(settings.nPosition, 1);
    EXPECT_TRUE(settings.bOpenAfter);
}

TEST(RunSettingsTest, StoredValuesOutOfTheControlsRangeAreKeptInIt)
{
    struct Case {
        int nQuality;
        int nTemplateType;
        int nRunQuality;
        int nRunTemplate;
    };
    const Case aCases[] = {
        {-5, -1, 0, 0}, {0, 0, 0, 1}, {100, 2, 100, 3}, {101, 3, 100, 0},
        {2147483647, 2147483647, 100, 0},  // no overflow to a valid template
    };
    for (const Case& c : aCases) {
        SettingsRecord rec;
        rec.quality = c.nQuality;
        rec.templateType = c.nTemplateType;
        const ConvertSettings settings = RunSettingsFromRecord(rec);
        EXPECT_EQ(settings.nQuality, c.nRunQuality) << c.nQuality;
        EXPECT_EQ(settings.nTemplate, c.nRunTemplate) << c.nTemplateType;
    }
}
