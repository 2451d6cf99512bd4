// SPDX-License-Identifier: GPL-3.0-or-later

// kalvor-cli certify as a program against kalvor-display-sim as a program: the exit status a
// script branches on, the table on stdout, the report files.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kStartMs = 5000;
// The whole battery against a local simulator takes a few seconds.
constexpr int kRunMs = 90000;

// Starts the simulator on a free UDP and TCP port; returns "udp port" and "tcp port".
bool StartSim(QProcess& sim, const QStringList& extra, quint16& udp, quint16& tcp) {
    // Port 0 for both links lets the simulator choose free ports; the line it prints next names
    // the ones it chose. The extra options follow, so a row can add something like
    // --ack-bad-checksum.
    sim.start(QStringLiteral(KALVOR_DISPLAY_SIM), QStringList{"--udp", "0", "--tcp", "0"} + extra);
    if (!sim.waitForStarted(kStartMs))
        return false;
    // Loops until one whole line is buffered. Each wait may last up to kStartMs, and any wait that
    // times out ends the start with false.
    while (!sim.canReadLine())
        if (!sim.waitForReadyRead(kStartMs))
            return false;
    const QString line = QString::fromUtf8(sim.readLine());
    // The first line must carry both ports in exactly this form, on 127.0.0.1. Any other first
    // line fails the start, for example an error message.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral(R"(udp=127\.0\.0\.1:(\d+) tcp=127\.0\.0\.1:(\d+))"))
            .match(line);
    if (!m.hasMatch())
        return false;
    // The captures hold digits only, so toUInt reads them whole; the cast keeps the port as
    // printed.
    udp = quint16(m.captured(1).toUInt());
    tcp = quint16(m.captured(2).toUInt());
    // The simulator prints a line per frame: nobody needs them here.
    sim.setStandardOutputFile(QProcess::nullDevice());
    return true;
}

// The outcome of one certify child. exitCode stays -1 when the child did not finish in time or
// ended by a crash, so it never matches an expected 0 to 3.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks on QProcess's own waits instead of turning an event loop. That works here because the
// simulator is a separate process and answers without this test's help.
Run Certify(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(KALVOR_CLI), QStringList{QStringLiteral("certify")} + args);
    Run run;
    // A child that fails to start or outlives kRunMs is killed and waited for briefly. The result
    // then has exitCode -1, empty stdout and "did not finish" as its error text, which the
    // QVERIFY2 messages show.
    if (!process.waitForStarted(kStartMs) || !process.waitForFinished(kRunMs)) {
        process.kill();
        process.waitForFinished(kStartMs);
        run.err = QStringLiteral("did not finish");
        return run;
    }
    // A crash gives -1 rather than whatever exitCode() holds for a crashed process.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TstCertifyExe : public QObject {
    Q_OBJECT
private slots:
    void againstTheSimulator_data();
    void againstTheSimulator();
    void usageErrors_data();
    void usageErrors();
    void nothingListens();
};

// Both rows run the same battery and differ in one simulator option. That option turns the
// wrong-checksum row from PASS to FAIL and the exit status from 0 to 1.
void TstCertifyExe::againstTheSimulator_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("row");
    // The row is a whole table line: the verdict, padding spaces, then the check's title.
    QTest::newRow("conforming") << QStringList{} << 0 << "PASS    wrong checksum refused";
    QTest::newRow("acknowledges a wrong checksum")
        << QStringList{"--ack-bad-checksum"} << 1 << "FAIL    wrong checksum refused";
}

void TstCertifyExe::againstTheSimulator() {
    QFETCH(QStringList, simArgs);
    QFETCH(int, exitCode);
    QFETCH(QString, row);
    QProcess sim;
    quint16 udp = 0;
    quint16 tcp = 0;
    QVERIFY(StartSim(sim, simArgs, udp, tcp));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString junit = dir.filePath(QStringLiteral("out.xml"));
    const QString report = dir.filePath(QStringLiteral("out.html"));

    // Certify runs while the simulator is alive. Both report files go to the temporary directory,
    // which is removed with it at the end of the test.
    const Run run = Certify(
        {"--udp", QStringLiteral("127.0.0.1:%1").arg(udp), "--junit", junit, "--report", report});
    // The simulator is stopped before any check, since a failing QVERIFY returns at once.
    sim.kill();
    sim.waitForFinished(kStartMs);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    // 17 lines are 1 header line, 15 check lines and 1 summary line.
    QVERIFY(lines.size() == 17); // header, 15 checks, summary
    QVERIFY(lines.first().startsWith(QLatin1String("VERDICT")));
    // Accepts the row as a line of its own, or as the start of a longer line that follows a
    // newline.
    QVERIFY2(lines.contains(row) || run.out.contains(u'\n' + row), qPrintable(run.out));
    // The summary line starts with "Every check passed" exactly when the exit status is 0, and in
    // no other case.
    QCOMPARE(lines.last().startsWith(QLatin1String("Every check passed")), exitCode == 0);
    QVERIFY(QFile::exists(junit));
    QVERIFY(QFile::exists(report));
}

// Each reason is the whole first stderr line after the "kalvor-cli certify: " prefix.
void TstCertifyExe::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason"); // the first line, whole
    QTest::newRow("no link") << QStringList{}
                             << "certify needs a link: give --serial COMn|PATH, --udp HOST:PORT "
                                "or --tcp HOST:PORT";
    QTest::newRow("port 0") << QStringList{"--udp", "127.0.0.1:0"}
                            << "--udp: the port must be from 1 to 65535, not '0'";
    QTest::newRow("address 200") << QStringList{"--udp", "127.0.0.1:9", "--address", "200"}
                                 << "--address 200 is outside 48 to 127";
    QTest::newRow("unknown option")
        << QStringList{"--udp", "127.0.0.1:9", "--bogus"} << "unknown option '--bogus'";
    QTest::newRow("option of another command")
        << QStringList{"--udp", "127.0.0.1:9", "--count", "3"}
        << "certify does not take --count: it is an option of loop, monitor and proxy";
    // After "--" nothing more is read as an option, so "--json" becomes a stray argument.
    QTest::newRow("-- ends the options")
        << QStringList{"--udp", "127.0.0.1:9", "--", "--json"} << "unexpected argument '--json'";
    // The "--option=value" form is parsed like "--option value"; 0 then falls outside the range
    // and is rejected.
    QTest::newRow("answer wait 0") << QStringList{"--udp", "127.0.0.1:9", "--answer-wait=0"}
                                   << "--answer-wait 0 is outside 100 to 10000";
}

// Every usage error gives exit status 2, exactly two stderr lines (the reason and the help hint)
// and nothing on stdout.
void TstCertifyExe::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    const Run run = Certify(args);
    QCOMPARE(run.exitCode, 2);
    const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), QStringLiteral("kalvor-cli certify: ") + reason);
    QCOMPARE(lines.last(), QStringLiteral("Try 'kalvor-cli certify --help' for more information."));
    QVERIFY(run.out.isEmpty());
}

void TstCertifyExe::nothingListens() {
    // The probe takes a free port and gives it back when it leaves the block. Nothing of this test
    // listens there afterwards, so the connection attempt should find no listener.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    const Run run = Certify({"--tcp", QStringLiteral("127.0.0.1:%1").arg(port)});
    // Exit status 3 marks a link that could not be opened, which is distinct from 1, failed
    // checks, and from 2, usage errors.
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains(QLatin1String("could not be opened")), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TstCertifyExe)
#include "tst_certify_exe.moc"
