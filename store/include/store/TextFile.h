#pragma once
// A text file read as numbered lines, optionally all at once into memory, with insertion of a
// line at a given position.

#include <memory>
#include <string>
#include <vector>

#include "store/FileAccess.h"

class CTextLine {  // one line of a loaded file; owned by its CTextFile
public:
    CTextLine(unsigned nNumber, std::string strText)
        : m_nNumber(nNumber), m_strText(std::move(strText))
    {
    }
    virtual ~CTextLine() = default;
    CTextLine(const CTextLine&) = delete;
    CTextLine& operator=(const CTextLine&) = delete;

    [[nodiscard]] unsigned Number() const { return m_nNumber; }  // 1-based
    [[nodiscard]] const char* Text() const { return m_strText.c_str(); }  // without its line end
    [[nodiscard]] const CTextLine* Prev() const { return m_pPrev; }
    [[nodiscard]] const CTextLine* Next() const { return m_pNext; }

private:
    friend class CTextFile;
    unsigned m_nNumber;
    std::string m_strText;
    CTextLine* m_pPrev = nullptr;  // not owned
    CTextLine* m_pNext = nullptr;  // not owned
};

class CTextFile : public CFileAccess {
public:
    // With bIndexed and a non-empty name, Load runs at once.
    CTextFile(const char* pszName, bool bIndexed);
    ~CTextFile() override;  // Unload, then close

    // Reads every line (as ReadLine cuts them) into the list; true when at least one line was
    // read. Does nothing and returns false while a list is loaded. The stream stays open.
    bool Load();
    // Frees every line, last to first. Always true.
    bool Unload();
    // Unload when loaded, then Load.
    bool Reload();
    [[nodiscard]] bool IsIndexed() const { return m_bIndexed; }
    [[nodiscard]] bool IsLoaded() const { return m_bLoaded; }
    // Not indexed: ReadLine(nLine). Indexed: loads when needed, then that line of the list.
    // Null when there is no such line. The text stays valid until the next call on this object.
    const char* GetLine(unsigned nLine);
    [[nodiscard]] unsigned GetLineCount() const { return static_cast<unsigned>(m_vecLines.size()); }
    [[nodiscard]] const CTextLine* FirstLine() const
    {
        return m_vecLines.empty() ? nullptr : m_vecLines.front().get();
    }
    [[nodiscard]] const CTextLine* LastLine() const
    {
        return m_vecLines.empty() ? nullptr : m_vecLines.back().get();
    }

    // Makes pszText line nLine (1-based) of the file; the caller puts the line end into the text.
    // nLine one past the last line appends; a missing file is created. The file is rewritten
    // through a CReplaceFile (a link is followed, owner and permission bits are kept where
    // allowed), so an interruption leaves either the old or the new content. Afterwards a stream
    // that is still open is a read-write one on the new file, and a loaded list is reloaded. False
    // when the file cannot be opened or created or the new content cannot be written (the file then
    // stays as it was).
    bool InsertLine(unsigned nLine, const char* pszText);

private:
    bool m_bIndexed;
    bool m_bLoaded = false;
    std::vector<std::unique_ptr<CTextLine>> m_vecLines;  // line n at index n - 1
};
