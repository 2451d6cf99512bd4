// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Certify.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <iosfwd>
#include <memory>
#include <string>

// The ways a certification is reported: a table for the terminal, JSON Lines for scripts, a
// JUnit file for CI systems and one self-contained HTML page (no network resources) to attach
// to a release.
namespace kalvor {
class CReportFile;
struct JUnitSuite;
} // namespace kalvor

namespace kalvor::certify {

// "pass", "fail", "info", "skipped".
std::string VerdictName(Verdict verdict);

// The table: a header, one line per check (verdict, name, one line of evidence), a summary.
std::string TableHeader();
std::string TableRow(const CheckResult& check);
std::string TableSummary(const CertifyRun& run);

// One JSON object per line: {"event":"check",...} per check, {"event":"summary",...} at the end.
std::string JsonCheckLine(const CheckResult& check);
std::string JsonSummaryLine(const CertifyRun& run);
// The check and summary events as objects, for callers that add fields of their own.
QJsonObject CheckObject(const CheckResult& check);
QJsonObject SummaryObject(const CertifyRun& run);

// A <testsuites> root holding one <testsuite>, one <testcase> per check: a failed check is a
// <failure>, a check not run <skipped/>, an info check passes with its evidence in
// <system-out>. A link that could not be opened is one <testcase> with an <error>.
QByteArray JUnitReport(const CertifyRun& run);
// The suite of that report (its cases, properties and output), for a report of many signs.
// className: the cases' class when not empty (a sign's own, for signs that share a link);
// otherwise one made from the link.
void FillJUnitSuite(JUnitSuite& suite, const CertifyRun& run, const QString& className = {});

// The HTML page: the verdict, the table of checks with their exchanges, the answer-time
// histogram (inline SVG) and the XOR grid (8 x 16 cells, checksums 00 to 7f).
QString HtmlReport(const CertifyRun& run);

// Text as XML 1.0 can hold it: control characters but tab, LF and CR (a message may carry one)
// are shown as \xNN. The command line's JUnit files write their texts through it too.
QString XmlSafe(const QString& text);

// Readies a report file before the run, so that a path that cannot be written is known before
// minutes of checks; until the report is complete the file holds standIn, which says the run
// has not ended. Nothing to do for an empty path. False with the reason on err otherwise.
bool PrepareReport(std::unique_ptr<CReportFile>& file, const std::string& path,
                   const QByteArray& standIn, std::ostream& err);
// Replaces the stand-in with the report; false with the reason on err.
bool FinishReport(const std::unique_ptr<CReportFile>& file, const QByteArray& content,
                  std::ostream& err);
// What an HTML report says while the certification runs (or after one that never ended).
QByteArray IncompleteHtml();

} // namespace kalvor::certify
