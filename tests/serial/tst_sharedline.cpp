// SPDX-License-Identifier: GPL-3.0-or-later

// A shared line: the RS-485 mode behind its ioctl seam, the adapter's echo, and a bus of signs
// (the display simulator playing several addresses) over a pseudo-terminal, UDP and TCP.

#include "ComPortEnv.h"
#include "ComPortRegistry.h"
#include "Delivery.h"
#include "DisplaySim.h"
#include "LineEcho.h"
#include "PortCom.h"
#include "PtyPair.h"
#include "Rs485.h"
#include "SignLinks.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <vector>

using namespace kalvor;
using namespace kalvor::sim;

// Tests the serial line's shared-bus features. It checks how a port opened on a pseudo-terminal
// programs RS-485 through a fake of the ioctl device, how RS-485 lists and the COM mapping's line
// entries are parsed or refused, and the line-time arithmetic. It also checks how the display
// simulator answers several addresses on one bus over a pty, UDP and TCP. Each test sets this
// run's COM line through LineOverride or SetComLineOverride, and init clears it first so no test
// inherits another's line. The metatype declaration lets AnswerKind be a QFETCH column in
// echo_data.
Q_DECLARE_METATYPE(kalvor::AnswerKind)

namespace {

// Records what the port asks of the RS-485 ioctls and answers as a driver would.
class CFakeRs485 final : public IRs485Device {
public:
    // Reports the configured `before` structure as the driver's current state and returns
    // getError, so a nonzero getError makes the port see the read fail.
    int Get(int, serial_rs485& out) override {
        out = before;
        return getError;
    }
    // Every write is logged, but only the first can fail with setError; any later write, such as
    // the restore on close, returns 0.
    int Set(int, const serial_rs485& config) override {
        sets.push_back(config);
        return sets.size() == 1 ? setError : 0;
    }
    // The driver's state before the port touches it; rs485Structure expects the port to write
    // these flags and delays back when it closes.
    serial_rs485 before{};
    int getError = 0;
    int setError = 0;
    // Each structure written, in order: index 0 is the configuration made on open, index 1 the
    // restore on close.
    std::vector<serial_rs485> sets;
};

// The override of this run's COM lines, cleared when the test is over.
class LineOverride {
public:
    // Setting the override on construction and clearing it on destruction ties the line to the
    // test's scope; copying is deleted so no copy's destructor can clear it early.
    explicit LineOverride(const ComLine& line) { SetComLineOverride(line); }
    ~LineOverride() { SetComLineOverride(std::nullopt); }
    LineOverride(const LineOverride&) = delete;
    LineOverride& operator=(const LineOverride&) = delete;
};

// A list that fails to parse falls back to default options and its reason is dropped. Assigning
// rs485 at all, even from an empty list, turns RS-485 on, as the empty row of rs485Structure_data
// expects ENABLED with RTS_ON_SEND.
ComLine Rs485Line(const QString& list) {
    QString why;
    ComLine line;
    line.rs485 = ParseRs485List(list, why).value_or(Rs485Options{});
    return line;
}

// Only echo handling is set. EchoLine(false) still counts as an override, which
// linesKeptInTheMapping uses to hide a saved line.
ComLine EchoLine(bool echo) {
    ComLine line;
    line.echo = echo;
    return line;
}

// The bus of every test: 48 ACKs, 49 NAKs, 50 ACKs late, 60 hears and stays silent.
SimOptions Bus(bool echo = false, std::set<int> collide = {}) {
    // The fixed bus list is dereferenced unchecked because it always parses. echo makes the
    // simulator echo each frame as an adapter would, and collide names addresses where two signs
    // answer at once.
    SimOptions options;
    QString why;
    options.bus.signs = *ParseBusList(QStringLiteral("48:ack,49:nak,50:delay=600,60:none"), why);
    options.bus.echo = echo;
    options.bus.collide = std::move(collide);
    return options;
}

// The sign's answer to one frame for `address`, over the link named.
DeliveryResult SendTo(CSignLinks& links, CDisplaySim& sim, const QString& link, int address) {
    // Serial mode reaches the simulator through the COM1 mapping set by ComPortEnv, while UDP and
    // TCP aim at the simulator's bound port on loopback. Each call opens its own link with default
    // delivery options and closes it after the answer.
    FormValues values;
    values.address = address;
    values.ipText = "127.0.0.1";
    if (link == QLatin1String("pty")) {
        values.linkMode = LinkMode::Serial;
    } else if (link == QLatin1String("udp")) {
        values.linkMode = LinkMode::Udp;
        values.targetPortText = std::to_string(sim.UdpPort());
    } else {
        values.linkMode = LinkMode::Tcp;
        values.targetPortText = std::to_string(sim.TcpPort());
    }
    std::unique_ptr<ILink> l = links.LinkFor(values);
    DeliveryOptions options;
    DeliveryResult result = Deliver(*l, BuildFormFrame(values), options);
    l->Close();
    return result;
}

// Port 0 lets the system choose a free port, which SendTo reads back through UdpPort or TcpPort.
bool OpenLink(CDisplaySim& sim, const QString& link, const QString& ptyPath) {
    if (link == QLatin1String("pty"))
        return sim.OpenPty(ptyPath);
    if (link == QLatin1String("udp"))
        return sim.ListenUdp(0);
    return sim.ListenTcp(0);
}

// One row per transport, shared by busVerdicts and collision; the row's name is its link.
void AddLinkRows() {
    QTest::addColumn<QString>("link");
    for (const char* link : {"pty", "udp", "tcp"})
        QTest::newRow(link) << QString::fromLatin1(link);
}

} // namespace

class TstSharedLine : public QObject {
    Q_OBJECT
private slots:
    void init();
    void rs485Structure_data();
    void rs485Structure();
    void rs485BadLists_data();
    void rs485BadLists();
    void rs485RefusedByTheDriver_data();
    void rs485RefusedByTheDriver();
    void rs485OnAPtyGivesTheReason();
    void lineTime();
    void linesKeptInTheMapping();
    void badLinesInTheMapping_data();
    void badLinesInTheMapping();
    void busVerdicts_data();
    void busVerdicts();
    void echo_data();
    void echo();
    void collision_data();
    void collision();

private:
    // Holds the pty paths and mapping files of every test; QTemporaryDir removes them with the
    // test object.
    QTemporaryDir m_dir;
};

// Runs before each test function, so every test starts with no COM line override.
void TstSharedLine::init() {
    QVERIFY(m_dir.isValid());
    SetComLineOverride(std::nullopt);
}

// flags is the first written structure's flag set without TERMINATE_BUS, which the test adds
// because it comes from the driver's own state.
void TstSharedLine::rs485Structure_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<unsigned>("before");
    QTest::addColumn<unsigned>("after");
    constexpr unsigned on = SER_RS485_ENABLED;
    QTest::newRow("empty: RTS on while sending")
        << QString() << (on | SER_RS485_RTS_ON_SEND) << 0u << 0u;
    // RTS_ON_SEND=0 clears the default flag, leaving ENABLED and RTS_AFTER_SEND, with delays 5 and
    // 12.
    QTest::newRow("tio's words")
        << "RTS_ON_SEND=0,RTS_AFTER_SEND=1,RTS_DELAY_BEFORE_SEND=5,RTS_DELAY_AFTER_SEND=12"
        << (on | SER_RS485_RTS_AFTER_SEND) << 5u << 12u;
    // RTS_ON_SEND stays from the default, and the lower-case, padded rx_during_tx still sets
    // RX_DURING_TX.
    QTest::newRow("a word alone is 1, case and blanks aside")
        << " rx_during_tx , RTS_AFTER_SEND"
        << (on | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX) << 0u
        << 0u;
    // 1000 is the largest delay accepted; rs485BadLists refuses 1001.
    QTest::newRow("delays at their bound") << "RTS_DELAY_BEFORE_SEND=1000,RTS_DELAY_AFTER_SEND=0"
                                           << (on | SER_RS485_RTS_ON_SEND) << 1000u << 0u;
}

// The structure handed to TIOCSRS485 for each list, the driver's other flags kept, and what
// the device had put back when the port closes.
void TstSharedLine::rs485Structure() {
    QFETCH(QString, list);
    QFETCH(unsigned, flags);
    QFETCH(unsigned, before);
    QFETCH(unsigned, after);

    CPtyPair pty;
    QVERIFY(pty.Create());
    const ComPortEnv com1(1, pty.SlavePath());
    const LineOverride line(Rs485Line(list));
    CFakeRs485 device;
    // The expected first write keeps TERMINATE_BUS but drops this RX_DURING_TX and the delay 77
    // unless the list asks for them, so the port replaces the RTS, RX and delay fields and keeps
    // the driver's other flags.
    device.before.flags = SER_RS485_TERMINATE_BUS | SER_RS485_RX_DURING_TX;
    device.before.delay_rts_before_send = 77;
    CPortCom port;
    port.SetRs485Device(device);
    // Open returns 1 on success and 0 on failure, as rs485RefusedByTheDriver shows.
    QVERIFY2(port.Open(0, 1200, 8, 0) == 1, qPrintable(port.LastOpenError()));
    QVERIFY(port.Rs485Active());
    QCOMPARE(device.sets.size(), std::size_t(1));
    QCOMPARE(unsigned(device.sets[0].flags), flags | SER_RS485_TERMINATE_BUS);
    QCOMPARE(unsigned(device.sets[0].delay_rts_before_send), before);
    QCOMPARE(unsigned(device.sets[0].delay_rts_after_send), after);

    // Closing makes a second write that puts the driver's earlier flags and its delay of 77 back.
    QCOMPARE(port.Close(), 1);
    QCOMPARE(device.sets.size(), std::size_t(2));
    QCOMPARE(unsigned(device.sets[1].flags), unsigned(device.before.flags));
    QCOMPARE(unsigned(device.sets[1].delay_rts_before_send), 77u);
    QVERIFY(!port.Rs485Active());
    // Off: the ioctls are left alone.
    SetComLineOverride(ComLine{});
    QVERIFY(port.Open(0, 1200, 8, 0) == 1);
    port.Close();
    // Still two writes: with RS-485 off the reopen made no write at all.
    QCOMPARE(device.sets.size(), std::size_t(2));
}

void TstSharedLine::rs485BadLists_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("why");
    // Each row pairs a bad list with a fragment its reason must contain; the check uses contains,
    // so the wording around the fragment may change.
    QTest::newRow("unknown word") << "RTS_ON"
                                  << "is none of RTS_ON_SEND";
    QTest::newRow("flag of 2") << "RTS_ON_SEND=2"
                               << "RTS_ON_SEND takes 0 or 1";
    QTest::newRow("negative delay") << "RTS_DELAY_BEFORE_SEND=-1"
                                    << "from 0 to 1000";
    QTest::newRow("delay too long") << "RTS_DELAY_AFTER_SEND=1001"
                                    << "from 0 to 1000";
    QTest::newRow("delay not a number") << "RTS_DELAY_AFTER_SEND=5ms"
                                        << "in milliseconds";
    QTest::newRow("delay without value") << "RTS_DELAY_AFTER_SEND"
                                         << "in milliseconds";
}

void TstSharedLine::rs485BadLists() {
    QFETCH(QString, list);
    QFETCH(QString, why);
    QString said;
    // A refused list gives an empty optional and its reason in said.
    QVERIFY(!ParseRs485List(list, said));
    QVERIFY2(said.contains(why), qPrintable(said));
    // Every list that parses gives itself back.
    const Rs485Options o = *ParseRs485List(QStringLiteral("RTS_DELAY_AFTER_SEND=3"), said);
    QCOMPARE(*ParseRs485List(Rs485List(o), said), o);
}

void TstSharedLine::rs485RefusedByTheDriver_data() {
    QTest::addColumn<bool>("onGet");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("why");
    // An error on Get stands for a driver with no RS-485 mode (ENOTTY); an error on the first Set
    // stands for settings refused (EINVAL).
    QTest::newRow("no RS-485 at all") << true << ENOTTY << "has no RS-485 mode";
    QTest::newRow("settings refused") << false << EINVAL << "refused these RS-485 settings";
}

// A refusal leaves the port closed with its reason: never half set up.
void TstSharedLine::rs485RefusedByTheDriver() {
    QFETCH(bool, onGet);
    QFETCH(int, error);
    QFETCH(QString, why);
    CPtyPair pty;
    QVERIFY(pty.Create());
    const ComPortEnv com1(1, pty.SlavePath());
    const LineOverride line(Rs485Line({}));
    CFakeRs485 device;
    (onGet ? device.getError : device.setError) = error;
    CPortCom port;
    port.SetRs485Device(device);
    // The port stays closed, its reason names COM1 and the cause, and no RS-485 is left active.
    QCOMPARE(port.Open(0, 1200, 8, 0), 0);
    QCOMPARE(port.IsOpen(), 0);
    QVERIFY2(port.LastOpenError().contains(why), qPrintable(port.LastOpenError()));
    QVERIFY(port.LastOpenError().contains(QStringLiteral("COM1")));
    QVERIFY(!port.Rs485Active());
    // The device is free again.
    SetComLineOverride(std::nullopt);
    QCOMPARE(port.Open(0, 1200, 8, 0), 1);
}

void TstSharedLine::rs485OnAPtyGivesTheReason() {
    CPtyPair pty;
    QVERIFY(pty.Create());
    const ComPortEnv com1(1, pty.SlavePath());
    // No fake device is given, so the real ioctls run against a pty, and the link is expected to
    // fail to open.
    const LineOverride line(Rs485Line(QStringLiteral("RTS_AFTER_SEND")));
    CSignLinks links;
    FormValues values;
    // The test relies on default form values reaching the COM1 mapping through the serial link.
    std::unique_ptr<ILink> link = links.LinkFor(values);
    QVERIFY(!link->Open());
    const QString why = QString::fromStdString(link->ErrorText());
    QVERIFY2(why.contains(QStringLiteral("RS-485")), qPrintable(why));
    // Either errno is accepted, since the test takes both as a pty's refusal.
    QVERIFY2(why.contains(QStringLiteral("ENOTTY")) || why.contains(QStringLiteral("EINVAL")),
             qPrintable(why));
}

void TstSharedLine::lineTime() {
    // 10 bytes at 1200 Bd: 11 bits each with parity, 10 without.
    QCOMPARE(SerialLineTime(1200, 10, true).count(), 91667);
    // 100 / 1200 s is 83333.3 µs, counted as 83334, so the time rounds up, never down.
    QCOMPARE(SerialLineTime(1200, 10, false).count(), 83334);
    // 246 × 10 = 2460 bits at 19200 Bd is exactly 128125 µs.
    QCOMPARE(SerialLineTime(19200, 246, false).count(), 128125);
}

// The line settings live in the COM mapping file beside the devices, and the port takes them.
void TstSharedLine::linesKeptInTheMapping() {
    SerialRoots roots;
    roots.dev = m_dir.filePath(QStringLiteral("dev"));
    roots.byId = m_dir.filePath(QStringLiteral("by-id"));
    roots.byPath = m_dir.filePath(QStringLiteral("by-path"));
    // Every root points inside the temporary directory and systemPorts lists nothing, so no real
    // device enters the mapping.
    roots.systemPorts = [] {
        return QList<SystemPort>{};
    };
    const QString file = m_dir.filePath(QStringLiteral("serial-ports.json"));
    QString why;
    ComLine line;
    line.echo = true;
    line.rs485 = *ParseRs485List(QStringLiteral("RTS_AFTER_SEND,RTS_DELAY_AFTER_SEND=4"), why);
    {
        CComPortRegistry registry(roots, file);
        // The test expects Load to report nothing for a mapping file not yet written.
        QVERIFY(registry.Load().isEmpty());
        registry.SetLine(3, line);
        QCOMPARE(ResolveComLine(3), line);
        // COM4 has no saved line, so it resolves to the default line.
        QCOMPARE(ResolveComLine(4), ComLine{});
    }
    // A second registry on the same file finds COM3's line, so the line outlives the first
    // registry through the file.
    CComPortRegistry again(roots, file);
    QVERIFY(again.Load().isEmpty());
    QCOMPARE(again.Map().Line(3), line);
    // This run's --rs485 / --echo come first.
    const LineOverride override(EchoLine(false));
    // An override with only echo=false hides COM3's saved line entirely, so an override replaces
    // the line rather than merging with it.
    QCOMPARE(ResolveComLine(3), ComLine{});
}

void TstSharedLine::badLinesInTheMapping_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("why");
    QTest::newRow("not a list") << QByteArray(R"("x")") << "is not a list";
    QTest::newRow("COM 0") << QByteArray(R"([{"com":0,"echo":true}])") << "from 1 to 20";
    QTest::newRow("COM 21") << QByteArray(R"([{"com":21}])") << "from 1 to 20";
    QTest::newRow("echo a text") << QByteArray(R"([{"com":2,"echo":"yes"}])")
                                 << "not true or false";
    QTest::newRow("rs485 wrong word")
        << QByteArray(R"([{"com":2,"rs485":"RTS"}])") << "COM2's RS-485 settings";
}

void TstSharedLine::badLinesInTheMapping() {
    QFETCH(QByteArray, lines);
    QFETCH(QString, why);
    QString said;
    // Each row's lines value is spliced into an otherwise valid format-1 document, so the refusal
    // can only come from the lines entry.
    QVERIFY(!CComPortMap::FromJson(R"({"format":1,"ports":[],"lines":)" + lines + "}", said));
    QVERIFY2(said.contains(why), qPrintable(said));
}

void TstSharedLine::busVerdicts_data() {
    AddLinkRows();
}

// Each address gets its own verdict, and the simulator names who answered.
void TstSharedLine::busVerdicts() {
    QFETCH(QString, link);
    CDisplaySim sim(Bus());
    const QString path = m_dir.filePath(QStringLiteral("bus-") + link);
    QVERIFY(OpenLink(sim, link, path));
    const ComPortEnv com1(1, path);
    CSignLinks links;
    // 61 is no sign on the bus, so like 60 it gets nothing; both end not acknowledged.
    const struct {
        int address;
        AnswerKind kind;
        const char* answeredBy;
    } rows[] = {{48, AnswerKind::Ack, "48"},
                {49, AnswerKind::Nak, "49"},
                {50, AnswerKind::Ack, "50"},
                {60, AnswerKind::Nothing, ""},
                {61, AnswerKind::Nothing, ""}};
    for (const auto& row : rows) {
        const DeliveryResult r = SendTo(links, sim, link, row.address);
        QVERIFY2(r.answer.kind == row.kind,
                 qPrintable(QStringLiteral("address %1: %2")
                                .arg(row.address)
                                .arg(QString::fromStdString(AnswerText(r.answer)))));
        QCOMPARE(r.outcome,
                 row.kind == AnswerKind::Ack ? Outcome::Acknowledged : Outcome::NotAcknowledged);
        // QTRY_VERIFY spins the event loop until the simulator has recorded the frame.
        QTRY_VERIFY(!sim.Records().isEmpty());
        const FrameRecord record = sim.Records().last();
        QCOMPARE(record.address, row.address);
        // Even for the absent address 61 the frame is recorded as heard on the bus, with no one
        // answering.
        QVERIFY(record.onBus);
        QCOMPARE(record.answeredBy, QString::fromLatin1(row.answeredBy));
        // An empty answeredBy is written as answered=none.
        QVERIFY(CDisplaySim::FormatLine(record, false)
                    .endsWith(QStringLiteral(" answered=") +
                              (*row.answeredBy ? QString::fromLatin1(row.answeredBy)
                                               : QStringLiteral("none"))));
        // Clearing keeps the next row's last record its own.
        sim.ClearRecords();
    }
    // The late sign answered within the one-second wait: its answer took its delay.
    const DeliveryResult late = SendTo(links, sim, link, 50);
    // 50 waits 600 ms before answering, so an answer time of at least 600 ms shows the delay was
    // kept and the answer wait outlasted it.
    QVERIFY(late.answerTime && *late.answerTime >= std::chrono::milliseconds(600));
}

void TstSharedLine::echo_data() {
    QTest::addColumn<bool>("adapterEchoes");
    QTest::addColumn<bool>("handling");
    QTest::addColumn<AnswerKind>("kind");
    QTest::newRow("echo read back, then the ACK") << true << true << AnswerKind::Ack;
    // With the adapter echoing and handling off, the echo of the frame is read as the answer; with
    // handling on and no echo, the result is EchoMissing.
    QTest::newRow("echo taken for the answer") << true << false << AnswerKind::Echo;
    QTest::newRow("handling on, no echo comes") << false << true << AnswerKind::EchoMissing;
}

void TstSharedLine::echo() {
    QFETCH(bool, adapterEchoes);
    QFETCH(bool, handling);
    QFETCH(AnswerKind, kind);
    CDisplaySim sim(Bus(adapterEchoes));
    const QString path = m_dir.filePath(QStringLiteral("echo"));
    QVERIFY(sim.OpenPty(path));
    const ComPortEnv com1(1, path);
    const LineOverride line(EchoLine(handling));
    CSignLinks links;
    // Two rounds check that the second frame gets the same verdict as the first, with nothing from
    // the first exchange taken as its answer.
    for (int round = 0; round < 2; ++round) {
        const DeliveryResult r = SendTo(links, sim, QStringLiteral("pty"), 48);
        QVERIFY2(r.answer.kind == kind, AnswerText(r.answer).c_str());
        QCOMPARE(r.outcome,
                 kind == AnswerKind::Ack ? Outcome::Acknowledged : Outcome::NotAcknowledged);
    }
    // A NAK after a good echo stays a NAK.
    if (kind == AnswerKind::Ack)
        QCOMPARE(SendTo(links, sim, QStringLiteral("pty"), 49).answer.kind, AnswerKind::Nak);
}

void TstSharedLine::collision_data() {
    AddLinkRows();
}

// Two signs at 49: garbage where one answer byte belongs. On the serial line (echo handling
// on, the adapter echoing) that is the collision kind; on sockets it is no ACK or NAK either.
void TstSharedLine::collision() {
    QFETCH(QString, link);
    // The pty row turns on both the adapter's echo and echo handling; the socket rows have
    // neither.
    const bool serial = link == QLatin1String("pty");
    CDisplaySim sim(Bus(serial, {49}));
    const QString path = m_dir.filePath(QStringLiteral("collide"));
    QVERIFY(OpenLink(sim, link, path));
    const ComPortEnv com1(1, path);
    const LineOverride line(EchoLine(serial));
    CSignLinks links;
    const DeliveryResult r = SendTo(links, sim, link, 49);
    QCOMPARE(r.outcome, Outcome::NotAcknowledged);
    if (serial)
        QVERIFY2(r.answer.kind == AnswerKind::Collision, AnswerText(r.answer).c_str());
    // On every link the garbage must be neither a NAK nor silence.
    QVERIFY(r.answer.kind != AnswerKind::Nak && r.answer.kind != AnswerKind::Nothing);
    QTRY_VERIFY(!sim.Records().isEmpty());
    // The record names both answering signs joined by a plus.
    QCOMPARE(sim.Records().last().answeredBy, QStringLiteral("49+49"));
    // The address after it answers cleanly.
    QCOMPARE(SendTo(links, sim, link, 48).answer.kind, AnswerKind::Ack);
}

QTEST_MAIN(TstSharedLine)
#include "tst_sharedline.moc"
