// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "PaceReport.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// Many signs at once. kalvor-cli certifies 1, 10 and 50 simulated signs over UDP (each its own
// simulator and port) and 20 addresses of one simulated bus on a pseudo-terminal (the signs in
// turn), as a real process: its wall time, its CPU time per frame (user and system, from the
// kernel's account of the child) and its peak resident size, each size judged against one sign
// in the same run. Beside it, the operator window: repaints of the main window while its line
// test window runs 50 signs, against the same repaints with no line test running.
namespace kalvor::bench {

struct LineBenchOptions {
    // What kalvor-cli runs on the signs: "certify" (the battery) or "loop" (loopFrames frames
    // each, no delay).
    QString command = QStringLiteral("certify");
    int loopFrames = 600;
    std::vector<int> udpSigns{1, 10, 50};
    int busAddresses = 20;
    int rounds = 3;           // each UDP size this many times, the sizes in turns
    int flatSigns = 10;       // the memory rows: this many signs certified once, then twice
    int windowSigns = 50;     // signs of the window's line test
    double windowSeconds = 8; // each window stretch (line test running, and its baseline)
};

// The rows of kalvor-cli: "udp" (a row per size), "bus", "flat".
QJsonObject RunLineCliSuite(const LineBenchOptions& options);
// The window's rows, in a process of its own: makes its own application object.
QJsonObject RunLineWindow(int& argc, char** argv, const LineBenchOptions& options);

// The Markdown section and the goals of the figures ({"cli": ..., "window": ...}).
QString RenderLineTables(const QJsonObject& lines);
std::vector<Goal> LineGoals(const QJsonObject& lines);

// The options of the part as they travel to its child processes, and read back.
QStringList LineBenchArgs(const LineBenchOptions& options);
// Takes one option of the part ("--line-signs 1,10,50", ...): false when it is none of them or
// its value is wrong (`known` tells which).
bool ApplyLineOption(LineBenchOptions& options, const QString& name, const QString& value,
                     bool& known);

} // namespace kalvor::bench
