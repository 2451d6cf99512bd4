#include "WaitState.h"

namespace kalvor {

namespace {
// Everything runs on the one user-interface thread; the count is per thread so that a
// headless program with worker threads keeps each one's own.
thread_local int t_depth = 0;
} // namespace

WaitScope::WaitScope() {
    ++t_depth;
}

WaitScope::~WaitScope() {
    --t_depth;
}

bool WaitRunning() {
    return t_depth > 0;
}

} // namespace kalvor
