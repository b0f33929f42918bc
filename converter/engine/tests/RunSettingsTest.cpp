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

    const ConvertSettings settings = RunSettingsFromRecord(rec, ExtraSettings());
    EXPECT_EQ(settings.nPercent, 25);
    EXPECT_EQ(settings.nQuality, 85);
    EXPECT_EQ(settings.nWidth, 640);
    EXPECT_EQ(settings.nHeight, 480);
    EXPECT_EQ(settings.nSizeMode, 1);
    EXPECT_EQ(settings.strOutputFolder, "/out/写真");
    EXPECT_EQ(settings.strInputFolder, "~/in");
    EXPECT_TRUE(settings.format == OutputFormat::Of(PictureFormat::Jpeg));
    EXPECT_FALSE(settings.unknownFormat);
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
        const ConvertSettings settings = RunSettingsFromRecord(rec, ExtraSettings());
        EXPECT_EQ(settings.nQuality, c.nRunQuality) << c.nQuality;
        EXPECT_EQ(settings.nTemplate, c.nRunTemplate) << c.nTemplateType;
    }
}

TEST(RunSettingsTest, TheSecondFilesSettingsReachTheRun)
{
    ExtraSettings extra;
    extra.bOrient = false;
    extra.bNoEnlarge = true;
    extra.bRecursive = true;
    extra.existing = ExistingFile::Number;
    extra.bFast = true;
    SettingsRecord rec;
    rec.resizeMode = 1;
    ConvertSettings settings = RunSettingsFromRecord(rec, extra);
    EXPECT_FALSE(settings.bOrient);
    EXPECT_TRUE(settings.bFast);
    EXPECT_TRUE(settings.bNoEnlarge);
    EXPECT_TRUE(settings.bRecursive);
    EXPECT_EQ(settings.nExisting, 2);
    EXPECT_EQ(settings.nSizeMode, 1);
    // The defaults are today's run.
    settings = RunSettingsFromRecord(rec, ExtraSettings());
    EXPECT_TRUE(settings.bOrient);
    EXPECT_FALSE(settings.bNoEnlarge || settings.bRecursive || settings.bFast);
    EXPECT_EQ(settings.nExisting, 0);
}

TEST(RunSettingsTest, FitRefinesOnlyTheSizeMode)
{
    struct Case {
        int nResizeMode;
        bool bFit;
        int nRunMode;
    };
    // glaro.ini's mode stays 0 or "other" for the programs that read it; a foreign 2 is no fit.
    const Case aCases[] = {{0, false, 0}, {0, true, 0}, {1, false, 1}, {1, true, 2}, {2, false, 1},
        {-1, false, 1}, {7, true, 2}};
    for (const Case& c : aCases) {
        SettingsRecord rec;
        rec.resizeMode = c.nResizeMode;
        ExtraSettings extra;
        extra.bFit = c.bFit;
        EXPECT_EQ(RunSettingsFromRecord(rec, extra).nSizeMode, c.nRunMode)
            << c.nResizeMode << (c.bFit ? " fit" : "");
    }
}
