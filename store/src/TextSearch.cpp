#include "store/TextSearch.h"

bool CTextSearch::Contains(const char*, const char*) const { return false; }
bool CTextSearch::Extract(const char*, const char*, std::size_t, char*, std::size_t, const char*, const char*) const { return false; }
bool CTextSearch::Replace(const char*, const char*, const char*, std::string&) const { return false; }
bool CTextSearch::Replace(const char*, const char*, const char*, char*, std::size_t) const { return false; }
