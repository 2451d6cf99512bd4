// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineReport.h"

#include "CsvWriter.h"
#include "JsonLines.h"

#include <QJsonObject>
#include <QSet>

#include <QStringList>

#include <algorithm>

namespace kalvor {

// Counts the sign under one verdict and keeps in status the highest exit status so far: with
// SignVerdictStatus giving 0, 1 or 3, adding Passed, Failed and LinkFailed in any order leaves 3,
// and an empty tally stays 0.
void LineTally::Add(SignVerdict verdict) {
    ++signs;
    switch (verdict) {
    case SignVerdict::Passed:
        ++passed;
        break;
    case SignVerdict::Failed:
        ++failed;
        break;
    case SignVerdict::LinkFailed:
        ++linkFailed;
        break;
    case SignVerdict::NotRun:
        ++notRun;
        break;
    }
    status = std::max(status, SignVerdictStatus(verdict));
}

QString LineTally::Text() const {
    return QStringLiteral("line: %1 signs, %2 passed, %3 failed, %4 without a link, %5 not run")
        .arg(signs)
        .arg(passed)
        .arg(failed)
        .arg(linkFailed)
        .arg(notRun);
}

// The exit status comes from the caller, not from the status field, so the event can carry a
// status decided elsewhere.
QByteArray LineTally::JsonLine(int exitStatus) const {
    return kalvor::JsonLine(QJsonObject{{"event", "line"},
                                        {"signs", signs},
                                        {"passed", passed},
                                        {"failed", failed},
                                        {"link_failed", linkFailed},
                                        {"not_run", notRun},
                                        {"exit_status", exitStatus}});
}

// The cases are tried in order: a sign not run is always skipped, and a sign with no frame whose
// link failed is always an error named "link". Only then does summary decide, and without it no
// case is made.
std::optional<JUnitCase> LineVerdictCase(const SignResult& r, const QString& test, long long frames,
                                         long long failed, bool summary) {
    JUnitCase c;
    c.name = test;
    c.seconds = std::chrono::duration<double>(r.elapsed).count();
    if (r.verdict == SignVerdict::NotRun) {
        c.result = JUnitCase::Result::Skipped;
        c.message = QStringLiteral("not run: stopped before its turn");
        return c;
    }
    // A link failure after some frames falls through, and with summary it becomes the error of the
    // whole run's case.
    if (frames == 0 && r.verdict == SignVerdict::LinkFailed) {
        c.name = QStringLiteral("link");
        c.result = JUnitCase::Result::Error;
        c.type = QStringLiteral("LinkFailed");
        c.message = QString::fromStdString(r.linkError);
        return c;
    }
    if (!summary)
        return std::nullopt;
    // With test "loop", 100 frames and 3 failed, the name is "loop of 100 frames" and the message
    // is "3 of 100 frames not acknowledged". Passed keeps the message but leaves result and type
    // at JUnitCase's defaults.
    c.name = QStringLiteral("%1 of %2 frames").arg(test).arg(frames);
    c.message = QStringLiteral("%1 of %2 frames not acknowledged").arg(failed).arg(frames);
    if (r.verdict == SignVerdict::LinkFailed) {
        c.result = JUnitCase::Result::Error;
        c.type = QStringLiteral("LinkFailed");
    } else if (r.verdict == SignVerdict::Failed) {
        c.result = JUnitCase::Result::Failure;
        c.type = QStringLiteral("NotAcknowledged");
    }
    return c;
}

namespace {

// The text, or with the first free " (2)"-like suffix when it is taken already.
QString FirstFree(const QString& text, QSet<QString>& taken,
                  QString (*suffixed)(const QString&, int)) {
    // The suffix goes on the first text, not on the last candidate, so a third "Quai" gets "Quai
    // (3)" and never "Quai (2) (2)". The chosen name is added to taken so later calls skip it.
    QString candidate = text;
    for (int n = 2; taken.contains(candidate); ++n)
        candidate = suffixed(text, n);
    taken.insert(candidate);
    return candidate;
}

} // namespace

// Suites are kept apart by the sign's own name and class parts by JUnitNamePart's result, in two
// separate sets, so a suite name can be unique while its part still needs "-2". There is one entry
// per sign, at the same index.
std::vector<LineJUnitName> LineJUnitNames(const std::vector<QString>& signNames) {
    std::vector<LineJUnitName> names;
    QSet<QString> suites;
    QSet<QString> parts;
    for (const QString& sign : signNames) {
        QString part = JUnitNamePart(sign);
        // A part with no letter or digit, an empty one included, becomes "sign"; later ones become
        // "sign-2", "sign-3".
        if (std::none_of(part.cbegin(), part.cend(), [](QChar c) { return c.isLetterOrNumber(); }))
            part = QStringLiteral("sign");
        LineJUnitName name;
        name.suite = FirstFree(sign, suites, [](const QString& text, int n) {
            return QStringLiteral("%1 (%2)").arg(text).arg(n);
        });
        name.classPart = FirstFree(part, parts, [](const QString& text, int n) {
            return QStringLiteral("%1-%2").arg(text).arg(n);
        });
        names.push_back(name);
    }
    return names;
}

// One case is made per check, in run order. Verdicts are matched exactly, so "pass", "info" or any
// other string keeps JUnitCase's default result.
std::vector<JUnitCase> LineCheckCases(const SignResult& result) {
    std::vector<JUnitCase> cases;
    for (const SignCheck& check : result.checks) {
        JUnitCase c;
        c.name = QString::fromStdString(check.id + ": " + check.name);
        c.seconds = std::chrono::duration<double>(check.elapsed).count();
        const QString evidence = QString::fromStdString(check.evidence);
        if (check.verdict == "fail") {
            c.result = JUnitCase::Result::Failure;
            c.type = QStringLiteral("CheckFailed");
            c.message = evidence;
        } else if (check.verdict == "skipped") {
            c.result = JUnitCase::Result::Skipped;
            c.message = evidence;
        }
        // A skipped check has its evidence only as its message; any other check puts its verdict,
        // ": " and the evidence in its output.
        if (check.verdict != "skipped")
            c.systemOut = QString::fromStdString(check.verdict) + QStringLiteral(": ") + evidence;
        cases.push_back(c);
    }
    return cases;
}

std::optional<JUnitCase> LineStoppedCase(const SignResult& result, const QString& test) {
    // Only a battery (it has checks) that Failed with no failed check is reported as stopped. A
    // failed check already fails the suite, and without checks the verdict case speaks for the
    // sign.
    if (result.checks.empty() || result.verdict != SignVerdict::Failed || result.counters.Bad > 0)
        return std::nullopt;
    return StoppedCase(test);
}

JUnitCase StoppedCase(const QString& test) {
    JUnitCase stopped;
    stopped.name = test;
    stopped.result = JUnitCase::Result::Failure;
    stopped.type = QStringLiteral("Stopped");
    stopped.message = QStringLiteral("stopped before the end of the certification");
    return stopped;
}

LineReportRow LineRowOf(const QString& name, const QString& link, const SignResult& result,
                        const std::vector<std::pair<QString, QString>>& labels) {
    // frames, acknowledged and failed copy the counters' Send, Good and Bad. details take answers,
    // seconds, the summary, then the labels, for the HTML section, while labels stay apart for the
    // CSV. answerP99Us is never set here.
    LineReportRow row;
    row.name = name;
    row.link = link;
    row.verdict = QLatin1String(SignVerdictName(result.verdict));
    row.frames = result.counters.Send;
    row.acknowledged = result.counters.Good;
    row.failed = result.counters.Bad;
    if (result.answerP50)
        row.answerP50Us = double(result.answerP50->count());
    row.error = QString::fromStdString(result.linkError);
    QStringList answers;
    // result.answers is a map, so the kinds come in AnswerKind order, each as its name and count,
    // joined by ", ".
    for (const auto& [kind, count] : result.answers)
        answers
            << QStringLiteral("%1 %2").arg(QString::fromStdString(AnswerKindName(kind))).arg(count);
    if (!answers.isEmpty())
        row.details.emplace_back(QStringLiteral("answers"), answers.join(QStringLiteral(", ")));
    row.details.emplace_back(
        QStringLiteral("seconds"),
        QString::number(std::chrono::duration<double>(result.elapsed).count()));
    // The last box is listed only when the sign also has checks, so a run without a battery never
    // shows it here.
    if (!result.lastBox.empty() && !result.checks.empty())
        row.details.emplace_back(QStringLiteral("summary"), QString::fromStdString(result.lastBox));
    row.labels = labels;
    for (const auto& label : labels)
        row.details.push_back(label);
    for (const SignCheck& check : result.checks)
        row.checks.push_back({QString::fromStdString(check.id + ": " + check.name),
                              QString::fromStdString(check.verdict),
                              QString::fromStdString(check.evidence)});
    return row;
}

QByteArray LineReportCsv(const std::vector<LineReportRow>& rows) {
    QByteArray out =
        CsvHeader({"name", "link", "verdict", "frames", "good", "bad", "answer_p50_us", "labels"});
    for (const LineReportRow& r : rows) {
        QStringList labels;
        for (const auto& [key, value] : r.labels)
            labels << key + u'=' + value;
        CCsvRow row;
        row.Text(r.name).Text(r.link).Value(r.verdict).Number(r.frames).Number(r.acknowledged);
        row.Number(r.failed);
        // The answer time is cut to whole microseconds, so 1234.9 gives 1234; with none, the cell
        // is left empty.
        if (r.answerP50Us)
            row.Number((long long)*r.answerP50Us);
        else
            row.Empty();
        row.Text(labels.join(QStringLiteral("; ")));
        out += row.Line();
    }
    return out;
}

} // namespace kalvor
