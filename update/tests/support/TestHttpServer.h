// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: serves configured paths with fixed statuses and
// bodies, one connection at a time, on its own thread. It can wait before answering, send the body
// slowly, stop in the middle until told to go on, drop the connection mid-body, send a body
// without end, or redirect.

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support/Loopback.h"

struct TestResponse {
    static constexpr std::size_t kNever = static_cast<std::size_t>(-1);
    int nStatus = 200;
    std::string strBody;
    std::size_t nDropAfter
        = kNever;  // close after this many body bytes (the full length is announced)
    std::size_t nPauseAfter = kNever;  // send this many body bytes, then wait for Resume()
    std::size_t nPiece = 0;  // send the body in pieces of this size; 0 = in one go
    int nPieceGapMs = 0;  // pause between pieces
    int nDelayMs = 0;  // pause before answering
    std::string strLocation;  // sent as a Location header when not empty (redirects)
    // The body is sent again and again, with no length announced, until the client goes away.
    bool bEndless = false;
};

class CTestHttpServer {
public:
    // Listens on an ephemeral port at once. Without a loopback network (see LoopbackNetwork) it
    // serves nothing; tests skip before they make one.
    CTestHttpServer();
    ~CTestHttpServer();
    CTestHttpServer(const CTestHttpServer&) = delete;
    CTestHttpServer& operator=(const CTestHttpServer&) = delete;

    [[nodiscard]] int Port() const { return m_nPort; }
    // "http://127.0.0.1:<port>" followed by strPath.
    [[nodiscard]] std::string Url(const std::string& strPath) const;
    // Requests for strPath (query included) get response; unknown paths get a 404 page.
    void Serve(const std::string& strPath, TestResponse response);
    // Lets responses waiting at nPauseAfter go on (also later ones: the pause is then skipped).
    void Resume();
    // The head (request line and header lines) of every request received so far.
    [[nodiscard]] std::vector<std::string> RequestHeads() const;

    // A loopback port that nothing listens on (for refused connections).
    [[nodiscard]] static int UnusedPort();

private:
    void Run();
    void Answer(int nFd);
    bool Sleep(int nMs);  // false when the server is stopping

    int m_nListenFd = -1;
    int m_nPort = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bStop = false;
    bool m_bResumed = false;
    std::map<std::string, TestResponse> m_routes;
    std::vector<std::string> m_vecHeads;
    std::thread m_thread;  // last: starts after everything above exists
};
