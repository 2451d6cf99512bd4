// SPDX-License-Identifier: GPL-3.0-or-later

#include "QueuedClicks.h"

#include "WaitLoop.h"
#include "WaitState.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace kalvor {

void CQueuedClicks::Click() {
    if (m_dropping || m_held)
        return;
    if (WaitRunning()) {
        m_held = true;
        CWaitLoop::AfterWaits(m_context, [this] {
            m_held = false;
            Act();
        });
        return;
    }
    Act();
}

void CQueuedClicks::Act() {
    if (m_actionWaits && m_actionWaits()) {
        DropQueued();
        m_action();
    } else {
        m_action();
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
}

} // namespace kalvor
