// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

// kalvor-cli (or another of the programs) as a child process, waited for with the test's event
// loop turning, so that a display simulator living in the test keeps answering meanwhile.
struct CliResult {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
    qint64 elapsedMs = 0;

    QStringList OutLines() const { return out.split(u'\n', Qt::SkipEmptyParts); }
    QStringList ErrLines() const { return err.split(u'\n', Qt::SkipEmptyParts); }
};

// Runs the event loop until done() or the limit; true when done() came first.
inline bool TurnLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(limit.count()))
            return false;
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(10), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

inline CliResult FinishCli(QProcess& process, std::chrono::milliseconds limit,
                           const QElapsedTimer& clock) {
    CliResult result;
    result.finished =
        TurnLoopUntil([&process] { return process.state() == QProcess::NotRunning; }, limit);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(3000);
    }
    result.elapsedMs = clock.elapsed();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out += QString::fromUtf8(process.readAllStandardOutput());
    result.err += QString::fromUtf8(process.readAllStandardError());
    return result;
}

inline CliResult
RunProgram(const QString& program, const QStringList& args,
           std::chrono::milliseconds limit = std::chrono::seconds(30),
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForStarted(5000))
        return {};
    return FinishCli(process, limit, clock);
}
