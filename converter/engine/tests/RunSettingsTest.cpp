// SPDX-License-Identifier: GPL-3.0-or-later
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
    // The Japanese characters take several bytes each in UTF-8, so the comparison below also shows
    // that the text arrives byte for byte.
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
    EXPECT_EQ(static_cast<int>(settings.sizeMode), 1);
    EXPECT_EQ(settings.strOutputFolder, "/out/写真");
    // The "~" is still there: the mapping copies the text and does not expand it to the home
    // folder.
    EXPECT_EQ(settings.strInputFolder, "~/in");
    EXPECT_TRUE(settings.format == OutputFormat::Of(PictureFormat::Jpeg));
    EXPECT_FALSE(settings.unknownFormat);
    EXPECT_TRUE(settings.bMakeHtml);
    // The record counts templates from 0 and the run from 1, so a stored 2 becomes 3.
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
    // Quality is pulled to the nearer end of 0 to 100: -5 gives 0 and 101 gives 100. A template is
    // not pulled but dropped: 0 to 3 become 1 to 4, and -1 or 4 becomes 0. The range has to be
    // checked before 1 is added, since the largest int has no successor.
    const Case aCases[] = {
        {-5, -1, 0, 0}, {0, 0, 0, 1}, {100, 2, 100, 3}, {100, 3, 100, 4}, {101, 4, 100, 0},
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
    // Every value set here differs from its default, which the second half of the test checks, so
    // a field that the mapping forgot could not pass unnoticed.
    extra.bOrient = false;
    extra.bNoEnlarge = true;
    extra.bRecursive = true;
    extra.existing = ExistingFile::Number;
    extra.strNamePattern = "{date:%Y}/{name}";
    extra.nMaxBytes = 300 * 1024;
    extra.bFast = true;
    SettingsRecord rec;
    rec.resizeMode = 1;
    ConvertSettings settings = RunSettingsFromRecord(rec, extra);
    EXPECT_EQ(settings.strNamePattern, "{date:%Y}/{name}");
    EXPECT_EQ(settings.nMaxBytes, 300U * 1024U);
    EXPECT_FALSE(settings.bOrient);
    EXPECT_TRUE(settings.bFast);
    EXPECT_TRUE(settings.bNoEnlarge);
    EXPECT_TRUE(settings.bRecursive);
    // ExistingFile::Number has to arrive as 2, the value by which ChooseOutputName looks for a
    // numbered name.
    EXPECT_EQ(settings.nExisting, 2);
    // The size mode still comes from the record; bNoEnlarge travels beside it and does not change
    // it.
    EXPECT_EQ(static_cast<int>(settings.sizeMode), 1);
    // The defaults are today's run.
    settings = RunSettingsFromRecord(rec, ExtraSettings());
    EXPECT_TRUE(settings.bOrient);
    EXPECT_FALSE(settings.bNoEnlarge || settings.bRecursive || settings.bFast);
    EXPECT_EQ(settings.nExisting, 0);
    EXPECT_EQ(settings.strNamePattern, "");
    EXPECT_EQ(settings.nMaxBytes, 0U);
}

// The extra file's format replaces glaro.ini's byte when it names a format the table writes (or
// "same"); its writers' options reach the run as they are.
TEST(RunSettingsTest, TheSecondFilesOutputReachesTheRun)
{
    struct Case {
        const char* pszFormat;
        OutputFormat expected;
    };
    SettingsRecord rec;
    // JPEG is the answer to fall back on: an empty, read-only or unknown format text must leave it
    // standing, while "png", "tiff" and "same" must displace it.
    rec.format = 1;  // JPEG
    for (const Case& c :
        {Case{"", OutputFormat::Of(PictureFormat::Jpeg)},
            Case{"png", OutputFormat::Of(PictureFormat::Png)},
            Case{"tiff", OutputFormat::Of(PictureFormat::Tiff)}, Case{"same", OutputFormat::Same()},
            Case{"gif", OutputFormat::Of(PictureFormat::Jpeg)},  // read, never written
            Case{"nonsense", OutputFormat::Of(PictureFormat::Jpeg)}}) {
        ExtraSettings extra;
        extra.strFormat = c.pszFormat;
        EXPECT_TRUE(RunSettingsFromRecord(rec, extra).format == c.expected) << c.pszFormat;
    }
    rec.format = 9;  // a value glaro.ini has no format for: a format of the extra file names one
    ExtraSettings extra;
    extra.strFormat = "avif";
    extra.bLossless = true;
    extra.nEffort = 3;
    extra.nChroma = 422;
    extra.nDepth = 8;
    extra.bJpegProgressive = true;
    extra.bJpegOptimize = true;
    // Three different bytes, so a colour with its parts swapped on the way would not compare
    // equal.
    extra.nBackground = 0x123456;
    extra.bKeepColours = true;
    extra.nMetadata = 2;
    extra.bKeepTime = true;
    const ConvertSettings settings = RunSettingsFromRecord(rec, extra);
    EXPECT_EQ(settings.colour, ConvertSettings::Colour::Keep);
    // The extra settings hold a plain number and the run an enumerator: 2 arrives as None, and the
    // untouched default further down as NoLocation.
    EXPECT_EQ(settings.metadata, MetadataMode::None);
    EXPECT_TRUE(settings.bKeepTime);
    // The record's 9 must not be reported as unknown once the extra file's format has settled the
    // output.
    EXPECT_FALSE(settings.unknownFormat.has_value());
    EXPECT_TRUE(settings.format == OutputFormat::Of(PictureFormat::Avif));
    const WriteOptions& o = settings.writeOptions;
    EXPECT_TRUE(o.bLossless && o.bJpegProgressive && o.bJpegOptimize);
    EXPECT_EQ(o.nEffort, 3);
    EXPECT_EQ(o.nChroma, 422);
    EXPECT_EQ(o.nDepth, 8);
    EXPECT_EQ(o.nBackground, 0x123456U);
    // The defaults are the writers' own.
    const WriteOptions plain;
    // The expected values come from a fresh WriteOptions, not from fixed numbers, so the test
    // holds the defaults of ExtraSettings and of the writers together: changing one side alone
    // fails here.
    const ConvertSettings defaults = RunSettingsFromRecord(rec, ExtraSettings());
    EXPECT_EQ(defaults.colour, ConvertSettings::Colour::Convert);
    EXPECT_EQ(defaults.metadata, MetadataMode::NoLocation);
    EXPECT_FALSE(defaults.bKeepTime);
    const WriteOptions& d = defaults.writeOptions;
    EXPECT_EQ(d.bLossless, plain.bLossless);
    EXPECT_EQ(d.nEffort, plain.nEffort);
    EXPECT_EQ(d.nChroma, plain.nChroma);
    EXPECT_EQ(d.nDepth, plain.nDepth);
    EXPECT_EQ(d.nBackground, plain.nBackground);
}

// A stored 0 stays 0 whatever bFit says. Any other stored value counts as one mode, which becomes
// 1 without bFit and 2 with it: -1 without gives 1, 7 with gives 2. A stored 2 without bFit gives
// 1, so fitting can be switched on only by the extra settings.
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
        EXPECT_EQ(static_cast<int>(RunSettingsFromRecord(rec, extra).sizeMode), c.nRunMode)
            << c.nResizeMode << (c.bFit ? " fit" : "");
    }
}

// A preset's variants reach the run in their order, read as glaro-cli reads --variant; one that
// does not read leaves the run its one output rather than some of its outputs.
TEST(RunSettingsTest, APresetsVariantsCountAllOrNone)
{
    SettingsRecord rec;
    ExtraSettings extra;
    // The comparison below turns the parsed variants back into text, so these must be written just
    // as VariantSpecText writes them, with the same order of keys.
    extra.vecVariants = {"fit=800x600,no-enlarge,suffix=-m", "percent=10,format=webp,quality=70"};
    ConvertSettings settings = RunSettingsFromRecord(rec, extra);
    // This has to stop the test on a wrong count, because the lines below index both elements.
    ASSERT_EQ(settings.vecVariants.size(), 2U);
    EXPECT_EQ(VariantSpecText(settings.vecVariants[0]), extra.vecVariants[0]);
    EXPECT_EQ(VariantSpecText(settings.vecVariants[1]), extra.vecVariants[1]);
    for (const char* pszDamaged : {"percent=0", "size=10x10,fit=5x5", "format=gif", "colour=red"}) {
        // The damaged text stands between two good ones, so a mapping that stopped at it would
        // leave one variant and one that skipped it would leave two; only an empty list passes.
        extra.vecVariants = {"percent=20", pszDamaged, "percent=30"};
        EXPECT_TRUE(RunSettingsFromRecord(rec, extra).vecVariants.empty()) << pszDamaged;
    }
}
