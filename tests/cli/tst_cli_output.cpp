// SPDX-License-Identifier: GPL-3.0-or-later

// kalvor-cli's output for people and machines: --json always ends with its summary event,
// --json-file keeps JSON Lines beside the printed log, -q prints the summary only, and
// --max-failures stops a run after that many failed frames.

#include "CliProcess.h"
#include "DisplaySim.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using kalvor::sim::CDisplaySim;
using kalvor::sim::SimOptions;

namespace {

// The time limit handed to RunProgram for every kalvor-cli run in this file.
constexpr std::chrono::seconds kRunLimit{60};

// Parses each non-empty line of the text as a JSON object. One line that is not an object empties
// the whole result, so a caller that gets a non-empty list knows every line was JSON. For example,
// "{\"event\":\"frame\"}\nlog\n" gives an empty list even though its first line parsed.
QList<QJsonObject> JsonObjects(const QByteArray& text) {
    QList<QJsonObject> objects;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        // Returning nothing here, rather than skipping the line, is what lets
        // jsonEndsWithTheSummary fail on any stray text mixed into --json output.
        if (!doc.isObject())
            return {};
        objects << doc.object();
    }
    return objects;
}

} // namespace

class TstCliOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each test function and puts the simulator back on default options, so the
    // failXor list set by maxFailuresStopsTheRun cannot reach a later test.
    void init() { m_sign.SetOptions({}); }
    void jsonEndsWithTheSummary_data();
    void jsonEndsWithTheSummary();
    void jsonFileBesideTheLog();
    void quietPrintsTheSummaryOnly();
    void verboseShowsTheAnswer();
    void maxFailuresStopsTheRun();
    void openErrorsForATerminal_data();
    void openErrorsForATerminal();

private:
    // The port is read back from the simulator, which listened on port 0 in initTestCase, so this
    // is only meaningful once initTestCase has passed.
    QStringList UdpArgs() const {
        return {"--udp", QStringLiteral("127.0.0.1:%1").arg(m_sign.UdpPort())};
    }
    CliResult Cli(const QStringList& args) {
        return RunProgram(QStringLiteral(KALVOR_CLI), args, kRunLimit);
    }

    // One simulator serves every test in this file. Only its options change between tests, through
    // init and SetOptions.
    CDisplaySim m_sign;
    QTemporaryDir m_dir;
};

void TstCliOutput::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(m_sign.ListenUdp(0));
}

// Each row gives the arguments, the exit status expected, and a fragment the summary's error text
// must contain. A device that cannot be opened ends with 3; usage mistakes and a report path that
// cannot be written end with 2.
void TstCliOutput::jsonEndsWithTheSummary_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing serial device")
        << QStringList{"send", "--json", "--serial", "/dev/kalvor-no-such-tty"} << 3
        << "/dev/kalvor-no-such-tty";
    QTest::newRow("usage error") << QStringList{"loop", "--json", "--count", "0"} << 2
                                 << "--count must be";
    QTest::newRow("no link") << QStringList{"xor-test", "--json"} << 2 << "needs a link";
    QTest::newRow("report that cannot be written")
        << QStringList{"send", "--json", "--udp", "127.0.0.1:9", "--junit", "/proc/no/such.xml"}
        << 2 << "/proc/no/such.xml";
}

// With --json, the exit status must match both the process and the last event's exit_status. That
// last event must be the summary, every stdout line must be JSON, and the error must fit on one
// line.
void TstCliOutput::jsonEndsWithTheSummary() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, error);
    const CliResult r = Cli(args);
    QCOMPARE(r.exitCode, status);
    const QList<QJsonObject> objects = JsonObjects(r.out.toUtf8());
    QVERIFY2(!objects.isEmpty(), qPrintable(r.out));
    const QJsonObject summary = objects.last();
    QCOMPARE(summary.value("event").toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value("exit_status").toInt(), status);
    QVERIFY2(summary.value("error").toString().contains(error), qPrintable(r.out));
    QVERIFY(!summary.value("error").toString().contains(u'\n'));
}

// --json-file sends the events to a file while stdout keeps the ordinary log. Each stream is
// checked separately.
void TstCliOutput::jsonFileBesideTheLog() {
    const QString path = m_dir.filePath("run.jsonl");
    const CliResult r =
        Cli(QStringList{"loop", "--count", "3", "--delay", "0", "--json-file", path} + UdpArgs());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out.count(QLatin1String("Loop : frame to send")), 3); // the log, as without it
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QJsonObject> objects = JsonObjects(file.readAll());
    // Four objects: one frame event for each of the 3 counted frames, plus the closing summary.
    QCOMPARE(objects.size(), 4);
    QCOMPARE(objects.first().value("event").toString(), QStringLiteral("frame"));
    QCOMPARE(objects.last().value("event").toString(), QStringLiteral("summary"));
    QCOMPARE(objects.last().value("frames").toInt(), 3);
}

void TstCliOutput::quietPrintsTheSummaryOnly() {
    // Two variants run in turn: -q alone, and --quiet together with --json. Both must put the
    // summary line first on stderr.
    for (const QStringList& extra : {QStringList{"-q"}, QStringList{"--quiet", "--json"}}) {
        const CliResult r =
            Cli(QStringList{"loop", "--count", "2", "--delay", "0"} + extra + UdpArgs());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.startsWith(QLatin1String("summary: frames 2, ")), qPrintable(r.err));
        // With --json, stdout carries the summary event and nothing else; without it, stdout stays
        // empty.
        if (extra.contains("--json")) {
            const QList<QJsonObject> objects = JsonObjects(r.out.toUtf8());
            QCOMPARE(objects.size(), 1);
            QCOMPARE(objects.first().value("event").toString(), QStringLiteral("summary"));
        } else {
            QCOMPARE(r.out, QString());
        }
    }
}

void TstCliOutput::verboseShowsTheAnswer() {
    const CliResult r = Cli(QStringList{"loop", "--count", "2", "--delay", "0", "-v"} + UdpArgs());
    QCOMPARE(r.exitCode, 0);
    // Two answer lines, one for each frame of --count 2, each in the indented form that -v adds.
    QCOMPARE(r.out.count(QLatin1String("\n    answer: ACK [06]\n")), 2);
}

void TstCliOutput::maxFailuresStopsTheRun() {
    SimOptions options;
    // The simulator fails the frames whose XOR values are in this list. The run must stop at the
    // second failure, so the summary counts exactly 2 frames, both failed.
    options.failXor = {0x44, 0x45, 0x46};
    m_sign.SetOptions(options);
    const CliResult r =
        Cli(QStringList{"xor-test", "--delay", "0", "--max-failures", "2"} + UdpArgs());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QLatin1String("stopping: 2 frames failed (--max-failures)")),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("summary: frames 2, acknowledged 0, failed 2")),
             qPrintable(r.err));
}

// Each row gives the --serial value, text the one-line error must name, and words it must never
// contain.
void TstCliOutput::openErrorsForATerminal_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QStringList>("never");
    // Open by many programs, but held by none of them.
    QTest::newRow("--serial /dev/null")
        << "/dev/null"
        << "--serial /dev/null" << QStringList{"KALVOR_COM1", "held by", "right-click"};
    // No device or mapping stands behind COM20, so the message must point to --serial PATH or the
    // KALVOR_COM20 variable instead.
    QTest::newRow("COM20, nothing behind it")
        << "COM20"
        << "Give --serial PATH, or set KALVOR_COM20"
        << QStringList{"right-click", "Ctrl+Shift+P", "Serial ports"};
}

void TstCliOutput::openErrorsForATerminal() {
    QFETCH(QString, serial);
    QFETCH(QString, named);
    QFETCH(QStringList, never);
    // Where /dev/ttyS19 exists, the COM20 row could reach a real device on this machine instead of
    // the error under test, so that row is skipped.
    if (serial == QLatin1String("COM20") && QFile::exists(QStringLiteral("/dev/ttyS19")))
        QSKIP("this machine has a /dev/ttyS19");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The config folder is pointed into the temporary directory and KALVOR_COM20 is removed. That
    // way neither a user mapping nor the environment can resolve COM20.
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config")); // no COM mapping
    env.remove("KALVOR_COM20");
    const CliResult r =
        RunProgram(QStringLiteral(KALVOR_CLI), {"send", "--serial", serial}, kRunLimit, env);
    QCOMPARE(r.exitCode, 3);
    const QStringList lines = r.ErrLines();
    // Exit status 3 and exactly one stderr line: the reason alone, with no advice around it.
    QCOMPARE(lines.size(), 1); // the reason, on one line
    QVERIFY2(lines.first().contains(named), qPrintable(r.err));
    for (const QString& word : never)
        QVERIFY2(!lines.first().contains(word), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TstCliOutput)
#include "tst_cli_output.moc"
