// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "JUnitWriter.h"
#include "LineReportHtml.h"
#include "LineRun.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// What the reports of a line say of each sign, shared by kalvor-cli and the window's line test:
// the test case that gives a sign's verdict in its JUnit suite, and the CSV of the line, a row
// per sign.
namespace kalvor {

// The test case of a sign's verdict. `summary`: one case for the whole run (a loop without a
// case per frame, or a run whose frames have no cases of their own); otherwise only a sign that
// was not run or found no link before its first frame has one. `test` names the case ("loop").
std::optional<JUnitCase> LineVerdictCase(const SignResult& result, const QString& test,
                                         long long frames, long long failed, bool summary);

// The signs of a line by verdict, and the exit status of the whole line: the worst of the signs'.
struct LineTally {
    int signs = 0;
    int passed = 0;
    int failed = 0;
    int linkFailed = 0;
    int notRun = 0;
    int status = 0;

    void Add(SignVerdict verdict);
    // "line: 10 signs, 7 passed, 1 failed, 1 without a link, 1 not run"
    QString Text() const;
    // {"event":"line","signs":10,...,"exit_status":status}, the line's last JSON Lines event.
    QByteArray JsonLine(int exitStatus) const;
};

// What names a sign in the line's JUnit file: its suite's name and the part of its cases' class
// name. Names that differ only in what a class name cannot hold ("Quai 1", "Quai-1") would make
// one class name, and the cases of two signs one id: a later one gets "-2", "-3", ... after its
// part; a name given twice gets " (2)", ... after its suite's name. In the order of the signs.
struct LineJUnitName {
    QString suite;
    QString classPart;
};
std::vector<LineJUnitName> LineJUnitNames(const std::vector<QString>& signNames);

// The test cases of a battery's checks (a certification): a failed check a failure, a check
// not run skipped, an info check passed with its evidence in its output.
std::vector<JUnitCase> LineCheckCases(const SignResult& result);

// The failure that says a battery was stopped half way with no check failed (it has not
// passed), for its sign's suite; none otherwise.
std::optional<JUnitCase> LineStoppedCase(const SignResult& result, const QString& test);
// That failure, "Stopped", for a battery of one sign as for a sign of a line.
JUnitCase StoppedCase(const QString& test);

// A row of the line's reports made from the sign's result (answers by kind and labels among
// its details).
LineReportRow LineRowOf(const QString& name, const QString& link, const SignResult& result,
                        const std::vector<std::pair<QString, QString>>& labels);

// The CSV of a line: name, link, verdict, frames, good, bad, answer p50 (microseconds), labels
// ("key=value; key=value"), a header row first.
QByteArray LineReportCsv(const std::vector<LineReportRow>& rows);

} // namespace kalvor
