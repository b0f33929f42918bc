/*
 * Gives access to one stdio stream on the path that CFilePath composed, with raw reads and writes,
 * reading of lines by number, and stat queries. ReadLine opens the file itself when needed, while
 * the other stream calls need Open or Adopt first. m_nLineCursor holds the number of the line now
 * in m_achLine; zero means the buffer matches no known line, so the next ReadLine starts again
 * from the top.
 */
#include "store/FileAccess.h"

#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

CFileAccess::CFileAccess(const char* pszName) : CFilePath(pszName) {}

CFileAccess::~CFileAccess()
{
    Close();
}

bool CFileAccess::Open(const char* pszMode)
{
    // A cut path is refused because it would name a different file.
    if (m_pStream != nullptr || pszMode == nullptr || WasCut())
        return false;
    m_pStream.reset(std::fopen(m_szPath, pszMode));
    m_nLineCursor = 0;
    return m_pStream != nullptr;
}

bool CFileAccess::Close()
{
    if (m_pStream == nullptr)
        return true;
    m_nLineCursor = 0;
    // release() gives up ownership first, so the stream is not closed twice; fclose also reports
    // buffered data that could not be written.
    return std::fclose(m_pStream.release()) == 0;
}

bool CFileAccess::Seek(long nOffset, int nOrigin)
{
    return m_pStream != nullptr && std::fseek(m_pStream.get(), nOffset, nOrigin) == 0;
}

std::size_t CFileAccess::Read(void* pBuffer, std::size_t nSize)
{
    if (m_pStream == nullptr || pBuffer == nullptr)
        return 0;
    return std::fread(pBuffer, 1, nSize, m_pStream.get());
}

std::size_t CFileAccess::Write(const void* pBuffer, std::size_t nSize)
{
    if (m_pStream == nullptr || pBuffer == nullptr)
        return 0;
    m_nLineCursor = 0;
    return std::fwrite(pBuffer, 1, nSize, m_pStream.get());
}

char* CFileAccess::ReadLine(unsigned nLine)
{
    if (nLine == 0)
        return nullptr;
    if (m_pStream == nullptr && !Open("r"))
        return nullptr;
    if (nLine < m_nLineCursor || m_nLineCursor == 0) {
        m_nLineCursor = 0;
        if (!Rewind())
            return nullptr;
    }
    while (m_nLineCursor < nLine) {
        if (std::fgets(m_achLine.data(), static_cast<int>(m_achLine.size()), m_pStream.get())
            == nullptr) {
            if (std::ferror(m_pStream.get()) != 0) {
                // The buffer's content is undefined after a read error: read again from the top
                // next time.
                std::clearerr(m_pStream.get());
                m_nLineCursor = 0;
            }
            // At a plain end of file fgets leaves the buffer untouched, so the cursor still names
            // the last line read.
            return nullptr;
        }
        if (char* pLf = std::strchr(m_achLine.data(), '\n'))
            *pLf = '\0';
        ++m_nLineCursor;
    }
    return m_achLine.data();
}

char* CFileAccess::ReadString()
{
    if (m_pStream == nullptr)
        return nullptr;
    m_nLineCursor = 0;  // the line buffer no longer holds the line the cursor names
    return std::fgets(m_achLine.data(), static_cast<int>(m_achLine.size()), m_pStream.get());
}

bool CFileAccess::WriteString(const char* pszText)
{
    if (m_pStream == nullptr || pszText == nullptr)
        return false;
    m_nLineCursor = 0;
    const bool bWritten = std::fputs(pszText, m_pStream.get()) >= 0;
    // The flush comes first in the condition so that it runs even after a failed fputs.
    return std::fflush(m_pStream.get()) == 0 && bWritten;
}

bool CFileAccess::Stat()
{
    struct stat st {};
    if (WasCut() || ::stat(m_szPath, &st) != 0) {
        m_nStatSize = -1;
        m_nStatModified = -1;
        return false;
    }
    m_nStatSize = static_cast<std::int64_t>(st.st_size);
    m_nStatModified = static_cast<std::int64_t>(st.st_mtime);
    return true;
}

std::int64_t CFileAccess::GetSize()
{
    return Stat() ? m_nStatSize : -1;
}

std::int64_t CFileAccess::GetModifiedTime()
{
    return Stat() ? m_nStatModified : -1;
}

bool CFileAccess::Exists(int nMode) const
{
    return !WasCut() && ::access(m_szPath, nMode) == 0;
}

void CFileAccess::Adopt(std::FILE* pStream)
{
    m_pStream.reset(pStream);
    // The adopted stream may stand at any position, so line counting must restart.
    m_nLineCursor = 0;
}
