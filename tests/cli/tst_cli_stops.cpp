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

// Runs kalvor-cli as a child process against a simulated sign, then interrupts it and checks how
// it ends. initTestCase opens the sign on UDP, TCP and a pty once, and every test shares that sign
// and one temporary directory. Each test starts the program on one link through StartAndAwait and
// waits until its output shows the run is under way. It then sends a signal with kill, or closes
// the reading end of a pipe, and collects the exit code, standard error and output with FinishCli
// or RunProgram. For certify, the JSON summary on standard output is read, and any JUnit file is
// checked with ReadCases.
constexpr std::chrono::seconds kRunLimit{90};

// Counts of the elements found in one JUnit file, filled in by ReadCases.
struct Cases {
    QString error; // not well-formed, or counts that do not match
    int tests = 0;
    int skipped = 0;
    int failures = 0;
    int incomplete = 0;
    int stopped = 0; // failures of type Stopped
};

// Counts each testcase, skipped, failure and Incomplete error element anywhere in the file. It
// then compares the testcase, skipped and failure counts with the attributes of the last testsuite
// element read. A parse error takes precedence over a count mismatch.
Cases ReadCases(const QString& path) {
    Cases c;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("no file")};
    QXmlStreamReader xml(&file);
    // The -1 starting values make a file with no testsuite element fail the count check, even when
    // it has no cases.
    int declaredTests = -1;
    int declaredSkipped = -1;
    int declaredFailures = -1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("testsuite")) {
            declaredTests = a.value("tests").toInt();
            declaredSkipped = a.value("skipped").toInt();
            declaredFailures = a.value("failures").toInt();
        } else if (xml.name() == QLatin1String("testcase")) {
            ++c.tests;
        } else if (xml.name() == QLatin1String("skipped")) {
            ++c.skipped;
        } else if (xml.name() == QLatin1String("failure")) {
            ++c.failures;
            // A Stopped failure is also counted in failures, so stopped never exceeds failures.
            c.stopped += a.value("type") == QLatin1String("Stopped") ? 1 : 0;
        } else if (xml.name() == QLatin1String("error") &&
                   a.value("type") == QLatin1String("Incomplete")) {
            ++c.incomplete;
        }
    }
    if (xml.hasError())
        c.error = xml.errorString();
    else if (declaredTests != c.tests || declaredSkipped != c.skipped ||
             declaredFailures != c.failures)
        c.error = QStringLiteral("the counts do not match the cases");
    return c;
}

} // namespace

// The slots run in Qt Test's declared order. m_sign and m_dir live for the whole run, so every
// JUnit and status file of every row stays in one directory.
class TstCliStops : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Each test starts from the sign's default options, so the silent reply set in
    // secondSignalEndsAtOnce reaches no other test.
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
    QStringList UdpArgs() const { return LinkArgs(QStringLiteral("udp")); }
    // Any link other than "tcp" or "pty" falls back to UDP. The ports and pty path are read back
    // from the sign opened in initTestCase.
    QStringList LinkArgs(const QString& link) const {
        if (link == QLatin1String("tcp"))
            return {"--tcp", QStringLiteral("127.0.0.1:%1").arg(m_sign.TcpPort())};
        if (link == QLatin1String("pty"))
            return {"--serial", m_sign.PtyPath(), "--speed", "19200"};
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
    // Port 0 is passed here, and the ports actually used are read back through UdpPort and TcpPort
    // in LinkArgs.
    QVERIFY(m_sign.ListenUdp(0));
    QVERIFY(m_sign.ListenTcp(0));
    QVERIFY2(m_sign.OpenPty(), qPrintable(m_sign.LastError()));
}

void TstCliStops::signalStopsCertifyWithAReport_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("signal");
    QTest::newRow("UDP, SIGTERM") << "udp" << int(SIGTERM);
    QTest::newRow("UDP, SIGINT") << "udp" << int(SIGINT);
    QTest::newRow("TCP, SIGTERM") << "tcp" << int(SIGTERM);
    QTest::newRow("TCP, SIGHUP") << "tcp" << int(SIGHUP);
    QTest::newRow("pty, SIGTERM") << "pty" << int(SIGTERM);
    QTest::newRow("pty, SIGINT") << "pty" << int(SIGINT);
}

// A certification stopped before every check ran has not passed, although every check it ran
// did: the status a stopped sign of a line gets, "stopped" in its summary, and a Stopped failure
// in its JUnit file beside the checks not run.
void TstCliStops::signalStopsCertifyWithAReport() {
    QFETCH(QString, link);
    QFETCH(int, signal);
    const QString junit =
        m_dir.filePath(QStringLiteral("certify-%1.xml").arg(QTest::currentDataTag()));
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    QString out;
    // Waiting for two check events puts the signal in the middle of a certification, after at
    // least one check has run.
    QVERIFY(StartAndAwait(process,
                          QStringList{"certify", "--json", "--junit", junit} + LinkArgs(link),
                          QStringLiteral("\"event\":\"check\""), 2, out));
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    CliResult r = FinishCli(process, kRunLimit, clock);
    // Without the prepend, the events read by StartAndAwait would be missing from r.out.
    r.out.prepend(out);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QLatin1String("kalvor-cli certify: stopped by a signal")),
             qPrintable(r.err));
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    // The summary is expected as the last non-empty line of the JSON event stream.
    const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    QCOMPARE(summary.value("event").toString(), QStringLiteral("summary"));
    // At least one check must be left unrun, because the signal came after only two check events.
    QVERIFY(summary.value("skipped").toInt() >= 1);
    QCOMPARE(summary.value("failed").toInt(), 0);
    QCOMPARE(summary.value("stopped").toBool(), true);
    QCOMPARE(summary.value("exit_status").toInt(), 1);

    const Cases cases = ReadCases(junit);
    QVERIFY2(cases.error.isEmpty(), qPrintable(cases.error));
    QCOMPARE(cases.incomplete, 0);
    // The case count is fixed whatever the moment of the signal, so checks not run still appear as
    // cases, next to the one Stopped failure.
    QCOMPARE(cases.tests, 15 + 1);
    // Every skipped check in the summary must also be a skipped element in the JUnit file.
    QCOMPARE(cases.skipped, summary.value("skipped").toInt());
    QCOMPARE(cases.failures, 1);
    QCOMPARE(cases.stopped, 1);
    QFile file(junit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("Stopped before every check ran"));
}

void TstCliStops::signalStopsEveryCommand_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("marker");
    const QString loopFrame = QStringLiteral("Loop : frame to send");
    // --junit-per-frame makes each frame its own case, which is what the at-least-two-cases check
    // below relies on for loop.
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
    // Unlike certify, which exits with 1, these commands end with status 0 when stopped by a
    // signal.
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(
        r.err.contains(QStringLiteral("kalvor-cli %1: stopped by a signal").arg(command.first())),
        qPrintable(r.err));
    // For these commands the summary is written to standard error, not to standard output.
    QVERIFY2(r.err.contains(QLatin1String("summary: frames ")), qPrintable(r.err));
    const Cases cases = ReadCases(junit);
    QVERIFY2(cases.error.isEmpty(), qPrintable(cases.error));
    QCOMPARE(cases.incomplete, 0);
    QVERIFY(cases.tests >= 2);
}

void TstCliStops::sigintIgnoredAtStartStaysIgnored() {
    QProcess process;
    // The modifier runs in the child before exec. An ignored disposition survives exec, so
    // kalvor-cli starts with SIGINT already ignored.
    process.setChildProcessModifier([] { ::signal(SIGINT, SIG_IGN); }); // a background job
    QElapsedTimer clock;
    clock.start();
    QString out;
    QVERIFY(StartAndAwait(process, QStringList{"loop", "--delay", "100"} + UdpArgs(),
                          QStringLiteral("Loop : frame to send"), 1, out));
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    // Within one second the process must still be running, showing that SIGINT was not re-enabled.
    const bool ended = TurnLoopUntil([&process] { return process.state() == QProcess::NotRunning; },
                                     std::chrono::seconds(1));
    QVERIFY(!ended);
    // SIGTERM still takes the normal stopping path, with status 0 and the usual message.
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    const CliResult r = FinishCli(process, kRunLimit, clock);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QLatin1String("stopped by a signal")), qPrintable(r.err));
}

void TstCliStops::closedOutputStopsTheRun_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("status"); // -1: not looked at
    // With no delay, loop writes output fast enough to hit the closed pipe at once. Its exit
    // status is not compared.
    QTest::newRow("loop") << "loop --count 100000 --delay 0"
                          << "udp" << -1;
    // A certification cut short has not passed.
    QTest::newRow("certify, UDP") << "certify --json"
                                  << "udp" << 1;
    QTest::newRow("certify, TCP") << "certify --json"
                                  << "tcp" << 1;
    QTest::newRow("certify, pty") << "certify --json"
                                  << "pty" << 1;
}

void TstCliStops::closedOutputStopsTheRun() {
    QFETCH(QString, command);
    QFETCH(QString, link);
    QFETCH(int, status);
    const QString statusFile =
        m_dir.filePath(QStringLiteral("status-%1").arg(QTest::currentDataTag()));
    // The shell waits for both ends of the pipe; kalvor-cli's own status goes to a file.
    const QString line =
        QStringLiteral("{ '%1' %2 %3; echo $? >'%4'; } | head -1 >/dev/null")
            .arg(QStringLiteral(KALVOR_CLI), command, LinkArgs(link).join(u' '), statusFile);
    const CliResult r =
        RunProgram(QStringLiteral("/bin/sh"), {"-c", line}, std::chrono::seconds(30));
    QVERIFY(r.finished);
    // The 30 s limit only guards against a hang. The run must actually end within 2 s of the pipe
    // closing.
    QVERIFY2(r.elapsedMs < 2000, qPrintable(QString::number(r.elapsedMs)));
    QVERIFY2(r.err.contains(QLatin1String("stopped: standard output was closed")),
             qPrintable(r.err));
    QFile file(statusFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A status of -1 skips this comparison.
    if (status >= 0)
        QCOMPARE(file.readAll().trimmed().toInt(), status);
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
    // The pause lets the first SIGTERM be taken on its own. Two standard signals of the same kind
    // sent close together can merge into one pending signal.
    QTest::qWait(100);
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QVERIFY(TurnLoopUntil([&process] { return process.state() == QProcess::NotRunning; },
                          std::chrono::seconds(10)));
    // CrashExit means the process was ended by a signal rather than by a normal exit, unlike the
    // first-signal tests above.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

QTEST_GUILESS_MAIN(TstCliStops)
#include "tst_cli_stops.moc"
