// SPDX-License-Identifier: GPL-3.0-or-later

#include "SocketChannel.h"

#include "Logging.h"
#include "SocketErrors.h"
#include "WaitLoop.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace kalvor {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Largest datagram a socket can hold: read whole, so that its size is known.
constexpr qint64 kLargestDatagram = 65536;

// What the first byte of an answer of a few bytes makes of it.
Answer AnswerOfBytes(const char* data, qint64 size) {
    Answer answer;
    answer.size = int(size);
    const auto kept = std::min<qint64>(size, qint64(kAnswerBytesKept));
    answer.bytes.assign(reinterpret_cast<const Byte*>(data),
                        reinterpret_cast<const Byte*>(data) + kept);
    answer.kind = size > 0 ? KindOfByte(answer.bytes.front()) : AnswerKind::Datagram;
    return answer;
}

// "Port unreachable" and its kin, as a connected datagram socket reports an ICMP error.
bool IsUnreachable(QAbstractSocket::SocketError error, const QString& text) {
    return error == QAbstractSocket::ConnectionRefusedError ||
           error == QAbstractSocket::HostNotFoundError ||
           text.contains(QLatin1String("nreachable"));
}

} // namespace

class CBlockingSocket::Private {
public:
    Private() {
        m_budget.setSingleShot(false);
        m_budget.setTimerType(Qt::PreciseTimer);
    }
    ~Private() { DropSocket(); }

    // Takes a fresh socket and listens to everything a wait may be waiting for.
    void Attach(std::unique_ptr<QAbstractSocket> socket);
    // Closes the socket at once (its descriptor goes back to the system now) and forgets it.
    void DropSocket();

    // One wait of a call. ready() is checked first: a call that need not wait never waits and
    // is never ended by the budget. False when the budget (or, with no budget running, the
    // safety limit) ended the wait.
    bool Wait(const std::function<bool()>& ready);

    int Fail(int code) {
        qCWarning(lcSocket, "[+%.3f ms] failed with error %d", m_clock.Ms(), code);
        SetLastSocketError(code);
        return 0;
    }
    // Fails with the number of what the socket last reported.
    int FailFromSocket(int fallback);

    QTimer m_budget;
    quintptr m_nTimerId = 0;
    CWaitLoop m_wait;
    bool m_closed = false;
    const CLogClock m_clock{lcSocket()}; // from the start of the exchange

    // What the socket announced since it was made (or since the flag was last taken).
    bool m_readyRead = false;
    bool m_failed = false;
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
    QString m_errorText;
    qint64 m_written = 0;
    // When the last send was over, and when the first answer bytes were announced after it.
    std::optional<SteadyTime> m_sentAt;
    std::optional<SteadyTime> m_firstReadAt;

    // Declared last: it goes first, before the wait its signals would wake.
    std::unique_ptr<QAbstractSocket> m_socket;
};

void CBlockingSocket::Private::Attach(std::unique_ptr<QAbstractSocket> socket) {
    DropSocket();
    m_socket = std::move(socket);
    m_readyRead = false;
    m_failed = false;
    m_error = QAbstractSocket::UnknownSocketError;
    m_errorText.clear();
    m_written = 0;
    m_sentAt.reset();
    m_firstReadAt.reset();
    QAbstractSocket* s = m_socket.get();
    if (!s)
        return;
    const auto wake = [this] {
        m_wait.Wake();
    };
    QObject::connect(s, &QAbstractSocket::connected, s, wake);
    QObject::connect(s, &QAbstractSocket::disconnected, s, wake);
    QObject::connect(s, &QAbstractSocket::stateChanged, s, wake);
    QObject::connect(s, &QIODevice::bytesWritten, s, [this](qint64 bytes) {
        m_written += bytes;
        m_wait.Wake();
    });
    QObject::connect(s, &QIODevice::readyRead, s, [this] {
        if (m_sentAt && !m_firstReadAt)
            m_firstReadAt = std::chrono::steady_clock::now();
        m_readyRead = true;
        m_wait.Wake();
    });
    QObject::connect(s, &QAbstractSocket::errorOccurred, s,
                     [this, s](QAbstractSocket::SocketError error) {
                         m_failed = true;
                         m_error = error;
                         m_errorText = s->errorString();
                         qCWarning(lcSocket, "[+%.3f ms] socket error %d: %s", m_clock.Ms(),
                                   int(error), qUtf8Printable(m_errorText));
                         m_wait.Wake();
                     });
}

void CBlockingSocket::Private::DropSocket() {
    if (!m_socket)
        return;
    m_socket->disconnect(); // no more wake-ups from it
    m_socket->abort();      // closes the descriptor now
    if (m_wait.IsRunning()) {
        // Closed from a handler that ran inside one of our own waits: that wait ends as
        // failed, and the object goes once the loop that runs it has returned.
        m_wait.Cancel();
        m_socket.release()->deleteLater();
    } else {
        m_socket.reset();
    }
}

bool CBlockingSocket::Private::Wait(const std::function<bool()>& ready) {
    const QDeadlineTimer deadline = m_budget.isActive()
                                        ? QDeadlineTimer(QDeadlineTimer::Forever)
                                        : QDeadlineTimer(kUnbudgetedWaitLimit, Qt::PreciseTimer);
    return m_wait.Run(ready, deadline);
}

int CBlockingSocket::Private::FailFromSocket(int fallback) {
    if (m_failed)
        return Fail(SocketErrorCodeFor(m_error, m_errorText));
    if (m_socket && m_socket->error() != QAbstractSocket::UnknownSocketError)
        return Fail(SocketErrorCodeFor(m_socket->error(), m_socket->errorString()));
    return Fail(fallback);
}

CBlockingSocket::CBlockingSocket(QObject* parent) : QObject(parent), d(new Private) {
    // Each expiry of the budget ends the wait in progress. When no wait of ours runs, the
    // expiry is delivered by whatever loop runs next: the next wait of ours if it comes first
    // (and has to wait), otherwise the thread's own loop, where it does nothing.
    connect(&d->m_budget, &QTimer::timeout, this, [p = d.get()] {
        if (p->m_wait.IsRunning())
            p->m_wait.Cancel();
    });
}

CBlockingSocket::~CBlockingSocket() {
    // Without CloseLink everything still goes: the budget stops, the socket is closed.
    d->m_budget.stop();
    d->DropSocket();
}

int CBlockingSocket::ConnectWithTimeout(const std::string& address, long long port, int ms) {
    d->m_closed = false;
    d->Attach(MakeSocket());
    StartTimeout(ms);

    // Only dotted quads are taken: a host name would need a lookup that can outlast the
    // budget and freeze the window, and the IP address control never gives one.
    qCDebug(lcSocket, "%s connect to %s port %lld", IsDatagram() ? "udp" : "tcp", address.c_str(),
            port);
    const auto ip = ParseDottedQuad(address);
    if (!ip)
        return d->Fail(kSockErrInvalidAddress);
    // 0.0.0.0 (a blank IP control) would quietly reach this machine, and a port cut to
    // 16 bits would reach some other service: neither is a target.
    if (*ip == 0 || port < 1 || port > 65535)
        return d->Fail(kSockErrAddressNotAvailable);
    if (!d->m_socket)
        return d->Fail(kSockErrNoBuffers);

    d->m_socket->connectToHost(QHostAddress(*ip), static_cast<quint16>(port));
    // A datagram socket is connected at once; a stream socket may have to wait.
    const bool ended = d->Wait([p = d.get()] {
        if (!p->m_socket)
            return true;
        const auto state = p->m_socket->state();
        return state == QAbstractSocket::ConnectedState ||
               state == QAbstractSocket::UnconnectedState;
    });
    qCDebug(lcSocket, "[+%.3f ms] connect ended, state %d", d->m_clock.Ms(),
            d->m_socket ? int(d->m_socket->state()) : -1);
    if (!ended) {
        if (d->m_socket)
            d->m_socket->abort();
        return d->Fail(kSockErrInterrupted);
    }
    if (d->m_socket && d->m_socket->state() == QAbstractSocket::ConnectedState)
        return 1;
    return d->FailFromSocket(kSockErrNetworkDown);
}

int CBlockingSocket::SendFrame(const DisplayFrame& frame, bool withChecksum) {
    if (!FindFirstEtx(frame.data(), std::min(frame.size(), kEtxSearchBytes)))
        return -1;
    return SendBytes(WireBytes(frame, withChecksum));
}

int CBlockingSocket::SendBytes(const std::vector<Byte>& wire) {
    const auto size = static_cast<qint64>(wire.size());

    QAbstractSocket* s = d->m_socket.get();
    if (!s || s->state() != QAbstractSocket::ConnectedState)
        return d->Fail(kSockErrNotConnected);

    d->m_failed = false;
    d->m_written = 0;
    d->m_sentAt.reset();
    d->m_firstReadAt.reset();
    const qint64 taken = s->write(reinterpret_cast<const char*>(wire.data()), size);
    qCDebug(lcSocket, "[+%.3f ms] send %lld bytes [%s]: %lld taken", d->m_clock.Ms(), size,
            LogHex(wire).constData(), taken);
    if (IsDatagram()) {
        // One datagram, handed to the system at once or not at all.
        if (taken == size) {
            d->m_sentAt = std::chrono::steady_clock::now();
            return 1;
        }
        return d->FailFromSocket(kSockErrNoBuffers);
    }
    if (taken != size)
        return d->FailFromSocket(kSockErrNotConnected);
    s->flush(); // hands over what the system takes at once
    const bool ended = d->Wait([p = d.get(), size] {
        return !p->m_socket || p->m_written >= size || p->m_failed ||
               p->m_socket->state() != QAbstractSocket::ConnectedState;
    });
    qCDebug(lcSocket, "[+%.3f ms] %lld of %lld bytes written", d->m_clock.Ms(), d->m_written, size);
    if (d->m_written >= size) {
        d->m_sentAt = std::chrono::steady_clock::now();
        return 1;
    }
    if (!ended) {
        // The rest of the frame must not trickle out later: the link is dropped.
        if (d->m_socket)
            d->m_socket->abort();
        return d->Fail(kSockErrInterrupted);
    }
    return d->FailFromSocket(kSockErrNotConnected);
}

int CBlockingSocket::WaitAck() {
    return AwaitAnswer().kind == AnswerKind::Ack ? 1 : 0;
}

int CBlockingSocket::ReceiveAnswer(std::vector<Byte>& answer) {
    answer.clear();
    Answer got = AwaitAnswer();
    if (got.kind != AnswerKind::Ack && got.kind != AnswerKind::Nak && got.kind != AnswerKind::Other)
        return 0;
    answer = std::move(got.bytes);
    return 1;
}

Answer CBlockingSocket::AwaitAnswer() {
    Answer answer;
    answer.kind = AnswerKind::Nothing;
    // The time from the end of the send to the first answer byte announced (or, when the
    // announcement came with the end of the send itself, to now).
    const auto stamp = [p = d.get(), &answer] {
        if (!p->m_sentAt)
            return;
        const SteadyTime at = p->m_firstReadAt.value_or(std::chrono::steady_clock::now());
        answer.time =
            std::max(std::chrono::microseconds(0),
                     std::chrono::duration_cast<std::chrono::microseconds>(at - *p->m_sentAt));
    };
    if (!d->m_socket) {
        d->Fail(kSockErrNotConnected);
        return answer;
    }

    if (IsDatagram()) {
        // Waits for the socket's word that a datagram (or an error such as "port
        // unreachable") is there; the datagram itself is read once, whole, so that its size
        // is known. QUdpSocket::hasPendingDatagrams() is never asked: after a refused read it
        // crashes on Qt 6.4.
        const bool ended = d->Wait([p = d.get()] {
            return !p->m_socket || p->m_readyRead || p->m_failed ||
                   p->m_socket->state() != QAbstractSocket::ConnectedState;
        });
        if (!ended) {
            d->Fail(kSockErrInterrupted);
            return answer;
        }
        auto* udp = static_cast<QUdpSocket*>(d->m_socket.get());
        if (!udp) {
            d->Fail(kSockErrNotConnected);
            return answer;
        }
        if (!d->m_readyRead) {
            if (d->m_failed && IsUnreachable(d->m_error, d->m_errorText))
                answer.kind = AnswerKind::Unreachable;
            d->FailFromSocket(kSockErrNotConnected);
            return answer;
        }
        d->m_readyRead = false;
        std::vector<char> buffer(std::size_t(kLargestDatagram), '\0');
        const qint64 got = udp->readDatagram(buffer.data(), kLargestDatagram);
        qCDebug(lcSocket, "[+%.3f ms] answer datagram of %lld bytes [%s]", d->m_clock.Ms(), got,
                LogHex(buffer.data(), std::min<qint64>(got, kAckReceiveBytes + 1)).constData());
        if (got < 0) {
            if (IsUnreachable(udp->error(), udp->errorString()))
                answer.kind = AnswerKind::Unreachable;
            d->Fail(SocketErrorCodeFor(udp->error(), udp->errorString()));
            return answer;
        }
        answer = AnswerOfBytes(buffer.data(), got);
        stamp();
        // A datagram too long for an answer, or an empty one, is no answer whatever it holds.
        if (got > kAckReceiveBytes || got == 0) {
            answer.kind = AnswerKind::Datagram;
            if (got > kAckReceiveBytes)
                d->Fail(kSockErrMessageTooLong);
        }
        return answer;
    }

    const bool ended = d->Wait([p = d.get()] {
        return !p->m_socket || p->m_socket->bytesAvailable() > 0 ||
               p->m_socket->state() != QAbstractSocket::ConnectedState;
    });
    QAbstractSocket* s = d->m_socket.get();
    if (s && s->bytesAvailable() > 0) {
        std::array<char, kAckReceiveBytes> buffer{};
        const qint64 got = s->read(buffer.data(), static_cast<qint64>(buffer.size()));
        qCDebug(lcSocket, "[+%.3f ms] answer of %lld bytes [%s]", d->m_clock.Ms(), got,
                LogHex(buffer.data(), got).constData());
        if (got < 1)
            return answer;
        answer = AnswerOfBytes(buffer.data(), got);
        stamp();
        return answer;
    }
    if (!ended) {
        d->Fail(kSockErrInterrupted);
        return answer;
    }
    // The sign closed or reset the connection without a word.
    answer.kind = AnswerKind::Closed;
    d->FailFromSocket(kSockErrConnectionReset);
    return answer;
}

void CBlockingSocket::Ends(std::string& localAddress, int& localPort, std::string& peerAddress,
                           int& peerPort) const {
    const QAbstractSocket* socket = d->m_socket.get();
    localAddress = socket ? socket->localAddress().toString().toStdString() : std::string();
    localPort = socket ? socket->localPort() : 0;
    peerAddress = socket ? socket->peerAddress().toString().toStdString() : std::string();
    peerPort = socket ? socket->peerPort() : 0;
}

int CBlockingSocket::CloseLink() {
    if (d->m_closed)
        return 0;
    d->m_closed = true;
    qCDebug(lcSocket, "[+%.3f ms] closed", d->m_clock.Ms());
    StopTimeout();
    d->DropSocket();
    return 0;
}

quintptr CBlockingSocket::StartTimeout(int ms) {
    d->m_budget.start(std::max(std::chrono::milliseconds(ms), kMinimumBudgetPeriod));
    const int id = d->m_budget.timerId();
    d->m_nTimerId = id > 0 ? static_cast<quintptr>(id) : 0;
    return d->m_nTimerId;
}

int CBlockingSocket::StopTimeout() {
    const bool wasRunning = d->m_budget.isActive();
    d->m_budget.stop();
    return wasRunning ? 1 : 0;
}

std::string CBlockingSocket::SocketErrorText() {
    return "ERR #" + std::to_string(LastSocketError());
}

CTcpSocket::CTcpSocket(QObject* parent) : CBlockingSocket(parent) {}

std::unique_ptr<QAbstractSocket> CTcpSocket::MakeSocket() {
    return std::make_unique<QTcpSocket>();
}

CUdpSocket::CUdpSocket(QObject* parent) : CBlockingSocket(parent) {}

std::unique_ptr<QAbstractSocket> CUdpSocket::MakeSocket() {
    return std::make_unique<QUdpSocket>();
}

} // namespace kalvor
