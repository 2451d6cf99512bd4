// SPDX-License-Identifier: GPL-3.0-or-later

#include "WaitState.h"

namespace kalvor {

namespace {
// Everything runs on the one user-interface thread; the count is per thread so that a
// headless program with worker threads keeps each one's own.
thread_local int t_depth = 0;
thread_local void (*t_afterLastWait)() = nullptr;
} // namespace

WaitScope::WaitScope() {
    ++t_depth;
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

} // namespace kalvor
