// SPDX-License-Identifier: GPL-3.0-or-later

// Captures read back by tshark through the package's dissector: a kalvor-cli run over UDP, TCP
// and a pseudo-terminal, every frame against what the simulator received; a capture written by
// a program that is not Kalvor, found by the heuristic; the writer's packets as the network
// dissectors see them.

#include "CaptureFile.h"
#include "CliProcess.h"
#include "DisplaySim.h"
#include "TsharkReader.h"

#include "PtyPair.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

using kalvor::sim::CDisplaySim;
using kalvor::sim::FrameRecord;
using kalvor::sim::Reply;
using kalvor::sim::SimOptions;

namespace {

// The time allowed for each kalvor-cli run, and for FinishCli to end a monitor or proxy.
constexpr std::chrono::seconds kRunLimit{90};
// The row's link, turned into command-line arguments by LinkArgs; kPty is its default case.
enum Link { kUdp, kTcp, kPty };

// runCaptured reads each row by position: 0 address, 1 attribute, 2 text, 3 checksum verdict, 4
// answer, 5 XOR step, 6 answer time, 7 checksum byte in hexadecimal.
const QStringList kFrameFields{"kalvor.address",        "kalvor.attribute", "kalvor.text",
                               "kalvor.checksum.valid", "kalvor.answer",    "kalvor.xor_step",
                               "kalvor.answer_time",    "kalvor.checksum"};

// The simulator's word for its reply, as the dissector names the answer.
QString AnswerOfReply(const QString& reply) {
    // "close" and "none" both mean that no answer byte was read, so both map to "none"; any other
    // word becomes "other".
    if (reply == QLatin1String("ack"))
        return QStringLiteral("ACK");
    if (reply == QLatin1String("nak"))
        return QStringLiteral("NAK");
    if (reply == QLatin1String("close"))
        return QStringLiteral("none");
    if (reply == QLatin1String("none"))
        return QStringLiteral("none");
    return QStringLiteral("other");
}

// tshark shows a boolean field as 1 or 0 (True or False in older versions).
bool Truth(const QString& field) {
    // Only "1" or "true" in any case is true; an empty field, as in a frame without a checksum
    // byte, counts as false.
    return field == QLatin1String("1") ||
           field.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Parses one JSON object per non-empty line of the program's output; a line that is not a JSON
// object gives an empty object, which then fails the field checks.
QList<QJsonObject> JsonLines(const QString& out) {
    QList<QJsonObject> objects;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    return objects;
}

// A program that runs until it has seen its traffic: started, then waited for with the test's
// event loop turning (the simulator answers meanwhile).
struct Watcher {
    QProcess process;
    // Started before the process, so FinishCli counts kRunLimit from launch.
    QElapsedTimer clock;
    // Everything read from stderr while waiting; it may hold more than the first line.
    QString startLine;
    // Returns true only if the process is still running and has written something to stderr within
    // 10 s; false if it did not start within 5 s or exited first.
    bool Start(const QStringList& args) {
        clock.start();
        process.start(QStringLiteral(KALVOR_CLI), args);
        if (!process.waitForStarted(5000))
            return false;
        // Its first line on stderr says it is listening.
        TurnLoopUntil(
            [this] {
                // Reads all that is waiting on each turn, so a line split across reads still ends
                // up whole.
                startLine += QString::fromUtf8(process.readAllStandardError());
                return !startLine.isEmpty() || process.state() != QProcess::Running;
            },
            std::chrono::seconds(10));
        return process.state() == QProcess::Running && !startLine.isEmpty();
    }
};

// A port nobody listens on now, on the loopback.
quint16 FreePort(bool tcp) {
    // Binding port 0 lets the system choose a free port; the server or socket is destroyed on
    // return, which releases the port for the program under test.
    if (tcp) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

} // namespace

// One simulator serves every test over UDP, TCP and a pseudo-terminal; each test resets its
// options and records, so frames from an earlier row never count.
class TstCapture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void runCaptured_data();
    void runCaptured();
    void socketsAsTheNetworkSeesThem();
    void foreignCaptureByHeuristic();
    void monitorOnPtyPair();
    void proxyBetweenControllerAndSign_data();
    void proxyBetweenControllerAndSign();
    void watchBadInput_data();
    void watchBadInput();

private:
    // The arguments that point kalvor-cli at the simulator over the given link.
    QStringList LinkArgs(int link) const;
    CDisplaySim m_sign;
    QTemporaryDir m_dir;
};

// Without tshark nothing in this class can be checked, so its absence fails the whole run; the
// simulator listens on ports the system chooses.
void TstCapture::initTestCase() {
    QVERIFY2(!TsharkPath().isEmpty(), "tshark is missing: scripts/install-deps.sh installs it");
    QVERIFY(m_dir.isValid());
    QVERIFY(m_sign.ListenUdp(0));
    QVERIFY(m_sign.ListenTcp(0));
    QVERIFY2(m_sign.OpenPty(), qPrintable(m_sign.LastError()));
}

QStringList TstCapture::LinkArgs(int link) const {
    switch (link) {
    case kUdp:
        return {"--udp", QStringLiteral("127.0.0.1:%1").arg(m_sign.UdpPort())};
    case kTcp:
        return {"--tcp", QStringLiteral("127.0.0.1:%1").arg(m_sign.TcpPort())};
    default:
        // The serial row runs at 19200, the speed monitorOnPtyPair also uses.
        return {"--serial", m_sign.PtyPath(), "--speed", "19200"};
    }
}

void TstCapture::runCaptured_data() {
    QTest::addColumn<int>("link");
    QTest::addColumn<int>("reply");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<int>>("failXor");
    // Three frames to address 65, attribute B, with no delay between them; the message mixes
    // accented letters, a euro sign and a bar.
    const QStringList loop{"loop",
                           "--count",
                           "3",
                           "--delay",
                           "0",
                           "--address",
                           "65",
                           "--attribute",
                           "B",
                           "--message",
                           QStringLiteral("Été|5 €")};
    // The XOR test at address 50; its frames carry a step byte rather than plain text.
    const QStringList xorTest{"xor-test", "--delay", "0", "--address", "50"};
    QTest::newRow("udp, ACK") << int(kUdp) << int(Reply::Ack) << loop << QList<int>{};
    QTest::newRow("tcp, ACK") << int(kTcp) << int(Reply::Ack) << loop << QList<int>{};
    QTest::newRow("tcp, silent") << int(kTcp) << int(Reply::None)
                                 << QStringList{"send", "--message", "quiet"} << QList<int>{};
    QTest::newRow("pty, ACK") << int(kPty) << int(Reply::Ack) << loop << QList<int>{};
    // A sign that refuses every frame: each answer read back as NAK, paired with its frame.
    QTest::newRow("udp, NAK") << int(kUdp) << int(Reply::Nak) << loop << QList<int>{};
    QTest::newRow("tcp, NAK") << int(kTcp) << int(Reply::Nak) << loop << QList<int>{};
    QTest::newRow("pty, NAK") << int(kPty) << int(Reply::Nak) << loop << QList<int>{};
    // failXor gives the simulator 0x10 and 0x41; frames whose reply is neither ack nor nak skip
    // the answer-time check in runCaptured.
    QTest::newRow("udp, xor-test, two silent")
        << int(kUdp) << int(Reply::Ack) << xorTest << QList<int>{0x10, 0x41};
    QTest::newRow("tcp, xor-test") << int(kTcp) << int(Reply::Ack) << xorTest << QList<int>{};
    // With --no-xor no frame carries a checksum byte, so rec.xorByte is empty and the verdict
    // column must be empty too.
    QTest::newRow("pty, no checksum byte")
        << int(kPty) << int(Reply::Ack) << (loop + QStringList{"--no-xor"}) << QList<int>{};
}

// Every frame the simulator received is in the capture, in order, with the same address,
// attribute, text, checksum verdict and answer.
void TstCapture::runCaptured() {
    QFETCH(int, link);
    QFETCH(int, reply);
    QFETCH(QStringList, args);
    QFETCH(QList<int>, failXor);
    SimOptions options;
    // The data column is an int, turned back into the Reply value here.
    options.reply = Reply(reply);
    options.failXor = std::set<int>(failXor.begin(), failXor.end());
    m_sign.SetOptions(options);
    // Clearing the records makes index i in the records match row i in the capture.
    m_sign.ClearRecords();

    // One capture file per data row, named after its tag.
    const QString capture =
        m_dir.filePath(QStringLiteral("%1.pcapng").arg(QTest::currentDataTag()));
    const CliResult r =
        RunProgram(QStringLiteral(KALVOR_CLI),
                   args + LinkArgs(link) + QStringList{"--capture", capture}, kRunLimit);
    QVERIFY(r.finished);
    // Exit code 0 or 1 passes for any row; any other code fails and shows stderr.
    QVERIFY2(r.exitCode == 0 || r.exitCode == 1, qPrintable(r.err));
    // The simulator may still be handling the last frame's bytes.
    const QList<FrameRecord> records = m_sign.Records();
    QVERIFY(!records.isEmpty());

    // Only frames are kept, not answers, so each row lines up with one simulator record.
    const TsharkRows read =
        ReadWithTshark(capture, QStringLiteral("kalvor.type == \"frame\""), kFrameFields);
    QVERIFY2(read.ran, qPrintable(read.error));
    QCOMPARE(read.rows.size(), records.size());
    for (int i = 0; i < records.size(); ++i) {
        const FrameRecord& rec = records.at(i);
        const QStringList& row = read.rows.at(i);
        QCOMPARE(row.value(0).toInt(), rec.address);
        // The attribute is a single character: 'B' in the loop rows reads back as "B".
        QCOMPARE(row.value(1), QString(QChar(char16_t(rec.attribute))));
        // An empty step column means an ordinary frame, whose text must match; a XOR-test frame is
        // checked only for a step from 0 to 127.
        if (row.value(5).isEmpty()) {
            QCOMPARE(row.value(2), rec.text);
        } else {
            // The XOR test: the step travels as the byte before the last CR.
            const int step = row.value(5).toInt();
            QVERIFY(step >= 0 && step < 128);
        }
        // A frame with a checksum byte must carry the simulator's verdict and the same byte value,
        // which tshark shows in hexadecimal.
        if (rec.xorByte) {
            QCOMPARE(Truth(row.value(3)), !rec.badChecksum);
            QCOMPARE(row.value(7).toInt(nullptr, 16), *rec.xorByte);
        } else {
            QVERIFY2(row.value(3).isEmpty(), "a frame without its checksum byte has no verdict");
        }
        QCOMPARE(row.value(4), AnswerOfReply(rec.reply));
        // The answer time: from the frame to its answer, under the link's time-out.
        if (rec.reply == QLatin1String("ack") || rec.reply == QLatin1String("nak")) {
            bool ok = false;
            const double seconds = row.value(6).toDouble(&ok);
            QVERIFY2(ok && seconds >= 0 && seconds < 2.0, qPrintable(row.value(6)));
        }
    }
}

// The socket packets are whole: tshark's own IPv4, UDP and TCP dissectors find nothing wrong,
// and a TCP exchange opens and closes as a connection does.
void TstCapture::socketsAsTheNetworkSeesThem() {
    const QString path = m_dir.filePath(QStringLiteral("writer.pcapng"));
    {
        // The file lives in this block so it is destroyed before tshark opens the path.
        kalvor::CCaptureFile file;
        QVERIFY(file.Open(path.toStdString()));
        // Every timestamp below is an offset from t0, so the capture's timing is fixed rather than
        // measured.
        const auto t0 = kalvor::CaptureClock::now();
        kalvor::CaptureLink tcp;
        tcp.kind = kalvor::CaptureLinkKind::Tcp;
        tcp.localAddress = {127, 0, 0, 1};
        tcp.remoteAddress = {127, 0, 0, 2};
        tcp.localPort = 40000;
        tcp.remotePort = 4001;
        // One frame to address 48, attribute '0', text TEST, reused for all three exchanges.
        const kalvor::DisplayFrame frame = kalvor::BuildDisplayFrame(48, '0', "TEST");
        // First TCP exchange: open, frame, ACK read 1.5 ms later, close at 2 ms.
        file.LinkOpened(tcp, t0);
        file.Bytes(tcp, kalvor::CaptureDirection::ToSign, frame, t0);
        kalvor::Answer ack;
        ack.kind = kalvor::AnswerKind::Ack;
        ack.bytes = {0x06};
        ack.size = 1;
        ack.time = std::chrono::microseconds(1500);
        file.AnswerRead(tcp, ack, t0 + std::chrono::microseconds(1500));
        file.LinkClosed(tcp, false, t0 + std::chrono::milliseconds(2));

        // A UDP copy on local port 40001 whose answer is Unreachable; tshark sees it as ICMP in
        // row 9.
        kalvor::CaptureLink udp = tcp;
        udp.kind = kalvor::CaptureLinkKind::Udp;
        udp.localPort = 40001;
        file.Bytes(udp, kalvor::CaptureDirection::ToSign, frame, t0 + std::chrono::milliseconds(3));
        kalvor::Answer unreachable;
        unreachable.kind = kalvor::AnswerKind::Unreachable;
        file.AnswerRead(udp, unreachable, t0 + std::chrono::milliseconds(4));

        // Loopback reuses a local port at once (TIME_WAIT reuse): the second connection of the
        // same ports is a connection of its own, not a retransmission of the first.
        file.LinkOpened(tcp, t0 + std::chrono::milliseconds(5));
        file.Bytes(tcp, kalvor::CaptureDirection::ToSign, frame, t0 + std::chrono::milliseconds(5));
        file.AnswerRead(tcp, ack, t0 + std::chrono::microseconds(6500));
        file.LinkClosed(tcp, false, t0 + std::chrono::milliseconds(7));
        // 18 packets: 8 for each TCP connection (SYN in rows 0 and 10, the frame in 3 and 13, the
        // answer in 4 and 14) plus the UDP frame and the ICMP message in rows 8 and 9.
        QCOMPARE(file.Packets(), 18LL);
    }
    // The extra preferences make tshark verify IPv4 and TCP checksums, so status 1 means a
    // checksum that was checked and found good.
    const TsharkRows read =
        ReadWithTshark(path, QStringLiteral("frame"),
                       {"frame.protocols", "tcp.flags.str", "_ws.expert.message", "frame.comment",
                        "ip.checksum.status", "tcp.checksum.status"},
                       {"-o", "tcp.check_checksum:TRUE", "-o", "ip.check_checksum:TRUE"});
    QVERIFY2(read.ran, qPrintable(read.error));
    QCOMPARE(read.rows.size(), 18);
    // Rows 0 to 5 are the first connection: SYN, then the frame decoded as kalvor, its ACK with
    // the writer's comment, then FIN.
    QVERIFY(read.rows.at(0).value(1).contains(u'S')); // SYN
    QVERIFY(read.rows.at(3).value(0).endsWith(QLatin1String(":kalvor")));
    QCOMPARE(read.rows.at(4).value(3), QStringLiteral("answer: ACK after 1500 us"));
    QVERIFY(read.rows.at(5).value(1).contains(u'F')); // FIN
    QVERIFY(read.rows.at(8).value(0).endsWith(QLatin1String(":kalvor")));
    QVERIFY(read.rows.at(9).value(0).contains(QLatin1String("icmp")));
    QVERIFY(read.rows.at(10).value(1).contains(u'S'));
    QVERIFY2(read.rows.at(13).value(0).endsWith(QLatin1String(":kalvor")),
             qPrintable(read.rows.at(13).join(u' ')));
    QCOMPARE(read.rows.at(14).value(3), QStringLiteral("answer: ACK after 1500 us"));
    QVERIFY2(read.rows.at(14).value(0).endsWith(QLatin1String(":kalvor")),
             qPrintable(read.rows.at(14).join(u' ')));
    // Every IPv4 header checksum (the ICMP message quotes a second header) and every TCP
    // checksum is good (1).
    for (const QStringList& row : read.rows) {
        // With occurrence=a and aggregator=';' the IPv4 status holds one value per header, for
        // example "1;1" for the ICMP row.
        for (const QString& status : row.value(4).split(u';'))
            QCOMPARE(status, QStringLiteral("1"));
        // The TCP status is empty on rows without TCP.
        if (!row.value(5).isEmpty())
            QCOMPARE(row.value(5), QStringLiteral("1"));
    }
}

// Frames and answers that another program put on the network (written here as a plain pcap by
// a Python script) are found by the heuristic, and the faults are flagged.
void TstCapture::foreignCaptureByHeuristic() {
    // The Python script writes a plain pcap at this path; its exit code and stderr are checked
    // before tshark runs.
    const QString path = m_dir.filePath(QStringLiteral("foreign.pcap"));
    const CliResult made =
        RunProgram(QStringLiteral("python3"), {QStringLiteral(KALVOR_FOREIGN_CAPTURE), path});
    QVERIFY2(made.finished && made.exitCode == 0, qPrintable(made.err));
    // kalvor.port:47003 is passed to tshark as a preference; "kalvor" keeps every frame and
    // answer.
    const TsharkRows read =
        ReadWithTshark(path, QStringLiteral("kalvor"),
                       {"kalvor.type", "kalvor.address", "kalvor.text", "kalvor.checksum.valid",
                        "kalvor.answer", "kalvor.answer_to", "_ws.expert.message"},
                       {"-o", "kalvor.port:47003"});
    QVERIFY2(read.ran, qPrintable(read.error));
    // What the script wrote, as the dissector must read it.
    const QList<QStringList> expected{
        {"frame", "48", "TEST", "1", "ACK", "", ""},
        {"answer", "", "", "", "ACK", "1", ""},
        {"frame", "65", QStringLiteral("Été|5"), "0", "NAK", "",
         "Bad checksum 0x00, the bytes give 0x"},
        {"answer", "", "", "", "NAK", "3", ""},
        {"frame", "49", "TCP", "1", "ACK", "", ""},
        {"answer", "", "", "", "ACK", "5", ""},
        {"answer", "", "", "", "ACK", "", "Answer to nothing"},
        {"frame", "50", "quiet", "1", "none", "", "No answer to this frame"},
        {"frame", "48", "", "", "", "", "Frame without ETX"},
    };
    QCOMPARE(read.rows.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QStringList& row = read.rows.at(i);
        const QStringList& want = expected.at(i);
        for (int c = 0; c < want.size(); ++c) {
            // The verdict column is compared as truth only when a verdict is expected; the expert
            // message must contain the wanted text, which an empty string always passes; every
            // other field must be equal.
            if (c == 3 && !want.at(c).isEmpty()) {
                QCOMPARE(Truth(row.value(c)), want.at(c) == QLatin1String("1"));
            } else if (c == 6) {
                QVERIFY2(row.value(c).contains(want.at(c)),
                         qPrintable(QStringLiteral("row %1: %2").arg(i).arg(row.join(u'|'))));
            } else {
                QVERIFY2(
                    row.value(c) == want.at(c),
                    qPrintable(
                        QStringLiteral("row %1 field %2: %3").arg(i).arg(c).arg(row.join(u'|'))));
            }
        }
    }
}

// A tapped line carries the controller's frames and the sign's answers: the monitor prints them
// in order, each answer with its frame and the time between, and captures them; it writes
// nothing to the line.
void TstCapture::monitorOnPtyPair() {
    // The monitor opens the slave end; the test writes the controller's and the sign's bytes on
    // the other end.
    CPtyPair line;
    QVERIFY(line.Create());
    const QString capture = m_dir.filePath(QStringLiteral("monitor.pcapng"));
    Watcher monitor;
    // --count 2 lets the monitor stop on its own after the two exchanges.
    QVERIFY(monitor.Start({"monitor", "--serial", line.SlavePath(), "--speed", "19200", "--json",
                           "--count", "2", "--capture", capture}));
    // The literal is split after "\x02" so the digits that follow are not read into the hex
    // escape; the length is given because the second frame ends in a zero byte.
    const QByteArray first("\x02"
                           "00TEST\r\x03\x1a",
                           10);
    // The byte after STX is the address: '1' is 49, as event 2 checks.
    const QByteArray second("\x02"
                            "1AX\r\x03\x00",
                            7); // its checksum is wrong
    // Each write is followed by 60 ms of event loop, so the monitor reads every piece apart and
    // each answer comes measurably after its frame.
    const auto pause = [] {
        TurnLoopUntil([] { return false; }, std::chrono::milliseconds(60));
    };
    // Frame, ACK (0x06), frame with a bad checksum, NAK (0x15).
    for (const QByteArray& bytes : {first, QByteArray("\x06"), second, QByteArray("\x15")}) {
        QVERIFY(line.Write(bytes));
        pause();
    }
    const CliResult r = FinishCli(monitor.process, kRunLimit, monitor.clock);
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.err));
    const QList<QJsonObject> events = JsonLines(r.out);
    // Four events: two frames and two answers, with time_us never going back.
    QCOMPARE(events.size(), 4);
    const QStringList kinds{"frame", "answer", "frame", "answer"};
    qint64 previous = 0;
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(events.at(i).value("event").toString(), kinds.at(i));
        const qint64 t = qint64(events.at(i).value("time_us").toDouble());
        QVERIFY(t >= previous);
        previous = t;
    }
    QCOMPARE(events.at(0).value("text").toString(), QStringLiteral("TEST"));
    QCOMPARE(events.at(0).value("valid").toBool(), true);
    QCOMPARE(events.at(1).value("kind").toString(), QStringLiteral("ACK"));
    // "to" counts frames from 1: the first answer belongs to frame 1, the second to frame 2.
    QCOMPARE(events.at(1).value("to").toInt(), 1);
    // The answer came about 60 ms after its frame; well under the budget of a second.
    QVERIFY(events.at(1).value("after_us").toDouble() > 0);
    QVERIFY(events.at(1).value("after_us").toDouble() < 1e6);
    QCOMPARE(events.at(2).value("addr").toInt(), 49);
    // The default true makes a missing "valid" field fail as well.
    QCOMPARE(events.at(2).value("valid").toBool(true), false);
    QCOMPARE(events.at(3).value("kind").toString(), QStringLiteral("NAK"));
    QCOMPARE(events.at(3).value("to").toInt(), 2);
    // Not a byte went the other way.
    QVERIFY(line.ReadUntilQuiet(100).isEmpty());

    const TsharkRows read =
        ReadWithTshark(capture, QStringLiteral("kalvor"),
                       {"kalvor.type", "kalvor.answer", "kalvor.checksum.valid"});
    QVERIFY2(read.ran, qPrintable(read.error));
    QCOMPARE(read.rows.size(), 4);
    // In the capture each frame row carries the answer it got.
    QCOMPARE(read.rows.at(0).mid(0, 2), QStringList({"frame", "ACK"}));
    QCOMPARE(read.rows.at(2).mid(0, 2), QStringList({"frame", "NAK"}));
    QVERIFY(!Truth(read.rows.at(2).value(2)));
}

void TstCapture::proxyBetweenControllerAndSign_data() {
    // Each row runs the same exchange through a UDP or a TCP proxy.
    QTest::addColumn<bool>("tcp");
    QTest::newRow("udp") << false;
    QTest::newRow("tcp") << true;
}

// A controller that is not Kalvor talks to the simulator through the proxy: the controller gets
// the sign's answers, the proxy prints every exchange in order with its time, and its capture
// decodes through the heuristic.
void TstCapture::proxyBetweenControllerAndSign() {
    QFETCH(bool, tcp);
    // Default options, so every frame is answered 06, as the controller's output shows.
    m_sign.SetOptions(SimOptions{});
    m_sign.ClearRecords();
    // The proxy listens on a free loopback port of the row's kind.
    const quint16 port = FreePort(tcp);
    const QString capture =
        m_dir.filePath(QStringLiteral("proxy-%1.pcapng").arg(QTest::currentDataTag()));
    const QString kind = tcp ? QStringLiteral("tcp") : QStringLiteral("udp");
    Watcher proxy;
    // --listen takes "kind:host:port", --to the simulator's port for the same kind; --count 3 ends
    // the proxy after three exchanges.
    QVERIFY(proxy.Start(
        {"proxy", "--listen", QStringLiteral("%1:127.0.0.1:%2").arg(kind).arg(port), "--to",
         QStringLiteral("127.0.0.1:%1").arg(tcp ? m_sign.TcpPort() : m_sign.UdpPort()), "--json",
         "--count", "3", "--capture", capture}));
    // The Python controller sends three frames through the proxy and prints each answer in
    // hexadecimal.
    const CliResult controller =
        RunProgram(QStringLiteral("python3"),
                   {QStringLiteral(KALVOR_CONTROLLER), kind, QString::number(port), "3"});
    QVERIFY2(controller.finished && controller.exitCode == 0, qPrintable(controller.err));
    QCOMPARE(controller.OutLines(), QStringList({"answer 06", "answer 06", "answer 06"}));
    const CliResult r = FinishCli(proxy.process, kRunLimit, proxy.clock);
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.err));

    const QList<FrameRecord> records = m_sign.Records();
    QCOMPARE(records.size(), 3);
    const QList<QJsonObject> events = JsonLines(r.out);
    QCOMPARE(events.size(), 6);
    qint64 previous = 0;
    // Events alternate frame and answer: even event i is frame i/2, and odd event i answers frame
    // i/2+1, so events 1, 3 and 5 answer frames 1, 2 and 3.
    for (int i = 0; i < 6; ++i) {
        const QJsonObject& e = events.at(i);
        const qint64 t = qint64(e.value("time_us").toDouble());
        QVERIFY(t >= previous);
        previous = t;
        if (i % 2 == 0) {
            QCOMPARE(e.value("event").toString(), QStringLiteral("frame"));
            QCOMPARE(e.value("addr").toInt(), records.at(i / 2).address);
            QCOMPARE(e.value("text").toString(), records.at(i / 2).text);
        } else {
            QCOMPARE(e.value("event").toString(), QStringLiteral("answer"));
            QCOMPARE(e.value("kind").toString(), QStringLiteral("ACK"));
            QCOMPARE(e.value("to").toInt(), i / 2 + 1);
            QVERIFY(e.value("after_us").toDouble() >= 0);
        }
    }
    // The capture must decode each frame through the heuristic with the simulator's address and
    // text and an ACK.
    const TsharkRows read = ReadWithTshark(capture, QStringLiteral("kalvor.type == \"frame\""),
                                           {"kalvor.address", "kalvor.text", "kalvor.answer"});
    QVERIFY2(read.ran, qPrintable(read.error));
    QCOMPARE(read.rows.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(read.rows.at(i),
                 QStringList({QString::number(records.at(i).address), records.at(i).text, "ACK"}));
}

void TstCapture::watchBadInput_data() {
    // Each row gives the arguments and a piece of text that stderr must contain.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("monitor without a device")
        << QStringList{"monitor"} << "monitor needs --serial DEVICE";
    QTest::newRow("monitor, odd speed")
        << QStringList{"monitor", "--serial", "/dev/null", "--speed", "1234"}
        << "--speed 1234 is not one of 300, 1200, 2400, 4800, 9600 and 19200";
    QTest::newRow("monitor, missing device")
        << QStringList{"monitor", "--serial", "/nonexistent/tty"} << "cannot open /nonexistent/tty";
    QTest::newRow("proxy without --listen")
        << QStringList{"proxy", "--to", "127.0.0.1:4001"} << "proxy needs --listen";
    QTest::newRow("proxy, listen kind")
        << QStringList{"proxy", "--listen", "sctp:4001", "--to", "127.0.0.1:1"}
        << "--listen must be";
    // Port 0 is refused for --listen with the same message as an unknown kind.
    QTest::newRow("proxy, port 0")
        << QStringList{"proxy", "--listen", "udp:0", "--to", "127.0.0.1:1"} << "--listen must be";
    QTest::newRow("proxy, --to without port")
        << QStringList{"proxy", "--listen", "udp:4001", "--to", "127.0.0.1"}
        << "--to must be HOST:PORT";
    QTest::newRow("proxy, --to a name")
        << QStringList{"proxy", "--listen", "udp:127.0.0.1:1", "--to", "sign:4001"}
        << "--to needs an IP address";
    QTest::newRow("unknown option")
        << QStringList{"proxy", "--listen", "udp:4001", "--to", "127.0.0.1:1", "--send"}
        << "unknown option '--send'";
    QTest::newRow("capture without a file")
        << QStringList{"monitor", "--serial", "/dev/null", "--capture"}
        << "option '--capture' needs a value";
    // Only "cannot write" is matched, not the path.
    QTest::newRow("capture into a missing folder")
        << QStringList{"monitor", "--serial", "/dev/null", "--capture", "/nonexistent/c.pcapng"}
        << "cannot write";
}

// Bad arguments must end the program with exit code 2 or 3 and name the fault on stderr.
void TstCapture::watchBadInput() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // "--duration 0.5" goes right after the subcommand:
    // {"monitor","--serial","/dev/null","--capture"} runs as
    // {"monitor","--duration","0.5","--serial","/dev/null","--capture"}, so a trailing option
    // stays last and still lacks its value.
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI),
                                   args.mid(0, 1) + QStringList{"--duration", "0.5"} + args.mid(1));
    QVERIFY(r.finished);
    QVERIFY2(r.exitCode == 2 || r.exitCode == 3, qPrintable(r.err));
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

// A test without widgets; QCoreApplication gives the event loop the simulator and the watchers
// need.
QTEST_GUILESS_MAIN(TstCapture)
#include "tst_capture.moc"
