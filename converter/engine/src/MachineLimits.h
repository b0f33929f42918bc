// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the machine lets one run use: the processors this process may run on and its control
// group's CPU limit give the default number of workers; the control group's memory limit (or
// the memory the system has available) gives the memory budget the pictures being prepared must
// fit in together.

#include <cstdint>
#include <string>
#include <vector>

// The facts the limits are made of, as the system gives them (read by ReadMachineFacts; a test
// gives its own).
struct MachineFacts {
    unsigned nOnline = 1;  // processors online
    unsigned nAffinity = 0;  // processors this process may run on (sched_getaffinity); 0 unknown
    // The control group's cpu.max and memory.max, own level first, then each level above it
    // (cgroup v2: "max 100000" or "150000 100000"; "max" or a byte count); empty when absent.
    std::vector<std::string> vecCpuMax;
    std::vector<std::string> vecMemoryMax;
    std::string strMemoryCurrent;  // the own level's memory.current; empty when absent
    std::string strMemInfo;  // /proc/meminfo
};

struct MachineLimits {
    unsigned nWorkers = 1;  // the default number of workers, at least 1
    std::uint64_t nMemoryBudget = 0;  // bytes the run's pictures may hold at once; 0 no limit known
};

// The limits of these facts: workers as many as the processors the process may run on (online
// ones when unknown), fewer when the tightest cpu.max quota allows fewer (rounded up); the budget
// is three quarters of what the tightest memory.max leaves beyond memory.current, or of
// MemAvailable when no level has a limit.
[[nodiscard]] MachineLimits LimitsFrom(const MachineFacts& facts);

// The facts of this process now (/proc/self/cgroup, /sys/fs/cgroup, /proc/meminfo).
[[nodiscard]] MachineFacts ReadMachineFacts();
