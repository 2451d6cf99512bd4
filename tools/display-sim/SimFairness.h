// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <optional>

// Keeping one client of the simulator from crowding out the others: a bound on the TCP
// connections served at once, and one line for a run of like discards instead of one per
// discard (a flood of noise would otherwise become a flood of lines).
namespace kalvor::sim {

// TCP connections served at once: at most kMaxTcpConnections, and fewer than the descriptors
// the process may open (ulimit -n), so that a new connection always finds one.
inline constexpr int kMaxTcpConnections = 256;
int TcpConnectionCap();

// How long accepting rests when the process is out of descriptors and no connection can make
// room, in milliseconds.
inline constexpr int kAcceptRetryMs = 250;

// Discard lines of one link: the first few of a run with the same reason are printed, the rest
// only counted and told in one line ("... and N more") when the run ends: a frame, another
// reason, the link closing, or a second with discards held back.
class CDiscardRun {
public:
    static constexpr int kShownPerRun = 3;
    static constexpr int kHeldMs = 1000;

    struct Held {
        QString reason;
        int count = 0;
        qint64 bytes = 0;
    };

    // Whether this discard gets a line of its own. A discard of another reason ends the run:
    // TakeHeld first.
    bool Take(const QString& reason, int bytes);
    // Whether a discard of this reason continues the current run.
    bool Continues(const QString& reason) const { return m_shown > 0 && reason == m_reason; }
    // The discards held back so far, if any; the run goes on.
    std::optional<Held> TakeHeld();
    // A frame came, or the link closed: the next discard starts a new run.
    void EndRun() { m_shown = 0; }

private:
    QString m_reason;
    int m_shown = 0;
    int m_heldCount = 0;
    qint64 m_heldBytes = 0;
};

// The discard line: "discard link=tcp bytes=2 reason=restart", or for `more` discards held
// back, "discard link=tcp bytes=<their bytes> reason=restart ... and <more> more" (in JSON a
// "more" member).
QString DiscardLine(const QString& link, qint64 bytes, const QString& reason, int more, bool json);

} // namespace kalvor::sim
