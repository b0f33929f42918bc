// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for the settings record and the ten-slot store file. The input, padded with zeros
// to one slot, is decoded as a record: every text of a read record is terminated, and encoding is
// stable (encode, decode, encode gives the same bytes). The whole input is then the store file:
// the slots read from it hold terminated texts, and a record written to a slot reads back as
// written.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "FuzzCheck.h"
#include "store/SettingsFile.h"

namespace {

bool Terminated(const char* pField, std::size_t nSize)
{
    return std::memchr(pField, '\0', nSize) != nullptr;
}

void CheckTexts(const SettingsRecord& rec)
{
    FUZZ_CHECK(Terminated(rec.outputFolder, sizeof rec.outputFolder));
    FUZZ_CHECK(Terminated(rec.inputFolder, sizeof rec.inputFolder));
    FUZZ_CHECK(Terminated(rec.addedText, sizeof rec.addedText));
    // The name sits in bytes 1-41 of the preset block: at most 40 bytes and its terminator.
    FUZZ_CHECK(Terminated(reinterpret_cast<const char*>(rec.preset + 1), kPresetNameMax + 1));
}

void CheckRecord(const std::uint8_t* pData, std::size_t nSize)
{
    std::uint8_t abySlot[kSettingsRecordSize] = {};
    std::memcpy(abySlot, pData, std::min(nSize, kSettingsRecordSize));
    SettingsRecord rec;
    DecodeSettingsRecord(abySlot, rec);
    CheckTexts(rec);
    std::uint8_t abyOnce[kSettingsRecordSize];
    EncodeSettingsRecord(rec, abyOnce);
    SettingsRecord again;
    DecodeSettingsRecord(abyOnce, again);
    CheckTexts(again);
    std::uint8_t abyTwice[kSettingsRecordSize];
    EncodeSettingsRecord(again, abyTwice);
    FUZZ_CHECK(std::memcmp(abyOnce, abyTwice, kSettingsRecordSize) == 0);
}

// One store file per process in the temporary folder, removed when the process ends.
class CStorePath {
public:
    CStorePath()
    {
        const char* pszTmp = std::getenv("TMPDIR");
        m_strPath = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp")
            + "/glaro-fuzz-settings-" + std::to_string(getpid()) + ".ini";
    }
    ~CStorePath() { std::remove(m_strPath.c_str()); }
    CStorePath(const CStorePath&) = delete;
    CStorePath& operator=(const CStorePath&) = delete;
    [[nodiscard]] const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

const std::string& StorePath()
{
    static const CStorePath path;
    return path.Path();
}

void CheckStore(const std::uint8_t* pData, std::size_t nSize)
{
    // The file is at most ten slots and one byte: more shows nothing new.
    nSize = std::min(nSize, kSettingsSlotCount * kSettingsRecordSize + 1);
    const std::string& strPath = StorePath();
    std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
    FUZZ_CHECK(pFile != nullptr);
    FUZZ_CHECK(std::fwrite(pData, 1, nSize, pFile) == nSize);
    FUZZ_CHECK(std::fclose(pFile) == 0);

    CSettingsFile store(strPath.c_str());
    const int nSlot = nSize > 0 ? pData[0] % kSettingsSlotCount : 0;
    // Outside the ten, the chosen slot and the slot where the file ends (complete or not).
    const int nLastSlot = static_cast<int>(nSize / kSettingsRecordSize) % kSettingsSlotCount;
    for (const int k : {-1, kSettingsSlotCount, nSlot, nLastSlot}) {
        const bool bRead = store.ReadRecord(k);
        FUZZ_CHECK(!bRead || (k >= 0 && k < kSettingsSlotCount));
        // A whole slot lies in the file exactly when it reads completely.
        if (k >= 0 && k < kSettingsSlotCount)
            FUZZ_CHECK(bRead == (nSize >= (static_cast<std::size_t>(k) + 1) * kSettingsRecordSize));
        CheckTexts(store.Record());
    }
    // Whatever was read last is written to one slot and must read back as the same bytes.
    std::uint8_t abyWritten[kSettingsRecordSize];
    EncodeSettingsRecord(store.Record(), abyWritten);
    FUZZ_CHECK(store.WriteRecord(nSlot));
    store.Record() = SettingsRecord();
    FUZZ_CHECK(store.ReadRecord(nSlot));
    std::uint8_t abyRead[kSettingsRecordSize];
    EncodeSettingsRecord(store.Record(), abyRead);
    FUZZ_CHECK(std::memcmp(abyWritten, abyRead, kSettingsRecordSize) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    CheckRecord(pData, nSize);
    CheckStore(pData, nSize);
    return 0;
}
