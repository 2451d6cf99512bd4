// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineRun.h"

#include "SendTransaction.h"
#include "WaitState.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <map>

namespace kalvor {

namespace {

// How often a run that waits between its frames looks for a stop request.
constexpr std::chrono::milliseconds kStopPoll{50};
// The longest a deadline's timer is armed at once; a longer time is kept in pieces.
constexpr std::chrono::milliseconds kDeadlinePiece{std::chrono::hours(1)};

// The form of one sign's run: its values as given, every log entry handed on.
class CLineForm final : public IOperatorForm {
public:
    using Sink = std::function<void(const std::string& text, bool error)>;
    // A form with no window. Its values are those given at construction, changed only through
    // Edit, and display calls do nothing. Each log line goes to the sink with an error flag, and
    // only the last message box is kept.
    CLineForm(const FormValues& values, Sink sink) : m_values(values), m_sink(std::move(sink)) {}

    bool UpdateData(bool) override { return true; }
    FormValues Values() const override { return m_values; }
    void SetAckIcon(AckIcon) override {}
    void ShowTransferCounters(const TransferCounters&) override {}
    void SetRunLayout(bool) override {}
    void AppendLogLine(const std::string& text) override { m_sink(text, false); }
    void AppendErrorLine(const std::string& text) override { m_sink("!Error : " + text, true); }
    void MessageBox(const std::string& text, BoxIcon, const std::string& detail) override {
        m_lastBox = text;
        m_lastDetail = detail;
    }

    FormValues& Edit() { return m_values; }
    const std::string& LastBox() const { return m_lastBox; }
    const std::string& LastDetail() const { return m_lastDetail; }

private:
    FormValues m_values;
    Sink m_sink;
    std::string m_lastBox;
    std::string m_lastDetail;
};

// Returns the lower median: for 4 times the index is (4-1)/2 = 1, the second smallest; for 5 it is
// 2. nth_element reorders the caller's vector in place. No times give no median.
std::optional<std::chrono::microseconds> Median(std::vector<std::chrono::microseconds>& times) {
    if (times.empty())
        return std::nullopt;
    const auto middle = times.begin() + std::ptrdiff_t((times.size() - 1) / 2);
    std::nth_element(times.begin(), middle, times.end());
    return *middle;
}

} // namespace

const char* SignVerdictName(SignVerdict verdict) {
    switch (verdict) {
    case SignVerdict::Passed:
        return "passed";
    case SignVerdict::Failed:
        return "failed";
    case SignVerdict::LinkFailed:
        return "link_failed";
    case SignVerdict::NotRun:
        break;
    }
    return "not_run";
}

int SignVerdictStatus(SignVerdict verdict) {
    switch (verdict) {
    case SignVerdict::Passed:
        return 0;
    case SignVerdict::LinkFailed:
        return 3;
    case SignVerdict::Failed:
    case SignVerdict::NotRun:
        break;
    }
    return 1;
}

// One line: its signs in turn, on a thread of its own.
struct CLineRun::Lane {
    std::vector<int> signs;
    QThread* thread = nullptr;
};

// Groups the targets into lanes by lineKey, one lane per distinct key, in the order each key first
// appears: keys A, B, A give lane 0 with signs 0 and 2, and lane 1 with sign 1. m_results has a
// NotRun slot per target from the start.
CLineRun::CLineRun(std::vector<LineTarget> targets, LineTestSpec spec, LineLinksFactory links,
                   QObject* parent)
    : QObject(parent), m_targets(std::move(targets)), m_spec(spec), m_factory(std::move(links)) {
    m_results.resize(m_targets.size());
    // Lines in the order of their first sign.
    std::map<std::string, std::size_t> laneOf;
    for (std::size_t i = 0; i < m_targets.size(); ++i) {
        const auto [at, added] = laneOf.emplace(m_targets[i].lineKey, m_lanes.size());
        if (added)
            m_lanes.push_back(std::make_unique<Lane>());
        m_lanes[at->second]->signs.push_back(int(i));
    }
}

// Asks every sign to stop, then blocks until each started thread has finished, since the threads
// use this object's members. Lanes that never started have no thread.
CLineRun::~CLineRun() {
    m_stop = true;
    for (const auto& lane : m_lanes)
        if (lane->thread) {
            lane->thread->wait();
            delete lane->thread;
        }
}

// A positive jobs caps the lanes run at once: jobs 2 with 5 lanes gives 2. A jobs of 0 or less
// gives every lane.
int CLineRun::LinesAtOnce() const {
    const int lanes = Lines();
    return m_spec.jobs > 0 ? std::min(m_spec.jobs, lanes) : lanes;
}

// Ignored while a run is going. With no targets, finished is emitted at once, inside this call;
// otherwise the first LinesAtOnce lanes start here, and each later one starts in OnLaneDone.
void CLineRun::Start() {
    if (m_running)
        return;
    m_running = true;
    m_stop = false;
    m_nextLane = 0;
    m_activeLanes = 0;
    if (m_lanes.empty()) {
        m_running = false;
        emit finished();
        return;
    }
    for (int i = 0; i < LinesAtOnce(); ++i)
        StartNextLane();
}

// Only sets the flag, which the lanes' threads read before each sign's turn, at step ends and on
// their poll.
void CLineRun::Stop() {
    m_stop = true;
}

// Does nothing once every lane has started. m_activeLanes counts started lanes not yet handed to
// OnLaneDone.
void CLineRun::StartNextLane() {
    if (m_nextLane >= m_lanes.size())
        return;
    const int laneIndex = int(m_nextLane++);
    Lane& lane = *m_lanes[std::size_t(laneIndex)];
    ++m_activeLanes;
    // Everything the thread needs, by value or owned by this run (which outlives the thread).
    lane.thread = QThread::create([this, signs = lane.signs] {
        // Each lane gets one set of links, made on its thread and shared by its signs in turn. A
        // null one fails every sign with "no link".
        const std::unique_ptr<ILineLinks> links = m_factory();
        for (const int index : signs) {
            const LineTarget& target = m_targets[std::size_t(index)];
            // Queues f to run on this object's thread, so every signal below is emitted there, in
            // the order posted.
            const auto post = [this](auto f) {
                QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
            };
            post([this, index] { emit signStarted(index); });
            CLineForm form(target.form, [this, index, &post](const std::string& text, bool err) {
                post([this, index, text, err] { emit signLog(index, text, err); });
            });
            SignResult result;
            const auto began = std::chrono::steady_clock::now();
            std::vector<std::chrono::microseconds> times;
            // Every frame is counted by its answer kind, but only acknowledged frames with an
            // answer time enter the median. The frame carries a copy of the form's values as they
            // were when it went out.
            const auto frameDone = [&](const FrameRecord& record, int xorStep,
                                       const TransferCounters& counters) {
                ++result.answers[record.answer.kind];
                if (record.answerTime && record.outcome == Outcome::Acknowledged)
                    times.push_back(*record.answerTime);
                SignFrame frame{record, form.Values(), xorStep, counters};
                post([this, index, frame] { emit signFrame(index, frame); });
            };
            bool linkFailed = false;
            bool batteryRan = false; // the battery gave the verdict itself
            // On a stop before the sign's turn, no link is touched, and the sign is NotRun and
            // stopped.
            if (m_stop) {
                result.verdict = SignVerdict::NotRun;
                result.stopped = true;
            } else if (const std::string why = links ? links->Ready(target.form) : "no link";
                       !why.empty()) {
                result.linkError = why;
                linkFailed = true;
                form.AppendErrorLine("Run : link failing - " + why);
            } else if (m_spec.test == LineTest::Battery) {
                BatteryContext context;
                context.sign = index;
                context.target = &target;
                context.links = links.get();
                context.stopRequested = [this] {
                    return m_stop.load();
                };
                context.checkEnded = [this, index, &post](const SignCheck& check) {
                    post([this, index, check] { emit signCheck(index, check); });
                };
                if (m_spec.battery)
                    m_spec.battery(context, result);
                batteryRan = true;
            } else if (m_spec.test == LineTest::Send) {
                const DeliveryResult r = OnSendButton(form, *links);
                FrameRecord record;
                record.index = 1;
                record.checksum = BuildFormFrame(target.form).back();
                record.outcome = r.outcome;
                record.answerTime = r.answerTime;
                record.sentAt = std::chrono::system_clock::now();
                record.lateAnswerBytes = r.lateAnswerBytes;
                record.errorText = r.errorText;
                record.answer = r.answer;
                const bool passed =
                    r.outcome == Outcome::Acknowledged || r.outcome == Outcome::Sent;
                result.counters = {1, r.outcome == Outcome::Acknowledged ? 1 : 0, passed ? 0 : 1};
                linkFailed = r.outcome == Outcome::LinkFailed;
                if (linkFailed)
                    result.linkError = form.LastDetail().empty() ? r.errorText : form.LastDetail();
                result.completed = true;
                frameDone(record, -1, result.counters);
            } else {
                form.Edit().xorTest = m_spec.test == LineTest::XorTest;
                CTestRun run(form, *links);
                run.SetMinimumPeriod(m_spec.minimumPeriod);
                QEventLoop loop;
                bool endWanted = false;
                bool reachedEnd = false;
                // Ends the run from outside a step only while it runs and WaitRunning() is false.
                // Otherwise the stepEnded handler ends it, since endWanted or m_stop is set by
                // then.
                const auto stopIfIdle = [&run] {
                    if (run.IsRunning() && !WaitRunning())
                        run.ToggleTestRun();
                };
                QObject::connect(
                    &run, &CTestRun::frameDelivered, &run, [&](const FrameRecord& record) {
                        frameDone(record, record.xorStep ? run.XorTestStep() - 1 : -1,
                                  run.Counters());
                        // A link that does not open for the first frame will not
                        // open for the others.
                        if (record.index == 1 && record.outcome == Outcome::LinkFailed) {
                            linkFailed = true;
                            result.linkError = record.errorText;
                            endWanted = true;
                        }
                    });
                // After each step: reaching count ends the run as completed, reaching maxFailures
                // ends it without that, and a stop request ends it too. With count 100, the run
                // stops once Send reaches 100.
                QObject::connect(&run, &CTestRun::stepEnded, &run, [&] {
                    if (m_spec.count && run.Counters().Send >= *m_spec.count)
                        reachedEnd = endWanted = true;
                    if (m_spec.maxFailures && run.Counters().Bad >= *m_spec.maxFailures)
                        endWanted = true;
                    if (endWanted || m_stop)
                        run.ToggleTestRun();
                });
                QObject::connect(&run, &CTestRun::runEnded, &loop, [&](bool completed) {
                    result.completed = completed;
                    loop.quit();
                });
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, &run, [&] {
                    if (m_stop)
                        stopIfIdle();
                });
                poll.start(kStopPoll);
                // Kept on the steady clock, the timer armed in pieces: Qt's timers count in a
                // 32-bit number of milliseconds, and 49.7 days would wrap to 0.7 s.
                QTimer deadline;
                deadline.setSingleShot(true);
                const auto endAt = std::chrono::steady_clock::now() +
                                   m_spec.time.value_or(std::chrono::milliseconds(0));
                // Arms the timer for the time left, rounded up to whole milliseconds and clamped
                // between 0 and one hour. With 3 h left it fires after 1 h, finds endAt not
                // reached, and re-arms until it is.
                const auto arm = [&deadline, endAt] {
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                        endAt - std::chrono::steady_clock::now());
                    deadline.start(std::clamp(left, std::chrono::milliseconds(0), kDeadlinePiece));
                };
                QObject::connect(&deadline, &QTimer::timeout, &run, [&] {
                    if (std::chrono::steady_clock::now() < endAt) {
                        arm();
                        return;
                    }
                    reachedEnd = endWanted = true;
                    stopIfIdle();
                });
                if (m_spec.time)
                    arm();
                // If the toggle leaves the run already ended, the loop is skipped, because
                // runEnded would not come again to quit it.
                run.ToggleTestRun();
                if (run.IsRunning())
                    loop.exec();
                result.counters = run.Counters();
                result.xorFailList = run.XorFailList();
                result.completed = result.completed || reachedEnd;
            }
            result.stopped = result.stopped || (m_stop && !result.completed);
            // A battery gives its own verdict, summary and answer time (a certification stopped
            // half way has not passed).
            if (!batteryRan) {
                result.lastBox = form.LastBox();
                // A stopped sign with no frame sent and no link failure keeps NotRun. Otherwise a
                // link failure wins, then no frame gives NotRun, then any bad frame gives Failed,
                // else Passed; for example, 10 sent with 1 bad gives Failed.
                if (!result.stopped || result.counters.Send > 0 || linkFailed) {
                    if (linkFailed)
                        result.verdict = SignVerdict::LinkFailed;
                    else if (result.counters.Send == 0)
                        result.verdict = SignVerdict::NotRun;
                    else
                        result.verdict =
                            result.counters.Bad > 0 ? SignVerdict::Failed : SignVerdict::Passed;
                }
                result.answerP50 = Median(times);
            }
            result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - began);
            // The result is copied into the posted call, and m_results is written on this object's
            // thread just before signEnded, so Results() agrees with the signal.
            post([this, index, result] {
                m_results[std::size_t(index)] = result;
                emit signEnded(index, result);
            });
        }
    });
    // QThread::finished reaches this object's thread, where OnLaneDone frees the thread and starts
    // the next lane.
    connect(lane.thread, &QThread::finished, this, [this, laneIndex] { OnLaneDone(laneIndex); });
    lane.thread->start();
}

// Waits for the thread to end fully before deleting it, then starts the next lane, if any.
// finished is emitted once every lane has started and none is active: with 3 lanes and jobs 1, the
// third lane's end emits it.
void CLineRun::OnLaneDone(int lane) {
    QThread*& thread = m_lanes[std::size_t(lane)]->thread;
    thread->wait();
    delete thread;
    thread = nullptr;
    --m_activeLanes;
    StartNextLane();
    if (m_activeLanes == 0 && m_nextLane >= m_lanes.size()) {
        m_running = false;
        emit finished();
    }
}

} // namespace kalvor
