// SPDX-License-Identifier: GPL-3.0-or-later

// kalvor-cli stops cleanly: SIGTERM, SIGHUP and SIGINT to every command, certify included,
// leave the summary and a complete report with what was not run skipped; SIGINT ignored at
// start stays ignored; a reader that goes away (EPIPE) stops the run; a second signal ends it
// at once.

#include "CliProcess.h"
#include "DisplaySim.h"
#include "SignHelpers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>

using kalvor::sim::CDisplaySim;
using kalvor::sim::Reply;

namespace {

constexpr std::chrono::seconds kRunLimit{90};

struct Cases {
    QString error; // not well-formed, or counts that do not match
    int tests = 0;
    int skipped = 0;
    int incomplete = 0;
};

Cases ReadCases(const QString& path) {
    Cases c;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("no file")};
    QXmlStreamReader xml(&file);
    int declaredTests = -1;
    int declaredSkipped = -1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("testsuite")) {
            declaredTests = a.value("tests").toInt();
            declaredSkipped = a.value("skipped").toInt();
        } else if (xml.name() == QLatin1String("testcase")) {
            ++c.tests;
        } else if (xml.name() == QLatin1String("skipped")) {
            ++c.skipped;
        } else if (xml.name() == QLatin1String("error") &&
                   a.value("type") == QLatin1String("Incomplete")) {
            ++c.incomplete;
        }
    }
    if (xml.hasError())
        c.error = xml.errorString();
    else if (declaredTests != c.tests || declaredSkipped != c.skipped)
        c.error = QStringLiteral("the counts do not match the cases");
    return c;
}

} // namespace

class TstCliStops : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { m_sign.SetOptions({}); }
    void signalStopsCertifyWithAReport_data();
    void signalStopsCertifyWithAReport();
    void signalStopsEveryCommand_data();
    void signalStopsEveryCommand();
    void sigintIgnoredAtStartStaysIgnored();
    void closedOutputStopsTheRun_data();
    void closedOutputStopsTheRun();
    void secondSignalEndsAtOnce();

private:
    QStringList UdpArgs() const {
        return {"--udp", QStringLiteral("127.0.0.1:%1").arg(m_sign.UdpPort())};
    }
    // Starts kalvor-cli and waits until its standard output holds `marker` `times` times.
    bool StartAndAwait(QProcess& process, const QStringList& args, const QString& marker, int times,
                       QString& out) {
        process.start(QStringLiteral(KALVOR_CLI), args);
        return process.waitForStarted(5000) &&
               TurnLoopUntil(
                   [&] {
                       out += QString::fromUtf8(process.readAllStandardOutput());
                       return out.count(marker) >= times;
                   },
                   std::chrono::seconds(30));
    }

    CDisplaySim m_sign;
    QTemporaryDir m_dir;
};

void TstCliStops::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(m_sign.ListenUdp(0));
}

void TstCliStops::signalStopsCertifyWithAReport_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TstCliStops::signalStopsCertifyWithAReport() {
    QFETCH(int, signal);
    const QString junit = m_dir.filePath(QStringLiteral("certify-%1.xml").arg(signal));
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    QString out;
    QVERIFY(StartAndAwait(process, QStringList{"certify", "--json", "--junit", junit} + UdpArgs(),
                          QStringLiteral("\"event\":\"check\""), 2, out));
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    CliResult r = FinishCli(process, kRunLimit, clock);
    r.out.prepend(out);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0); // the status of the checks it ran: all passed
    QVERIFY2(r.err.contains(QLatin1String("kalvor-cli certify: stopped by a signal")),
             qPrintable(r.err));
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    QCOMPARE(summary.value("event").toString(), QStringLiteral("summary"));
    QVERIFY(summary.value("skipped").toInt() >= 1);

    const Cases cases = ReadCases(junit);
    QVERIFY2(cases.error.isEmpty(), qPrintable(cases.error));
    QCOMPARE(cases.incomplete, 0);
    QCOMPARE(cases.tests, 15);
    QCOMPARE(cases.skipped, summary.value("skipped").toInt());
}

void TstCliStops::signalStopsEveryCommand_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("marker");
    const QString loopFrame = QStringLiteral("Loop : frame to send");
    QTest::newRow("loop, SIGHUP") << QStringList{"loop", "--delay", "100", "--junit-per-frame"}
                                  << int(SIGHUP) << loopFrame;
    QTest::newRow("xor-test, SIGHUP") << QStringList{"xor-test", "--delay", "100"} << int(SIGHUP)
                                      << QStringLiteral("XOR Test : frame to send");
    QTest::newRow("scan, SIGTERM")
        << QStringList{"scan", "--delay", "100"} << int(SIGTERM) << QStringLiteral("frame to send");
    QTest::newRow("loop, SIGINT") << QStringList{"loop", "--delay", "100", "--junit-per-frame"}
                                  << int(SIGINT) << loopFrame;
}

void TstCliStops::signalStopsEveryCommand() {
    QFETCH(QStringList, command);
    QFETCH(int, signal);
    QFETCH(QString, marker);
    const QString junit =
        m_dir.filePath(QStringLiteral("stop-%1.xml").arg(QTest::currentDataTag()));
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    QString out;
    QVERIFY(StartAndAwait(process, command + UdpArgs() + QStringList{"--junit", junit}, marker, 2,
                          out));
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    const CliResult r = FinishCli(process, kRunLimit, clock);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(
        r.err.contains(QStringLiteral("kalvor-cli %1: stopped by a signal").arg(command.first())),
        qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("summary: frames ")), qPrintable(r.err));
    const Cases cases = ReadCases(junit);
    QVERIFY2(cases.error.isEmpty(), qPrintable(cases.error));
    QCOMPARE(cases.incomplete, 0);
    QVERIFY(cases.tests >= 2);
}

void TstCliStops::sigintIgnoredAtStartStaysIgnored() {
    QProcess process;
    process.setChildProcessModifier([] { ::signal(SIGINT, SIG_IGN); }); // a background job
    QElapsedTimer clock;
    clock.start();
    QString out;
    QVERIFY(StartAndAwait(process, QStringList{"loop", "--delay", "100"} + UdpArgs(),
                          QStringLiteral("Loop : frame to send"), 1, out));
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    const bool ended = TurnLoopUntil([&process] { return process.state() == QProcess::NotRunning; },
                                     std::chrono::seconds(1));
    QVERIFY(!ended);
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    const CliResult r = FinishCli(process, kRunLimit, clock);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QLatin1String("stopped by a signal")), qPrintable(r.err));
}

void TstCliStops::closedOutputStopsTheRun_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("loop") << "loop --count 100000 --delay 0";
    QTest::newRow("certify") << "certify --json";
}

void TstCliStops::closedOutputStopsTheRun() {
    QFETCH(QString, command);
    const QString line = QStringLiteral("'%1' %2 --udp 127.0.0.1:%3 | head -1 >/dev/null")
                             .arg(QStringLiteral(KALVOR_CLI), command)
                             .arg(m_sign.UdpPort());
    // The shell waits for both ends of the pipe.
    const CliResult r =
        RunProgram(QStringLiteral("/bin/sh"), {"-c", line}, std::chrono::seconds(30));
    QVERIFY(r.finished);
    QVERIFY2(r.elapsedMs < 2000, qPrintable(QString::number(r.elapsedMs)));
    QVERIFY2(r.err.contains(QLatin1String("stopped: standard output was closed")),
             qPrintable(r.err));
}

void TstCliStops::secondSignalEndsAtOnce() {
    // A silent sign: the first signal waits for the answer's time-out, the second does not.
    m_sign.SetOptions(WithReply(Reply::None));
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    QString out;
    QVERIFY(StartAndAwait(process, QStringList{"loop", "--delay", "0"} + UdpArgs(),
                          QStringLiteral("Loop : frame to send"), 1, out));
    const pid_t pid = pid_t(process.processId());
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QTest::qWait(100);
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QVERIFY(TurnLoopUntil([&process] { return process.state() == QProcess::NotRunning; },
                          std::chrono::seconds(10)));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

QTEST_GUILESS_MAIN(TstCliStops)
#include "tst_cli_stops.moc"
