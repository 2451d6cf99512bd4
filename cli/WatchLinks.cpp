// SPDX-License-Identifier: GPL-3.0-or-later

#include "WatchLinks.h"

#include "CommandLine.h"
#include "Watch.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>
#include <deque>
#include <map>

namespace kalvor::cli {

namespace {

// At the limit, a new UDP source removes the client whose endpoint text sorts first, not the
// oldest one, and that client's upstream socket goes with it.
constexpr int kMaxUdpClients = 256;
// Connections open at once; at the limit, a new one closes the connection idle longest, so a
// flood of idle connections never locks the controller out.
constexpr int kMaxTcpConnections = 64;
// Back-pressure: each side's socket buffers at most kReadChunk bytes read from the system, and
// the proxy stops reading a side while the other side has kMaxUnsent bytes not yet taken (a
// sign that does not read): the system's own flow control then holds the sender.
constexpr qint64 kReadChunk = 64 * 1024;
constexpr qint64 kMaxUnsent = 256 * 1024;

std::vector<Byte> ToBytes(const QByteArray& data) {
    return std::vector<Byte>(data.begin(), data.end());
}

std::array<std::uint8_t, 4> V4(const QHostAddress& address) {
    bool ok = false;
    const quint32 v = address.toIPv4Address(&ok);
    if (!ok)
        return {0, 0, 0, 0};
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

QString Endpoint(const QHostAddress& address, quint16 port) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return QStringLiteral("%1:%2")
        .arg(ok ? QHostAddress(v4).toString() : address.toString())
        .arg(port);
}

// ---- monitor ----

class CMonitor final : public CWatchLink {
public:
    CMonitor(const WatchOptions& options, CExchangePrinter& printer)
        : m_options(options), m_printer(printer) {
        // Every frame and answer of the monitor uses this one serial link, and it is named by the
        // device path.
        m_link.kind = CaptureLinkKind::Serial;
        m_link.device = options.device.toStdString();
        m_link.speed = options.speed;
        m_link.parity = options.parity;
        // The splitter's Flush is called with the current time every 5 ms, even when no bytes
        // arrive.
        m_flush.setInterval(std::chrono::milliseconds(5));
        QObject::connect(&m_flush, &QTimer::timeout,
                         [this] { Give(m_splitter.Flush(CLineSplitter::Clock::now())); });
        QObject::connect(&m_port, &QSerialPort::readyRead, [this] {
            // All bytes that are waiting are fed in one call, stamped with the time they were
            // read.
            Give(m_splitter.Feed(ToBytes(m_port.readAll()), CLineSplitter::Clock::now()));
        });
    }

    bool Start(QString& error) override {
        m_port.setPortName(m_options.device);
        // Read only: the monitor never puts a byte on the line.
        if (!m_port.open(QIODevice::ReadOnly)) {
            error =
                QStringLiteral("cannot open %1: %2").arg(m_options.device, m_port.errorString());
            return false;
        }
        // Applied after open. With parity set, the line is 7 data bits with even parity; without
        // it, 8N1.
        m_port.setBaudRate(m_options.speed);
        m_port.setDataBits(m_options.parity ? QSerialPort::Data7 : QSerialPort::Data8);
        m_port.setParity(m_options.parity ? QSerialPort::EvenParity : QSerialPort::NoParity);
        m_port.setStopBits(QSerialPort::OneStop);
        m_port.setFlowControl(QSerialPort::NoFlowControl);
        // The flush timer starts only once the port is open, and it is not started when open
        // fails.
        m_flush.start();
        return true;
    }
    void Stop() override {
        // Pieces the splitter still holds are handed on first, while the printer still takes them.
        // Only then do the timer and the port stop.
        Give(m_splitter.Finish());
        m_flush.stop();
        m_port.close();
    }

private:
    void Give(const std::vector<CLineSplitter::Piece>& pieces) {
        // Pieces are timed on the steady clock. Each one gets the system time now minus its age: a
        // piece 3 ms old gets systemNow minus 3 ms. All pieces of one call share one system
        // reading, so their order and spacing survive a step of the wall clock.
        const auto steadyNow = CLineSplitter::Clock::now();
        const auto systemNow = CaptureClock::now();
        for (const CLineSplitter::Piece& piece : pieces) {
            const auto at = systemNow - std::chrono::duration_cast<CaptureClock::duration>(
                                            steadyNow - piece.at);
            // The splitter decides which bytes are a frame, which the printer numbers, and which
            // are an answer.
            if (piece.frame)
                m_printer.Frame(m_link, m_options.device, piece.bytes, at);
            else
                m_printer.Answer(m_link, m_options.device, piece.bytes, at);
        }
    }

    WatchOptions m_options;
    CExchangePrinter& m_printer;
    CaptureLink m_link;
    QSerialPort m_port;
    QTimer m_flush;
    CLineSplitter m_splitter;
};

// ---- proxy ----

class CProxy final : public CWatchLink {
public:
    CProxy(const WatchOptions& options, CExchangePrinter& printer)
        : m_options(options), m_printer(printer) {}
    // Stop also runs from RunWatchCommand. The second call finds both maps empty and the sockets
    // already closed.
    ~CProxy() override { Stop(); }

    bool Start(QString& error) override {
        // Loopback unless an address is given (tcp:0.0.0.0:PORT opens it to the network).
        const QHostAddress listen = m_options.listenAddress.isEmpty()
                                        ? QHostAddress(QHostAddress::LocalHost)
                                        : QHostAddress(m_options.listenAddress);
        // QHostAddress built from text that is not a literal IP address is null.
        if (listen.isNull()) {
            error = QStringLiteral("--listen needs an IP address to listen on, not '%1'")
                        .arg(m_options.listenAddress);
            return false;
        }
        // The target must be a literal IP address; no host name is looked up.
        m_target = QHostAddress(m_options.toHost);
        if (m_target.isNull()) {
            error = QStringLiteral("--to needs an IP address, not '%1'").arg(m_options.toHost);
            return false;
        }
        if (m_options.tcp) {
            // Connected before listen, so that no early connection is missed.
            QObject::connect(&m_server, &QTcpServer::newConnection, [this] { Accept(); });
            if (!m_server.listen(listen, quint16(m_options.listenPort))) {
                error = QStringLiteral("cannot listen on tcp port %1: %2")
                            .arg(m_options.listenPort)
                            .arg(m_server.errorString());
                return false;
            }
            return true;
        }
        QObject::connect(&m_udp, &QUdpSocket::readyRead, [this] { FromControllers(); });
        if (!m_udp.bind(listen, quint16(m_options.listenPort))) {
            error = QStringLiteral("cannot listen on udp port %1: %2")
                        .arg(m_options.listenPort)
                        .arg(m_udp.errorString());
            return false;
        }
        return true;
    }

    void Stop() override {
        m_server.close();
        m_udp.close();
        // Clearing the clients destroys their upstream sockets. Every TCP pair is dropped as
        // closed by the controller's side, which writes its capture record.
        m_clients.clear();
        while (!m_connections.empty())
            Drop(m_connections.begin()->first, false);
    }

private:
    // One upstream socket per controller endpoint, connected to the sign, so that the sign's
    // datagrams on that socket belong to that controller alone.
    struct UdpClient {
        QHostAddress address;
        quint16 port = 0;
        std::unique_ptr<QUdpSocket> upstream;
    };
    // name labels frames (controller > sign) and back labels answers (sign > controller). Both are
    // built once per connection.
    struct TcpPair {
        std::unique_ptr<QTcpSocket> controller;
        std::unique_ptr<QTcpSocket> sign;
        CaptureLink link;
        QString name;
        QString back;
        std::chrono::steady_clock::time_point lastActive; // the last bytes either way
    };

    // The local side is the controller and the remote side is always the target, so the printer's
    // pairing key tells controllers apart.
    CaptureLink LinkOf(const QHostAddress& address, quint16 port, CaptureLinkKind kind) const {
        CaptureLink link;
        link.kind = kind;
        link.localAddress = V4(address);
        link.localPort = port;
        link.remoteAddress = V4(m_target);
        link.remotePort = quint16(m_options.toPort);
        return link;
    }
    QString NameOf(const QHostAddress& address, quint16 port, bool toSign) const {
        const QString controller = Endpoint(address, port);
        const QString sign = Endpoint(m_target, quint16(m_options.toPort));
        return QStringLiteral("%1 %2 > %3")
            .arg(m_options.tcp ? "tcp" : "udp", toSign ? controller : sign,
                 toSign ? sign : controller);
    }

    void FromControllers() {
        while (m_udp.hasPendingDatagrams()) {
            const QNetworkDatagram d = m_udp.receiveDatagram();
            if (!d.isValid())
                continue;
            // Each sender address and port is a client of its own. Its first datagram creates the
            // upstream socket.
            const QString key = Endpoint(d.senderAddress(), quint16(d.senderPort()));
            auto it = m_clients.find(key);
            if (it == m_clients.end()) {
                // The removed client's answers still on their way are lost. Its next datagram
                // makes a new client with a new upstream socket.
                if (m_clients.size() >= std::size_t(kMaxUdpClients))
                    m_clients.erase(m_clients.begin());
                UdpClient client{d.senderAddress(), quint16(d.senderPort()),
                                 std::make_unique<QUdpSocket>()};
                // A connected UDP socket sends write() to the sign and reads only the sign's
                // datagrams.
                client.upstream->connectToHost(m_target, quint16(m_options.toPort));
                QUdpSocket* up = client.upstream.get();
                // The lambda captures the key, not the iterator. FromSign looks the client up
                // again, because it may have been removed meanwhile.
                QObject::connect(up, &QUdpSocket::readyRead, [this, key] { FromSign(key); });
                it = m_clients.emplace(key, std::move(client)).first;
            }
            const auto at = CaptureClock::now();
            const CaptureLink link =
                LinkOf(it->second.address, it->second.port, CaptureLinkKind::Udp);
            const QString name = NameOf(it->second.address, it->second.port, true);
            // Forwarded before it is printed, so printing does not delay the sign.
            it->second.upstream->write(d.data());
            Record(link, name, NameOf(it->second.address, it->second.port, false),
                   ToBytes(d.data()), true, at);
        }
    }

    void FromSign(const QString& key) {
        auto it = m_clients.find(key);
        // The client may have been removed to make room. Its late datagrams are then ignored.
        if (it == m_clients.end())
            return;
        QUdpSocket& up = *it->second.upstream;
        while (up.hasPendingDatagrams()) {
            const QNetworkDatagram d = up.receiveDatagram();
            if (!d.isValid())
                continue;
            const auto at = CaptureClock::now();
            // Sent from the listening socket, so the controller gets the answer from the port it
            // sent to.
            m_udp.writeDatagram(d.data(), it->second.address, it->second.port);
            Record(LinkOf(it->second.address, it->second.port, CaptureLinkKind::Udp),
                   NameOf(it->second.address, it->second.port, true),
                   NameOf(it->second.address, it->second.port, false), ToBytes(d.data()), false,
                   at);
        }
    }

    // Frames go one way, answers the other.
    void Record(const CaptureLink& link, const QString& toSign, const QString& fromSign,
                const std::vector<Byte>& bytes, bool fromController, CaptureClock::time_point at) {
        if (fromController)
            m_printer.Frame(link, toSign, bytes, at);
        else
            m_printer.Answer(link, fromSign, bytes, at);
    }

    // At the limit of connections: the one idle longest is closed for the new one.
    void MakeRoom() {
        // A linear scan is enough, since there are at most kMaxTcpConnections pairs.
        if (m_connections.size() < std::size_t(kMaxTcpConnections))
            return;
        auto idlest = m_connections.begin();
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
            if (it->second.lastActive < idlest->second.lastActive)
                idlest = it;
        Print(stderr, QStringLiteral("kalvor-cli proxy: %1 connections open: the one idle "
                                     "longest (%2) is closed for a new one\n")
                          .arg(kMaxTcpConnections)
                          .arg(idlest->second.name.section(u' ', 1, 1)));
        Drop(idlest->first, false);
    }

    void Accept() {
        // Takes every connection that is waiting, since one newConnection can stand for several.
        while (QTcpSocket* incoming = m_server.nextPendingConnection()) {
            MakeRoom();
            // Ids only grow and are never reused. A signal or queued call for a dropped pair finds
            // no entry and does nothing.
            const int id = ++m_nextId;
            TcpPair pair;
            pair.controller.reset(incoming);
            pair.sign = std::make_unique<QTcpSocket>();
            // Built from the controller's address and port as the connection reports them.
            pair.link = LinkOf(incoming->peerAddress(), incoming->peerPort(), CaptureLinkKind::Tcp);
            pair.name = NameOf(incoming->peerAddress(), incoming->peerPort(), true);
            pair.back = NameOf(incoming->peerAddress(), incoming->peerPort(), false);
            pair.lastActive = std::chrono::steady_clock::now();
            QTcpSocket* controller = pair.controller.get();
            QTcpSocket* sign = pair.sign.get();
            controller->setReadBufferSize(kReadChunk);
            sign->setReadBufferSize(kReadChunk);
            // Each lambda captures the id, not the sockets, so it finds the pair through the map
            // or finds nothing.
            QObject::connect(controller, &QTcpSocket::readyRead, [this, id] { Pass(id, true); });
            QObject::connect(sign, &QTcpSocket::readyRead, [this, id] { Pass(id, false); });
            // What waited for the sign's side, or for the other side to take its bytes.
            QObject::connect(sign, &QTcpSocket::connected, [this, id] { Pass(id, true); });
            QObject::connect(sign, &QTcpSocket::bytesWritten, [this, id] { Pass(id, true); });
            QObject::connect(controller, &QTcpSocket::bytesWritten,
                             [this, id] { Pass(id, false); });
            QObject::connect(controller, &QTcpSocket::disconnected, [this, id] {
                // Deferred to the event loop, so the pair is not destroyed inside its own socket's
                // signal.
                QTimer::singleShot(0, [this, id] { Drop(id, false); });
            });
            QObject::connect(sign, &QTcpSocket::disconnected,
                             [this, id] { QTimer::singleShot(0, [this, id] { Drop(id, true); }); });
            // Also covers a failed connection to the sign. The pair is then dropped as closed by
            // the sign.
            QObject::connect(sign, &QTcpSocket::errorOccurred, [this, id](auto) {
                QTimer::singleShot(0, [this, id] { Drop(id, true); });
            });
            // Stored before the sign's connection starts, so its signals find the pair.
            m_connections.emplace(id, std::move(pair));
            auto& stored = m_connections.at(id);
            stored.sign->connectToHost(m_target, quint16(m_options.toPort));
            if (CCaptureFile* capture = Capture())
                capture->LinkOpened(stored.link, CaptureClock::now());
            // Usually returns at once because the sign is not connected yet. The controller's
            // bytes wait for the connected signal.
            Pass(id, true);
        }
    }

    void Pass(int id, bool fromController) {
        auto it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        TcpPair& pair = it->second;
        QTcpSocket& from = fromController ? *pair.controller : *pair.sign;
        QTcpSocket& to = fromController ? *pair.sign : *pair.controller;
        // Left in the socket (and so in the system) until the other side can take it: a sign
        // that does not read holds the controller back, never the proxy's memory.
        if (to.state() != QAbstractSocket::ConnectedState || to.bytesToWrite() >= kMaxUnsent)
            return;
        // At most kReadChunk bytes per call. The rest is handled by the deferred call below.
        const QByteArray data = from.read(kReadChunk);
        if (data.isEmpty())
            return;
        const auto at = CaptureClock::now();
        // Activity in either direction renews the pair, and MakeRoom uses it to choose which pair
        // to close.
        pair.lastActive = std::chrono::steady_clock::now();
        // Written before it is recorded, so printing does not delay the other side.
        to.write(data);
        Record(pair.link, pair.name, pair.back, ToBytes(data), fromController, at);
        // More may wait in the socket's buffer: no new readyRead comes for bytes already read.
        if (from.bytesAvailable() > 0)
            QTimer::singleShot(0, [this, id, fromController] { Pass(id, fromController); });
    }

    void Drop(int id, bool bySign) {
        auto it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        // Moved out and erased first, so any Pass or Drop reached during the steps below finds no
        // entry.
        TcpPair pair = std::move(it->second);
        m_connections.erase(it);
        // What is still on its way goes on before the other side closes.
        pair.controller->disconnect();
        pair.sign->disconnect();
        if (bySign)
            pair.controller->write(pair.sign->readAll());
        // Handed to the system now: when the proxy stops, no event loop runs after this to
        // write an answer the controller is still owed.
        pair.controller->flush();
        pair.sign->flush();
        pair.controller->disconnectFromHost();
        pair.sign->disconnectFromHost();
        // The capture records the close and which side started it.
        if (CCaptureFile* capture = Capture())
            capture->LinkClosed(pair.link, bySign, CaptureClock::now());
        // Deleted later rather than now, since Drop may run during a signal of one of these
        // sockets.
        pair.controller.release()->deleteLater();
        pair.sign.release()->deleteLater();
    }

    CCaptureFile* Capture() const { return m_printer.CaptureFile(); }

    WatchOptions m_options;
    CExchangePrinter& m_printer;
    QHostAddress m_target;
    QUdpSocket m_udp;
    QTcpServer m_server;
    std::map<QString, UdpClient> m_clients;
    std::map<int, TcpPair> m_connections;
    int m_nextId = 0;
};

} // namespace

// The monitor keeps a reference to printer and a copy of options.
std::unique_ptr<CWatchLink> MakeMonitor(const WatchOptions& options, CExchangePrinter& printer) {
    return std::make_unique<CMonitor>(options, printer);
}

// The proxy keeps a reference to printer. TCP or UDP is chosen from options only when Start runs.
std::unique_ptr<CWatchLink> MakeProxy(const WatchOptions& options, CExchangePrinter& printer) {
    return std::make_unique<CProxy>(options, printer);
}

} // namespace kalvor::cli
