#pragma once
// The settings record and its store, "glaro.ini": ten fixed slots of 2291 bytes, no header,
// slot k at byte k x 2291. Integers are 32-bit little-endian, flags one byte, texts
// NUL-terminated. The file is read and written field by field, never as a copy of the struct.

#include <cstddef>
#include <cstdint>

#include "store/FileAccess.h"

constexpr std::size_t kSettingsRecordSize = 2291;
constexpr int kSettingsSlotCount = 10;  // slots 0-9
constexpr std::size_t kPresetNameMax = 40;  // bytes of a preset name, without its terminator

struct SettingsRecord {
    std::int32_t percent = 50;  // scale for resizing by percentage
    std::int32_t quality = 50;  // JPEG quality 0-100
    std::int32_t height = 300;  // target height for resizing to a size
    std::int32_t width = 400;  // target width
    char outputFolder[1024] = {};
    char inputFolder[1024] = {};
    std::int32_t reserved1 = 0;
    std::int32_t format = 2;  // 0 BMP, 1 JPEG, 2 chosen from the extension
    std::int32_t resizeMode = 0;  // 0 by percentage, 1 to width and height
    std::uint8_t makeHtml = 1;
    std::int32_t templateType = 0;  // 0-2; template number = value + 1
    std::uint8_t reserved2[64] = {};
    std::uint8_t rename = 1;
    char addedText[12] = {'s', '_'};  // at most 10 bytes of text
    std::int32_t addedTextPosition = 0;  // 0 before the file name, 1 after it
    std::uint8_t openAfter = 0;
    // Byte 0: 1 when the slot holds a named preset; bytes 1-41: the name, at most 40 bytes plus
    // its terminator; the rest zero.
    std::uint8_t preset[128] = {};
};

// The record as the 2291 bytes of one slot, and back. Decoding never leaves a text field
// unterminated: a text that fills its field (the preset name: bytes 1-41 of its block) is cut at
// the last character boundary that leaves room for the terminator.
void EncodeSettingsRecord(const SettingsRecord& rec, std::uint8_t (&abyOut)[kSettingsRecordSize]);
void DecodeSettingsRecord(const std::uint8_t (&abyIn)[kSettingsRecordSize], SettingsRecord& rec);

class CSettingsFile : public CFileAccess {
public:
    // The store on "glaro.ini" in the current directory, holding the default record.
    CSettingsFile();
    // The store on another file name (tests, other locations).
    explicit CSettingsFile(const char* pszName);
    ~CSettingsFile() override;

    // Reads slot k (0-9) field by field. False for a slot outside 0-9, a file that does not open,
    // or a slot that ends early: the fields read before keep their new values, the one that fell
    // short keeps the bytes that arrived, the later ones keep the values held before.
    bool ReadRecord(int k);
    // Writes the held record to slot k (0-9), creating the file when missing; writing beyond the
    // end extends the file with zeros. A slot outside 0-9 or a file that does not open writes
    // nothing. Returns true when every byte was written (callers may ignore it).
    bool WriteRecord(int k);
    // Start-up check: reads slot 0; when the file does not open or slot 0 is incomplete, writes
    // slot 0 with the held values (defaults overlaid by what arrived).
    void CheckStore();

    [[nodiscard]] SettingsRecord& Record() { return m_record; }
    [[nodiscard]] const SettingsRecord& Record() const { return m_record; }

private:
    // Only a regular file (or none yet) is read or written as the store: a pipe would block.
    [[nodiscard]] bool IsRegularOrMissing() const;
    bool ReadFields();
    SettingsRecord m_record;
};
