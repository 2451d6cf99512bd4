// SPDX-License-Identifier: GPL-3.0-or-later

#include "StdoutWriter.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace kalvor::cli {

CStdoutWriter::CStdoutWriter(QObject* parent)
    : QObject(parent), m_terminal(::isatty(STDOUT_FILENO) == 1) {
    m_flush.setSingleShot(true);
    connect(&m_flush, &QTimer::timeout, this, &CStdoutWriter::Flush);
    m_pending.reserve(kStdoutBufferBytes);
}

CStdoutWriter::~CStdoutWriter() {
    Flush();
}

void CStdoutWriter::Write(const QByteArray& bytes) {
    if (m_closed)
        return;
    m_pending += bytes;
    if (m_terminal || m_pending.size() >= kStdoutBufferBytes)
        Flush();
    else if (!m_flush.isActive())
        m_flush.start(kStdoutFlushDelay);
}

QString CStdoutWriter::Reason() const {
    if (m_error == EPIPE)
        return QStringLiteral("standard output was closed");
    return QStringLiteral("cannot write standard output: %1")
        .arg(QString::fromLocal8Bit(std::strerror(m_error)));
}

void CStdoutWriter::Flush() {
    if (m_closed) {
        m_pending.resize(0);
        return;
    }
    m_flush.stop();
    qsizetype done = 0;
    while (done < m_pending.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, m_pending.constData() + done,
                                  std::size_t(m_pending.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A standard output left non-blocking by whoever started us: wait until it takes more,
        // as a blocking one would.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&out, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (n <= 0) {
            // Whatever the reason (EPIPE, ENOSPC, EBADF, EIO), the output is lost from here on:
            // the run stops rather than go on without its evidence.
            const int error = n < 0 ? errno : EIO;
            if (!m_closed) {
                m_closed = true;
                m_error = error;
                emit closed();
            }
            break;
        }
        done += n;
    }
    m_pending.resize(0); // keeps its room
}

} // namespace kalvor::cli
