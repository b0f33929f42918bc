#include "store/SettingsFile.h"

void EncodeSettingsRecord(const SettingsRecord&, std::uint8_t (&)[kSettingsRecordSize]) {}
void DecodeSettingsRecord(const std::uint8_t (&)[kSettingsRecordSize], SettingsRecord&) {}
CSettingsFile::CSettingsFile() : CFileAccess("glaro.ini") {}
CSettingsFile::CSettingsFile(const char* pszName) : CFileAccess(pszName) {}
CSettingsFile::~CSettingsFile() = default;
bool CSettingsFile::ReadRecord(int) { return false; }
bool CSettingsFile::WriteRecord(int) { return false; }
void CSettingsFile::CheckStore() {}
bool CSettingsFile::ReadFields() { return false; }
