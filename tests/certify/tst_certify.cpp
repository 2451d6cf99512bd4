// SPDX-License-Identifier: GPL-3.0-or-later

// The certification battery against the display simulator as a conforming sign, over UDP, TCP
// and a pseudo-terminal: every check passes, and the JSON Lines, JUnit and HTML reports carry
// the same verdicts. Also a link that cannot be opened, a sign that refuses everything, a
// report that cannot be written, and the command line.

#include "Certifier.h"
#include "CertifyCommandLine.h"
#include "CertifyFixture.h"
#include "SignHelpers.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using namespace kalvor;
using namespace kalvor::certify;

namespace {

// A file that cannot be opened gives an empty array, so the checks on its content fail instead of
// the test crashing.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// declaredTests and declaredFailures come from the last testsuite element read; caseNames keep
// document order.
struct JUnitSummary {
    QString root;
    int suites = 0;
    int cases = 0;
    int failures = 0;
    int errors = 0;
    int skipped = 0;
    QString declaredTests;
    QString declaredFailures;
    QStringList caseNames;
    QString error;
};

// Only start elements are counted, at any depth; root is the name of the first one.
JUnitSummary ParseJUnit(const QByteArray& xml) {
    JUnitSummary s;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        // root is set only once, from the first element, so later elements cannot overwrite it.
        if (s.root.isEmpty())
            s.root = name.toString();
        if (name == u"testsuite") {
            ++s.suites;
            s.declaredTests = reader.attributes().value(QLatin1String("tests")).toString();
            s.declaredFailures = reader.attributes().value(QLatin1String("failures")).toString();
        } else if (name == u"testcase") {
            ++s.cases;
            s.caseNames << reader.attributes().value(QLatin1String("name")).toString();
        } else if (name == u"failure") {
            ++s.failures;
        } else if (name == u"error") {
            ++s.errors;
        } else if (name == u"skipped") {
            ++s.skipped;
        }
    }
    // A parse error is kept as text; the counts up to that point are still returned.
    if (reader.hasError())
        s.error = reader.errorString();
    return s;
}

// Check id -> verdict, as the HTML page's table rows carry them.
QMap<QString, QString> VerdictsFromHtml(const QString& html) {
    QMap<QString, QString> verdicts;
    static const QRegularExpression row(
        QStringLiteral(R"re(data-check="([^"]+)" data-verdict="([^"]+)")re"));
    for (auto it = row.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        verdicts.insert(m.captured(1), m.captured(2));
    }
    return verdicts;
}

// Nothing in the page may be fetched from elsewhere.
QString ExternalReference(const QString& html) {
    static const QRegularExpression external(
        QStringLiteral(R"(https?:|ftp:|//[a-z0-9.-]+\.[a-z]{2,}|<script|<link|<img|<iframe|url\()"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = external.match(html);
    return m.hasMatch() ? html.mid(std::max<qsizetype>(0, m.capturedStart() - 40), 100) : QString();
}

} // namespace

class TstCertify : public QObject {
    Q_OBJECT
private slots:
    void conformingSignPasses_data();
    void conformingSignPasses();
    void linkThatCannotBeOpened_data();
    void linkThatCannotBeOpened();
    void silentSignStopsAfterTheDefaultFrame();
    void reportThatCannotBeWritten();
    void commandLine_data();
    void commandLine();
    void percentileAndRanges();
};

// info lists the checks expected to report "info" instead of "pass"; every other check must pass.
void TstCertify::conformingSignPasses_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("info");
    const QStringList always{"escape-0x82", "escape-0x83", "addresses", "top-rate", "no-checksum"};
    // Over UDP a frame travels in one datagram: there are no slow writers.
    QTest::newRow("udp") << "udp" << (QStringList(always) << "slow-writers");
    QTest::newRow("tcp") << "tcp" << always;
    QTest::newRow("pty") << "pty" << always;
}

void TstCertify::conformingSignPasses() {
    QFETCH(QString, link);
    QFETCH(QStringList, info);
    CertifySign sign;
    QVERIFY(sign.Start(link));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CertifyOptions options = sign.Options();
    options.json = true;
    options.junitPath = dir.filePath(QStringLiteral("out.xml")).toStdString();
    options.reportPath = dir.filePath(QStringLiteral("out.html")).toStdString();

    const CertifyOutcome outcome = Certify(options);
    // Output is printed on failure so the verdicts can be seen.
    QVERIFY2(outcome.status == kExitPassed, qPrintable(outcome.out + outcome.err));
    QVERIFY2(outcome.err.isEmpty(), qPrintable(outcome.err));

    // JSON Lines: one object per check, in the battery's order, then the summary.
    QString problem;
    const QMap<QString, QString> verdicts = VerdictsFromJson(outcome.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QStringList ids;
    // The last non-empty line must be the summary object.
    const QStringList lines = outcome.out.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.value(QStringLiteral("event")).toString() == QLatin1String("check"))
            ids << object.value(QStringLiteral("check")).toString();
    }
    QCOMPARE(ids, kAllChecks);
    const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    QCOMPARE(summary.value(QStringLiteral("event")).toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value(QStringLiteral("exit_status")).toInt(), 0);
    QCOMPARE(summary.value(QStringLiteral("failed")).toInt(), 0);

    QStringList infoSeen = ChecksWith(verdicts, {QStringLiteral("info")});
    infoSeen.sort();
    QStringList infoWanted = info;
    infoWanted.sort();
    QCOMPARE(infoSeen, infoWanted);
    // Every check is either info or pass: for TCP, 15 minus 5 gives 10 passes.
    QCOMPARE(ChecksWith(verdicts, {QStringLiteral("pass")}).size(),
             kAllChecks.size() - info.size());

    // JUnit: one test case per check, none failed.
    const JUnitSummary junit = ParseJUnit(ReadAll(QString::fromStdString(options.junitPath)));
    QVERIFY2(junit.error.isEmpty(), qPrintable(junit.error));
    QCOMPARE(junit.root, QStringLiteral("testsuites"));
    QCOMPARE(junit.suites, 1);
    QCOMPARE(junit.cases, int(kAllChecks.size()));
    QCOMPARE(junit.declaredTests, QString::number(kAllChecks.size()));
    QCOMPARE(junit.failures + junit.errors + junit.skipped, 0);
    QCOMPARE(junit.declaredFailures, QStringLiteral("0"));
    // The first case's name begins with the first check's id; it may carry more text after it.
    QVERIFY(junit.caseNames.first().startsWith(QLatin1String("default-frame")));

    // HTML: self-contained, the same verdicts, every XOR checksum acknowledged.
    const QString html = QString::fromUtf8(ReadAll(QString::fromStdString(options.reportPath)));
    QVERIFY(html.startsWith(QLatin1String("<!DOCTYPE html>")));
    const QString external = ExternalReference(html);
    QVERIFY2(external.isEmpty(), qPrintable(external));
    QCOMPARE(VerdictsFromHtml(html), verdicts);
    QVERIFY(html.contains(QLatin1String("data-exit-status=\"0\"")));
    // Exactly 128 cells of class ack must appear in the page.
    QCOMPARE(html.count(QLatin1String("<td class=\"ack\"")), 128);
    QVERIFY(html.contains(QLatin1String("<svg class=\"histogram\"")));
}

void TstCertify::linkThatCannotBeOpened_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("tcp, nothing listens") << "tcp";
    QTest::newRow("serial, no device") << "serial";
}

// The link fails to open in both rows: TCP aims at a closed port, and serial maps COM1 to a file
// that does not exist.
void TstCertify::linkThatCannotBeOpened() {
    QFETCH(QString, link);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CertifyOptions options;
    std::unique_ptr<ComPortEnv> com;
    if (link == QLatin1String("tcp")) {
        options.form.linkMode = LinkMode::Tcp;
        options.form.ipText = "127.0.0.1";
        // No sign is started here; ClosedTcpPort supplies the port to connect to.
        options.form.targetPortText = std::to_string(ClosedTcpPort());
    } else {
        options.form.linkMode = LinkMode::Serial;
        com = std::make_unique<ComPortEnv>(1, dir.filePath(QStringLiteral("no-such-device")));
    }
    options.linkName = link.toStdString();
    options.junitPath = dir.filePath(QStringLiteral("out.xml")).toStdString();
    options.reportPath = dir.filePath(QStringLiteral("out.html")).toStdString();

    // Even when the link fails, both reports are written: JUnit with one case marked as an error,
    // and the page with the message and status 3.
    const CertifyOutcome outcome = Certify(options);
    QCOMPARE(outcome.status, int(kExitLinkFailed));
    QVERIFY2(outcome.err.contains(QLatin1String("could not be opened")), qPrintable(outcome.err));
    QVERIFY2(!outcome.out.contains(QLatin1String("PASS")), qPrintable(outcome.out));

    const JUnitSummary junit = ParseJUnit(ReadAll(QString::fromStdString(options.junitPath)));
    QVERIFY2(junit.error.isEmpty(), qPrintable(junit.error));
    QCOMPARE(junit.cases, 1);
    QCOMPARE(junit.errors, 1);
    const QString html = QString::fromUtf8(ReadAll(QString::fromStdString(options.reportPath)));
    QVERIFY(html.contains(QLatin1String("could not be opened")));
    QVERIFY(html.contains(QLatin1String("data-exit-status=\"3\"")));
}

// With Reply::None the sign never answers, so the first check fails and the fourteen after it are
// skipped.
void TstCertify::silentSignStopsAfterTheDefaultFrame() {
    CertifySign sign(WithReply(sim::Reply::None));
    QVERIFY(sign.Start(QStringLiteral("udp")));
    CertifyOptions options = sign.Options();
    options.json = true;
    const CertifyOutcome outcome = Certify(options);
    QCOMPARE(outcome.status, int(kExitFailed));
    const QMap<QString, QString> verdicts = VerdictsFromJson(outcome.out);
    QCOMPARE(verdicts.value(QStringLiteral("default-frame")), QStringLiteral("fail"));
    QCOMPARE(ChecksWith(verdicts, {QStringLiteral("skipped")}).size(), kAllChecks.size() - 1);
    // Only the default frame went out.
    QCOMPARE(sign.Sim().Frames(), 1);
}

// The JUnit path lies in a folder that does not exist, which is a usage error reported with the
// path.
void TstCertify::reportThatCannotBeWritten() {
    CertifySign sign;
    QVERIFY(sign.Start(QStringLiteral("udp")));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CertifyOptions options = sign.Options();
    options.junitPath = dir.filePath(QStringLiteral("missing/out.xml")).toStdString();
    const CertifyOutcome outcome = Certify(options);
    QCOMPARE(outcome.status, int(kExitUsage));
    QVERIFY2(outcome.err.contains(QLatin1String("missing/out.xml")), qPrintable(outcome.err));
    // Known before anything was sent.
    QCOMPARE(sign.Sim().Frames(), 0);
}

// Rows that parse compare the link name; rows that fail compare only the start of the error, so
// long messages can be matched by their beginning.
void TstCertify::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expect"); // a field to look at, or the error's beginning

    QTest::newRow("udp") << QStringList{"--udp", "127.0.0.1:4001"} << true << "udp 127.0.0.1:4001";
    QTest::newRow("tcp localhost")
        << QStringList{"--tcp", "localhost:23"} << true << "tcp 127.0.0.1:23";
    // COM3 resolves through the ComPortEnv set up in commandLine to /dev/ttyS2, and --no-parity
    // gives 8N1.
    QTest::newRow("com3 9600 8N1")
        << QStringList{"--serial", "COM3", "--speed", "9600", "--no-parity"} << true
        << "COM3 (/dev/ttyS2) at 9600 Bd 8N1";
    // A device path is used as given, with 1200 Bd 7E1 when no speed or parity option is passed.
    QTest::newRow("device path") << QStringList{"--serial", "/dev/ttyUSB0"} << true
                                 << "/dev/ttyUSB0 at 1200 Bd 7E1";
    QTest::newRow("all options") << QStringList{"--udp",
                                                "127.0.0.1:9",
                                                "--address",
                                                "65",
                                                "--only-own-address",
                                                "--json",
                                                "--junit",
                                                "a.xml",
                                                "--report",
                                                "a.html",
                                                "--answer-wait",
                                                "500",
                                                "--answer-limit",
                                                "200",
                                                "--slow-pauses",
                                                "5,20",
                                                "--slow-tolerance",
                                                "20"}
                                 << true << "udp 127.0.0.1:9";
    QTest::newRow("no link") << QStringList{} << false << "certify needs a link";
    QTest::newRow("two links") << QStringList{"--udp", "127.0.0.1:1", "--tcp", "127.0.0.1:1"}
                               << false << "give only one of --serial, --udp and --tcp";
    QTest::newRow("port 0") << QStringList{"--udp", "127.0.0.1:0"} << false
                            << "--udp: the port must be from 1 to 65535, not '0'";
    QTest::newRow("port 70000") << QStringList{"--tcp", "127.0.0.1:70000"} << false
                                << "--tcp: the port must be from 1 to 65535, not '70000'";
    QTest::newRow("host name") << QStringList{"--udp", "sign.example:4001"} << true
                               << "udp sign.example:4001"; // looked up before the battery
    QTest::newRow("no port") << QStringList{"--udp", "127.0.0.1"} << false
                             << "--udp must be HOST:PORT, not '127.0.0.1'";
    QTest::newRow("COM21") << QStringList{"--serial", "COM21"} << false
                           << "--serial COM21: the COM ports are COM1 to COM20";
    QTest::newRow("speed 1000") << QStringList{"--serial", "COM1", "--speed", "1000"} << false
                                << "--speed 1000 is not one of 300, 1200";
    QTest::newRow("speed on udp") << QStringList{"--udp", "127.0.0.1:1", "--speed", "9600"} << false
                                  << "--speed";
    QTest::newRow("both parities")
        << QStringList{"--serial", "COM1", "--parity", "--no-parity"} << false << "--parity";
    QTest::newRow("address 47") << QStringList{"--udp", "127.0.0.1:1", "--address", "47"} << false
                                << "--address 47 is outside 48 to 127";
    QTest::newRow("address 128") << QStringList{"--udp", "127.0.0.1:1", "--address", "128"} << false
                                 << "--address 128 is outside 48 to 127";
    QTest::newRow("answer wait 50") << QStringList{"--udp", "127.0.0.1:1", "--answer-wait", "50"}
                                    << false << "--answer-wait 50 is outside 100 to 10000";
    QTest::newRow("pause -5") << QStringList{"--udp", "127.0.0.1:1", "--slow-pauses", "5,-5"}
                              << false << "--slow-pauses -5 is outside 0 to 10000";
    QTest::newRow("unknown option")
        << QStringList{"--udp", "127.0.0.1:1", "--fast"} << false << "unknown option '--fast'";
    QTest::newRow("stray argument")
        << QStringList{"--udp", "127.0.0.1:1", "extra"} << false << "unexpected argument";
}

void TstCertify::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    QFETCH(QString, expect);
    ComPortEnv com3(3, QStringLiteral("/dev/ttyS2")); // whatever the machine's environment says
    QString error;
    const auto cl =
        ParseCertifyCommandLine(QStringList{QStringLiteral("kalvor-cli certify")} + args, error);
    QCOMPARE(cl.has_value(), ok);
    if (!ok) {
        QVERIFY2(error.startsWith(expect), qPrintable(error));
        return;
    }
    QCOMPARE(QString::fromStdString(cl->options.linkName), expect);
    if (QTest::currentDataTag() == QLatin1String("all options")) {
        const CertifyOptions& o = cl->options;
        QCOMPARE(o.form.address, 65);
        QVERIFY(o.onlyOwnAddress);
        QVERIFY(o.json);
        QCOMPARE(o.junitPath, std::string("a.xml"));
        QCOMPARE(o.reportPath, std::string("a.html"));
        // answerWait is optional; value_or turns an unset value into 0 so the compare fails
        // instead of reading an empty optional.
        QCOMPARE(o.answerWait.value_or(Milliseconds(0)).count(), 500);
        QCOMPARE(o.answerLimit.count(), 200);
        QCOMPARE(o.slowPauses, (std::vector<Milliseconds>{Milliseconds(5), Milliseconds(20)}));
        QCOMPARE(o.slowTolerance.count(), 20);
    }
    if (QTest::currentDataTag() == QLatin1String("device path")) {
        QVERIFY(!cl->options.answerWait); // each link keeps its own
        QCOMPARE(cl->serialPath, QStringLiteral("/dev/ttyUSB0"));
        // A device path leaves portIndex at 0 and parity on, as the "7E1" in its link name shows.
        QCOMPARE(cl->options.form.serial.portIndex, 0);
        QVERIFY(cl->options.form.serial.useParity);
    }
    if (QTest::currentDataTag() == QLatin1String("com3 9600 8N1")) {
        // COM3 is index 2, since COM1 is index 0; speed index 4 is 9600, as in
        // CertifySign::Options.
        QCOMPARE(cl->options.form.serial.portIndex, 2);
        QCOMPARE(cl->options.form.serial.speedIndex, 4);
        QVERIFY(!cl->options.form.serial.useParity);
    }
}

// Values 1 to 200 µs: the 50th percentile is 100 and the 99th is 198, that is, the element at rank
// p% of n; a single value is its own percentile, and an empty list gives 0.
void TstCertify::percentileAndRanges() {
    std::vector<Microseconds> times;
    for (int i = 1; i <= 200; ++i)
        times.push_back(Microseconds(i));
    QCOMPARE(Percentile(times, 50).count(), 100);
    QCOMPARE(Percentile(times, 99).count(), 198);
    QCOMPARE(Percentile({Microseconds(7)}, 99).count(), 7);
    QCOMPARE(Percentile({}, 50).count(), 0);
    // Consecutive numbers are joined as "first-last" and single ones stand alone, separated by ",
    // "; no numbers gives an empty string.
    QCOMPARE(RangesText({48, 49, 50, 52, 60, 61}), std::string("48-50, 52, 60-61"));
    QCOMPARE(RangesText({}), std::string());
}

// No widgets are built here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TstCertify)
#include "tst_certify.moc"
