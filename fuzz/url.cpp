// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for the URL splitter. A URL that splits is joined again from its parts (scheme, host,
// port, path) and must split the same way; the URL handed to the HTTP layer, when there is one,
// splits to the same host and path and is its own request URL; a redirect is never allowed from
// https to http.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "update/HttpDownloader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    // The first byte splits the input into two URLs (for the redirect rule).
    const std::size_t nSplit = nSize > 0 ? pData[0] % (nSize) : 0;
    const std::string strUrl(
        reinterpret_cast<const char*>(pData) + (nSize > 0 ? 1 : 0), nSplit > 0 ? nSplit - 1 : 0);
    const std::string strOther(reinterpret_cast<const char*>(pData) + nSplit, nSize - nSplit);

    std::string strHost;
    std::string strPath;
    int nPort = -7;
    const bool bSplit = CHttpDownloader::ParseUrl(strUrl, strHost, strPath, nPort);
    const bool bSecure = CHttpDownloader::IsSecureUrl(strUrl);
    if (bSplit) {
        const std::string strJoined = std::string(bSecure ? "https://" : "http://") + strHost + ":"
            + std::to_string(nPort) + strPath;
        std::string strHost2;
        std::string strPath2;
        int nPort2 = -7;
        FUZZ_CHECK(CHttpDownloader::ParseUrl(strJoined, strHost2, strPath2, nPort2));
        FUZZ_CHECK(strHost2 == strHost);
        FUZZ_CHECK(strPath2 == strPath);
        FUZZ_CHECK(nPort2 == nPort);
        FUZZ_CHECK(CHttpDownloader::IsSecureUrl(strJoined) == bSecure);
        FUZZ_CHECK(strHost.find_first_of(":/") == std::string::npos);
        FUZZ_CHECK(strPath.empty() || strPath[0] == '/');
    }

    const std::string strRequest = CHttpDownloader::RequestUrl(strUrl);
    if (!strRequest.empty()) {
        FUZZ_CHECK(bSplit && !strHost.empty());
        std::string strHost2;
        std::string strPath2;
        int nPort2 = -7;
        FUZZ_CHECK(CHttpDownloader::ParseUrl(strRequest, strHost2, strPath2, nPort2));
        FUZZ_CHECK(strHost2 == strHost);
        FUZZ_CHECK(strPath2 == (strPath.empty() ? "/" : strPath));
        FUZZ_CHECK(nPort2 > 0 && nPort2 <= 65535);
        FUZZ_CHECK(CHttpDownloader::IsSecureUrl(strRequest) == bSecure);
        FUZZ_CHECK(CHttpDownloader::RequestUrl(strRequest) == strRequest);
    }

    if (CHttpDownloader::MayRedirect(strUrl, strOther)) {
        FUZZ_CHECK(!CHttpDownloader::RequestUrl(strOther).empty());
        FUZZ_CHECK(!bSecure || CHttpDownloader::IsSecureUrl(strOther));
    }
    return 0;
}
