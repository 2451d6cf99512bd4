// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// A time limit given on the command line (--duration), kept on the steady clock. Qt's timers
// count in a 32-bit number of milliseconds (24.8 days); the deadline is re-armed in pieces of
// at most kDeadlineStep, so a limit of a year ends after a year, neither sooner nor never.
namespace kalvor::cli {

inline constexpr std::chrono::milliseconds kDeadlineStep{std::chrono::hours(1)};

class CRunDeadline : public QObject {
    Q_OBJECT
public:
    explicit CRunDeadline(QObject* parent = nullptr);

    // From now; a second Start moves the deadline.
    void Start(std::chrono::duration<double> limit);
    void Stop();
    bool IsActive() const { return m_timer.isActive(); }
    // Time left until the deadline (zero once it has passed).
    std::chrono::steady_clock::duration Left() const;

signals:
    void expired();

private:
    void Arm();

    QTimer m_timer;
    std::chrono::steady_clock::time_point m_deadline{};
};

} // namespace kalvor::cli
