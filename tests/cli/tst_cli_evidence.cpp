// SPDX-License-Identifier: GPL-3.0-or-later

// No evidence lost with exit 0: a report output that cannot be written (its reader gone, a full
// disk, standard output closed) stops the run with its reason and a non-zero status, on UDP,
// TCP and the pty; two reports (or a report and an input) on one file are a usage error;
// report merge keeps what it can read and names the rest as incomplete; names from files are
// shown with their control characters escaped.

#include "CliProcess.h"
#include "DisplaySim.h"
#include "EvidenceHelpers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using kalvor::sim::CDisplaySim;
using namespace evidence;

// Tests that drive the kalvor-cli program as a child process against one simulated display, which
// listens on UDP, TCP and a pty and is set up once for the whole class. Each row builds its
// arguments from placeholders, runs the program through RunProgram or a QProcess ended with
// FinishCli, and checks the resulting CliResult for exit status, standard error text and standard
// output lines. Scratch files live in one temporary directory. Their names carry the current data
// tag, so rows do not reuse each other's files. The display's received records are cleared before
// every test function row, so checks on what was sent see only that row's traffic.
class TstCliEvidence : public QObject {
    Q_OBJECT

private slots:
    // Port 0 lets the system choose free ports, which LinkArgs reads back later; any failure here
    // skips every test in the class.
    void initTestCase();
    // Without this, the "nothing was sent" count in sameFileTwiceIsAUsageError would include
    // frames from earlier rows.
    void init() { m_sign.ClearRecords(); }
    void outputThatFailsStopsTheRun_data();
    void outputThatFailsStopsTheRun();
    void outputThatFailsStopsEveryCommand_data();
    void outputThatFailsStopsEveryCommand();
    void sameFileTwiceIsAUsageError_data();
    void sameFileTwiceIsAUsageError();
    void mergeNamesUnreadableInputs();
    void mergeRefusesStatusesNoRunGives_data();
    void mergeRefusesStatusesNoRunGives();
    void controlCharactersAreShownEscaped_data();
    void controlCharactersAreShownEscaped();

private:
    // Any value other than kUdp or kTcp falls to the default, so kPty (and anything unknown)
    // selects the simulated pty at 19200 baud.
    QStringList LinkArgs(int link) const {
        switch (link) {
        case kUdp:
            return {"--udp", QStringLiteral("127.0.0.1:%1").arg(m_sign.UdpPort())};
        case kTcp:
            return {"--tcp", QStringLiteral("127.0.0.1:%1").arg(m_sign.TcpPort())};
        default:
            return {"--serial", m_sign.PtyPath(), "--speed", "19200"};
        }
    }
    // For example, the row tagged "udp, stdout closed" with name "report" gives "udp, stdout
    // closed-report" inside the temporary directory.
    QString Scratch(const QString& name) const {
        return m_dir.filePath(
            QStringLiteral("%1-%2").arg(QString::fromLatin1(QTest::currentDataTag()), name));
    }
    // A run's JSON Lines, made by a real run.
    QString MadeRun(const QString& name) {
        const QString path = m_dir.filePath(name);
        const CliResult r =
            RunProgram(QStringLiteral(KALVOR_CLI),
                       QStringList{"loop"} + LinkArgs(kUdp) +
                           QStringList{"--count", "3", "--delay", "0", "-q", "--json-file", path},
                       kRunLimit);
        return r.exitCode == 0 ? path : QString();
    }

    // Shared by every test; its ports and pty path stay fixed for the whole run.
    CDisplaySim m_sign;
    QTemporaryDir m_dir;
};

void TstCliEvidence::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(m_sign.ListenUdp(0));
    QVERIFY(m_sign.ListenTcp(0));
    QVERIFY2(m_sign.OpenPty(), qPrintable(m_sign.LastError()));
}

// ---- A report output that cannot be written ----

void TstCliEvidence::outputThatFailsStopsTheRun_data() {
    QTest::addColumn<int>("link");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    // Each link gets the same eight rows, so a failing output is checked on all three transports.
    const std::pair<int, const char*> links[] = {{kUdp, "udp"}, {kTcp, "tcp"}, {kPty, "pty"}};
    for (const auto& [link, name] : links) {
        // The structured binding is copied into the capture because it cannot be captured
        // directly; the lambda returns a pointer so the row can be filled with operator<<.
        const auto row = [&, name = name](const char* output) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(name, output)));
        };
        *row("stdout on a full device")
            << link << "stdout-full" << 1 << "stopped: cannot write standard output: No space";
        *row("stdout closed") << link << "stdout-closed" << 1
                              << "stopped: cannot write standard output: Bad file descriptor";
        *row("stdout's reader gone")
            << link << "stdout-gone" << 1 << "stopped: standard output was closed";
        *row("--json-file FIFO, reader gone") << link << "json-fifo" << 1 << "Broken pipe";
        *row("--json-file on a full disk") << link << "json-limit" << 1 << "File too large";
        *row("--capture FIFO, reader gone") << link << "capture-fifo" << 1 << "Broken pipe";
        *row("--capture on a full disk") << link << "capture-limit" << 1 << "File too large";
        *row("--junit on a full device") << link << "junit-full" << 1 << "No space left";
    }
}

void TstCliEvidence::outputThatFailsStopsTheRun() {
    QFETCH(int, link);
    QFETCH(QString, output);
    QFETCH(int, status);
    QFETCH(QString, says);
    // The suffix of the output kind picks the setup: "-fifo" makes a named pipe, "-limit" caps the
    // child's file size.
    const bool fifo = output.endsWith(QLatin1String("-fifo"));
    const bool limited = output.endsWith(QLatin1String("-limit"));
    const QString file = Scratch(output);
    // Long enough that a run that goes on without its output is told from one that stops.
    QStringList args{"loop", "--count", "3000", "--delay", "0"};
    args += LinkArgs(link);
    // The JUnit case replaces the whole argument list with a three-frame run writing to /dev/full;
    // the frame-count check below is skipped for it.
    if (output == QLatin1String("junit-full"))
        args = QStringList{"loop", "--count", "3", "--delay", "0", "--junit", "/dev/full"} +
               LinkArgs(link);
    else if (output.startsWith(QLatin1String("json")))
        args += QStringList{"-q", "--json-file", file};
    else if (output.startsWith(QLatin1String("capture")))
        args += QStringList{"-q", "--capture", file};
    // The FIFO must exist before the child starts so it opens a pipe rather than creating a plain
    // file.
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    // A non-blocking read end opens at once without a writer, and because a reader is already
    // present the child's open for writing does not wait or fail.
    const int reader =
        fifo ? ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;

    QProcess process;
    if (output == QLatin1String("stdout-full"))
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
    // Runs in the child before exec: ignoring SIGXFSZ turns a write past RLIMIT_FSIZE into an
    // error ("File too large") instead of killing the process.
    if (limited)
        process.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{kFileLimit, kFileLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    QElapsedTimer clock;
    clock.start();
    // The shell closes descriptor 1 and then execs the program, with "$0" as its path and "$@" as
    // its arguments, so its writes to standard output fail with a bad descriptor.
    if (output == QLatin1String("stdout-closed"))
        process.start(QStringLiteral("/bin/sh"),
                      QStringList{"-c", "exec \"$0\" \"$@\" >&-", QStringLiteral(KALVOR_CLI)} +
                          args);
    else if (output == QLatin1String("stdout-gone"))
        // The first byte read, then the reader goes away; the status is kalvor-cli's.
        process.start(QStringLiteral("/bin/bash"),
                      QStringList{"-c", "set -o pipefail; \"$0\" \"$@\" | head -c 1 >/dev/null",
                                  QStringLiteral(KALVOR_CLI)} +
                          args);
    else
        process.start(QStringLiteral(KALVOR_CLI), args);
    QVERIFY(process.waitForStarted(5000));
    // The read end is non-blocking, so it is polled until bytes arrive; closing the only reader
    // makes the child's next write fail with a broken pipe.
    if (fifo) {
        // The first bytes read, then the reader goes away.
        char buffer[256];
        QVERIFY(
            TurnLoopUntil([&] { return ::read(reader, buffer, sizeof buffer) > 0; }, kRunLimit));
        ::close(reader);
    }
    const CliResult r = FinishCli(process, kRunLimit, clock);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, status);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    if (output != QLatin1String("junit-full")) {
        // It stopped: the rest of the run was not sent without its evidence.
        const long long frames = SummaryFrames(r.err);
        QVERIFY2(frames >= 0 && frames < 3000, qPrintable(r.err));
    }
    // The file can grow only up to kFileLimit bytes, and WholeBlocks checks that nothing partial
    // was left at its end.
    if (output == QLatin1String("capture-limit")) {
        // Never a torn packet: the file ends with its last whole block.
        const QByteArray bytes = ReadAll(file);
        QVERIFY(bytes.size() <= qsizetype(kFileLimit));
        QVERIFY2(WholeBlocks(bytes), qPrintable(QString::number(bytes.size())));
    }
}

void TstCliEvidence::outputThatFailsStopsEveryCommand_data() {
    QTest::addColumn<QStringList>("args"); // {T}: a targets file of one sign on UDP
    QTest::addColumn<QString>("output");
    QTest::newRow("loop --targets, stdout on a full device")
        << QStringList{"loop", "--targets", "{T}", "--count", "3000", "--delay", "0"}
        << "stdout-full";
    QTest::newRow("loop --targets, --json-file on a full device")
        << QStringList{"loop",    "--targets", "{T}",         "--count",  "3000",
                       "--delay", "0",         "--json-file", "/dev/full"}
        << "json";
    QTest::newRow("certify, stdout on a full device")
        << QStringList{"certify", "{U}"} << "stdout-full";
    QTest::newRow("certify --targets, stdout on a full device")
        << QStringList{"certify", "--targets", "{T}"} << "stdout-full";
}

void TstCliEvidence::outputThatFailsStopsEveryCommand() {
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    // One CSV row naming the simulated display's UDP port, substituted for {T} in each row.
    const QString targets = m_dir.filePath(QStringLiteral("one-sign.csv"));
    QVERIFY(WriteText(
        targets,
        QStringLiteral("name,link\nQuai 1,udp:127.0.0.1:%1\n").arg(m_sign.UdpPort()).toUtf8()));
    args.replaceInStrings(QStringLiteral("{T}"), targets);
    // {U} is removed and the UDP link options are appended at the end, so the command gets a
    // direct link instead of a targets file.
    if (const qsizetype at = args.indexOf(QStringLiteral("{U}")); at >= 0) {
        args.removeAt(at);
        args += LinkArgs(kUdp);
    }
    QProcess process;
    // Rows of kind "json" need no redirection here because their arguments already name /dev/full.
    if (output == QLatin1String("stdout-full"))
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(KALVOR_CLI), args);
    QVERIFY(process.waitForStarted(5000));
    const CliResult r = FinishCli(process, kRunLimit, clock);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    // Only the status and the word "stopped" are checked, since the reason text differs by
    // command.
    QVERIFY2(r.err.contains(QLatin1String("stopped")), qPrintable(r.err));
}

// ---- Two reports on one file ----

void TstCliEvidence::sameFileTwiceIsAUsageError_data() {
    QTest::addColumn<QStringList>("args"); // {A} and {L} stand for two names of one file
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<QString>("says");
    const QString same = QStringLiteral("name the same file");
    QTest::newRow("--junit and --json-file")
        << QStringList{"loop", "--junit", "{A}", "--json-file", "{A}"} << false << false << same;
    QTest::newRow("--junit and --json-file, through a link")
        << QStringList{"loop", "--junit", "{A}", "--json-file", "{L}"} << true << true << same;
    QTest::newRow("--json-file and --capture, through a link to no file yet")
        << QStringList{"loop", "--json-file", "{L}", "--capture", "{A}"} << false << true << same;
    QTest::newRow("send --junit and --capture")
        << QStringList{"send", "--junit", "{A}", "--capture", "{A}"} << true << false << same;
    QTest::newRow("certify --junit and --report")
        << QStringList{"certify", "--junit", "{A}", "--report", "{L}"} << true << true << same;
}

void TstCliEvidence::sameFileTwiceIsAUsageError() {
    QFETCH(QStringList, args);
    QFETCH(bool, existing);
    QFETCH(bool, throughLink);
    QFETCH(QString, says);
    // With throughLink set, the link is a symbolic link to target. When existing is false, that
    // link dangles, so the check must resolve a path to a file that is not there yet.
    const QString target = Scratch(QStringLiteral("report"));
    const QString link = Scratch(QStringLiteral("link"));
    const QByteArray before("kept as it was\n");
    if (existing)
        QVERIFY(WriteText(target, before));
    if (throughLink)
        QVERIFY(QFile::link(target, link));
    args.replaceInStrings(QStringLiteral("{A}"), target);
    args.replaceInStrings(QStringLiteral("{L}"), link);
    // Valid UDP link options are added so that the only thing to refuse is the file clash; status
    // 2 marks a usage error.
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI), args + LinkArgs(kUdp), kRunLimit);
    QCOMPARE(r.exitCode, 2);
    // The message must begin with the program name and the command, taken from the first argument.
    QVERIFY2(r.err.startsWith(QStringLiteral("kalvor-cli %1: ").arg(args.first())) &&
                 r.err.contains(says),
             qPrintable(r.err));
    // No frames may reach the display, so the refusal happens before any sending.
    QCOMPARE(int(m_sign.Records().size()), 0); // nothing was sent
    // The target must be untouched: the same bytes if it existed, still absent if it did not.
    if (existing)
        QCOMPARE(ReadAll(target), before);
    else
        QVERIFY(!QFile::exists(target));
}

// ---- report merge ----

void TstCliEvidence::mergeNamesUnreadableInputs() {
    // Two real three-frame runs give well-formed inputs with summaries.
    const QString a = MadeRun(QStringLiteral("bench-a.jsonl"));
    const QString b = MadeRun(QStringLiteral("bench-b.jsonl"));
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    // A bench killed half way: its file ends inside a line, with no summary.
    const QString killed = m_dir.filePath(QStringLiteral("bench-killed.jsonl"));
    QVERIFY(WriteText(killed, ReadAll(b).left(300)));
    // A sign's name with a terminal's escape in it, as a hostile file would hold it.
    const QString hostile = m_dir.filePath(QStringLiteral("bench-hostile.jsonl"));
    QVERIFY(WriteText(hostile, "{\"event\":\"summary\",\"sign\":\"Quai\\u001b[2J 1\","
                               "\"verdict\":\"passed\",\"exit_status\":0,\"frames\":1,"
                               "\"acknowledged\":1,\"failed\":0}\n"));
    // This path is never created, so reading it fails.
    const QString missing = m_dir.filePath(QStringLiteral("bench-missing.jsonl"));
    const QString junit = m_dir.filePath(QStringLiteral("merged.xml"));
    const QString html = m_dir.filePath(QStringLiteral("merged.html"));
    const CliResult r = RunProgram(
        QStringLiteral(KALVOR_CLI),
        {"report", "merge", a, killed, missing, hostile, "--junit", junit, "--html", html},
        kRunLimit);
    // Status 1 because two of the four inputs are incomplete.
    QCOMPARE(r.exitCode, 1);
    const QStringList lines = r.OutLines();
    // One line per input, in the order given. The readable run is labelled "bench-a", the
    // unreadable ones by their full file name, and the hostile one by its sign field with ESC
    // shown as \x1b.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith(QLatin1String("bench-a\tpassed\t")), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QLatin1String("bench-killed.jsonl\tincomplete\t")),
             qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(QLatin1String("bench-missing.jsonl\tincomplete\tcannot read")),
             qPrintable(lines[2]));
    QVERIFY2(lines[3].startsWith(QLatin1String("Quai\\x1b[2J 1\tpassed")), qPrintable(lines[3]));
    // No raw ESC in either stream.
    QVERIFY(!r.out.contains(QChar(0x1b)) && !r.err.contains(QChar(0x1b)));
    QVERIFY2(r.err.contains(QLatin1String("bench-killed.jsonl line 2")), qPrintable(r.err));

    // The JUnit report: every input a suite, the unreadable ones in error as incomplete.
    QFile file(junit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int suites = 0;
    QStringList incomplete;
    // Counts one testsuite per input and collects error elements whose type is Incomplete; the
    // killed and missing inputs should give exactly two.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("testsuite"))
            ++suites;
        if (xml.isStartElement() && xml.name() == QLatin1String("error") &&
            xml.attributes().value("type") == QLatin1String("Incomplete"))
            incomplete << xml.attributes().value("message").toString();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(suites, 4);
    QCOMPARE(incomplete.size(), 2);
    QVERIFY(ReadAll(html).contains("incomplete"));

    // A report written over an input is refused before anything is written.
    const QByteArray kept = ReadAll(a);
    // Naming the input as the JUnit output must be refused as a usage error with status 2.
    const CliResult over =
        RunProgram(QStringLiteral(KALVOR_CLI), {"report", "merge", a, "--junit", a}, kRunLimit);
    QCOMPARE(over.exitCode, 2);
    QVERIFY2(over.err.contains(QLatin1String("written over the input")), qPrintable(over.err));
    QCOMPARE(ReadAll(a), kept);
}

void TstCliEvidence::mergeRefusesStatusesNoRunGives_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("says");
    // Builds a one-line summary with every field valid except exit_status, which is inserted as
    // raw JSON text.
    const auto summary = [](const QByteArray& status) {
        return "{\"event\":\"summary\",\"exit_status\":" + status +
               ",\"frames\":1,\"acknowledged\":1,\"failed\":0}\n";
    };
    const QString notAStatus = QStringLiteral("is not a status of a run");
    // 256 would become 0 if cut to one byte, so it must be refused rather than read as a pass.
    QTest::newRow("exit_status 256 (wraps to 0)") << summary("256") << notAStatus;
    QTest::newRow("exit_status -1") << summary("-1") << notAStatus;
    QTest::newRow("exit_status 0.5") << summary("0.5") << notAStatus;
    // A quoted "0" is a JSON string, not a number, and is refused like the other bad values.
    QTest::newRow("exit_status a text") << summary("\"0\"") << notAStatus;
    QTest::newRow("exit_status 4") << summary("4") << notAStatus;
    QTest::newRow("not JSON") << QByteArray("{\"event\":\"summary\"}\nnot json\n")
                              << "line 2: not a JSON object";
    QTest::newRow("no summary") << QByteArray("{\"event\":\"frame\"}\n") << "has no summary line";
    // An empty file fails the same way as one without a summary line.
    QTest::newRow("empty") << QByteArray() << "has no summary line";
}

// Each row has one bad input. It must give status 1 and an error with the "report merge" prefix,
// and the input must still be listed on standard output as incomplete.
void TstCliEvidence::mergeRefusesStatusesNoRunGives() {
    QFETCH(QByteArray, content);
    QFETCH(QString, says);
    const QString path = Scratch(QStringLiteral("run.jsonl"));
    QVERIFY(WriteText(path, content));
    const CliResult r =
        RunProgram(QStringLiteral(KALVOR_CLI), {"report", "merge", path}, kRunLimit);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith(QLatin1String("kalvor-cli: report merge: ")) && r.err.contains(says),
             qPrintable(r.err));
    QVERIFY2(r.out.contains(QLatin1String("\tincomplete\t")), qPrintable(r.out));
}

// ---- Text from a file, in messages ----

void TstCliEvidence::controlCharactersAreShownEscaped_data() {
    // {P} becomes the display's UDP port and {T} the CSV path; the control bytes are written raw
    // into the file.
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("args");
    // Accepted or refused, a name from the file never reaches the terminal raw.
    QTest::newRow("a sign's name with ESC")
        << QByteArray("name,link\nQuai\x1b[2J 1,udp:127.0.0.1:{P}\n")
        << QStringList{"send", "--targets", "{T}"};
    // The same name twice, with BEL in it, so the name appears in a message about the repeat.
    QTest::newRow("a sign named twice, with BEL")
        << QByteArray("name,link\nQuai\x07,udp:127.0.0.1:{P}\nQuai\x07,udp:127.0.0.1:{P}\n")
        << QStringList{"send", "--targets", "{T}"};
    // The ESC sits where the host of the link belongs, so it shows up in a message about the link.
    QTest::newRow("a link with ESC") << QByteArray("name,link\nQuai 1,udp:\x1b[31m:{P}\n")
                                     << QStringList{"send", "--targets", "{T}"};
}

void TstCliEvidence::controlCharactersAreShownEscaped() {
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, args);
    const QString targets = Scratch(QStringLiteral("targets.csv"));
    csv.replace("{P}", QByteArray::number(m_sign.UdpPort()));
    QVERIFY(WriteText(targets, csv));
    args.replaceInStrings(QStringLiteral("{T}"), targets);
    // Only the finish is checked, not the status, since some rows are accepted and others refused.
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI), args, kRunLimit);
    QVERIFY(r.finished);
    // Every character must be at least 0x20 or a newline, so a tab in either stream would fail
    // this as well.
    for (const QChar c : r.out + r.err)
        QVERIFY2(c.unicode() >= 0x20 || c == u'\n', qPrintable(r.err));
    // At least one \x escape must appear, proving the control character was shown rather than
    // dropped.
    QVERIFY2(r.out.contains(QLatin1String("\\x")) || r.err.contains(QLatin1String("\\x")),
             qPrintable(r.out + r.err));
}

// Runs the tests with a QCoreApplication and no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstCliEvidence)
#include "tst_cli_evidence.moc"
