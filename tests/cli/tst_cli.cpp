// SPDX-License-Identifier: GPL-3.0-or-later

// kalvor-cli as a program: each command run as a child process against the display simulator
// over UDP, TCP and a pseudo-terminal; its log lines, JSON Lines, JUnit report and exit status.

#include "CliProcess.h"
#include "DisplaySim.h"
#include "SignHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using kalvor::sim::CDisplaySim;
using kalvor::sim::Reply;
using kalvor::sim::SimOptions;

namespace {

constexpr std::chrono::seconds kRunLimit{60};
// The logged form of the default frame that send and loop build. The tests compare whole log
// entries against it.
const QString kFrameText = QStringLiteral("<STX>00TEST<CR><ETX>[x1A]");

// The values are stored as int in the data columns; LinkArgs turns each one back into options.
enum Link { kUdp, kTcp, kPty };

// The texts of the log entries, time stamps checked and taken off. A line without a stamp
// continues the entry before it.
QStringList EntryTexts(const QString& out) {
    static const QRegularExpression stamped(
        QStringLiteral(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} - (.*)$)"));
    QStringList texts;
    for (const QString& line : out.split(u'\n')) {
        const QRegularExpressionMatch m = stamped.match(line);
        if (m.hasMatch())
            texts << m.captured(1);
        else if (!texts.isEmpty() && !line.isEmpty())
            texts.last() += u'\n' + line;
    }
    return texts;
}

// Returns an empty list as soon as one non-empty line is not a JSON object. Any stray text on
// stdout therefore makes the whole result empty, and the isEmpty checks catch that.
QList<QJsonObject> JsonLines(const QString& out) {
    QList<QJsonObject> objects;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return {}; // every line must be one object
        objects << doc.object();
    }
    return objects;
}

// Keeps the order of the objects, so first() and last() stand for the first and last event of that
// kind.
QList<QJsonObject> Events(const QList<QJsonObject>& objects, const QString& event) {
    QList<QJsonObject> found;
    for (const QJsonObject& o : objects)
        if (o.value("event").toString() == event)
            found << o;
    return found;
}

// A JUnit report read back: the elements and attributes CI systems require.
struct JUnitCase {
    QString name;
    QString classname;
    QString time;
    // Set by the failure, error or skipped element that follows its testcase.
    QString failureType; // "" passed; "failure:<type>", "error:<type>" or "skipped"
};
struct JUnitFile {
    // Empty only when every structural check below passed. A later finding can overwrite an
    // earlier one, so only emptiness is reliable.
    QString error; // why it is not a valid report
    QMap<QString, QString> suite;
    QList<JUnitCase> cases;
    QString systemOut;
};

// Reads the start elements in one pass and records what it finds, then checks the structure. The
// checks are, in order: an XML error, one testsuite under a root with a tests attribute, all ten
// suite attributes, the properties and both system streams, complete testcases, and counts that
// match the cases.
JUnitFile ReadJUnit(const QString& path) {
    JUnitFile report;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report.error = QStringLiteral("no file");
        return report;
    }
    QXmlStreamReader xml(&file);
    int suites = 0;
    bool properties = false;
    bool systemOut = false;
    bool systemErr = false;
    QMap<QString, QString> root;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QString name = xml.name().toString();
        const QXmlStreamAttributes a = xml.attributes();
        if (name == QLatin1String("testsuites")) {
            // Absent attributes read as empty strings; an empty root "tests" fails the structure
            // check below.
            for (const char* key : {"tests", "failures", "errors"})
                root.insert(key, a.value(QLatin1String(key)).toString());
        } else if (name == QLatin1String("testsuite")) {
            ++suites;
            // Only attributes that are present are inserted, so a suite size of 10 means all ten
            // are there.
            for (const char* key : {"name", "tests", "failures", "errors", "skipped", "time",
                                    "timestamp", "hostname", "package", "id"})
                if (a.hasAttribute(QLatin1String(key)))
                    report.suite.insert(key, a.value(QLatin1String(key)).toString());
        } else if (name == QLatin1String("properties")) {
            properties = true;
        } else if (name == QLatin1String("testcase")) {
            // Starts with an empty failureType. A failure, error or skipped element that comes
            // next is applied to the last case, which relies on those elements following their own
            // testcase.
            report.cases << JUnitCase{a.value("name").toString(),
                                      a.value("classname").toString(),
                                      a.value("time").toString(),
                                      {}};
        } else if (name == QLatin1String("failure") || name == QLatin1String("error")) {
            // A failure or error needs both a type and a message. When one is missing, the case
            // keeps its empty failureType and the report records the problem.
            if (report.cases.isEmpty() || !a.hasAttribute("type") || !a.hasAttribute("message"))
                report.error = QStringLiteral("a %1 without its case, type or message").arg(name);
            else
                report.cases.last().failureType = name + u':' + a.value("type").toString();
        } else if (name == QLatin1String("skipped")) {
            if (!report.cases.isEmpty())
                report.cases.last().failureType = QStringLiteral("skipped");
        } else if (name == QLatin1String("system-out")) {
            systemOut = true;
            // readElementText consumes the element up to its end tag, so the loop resumes after
            // it.
            report.systemOut = xml.readElementText();
        } else if (name == QLatin1String("system-err")) {
            systemErr = true;
        }
    }
    if (xml.hasError())
        report.error = xml.errorString();
    else if (suites != 1 || root.value("tests").isEmpty())
        report.error = QStringLiteral("not one testsuite under a testsuites root");
    else if (report.suite.size() != 10)
        report.error = QStringLiteral("testsuite attributes missing");
    else if (!properties || !systemOut || !systemErr)
        report.error = QStringLiteral("properties, system-out or system-err missing");
    for (const JUnitCase& c : report.cases)
        if (c.name.isEmpty() || c.classname.isEmpty() || c.time.isEmpty())
            report.error = QStringLiteral("a testcase without name, classname or time");
    int failures = 0;
    int errors = 0;
    // Skipped cases count neither as failures nor as errors.
    for (const JUnitCase& c : report.cases) {
        failures += c.failureType.startsWith(QLatin1String("failure:")) ? 1 : 0;
        errors += c.failureType.startsWith(QLatin1String("error:")) ? 1 : 0;
    }
    // Checked only when nothing else is wrong. For example, 128 cases of which two have "failure:"
    // types need tests="128" and failures="2" on the suite, errors="0", and tests="128" on the
    // root as well.
    if (report.error.isEmpty() && (report.suite.value("tests").toInt() != report.cases.size() ||
                                   report.suite.value("failures").toInt() != failures ||
                                   report.suite.value("errors").toInt() != errors ||
                                   root.value("tests") != report.suite.value("tests")))
        report.error = QStringLiteral("counts do not match the cases");
    return report;
}

} // namespace

class TstCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void send_data();
    void send();
    void sendWithoutWaiting();
    void hostNameIsLookedUp();
    void loop_data();
    void loop();
    void loopStopsAfterDuration();
    void progressLineOnlyOnATerminal();
    void silentSignTakesAboutOneSecondPerFrame();
    void xorTest_data();
    void xorTest();
    void xorTestJsonAndJUnit();
    void signalStopsXorTestWithPartialResult_data();
    void signalStopsXorTestWithPartialResult();
    void scan();
    void scanJson();
    void ports();
    void portsFollowTheWindowsMapping();
    void missingSerialDevice_data();
    void missingSerialDevice();
    void busySerialDeviceNamesItsHolder();
    void refusedTcp_data();
    void refusedTcp();

private:
    QStringList LinkArgs(int link) const;
    QString Vers(int link) const;
    // Runs the child while the test's event loop turns, so m_sign in this process answers it.
    CliResult Cli(const QStringList& args,
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        return RunProgram(QStringLiteral(KALVOR_CLI), args, kRunLimit, env);
    }

    // One simulator serves every test. It is opened once in initTestCase and reset before each
    // test in init().
    CDisplaySim m_sign;
    // Holds the JUnit files and the configuration folder of the mapping test, and is removed when
    // the test object goes.
    QTemporaryDir m_dir;
};

void TstCli::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Port 0 lets the system choose; UdpPort() and TcpPort() later give the ports taken.
    QVERIFY(m_sign.ListenUdp(0));
    QVERIFY(m_sign.ListenTcp(0));
    QVERIFY2(m_sign.OpenPty(), qPrintable(m_sign.LastError()));
}

void TstCli::init() {
    // Default options and no records, so that each test counts and judges only its own frames.
    m_sign.SetOptions({});
    m_sign.ClearRecords();
}

QStringList TstCli::LinkArgs(int link) const {
    switch (link) {
    case kUdp:
        return {"--udp", QStringLiteral("127.0.0.1:%1").arg(m_sign.UdpPort())};
    case kTcp:
        return {"--tcp", QStringLiteral("127.0.0.1:%1").arg(m_sign.TcpPort())};
    default:
        // kPty and every other value fall here.
        return {"--serial", m_sign.PtyPath(), "--speed", "19200"};
    }
}

// The connection line a socket link logs. Any link but kUdp yields the TCP form, so callers use it
// only for non-pty links.
QString TstCli::Vers(int link) const {
    return link == kUdp ? QStringLiteral("UDP vers 127.0.0.1:%1").arg(m_sign.UdpPort())
                        : QStringLiteral("TCP vers 127.0.0.1:%1").arg(m_sign.TcpPort());
}

// Each row sets how the sign replies and gives the entries expected after the common ones, along
// with the exit status: 0 on ACK, 1 on NAK. Pty entries are worded differently from socket
// entries.
void TstCli::send_data() {
    QTest::addColumn<int>("link");
    QTest::addColumn<int>("reply");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("status");
    QTest::newRow("udp ACK") << int(kUdp) << int(Reply::Ack) << QStringList{"Socket : ACK"} << 0;
    QTest::newRow("tcp ACK") << int(kTcp) << int(Reply::Ack) << QStringList{"Socket : ACK"} << 0;
    QTest::newRow("pty ACK") << int(kPty) << int(Reply::Ack) << QStringList{"COM#1 : ACK"} << 0;
    QTest::newRow("udp NAK") << int(kUdp) << int(Reply::Nak)
                             << QStringList{"!Error : Socket : No ACK received"} << 1;
    QTest::newRow("tcp NAK") << int(kTcp) << int(Reply::Nak)
                             << QStringList{"!Error : Socket : No ACK received"} << 1;
    QTest::newRow("pty NAK") << int(kPty) << int(Reply::Nak)
                             << QStringList{"COM#1 : ! No ACK received"} << 1;
}

void TstCli::send() {
    QFETCH(int, link);
    QFETCH(int, reply);
    QFETCH(QStringList, after);
    QFETCH(int, status);
    m_sign.SetOptions(WithReply(Reply(reply)));

    const CliResult r = Cli(QStringList{"send"} + LinkArgs(link));
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, status);
    // Every run logs the prepared frame first. Socket links then log their connection line, and
    // the pty logs none.
    QStringList expected{QStringLiteral("Prepare frame to send : ") + kFrameText};
    if (link != kPty)
        expected << Vers(link);
    QCOMPARE(EntryTexts(r.out), expected + after);
    // As many stdout lines as entries means no entry spans lines and nothing else was printed.
    QCOMPARE(r.OutLines().size(), expected.size() + after.size()); // nothing else on stdout
    // The summary goes to stderr, with acknowledged and failed at 1 and 0 for status 0, and at 0
    // and 1 otherwise.
    QVERIFY2(r.err.startsWith(QStringLiteral("summary: frames 1, acknowledged %1, failed %2")
                                  .arg(status == 0 ? 1 : 0)
                                  .arg(status == 0 ? 0 : 1)),
             qPrintable(r.err));
    QCOMPARE(int(m_sign.Records().size()), 1);
}

void TstCli::sendWithoutWaiting() {
    m_sign.SetOptions(WithReply(Reply::None));
    // No answer is awaited, so the silent sign does not fail the run: exit status 0.
    const CliResult r = Cli(QStringList{"send", "--no-wait", "--no-xor"} + LinkArgs(kUdp));
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.trimmed().endsWith(QLatin1String("; sent, not judged")), qPrintable(r.err));
    QCOMPARE(EntryTexts(r.out),
             (QStringList{QStringLiteral("Prepare frame to send : ") + kFrameText, Vers(kUdp)}));
    // QTRY turns the event loop until the datagram has been handled, because the child may exit
    // before m_sign reads it.
    QTRY_COMPARE(int(m_sign.Records().size()), 1);
    QVERIFY(!m_sign.Records().first().xorByte); // the checksum byte stayed off the line
}

void TstCli::hostNameIsLookedUp() {
    // "localhost" must be looked up, and the connection line then shows the numeric address.
    const CliResult r = Cli({"send", "--udp", QStringLiteral("localhost:%1").arg(m_sign.UdpPort()),
                             "--address", "65", "--attribute", "B", "--message", "héllo €|"});
    QCOMPARE(r.exitCode, 0);
    const QStringList texts = EntryTexts(r.out);
    QCOMPARE(texts.value(1), Vers(kUdp));
    QTRY_COMPARE(int(m_sign.Records().size()), 1);
    const kalvor::sim::FrameRecord got = m_sign.Records().first();
    QCOMPARE(got.address, 65);
    QCOMPARE(got.attribute, int('B'));
    // UTF-8 in, Windows-1252 on the wire: é is 0xE9 (SO 'i'), € is 0x80 ('$'), '|' is ETB.
    QCOMPARE(got.raw.mid(3, 9), QByteArray("h\x0Eillo $\x17"));
}

void TstCli::loop_data() {
    QTest::addColumn<int>("link");
    QTest::newRow("udp") << int(kUdp);
    QTest::newRow("tcp") << int(kTcp);
    QTest::newRow("pty") << int(kPty);
}

void TstCli::loop() {
    QFETCH(int, link);
    // Three frames with no delay between them.
    const CliResult r = Cli(QStringList{"loop", "--count", "3", "--delay", "0"} + LinkArgs(link));
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QStringList expected{"Start loop test - Delay 0 ms"};
    for (int i = 0; i < 3; ++i) {
        expected << QStringLiteral("Loop : frame to send ") + kFrameText;
        if (link == kPty)
            expected << "Send frame on COM#1 : ACK";
        else
            expected << Vers(link) << "Socket : ACK";
    }
    QCOMPARE(EntryTexts(r.out), expected);
    // The summary also reports the shortest answer time, which appears only in loop summaries.
    QVERIFY2(r.err.startsWith("summary: frames 3, acknowledged 3, failed 0, answer time min "),
             qPrintable(r.err));
    QTRY_COMPARE(int(m_sign.Records().size()), 3);
}

void TstCli::loopStopsAfterDuration() {
    const CliResult r =
        Cli(QStringList{"loop", "--duration", "1.5", "--delay", "100"} + LinkArgs(kUdp));
    QCOMPARE(r.exitCode, 0);
    // At least 1400 ms allows for timer slack below the 1.5 s; under 10 s means the duration did
    // stop the loop.
    QVERIFY2(r.elapsedMs >= 1400 && r.elapsedMs < 10000, qPrintable(QString::number(r.elapsedMs)));
    const int frames = int(EntryTexts(r.out).filter(QStringLiteral("Loop : frame")).size());
    // One at the start, then one every 100 ms: about 16 in 1.5 s.
    QVERIFY2(frames >= 8 && frames <= 18, qPrintable(QString::number(frames)));
}

void TstCli::progressLineOnlyOnATerminal() {
    // stderr on a pseudo-terminal: the progress line is drawn there, and wiped for the summary.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(terminal >= 0);
    QProcess process;
    // Runs in the child before the program starts. Only stderr is replaced, so stdout stays the
    // pipe QProcess reads.
    process.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(KALVOR_CLI),
                  QStringList{"loop", "--duration", "1", "--delay", "100"} + LinkArgs(kUdp));
    QVERIFY(process.waitForStarted(5000));
    const CliResult r = FinishCli(process, kRunLimit, clock);
    ::close(terminal);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString()); // nothing came through the pipe QProcess gave it
    QByteArray shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, n);
    ::close(master);
    // "\r\033[K" returns the cursor to the line start and erases the line, then redraws the
    // progress.
    QVERIFY2(shown.contains("\r\033[Kframes "), shown.constData());
    QVERIFY2(shown.contains(", elapsed 0:0"), shown.constData());
    QVERIFY2(shown.contains(", left 0:0"), shown.constData()); // a bounded run
    // The summary is drawn over the last progress line in the same way.
    QVERIFY2(shown.contains("\r\033[Ksummary: frames "), shown.constData());
    // On a pipe (every other test here) the summary comes alone: see the summary checks.
}

void TstCli::silentSignTakesAboutOneSecondPerFrame() {
    // A sign that never answers: each frame fails after the link's wait for an answer.
    m_sign.SetOptions(WithReply(Reply::None));
    const CliResult r = Cli(QStringList{"loop", "--count", "2", "--delay", "0"} + LinkArgs(kUdp));
    QCOMPARE(r.exitCode, 1);
    // Two frames with no delay take at least 1800 ms, about one second each of waiting for an
    // answer.
    QVERIFY2(r.elapsedMs >= 1800 && r.elapsedMs < 10000, qPrintable(QString::number(r.elapsedMs)));
    QCOMPARE(EntryTexts(r.out).filter(QStringLiteral("!Error : Socket : no ACK received")).size(),
             2);
    QVERIFY2(r.err.startsWith("summary: frames 2, acknowledged 0, failed 2"), qPrintable(r.err));
}

// failXor lists the checksums, in hex separated by commas, that the sign refuses. result is the
// last log entry, in which line ends show as <CR><LF>.
void TstCli::xorTest_data() {
    QTest::addColumn<int>("link");
    QTest::addColumn<QString>("failXor");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("status");
    QTest::newRow("udp, all acknowledged") << int(kUdp) << ""
                                           << "XOR test succesfull" << 0;
    QTest::newRow("tcp, two refused") << int(kTcp) << "44,10"
                                      << "XOR test fail : 44<CR><LF>10<CR><LF>" << 1;
    QTest::newRow("pty, one refused") << int(kPty) << "7f"
                                      << "XOR test fail : 7f<CR><LF>" << 1;
}

void TstCli::xorTest() {
    QFETCH(int, link);
    QFETCH(QString, failXor);
    QFETCH(QString, result);
    QFETCH(int, status);
    SimOptions options;
    // An empty column gives no entries, and every frame is acknowledged.
    for (const QString& hex : failXor.split(u',', Qt::SkipEmptyParts))
        options.failXor.insert(hex.toInt(nullptr, 16));
    m_sign.SetOptions(options);

    const CliResult r = Cli(QStringList{"xor-test", "--delay", "0"} + LinkArgs(link));
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, status);
    const QStringList texts = EntryTexts(r.out);
    QCOMPARE(texts.first(), QStringLiteral("Start XOR test - Delay 0 ms"));
    // 128 frames, one per checksum from 0x00 to 0x7F.
    QCOMPARE(texts.filter(QRegularExpression("^XOR Test : frame to send ")).size(), 128);
    QCOMPARE(texts.last(), result);
    QCOMPARE(int(m_sign.Records().size()), 128);
    // One line per entry, no control byte but the line ends: no bell, no cursor moves.
    QCOMPARE(r.OutLines().size(), texts.size());
    // Each character of stdout must be printable or a newline.
    for (const QChar c : r.out)
        QVERIFY2(c.unicode() >= 0x20 || c == u'\n', qPrintable(QString::number(c.unicode())));
}

void TstCli::xorTestJsonAndJUnit() {
    SimOptions options;
    options.failXor = {0x44, 0x10};
    m_sign.SetOptions(options);
    const QString junit = m_dir.filePath("xor.xml");

    const CliResult r =
        Cli(QStringList{"xor-test", "--delay", "0", "--json", "--junit", junit} + LinkArgs(kUdp));
    QCOMPARE(r.exitCode, 1);
    const QList<QJsonObject> objects = JsonLines(r.out);
    QVERIFY2(!objects.isEmpty(), qPrintable(r.out));
    const QList<QJsonObject> frames = Events(objects, "frame");
    QCOMPARE(frames.size(), 128);
    // The first frame sent carries checksum 0x44, the first value of failXor, so it is refused.
    // Its counters show one sent, none good and one bad.
    const QJsonObject first = frames.first();
    QCOMPARE(first.value("frame").toString(), QStringLiteral("023030584f520d000d0344"));
    QCOMPARE(first.value("checksum").toString(), QStringLiteral("44"));
    QCOMPARE(first.value("xor_step").toInt(), 0);
    QCOMPARE(first.value("outcome").toString(), QStringLiteral("not_acknowledged"));
    QCOMPARE(first.value("link").toString(), QStringLiteral("udp"));
    QCOMPARE(first.value("counters").toObject(),
             (QJsonObject{{"send", 1}, {"good", 0}, {"bad", 1}}));
    // Nothing came: no answer, no answer time (not the time-out waited for).
    QCOMPARE(first.value("answer").toString(), QStringLiteral("nothing"));
    QVERIFY(first.value("answer_us").isNull());
    const QJsonObject second = frames.at(1);
    QCOMPARE(second.value("outcome").toString(), QStringLiteral("acknowledged"));
    QCOMPARE(second.value("answer").toString(), QStringLiteral("ack"));
    QCOMPARE(second.value("answer_bytes").toString(), QStringLiteral("06"));
    QVERIFY(second.value("answer_us").isDouble());
    // A local simulator answers well within half a second.
    QVERIFY(second.value("answer_us").toDouble() < 500'000);
    // 128 sent are 126 acknowledged plus the 2 refused.
    QCOMPARE(frames.last().value("counters").toObject(),
             (QJsonObject{{"send", 128}, {"good", 126}, {"bad", 2}}));

    const QList<QJsonObject> results = Events(objects, "result");
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().value("completed").toBool(), true);
    QCOMPARE(results.first().value("passed").toBool(), false);
    // The failing checksums are listed in the order they were sent: 0x44 first, 0x10 later.
    QCOMPARE(results.first().value("xor_fail").toArray(), (QJsonArray{"44", "10"}));
    // In JSON the line ends are real newlines, where the log shows <CR><LF>.
    QCOMPARE(results.first().value("text").toString(),
             QStringLiteral("XOR test fail : \n44\n10\n"));
    const QList<QJsonObject> summary = Events(objects, "summary");
    QCOMPARE(summary.size(), 1);
    QCOMPARE(summary.first().value("frames").toInt(), 128);
    QCOMPARE(summary.first().value("acknowledged").toInt(), 126);
    QCOMPARE(summary.first().value("exit_status").toInt(), 1);
    // The summary is the last object on stdout.
    QCOMPARE(objects.last(), summary.first());

    const JUnitFile report = ReadJUnit(junit);
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    QCOMPARE(report.cases.size(), 128);
    QCOMPARE(report.suite.value("failures"), QStringLiteral("2"));
    // The cases follow the sending order, which starts at 0x44, so the second case is 0x45, which
    // was acknowledged.
    QCOMPARE(report.cases.first().name, QStringLiteral("checksum 0x44"));
    QCOMPARE(report.cases.first().failureType, QStringLiteral("failure:NotAcknowledged"));
    QCOMPARE(report.cases.at(1).name, QStringLiteral("checksum 0x45"));
    QCOMPARE(report.cases.at(1).failureType, QString());
    QStringList names;
    for (const JUnitCase& c : report.cases)
        names << c.name;
    names.removeDuplicates();
    // removeDuplicates leaves 128 names, so no checksum got two cases.
    QCOMPARE(names.size(), 128); // one case per checksum, 0x00 to 0x7F
    QVERIFY(report.systemOut.contains(QLatin1String("XOR test fail : ")));
}

void TstCli::signalStopsXorTestWithPartialResult_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("failXor");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("status");
    QTest::newRow("SIGINT, all acknowledged so far") << int(SIGINT) << ""
                                                     << "XOR partial test succesfull" << 0;
    // The second frame is refused: the signal comes while its answer is awaited, and the run
    // stops once that wait is over.
    QTest::newRow("SIGTERM, one refused") << int(SIGTERM) << "45"
                                          << "!Error : XOR partial test fail : 45<CR><LF>" << 1;
}

void TstCli::signalStopsXorTestWithPartialResult() {
    QFETCH(int, signal);
    QFETCH(QString, failXor);
    QFETCH(QString, result);
    QFETCH(int, status);
    SimOptions options;
    if (!failXor.isEmpty())
        options.failXor.insert(failXor.toInt(nullptr, 16));
    m_sign.SetOptions(options);
    const QString junit = m_dir.filePath("partial.xml");

    QProcess process;
    QElapsedTimer clock;
    clock.start();
    // A 200 ms delay between frames keeps the run long enough for the signal to arrive partway
    // through.
    process.start(QStringLiteral(KALVOR_CLI),
                  QStringList{"xor-test", "--delay", "200", "--junit", junit} + LinkArgs(kUdp));
    QVERIFY(process.waitForStarted(5000));
    QString out;
    // Reads stdout while the event loop turns, until two frames have been logged or 20 s pass.
    // What was read here is prepended later, because FinishCli returns only the remainder.
    const bool secondFrame = TurnLoopUntil(
        [&] {
            out += QString::fromUtf8(process.readAllStandardOutput());
            return out.count(QLatin1String("XOR Test : frame to send")) >= 2;
        },
        std::chrono::seconds(20));
    QVERIFY2(secondFrame, qPrintable(out));
    // The signal is sent straight to the child's pid.
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    CliResult r = FinishCli(process, kRunLimit, clock);
    r.out.prepend(out);

    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, status);
    const QStringList texts = EntryTexts(r.out);
    QCOMPARE(texts.last(), result);
    const int sent = int(texts.filter(QStringLiteral("XOR Test : frame to send")).size());
    // At least the two frames seen, and fewer than all 128: the run did stop early.
    QVERIFY2(sent >= 2 && sent < 128, qPrintable(QString::number(sent)));
    QVERIFY2(r.err.contains(QStringLiteral("kalvor-cli xor-test: stopped by a signal")),
             qPrintable(r.err));
    // The summary counts only the frames actually sent.
    QVERIFY2(r.err.contains(QStringLiteral("summary: frames %1,").arg(sent)), qPrintable(r.err));

    // The report holds every checksum: those sent, and the rest as skipped.
    const JUnitFile report = ReadJUnit(junit);
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    QCOMPARE(report.cases.size(), 128);
    int skipped = 0;
    for (const JUnitCase& c : report.cases)
        skipped += c.failureType == QLatin1String("skipped") ? 1 : 0;
    // Each checksum not sent is reported as skipped, so the skipped cases are 128 minus those
    // sent.
    QCOMPARE(skipped, 128 - sent);
}

void TstCli::scan() {
    SimOptions options;
    // Only address 50 answers; 49 and 51 stay silent.
    options.onlyAddress = 50;
    m_sign.SetOptions(options);
    const QString junit = m_dir.filePath("scan.xml");

    const CliResult r =
        Cli(QStringList{"scan", "--from", "49", "--to", "51", "--delay", "0", "--junit", junit} +
            LinkArgs(kTcp));
    QCOMPARE(r.exitCode, 1); // two addresses did not answer
    const QStringList texts = EntryTexts(r.out);
    QCOMPARE(texts.filter(QStringLiteral("Loop : frame to send <STX>")).size(), 3);
    QVERIFY(texts.contains(QStringLiteral("Loop : frame to send <STX>20TEST<CR><ETX>[x18]")));
    QCOMPARE(texts.last(), QStringLiteral("Scan : ACK from address 50"));
    QList<int> addresses;
    for (const auto& record : m_sign.Records())
        addresses << record.address;
    // The sign saw the addresses once each, in rising order.
    QCOMPARE(addresses, (QList<int>{49, 50, 51}));

    const JUnitFile report = ReadJUnit(junit);
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    QCOMPARE(report.cases.size(), 3);
    QCOMPARE(report.cases.at(0).name, QStringLiteral("address 49"));
    QCOMPARE(report.cases.at(0).failureType, QStringLiteral("failure:NotAcknowledged"));
    QCOMPARE(report.cases.at(1).name, QStringLiteral("address 50"));
    QCOMPARE(report.cases.at(1).failureType, QString());
    QCOMPARE(report.cases.at(2).name, QStringLiteral("address 51"));
}

void TstCli::scanJson() {
    // init() reset the options, so every address from 120 to 127 answers and the run exits with 0.
    const CliResult r =
        Cli(QStringList{"scan", "--from", "120", "--to", "127", "--delay", "0", "--json"} +
            LinkArgs(kPty));
    QCOMPARE(r.exitCode, 0);
    const QList<QJsonObject> objects = JsonLines(r.out);
    QCOMPARE(Events(objects, "frame").size(), 8);
    QCOMPARE(Events(objects, "frame").last().value("address").toInt(), 127);
    const QList<QJsonObject> scan = Events(objects, "scan");
    QCOMPARE(scan.size(), 1);
    QCOMPARE(scan.first().value("acknowledged").toArray(),
             (QJsonArray{120, 121, 122, 123, 124, 125, 126, 127}));
    QCOMPARE(scan.first().value("complete").toBool(), true);
}

void TstCli::ports() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // KALVOR_COM3 maps COM3 to the simulator's pty for this child.
    env.insert("KALVOR_COM3", m_sign.PtyPath());
    const CliResult text = Cli({"ports"}, env);
    QCOMPARE(text.exitCode, 0);
    // Text output puts the COM name and the device path on one line, separated by a tab.
    const QStringList com3 = text.OutLines().filter(QRegularExpression(QStringLiteral("^COM3\t")));
    QCOMPARE(com3.size(), 1);
    QCOMPARE(com3.first().split(u'\t').value(1), m_sign.PtyPath());

    const CliResult json = Cli({"ports", "--json"}, env);
    QCOMPARE(json.exitCode, 0);
    const QList<QJsonObject> objects = JsonLines(json.out);
    // In JSON, one object per port; the one with com 3 carries the same path.
    const auto it = std::find_if(objects.begin(), objects.end(),
                                 [](const QJsonObject& o) { return o.value("com").toInt() == 3; });
    QVERIFY(it != objects.end());
    QCOMPARE(it->value("device_path").toString(), m_sign.PtyPath());
    QCOMPARE(it->value("event").toString(), QStringLiteral("port"));
}

// COM numbers follow the mapping the window keeps (the user's configuration folder), and a
// frame to that COM number reaches the device mapped to it.
void TstCli::portsFollowTheWindowsMapping() {
    // XDG_CONFIG_HOME points the child at this folder, where kalvor/serial-ports.json maps COM9 to
    // the pty.
    const QString config = m_dir.filePath("xdg-mapped");
    QVERIFY(QDir().mkpath(config + "/kalvor"));
    QFile mapping(config + "/kalvor/serial-ports.json");
    QVERIFY(mapping.open(QIODevice::WriteOnly));
    mapping.write(QStringLiteral(R"({"format": 1, "ports": [{"com": 9, "path": "%1"}]})")
                      .arg(m_sign.PtyPath())
                      .toUtf8());
    mapping.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    // Removed so that a KALVOR_COM9 in the test's own environment cannot supply the mapping.
    env.remove("KALVOR_COM9");

    const CliResult listed = Cli({"ports"}, env);
    QCOMPARE(listed.exitCode, 0);
    const QStringList com9 =
        listed.OutLines().filter(QRegularExpression(QStringLiteral("^COM9\t")));
    QCOMPARE(com9.size(), 1);
    QCOMPARE(com9.first().split(u'\t').value(1), m_sign.PtyPath());

    // Sending to COM9 reaches the simulator through the mapped path, and the log names the port
    // COM#9.
    const CliResult sent = Cli({"send", "--serial", "COM9"}, env);
    QCOMPARE(sent.exitCode, 0);
    QVERIFY2(sent.out.contains(QLatin1String("COM#9 : ACK")), qPrintable(sent.out));
}

void TstCli::missingSerialDevice_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");
    const QString missing = QStringLiteral("/dev/kalvor-no-such-tty");
    // Both rows name the missing path: the first gives it directly, the second through KALVOR_COM7
    // set below. JUNIT stands for the report path and is replaced in the test.
    QTest::newRow("path, send") << QStringList{"send", "--serial", missing} << missing;
    QTest::newRow("COM7 mapped to a missing device, xor-test")
        << QStringList{"xor-test", "--serial", "COM7", "--junit", "JUNIT"} << missing;
}

void TstCli::missingSerialDevice() {
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    const QString junit = m_dir.filePath("missing.xml");
    args.replaceInStrings(QStringLiteral("JUNIT"), junit);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KALVOR_COM7", named);

    const CliResult r = Cli(args, env);
    QVERIFY(r.finished);
    // A device that cannot be opened gives exit status 3. stderr starts with the command's name
    // and names the missing device.
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.startsWith(QStringLiteral("kalvor-cli %1: ").arg(args.first())) &&
                 r.err.contains(named),
             qPrintable(r.err));
    QVERIFY(r.out.isEmpty()); // no frame was prepared
    // When a report was asked for, it still holds one case, marked as a link error.
    if (args.contains(junit)) {
        const JUnitFile report = ReadJUnit(junit);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        QCOMPARE(report.cases.size(), 1);
        QCOMPARE(report.cases.first().failureType, QStringLiteral("error:LinkFailed"));
    }
}

void TstCli::busySerialDeviceNamesItsHolder() {
    QProcess first;
    QElapsedTimer clock;
    clock.start();
    // With no --count or --duration the first loop runs until it is terminated, holding the pty
    // all along.
    first.start(QStringLiteral(KALVOR_CLI), QStringList{"loop", "--delay", "100"} + LinkArgs(kPty));
    QVERIFY(first.waitForStarted(5000));
    QString out;
    // Waits until the first loop has its first ACK, so it surely holds the device before the
    // second program tries it.
    QVERIFY(TurnLoopUntil(
        [&] {
            out += QString::fromUtf8(first.readAllStandardOutput());
            return out.contains(QLatin1String("Send frame on COM#1 : ACK"));
        },
        std::chrono::seconds(20)));

    // A second program on the same pty is refused with exit status 3, and the message names the
    // holder by its pid.
    const CliResult second = Cli(QStringList{"send"} + LinkArgs(kPty));
    QCOMPARE(second.exitCode, 3);
    QVERIFY2(second.err.contains(QStringLiteral("busy")), qPrintable(second.err));
    QVERIFY2(second.err.contains(QStringLiteral("kalvor-cli (pid %1)").arg(first.processId())),
             qPrintable(second.err));

    // Terminated by a signal, the loop still exits with 0 and prints its summary.
    first.terminate();
    const CliResult r = FinishCli(first, kRunLimit, clock);
    QCOMPARE(r.exitCode, 0);
    // The two programs on two links do not disturb each other: the first went on acknowledged.
    QVERIFY2(r.err.contains(QRegularExpression(R"(summary: frames (\d+), acknowledged \1, )")),
             qPrintable(r.err));
}

void TstCli::refusedTcp_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("send") << "send";
    QTest::newRow("loop: stops after its first frame") << "loop";
}

void TstCli::refusedTcp() {
    QFETCH(QString, command);
    // Targets a port where the connection is expected to be refused.
    const QString target = QStringLiteral("127.0.0.1:%1").arg(ClosedTcpPort());
    const CliResult r = Cli({command, "--tcp", target, "--delay", "0"});
    QVERIFY(r.finished);
    // The refused connection counts as one failed frame and ends the run with exit status 3, a
    // loop included.
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QStringLiteral("connection refused")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("summary: frames 1, acknowledged 0, failed 1")),
             qPrintable(r.err));
    // Exactly one connection line: the loop made one attempt and did not retry.
    QCOMPARE(EntryTexts(r.out).filter(QStringLiteral("TCP vers ") + target).size(), 1);
}

QTEST_GUILESS_MAIN(TstCli)
#include "tst_cli.moc"
