// SPDX-License-Identifier: GPL-3.0-or-later
// The second settings file beside glaro.ini: what it gives when it is absent, short or damaged,
// a round trip of all ten slots, the preset name as the check on each slot, and replacing it whole.

#include "store/ExtraSettings.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/Presets.h"
#include "test_support/TestFiles.h"

namespace {

// Ten different settings, one per slot, none of them the defaults, with names of every kind.
struct SlotValues {
    std::string strName;
    ExtraSettings extra;
};
std::array<SlotValues, kSettingsSlotCount> TenSlots()
{
    std::array<SlotValues, kSettingsSlotCount> slots;
    const char* const apszNames[kSettingsSlotCount] = {"", "写真 縦横", "a b  c", "x", "1 0 1",
        "ten bytes!", "末尾の空白 ", "0", "日本語の名前は四十バイトまで入る", "last"};
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        SlotValues& s = slots[static_cast<std::size_t>(k)];
        s.strName = apszNames[k];
        s.extra.bOrient = (k & 1) == 0;
        s.extra.bFit = (k & 2) != 0;
        s.extra.bNoEnlarge = (k & 4) != 0;
        s.extra.bRecursive = k % 3 == 0;
        s.extra.existing = static_cast<ExistingFile>(k % 3);
        if (k % 4 == 1)
            s.extra.strNamePattern = "{date:%Y}/{name} " + std::to_string(k);
        if (k % 3 == 2)
            s.extra.nMaxBytes = 300000U + static_cast<unsigned>(k);
        if (k % 5 == 3)
            s.extra.vecVariants = {"fit=1600x1600,no-enlarge,suffix=-large",
                "fit=800x800,format=webp,quality=70,folder=web/m",
                "percent=10,suffix= " + s.strName};
        if (s.extra == ExtraSettings())
            s.extra.bRecursive = !s.extra.bRecursive;
    }
    return slots;
}

CExtraSettingsFile Filled(const std::string& strPath)
{
    CExtraSettingsFile file(strPath);
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        const SlotValues s = TenSlots()[static_cast<std::size_t>(k)];
        file.Set(k, s.strName, s.extra);
    }
    return file;
}

void ExpectAllDefaults(const CExtraSettingsFile& file)
{
    for (int k = 0; k < kSettingsSlotCount; ++k)
        EXPECT_EQ(file.Get(k, std::string(TenSlots()[static_cast<std::size_t>(k)].strName)),
            ExtraSettings())
            << "slot " << k;
}

}  // namespace

TEST(ExtraSettings, TenSlotsComeBackAsStored)
{
    const CTempDir dir;
    const std::string strPath = dir.File("glaro-extra.ini");
    ASSERT_TRUE(Filled(strPath).Save());

    CExtraSettingsFile file(strPath);
    ASSERT_TRUE(file.Load());
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        const SlotValues s = TenSlots()[static_cast<std::size_t>(k)];
        EXPECT_EQ(file.Get(k, s.strName), s.extra) << "slot " << k;
    }
    EXPECT_EQ(file.Text(), Filled(strPath).Text());
    EXPECT_EQ(ReadWholeFile(strPath), file.Text());
    // Cleared slots and slots out of range hold the defaults.
    file.Clear(3);
    EXPECT_EQ(file.Get(3, "x"), ExtraSettings());
    EXPECT_EQ(file.Get(-1, ""), ExtraSettings());
    EXPECT_EQ(file.Get(kSettingsSlotCount, ""), ExtraSettings());
}

// The fast road's flag: a file with a slot on it is version 2, with a fifth flag on every line;
// without one the file stays version 1, byte for byte. Each version reads only its own lines.
TEST(ExtraSettings, FastFlagNeedsTheSecondVersion)
{
    CExtraSettingsFile file("unused");
    ExtraSettings extra;
    extra.bRecursive = true;
    file.Set(2, "quick", extra);
    const std::string strOne = file.Text();
    EXPECT_TRUE(strOne.starts_with("glaro-extra 1\n")) << strOne;
    EXPECT_NE(strOne.find("\n2 1 0 0 1 0 quick\n"), std::string::npos) << strOne;

    extra.bFast = true;
    file.Set(2, "quick", extra);
    const std::string strTwo = file.Text();
    EXPECT_TRUE(strTwo.starts_with("glaro-extra 2\n")) << strTwo;
    EXPECT_NE(strTwo.find("\n2 1 0 0 1 1 0 quick\n"), std::string::npos) << strTwo;
    EXPECT_NE(strTwo.find("\n0 1 0 0 0 0 0 \n"), std::string::npos) << "every line has it";
    CExtraSettingsFile again("unused");
    ASSERT_TRUE(again.Parse(strTwo));
    EXPECT_EQ(again.Get(2, "quick"), extra);

    struct Case {
        const char* pszText;
        bool bFast;  // slot 1 "p" reads with the flag
        bool bRecursive;
    };
    const Case kCases[] = {
        {"glaro-extra 2\n1 1 0 0 1 1 0 p\n", true, true},
        {"glaro-extra 2\n1 1 0 0 1 0 0 p\n", false, true},
        {"glaro-extra 2\n1 1 0 0 1 0 p\n", false, false},  // a version 1 line: not trusted
        {"glaro-extra 1\n1 1 0 0 1 1 0 p\n", false, false},  // a version 2 line: not trusted
        {"glaro-extra 1\n1 1 0 0 1 0 p\n", false, true},
    };
    for (const Case& c : kCases) {
        CExtraSettingsFile read("unused");
        ASSERT_TRUE(read.Parse(c.pszText)) << c.pszText;
        EXPECT_EQ(read.Get(1, "p").bFast, c.bFast) << c.pszText;
        EXPECT_EQ(read.Get(1, "p").bRecursive, c.bRecursive) << c.pszText;
    }
}

TEST(ExtraSettings, TheNameChecksTheSlot)
{
    CExtraSettingsFile file("unused");
    ExtraSettings extra;
    extra.bFit = true;
    file.Set(4, "holiday", extra);
    EXPECT_EQ(file.Get(4, "holiday"), extra);
    // The slot now holds another preset (or none): written by a program that knows only
    // glaro.ini.
    EXPECT_EQ(file.Get(4, "Holiday"), ExtraSettings());
    EXPECT_EQ(file.Get(4, ""), ExtraSettings());
    EXPECT_EQ(file.Get(5, "holiday"), ExtraSettings());
    // A name is cut as glaro.ini cuts it: the long name and its stored form are one preset.
    const std::string strLong = std::string(38, 'n') + "名前";
    file.Set(6, strLong, extra);
    EXPECT_EQ(file.Get(6, strLong), extra);
    EXPECT_EQ(file.Get(6, std::string(38, 'n')), extra);
    // A name that would break its line keeps nothing, and the text still reads back.
    file.Set(7, "two\nlines", extra);
    EXPECT_EQ(file.Get(7, "two\nlines"), ExtraSettings());
    CExtraSettingsFile again("unused");
    ASSERT_TRUE(again.Parse(file.Text()));
    EXPECT_EQ(again.Get(4, "holiday"), extra);
    EXPECT_EQ(again.Get(6, strLong), extra);
}

TEST(ExtraSettings, AbsentFileGivesTheDefaults)
{
    const CTempDir dir;
    CExtraSettingsFile file(dir.File("none.ini"));
    EXPECT_FALSE(file.Load());
    ExpectAllDefaults(file);
    CExtraSettingsFile folder(dir.Path());
    EXPECT_FALSE(folder.Load());
    ExpectAllDefaults(folder);
}

struct DamagedCase {
    const char* pszName;
    std::string strText;
    // The slots 0-9 the text still gives ('1': slot 1's line of a filled file holds its own
    // values, '.': the defaults).
    const char* pszKept;
};
void PrintTo(const DamagedCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

std::string FilledText()
{
    return Filled("unused").Text();
}

// The filled file's text with its line for slot k (not a line of its further values) replaced
// by strLine ("" removes it).
std::string WithLine(int k, const std::string& strLine)
{
    std::string strText = FilledText();
    const std::string strStart = "\n" + std::to_string(k) + " ";
    std::size_t nStart = strText.find(strStart);
    while (nStart != std::string::npos
        && (strText[nStart + strStart.size()] < '0' || strText[nStart + strStart.size()] > '9'))
        nStart = strText.find(strStart, nStart + 1);
    ++nStart;
    const std::size_t nEnd = strText.find('\n', nStart) + 1;
    strText.replace(nStart, nEnd - nStart, strLine.empty() ? "" : strLine + "\n");
    return strText;
}

class DamagedTest : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedTest, GivesTheDefaultsForWhatItWouldHaveHeld)
{
    const DamagedCase& c = GetParam();
    const CTempDir dir;
    const std::string strPath = dir.File("glaro-extra.ini");
    ASSERT_TRUE(WriteWholeFile(strPath, c.strText));
    CExtraSettingsFile file(strPath);
    file.Load();
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        const SlotValues s = TenSlots()[static_cast<std::size_t>(k)];
        const ExtraSettings expected = c.pszKept[k] == '.' ? ExtraSettings() : s.extra;
        EXPECT_EQ(file.Get(k, s.strName), expected) << "slot " << k;
    }
}

const DamagedCase kDamagedCases[] = {
    {"Empty", "", ".........."},
    {"OtherVersion", "glaro-extra 2" + FilledText().substr(13), ".........."},
    {"NoFirstLine", FilledText().substr(14), ".........."},
    {"BinaryBytes", std::string("\0\xFF\x01glaro-extra 1\n", 17), ".........."},
    {"FirstLineOnly", "glaro-extra 1\n", ".........."},
    {"SlotLineMissing", WithLine(2, ""), "01.3456789"},
    {"FlagOutOfRange", WithLine(3, "3 2 0 0 1 0 x"), "012.456789"},
    {"ChoiceOutOfRange", WithLine(3, "3 0 1 0 1 3 x"), "012.456789"},
    {"NegativeNumber", WithLine(3, "3 -1 0 0 1 0 x"), "012.456789"},
    {"SlotOutOfRange", WithLine(3, "10 0 1 0 1 0 x"), "012.456789"},
    {"FieldMissing", WithLine(3, "3 0 1 0 1 x"), "012.456789"},
    {"DoubleSpace", WithLine(3, "3  0 1 0 1 0 x"), "012.456789"},
    {"NoSpaceBeforeTheName", WithLine(3, "3 0 1 0 1 0"), "012.456789"},
    {"HugeNumber", WithLine(3, "99999999999999999999 0 1 0 1 0 x"), "012.456789"},
    {"NameTooLong", WithLine(3, "3 0 1 0 1 0 " + std::string(41, 'x')), "012.456789"},
    {"TwoLinesForOneSlot", WithLine(4, "3 0 1 0 1 0 x"), "012..56789"},
    // The lines of a slot's further values: each only once, and only for a slot that counts.
    {"PatternTwice", FilledText() + "5 name {name}\n", "01234.6789"},
    {"BudgetTwice", FilledText() + "5 max-bytes 7\n", "01234.6789"},
    {"BudgetOutOfRange", FilledText() + "3 max-bytes 0\n3 max-bytes 1099511627777\n", "0123456789"},
    {"ValuesWithoutTheirSlot", WithLine(5, ""), "01234.6789"},
    // Slots 3 and 8 have three variants: each place once, none missing before the last.
    {"VariantTwice", FilledText() + "3 variant 2 percent=5\n", "012.456789"},
    {"VariantMissingBeforeTheLast", FilledText() + "8 variant 5 percent=5\n", "01234567.9"},
    {"VariantPlaceOutOfRange",
        FilledText() + "8 variant 0 percent=5\n8 variant 17 percent=5\n8 variant 4\n",
        "0123456789"},
    {"LinesInAnyOrder",
        [] {
            const std::string strText = FilledText();
            std::vector<std::string> vecLines;
            for (std::size_t n = strText.find('\n') + 1; n < strText.size();) {
                const std::size_t nEnd = strText.find('\n', n) + 1;
                vecLines.push_back(strText.substr(n, nEnd - n));
                n = nEnd;
            }
            std::string strReversed = "glaro-extra 1\n";
            for (auto it = vecLines.rbegin(); it != vecLines.rend(); ++it)
                strReversed += *it;
            return strReversed;
        }(),
        "0123456789"},
    {"WindowsLineEnds",
        [] {
            std::string s;
            for (const char ch : FilledText())
                s += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            return s;
        }(),
        ".........."},
};
INSTANTIATE_TEST_SUITE_P(Files, DamagedTest, testing::ValuesIn(kDamagedCases),
    [](const testing::TestParamInfo<DamagedCase>& tpi) { return std::string(tpi.param.pszName); });

// A file cut anywhere (a short write by another program, a full disk) never gives a slot values
// it did not hold: each slot has its own values or the defaults.
TEST(ExtraSettings, CutAnywhereKeepsOnlyWholeLines)
{
    const std::string strWhole = FilledText();
    for (std::size_t n = 0; n <= strWhole.size(); ++n) {
        CExtraSettingsFile file("unused");
        file.Parse(std::string_view(strWhole).substr(0, n));
        for (int k = 0; k < kSettingsSlotCount; ++k) {
            const SlotValues s = TenSlots()[static_cast<std::size_t>(k)];
            const ExtraSettings got = file.Get(k, s.strName);
            ASSERT_TRUE(got == s.extra || got == ExtraSettings()) << n << " bytes, slot " << k;
        }
    }
}

TEST(ExtraSettings, ReplacedWholeOrNotAtAll)
{
    const CTempDir dir;
    const std::string strPath = dir.File("glaro-extra.ini");
    ASSERT_TRUE(WriteWholeFile(strPath, "glaro-extra 1\n"));
    ::chmod(strPath.c_str(), 0640);

    // A write that fails half way leaves the old file as it was, and no scratch file.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const CFileSizeLimit limit(100);
        ::_exit(Filled(strPath).Save() ? 1 : 0);
    }
    int nStatus = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &nStatus, 0));
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "Save must report the failure";
    EXPECT_EQ(ReadWholeFile(strPath), "glaro-extra 1\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"glaro-extra.ini"});

    // Through a link, the file it names is replaced and keeps its permission bits.
    const std::string strLink = dir.File("link.ini");
    ASSERT_EQ(::symlink("glaro-extra.ini", strLink.c_str()), 0);
    ASSERT_TRUE(Filled(strLink).Save());
    EXPECT_TRUE(std::filesystem::is_symlink(strLink));
    EXPECT_EQ(ReadWholeFile(strPath), FilledText());
    struct stat st {};
    ASSERT_EQ(::stat(strPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);

    // A pipe at the name is neither read (which would wait for a writer) nor replaced.
    const std::string strPipe = dir.File("pipe.ini");
    ASSERT_EQ(::mkfifo(strPipe.c_str(), 0600), 0);
    CExtraSettingsFile pipe(strPipe);
    EXPECT_FALSE(pipe.Load());
    EXPECT_FALSE(Filled(strPipe).Save());
}

TEST(ExtraSettings, PresetsFindTheirSettingsBesideGlaroIni)
{
    const CTempDir dir;
    const CCurrentDir cwd(dir.Path());
    CSettingsFile slots;
    slots.Record().percent = 33;
    slots.Record().preset[0] = 1;
    std::snprintf(reinterpret_cast<char*>(slots.Record().preset + 1), kPresetNameMax + 1, "縦");
    ASSERT_TRUE(slots.WriteRecord(2));
    ExtraSettings extra;
    extra.bFit = true;
    extra.bNoEnlarge = true;
    extra.existing = ExistingFile::Number;
    ASSERT_TRUE(WriteExtraSettings(2, "縦", extra));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File(kExtraSettingsName)));

    SettingsRecord rec;
    ExtraSettings found;
    ASSERT_TRUE(FindPreset("縦", rec, found));
    EXPECT_EQ(rec.percent, 33);
    EXPECT_EQ(found, extra);
    EXPECT_EQ(ReadExtraSettings(2, "縦"), extra);
    EXPECT_EQ(ReadExtraSettings(2, "横"), ExtraSettings());
}

namespace {

ExtraSettings WithOutput()
{
    ExtraSettings extra;
    extra.bRecursive = true;
    extra.strFormat = "webp";
    extra.bLossless = true;
    extra.nEffort = 7;
    extra.nChroma = 444;
    extra.nDepth = 16;
    extra.bJpegProgressive = true;
    extra.bJpegOptimize = true;
    extra.nBackground = 0x10A0FF;
    extra.bKeepColours = true;
    extra.nMetadata = 0;
    extra.bKeepTime = true;
    return extra;
}

// The output settings come back as stored; a slot with the default output has no second line, so
// a file of such slots is the file written before these settings existed.
TEST(ExtraSettings, OutputSettingsComeBackAndDefaultsAddNoLine)
{
    CExtraSettingsFile file("unused");
    file.Set(3, "web", WithOutput());
    ExtraSettings plain;
    plain.bFit = true;
    file.Set(4, "plain", plain);
    const std::string strText = file.Text();
    EXPECT_NE(
        strText.find("3 1 0 0 1 0 web\nw 3 webp 1 7 444 16 1 1 10A0FF 1 0 1\n"), std::string::npos)
        << strText;
    EXPECT_NE(strText.find("4 1 1 0 0 0 plain\n5 "), std::string::npos) << strText;

    CExtraSettingsFile read("unused");
    ASSERT_TRUE(read.Parse(strText));
    EXPECT_EQ(read.Get(3, "web"), WithOutput());
    EXPECT_EQ(read.Get(4, "plain"), plain);
    ExtraSettings same;
    same.strFormat = "same";
    file.Set(5, "same", same);
    ASSERT_TRUE(read.Parse(file.Text()));
    EXPECT_EQ(read.Get(5, "same"), same);
}

struct OutputLineCase {
    const char* pszName;
    const char* pszText;  // after the first line
    bool bOutput;  // the slot 2 "p" gets WithOutput()'s output settings, else the defaults
};
void PrintTo(const OutputLineCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class OutputLineTest : public testing::TestWithParam<OutputLineCase> {};

// An output line counts only whole, with its own slot's line, once.
TEST_P(OutputLineTest, CountsOnlyWholeAndWithItsSlot)
{
    const OutputLineCase& c = GetParam();
    CExtraSettingsFile file("unused");
    ASSERT_TRUE(file.Parse(std::string("glaro-extra 1\n") + c.pszText));
    ExtraSettings expected;
    expected.bRecursive = true;
    if (c.bOutput)
        expected = WithOutput();
    EXPECT_EQ(file.Get(2, "p"), expected);
}

const OutputLineCase kOutputLineCases[] = {
    {"Whole", "2 1 0 0 1 0 p\nw 2 webp 1 7 444 16 1 1 10A0FF 1 0 1\n", true},
    {"BeforeItsSlot", "w 2 webp 1 7 444 16 1 1 10A0FF 1 0 1\n2 1 0 0 1 0 p\n", true},
    {"ForAnotherSlot", "2 1 0 0 1 0 p\nw 3 webp 1 7 444 16 1 1 10A0FF 1 0 1\n", false},
    {"Twice",
        "2 1 0 0 1 0 p\nw 2 webp 1 7 444 16 1 1 10A0FF 1 0 1\nw 2 webp 1 7 444 16 1 1 10A0FF 1 0 "
        "1\n",
        false},
    {"FieldMissing", "2 1 0 0 1 0 p\nw 2 webp 1 7 444 16 1 1 10A0FF 1 0\n", false},
    {"FieldTooMany", "2 1 0 0 1 0 p\nw 2 webp 1 7 444 16 1 1 10A0FF 1 0 1 1\n", false},
    {"ChromaOutOfRange", "2 1 0 0 1 0 p\nw 2 webp 1 7 411 16 1 1 10A0FF 1 0 1\n", false},
    {"EffortOutOfRange", "2 1 0 0 1 0 p\nw 2 webp 1 10 444 16 1 1 10A0FF 1 0 1\n", false},
    {"ColourTooShort", "2 1 0 0 1 0 p\nw 2 webp 1 7 444 16 1 1 A0FF 1 0 1\n", false},
    {"MetadataOutOfRange", "2 1 0 0 1 0 p\nw 2 webp 1 7 444 16 1 1 10A0FF 1 3 1\n", false},
    {"FormatNotAWord", "2 1 0 0 1 0 p\nw 2 we/bp 1 7 444 16 1 1 10A0FF 1 0 1\n", false},
};
INSTANTIATE_TEST_SUITE_P(Cases, OutputLineTest, testing::ValuesIn(kOutputLineCases),
    [](const testing::TestParamInfo<OutputLineCase>& tpi) {
        return std::string(tpi.param.pszName);
    });

}  // namespace
