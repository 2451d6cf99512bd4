// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "LineReportHtml.h"

#include <QJsonObject>
#include <QStringList>

// kalvor-cli report merge A.jsonl B.jsonl ... [--junit FILE]: the JSON Lines of runs made
// elsewhere (another bench, another site; --json-file or --json) read back, and one line per
// sign on stdout, its verdict and counts, with one JUnit report of a test suite per sign. A run
// on one link (no "sign" field) is named after its file. The exit status is the worst of the
// signs', as the runs gave it. A file that cannot be read whole keeps the summaries read before
// the damage and is named as incomplete in every report (exit 1 at least), its line on stderr.
namespace kalvor::cli {

int RunReportCommand(const QStringList& args);

// A sign's row of the HTML page, from its JSON summary.
LineReportRow RowOfSummary(const QJsonObject& summary, const QString& name, const QString& verdict);

// The page written before the report is complete.
QByteArray IncompleteHtml();

} // namespace kalvor::cli
