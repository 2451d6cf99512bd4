#pragma once

#include "Delivery.h"
#include "DisplayFrame.h"
#include "OperatorForm.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// What became of each frame of a command, and the figures of the summary: counts, answer
// times, rate, and the exit status they make.
namespace kalvor::cli {

using SteadyClock = std::chrono::steady_clock;

struct CliFrame {
    int index = 0; // 1 for the first frame
    int address = 0;
    std::optional<int> xorStep; // the XOR test's step value, for its frames
    DisplayFrame frame;
    Outcome outcome = Outcome::LinkFailed;
    std::chrono::microseconds answerTime{0};
    std::chrono::system_clock::time_point at;
    SteadyClock::time_point steadyAt;
    TransferCounters counters; // after this frame
    std::string errorText;     // why the link failed to open or the write failed

    bool Acknowledged() const { return outcome == Outcome::Acknowledged; }
    // Sent with no answer awaited: it counts as done.
    bool Passed() const { return outcome == Outcome::Acknowledged || outcome == Outcome::Sent; }
};

// "acknowledged", "not_acknowledged", "sent", "link_failed", "write_failed".
QString OutcomeName(Outcome outcome);
// Lower-case hexadecimal, two digits per byte, no separator.
QString HexBytes(const DisplayFrame& bytes);

// Nearest-rank percentiles of the answer times, in microseconds.
struct AnswerSpread {
    double min = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    int count = 0;
};
AnswerSpread SpreadOf(std::vector<double> micros);

struct RunSummary {
    int frames = 0;
    int acknowledged = 0;
    int sent = 0;        // went out with no answer awaited
    int failed = 0;      // not acknowledged, not written, or the link did not open
    int linkFailed = 0;  // of the failed: the link did not open or connect
    AnswerSpread answer; // over the acknowledged frames
    double seconds = 0;  // from the start to the end of the last frame
    double rate = 0;     // frames per second
};

class CRunStats {
public:
    void Start(SteadyClock::time_point now) { m_start = now; }
    void Add(const CliFrame& frame);
    RunSummary Summary() const;
    const std::vector<CliFrame>& Frames() const { return m_frames; }
    // 0 every frame passed, 3 none of them found a link, 1 otherwise.
    int ExitStatus() const;

private:
    SteadyClock::time_point m_start{};
    std::vector<CliFrame> m_frames;
};

// The summary line for stderr: "summary: frames 128, acknowledged 125, failed 3, answer time
// min ... / p50 ... / p99 ... / max ..., rate 99.2 frames/s in 1.29 s".
QString SummaryText(const RunSummary& summary);
QJsonObject SummaryJson(const RunSummary& summary, int exitStatus);
// One JSON Lines object for a frame.
QJsonObject FrameJson(const CliFrame& frame, const QString& link);

} // namespace kalvor::cli
