// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/SettingsFile.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include <sys/stat.h>

#include "store/TextField.h"

namespace {

// One field of the record as it lies in a slot of the file.
struct FieldSpan {
    // Counted in bytes from the start of the slot, not of the file. The fields lie without
    // padding, so each offset is the one before plus its width: makeHtml at 2076 takes 1 byte and
    // templateType starts at 2077.
    std::size_t nOffset;
    std::size_t nWidth;
};

// The seventeen fields in file order.
constexpr FieldSpan kFields[] = {
    {0, 4},  // percent
    {4, 4},  // quality
    {8, 4},  // height
    {12, 4},  // width
    {16, 1024},  // outputFolder
    {1040, 1024},  // inputFolder
    {2064, 4},  // reserved1
    {2068, 4},  // format
    {2072, 4},  // resizeMode
    {2076, 1},  // makeHtml
    {2077, 4},  // templateType
    {2081, 64},  // reserved2
    {2145, 1},  // rename
    {2146, 12},  // addedText
    {2158, 4},  // addedTextPosition
    {2162, 1},  // openAfter
    {2163, 128},  // preset
};
// The last field ends at 2163 + 128 = 2291, the size of a slot. Only this end is checked, so a
// changed width also means moving each later offset by hand.
static_assert(kFields[std::size(kFields) - 1].nOffset + kFields[std::size(kFields) - 1].nWidth
    == kSettingsRecordSize);

using SlotBytes = std::uint8_t[kSettingsRecordSize];

// Stores the lowest byte first whatever the byte order of the machine: 300, which is 0x12C,
// becomes 2C 01 00 00.
void PutInt(SlotBytes& aby, std::size_t nOffset, std::int32_t n)
{
    // Shifting the unsigned form keeps negative values well defined: -1 gives four bytes of FF.
    const auto u = static_cast<std::uint32_t>(n);
    for (std::size_t i = 0; i < 4; ++i)
        aby[nOffset + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int32_t GetInt(const SlotBytes& aby, std::size_t nOffset)
{
    std::uint32_t u = 0;
    for (std::size_t i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(aby[nOffset + i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

// The width copied is that of the member itself, taken from its array type, and not the one in
// kFields, so the two must agree.
template <std::size_t N, typename T>
void PutBytes(SlotBytes& aby, std::size_t nOffset, const T (&field)[N])
{
    static_assert(sizeof(T) == 1);
    std::memcpy(aby + nOffset, field, N);
}

template <std::size_t N, typename T>
void GetBytes(const SlotBytes& aby, std::size_t nOffset, T (&field)[N])
{
    static_assert(sizeof(T) == 1);
    std::memcpy(field, aby + nOffset, N);
}

// Counted from preset + 1, the same number is the size of the name with its terminator, which is
// how DecodeSettingsRecord passes it.
constexpr std::size_t kPresetNameEnd
    = 1 + kPresetNameMax;  // byte of the preset block that ends the name

}  // namespace

// The index of each field here must match its row in kFields and its line in DecodeSettingsRecord.
// The rows leave no gaps, so callers may pass a buffer they have not initialised.
void EncodeSettingsRecord(const SettingsRecord& rec, std::uint8_t (&aby)[kSettingsRecordSize])
{
    PutInt(aby, kFields[0].nOffset, rec.percent);
    PutInt(aby, kFields[1].nOffset, rec.quality);
    PutInt(aby, kFields[2].nOffset, rec.height);
    PutInt(aby, kFields[3].nOffset, rec.width);
    PutBytes(aby, kFields[4].nOffset, rec.outputFolder);
    PutBytes(aby, kFields[5].nOffset, rec.inputFolder);
    PutInt(aby, kFields[6].nOffset, rec.reserved1);
    PutInt(aby, kFields[7].nOffset, rec.format);
    PutInt(aby, kFields[8].nOffset, rec.resizeMode);
    aby[kFields[9].nOffset] = rec.makeHtml;
    PutInt(aby, kFields[10].nOffset, rec.templateType);
    PutBytes(aby, kFields[11].nOffset, rec.reserved2);
    aby[kFields[12].nOffset] = rec.rename;
    PutBytes(aby, kFields[13].nOffset, rec.addedText);
    PutInt(aby, kFields[14].nOffset, rec.addedTextPosition);
    aby[kFields[15].nOffset] = rec.openAfter;
    PutBytes(aby, kFields[16].nOffset, rec.preset);
}

void DecodeSettingsRecord(const std::uint8_t (&aby)[kSettingsRecordSize], SettingsRecord& rec)
{
    rec.percent = GetInt(aby, kFields[0].nOffset);
    rec.quality = GetInt(aby, kFields[1].nOffset);
    rec.height = GetInt(aby, kFields[2].nOffset);
    rec.width = GetInt(aby, kFields[3].nOffset);
    GetBytes(aby, kFields[4].nOffset, rec.outputFolder);
    GetBytes(aby, kFields[5].nOffset, rec.inputFolder);
    rec.reserved1 = GetInt(aby, kFields[6].nOffset);
    rec.format = GetInt(aby, kFields[7].nOffset);
    rec.resizeMode = GetInt(aby, kFields[8].nOffset);
    rec.makeHtml = aby[kFields[9].nOffset];
    rec.templateType = GetInt(aby, kFields[10].nOffset);
    GetBytes(aby, kFields[11].nOffset, rec.reserved2);
    rec.rename = aby[kFields[12].nOffset];
    GetBytes(aby, kFields[13].nOffset, rec.addedText);
    rec.addedTextPosition = GetInt(aby, kFields[14].nOffset);
    rec.openAfter = aby[kFields[15].nOffset];
    GetBytes(aby, kFields[16].nOffset, rec.preset);

    // A damaged or foreign file may hold texts without a terminator: cut them to fit their width,
    // never inside a character.
    TerminateField(rec.outputFolder, sizeof rec.outputFolder);
    TerminateField(rec.inputFolder, sizeof rec.inputFolder);
    TerminateField(rec.addedText, sizeof rec.addedText);
    // The cut starts at the second byte of the block, so the byte in front of the name is left as
    // read.
    TerminateField(reinterpret_cast<char*>(rec.preset + 1), kPresetNameEnd);
}

CSettingsFile::CSettingsFile() : CSettingsFile("glaro.ini") {}

// stat follows symbolic links, so a link counts as what it points to, and one that points nowhere
// counts as missing. Failures other than ENOENT, such as a folder that may not be searched, give
// false.
bool CSettingsFile::IsRegularOrMissing() const
{
    struct stat st {};
    if (::stat(m_szPath, &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

CSettingsFile::CSettingsFile(const char* pszName) : CFileAccess(pszName) {}

CSettingsFile::~CSettingsFile() = default;

// Reads the seventeen fields from the stream's position, each with one Read. A field that falls
// short keeps the bytes that arrived; it and the later fields keep the rest of the values held.
bool CSettingsFile::ReadFields()
{
    SlotBytes aby;
    // Starting from the held values makes a short read well defined: if only 10 bytes arrive,
    // percent and quality are new, height has two new low bytes, and the rest is as before.
    EncodeSettingsRecord(m_record, aby);
    bool bComplete = true;
    for (const FieldSpan& field : kFields) {
        if (Read(aby + field.nOffset, field.nWidth) != field.nWidth) {
            bComplete = false;
            break;
        }
    }
    // Runs after a short read too, so m_record can change even when the result is false.
    DecodeSettingsRecord(aby, m_record);
    return bComplete;
}

bool CSettingsFile::ReadRecord(int k)
{
    if (k < 0 || k >= kSettingsSlotCount)
        return false;
    Close();
    // The type is checked before opening because opening a pipe for reading would wait for a
    // writer.
    if (!IsRegularOrMissing() || !Open("rb"))
        return false;
    // Slots follow each other without a header, so slot 2 starts at byte 4582. If the seek fails,
    // nothing is read and the record stays as it was.
    const bool bRead = Seek(static_cast<long>(k) * static_cast<long>(kSettingsRecordSize), SEEK_SET)
        && ReadFields();
    Close();
    return bRead;
}

bool CSettingsFile::WriteRecord(int k)
{
    if (k < 0 || k >= kSettingsSlotCount)
        return false;
    Close();
    if (!IsRegularOrMissing())
        return false;  // a pipe or device would block or swallow the store
    // "r+b" below needs a file that exists, while "wb" would empty one that does, so "wb" serves
    // only to create it. If creating fails, the next Open reports it.
    if (!Exists(0)) {
        Open("wb");
        Close();
    }
    if (!Open("r+b"))
        return false;
    if (!Seek(static_cast<long>(k) * static_cast<long>(kSettingsRecordSize), SEEK_SET)) {
        Close();
        return false;
    }
    SlotBytes aby;
    EncodeSettingsRecord(m_record, aby);
    bool bWritten = true;
    for (const FieldSpan& field : kFields)
        bWritten = Write(aby + field.nOffset, field.nWidth) == field.nWidth && bWritten;
    // Close comes first so that it runs even after a failed write; buffered bytes may reach the
    // file only then.
    return Close() && bWritten;
}

// Makes sure slot 0 can be read in full, and leaves it in m_record. When the file is missing or
// shorter than one slot, the record is written back: the bytes that arrived, completed by the
// values held before.
void CSettingsFile::CheckStore()
{
    Close();
    if (!IsRegularOrMissing())
        return;
    if (Open("rb")) {
        const bool bComplete = Seek(0, SEEK_SET) && ReadFields();
        Close();
        if (bComplete)
            return;
    }
    WriteRecord(0);
}
