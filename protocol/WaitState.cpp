// SPDX-License-Identifier: GPL-3.0-or-later

#include "WaitState.h"

namespace kalvor {

namespace {
// Everything runs on the one user-interface thread; the count is per thread so that a
// headless program with worker threads keeps each one's own.
thread_local int t_depth = 0;
thread_local void (*t_afterLastWait)() = nullptr;
thread_local std::chrono::steady_clock::time_point t_outermostSince;
} // namespace

WaitScope::WaitScope() {
    if (t_depth++ == 0)
        t_outermostSince = std::chrono::steady_clock::now();
}

WaitScope::~WaitScope() {
    if (--t_depth == 0 && t_afterLastWait)
        t_afterLastWait();
}

bool WaitRunning() {
    return t_depth > 0;
}

void SetAfterLastWait(void (*hook)()) {
    t_afterLastWait = hook;
}

std::chrono::steady_clock::duration WaitRunningFor() {
    if (t_depth == 0)
        return std::chrono::steady_clock::duration::zero();
    return std::chrono::steady_clock::now() - t_outermostSince;
}

} // namespace kalvor
