// SPDX-License-Identifier: GPL-3.0-or-later

// kalvor_bench: runs every benchmark, each part in a process of its own (so that each memory
// figure is that part's alone), prints one table and writes it to results.md, with the figures
// in results.json beside it.
//
//   kalvor_bench [--out DIR] [--pace-seconds N] [--pace-turns N] [--long-steps N]
//                [--log-entries N] [--naive-seconds S] [--display on|off]
//                [--only PART,PART...]   (frames, link, cli, pace, longrun, log-ours, log-naive,
//                                         lines, signbook)
//                [--line-command certify|loop] [--line-signs 1,10,50] [--line-bus N]
//                [--line-rounds N] [--line-flat-signs N] [--line-window-signs N]
//                [--line-seconds S] [--line-frames N]
//   kalvor_bench --child frames|link|cli|idle-timer|longrun|log-ours|log-naive|lines|signbook
//                [same options]
//   kalvor_bench --child lines-window [same options] [--platform offscreen|xcb]
//   kalvor_bench --child idle|headless|window --delay MS --chunk-seconds S [--link L]
//                [--sim-udp P --sim-tcp P --sim-pty PATH] [--platform offscreen|xcb]
//
// The window rows of the pace and of the lines run on X too when $DISPLAY is set
// (scripts/bench.sh starts Xvfb when it is installed); --display off leaves them out.
// With --only, the parts not run keep their figures from the results.json already in --out.
#include "BenchUtil.h"
#include "CliBench.h"
#include "LineBench.h"
#include "LogBench.h"
#include "PaceChunk.h"
#include "PaceSuite.h"
#include "Report.h"
#include "RunBench.h"
#include "SignBookBench.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <cstdio>
#include <exception>
#include <memory>

using namespace kalvor::bench;

namespace {

struct Options {
    QString out = QStringLiteral(".");
    QString child;
    int paceSeconds = 10;
    int paceTurns = 5;
    int longSteps = 100'000;
    long logEntries = 10'000'000;
    double naiveSeconds = 60;
    QString display = QStringLiteral("on");
    QStringList only; // the parts to run; all when empty
    // One stretch of the pace suite (PaceChunk.h).
    ChunkOptions chunk;
    QString platform = QStringLiteral("offscreen");
    LineBenchOptions lines; // many signs at once
};

bool ParseOptions(const QStringList& args, Options& o) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (i + 1 >= args.size())
            return false;
        const QString v = args.at(++i);
        bool ok = true;
        if (a == QLatin1String("--out"))
            o.out = v;
        else if (a == QLatin1String("--child"))
            o.child = v;
        else if (a == QLatin1String("--pace-seconds"))
            o.paceSeconds = v.toInt(&ok);
        else if (a == QLatin1String("--pace-turns"))
            o.paceTurns = v.toInt(&ok);
        else if (a == QLatin1String("--display"))
            o.display = v;
        else if (a == QLatin1String("--only"))
            o.only = v.split(u',', Qt::SkipEmptyParts);
        else if (a == QLatin1String("--delay"))
            o.chunk.delayMs = v.toInt(&ok);
        else if (a == QLatin1String("--chunk-seconds"))
            o.chunk.seconds = v.toDouble(&ok);
        else if (a == QLatin1String("--link"))
            o.chunk.link = v;
        else if (a == QLatin1String("--sim-udp"))
            o.chunk.sim.udpPort = quint16(v.toUInt(&ok));
        else if (a == QLatin1String("--sim-tcp"))
            o.chunk.sim.tcpPort = quint16(v.toUInt(&ok));
        else if (a == QLatin1String("--sim-pty"))
            o.chunk.sim.ptyPath = v;
        else if (a == QLatin1String("--platform"))
            o.platform = v;
        else if (a == QLatin1String("--long-steps"))
            o.longSteps = v.toInt(&ok);
        else if (a == QLatin1String("--log-entries"))
            o.logEntries = v.toLong(&ok);
        else if (a == QLatin1String("--naive-seconds"))
            o.naiveSeconds = v.toDouble(&ok);
        else if (bool known = false; !(ok = ApplyLineOption(o.lines, a, v, known)) && !known)
            return false;
        if (!ok)
            return false;
    }
    return o.paceSeconds > 0 && o.paceTurns > 0 && o.longSteps > 0 && o.logEntries >= 1000 &&
           o.naiveSeconds > 0 && o.chunk.delayMs > 0 && o.chunk.seconds > 0 &&
           (o.display == QLatin1String("on") || o.display == QLatin1String("off")) &&
           (o.platform == QLatin1String("offscreen") || o.platform == QLatin1String("xcb"));
}

QStringList ChildArgs(const Options& o, const QString& part) {
    return QStringList{QStringLiteral("--child"),         part,
                       QStringLiteral("--pace-seconds"),  QString::number(o.paceSeconds),
                       QStringLiteral("--long-steps"),    QString::number(o.longSteps),
                       QStringLiteral("--log-entries"),   QString::number(o.logEntries),
                       QStringLiteral("--naive-seconds"), QString::number(o.naiveSeconds)} +
           LineBenchArgs(o.lines);
}

int RunChild(const Options& o) {
    QJsonObject result;
    try {
        if (o.child == QLatin1String("frames")) {
            result = RunFrames();
        } else if (o.child == QLatin1String("link")) {
            result = RunLinkSuite();
        } else if (o.child == QLatin1String("cli")) {
            result = RunCliSuite(std::chrono::seconds(o.paceSeconds),
                                 QCoreApplication::applicationFilePath());
        } else if (o.child == QLatin1String("idle-timer")) {
            result = RunIdleTimer(std::chrono::seconds(o.paceSeconds));
        } else if (o.child == QLatin1String("idle")) {
            result = RunIdleTimerChunk(o.chunk);
        } else if (o.child == QLatin1String("headless")) {
            result = RunHeadlessChunk(o.chunk);
        } else if (o.child == QLatin1String("lines")) {
            result = RunLineCliSuite(o.lines);
        } else if (o.child == QLatin1String("signbook")) {
            result = RunSignBook();
        } else if (o.child == QLatin1String("longrun")) {
            result = RunLongRun(o.longSteps);
        } else if (o.child == QLatin1String("log-ours") || o.child == QLatin1String("log-naive")) {
            const bool naive = o.child == QLatin1String("log-naive");
            LogLimits limits;
            limits.entries = o.logEntries;
            limits.totalLimitS = naive ? o.naiveSeconds : 1e9;
            limits.entryLimitMs = naive ? limits.entryLimitMs : 1e9;
            result = RunLog(naive, limits);
        } else {
            std::fprintf(stderr, "kalvor_bench: unknown part %s\n", qPrintable(o.child));
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kalvor_bench: %s: %s\n", qPrintable(o.child), e.what());
        return 1;
    }
    const QByteArray json = QJsonDocument(result).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, std::size_t(json.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}

// Runs one part in a child process; its progress goes straight to our stderr.
QJsonObject RunPart(const Options& o, const QString& part, QJsonObject& timings,
                    const QStringList& extra = {}) {
    const Clock::time_point start = Clock::now();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), ChildArgs(o, part) + extra);
    child.waitForFinished(-1);
    timings.insert(part, Seconds(Clock::now() - start));
    const QByteArray out = child.readAllStandardOutput().trimmed();
    const QJsonDocument doc = QJsonDocument::fromJson(out.split('\n').last());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !doc.isObject()) {
        Progress("part %s failed (exit %d)", qPrintable(part), child.exitCode());
        return QJsonObject{{"error", QStringLiteral("part failed, exit %1").arg(child.exitCode())}};
    }
    return doc.object();
}

// The operator window's stretch of the pace suite, or its rows of many signs: it makes its
// own application object.
int RunWindowChild(int& argc, char** argv, const Options& o) {
    QJsonObject result;
    try {
        result = o.child == QLatin1String("lines-window") ? RunLineWindow(argc, argv, o.lines)
                                                          : RunWindowChunk(argc, argv, o.chunk);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kalvor_bench: %s: %s\n", qPrintable(o.child), e.what());
        return 1;
    }
    const QByteArray json = QJsonDocument(result).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, std::size_t(json.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}

// Many signs: kalvor-cli's rows, then the window's on each platform, each in a process of
// its own.
QJsonObject RunLines(const Options& o, QJsonObject& timings) {
    const Clock::time_point start = Clock::now();
    QJsonObject lines{{"cli", RunPart(o, QStringLiteral("lines"), timings)}};
    QStringList platforms{QStringLiteral("offscreen")};
    if (o.display == QLatin1String("on") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        platforms << QStringLiteral("xcb");
    QJsonArray window;
    for (const QString& platform : platforms) {
        QJsonObject row = RunPart(o, QStringLiteral("lines-window"), timings,
                                  {QStringLiteral("--platform"), platform});
        if (platform == QLatin1String("xcb"))
            row.insert("platform",
                       qEnvironmentVariable("KALVOR_BENCH_DISPLAY", QStringLiteral("xcb")));
        window.append(row);
    }
    lines.insert("window", window);
    timings.remove(QStringLiteral("lines-window"));
    timings.insert(QStringLiteral("lines"), Seconds(Clock::now() - start));
    return lines;
}

// The figures of an earlier run in the directory, for the parts this run leaves out.
QJsonObject EarlierResults(const QDir& dir) {
    QFile file(dir.filePath(QStringLiteral("results.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    {
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        if (!ParseOptions(args, o)) {
            std::fprintf(stderr,
                         "usage: kalvor_bench [--out DIR] [--pace-seconds N] [--pace-turns N] "
                         "[--long-steps N] [--log-entries N] [--naive-seconds S] "
                         "[--display on|off] [--only PART,...]\n");
            return 2;
        }
    }
    qputenv("QT_QPA_PLATFORM", o.platform.toLatin1());
    if (o.child == QLatin1String("window") || o.child == QLatin1String("lines-window"))
        return RunWindowChild(argc, argv, o);
    if (o.child.startsWith(QLatin1String("log-"))) {
        QApplication app(argc, argv);
        return RunChild(o);
    }
    QCoreApplication app(argc, argv);
    if (!o.child.isEmpty())
        return RunChild(o);

    const Clock::time_point start = Clock::now();
    QJsonObject timings;
    QJsonObject results;
    const auto wanted = [&o](const char* part) {
        return o.only.isEmpty() || o.only.contains(QLatin1String(part));
    };
    for (const char* part : {"frames", "link", "cli", "signbook"})
        if (wanted(part))
            results.insert(QLatin1String(part), RunPart(o, QLatin1String(part), timings));
    if (wanted("pace")) {
        const Clock::time_point paceStart = Clock::now();
        PaceSuiteOptions pace;
        pace.secondsPerRow = o.paceSeconds;
        pace.rounds = o.paceTurns;
        pace.onDisplay =
            o.display == QLatin1String("on") && !qEnvironmentVariableIsEmpty("DISPLAY");
        pace.displayName = qEnvironmentVariable(
            "KALVOR_BENCH_DISPLAY", QStringLiteral("xcb on ") + qEnvironmentVariable("DISPLAY"));
        try {
            results.insert("pace", RunPaceSuite(pace));
        } catch (const std::exception& e) {
            Progress("pace failed: %s", e.what());
            results.insert("pace", QJsonObject{{"error", QString::fromStdString(e.what())}});
        }
        timings.insert("pace", Seconds(Clock::now() - paceStart));
    }
    for (const char* part : {"longrun", "log-ours", "log-naive"})
        if (wanted(part))
            results.insert(QLatin1String(part), RunPart(o, QLatin1String(part), timings));
    if (wanted("lines"))
        results.insert("lines", RunLines(o, timings));
    QJsonObject machine = MachineInfo();
    if (wanted("lines")) {
        QJsonObject lines = results.value("lines").toObject();
        lines.insert("date", machine.value("date"));
        results.insert("lines", lines);
    }
    if (!o.only.isEmpty()) {
        // The parts left out keep their figures, and the table its machine and date; the
        // parts run now say when they ran.
        const QJsonObject earlier = EarlierResults(QDir(o.out));
        if (earlier.contains("machine"))
            machine = earlier.value("machine").toObject();
        const QJsonObject earlierSeconds = earlier.value("seconds").toObject();
        for (const char* part : {"frames", "link", "cli", "pace", "longrun", "log-ours",
                                 "log-naive", "lines", "signbook"}) {
            const QLatin1String key(part);
            if (wanted(part) || !earlier.contains(key))
                continue;
            results.insert(key, earlier.value(key));
            timings.insert(key, earlierSeconds.value(key));
        }
    }
    results.insert("machine", machine);
    results.insert("settings", QJsonObject{{"pace_seconds", o.paceSeconds},
                                           {"pace_turns", o.paceTurns},
                                           {"long_steps", o.longSteps},
                                           {"log_entries", double(o.logEntries)},
                                           {"naive_seconds", o.naiveSeconds},
                                           {"lines", LineBenchArgs(o.lines).join(u' ')}});
    double total = Seconds(Clock::now() - start);
    if (!o.only.isEmpty()) { // the parts of this run and those kept from the earlier one
        total = 0;
        for (auto it = timings.constBegin(); it != timings.constEnd(); ++it)
            total += it.value().toDouble();
    }
    timings.insert("total", total);
    results.insert("seconds", timings);

    const QString table = RenderTable(results);
    results.insert("goals", GoalsJson(results));
    std::fputs(qPrintable(table), stdout);
    std::fflush(stdout);
    if (!WriteResults(QDir(o.out), table, results)) {
        std::fprintf(stderr, "kalvor_bench: cannot write results to %s\n", qPrintable(o.out));
        return 1;
    }
    Progress("results written to %s", qPrintable(QDir(o.out).absolutePath()));
    return 0;
}
