// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineReportHtml.h"

#include <map>

namespace kalvor {

namespace {

// Every text from the rows and the title passes through this, the verdicts used as class names
// too, so markup in a sign's name shows as text.
QString Esc(const QString& text) {
    return text.toHtmlEscaped();
}

// Shows microseconds as milliseconds with three decimals: 1234 gives "1.234 ms", and no time gives
// "-".
QString Time(const std::optional<double>& micros) {
    if (!micros)
        return QStringLiteral("-");
    return QStringLiteral("%1 ms").arg(*micros / 1000.0, 0, 'f', 3);
}

} // namespace

// Makes two passes over the rows: the table, then one section each. Both number the signs from 1
// by position, so "#sign-2" reaches the second section even when two signs share a name.
QByteArray LineReportHtml(const QString& title, const std::vector<LineReportRow>& rows) {
    // operator[] adds a missing verdict with 0, so a line with no failed sign prints 0. A verdict
    // outside the four adds to rows.size() in the summary but to none of its buckets.
    std::map<QString, int> counts;
    for (const LineReportRow& r : rows)
        ++counts[r.verdict];
    QString html;
    // %1 stands twice, in the title and the heading, and both take the escaped title.
    html += QStringLiteral(
                "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
                "<title>%1</title>\n<style>\n"
                "body { font-family: sans-serif; margin: 1.5em; }\n"
                "table { border-collapse: collapse; }\n"
                "th, td { border: 1px solid #999; padding: 0.2em 0.6em; text-align: left; }\n"
                "tr.passed td.verdict { background: #c8f0c8; }\n"
                "tr.failed td.verdict, tr.link_failed td.verdict { background: #f8c8c8; }\n"
                "tr.not_run td.verdict, tr.skipped td.verdict { background: #e8e8e8; }\n"
                "tr.pass td.verdict { background: #c8f0c8; }\n"
                "tr.fail td.verdict { background: #f8c8c8; }\n"
                "dt { font-weight: bold; }\n"
                "</style>\n</head>\n<body>\n<h1>%1</h1>\n")
                .arg(Esc(title));
    html += QStringLiteral("<p>%1 signs: %2 passed, %3 failed, %4 without a link, %5 not run</p>\n")
                .arg(rows.size())
                .arg(counts[QStringLiteral("passed")])
                .arg(counts[QStringLiteral("failed")])
                .arg(counts[QStringLiteral("link_failed")])
                .arg(counts[QStringLiteral("not_run")]);
    html += QStringLiteral(
        "<table>\n<thead><tr><th>Sign</th><th>Link</th><th>Verdict</th><th>Frames</th>"
        "<th>Acknowledged</th><th>Failed</th><th>Answer p50</th><th>Answer p99</th></tr>"
        "</thead>\n<tbody>\n");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const LineReportRow& r = rows[i];
        // %1 also stands twice: as the row's class, which the style sheet colours, and as the
        // verdict cell's text. The two-argument arg calls fill %3 with %4 and %8 with %9 at once.
        html += QStringLiteral("<tr class=\"%1\"><td><a href=\"#sign-%2\">%3</a></td><td>%4</td>"
                               "<td class=\"verdict\">%1</td><td>%5</td><td>%6</td><td>%7</td>"
                               "<td>%8</td><td>%9</td></tr>\n")
                    .arg(Esc(r.verdict))
                    .arg(i + 1)
                    .arg(Esc(r.name), Esc(r.link))
                    .arg(r.frames)
                    .arg(r.acknowledged)
                    .arg(r.failed)
                    .arg(Time(r.answerP50Us), Time(r.answerP99Us));
    }
    html += QStringLiteral("</tbody>\n</table>\n");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const LineReportRow& r = rows[i];
        html += QStringLiteral("<section id=\"sign-%1\">\n<h2>%2</h2>\n<dl>\n")
                    .arg(i + 1)
                    .arg(Esc(r.name));
        const auto item = [&html](const QString& key, const QString& value) {
            html += QStringLiteral("<dt>%1</dt><dd>%2</dd>\n").arg(Esc(key), Esc(value));
        };
        item(QStringLiteral("link"), r.link);
        item(QStringLiteral("verdict"), r.verdict);
        // The error item appears only when there is an error to show.
        if (!r.error.isEmpty())
            item(QStringLiteral("error"), r.error);
        for (const auto& [key, value] : r.details)
            item(key, value);
        html += QStringLiteral("</dl>\n");
        // Only a sign with checks gets this table. Its rows' classes take the check verdicts, and
        // "info" has no colour in the style sheet.
        if (!r.checks.empty()) {
            html += QStringLiteral("<table class=\"checks\">\n<thead><tr><th>Check</th>"
                                   "<th>Verdict</th><th>Evidence</th></tr></thead>\n<tbody>\n");
            for (const LineReportCheck& c : r.checks)
                html += QStringLiteral("<tr class=\"%1\"><td>%2</td><td class=\"verdict\">%1</td>"
                                       "<td>%3</td></tr>\n")
                            .arg(Esc(c.verdict), Esc(c.name), Esc(c.evidence));
            html += QStringLiteral("</tbody>\n</table>\n");
        }
        html += QStringLiteral("</section>\n");
    }
    html += QStringLiteral("</body>\n</html>\n");
    // The page is UTF-8, as its meta element says.
    return html.toUtf8();
}

} // namespace kalvor
