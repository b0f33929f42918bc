// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/TextFile.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include <unistd.h>

#include "store/ReplaceFile.h"

// Gives access to the lines of a text file by number, counted from 1, and inserts text by writing
// a new copy of the file. Without an index each request reads from the stream; with one, the lines
// are held in memory, loaded by the constructor or by the first GetLine that finds none.
// InsertLine puts the finished copy in the place of the old file and then rebuilds a loaded index,
// which destroys the earlier line objects.
CTextFile::CTextFile(const char* pszName, bool bIndexed)
    : CFileAccess(pszName), m_bIndexed(bIndexed)
{
    if (m_bIndexed && pszName != nullptr && pszName[0] != '\0')
        Load();
}

CTextFile::~CTextFile()
{
    Unload();
}

bool CTextFile::Load()
{
    if (m_bLoaded)
        return false;
    try {
        for (unsigned n = 1;; ++n) {
            const char* pszLine = ReadLine(n);
            if (pszLine == nullptr)
                break;
            auto pLine = std::make_unique<CTextLine>(n, pszLine);
            if (!m_vecLines.empty()) {
                // The links are plain pointers; the vector owns the lines. They stay valid when
                // the vector grows, because only the owning pointers move.
                pLine->m_pPrev = m_vecLines.back().get();
                m_vecLines.back()->m_pNext = pLine.get();
            }
            m_vecLines.push_back(std::move(pLine));
        }
    } catch (const std::bad_alloc&) {
        Unload();
        return false;
    }
    // A file without lines does not count as loaded, so a later GetLine tries again.
    m_bLoaded = !m_vecLines.empty();
    return m_bLoaded;
}

bool CTextFile::Unload()
{
    while (!m_vecLines.empty())
        m_vecLines.pop_back();
    m_bLoaded = false;
    return true;
}

bool CTextFile::Reload()
{
    if (m_bLoaded)
        Unload();
    return Load();
}

const char* CTextFile::GetLine(unsigned nLine)
{
    if (!m_bIndexed)
        return ReadLine(nLine);
    if (!m_bLoaded && !Load())
        return nullptr;
    if (nLine == 0 || nLine > m_vecLines.size())
        return nullptr;
    return m_vecLines[nLine - 1]->Text();
}

bool CTextFile::InsertLine(unsigned nLine, const char* pszText)
{
    if (nLine == 0 || pszText == nullptr)
        return false;
    try {
        const bool bOpenedHere = !IsOpen();
        bool bCreated = false;
        if (bOpenedHere && !Open("r+")) {
            // Only a missing file is created: "w+" would empty one that exists but could not be
            // opened.
            if (errno != ENOENT || !Open("w+"))
                return false;
            bCreated = true;
        }
        // Leaves the file as the call found it when the new content cannot be put in place.
        auto fail = [&] {
            if (bOpenedHere)
                Close();
            if (bCreated)
                ::unlink(m_szPath);
            return false;
        };
        if (!Rewind())
            return fail();

        // The file to replace: the end of a symbolic link, so that the link stays a link. Owner
        // and permission bits stay the old file's where allowed.
        CReplaceFile::Options options;
        options.bFollowLink = true;
        options.bKeepOwner = true;
        CReplaceFile scratch;
        if (!scratch.Open(m_szPath, options))
            return fail();
        std::FILE* pOut = scratch.Stream();

        bool bOk = true;
        unsigned nCopied = 0;
        const char* pszPiece = nullptr;
        // For nLine 3 two pieces are copied first, for nLine 1 none. When the file has fewer, the
        // text goes to the end.
        while (bOk && nCopied + 1 < nLine && (pszPiece = ReadString()) != nullptr) {
            bOk = std::fputs(pszPiece, pOut) >= 0;
            ++nCopied;
        }
        // The text is written as given; no line end is added.
        bOk = bOk && std::fputs(pszText, pOut) >= 0;
        while (bOk && (pszPiece = ReadString()) != nullptr)
            bOk = std::fputs(pszPiece, pOut) >= 0;
        // ReadString also ends with null on a read error, and a copy cut short by one must not
        // replace the file.
        bOk = bOk && std::ferror(Stream()) == 0;
        if (!bOk || !scratch.Commit())
            return fail();

        // The old stream still refers to the file that was replaced.
        Close();
        if (!bOpenedHere) {
            // The stream that stays open is a read-write one on the new file.
            if (std::FILE* pNew = std::fopen(scratch.Target().c_str(), "r+"))
                Adopt(pNew);
        }
        if (m_bLoaded)
            Reload();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
