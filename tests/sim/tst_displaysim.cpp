// SPDX-License-Identifier: GPL-3.0-or-later

// The simulator in-process, driven over real UDP and TCP loopback sockets and a real
// pseudo-terminal, with the frames Kalvor sends.

#include "DisplayFrame.h"
#include "DisplaySim.h"
#include "SerialProbes.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kalvor;
using namespace kalvor::sim;

// Runs the display simulator in the test process and drives it over real loopback UDP and TCP
// sockets and a real pseudo-terminal. A Bench owns one CDisplaySim and one Client for the link a
// row names, and keeps each lineReady text in order. Tests send wire bytes, wait until Frames()
// reaches a cumulative count, then compare the reported lines, the Records and the bytes the
// client got back. Most _data functions repeat their rows over udp, tcp and pty through
// AddLinkRows. A missing reply is proven by a follow-up frame answered with a plain ACK: once that
// ACK is in, nothing else came. SimOptions is declared a metatype so it can be a QTest column.
Q_DECLARE_METATYPE(kalvor::sim::SimOptions)

namespace {

// Upper bound for each wait on the simulator's progress or replies; a wait ends as soon as its
// condition holds, so the full bound is spent only when a check fails.
constexpr int kWaitMs = 2000;
// How long silence is given to prove that no reply is on its way (the simulator answers at
// once on loopback; a checksum wait is 20 ms).
constexpr int kSilenceMs = 60;

// Copies the frame's bytes into a QByteArray of the same length, so frames can be compared with
// socket data and with a record's raw bytes.
QByteArray Q(const DisplayFrame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}

// The bytes as sent on a link; with withChecksum false the trailing checksum byte is left out, and
// the simulator then reports xor=none.
QByteArray Wire(const DisplayFrame& frame, bool withChecksum = true) {
    return Q(WireBytes(frame, withChecksum));
}

// One-byte replies; sums such as kAck + kAck stand for two replies received in that order.
const QByteArray kAck(1, char(ACK));
const QByteArray kNak(1, char(NAK));

// The far side of one link, as Kalvor would hold it.
class Client {
public:
    // The test's end of one link: subclasses send bytes and gather what comes back, while
    // m_received keeps growing across calls. Closed stays false except on TCP, the only link whose
    // far side can close.
    virtual ~Client() = default;
    virtual bool Send(const QByteArray& bytes) = 0;
    // Everything received so far (UDP: the datagrams one after the other).
    QByteArray Received() {
        // Draining here makes each Received() call pick up new data, which lets QTRY_COMPARE
        // re-evaluate it while events run.
        Poll();
        return m_received;
    }
    virtual bool Closed() { return false; }

protected:
    virtual void Poll() = 0;
    QByteArray m_received;
};

// Binds an ephemeral loopback port, so the simulator's reply, which goes to each datagram's
// sender, arrives on this socket. sizes keeps each received datagram's length, because m_received
// joins them.
class UdpClient : public Client {
public:
    explicit UdpClient(quint16 port) : m_port(port) { m_socket.bind(QHostAddress::LocalHost, 0); }
    bool Send(const QByteArray& bytes) override {
        // True only when the whole datagram went out; an empty datagram is allowed and is sent as
        // one.
        return m_socket.writeDatagram(bytes, QHostAddress::LocalHost, m_port) == bytes.size();
    }
    QList<int> sizes;

protected:
    void Poll() override {
        // Takes every pending datagram in arrival order.
        while (m_socket.hasPendingDatagrams()) {
            const QByteArray d = m_socket.receiveDatagram().data();
            sizes << int(d.size());
            m_received += d;
        }
    }

private:
    QUdpSocket m_socket;
    quint16 m_port;
};

// Connects at construction and waits up to kWaitMs for ConnectedState; when that fails,
// m_connected stays false and every Send fails.
class TcpClient : public Client {
public:
    explicit TcpClient(quint16 port) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_connected = QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, kWaitMs);
    }
    bool Send(const QByteArray& bytes) override {
        // flush pushes the bytes to the socket at once instead of leaving them for the event loop.
        const bool ok = m_connected && m_socket.write(bytes) == bytes.size();
        m_socket.flush();
        return ok;
    }
    bool Closed() override {
        // Polls first, so bytes that came before the close stay in m_received.
        Poll();
        return m_socket.state() == QAbstractSocket::UnconnectedState;
    }
    // Lets a test abort or disconnect the connection itself.
    QTcpSocket& Socket() { return m_socket; }

protected:
    void Poll() override { m_received += m_socket.readAll(); }

private:
    QTcpSocket m_socket;
    bool m_connected = false;
};

// Opens the pty without making it the test's controlling terminal, and non-blocking so neither
// reads nor writes stall the single thread the simulator also runs on. m_fd is -1 if the open
// failed.
class PtyClient : public Client {
public:
    explicit PtyClient(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~PtyClient() override {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool IsOpen() const { return m_fd >= 0; }
    bool Send(const QByteArray& bytes) override {
        // The pty holds a few KiB: write what fits and let the simulator read the rest.
        qsizetype done = 0;
        QElapsedTimer timer;
        timer.start();
        // Retries until every byte is written, a real error occurs or kWaitMs passes; on EAGAIN,
        // EINTR or a zero write it waits 1 ms with events processed, which is when the in-process
        // simulator reads and frees room.
        while (m_fd >= 0 && done < bytes.size() && timer.elapsed() < kWaitMs) {
            const ssize_t n =
                ::write(m_fd, bytes.constData() + done, std::size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            else
                QTest::qWait(1);
        }
        // Partial writes count as failure.
        return done == bytes.size();
    }
    // What a read of the line gives now: 1 bytes came, 0 nothing yet, -1 hang-up or error.
    int ReadState() {
        char buffer[256];
        // At most 256 bytes per read; Poll loops until nothing is left.
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            m_received.append(buffer, n);
            return 1;
        }
        // EAGAIN on the non-blocking fd means no data yet; end of file or any other error is -1,
        // which is what a hung-up pty gives after ClosePty.
        return n < 0 && errno == EAGAIN ? 0 : -1;
    }

protected:
    void Poll() override {
        // Reads until the line has nothing or fails; the two cases are not told apart here.
        while (ReadState() > 0) {
        }
    }

private:
    int m_fd;
};

// A simulator listening on every link, and a client on the link a test row names.
struct Bench {
    // Connecting with sim as context ties the lambda to the simulator's life. client is destroyed
    // before sim, as members are destroyed in reverse order.
    explicit Bench(const SimOptions& options = {}) : sim(options) {
        QObject::connect(&sim, &CDisplaySim::lineReady, &sim,
                         [this](const QString& line) { lines << line; });
    }
    bool Listen(const QString& link) {
        // Port 0 lets the system pick a free port; an unknown link name or a failed listen returns
        // false.
        if (link == QLatin1String("udp") && sim.ListenUdp(0)) {
            client = std::make_unique<UdpClient>(sim.UdpPort());
            return true;
        }
        if (link == QLatin1String("tcp") && sim.ListenTcp(0)) {
            client = std::make_unique<TcpClient>(sim.TcpPort());
            // The empty send reports whether the connection was made, since TcpClient::Send fails
            // when it is not connected.
            return client->Send({});
        }
        if (link == QLatin1String("pty") && sim.OpenPty()) {
            // The client opens the pty path the simulator reports.
            auto pty = std::make_unique<PtyClient>(sim.PtyPath());
            const bool open = pty->IsOpen();
            client = std::move(pty);
            return open;
        }
        return false;
    }
    // Sends the bytes and waits until the simulator has reported the frames up to n.
    bool SendFrame(const QByteArray& bytes, int n) {
        // n is cumulative, so the i-th frame of a test passes i + 1; Frames() counts invalid
        // frames too.
        return client->Send(bytes) && QTest::qWaitFor([&] { return sim.Frames() >= n; }, kWaitMs);
    }

    CDisplaySim sim;
    std::unique_ptr<Client> client;
    QStringList lines;
};

// Adds one row per link, named "link/name", with the link as first column; fill appends the rest,
// so every _data using it must declare link first.
void AddLinkRows(const char* name, const std::function<void(QTestData&)>& fill,
                 QStringList links = {"udp", "tcp", "pty"}) {
    for (const QString& link : links) {
        QTestData& row = QTest::addRow("%s/%s", qPrintable(link), name) << link;
        fill(row);
    }
}

} // namespace

// Each slot with a _data partner is run once per row.
class TstDisplaySim : public QObject {
    Q_OBJECT
private slots:
    void framesOverEveryLink_data();
    void framesOverEveryLink();
    void replies_data();
    void replies();
    void delayedReply_data();
    void delayedReply();
    void delayEveryNthReply();
    void interByteTimeout_data();
    void interByteTimeout();
    void checksumModes_data();
    void checksumModes();
    void streamResync_data();
    void streamResync();
    void noise_data();
    void noise();
    void udpDatagramsAreFrames();
    void tcpConnections();
    void tcpPeerLeaves();
    void ptyReopenAndUnplug();
    void ptyLinkNeverReplacesAFile();
    void ptyExclusiveModeOfAKilledPeer_data();
    void ptyExclusiveModeOfAKilledPeer();
    void countAndSummary();
};

// The line column omits the "frame link=<link> " prefix that framesOverEveryLink puts back per
// link.
void TstDisplaySim::framesOverEveryLink_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line"); // after "frame link=<link> "
    QTest::addColumn<QByteArray>("reply");

    const auto rows = [](const char* name, const QByteArray& bytes, const char* line,
                         const QByteArray& reply) {
        AddLinkRows(name,
                    [&](QTestData& row) { row << bytes << QString::fromUtf8(line) << reply; });
    };
    const DisplayFrame test = BuildDisplayFrame(48, '0', "TEST");
    // The default frame: checksum 1A, valid, answered with ACK.
    rows("default frame", Wire(test), R"(addr=48 attr=0 xor=1A valid=yes reply=ack text="TEST")",
         kAck);
    rows("without checksum byte", Wire(test, false),
         R"(addr=48 attr=0 xor=none valid=yes reply=ack text="TEST")", kAck);
    // The byte 0x1b takes the checksum's place, so the frame reads xor=1B, is invalid and gets no
    // reply.
    rows("wrong checksum", Wire(test, false) + '\x1b',
         R"(addr=48 attr=0 xor=1B valid=no reply=none text="TEST")", {});
    rows("empty message", Wire(BuildDisplayFrame(127, 'z', "")),
         R"(addr=127 attr=z xor=09 valid=yes reply=ack text="")", kAck);
    // Expected lines are UTF-8 byte strings, turned into QString by fromUtf8 in rows.
    rows("escaped text", Wire(BuildDisplayFrame(48, 'A', "\xE9|\x80\x82")),
         "addr=48 attr=A xor=25 valid=yes reply=ack text=\"\xC3\xA9|$\xE2\x80\x9A\"", kAck);
    // The longest text used here, 120 bytes; its expected text is built as 120 characters U+00FF
    // encoded to UTF-8.
    rows("longest frame", Wire(BuildDisplayFrame(48, '0', std::string(120, '\xFF'))),
         qPrintable(QStringLiteral("addr=48 attr=0 xor=0C valid=yes reply=ack text=\"%1\"")
                        .arg(QString(120, QChar(0xFF)))
                        .toUtf8()),
         kAck);
    // A text byte that ends the frame before its end makes it invalid with or without the checksum
    // byte, and text shows only what came before it.
    rows("inner ETX", Wire(BuildDisplayFrame(48, '0', "A\x83Z")),
         R"(addr=48 attr=0 xor=5A valid=no reply=none text="A\u000e")", {});
    rows("inner ETX without checksum", Wire(BuildDisplayFrame(48, '0', "A\x83Z"), false),
         R"(addr=48 attr=0 xor=none valid=no reply=none text="A\u000e")", {});
    // XOR test frames at several steps; the text and checksum reported for each step are those
    // listed, and every one is valid and answered.
    rows("XOR step 0", Wire(BuildXorTestFrame(48, 0)),
         R"(addr=48 attr=0 xor=44 valid=yes reply=ack text="XOR\u000d\u0000")", kAck);
    rows("XOR step 0 without checksum", Wire(BuildXorTestFrame(48, 0), false),
         R"(addr=48 attr=0 xor=none valid=yes reply=ack text="XOR\u000d\u0000")", kAck);
    rows("XOR step 2", Wire(BuildXorTestFrame(48, 2)),
         R"(addr=48 attr=0 xor=46 valid=yes reply=ack text="XOR\u000d20")", kAck);
    rows("XOR step 3", Wire(BuildXorTestFrame(48, 3)),
         R"(addr=48 attr=0 xor=47 valid=yes reply=ack text="XOR\u000d21")", kAck);
    rows("XOR step 13", Wire(BuildXorTestFrame(48, 13)),
         R"(addr=48 attr=0 xor=49 valid=yes reply=ack text="XOR\u000d\u000d")", kAck);
    rows("XOR step 14", Wire(BuildXorTestFrame(48, 14)),
         R"(addr=48 attr=0 xor=4A valid=yes reply=ack text="XOR\u000d\u000e")", kAck);
    rows("XOR step 23", Wire(BuildXorTestFrame(48, 23)),
         R"(addr=48 attr=0 xor=53 valid=yes reply=ack text="XOR\u000d\u0017")", kAck);
    // Checksums that are STX and ETX themselves.
    rows("XOR step 70", Wire(BuildXorTestFrame(48, 70)),
         R"(addr=48 attr=0 xor=02 valid=yes reply=ack text="XOR\u000dF")", kAck);
    // With checksum 03 the ACK proves the trailing byte was read as a checksum and not as another
    // frame end.
    rows("XOR step 71", Wire(BuildXorTestFrame(48, 71)),
         R"(addr=48 attr=0 xor=03 valid=yes reply=ack text="XOR\u000dG")", kAck);
    rows("XOR step 127", Wire(BuildXorTestFrame(48, 127)),
         R"(addr=48 attr=0 xor=3B valid=yes reply=ack text="XOR\u000d\u007f")", kAck);
}

void TstDisplaySim::framesOverEveryLink() {
    QFETCH(QString, link);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    QFETCH(QByteArray, reply);

    Bench bench;
    QVERIFY(bench.Listen(link));
    // The first frame alone must produce exactly one line, with its link in the prefix, and one
    // record whose raw bytes are what was sent.
    QVERIFY(bench.SendFrame(bytes, 1));
    QCOMPARE(bench.lines, QStringList{QStringLiteral("frame link=%1 ").arg(link) + line});
    QCOMPARE(bench.sim.Records().size(), 1);
    QCOMPARE(bench.sim.Records()[0].raw, bytes);

    // A second frame proves the silence or the single reply of the first: the replies seen
    // then are the first frame's followed by one ACK.
    QVERIFY(bench.SendFrame(Wire(BuildDisplayFrame(49, '1', "NEXT")), 2));
    // When the first frame got no reply, the only byte expected is NEXT's ACK.
    QTRY_COMPARE_WITH_TIMEOUT(bench.client->Received(), reply + kAck, kWaitMs);
    // Replied counts answered frames: the first one's reply, if any, plus NEXT's.
    QCOMPARE(bench.sim.Replied(), reply.isEmpty() ? 1 : 2);
    // NEXT is always valid, so Valid is 2 only when the first frame was.
    QCOMPARE(bench.sim.Valid(), bench.sim.Records()[0].valid ? 2 : 1);
}

// Each row gives the frames sent in order and, per frame, the bytes expected back and the reply
// name the record carries; a row may limit its links.
void TstDisplaySim::replies_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<SimOptions>("options");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QStringList>("names");

    const QByteArray test = Wire(BuildDisplayFrame(48, '0', "TEST"));
    // A frame without its checksum byte, followed by 'x' in its place; with default options it is
    // invalid and unanswered, as the "invalid" row shows.
    const QByteArray bad = Wire(BuildDisplayFrame(48, '0', "TEST"), false) + 'x';
    const auto rows = [](const char* name, SimOptions options, const QList<QByteArray>& frames,
                         const QList<QByteArray>& replies, const QStringList& names,
                         QStringList links = {"udp", "tcp", "pty"}) {
        AddLinkRows(
            name, [&](QTestData& row) { row << options << frames << replies << names; }, links);
    };
    // o is reset with o = {} before each set of options, so no option leaks from one row into the
    // next.
    SimOptions o;
    o.reply = Reply::Nak;
    rows("nak", o, {test}, {kNak}, {"nak"});
    o = {};
    o.reply = Reply::None;
    rows("none", o, {test, bad}, {{}, {}}, {"none", "none"});
    o = {};
    o.ackInvalid = true;
    rows("ack-invalid", o, {bad, test}, {kAck, kAck}, {"ack", "ack"});
    rows("invalid", {}, {bad, test}, {{}, kAck}, {"none", "ack"});
    o = {};
    // failXor lists checksum values to leave unanswered: steps 0 and 3 have xor 44 and 47 and get
    // no reply, while step 1 is answered.
    o.failXor = {0x44, 0x47};
    rows("fail-xor", o,
         {Wire(BuildXorTestFrame(48, 0)), Wire(BuildXorTestFrame(48, 1)),
          Wire(BuildXorTestFrame(48, 3))},
         {{}, kAck, {}}, {"none", "ack", "none"});
    // Step 0 still gets no reply when no checksum byte is sent, so the refusal does not rest on a
    // byte on the wire.
    rows("fail-xor without checksum byte", o,
         {Wire(BuildXorTestFrame(48, 0), false), Wire(BuildXorTestFrame(48, 1), false)}, {{}, kAck},
         {"none", "ack"});
    o = {};
    // Only address 49 is answered; frames to 48 and 50 get none.
    o.onlyAddress = 49;
    rows("only-address", o,
         {test, Wire(BuildDisplayFrame(49, '0', "TEST")), Wire(BuildDisplayFrame(50, '0', "X"))},
         {{}, kAck, {}}, {"none", "ack", "none"});
    o = {};
    // With dropEvery 2 the second and fourth frames go unanswered: ACK, none, ACK, none, ACK.
    o.dropEvery = 2;
    rows("drop-every", o, {test, test, test, test, test}, {kAck, {}, kAck, {}, kAck},
         {"ack", "none", "ack", "none", "ack"});
    o = {};
    o.tcpClose = true;
    // tcpClose acts only on TCP: the reply name is "close" and no byte comes back, while UDP and
    // pty get a plain ACK.
    rows("tcp-close", o, {test}, {{}}, {"close"}, {"tcp"});
    rows("tcp-close elsewhere", o, {test}, {kAck}, {"ack"}, {"udp", "pty"});
    o = {};
    // On UDP the reply is one 11-byte datagram, ACK followed by ten zero bytes; on TCP and pty it
    // stays a single ACK.
    o.udpOversize = true;
    QByteArray oversize(11, '\0');
    oversize[0] = char(ACK);
    rows("udp-oversize", o, {test}, {oversize}, {"oversize"}, {"udp"});
    rows("udp-oversize elsewhere", o, {test}, {kAck}, {"ack"}, {"tcp", "pty"});

    // A broken sign, on purpose.
    QByteArray wrongSum = test;
    // Flips the lowest bit of the checksum byte, so the checksum no longer matches.
    wrongSum.back() = char(wrongSum.back() ^ 0x01);
    DisplayFrame noCr = BuildDisplayFrame(48, '0', "TEST");
    noCr.erase(noCr.begin() + 7); // the CR before the ETX
    // Recomputes the checksum over everything but the last byte, so noCr has a matching checksum
    // but no CR; ackBadChecksum still leaves it unanswered, so that option covers only a wrong
    // checksum byte.
    noCr.back() = *ComputeXor(noCr.data(), noCr.size() - 1);
    o = {};
    o.ackBadChecksum = true;
    rows("ack-bad-checksum", o, {wrongSum, Q(noCr), test}, {kAck, {}, kAck},
         {"ack", "none", "ack"});
    rows("bad checksum", {}, {wrongSum, test}, {{}, kAck}, {"none", "ack"});
    o = {};
    o.ackCutFrames = true;
    // On a stream the cut frame is taken once no byte has come for 250 ms.
    rows("ack-cut-frames", o, {test.left(8), test}, {kAck, kAck}, {"ack", "ack"});
    // Without the option a cut frame is checked only over UDP, where the 8-byte datagram is a
    // whole frame of its own.
    rows("cut frame", {}, {test.left(8), test}, {{}, kAck}, {"none", "ack"}, {"udp"});
    o = {};
    o.onlyAddress = 49;
    // answerEveryAddress overrides onlyAddress: frames to 48 and 50 are both answered.
    o.answerEveryAddress = true;
    rows("answer-every-address", o, {test, Wire(BuildDisplayFrame(50, '0', "X"))}, {kAck, kAck},
         {"ack", "ack"});
    o = {};
    o.loseSync = true;
    // Five bytes given with an explicit length, because the literal contains a NUL.
    const QByteArray noise("\x00\xff\x55\x0d\x03", 5);
    // With loseSync on a stream, the frame after noise or half a frame gets no reply, and the next
    // one is answered again.
    rows("lose-sync", o, {noise + test, test}, {{}, kAck}, {"none", "ack"}, {"tcp", "pty"});
    rows("lose-sync after half a frame", o, {test.left(5) + test, test}, {{}, kAck},
         {"none", "ack"}, {"tcp", "pty"});
    // A datagram of noise is a frame of its own, and so is half a frame.
    rows("lose-sync", o, {noise, test, test}, {{}, {}, kAck}, {"none", "none", "ack"}, {"udp"});
    // Each datagram is judged alone: the half frame and the whole frame after it both go
    // unanswered, and only the third gets its ACK.
    rows("lose-sync after half a frame", o, {test.left(5), test, test}, {{}, {}, kAck},
         {"none", "none", "ack"}, {"udp"});
    // Without loseSync a stream finds the frame behind the noise and answers it.
    rows("noise, then a frame", {}, {noise + test}, {kAck}, {"ack"}, {"tcp", "pty"});
}

void TstDisplaySim::replies() {
    QFETCH(QString, link);
    QFETCH(SimOptions, options);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QStringList, names);

    Bench bench(options);
    QVERIFY(bench.Listen(link));
    QByteArray expected;
    for (int i = 0; i < frames.size(); ++i) {
        // Waiting for i + 1 frames makes Records().last() this frame's record.
        QVERIFY(bench.SendFrame(frames[i], i + 1));
        QCOMPARE(bench.sim.Records().last().reply, names[i]);
        expected += replies[i];
        // expected grows by each frame's reply; an empty one adds nothing, so a silence is proven
        // only by the final frame below.
        QTRY_COMPARE_WITH_TIMEOUT(bench.client->Received(), expected, kWaitMs);
    }
    qsizetype sent = 0;
    for (const QByteArray& r : replies)
        sent += r.isEmpty() ? 0 : 1;
    QCOMPARE(bench.sim.Replied(), sent);
    // Once the simulator has closed the TCP connection, no follow-up frame can be sent: the test
    // checks the close and that nothing more arrived.
    if (options.tcpClose && link == QLatin1String("tcp")) {
        QTRY_VERIFY_WITH_TIMEOUT(bench.client->Closed(), kWaitMs);
        QCOMPARE(bench.client->Received(), expected);
        return;
    }
    // A last frame answered with the default ACK: when its ACK is in, nothing else came.
    bench.sim.SetOptions({});
    // SetOptions({}) makes the last frame get a plain ACK whatever the row's options were.
    QVERIFY(bench.SendFrame(Wire(BuildDisplayFrame(48, '0', "LAST")), int(frames.size()) + 1));
    QTRY_COMPARE_WITH_TIMEOUT(bench.client->Received(), expected + kAck, kWaitMs);
    QVERIFY(!bench.client->Closed());
    if (options.udpOversize && link == QLatin1String("udp"))
        QCOMPARE(static_cast<UdpClient*>(bench.client.get())->sizes, (QList<int>{11, 1}));
}

void TstDisplaySim::delayedReply_data() {
    QTest::addColumn<QString>("link");
    // Only the link column; fill adds nothing.
    AddLinkRows("100 ms", [](QTestData&) {});
}

void TstDisplaySim::delayedReply() {
    QFETCH(QString, link);
    SimOptions options;
    options.delayMs = 100;
    // With count 1 the single frame reaches the count, but only once its delayed reply has gone
    // out.
    options.count = 1;
    Bench bench(options);
    QSignalSpy reached(&bench.sim, &CDisplaySim::countReached);
    QVERIFY(bench.Listen(link));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(bench.SendFrame(Wire(BuildDisplayFrame(48, '0', "TEST")), 1));
    // The count is reached only once the reply is out.
    QCOMPARE(reached.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(bench.client->Received(), kAck, kWaitMs);
    // At least the 100 ms delay, with 5 ms slack.
    QVERIFY2(timer.elapsed() >= 95, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(reached.count(), 1);
    QCOMPARE(bench.sim.SummaryLine(), QStringLiteral("summary frames=1 valid=1 replied=1"));
}

void TstDisplaySim::delayEveryNthReply() {
    SimOptions options;
    // delayEvery 2 with delayMs 1000 delays only the second reply: the first comes in under 500
    // ms, the second after at least 950 ms, so its wait is three times kWaitMs.
    options.delayMs = 1000;
    options.delayEvery = 2;
    Bench bench(options);
    QVERIFY(bench.Listen(QStringLiteral("udp")));
    const QByteArray test = Wire(BuildDisplayFrame(48, '0', "TEST"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(bench.SendFrame(test, 1));
    QTRY_COMPARE_WITH_TIMEOUT(bench.client->Received(), kAck, kWaitMs);
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
    timer.restart();
    QVERIFY(bench.SendFrame(test, 2));
    QTRY_COMPARE_WITH_TIMEOUT(bench.client->Received(), kAck + kAck, 3 * kWaitMs);
    QVERIFY2(timer.elapsed() >= 950, qPrintable(QString::number(timer.elapsed())));
}

void TstDisplaySim::interByteTimeout_data() {
    QTest::addColumn<QString>("link");
    // Streams only, where the bytes of one frame can arrive apart.
    AddLinkRows("50 ms", [](QTestData&) {}, {"tcp", "pty"});
}

// A frame whose bytes come too far apart is dropped; the rest of it is noise; the next whole
// frame is answered.
void TstDisplaySim::interByteTimeout() {
    QFETCH(QString, link);
    SimOptions options;
    options.interByteTimeoutMs = 50;
    Bench bench(options);
    QVERIFY(bench.Listen(link));
    const QByteArray test = Wire(BuildDisplayFrame(48, '0', "TEST"));
    QVERIFY(bench.client->Send(test.left(5)));
    // 300 ms is well past the 50 ms timeout, so the first five bytes are dropped.
    QTest::qWait(300);
    // The rest arrives without an STX in front and is not counted as a frame; the test ends with
    // Frames() at 1.
    QVERIFY(bench.client->Send(test.mid(5)));
    QVERIFY(bench.SendFrame(test, 1));
    QTRY_COMPARE_WITH_TIMEOUT(bench.client->Received(), kAck, kWaitMs);
    // The first line reports the discard: 5 bytes, reason timeout.
    QCOMPARE(bench.lines.first(),
             QStringLiteral("discard link=%1 bytes=5 reason=timeout").arg(link));
    QCOMPARE(bench.sim.Frames(), 1);
}

void TstDisplaySim::checksumModes_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("withChecksum");
    QTest::addColumn<QString>("line"); // after "frame link=<link> "
    QTest::addColumn<QByteArray>("reply");

    // The mode goes into the row as int and is turned back into ChecksumMode by checksumModes.
    const auto rows = [](const char* name, ChecksumMode mode, bool withChecksum, const char* line,
                         const QByteArray& reply, QStringList links) {
        AddLinkRows(
            name,
            [&](QTestData& row) {
                row << int(mode) << withChecksum << QString::fromLatin1(line) << reply;
            },
            links);
    };
    const QStringList all{"udp", "tcp", "pty"};
    rows("on with checksum", ChecksumMode::On, true,
         R"(addr=48 attr=0 xor=1A valid=yes reply=ack text="TEST")", kAck, all);
    // Checksum On with the byte missing is checked only over UDP.
    rows("on without checksum", ChecksumMode::On, false,
         R"(addr=48 attr=0 xor=none valid=no reply=none text="TEST")", {}, {"udp"});
    rows("off without checksum", ChecksumMode::Off, false,
         R"(addr=48 attr=0 xor=none valid=yes reply=ack text="TEST")", kAck, all);
    // On a stream the frame ends at its ETX and the byte after it is noise; a datagram that
    // carries a byte after its ETX is not the frame expected.
    rows("off with checksum", ChecksumMode::Off, true,
         R"(addr=48 attr=0 xor=none valid=yes reply=ack text="TEST")", kAck, {"tcp", "pty"});
    rows("off with checksum", ChecksumMode::Off, true,
         R"(addr=48 attr=0 xor=none valid=no reply=none text="TEST")", {}, {"udp"});
}

void TstDisplaySim::checksumModes() {
    QFETCH(QString, link);
    QFETCH(int, mode);
    QFETCH(bool, withChecksum);
    QFETCH(QString, line);
    QFETCH(QByteArray, reply);
    SimOptions options;
    options.checksum = ChecksumMode(mode);
    Bench bench(options);
    QVERIFY(bench.Listen(link));
    QVERIFY(bench.SendFrame(Wire(BuildDisplayFrame(48, '0', "TEST"), withChecksum), 1));
    QCOMPARE(bench.lines, QStringList{QStringLiteral("frame link=%1 ").arg(link) + line});
    // Resetting to defaults makes LAST's ACK prove whether the first frame got a reply.
    bench.sim.SetOptions({});
    QVERIFY(bench.SendFrame(Wire(BuildDisplayFrame(48, '0', "LAST")), 2));
    QTRY_COMPARE_WITH_TIMEOUT(bench.client->Received(), reply + kAck, kWaitMs);
}

// Each chunk is followed by its pause in ms; expected lines hold %1 where the link goes.
void TstDisplaySim::streamResync_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<int>>("pauses"); // ms after each chunk
    QTest::addColumn<QStringList>("lines"); // %1 is the link
    QTest::addColumn<QByteArray>("replies");

    const QByteArray test = Wire(BuildDisplayFrame(48, '0', "TEST"));
    const QString ok =
        QStringLiteral(R"(frame link=%1 addr=48 attr=0 xor=1A valid=yes reply=ack text="TEST")");
    const auto rows = [](const char* name, const QList<QByteArray>& chunks,
                         const QList<int>& pauses, const QStringList& lines,
                         const QByteArray& replies) {
        AddLinkRows(name, [&](QTestData& row) { row << chunks << pauses << lines << replies; },
                    {"tcp", "pty"});
    };
    // Byte by byte up to the CR; the ETX and its checksum together, so that only the next row
    // depends on the checksum wait.
    QList<QByteArray> bytes;
    QList<int> pauses;
    // chopped(2) leaves out the ETX and the checksum; each earlier byte arrives alone, 2 ms apart.
    for (const char c : test.chopped(2)) {
        bytes << QByteArray(1, c);
        pauses << 2;
    }
    bytes << test.right(2);
    pauses << 0;
    rows("byte by byte", bytes, pauses, {ok}, kAck);
    // A checksum byte 5 ms after the ETX still belongs to the frame.
    rows("checksum byte 5 ms after the ETX", {test.chopped(1), test.right(1)}, {5, 0}, {ok}, kAck);
    // Nine bytes of garbage before the frame, given with an explicit length; the frame behind them
    // is still found.
    rows("garbage first", {QByteArray("\x03\x0d\xff\x06junk\x03", 9) + test}, {0}, {ok}, kAck);
    // A new frame arrives before the first is complete: the 5 bytes so far are discarded with
    // reason restart and the new frame is answered.
    rows("half frame, then a frame", {QByteArray("\x02\x30\x30TE"), test}, {5, 0},
         {QStringLiteral("discard link=%1 bytes=5 reason=restart"), ok}, kAck);
    // One chunk holding two frames gives two lines and two ACKs.
    rows("two frames at once", {test + test}, {0}, {ok, ok}, kAck + kAck);
    // After 80 ms, past the checksum wait, the frame is taken as sent without a checksum and
    // answered; the late byte is then treated as noise before the next frame.
    rows(
        "late checksum byte is noise", {test.chopped(1), test.right(1) + test}, {80, 0},
        {QStringLiteral(R"(frame link=%1 addr=48 attr=0 xor=none valid=yes reply=ack text="TEST")"),
         ok},
        kAck + kAck);
    const QByteArray soStx = Wire(BuildDisplayFrame(48, '0', "a\x82"));
    // Split after the fourth byte, so the two parts named in the row arrive in separate segments
    // and must be joined.
    rows("SO and STX in two segments", {soStx.left(4), soStx.mid(4)}, {5, 0},
         {QString::fromUtf8(
             "frame link=%1 addr=48 attr=0 xor=61 valid=yes reply=ack text=\"a\xE2\x80\x9A\"")},
         kAck);
    // An STX followed by 400 bytes with no end: the first 300 are discarded with reason overflow,
    // and the frame after is answered.
    rows("endless frame", {QByteArray(1, STX) + QByteArray(400, 'A'), test}, {5, 0},
         {QStringLiteral("discard link=%1 bytes=300 reason=overflow"), ok}, kAck);
}

void TstDisplaySim::streamResync() {
    QFETCH(QString, link);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, pauses);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, replies);
    Bench bench;
    QVERIFY(bench.Listen(link));
    for (int i = 0; i < chunks.size(); ++i) {
        QVERIFY(bench.client->Send(chunks[i]));
        if (pauses[i] > 0)
            QTest::qWait(pauses[i]);
    }
    // Puts the link into each expected line.
    for (QString& line : lines)
        line = line.arg(link);
    // Both lines and replies may still be on their way after the last send, so both comparisons
    // retry.
    QTRY_COMPARE_WITH_TIMEOUT(bench.lines, lines, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(bench.client->Received(), replies, kWaitMs);
}

void TstDisplaySim::noise_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("random");
    AddLinkRows("64 KiB without STX", [](QTestData& row) { row << false; });
    AddLinkRows("64 KiB random", [](QTestData& row) { row << true; });
}

void TstDisplaySim::noise() {
    QFETCH(QString, link);
    QFETCH(bool, random);
    Bench bench;
    QVERIFY(bench.Listen(link));
    // UDP uses 65000 bytes, since a datagram cannot carry 64 KiB; streams get the full 64 KiB.
    QByteArray noise(link == QLatin1String("udp") ? 65000 : 64 * 1024, 'A');
    if (random) {
        // A fixed seed makes the random noise the same on every run.
        QRandomGenerator generator(4242);
        for (char& c : noise)
            c = char(generator.bounded(256));
    }
    QVERIFY(bench.client->Send(noise));
    QTest::qWait(kSilenceMs); // the noise may end in an ETX: let its checksum wait pass
    const int before = bench.sim.Frames();
    // One datagram is one invalid frame; a stream without an STX yields none; random stream noise
    // yields a count not fixed here, so it is only carried into the next wait.
    if (link == QLatin1String("udp"))
        QCOMPARE(before, 1); // one datagram, one (invalid) frame
    else if (!random)
        QCOMPARE(before, 0);
    // The valid frame must be the next one counted after the noise.
    QVERIFY(bench.SendFrame(Wire(BuildDisplayFrame(48, '0', "TEST")), before + 1));
    QCOMPARE(bench.sim.Records().last().valid, true);
    QCOMPARE(bench.sim.Records().last().reply, QStringLiteral("ack"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.client->Received(), kAck, kWaitMs);
    QCOMPARE(bench.sim.Valid(), 1);
    // Every record, noise included, stays within 300 bytes, the overflow limit seen in
    // streamResync.
    for (const FrameRecord& record : bench.sim.Records())
        QVERIFY(record.raw.size() <= 300);
}

void TstDisplaySim::udpDatagramsAreFrames() {
    Bench bench;
    QVERIFY(bench.Listen(QStringLiteral("udp")));
    const QByteArray test = Wire(BuildDisplayFrame(48, '0', "TEST"));
    // A frame split over two datagrams is two broken frames: datagrams are never joined.
    QVERIFY(bench.SendFrame(test.left(4), 1));
    QVERIFY(bench.SendFrame(test.mid(4), 2));
    // Even an empty datagram is recorded as a frame, with every field none.
    QVERIFY(bench.SendFrame(QByteArray(), 3));
    QVERIFY(bench.SendFrame(test, 4));
    QCOMPARE(
        bench.lines,
        (QStringList{
            R"(frame link=udp addr=48 attr=0 xor=none valid=no reply=none text="T")",
            R"(frame link=udp addr=none attr=none xor=1A valid=no reply=none text="EST\u000d")",
            R"(frame link=udp addr=none attr=none xor=none valid=no reply=none text="")",
            R"(frame link=udp addr=48 attr=0 xor=1A valid=yes reply=ack text="TEST")"}));
    QTRY_COMPARE_WITH_TIMEOUT(bench.client->Received(), kAck, kWaitMs);

    // The reply goes to each datagram's own sender.
    UdpClient other(bench.sim.UdpPort());
    QVERIFY(other.Send(test));
    QTRY_COMPARE_WITH_TIMEOUT(other.Received(), kAck, kWaitMs);
    QCOMPARE(bench.client->Received(), kAck);
}

void TstDisplaySim::tcpConnections() {
    Bench bench;
    QVERIFY(bench.sim.ListenTcp(0));
    TcpClient a(bench.sim.TcpPort());
    TcpClient b(bench.sim.TcpPort());
    const QByteArray test = Wire(BuildDisplayFrame(48, '0', "TEST"));
    const QByteArray other = Wire(BuildDisplayFrame(49, '0', "B"));
    // A half frame on one connection does not disturb the other.
    QVERIFY(a.Send(test.left(5)));
    QTest::qWait(10);
    QVERIFY(b.Send(other));
    QTRY_COMPARE_WITH_TIMEOUT(b.Received(), kAck, kWaitMs);
    QCOMPARE(a.Received(), QByteArray());
    QVERIFY(a.Send(test.mid(5)));
    QTRY_COMPARE_WITH_TIMEOUT(a.Received(), kAck, kWaitMs);
    // b's frame completed first, so it is record 0; a's frame is record 1 with the exact bytes
    // sent.
    QCOMPARE(bench.sim.Records()[0].address, 49);
    QCOMPARE(bench.sim.Records()[1].raw, test);

    // A connection that vanishes mid-frame is dropped quietly; the others go on.
    {
        // Six bytes, then an abort, which drops the connection at once instead of closing it
        // cleanly.
        TcpClient gone(bench.sim.TcpPort());
        QVERIFY(gone.Send(test.left(6)));
        QTest::qWait(10);
        gone.Socket().abort();
    }
    QTest::qWait(kSilenceMs);
    // The cut frame is never recorded: Frames() stays 2.
    QCOMPARE(bench.sim.Frames(), 2);
    QVERIFY(b.Send(other + other));
    // Two more frames on b give two more ACKs after its first one, three in all, and Frames()
    // becomes 4.
    QTRY_COMPARE_WITH_TIMEOUT(b.Received(), kAck + kAck + kAck, kWaitMs);
    QCOMPARE(bench.sim.Frames(), 4);
    QCOMPARE(bench.lines.size(), 4);
}

void TstDisplaySim::tcpPeerLeaves() {
    SimOptions options;
    options.delayMs = 100;
    // With count 2 and delayMs 100, the second frame reaches the count only after its delayed
    // reply is due.
    options.count = 2;
    Bench bench(options);
    QSignalSpy reached(&bench.sim, &CDisplaySim::countReached);
    QVERIFY(bench.sim.ListenTcp(0));
    const QByteArray test = Wire(BuildDisplayFrame(48, '0', "TEST"));

    // A frame without checksum byte whose sender closes at once is complete at the close;
    // there is no one left to answer.
    {
        // The checksum byte is left out and the sender closes at once, so the close is what
        // completes the frame.
        TcpClient client(bench.sim.TcpPort());
        QVERIFY(client.Send(test.chopped(1)));
        client.Socket().disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(bench.sim.Frames(), 1, kWaitMs);
    }
    // The frame is valid but nobody is left to answer, so reply is none.
    QCOMPARE(bench.lines.last(),
             QStringLiteral(
                 R"(frame link=tcp addr=48 attr=0 xor=none valid=yes reply=none text="TEST")"));

    // A peer that leaves while its reply is delayed: the reply is dropped, the count still
    // completes.
    {
        // The frame is recorded with reply ack, then the client leaves scope before the 100 ms
        // delay ends.
        TcpClient client(bench.sim.TcpPort());
        QVERIFY(client.Send(test));
        QTRY_COMPARE_WITH_TIMEOUT(bench.sim.Frames(), 2, kWaitMs);
        QCOMPARE(bench.sim.Records().last().reply, QStringLiteral("ack"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(reached.count(), 1, kWaitMs);
    // Neither reply reached a peer, so replied is 0 while both frames count as valid.
    QCOMPARE(bench.sim.SummaryLine(), QStringLiteral("summary frames=2 valid=2 replied=0"));
}

void TstDisplaySim::ptyReopenAndUnplug() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("COM1"));
    Bench bench;
    // Opening with a link path also places a symbolic link there pointing at the new pty.
    QVERIFY2(bench.sim.OpenPty(link), qPrintable(bench.sim.LastError()));
    const QString first = bench.sim.PtyPath();
    QCOMPARE(QFileInfo(link).symLinkTarget(), first);
    QCOMPARE(bench.sim.ListeningLine(),
             QStringLiteral("listening pty=%1 link=%2").arg(first, link));
    const QByteArray test = Wire(BuildDisplayFrame(48, '0', "TEST"));

    // Kalvor opens the port through the link, closes it and opens it again.
    for (int round = 0; round < 2; ++round) {
        // A fresh client per round, whose descriptor closes when it leaves scope, as a port opened
        // and closed again.
        PtyClient client(link);
        QVERIFY(client.IsOpen());
        QVERIFY(client.Send(test));
        QTRY_COMPARE_WITH_TIMEOUT(client.Received(), kAck, kWaitMs);
    }
    QTest::qWait(kSilenceMs);
    QCOMPARE(bench.sim.Frames(), 2);

    // Unplugged: the open port hangs up and the link goes away.
    PtyClient client(link);
    QVERIFY(client.IsOpen());
    bench.sim.ClosePty();
    // After ClosePty a read of the open port gives hang-up or error.
    QCOMPARE(client.ReadState(), -1);
    QVERIFY(!QFileInfo::exists(link));
    // isSymLink is checked too, because exists() follows the link and returns false for a dangling
    // one.
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(bench.sim.PtyPath(), QString());
    QCOMPARE(bench.sim.ListeningLine(), QStringLiteral("listening"));

    // Plugged in again: the same link names the new pty.
    QVERIFY2(bench.sim.OpenPty(link), qPrintable(bench.sim.LastError()));
    // The reopened pty gets a new path, and the same link now points at it.
    QCOMPARE(QFileInfo(link).symLinkTarget(), bench.sim.PtyPath());
    PtyClient again(link);
    QVERIFY(again.IsOpen());
    QVERIFY(again.Send(test));
    QTRY_COMPARE_WITH_TIMEOUT(again.Received(), kAck, kWaitMs);
    QCOMPARE(bench.sim.Frames(), 3);
}

void TstDisplaySim::ptyLinkNeverReplacesAFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("precious"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep");
    file.close();
    CDisplaySim sim;
    // OpenPty refuses a path where a regular file already is: the error names the path, the file
    // keeps its contents, and no pty is left open.
    QVERIFY(!sim.OpenPty(path));
    QVERIFY(sim.LastError().contains(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep"));
    QCOMPARE(sim.PtyPath(), QString());
}

namespace {

// A serial program holding the pty as Kalvor does: open, exclusive mode, and an flock when
// asked. It reports on the pipe once it holds the port, then waits to be killed.
pid_t StartPeer(const QString& path, bool withFlock, int& readyFd) {
    // Returns the child's pid with the pipe's read end in readyFd, or -1 if the pipe fails. The
    // child writes '1' once it holds the port, or '0' if the open, TIOCEXCL or the non-blocking
    // flock failed.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const QByteArray name = QFile::encodeName(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY);
        char ok = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 &&
                          (!withFlock || ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                      ? '1'
                      : '0';
        // A child that cannot report exits at once, so the parent's poll times out instead of
        // waiting for ever.
        if (::write(pipeFds[1], &ok, 1) != 1)
            ::_exit(1);
        ::alarm(30); // never outlives a stuck test
        // pause() returns only when a handled signal arrives; SIGKILL from the test or the default
        // action of SIGALRM ends the child.
        for (;;)
            ::pause();
    }
    ::close(pipeFds[1]);
    readyFd = pipeFds[0];
    return pid;
}

} // namespace

// Kalvor takes the terminal's exclusive mode on the port; killed, it cannot give it back, and
// as the simulator keeps the pty open the mode would stay and refuse every later Kalvor. The
// simulator clears it once the peer is gone, and only then.
void TstDisplaySim::ptyExclusiveModeOfAKilledPeer_data() {
    // Both rows take exclusive mode; the second also holds an flock, which is released with the
    // descriptor when the child dies.
    QTest::addColumn<bool>("withFlock");
    QTest::newRow("exclusive mode") << false;
    QTest::newRow("exclusive mode and flock") << true;
}

void TstDisplaySim::ptyExclusiveModeOfAKilledPeer() {
    QFETCH(bool, withFlock);
    Bench bench;
    QVERIFY2(bench.sim.OpenPty(), qPrintable(bench.sim.LastError()));
    const QString path = bench.sim.PtyPath();
    // A newly opened pty starts without exclusive mode.
    QCOMPARE(ExclusiveMode(path), 0);
    int ready = -1;
    const pid_t peer = StartPeer(path, withFlock, ready);
    QVERIFY(peer > 0);
    pollfd p{ready, POLLIN, 0};
    // Waits up to 5 s for the child's one-byte report.
    QCOMPARE(::poll(&p, 1, 5000), 1);
    char ok = 0;
    QCOMPARE(::read(ready, &ok, 1), ssize_t(1));
    ::close(ready);
    QCOMPARE(ok, '1');

    // Held: left alone for several looks of the simulator.
    QTest::qWait(700);
    // While the peer lives the simulator leaves the mode set.
    QCOMPARE(ExclusiveMode(path), 1);

    QCOMPARE(::kill(peer, SIGKILL), 0);
    int status = 0;
    // Reaping the child makes sure its descriptor is closed before the wait for the simulator to
    // clear the mode, which may take up to 3 s.
    QCOMPARE(::waitpid(peer, &status, 0), peer);
    QTRY_COMPARE_WITH_TIMEOUT(ExclusiveMode(path), 0, 3000);

    // The next program gets the port and the sign's answer.
    PtyClient next(path);
    // A new open succeeds and the frame is answered, so the port is usable again.
    QVERIFY(next.IsOpen());
    QVERIFY(next.Send(Wire(BuildDisplayFrame(48, '0', "TEST"))));
    QTRY_COMPARE_WITH_TIMEOUT(next.Received(), kAck, kWaitMs);
}

void TstDisplaySim::countAndSummary() {
    SimOptions options;
    // json switches lines to JSON; count 2 raises countReached once on the second frame.
    options.count = 2;
    options.json = true;
    Bench bench(options);
    QSignalSpy reached(&bench.sim, &CDisplaySim::countReached);
    QSignalSpy frames(&bench.sim, &CDisplaySim::frameReceived);
    QVERIFY(bench.Listen(QStringLiteral("udp")));
    // A frame without its checksum byte followed by 0x00: it counts as a frame but is not valid
    // and gets no reply, so the count is not reached yet.
    QVERIFY(bench.SendFrame(Wire(BuildDisplayFrame(48, '0', "TEST"), false) + '\x00', 1));
    QCOMPARE(reached.count(), 0);
    QVERIFY(bench.SendFrame(Wire(BuildXorTestFrame(48, 0)), 2));
    QCOMPARE(reached.count(), 1);
    QCOMPARE(frames.count(), 2);
    // frameReceived carries the FrameRecord; step 0's checksum is 0x44, as in the line compared
    // below.
    QCOMPARE(frames[1][0].value<FrameRecord>().xorByte, std::optional<int>(0x44));
    // raw is the frame's bytes as lower-case hex separated by spaces.
    QCOMPARE(bench.lines[1],
             QStringLiteral(R"({"event":"frame","link":"udp","addr":48,"attr":"0","xor":"44",)"
                            R"("valid":true,"reply":"ack","text":"XOR\u000d\u0000",)"
                            R"("raw":"02 30 30 58 4f 52 0d 00 0d 03 44"})"));
    // Two frames, one valid, one replied.
    QCOMPARE(bench.sim.SummaryLine(), QStringLiteral("summary frames=2 valid=1 replied=1"));
    QCOMPARE(
        bench.sim.ListeningLine(true),
        QStringLiteral(R"({"event":"listening","udp":"127.0.0.1:%1"})").arg(bench.sim.UdpPort()));
    // ClearRecords empties the records but leaves the frame count at 2.
    bench.sim.ClearRecords();
    QVERIFY(bench.sim.Records().isEmpty());
    QCOMPARE(bench.sim.Frames(), 2);
}

// No GUI application object: the simulator needs only an event loop.
QTEST_GUILESS_MAIN(TstDisplaySim)
#include "tst_displaysim.moc"
