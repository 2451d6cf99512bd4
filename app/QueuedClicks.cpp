// SPDX-License-Identifier: GPL-3.0-or-later

#include "QueuedClicks.h"

#include "WaitLoop.h"
#include "WaitState.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QInputEvent>
#include <QKeyEvent>
#include <QStyleHints>

#include <algorithm>

namespace kalvor {

namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsPress(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::KeyPress:
        return !static_cast<const QKeyEvent*>(event)->isAutoRepeat();
    default:
        return false;
    }
}

bool IsInput(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return true;
    default:
        return false;
    }
}

} // namespace

void CQueuedClicks::Watch(QAbstractButton* button) {
    if (m_button)
        m_button->removeEventFilter(this);
    m_button = button;
    if (button)
        button->installEventFilter(this);
}

bool CQueuedClicks::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_button && IsInput(event)) {
        const auto stamp = std::int64_t(static_cast<QInputEvent*>(event)->timestamp());
        // Some synthetic events carry no time; they say nothing of the clock.
        if (stamp != 0) {
            const std::int64_t offset = SteadyMs() - stamp;
            m_clockOffset = m_clockOffset ? std::min(*m_clockOffset, offset) : offset;
            if (IsPress(event))
                m_pressAt = stamp;
        }
    }
    return QObject::eventFilter(watched, event);
}

std::optional<std::int64_t> CQueuedClicks::Now() const {
    if (!m_clockOffset)
        return std::nullopt;
    return SteadyMs() - *m_clockOffset;
}

std::int64_t CQueuedClicks::Interval() const {
    return std::max(1, QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void CQueuedClicks::Click() {
    // A click made by a press has the press's time; one without (an accessibility action, a
    // program's click) has the moment it comes in.
    std::optional<std::int64_t> at = m_pressAt ? m_pressAt : Now();
    m_pressAt.reset();
    if (m_dropping || m_held)
        return;
    if (at && m_groupLast && *at >= *m_groupLast - Interval() && *at - *m_groupLast < Interval()) {
        // The second click of a double click (or a later one of a quick burst).
        m_groupLast = std::max(*m_groupLast, *at);
        ++m_droppedDouble;
        return;
    }
    if (WaitRunning()) {
        m_held = true;
        CWaitLoop::AfterWaits(m_context, [this, at] {
            m_held = false;
            Act(at);
        });
        return;
    }
    Act(at);
}

void CQueuedClicks::Act(std::optional<std::int64_t> at) {
    // The group of this click ends when its action takes effect: at the click, or later when
    // the click was held back by a wait.
    const auto tookEffect = [this, at] {
        const std::optional<std::int64_t> now = Now();
        if (at && now)
            m_groupLast = std::max(*at, *now);
        else
            m_groupLast = at ? at : now;
    };
    if (m_actionWaits && m_actionWaits()) {
        DropQueued();
        tookEffect();
        m_action();
    } else {
        m_action();
        tookEffect();
        DropQueued();
    }
}

void CQueuedClicks::DropQueued() {
    // What was queued with the click comes in now; clicks among it are dropped. Timers and
    // sockets wait: no test step starts in here.
    m_dropping = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers |
                                        QEventLoop::X11ExcludeTimers,
                                    int(kQueuedInputDrain.count()));
    m_dropping = false;
    m_pressAt.reset();
}

} // namespace kalvor
