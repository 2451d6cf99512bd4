// SPDX-License-Identifier: GPL-3.0-or-later

#include "CertifyReport.h"

#include "Certifier.h"
#include "DialogTemplate.h"
#include "JUnitWriter.h"
#include "JsonLines.h"
#include "LineReport.h"
#include "ReportFile.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace kalvor::certify {

namespace {

// Column widths used by Padded for the plain table; a check name of 34 characters or more is not
// cut, so it runs into the evidence column and pushes it right.
constexpr int kNameColumn = 34;
constexpr int kVerdictColumn = 8;
// Histogram: at most this many bars, in a drawing of this size (CSS pixels).
constexpr int kMaxBins = 24;
// The plot area is what the margins leave: 640 - 48 - 16 = 576 wide and 240 - 16 - 40 = 184 tall.
// The left margin holds the count labels and the bottom margin holds the time labels and the axis
// caption.
constexpr int kSvgWidth = 640;
constexpr int kSvgHeight = 240;
constexpr int kPlotLeft = 48;
constexpr int kPlotRight = 16;
constexpr int kPlotTop = 16;
constexpr int kPlotBottom = 40;

// Converts a std::string to a QString, read as UTF-8, for the JSON, JUnit and HTML writers.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Pads with spaces up to width and never truncates: Padded("PASS", 8) gives "PASS" plus four
// spaces, while a text already 8 or longer comes back unchanged.
std::string Padded(std::string text, int width) {
    if (int(text.size()) < width)
        text.append(std::size_t(width - int(text.size())), ' ');
    return text;
}

// Builds the tool's version from the bytes and size of the IDS_VERSION resource, read as UTF-8.
// The JSON summary, the JUnit properties and the HTML meta table and footer all use it.
QString VersionText() {
    return QString::fromUtf8(res::LoadString(res::IDS_VERSION).data(),
                             qsizetype(res::LoadString(res::IDS_VERSION).size()));
}

// One readable line per exchange, shared by the JUnit failure detail, the JUnit system-out and the
// HTML exchange list. Each write is hex text, and several writes are joined by " | ". With no
// writes the line says "sent nothing". The answer kind is added only when it is non-empty and
// differs from the answer text, and the grace wait only when it is above zero.
QString ExchangeLine(const Exchange& e) {
    QStringList sent;
    for (const std::vector<Byte>& write : e.sent)
        sent << Q(HexBytes(write));
    QString line = Q(e.label) + QStringLiteral(": sent ") +
                   (sent.isEmpty() ? QStringLiteral("nothing") : sent.join(QStringLiteral(" | ")));
    line += QStringLiteral("; answer ") + Q(e.answer);
    if (!e.answerKind.empty() && e.answerKind != e.answer)
        line += QStringLiteral(" (") + Q(e.answerKind) + u')';
    if (e.answerTime)
        line += QStringLiteral(" in ") + Q(DurationText(*e.answerTime));
    if (e.graceWait.count() > 0)
        line += QStringLiteral(", after waiting ") + Q(DurationText(e.graceWait)) +
                QStringLiteral(" for a late answer");
    if (!e.note.empty())
        line += QStringLiteral(" (") + Q(e.note) + u')';
    return line;
}

// A link that failed to open overrides every count. Otherwise, with 10 checks of which 7 pass, 1
// fails, 1 is info and 1 is skipped, the text is "1 of 10 checks failed (7 passed, 1 failed, 1
// info, 1 not run)". Only when both failed and skipped are zero does it read "Every check passed".
QString SummaryText(const CertifyRun& run) {
    if (run.linkFailed)
        return QStringLiteral("The link could not be opened: ") + Q(run.linkError);
    const int failed = run.Count(Verdict::Fail);
    const int skipped = run.Count(Verdict::Skipped);
    QString text =
        failed + skipped == 0
            ? QStringLiteral("Every check passed")
            : QStringLiteral("%1 of %2 checks failed").arg(failed).arg(run.checks.size());
    // Not a pass, whatever the checks it ran said.
    if (run.stopped)
        text = QStringLiteral("Stopped before every check ran, ") + text.front().toLower() +
               text.mid(1);
    // Always lists the passed, failed and info counts; the "not run" part is added only when some
    // check was skipped.
    text += QStringLiteral(" (%1 passed, %2 failed, %3 info")
                .arg(run.Count(Verdict::Pass))
                .arg(failed)
                .arg(run.Count(Verdict::Info));
    if (skipped > 0)
        text += QStringLiteral(", %1 not run").arg(skipped);
    return text + u')';
}

// A step of 1, 2 or 5 times a power of ten, at least `at least`.
qint64 NiceStep(qint64 atLeast) {
    // Tries 1, 2 and 5 times each power of ten in turn. With atLeast = 37 it rejects 1, 2, 5, 10
    // and 20, then returns 50. An argument of 0 or 1 returns 1, so the result is never zero and is
    // safe to divide by.
    qint64 power = 1;
    while (true) {
        for (const qint64 m : {1, 2, 5})
            if (m * power >= atLeast)
                return m * power;
        power *= 10;
    }
}

// Microseconds to millisecond text. At 10 ms and above there are no decimals (12345 us gives
// "12"). Below that it keeps three significant digits (2500 us gives "2.5").
QString Ms(qint64 us) {
    const double ms = double(us) / 1000.0;
    return ms >= 10 ? QString::number(ms, 'f', 0) : QString::number(ms, 'g', 3);
}

// Draws the answer times as an inline SVG bar chart, or a note when there are none. Example:
// fastest 10300 us and slowest 13900 us give a step of (3600 + 23) / 24 = 150, which rounds up to
// a bin width of 200. The first edge is 10200 and the bin count is 3700 / 200 + 1 = 19. Rounding
// the step up can still give one bin more than kMaxBins.
QString HistogramSvg(const std::vector<Microseconds>& times) {
    if (times.empty())
        return QStringLiteral("<p class=\"none\">No answer times: no frame of the answer-time "
                              "check was acknowledged.</p>");
    // From the fastest answer to the slowest: over a serial line every answer waits for the
    // frame's own time on the line, and the bars start there.
    const auto [fastestIt, slowestIt] = std::minmax_element(times.begin(), times.end());
    const qint64 fastest = fastestIt->count();
    // When every time is equal the range would be zero. Forcing slowest one microsecond past
    // fastest gives a width of 1 and two bins instead of a division by a zero range.
    const qint64 slowest = std::max<qint64>(slowestIt->count(), fastest + 1);
    const qint64 width = NiceStep((slowest - fastest + kMaxBins - 1) / kMaxBins);
    // Rounds the first edge down to a multiple of the bin width, so the bar edges and axis labels
    // fall on round values.
    const qint64 first = fastest / width * width;
    const int bins = int((slowest - first) / width) + 1;
    std::vector<int> counts(std::size_t(bins), 0);
    for (const Microseconds t : times)
        ++counts[std::size_t(std::clamp<qint64>((t.count() - first) / width, 0, bins - 1))];
    // Since times is non-empty, most is at least 1, so the height division below never divides by
    // zero.
    const int most = *std::max_element(counts.begin(), counts.end());

    const int plotWidth = kSvgWidth - kPlotLeft - kPlotRight;
    const int plotHeight = kSvgHeight - kPlotTop - kPlotBottom;
    // In the example, 576 / 19 gives bars about 30.3 units wide.
    const double barWidth = double(plotWidth) / bins;
    QString svg = QStringLiteral("<svg class=\"histogram\" viewBox=\"0 0 %1 %2\" width=\"%1\" "
                                 "height=\"%2\" role=\"img\" aria-label=\"Answer time "
                                 "histogram\">")
                      .arg(kSvgWidth)
                      .arg(kSvgHeight);
    // SVG y grows downward, so the baseline is at 16 + 184 = 200 and each bar is drawn from
    // baseline - h.
    const int baseline = kPlotTop + plotHeight;
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" class=\"axis\"/>")
               .arg(kPlotLeft)
               .arg(baseline)
               .arg(kPlotLeft + plotWidth);
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" class=\"axis\"/>")
               .arg(kPlotLeft)
               .arg(kPlotTop)
               .arg(baseline);
    for (int i = 0; i < bins; ++i) {
        // A bar of a single frame among hundreds still shows.
        const int count = counts[std::size_t(i)];
        // The tallest bin fills all 184 units. One frame against a tallest count of 300 would be
        // 0.6 units high, so it is raised to 2; empty bins stay at 0.
        const double h = count == 0 ? 0.0 : std::max(2.0, double(count) / most * plotHeight);
        const double x = kPlotLeft + i * barWidth;
        // Shifting x by 1 and narrowing by 2 leaves a one-unit gap on each side, with a width of
        // at least 1. The title gives each bar a hover text with its millisecond range and frame
        // count.
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" class=\"bar\">"
                              "<title>%5 to %6 ms: %7 frames</title></rect>")
                   .arg(x + 1, 0, 'f', 1)
                   .arg(baseline - h, 0, 'f', 1)
                   .arg(std::max(barWidth - 2, 1.0), 0, 'f', 1)
                   .arg(h, 0, 'f', 1)
                   .arg(Ms(first + i * width), Ms(first + (i + 1) * width))
                   .arg(count);
    }
    // Labels: the count axis at its top, the time axis every few bars.
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"label\" text-anchor=\"end\">%3</text>")
               .arg(kPlotLeft - 6)
               .arg(kPlotTop + 10)
               .arg(most);
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"label\" text-anchor=\"end\">0</text>")
               .arg(kPlotLeft - 6)
               .arg(baseline);
    // Puts a time label about every sixth of the axis: 19 bins give every = 3, so labels sit at
    // bin edges 0, 3, … 18. The loop runs to bins inclusive, so the right end gets a label only
    // when bins is a multiple of every.
    const int every = std::max(1, bins / 6);
    for (int i = 0; i <= bins; i += every) {
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"label\" "
                              "text-anchor=\"middle\">%3</text>")
                   .arg(kPlotLeft + i * barWidth, 0, 'f', 1)
                   .arg(baseline + 16)
                   .arg(Ms(first + i * width));
    }
    // The caption is centred under the plot at x = 48 + 288 = 336, six units above the bottom
    // edge.
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"label\" text-anchor=\"middle\">answer "
                          "time (ms); bar height: frames</text>")
               .arg(kPlotLeft + plotWidth / 2)
               .arg(kSvgHeight - 6);
    svg += QStringLiteral("</svg>");
    return svg;
}

// Lays out checksums 0x00 to 0x7f as 8 rows of 16, reading run.xorGrid at the checksum index, so
// that grid needs at least 128 entries. An empty optional means the checksum was not sent, true
// means acknowledged and false means not acknowledged. Row 3, column 10 is checksum 58, shown as
// "3a" under row header "30".
QString XorGrid(const CertifyRun& run) {
    QString html = QStringLiteral("<table class=\"xor-grid\"><thead><tr><th></th>");
    for (int col = 0; col < 16; ++col)
        html += QStringLiteral("<th>%1</th>").arg(col, 0, 16);
    html += QStringLiteral("</tr></thead><tbody>");
    for (int row = 0; row < 8; ++row) {
        html += QStringLiteral("<tr><th>%1</th>").arg(row * 16, 2, 16, QLatin1Char('0'));
        for (int col = 0; col < 16; ++col) {
            const int checksum = row * 16 + col;
            const std::optional<bool>& cell = run.xorGrid[std::size_t(checksum)];
            const QString cls = !cell   ? QStringLiteral("unsent")
                                : *cell ? QStringLiteral("ack")
                                        : QStringLiteral("nack");
            const QString what = !cell   ? QStringLiteral("not sent")
                                 : *cell ? QStringLiteral("acknowledged")
                                         : QStringLiteral("not acknowledged");
            html +=
                QStringLiteral("<td class=\"%1\" title=\"checksum %2: %3\">%2</td>")
                    .arg(cls, QStringLiteral("%1").arg(checksum, 2, 16, QLatin1Char('0')), what);
        }
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</tbody></table>");
    return html;
}

// The class names here must match the ones the report emits: summary passed/failed, the verdict
// names on check rows, the ack/nack/unsent cells and the histogram's bar/axis/label. Renaming
// either side silently drops that styling.
const char* const kStyle = R"(
body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 2em; color: #1d1d1f; max-width: 70em; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; margin-top: 1.6em; }
.summary { font-size: 1.15em; font-weight: bold; padding: 0.6em 0.9em; border-radius: 4px; }
.summary.passed { background: #e3f4e6; color: #145c24; }
.summary.failed { background: #fbe4e4; color: #8a1616; }
table { border-collapse: collapse; }
table.meta td { padding: 0.1em 1.2em 0.1em 0; }
table.checks { width: 100%; }
table.checks th, table.checks td { border-bottom: 1px solid #d8d8dc; padding: 0.35em 0.6em; text-align: left; vertical-align: top; }
td.verdict { font-weight: bold; width: 4.5em; }
tr.pass td.verdict { color: #19782f; }
tr.fail td.verdict { color: #b3161b; }
tr.info td.verdict { color: #2a5db0; }
tr.skipped td.verdict { color: #6e6e73; }
td.evidence { font-family: "DejaVu Sans Mono", monospace; font-size: 0.85em; }
details summary { cursor: pointer; color: #555; }
details ol { margin: 0.3em 0; padding-left: 2.5em; }
svg.histogram .bar { fill: #3b7dd8; }
svg.histogram .axis { stroke: #444; stroke-width: 1; }
svg.histogram .label { font-size: 11px; fill: #333; }
table.xor-grid th { font-weight: normal; color: #666; padding: 0 0.4em; font-family: monospace; }
table.xor-grid td { width: 2.2em; height: 1.6em; text-align: center; font-family: "DejaVu Sans Mono", monospace; font-size: 0.85em; border: 1px solid #fff; }
table.xor-grid td.ack { background: #bfe6c6; }
table.xor-grid td.nack { background: #f2a7a7; font-weight: bold; }
table.xor-grid td.unsent { background: #e5e5ea; color: #999; }
.none { color: #666; }
footer { margin-top: 2em; color: #888; font-size: 0.85em; }
)";

} // namespace

// The lowercase names serve as the JSON verdict, the HTML row class and data-verdict, and the
// JUnit system-out prefix. Skipped breaks out of the switch to the final return, so any value not
// listed also reads "skipped".
std::string VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass:
        return "pass";
    case Verdict::Fail:
        return "fail";
    case Verdict::Info:
        return "info";
    case Verdict::Skipped:
        break;
    }
    return "skipped";
}

// Uses the same widths as TableRow so that the headings line up over the columns.
std::string TableHeader() {
    return Padded("VERDICT", kVerdictColumn) + Padded("CHECK", kNameColumn) + "EVIDENCE\n";
}

std::string TableRow(const CheckResult& check) {
    std::string verdict = VerdictName(check.verdict);
    // Uppercases ASCII letters by hand; the HTML rows likewise show SKIP instead of SKIPPED.
    std::transform(verdict.begin(), verdict.end(), verdict.begin(),
                   [](char c) { return char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    if (check.verdict == Verdict::Skipped)
        verdict = "SKIP";
    return Padded(verdict, kVerdictColumn) + Padded(check.name, kNameColumn) + check.evidence +
           "\n";
}

// The summary text followed by " - ", the link name, the decimal address and the elapsed time, on
// one line.
std::string TableSummary(const CertifyRun& run) {
    return SummaryText(run).toStdString() + " - " + run.linkName + ", address " +
           std::to_string(run.address) + ", " + DurationText(run.elapsed) + "\n";
}

// The JSON Lines form of one check; CheckObject supplies its fields.
std::string JsonCheckLine(const CheckResult& check) {
    return JsonLine(CheckObject(check)).toStdString();
}

QJsonObject CheckObject(const CheckResult& check) {
    QJsonArray exchanges;
    for (const Exchange& e : check.exchanges) {
        QJsonArray sent;
        for (const std::vector<Byte>& write : e.sent)
            sent.append(Q(HexBytes(write)));
        QJsonObject object{{"label", Q(e.label)},
                           {"sent", sent},
                           {"answer", Q(e.answer)},
                           {"acknowledged", e.acknowledged}};
        // answer_us is always present and is null when no answer time was measured, so readers can
        // tell "no answer" from an absent key. The kind, grace and note keys are left out when
        // empty or zero.
        object.insert(QStringLiteral("answer_us"),
                      e.answerTime ? QJsonValue(qint64(e.answerTime->count())) : QJsonValue());
        if (!e.answerKind.empty())
            object.insert(QStringLiteral("answer_kind"), Q(e.answerKind));
        if (e.graceWait.count() > 0)
            object.insert(QStringLiteral("grace_us"), qint64(e.graceWait.count()));
        if (!e.note.empty())
            object.insert(QStringLiteral("note"), Q(e.note));
        exchanges.append(object);
    }
    // The "check" event value separates these lines from the "summary" line in the same stream.
    const QJsonObject line{{"event", "check"},
                           {"check", Q(check.id)},
                           {"name", Q(check.name)},
                           {"verdict", Q(VerdictName(check.verdict))},
                           {"evidence", Q(check.evidence)},
                           {"elapsed_us", qint64(check.elapsed.count())},
                           {"exchanges", exchanges}};
    return line;
}

std::string JsonSummaryLine(const CertifyRun& run) {
    return JsonLine(SummaryObject(run)).toStdString();
}

// Counts and exit status for the whole run. link_error appears only for a failed link and wire_us
// only when a wire time is known. The labels object is always present, even when empty.
QJsonObject SummaryObject(const CertifyRun& run) {
    QJsonObject line{{"event", "summary"},
                     {"link", Q(run.linkName)},
                     {"address", run.address},
                     {"only_own_address", run.onlyOwnAddress},
                     {"started", Q(run.startedAt)},
                     {"elapsed_us", qint64(run.elapsed.count())},
                     {"checks", int(run.checks.size())},
                     {"passed", run.Count(Verdict::Pass)},
                     {"failed", run.Count(Verdict::Fail)},
                     {"info", run.Count(Verdict::Info)},
                     {"skipped", run.Count(Verdict::Skipped)},
                     {"stopped", run.stopped},
                     {"exit_status", run.ExitStatus()}};
    if (run.linkFailed)
        line.insert(QStringLiteral("link_error"), Q(run.linkError));
    QJsonObject labels;
    for (const auto& [key, value] : run.labels)
        labels.insert(Q(key), Q(value));
    line.insert(QStringLiteral("labels"), labels);
    line.insert(QStringLiteral("host"), QHostInfo::localHostName());
    line.insert(QStringLiteral("version"), VersionText());
    if (run.wireTime)
        line.insert(QStringLiteral("wire_us"), qint64(run.wireTime->count()));
    return line;
}

// Maps a run onto one JUnit suite. A failed link adds an Error case named "link" that carries the
// run's whole duration, before any checks. A Fail becomes a failure with the evidence as its
// message and the exchanges as detail. A Skipped becomes a skip, and Pass or Info become plain
// passing cases.
void FillJUnitSuite(JUnitSuite& suite, const CertifyRun& run, const QString& className) {
    suite.name = QStringLiteral("certify ") + Q(run.linkName);
    // The sign's link in the class name: reports of several signs merge without a clash.
    suite.className = className.isEmpty()
                          ? QStringLiteral("kalvor.certify.") + JUnitNamePart(Q(run.linkName))
                          : className;
    suite.package = QStringLiteral("kalvor.certify");
    suite.timestamp = Q(run.startedAt);
    suite.hostname = QHostInfo::localHostName();
    // Elapsed time in microseconds converted to JUnit's seconds.
    suite.seconds = double(run.elapsed.count()) / 1e6;
    suite.properties = {
        {QStringLiteral("link"), Q(run.linkName)},
        {QStringLiteral("address"), QString::number(run.address)},
        {QStringLiteral("only-own-address"),
         run.onlyOwnAddress ? QStringLiteral("yes") : QStringLiteral("no")},
        {QStringLiteral("version"), VersionText()},
        {QStringLiteral("host"), QHostInfo::localHostName()},
    };
    for (const auto& [key, value] : run.labels)
        suite.properties.emplace_back(Q(key), Q(value));

    if (run.linkFailed) {
        JUnitCase c;
        c.name = QStringLiteral("link");
        c.seconds = suite.seconds;
        c.result = JUnitCase::Result::Error;
        c.type = QStringLiteral("LinkFailed");
        c.message = QStringLiteral("the link could not be opened: ") + Q(run.linkError);
        suite.Add(c);
    }
    for (const CheckResult& check : run.checks) {
        JUnitCase c;
        c.name = Q(check.id + ": " + check.name);
        c.seconds = double(check.elapsed.count()) / 1e6;
        QStringList detail;
        for (const Exchange& e : check.exchanges)
            detail << ExchangeLine(e);
        switch (check.verdict) {
        case Verdict::Fail:
            c.result = JUnitCase::Result::Failure;
            c.type = QStringLiteral("CheckFailed");
            c.message = Q(check.evidence);
            c.detail = detail.join(u'\n');
            break;
        case Verdict::Skipped:
            c.result = JUnitCase::Result::Skipped;
            c.message = Q(check.evidence);
            break;
        case Verdict::Pass:
        case Verdict::Info:
            break;
        }
        // Skipped checks get no system-out. Every other check gets "verdict: evidence", followed
        // by one line per exchange when there are any.
        if (check.verdict != Verdict::Skipped) {
            const QString head =
                Q(VerdictName(check.verdict)) + QStringLiteral(": ") + Q(check.evidence);
            c.systemOut = head + (detail.isEmpty() ? QString() : u'\n' + detail.join(u'\n'));
        }
        suite.Add(c);
    }
    // The suite-level system-out repeats the run summary, including the stopped prefix.
    suite.systemOut = SummaryText(run);
}

// Builds a single-suite JUnit document with the default class name. The StoppedCase is added only
// when the run was stopped, the link opened and no check failed. A failed link or a failed check
// already marks the suite as not passed.
QByteArray JUnitReport(const CertifyRun& run) {
    JUnitSuite suite;
    FillJUnitSuite(suite, run);
    // A reader of the file must not count a certification stopped half way as passed: the
    // failure a sign of a line gets.
    if (run.stopped && !run.linkFailed && run.Count(Verdict::Fail) == 0)
        suite.Add(StoppedCase(QStringLiteral("certify")));
    QByteArray out;
    WriteJUnit(out, QStringLiteral("kalvor certify"), {&suite});
    return out;
}

// A standalone HTML page with its styles inlined. The green or red banner follows ExitStatus()
// alone, and data-exit-status exposes that number to scripts. Every text that comes from the run
// or the host is escaped with toHtmlEscaped before it is inserted.
QString HtmlReport(const CertifyRun& run) {
    const bool passed = run.ExitStatus() == kExitPassed;
    QString html;
    html += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                           "<meta name=\"viewport\" content=\"width=device-width\">\n");
    html += QStringLiteral("<title>Sign certification: %1</title>\n")
                .arg(Q(run.linkName).toHtmlEscaped());
    html += QStringLiteral("<style>") + QString::fromUtf8(kStyle) + QStringLiteral("</style>\n");
    html += QStringLiteral("</head>\n<body>\n<h1>Sign certification</h1>\n");
    html += QStringLiteral("<p class=\"summary %1\" data-exit-status=\"%2\">%3: %4</p>\n")
                .arg(passed ? QStringLiteral("passed") : QStringLiteral("failed"))
                .arg(run.ExitStatus())
                .arg(passed ? QStringLiteral("PASSED") : QStringLiteral("FAILED"),
                     SummaryText(run).toHtmlEscaped());

    html += QStringLiteral("<table class=\"meta\">\n");
    // Fixed rows of the meta table. The host and the run's labels follow as extra rows.
    const std::pair<QString, QString> meta[] = {
        {QStringLiteral("Link"), Q(run.linkName)},
        {QStringLiteral("Address"),
         QString::number(run.address) +
             (run.onlyOwnAddress ? QStringLiteral(" (only this address may answer)") : QString())},
        {QStringLiteral("Started"), Q(run.startedAt)},
        {QStringLiteral("Duration"), Q(DurationText(run.elapsed))},
        {QStringLiteral("Tool"), QStringLiteral("Kalvor ") + VersionText()},
    };
    for (const auto& [key, value] : meta)
        html += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>\n").arg(key, value.toHtmlEscaped());
    html += QStringLiteral("<tr><td>Host</td><td>%1</td></tr>\n")
                .arg(QHostInfo::localHostName().toHtmlEscaped());
    for (const auto& [key, value] : run.labels)
        html += QStringLiteral("<tr class=\"label\"><td>%1</td><td>%2</td></tr>\n")
                    .arg(Q(key).toHtmlEscaped(), Q(value).toHtmlEscaped());
    html += QStringLiteral("</table>\n");

    html += QStringLiteral("<h2>Checks</h2>\n<table class=\"checks\">\n<thead><tr><th>Verdict</th>"
                           "<th>Check</th><th>Evidence</th></tr></thead>\n<tbody>\n");
    // One row per check. Its exchanges sit in a collapsed details element headed "1 exchange" or
    // "n exchanges", and a check with no exchanges gets none.
    for (const CheckResult& check : run.checks) {
        const QString verdict = Q(VerdictName(check.verdict));
        html +=
            QStringLiteral("<tr class=\"check %1\" data-check=\"%2\" data-verdict=\"%1\">"
                           "<td class=\"verdict\">%3</td><td>%4</td><td class=\"evidence\">%5")
                .arg(verdict, Q(check.id).toHtmlEscaped(),
                     check.verdict == Verdict::Skipped ? QStringLiteral("SKIP") : verdict.toUpper(),
                     Q(check.name).toHtmlEscaped(), Q(check.evidence).toHtmlEscaped());
        if (!check.exchanges.empty()) {
            html += QStringLiteral("<details><summary>%1 %2</summary><ol>")
                        .arg(check.exchanges.size())
                        .arg(check.exchanges.size() == 1 ? QStringLiteral("exchange")
                                                         : QStringLiteral("exchanges"));
            for (const Exchange& e : check.exchanges)
                html += QStringLiteral("<li>") + ExchangeLine(e).toHtmlEscaped() +
                        QStringLiteral("</li>");
            html += QStringLiteral("</ol></details>");
        }
        html += QStringLiteral("</td></tr>\n");
    }
    html += QStringLiteral("</tbody>\n</table>\n");

    // The wire-time sentence is included only when the run has a wire time.
    html += QStringLiteral("<h2>Answer time</h2>\n<p>%1 acknowledged frames of the answer-time "
                           "check, sent back to back.%2</p>\n")
                .arg(run.answerTimes.size())
                .arg(run.wireTime ? QStringLiteral(" Over the serial line each frame takes %1 "
                                                   "on the line before the sign can answer.")
                                        .arg(Q(DurationText(*run.wireTime)))
                                  : QString());
    html += HistogramSvg(run.answerTimes) + u'\n';

    html += QStringLiteral("<h2>XOR test</h2>\n<p>Every checksum from 00 to 7f: row + column. "
                           "Green: acknowledged; red: not acknowledged; grey: not sent.</p>\n");
    html += XorGrid(run) + u'\n';
    html += QStringLiteral("<footer>Kalvor %1, sign certification.</footer>\n</body>\n</html>\n")
                .arg(VersionText());
    return html;
}

// Forwards to kalvor::XmlSafe so that callers in this namespace reach it without qualification.
QString XmlSafe(const QString& text) {
    return kalvor::XmlSafe(text);
}

// An empty path means no report was asked for: the result is true and file stays as it was.
// Otherwise a CReportFile is created and Prepare is given standIn. On failure the error is printed
// to err and false is returned, with file still set.
bool PrepareReport(std::unique_ptr<CReportFile>& file, const std::string& path,
                   const QByteArray& standIn, std::ostream& err) {
    if (path.empty())
        return true;
    file = std::make_unique<CReportFile>(QString::fromStdString(path));
    QString error;
    if (file->Prepare(standIn, error))
        return true;
    err << "kalvor-cli certify: " << error.toStdString() << "\n";
    return false;
}

// A null file counts as success, so callers can finish every report whether or not a path was
// given. Any error is printed to err and turned into false.
bool FinishReport(const std::unique_ptr<CReportFile>& file, const QByteArray& content,
                  std::ostream& err) {
    if (!file)
        return true;
    QString error;
    if (file->Write(content, error))
        return true;
    err << "kalvor-cli certify: " << error.toStdString() << "\n";
    return false;
}

// A minimal page saying the certification has not finished or wrote no report.
QByteArray IncompleteHtml() {
    return QByteArrayLiteral(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>kalvor certify: "
        "incomplete</title></head>\n<body><h1>Incomplete</h1><p>The certification has not "
        "finished, or ended without writing its report.</p></body></html>\n");
}

} // namespace kalvor::certify
