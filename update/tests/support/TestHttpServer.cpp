// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestHttpServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One worker thread accepts loopback connections and finishes with each before taking the next,
// looking up the request target in a route table. Tests change that table, read the recorded heads
// and release paused bodies from their own thread, so routes, heads and the stop and resume flags
// share one mutex. The condition variable ends delays and pauses early when a flag changes. Waits
// for incoming data are cut into polls of 20 ms, so a stop is noticed even while no client sends
// anything.
constexpr int kPollMs = 20;

sockaddr_in Loopback(int nPort)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(nPort));
    return addr;
}

// send may take only part of the data, so the loop advances until all n bytes are handed over.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would end the
// test process.
bool SendAll(int nFd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t nSent = ::send(nFd, p, n, MSG_NOSIGNAL);
        if (nSent <= 0)
            return false;
        p += nSent;
        n -= static_cast<std::size_t>(nSent);
    }
    return true;
}

const char* Reason(int nStatus)
{
    switch (nStatus) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

}  // namespace

CTestHttpServer::CTestHttpServer()
{
    m_nListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port; getsockname then overwrites addr with the chosen
    // one.
    sockaddr_in addr = Loopback(0);
    socklen_t nLen = sizeof addr;
    if (m_nListenFd < 0 || ::bind(m_nListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(m_nListenFd, 16) != 0
        || ::getsockname(m_nListenFd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        if (LoopbackNetwork())
            std::perror("test server");  // a machine with loopback: the tests will fail
        if (m_nListenFd >= 0)
            ::close(m_nListenFd);
        m_nListenFd = -1;
        return;  // serves nothing; the tests that need it skip without a loopback network
    }
    m_nPort = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Run(); });
}

// The flag is set under the mutex so that a waiter cannot test it and then miss the notification.
// The listening socket is closed only after the join, because Run still polls it until then.
CTestHttpServer::~CTestHttpServer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_nListenFd >= 0)
        ::close(m_nListenFd);
}

std::string CTestHttpServer::Url(const std::string& strPath) const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
}

// An earlier response for the same path is replaced.
void CTestHttpServer::Serve(const std::string& strPath, TestResponse response)
{
    const std::lock_guard lock(m_mutex);
    m_routes[strPath] = std::move(response);
}

void CTestHttpServer::Resume()
{
    {
        const std::lock_guard lock(m_mutex);
        m_bResumed = true;
    }
    m_cv.notify_all();
}

std::vector<std::string> CTestHttpServer::RequestHeads() const
{
    const std::lock_guard lock(m_mutex);
    return m_vecHeads;
}

int CTestHttpServer::UnusedPort()
{
    const int nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t nLen = sizeof addr;
    ::bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(nFd, reinterpret_cast<sockaddr*>(&addr), &nLen);
    ::close(nFd);  // bound but never listening, and now closed: connections are refused
    return ntohs(addr.sin_port);
}

// wait_for returns the predicate's value, which is true once the server stops, hence the negation.
// With nMs 0 it just reads the stop flag under the lock. The caller must not hold m_mutex.
bool CTestHttpServer::Sleep(int nMs)
{
    std::unique_lock lock(m_mutex);
    return !m_cv.wait_for(lock, std::chrono::milliseconds(nMs), [this] { return m_bStop; });
}

void CTestHttpServer::Run()
{
    for (;;) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_bStop)
                return;
        }
        pollfd pfd{m_nListenFd, POLLIN, 0};
        if (::poll(&pfd, 1, kPollMs) <= 0)
            continue;
        const int nFd = ::accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (nFd < 0)
            continue;
        Answer(nFd);
        ::close(nFd);
    }
}

void CTestHttpServer::Answer(int nFd)
{
    std::string strHead;
    // The head can arrive split over several reads, so bytes collect until the blank line. A
    // client that closes or fails before that gets no answer and leaves no entry in m_vecHeads.
    while (strHead.find("\r\n\r\n") == std::string::npos) {
        pollfd pfd{nFd, POLLIN, 0};
        const int nReady = ::poll(&pfd, 1, kPollMs);
        if (nReady == 0) {
            if (!Sleep(0))
                return;
            continue;
        }
        char buffer[1024];
        const ssize_t nRead = nReady < 0 ? -1 : ::recv(nFd, buffer, sizeof buffer, 0);
        if (nRead <= 0)
            return;
        strHead.append(buffer, static_cast<std::size_t>(nRead));
    }
    strHead.resize(strHead.find("\r\n\r\n"));
    // "GET <target> HTTP/1.1"
    const std::size_t nStart = strHead.find(' ') + 1;
    // For "GET /a?b=1 HTTP/1.1" nStart is 4 and the next blank is at 10, so the target is the 6
    // characters "/a?b=1".
    const std::string strTarget = strHead.substr(nStart, strHead.find(' ', nStart) - nStart);

    // Filled with a copy of the route, so that the delays and sends below run without the mutex
    // and a later Serve cannot change an answer under way.
    TestResponse response;
    {
        const std::lock_guard lock(m_mutex);
        m_vecHeads.push_back(strHead);
        const auto it = m_routes.find(strTarget);
        if (it != m_routes.end()) {
            response = it->second;
        } else {
            response.nStatus = 404;
            response.strBody = "<html><body>404 Not Found</body></html>";
        }
    }
    if (response.nDelayMs > 0 && !Sleep(response.nDelayMs))
        return;

    std::string strResponseHead
        = "HTTP/1.1 " + std::to_string(response.nStatus) + " " + Reason(response.nStatus) + "\r\n";
    // Without a length the client can take only the closing of the connection as the end of the
    // body.
    if (!response.bEndless)
        strResponseHead += "Content-Length: " + std::to_string(response.strBody.size()) + "\r\n";
    if (!response.strLocation.empty())
        strResponseHead += "Location: " + response.strLocation + "\r\n";
    strResponseHead += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    if (!SendAll(nFd, strResponseHead.data(), strResponseHead.size()))
        return;
    if (response.bEndless) {
        // Until the client closes the connection (the send then fails) or the server stops.
        while (!response.strBody.empty()
            && SendAll(nFd, response.strBody.data(), response.strBody.size())) {
            if (response.nPieceGapMs > 0 && !Sleep(response.nPieceGapMs))
                return;
            if (response.nPieceGapMs == 0 && !Sleep(0))
                return;
        }
        return;
    }

    const std::string& strBody = response.strBody;
    // The header has announced the full size, so a smaller nEnd makes the client see a broken
    // transfer. kNever is the largest size_t and leaves the body whole.
    const std::size_t nEnd = std::min(strBody.size(), response.nDropAfter);
    const std::size_t nPiece = response.nPiece > 0 ? response.nPiece : strBody.size();
    std::size_t nSent = 0;
    while (nSent < nEnd) {
        // Equality is enough because the cap below makes a piece end exactly at nPauseAfter. With
        // a 10-byte body, pieces of 4 and a pause after 6, the sends end at 4, 6 and 10.
        if (nSent == response.nPauseAfter) {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_bResumed || m_bStop; });
            if (m_bStop)
                return;
        }
        std::size_t nNext = std::min(nEnd, nSent + nPiece);
        if (nSent < response.nPauseAfter)
            nNext = std::min(nNext, response.nPauseAfter);
        if (!SendAll(nFd, strBody.data() + nSent, nNext - nSent))
            return;
        nSent = nNext;
        if (nSent < nEnd && response.nPieceGapMs > 0 && !Sleep(response.nPieceGapMs))
            return;
    }
}
