// SPDX-License-Identifier: GPL-3.0-or-later

#include "PaceSuite.h"

#include "BenchUtil.h"
#include "SimProcess.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <cmath>
#include <map>
#include <stdexcept>

namespace kalvor::bench {

namespace {

// A child that does not report within this long has hung: it is killed and its turn is lost.
constexpr int kChunkSlackMs = 30'000;

// Identifies one row of the pace suite. Key joins all four fields with '/', so an idle row, whose
// platform and link are empty, still gets a key of its own for each Delay, for example "idle///10"
// beside "idle///50", while a window row reads "window/offscreen/udp/10".
struct RowSpec {
    QString kind;     // "idle", "headless", "window"
    QString platform; // window rows: "offscreen" or "xcb"
    QString link;     // "udp", "tcp", "pty"; empty for the idle timer
    int delayMs = 10;

    QString Key() const {
        return kind + '/' + platform + '/' + link + '/' + QString::number(delayMs);
    }
};

// The rows of one turn, the idle timer before each group.
std::vector<RowSpec> TurnOrder(const PaceSuiteOptions& options) {
    // The links run in this order inside each group, so within a turn the three rows of a kind
    // always follow the idle row of the same Delay.
    const QStringList links{QStringLiteral("udp"), QStringLiteral("tcp"), QStringLiteral("pty")};
    std::vector<RowSpec> order;
    // Each group adds four rows: one idle row at the group's Delay, then one row per link.
    const auto group = [&](const QString& kind, const QString& platform, int delay) {
        // Several groups push an idle row with the same Delay, and these share one Key.
        // RunPaceSuite pools them together, so the idle baseline at 10 ms is sampled three times
        // per turn without a display and four times with one.
        order.push_back({QStringLiteral("idle"), {}, {}, delay});
        for (const QString& link : links)
            order.push_back({kind, platform, link, delay});
    };
    // Without a display there are three groups, so 12 rows per turn and 11 distinct keys (idle at
    // 10 and at 50, plus nine link rows). With a display there are 16 rows and 14 keys.
    group(QStringLiteral("window"), QStringLiteral("offscreen"), 10);
    if (options.onDisplay)
        group(QStringLiteral("window"), QStringLiteral("xcb"), 10);
    group(QStringLiteral("headless"), {}, 10);
    group(QStringLiteral("headless"), {}, 50);
    return order;
}

// Starts this same executable again as a child in "--child" mode for one chunk of one row. The
// simulator's three addresses are passed only to rows with a link, so the idle timer gets none; a
// platform is passed only to window rows.
QJsonObject RunChunk(const RowSpec& row, double seconds, const SimAddress& sim) {
    QStringList args{QStringLiteral("--child"),         row.kind,
                     QStringLiteral("--delay"),         QString::number(row.delayMs),
                     QStringLiteral("--chunk-seconds"), QString::number(seconds)};
    if (!row.link.isEmpty())
        args << QStringLiteral("--link") << row.link << QStringLiteral("--sim-udp")
             << QString::number(sim.udpPort) << QStringLiteral("--sim-tcp")
             << QString::number(sim.tcpPort) << QStringLiteral("--sim-pty") << sim.ptyPath;
    if (!row.platform.isEmpty())
        args << QStringLiteral("--platform") << row.platform;

    QProcess child;
    // The child's stderr goes straight to ours, so that only its stdout is left to parse.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    // The wait is the chunk itself plus the slack, for example 2 s gives 32,000 ms. A child that
    // is killed here finishes with a crash exit status, so the check below turns it into an error.
    if (!child.waitForFinished(int(seconds * 1000) + kChunkSlackMs)) {
        child.kill();
        child.waitForFinished();
    }
    // Trimming first keeps a trailing newline from leaving an empty last line. Only the last line
    // is parsed as JSON, so anything the child printed before it is ignored.
    const QByteArray out = child.readAllStandardOutput().trimmed();
    const QJsonDocument doc = QJsonDocument::fromJson(out.split('\n').last());
    // A crash, a non-zero exit code or a last line that is not a JSON object all give the same
    // error object. Pool::Add counts that as a failed turn and takes nothing else from it.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !doc.isObject())
        return QJsonObject{{"error", QStringLiteral("exit %1").arg(child.exitCode())}};
    return doc.object();
}

// Elements that are not numbers become 0.
std::vector<double> Doubles(const QJsonArray& a) {
    std::vector<double> out;
    out.reserve(std::size_t(a.size()));
    for (const auto& v : a)
        out.push_back(v.toDouble());
    return out;
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v)
        sum += x;
    // An empty vector has a mean of 0 instead of a division by zero.
    return v.empty() ? 0 : sum / double(v.size());
}

// The spread from SpreadOf with the mean added under "mean".
QJsonObject Summary(const std::vector<double>& v) {
    QJsonObject o = ToJson(SpreadOf(v));
    o.insert("mean", Mean(v));
    return o;
}

// Turns of one row, pooled.
struct Pool {
    RowSpec spec;
    int turns = 0;
    int failedTurns = 0;
    // Summed over the turns: the time from the first start of a turn to its last start, in
    // seconds.
    double spanS = 0;
    int steps = 0;
    int stepsCounted = 0; // steps that start an interval (all but the first of each turn)
    // Gaps between successive starts within one turn. Turns are separate processes, so no gap is
    // ever taken across two turns.
    std::vector<double> intervals;
    std::vector<double> cost;
    std::map<QString, std::vector<double>> parts; // per step, by part
    std::vector<double> appends;
    std::vector<double> paints;
    // Summed over all turns: each interval contributes its rounded length in periods, less one.
    int lostTicks = 0;
    // The time of the intervals that lost ticks, by what the thread did in it.
    double lostStepMs = 0;
    double lostStepPaintMs = 0;
    double lostPaintMs = 0;
    double lostOtherEventsMs = 0;
    double lostIdleMs = 0;
    double lostIntervalsMs = 0;
    // Summed "acknowledged" values of all successful turns.
    double acknowledged = 0;
    std::map<QString, double> counts; // summed counters of the window rows
    // Summed "involuntary_switches" of all successful turns.
    double involuntary = 0;

    // Pools one chunk's JSON into this row. A chunk with "error" only bumps failedTurns. Keys that
    // are missing from a chunk read as empty arrays or 0, so they add nothing.
    void Add(const QJsonObject& chunk) {
        if (chunk.contains("error")) {
            ++failedTurns;
            return;
        }
        ++turns;
        const std::vector<double> starts = Doubles(chunk.value("starts_ms").toArray());
        const std::vector<double> costs = Doubles(chunk.value("cost_ms").toArray());
        const QJsonObject parts_ = chunk.value("parts").toObject();
        const QJsonObject inWaits = chunk.value("in_waits").toObject();
        const QJsonObject between = chunk.value("between").toObject();
        const std::vector<double> waitPaint = Doubles(inWaits.value("paint").toArray());
        const std::vector<double> afterPaint = Doubles(between.value("paint").toArray());
        const std::vector<double> afterLayout = Doubles(between.value("layout").toArray());
        const std::vector<double> afterOther = Doubles(between.value("other").toArray());
        // A turn with a single start still adds to steps, but adds nothing to spanS or
        // stepsCounted, so it leaves the rate unchanged.
        steps += int(starts.size());
        if (starts.size() > 1) {
            spanS += (starts.back() - starts.front()) / 1000.0;
            stepsCounted += int(starts.size()) - 1;
        }
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
            const double gap = starts[i + 1] - starts[i];
            intervals.push_back(gap);
            // Rounds the gap to whole periods and takes one away. At Delay 10, a gap of 14 ms
            // rounds to 1 and loses 0 ticks; 16 ms rounds to 2 and loses 1; 25 ms rounds half away
            // from zero to 3 and loses 2. A very short gap, such as 4 ms, rounds to 0 and is
            // clamped to 0.
            const int lost = std::max(0, int(std::lround(gap / spec.delayMs)) - 1);
            if (lost == 0)
                continue;
            lostTicks += lost;
            lostIntervalsMs += gap;
            // Interval i follows step i, so the step's cost and the events after it are read at
            // index i. A shorter array counts as 0 for that interval.
            const double step = i < costs.size() ? costs[i] : 0;
            const double inWaitPaint = i < waitPaint.size() ? waitPaint[i] : 0;
            const double paint = i < afterPaint.size() ? afterPaint[i] : 0;
            const double other = (i < afterLayout.size() ? afterLayout[i] : 0) +
                                 (i < afterOther.size() ? afterOther[i] : 0);
            lostStepMs += step;
            lostStepPaintMs += inWaitPaint;
            lostPaintMs += paint;
            lostOtherEventsMs += other;
            // The rest of the gap, after the step, the paints between steps and the other events,
            // is time in which the thread ran none of our code. It is clamped at 0 when the parts
            // add up to more than the gap. Paint inside the step's waits is summed on its own and
            // is not subtracted here.
            lostIdleMs += std::max(0.0, gap - step - paint - other);
        }
        // Holds every step cost, including the last step of each turn, which starts no interval.
        cost.insert(cost.end(), costs.begin(), costs.end());
        for (auto it = parts_.begin(); it != parts_.end(); ++it) {
            const std::vector<double> v = Doubles(it.value().toArray());
            parts[it.key()].insert(parts[it.key()].end(), v.begin(), v.end());
        }
        // The in-wait arrays are pooled whole, as "in_waits_paint" and "in_waits_other", next to
        // the child's own parts.
        for (const char* key : {"paint", "other"}) {
            const std::vector<double> v = Doubles(inWaits.value(key).toArray());
            auto& into = parts[QStringLiteral("in_waits_") + key];
            into.insert(into.end(), v.begin(), v.end());
        }
        // Pooled as "between_paint", "between_layout" and "between_other".
        for (const char* key : {"paint", "layout", "other"}) {
            std::vector<double> v = Doubles(between.value(key).toArray());
            if (!v.empty())
                v.pop_back(); // after the last step comes the end of the turn, not a step
            auto& into = parts[QStringLiteral("between_") + key];
            into.insert(into.end(), v.begin(), v.end());
        }
        const std::vector<double> a = Doubles(chunk.value("append_ms").toArray());
        appends.insert(appends.end(), a.begin(), a.end());
        const std::vector<double> p = Doubles(chunk.value("paint_ms").toArray());
        paints.insert(paints.end(), p.begin(), p.end());
        acknowledged += chunk.value("acknowledged").toDouble();
        // Each counter is summed only when the chunk carries it, so rows that report none have no
        // entry in "counts".
        for (const char* key :
             {"entries_written", "entries_in_pane", "log_paints", "log_paints_not_at_end",
              "paints_in_steps", "paints_between", "ticks_dropped"})
            if (chunk.contains(key))
                counts[QLatin1String(key)] += chunk.value(key).toDouble();
        involuntary += chunk.value("involuntary_switches").toDouble();
    }

    // Counted intervals over the summed span. For example, five turns of 200 starts spanning 1.99
    // s each give 995 / 9.95 = 100 per second. The rate is 0 when no turn had two starts.
    double PerSecond() const { return spanS > 0 ? stepsCounted / spanS : 0; }

    // target_per_second is the rate the Delay asks for, for example 1000 / 10 = 100. interval_ms
    // carries the spread alone, without a mean.
    QJsonObject ToJson() const {
        QJsonObject partsJson;
        for (const auto& [name, v] : parts)
            partsJson.insert(name, Summary(v));
        QJsonObject countsJson;
        for (const auto& [name, v] : counts)
            countsJson.insert(name, v);
        return QJsonObject{
            {"kind", spec.kind},
            {"platform", spec.platform},
            {"link", spec.link},
            {"delay_ms", spec.delayMs},
            {"turns", turns},
            {"failed_turns", failedTurns},
            {"seconds", spanS},
            {"steps", steps},
            {"acknowledged", acknowledged},
            {"steps_per_second", PerSecond()},
            {"target_per_second", 1000.0 / spec.delayMs},
            {"interval_ms", kalvor::bench::ToJson(SpreadOf(intervals))},
            {"step_cost_ms", Summary(cost)},
            {"parts", partsJson},
            {"log_append_ms", Summary(appends)},
            {"paint_ms", Summary(paints)},
            {"counts", countsJson},
            {"lost", QJsonObject{{"ticks", lostTicks},
                                 {"intervals_ms", lostIntervalsMs},
                                 {"step_ms", lostStepMs},
                                 {"step_paint_ms", lostStepPaintMs},
                                 {"paint_between_ms", lostPaintMs},
                                 {"other_between_ms", lostOtherEventsMs},
                                 {"idle_or_preempted_ms", lostIdleMs}}},
            {"involuntary_switches", involuntary},
        };
    }
};

} // namespace

// The simulator runs for the whole suite, and its addresses go to every chunk. If it fails to
// start, the suite throws with the simulator's error.
QJsonObject RunPaceSuite(const PaceSuiteOptions& options) {
    CSimProcess sim;
    if (!sim.Start())
        throw std::runtime_error(sim.Error().toStdString());
    const std::vector<RowSpec> order = TurnOrder(options);
    // Each row's time is split evenly over the turns, for example 10 s over 5 turns gives 2 s
    // chunks.
    const double chunkSeconds = options.secondsPerRow / options.rounds;
    std::map<QString, Pool> pools;
    std::vector<QString> rowOrder;
    // rowOrder keeps the order in which each key is first seen, which fixes the order of the
    // output rows. A repeated idle row is registered only once.
    for (const RowSpec& row : order) {
        if (!pools.count(row.Key())) {
            pools[row.Key()].spec = row;
            rowOrder.push_back(row.Key());
        }
    }
    // Every turn runs the whole order, each row in a fresh process, so rows and their baselines
    // take turns on the machine.
    for (int turn = 1; turn <= options.rounds; ++turn) {
        Progress("pace: turn %d of %d (%zu stretches of %.1f s)", turn, options.rounds,
                 order.size(), chunkSeconds);
        for (const RowSpec& row : order) {
            const QJsonObject chunk = RunChunk(row, chunkSeconds, sim.Address());
            if (chunk.contains("error"))
                Progress("  %s failed (%s)", qPrintable(row.Key()),
                         qPrintable(chunk.value("error").toString()));
            pools[row.Key()].Add(chunk);
        }
    }
    // The simulator is stopped before the rows are built; its summary is read afterwards, for the
    // result.
    sim.Stop();

    QJsonArray rows;
    for (const QString& key : rowOrder) {
        const Pool& pool = pools[key];
        QJsonObject row = pool.ToJson();
        // Each non-idle row is compared with the pooled idle timer at its own Delay. TurnOrder
        // puts an idle row of that Delay in front of every group, so that pool exists.
        if (pool.spec.kind != QLatin1String("idle")) {
            const Pool& idle =
                pools[RowSpec{QStringLiteral("idle"), {}, {}, pool.spec.delayMs}.Key()];
            const double idleRate = idle.PerSecond();
            const double idleP99 = SpreadOf(idle.intervals).p99;
            row.insert("baseline_steps_per_second", idleRate);
            row.insert("baseline_interval_p99_ms", idleP99);
            // For example, 95 steps per second against an idle 100 gives 0.95. Both ratios are 0
            // when the baseline has no rate or no p99.
            row.insert("pace_ratio", idleRate > 0 ? pool.PerSecond() / idleRate : 0);
            row.insert("p99_ratio", idleP99 > 0 ? SpreadOf(pool.intervals).p99 / idleP99 : 0);
        }
        rows.append(row);
    }
    return QJsonObject{{"rows", rows},
                       {"seconds_per_row", options.secondsPerRow},
                       {"turns", options.rounds},
                       {"display", options.onDisplay ? options.displayName : QString()},
                       {"sim", sim.Summary()}};
}

} // namespace kalvor::bench
