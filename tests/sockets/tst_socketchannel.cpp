// SPDX-License-Identifier: GPL-3.0-or-later

// The network links against real peers on loopback: a UDP or TCP sign that answers as told,
// a port where nothing listens, and a listener whose accept queue is full (our SYN goes
// unanswered). The peers run in this thread: the channel's waits run nested event loops that
// service them.
#include "SocketChannel.h"
#include "SocketErrors.h"
#include "WaitLoop.h"
#include "WaitState.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

using namespace kalvor;

// Registering DisplayFrame as a metatype lets it serve as a QTest data column and a QFETCH target,
// as wireBytes_data and noEtxSendsNothing_data use it.
Q_DECLARE_METATYPE(kalvor::DisplayFrame)

namespace {

// Picks both the channel class MakeLink builds and the Qt socket a Peer opens, so every
// protocol-pair test runs the same code for each link.
enum class Link { Udp, Tcp };
// How the peer answers each frame.
enum class PeerAnswer { Bytes, Silent, Close };

// Given as text to ConnectWithTimeout; every Peer binds QHostAddress::LocalHost, so both ends meet
// on the same loopback address.
constexpr const char* kLoopback = "127.0.0.1";

// QByteArray::fromHex skips characters that are not hex digits, so the spaces in the test strings
// only group bytes for reading. The bytes are then copied into a DisplayFrame by iterator range.
DisplayFrame Hex(const char* text) {
    const QByteArray raw = QByteArray::fromHex(text);
    return DisplayFrame(raw.begin(), raw.end());
}

// The reverse of Hex, so a frame can be compared with what Peer recorded as a QByteArray.
QByteArray Raw(const DisplayFrame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}

// Linux only: each entry of /proc/self/fd is one open descriptor of this process, the peers'
// sockets included. The descriptor the iterator holds while listing is counted in every call
// alike, so only differences between two counts carry meaning.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Returned through the CBlockingSocket base, so a test body drives UDP and TCP through the same
// calls.
std::unique_ptr<CBlockingSocket> MakeLink(Link link) {
    if (link == Link::Udp)
        return std::make_unique<CUdpSocket>();
    return std::make_unique<CTcpSocket>();
}

// A sign on loopback, over UDP or TCP: records what it receives and answers each frame with
// the bytes it is given, or stays silent, or (TCP) closes the connection.
class Peer : public QObject {
public:
    // Binding or listening on port 0 lets the kernel pick a free port, which the tests read back
    // with Port() and pass to the channel.
    Peer(Link link, PeerAnswer answer, QByteArray reply = {}) : m_answer(answer), m_reply(reply) {
        if (link == Link::Udp) {
            m_udp = std::make_unique<QUdpSocket>();
            QVERIFY(m_udp->bind(QHostAddress::LocalHost, 0));
            connect(m_udp.get(), &QUdpSocket::readyRead, this, &Peer::TakeDatagrams);
        } else {
            m_server = std::make_unique<QTcpServer>();
            QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
            connect(m_server.get(), &QTcpServer::newConnection, this, &Peer::TakeConnections);
        }
    }

    // Exactly one of m_udp and m_server is set by the constructor, and this picks whichever
    // exists.
    quint16 Port() const { return m_udp ? m_udp->localPort() : m_server->serverPort(); }
    // UDP: one entry per datagram. TCP: one entry per connection, its bytes so far.
    QList<QByteArray> Received() const { return m_received; }
    int Connections() const { return m_connections; }

private:
    // Drains every pending datagram, since one readyRead can stand for several. Each one is
    // recorded as its own entry and, for Bytes, answered to the sender's address and port, which
    // is the channel's socket. For UDP, Silent and Close both only record.
    void TakeDatagrams() {
        while (m_udp->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_udp->receiveDatagram();
            m_received << datagram.data();
            if (m_answer == PeerAnswer::Bytes)
                m_udp->writeDatagram(m_reply, datagram.senderAddress(), datagram.senderPort());
        }
    }

    // Each accepted connection gets its own entry in m_received, and its handlers hold that
    // entry's index so later chunks append there.
    void TakeConnections() {
        while (QTcpSocket* c = m_server->nextPendingConnection()) {
            // The index stays valid because m_received only ever grows.
            const auto index = m_received.size();
            m_received << QByteArray();
            ++m_connections;
            // The socket is a child of the server, but deleting it here on disconnect releases its
            // descriptor without waiting for the Peer to go. thousandExchangesKeepDescriptors
            // depends on this, flushing these deleteLater calls as it loops.
            connect(c, &QTcpSocket::disconnected, c, [c] {
                c->close();
                c->deleteLater();
            });
            // The reply or the close happens only on the first chunk of a connection, so a frame
            // that arrives in several pieces still gets exactly one answer.
            connect(c, &QTcpSocket::readyRead, c, [this, c, index] {
                // True when this connection had no bytes before this chunk; readyRead always
                // brings at least one byte, so later chunks see a non-empty entry.
                const bool first = m_received[index].isEmpty();
                m_received[index] += c->readAll();
                if (!first)
                    return;
                if (m_answer == PeerAnswer::Bytes)
                    c->write(m_reply);
                else if (m_answer == PeerAnswer::Close)
                    c->disconnectFromHost();
            });
        }
    }

    PeerAnswer m_answer;
    QByteArray m_reply;
    std::unique_ptr<QUdpSocket> m_udp;
    std::unique_ptr<QTcpServer> m_server;
    QList<QByteArray> m_received;
    // Counts accepted connections; unusableTargets expects zero to show that no connect reached
    // the peer.
    int m_connections = 0;
};

// A TCP listener on loopback that never accepts, its one-place accept queue already taken:
// the kernel drops every further SYN, so a connect to it gets no answer at all.
class FullListener {
public:
    // Any failure in socket, bind, listen with backlog 0 or getsockname returns early with m_port
    // still 0, which the tests treat as a failed setup. getsockname reads back the port the kernel
    // chose for port 0.
    FullListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        // Set only after all four calls succeeded, so a non-zero Port() means a listening socket
        // exists.
        m_port = ntohs(addr.sin_port);
        // The two fillers connect without blocking, so the constructor does not hang on a queue
        // that cannot take them. Their connect results are ignored; the test waits 50 ms
        // afterwards for the first one to be queued.
        for (int i = 0; i < 2; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (c < 0)
                return;
            m_fillers.push_back(c);
            [[maybe_unused]] const int r =
                ::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        }
    }
    // Closes the fillers, then the listener, releasing every descriptor the constructor opened.
    ~FullListener() {
        for (int c : m_fillers)
            ::close(c);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copying is deleted because two copies would close the same descriptors twice.
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    quint16 Port() const { return m_port; }

private:
    // -1 marks that no listening socket was made; the destructor closes only a valid one.
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

// A loopback port where nothing listens, over either protocol. A free UDP port may still be
// taken for TCP (a connection of another test lingering in TIME-WAIT there): a few are tried.
quint16 ClosedPort() {
    // Each attempt gets a free UDP port from the kernel, then tries to listen for TCP on that same
    // port while the UDP socket still holds it. Both sockets close at the end of the iteration, so
    // the returned port has no listener of either kind. After 50 failed attempts it returns 0,
    // which the callers' QVERIFY rejects.
    constexpr int kAttempts = 50;
    for (int i = 0; i < kAttempts; ++i) {
        QUdpSocket udp;
        if (!udp.bind(QHostAddress::LocalHost, 0))
            continue;
        const quint16 port = udp.localPort();
        // Keep it only if TCP is free there too.
        QTcpServer tcp;
        if (tcp.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

// The frame most tests send. With the checksum it goes out unchanged; without it, its last byte is
// left off, as the first two rows of wireBytes_data expect.
const DisplayFrame kDefaultsFrame = Hex("02303054455354 0D031A");

} // namespace

// QTest runs each slot ending in _data first; every row it adds runs the matching slot once, and
// QFETCH reads that row's columns.
class TstSocketChannel : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void answerKinds_data();
    void answerKinds();
    void silenceEndsWithTheBudget_data();
    void silenceEndsWithTheBudget();
    void tcpRefused();
    void udpToClosedPort();
    void tcpConnectWithoutAnswer();
    void oneBudgetForTheWholeExchange();
    void expiryWhileNoWaitRuns_data();
    void expiryWhileNoWaitRuns();
    void wireBytes_data();
    void wireBytes();
    void noEtxSendsNothing_data();
    void noEtxSendsNothing();
    void rawBytesAndAnswer_data();
    void rawBytesAndAnswer();
    void unusableTargets_data();
    void unusableTargets();
    void windowStaysAliveDuringWait();
    void destroyedWithoutCloseLink_data();
    void destroyedWithoutCloseLink();
    void closeLinkOnce();
    void thousandExchangesKeepDescriptors();
};

void TstSocketChannel::answers_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<PeerAnswer>("answer");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expected");
    // The error column is checked only when WaitAck returns 0 and the column is non-zero; 0 means
    // no code is checked for that row.
    QTest::addColumn<int>("error"); // last error after a 0, when it is known

    for (const Link link : {Link::Udp, Link::Tcp}) {
        const char* l = link == Link::Udp ? "udp" : "tcp";
        QTest::addRow("%s ACK", l) << link << PeerAnswer::Bytes << QByteArray("\x06") << 1 << 0;
        QTest::addRow("%s NAK", l) << link << PeerAnswer::Bytes << QByteArray("\x15") << 0 << 0;
        // The literal is split so that the hex escape ends after 06; written as one string, \x
        // would also swallow the following digits. The reply is 1 + 9 = 10 bytes.
        QTest::addRow("%s 10 bytes from ACK", l) << link << PeerAnswer::Bytes
                                                 << QByteArray("\x06"
                                                               "123456789")
                                                 << 1 << 0;
        // Only the first byte decides, so a NAK followed by an ACK still counts as no
        // acknowledgement.
        QTest::addRow("%s ACK not first", l)
            << link << PeerAnswer::Bytes << QByteArray("\x15\x06") << 0 << 0;
    }
    // A datagram longer than the answer buffer is no answer, whatever its first byte.
    QTest::addRow("udp 11 bytes from ACK") << Link::Udp << PeerAnswer::Bytes
                                           << QByteArray("\x06"
                                                         "1234567890")
                                           << 0 << 10040;
    // An empty datagram gives 0 with no error code checked.
    QTest::addRow("udp empty datagram") << Link::Udp << PeerAnswer::Bytes << QByteArray() << 0 << 0;
    // TCP gives whatever has arrived, up to 10 bytes: the first byte decides.
    QTest::addRow("tcp 11 bytes from ACK") << Link::Tcp << PeerAnswer::Bytes
                                           << QByteArray("\x06"
                                                         "1234567890")
                                           << 1 << 0;
    // The peer disconnects after the frame arrives; WaitAck sees the close instead of an answer.
    QTest::addRow("tcp closed without answer")
        << Link::Tcp << PeerAnswer::Close << QByteArray() << 0 << 10054;
}

void TstSocketChannel::answers() {
    QFETCH(Link, link);
    QFETCH(PeerAnswer, answer);
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);
    QFETCH(int, error);

    Peer peer(link, answer, reply);
    auto channel = MakeLink(link);
    // Clearing the error first keeps a code left over from an earlier test from satisfying the
    // comparison below.
    SetLastSocketError(0);
    QElapsedTimer clock;
    clock.start();
    // ConnectWithTimeout signals success with any non-zero value and failure with 0.
    QVERIFY(channel->ConnectWithTimeout(kLoopback, peer.Port()) != 0);
    QCOMPARE(channel->SendFrame(kDefaultsFrame, true), 1);
    QCOMPARE(channel->WaitAck(), expected);
    QCOMPARE(channel->CloseLink(), 0);
    // Every case here gets its answer (or the close) long before the budget.
    QVERIFY2(clock.elapsed() < 700, qPrintable(QString::number(clock.elapsed())));
    if (expected == 0 && error != 0)
        QCOMPARE(CBlockingSocket::SocketErrorText(), "ERR #" + std::to_string(error));
    // QTRY_COMPARE spins the event loop while it polls, so the peer can still take in TCP bytes
    // after CloseLink. One entry means one datagram or one connection.
    QTRY_COMPARE(peer.Received().size(), 1);
    QTRY_COMPARE(peer.Received().first(), Raw(kDefaultsFrame));
}

// kind holds an AnswerKind as int so that it fits a plain int column; size is the byte count the
// answer reports; timed says whether an answer time is set.
void TstSocketChannel::answerKinds_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<PeerAnswer>("answer");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("kind"); // AnswerKind
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("timed"); // an answer time is given

    using K = kalvor::AnswerKind;
    for (const Link link : {Link::Udp, Link::Tcp}) {
        const char* l = link == Link::Udp ? "udp" : "tcp";
        QTest::addRow("%s ACK", l)
            << link << PeerAnswer::Bytes << QByteArray("\x06") << int(K::Ack) << 1 << true;
        QTest::addRow("%s NAK", l)
            << link << PeerAnswer::Bytes << QByteArray("\x15") << int(K::Nak) << 1 << true;
        // The length is passed explicitly because the embedded zero byte would otherwise end the
        // literal, giving a 1-byte reply.
        QTest::addRow("%s garbage", l) << link << PeerAnswer::Bytes << QByteArray("\xFF\x00\x02", 3)
                                       << int(K::Other) << 3 << true;
        QTest::addRow("%s silence", l)
            << link << PeerAnswer::Silent << QByteArray() << int(K::Nothing) << 0 << false;
    }
    // A 40-byte datagram is classed as Datagram rather than Other, and its size counts all 40
    // bytes even though fewer are kept.
    QTest::addRow("udp oversize datagram")
        << Link::Udp << PeerAnswer::Bytes << QByteArray(40, '\x06') << int(K::Datagram) << 40
        << true;
    // An empty datagram is also a Datagram, with size 0 and an answer time.
    QTest::addRow("udp empty datagram")
        << Link::Udp << PeerAnswer::Bytes << QByteArray() << int(K::Datagram) << 0 << true;
    QTest::addRow("tcp closed") << Link::Tcp << PeerAnswer::Close << QByteArray() << int(K::Closed)
                                << 0 << false;
}

void TstSocketChannel::answerKinds() {
    QFETCH(Link, link);
    QFETCH(PeerAnswer, answer);
    QFETCH(QByteArray, reply);
    QFETCH(int, kind);
    QFETCH(int, size);
    QFETCH(bool, timed);

    Peer peer(link, answer, reply);
    auto channel = MakeLink(link);
    QVERIFY(channel->ConnectWithTimeout(kLoopback, peer.Port()) != 0);
    QCOMPARE(channel->SendFrame(kDefaultsFrame, true), 1);
    const kalvor::Answer got = channel->AwaitAnswer();
    channel->CloseLink();
    QCOMPARE(int(got.kind), kind);
    QCOMPARE(got.size, size);
    // Only kinds where bytes came back carry a time; Nothing and Closed have none.
    QCOMPARE(got.time.has_value(), timed);
    if (got.time)
        QVERIFY2(*got.time < std::chrono::milliseconds(500),
                 qPrintable(QString::number(got.time->count())));
    // The bytes kept are the first ones (at most 16).
    const QByteArray kept = reply.left(qsizetype(kalvor::kAnswerBytesKept));
    if (kind != int(kalvor::AnswerKind::Nothing) && kind != int(kalvor::AnswerKind::Closed))
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(got.bytes.data()),
                            qsizetype(got.bytes.size())),
                 kept);
}

void TstSocketChannel::silenceEndsWithTheBudget_data() {
    QTest::addColumn<Link>("link");
    QTest::newRow("udp") << Link::Udp;
    QTest::newRow("tcp") << Link::Tcp;
}

// No budget is passed, so the default one applies. It is measured from before the connect, so
// connect and send time count toward the 800 to 2000 ms window.
void TstSocketChannel::silenceEndsWithTheBudget() {
    QFETCH(Link, link);
    Peer peer(link, PeerAnswer::Silent);
    auto channel = MakeLink(link);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(channel->ConnectWithTimeout(kLoopback, peer.Port()) != 0);
    QCOMPARE(channel->SendFrame(kDefaultsFrame, true), 1);
    QCOMPARE(channel->WaitAck(), 0);
    // Taken before the error check and CloseLink, so neither adds to the measured time.
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(CBlockingSocket::SocketErrorText(), std::string("ERR #10004"));
    channel->CloseLink();
    QVERIFY2(elapsed >= 800 && elapsed <= 2000, qPrintable(QString::number(elapsed)));
}

void TstSocketChannel::tcpRefused() {
    const quint16 port = ClosedPort();
    QVERIFY(port != 0);
    CTcpSocket channel;
    QElapsedTimer clock;
    clock.start();
    // A refused connect fails at once, well under the 700 ms bound, unlike the budget-long failure
    // in tcpConnectWithoutAnswer.
    QCOMPARE(channel.ConnectWithTimeout(kLoopback, port), 0);
    QCOMPARE(CBlockingSocket::SocketErrorText(), std::string("ERR #10061"));
    QVERIFY2(clock.elapsed() < 700, qPrintable(QString::number(clock.elapsed())));
    channel.CloseLink();
}

void TstSocketChannel::udpToClosedPort() {
    const quint16 port = ClosedPort();
    QVERIFY(port != 0);
    CUdpSocket channel;
    QElapsedTimer clock;
    clock.start();
    // The datagram socket connects without a word to the other side; the machine's "port
    // unreachable" comes back as a refused receive.
    QVERIFY(channel.ConnectWithTimeout(kLoopback, port) != 0);
    QCOMPARE(channel.SendFrame(kDefaultsFrame, true), 1);
    const kalvor::Answer answer = channel.AwaitAnswer();
    // The refusal is reported as Unreachable with no answer time, rather than as silence running
    // the budget out.
    QCOMPARE(answer.kind, kalvor::AnswerKind::Unreachable);
    QVERIFY(!answer.time);
    QCOMPARE(CBlockingSocket::SocketErrorText(), std::string("ERR #10061"));
    QVERIFY2(clock.elapsed() < 700, qPrintable(QString::number(clock.elapsed())));
    channel.CloseLink();
}

void TstSocketChannel::tcpConnectWithoutAnswer() {
    FullListener listener;
    QVERIFY(listener.Port() != 0);
    QTest::qWait(50); // the first filler takes the queue's one place
    CTcpSocket channel;
    QElapsedTimer clock;
    clock.start();
    // With the SYN unanswered, only the budget ends the connect, hence the timeout code and an
    // elapsed time inside the budget window.
    QCOMPARE(channel.ConnectWithTimeout(kLoopback, listener.Port()), 0);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(CBlockingSocket::SocketErrorText(), std::string("ERR #10004"));
    QVERIFY2(elapsed >= 800 && elapsed <= 2000, qPrintable(QString::number(elapsed)));
    // Nothing may go out on a link that never came up.
    QCOMPARE(channel.SendFrame(kDefaultsFrame, true), 0);
    channel.CloseLink();
}

// The connect, the send and the answer share one budget: time spent before the answer is
// taken from the answer's wait.
void TstSocketChannel::oneBudgetForTheWholeExchange() {
    Peer peer(Link::Udp, PeerAnswer::Silent);
    CUdpSocket channel;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(channel.ConnectWithTimeout(kLoopback, peer.Port()) != 0);
    QCOMPARE(channel.SendFrame(kDefaultsFrame, true), 1);
    // Spends 600 ms of the budget between the send and the wait. A full budget is at least 800 ms
    // (see silenceEndsWithTheBudget), so a wait under 700 ms shows WaitAck used only what was
    // left, while the total still lands in the budget window.
    PauseKeepingPainted(std::chrono::milliseconds(600));
    QElapsedTimer answerClock;
    answerClock.start();
    QCOMPARE(channel.WaitAck(), 0);
    const qint64 answerWait = answerClock.elapsed();
    const qint64 total = clock.elapsed();
    QCOMPARE(CBlockingSocket::SocketErrorText(), std::string("ERR #10004"));
    channel.CloseLink();
    QVERIFY2(total >= 800 && total <= 2000, qPrintable(QString::number(total)));
    QVERIFY2(answerWait < 700, qPrintable(QString::number(answerWait)));
}

// An expiry that falls while no wait runs ends the next wait that starts before the thread's
// loop runs again; if the thread's loop runs first, the expiry is spent there. A call that
// need not wait is never ended.
void TstSocketChannel::expiryWhileNoWaitRuns_data() {
    QTest::addColumn<bool>("answerReady");
    QTest::addColumn<bool>("loopRunsFirst");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("endsAtOnce");
    QTest::newRow("answer already there") << true << false << 1 << true;
    QTest::newRow("waits: ended by the overdue expiry") << false << false << 0 << true;
    QTest::newRow("loop spent the expiry: next period") << false << true << 0 << false;
}

void TstSocketChannel::expiryWhileNoWaitRuns() {
    QFETCH(bool, answerReady);
    QFETCH(bool, loopRunsFirst);
    QFETCH(int, expected);
    QFETCH(bool, endsAtOnce);

    // Passed as the third argument of ConnectWithTimeout, this budget of 300 ms is what expires
    // during the msleep below.
    constexpr int kPeriod = 300;
    Peer peer(Link::Tcp, answerReady ? PeerAnswer::Bytes : PeerAnswer::Silent, QByteArray("\x06"));
    CTcpSocket channel;
    QVERIFY(channel.ConnectWithTimeout(kLoopback, peer.Port(), kPeriod) != 0);
    QCOMPARE(channel.SendFrame(kDefaultsFrame, true), 1);
    if (answerReady) // let the peer answer and the answer come in, well before the expiry
        QTRY_VERIFY_WITH_TIMEOUT(peer.Received().value(0).size() == 10, 200);
    QTest::qWait(30);
    // msleep blocks the thread without running events, so the expiry falls due while no wait and
    // no loop is running.
    QThread::msleep(kPeriod + 50); // the thread is busy when the budget falls due
    if (loopRunsFirst)
        QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(channel.WaitAck(), expected);
    const qint64 elapsed = clock.elapsed();
    channel.CloseLink();
    if (expected == 0)
        QCOMPARE(CBlockingSocket::SocketErrorText(), std::string("ERR #10004"));
    // In the other two rows, WaitAck returns within 150 ms: with the answer already there it gives
    // 1 despite the overdue expiry, and without one the overdue expiry ends the wait at once.
    if (endsAtOnce)
        QVERIFY2(elapsed < 150, qPrintable(QString::number(elapsed)));
    else
        QVERIFY2(elapsed >= 100 && elapsed < 2000, qPrintable(QString::number(elapsed)));
}

void TstSocketChannel::wireBytes_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<DisplayFrame>("frame");
    QTest::addColumn<bool>("withChecksum");
    QTest::addColumn<QByteArray>("expected");

    // 0x83 in the text escapes to SO ETX: the inner ETX ends what is sent.
    const DisplayFrame inner = BuildDisplayFrame(48, '0', "A\x83Z");
    // ETX is the last byte here, so with the checksum a 00 byte is added after it.
    DisplayFrame etxLast = Hex("0230300D03");
    // 255 bytes of 'x' put the ETX at offset 255, the last offset still searched, so all 257 bytes
    // go out; offset 256 in noEtxSendsNothing is past the search.
    DisplayFrame etxAt255(255, 'x');
    etxAt255.push_back(ETX);
    etxAt255.push_back(0x55);
    for (const Link link : {Link::Udp, Link::Tcp}) {
        const char* l = link == Link::Udp ? "udp" : "tcp";
        QTest::addRow("%s defaults with checksum", l)
            << link << kDefaultsFrame << true << QByteArray::fromHex("02303054455354 0D031A");
        QTest::addRow("%s defaults without checksum", l)
            << link << kDefaultsFrame << false << QByteArray::fromHex("02303054455354 0D03");
        QTest::addRow("%s inner ETX with checksum", l)
            << link << inner << true << QByteArray::fromHex("02303041 0E03 5A");
        QTest::addRow("%s inner ETX without checksum", l)
            << link << inner << false << QByteArray::fromHex("02303041 0E03");
        QTest::addRow("%s ETX last, checksum byte 00", l)
            << link << etxLast << true << QByteArray::fromHex("0230300D03 00");
        QTest::addRow("%s ETX at offset 255", l)
            << link << etxAt255 << true << QByteArray(255, 'x') + QByteArray("\x03\x55");
    }
}

void TstSocketChannel::wireBytes() {
    QFETCH(Link, link);
    QFETCH(DisplayFrame, frame);
    QFETCH(bool, withChecksum);
    QFETCH(QByteArray, expected);

    // The ACK reply lets WaitAck return 1 quickly; the test cares about the bytes the peer
    // received.
    Peer peer(link, PeerAnswer::Bytes, QByteArray("\x06"));
    auto channel = MakeLink(link);
    QVERIFY(channel->ConnectWithTimeout(kLoopback, peer.Port()) != 0);
    QCOMPARE(channel->SendFrame(frame, withChecksum), 1);
    QCOMPARE(channel->WaitAck(), 1);
    channel->CloseLink();
    // UDP: exactly one datagram holding these bytes; TCP: these bytes on the stream.
    QTRY_COMPARE(peer.Received().size(), 1);
    QTRY_COMPARE(peer.Received().first(), expected);
}

// The raw side: bytes go out as given, ETX or not, and the answer comes back whole.
void TstSocketChannel::rawBytesAndAnswer_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("udp, NAK then ACK") << Link::Udp << QByteArray("\x15\x06");
    QTest::newRow("tcp, NAK then ACK") << Link::Tcp << QByteArray("\x15\x06");
    QTest::newRow("udp, ten bytes") << Link::Udp << QByteArray(10, '\x06');
}

void TstSocketChannel::rawBytesAndAnswer() {
    QFETCH(Link, link);
    QFETCH(QByteArray, reply);
    // No ETX anywhere, which SendFrame would refuse, yet SendBytes sends all of it.
    const DisplayFrame noise = Hex("00FF55AA0D 02303054");
    Peer peer(link, PeerAnswer::Bytes, reply);
    auto channel = MakeLink(link);
    QVERIFY(channel->ConnectWithTimeout(kLoopback, peer.Port()) != 0);
    QCOMPARE(channel->SendBytes(noise), 1);
    std::vector<Byte> answer;
    // ReceiveAnswer returns the reply bytes as received, so a NAK ahead of an ACK comes back
    // unjudged, and a 10-byte datagram fits whole.
    QCOMPARE(channel->ReceiveAnswer(answer), 1);
    QCOMPARE(Raw(answer), reply);
    channel->CloseLink();
    QTRY_COMPARE(peer.Received().size(), 1);
    QCOMPARE(peer.Received().first(), Raw(noise));
}

void TstSocketChannel::noEtxSendsNothing_data() {
    QTest::addColumn<DisplayFrame>("frame");
    QTest::newRow("empty") << DisplayFrame();
    QTest::newRow("no ETX at all") << Hex("0230305445535454");
    // 256 bytes of 'x' put the ETX at offset 256, so no ETX lies in the bytes searched.
    DisplayFrame late(256, 'x'); // ETX at offset 256, past the searched bytes
    late.push_back(ETX);
    late.push_back(0x11);
    QTest::newRow("ETX at offset 256") << late;
}

void TstSocketChannel::noEtxSendsNothing() {
    QFETCH(DisplayFrame, frame);
    for (const Link link : {Link::Udp, Link::Tcp}) {
        Peer peer(link, PeerAnswer::Silent);
        auto channel = MakeLink(link);
        QVERIFY(channel->ConnectWithTimeout(kLoopback, peer.Port()) != 0);
        // -1 with or without the checksum: a frame without a usable ETX is refused before anything
        // is sent.
        QCOMPARE(channel->SendFrame(frame, true), -1);
        QCOMPARE(channel->SendFrame(frame, false), -1);
        channel->CloseLink();
        // Gives the peer time to record anything that did reach it before checking.
        QTest::qWait(50);
        const QList<QByteArray> received = peer.Received();
        // A TCP peer still accepts the connection and records it as one empty entry; no frame
        // bytes may appear for either link.
        QVERIFY(received.isEmpty() || (link == Link::Tcp && received == QList{QByteArray()}));
    }
}

void TstSocketChannel::unusableTargets_data() {
    QTest::addColumn<QString>("address");
    // long long keeps negative and over-range values such as -65535 and 70000 unchanged on their
    // way to ConnectWithTimeout. -2 marks rows where the peer's real port is used.
    QTest::addColumn<long long>("port"); // as the form's atoi value arrives
    QTest::addColumn<int>("error");

    QTest::newRow("port 0 (letters)") << kLoopback << 0LL << 10049;
    QTest::newRow("port -1") << kLoopback << -1LL << 10049;
    QTest::newRow("port -65535") << kLoopback << -65535LL << 10049;
    QTest::newRow("port 65536") << kLoopback << 65536LL << 10049;
    QTest::newRow("port 70000") << kLoopback << 70000LL << 10049;
    // An all-zero address fails with the same code as the bad ports; the rows below it, text that
    // is not four dotted fields each up to 255, fail with the other code. A trailing blank or a
    // host name is rejected rather than trimmed or resolved.
    QTest::newRow("blank IP control") << "0.0.0.0" << -2LL << 10049;
    QTest::newRow("empty text") << "" << -2LL << 10022;
    QTest::newRow("three fields") << "127.0.1" << -2LL << 10022;
    QTest::newRow("field over 255") << "127.0.0.256" << -2LL << 10022;
    QTest::newRow("trailing blank") << "127.0.0.1 " << -2LL << 10022;
    QTest::newRow("five fields") << "127.0.0.1.1" << -2LL << 10022;
    QTest::newRow("host name") << "localhost" << -2LL << 10022;
}

void TstSocketChannel::unusableTargets() {
    QFETCH(QString, address);
    QFETCH(long long, port);
    QFETCH(int, error);

    for (const Link link : {Link::Udp, Link::Tcp}) {
        Peer peer(link, PeerAnswer::Bytes, QByteArray("\x06"));
        // -2 stands for "the peer's own port": only the address is wrong.
        const long long target = port == -2 ? peer.Port() : port;
        auto channel = MakeLink(link);
        SetLastSocketError(0);
        QElapsedTimer clock;
        clock.start();
        // Each unusable target fails in under 500 ms, SendFrame then returns 0, and the peer sees
        // neither a datagram nor a connection, showing the check happens before anything reaches
        // the network.
        QCOMPARE(channel->ConnectWithTimeout(address.toStdString(), target), 0);
        QCOMPARE(CBlockingSocket::SocketErrorText(), "ERR #" + std::to_string(error));
        QVERIFY(clock.elapsed() < 500);
        QCOMPARE(channel->SendFrame(kDefaultsFrame, true), 0);
        channel->CloseLink();
        QTest::qWait(30);
        QVERIFY(peer.Received().isEmpty());
        QCOMPARE(peer.Connections(), 0);
    }
}

// While a call waits, timers keep running (the window keeps painting) and every handler
// sees WaitRunning() answer true, which is how the test run lets its tick go. A short
// budget keeps this quick: a connect that gets no answer, then an answer that never comes.
void TstSocketChannel::windowStaysAliveDuringWait() {
    // The FullListener supplies the connect that gets no answer, and the silent UDP peer the
    // answer that never comes; 50 ms lets the first filler take the queue's place.
    constexpr int kBudget = 300;
    FullListener listener;
    QVERIFY(listener.Port() != 0);
    Peer silent(Link::Udp, PeerAnswer::Silent);
    QTest::qWait(50);
    int ticks = 0;
    int ticksOutsideAWait = 0;
    // At 20 ms per tick a 300 ms wait gives about 15 ticks; requiring at least 8 leaves room for a
    // loaded machine.
    QTimer painter;
    painter.setTimerType(Qt::PreciseTimer);
    connect(&painter, &QTimer::timeout, this, [&] {
        ++ticks;
        if (!WaitRunning())
            ++ticksOutsideAWait;
    });
    QVERIFY(!WaitRunning());

    // The timer is started just before and stopped just after each call, so every tick should fall
    // inside the wait; ticksOutsideAWait is not reset, so the last check covers both halves.
    painter.start(20);
    CTcpSocket tcp;
    QCOMPARE(tcp.ConnectWithTimeout(kLoopback, listener.Port(), kBudget), 0);
    painter.stop();
    tcp.CloseLink();
    QCOMPARE(CBlockingSocket::SocketErrorText(), std::string("ERR #10004"));
    QVERIFY2(ticks >= 8, qPrintable(QString::number(ticks)));
    QCOMPARE(ticksOutsideAWait, 0);

    ticks = 0;
    CUdpSocket udp;
    QVERIFY(udp.ConnectWithTimeout(kLoopback, silent.Port(), kBudget) != 0);
    QCOMPARE(udp.SendFrame(kDefaultsFrame, true), 1);
    // Started after the connect and the send, so only the wait inside WaitAck is measured.
    painter.start(20);
    QCOMPARE(udp.WaitAck(), 0);
    painter.stop();
    udp.CloseLink();
    QVERIFY2(ticks >= 8, qPrintable(QString::number(ticks)));
    QCOMPARE(ticksOutsideAWait, 0);
    QVERIFY(!WaitRunning());
}

void TstSocketChannel::destroyedWithoutCloseLink_data() {
    QTest::addColumn<Link>("link");
    QTest::newRow("udp") << Link::Udp;
    QTest::newRow("tcp") << Link::Tcp;
}

void TstSocketChannel::destroyedWithoutCloseLink() {
    QFETCH(Link, link);
    Peer peer(link, PeerAnswer::Bytes, QByteArray("\x06"));
    {
        // The baseline count is taken after one full connect and close and 50 ms of event loop, so
        // the descriptors of that exchange, the peer's accepted socket included, have gone before
        // counting.
        auto warmUp = MakeLink(link);
        QVERIFY(warmUp->ConnectWithTimeout(kLoopback, peer.Port()) != 0);
        warmUp->CloseLink();
    }
    QTest::qWait(50);
    const int before = OpenDescriptors();
    {
        auto channel = MakeLink(link);
        QVERIFY(channel->ConnectWithTimeout(kLoopback, peer.Port()) != 0);
        QCOMPARE(channel->SendFrame(kDefaultsFrame, true), 1);
        QCOMPARE(channel->WaitAck(), 1);
        // For UDP the live link must hold a descriptor beyond the baseline; for TCP the count is
        // not checked here.
        QVERIFY(OpenDescriptors() > before || link == Link::Tcp);
    }
    // The channel is destroyed without CloseLink at the end of the scope; the count must return to
    // the baseline, and QTRY_COMPARE runs the loop so the peer's side can close too.
    QTRY_COMPARE(OpenDescriptors(), before);
}

void TstSocketChannel::closeLinkOnce() {
    Peer peer(Link::Udp, PeerAnswer::Silent);
    CUdpSocket channel;
    QVERIFY(channel.ConnectWithTimeout(kLoopback, peer.Port()) != 0);
    // A second CloseLink on a closed link returns 0 as well, and StopTimeout finds no budget left
    // to stop.
    QCOMPARE(channel.CloseLink(), 0);
    QCOMPARE(channel.CloseLink(), 0);
    QCOMPARE(channel.StopTimeout(), 0); // the budget went with the first CloseLink
    // A closed link neither sends nor waits.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(channel.SendFrame(kDefaultsFrame, true), 0);
    QCOMPARE(channel.WaitAck(), 0);
    // Both calls return 0 at once with this error instead of waiting out a budget, so the whole
    // check stays under 200 ms.
    QCOMPARE(CBlockingSocket::SocketErrorText(), std::string("ERR #10057"));
    QVERIFY(clock.elapsed() < 200);
    QTest::qWait(30);
    QVERIFY(peer.Received().isEmpty());
}

void TstSocketChannel::thousandExchangesKeepDescriptors() {
    Peer udpPeer(Link::Udp, PeerAnswer::Bytes, QByteArray("\x06"));
    Peer tcpPeer(Link::Tcp, PeerAnswer::Bytes, QByteArray("\x06"));
    // Returns 1 only when the connect succeeds, the frame goes out and the ACK arrives; CloseLink
    // runs on every path, so no link stays open.
    const auto exchange = [](Link link, quint16 port) {
        auto channel = MakeLink(link);
        int acked = 0;
        if (channel->ConnectWithTimeout(kLoopback, port) != 0 &&
            channel->SendFrame(kDefaultsFrame, true) == 1)
            acked = channel->WaitAck();
        channel->CloseLink();
        return acked;
    };
    // One exchange per protocol before the baseline, as in destroyedWithoutCloseLink.
    QCOMPARE(exchange(Link::Udp, udpPeer.Port()), 1);
    QCOMPARE(exchange(Link::Tcp, tcpPeer.Port()), 1);
    QTest::qWait(50);
    const int before = OpenDescriptors();

    QElapsedTimer clock;
    clock.start();
    int acked = 0;
    constexpr int kExchanges = 1000;
    // Even i uses UDP, odd i TCP, 500 each. The 60 s cap can end the loop early, and then acked
    // stays below 1000 and the comparison fails.
    for (int i = 0; i < kExchanges && clock.elapsed() < 60000; ++i) {
        acked += exchange(i % 2 ? Link::Tcp : Link::Udp, i % 2 ? tcpPeer.Port() : udpPeer.Port());
        // Runs now the deletions Peer's disconnected handler queued with deleteLater, instead of
        // leaving them to the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCOMPARE(acked, kExchanges);
    QTRY_COMPARE(OpenDescriptors(), before);
}

// QTEST_GUILESS_MAIN creates a QCoreApplication without a GUI, which gives the thread the event
// loop the peers and the channel's waits run on.
QTEST_GUILESS_MAIN(TstSocketChannel)
#include "tst_socketchannel.moc"
