// SPDX-License-Identifier: GPL-3.0-or-later

#include "Report.h"

#include "CliBench.h"
#include "LineBench.h"
#include "PaceReport.h"
#include "PortCom.h"
#include "SignBookBench.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTextStream>
#include <QtGlobal>

#include <cmath>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kalvor::bench {

namespace {

// What the figures must show (the pace's goals are in PaceReport.cpp).
constexpr double kMaxXorWallS = 1.35;    // full XOR test at Delay 10 ms (floor 1.28 s)
// kMaxMemoryMiB below is the ceiling for both the log's memory goal and the long run's.
constexpr double kMaxLogCostRatio = 1.5; // cost per entry at the largest size against 10^3
constexpr double kMaxMemoryMiB = 200.0;
constexpr double kMaxReachMs = 2000.0; // first entry in view, found by Find
// Flat: after the log has reached its bound, or the run has warmed up, RSS grows by less than
// this much to the end.
constexpr double kFlatMarginMiB = 4.0;
// A silent sign: the step ends at its budget (1000 ms on sockets; on the pty the 1001 ms serial
// read time-out, plus the late-answer window that a frame after a missed answer waits out),
// not above it by more than this.
constexpr double kSilentOverBudgetMs = 15.0;

// Fixed-point text with the given number of decimals, for example 1.25 with 1 decimal gives "1.3".
QString Fixed(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}
// KiB to MiB, for example 204,800 KiB gives 200 MiB.
double MiB(double kib) {
    return kib / 1024.0;
}

// Returns what follows the first ':' of the first line that starts with key, trimmed. The result
// is empty when the file cannot be opened or no line matches. The match is on a prefix, so
// "MemTotal" matches "MemTotal:".
QString FirstLineWith(const QString& path, const QString& key) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Files under /proc report no size: read them line by line until nothing comes.
    for (QByteArray bytes = f.readLine(); !bytes.isEmpty(); bytes = f.readLine()) {
        const QString line = QString::fromUtf8(bytes);
        if (line.startsWith(key))
            return line.section(u':', 1).trimmed();
    }
    return {};
}

// The first row whose link matches; a negative Delay matches any Delay. When nothing matches the
// object is empty, so the caller's lookups fall back to their defaults.
QJsonObject FindRow(const QJsonArray& rows, const QString& link, int delay = -1) {
    for (const auto& v : rows) {
        const QJsonObject row = v.toObject();
        if (row.value("link").toString() == link &&
            (delay < 0 || row.value("delay_ms").toInt() == delay))
            return row;
    }
    return {};
}

// Cost per entry at a size: "us" on the clock, "cpu_us" in CPU time of the thread.
double LogCostAt(const QJsonObject& log, double entries, const char* key = "us") {
    for (const auto& v : log.value("sizes").toArray())
        if (v.toObject().value("entries").toDouble() == entries)
            return v.toObject().value(key).toDouble(-1);
    return -1;
}

// RSS at the first memory checkpoint at or past the given number of entries.
double LogRssAt(const QJsonObject& log, double entries) {
    for (const auto& v : log.value("memory").toArray())
        if (v.toObject().value("entries").toDouble() >= entries)
            return v.toObject().value("rss_kib").toDouble();
    return -1;
}

// An empty object when no checkpoint has that name.
QJsonObject Checkpoint(const QJsonObject& longRun, const QString& when) {
    QJsonObject found;
    for (const auto& v : longRun.value("checkpoints").toArray())
        if (v.toObject().value("when").toString() == when)
            found = v.toObject(); // the last one of that name
    return found;
}

// The pace goals come first, then the silent sign, the XOR test, the log's cost, memory, reach and
// Save As, the long run's memory and descriptors, kalvor-cli, and the many-signs goals when they
// were run.
std::vector<Goal> Goals(const QJsonObject& r) {
    std::vector<Goal> goals = PaceGoals(r.value("pace").toObject());
    const QJsonObject link = r.value("link").toObject();
    for (const QString& name :
         {QStringLiteral("udp"), QStringLiteral("tcp"), QStringLiteral("pty")}) {
        const QJsonObject row = FindRow(link.value("silent").toArray(), name);
        const QJsonObject cost = row.value("step_cost_ms").toObject();
        // The pty's budget is the serial read time-out plus the late-answer window; on sockets it
        // is 1000 ms.
        const double budget = name == QLatin1String("pty")
                                  ? double((kSerialReadTimeout + kLateAnswerWindow).count())
                                  : 1000.0;
        // The -1 defaults make a missing row fail. The goal is met when p50 is no more than 1 ms
        // under the budget and max no more than 15 ms over it. At 1000 ms, a p50 of 999.5 and a
        // max of 1012 pass; a max of 1016 fails.
        const double p50 = cost.value("p50").toDouble(-1);
        const double max = cost.value("max").toDouble(-1);
        goals.push_back({QStringLiteral("Silent sign over %1: step ends at the %2 ms budget")
                             .arg(name.toUpper())
                             .arg(budget),
                         QStringLiteral("p50 %1 ms, max %2 ms").arg(Fixed(p50, 1), Fixed(max, 1)),
                         p50 >= budget - 1 && max <= budget + kSilentOverBudgetMs});
    }
    for (const QString& name :
         {QStringLiteral("udp"), QStringLiteral("tcp"), QStringLiteral("pty")}) {
        const QJsonObject row = FindRow(link.value("xor").toArray(), name);
        // A missing row gives -1 and fails wall > 0. The run must also have finished with 128
        // ACKs, one per frame of the test.
        const double wall = row.value("wall_s").toDouble(-1);
        goals.push_back(
            {QStringLiteral("XOR test over %1 within %2 s").arg(name.toUpper()).arg(kMaxXorWallS),
             Fixed(wall, 3) + " s",
             row.value("finished").toBool() && wall > 0 && wall <= kMaxXorWallS &&
                 row.value("acknowledged").toInt() == 128});
    }
    const QJsonObject ours = r.value("log-ours").toObject();
    const double reached = ours.value("reached").toDouble();
    // The sizes are tried in ascending order, so the last one with a cost wins. If none of them
    // was reached, the comparison falls back to 10^3 against itself.
    double largest = 1e3; // the largest size measured
    for (const double size : {1e5, 1e6, 1e7})
        if (LogCostAt(ours, size) >= 0)
            largest = size;
    // For example, 10^6 gives "10^6".
    const QString sizeText = QStringLiteral("10^%1").arg(std::lround(std::log10(largest)));
    const double first = LogCostAt(ours, 1e3, "cpu_us");
    const double last = LogCostAt(ours, largest, "cpu_us");
    const double firstWall = LogCostAt(ours, 1e3);
    const double lastWall = LogCostAt(ours, largest);
    // Judged on CPU time alone; the clock ratio is only shown. For example, 1.2 us against 1.0 us
    // is 1.2, within 1.5; either cost missing (-1) fails.
    goals.push_back(
        {QStringLiteral("Log cost per entry at %1 <= %2 x at 10^3 (CPU time)")
             .arg(sizeText)
             .arg(kMaxLogCostRatio),
         QStringLiteral("CPU %1 us / %2 us = %3 (clock %4 us / %5 us = %6)")
             .arg(Fixed(last, 1), Fixed(first, 1), Fixed(first > 0 ? last / first : 0, 2),
                  Fixed(lastWall, 1), Fixed(firstWall, 1),
                  Fixed(firstWall > 0 ? lastWall / firstWall : 0, 2)),
         first > 0 && last > 0 && last <= kMaxLogCostRatio * first});
    const double logPeak = MiB(ours.value("peak_kib").toDouble());
    // RSS at the first memory checkpoint at or past 200,000 entries, set against the peak at the
    // last append. The log is flat when the peak rose less than 4 MiB above that checkpoint. A
    // missing checkpoint gives a negative value and fails.
    const double logAt2 = MiB(LogRssAt(ours, 2e5));
    const double logEnd = MiB(ours.value("peak_append_kib").toDouble());
    goals.push_back(
        {QStringLiteral("Memory after %1 log entries < %2 MiB and flat")
             .arg(QString::number(reached, 'f', 0))
             .arg(kMaxMemoryMiB),
         QStringLiteral("peak %1 MiB (window alone %2 MiB); RSS %3 MiB at 2x10^5, peak %4 MiB "
                        "at the last entry")
             .arg(Fixed(logPeak, 1), Fixed(MiB(ours.value("rss_window_kib").toDouble()), 1),
                  Fixed(logAt2, 1), Fixed(logEnd, 1)),
         logPeak > 0 && logPeak < kMaxMemoryMiB && logAt2 > 0 && logEnd - logAt2 < kFlatMarginMiB});
    const QJsonObject atFirst = ours.value("reach_1e3").toObject();
    const QJsonObject atEnd = ours.value("reach_end").toObject();
    // The -1 defaults make missing times fail. All three Find and Home flags must be true; the
    // backward Find has no time limit.
    const double homeMs = atEnd.value("home_ms").toDouble(-1);
    const double findMs = atEnd.value("find_ms").toDouble(-1);
    goals.push_back(
        {QStringLiteral("At %1 entries: first entry in view (Home) and found (Find) < %2 s")
             .arg(QString::number(reached, 'f', 0))
             .arg(kMaxReachMs / 1000),
         QStringLiteral("Home %1 ms, Find %2 ms (at 10^3: %3 ms, %4 ms); Find backward through "
                        "the whole log %5 ms")
             .arg(Fixed(homeMs, 1), Fixed(findMs, 1), Fixed(atFirst.value("home_ms").toDouble(), 1),
                  Fixed(atFirst.value("find_ms").toDouble(), 1),
                  Fixed(atEnd.value("find_backward_ms").toDouble(), 1)),
         atEnd.value("home_ok").toBool() && atEnd.value("find_ok").toBool() &&
             atEnd.value("find_backward_ok").toBool() && homeMs >= 0 && homeMs < kMaxReachMs &&
             findMs >= 0 && findMs < kMaxReachMs});
    // Met on the two save flags alone, at the end and at 10^3. The times and sizes are only shown.
    goals.push_back(
        {QStringLiteral("Save As writes all %1 entries").arg(QString::number(reached, 'f', 0)),
         QStringLiteral("%1 lines, %2 MiB in %3 s (at 10^3: %4 s)")
             .arg(QString::number(atEnd.value("saved_lines").toDouble(), 'f', 0),
                  Fixed(atEnd.value("saved_mib").toDouble(), 1),
                  Fixed(atEnd.value("save_s").toDouble(), 2),
                  Fixed(atFirst.value("save_s").toDouble(), 3)),
         atEnd.value("save_ok").toBool() && atFirst.value("save_ok").toBool()});
    const QJsonObject longRun = r.value("longrun").toObject();
    // Checkpoint takes the last one of each name, so a repeated name gives its latest values.
    const QJsonObject warm = Checkpoint(longRun, "warm");
    const QJsonObject end = Checkpoint(longRun, "end");
    const QJsonObject before = Checkpoint(longRun, "before Start");
    const QJsonObject after = Checkpoint(longRun, "after Stop");
    const double runPeak = MiB(longRun.value("peak_kib").toDouble());
    const double warmRss = MiB(warm.value("rss_kib").toDouble());
    const double endRss = MiB(end.value("rss_kib").toDouble());
    goals.push_back({QStringLiteral("Memory after %1 steps < %2 MiB and flat")
                         .arg(longRun.value("steps").toInt())
                         .arg(kMaxMemoryMiB),
                     QStringLiteral("peak %1 MiB; RSS %2 MiB warm, %3 MiB at the end")
                         .arg(Fixed(runPeak, 1), Fixed(warmRss, 1), Fixed(endRss, 1)),
                     runPeak > 0 && runPeak < kMaxMemoryMiB && warmRss > 0 &&
                         endRss - warmRss < kFlatMarginMiB});
    // The defaults differ (-1, -2, -3), so no two missing counts can compare equal, and a missing
    // count before Start also fails fdsBefore >= 0.
    const int fdsBefore = before.value("fds").toInt(-1);
    const int fdsEnd = end.value("fds").toInt(-2);
    const int fdsAfter = after.value("fds").toInt(-3);
    goals.push_back({QStringLiteral("Descriptors unchanged over the long run"),
                     QStringLiteral("%1 before Start, %2 at the end, %3 after Stop")
                         .arg(fdsBefore)
                         .arg(fdsEnd)
                         .arg(fdsAfter),
                     fdsBefore >= 0 && fdsBefore == fdsEnd && fdsEnd == fdsAfter});
    // Each CliGoal is copied field by field into a Goal.
    for (const CliGoal& g : CliGoals(r.value("cli").toObject()))
        goals.push_back({g.what, g.measured, g.met});
    if (r.contains("lines"))
        for (Goal& g : LineGoals(r.value("lines").toObject()))
            goals.push_back(std::move(g));
    return goals;
}

} // namespace

// Machine facts for the report's header line.
QJsonObject MachineInfo() {
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    const QString memTotal =
        FirstLineWith(QStringLiteral("/proc/meminfo"), QStringLiteral("MemTotal"));
    // MemTotal's first token is in kB, so dividing by 1024 twice gives GiB, for example 16,318,472
    // kB gives 15.6 GiB. A missing line yields 0.
    const double memGiB = memTotal.section(u' ', 0, 0).toDouble() / 1024.0 / 1024.0;
    // The compiler string joins the literal with __VERSION__ when this is compiled. The build
    // field depends only on NDEBUG.
    return QJsonObject{
        {"nproc", double(cpus)},
        {"cpu", FirstLineWith(QStringLiteral("/proc/cpuinfo"), QStringLiteral("model name"))},
        {"memory", QStringLiteral("%1 GiB").arg(Fixed(memGiB, 1))},
        {"kernel", QSysInfo::kernelVersion()},
        {"os", QSysInfo::prettyProductName()},
        {"qt", QString::fromLatin1(qVersion())},
        {"compiler", QStringLiteral("g++ " __VERSION__)},
#ifdef NDEBUG
        {"build", "Release"},
#else
        {"build", "not optimised (debug)"},
#endif
        {"date", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
    };
}

// Built from the same Goals as the table's Goals section.
QJsonArray GoalsJson(const QJsonObject& results) {
    QJsonArray out;
    for (const Goal& g : Goals(results))
        out.append(QJsonObject{{"goal", g.what}, {"measured", g.measured}, {"met", g.met}});
    return out;
}

// Builds the Markdown report from the merged results. A missing section reads as empty JSON, so
// its cells print zeros or empty text instead of failing.
QString RenderTable(const QJsonObject& r) {
    QString text;
    QTextStream s(&text);
    const QJsonObject m = r.value("machine").toObject();
    s << "## Benchmark results\n\n";
    s << "Machine: " << m.value("nproc").toInt() << " CPUs (" << m.value("cpu").toString() << "), "
      << m.value("memory").toString() << " RAM, " << m.value("os").toString() << ", Linux "
      << m.value("kernel").toString() << "; Qt " << m.value("qt").toString() << ", "
      << m.value("compiler").toString() << ", " << m.value("build").toString() << " build; "
      << m.value("date").toString() << ".\n\n";

    const QJsonObject link = r.value("link").toObject();
    // The error is printed in bold, and the link tables below still follow, with their defaults.
    if (link.contains("error"))
        s << "**Link benchmarks failed: " << link.value("error").toString() << "**\n\n";
    s << RenderPaceTables(r.value("pace").toObject());
    s << "\n### Step cost of the headless form: start of a step to its last log entry\n\n";
    s << "| Link | Sign answers: p50 | p99 | max | samples | Sign silent: p50 | p99 | max | "
         "samples |\n";
    s << "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const QString& name :
         {QStringLiteral("udp"), QStringLiteral("tcp"), QStringLiteral("pty")}) {
        // The answered-sign columns come from the headless pace row at Delay 10; the silent-sign
        // columns come from the link suite. They are printed with 3 and 1 decimals.
        const QJsonObject a =
            PaceRow(r.value("pace").toObject(), QStringLiteral("headless"), {}, name, 10)
                .value("step_cost_ms")
                .toObject();
        const QJsonObject q =
            FindRow(link.value("silent").toArray(), name).value("step_cost_ms").toObject();
        s << "| " << name.toUpper() << " | " << Fixed(a.value("p50").toDouble(), 3) << " ms | "
          << Fixed(a.value("p99").toDouble(), 3) << " ms | " << Fixed(a.value("max").toDouble(), 3)
          << " ms | " << a.value("count").toInt() << " | " << Fixed(q.value("p50").toDouble(), 1)
          << " ms | " << Fixed(q.value("p99").toDouble(), 1) << " ms | "
          << Fixed(q.value("max").toDouble(), 1) << " ms | " << q.value("count").toInt() << " |\n";
    }

    s << "\n### XOR test at Delay 10 ms (128 frames and the closing step; floor 1.28 s)\n\n";
    s << "| Link | Wall time | Frames | ACKs | Result |\n|---|---:|---:|---:|---|\n";
    // XOR rows appear in the order of the link suite's array; a run that did not finish shows that
    // text in place of its result.
    for (const auto& v : link.value("xor").toArray()) {
        const QJsonObject row = v.toObject();
        s << "| " << row.value("link").toString().toUpper() << " | "
          << Fixed(row.value("wall_s").toDouble(), 3) << " s | " << row.value("frames").toInt()
          << " | " << row.value("acknowledged").toInt() << " | "
          << (row.value("finished").toBool() ? row.value("result").toString()
                                             : QStringLiteral("did not finish"))
          << " |\n";
    }

    const QJsonObject ours = r.value("log-ours").toObject();
    const QJsonObject naive = r.value("log-naive").toObject();
    s << "\n### Activity log: cost per entry (mean of the 1,000 entries up to the size)\n\n";
    s << "| Entries | Ours | Ours, CPU time | Naive (whole pane rewritten) | Naive, CPU time |\n"
         "|---:|---:|---:|---:|---:|\n";
    // A negative cost, LogCostAt's -1, shows the text given instead of a number.
    const auto cell = [](double us, const QString& otherwise) {
        return us >= 0 ? Fixed(us, 1) + " us" : otherwise;
    };
    // The same sizes the Goals consider, with 10^3 as the baseline row.
    for (const double size : {1e3, 1e5, 1e6, 1e7}) {
        s << "| " << QString::number(size, 'f', 0) << " | "
          << cell(LogCostAt(ours, size), QStringLiteral("not reached")) << " | "
          << cell(LogCostAt(ours, size, "cpu_us"), QStringLiteral("not reached")) << " | "
          << cell(LogCostAt(naive, size), QStringLiteral("not reached")) << " | "
          << cell(LogCostAt(naive, size, "cpu_us"), QStringLiteral("not reached")) << " |\n";
    }
    s << "\nOurs: " << Fixed(ours.value("total_s").toDouble(), 1) << " s for "
      << QString::number(ours.value("reached").toDouble(), 'f', 0) << " entries, "
      << QString::number(ours.value("kept").toDouble(), 'f', 0) << " kept ("
      << (ours.value("in_memory").toBool() ? "in memory" : "all of them, in the session's file")
      << "), worst single entry " << Fixed(ours.value("worst_entry_ms").toDouble(), 1)
      << " ms, scrolled to the end: " << (ours.value("scrolled_to_end").toBool() ? "yes" : "no")
      << "; peak memory (VmHWM) " << Fixed(MiB(ours.value("peak_kib").toDouble()), 1)
      << " MiB, VmRSS at the end " << Fixed(MiB(ours.value("rss_kib").toDouble()), 1) << " MiB.\n";
    const QJsonObject reachEnd = ours.value("reach_end").toObject();
    s << "Ours, at the end: Home " << Fixed(reachEnd.value("home_ms").toDouble(), 1)
      << " ms, Find near the start " << Fixed(reachEnd.value("find_ms").toDouble(), 1)
      << " ms, Find backward through the whole log "
      << Fixed(reachEnd.value("find_backward_ms").toDouble(), 1) << " ms, Save As "
      << Fixed(reachEnd.value("save_s").toDouble(), 2) << " s ("
      << QString::number(reachEnd.value("saved_lines").toDouble(), 'f', 0) << " lines, "
      << Fixed(reachEnd.value("saved_mib").toDouble(), 1) << " MiB).\n";
    // Dividing by 1000 turns the last window's microseconds into milliseconds per entry.
    s << "Naive: stopped by " << naive.value("stopped_by").toString() << " at "
      << QString::number(naive.value("reached").toDouble(), 'f', 0) << " entries after "
      << Fixed(naive.value("total_s").toDouble(), 1) << " s; last 1,000 entries "
      << Fixed(naive.value("last_window_us").toDouble() / 1000.0, 2) << " ms per entry (CPU "
      << Fixed(naive.value("last_window_cpu_us").toDouble() / 1000.0, 2)
      << " ms), worst single entry " << Fixed(naive.value("worst_entry_ms").toDouble(), 1)
      << " ms; peak memory " << Fixed(MiB(naive.value("peak_kib").toDouble()), 1) << " MiB.\n";
    s << "\nVmRSS of ours every 100,000 entries (MiB):";
    // One value per memory checkpoint, in the order of the array.
    for (const auto& v : ours.value("memory").toArray())
        s << " " << Fixed(MiB(v.toObject().value("rss_kib").toDouble()), 1);
    s << "\n";

    const QJsonObject longRun = r.value("longrun").toObject();
    s << "\n### Long run: " << longRun.value("steps").toInt()
      << " loop steps over UDP, back to back\n\n";
    s << "| Point | Steps | VmRSS | Open descriptors |\n|---|---:|---:|---:|\n";
    // Every checkpoint is listed, including repeated names, of which the goals use only the last.
    for (const auto& v : longRun.value("checkpoints").toArray()) {
        const QJsonObject c = v.toObject();
        s << "| " << c.value("when").toString() << " | " << c.value("steps").toInt() << " | "
          << Fixed(MiB(c.value("rss_kib").toDouble()), 1) << " MiB | " << c.value("fds").toInt()
          << " |\n";
    }
    const QJsonObject cost = longRun.value("step_cost_ms").toObject();
    s << "\n"
      << longRun.value("acknowledged").toInt() << " ACKs; "
      << Fixed(longRun.value("seconds").toDouble(), 1) << " s; step cost p50 "
      << Fixed(cost.value("p50").toDouble(), 3) << " ms, p99 "
      << Fixed(cost.value("p99").toDouble(), 3) << " ms; peak memory (VmHWM) "
      << Fixed(MiB(longRun.value("peak_kib").toDouble()), 1) << " MiB.\n";

    s << "\n### Frames: build (escape and checksum included) and render, CPU time per frame\n\n";
    s << "| Frame | Bytes | Build | Render | Build + render |\n|---|---:|---:|---:|---:|\n";
    for (const auto& v : r.value("frames").toObject().value("frames").toArray()) {
        const QJsonObject f = v.toObject();
        s << "| " << f.value("frame").toString() << " | " << f.value("bytes").toInt() << " | "
          << Fixed(f.value("build_ns").toDouble(), 0) << " ns | "
          << Fixed(f.value("render_ns").toDouble(), 0) << " ns | "
          << Fixed(f.value("build_and_render_ns").toDouble(), 0) << " ns |\n";
    }

    s << RenderCliTables(r.value("cli").toObject());
    if (r.contains("lines"))
        s << RenderLineTables(r.value("lines").toObject());
    if (r.contains("signbook"))
        s << RenderSignBookTable(r.value("signbook").toObject());

    // Goals is evaluated again from the same results, so the table and GoalsJson agree.
    s << "\n### Goals\n\n| Goal | Measured | Met |\n|---|---|---|\n";
    for (const Goal& g : Goals(r))
        s << "| " << g.what << " | " << g.measured << " | " << (g.met ? "yes" : "**no**") << " |\n";

    const QJsonObject seconds = r.value("seconds").toObject();
    s << "\n### Notes\n\n";
    s << "- Pace: each row runs in turns of a few seconds, each turn in a fresh process, "
         "interleaved with the other rows and with the idle timer (a `QTimer`, "
         "`Qt::PreciseTimer`, the Delay as period, in a process that does nothing else; like "
         "the run timer it holds at most one pending tick). Steps per second are counted "
         "alike for all: the starts of a turn, less one, over the time from its first start to "
         "its last, summed over the turns. The ratio to the idle timer is what counts: it "
         "takes out what the machine itself loses.\n";
    s << "- Window rows: the real operator window (`CKalvorDlg` with its log pane, icon, "
         "counters and layout) shown offscreen and, when a display is there, on X; Start and "
         "Stop are clicked on its button. A step runs from the tick that starts it to the "
         "counters it shows at its end. Its parts are marked by the test run's step probe and "
         "by the window's own form calls; every event the thread handles is timed, inside the "
         "step's waits and between steps. A lost tick: an interval of about two periods or "
         "more; the time of those intervals is split into the step before, the events after "
         "it, and the rest, when the thread ran nothing of ours (it slept in the event loop "
         "or the machine gave its CPU to another process).\n";
    s << "- Headless rows: the real `CTestRun` and channels, driven through a form that paints "
         "nothing (`bench/BenchForm.h`); a step starts when it takes the form's values and "
         "ends with its last log entry. The sign is `kalvor-display-sim` in a child process "
         "(UDP and TCP on 127.0.0.1, a pseudo-terminal for the serial link, which has no line "
         "time); the silent sign is a second simulator started with `--reply none`.\n";
    s << "- The long run drives its steps back to back through `RunTestStep(1)` after "
         "`ToggleTestRun` (the code path of a timer tick) instead of waiting "
         "for the 10 ms timer, which would take over 16 minutes; the thread's event loop gets "
         "control every 1,000 steps.\n";
    s << "- The log runs on the operator window offscreen (QT_QPA_PLATFORM=offscreen), every "
         "entry through the time stamp and the data exchange of `AppendLogLine`; events are "
         "processed every 100 entries for both designs. The naive design is "
         "`setPlainText(whole text + entry)` then a scroll to the end, on the same pane, stopped "
         "when its entries cost over 50 ms each (mean of a batch of 100) or the run passes its "
         "time limit. Each log design, "
         "the long run and the link runs run in processes of their own.\n";
    s << "- Log cost per entry is the mean over the 1,000 entries up to the size (events "
         "included), on the clock and in CPU time of the thread; the goal is judged on CPU "
         "time, which leaves out the time other processes of a busy machine took.\n";
    // kFlatMarginMiB is streamed as a number, so the note always shows the margin that the goals
    // use.
    s << "- Flat: RSS grows by less than " << kFlatMarginMiB
      << " MiB from 200,000 log entries to the last (the log's lines live in its session file; "
         "the pane holds the lines in view) or from the warm point of the long run (after 1,000 "
         "steps) to the end.\n";
    s << "- Home: the key press in the log until the first entry is painted. Find: a text of the "
         "10th entry, looked for from the end round to the start (the pane's Find Next), and "
         "backward from the last line, which reads the whole log. Save As: the whole log to a "
         "file, its lines counted afterwards. Each also at 10^3 entries as the baseline.\n";
    // Every part reads 0 when the "seconds" section lacks it.
    s << "- Bench time: " << Fixed(seconds.value("total").toDouble(), 0) << " s (frames "
      << Fixed(seconds.value("frames").toDouble(), 0) << " s, pace "
      << Fixed(seconds.value("pace").toDouble(), 0) << " s, silent sign and XOR test "
      << Fixed(seconds.value("link").toDouble(), 0) << " s, kalvor-cli "
      << Fixed(seconds.value("cli").toDouble(), 0) << " s, long run "
      << Fixed(seconds.value("longrun").toDouble(), 0) << " s, log "
      << Fixed(seconds.value("log-ours").toDouble(), 0) << " s + naive "
      << Fixed(seconds.value("log-naive").toDouble(), 0) << " s, many signs "
      << Fixed(seconds.value("lines").toDouble(), 0) << " s), build not included.\n";
    return text;
}

// Writes results.md and results.json into dir, creating it and any parent directories when
// missing. Both files are opened, and truncated, before either is written. The result is true only
// when both writes wrote every byte.
bool WriteResults(const QDir& dir, const QString& table, const QJsonObject& results) {
    if (!dir.exists() && !QDir().mkpath(dir.path()))
        return false;
    QFile md(dir.filePath(QStringLiteral("results.md")));
    QFile json(dir.filePath(QStringLiteral("results.json")));
    if (!md.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !json.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray mdBytes = table.toUtf8();
    const QByteArray jsonBytes = QJsonDocument(results).toJson(QJsonDocument::Indented);
    return md.write(mdBytes) == mdBytes.size() && json.write(jsonBytes) == jsonBytes.size();
}

} // namespace kalvor::bench
