#include "store/TextFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
                pLine->m_pPrev = m_vecLines.back().get();
                m_vecLines.back()->m_pNext = pLine.get();
            }
            m_vecLines.push_back(std::move(pLine));
        }
    } catch (const std::bad_alloc&) {
        Unload();
        return false;
    }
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

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The scratch file that becomes the new content: created next to the file it replaces, so the
// final rename stays on one file system. Removed by the destructor unless Release() was called.
class CScratchFile {
public:
    CScratchFile() = default;
    CScratchFile(const CScratchFile&) = delete;
    CScratchFile& operator=(const CScratchFile&) = delete;
    ~CScratchFile()
    {
        if (m_pFile != nullptr)
            std::fclose(m_pFile);
        if (!m_strName.empty())
            ::unlink(m_strName.c_str());
    }

    bool Create(const std::string& strFolder)
    {
        m_strName = strFolder + "~tempfileXXXXXX";
        const int fd = ::mkstemp(m_strName.data());
        if (fd < 0) {
            m_strName.clear();
            return false;
        }
        m_pFile = ::fdopen(fd, "w+");
        if (m_pFile == nullptr) {
            ::close(fd);
            return false;
        }
        return true;
    }

    [[nodiscard]] std::FILE* File() const { return m_pFile; }
    [[nodiscard]] const std::string& Name() const { return m_strName; }

    // The file was renamed into place: nothing to remove any more. Hands over the stream.
    std::FILE* Release()
    {
        m_strName.clear();
        std::FILE* pFile = m_pFile;
        m_pFile = nullptr;
        return pFile;
    }

private:
    std::string m_strName;
    std::FILE* m_pFile = nullptr;
};

// Makes a rename into a folder survive a crash of the machine; failures change nothing else.
void SyncFolder(const std::string& strFolder)
{
    const int fd = ::open(strFolder.empty() ? "." : strFolder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

bool CTextFile::InsertLine(unsigned nLine, const char* pszText)
{
    if (nLine == 0 || pszText == nullptr)
        return false;
    try {
        const bool bOpenedHere = !IsOpen();
        bool bCreated = false;
        if (bOpenedHere && !Open("r+")) {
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

        // The file to replace: the target of a symbolic link, so that the link stays a link.
        std::string strTarget = m_szPath;
        if (std::unique_ptr<char, FreeDeleter> pReal{::realpath(m_szPath, nullptr)})
            strTarget = pReal.get();
        const std::string strFolder = strTarget.substr(0, strTarget.rfind('/') + 1);

        CScratchFile scratch;
        if (!scratch.Create(strFolder))
            return fail();
        std::FILE* pOut = scratch.File();

        bool bOk = true;
        unsigned nCopied = 0;
        const char* pszPiece = nullptr;
        while (bOk && nCopied + 1 < nLine && (pszPiece = ReadString()) != nullptr) {
            bOk = std::fputs(pszPiece, pOut) >= 0;
            ++nCopied;
        }
        bOk = bOk && std::fputs(pszText, pOut) >= 0;
        while (bOk && (pszPiece = ReadString()) != nullptr)
            bOk = std::fputs(pszPiece, pOut) >= 0;
        bOk = bOk && std::ferror(Stream()) == 0;
        bOk = bOk && std::fflush(pOut) == 0 && ::fsync(::fileno(pOut)) == 0;

        // The new file keeps the old one's permission bits (and owner, where allowed).
        struct stat st {};
        if (bOk && ::fstat(::fileno(Stream()), &st) == 0) {
            bOk = ::fchmod(::fileno(pOut), st.st_mode & 07777) == 0;
            if (::fchown(::fileno(pOut), st.st_uid, st.st_gid) != 0) {
                // Only the owner may keep it; a file owned by someone else becomes ours.
            }
        }
        if (!bOk || ::rename(scratch.Name().c_str(), strTarget.c_str()) != 0)
            return fail();
        std::FILE* pNew = scratch.Release();
        SyncFolder(strFolder);

        if (bOpenedHere) {
            std::fclose(pNew);
            Close();
        } else {
            Adopt(pNew);  // the stream that stays open is a read-write one on the new file
        }
        if (m_bLoaded)
            Reload();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
