// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the tests may serve on and connect to 127.0.0.1 here.

#include <string>

// True when this machine has a working loopback network: a socket on 127.0.0.1 that takes a
// connection. A build machine's sandbox may have none; pWhy then says what failed.
[[nodiscard]] bool LoopbackNetwork(std::string* pWhy = nullptr);

// For GoogleTest tests that need the server: skips the test, with the reason, where there is no
// loopback network.
#define GLARO_SKIP_WITHOUT_LOOPBACK()                                                              \
    do {                                                                                           \
        std::string strLoopbackWhy;                                                                \
        if (!LoopbackNetwork(&strLoopbackWhy))                                                     \
            GTEST_SKIP() << "no loopback network here (" << strLoopbackWhy << ")";                 \
    } while (false)
