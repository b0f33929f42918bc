// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A folder of one fuzz entry's own for the files it writes, made once per process under $TMPDIR
// (else /tmp) and removed, with the files it was told of, when the process ends.

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

#include "FuzzCheck.h"

class CFuzzWorkFolder {
public:
    // pszTag names the folder ("glaro-fuzz-<tag>-XXXXXX"); vecFiles are the names the entry may
    // leave in it.
    CFuzzWorkFolder(const char* pszTag, std::initializer_list<const char*> files)
        : m_vecFiles(files.begin(), files.end())
    {
        const char* pszTmp = std::getenv("TMPDIR");
        m_strPath = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp")
            + "/glaro-fuzz-" + pszTag + "-XXXXXX";
        FUZZ_CHECK(mkdtemp(m_strPath.data()) != nullptr);
    }
    ~CFuzzWorkFolder()
    {
        for (const std::string& strFile : m_vecFiles)
            std::remove((m_strPath + "/" + strFile).c_str());
        ::rmdir(m_strPath.c_str());
    }
    CFuzzWorkFolder(const CFuzzWorkFolder&) = delete;
    CFuzzWorkFolder& operator=(const CFuzzWorkFolder&) = delete;
    [[nodiscard]] const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
    std::vector<std::string> m_vecFiles;
};
