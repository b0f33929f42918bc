// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include <gtest/gtest.h>

#include "update/HttpDownloader.h"

namespace {

// Each row holds two separate expectations, because a URL may parse and still be refused: port
// 70000 has bFits true and an empty strRequest. When bFits is false, the host, path and port
// columns are only fillers that the test doesn't compare.
struct UrlCase {
    const char* pszName;
    std::string strUrl;
    std::string strHost;
    std::string strPath;
    int nPort;
    bool bFits;  // ParseUrl's result
    std::string strRequest;  // what is fetched; empty = refused
};

// googletest finds this overload by argument lookup and prints the row's name in messages instead
// of dumping the struct.
void PrintTo(const UrlCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ParseUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlTest, SplitsAndBuildsTheRequest)
{
    const UrlCase& c = GetParam();
    // The three outputs start with values that no row expects, so a result that ParseUrl forgets
    // to write shows up as a mismatch.
    std::string strHost = "stale";
    std::string strPath = "stale";
    int nPort = -7;
    EXPECT_EQ(CHttpDownloader::ParseUrl(c.strUrl, strHost, strPath, nPort), c.bFits);
    // After a refusal the outputs are not compared, so the test promises callers nothing about
    // what they hold then.
    if (c.bFits) {
        EXPECT_EQ(strHost, c.strHost);
        EXPECT_EQ(strPath, c.strPath);
        EXPECT_EQ(nPort, c.nPort);
    }
    // This runs for refused rows too: a URL that does not fit must also give an empty request.
    EXPECT_EQ(CHttpDownloader::RequestUrl(c.strUrl), c.strRequest);
}

// 255 characters is the longest host accepted; the HostTooLong row adds one more 'h'. Both
// constants must stay above the table, which copies them while it is being initialised.
const std::string kHost255(255, 'h');
// The leading slash counts towards the limit: 1 + 1022 = 1023 characters pass, and one more 'p' is
// refused.
const std::string kPath1023 = "/" + std::string(1022, 'p');

const UrlCase kUrlCases[] = {
    {"PlainHttp", "http://example.com/a/b.txt", "example.com", "/a/b.txt", 80, true,
        "http://example.com:80/a/b.txt"},
    {"NoSchemeMeansHostFirst", "example.com/version.txt", "example.com", "/version.txt", 80, true,
        "http://example.com:80/version.txt"},
    {"PortAfterHost", "http://example.com:8080/x", "example.com", "/x", 8080, true,
        "http://example.com:8080/x"},
    {"ColonThenSlashIsDefaultPort", "http://example.com:/x", "example.com", "/x", 0, true,
        "http://example.com:80/x"},
    {"NothingAfterHostIsRoot", "http://example.com", "example.com", "", 80, true,
        "http://example.com:80/"},
    {"QueryKeptUnchanged", "http://example.com/v.txt?a=1&b=../2", "example.com",
        "/v.txt?a=1&b=../2", 80, true, "http://example.com:80/v.txt?a=1&b=../2"},
    {"DotSegmentsSentAsTheyStand", "http://example.com/a/../b", "example.com", "/a/../b", 80, true,
        "http://example.com:80/a/../b"},
    {"CapitalSchemeIsAHost", "HTTP://example.com/x", "HTTP", "//example.com/x", 0, true,
        "http://HTTP:80//example.com/x"},
    {"HttpsAloneIsNoScheme", "https://", "https", "//", 0, true, "http://https:80//"},
    {"HttpAloneIsNoScheme", "http://", "http", "//", 0, true, "http://http:80//"},
    {"HttpsUsesTlsOn443", "https://example.com/x", "example.com", "/x", 80, true,
        "https://example.com:443/x"},
    {"HttpsWithPort", "https://example.com:8443/x", "example.com", "/x", 8443, true,
        "https://example.com:8443/x"},
    {"HttpsColonThenSlash", "https://example.com:/x", "example.com", "/x", 0, true,
        "https://example.com:443/x"},
    {"HttpsExplicitPort80StaysTls", "https://example.com:80/x", "example.com", "/x", 80, true,
        "https://example.com:80/x"},
    {"PortReadByLeadingDigits", "http://example.com:12ab/x", "example.com", "/x", 12, true,
        "http://example.com:12/x"},
    {"PortWithoutDigitsAndNoPath", "http://example.com:abc", "example.com", "", 0, true,
        "http://example.com:80/"},
    {"LongestHost", "http://" + kHost255 + "/x", kHost255, "/x", 80, true,
        "http://" + kHost255 + ":80/x"},
    {"HostTooLong", "http://" + kHost255 + "h/x", "", "", 0, false, ""},
    {"LongestPath", "http://example.com" + kPath1023, "example.com", kPath1023, 80, true,
        "http://example.com:80" + kPath1023},
    {"PathTooLong", "http://example.com" + kPath1023 + "p", "", "", 0, false, ""},
    {"LongestPortText", "http://example.com:00000008080/x", "example.com", "/x", 8080, true,
        "http://example.com:8080/x"},
    {"PortTextTooLong", "http://example.com:000000008080/x", "", "", 0, false, ""},
    {"HugePortSaturatesAndIsRefused", "http://example.com:99999999999/x", "example.com", "/x",
        2147483647, true, ""},
    {"PortOutOfRange", "http://example.com:70000/x", "example.com", "/x", 70000, true, ""},
    {"NegativePort", "http://example.com:-1/x", "example.com", "/x", -1, true, ""},
    {"UserPartIsNotAHost", "http://user@evil.example/x", "user@evil.example", "/x", 80, true, ""},
    {"EmptyHost", "http:///path", "", "/path", 80, true, ""},
    {"BlankInPath", "http://example.com/a b", "example.com", "/a b", 80, true, ""},
    {"LineBreakInPath", "http://example.com/a\r\nX-Injected: 1", "example.com",
        "/a\r\nX-Injected: 1", 80, true, ""},
};

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, ParseUrlTest, testing::ValuesIn(kUrlCases),
    [](const testing::TestParamInfo<UrlCase>& tpi) { return std::string(tpi.param.pszName); });

}  // namespace
