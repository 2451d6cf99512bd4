// SPDX-License-Identifier: GPL-3.0-or-later

#include "SimFairness.h"

#include "SimFrame.h"

#include <algorithm>
#include <sys/resource.h>

namespace kalvor::sim {

namespace {

// Descriptors the simulator needs besides its TCP connections: standard streams, the
// listening sockets, the pty, the event loop's own, a file or two.
constexpr rlim_t kReservedDescriptors = 24;

} // namespace

// Reads the soft descriptor limit. If the call fails or the limit is unlimited, the cap is 256.
// Otherwise 24 descriptors are left for the rest of the process and the result is capped at 256:
// ulimit 1024 gives 256 and ulimit 100 gives 76.
int TcpConnectionCap() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMaxTcpConnections;
    // At 25 descriptors or fewer the cap is 1, which also keeps the unsigned subtraction below
    // from wrapping.
    if (limit.rlim_cur <= kReservedDescriptors + 1)
        return 1;
    return int(std::min<rlim_t>(limit.rlim_cur - kReservedDescriptors, kMaxTcpConnections));
}

// A discard that does not continue the current run starts a new one. The first three discards of a
// run return true; the rest only add to the held count and bytes. The held totals survive a new
// run, so the caller must take them first.
bool CDiscardRun::Take(const QString& reason, int bytes) {
    if (!Continues(reason)) {
        m_reason = reason;
        m_shown = 0;
    }
    if (m_shown < kShownPerRun) {
        ++m_shown;
        return true;
    }
    ++m_heldCount;
    m_heldBytes += bytes;
    return false;
}

// Clears the counts but keeps the reason and the shown count, so later discards with the same
// reason are still held.
std::optional<CDiscardRun::Held> CDiscardRun::TakeHeld() {
    if (m_heldCount == 0)
        return std::nullopt;
    Held held{m_reason, m_heldCount, m_heldBytes};
    m_heldCount = 0;
    m_heldBytes = 0;
    return held;
}

QString DiscardLine(const QString& link, qint64 bytes, const QString& reason, int more, bool json) {
    if (json) {
        QString line = QStringLiteral(R"({"event":"discard","link":%1,"bytes":%2,"reason":%3)")
                           .arg(JsonString(link))
                           .arg(bytes)
                           .arg(JsonString(reason));
        if (more > 0)
            line += QStringLiteral(R"(,"more":%1)").arg(more);
        return line + u'}';
    }
    QString line =
        QStringLiteral("discard link=%1 bytes=%2 reason=%3").arg(link).arg(bytes).arg(reason);
    if (more > 0)
        line += QStringLiteral(" ... and %1 more").arg(more);
    return line;
}

} // namespace kalvor::sim
