#include "store/TextFile.h"

CTextFile::CTextFile(const char* pszName, bool bIndexed) : CFileAccess(pszName), m_bIndexed(bIndexed) {}
CTextFile::~CTextFile() = default;
bool CTextFile::Load() { return false; }
bool CTextFile::Unload() { return true; }
bool CTextFile::Reload() { return false; }
const char* CTextFile::GetLine(unsigned) { return nullptr; }
bool CTextFile::InsertLine(unsigned, const char*) { return false; }
