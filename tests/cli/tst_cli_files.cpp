// SPDX-License-Identifier: GPL-3.0-or-later

// Where kalvor-cli's reports go: a device node or a FIFO is written in place and survives, "-"
// is standard output, a regular file is replaced whole, a path that cannot be written is a
// usage error before any frame goes out. For the JUnit file of the runs and for certify's
// JUnit file and HTML report.

#include "CliProcess.h"
#include "DisplaySim.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using kalvor::sim::CDisplaySim;

namespace {

constexpr std::chrono::seconds kRunLimit{90};

} // namespace

class TstCliFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Clears the sign's records before every row, so the zero-frame check in
    // unwritablePathIsAUsageError counts only that row's own runs.
    void init() { m_sign.ClearRecords(); }
    void reportOptions_data();
    // Each _data slot reuses the same four rows, so every path kind is tried with send, xor-test
    // and certify --junit, and with certify --report.
    void deviceNodeSurvives_data() { reportOptions_data(); }
    void deviceNodeSurvives();
    void fifoIsWrittenInPlace_data() { reportOptions_data(); }
    void fifoIsWrittenInPlace();
    void dashIsStandardOutput_data() { reportOptions_data(); }
    void dashIsStandardOutput();
    void unwritablePathIsAUsageError_data() { reportOptions_data(); }
    void unwritablePathIsAUsageError();

private:
    // Valid only after initTestCase, because the port is the one the system picked when the sign
    // began listening.
    QStringList UdpArgs() const {
        return {"--udp", QStringLiteral("127.0.0.1:%1").arg(m_sign.UdpPort())};
    }

    CDisplaySim m_sign;
    // Holds the nodes and FIFOs the rows make; their names carry the data tag, so rows never meet
    // on one path.
    QTemporaryDir m_dir;
};

void TstCliFiles::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Port 0 lets the system choose a free port, which UdpPort then reports.
    QVERIFY(m_sign.ListenUdp(0));
}

// Columns are the words before the UDP arguments, the option that takes the path, and the bytes
// the report must start with: an XML prolog for JUnit, an HTML doctype for --report.
void TstCliFiles::reportOptions_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("begins");
    QTest::newRow("send --junit") << QStringList{"send"} << "--junit" << QByteArray("<?xml");
    QTest::newRow("xor-test --junit")
        << QStringList{"xor-test", "--delay", "0"} << "--junit" << QByteArray("<?xml");
    QTest::newRow("certify --junit") << QStringList{"certify"} << "--junit" << QByteArray("<?xml");
    QTest::newRow("certify --report")
        << QStringList{"certify"} << "--report" << QByteArray("<!DOCTYPE html>");
}

void TstCliFiles::deviceNodeSurvives() {
    QFETCH(QStringList, command);
    QFETCH(QString, option);
    // A node of our own in the scratch folder, the null device's numbers: what a report run as
    // root must never replace.
    const QString node = m_dir.filePath(QStringLiteral("null-%1").arg(QTest::currentDataTag()));
    // mknod fails without privilege, so an unprivileged run skips these rows rather than failing
    // them.
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        QSKIP("making a device node needs root");
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI),
                                   command + UdpArgs() + QStringList{option, node}, kRunLimit);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    struct stat after {};
    // lstat rather than stat, so that a symlink put in the node's place would show as a link and
    // fail the S_ISCHR check.
    QCOMPARE(::lstat(QFile::encodeName(node).constData(), &after), 0);
    QVERIFY(S_ISCHR(after.st_mode));
    QCOMPARE(after.st_rdev, makedev(1, 3));
}

void TstCliFiles::fifoIsWrittenInPlace() {
    QFETCH(QStringList, command);
    QFETCH(QString, option);
    QFETCH(QByteArray, begins);
    const QString fifo = m_dir.filePath(QStringLiteral("fifo-%1").arg(QTest::currentDataTag()));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reader is opened before the CLI starts; O_NONBLOCK lets this open return at once with no
    // writer, and having a reader lets the CLI's open for writing complete.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(KALVOR_CLI), command + UdpArgs() + QStringList{option, fifo});
    QVERIFY(process.waitForStarted(5000));
    QByteArray got;
    // Reads until read returns 0 or -1 (nothing waiting right now), so one call takes what is
    // buffered and never blocks the test.
    const auto drain = [&] {
        char buffer[4096];
        for (ssize_t n = 0; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            got.append(buffer, n);
    };
    // Draining on every turn keeps the pipe's buffer from filling, which would stall the CLI's
    // writes and the run with them.
    TurnLoopUntil(
        [&] {
            drain();
            return process.state() == QProcess::NotRunning;
        },
        kRunLimit);
    const CliResult r = FinishCli(process, kRunLimit, clock);
    // Picks up whatever was written between the last turn of the loop and the process's exit.
    drain();
    ::close(reader);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(got.startsWith(begins), got.left(200).constData());
    struct stat after {};
    QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &after), 0);
    QVERIFY(S_ISFIFO(after.st_mode));
}

void TstCliFiles::dashIsStandardOutput() {
    QFETCH(QStringList, command);
    QFETCH(QString, option);
    QFETCH(QByteArray, begins);
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI),
                                   command + UdpArgs() + QStringList{option, "-"}, kRunLimit);
    QCOMPARE(r.exitCode, 0);
    // The output first, then the report after it, whole.
    const qsizetype at = r.out.indexOf(QString::fromUtf8(begins));
    QVERIFY2(at > 0, qPrintable(r.out.left(400)));
    // Checked in the current directory, so "-" must never have been created as a file there.
    QVERIFY(!QFile::exists(QStringLiteral("-")));
}

void TstCliFiles::unwritablePathIsAUsageError() {
    QFETCH(QStringList, command);
    QFETCH(QString, option);
    // One path whose folder does not exist and one that is itself a folder; each must be refused.
    const QStringList paths{m_dir.filePath("no-such-folder/report"), m_dir.path()};
    for (const QString& path : paths) {
        const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI),
                                       command + UdpArgs() + QStringList{option, path}, kRunLimit);
        // Status 2 is the usage error, and the message starts with the subcommand's name and names
        // the path.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("kalvor-cli %1: ").arg(command.first())) &&
                     r.err.contains(path),
                 qPrintable(r.err));
    }
    // Both runs for this row together sent no frame, so the path is checked before anything goes
    // out.
    QCOMPARE(int(m_sign.Records().size()), 0); // nothing was sent
}

QTEST_GUILESS_MAIN(TstCliFiles)
#include "tst_cli_files.moc"
