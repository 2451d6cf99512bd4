// SPDX-License-Identifier: GPL-3.0-or-later

#include "Watch.h"

#include "CliOptions.h"
#include "JsonLines.h"
#include "RunDeadline.h"
#include "SignalWatcher.h"
#include "WatchLinks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace kalvor::cli {

namespace {

// When this many links have a frame waiting for its answer, Frame empties the whole map before
// adding the new one. Answers to the frames forgotten this way print "to nothing".
constexpr std::size_t kMaxPendingLinks = 1024;

// Upper-case hexadecimal, one space between bytes: {0x01, 0xAB} gives "01 AB". This is unlike
// HexBytes of a run's report, which is lower-case with no separator.
QString Hex(const std::vector<Byte>& bytes) {
    QString text;
    for (Byte b : bytes) {
        if (!text.isEmpty())
            text += u' ';
        text += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

// Microseconds since CaptureClock's epoch. They go into "time_us" as they are, and Clock builds
// the printed time from them.
long long Micros(CaptureClock::time_point at) {
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

// "10:50:01.123456", local time.
QString Clock(CaptureClock::time_point at) {
    // Milliseconds set the date and time, and the six-digit fraction comes from the microseconds
    // left over within the second. For example, a time ending in 01.123456 s prints as
    // "...:01.123456".
    const long long us = Micros(at);
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(us / 1000);
    return t.toString(QStringLiteral("HH:mm:ss.")) +
           QStringLiteral("%1").arg(us % 1000000, 6, 10, QLatin1Char('0'));
}

// One JSON object as text, with no line end; every caller adds the '\n' itself.
QString Line(const QJsonObject& object) {
    return QString::fromUtf8(JsonLine(object, false));
}

// One key per link: the device, or the controller's address and port.
std::string KeyOf(const CaptureLink& link) {
    std::string key = std::to_string(int(link.kind)) + ' ' + link.device;
    for (std::uint8_t b : link.localAddress)
        key += '.' + std::to_string(b);
    return key + ':' + std::to_string(link.localPort);
}

} // namespace

QString CExchangePrinter::FrameLine(const FrameView& view, const std::vector<Byte>& bytes,
                                    long long n, const QString& name, CaptureClock::time_point at,
                                    bool json) {
    // A negative attribute means the frame has none, and it prints as an empty string.
    const QString attribute =
        view.attribute >= 0 ? QString(QChar(char16_t(view.attribute))) : QString();
    // Two upper-case hexadecimal digits, such as "5A". It is empty when the frame carries no
    // checksum.
    const QString checksum =
        view.checksum ? QStringLiteral("%1").arg(*view.checksum, 2, 16, QLatin1Char('0')).toUpper()
                      : QString();
    // In JSON, a frame of the XOR test has "xor_step" in place of "text". Both "xor" and "valid"
    // are null when there is no checksum.
    if (json) {
        QJsonObject o{{"event", "frame"},      {"n", n},
                      {"time_us", Micros(at)}, {"link", name},
                      {"addr", view.address},  {"attr", attribute},
                      {"etx", view.hasEtx},    {"raw", Hex(bytes)}};
        if (view.xorStep)
            o.insert("xor_step", *view.xorStep);
        else
            o.insert("text", QString::fromStdString(view.text));
        o.insert("xor", view.checksum ? QJsonValue(checksum) : QJsonValue());
        o.insert("valid", view.checksum ? QJsonValue(view.ChecksumValid()) : QJsonValue());
        return Line(o);
    }
    QString line = QStringLiteral("%1 %2 frame #%3 addr=%4 attr=%5 ")
                       .arg(Clock(at), name)
                       .arg(n)
                       .arg(view.address)
                       .arg(attribute);
    if (view.xorStep)
        line += QStringLiteral("xor-step=%1").arg(*view.xorStep);
    else
        line += QStringLiteral("text=\"%1\"").arg(QString::fromStdString(view.text));
    // A missing ETX is reported ahead of a missing checksum. A checksum 0x5A that matches ends the
    // line with " xor=5A ok".
    if (!view.hasEtx)
        line += QStringLiteral(" no-ETX");
    else if (!view.checksum)
        line += QStringLiteral(" no-checksum");
    else
        line += QStringLiteral(" xor=%1 %2").arg(checksum, view.ChecksumValid() ? "ok" : "BAD");
    return line;
}

QString CExchangePrinter::AnswerLine(AnswerKind kind, const std::vector<Byte>& bytes,
                                     std::optional<std::chrono::microseconds> after,
                                     long long toFrame, const QString& name,
                                     CaptureClock::time_point at, bool json) {
    const QString kindName = QString::fromStdString(AnswerKindName(kind));
    if (json) {
        QJsonObject o{{"event", "answer"},
                      {"time_us", Micros(at)},
                      {"link", name},
                      {"kind", kindName},
                      {"bytes", Hex(bytes)}};
        // toFrame is 0 when no frame was paired, because frames are numbered from 1. Both "to" and
        // "after_us" are then null.
        o.insert("to", toFrame > 0 ? QJsonValue(toFrame) : QJsonValue());
        o.insert("after_us", after ? QJsonValue(qint64(after->count())) : QJsonValue());
        return Line(o);
    }
    QString line = QStringLiteral("%1 %2 answer %3").arg(Clock(at), name, kindName);
    // In text form, raw bytes are printed only for an answer of the Other kind. For the other
    // kinds, the kind's name says it all.
    if (kind == AnswerKind::Other)
        line += u' ' + Hex(bytes);
    // An answer 12345 us after its frame prints " to #7 after 12.345 ms". An answer with no
    // pending frame prints " to nothing".
    if (toFrame > 0 && after)
        line += QStringLiteral(" to #%1 after %2 ms")
                    .arg(toFrame)
                    .arg(double(after->count()) / 1000.0, 0, 'f', 3);
    else
        line += QStringLiteral(" to nothing");
    return line;
}

void CExchangePrinter::Frame(const CaptureLink& link, const QString& name,
                             const std::vector<Byte>& bytes, CaptureClock::time_point at) {
    ++m_frames;
    // Bounds the memory when many links send frames that get no answer, such as a flood of UDP
    // sources through the proxy.
    if (m_pending.size() >= kMaxPendingLinks)
        m_pending.clear();
    // A new frame on a link replaces any earlier unanswered one, so an answer is always paired
    // with the latest frame on its link.
    m_pending[KeyOf(link)] = Pending{m_frames, at};
    // The line goes out before the capture is written. After that, a capture failure is checked
    // once per frame.
    Emit(FrameLine(ReadFrame(bytes), bytes, m_frames, name, at, m_json) + u'\n');
    if (m_capture)
        m_capture->Bytes(link, CaptureDirection::ToSign, bytes, at);
    CheckCapture();
}

void CExchangePrinter::Emit(const QString& line) {
    // After the first failure nothing more is written, so the reason reported stays the first one.
    if (!m_failure.isEmpty())
        return;
    const QByteArray bytes = line.toUtf8();
    // Each line is flushed on its own, so a reader at the other end of a pipe sees it at once.
    // errno is read right after a failed fwrite or fflush, before anything else can change it.
    if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), m_out) !=
            std::size_t(bytes.size()) ||
        std::fflush(m_out) != 0) {
        const int error = errno;
        Fail(error == EPIPE ? QStringLiteral("standard output was closed")
                            : QStringLiteral("cannot write standard output: %1")
                                  .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
}

void CExchangePrinter::CheckCapture() {
    if (m_capture && m_capture->Failed())
        Fail(QStringLiteral("cannot write the capture: %1")
                 .arg(QString::fromStdString(m_capture->Error())));
}

void CExchangePrinter::Fail(const QString& reason) {
    // Only the first reason is kept. QCoreApplication::quit only ends an event loop that is
    // running.
    if (!m_failure.isEmpty())
        return;
    m_failure = reason;
    QCoreApplication::quit();
}

void CExchangePrinter::Answer(const CaptureLink& link, const QString& name,
                              const std::vector<Byte>& bytes, CaptureClock::time_point at) {
    // The answer is matched by link key to the last frame on that link. It is then erased, so a
    // second answer to the same frame prints "to nothing".
    const auto it = m_pending.find(KeyOf(link));
    long long toFrame = 0;
    std::optional<std::chrono::microseconds> after;
    if (it != m_pending.end()) {
        toFrame = it->second.number;
        after = std::chrono::duration_cast<std::chrono::microseconds>(at - it->second.at);
        m_pending.erase(it);
    }
    const AnswerKind kind = KindOfAnswer(bytes);
    Emit(AnswerLine(kind, bytes, after, toFrame, name, at, m_json) + u'\n');
    if (m_capture) {
        kalvor::Answer answer;
        answer.kind = kind;
        // The answer record keeps at most kAnswerBytesKept bytes, while size holds the full
        // length. A longer answer goes into the capture as raw bytes instead of as an answer
        // record.
        answer.bytes.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(
                                                               bytes.size(), kAnswerBytesKept)));
        answer.size = int(bytes.size());
        answer.time = after;
        if (bytes.size() > kAnswerBytesKept)
            m_capture->Bytes(link, CaptureDirection::FromSign, bytes, at);
        else
            m_capture->AnswerRead(link, answer, at);
    }
    CheckCapture();
}

int RunWatchCommand(bool proxy, const QStringList& args) {
    const QString program =
        proxy ? QStringLiteral("kalvor-cli proxy") : QStringLiteral("kalvor-cli monitor");
    // A bad argument prints its error with a hint to use --help, and exits with the usage status.
    const WatchParse parsed = ParseWatchArguments(proxy, args);
    if (!parsed.options) {
        Print(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                          .arg(program, parsed.error));
        return kExitUsage;
    }
    const WatchOptions& options = *parsed.options;
    if (options.help) {
        Print(stdout, WatchUsage(proxy));
        return kExitOk;
    }
    if (options.version) {
        Print(stdout, VersionLine(QStringLiteral("kalvor-cli")) + u'\n');
        return kExitOk;
    }
    std::unique_ptr<CCaptureFile> capture;
    // The capture is opened before any link is started. A path that cannot be written then ends
    // the run with the usage status before any traffic is watched or passed on.
    if (!options.capturePath.isEmpty()) {
        capture = std::make_unique<CCaptureFile>();
        if (!capture->Open(options.capturePath.toStdString())) {
            Print(stderr, QStringLiteral("%1: cannot write %2\n")
                              .arg(program, QString::fromStdString(capture->Error())));
            return kExitUsage;
        }
    }
    // The printer must outlive the link: the link keeps a reference to it and calls it from the
    // event loop.
    CExchangePrinter printer(stdout, options.json, capture.get());
    std::unique_ptr<CWatchLink> link =
        proxy ? MakeProxy(options, printer) : MakeMonitor(options, printer);
    QString error;
    // A port that cannot be opened, or a socket that cannot listen, ends the run with
    // kExitLinkFailed.
    if (!link->Start(error)) {
        Print(stderr, QStringLiteral("%1: %2\n").arg(program, error));
        return kExitLinkFailed;
    }
    // Told on stderr, so that a script knows when to start its traffic.
    Print(stderr, proxy ? QStringLiteral("%1: %2 port %3 to %4:%5\n")
                              .arg(program, options.tcp ? "tcp" : "udp")
                              .arg(options.listenPort)
                              .arg(options.toHost)
                              .arg(options.toPort)
                        : QStringLiteral("%1: reading %2 at %3 Bd\n")
                              .arg(program, options.device)
                              .arg(options.speed));
    // The first SIGTERM, SIGHUP or SIGINT ends the loop so that the steps after exec still run. A
    // second one ends the process at once.
    CSignalWatcher watcher;
    QObject::connect(&watcher, &CSignalWatcher::signalled, qApp, &QCoreApplication::quit);
    // Kept on the steady clock in pieces: a 32-bit timer of milliseconds would wrap (49.7 days
    // would end after 0.7 s).
    CRunDeadline deadline;
    QObject::connect(&deadline, &CRunDeadline::expired, qApp, &QCoreApplication::quit);
    // With no --duration, the run goes on until a signal, --count, or a failure of output or
    // capture.
    if (options.durationS)
        deadline.Start(std::chrono::duration<double>(*options.durationS));
    if (options.count) {
        auto* check = new QTimer(qApp);
        // The last frame's answer is awaited for the longest a sign takes (a second).
        auto reached = std::make_shared<QElapsedTimer>();
        // The check runs every 20 ms. Once --count frames have been seen, it quits when every
        // link's last frame has its answer, or 1500 ms after the count was first reached. The
        // QElapsedTimer is held by a shared pointer because the lambda is copied into the
        // connection.
        QObject::connect(check, &QTimer::timeout, qApp, [&printer, &options, reached] {
            if (printer.Frames() < *options.count)
                return;
            if (!reached->isValid())
                reached->start();
            if (printer.Unanswered() == 0 || reached->hasExpired(1500))
                QCoreApplication::quit();
        });
        check->start(std::chrono::milliseconds(20));
    }
    // A failure already recorded skips the loop, since quit cannot end a loop that has not
    // started.
    if (printer.Failure().isEmpty())
        QCoreApplication::exec();
    // Runs after the loop. The monitor hands on the bytes its splitter still holds, and the proxy
    // drops every connection, so their lines and capture records are still written.
    link->Stop();
    // The capture's last packets (a TCP close) and the output's last line are evidence too.
    if (capture && capture->Failed() && printer.Failure().isEmpty())
        Print(stderr, QStringLiteral("%1: stopped: cannot write the capture: %2\n")
                          .arg(program, QString::fromStdString(capture->Error())));
    else if (!printer.Failure().isEmpty())
        Print(stderr, QStringLiteral("%1: stopped: %2\n").arg(program, printer.Failure()));
    // The final flush of standard output can still fail after every Emit succeeded. It is reported
    // only when no other failure has been told already.
    if (std::fflush(stdout) != 0 && printer.Failure().isEmpty()) {
        Print(stderr, QStringLiteral("%1: stopped: cannot write standard output: %2\n")
                          .arg(program, QString::fromLocal8Bit(std::strerror(errno))));
        return kExitNotAcknowledged;
    }
    // The run succeeds only when neither the output nor the capture failed. Either failure gives
    // kExitNotAcknowledged.
    return printer.Failure().isEmpty() && !(capture && capture->Failed()) ? kExitOk
                                                                          : kExitNotAcknowledged;
}

} // namespace kalvor::cli
