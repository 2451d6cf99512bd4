// SPDX-License-Identifier: GPL-3.0-or-later

// The simulator in-process: every client gets its turn. The look for a gone pty peer never
// holds up an answer, and a client that floods the simulator delays another client's frame
// by a few small reads only.

#include "DisplayFrame.h"
#include "DisplaySim.h"
#include "SerialProbes.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

using namespace kalvor;
using namespace kalvor::sim;

namespace {

constexpr int kWaitMs = 3000;
// Most of the flood pushed into the kernel before the other client speaks.
constexpr qsizetype kFloodBytesMax = 2 * 1024 * 1024;
constexpr int kFloodDatagrams = 400;

QByteArray Wire(int address) {
    const DisplayFrame wire = WireBytes(BuildDisplayFrame(address, '0', "TEST"), true);
    return QByteArray(reinterpret_cast<const char*>(wire.data()), qsizetype(wire.size()));
}

// The other client, on the link its row names: sends one frame and reads what comes back.
class Client {
public:
    Client(CDisplaySim& sim, const QString& link) : m_link(link) {
        if (link == QLatin1String("udp")) {
            m_udp.bind(QHostAddress::LocalHost, 0);
            m_port = sim.UdpPort();
        } else if (link == QLatin1String("tcp")) {
            m_tcp.connectToHost(QHostAddress::LocalHost, sim.TcpPort());
            m_tcp.waitForConnected(kWaitMs);
        } else {
            m_pty = ::open(QFile::encodeName(sim.PtyPath()).constData(),
                           O_RDWR | O_NOCTTY | O_NONBLOCK);
        }
    }
    ~Client() {
        if (m_pty >= 0)
            ::close(m_pty);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Ready() const {
        if (m_link == QLatin1String("tcp"))
            return m_tcp.state() == QAbstractSocket::ConnectedState;
        return m_link == QLatin1String("udp") || m_pty >= 0;
    }
    int PtyFd() const { return m_pty; }
    // Hands the frame to the system at once, without running the event loop.
    bool Send(const QByteArray& bytes) {
        if (m_link == QLatin1String("udp"))
            return m_udp.writeDatagram(bytes, QHostAddress::LocalHost, m_port) == bytes.size();
        if (m_link == QLatin1String("tcp")) {
            const bool ok = m_tcp.write(bytes) == bytes.size();
            return m_tcp.flush() && ok;
        }
        return ::write(m_pty, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    }
    QByteArray Received() {
        if (m_link == QLatin1String("udp")) {
            while (m_udp.hasPendingDatagrams())
                m_received += m_udp.receiveDatagram().data();
        } else if (m_link == QLatin1String("tcp")) {
            m_received += m_tcp.readAll();
        } else {
            char buffer[64];
            ssize_t n = 0;
            while ((n = ::read(m_pty, buffer, sizeof buffer)) > 0)
                m_received.append(buffer, n);
        }
        return m_received;
    }

private:
    QString m_link;
    QUdpSocket m_udp;
    quint16 m_port = 0;
    QTcpSocket m_tcp;
    int m_pty = -1;
    QByteArray m_received;
};

// A plain socket to the simulator, written without the event loop running.
int RawSocket(quint16 port, bool stream) {
    const int fd = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// A stand-in for the look into /proc that holds on until it is let go, as the real one can
// wait on the kernel.
struct HeldProbe {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;

    bool Look() {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [this] { return released; });
        inside = false;
        return false; // nobody else has the terminal
    }
    bool Inside() {
        std::lock_guard lock(mutex);
        return inside;
    }
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

} // namespace

class TstSimTurns : public QObject {
    Q_OBJECT
private slots:
    void answersWhileThePeerLookRuns_data();
    void answersWhileThePeerLookRuns();
    void floodingClientLeavesOthersTheirTurn_data();
    void floodingClientLeavesOthersTheirTurn();
};

void TstSimTurns::answersWhileThePeerLookRuns_data() {
    QTest::addColumn<QString>("link");
    for (const char* link : {"udp", "tcp", "pty"})
        QTest::newRow(link) << QString::fromLatin1(link);
}

// A program holds the pty in exclusive mode, so the simulator looks for it again and again;
// while a look is under way (held here for as long as the test wants), a frame on any link is
// answered. Let go, the look's verdict (nobody else) clears the exclusive mode.
void TstSimTurns::answersWhileThePeerLookRuns() {
    QFETCH(QString, link);
    auto probe = std::make_shared<HeldProbe>();
    const auto release = qScopeGuard([probe] { probe->Release(); });
    CDisplaySim sim;
    sim.SetPtyPeerProbe([probe](int, int) { return probe->Look(); });
    QVERIFY(sim.ListenUdp(0) && sim.ListenTcp(0));
    QVERIFY2(sim.OpenPty(), qPrintable(sim.LastError()));
    Client holder(sim, QStringLiteral("pty"));
    QVERIFY(holder.Ready());
    QCOMPARE(::ioctl(holder.PtyFd(), TIOCEXCL), 0);
    std::unique_ptr<Client> other;
    if (link != QLatin1String("pty"))
        other = std::make_unique<Client>(sim, link);
    Client& client = other ? *other : holder;
    QVERIFY(client.Ready());

    QTRY_VERIFY_WITH_TIMEOUT(probe->Inside(), kWaitMs);
    QVERIFY(client.Send(Wire(48)));
    QTRY_COMPARE_WITH_TIMEOUT(client.Received(), QByteArray(1, char(ACK)), kWaitMs);
    QVERIFY2(probe->Inside(), "answered only once the look was over");

    probe->Release();
    QTRY_COMPARE_WITH_TIMEOUT(ExclusiveMode(sim.PtyPath()), 0, kWaitMs);
}

void TstSimTurns::floodingClientLeavesOthersTheirTurn_data() {
    QTest::addColumn<QString>("flood");
    QTest::addColumn<QString>("link");
    // Frames of the flood taken at most before the other client's frame: a few turns' worth
    // of a stream, a few datagrams.
    QTest::addColumn<int>("before");
    for (const char* link : {"udp", "tcp", "pty"})
        QTest::addRow("tcp flood/%s", link)
            << QStringLiteral("tcp") << QString::fromLatin1(link) << 2000;
    for (const char* link : {"tcp", "pty"})
        QTest::addRow("udp flood/%s", link)
            << QStringLiteral("udp") << QString::fromLatin1(link) << 40;
}

// One client pours frames for another address (silent there) into the simulator as fast as
// the system takes them; another client's frame, sent once the simulator has begun on them,
// is answered after a few turns' worth of the flood, not after all of it.
void TstSimTurns::floodingClientLeavesOthersTheirTurn() {
    QFETCH(QString, flood);
    QFETCH(QString, link);
    QFETCH(int, before);
    SimOptions options;
    options.onlyAddress = 48;
    CDisplaySim sim(options);
    QVERIFY(sim.ListenUdp(0) && sim.ListenTcp(0));
    QVERIFY2(sim.OpenPty(), qPrintable(sim.LastError()));
    int floodFrames = 0;
    int floodBeforeAnswer = -1;
    connect(&sim, &CDisplaySim::frameReceived, this, [&](const FrameRecord& record) {
        if (record.address != 48)
            ++floodFrames;
        else if (floodBeforeAnswer < 0)
            floodBeforeAnswer = floodFrames;
    });
    Client client(sim, link);
    QVERIFY(client.Ready());
    const int floodFd = RawSocket(flood == QLatin1String("tcp") ? sim.TcpPort() : sim.UdpPort(),
                                  flood == QLatin1String("tcp"));
    QVERIFY(floodFd >= 0);
    const auto closeFlood = qScopeGuard([floodFd] { ::close(floodFd); });
    const int connections = link == QLatin1String("tcp") ? 2 : 1;
    if (flood == QLatin1String("tcp"))
        QTRY_COMPARE_WITH_TIMEOUT(sim.findChildren<QTcpSocket*>().size(), connections, kWaitMs);

    // The flood, with no turn of the event loop in between.
    const QByteArray frame = Wire(49);
    qsizetype pushed = 0;
    if (flood == QLatin1String("tcp")) {
        QByteArray block;
        while (block.size() < 64 * 1024)
            block += frame;
        // Until the system takes no more: a block taken in part ends it, so that the bytes
        // taken are whole frames but for the last.
        while (pushed < kFloodBytesMax) {
            const ssize_t n = ::send(floodFd, block.constData(), std::size_t(block.size()), 0);
            if (n > 0)
                pushed += n;
            if (n != block.size())
                break;
        }
        pushed /= frame.size();
    } else {
        for (; pushed < kFloodDatagrams; ++pushed)
            ::send(floodFd, frame.constData(), std::size_t(frame.size()), 0);
    }
    // The other client speaks once the simulator has begun on the flood: after that turn.
    QEventLoop begun;
    connect(&sim, &CDisplaySim::frameReceived, &begun, [&begun] { begun.quit(); });
    QTimer::singleShot(kWaitMs, &begun, &QEventLoop::quit);
    begun.exec();
    QVERIFY(floodFrames > 0);
    QVERIFY(client.Send(Wire(48)));
    QTRY_COMPARE_WITH_TIMEOUT(client.Received(), QByteArray(1, char(ACK)), kWaitMs * 3);
    QVERIFY2(floodBeforeAnswer >= 0 && floodBeforeAnswer < before,
             qPrintable(QStringLiteral("%1 of %2 frames of the flood were taken first, %3 in all")
                            .arg(floodBeforeAnswer)
                            .arg(pushed)
                            .arg(floodFrames)));
    // The flood is served too, all of it that reached the simulator.
    if (flood == QLatin1String("tcp"))
        QTRY_COMPARE_WITH_TIMEOUT(floodFrames, int(pushed), kWaitMs * 3);
    else
        QTRY_VERIFY_WITH_TIMEOUT(floodFrames >= 4 * before, kWaitMs);
}

QTEST_GUILESS_MAIN(TstSimTurns)

#include "tst_simturns.moc"
