// SPDX-License-Identifier: GPL-3.0-or-later

#include "RunDeadline.h"

#include <algorithm>

namespace kalvor::cli {

using std::chrono::steady_clock;

CRunDeadline::CRunDeadline(QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (Left() > steady_clock::duration::zero())
            Arm(); // a piece of a long limit: the next one
        else
            emit expired();
    });
}

void CRunDeadline::Start(std::chrono::duration<double> limit) {
    m_deadline = steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(limit);
    Arm();
}

void CRunDeadline::Stop() {
    m_timer.stop();
}

steady_clock::duration CRunDeadline::Left() const {
    return std::max(m_deadline - steady_clock::now(), steady_clock::duration::zero());
}

void CRunDeadline::Arm() {
    // Rounded up: the timer never fires before the deadline, so one more piece is never empty.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(Left());
    m_timer.start(std::clamp(left, std::chrono::milliseconds(0), kDeadlineStep));
}

} // namespace kalvor::cli
