// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Delivery.h"
#include "DisplayFrame.h"
#include "OperatorForm.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// What became of each frame of a command, and the figures of the summary: counts, answer
// times, rate, and the exit status they make. The figures take the same memory after ten
// frames as after a week of them.
namespace kalvor::cli {

using SteadyClock = std::chrono::steady_clock;

struct CliFrame {
    int index = 0; // 1 for the first frame
    int address = 0;
    std::optional<int> xorStep; // the XOR test's step value, for its frames
    DisplayFrame frame;
    Outcome outcome = Outcome::LinkFailed;
    // The sign's answer time; empty when no answer came.
    std::optional<std::chrono::microseconds> answerTime;
    Answer answer; // what the sign answered
    std::chrono::system_clock::time_point at;
    SteadyClock::time_point steadyAt;
    TransferCounters counters; // after this frame
    std::string errorText;     // why the link failed to open or the write failed
    // Bytes nobody asked for, found waiting before this frame went out and thrown away.
    long long discardedBytes = 0;

    bool Acknowledged() const { return outcome == Outcome::Acknowledged; }
    // Sent with no answer awaited: it counts as done.
    bool Passed() const { return outcome == Outcome::Acknowledged || outcome == Outcome::Sent; }
};

// "ack", "nak", "other", "nothing", "closed", "datagram", "unreachable", "echo_missing",
// "echo_differs", "echo", "collision", "not_awaited": the answer's kind as JSON names it.
QString AnswerKey(AnswerKind kind);
// "acknowledged", "not_acknowledged", "sent", "link_failed", "write_failed".
QString OutcomeName(Outcome outcome);
// Lower-case hexadecimal, two digits per byte, no separator.
QString HexBytes(const DisplayFrame& bytes);

struct AnswerSpread {
    double min = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    long long count = 0;
};

// Answer times in microseconds, counted in buckets: exact below 1024 us, within 1/128 (under
// 1 %) above. Minimum and maximum are exact; a percentile is its bucket's lowest value.
class CAnswerHistogram {
public:
    void Add(std::int64_t micros);
    AnswerSpread Spread() const;

    static std::size_t BucketOf(std::uint64_t micros);
    static std::uint64_t LowestOf(std::size_t bucket);

private:
    static constexpr std::size_t kExact = 1024;
    static constexpr std::size_t kSubBuckets = 128;
    static constexpr std::size_t kBuckets = kExact + (64 - 10) * kSubBuckets;

    std::array<std::uint64_t, kBuckets> m_counts{};
    long long m_count = 0;
    std::int64_t m_min = 0;
    std::int64_t m_max = 0;
};

struct RunSummary {
    long long frames = 0;
    long long acknowledged = 0;
    long long sent = 0;       // went out with no answer awaited
    long long failed = 0;     // not acknowledged, not written, or the link did not open
    long long linkFailed = 0; // of the failed: the link did not open or connect
    std::array<long long, int(AnswerKind::NotAwaited) + 1> answers{}; // frames by answer kind
    AnswerSpread answer;     // over the acknowledged frames
    double seconds = 0;      // from the start to the end of the last frame
    double rate = 0;         // frames per second, first frame to last
    long long discarded = 0; // unsolicited bytes thrown away before frames went out
    bool judged = true;      // false with --no-wait: frames went out, no answer was looked at
    // More bytes came unasked than frames went out: an ACK read may have been one of them.
    bool TooManyDiscarded() const { return discarded > frames; }
};

class CRunStats {
public:
    void Start(SteadyClock::time_point now) { m_start = now; }
    void Add(const CliFrame& frame);
    // Unsolicited bytes found after the last frame.
    void AddDiscarded(long long bytes) { m_discarded += bytes; }
    RunSummary Summary() const;
    long long Frames() const { return m_frames; }
    // 0 every frame passed, 3 none of them found a link, 1 otherwise (also when more unsolicited
    // bytes were discarded than frames sent).
    int ExitStatus() const;

private:
    SteadyClock::time_point m_start{};
    SteadyClock::time_point m_first{};
    SteadyClock::time_point m_last{};
    long long m_frames = 0;
    long long m_acknowledged = 0;
    long long m_sent = 0;
    long long m_failed = 0;
    long long m_linkFailed = 0;
    std::array<long long, int(AnswerKind::NotAwaited) + 1> m_answerKinds{};
    long long m_discarded = 0;
    CAnswerHistogram m_answers;
};

// The summary line for stderr: "summary: frames 128, acknowledged 125, failed 3, answer time
// min ... / p50 ... / p99 ... / max ..., rate 99.2 frames/s in 1.29 s".
QString SummaryText(const RunSummary& summary);
QJsonObject SummaryJson(const RunSummary& summary, int exitStatus);
// Why a run that discarded more unsolicited bytes than it sent frames fails, in one line;
// empty when it did not.
QString DiscardedReason(const RunSummary& summary);
// The JSON Lines object of a frame, one line without its line end. Written by hand: it is
// made once per frame, also at the sign's top rate.
QByteArray FrameJsonLine(const CliFrame& frame, const char* link);

} // namespace kalvor::cli
