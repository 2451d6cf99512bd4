// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <vector>

// kalvor-cli as a real process against the display simulator: the pace of `loop --delay 10`
// against an idle 10 ms timer in a process of its own, and the rate of `loop --delay 0` against
// a raw exchange loop (a fresh socket per frame: the 10-byte frame out, the 1-byte answer in),
// each baseline measured in the same run as its row.
namespace kalvor::bench {

// The idle timer alone: a precise 10 ms QTimer (never more than one tick pending) in a process
// that does nothing else. Ticks per second over the length.
QJsonObject RunIdleTimer(std::chrono::seconds length);

// Every kalvor-cli row. benchProgram is this benchmark's own executable, which runs the idle
// timer as a child.
QJsonObject RunCliSuite(std::chrono::seconds length, const QString& benchProgram);

// The Markdown section of the rows.
QString RenderCliTables(const QJsonObject& cli);

struct CliGoal {
    QString what;
    QString measured;
    bool met = false;
};
std::vector<CliGoal> CliGoals(const QJsonObject& cli);

} // namespace kalvor::bench
