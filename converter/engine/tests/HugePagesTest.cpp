// SPDX-License-Identifier: GPL-3.0-or-later
// The allocator's tunable for huge pages, added to what the environment holds.

#include "converter/HugePages.h"

#include <gtest/gtest.h>

namespace {

// The tunable is added after any others; a value the user set for it, or its bare name, stands.
TEST(HugePagesTest, TunableIsAddedUnlessNamed)
{
    struct Case {
        const char* pszCurrent;
        const char* pszExpected;
    };
    const Case kCases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", ""},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", ""},
        {"glibc.malloc.hugetlb", ""},
        // a longer name that starts with it is another tunable
        {"glibc.malloc.hugetlbx=0", "glibc.malloc.hugetlbx=0:glibc.malloc.hugetlb=1"},
        {"x.glibc.malloc.hugetlb=0", "x.glibc.malloc.hugetlb=0:glibc.malloc.hugetlb=1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszCurrent != nullptr ? c.pszCurrent : "(none)");
        EXPECT_EQ(TunablesWithHugePages(c.pszCurrent), c.pszExpected);
    }
}

}  // namespace
