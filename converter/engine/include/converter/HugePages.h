// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Large pages for the pictures' memory. A photograph's decode takes tens of megabytes in a few
// large blocks (a progressive file's coefficients, the rows), which the allocator maps afresh
// for every picture; with 4 KiB pages the kernel clears and maps them one fault at a time, which
// costs a fifth of a conversion. The C library backs such blocks with transparent huge pages when
// its tunable glibc.malloc.hugetlb is 1, and reads its tunables only when a program starts.

#include <string>

// The GLIBC_TUNABLES value that adds glibc.malloc.hugetlb=1 to pszCurrent (null or empty: none
// set), or an empty text when pszCurrent already says something about it (the user's choice
// stands, and a program started again with the value finds it there).
[[nodiscard]] std::string TunablesWithHugePages(const char* pszCurrent);

// Starts this program again, with the same arguments and the tunable added, unless the
// environment already has it or the program runs with raised privileges (where the C library
// drops tunables). Call it first in main, before any thread or file is opened. Returns only
// when nothing was started again, or starting failed: the program then goes on as it is. In the
// program started again it puts GLIBC_TUNABLES back as the user had it, so that the tunable is
// this program's alone and never reaches the programs it starts.
void StartWithHugePages(char** argv);
