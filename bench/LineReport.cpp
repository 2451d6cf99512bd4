// SPDX-License-Identifier: GPL-3.0-or-later

// The many-signs part of the report: its tables and its goals.
#include "LineBench.h"

#include <QJsonArray>
#include <QTextStream>

namespace kalvor::bench {

namespace {

// Limit on how much the most signs' wall time may exceed the fewest signs'. LineGoals passes when
// wallN <= 2.0 x wall1, so with 1 sign at 0.80 s the 50 signs must finish within 1.60 s.
constexpr double kMaxWallRatio = 2.0;     // the most signs against one sign, each its own link
// Used twice in LineGoals: the most UDP signs against the fewest, and every bus address in turn
// against one address alone, both on CPU per frame beyond start-up. With 100 us for one sign, 120
// us passes and 121 us fails.
constexpr double kMaxCpuFrameRatio = 1.2; // CPU time per frame, against one sign
// The comparison is strict. Peak RSS of the twice row minus the once row must stay below 4.0 MiB,
// so a growth of exactly 4.0 MiB fails.
constexpr double kFlatMarginMiB = 4.0;    // twice the frames: peak RSS grows by less
// Checked for the running and certify stretches of each window entry. The certify_shared stretch
// is shown in the table but never judged.
constexpr double kMaxRepaintP99Ms = 50.0; // the main window while the line test runs

QString Fixed(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}
// Peak RSS arrives in KiB, so 51200 KiB becomes 50.0 MiB.
double MiB(double kib) {
    return kib / 1024.0;
}
// Returns 0 instead of dividing by zero or by a negative number, so a missing baseline prints
// 0.00. The goals still test the baseline for > 0 themselves, because a ratio of 0 would otherwise
// pass.
double Ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

// The rows of UDP signs: the one with the fewest signs is the baseline, the one with the most
// is judged.
QJsonObject UdpRow(const QJsonObject& cli, bool most) {
    // Starts empty, so the first row is always taken. If the udp array is absent or empty, the
    // result stays empty and every figure read from it comes out as 0.
    QJsonObject found;
    for (const auto& v : cli.value("udp").toArray()) {
        const QJsonObject row = v.toObject();
        const int n = row.value("signs").toInt();
        // The comparisons are strict, so on equal sign counts the earlier row is kept. When there
        // is only one UDP size, the fewest and the most are the same row.
        if (found.isEmpty() ||
            (most ? n > found.value("signs").toInt() : n < found.value("signs").toInt()))
            found = row;
    }
    return found;
}

// Writes one Markdown row whose three "x 1 sign" columns divide this row's wall time, CPU per
// frame and CPU beyond start-up by the same figures of `base`. A row passed as its own base reads
// 1.00, or 0.00 when its figures are zero. Missing keys print as 0.
void CliRow(QTextStream& s, const QString& link, const QJsonObject& row, const QJsonObject& base) {
    const double wall = row.value("wall_s").toDouble();
    const double cpu = row.value("cpu_us_per_frame").toDouble();
    const double beyond = row.value("cpu_beyond_us_per_frame").toDouble();
    // Frames are stored as a double and printed with no decimals.
    s << "| " << row.value("signs").toInt() << " | " << link << " | " << Fixed(wall, 2) << " s | "
      << Fixed(Ratio(wall, base.value("wall_s").toDouble()), 2) << " | "
      << Fixed(row.value("cpu_s").toDouble() * 1000, 1) << " ms | " << Fixed(cpu, 1) << " us | "
      << Fixed(Ratio(cpu, base.value("cpu_us_per_frame").toDouble()), 2) << " | "
      << Fixed(beyond, 1) << " us | "
      << Fixed(Ratio(beyond, base.value("cpu_beyond_us_per_frame").toDouble()), 2) << " | "
      << Fixed(MiB(row.value("max_rss_kib").toDouble()), 1) << " MiB | "
      << QString::number(row.value("frames").toDouble(), 'f', 0) << " | "
      << row.value("passed").toInt() << " |\n";
}

void WindowRows(QTextStream& s, const QJsonObject& w) {
    // An entry that carries an error produces one bold line instead of any rows for that platform.
    if (w.contains("error")) {
        s << "**The window's line test benchmark failed: " << w.value("error").toString()
          << "**\n\n";
        return;
    }
    const int signs = w.value("signs").toInt();
    // Each stretch pairs its key in the window entry with its label and its outcome column. The
    // outcome is a count of ACKs for the loop and "passed of signs" for the two certifications.
    const struct {
        const char* key;
        QString what;
        QString outcome;
    } stretches[] = {
        {"idle", QStringLiteral("open, idle (baseline)"), QStringLiteral("-")},
        {"running",
         QStringLiteral("%1 UDP signs, loop, Delay %2 ms")
             .arg(signs)
             .arg(w.value("line_delay_ms").toInt()),
         QString::number(w.value("acknowledged").toDouble(), 'f', 0) + QStringLiteral(" ACKs")},
        {"certify", QStringLiteral("%1 UDP signs, certify").arg(signs),
         QStringLiteral("%1 of %2 signs passed")
             .arg(w.value("certify").toObject().value("passed").toInt())
             .arg(signs)},
        {"certify_shared",
         QStringLiteral("%1 UDP signs, certify, simulators at the window's priority (no goal)")
             .arg(signs),
         QStringLiteral("%1 of %2 signs passed")
             .arg(w.value("certify_shared").toObject().value("passed").toInt())
             .arg(signs)},
    };
    for (const auto& stretch : stretches) {
        // A stretch whose object is empty is left out. certify_shared stays empty when the
        // simulators' priority could not be raised back.
        if (w.value(QLatin1String(stretch.key)).toObject().isEmpty())
            continue;
        const QJsonObject figures = w.value(QLatin1String(stretch.key)).toObject();
        const QJsonObject r = figures.value("repaint_ms").toObject();
        // The CPU column is the process's CPU seconds over the stretch's wall seconds, times 100:
        // 4 s of CPU over an 8 s stretch prints 50 %. It can exceed 100 % when several threads of
        // the process run at once.
        s << "| " << w.value("platform").toString() << " | " << stretch.what << " | "
          << figures.value("repaints").toInt() << " | " << Fixed(r.value("p50").toDouble(), 2)
          << " ms | " << Fixed(r.value("p99").toDouble(), 2) << " ms | "
          << Fixed(r.value("max").toDouble(), 1) << " ms | "
          << Fixed(figures.value("seconds").toDouble(), 1) << " s | "
          << Fixed(Ratio(figures.value("cpu_s").toDouble(), figures.value("seconds").toDouble()) *
                       100,
                   0)
          << " % | " << stretch.outcome << " |\n";
    }
}

} // namespace

// Builds the whole many-signs section as one string: the CLI table with its start-up and memory
// paragraphs, then the window table, then the explanation of method. Each table reads its figures
// from `lines`.
QString RenderLineTables(const QJsonObject& lines) {
    QString text;
    QTextStream s(&text);
    const QJsonObject cli = lines.value("cli").toObject();
    s << "\n### Many signs: kalvor-cli on a line of simulated signs\n\n";
    s << "Run on " << lines.value("date").toString() << ".\n\n";
    // An error is reported but the tables are still written, showing zeros wherever figures are
    // missing.
    if (cli.contains("error"))
        s << "**kalvor-cli line benchmarks failed: " << cli.value("error").toString() << "**\n\n";
    s << "Command: `" << cli.value("command").toString() << "`.\n\n";
    s << "| Signs | Link | Wall time | x 1 sign | CPU time | CPU per frame | x 1 sign | beyond "
         "start-up | x 1 sign | Peak RSS | Frames | Signs passed |\n"
         "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    // The UDP row with the fewest signs is the base, so every UDP row's ratios, its own included,
    // are measured against it.
    const QJsonObject base = UdpRow(cli, false);
    for (const auto& v : cli.value("udp").toArray())
        CliRow(s, QStringLiteral("UDP, a port each"), v.toObject(), base);
    const QJsonObject bus = cli.value("bus").toObject();
    const QJsonObject busOne = bus.value("one").toObject();
    // The lone address is its own base, and every address in turn is compared with it. This
    // mirrors the bus goal in LineGoals.
    CliRow(s, QStringLiteral("PTY bus, address 48 alone"), busOne, busOne);
    CliRow(s, QStringLiteral("PTY bus, every address in turn"), bus.value("all").toObject(),
           busOne);

    // The start-up figures are those LineGoals subtracts in its "beyond start-up" columns. They
    // are printed here so the subtraction can be checked by hand.
    const QJsonObject startUp = cli.value("start_up").toObject();
    const QJsonObject busStartUp = bus.value("start_up").toObject();
    s << "\nStart-up (`" << cli.value("start_up_command").toString()
      << "`, one sign): over UDP CPU " << Fixed(startUp.value("cpu_s").toDouble() * 1000, 1)
      << " ms (median of the rounds), wall " << Fixed(startUp.value("wall_s").toDouble(), 3)
      << " s, peak RSS " << Fixed(MiB(startUp.value("max_rss_kib").toDouble()), 1)
      << " MiB; on the pty CPU " << Fixed(busStartUp.value("cpu_s").toDouble() * 1000, 1)
      << " ms, wall " << Fixed(busStartUp.value("wall_s").toDouble(), 3) << " s.\n";

    const QJsonObject flat = cli.value("flat").toObject();
    const QJsonObject once = flat.value("once").toObject();
    const QJsonObject twice = flat.value("twice").toObject();
    // Only peak RSS is compared here. The frame counts show that the twice row really sent more
    // frames.
    s << "\nMemory in frames: " << once.value("signs").toInt() << " UDP signs, each run once ("
      << Fixed(once.value("frames").toDouble(), 0) << " frames): peak RSS "
      << Fixed(MiB(once.value("max_rss_kib").toDouble()), 1)
      << " MiB; each run twice in turn on its line (" << Fixed(twice.value("frames").toDouble(), 0)
      << " frames, the same lines at once): "
      << Fixed(MiB(twice.value("max_rss_kib").toDouble()), 1) << " MiB.\n";

    // The repaint period in the heading is taken from the first window entry only.
    s << "\n### The main window while its line test runs (a repaint asked for every "
      << lines.value("window").toArray().first().toObject().value("period_ms").toInt()
      << " ms)\n\n";
    s << "| Platform | Line test window | Repaints | p50 | p99 | max | Stretch | CPU of the "
         "process | Outcome |\n|---|---|---:|---:|---:|---:|---:|---:|---|\n";
    for (const auto& v : lines.value("window").toArray())
        WindowRows(s, v.toObject());

    // The round count comes from the cli object, as it was recorded by the run, not from the
    // options.
    s << "\nThe real kalvor-cli process, one per row, against kalvor-display-sim: over UDP a "
         "simulator per sign, each on its port of 127.0.0.1 (every simulator started before "
         "anything is timed); the bus is one simulator playing "
      << bus.value("all").toObject().value("signs").toInt()
      << " signs (`--bus 48,49,...`) on its pseudo-terminal, at 19200 Bd, the signs in turn. "
         "Wall time runs from the process's start to its end; CPU time is the process's user "
         "and system time as the kernel accounts for it (wait4), over the frames it sent (the "
         "exchanges of every check in its JSON Lines); beyond start-up takes off the CPU time "
         "and the frame of the start-up run (the same command cut to its first frame), so that "
         "the process's start is not spread thinner over more frames; the goal is judged on "
         "it. Peak RSS is the process's maxrss. The start-up run and the UDP sizes run in "
         "turns, "
      << cli.value("rounds").toInt()
      << " rounds each, and so do the start-up and the address alone on the pty (every "
         "address in turn runs once): wall time and CPU figures are the median round, peak RSS "
         "the largest. Memory in frames runs the same signs twice in a row on each line (two "
         "rows per port in the targets file): twice the frames with the same lines at once, "
         "against once. The main window (`CKalvorDlg`) and the line test window "
         "(`CLineTestDlg`, as the Signs dialog opens it) are the program's own; a precise "
         "timer asks the main window for a repaint, and each repaint is timed from when it "
         "was due (a tick the busy thread fired late counts its lateness) to the end of the "
         "window's update request, after its paint; the baseline is the same with the line "
         "test window open and idle. The line test loops on every sign for its Seconds (no "
         "frame limit), then certifies every sign with the window's own battery (its "
         "defaults: every check, one-second waits). The simulators of the window's rows run "
         "at the lowest CPU priority (nice 19), as the signs of a real line are devices of "
         "their own: they take the CPU the window and its line leave. The last row certifies "
         "again with the simulators on a par with the window, 50 processes sharing the "
         "machine's cores with it; `slowest_events` in results.json gives the longest events "
         "of the window's thread in each stretch, with the CPU time each took.\n";
    return text;
}

// Produces four CLI goals (UDP wall time, UDP CPU per frame, bus CPU per frame, flat memory), then
// two for each window entry. Each goal gets a description, the measured figures as text and a pass
// flag.
std::vector<Goal> LineGoals(const QJsonObject& lines) {
    std::vector<Goal> goals;
    const QJsonObject cli = lines.value("cli").toObject();
    const QJsonObject one = UdpRow(cli, false);
    const QJsonObject most = UdpRow(cli, true);
    const int n = most.value("signs").toInt();
    const double wall1 = one.value("wall_s").toDouble();
    const double wallN = most.value("wall_s").toDouble();
    // A "problem" key on either row fails the goal, even though its figures are still printed.
    const bool allRan = !most.contains("problem") && !one.contains("problem");
    // Example: 0.80 s for one sign and 1.50 s for 50 signs gives "1.50 s / 0.80 s = 1.88", which
    // passes. The wall1 > 0 test keeps an all-empty pair from passing as 0 <= 0.
    goals.push_back({QStringLiteral("%1 signs over UDP (a port each): wall time <= %2 x %3 "
                                    "sign's")
                         .arg(n)
                         .arg(kMaxWallRatio)
                         .arg(one.value("signs").toInt()),
                     QStringLiteral("%1 s / %2 s = %3")
                         .arg(Fixed(wallN, 2), Fixed(wall1, 2), Fixed(Ratio(wallN, wall1), 2)),
                     allRan && wall1 > 0 && wallN <= kMaxWallRatio * wall1});
    const double cpu1 = one.value("cpu_beyond_us_per_frame").toDouble();
    const double cpuN = most.value("cpu_beyond_us_per_frame").toDouble();
    const double raw1 = one.value("cpu_us_per_frame").toDouble();
    const double rawN = most.value("cpu_us_per_frame").toDouble();
    // Only the beyond-start-up figures decide this goal. The raw per-frame figures, start-up
    // included, are shown beside them for reference only.
    goals.push_back({QStringLiteral("%1 signs over UDP: CPU per frame (beyond start-up) <= %2 x "
                                    "%3 sign's")
                         .arg(n)
                         .arg(kMaxCpuFrameRatio)
                         .arg(one.value("signs").toInt()),
                     QStringLiteral("%1 us / %2 us = %3 (with start-up: %4 us / %5 us = %6)")
                         .arg(Fixed(cpuN, 1), Fixed(cpu1, 1), Fixed(Ratio(cpuN, cpu1), 2),
                              Fixed(rawN, 1), Fixed(raw1, 1), Fixed(Ratio(rawN, raw1), 2)),
                     allRan && cpu1 > 0 && cpuN <= kMaxCpuFrameRatio * cpu1});
    const QJsonObject bus = cli.value("bus").toObject();
    const QJsonObject busOne = bus.value("one").toObject();
    const QJsonObject busAll = bus.value("all").toObject();
    const double busCpu1 = busOne.value("cpu_beyond_us_per_frame").toDouble();
    const double busCpuN = busAll.value("cpu_beyond_us_per_frame").toDouble();
    // The same CPU rule applied to the bus, with the lone address as the base. Wall time is shown
    // but not judged.
    goals.push_back(
        {QStringLiteral("%1 addresses of one PTY bus in turn: CPU per frame (beyond "
                        "start-up) <= %2 x one address alone")
             .arg(busAll.value("signs").toInt())
             .arg(kMaxCpuFrameRatio),
         QStringLiteral("%1 us / %2 us = %3 (wall %4 s)")
             .arg(Fixed(busCpuN, 1), Fixed(busCpu1, 1), Fixed(Ratio(busCpuN, busCpu1), 2),
                  Fixed(busAll.value("wall_s").toDouble(), 1)),
         !busAll.contains("problem") && !busOne.contains("problem") && busCpu1 > 0 &&
             busCpuN <= kMaxCpuFrameRatio * busCpu1});
    const QJsonObject flat = cli.value("flat").toObject();
    const QJsonObject once = flat.value("once").toObject();
    const QJsonObject twice = flat.value("twice").toObject();
    const double rssOnce = MiB(once.value("max_rss_kib").toDouble());
    const double rssTwice = MiB(twice.value("max_rss_kib").toDouble());
    // rssOnce > 0 fails the goal when the once row is missing, instead of letting a zero baseline
    // pass.
    goals.push_back({QStringLiteral("Peak RSS flat in frames: %1 signs run twice in turn "
                                    "grows < %2 MiB over once")
                         .arg(once.value("signs").toInt())
                         .arg(kFlatMarginMiB),
                     QStringLiteral("%1 MiB (%2 frames) / %3 MiB (%4 frames)")
                         .arg(Fixed(rssTwice, 1), Fixed(twice.value("frames").toDouble(), 0),
                              Fixed(rssOnce, 1), Fixed(once.value("frames").toDouble(), 0)),
                     rssOnce > 0 && !twice.contains("problem") && !once.contains("problem") &&
                         rssTwice - rssOnce < kFlatMarginMiB});
    for (const auto& v : lines.value("window").toArray()) {
        const QJsonObject w = v.toObject();
        // A missing stretch or percentile reads as -1, which the busy >= 0 test below turns into a
        // failed goal.
        const auto p99 = [&w](const char* key) {
            return w.value(QLatin1String(key))
                .toObject()
                .value("repaint_ms")
                .toObject()
                .value("p99")
                .toDouble(-1);
        };
        const double idle = p99("idle");
        // Only the loop and the first certification are judged, and each produces its own goal.
        for (const char* key : {"running", "certify"}) {
            // Switches the wording and the outcome text. For certify it also requires the "ended"
            // flag, so a certification still running at its time limit fails even when its p99 is
            // low.
            const bool certifying = QLatin1String(key) == QLatin1String("certify");
            const double busy = p99(key);
            goals.push_back(
                {QStringLiteral("Main window, %1: repaint p99 <= %2 ms while the line test %3 "
                                "%4 signs")
                     .arg(w.value("platform").toString())
                     .arg(kMaxRepaintP99Ms)
                     .arg(certifying ? QStringLiteral("certifies") : QStringLiteral("loops on"))
                     .arg(w.value("signs").toInt()),
                 QStringLiteral("p99 %1 ms (idle line test window: %2 ms); %3")
                     .arg(Fixed(busy, 2), Fixed(idle, 2),
                          certifying
                              ? QStringLiteral("%1 signs passed")
                                    .arg(w.value("certify").toObject().value("passed").toInt())
                              : QString::number(w.value("acknowledged").toDouble(), 'f', 0) +
                                    QStringLiteral(" ACKs")),
                 !w.contains("error") && busy >= 0 && busy <= kMaxRepaintP99Ms &&
                     w.value(QLatin1String(key)).toObject().value("repaints").toInt() > 0 &&
                     (!certifying || w.value("certify").toObject().value("ended").toBool())});
        }
    }
    return goals;
}

} // namespace kalvor::bench
