// SPDX-License-Identifier: GPL-3.0-or-later

// Late answers on the serial port: the wait for an answer still owed before a frame, the bytes
// that came before it set aside, the note an answer still owed leaves for the next process.

#include "PortCom.h"

#include "Logging.h"
#include "OwedAnswer.h"
#include "PortComWait.h"

#include <sys/ioctl.h>

#include <algorithm>

namespace kalvor {

namespace {

// Rounds of reading what the driver holds before a frame; what is left after them is flushed.
constexpr int kLateReadRounds = 8;

} // namespace

void CPortCom::AwaitOwedAnswer() {
    if (!m_owedUntil)
        return;
    const auto began = std::chrono::steady_clock::now();
    const struct Measure {
        std::chrono::steady_clock::time_point began;
        std::chrono::microseconds& out;
        ~Measure() {
            out = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - began);
        }
    } measure{began, m_lastGraceWait};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *m_owedUntil - std::chrono::steady_clock::now());
    m_owedUntil.reset();
    QSerialPort* port = m_port.get();
    if (left <= std::chrono::milliseconds::zero() || port->bytesAvailable() > 0)
        return;
    CWaitLoop wait;
    CWaitConnections connections;
    WakeOnPortSignals(connections, port, wait);
    wait.Run([this, port] { return m_deviceGone || !port->isOpen() || port->bytesAvailable() > 0; },
             QDeadlineTimer(left, Qt::PreciseTimer));
}

// The note for the next process on the device: the answer the last wait ended without may
// come until the end of the late-answer window; a frame still unanswered, for which no wait
// ended (the process went first), until the end of its wait and of the window. Nothing owed:
// an older note goes.
void CPortCom::NoteOwedAnswer() {
    std::optional<std::chrono::steady_clock::time_point> until = m_owedUntil;
    if (m_unansweredSince) {
        const auto end = *m_unansweredSince + kSerialReadTimeout + kLateAnswerWindow;
        until = until ? std::max(*until, end) : end;
    }
    if (until && *until > std::chrono::steady_clock::now())
        LeaveOwedAnswer(m_deviceNumber, m_devicePath, *until);
    else
        ForgetOwedAnswer(m_deviceNumber);
}

void CPortCom::DiscardLateBytes() {
    m_lastLate = {};
    QSerialPort* port = m_port.get();
    if (m_unreadSince.isValid())
        m_lastLate.age = std::chrono::milliseconds(m_unreadSince.elapsed());
    const auto take = [this](const QByteArray& bytes) {
        for (const char c : bytes)
            if (m_lastLate.values.size() < kLateBytesKept)
                m_lastLate.values.push_back(quint8(c));
        m_lastLate.count += std::size_t(bytes.size());
    };
    // What the port has read already, then what the driver holds; a few rounds at most, so a
    // sign that keeps sending cannot hold the frame back.
    for (int round = 0; round < kLateReadRounds && port->isOpen(); ++round) {
        take(port->readAll());
        if (!port->waitForReadyRead(0))
            break;
    }
    take(port->readAll());
    int queued = 0;
    if (port->isOpen() && ::ioctl(int(port->handle()), TIOCINQ, &queued) == 0 && queued > 0)
        m_lastLate.count += std::size_t(queued);
    if (port->isOpen())
        port->clear(QSerialPort::Input);
    port->clearError();
    ForgetUnread();
    m_lateTotal += m_lastLate.count;
    if (m_lastLate.count > 0)
        qCDebug(lcSerial, "%s: %zu late byte(s) set aside before the frame, %lld ms old: %s",
                qUtf8Printable(ComName()), m_lastLate.count, qint64(m_lastLate.age.count()),
                LogHex(m_lastLate.values).constData());
}

std::size_t CPortCom::DiscardUnread() {
    if (!Usable())
        return 0;
    DiscardLateBytes();
    return m_lastLate.count;
}

} // namespace kalvor
