// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Answer.h"
#include "FormValues.h"
#include "Link.h"
#include "OperatorForm.h"
#include "TestRun.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A line of signs tested at once: every sign its own run (the Send button's transaction, the
// loop test or the XOR test, as one window runs them), on links of its own. Signs on different
// links run at the same time, each line on a thread of its own (at most `jobs` lines at once);
// signs that share one line (one serial device, one host and port) take their turns on it, one
// after another, never overlapping. A stop ends every run after the exchange in progress; the
// signs whose turn had not come are told as not run.
namespace kalvor {

// Battery: a test of the program's own on each sign (a certification), given as
// LineTestSpec::battery.
enum class LineTest { Send, Loop, XorTest, Battery };

struct LineTarget {
    std::string name;
    FormValues form; // the link, the frame and the serial settings of this sign
    // Signs with the same key share one line and take turns on it ("serial:/dev/ttyUSB0",
    // "udp:127.0.0.1:4001").
    std::string lineKey;
};

// A check of a battery run on one sign, as the reports of a line show it.
struct SignCheck {
    std::string id;       // "xor-test"
    std::string name;     // "XOR test"
    std::string verdict;  // "pass", "fail", "info", "skipped"
    std::string evidence; // one line (UTF-8)
    std::chrono::microseconds elapsed{0};
};

struct SignResult;
class ILineLinks;

// What a battery is given for one sign, on the sign's line thread: the links, ready for the
// sign's values; whether the line is asked to stop (to be asked between exchanges); where each
// check goes as it ends.
struct BatteryContext {
    int sign = 0;
    const LineTarget* target = nullptr;
    ILineLinks* links = nullptr;
    std::function<bool()> stopRequested;
    std::function<void(const SignCheck&)> checkEnded;
};
// Runs the battery on one sign and fills its result: verdict, checks, counters (checks run,
// passed or for the record, failed), answer time p50, lastBox (a summary line).
using LineBattery = std::function<void(const BatteryContext&, SignResult& result)>;

struct LineTestSpec {
    LineTest test = LineTest::Send;
    std::optional<long long> count;                // loop: stop after this many frames
    std::optional<std::chrono::milliseconds> time; // loop: stop after this long
    std::optional<long long> maxFailures;          // a sign stops after this many failed frames
    // The shortest period of a run (see CTestRun::SetMinimumPeriod).
    std::chrono::milliseconds minimumPeriod{0};
    int jobs = 0;        // lines at once; 0: every line at once
    LineBattery battery; // for LineTest::Battery; called on the lines' threads at once
};

// The links of one line, made on the line's own thread and used only there.
class ILineLinks : public ISignLinks {
public:
    // Makes the link ready for the sign's values (the serial port opened with its settings).
    // Empty when ready; otherwise why, in one line (UTF-8).
    virtual std::string Ready(const FormValues& values) = 0;
};
using LineLinksFactory = std::function<std::unique_ptr<ILineLinks>()>;

enum class SignVerdict {
    Passed,     // every frame acknowledged (or sent, when no answer was awaited)
    Failed,     // some frame was not acknowledged, or did not go out
    LinkFailed, // the link could not be made ready, or the first frame found no link
    NotRun,     // stopped before the sign's turn came
};
// "passed", "failed", "link_failed", "not_run".
const char* SignVerdictName(SignVerdict verdict);
// The exit status the verdict makes: 0 passed, 1 failed or not run, 3 no link.
int SignVerdictStatus(SignVerdict verdict);

struct SignResult {
    SignVerdict verdict = SignVerdict::NotRun;
    TransferCounters counters;
    std::map<AnswerKind, long long> answers; // frames by the kind of answer
    std::optional<std::chrono::microseconds> answerP50;
    bool completed = false;  // the XOR test sent its 128 frames; a send or loop ended by itself
    bool stopped = false;    // ended by a stop request
    std::string xorFailList; // the XOR test's refused checksums, "7f\r\n..." (Windows-1252)
    std::string linkError;   // why the link could not be made ready (UTF-8)
    std::string lastBox;     // the text of the box the run ended on (Windows-1252)
    std::chrono::milliseconds elapsed{0};
    std::vector<SignCheck> checks; // a battery's checks, in the order they ran
};

// One sign's frame as it went, with its counters after it.
struct SignFrame {
    FrameRecord record;
    FormValues values; // the sign's values when the frame went out
    int xorStep = -1;  // the XOR test's step value, for its frames
    TransferCounters counters;
};

class CLineRun : public QObject {
    Q_OBJECT
public:
    CLineRun(std::vector<LineTarget> targets, LineTestSpec spec, LineLinksFactory links,
             QObject* parent = nullptr);
    ~CLineRun() override;

    void Start();
    // Every run stops after the exchange in progress; signs not yet started are not run.
    void Stop();
    bool IsRunning() const { return m_running; }
    bool StopRequested() const { return m_stop.load(); }

    const std::vector<LineTarget>& Targets() const { return m_targets; }
    const std::vector<SignResult>& Results() const { return m_results; }
    // How many lines (threads) the run uses, and how many of them at once.
    int Lines() const { return int(m_lanes.size()); }
    int LinesAtOnce() const;

signals:
    void signStarted(int sign);
    // A log entry of the sign's run as the window's log takes it (Windows-1252); error is true
    // for the entries the window shows as errors.
    void signLog(int sign, const std::string& text, bool error);
    void signFrame(int sign, const kalvor::SignFrame& frame);
    // A check of a battery has ended on the sign.
    void signCheck(int sign, const kalvor::SignCheck& check);
    void signEnded(int sign, const kalvor::SignResult& result);
    void finished();

private:
    struct Lane;
    void StartNextLane();
    void OnLaneDone(int lane);

    std::vector<LineTarget> m_targets;
    LineTestSpec m_spec;
    LineLinksFactory m_factory;
    std::vector<SignResult> m_results;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::size_t m_nextLane = 0;
    int m_activeLanes = 0;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
};

} // namespace kalvor
