// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The invariant check of the fuzz entries: a broken invariant says which one and aborts, so
// libFuzzer keeps the input as a crash and the replay test fails.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
