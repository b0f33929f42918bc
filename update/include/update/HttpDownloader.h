// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One HTTP GET into memory, with progress fields another thread may poll and a cancel request it
// may set. Nothing is written to disk here.

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "update/UpdateConfig.h"
#include "update/VersionManifest.h"

// What else a manifest must meet: it is for strPlatform, and in force at nNow (seconds since
// 1970; 0 reads the clock). See IsManifestInForce.
struct ManifestRules {
    std::string strPlatform = kPlatform;
    std::int64_t nNow = 0;
};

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
    // Redirects followed per transfer; never from https to http.
    static constexpr int kMaxRedirects = 5;

    // What one transfer may take. A body larger than nMaxBytes, or a transfer still running after
    // nDeadlineMs, fails. The stall rule: less than one byte per second for nStallSeconds fails.
    struct Limits {
        std::uint32_t nMaxBytes = INT32_MAX;
        std::uint32_t nDeadlineMs = 10 * 60 * 1000;
        long nConnectSeconds = kConnectTimeoutSeconds;
        long nStallSeconds = kStallTimeoutSeconds;
    };

    CHttpDownloader();
    virtual ~CHttpDownloader();
    CHttpDownloader(const CHttpDownloader&) = delete;
    CHttpDownloader& operator=(const CHttpDownloader&) = delete;

    // The limits of the following transfers.
    void SetLimits(const Limits& limits) { m_limits = limits; }
    [[nodiscard]] const Limits& GetLimits() const { return m_limits; }

    // Runs one complete transfer of strUrl and blocks until it ends. Returns the number of body
    // bytes received and stored (any status: an error page is delivered like a file), or 0 when
    // the transfer failed or the body was empty. Up to kMaxRedirects redirects are followed (their
    // own bodies are dropped); a redirect from https to http, one too many, a body over the limit
    // and the deadline are failures. Clears the done, cancel and error flags first.
    // A failure before the server answered keeps the data of an earlier transfer; a failure while
    // reading the body frees it. HasError() is always set before IsDone() after a failure.
    // A cancelled transfer keeps the bytes stored so far and returns their count, without error;
    // the cancel request is also seen while the server sends nothing.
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
    // True when a response to strFrom may send the client on to strTo: strTo is a URL that is
    // fetched (RequestUrl) with an http or https scheme, and never http after https.
    [[nodiscard]] static bool MayRedirect(const std::string& strFrom, const std::string& strTo);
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
    // The HTTP status of the last response (after redirects); 0 when none arrived.
    [[nodiscard]] long GetStatus() const;
    [[nodiscard]] bool HasError() const;
    void SetError(bool bError);

    // The largest manifest that is read; a longer body fails the check.
    static constexpr std::uint32_t kManifestLimit = 64 * 1024;
    enum class VersionCheck {
        Failed,  // not fetched, not a manifest, or its signature does not verify
        Cancelled,  // Cancel() or the stop flag ended it
        NotNewer,  // a verified manifest naming the own version or an older one
        Newer  // a verified manifest naming a newer version
    };
    // Fetches the manifest at strUrl (at most kManifestLimit bytes, 2xx status) and its detached
    // signature at SignatureUrlOf(strUrl) (exactly 64 bytes), checks that the manifest is a signed
    // message of its own kind (SignedKind::Manifest: its context line first) and the signature
    // over its exact bytes against strPublicKeyHex, reads it (ReadSignedManifest), refuses one
    // that is not in force (IsManifestInForce: expired, for another platform, without the file's
    // SHA-256 and size), fills Manifest() and compares its Version with strOwnVersion as text. The
    // transfers keep the deadline and stall rule of GetLimits(). Manifest() is filled only for
    // NotNewer and Newer; the received data is freed.
    [[nodiscard]] VersionCheck CheckVersion(const std::string& strUrl,
        const std::string& strOwnVersion, const std::string& strPublicKeyHex,
        const ManifestRules& rules = ManifestRules());
    // A flag that stops the following transfers, as Cancel() does, whenever it is true; unlike
    // the cancel request it is not cleared when a transfer begins. Null: none.
    void WatchStopFlag(const std::atomic<bool>* pStop) { m_pStop = pStop; }
    [[nodiscard]] bool IsStopRequested() const;
    [[nodiscard]] const VersionManifest& Manifest() const { return m_manifest; }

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

    [[nodiscard]] bool IsStopping() const;
    bool AppendChunk(Transfer& transfer, const std::uint8_t* pChunk, std::size_t nChunk);

    // Written only by the transfer; grown with realloc to exactly the running total.
    std::unique_ptr<std::uint8_t, FreeDeleter> m_pData;
    std::int32_t m_nBytes = 0;
    bool m_bDone = false;
    bool m_bCancel = false;
    bool m_bError = false;
    long m_nStatus = 0;
    Limits m_limits;
    const std::atomic<bool>* m_pStop = nullptr;  // not owned
    VersionManifest m_manifest;
    mutable std::mutex m_mutex;  // guards m_nBytes, the three flags and reads of m_pData
};
