#include "store/FilePath.h"

CFileAccess::CFileAccess(const char* pszName) : CFilePath(pszName) {}
CFileAccess::~CFileAccess() = default;
bool CFileAccess::Open(const char*) { return false; }
bool CFileAccess::Close() { return true; }
bool CFileAccess::Seek(long, int) { return false; }
std::size_t CFileAccess::Read(void*, std::size_t) { return 0; }
std::size_t CFileAccess::Write(const void*, std::size_t) { return 0; }
char* CFileAccess::ReadLine(unsigned) { return nullptr; }
char* CFileAccess::ReadString() { return nullptr; }
bool CFileAccess::WriteString(const char*) { return false; }
bool CFileAccess::Stat() { return false; }
std::int32_t CFileAccess::GetSize() { return -1; }
std::int32_t CFileAccess::GetModifiedTime() { return -1; }
bool CFileAccess::Exists(int) const { return false; }
void CFileAccess::Adopt(std::FILE*) {}
