// SPDX-License-Identifier: GPL-3.0-or-later

#include "SocketChannel.h"

#include "Logging.h"
#include "SocketErrors.h"
#include "WaitLoop.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

// The socket is a plain non-blocking system socket: socket, connect, send, receive and close
// are the only calls an exchange makes, and its waits are notifiers on the thread's event
// loop (a nested loop, see CWaitLoop).
namespace kalvor {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Bytes of a datagram read into the buffer: enough for the bytes an answer keeps; the
// datagram's whole size comes back from the receive all the same (MSG_TRUNC).
constexpr std::size_t kDatagramPeek = std::max<std::size_t>(kAnswerBytesKept, kAckReceiveBytes + 1);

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
bool IsUnreachable(int error) {
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH;
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

class CBlockingSocket::Private {
public:
    Private() {
        m_budget.setSingleShot(false);
        m_budget.setTimerType(Qt::PreciseTimer);
    }
    ~Private() { DropSocket(); }

    // Makes a fresh socket and its notifiers. False (errno set) when none could be made.
    bool Open(bool datagram);
    // Closes the socket at once (its descriptor goes back to the system now) and forgets it.
    void DropSocket();

    // One wait of a call. ready() is checked first: a call that need not wait never waits and
    // is never ended by the budget. False when the budget (or, with no budget running, the
    // safety limit) ended the wait.
    bool Wait(const std::function<bool()>& ready);
    // Waits until the socket can be read (an answer, an end, an error), with the read
    // notifier on for the wait.
    bool WaitReadable();

    int Fail(int code) {
        qCWarning(lcSocket, "[+%.3f ms] failed with error %d", m_clock.Ms(), code);
        SetLastSocketError(code);
        return 0;
    }
    int FailFromErrno(int error) { return Fail(SocketErrorCodeForErrno(error)); }

    QTimer m_budget;
    quintptr m_nTimerId = 0;
    CWaitLoop m_wait;
    bool m_closed = false;
    const CLogClock m_clock{lcSocket()}; // from the start of the exchange

    int m_fd = -1;
    bool m_connected = false;
    // The notifiers told of something since the flag was last taken.
    bool m_readable = false;
    bool m_writable = false;
    // When the last send was over, and when the first answer bytes were announced after it.
    std::optional<SteadyTime> m_sentAt;
    std::optional<SteadyTime> m_firstReadAt;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
};

bool CBlockingSocket::Private::Open(bool datagram) {
    DropSocket();
    m_connected = false;
    m_readable = false;
    m_writable = false;
    m_sentAt.reset();
    m_firstReadAt.reset();
    m_fd =
        ::socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // Level-triggered: each notifier rests once it has told, until the next wait wants it.
    m_read = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read);
    m_read->setEnabled(false);
    QObject::connect(m_read, &QSocketNotifier::activated, m_read, [this] {
        m_read->setEnabled(false);
        if (m_sentAt && !m_firstReadAt)
            m_firstReadAt = std::chrono::steady_clock::now();
        m_readable = true;
        m_wait.Wake();
    });
    m_write = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Write);
    m_write->setEnabled(false);
    QObject::connect(m_write, &QSocketNotifier::activated, m_write, [this] {
        m_write->setEnabled(false);
        m_writable = true;
        m_wait.Wake();
    });
    return true;
}

void CBlockingSocket::Private::DropSocket() {
    if (m_fd < 0)
        return;
    for (QSocketNotifier* notifier : {m_read, m_write}) {
        notifier->setEnabled(false);
        notifier->disconnect(); // no more wake-ups from it
        if (m_wait.IsRunning())
            notifier->deleteLater(); // it may be the sender of the handler that closes
        else
            delete notifier;
    }
    m_read = nullptr;
    m_write = nullptr;
    // Closed from a handler that ran inside one of our own waits: that wait ends as failed.
    if (m_wait.IsRunning())
        m_wait.Cancel();
    ::close(m_fd);
    m_fd = -1;
    m_connected = false;
}

bool CBlockingSocket::Private::Wait(const std::function<bool()>& ready) {
    const QDeadlineTimer deadline = m_budget.isActive()
                                        ? QDeadlineTimer(QDeadlineTimer::Forever)
                                        : QDeadlineTimer(kUnbudgetedWaitLimit, Qt::PreciseTimer);
    return m_wait.Run(ready, deadline);
}

bool CBlockingSocket::Private::WaitReadable() {
    if (m_read && !m_readable)
        m_read->setEnabled(true);
    const bool ended = Wait([this] { return m_fd < 0 || m_readable; });
    if (m_read)
        m_read->setEnabled(false);
    return ended;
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
    d->DropSocket();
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
    if (!d->Open(IsDatagram()))
        return d->FailFromErrno(errno);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<quint16>(port));
    target.sin_addr.s_addr = htonl(*ip);
    if (::connect(d->m_fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        // A datagram socket is connected at once, and so may a stream socket be.
        qCDebug(lcSocket, "[+%.3f ms] connected", d->m_clock.Ms());
        d->m_connected = true;
        return 1;
    }
    if (errno != EINPROGRESS) {
        const int error = errno;
        d->DropSocket();
        return d->FailFromErrno(error);
    }
    // A stream socket may have to wait: writable once the connection is up or has failed.
    d->m_write->setEnabled(true);
    const bool ended = d->Wait([p = d.get()] { return p->m_fd < 0 || p->m_writable; });
    if (d->m_write)
        d->m_write->setEnabled(false);
    qCDebug(lcSocket, "[+%.3f ms] connect ended", d->m_clock.Ms());
    if (!ended || d->m_fd < 0) {
        d->DropSocket();
        return d->Fail(kSockErrInterrupted);
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(d->m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        d->DropSocket();
        return d->FailFromErrno(error);
    }
    d->m_connected = true;
    return 1;
}

int CBlockingSocket::SendFrame(const DisplayFrame& frame, bool withChecksum) {
    if (!FindFirstEtx(frame.data(), std::min(frame.size(), kEtxSearchBytes)))
        return -1;
    return SendBytes(WireBytes(frame, withChecksum));
}

int CBlockingSocket::SendBytes(const std::vector<Byte>& wire) {
    const auto size = wire.size();
    if (d->m_fd < 0 || !d->m_connected)
        return d->Fail(kSockErrNotConnected);

    d->m_readable = false;
    d->m_sentAt.reset();
    d->m_firstReadAt.reset();
    std::size_t written = 0;
    for (;;) {
        const ssize_t n = ::send(d->m_fd, wire.data() + written, size - written, MSG_NOSIGNAL);
        qCDebug(lcSocket, "[+%.3f ms] send %zu bytes [%s]: %zd taken", d->m_clock.Ms(),
                size - written, LogHex(wire).constData(), n);
        if (n >= 0)
            written += std::size_t(n);
        if (written >= size) {
            d->m_sentAt = std::chrono::steady_clock::now();
            return 1;
        }
        const int error = n < 0 ? errno : EAGAIN;
        // One datagram, handed to the system at once or not at all.
        if (IsDatagram() || !WouldBlock(error))
            return d->FailFromErrno(IsDatagram() && n >= 0 ? ENOBUFS : error);
        // The rest of a stream's bytes once the system takes more.
        d->m_writable = false;
        d->m_write->setEnabled(true);
        const bool ended = d->Wait([p = d.get()] { return p->m_fd < 0 || p->m_writable; });
        if (d->m_write)
            d->m_write->setEnabled(false);
        if (!ended || d->m_fd < 0) {
            // The rest of the frame must not trickle out later: the link is dropped.
            d->DropSocket();
            return d->Fail(kSockErrInterrupted);
        }
    }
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
    if (d->m_fd < 0 || !d->m_connected) {
        d->Fail(kSockErrNotConnected);
        return answer;
    }

    const bool datagram = IsDatagram();
    char buffer[kDatagramPeek];
    // A datagram is read once, whole (its size comes back even where it is longer than the
    // buffer); a stream gives whatever has arrived, up to the answer's 10 bytes.
    const auto receive = [&] {
        return datagram ? ::recv(d->m_fd, buffer, sizeof buffer, MSG_TRUNC)
                        : ::recv(d->m_fd, buffer, kAckReceiveBytes, 0);
    };
    for (;;) {
        // Waits for the socket's word that an answer, the end of the connection or an error
        // (such as "port unreachable") is there.
        const bool ended = d->WaitReadable();
        if (d->m_fd < 0) {
            d->Fail(ended ? kSockErrNotConnected : kSockErrInterrupted);
            return answer;
        }
        d->m_readable = false;
        const ssize_t got = receive();
        const int error = got < 0 ? errno : 0;
        if (got < 0 && WouldBlock(error)) {
            if (!ended) {
                d->Fail(kSockErrInterrupted);
                return answer;
            }
            continue; // told too soon: wait on
        }
        if (got < 0) {
            qCDebug(lcSocket, "[+%.3f ms] receive failed, errno %d", d->m_clock.Ms(), error);
            if (datagram && IsUnreachable(error))
                answer.kind = AnswerKind::Unreachable;
            else if (!datagram)
                answer.kind = AnswerKind::Closed; // reset by the sign
            d->FailFromErrno(!datagram ? ECONNRESET : error);
            return answer;
        }
        qCDebug(lcSocket, "[+%.3f ms] answer of %zd bytes [%s]", d->m_clock.Ms(), got,
                LogHex(buffer, std::min<qint64>(got, kAckReceiveBytes + 1)).constData());
        if (!datagram && got == 0) {
            // The sign closed the connection without a word.
            answer.kind = AnswerKind::Closed;
            d->Fail(kSockErrConnectionReset);
            return answer;
        }
        answer = AnswerOfBytes(buffer, got);
        stamp();
        // A datagram too long for an answer, or an empty one, is no answer whatever it holds.
        if (datagram && (got > kAckReceiveBytes || got == 0)) {
            answer.kind = AnswerKind::Datagram;
            if (got > kAckReceiveBytes)
                d->Fail(kSockErrMessageTooLong);
        }
        return answer;
    }
}

void CBlockingSocket::Ends(std::string& localAddress, int& localPort, std::string& peerAddress,
                           int& peerPort) const {
    localAddress.clear();
    peerAddress.clear();
    localPort = 0;
    peerPort = 0;
    if (d->m_fd < 0 || !d->m_connected)
        return;
    const auto read = [fd = d->m_fd](bool peer, std::string& address, int& port) {
        sockaddr_in end{};
        socklen_t size = sizeof end;
        const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&end), &size)
                             : ::getsockname(fd, reinterpret_cast<sockaddr*>(&end), &size);
        char text[INET_ADDRSTRLEN] = {};
        if (got != 0 || end.sin_family != AF_INET ||
            !::inet_ntop(AF_INET, &end.sin_addr, text, sizeof text))
            return;
        address = text;
        port = ntohs(end.sin_port);
    };
    read(false, localAddress, localPort);
    read(true, peerAddress, peerPort);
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

CUdpSocket::CUdpSocket(QObject* parent) : CBlockingSocket(parent) {}

} // namespace kalvor
