// SPDX-License-Identifier: GPL-3.0-or-later

// The simulator's inside, shared by its two halves: DisplaySim.cpp (frames, replies, the
// simulator's own calls) and SimLinks.cpp (reading and closing its UDP, TCP and pty links).
#pragma once

#include "DisplaySim.h"

#include "PtyPeers.h"
#include "SimFairness.h"
#include "SimFrame.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace kalvor::sim {

// Frames and answers on standard error, with bytes and time: off unless QT_LOGGING_RULES turns
// it on (kalvor.sim=true). Critical is above every level used here.
Q_DECLARE_LOGGING_CATEGORY(lcSim)

// Every client gets its turn: one turn of the event loop takes at most this many bytes of a
// stream link (a TCP connection, the pty) and this many datagrams, then the other links are
// served before the rest is read. A client that streams noise (or frames) as fast as it can
// thus delays another client's frame by a few small reads, never by a whole buffer.
// Qt's own buffer of a TCP connection holds one turn; every readyRead drains it.
inline constexpr qint64 kTcpReadBuffer = 4096;
// One read() of the pty, the only one of its turn.
inline constexpr std::size_t kPtyChunk = 4096;
inline constexpr int kDatagramsPerTurn = 8;
// A pty master whose slave side is closed reports EIO on every read; the notifier then rests.
inline constexpr std::chrono::milliseconds kPtyErrorPause{100};
// How often the pty is looked at for a peer that went away while it held the terminal's
// exclusive mode (the look into /proc runs on a thread of its own).
inline constexpr std::chrono::milliseconds kPtyPeerCheck{250};
// The oversize answer: ACK followed by ten more bytes, one more than Kalvor reads.
inline constexpr int kOversizeReplyBytes = 11;
// The garbage answer: no ACK anywhere in it, fewer bytes than a UDP answer may hold.
inline constexpr char kGarbageReply[] = {'\xFF', '\x00', '\x02', '\x03',
                                         '\x15', '\x7F', '\x0D', '\x80'};

enum class ReplyKind { None, Ack, Nak, Close, Oversize, Garbage, Collision };

QString ReplyName(ReplyKind kind);

// Where a reply goes. Each function may outlive the link it names: alive() tells.
struct ReplyTarget {
    std::function<bool()> alive;
    std::function<bool(const QByteArray&)> send;
    std::function<void()> close; // empty for links that cannot be closed
};

// A stream link (a TCP connection or the pty) and its framer.
struct StreamLink {
    QString name;
    CStreamFramer framer;
    QTimer* checksumTimer = nullptr;
    QTimer* gapTimer = nullptr;     // runs inside a frame when a gap between bytes has a meaning
    QTimer* discardTimer = nullptr; // tells the discards held back after a while
    bool garbage = false;           // bytes outside any frame since the last frame
    bool closing = false;           // TCP: gone or closed, removed after this event
    std::chrono::steady_clock::time_point lastBytes = std::chrono::steady_clock::now();
    CDiscardRun discards;
    ReplyTarget target;

    void MakeTimers(QObject* parent) {
        checksumTimer = new QTimer(parent);
        checksumTimer->setSingleShot(true);
        checksumTimer->setTimerType(Qt::PreciseTimer);
        gapTimer = new QTimer(parent);
        gapTimer->setSingleShot(true);
        gapTimer->setTimerType(Qt::PreciseTimer);
        discardTimer = new QTimer(parent);
        discardTimer->setSingleShot(true);
        discardTimer->setInterval(CDiscardRun::kHeldMs);
    }
};

QString HostPort(const QHostAddress& address, quint16 port);

class CDisplaySim::Private {
public:
    explicit Private(CDisplaySim* owner, const SimOptions& options)
        : q(owner), m_options(options) {}

    CDisplaySim* q;
    SimOptions m_options;
    QString m_lastError;

    QUdpSocket* m_udp = nullptr;
    QTcpServer* m_tcp = nullptr;
    std::map<QTcpSocket*, std::unique_ptr<StreamLink>> m_tcpLinks;
    const int m_tcpCap = TcpConnectionCap();

    int m_ptyMaster = -1;
    int m_ptySlave = -1; // held open by the simulator itself, see OpenPty
    QString m_ptyPath;
    QString m_ptyLink;
    QSocketNotifier* m_ptyNotifier = nullptr;
    QTimer* m_ptyPeerCheck = nullptr;
    CGonePeerCheck m_gonePeer;
    quint64 m_ptyGeneration = 0;
    StreamLink m_ptyStream;

    int m_frames = 0;
    int m_valid = 0;
    int m_replied = 0;
    int m_answered = 0;        // frames given an answer, for delayEvery
    bool m_udpGarbage = false; // a datagram that was no whole frame came since the last frame
    int m_pendingReplies = 0;
    bool m_countSignalled = false;
    QList<FrameRecord> m_records;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();

    // Milliseconds since the simulator was made, for the log.
    double Ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start)
            .count();
    }

    void Feed(StreamLink& link, const char* data, qsizetype size);
    void ChecksumWaitOver(StreamLink& link);
    void GapOver(StreamLink& link);
    void EmitDiscard(StreamLink& link, int bytes, const QString& reason);
    void FlushDiscards(StreamLink& link);
    void EndDiscardRun(StreamLink& link);
    bool MakeRoomForConnection(int cap);
    void AcceptFailed(QAbstractSocket::SocketError error);
    void Finish(const QByteArray& bytes, const QString& link, const ReplyTarget& target,
                bool datagram, bool afterGarbage);
    ReplyKind Decide(const FrameRecord& record, const QString& link,
                     const ReplyTarget& target) const;
    void Deliver(ReplyKind kind, const ReplyTarget& target);
    void CheckCount();

    void ReadUdp();
    void AcceptTcp();
    void ReadTcp(QTcpSocket* socket);
    void TcpGone(QTcpSocket* socket);
    void ReadPty();
    void ReleaseExclusiveOfGonePeer();
    void RemovePtyLink();
};

} // namespace kalvor::sim
