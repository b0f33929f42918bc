#pragma once
// One HTTP GET into memory, with progress fields another thread may poll and a cancel request it
// may set. Nothing is written to disk here.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "update/VersionManifest.h"

class CHttpDownloader {
public:
    // The text servers see as the client's user agent.
    static constexpr const char* kUserAgent = "fenmoru Vision Check";
    // The body is stored in steps of at most this many bytes; the cancel request is looked at
    // after each step.
    static constexpr std::size_t kChunkSize = 1024;
    // Time-outs so that a dead server cannot hold the caller forever: connecting, and a transfer
    // that moves less than one byte per second for this long.
    static constexpr long kConnectTimeoutSeconds = 15;
    static constexpr long kStallTimeoutSeconds = 30;
    static constexpr std::uint32_t kRequestFlags
        = 0xA4000000;  // reload | existing connect | no cache write

    CHttpDownloader();
    virtual ~CHttpDownloader();
    CHttpDownloader(const CHttpDownloader&) = delete;
    CHttpDownloader& operator=(const CHttpDownloader&) = delete;

    // Runs one complete transfer of strUrl and blocks until it ends. Returns the number of body
    // bytes received and stored (any status: an error page is delivered like a file), or 0 when
    // the transfer failed or the body was empty. Clears the done, cancel and error flags first.
    // A failure before the server answered keeps the data of an earlier transfer; a failure while
    // reading the body frees it. HasError() is always set before IsDone() after a failure.
    // A cancelled transfer keeps the bytes stored so far and returns their count, without error.
    std::uint32_t Download(const std::string& strUrl);

    // Splits a URL into host, path and port. The scheme "https://" or "http://" (case-sensitive,
    // and only with something after it) is removed; a URL without one is read as host first.
    // Port: the digits after a ':' that ends the host (80 when there is no ':', 0 for no digits,
    // meaning the scheme's default); path: from the first '/' after host and port to the end,
    // query included, empty for the server's root. False when the host is longer than 255 bytes,
    // the path longer than 1023 or the port text longer than 11: such URLs are not fetched.
    static bool ParseUrl(
        const std::string& strUrl, std::string& strHost, std::string& strPath, int& nPort);
    // True when strUrl is fetched over TLS (it begins with "https://" and has more after it).
    [[nodiscard]] static bool IsSecureUrl(const std::string& strUrl);
    // The URL handed to the HTTP layer, built from ParseUrl's parts as scheme://host:port/path
    // with the scheme's default port (80, or 443 over TLS) for port 0. Empty when the URL is not
    // fetched: ParseUrl refused it, the host is empty or holds anything but letters, digits, '-',
    // '.' and '_', the port lies outside 0..65535, or the path holds a control character.
    [[nodiscard]] static std::string RequestUrl(const std::string& strUrl);

    // Frees the received data, if any, and sets the byte count to 0.
    void FreeData();
    // The received bytes (not terminated), null when there are none. Read them only after
    // IsDone() is true when another thread runs the transfer. The downloader keeps ownership.
    [[nodiscard]] const std::uint8_t* GetData() const;

    [[nodiscard]] std::int32_t GetByteCount() const;
    void SetByteCount(std::int32_t nBytes);
    [[nodiscard]] bool IsDone() const;
    void SetDone(bool bDone);
    [[nodiscard]] bool IsCancelled() const;
    void SetCancelled(bool bCancel);
    void Cancel();  // asks a running transfer to stop after the chunk it is storing
    [[nodiscard]] bool HasError() const;
    void SetError(bool bError);

    // Fetches the manifest at strUrl, fills Manifest(), frees the received data and compares the
    // manifest's Version with strOwnVersion as text: 1 when the manifest names a newer version,
    // 0 when it is the same or the fetch failed (or the body was empty; the fields then stay
    // empty), -1 when it is older.
    [[nodiscard]] int CheckVersion(const std::string& strUrl, const std::string& strOwnVersion);
    [[nodiscard]] const VersionManifest& Manifest() const { return m_manifest; }
    [[nodiscard]] std::uint32_t RequestFlags() const { return m_dwRequestFlags; }

protected:
    // Called on the transfer's thread after each step of at most kChunkSize bytes has been stored
    // and its running total published; the default does nothing.
    virtual void OnChunkStored(std::int32_t nTotal);

private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    struct Transfer;
    friend struct Transfer;

    bool AppendChunk(Transfer& transfer, const std::uint8_t* pChunk, std::size_t nChunk);

    // Written only by the transfer; grown with realloc to exactly the running total.
    std::unique_ptr<std::uint8_t, FreeDeleter> m_pData;
    // What every request asks for: fetch from the server, reuse a connection, store nothing in a
    // cache. The HTTP layer keeps no cache and sends no cache headers, so this only records it.
    const std::uint32_t m_dwRequestFlags = kRequestFlags;
    std::int32_t m_nBytes = 0;
    bool m_bDone = false;
    bool m_bCancel = false;
    bool m_bError = false;
    VersionManifest m_manifest;
    mutable std::mutex m_mutex;  // guards m_nBytes, the three flags and reads of m_pData
};
