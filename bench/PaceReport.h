// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QJsonObject>
#include <QString>

#include <vector>

// The pace suite's part of the report: its tables and its goals.
namespace kalvor::bench {

struct Goal {
    QString what;
    QString measured;
    bool met = false;
};

// The row of the pace suite for kind ("window", "headless", "idle"), platform, link and Delay.
QJsonObject PaceRow(const QJsonObject& pace, const QString& kind, const QString& platform,
                    const QString& link, int delayMs);
// Pace beside the idle timer, where a window step's time goes, what the thread does between
// steps and where the lost ticks went.
QString RenderPaceTables(const QJsonObject& pace);
std::vector<Goal> PaceGoals(const QJsonObject& pace);

} // namespace kalvor::bench
