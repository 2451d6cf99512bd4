// SPDX-License-Identifier: GPL-3.0-or-later

// The idle timer and the headless loop test, one stretch each. (The window's stretch is in
// WindowChunk.cpp.)
#include "PaceChunk.h"

#include "BenchForm.h"
#include "BenchUtil.h"
#include "RunBench.h"
#include "TestRun.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>

#include <stdexcept>

namespace kalvor::bench {

// Each stamp becomes its distance from the first, so the first is always 0: stamps at 100, 110 and
// 121 ms give [0, 10, 21]. An empty vector gives an empty array, because the loop body that reads
// front() never runs.
QJsonArray OffsetsMs(const std::vector<Clock::time_point>& stamps) {
    QJsonArray out;
    for (const Clock::time_point& t : stamps)
        out.append(Ms(t - stamps.front()));
    return out;
}

// Blocks in a nested event loop until the single-shot timer quits it, so the thread's other timers
// and sockets are served meanwhile; a precise timer keeps the end of the stretch close to the
// length asked for.
void RunEventLoopFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    end.start(duration);
    loop.exec();
}

// The fraction of a millisecond is cut off: 2.5 s gives 2500 ms.
std::chrono::milliseconds ChunkLength(const ChunkOptions& options) {
    return std::chrono::milliseconds(qint64(options.seconds * 1000));
}

QJsonObject RunIdleTimerChunk(const ChunkOptions& options) {
    std::vector<Clock::time_point> ticks;
    // Room for one tick per Delay plus 100 spare, so the pushes in the timeout handler do not
    // reallocate mid-run; 2 s at 10 ms reserves 300.
    ticks.reserve(std::size_t(options.seconds * 1000 / options.delayMs + 100));
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ticks.push_back(Clock::now()); });
    const ThreadSwitches before = ThreadContextSwitches();
    ticks.push_back(Clock::now()); // the run's first step comes at Start; so does this one
    timer.start(options.delayMs);
    RunEventLoopFor(ChunkLength(options));
    timer.stop();
    const ThreadSwitches after = ThreadContextSwitches();
    return QJsonObject{{"starts_ms", OffsetsMs(ticks)},
                       {"involuntary_switches", double(after.involuntary - before.involuntary)}};
}

QJsonObject RunHeadlessChunk(const ChunkOptions& options) {
    const int link = LinkIndex(options.link);
    if (link < 0)
        throw std::runtime_error("unknown link " + options.link.toStdString());
    CBenchForm form(std::size_t(options.seconds * 1000 / options.delayMs + 100));
    AimAt(form, options.sim, link);
    form.delayText = std::to_string(options.delayMs);
    CTestRun run(form, form.links);
    // Switches are counted from just before Start to just after the second toggle stops the run.
    const ThreadSwitches before = ThreadContextSwitches();
    run.ToggleTestRun();
    RunEventLoopFor(ChunkLength(options));
    run.ToggleTestRun();
    const ThreadSwitches after = ThreadContextSwitches();

    QJsonArray costs;
    for (const double c : form.StepCosts())
        costs.append(c);
    return QJsonObject{{"starts_ms", OffsetsMs(form.StepStarts())},
                       {"cost_ms", costs},
                       {"acknowledged", form.Acknowledged()},
                       {"involuntary_switches", double(after.involuntary - before.involuntary)}};
}

} // namespace kalvor::bench
