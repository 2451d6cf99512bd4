// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>

// The one question that handlers ask before they start: is a wait running? A wait is any
// nested loop the thread sits in while a handler is unfinished: a link waiting for the sign,
// the pause before a port reopens, a box waiting for the operator. A timer step that comes due
// then is let go, so steps never overlap.
namespace kalvor {

class WaitScope {
public:
    WaitScope();
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
};

bool WaitRunning();
// How long the outermost running wait has lasted; zero when none runs.
std::chrono::steady_clock::duration WaitRunningFor();

// Called on this thread each time its last running wait has ended (the waits keep what was
// held back for that moment).
void SetAfterLastWait(void (*hook)());

} // namespace kalvor
