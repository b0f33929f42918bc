// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/SettingsFile.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support/TestFiles.h"

namespace {

// Slot k starts at k * kSlot in the file. The last field starts at 2163 and takes 128 bytes, which
// makes a slot 2291 bytes long.
constexpr std::size_t kSlot = kSettingsRecordSize;

// Little-endian 32-bit integer at an offset of a byte string.
std::int32_t IntAt(const std::string& str, std::size_t nOffset)
{
    // Assembled unsigned, with each char first made unsigned: otherwise a byte of 0x80 or more
    // would be sign-extended and set all higher bits. The bytes FE FF FF FF give 0xFFFFFFFE, which
    // the final cast turns into -2. The string must hold four bytes from nOffset on.
    std::uint32_t u = 0;
    for (std::size_t i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(static_cast<unsigned char>(str[nOffset + i])) << (8 * i);
    return static_cast<std::int32_t>(u);
}

// Sets each field to a value that shows a wrong byte order or a shifted offset, such as 0x11223344
// with four different bytes, or a negative height. kOffsets below spells out the same values as
// bytes, so the two must be changed together.
SettingsRecord DistinctiveRecord()
{
    SettingsRecord rec;
    rec.percent = 0x11223344;
    rec.quality = 77;
    rec.height = -2;
    rec.width = 0x01020304;
    std::strcpy(rec.outputFolder, "/out/写真");
    std::strcpy(rec.inputFolder, "/in");
    rec.reserved1 = 0x0A0B0C0D;
    rec.format = 1;
    rec.resizeMode = 1;
    rec.makeHtml = 0;
    rec.templateType = 2;
    // Only the first and last byte are marked, which pins both ends of the 64-byte block.
    rec.reserved2[0] = 0xAA;
    rec.reserved2[63] = 0xBB;
    rec.rename = 0;
    std::strcpy(rec.addedText, "_small");
    rec.addedTextPosition = 1;
    rec.openAfter = 1;
    // Byte 0 marks the slot as used, and the name starts at byte 1.
    rec.preset[0] = 1;
    std::strcpy(reinterpret_cast<char*>(rec.preset + 1), "Web");
    return rec;
}

struct OffsetCase {
    const char* pszField;
    std::size_t nOffset;
    // The rows give the length explicitly because most of the byte strings contain zeros, at which
    // a plain literal would end. "/out/写真" is 5 + 6 bytes, so 12 includes its terminator.
    std::string strBytes;
};

// Every field at its offset, little-endian, no gaps; each value distinct from its neighbours.
const OffsetCase kOffsets[] = {
    {"percent", 0, {"\x44\x33\x22\x11", 4}},
    {"quality", 4, {"\x4D\0\0\0", 4}},
    {"height", 8, {"\xFE\xFF\xFF\xFF", 4}},
    {"width", 12, {"\x04\x03\x02\x01", 4}},
    {"outputFolder", 16, {"/out/写真\0", 12}},
    {"outputFolderTail", 16 + 1023, {"\0\x2F", 2}},  // last byte, then inputFolder
    {"inputFolder", 1040, {"/in\0", 4}},
    {"reserved1", 2064, {"\x0D\x0C\x0B\x0A", 4}},
    {"format", 2068, {"\x01\0\0\0", 4}},
    {"resizeMode", 2072, {"\x01\0\0\0", 4}},
    {"makeHtml", 2076, {"\0", 1}},
    {"templateType", 2077, {"\x02\0\0\0", 4}},
    {"reserved2", 2081, {"\xAA\0", 2}},
    {"reserved2End", 2144, {"\xBB\0", 2}},  // then rename
    {"addedText", 2146, {"_small\0\0\0\0\0\0", 12}},
    {"addedTextPosition", 2158, {"\x01\0\0\0", 4}},
    {"openAfter", 2162, {"\x01", 1}},
    {"preset", 2163, {"\x01Web\0", 5}},
    {"presetEnd", 2290, {"\0", 1}},
};

TEST(SettingsRecordTest, WritesEveryFieldAtItsOffset)
{
    CTempDir dir;
    const std::string strFile = dir.File("glaro.ini");
    CSettingsFile store(strFile.c_str());
    store.Record() = DistinctiveRecord();
    ASSERT_TRUE(store.WriteRecord(0));

    const std::string strBytes = ReadWholeFile(strFile);
    ASSERT_EQ(kSlot, strBytes.size());
    for (const OffsetCase& c : kOffsets)
        EXPECT_EQ(c.strBytes, strBytes.substr(c.nOffset, c.strBytes.size())) << c.pszField;

    // Reads through a second object, so the values can only come from the file. The records are
    // compared in encoded form, because padding between the members of the struct could differ
    // without meaning anything.
    CSettingsFile reread(strFile.c_str());
    ASSERT_TRUE(reread.ReadRecord(0));
    std::uint8_t abyA[kSlot];
    std::uint8_t abyB[kSlot];
    EncodeSettingsRecord(store.Record(), abyA);
    EncodeSettingsRecord(reread.Record(), abyB);
    EXPECT_EQ(0, std::memcmp(abyA, abyB, kSlot));
}

TEST(SettingsStoreTest, CheckStoreCreatesGlaroIniWithDefaultsInTheCurrentFolder)
{
    CTempDir dir;
    CCurrentDir cwd(dir.Path());
    CSettingsFile store;
    // The default name is resolved against the current folder when the object is constructed, so
    // cwd has to be set before store.
    EXPECT_EQ(dir.File("glaro.ini"), store.m_szPath);
    store.CheckStore();

    const std::string strBytes = ReadWholeFile(dir.File("glaro.ini"));
    ASSERT_EQ(kSlot, strBytes.size());
    EXPECT_EQ(50, IntAt(strBytes, 0));
    EXPECT_EQ(50, IntAt(strBytes, 4));
    EXPECT_EQ(300, IntAt(strBytes, 8));
    EXPECT_EQ(400, IntAt(strBytes, 12));
    // Both folder texts, 1024 bytes each, are zero to their full width and not just up to a
    // terminator.
    EXPECT_EQ(std::string(2048, '\0'), strBytes.substr(16, 2048));
    EXPECT_EQ(2, IntAt(strBytes, 2068));
    EXPECT_EQ(0, IntAt(strBytes, 2072));
    EXPECT_EQ(1, strBytes[2076]);
    EXPECT_EQ(1, strBytes[2145]);
    EXPECT_EQ(std::string("s_\0\0\0\0\0\0\0\0\0\0", 12), strBytes.substr(2146, 12));
    EXPECT_EQ(0, strBytes[2162]);
    // Runs to the end of the slot, so it also proves that nothing follows the 128 preset bytes.
    EXPECT_EQ(std::string(128, '\0'), strBytes.substr(2163));

    // The 99 exists only in memory; the check loads slot 0 over it and the 50 on disk comes back.
    store.Record().percent = 99;  // a complete slot 0 is read, not rewritten
    store.CheckStore();
    EXPECT_EQ(50, store.Record().percent);
    EXPECT_EQ(strBytes, ReadWholeFile(dir.File("glaro.ini")));
}

TEST(SettingsStoreTest, CheckStoreCompletesAShortSlotZero)
{
    CTempDir dir;
    const std::string strFile = dir.File("glaro.ini");
    // Four complete integers, 11, 22, 33 and 44, which take up the first 16 bytes.
    std::string strShort = {"\x0B\0\0\0\x16\0\0\0\x21\0\0\0\x2C\0\0\0", 16};
    // 84 letters bring the file to 100 bytes, so it ends inside outputFolder, with no terminator
    // after the text.
    for (int i = 0; i < 84; ++i)
        strShort += static_cast<char>('A' + i % 26);
    WriteWholeFile(strFile, strShort);

    CSettingsFile store(strFile.c_str());
    store.CheckStore();
    const SettingsRecord& rec = store.Record();
    EXPECT_EQ(11, rec.percent);
    EXPECT_EQ(22, rec.quality);
    EXPECT_EQ(33, rec.height);
    EXPECT_EQ(44, rec.width);
    // The rest of the field comes from the empty default, whose zeros end the text after the 84
    // letters.
    EXPECT_EQ(strShort.substr(16), rec.outputFolder);
    EXPECT_STREQ("", rec.inputFolder);
    EXPECT_EQ(2, rec.format);
    EXPECT_EQ(1, rec.makeHtml);
    EXPECT_STREQ("s_", rec.addedText);
    EXPECT_EQ(0, rec.preset[0]);

    const std::string strBytes = ReadWholeFile(strFile);
    ASSERT_EQ(kSlot, strBytes.size());
    // Completing the slot may only add to it: the 100 bytes already present stay the same.
    EXPECT_EQ(strShort, strBytes.substr(0, 100));
    CSettingsFile reread(strFile.c_str());
    ASSERT_TRUE(reread.ReadRecord(0));
    EXPECT_EQ(strShort.substr(16), reread.Record().outputFolder);
    EXPECT_EQ(2, reread.Record().format);
}

TEST(SettingsStoreTest, LineEndAndEndOfFileBytesReadBackAndSlotsKeepTheirOffsets)
{
    CTempDir dir;
    const std::string strFile = dir.File("glaro.ini");
    // 10 is a line feed and 26 is Ctrl-Z, which text-mode streams on some systems translate or
    // take as the end of the file. The third value is stored as 0A 1A 0A 0D, mixing both with a
    // carriage return.
    const std::int32_t anValues[] = {10, 26, 0x0D0A1A0A};
    for (int k = 0; k < 3; ++k) {
        CSettingsFile store(strFile.c_str());
        store.Record().percent = anValues[k];
        // Shifts the list by one, so percent and quality differ within a slot; for k = 2 the index
        // wraps to 0 and gives 10.
        store.Record().quality = anValues[(k + 1) % 3];
        store.Record().makeHtml = k == 0 ? 10 : 26;
        std::strcpy(store.Record().addedText, "\r\n\x1A");
        store.WriteRecord(k);
    }
    // A single byte added or lost by translation would change this total and move the later slots.
    ASSERT_EQ(3 * kSlot, ReadWholeFile(strFile).size());
    for (int k = 0; k < 3; ++k) {
        CSettingsFile store(strFile.c_str());
        ASSERT_TRUE(store.ReadRecord(k));
        EXPECT_EQ(anValues[k], store.Record().percent);
        EXPECT_EQ(anValues[(k + 1) % 3], store.Record().quality);
        EXPECT_EQ(k == 0 ? 10 : 26, store.Record().makeHtml);
        EXPECT_STREQ("\r\n\x1A", store.Record().addedText);
    }
}

TEST(SettingsStoreTest, WritingSlotFiveExtendsWithFreeZeroSlots)
{
    CTempDir dir;
    const std::string strFile = dir.File("glaro.ini");
    CSettingsFile first(strFile.c_str());
    first.CheckStore();
    const std::string strSlot0 = ReadWholeFile(strFile);

    CSettingsFile store(strFile.c_str());
    store.Record() = DistinctiveRecord();
    ASSERT_TRUE(store.WriteRecord(5));
    const std::string strBytes = ReadWholeFile(strFile);
    // Slot 5 is the sixth, so the file grows from one slot to six and slots 1 to 4 are the gap
    // between.
    ASSERT_EQ(6 * kSlot, strBytes.size());
    EXPECT_EQ(strSlot0, strBytes.substr(0, kSlot)) << "other slots stay as they were";

    for (int k = 1; k <= 4; ++k) {
        CSettingsFile gap(strFile.c_str());
        ASSERT_TRUE(gap.ReadRecord(k));
        const SettingsRecord& rec = gap.Record();
        // Zero and not the default 50: a complete slot of zeros is read as it stands, and its
        // values replace the defaults of the new object.
        EXPECT_EQ(0, rec.percent);
        EXPECT_EQ(0, rec.width);
        EXPECT_EQ(0, rec.format);
        EXPECT_EQ(0, rec.makeHtml);
        EXPECT_STREQ("", rec.addedText);
        EXPECT_EQ(0, rec.preset[0]) << "slot " << k << " is free";
    }
    CSettingsFile five(strFile.c_str());
    ASSERT_TRUE(five.ReadRecord(5));
    EXPECT_STREQ("Web", reinterpret_cast<const char*>(five.Record().preset + 1));
}

TEST(SettingsStoreTest, SlotsOutsideZeroToNineAndShortSlotsFail)
{
    CTempDir dir;
    const std::string strFile = dir.File("glaro.ini");
    // Slot 0 complete, slot 1 holds only 20 bytes.
    WriteWholeFile(strFile,
        std::string(kSlot, '\0') + std::string("\x07\0\0\0\x08\0\0\0\x09\0\0\0\x0A\0\0\0/abc", 20));

    CSettingsFile store(strFile.c_str());
    // Valid slots are 0 to 9, so 10 and -1 are the nearest values outside. The 50 is the default
    // of the new object, which a refused read must leave alone.
    for (const int k : {10, 11, -1}) {
        EXPECT_FALSE(store.ReadRecord(k)) << k;
        EXPECT_EQ(50, store.Record().percent) << "values untouched";
        EXPECT_FALSE(store.WriteRecord(k)) << k;
    }
    // The refused writes have neither extended nor shortened the file.
    EXPECT_EQ(kSlot + 20, ReadWholeFile(strFile).size());

    EXPECT_FALSE(store.ReadRecord(1));  // short: what arrived is kept, the rest stays
    EXPECT_EQ(7, store.Record().percent);
    EXPECT_EQ(10, store.Record().width);
    EXPECT_STREQ("/abc", store.Record().outputFolder);
    // The 20 bytes end after "/abc", long before the format field at 2068, so the default 2
    // remains.
    EXPECT_EQ(2, store.Record().format);
    // Slot 2 would start at 4582 and the file ends at 2311. No byte arrives, so the 7 from the
    // previous read stays.
    EXPECT_FALSE(store.ReadRecord(2));  // beyond the end
    EXPECT_EQ(7, store.Record().percent);
    EXPECT_FALSE(store.IsOpen());

    CSettingsFile missing(dir.File("no/such/folder/glaro.ini").c_str());
    EXPECT_FALSE(missing.ReadRecord(0));
    EXPECT_FALSE(missing.WriteRecord(0));
    missing.CheckStore();  // cannot create it: keeps the defaults
    EXPECT_EQ(50, missing.Record().percent);
}

// Every text of the record must be terminated within its width whatever the file holds.
void ExpectTextsTerminated(const SettingsRecord& rec)
{
    // strnlen stops at the given size, so a result equal to that size means no terminator was
    // found, and the check itself never reads past the field.
    EXPECT_LT(::strnlen(rec.outputFolder, sizeof rec.outputFolder), sizeof rec.outputFolder);
    EXPECT_LT(::strnlen(rec.inputFolder, sizeof rec.inputFolder), sizeof rec.inputFolder);
    EXPECT_LT(::strnlen(rec.addedText, sizeof rec.addedText), sizeof rec.addedText);
    // The flag byte is left out of the width. The limit is kPresetNameMax, which a name must keep
    // to even if the field has more room.
    EXPECT_LE(::strnlen(reinterpret_cast<const char*>(rec.preset + 1), sizeof rec.preset - 1),
        kPresetNameMax);
}

TEST(SettingsStoreTest, TextsWithoutTerminatorAreCutAtTheirWidth)
{
    CTempDir dir;
    const std::string strFile = dir.File("glaro.ini");
    WriteWholeFile(strFile, std::string(kSlot, 'x'));
    CSettingsFile store(strFile.c_str());
    // Succeeds although each number is 0x78787878: reading asks for a complete slot, not for
    // sensible values.
    ASSERT_TRUE(store.ReadRecord(0));
    ExpectTextsTerminated(store.Record());
    // One byte of each field goes to the terminator, which leaves 1023 of 1024 here and 11 of 12
    // below.
    EXPECT_EQ(1023u, std::strlen(store.Record().outputFolder));
    EXPECT_EQ(11u, std::strlen(store.Record().addedText));
    EXPECT_EQ(
        std::string(kPresetNameMax, 'x'), reinterpret_cast<const char*>(store.Record().preset + 1));
}

TEST(SettingsStoreTest, GarbageFilesNeverCrashAndKeepTextsTerminated)
{
    CTempDir dir;
    const std::string strFile = dir.File("glaro.ini");
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byteDist(0, 255);
    // The lengths sit around the borders of the format: 17 ends one byte into outputFolder, 1039
    // one byte before its end, then one byte either side of a full slot, and finally more than the
    // ten slots that can be addressed.
    for (const std::size_t nLen :
        {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{1039}, kSlot - 1, kSlot,
            kSlot + 1, 3 * kSlot + 100, 10 * kSlot, 12 * kSlot + 5}) {
        SCOPED_TRACE("length " + std::to_string(nLen));
        std::string strGarbage(nLen, '\0');
        for (char& ch : strGarbage)
            ch = static_cast<char>(byteDist(rng));
        WriteWholeFile(strFile, strGarbage);

        CSettingsFile store(strFile.c_str());
        store.CheckStore();
        ExpectTextsTerminated(store.Record());
        EXPECT_GE(ReadWholeFile(strFile).size(), kSlot) << "slot 0 is complete after the check";
        for (int k = 0; k < kSettingsSlotCount; ++k) {
            // The result is ignored because slots past the end fail for the shorter files. The
            // texts must stay terminated either way, including when a partial read overwrote just
            // some of the record.
            store.ReadRecord(k);
            ExpectTextsTerminated(store.Record());
        }
    }
}

// A text that fills its field is cut where a character ends, never inside one.
TEST(SettingsRecordTest, FullTextFieldIsCutAtACharacterBoundary)
{
    SettingsRecord rec;
    // Four characters of 3 bytes fill all 12 bytes and leave no terminator. With one byte kept for
    // it 11 remain, which hold three whole characters, so the text must end at byte 9 and not at
    // 11.
    std::memcpy(
        rec.addedText, "\xe3\x81\x82\xe3\x81\x82\xe3\x81\x82\xe3\x81\x82", 12);  // あああ + あ
    std::uint8_t aby[kSettingsRecordSize];
    EncodeSettingsRecord(rec, aby);
    SettingsRecord decoded;
    DecodeSettingsRecord(aby, decoded);
    EXPECT_STREQ(decoded.addedText, "\xe3\x81\x82\xe3\x81\x82\xe3\x81\x82");
    // The bytes after the cut are cleared too, so no part of the fourth character is left behind
    // the terminator.
    EXPECT_EQ(decoded.addedText[9], '\0');
    EXPECT_EQ(decoded.addedText[11], '\0');
}

// A pipe named like the store is neither read (it would block) nor written.
TEST(SettingsFileTest, PipeIsNoStore)
{
    const CTempDir dir;
    const std::string strPipe = dir.File("glaro.ini");
    ASSERT_EQ(::mkfifo(strPipe.c_str(), 0666), 0);
    CSettingsFile file(strPipe.c_str());
    EXPECT_FALSE(file.ReadRecord(0));
    EXPECT_FALSE(file.WriteRecord(0));
    // Has to return as well, although it can neither read the store nor create it.
    file.CheckStore();
    struct stat st {};
    // lstat looks at the entry without opening it, so the test does not block either. The entry
    // must still be a pipe and not a regular file put in its place.
    ASSERT_EQ(::lstat(strPipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
