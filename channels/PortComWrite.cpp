// SPDX-License-Identifier: GPL-3.0-or-later

// How a frame goes out on the serial port: in one write, then drained off the line.

#include "PortCom.h"

#include "Logging.h"
#include "PortComWait.h"

#include <QTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kalvor {

namespace {

// Runs a wait on the port that also wakes every kSerialDrainPoll, for what the port signals
// nothing about (room in the driver, the transmitter emptied).
template <typename Done> bool RunPolledWait(QSerialPort* port, Done done, QDeadlineTimer deadline) {
    CWaitLoop wait;
    QTimer pollTimer;
    pollTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pollTimer, &QTimer::timeout, &pollTimer, [&wait] { wait.Wake(); });
    pollTimer.start(kSerialDrainPoll);
    CWaitConnections connections;
    WakeOnPortSignals(connections, port, wait);
    return wait.Run(done, deadline);
}

} // namespace

// Whether the driver has room for more output, or the device is gone, by the deadline.
bool CPortCom::AwaitWriteRoom(std::chrono::steady_clock::time_point deadline) {
    QSerialPort* port = m_port.get();
    const auto writable = [this, port] {
        if (m_deviceGone || !port->isOpen())
            return true;
        pollfd p{int(port->handle()), POLLOUT, 0};
        return ::poll(&p, 1, 0) > 0;
    };
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (writable() || left <= std::chrono::milliseconds::zero())
        return writable();
    return RunPolledWait(port, writable, QDeadlineTimer(left, Qt::PreciseTimer));
}

// The bytes go to the driver in one write(), so that a sign timing the gaps between the
// characters of a frame sees none: the rest is written as room comes only when the driver
// takes part of them. What it has not taken by the write's time-out (1 ms a byte + 100 ms) is
// dropped, with what of them still waits to go out: it must not go out later, broken.
// Returns how many bytes the driver took.
std::size_t CPortCom::WriteWhole(const std::vector<Byte>& bytes) {
    QSerialPort* port = m_port.get();
    const auto deadline = std::chrono::steady_clock::now() + kSerialWriteTimeoutConstant +
                          kSerialWriteTimeoutPerByte * qint64(bytes.size());
    std::size_t done = 0;
    while (done < bytes.size() && Usable()) {
        const ssize_t n = ::write(int(port->handle()), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            qCWarning(lcSerial, "%s: write errno %d (%s)", qUtf8Printable(ComName()), errno,
                      strerror(errno));
            OnPortError(int(QSerialPort::WriteError));
            break;
        }
        if (!AwaitWriteRoom(deadline) || std::chrono::steady_clock::now() >= deadline) {
            if (Usable()) {
                port->clear(QSerialPort::Output);
                port->clearError();
            }
            break;
        }
    }
    return done;
}

bool CPortCom::TransmitterEmpty() const {
    const int fd = int(m_port->handle());
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0)
        return false;
    // A UART that says whether its shift register is empty too (drivers without it answer
    // with an error, and the queue alone counts).
    unsigned int lsr = 0;
    if (::ioctl(fd, TIOCSERGETLSR, &lsr) == 0 && (lsr & TIOCSER_TEMT) == 0)
        return false;
    return true;
}

void CPortCom::Drain(std::size_t byteCount) {
    if (!Usable())
        return;
    // Start bit, data bits, parity bit, stop bit.
    const quint64 bitsPerChar = 1 + m_dataBits + (m_parity != 0 ? 1 : 0) + 1;
    const quint64 lineMs = (quint64(byteCount) * bitsPerChar * 1000 + m_speed - 1) / m_speed;
    const auto bound = std::chrono::milliseconds(qint64(lineMs)) + kSerialDrainMargin;

    QSerialPort* port = m_port.get();
    RunPolledWait(
        port, [this, port] { return m_deviceGone || !port->isOpen() || TransmitterEmpty(); },
        QDeadlineTimer(bound, Qt::PreciseTimer));
}

std::size_t CPortCom::WriteOut(const std::vector<Byte>& bytes) {
    const CLogClock clock(lcSerial());
    const std::size_t sent = WriteWhole(bytes);
    if (sent > 0) {
        Drain(sent);
        m_unansweredSince = std::chrono::steady_clock::now();
    }
    qCDebug(lcSerial, "%s: wrote %zu of %zu bytes [%s] in %.3f ms", qUtf8Printable(ComName()), sent,
            bytes.size(), LogHex(bytes).constData(), clock.Ms());
    CloseGoneDevice();
    return sent;
}

int CPortCom::WriteFrame(const DisplayFrame& frame, bool withChecksum) {
    m_lastLate = {};
    m_lastGraceWait = {};
    m_frameWrittenAt.reset();
    m_lastReadArrival.reset();
    if (!Usable()) {
        CloseGoneDevice();
        return 1;
    }
    AwaitOwedAnswer();
    if (!Usable()) {
        CloseGoneDevice();
        return 1;
    }
    DiscardLateBytes();
    PurgeTx();
    WriteOut(WireBytes(frame, withChecksum));
    m_frameWrittenAt = std::chrono::steady_clock::now();
    return 1;
}

int CPortCom::WriteBytes(const std::vector<Byte>& bytes) {
    if (!Usable()) {
        CloseGoneDevice();
        return 0;
    }
    // No purge of the output first: bytes are written one piece after another (a frame in
    // slow pieces), and a purge would throw away a piece the other end has not read yet. On a
    // pseudo-terminal it does, even once the drain says the piece is out.
    return WriteOut(bytes) == bytes.size() ? 1 : 0;
}

} // namespace kalvor
