// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>

// kalvor-cli's start-up: `send --udp` of one frame as a fresh process, its wall time and peak
// memory, against a raw exchange and a process that does nothing, measured in the same run.
namespace kalvor::bench {

// A program run to its end with its output going to files (or nowhere), through bench_launch:
// how it ended, how long it took from fork to exit and what it used (from wait4).
struct SpawnedRun {
    bool started = false;
    bool finished = false; // false: killed at the limit
    int exitStatus = -1;
    double wallMs = 0;
    double cpuUs = 0;      // user and system
    double peakRssKiB = 0; // ru_maxrss
};
SpawnedRun SpawnTimed(const QString& program, const QStringList& args, const QString& outPath,
                      const QString& errPath, std::chrono::milliseconds limit);

// One raw exchange (socket, the 10-byte frame, the 1-byte answer, close) in microseconds; a
// negative value when no answer came.
double RawExchangeUs(quint16 udpPort);

// The start-up rows: `send --udp` `runs` times, `true` and the raw exchange as often.
QJsonObject RunCliStart(const QString& cliProgram, quint16 udpPort, int runs);

} // namespace kalvor::bench
