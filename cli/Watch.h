// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CaptureFile.h"
#include "FrameView.h"
#include "WatchOptions.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

// kalvor-cli monitor and proxy: what went over the line, decoded and timed.
namespace kalvor::cli {

// Prints frames and answers as they are seen, one line each (text or JSON), pairs each answer
// with the frame before it on the same link, and keeps a capture when asked.
class CExchangePrinter {
public:
    CExchangePrinter(std::FILE* out, bool json, CCaptureFile* capture)
        : m_out(out), m_json(json), m_capture(capture) {}

    // name: how the line names the link ("/dev/ttyUSB1", "udp 10.0.0.9:5000 > 10.0.0.5:4001").
    void Frame(const CaptureLink& link, const QString& name, const std::vector<Byte>& bytes,
               CaptureClock::time_point at);
    void Answer(const CaptureLink& link, const QString& name, const std::vector<Byte>& bytes,
                CaptureClock::time_point at);
    long long Frames() const { return m_frames; }
    CCaptureFile* CaptureFile() const { return m_capture; }
    // Links whose last frame has had no answer yet.
    std::size_t Unanswered() const { return m_pending.size(); }
    // Why watching must stop: the output or the capture could not be written (a reader gone, a
    // full disk); said once, and the event loop is asked to quit. Empty while both are whole.
    const QString& Failure() const { return m_failure; }

    // The line printed for a frame, and for an answer (after: since its frame, if any).
    static QString FrameLine(const FrameView& view, const std::vector<Byte>& bytes, long long n,
                             const QString& name, CaptureClock::time_point at, bool json);
    static QString AnswerLine(AnswerKind kind, const std::vector<Byte>& bytes,
                              std::optional<std::chrono::microseconds> after, long long toFrame,
                              const QString& name, CaptureClock::time_point at, bool json);

private:
    void Emit(const QString& line);
    void CheckCapture();
    void Fail(const QString& reason);

    struct Pending {
        long long number = 0;
        CaptureClock::time_point at;
    };

    std::FILE* m_out;
    bool m_json;
    CCaptureFile* m_capture;
    long long m_frames = 0;
    QString m_failure;
    // The last unanswered frame of each link (one entry per link seen, kept small).
    std::map<std::string, Pending> m_pending;
};

// `kalvor-cli monitor ...` and `kalvor-cli proxy ...`: the arguments after the command's name.
int RunWatchCommand(bool proxy, const QStringList& args);

} // namespace kalvor::cli
