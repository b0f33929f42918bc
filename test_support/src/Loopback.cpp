// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_support/Loopback.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool LoopbackNetwork(std::string* pWhy)
{
    static const std::string s_strWhy = [] {
        const int nListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int nClient = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so bind picks a free one and getsockname writes it back into addr for
        // connect.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof addr;
        std::string strWhy;
        if (nListen < 0 || nClient < 0)
            strWhy = std::string("socket: ") + std::strerror(errno);
        else if (::bind(nListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            strWhy = std::string("bind to 127.0.0.1: ") + std::strerror(errno);
        else if (::listen(nListen, 1) != 0
            || ::getsockname(nListen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0)
            strWhy = std::string("listen: ") + std::strerror(errno);
        else if (::connect(nClient, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            strWhy = std::string("connect to 127.0.0.1: ") + std::strerror(errno);
        if (nListen >= 0)
            ::close(nListen);
        if (nClient >= 0)
            ::close(nClient);
        return strWhy;
    }();
    if (pWhy != nullptr)
        *pWhy = s_strWhy;
    return s_strWhy.empty();
}
