// SPDX-License-Identifier: GPL-3.0-or-later

// kalvor-cli scan over a bus of signs (the display simulator playing several addresses on one
// link): each answering address with its answer, a stop at a collision, the echo of an
// adapter with and without echo handling.

#include "CliProcess.h"
#include "DisplaySim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace kalvor::sim;

namespace {

// The time limit handed to RunProgram for every kalvor-cli run in this file.
constexpr std::chrono::seconds kRunLimit{60};

// Returns the first line that parses to an object whose event is "scan". Lines that are not JSON
// parse to empty objects and are passed over. If no line matches, the result is an empty object,
// so later value() calls give defaults and the comparisons fail.
QJsonObject ScanEvent(const QString& out) {
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value("event").toString() == QLatin1String("scan"))
            return o;
    }
    return {};
}

// Collects the address field of each element in array order. For example,
// [{"address":49},{"address":50}] gives {49, 50}.
QList<int> Addresses(const QJsonArray& answered) {
    QList<int> addresses;
    for (const QJsonValue& v : answered)
        addresses << v.toObject().value("address").toInt();
    return addresses;
}

// Builds simulator options for a bus from a list such as "48,50". The list must be one
// ParseBusList accepts, because its result is dereferenced without a check.
SimOptions Bus(const QString& list, bool echo = false, std::set<int> collide = {}) {
    SimOptions options;
    QString why;
    options.bus.signs = *ParseBusList(list, why);
    options.bus.echo = echo;
    options.bus.collide = std::move(collide);
    return options;
}

} // namespace

class TstCliScan : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void findsTheBus_data();
    void findsTheBus();
    void stopsAtACollision_data();
    void stopsAtACollision();
    void echo_data();
    void echo();
    void badLists_data();
    void badLists();

private:
    QStringList LinkArgs(const QString& link) const;
    CliResult Cli(const QStringList& args) {
        return RunProgram(QStringLiteral(KALVOR_CLI), args, kRunLimit);
    }

    CDisplaySim m_sim;
};

// All three links are opened once and reused by every row. A pty that fails to open reports the
// simulator's own reason.
void TstCliScan::initTestCase() {
    QVERIFY(m_sim.ListenUdp(0));
    QVERIFY(m_sim.ListenTcp(0));
    QVERIFY2(m_sim.OpenPty(), qPrintable(m_sim.LastError()));
}

// Any link name other than "udp" or "tcp", including "pty", falls through to the pseudo-terminal
// at 19200.
QStringList TstCliScan::LinkArgs(const QString& link) const {
    if (link == QLatin1String("udp"))
        return {"--udp", QStringLiteral("127.0.0.1:%1").arg(m_sim.UdpPort())};
    if (link == QLatin1String("tcp"))
        return {"--tcp", QStringLiteral("127.0.0.1:%1").arg(m_sim.TcpPort())};
    return {"--serial", m_sim.PtyPath(), "--speed", "19200"};
}

// One row per link kind. stopsAtACollision_data reuses these rows.
void TstCliScan::findsTheBus_data() {
    QTest::addColumn<QString>("link");
    for (const char* link : {"pty", "udp", "tcp"})
        QTest::newRow(link) << QString::fromLatin1(link);
}

// Exactly the bus's answering addresses, NAK included, silent and missing ones left out.
void TstCliScan::findsTheBus() {
    QFETCH(QString, link);
    // Address 49 acknowledges, 50 answers NAK, 51 acknowledges after 600 ms, and 52 is on the bus
    // but stays silent. The scanned addresses 48 and 53 have no sign at all.
    m_sim.SetOptions(Bus(QStringLiteral("49:ack,50:nak,51:delay=600,52:none")));
    const CliResult r =
        Cli(QStringList{"scan", "--from", "48", "--to", "53", "--delay", "0", "--json"} +
            LinkArgs(link));
    QVERIFY2(r.finished, qPrintable(r.err));
    const QJsonObject scan = ScanEvent(r.out);
    // Only 49 to 51 answered, NAK included; silent 52 and the empty 48 and 53 are left out.
    // acknowledged keeps the ACKs alone, so 50 drops out.
    QCOMPARE(Addresses(scan.value("answered").toArray()), (QList<int>{49, 50, 51}));
    QCOMPARE(scan.value("acknowledged").toArray(), (QJsonArray{49, 51}));
    QCOMPARE(scan.value("complete").toBool(), true);
    QVERIFY(!scan.contains("stopped_at"));
    const QJsonArray answered = scan.value("answered").toArray();
    QCOMPARE(answered.at(1).toObject().value("answer").toString(), QStringLiteral("NAK"));
    // answer_us is in microseconds: the 600 ms delay is at least 600000.
    QVERIFY(answered.at(2).toObject().value("answer_us").toInteger() >= 600'000);

    // The log names each one with its answer time, before the line it always ended with.
    const CliResult text =
        Cli(QStringList{"scan", "--from", "49", "--to", "50", "--delay", "0"} + LinkArgs(link));
    // The per-address lines come just before the closing line. So with two addresses, the
    // third-to-last and second-to-last lines are checked.
    const QStringList lines = text.OutLines();
    QVERIFY2(lines.size() >= 3, qPrintable(text.out));
    QVERIFY(
        lines.at(lines.size() - 3).contains(QStringLiteral("Scan : address 49 answered ACK in ")));
    QVERIFY(
        lines.at(lines.size() - 2).contains(QStringLiteral("Scan : address 50 answered NAK in ")));
    QVERIFY(lines.last().endsWith(QStringLiteral("Scan : ACK from address 49")));
}

void TstCliScan::stopsAtACollision_data() {
    findsTheBus_data();
}

void TstCliScan::stopsAtACollision() {
    QFETCH(QString, link);
    // Echo is simulated only on the pseudo-terminal, so only that row turns echo on in the
    // simulator and passes --echo.
    const bool serial = link == QLatin1String("pty");
    // Signs sit at 48 and 50, and 49 is set to collide. Records are cleared so that only this
    // run's frames are counted below.
    m_sim.SetOptions(Bus(QStringLiteral("48,50"), serial, {49}));
    m_sim.ClearRecords();
    QStringList args{"scan", "--from", "48", "--to", "52", "--delay", "0", "--json"};
    if (serial)
        args << "--echo";
    const CliResult r = Cli(args + LinkArgs(link));
    QVERIFY2(r.finished, qPrintable(r.err));
    // A collision ends the scan with status 1 and complete false. Only 48, reached before the
    // collision, is listed as answered.
    QCOMPARE(r.exitCode, 1);
    const QJsonObject scan = ScanEvent(r.out);
    QCOMPARE(scan.value("complete").toBool(), false);
    QCOMPARE(Addresses(scan.value("answered").toArray()), (QList<int>{48}));
    const QJsonObject stop = scan.value("stopped_at").toObject();
    QCOMPARE(stop.value("address").toInt(), 49);
    if (serial)
        QCOMPARE(stop.value("answer").toString().left(9), QStringLiteral("collision"));
    QVERIFY2(stop.value("reason").toString().contains(QStringLiteral("two signs answer")),
             qPrintable(stop.value("reason").toString()));
    // Nothing went to the addresses after it.
    QList<int> addresses;
    for (const FrameRecord& record : m_sim.Records())
        addresses << record.address;
    // Frames went only to 48 and 49. Addresses 50 to 52, including the real sign at 50, were never
    // addressed.
    QCOMPARE(addresses, (QList<int>{48, 49}));
}

void TstCliScan::echo_data() {
    QTest::addColumn<bool>("handling");
    QTest::newRow("echo handling on") << true;
    QTest::newRow("echo handling off") << false;
}

// An echoing adapter: with --echo every sign is found; without it the scan stops at once and
// says why.
void TstCliScan::echo() {
    QFETCH(bool, handling);
    // Both signs sit behind an echoing adapter on the pty, in every row.
    m_sim.SetOptions(Bus(QStringLiteral("48,49"), true));
    QStringList args{"scan", "--from", "48", "--to", "49", "--delay", "0", "--json"};
    if (handling)
        args << "--echo";
    const CliResult r = Cli(args + LinkArgs(QStringLiteral("pty")));
    const QJsonObject scan = ScanEvent(r.out);
    if (handling) {
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(Addresses(scan.value("answered").toArray()), (QList<int>{48, 49}));
        return;
    }
    // Without --echo the adapter's echo of the first frame is taken as the answer at 48. The scan
    // stops there with status 1 and nothing acknowledged.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(scan.value("acknowledged").toArray(), QJsonArray{});
    const QJsonObject stop = scan.value("stopped_at").toObject();
    QCOMPARE(stop.value("address").toInt(), 48);
    QCOMPARE(stop.value("answer").toString(), QStringLiteral("echo"));
    QVERIFY(stop.value("reason").toString().contains(QStringLiteral("turn echo handling on")));
}

// Argument errors that must end with status 2 and name the problem on stderr, before any link is
// opened.
void TstCliScan::badLists_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown word") << QStringList{"send", "--rs485=RTS_SEND"}
                                  << "--rs485: \"RTS_SEND\" is none of";
    QTest::newRow("delay too long")
        << QStringList{"send", "--rs485=RTS_DELAY_AFTER_SEND=5000"} << "from 0 to 1000";
    QTest::newRow("echo takes no value")
        << QStringList{"send", "--echo=1"} << "option '--echo' takes no value";
    // ports is not allowed to take --rs485.
    QTest::newRow("ports has no line") << QStringList{"ports", "--rs485"} << "ports takes only";
}

void TstCliScan::badLists() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const CliResult r = Cli(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
}

QTEST_MAIN(TstCliScan)
#include "tst_cli_scan.moc"
