// SPDX-License-Identifier: GPL-3.0-or-later

// kalvor-cli's limits: a --duration past what a 32-bit millisecond timer holds, a line that
// streams bytes nobody asked for, and the report that stands in while a run has not ended.

#include "CliProcess.h"
#include "DisplaySim.h"
#include "PtyPair.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>

using kalvor::sim::CDisplaySim;

namespace {

// Bound on waiting for each kalvor-cli run to finish after it is stopped or ends.
constexpr std::chrono::seconds kRunLimit{60};

// The test cases of a JUnit file: name -> "passed", "failure:<type>", "error:<type>" or
// "skipped"; with the key "!" when the file is not well-formed XML.
QMap<QString, QString> JUnitCases(const QString& path) {
    // Each testcase start records "passed"; a later failure, error or skipped element overwrites
    // the entry of the testcase most recently opened.
    QMap<QString, QString> cases;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{"!", "no file"}};
    QXmlStreamReader xml(&file);
    QString current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("testcase")) {
            current = xml.attributes().value("name").toString();
            cases.insert(current, "passed");
        } else if (name == QLatin1String("failure") || name == QLatin1String("error")) {
            cases.insert(current, name + u':' + xml.attributes().value("type").toString());
        } else if (name == QLatin1String("skipped")) {
            cases.insert(current, "skipped");
        }
    }
    // On an XML error the cases read so far are kept, and "!" holds the reader's message.
    if (xml.hasError())
        cases.insert("!", xml.errorString());
    return cases;
}

// The last non-empty stdout line parsed as JSON; an empty object when there is no output or that
// line is not a JSON object.
QJsonObject LastJson(const QString& out) {
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QJsonObject{}
                           : QJsonDocument::fromJson(lines.last().toUtf8()).object();
}

} // namespace

class TstCliLimits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void durationPastTheTimerRange_data();
    void durationPastTheTimerRange();
    void unsolicitedBytesFailTheRun_data();
    void unsolicitedBytesFailTheRun();
    void reportSaysIncompleteUntilTheEnd();

private:
    QStringList UdpArgs() const {
        return {"--udp", QStringLiteral("127.0.0.1:%1").arg(m_sign.UdpPort())};
    }

    CDisplaySim m_sign;
    QTemporaryDir m_dir;
};

void TstCliLimits::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(m_sign.ListenUdp(0));
}

void TstCliLimits::durationPastTheTimerRange_data() {
    QTest::addColumn<QString>("duration");
    // 2200000 s is 2.2e9 ms, past 2^31 = 2147483648; 4294968 s is 4294968000 ms, 704 ms past 2^32
    // = 4294967296.
    QTest::newRow("25 days: past 2^31 ms") << "2200000";
    QTest::newRow("49.7 days: 2^32 ms and a little") << "4294968";
    QTest::newRow("a year") << "31536000";
}

void TstCliLimits::durationPastTheTimerRange() {
    QFETCH(QString, duration);
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(KALVOR_CLI),
                  QStringList{"loop", "--duration", duration, "--delay", "100"} + UdpArgs());
    QVERIFY(process.waitForStarted(5000));
    // Still running after a while: the limit did not wrap to a short one.
    const bool ended = TurnLoopUntil([&process] { return process.state() == QProcess::NotRunning; },
                                     std::chrono::seconds(2));
    QVERIFY2(!ended, qPrintable(QString::fromUtf8(process.readAllStandardError())));
    // SIGTERM is expected to end the run cleanly, with status 0 and a "stopped by a signal"
    // message.
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    const CliResult r = FinishCli(process, kRunLimit, clock);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QLatin1String("stopped by a signal")), qPrintable(r.err));
    // At least two digits of frames, and \1 requires the acknowledged count to equal the frame
    // count.
    QVERIFY2(r.err.contains(QRegularExpression(R"(summary: frames (\d\d+), acknowledged \1, )")),
             qPrintable(r.err));
}

void TstCliLimits::unsolicitedBytesFailTheRun_data() {
    QTest::addColumn<QStringList>("command");
    QTest::newRow("send") << QStringList{"send"};
    // The count of 5 bounds the loop row, which otherwise would not end by itself.
    QTest::newRow("loop") << QStringList{"loop", "--count", "5", "--delay", "50"};
}

void TstCliLimits::unsolicitedBytesFailTheRun() {
    QFETCH(QStringList, command);
    // The far end streams ACKs whatever it is sent: every frame seems acknowledged.
    CPtyPair line;
    // The pair stands in for a serial line: the CLI opens the slave side and the test plays the
    // far end on the master.
    QVERIFY(line.Create());
    QTimer stream;
    // Every 10 ms the far end writes eight 0x06 bytes and then reads away whatever the CLI has
    // written on the line.
    QObject::connect(&stream, &QTimer::timeout, &stream, [&line] {
        line.Write(QByteArray(8, '\x06'));
        char sink[256];
        while (::read(line.Master(), sink, sizeof sink) > 0) {
        }
    });
    stream.start(std::chrono::milliseconds(10));
    const QString junit = m_dir.filePath("unsolicited.xml");

    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(KALVOR_CLI),
                  command + QStringList{"--serial", line.SlavePath(), "--speed", "19200", "--json",
                                        "--junit", junit});
    QVERIFY(process.waitForStarted(5000));
    const CliResult r = FinishCli(process, kRunLimit, clock);
    QVERIFY(r.finished);
    // Status 1 is a failed run, which differs from the usage error 2.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QLatin1String("unsolicited bytes came from the line and were "
                                          "discarded, more than the")),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String(", discarded ")), qPrintable(r.err));

    const QJsonObject summary = LastJson(r.out);
    QCOMPARE(summary.value("event").toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value("exit_status").toInt(), 1);
    // Eight bytes every 10 ms pile up faster than frames go out, so more bytes are discarded than
    // there are frames.
    QVERIFY2(summary.value("discarded_bytes").toDouble() > summary.value("frames").toDouble(),
             qPrintable(r.out));
    QVERIFY(summary.value("reason").toString().contains(QLatin1String("unsolicited")));

    const QMap<QString, QString> cases = JUnitCases(junit);
    QVERIFY2(!cases.contains("!"), qPrintable(cases.value("!")));
    QCOMPARE(cases.value("unsolicited bytes"), QStringLiteral("failure:UnsolicitedBytes"));
}

void TstCliLimits::reportSaysIncompleteUntilTheEnd() {
    const QString junit = m_dir.filePath("ci.xml");
    // Starts a loop that writes a JUnit file and waits until stdout shows the first "Socket :
    // ACK"; it returns false if the process does not start or no ACK appears within 20 s.
    const auto startLoop = [&](QProcess& process) {
        process.start(QStringLiteral(KALVOR_CLI),
                      QStringList{"loop", "--delay", "100", "--junit-per-frame", "--junit", junit} +
                          UdpArgs());
        QString out;
        return process.waitForStarted(5000) &&
               TurnLoopUntil(
                   [&] {
                       out += QString::fromUtf8(process.readAllStandardOutput());
                       return out.contains(QLatin1String("Socket : ACK"));
                   },
                   std::chrono::seconds(20));
    };

    // A run that ends: its own report, every frame passed.
    QProcess first;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(startLoop(first));
    QMap<QString, QString> cases = JUnitCases(junit);
    // While the run is going, the file holds only a "run" case marked as an Incomplete error.
    QCOMPARE(cases, (QMap<QString, QString>{{"run", "error:Incomplete"}}));
    // terminate sends SIGTERM, so the run ends cleanly and writes its per-frame report in place of
    // the placeholder.
    first.terminate();
    QCOMPARE(FinishCli(first, kRunLimit, clock).exitCode, 0);
    cases = JUnitCases(junit);
    QVERIFY(!cases.contains("run") && cases.contains("frame 1"));
    QCOMPARE(cases.value("frame 1"), QStringLiteral("passed"));

    // A run killed outright: the passing report of the run before is not left behind.
    QProcess second;
    clock.restart();
    QVERIFY(startLoop(second));
    // SIGKILL leaves no chance to write at the end, so the placeholder written at the start must
    // already have replaced the earlier passing report.
    second.kill();
    // A killed process's exit status is not checked; only the file it leaves behind matters.
    FinishCli(second, kRunLimit, clock);
    QCOMPARE(JUnitCases(junit), (QMap<QString, QString>{{"run", "error:Incomplete"}}));
}

QTEST_GUILESS_MAIN(TstCliLimits)
#include "tst_cli_limits.moc"
