// SPDX-License-Identifier: GPL-3.0-or-later

#include "SimPrivate.h"

#include "SimFairness.h"

#include "DisplayFrame.h"
#include "SimFrame.h"

#include <QFile>
#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Everything runs on the thread's event loop: sockets and the pty are read from their
// notifiers, the checksum wait and the reply delay are timers. Nothing blocks and nothing
// sleeps, so the simulator can run in the same thread as code that waits for its answer in a
// nested event loop.
namespace kalvor::sim {

// The category starts enabled only at critical level, so the qCDebug traces in Finish and Deliver
// stay silent unless logging rules switch kalvor.sim debug output on.
Q_LOGGING_CATEGORY(lcSim, "kalvor.sim", QtCriticalMsg)

QString ReplyName(ReplyKind kind) {
    // Gives each reply kind the word stored in a frame record's reply field and printed in the
    // debug trace. None, and any value the switch does not list, falls through to "none".
    switch (kind) {
    case ReplyKind::Ack:
        return QStringLiteral("ack");
    case ReplyKind::Nak:
        return QStringLiteral("nak");
    case ReplyKind::Close:
        return QStringLiteral("close");
    case ReplyKind::Oversize:
        return QStringLiteral("oversize");
    case ReplyKind::Garbage:
        return QStringLiteral("garbage");
    case ReplyKind::Collision:
        return QStringLiteral("collision");
    case ReplyKind::None:
        break;
    }
    return QStringLiteral("none");
}

QString HostPort(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

void CDisplaySim::Private::Feed(StreamLink& link, const char* data, qsizetype size) {
    // Complete frames are collected first and handled after the walk: handling one emits
    // signals whose receivers may close this very link.
    std::vector<std::pair<QByteArray, bool>> done;
    // An adapter that hears its own transmission hands every byte back at once.
    if (m_options.bus.echo && size > 0 && link.target.alive())
        link.target.send(QByteArray(data, size));
    for (qsizetype i = 0; i < size; ++i) {
        // A byte other than STX while the framer is idle is noise between frames. The flag then
        // marks the next finished frame as coming after garbage, which Decide checks under
        // loseSync.
        if (link.framer.CurrentState() == CStreamFramer::State::Idle && Byte(data[i]) != STX)
            link.garbage = true;
        CStreamFramer::Result r = link.framer.Feed(data[i], m_options.checksum);
        switch (r.outcome) {
        case CStreamFramer::Outcome::FrameDone:
            // A finished frame cancels the checksum wait and closes the discard run, printing any
            // held summary first. std::exchange hands the garbage flag to the frame and clears it
            // in one step.
            link.checksumTimer->stop();
            EndDiscardRun(link);
            done.emplace_back(std::move(r.bytes), std::exchange(link.garbage, false));
            break;
        case CStreamFramer::Outcome::AwaitingChecksum:
            // Only in Auto mode is the checksum optional. The timer gives it kChecksumWait to
            // arrive, and ChecksumWaitOver then takes the frame without it.
            if (m_options.checksum == ChecksumMode::Auto)
                link.checksumTimer->start(kChecksumWait);
            break;
        case CStreamFramer::Outcome::Discarded:
            // Discarded bytes also count as garbage before the next frame.
            link.garbage = true;
            EmitDiscard(link, r.discarded, r.reason);
            break;
        case CStreamFramer::Outcome::Nothing:
            break;
        }
    }
    // The gap that counts is the one after the last byte of this read.
    const int gapMs = m_options.interByteTimeoutMs > 0 ? m_options.interByteTimeoutMs
                      : m_options.ackCutFrames         ? int(kCutFrameGap.count())
                                                       : 0;
    // The gap timer runs only while a frame is unfinished. An explicit inter-byte timeout wins;
    // otherwise ackCutFrames uses kCutFrameGap. Restarting it on every read makes it time the
    // silence after the latest byte.
    if (gapMs > 0 && link.framer.CurrentState() == CStreamFramer::State::InFrame)
        link.gapTimer->start(gapMs);
    else
        link.gapTimer->stop();
    // Name and target are copied before Finish because its signals may close the link and take the
    // StreamLink with them.
    const QString name = link.name;
    const ReplyTarget target = link.target;
    for (const auto& [frame, afterGarbage] : done)
        Finish(frame, name, target, false, afterGarbage);
}

// A discard whose reason differs from the current run first flushes the held summary. When the run
// declines to print this one (Take returns false), the discard timer is started so FlushDiscards
// prints the held count later. Otherwise the line is printed at once with a count of 0.
void CDisplaySim::Private::EmitDiscard(StreamLink& link, int bytes, const QString& reason) {
    if (!link.discards.Continues(reason))
        FlushDiscards(link);
    if (!link.discards.Take(reason, bytes)) {
        if (!link.discardTimer->isActive())
            link.discardTimer->start();
        return;
    }
    emit q->lineReady(DiscardLine(link.name, bytes, reason, 0, m_options.json));
}

// Stops the pending timer so the same summary is not printed twice, then prints the held discards,
// if any, as one line with their count.
void CDisplaySim::Private::FlushDiscards(StreamLink& link) {
    link.discardTimer->stop();
    if (const std::optional<CDiscardRun::Held> held = link.discards.TakeHeld())
        emit q->lineReady(
            DiscardLine(link.name, held->bytes, held->reason, held->count, m_options.json));
}

void CDisplaySim::Private::EndDiscardRun(StreamLink& link) {
    // The held summary is printed before EndRun resets the run state, so it is not lost.
    FlushDiscards(link);
    link.discards.EndRun();
}

// No byte for a while inside a frame: with an inter-byte time-out the frame is dropped; a sign
// that answers cut frames takes it as it is.
void CDisplaySim::Private::GapOver(StreamLink& link) {
    // With ackCutFrames the unfinished bytes become a frame of their own and go through Finish
    // like any other. An empty take means the timer fired with nothing pending.
    if (m_options.ackCutFrames) {
        const QByteArray frame = link.framer.TakeUnfinished();
        if (frame.isEmpty())
            return;
        EndDiscardRun(link);
        const QString name = link.name;
        const ReplyTarget target = link.target;
        Finish(frame, name, target, false, std::exchange(link.garbage, false));
        return;
    }
    // Without ackCutFrames the partial bytes are reported as a "timeout" discard and count as
    // garbage before the next frame.
    const QByteArray dropped = link.framer.TakeUnfinished();
    if (dropped.isEmpty())
        return;
    link.garbage = true;
    EmitDiscard(link, int(dropped.size()), QStringLiteral("timeout"));
}

void CDisplaySim::Private::ChecksumWaitOver(StreamLink& link) {
    // An empty result means nothing was waiting for a checksum any more, so there is nothing to
    // finish.
    const QByteArray frame = link.framer.TakeWithoutChecksum();
    if (frame.isEmpty())
        return;
    EndDiscardRun(link);
    const QString name = link.name;
    const ReplyTarget target = link.target;
    Finish(frame, name, target, false, std::exchange(link.garbage, false));
}

// Every check before the final choice can silence the frame. In order they are: an invalid frame
// not covered by an ack option, a frame after garbage under loseSync, another address, a silent
// bus station, a chosen XOR value, and every dropEvery-th frame. Only after all of them does the
// bus or the reply option pick the kind.
ReplyKind CDisplaySim::Private::Decide(const FrameRecord& record, const QString& link,
                                       const ReplyTarget& target) const {
    if (!record.valid && !m_options.ackInvalid &&
        !(m_options.ackBadChecksum && record.badChecksum) &&
        !(m_options.ackCutFrames && record.cut))
        return ReplyKind::None;
    if (m_options.loseSync && record.afterGarbage)
        return ReplyKind::None;
    // answerEveryAddress overrides onlyAddress, so every address is answered.
    if (m_options.onlyAddress && !m_options.answerEveryAddress &&
        record.address != *m_options.onlyAddress)
        return ReplyKind::None;
    const BusDecision onBus = DecideOnBus(m_options.bus, record.address);
    // On an active bus, a station decision of None silences the frame before the XOR and drop
    // checks run.
    if (m_options.bus.Active() && onBus.reply == BusReply::None)
        return ReplyKind::None;
    // The checksum byte received or, when none came, the one the frame would have carried:
    // so a chosen XOR test step fails with and without "Use XOR".
    const std::optional<int> x = record.xorByte ? record.xorByte : record.expectedXor;
    if (x && m_options.failXor.count(*x))
        return ReplyKind::None;
    // Finish counts the frame before calling Decide, so with dropEvery 3 the 3rd, 6th and 9th
    // frames go unanswered.
    if (m_options.dropEvery > 0 && m_frames % m_options.dropEvery == 0)
        return ReplyKind::None;
    // On a bus the reply option, tcpClose and udpOversize are never consulted; the station
    // decision alone picks Collision, Nak or Ack.
    if (m_options.bus.Active()) {
        if (!target.alive())
            return ReplyKind::None;
        return onBus.reply == BusReply::Collision ? ReplyKind::Collision
               : onBus.reply == BusReply::Nak     ? ReplyKind::Nak
                                                  : ReplyKind::Ack;
    }
    // A dead target gets None, so no pending reply is counted for a link that cannot take one.
    if (m_options.reply == Reply::None || !target.alive())
        return ReplyKind::None;
    // tcpClose and udpOversize apply only to frames from the link named "tcp" or "udp", and they
    // take precedence over the Garbage, Nak and Ack choice.
    if (link == QLatin1String("tcp") && m_options.tcpClose)
        return ReplyKind::Close;
    if (link == QLatin1String("udp") && m_options.udpOversize)
        return ReplyKind::Oversize;
    if (m_options.reply == Reply::Garbage)
        return ReplyKind::Garbage;
    // Any reply option other than None, Garbage and Nak answers ACK.
    return m_options.reply == Reply::Nak ? ReplyKind::Nak : ReplyKind::Ack;
}

// Records and counts one finished frame, picks its reply, publishes the record and then sends the
// reply at once or after a delay. The frame counter is raised before Decide, because the drop rule
// reads it.
void CDisplaySim::Private::Finish(const QByteArray& bytes, const QString& link,
                                  const ReplyTarget& target, bool datagram, bool afterGarbage) {
    FrameRecord record = AnalyseFrame(bytes, m_options.checksum, datagram);
    record.link = link;
    record.afterGarbage = afterGarbage;
    ++m_frames;
    if (record.valid)
        ++m_valid;
    const ReplyKind kind = Decide(record, link, target);
    record.reply = ReplyName(kind);
    // A bus station's own delay, when it has one, replaces the global delay.
    int delayMs = m_options.delayMs;
    if (m_options.bus.Active()) {
        const BusDecision onBus = DecideOnBus(m_options.bus, record.address);
        record.onBus = true;
        // answeredBy is filled in only when a reply will actually be sent.
        if (kind != ReplyKind::None)
            record.answeredBy = onBus.answeredBy;
        delayMs = onBus.delayMs.value_or(delayMs);
    }
    qCDebug(lcSim, "[+%.3f ms] %s frame of %d bytes [%s]: valid %s, reply %s after %d ms", Ms(),
            qUtf8Printable(link), int(bytes.size()), bytes.toHex(' ').constData(),
            record.valid ? "yes" : "no", qUtf8Printable(record.reply), delayMs);

    // The record list keeps at most kMaxRecords entries and drops the oldest first.
    if (m_records.size() >= kMaxRecords)
        m_records.removeFirst();
    m_records.append(record);

    if (kind != ReplyKind::None)
        ++m_pendingReplies; // before the signals, so a count reached now waits for the reply
    emit q->frameReceived(record);
    emit q->lineReady(FormatLine(record, m_options.json));

    if (kind != ReplyKind::None) {
        ++m_answered;
        // With delayMs 200 and delayEvery 3, only every third answered frame waits 200 ms. A
        // delayEvery of 0 or 1 delays every answer.
        const bool late =
            delayMs > 0 && (m_options.delayEvery <= 1 || m_answered % m_options.delayEvery == 0);
        if (late) {
            // The single-shot timer uses q as its context, so the reply is dropped if the
            // simulator is destroyed first. The target is captured by value, so its alive check
            // still guards a link closed in the meantime.
            QTimer::singleShot(std::chrono::milliseconds(delayMs), q,
                               [this, kind, target] { Deliver(kind, target); });
        } else {
            Deliver(kind, target);
        }
    }
    // Checked after the signals, so countReached fires here only when no reply for this frame is
    // still owed.
    CheckCount();
}

void CDisplaySim::Private::Deliver(ReplyKind kind, const ReplyTarget& target) {
    // The pending count drops even when the link is gone, so the count can still be reached.
    // m_replied rises only for sends the target reports as done.
    --m_pendingReplies;
    qCDebug(lcSim, "[+%.3f ms] reply %s%s", Ms(), qUtf8Printable(ReplyName(kind)),
            target.alive() ? "" : ": the link is gone");
    if (target.alive()) {
        switch (kind) {
        case ReplyKind::Ack:
            m_replied += target.send(QByteArray(1, char(ACK))) ? 1 : 0;
            break;
        case ReplyKind::Nak:
            m_replied += target.send(QByteArray(1, char(NAK))) ? 1 : 0;
            break;
        case ReplyKind::Oversize: {
            // The oversize reply is an ACK followed by zero bytes, kOversizeReplyBytes long in
            // all.
            QByteArray reply(kOversizeReplyBytes, '\0');
            reply[0] = char(ACK);
            m_replied += target.send(reply) ? 1 : 0;
            break;
        }
        case ReplyKind::Garbage:
            m_replied +=
                target.send(QByteArray(kGarbageReply, qsizetype(sizeof kGarbageReply))) ? 1 : 0;
            break;
        case ReplyKind::Collision:
            m_replied += target.send(CollisionBytes()) ? 1 : 0;
            break;
        case ReplyKind::Close:
            // Close needs the target's close function. Pty targets have none, so Close does
            // nothing there.
            if (target.close)
                target.close();
            break;
        case ReplyKind::None:
            break;
        }
    }
    CheckCount();
}

void CDisplaySim::Private::CheckCount() {
    // Fires countReached once when at least count frames have been seen and no reply is
    // outstanding. SetOptions clears the flag again so it can fire anew.
    if (m_options.count > 0 && m_frames >= m_options.count && m_pendingReplies == 0 &&
        !m_countSignalled) {
        m_countSignalled = true;
        emit q->countReached();
    }
}

CDisplaySim::CDisplaySim(const SimOptions& options, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(this, options)) {
    d->m_ptyStream.name = QStringLiteral("pty");
    // The pty stream's timers are made once and outlive each pty, because ClosePty only stops
    // them. Each handler works on the one m_ptyStream.
    d->m_ptyStream.MakeTimers(this);
    connect(d->m_ptyStream.checksumTimer, &QTimer::timeout, this,
            [this] { d->ChecksumWaitOver(d->m_ptyStream); });
    connect(d->m_ptyStream.gapTimer, &QTimer::timeout, this,
            [this] { d->GapOver(d->m_ptyStream); });
    connect(d->m_ptyStream.discardTimer, &QTimer::timeout, this,
            [this] { d->FlushDiscards(d->m_ptyStream); });
}

CDisplaySim::~CDisplaySim() {
    // The pty is closed first, which stops its notifier and removes its link before the members
    // go.
    ClosePty();
    // The sockets are children of this object and go with it; their links go first. A socket
    // already deleted may still have its link waiting to be erased: only live ones are touched.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        socket->disconnect(this);
    d->m_tcpLinks.clear();
}

void CDisplaySim::SetOptions(const SimOptions& options) {
    d->m_options = options;
    // Re-arms countReached when the new count is off or not yet reached. Raising count from 5 to
    // 10 after 5 frames re-arms it; lowering it to 4 leaves it signalled.
    if (options.count <= 0 || d->m_frames < options.count)
        d->m_countSignalled = false;
}

SimOptions CDisplaySim::Options() const {
    return d->m_options;
}

bool CDisplaySim::ListenUdp(quint16 port, const QHostAddress& bind) {
    // Any earlier socket is replaced. On failure the message is kept for LastError and the socket
    // is deleted, so UdpPort returns 0.
    delete d->m_udp;
    d->m_udp = new QUdpSocket(this);
    if (!d->m_udp->bind(bind, port)) {
        d->m_lastError = QStringLiteral("cannot listen on udp %1: %2")
                             .arg(HostPort(bind, port), d->m_udp->errorString());
        delete d->m_udp;
        d->m_udp = nullptr;
        return false;
    }
    connect(d->m_udp, &QUdpSocket::readyRead, this, [this] { d->ReadUdp(); });
    return true;
}

bool CDisplaySim::ListenTcp(quint16 port, const QHostAddress& bind) {
    // Any earlier server is replaced. On failure the message is kept for LastError and TcpPort
    // returns 0.
    delete d->m_tcp;
    d->m_tcp = new QTcpServer(this);
    if (!d->m_tcp->listen(bind, port)) {
        d->m_lastError = QStringLiteral("cannot listen on tcp %1: %2")
                             .arg(HostPort(bind, port), d->m_tcp->errorString());
        delete d->m_tcp;
        d->m_tcp = nullptr;
        return false;
    }
    connect(d->m_tcp, &QTcpServer::newConnection, this, [this] { d->AcceptTcp(); });
    connect(d->m_tcp, &QTcpServer::acceptError, this,
            [this](QAbstractSocket::SocketError error) { d->AcceptFailed(error); });
    return true;
}

bool CDisplaySim::OpenPty(const QString& linkPath) {
    ClosePty();
    // Writes the failing step and the strerror text of the current errno to m_lastError, closes
    // whichever descriptors were opened (-1 means none), and always returns false.
    const auto fail = [this](const QString& what, int master, int slave) {
        d->m_lastError = QStringLiteral("cannot open a pseudo-terminal: %1: %2")
                             .arg(what, QString::fromLocal8Bit(std::strerror(errno)));
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
        return false;
    };
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail(QStringLiteral("posix_openpt"), -1, -1);
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return fail(QStringLiteral("grantpt/unlockpt"), master, -1);
    char name[256];
    if (::ptsname_r(master, name, sizeof name) != 0)
        return fail(QStringLiteral("ptsname"), master, -1);
    const int flags = ::fcntl(master, F_GETFL);
    // The master is made non-blocking so reads triggered by the notifier return at once instead of
    // holding up the event loop.
    if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(QStringLiteral("fcntl"), master, -1);

    // The simulator keeps a slave descriptor of its own for the life of the pty: the line then
    // stays up while Kalvor closes and reopens the port (without it the master reads EIO and
    // the terminal settings would be reset on the last close), and the raw mode set here is
    // what Kalvor finds when it opens the port.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave < 0)
        return fail(QStringLiteral("open %1").arg(QString::fromLocal8Bit(name)), master, -1);
    // Raw mode is set on the kept slave descriptor. Bytes then pass through unchanged, with no
    // line editing, echo or character translation by the terminal.
    termios tio{};
    if (::tcgetattr(slave, &tio) != 0)
        return fail(QStringLiteral("tcgetattr"), master, slave);
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave, TCSANOW, &tio) != 0)
        return fail(QStringLiteral("tcsetattr"), master, slave);

    const QString path = QString::fromLocal8Bit(name);
    // With an empty linkPath no symbolic link is made, and PtyLinkPath stays empty.
    if (!linkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(linkPath);
        struct stat st {};
        if (::lstat(link.constData(), &st) == 0) {
            // Replace an old symbolic link (one left by an earlier run), never a file.
            if (!S_ISLNK(st.st_mode)) {
                // errno is set by hand so the failure message carries an errno text, because lstat
                // itself succeeded.
                errno = EEXIST;
                return fail(QStringLiteral("%1 exists and is not a symbolic link").arg(linkPath),
                            master, slave);
            }
            ::unlink(link.constData());
        }
        if (::symlink(name, link.constData()) != 0)
            return fail(QStringLiteral("symlink %1").arg(linkPath), master, slave);
    }

    d->m_ptyMaster = master;
    d->m_ptySlave = slave;
    d->m_ptyPath = path;
    d->m_ptyLink = linkPath;
    // Raising the generation makes the alive and send closures of any earlier pty return false,
    // even for a delayed reply still queued from that pty.
    ++d->m_ptyGeneration;
    d->m_ptyStream.framer.Reset();
    d->m_ptyStream.garbage = false;
    const quint64 generation = d->m_ptyGeneration;
    Private* p = d.get();
    d->m_ptyStream.target.alive = [p, generation] {
        return p->m_ptyMaster >= 0 && p->m_ptyGeneration == generation;
    };
    d->m_ptyStream.target.send = [p, generation](const QByteArray& reply) {
        if (p->m_ptyMaster < 0 || p->m_ptyGeneration != generation)
            return false;
        // Only a write of every byte counts as sent. A short write or an error counts as not sent.
        return ::write(p->m_ptyMaster, reply.constData(), std::size_t(reply.size())) ==
               reply.size();
    };
    d->m_ptyStream.target.close = nullptr;
    d->m_ptyNotifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(d->m_ptyNotifier, &QSocketNotifier::activated, this, [this] { d->ReadPty(); });
    d->m_ptyPeerCheck = new QTimer(this);
    connect(d->m_ptyPeerCheck, &QTimer::timeout, this, [this] { d->ReleaseExclusiveOfGonePeer(); });
    d->m_ptyPeerCheck->start(kPtyPeerCheck);
    return true;
}

// Does nothing when no pty is open. The link path is removed before the descriptors are closed,
// and the generation is raised so any stored target of this pty reports dead.
void CDisplaySim::ClosePty() {
    if (d->m_ptyMaster < 0)
        return;
    delete d->m_ptyNotifier;
    d->m_ptyNotifier = nullptr;
    delete d->m_ptyPeerCheck;
    d->m_ptyPeerCheck = nullptr;
    d->m_ptyStream.checksumTimer->stop();
    d->m_ptyStream.gapTimer->stop();
    d->m_ptyStream.framer.Reset();
    d->m_ptyStream.garbage = false;
    d->RemovePtyLink();
    ::close(d->m_ptySlave);
    ::close(d->m_ptyMaster);
    d->m_ptySlave = -1;
    d->m_ptyMaster = -1;
    d->m_ptyPath.clear();
    ++d->m_ptyGeneration;
}

quint16 CDisplaySim::UdpPort() const {
    return d->m_udp ? d->m_udp->localPort() : 0;
}

quint16 CDisplaySim::TcpPort() const {
    return d->m_tcp ? d->m_tcp->serverPort() : 0;
}

QString CDisplaySim::PtyPath() const {
    return d->m_ptyPath;
}

QString CDisplaySim::PtyLinkPath() const {
    return d->m_ptyLink;
}

// The bytes written to the master that the slave side has not read yet, found by FIONREAD on the
// kept slave descriptor. Returns 0 when no pty is open or the ioctl fails.
int CDisplaySim::PtyUnreadBytes() const {
    int unread = 0;
    if (d->m_ptySlave < 0 || ::ioctl(d->m_ptySlave, FIONREAD, &unread) != 0)
        return 0;
    return unread;
}

void CDisplaySim::SetPtyPeerProbe(std::function<bool(int ownFd, int alsoOwnFd)> probe) {
    d->m_gonePeer.Wait();
    d->m_gonePeer.SetProbe(std::move(probe));
}

QString CDisplaySim::LastError() const {
    return d->m_lastError;
}

QString CDisplaySim::ListeningLine() const {
    return ListeningLine(false);
}

QString CDisplaySim::ListeningLine(bool json) const {
    QList<QPair<QString, QString>> parts;
    if (d->m_udp)
        parts.append({QStringLiteral("udp"), HostPort(d->m_udp->localAddress(), UdpPort())});
    if (d->m_tcp)
        parts.append({QStringLiteral("tcp"), HostPort(d->m_tcp->serverAddress(), TcpPort())});
    if (d->m_ptyMaster >= 0)
        parts.append({QStringLiteral("pty"), d->m_ptyPath});
    if (d->m_ptyMaster >= 0 && !d->m_ptyLink.isEmpty())
        parts.append({QStringLiteral("link"), d->m_ptyLink});
    QString line = json ? QStringLiteral(R"({"event":"listening")") : QStringLiteral("listening");
    for (const auto& [key, value] : parts) {
        if (json)
            line += QStringLiteral(",%1:%2").arg(JsonString(key), JsonString(value));
        else
            line += QStringLiteral(" %1=%2").arg(key, value);
    }
    if (json)
        line += u'}';
    return line;
}

QString CDisplaySim::SummaryLine() const {
    return SummaryLine(false);
}

// Example: 4 frames, 3 valid and 3 replies sent give "summary frames=4 valid=3 replied=3".
QString CDisplaySim::SummaryLine(bool json) const {
    const QString format =
        json ? QStringLiteral(R"({"event":"summary","frames":%1,"valid":%2,"replied":%3})")
             : QStringLiteral("summary frames=%1 valid=%2 replied=%3");
    return format.arg(d->m_frames).arg(d->m_valid).arg(d->m_replied);
}

int CDisplaySim::Frames() const {
    return d->m_frames;
}

int CDisplaySim::Valid() const {
    return d->m_valid;
}

int CDisplaySim::Replied() const {
    return d->m_replied;
}

QList<FrameRecord> CDisplaySim::Records() const {
    return d->m_records;
}

void CDisplaySim::ClearRecords() {
    d->m_records.clear();
}

// Formats one frame record as a JSON object or as a key=value line. A negative address, attribute
// or missing XOR prints as null in JSON and as none in the plain line.
QString CDisplaySim::FormatLine(const FrameRecord& record, bool json) {
    const auto hex = [](int value) {
        // Pads to two upper-case hex digits: 10 gives "0A" and 255 gives "FF".
        return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
    };
    if (json) {
        const QString addr =
            record.address >= 0 ? QString::number(record.address) : QStringLiteral("null");
        const QString attr = record.attribute >= 0
                                 ? JsonString(QString(QChar(char16_t(record.attribute))))
                                 : QStringLiteral("null");
        const QString x =
            record.xorByte ? JsonString(hex(*record.xorByte)) : QStringLiteral("null");
        // The "answered" key appears only for frames seen on a bus, holding null when no station
        // answered.
        return QStringLiteral(R"({"event":"frame","link":%1,"addr":%2,"attr":%3,"xor":%4,)"
                              R"("valid":%5,"reply":%6,"text":%7,"raw":%8%9})")
            .arg(JsonString(record.link), addr, attr, x,
                 record.valid ? QStringLiteral("true") : QStringLiteral("false"),
                 JsonString(record.reply), JsonString(record.text),
                 JsonString(QString::fromLatin1(record.raw.toHex(' '))),
                 record.onBus
                     ? QStringLiteral(R"(,"answered":%1)")
                           .arg(record.answeredBy.isEmpty() ? QStringLiteral("null")
                                                            : JsonString(record.answeredBy))
                     : QString());
    }
    QString attr = QStringLiteral("none");
    // Printable attributes from 0x21 to 0x7E show as the character itself. Space, control and
    // higher codes show escaped: 0x41 gives "A", 0x20 gives "\x20", 0x7F gives "\x7F".
    if (record.attribute > 0x20 && record.attribute < 0x7F)
        attr = QChar(char16_t(record.attribute));
    else if (record.attribute >= 0)
        attr = QStringLiteral("\\x") + hex(record.attribute);
    QString line =
        QStringLiteral("frame link=%1 addr=%2 attr=%3 xor=%4 valid=%5 reply=%6 text=%7")
            .arg(record.link,
                 record.address >= 0 ? QString::number(record.address) : QStringLiteral("none"),
                 attr, record.xorByte ? hex(*record.xorByte) : QStringLiteral("none"),
                 record.valid ? QStringLiteral("yes") : QStringLiteral("no"), record.reply,
                 JsonString(record.text));
    // Only bus frames get the answered field, with none when no station replied.
    if (record.onBus)
        line += QStringLiteral(" answered=%1")
                    .arg(record.answeredBy.isEmpty() ? QStringLiteral("none") : record.answeredBy);
    return line;
}

} // namespace kalvor::sim
