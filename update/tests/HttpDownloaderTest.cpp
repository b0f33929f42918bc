/*
 * Runs CHttpDownloader against a local test server whose answers are scripted per path through
 * TestResponse, and checks what the caller can observe afterwards: return value, status, stored
 * bytes and the done, error and cancel states. Tables of cases drive the tests for whole bodies,
 * limits and failures, while redirects and cancelling have tests of their own. A recording
 * subclass notes the running total after each stored chunk, which shows what happened during a
 * transfer and not only at its end. Together the tests keep three outcomes apart: a failure
 * returns 0 and sets the error, an empty body returns 0 without one, and a cancelled transfer is
 * no error.
 */
#include "update/HttpDownloader.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestHttpServer.h"

namespace {

// Bytes that differ from position to position, so a lost or repeated chunk shows.
std::string Body(std::size_t nSize)
{
    // i * 7 alone repeats every 256 bytes, which would make all 1024-byte chunks equal. i / 251
    // grows by 4 or 5 from one chunk to the next and so shifts neighbouring chunks apart.
    std::string strBody(nSize, '\0');
    for (std::size_t i = 0; i < nSize; ++i)
        strBody[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return strBody;
}

// Builds the string from pointer and count, so zero bytes inside a body survive. No data gives an
// empty string, so a test that must tell the two apart checks GetData itself.
std::string Received(const CHttpDownloader& downloader)
{
    const std::uint8_t* pData = downloader.GetData();
    if (pData == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(pData), downloader.GetByteCount());
}

// Records the running total after every stored chunk; can ask for a stop at a given chunk.
class CRecordingDownloader : public CHttpDownloader {
public:
    std::vector<std::int32_t> m_vecTotals;
    std::size_t m_nCancelAtChunk = 0;  // 1-based; 0 = never

protected:
    void OnChunkStored(std::int32_t nTotal) override
    {
        m_vecTotals.push_back(nTotal);
        EXPECT_EQ(GetByteCount(), nTotal);  // published before the hook
        // The total was pushed just above, so the size is at least 1 here and the default of 0
        // never matches.
        if (m_vecTotals.size() == m_nCancelAtChunk)
            Cancel();
    }
};

struct BodyCase {
    const char* pszName;
    TestResponse response;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const BodyCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class DownloadBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(DownloadBodyTest, DeliversTheWholeBodyInChunksOfAtMost1024Bytes)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    const TestResponse& response = GetParam().response;
    CTestHttpServer server;
    server.Serve("/file.bin?v=2", response);
    CRecordingDownloader downloader;

    const std::uint32_t nResult = downloader.Download(server.Url("/file.bin?v=2"));

    // The return value is the body's size whatever the status: the 404 and 500 cases expect their
    // page as data and no error.
    EXPECT_EQ(nResult, response.strBody.size());
    EXPECT_EQ(downloader.GetByteCount(), static_cast<std::int32_t>(response.strBody.size()));
    EXPECT_EQ(Received(downloader), response.strBody);
    EXPECT_TRUE(downloader.IsDone());
    EXPECT_FALSE(downloader.HasError());
    // Starting from 0, every total must grow by 1 to 1024 bytes and the last must equal the body
    // size. So no chunk may be empty, oversized or left unreported.
    std::int32_t nPrevious = 0;
    for (const std::int32_t nTotal : downloader.m_vecTotals) {
        EXPECT_GT(nTotal, nPrevious);
        EXPECT_LE(nTotal - nPrevious, 1024);
        nPrevious = nTotal;
    }
    EXPECT_EQ(nPrevious, static_cast<std::int32_t>(response.strBody.size()));
}

// The defaults of 0 for nPiece and nGapMs are what the cases without special timing use; the slow
// case asks for pieces of 700 bytes with a gap of 5 ms.
TestResponse Response(int nStatus, std::string strBody, std::size_t nPiece = 0, int nGapMs = 0)
{
    TestResponse response;
    response.nStatus = nStatus;
    response.strBody = std::move(strBody);
    response.nPiece = nPiece;
    response.nPieceGapMs = nGapMs;
    return response;
}

// The sizes probe the chunk border: 1024 bytes fill one chunk exactly, 200 * 1024 + 17 is no
// multiple of it, and pieces of 700 bytes do not line up with chunks of 1024.
const BodyCase kBodyCases[] = {
    {"ShortText", Response(200, "Version=001006000\r\n")},
    {"ErrorPageIsData", Response(404, "<html><body>gone</body></html>")},
    {"ServerErrorIsData", Response(500, Body(1500))},
    {"ExactlyOneChunk", Response(200, Body(1024))},
    {"LargeBodyInOneGo", Response(200, Body(200 * 1024 + 17))},
    {"SlowServerInOddPieces", Response(200, Body(5000), 700, 5)},
};

// The names become part of the test names, so GoogleTest needs them unique and without blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadBodyTest, testing::ValuesIn(kBodyCases),
    [](const testing::TestParamInfo<BodyCase>& tpi) { return std::string(tpi.param.pszName); });

TEST(DownloadRequestTest, SendsOneGetWithTheAgentAndNoCacheHeaders)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    CTestHttpServer server;
    server.Serve("/dir/version.txt?x=1", Response(200, "x"));
    CHttpDownloader downloader;
    ASSERT_EQ(downloader.Download(server.Url("/dir/version.txt?x=1")), 1u);

    const std::vector<std::string> vecHeads = server.RequestHeads();
    ASSERT_EQ(vecHeads.size(), 1u);
    const std::string& strHead = vecHeads[0];
    // rfind with position 0 can only match at the start, so this checks the complete request line,
    // query included.
    EXPECT_EQ(strHead.rfind("GET /dir/version.txt?x=1 HTTP/1.1\r\n", 0), 0u) << strHead;
    EXPECT_NE(strHead.find("\r\nUser-Agent: fenmoru Vision Check\r\n"), std::string::npos)
        << strHead;
    EXPECT_EQ(strHead.find("Cache-Control"), std::string::npos) << strHead;
    EXPECT_EQ(strHead.find("Pragma"), std::string::npos) << strHead;
    // Looks for the common prefix of the conditional headers, such as If-Modified-Since, instead
    // of naming each one.
    EXPECT_EQ(strHead.find("If-"), std::string::npos) << strHead;
}

TestResponse Redirect(const std::string& strTo)
{
    TestResponse response = Response(302, "moved");
    response.strLocation = strTo;
    return response;
}

// /r0 to /r5 each point to the next path and /r6 has the final body. Starting at /r1 therefore
// takes five redirects, the most that are followed, and starting at /r0 takes six.
TEST(DownloadRedirectTest, FollowsUpToFiveRedirectsAndDeliversOnlyTheLastBody)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    CTestHttpServer server;
    for (int i = 0; i < 6; ++i)
        server.Serve("/r" + std::to_string(i), Redirect(server.Url("/r" + std::to_string(i + 1))));
    server.Serve("/r6", Response(200, "final body"));
    // This Location has no scheme or host, so it must be resolved against the URL that was
    // requested.
    server.Serve("/relative", Redirect("/r6"));
    server.Serve("/no-location", Response(302, "moved"));
    CHttpDownloader downloader;

    // 10 is the length of "final body"; the "moved" text of the pages on the way must not be
    // counted or kept.
    EXPECT_EQ(downloader.Download(server.Url("/r1")), 10u);  // five redirects
    EXPECT_EQ(Received(downloader), "final body");
    EXPECT_EQ(downloader.GetStatus(), 200);
    EXPECT_EQ(downloader.Download(server.Url("/relative")), 10u);
    EXPECT_EQ(Received(downloader), "final body");
    // Without a Location there is nowhere to go: the page is the body.
    EXPECT_EQ(downloader.Download(server.Url("/no-location")), 5u);
    EXPECT_EQ(downloader.GetStatus(), 302);

    // The same downloader still holds the page from the request before, so the null data below
    // also shows that too many redirects leave nothing old behind.
    EXPECT_EQ(downloader.Download(server.Url("/r0")), 0u);  // six redirects
    EXPECT_TRUE(downloader.HasError());
    EXPECT_EQ(downloader.GetData(), nullptr);
}

// MayRedirect is static and is asked directly, with no request sent. A change from http to https
// is allowed and the reverse is not, even on the same host; another scheme or a URL with a blank
// in its host is refused as well.
TEST(DownloadRedirectTest, NeverFromHttpsToHttp)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    EXPECT_TRUE(CHttpDownloader::MayRedirect("http://a/x", "http://b/y"));
    EXPECT_TRUE(CHttpDownloader::MayRedirect("http://a/x", "https://b/y"));
    EXPECT_TRUE(CHttpDownloader::MayRedirect("https://a/x", "https://b/y"));
    EXPECT_FALSE(CHttpDownloader::MayRedirect("https://a/x", "http://a/x"));
    EXPECT_FALSE(CHttpDownloader::MayRedirect("http://a/x", "ftp://a/x"));
    EXPECT_FALSE(CHttpDownloader::MayRedirect("http://a/x", "http://a b/x"));
}

// Limits small enough that every case ends within seconds.
CHttpDownloader::Limits ShortLimits(std::uint32_t nMaxBytes, std::uint32_t nDeadlineMs)
{
    CHttpDownloader::Limits limits;
    limits.nMaxBytes = nMaxBytes;
    limits.nDeadlineMs = nDeadlineMs;
    limits.nConnectSeconds = 5;
    limits.nStallSeconds = 30;  // longer than the deadline: the deadline is what ends them
    return limits;
}

struct LimitCase {
    const char* pszName;
    TestResponse response;
};

void PrintTo(const LimitCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

// Has no end of its own, so only a limit of the downloader or a cancel can finish the transfer.
TestResponse Endless()
{
    TestResponse response = Response(200, std::string(4096, 'x'));
    response.bEndless = true;
    return response;
}

// One byte every 50 ms makes about 30 bytes in the 1500 ms deadline. That is far below the byte
// limit, and the steady trickle is no stall, so the overall deadline has to end it.
TestResponse Dripping()
{
    TestResponse response = Endless();
    response.strBody = "x";
    response.nPieceGapMs = 50;
    return response;
}

// The answer would come after 60 s, later than the deadline and the stall limit, so neither a
// status nor a byte arrives during the test.
TestResponse Silent()
{
    TestResponse response = Response(200, "late");
    response.nDelayMs = 60000;
    return response;
}

TestResponse TooLong()
{
    return Response(200, std::string(70000, 'y'));  // announced, and over the limit
}

class DownloadLimitTest : public testing::TestWithParam<LimitCase> {};

// Every hostile body ends as a failure within the deadline, holding no more than the limit.
TEST_P(DownloadLimitTest, EndsAsFailureWithinTheLimitAndTheDeadline)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    CTestHttpServer server;
    server.Serve("/body", GetParam().response);
    CRecordingDownloader downloader;
    downloader.SetLimits(ShortLimits(65536, 1500));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(downloader.Download(server.Url("/body")), 0u);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(downloader.HasError());
    EXPECT_TRUE(downloader.IsDone());
    EXPECT_EQ(downloader.GetData(), nullptr);
    // Checks every intermediate total, because a downloader that stored too much and then dropped
    // it would still pass the checks on the final state.
    for (const std::int32_t nTotal : downloader.m_vecTotals)
        EXPECT_LE(nTotal, 65536);
    EXPECT_LT(elapsed, std::chrono::seconds(15));  // generous: the deadline is 1.5 s
}

const LimitCase kLimitCases[] = {
    {"EndlessBody", Endless()},
    {"DrippingBody", Dripping()},
    {"SilentServer", Silent()},
    {"AnnouncedTooLong", TooLong()},
};

INSTANTIATE_TEST_SUITE_P(Cases, DownloadLimitTest, testing::ValuesIn(kLimitCases),
    [](const testing::TestParamInfo<LimitCase>& tpi) { return std::string(tpi.param.pszName); });

// The limit is inclusive: with 64 allowed, 64 bytes arrive whole and 65 are a failure, not a body
// cut to 64. The limits are set once and must hold for the second download too.
TEST(DownloadLimitTest, ABodyOfExactlyTheLimitIsWhole)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    CTestHttpServer server;
    server.Serve("/sig", Response(200, Body(64)));
    server.Serve("/long", Response(200, Body(65)));
    CHttpDownloader downloader;
    downloader.SetLimits(ShortLimits(64, 5000));
    EXPECT_EQ(downloader.Download(server.Url("/sig")), 64u);
    EXPECT_EQ(Received(downloader), Body(64));
    EXPECT_EQ(downloader.Download(server.Url("/long")), 0u);
    EXPECT_TRUE(downloader.HasError());
}

// A cancel request or the stop flag ends a transfer while the server sends nothing at all.
TEST(DownloadCancelTest, CancelAndStopFlagEndASilentOrDrippingTransfer)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    // Runs four combinations: both ways to stop, each against a server that sends nothing and one
    // that sends a byte now and then.
    for (const bool bUseFlag : {false, true}) {
        for (const TestResponse& response : {Silent(), Dripping()}) {
            CTestHttpServer server;
            server.Serve("/body", response);
            CHttpDownloader downloader;  // default limits: minutes
            std::atomic<bool> bStop{false};
            downloader.WatchStopFlag(&bStop);
            // The wait lets the transfer start first. Download forgets a cancel made before it, so
            // without the wait Cancel could come too early and the transfer would run on.
            std::thread stopper([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (bUseFlag)
                    bStop = true;
                else
                    downloader.Cancel();
            });
            const auto start = std::chrono::steady_clock::now();
            (void)downloader.Download(server.Url("/body"));
            const auto elapsed = std::chrono::steady_clock::now() - start;
            // The thread uses bStop and downloader by reference, so it must end before they go out
            // of scope; destroying a joinable std::thread would also end the program.
            stopper.join();
            EXPECT_TRUE(downloader.IsDone());
            // A stop that was asked for is not reported as an error; this is how a caller tells it
            // from a failed transfer.
            EXPECT_FALSE(downloader.HasError());
            EXPECT_LT(elapsed, std::chrono::seconds(10)) << bUseFlag;  // not the 60 s answer
        }
    }
}

// Returns 0 just as a failure does, so HasError is what tells them apart. The seven bytes of the
// first download must be gone, not left as if they were the new body.
TEST(DownloadEmptyTest, EmptyBodyEndsCleanlyAndReplacesEarlierData)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    CTestHttpServer server;
    server.Serve("/full", Response(200, "earlier"));
    server.Serve("/empty", Response(200, ""));
    CHttpDownloader downloader;
    ASSERT_EQ(downloader.Download(server.Url("/full")), 7u);

    EXPECT_EQ(downloader.Download(server.Url("/empty")), 0u);
    EXPECT_TRUE(downloader.IsDone());
    EXPECT_FALSE(downloader.HasError());
    EXPECT_EQ(downloader.GetByteCount(), 0);
    EXPECT_EQ(downloader.GetData(), nullptr);
}

// Selects the URL that the test requests; Dropped keeps the server's own and leaves the fault to
// nDropAfter.
enum class Broken { Refused, BadUrl, Dropped };

struct FailureCase {
    const char* pszName;
    Broken broken;  // nobody listens, the URL is not fetched, or the server stops early
    std::size_t nDropAfter;  // Dropped: body bytes sent before the connection closes
    bool bEarlierDataKept;  // a failure before the server answered leaves the earlier data
};

void PrintTo(const FailureCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class DownloadFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(DownloadFailureTest, SetsErrorBeforeDoneAndReturnsZero)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    const FailureCase& c = GetParam();
    CTestHttpServer server;
    // Gives the downloader data from a successful request first, so each case can show whether its
    // failure keeps or discards it.
    server.Serve("/earlier", Response(200, "earlier data"));
    TestResponse broken = Response(200, Body(4000));
    broken.nDropAfter = c.nDropAfter;
    server.Serve("/broken", broken);
    CHttpDownloader downloader;
    ASSERT_EQ(downloader.Download(server.Url("/earlier")), 12u);

    std::string strUrl = server.Url("/broken");
    // The first URL has a port on which nobody listens. The second has a host name of 256
    // characters, longer than DNS allows, so no server can be reached through it.
    if (c.broken == Broken::Refused)
        strUrl = "http://127.0.0.1:" + std::to_string(CTestHttpServer::UnusedPort()) + "/broken";
    else if (c.broken == Broken::BadUrl)
        strUrl = "http://" + std::string(256, 'h') + "/broken";
    EXPECT_EQ(downloader.Download(strUrl), 0u);
    EXPECT_TRUE(downloader.IsDone());
    EXPECT_TRUE(downloader.HasError());
    // The dividing line is whether the server answered. Once an answer has begun, the old body is
    // gone and the partial new one is discarded as well, so a failure never leaves a truncated
    // body to be read.
    if (c.bEarlierDataKept) {
        EXPECT_EQ(Received(downloader), "earlier data");
    } else {
        EXPECT_EQ(downloader.GetData(), nullptr);
        EXPECT_EQ(downloader.GetByteCount(), 0);
    }
}

// The first two cases never get an answer and keep the earlier data. The dropped ones end after 0
// and after 2500 of the 4000 body bytes, so both an unstarted and a half-received body are
// covered.
const FailureCase kFailureCases[] = {
    {"ConnectionRefused", Broken::Refused, TestResponse::kNever, true},
    {"UrlNotFetched", Broken::BadUrl, TestResponse::kNever, true},
    {"DroppedBeforeTheBody", Broken::Dropped, 0, false},
    {"DroppedMidBody", Broken::Dropped, 2500, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, DownloadFailureTest, testing::ValuesIn(kFailureCases),
    [](const testing::TestParamInfo<FailureCase>& tpi) { return std::string(tpi.param.pszName); });

// The cancel request is seen while the server sends nothing: the transfer ends without waiting
// for another chunk and keeps what it stored.
TEST(DownloadCancelTest, CancelFromAnotherThreadEndsWhileWaitingAndKeepsTheBytes)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    const std::string strBody = Body(8000);
    CTestHttpServer server;
    TestResponse response = Response(200, strBody);
    // The server holds back after 3000 of 8000 bytes until Resume, which gives the test a fixed
    // point at which the transfer is surely waiting.
    response.nPauseAfter = 3000;
    server.Serve("/big", response);
    CHttpDownloader downloader;
    std::uint32_t nResult = 0;
    std::thread worker([&] { nResult = downloader.Download(server.Url("/big")); });
    // Reads the count while the worker is still downloading, so GetByteCount has to be usable from
    // another thread during a transfer.
    while (downloader.GetByteCount() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(downloader.IsDone());
    // Cancel has to come before Resume. In the other order the remaining 5000 bytes could arrive
    // first, and the result would no longer be 3000.
    downloader.Cancel();
    server.Resume();
    // nResult is a plain integer written by the worker; joining first makes it valid to read here.
    worker.join();

    EXPECT_EQ(nResult, 3000u);
    EXPECT_TRUE(downloader.IsDone());
    EXPECT_FALSE(downloader.HasError());
    EXPECT_EQ(Received(downloader), strBody.substr(0, nResult));
}

// Cancels from inside the hook, on the second chunk. That chunk stays stored and no third one
// follows, so the result equals the second recorded total.
TEST(DownloadCancelTest, CancelIsSeenAfterTheChunkThatWasBeingStored)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    CTestHttpServer server;
    server.Serve("/big", Response(200, Body(6000)));
    CRecordingDownloader downloader;
    downloader.m_nCancelAtChunk = 2;
    const std::uint32_t nResult = downloader.Download(server.Url("/big"));
    // Must be an ASSERT, since the next line reads element 1. The total is compared with the
    // recorded value and not with 2048, because a chunk may be shorter than 1024 bytes.
    ASSERT_EQ(downloader.m_vecTotals.size(), 2u);
    EXPECT_EQ(nResult, static_cast<std::uint32_t>(downloader.m_vecTotals[1]));
    EXPECT_EQ(Received(downloader), Body(6000).substr(0, nResult));
    EXPECT_FALSE(downloader.HasError());
}

// Download clears an earlier cancel request when it starts, so one downloader can be used again
// after a cancelled transfer. The request does not carry over to the next one.
TEST(DownloadCancelTest, CancelBeforeTheTransferIsForgotten)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    CTestHttpServer server;
    server.Serve("/file", Response(200, Body(3000)));
    CHttpDownloader downloader;
    downloader.Cancel();
    EXPECT_EQ(downloader.Download(server.Url("/file")), 3000u);
    EXPECT_FALSE(downloader.IsCancelled());
    EXPECT_EQ(Received(downloader), Body(3000));
}

TEST(DownloaderStateTest, StartsEmptyAndFreeDataForgetsTheBody)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    CTestHttpServer server;
    server.Serve("/file", Response(200, "abc"));
    CHttpDownloader downloader;
    EXPECT_EQ(downloader.GetData(), nullptr);
    EXPECT_EQ(downloader.GetByteCount(), 0);
    EXPECT_FALSE(downloader.IsDone() || downloader.IsCancelled() || downloader.HasError());
    // The manifest can be read before any version check has run; its fields are then empty
    // strings.
    EXPECT_STREQ(downloader.Manifest().Version, "");
    EXPECT_STREQ(downloader.Manifest().Location, "");

    ASSERT_EQ(downloader.Download(server.Url("/file")), 3u);
    // Releases a body that arrived without error, so pointer and count must both go back to their
    // initial values.
    downloader.FreeData();
    EXPECT_EQ(downloader.GetData(), nullptr);
    EXPECT_EQ(downloader.GetByteCount(), 0);
}

}  // namespace
