#include "store/FilePath.h"

CFilePath::CFilePath(const char*) : m_szPath{}, m_szDrive{}, m_szDir{}, m_szTitle{}, m_szExt{}, m_szFolder{}, m_szName{} {}
CFilePath::~CFilePath() = default;
void CFilePath::ComposePath() {}
void CFilePath::ComposeFolder() {}
