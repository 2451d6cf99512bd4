#include "WaitState.h"

namespace kalvor {

namespace {
// Everything runs on the one user-interface thread; the count is per thread so that a
// headless program with worker threads keeps each one's own.
thread_local int t_depth = 0;
thread_local std::chrono::steady_clock::time_point t_outermostSince;
} // namespace

WaitScope::WaitScope() {
    if (t_depth++ == 0)
        t_outermostSince = std::chrono::steady_clock::now();
}

WaitScope::~WaitScope() {
    --t_depth;
}

bool WaitRunning() {
    return t_depth > 0;
}

std::chrono::steady_clock::duration WaitRunningFor() {
    if (t_depth == 0)
        return std::chrono::steady_clock::duration::zero();
    return std::chrono::steady_clock::now() - t_outermostSince;
}

} // namespace kalvor
