// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/HttpDownloader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>

#include <curl/curl.h>

#include "store/LeadingNumber.h"

namespace {

constexpr std::size_t kMaxHostLength = 255;
constexpr std::size_t kMaxPathLength = 1023;
constexpr std::size_t kMaxPortTextLength = 11;
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kHttpPrefix = "http://";

struct CurlDeleter {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
    std::string_view host;
    std::string_view path;
    int nPort = kHttpPort;
    bool bPortGiven = false;
    bool bSecure = false;
};

// Splits as ParseUrl describes. False for a host, path or port text that is too long.
bool SplitUrl(std::string_view url, UrlParts& parts)
{
    url = url.substr(0, url.find('\0'));  // the text ends at a NUL, as a C string would
    std::size_t nPos = 0;
    if (url.starts_with(kHttpsPrefix) && url.size() > kHttpsPrefix.size()) {
        nPos = kHttpsPrefix.size();
        parts.bSecure = true;
    } else if (url.starts_with(kHttpPrefix) && url.size() > kHttpPrefix.size()) {
        nPos = kHttpPrefix.size();
    }
    const std::size_t nHostEnd = std::min(url.find_first_of(":/", nPos), url.size());
    parts.host = url.substr(nPos, nHostEnd - nPos);
    if (parts.host.size() > kMaxHostLength)
        return false;
    nPos = nHostEnd;
    if (nPos < url.size() && url[nPos] == ':') {
        const std::size_t nPortEnd = std::min(url.find('/', nPos + 1), url.size());
        const std::string_view portText = url.substr(nPos + 1, nPortEnd - nPos - 1);
        if (portText.size() > kMaxPortTextLength)
            return false;
        parts.nPort = ReadLeadingInt(portText);
        parts.bPortGiven = true;
        nPos = nPortEnd;
    }
    if (nPos < url.size() && url[nPos] == '/') {
        parts.path = url.substr(nPos);
        if (parts.path.size() > kMaxPathLength)
            return false;
    }
    return true;
}

bool IsHostByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_';
}

// Blanks and control characters are refused rather than left to the HTTP layer to guess at.
bool IsPathByte(unsigned char c)
{
    return c > 0x20 && c != 0x7f;
}

}  // namespace

// The state of one running transfer, shared with the body and progress callbacks.
struct CHttpDownloader::Transfer {
    CHttpDownloader* pOwner = nullptr;
    std::int32_t nTotal = 0;
    bool bStarted = false;  // the body has begun; an earlier transfer's data is freed
    bool bCancelled = false;  // the cancel request was seen
    bool bFailed = false;  // a chunk could not be stored
    bool bTooLarge = false;  // the body went over the limit
    int nStatus = 0;  // of the response whose head is being read
    bool bLocation = false;  // that response names a Location

    // A redirect's own body is not the resource: it is read and dropped.
    [[nodiscard]] bool IsRedirectResponse() const
    {
        return nStatus >= 300 && nStatus < 400 && bLocation;
    }

    // One line of a response head: the status line starts a new response.
    static std::size_t OnHeader(char* pBytes, std::size_t nSize, std::size_t nCount, void* pContext)
    {
        auto& transfer = *static_cast<Transfer*>(pContext);
        const std::size_t nLength = nSize * nCount;
        const std::string_view line(pBytes, nLength);
        if (line.starts_with("HTTP/")) {
            const std::size_t nBlank = line.find(' ');
            transfer.nStatus
                = nBlank == std::string_view::npos ? 0 : ReadLeadingInt(line.substr(nBlank));
            transfer.bLocation = false;
        } else if (line.size() > 9 && (line[0] == 'L' || line[0] == 'l')) {
            std::string strName(line.substr(0, 9));
            std::transform(strName.begin(), strName.end(), strName.begin(),
                [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (strName == "location:")
                transfer.bLocation = true;
        }
        return nLength;
    }

    static std::size_t OnBody(char* pBytes, std::size_t nSize, std::size_t nCount, void* pContext)
    {
        auto& transfer = *static_cast<Transfer*>(pContext);
        const std::size_t nLength = nSize * nCount;
        try {
            if (transfer.pOwner->IsStopping()) {
                transfer.bCancelled = true;
                return 0;
            }
            if (transfer.IsRedirectResponse())
                return nLength;
            if (!transfer.bStarted) {
                transfer.pOwner->FreeData();
                transfer.bStarted = true;
            }
            for (std::size_t nOffset = 0; nOffset < nLength; nOffset += kChunkSize) {
                const std::size_t nChunk = std::min(kChunkSize, nLength - nOffset);
                if (nChunk > transfer.pOwner->m_limits.nMaxBytes
                        - static_cast<std::uint32_t>(transfer.nTotal)) {
                    transfer.bTooLarge = true;
                    return 0;
                }
                if (!transfer.pOwner->AppendChunk(transfer,
                        reinterpret_cast<const std::uint8_t*>(pBytes) + nOffset, nChunk)) {
                    transfer.bFailed = true;
                    return 0;  // aborts the transfer
                }
                if (transfer.pOwner->IsStopping()) {
                    transfer.bCancelled = true;
                    return 0;
                }
            }
        } catch (...) {  // nothing may unwind through the HTTP layer
            transfer.bFailed = true;
            return 0;
        }
        return nLength;
    }

    // Called by the HTTP layer at least once a second, also while nothing arrives.
    static int OnProgress(void* pContext, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto& transfer = *static_cast<Transfer*>(pContext);
        if (transfer.pOwner->IsStopping()) {
            transfer.bCancelled = true;
            return 1;  // aborts the transfer
        }
        return 0;
    }
};

CHttpDownloader::CHttpDownloader() = default;

bool CHttpDownloader::IsStopping() const
{
    return IsCancelled() || IsStopRequested();
}

CHttpDownloader::~CHttpDownloader() = default;

void CHttpDownloader::OnChunkStored(std::int32_t /*nTotal*/) {}

bool CHttpDownloader::ParseUrl(
    const std::string& strUrl, std::string& strHost, std::string& strPath, int& nPort)
{
    UrlParts parts;
    const bool bFits = SplitUrl(strUrl, parts);
    nPort = parts.nPort;
    try {
        strHost = parts.host;
        strPath = parts.path;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return bFits;
}

bool CHttpDownloader::IsSecureUrl(const std::string& strUrl)
{
    UrlParts parts;
    SplitUrl(strUrl, parts);
    return parts.bSecure;
}

std::string CHttpDownloader::RequestUrl(const std::string& strUrl)
{
    UrlParts parts;
    if (!SplitUrl(strUrl, parts) || parts.host.empty())
        return {};
    if (!std::all_of(parts.host.begin(), parts.host.end(),
            [](char c) { return IsHostByte(static_cast<unsigned char>(c)); }))
        return {};
    if (!std::all_of(parts.path.begin(), parts.path.end(),
            [](char c) { return IsPathByte(static_cast<unsigned char>(c)); }))
        return {};
    int nPort = parts.nPort;
    if (nPort < 0 || nPort > 65535)
        return {};
    if (nPort == 0 || (parts.bSecure && !parts.bPortGiven))
        nPort = parts.bSecure ? kHttpsPort : kHttpPort;
    try {
        std::string strRequest(parts.bSecure ? kHttpsPrefix : kHttpPrefix);
        strRequest.append(parts.host).append(":").append(std::to_string(nPort));
        if (parts.path.empty())
            strRequest += '/';
        else
            strRequest.append(parts.path);
        return strRequest;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool CHttpDownloader::MayRedirect(const std::string& strFrom, const std::string& strTo)
{
    const bool bScheme = strTo.starts_with(kHttpsPrefix) || strTo.starts_with(kHttpPrefix);
    return bScheme && !RequestUrl(strTo).empty() && (!IsSecureUrl(strFrom) || IsSecureUrl(strTo));
}

bool CHttpDownloader::AppendChunk(
    Transfer& transfer, const std::uint8_t* pChunk, std::size_t nChunk)
{
    if (nChunk > static_cast<std::size_t>(INT32_MAX - transfer.nTotal))
        return false;  // the count is a signed 32-bit value: larger bodies are refused
    const auto nNewTotal = static_cast<std::int32_t>(transfer.nTotal + nChunk);
    // Exactly the running total, no spare capacity. glibc grows large blocks in place by
    // remapping, so this stays cheap for a program file.
    auto* pGrown = static_cast<std::uint8_t*>(std::realloc(m_pData.get(), nNewTotal));
    if (pGrown == nullptr)
        return false;  // the old block is still held and freed by the caller's error path
    {
        const std::lock_guard lock(m_mutex);
        (void)m_pData.release();  // realloc has taken it over
        m_pData.reset(pGrown);
    }
    std::memcpy(pGrown + transfer.nTotal, pChunk, nChunk);
    transfer.nTotal = nNewTotal;
    SetByteCount(nNewTotal);
    OnChunkStored(nNewTotal);
    return true;
}

std::uint32_t CHttpDownloader::Download(const std::string& strUrl)
{
    {
        const std::lock_guard lock(m_mutex);
        m_bDone = false;
        m_bCancel = false;
        m_bError = false;
        m_nStatus = 0;
    }
    Transfer transfer;
    transfer.pOwner = this;
    CURLcode result = CURLE_FAILED_INIT;
    long nStatus = 0;
    bool bRefusedRedirect = false;
    std::unique_ptr<CURL, CurlDeleter> pCurl;
    try {
        std::string strRequest = RequestUrl(strUrl);
        if (!strRequest.empty()) {
            InitCurlOnce();
            pCurl.reset(curl_easy_init());
        }
        if (pCurl) {
            CURL* p = pCurl.get();
            curl_easy_setopt(p, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(p, CURLOPT_USERAGENT, kUserAgent);
            curl_easy_setopt(p, CURLOPT_PROTOCOLS_STR, "http,https");
            // Redirects are followed here, one response at a time, so each step can be checked.
            curl_easy_setopt(p, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(p, CURLOPT_PATH_AS_IS, 1L);  // the path goes out unchanged
            curl_easy_setopt(p, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
            curl_easy_setopt(p, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(p, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(p, CURLOPT_NOSIGNAL, 1L);  // runs on worker threads
            curl_easy_setopt(p, CURLOPT_CONNECTTIMEOUT, m_limits.nConnectSeconds);
            curl_easy_setopt(p, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(p, CURLOPT_LOW_SPEED_TIME, m_limits.nStallSeconds);
            curl_easy_setopt(p, CURLOPT_MAXFILESIZE_LARGE,
                static_cast<curl_off_t>(m_limits.nMaxBytes));  // an announced size over the limit
            curl_easy_setopt(p, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkSize));
            curl_easy_setopt(p, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
            curl_easy_setopt(p, CURLOPT_WRITEDATA, &transfer);
            curl_easy_setopt(p, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
            curl_easy_setopt(p, CURLOPT_HEADERDATA, &transfer);
            curl_easy_setopt(p, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(p, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
            curl_easy_setopt(p, CURLOPT_XFERINFODATA, &transfer);
            // One deadline over every step, redirects included.
            const auto deadline = std::chrono::steady_clock::now()
                + std::chrono::milliseconds(m_limits.nDeadlineMs);
            for (int nRedirects = 0;; ++nRedirects) {
                const auto nLeftMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                                         .count();
                if (nLeftMs <= 0) {
                    result = CURLE_OPERATION_TIMEDOUT;
                    break;
                }
                curl_easy_setopt(p, CURLOPT_URL, strRequest.c_str());
                curl_easy_setopt(p, CURLOPT_TIMEOUT_MS, static_cast<long>(nLeftMs));
                transfer.nStatus = 0;
                transfer.bLocation = false;
                result = curl_easy_perform(p);
                curl_easy_getinfo(p, CURLINFO_RESPONSE_CODE, &nStatus);
                char* pszNext = nullptr;
                curl_easy_getinfo(p, CURLINFO_REDIRECT_URL, &pszNext);
                if (result != CURLE_OK || transfer.bCancelled || nStatus < 300 || nStatus >= 400
                    || pszNext == nullptr)
                    break;
                const std::string strNext = RequestUrl(pszNext);
                if (nRedirects == kMaxRedirects || !MayRedirect(strRequest, pszNext)) {
                    bRefusedRedirect = true;
                    break;
                }
                strRequest = strNext;
            }
        }
    } catch (const std::bad_alloc&) {
        transfer.bFailed = true;
    }

    std::uint32_t nResult = 0;
    if (!transfer.bFailed && !transfer.bTooLarge && !bRefusedRedirect
        && (result == CURLE_OK || transfer.bCancelled)) {
        if (!transfer.bStarted)
            FreeData();  // an empty body still replaces an earlier transfer's data
        nResult = static_cast<std::uint32_t>(transfer.nTotal);
    } else {
        // Once the server has answered, a failure loses what was read; before that, an earlier
        // transfer's data stays as it was.
        if (transfer.bStarted || transfer.bFailed || nStatus != 0)
            FreeData();
        SetError(true);
    }
    {
        const std::lock_guard lock(m_mutex);
        m_nStatus = nStatus;
    }
    SetDone(true);  // the last access to this object: an observer may act on the data now
    return nResult;
}

bool CHttpDownloader::IsStopRequested() const
{
    return m_pStop != nullptr && m_pStop->load();
}

long CHttpDownloader::GetStatus() const
{
    const std::lock_guard lock(m_mutex);
    return m_nStatus;
}

void CHttpDownloader::FreeData()
{
    const std::lock_guard lock(m_mutex);
    m_pData.reset();
    m_nBytes = 0;
}

const std::uint8_t* CHttpDownloader::GetData() const
{
    const std::lock_guard lock(m_mutex);
    return m_pData.get();
}

std::int32_t CHttpDownloader::GetByteCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_nBytes;
}

void CHttpDownloader::SetByteCount(std::int32_t nBytes)
{
    const std::lock_guard lock(m_mutex);
    m_nBytes = nBytes;
}

bool CHttpDownloader::IsDone() const
{
    const std::lock_guard lock(m_mutex);
    return m_bDone;
}

void CHttpDownloader::SetDone(bool bDone)
{
    const std::lock_guard lock(m_mutex);
    m_bDone = bDone;
}

bool CHttpDownloader::IsCancelled() const
{
    const std::lock_guard lock(m_mutex);
    return m_bCancel;
}

void CHttpDownloader::SetCancelled(bool bCancel)
{
    const std::lock_guard lock(m_mutex);
    m_bCancel = bCancel;
}

void CHttpDownloader::Cancel()
{
    SetCancelled(true);
}

bool CHttpDownloader::HasError() const
{
    const std::lock_guard lock(m_mutex);
    return m_bError;
}

void CHttpDownloader::SetError(bool bError)
{
    const std::lock_guard lock(m_mutex);
    m_bError = bError;
}
