// SPDX-License-Identifier: GPL-3.0-or-later

#include "WaitLoop.h"

#include "WaitState.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

namespace kalvor {

namespace {

// A call held back until no wait runs; the QPointer turns null when its context is destroyed, and
// the call is then dropped without running.
struct AfterWait {
    QPointer<QObject> context;
    std::function<void()> f;
};
// Held calls of every context, in the order they were given; the vector is not locked, so it
// serves calls made on one thread.
std::vector<AfterWait> g_afterWaits;

// Queues the call on its context's event loop. WaitRunning is checked again when the call runs,
// and the call is held once more if a new wait has begun since it was posted.
void PostAfterWaits(AfterWait call) {
    QObject* context = call.context.data();
    if (!context)
        return;
    QMetaObject::invokeMethod(
        context,
        [call = std::move(call)]() mutable {
            // A later wait of the same handler may have begun meanwhile.
            if (WaitRunning())
                g_afterWaits.push_back(std::move(call));
            else
                call.f();
        },
        Qt::QueuedConnection);
}

// The outermost wait (a link's, a pause, a box) has ended: what waited for that goes on.
void PostHeldCalls() {
    // Swapping empties the shared list before anything is posted, so calls held from now on go
    // into a fresh list rather than into the one being walked.
    std::vector<AfterWait> due;
    due.swap(g_afterWaits);
    for (AfterWait& call : due)
        PostAfterWaits(std::move(call));
}
} // namespace

void CWaitLoop::AfterWaits(QObject* context, std::function<void()> f) {
    // Makes sure the hook that posts held calls is the one run when the outermost wait ends; it is
    // set again on each call.
    SetAfterLastWait(&PostHeldCalls);
    AfterWait call{context, std::move(f)};
    if (WaitRunning())
        g_afterWaits.push_back(std::move(call));
    else
        PostAfterWaits(std::move(call));
}

bool CWaitLoop::Run(const std::function<bool()>& ready, QDeadlineTimer deadline) {
    // Both flags are reset on each run, so WasCancelled and the result speak only of this wait.
    m_cancelled = false;
    m_satisfied = ready();
    if (m_satisfied)
        return true;
    // The condition is false and no time is left: fail without starting a nested loop.
    if (deadline.hasExpired())
        return false;

    QEventLoop loop;
    QTimer expiry;
    expiry.setSingleShot(true);
    // A precise single-shot timer ends the loop close to the deadline; a negative remaining time
    // is raised to 0, which quits the loop at its first pass.
    expiry.setTimerType(Qt::PreciseTimer);
    QObject::connect(&expiry, &QTimer::timeout, &loop, [&loop] { loop.quit(); });
    if (!deadline.isForever())
        expiry.start(std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())));

    // These let Wake and Cancel reach this wait; they are cleared right after exec, so later Wake
    // or Cancel calls do nothing.
    m_loop = &loop;
    m_ready = &ready;
    {
        const WaitScope waiting;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    m_loop = nullptr;
    m_ready = nullptr;
    // A condition that came true just as the deadline fell still counts.
    if (!m_satisfied && !m_cancelled)
        m_satisfied = ready();
    return m_satisfied;
}

void CWaitLoop::Wake() {
    // Quits only when the condition holds; a false check leaves the wait running until its
    // deadline.
    if (m_loop && m_ready && (*m_ready)()) {
        m_satisfied = true;
        m_loop->quit();
    }
}

void CWaitLoop::Cancel() {
    if (m_loop) {
        m_cancelled = true;
        m_loop->quit();
    }
}

void PauseKeepingPainted(std::chrono::milliseconds duration) {
    CWaitLoop wait;
    // The condition is never true and nothing outside can reach this local loop, so the pause
    // always runs to its deadline.
    wait.Run([] { return false; }, QDeadlineTimer(duration, Qt::PreciseTimer));
}

} // namespace kalvor
