// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The HTML page of many signs: a table with a row per sign (its verdict and key figures, a link
// to its section) and, below, a section per sign with the rest of what is known of it. Written
// well formed (every element closed), so that an XML reader reads it back too.
namespace kalvor {

// A check of a battery run on the sign (a certification), in the sign's section.
struct LineReportCheck {
    QString name;
    QString verdict; // "pass", "fail", "info", "skipped"
    QString evidence;
};

struct LineReportRow {
    QString name;
    QString link;
    QString verdict; // "passed", "failed", "link_failed", "not_run"
    long long frames = 0;
    long long acknowledged = 0;
    long long failed = 0;
    std::optional<double> answerP50Us;
    std::optional<double> answerP99Us;
    QString error;                                    // why the link failed, when it did
    std::vector<std::pair<QString, QString>> details; // labels, answers by kind, the file, ...
    std::vector<std::pair<QString, QString>> labels;  // the sign's own (the CSV's last column)
    std::vector<LineReportCheck> checks;
};

// UTF-8, a whole page.
QByteArray LineReportHtml(const QString& title, const std::vector<LineReportRow>& rows);

} // namespace kalvor
