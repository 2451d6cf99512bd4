// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "BenchUtil.h"
#include "SimProcess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <vector>

// One stretch of a pace benchmark, run in a process of its own: an idle timer, a loop test
// through the headless form, or a loop test through the operator window. Each returns the
// start of every step (or tick) in ms from the first, so that the suite can pool stretches
// that ran at different times.
namespace kalvor::bench {

struct ChunkOptions {
    QString link = QStringLiteral("udp"); // udp, tcp or pty
    int delayMs = 10;
    double seconds = 2;
    SimAddress sim; // the simulator runs in the parent, which starts the stretches in turn
};

// A QTimer (Qt::PreciseTimer, the Delay as its period) in a process that does nothing else:
// what this machine gives a timer right now. Qt's timer holds at most one pending tick, as the
// run timer does.
QJsonObject RunIdleTimerChunk(const ChunkOptions& options);
// A loop test through CTestRun and the headless form (bench/BenchForm.h).
QJsonObject RunHeadlessChunk(const ChunkOptions& options);
// A loop test through the operator window (CKalvorDlg), shown on the platform the process
// runs on. Creates the QApplication itself.
QJsonObject RunWindowChunk(int& argc, char** argv, const ChunkOptions& options);

// Shared by the stretches: the stamps in ms from the first; the thread's event loop for a while.
QJsonArray OffsetsMs(const std::vector<Clock::time_point>& stamps);
void RunEventLoopFor(std::chrono::milliseconds duration);
std::chrono::milliseconds ChunkLength(const ChunkOptions& options);

} // namespace kalvor::bench
