// SPDX-License-Identifier: GPL-3.0-or-later

// The simulator's links: datagrams, TCP connections (with their cap) and the pty, read from
// their notifiers and closed without leaving a link or a signal behind.
#include "SimPrivate.h"

#include "SimFairness.h"

#include "DisplayFrame.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QPointer>

#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace kalvor::sim {

void CDisplaySim::Private::ReadUdp() {
    QPointer<QUdpSocket> socket = m_udp;
    // The rest waits for the next turn: the socket announces it again.
    for (int taken = 0; taken < kDatagramsPerTurn && socket && socket->hasPendingDatagrams();
         ++taken) {
        // One byte more than a frame may have: a longer datagram is cut there and reported
        // as not valid, so a flood never needs more memory than that.
        const QNetworkDatagram datagram = socket->receiveDatagram(kFrameBufferLimit + 1);
        if (!datagram.isValid())
            break;
        const QHostAddress sender = datagram.senderAddress();
        const quint16 port = quint16(datagram.senderPort());
        ReplyTarget target;
        target.alive = [socket] {
            return !socket.isNull();
        };
        target.send = [socket, sender, port](const QByteArray& reply) {
            return socket && socket->writeDatagram(reply, sender, port) == reply.size();
        };
        // A datagram that does not begin with STX or holds no ETX is no whole frame: noise, or
        // half a frame, on the link.
        const QByteArray data = datagram.data();
        if (m_options.bus.echo && !data.isEmpty())
            target.send(data);
        bool afterGarbage = false;
        if (data.isEmpty() || Byte(data.front()) != STX || !data.contains(char(ETX)))
            m_udpGarbage = true;
        else
            afterGarbage = std::exchange(m_udpGarbage, false);
        Finish(data, QStringLiteral("udp"), target, true, afterGarbage);
    }
}

void CDisplaySim::Private::AcceptTcp() {
    while (m_tcp && m_tcp->hasPendingConnections()) {
        // Full: the connection quiet for longest makes room, so that a new client is always
        // served and idle connections held open cannot keep it out.
        if (!MakeRoomForConnection(m_tcpCap))
            break;
        QTcpSocket* socket = m_tcp->nextPendingConnection();
        if (!socket)
            break;
        socket->setReadBufferSize(kTcpReadBuffer);
        auto link = std::make_unique<StreamLink>();
        link->name = QStringLiteral("tcp");
        link->MakeTimers(socket);
        QPointer<QTcpSocket> guard = socket;
        link->target.alive = [guard] {
            return guard && guard->state() == QAbstractSocket::ConnectedState;
        };
        link->target.send = [guard](const QByteArray& reply) {
            // Straight to the kernel: the tool may quit right after the last reply.
            const bool ok = guard && guard->write(reply) == reply.size();
            if (ok)
                guard->flush();
            return ok;
        };
        link->target.close = [guard] {
            if (guard)
                guard->disconnectFromHost();
        };
        StreamLink* raw = link.get();
        m_tcpLinks[socket] = std::move(link);
        QObject::connect(raw->checksumTimer, &QTimer::timeout, q,
                         [this, raw] { ChecksumWaitOver(*raw); });
        QObject::connect(raw->gapTimer, &QTimer::timeout, q, [this, raw] { GapOver(*raw); });
        QObject::connect(raw->discardTimer, &QTimer::timeout, q,
                         [this, raw] { FlushDiscards(*raw); });
        QObject::connect(socket, &QTcpSocket::readyRead, q, [this, socket] { ReadTcp(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, q, [this, socket] { TcpGone(socket); });
        ReadTcp(socket); // bytes that came with the connection
    }
}

void CDisplaySim::Private::ReadTcp(QTcpSocket* socket) {
    const auto it = m_tcpLinks.find(socket);
    if (it == m_tcpLinks.end())
        return;
    char buffer[4096];
    // The link is looked up again each round: a receiver of the frame signals may end it.
    for (auto link = it; link != m_tcpLinks.end() && socket->bytesAvailable() > 0;
         link = m_tcpLinks.find(socket)) {
        const qint64 n = socket->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        link->second->lastBytes = std::chrono::steady_clock::now();
        Feed(*link->second, buffer, n);
    }
}

bool CDisplaySim::Private::MakeRoomForConnection(int cap) {
    StreamLink* quietest = nullptr;
    QTcpSocket* quietestSocket = nullptr;
    int open = 0;
    for (const auto& [socket, link] : m_tcpLinks) {
        if (link->closing)
            continue;
        ++open;
        if (!quietest || link->lastBytes < quietest->lastBytes) {
            quietest = link.get();
            quietestSocket = socket;
        }
    }
    if (open < cap)
        return true;
    if (!quietest)
        return false;
    qCDebug(lcSim, "[+%.3f ms] tcp: %d connections, the quietest one closed for a new one", Ms(),
            open);
    // Quietly: its signals are cut first, so that nothing of it runs after this.
    quietest->closing = true;
    quietest->checksumTimer->stop();
    quietest->gapTimer->stop();
    FlushDiscards(*quietest);
    QObject::disconnect(quietestSocket, nullptr, q, nullptr);
    quietestSocket->abort();
    quietestSocket->deleteLater();
    QMetaObject::invokeMethod(
        q, [this, quietestSocket] { m_tcpLinks.erase(quietestSocket); }, Qt::QueuedConnection);
    return true;
}

// Out of descriptors (or another resource): accepting rests instead of failing in a loop; a
// quiet connection is closed to make room, or accepting starts again a little later.
void CDisplaySim::Private::AcceptFailed(QAbstractSocket::SocketError error) {
    if (!m_tcp)
        return;
    m_tcp->pauseAccepting();
    qCWarning(lcSim, "[+%.3f ms] tcp: accept failed (%d: %s)", Ms(), int(error),
              qUtf8Printable(m_tcp->errorString()));
    QPointer<QTcpServer> server = m_tcp;
    // With no room at all, the quietest connection goes.
    const bool closedOne = MakeRoomForConnection(0);
    QTimer::singleShot(closedOne ? 0 : kAcceptRetryMs, q, [server] {
        if (server)
            server->resumeAccepting();
    });
}

void CDisplaySim::Private::TcpGone(QTcpSocket* socket) {
    const auto it = m_tcpLinks.find(socket);
    if (it == m_tcpLinks.end())
        return;
    ReadTcp(socket);
    if (m_tcpLinks.count(socket) == 0)
        return;
    StreamLink* link = it->second.get();
    link->closing = true;
    link->checksumTimer->stop();
    link->gapTimer->stop();
    FlushDiscards(*link);
    link->discards.EndRun();
    // A frame whose ETX came before the peer left is complete (without its checksum); a
    // frame still open is dropped quietly.
    const QByteArray frame = link->framer.TakeWithoutChecksum();
    link->framer.Reset();
    const ReplyTarget target = link->target;
    // The link goes after this event: its timer may be the sender of the current signal.
    QMetaObject::invokeMethod(
        q, [this, socket] { m_tcpLinks.erase(socket); }, Qt::QueuedConnection);
    socket->deleteLater();
    if (!frame.isEmpty())
        Finish(frame, QStringLiteral("tcp"), target, false, link->garbage);
}

void CDisplaySim::Private::ReadPty() {
    const quint64 generation = m_ptyGeneration;
    char buffer[kPtyChunk];
    // One read a turn: what is left announces itself again once the other links had theirs.
    for (;;) {
        if (m_ptyMaster < 0 || generation != m_ptyGeneration)
            return;
        const ssize_t n = ::read(m_ptyMaster, buffer, sizeof buffer);
        if (n > 0) {
            Feed(m_ptyStream, buffer, n);
            return;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // EIO (no slave side open) or end of file: rest instead of spinning on the notifier.
        m_ptyNotifier->setEnabled(false);
        QTimer::singleShot(kPtyErrorPause, q, [this, generation] {
            if (m_ptyNotifier && generation == m_ptyGeneration)
                m_ptyNotifier->setEnabled(true);
        });
        return;
    }
}

// A serial program takes the terminal's exclusive mode when it opens the port (TIOCEXCL), and
// gives it back when it closes it. One that is killed cannot: as the simulator keeps its own
// descriptor of the pty, the terminal is never closed in full and the mode stays, refusing
// every later open but root's. So when the mode is on and nobody else has the pty open any
// more, the peer is gone and the simulator clears it. Who has the pty open is looked up in
// /proc on another thread: that look can wait for the kernel for tens of milliseconds, and a
// frame that came meanwhile would be answered late.
void CDisplaySim::Private::ReleaseExclusiveOfGonePeer() {
    if (m_ptySlave < 0)
        return;
    int exclusive = 1;
    if (::ioctl(m_ptySlave, TIOCGEXCL, &exclusive) == 0 && exclusive == 0)
        return;
    m_gonePeer.Start(m_ptySlave);
}

void CDisplaySim::Private::RemovePtyLink() {
    if (m_ptyLink.isEmpty())
        return;
    // Only a link that still points at our pty is ours to remove.
    char target[4096];
    const QByteArray path = QFile::encodeName(m_ptyLink);
    const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
    if (n > 0 && QByteArray(target, int(n)) == QFile::encodeName(m_ptyPath))
        ::unlink(path.constData());
    m_ptyLink.clear();
}

} // namespace kalvor::sim
