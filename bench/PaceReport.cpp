// SPDX-License-Identifier: GPL-3.0-or-later

#include "PaceReport.h"

#include <QJsonArray>
#include <QTextStream>

namespace kalvor::bench {

namespace {

// What the figures must show: the loop test through the window at Delay 10 ms keeps the pace
// that the machine gives an idle timer in the same run.
constexpr double kMinPaceRatio = 0.99;
// A window row's interval p99 may be at most 1.5 times the idle timer's p99 in the same run; the
// goal also asks for a ratio above 0.
constexpr double kMaxIntervalP99Ratio = 1.5;
constexpr double kMaxWindowStepP50Ms = 0.5; // UDP and pty
// TCP rows get twice the UDP and pty limit on a window step's p50 cost.
constexpr double kMaxWindowTcpStepP50Ms = 1.0;
// The headless form: start of a step to its last log entry.
constexpr double kMaxHeadlessUdpStepP50Ms = 0.3;
// Headless limits are checked with a strict less-than, the window ones with less-or-equal.
constexpr double kMaxHeadlessTcpStepP50Ms = 0.5;

// Built once on first call; its order sets the order of the headless pace goals.
const QStringList& Links() {
    static const QStringList links{QStringLiteral("udp"), QStringLiteral("tcp"),
                                   QStringLiteral("pty")};
    return links;
}

// Fixed-point with the given decimals: Fixed(1.23456, 3) gives "1.235".
QString Fixed(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

// Two decimals unless asked, with the unit appended: Ms(0.4567, 3) gives "0.457 ms".
QString Ms(double v, int decimals = 2) {
    return Fixed(v, decimals) + QStringLiteral(" ms");
}

// Reads key as a number or, with sub, the number under sub in key's object; a missing key or sub
// reads as 0, so an absent row shows 0 rather than stopping the report.
double Num(const QJsonObject& o, const char* key, const char* sub = nullptr) {
    const QJsonValue v = o.value(QLatin1String(key));
    return sub ? v.toObject().value(QLatin1String(sub)).toDouble() : v.toDouble();
}

// Reads row.parts[part][stat], the mean unless asked otherwise; any missing level reads as 0.
double Part(const QJsonObject& row, const char* part, const char* stat = "mean") {
    return row.value("parts")
        .toObject()
        .value(QLatin1String(part))
        .toObject()
        .value(QLatin1String(stat))
        .toDouble();
}

// Any row that is neither idle nor headless is named as a window; only the xcb platform is named
// by the run's display, and every other platform shows as offscreen.
QString RowName(const QJsonObject& pace, const QJsonObject& row) {
    const QString kind = row.value("kind").toString();
    if (kind == QLatin1String("idle"))
        return QStringLiteral("Idle timer");
    if (kind == QLatin1String("headless"))
        return QStringLiteral("Headless form");
    if (row.value("platform").toString() == QLatin1String("xcb"))
        return QStringLiteral("Window, %1").arg(pace.value("display").toString());
    return QStringLiteral("Window, offscreen");
}

// Keeps the rows of one kind in the order the suite listed them.
std::vector<QJsonObject> Rows(const QJsonObject& pace, const QString& kind) {
    std::vector<QJsonObject> rows;
    for (const auto& v : pace.value("rows").toArray())
        if (v.toObject().value("kind").toString() == kind)
            rows.push_back(v.toObject());
    return rows;
}

} // namespace

// Returns the first row matching all four fields, or an empty object, on which Num gives 0. An
// empty platform or link is no wildcard: it matches only rows where that field is empty or absent,
// which is how callers pick idle and headless rows.
QJsonObject PaceRow(const QJsonObject& pace, const QString& kind, const QString& platform,
                    const QString& link, int delayMs) {
    for (const auto& v : pace.value("rows").toArray()) {
        const QJsonObject row = v.toObject();
        if (row.value("kind").toString() == kind && row.value("platform").toString() == platform &&
            row.value("link").toString() == link && row.value("delay_ms").toInt() == delayMs)
            return row;
    }
    return {};
}

// Writes three Markdown tables of 16 columns each: every row, then the window rows' step parts,
// then their thread time between steps beside the idle timer's figures.
QString RenderPaceTables(const QJsonObject& pace) {
    QString text;
    QTextStream s(&text);
    // A failed suite gives only the bold error line and no tables.
    if (pace.contains("error")) {
        s << "**Pace benchmarks failed: " << pace.value("error").toString() << "**\n\n";
        return text;
    }
    const double perRow = pace.value("seconds_per_row").toDouble();
    const int turns = pace.value("turns").toInt();
    s << "### Pace of the loop test, beside an idle timer in the same run (" << perRow
      << " s per row, in " << turns << " turns)\n\n";
    s << "| Row | Link | Delay | Steps/s | Idle timer | Ratio | Interval p50 | p99 | Idle p99 | "
         "p99 ratio | max | Step cost p50 | p99 | Lost ticks | Steps | ACKs |\n";
    s << "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    // Every row of every kind goes in the first table, in the suite's order.
    for (const auto& v : pace.value("rows").toArray()) {
        const QJsonObject row = v.toObject();
        // Idle rows have no baseline, step cost or ACKs, so those cells show a dash.
        const bool idle = row.value("kind").toString() == QLatin1String("idle");
        const QJsonObject iv = row.value("interval_ms").toObject();
        const QJsonObject cost = row.value("step_cost_ms").toObject();
        s << "| " << RowName(pace, row) << " | "
          << (idle ? QStringLiteral("-") : row.value("link").toString().toUpper()) << " | "
          << row.value("delay_ms").toInt() << " ms | " << Fixed(Num(row, "steps_per_second"), 2)
          << " | " << (idle ? QStringLiteral("-") : Fixed(Num(row, "baseline_steps_per_second"), 2))
          << " | " << (idle ? QStringLiteral("-") : Fixed(Num(row, "pace_ratio"), 3)) << " | "
          << Ms(Num(iv, "p50"), 2) << " | " << Ms(Num(iv, "p99"), 2) << " | "
          << (idle ? QStringLiteral("-") : Ms(Num(row, "baseline_interval_p99_ms"), 2)) << " | "
          << (idle ? QStringLiteral("-") : Fixed(Num(row, "p99_ratio"), 2)) << " | "
          << Ms(Num(iv, "max"), 1) << " | "
          << (idle ? QStringLiteral("-") : Ms(Num(cost, "p50"), 3)) << " | "
          << (idle ? QStringLiteral("-") : Ms(Num(cost, "p99"), 3)) << " | "
          << Num(row, "lost", "ticks") << " | " << row.value("steps").toInt() << " | "
          << (idle ? QStringLiteral("-") : QString::number(Num(row, "acknowledged"))) << " |\n";
        // The note row is padded with empty cells so it keeps the table's 16 columns.
        if (row.value("failed_turns").toInt() > 0)
            s << "| (" << row.value("failed_turns").toInt() << " turns of the row above failed) "
              << "| | | | | | | | | | | | | | | |\n";
    }

    // Only window rows have parts, counts and lost-tick figures, so only they fill the next two
    // tables.
    const std::vector<QJsonObject> windows = Rows(pace, QStringLiteral("window"));
    s << "\n### Where a window step's time goes (mean per step)\n\n";
    s << "| Row | Link | Form read | Frame build | Write-back | Log appends | Open / connect "
         "| Write | Answer | of it, paint | Icon | Close | Counters | Rest | Whole step: mean "
         "| p50 |\n";
    s << "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const QJsonObject& row : windows) {
        s << "| " << RowName(pace, row) << " | " << row.value("link").toString().toUpper();
        // Twelve parts in the order of the header's columns, which with Row, Link and the two
        // whole-step cells make 16; "other" fills the Rest column.
        for (const char* part :
             {"form_read", "frame_build", "form_write", "log_appends", "open", "write", "answer",
              "in_waits_paint", "icon", "close", "counters", "other"})
            s << " | " << Ms(Part(row, part), 3);
        s << " | " << Ms(Num(row, "step_cost_ms", "mean"), 3) << " | "
          << Ms(Num(row, "step_cost_ms", "p50"), 3) << " |\n";
    }

    s << "\n### The window's thread between steps, and where the lost ticks went\n\n";
    s << "| Row | Link | Paints in steps / between | Paint p50 / p99 | Log append p50 / p99 "
         "| Between steps (mean): paint | other events | Lost ticks (idle timer) | Intervals "
         "that lost ticks: in the step | of it, paint | paint after it | other events | "
         "thread idle or off the CPU | Involuntary switches / s | Entries written / in the "
         "pane | Log paints / not at the last entry |\n";
    s << "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const QJsonObject& row : windows) {
        const QJsonObject counts = row.value("counts").toObject();
        const QJsonObject lost = row.value("lost").toObject();
        // The idle row at the same Delay, found with empty platform and link, supplies the
        // bracketed figures.
        const QJsonObject idle =
            PaceRow(pace, QStringLiteral("idle"), {}, {}, row.value("delay_ms").toInt());
        // Switches per second, 0 when the row has no seconds: 3000 switches over 2 s show as 1500.
        // The other-events column adds the layout and other parts between steps.
        const double seconds = Num(row, "seconds");
        s << "| " << RowName(pace, row) << " | " << row.value("link").toString().toUpper() << " | "
          << Num(counts, "paints_in_steps") << " / " << Num(counts, "paints_between") << " | "
          << Ms(Num(row, "paint_ms", "p50"), 3) << " / " << Ms(Num(row, "paint_ms", "p99"), 2)
          << " | " << Ms(Num(row, "log_append_ms", "p50"), 3) << " / "
          << Ms(Num(row, "log_append_ms", "p99"), 2) << " | " << Ms(Part(row, "between_paint"), 3)
          << " | " << Ms(Part(row, "between_layout") + Part(row, "between_other"), 3) << " | "
          << Num(lost, "ticks") << " (" << Num(idle, "lost", "ticks") << ") | "
          << Ms(Num(lost, "step_ms"), 1) << " | " << Ms(Num(lost, "step_paint_ms"), 1) << " | "
          << Ms(Num(lost, "paint_between_ms"), 1) << " | " << Ms(Num(lost, "other_between_ms"), 1)
          << " | " << Ms(Num(lost, "idle_or_preempted_ms"), 1) << " | "
          << Fixed(seconds > 0 ? Num(row, "involuntary_switches") / seconds : 0, 0) << " ("
          << Fixed(Num(idle, "seconds") > 0
                       ? Num(idle, "involuntary_switches") / Num(idle, "seconds")
                       : 0,
                   0)
          << ") | " << Num(counts, "entries_written") << " / " << Num(counts, "entries_in_pane")
          << " | " << Num(counts, "log_paints") << " / " << Num(counts, "log_paints_not_at_end")
          << " |\n";
    }
    s << "\nIn brackets: the idle timer's figure over the same time.\n";
    return text;
}

// For each window row at Delay 10 ms, four goals: pace, interval p99, step cost p50, and the log's
// entries and paints. Then the headless pace on each of the three links, and the headless step
// cost on UDP and TCP only. Each goal holds its text, the figures and whether it passed.
std::vector<Goal> PaceGoals(const QJsonObject& pace) {
    std::vector<Goal> goals;
    for (const QJsonObject& row : Rows(pace, QStringLiteral("window"))) {
        if (row.value("delay_ms").toInt() != 10)
            continue;
        const QString name =
            RowName(pace, row) + QStringLiteral(", ") + row.value("link").toString().toUpper();
        // A ratio of 99.5 over 100.0 steps/s, 0.995, passes; a missing row reads as 0 and fails.
        const double ratio = Num(row, "pace_ratio");
        goals.push_back(
            {QStringLiteral("%1: pace >= %2 x the idle timer's").arg(name).arg(kMinPaceRatio),
             QStringLiteral("%1 / %2 steps/s = %3")
                 .arg(Fixed(Num(row, "steps_per_second"), 2),
                      Fixed(Num(row, "baseline_steps_per_second"), 2), Fixed(ratio, 3)),
             ratio >= kMinPaceRatio});
        // The check asks for a ratio above 0 so that a missing figure, read as 0, fails instead of
        // passing.
        const double p99Ratio = Num(row, "p99_ratio");
        goals.push_back({QStringLiteral("%1: interval p99 <= %2 x the idle timer's")
                             .arg(name)
                             .arg(kMaxIntervalP99Ratio),
                         QStringLiteral("%1 / %2 = %3")
                             .arg(Ms(Num(row, "interval_ms", "p99")),
                                  Ms(Num(row, "baseline_interval_p99_ms")), Fixed(p99Ratio, 2)),
                         p99Ratio > 0 && p99Ratio <= kMaxIntervalP99Ratio});
        const bool tcp = row.value("link").toString() == QLatin1String("tcp");
        const double limit = tcp ? kMaxWindowTcpStepP50Ms : kMaxWindowStepP50Ms;
        // Requiring steps keeps a row that ran no step from passing on its p50 read as 0.
        const double p50 = Num(row, "step_cost_ms", "p50");
        goals.push_back({QStringLiteral("%1: step cost p50 <= %2 ms").arg(name).arg(limit),
                         Ms(p50, 3), row.value("steps").toInt() > 0 && p50 <= limit});
        const QJsonObject counts = row.value("counts").toObject();
        const double written = Num(counts, "entries_written");
        const double shown = Num(counts, "entries_in_pane");
        // Passes only if something was written, the pane holds exactly as many entries, and no
        // paint of the log fell off the last entry.
        const double offEnd = Num(counts, "log_paints_not_at_end");
        goals.push_back(
            {QStringLiteral("%1: every entry in the pane, every paint at the last entry").arg(name),
             QStringLiteral("%1 written, %2 in the pane; %3 of %4 paints not at the end")
                 .arg(written)
                 .arg(shown)
                 .arg(offEnd)
                 .arg(Num(counts, "log_paints")),
             written > 0 && written == shown && offEnd == 0});
    }
    // A link with no headless row at Delay 10 gives a ratio of 0 and fails its goal.
    for (const QString& link : Links()) {
        const QJsonObject row = PaceRow(pace, QStringLiteral("headless"), {}, link, 10);
        const double ratio = Num(row, "pace_ratio");
        goals.push_back({QStringLiteral("Headless form, %1: pace >= %2 x the idle timer's")
                             .arg(link.toUpper())
                             .arg(kMinPaceRatio),
                         QStringLiteral("%1 / %2 steps/s = %3")
                             .arg(Fixed(Num(row, "steps_per_second"), 2),
                                  Fixed(Num(row, "baseline_steps_per_second"), 2), Fixed(ratio, 3)),
                         ratio >= kMinPaceRatio});
    }
    // pty gets no headless step-cost goal; each pair gives the link and its limit.
    for (const auto& [link, limit] : {std::pair{QStringLiteral("udp"), kMaxHeadlessUdpStepP50Ms},
                                      std::pair{QStringLiteral("tcp"), kMaxHeadlessTcpStepP50Ms}}) {
        const QJsonObject row = PaceRow(pace, QStringLiteral("headless"), {}, link, 10);
        const double p50 = Num(row, "step_cost_ms", "p50");
        goals.push_back({QStringLiteral("Headless form, %1: step cost p50 < %2 ms")
                             .arg(link.toUpper())
                             .arg(limit),
                         Ms(p50, 3), row.value("steps").toInt() > 0 && p50 < limit});
    }
    return goals;
}

} // namespace kalvor::bench
