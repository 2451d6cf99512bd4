// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Who else has the simulator's pseudo-terminal: the process on the far side of the line.
namespace kalvor::sim {

// Whether a process has the terminal open through a descriptor other than `ownFd` and
// `alsoOwnFd` of this process, or holds an flock() on it. Processes of other users cannot be
// seen; they cannot open the pty either (it belongs to the user who made it). Blocking: it
// reads /proc/locks (which waits for the kernel's grace period, up to tens of milliseconds)
// and walks /proc; never call it on the thread that answers frames.
bool PtyOpenElsewhere(int ownFd, int alsoOwnFd = -1);

// The terminal's exclusive mode given back when the peer that took it is gone, checked on a
// thread of its own so that the thread answering frames never waits for /proc. The check
// works on a descriptor of its own (a duplicate of the terminal's), so the caller may close
// the terminal while it runs.
class CGonePeerCheck {
public:
    CGonePeerCheck() = default;
    ~CGonePeerCheck();
    CGonePeerCheck(const CGonePeerCheck&) = delete;
    CGonePeerCheck& operator=(const CGonePeerCheck&) = delete;

    // Starts a check of the terminal behind slaveFd, unless the last one is still running:
    // when nobody else has the terminal open, its exclusive mode is cleared.
    void Start(int slaveFd);
    // Whether a check is running now.
    bool Running() const { return m_thread.joinable() && !m_done->load(); }
    // Waits for the check in progress, if any.
    void Wait();
    // What tells whether anybody else has the terminal open (PtyOpenElsewhere by default).
    using Probe = std::function<bool(int ownFd, int alsoOwnFd)>;
    void SetProbe(Probe probe) { m_probe = std::move(probe); }

private:
    Probe m_probe = [](int ownFd, int alsoOwnFd) {
        return PtyOpenElsewhere(ownFd, alsoOwnFd);
    };
    std::thread m_thread;
    // Shared with the thread, which sets it as its last act.
    std::shared_ptr<std::atomic<bool>> m_done = std::make_shared<std::atomic<bool>>(true);
};

} // namespace kalvor::sim
