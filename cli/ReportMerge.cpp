// SPDX-License-Identifier: GPL-3.0-or-later

#include "ReportMerge.h"

#include "CliOptions.h"
#include "JUnitWriter.h"
#include "LineReport.h"
#include "OutputPaths.h"
#include "ReportFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <vector>

namespace kalvor::cli {

namespace {

// Inputs larger than this are refused before readAll, which would hold the whole file in memory at
// once.
constexpr qint64 kMaxInputBytes = 256LL * 1024 * 1024;

// One entry of every merged report (a stdout line, a JUnit suite, an HTML row): the name shown,
// the input's file name, its summary object, its verdict and its exit status.
struct MergedSign {
    QString name;
    QString file;
    QJsonObject summary;
    QString verdict;
    int status = 0;
    QString incomplete; // an input that could not be read whole: why (its summary is empty)
};

// The statuses a run gives (0 to 3): anything else in a file is damage, never a verdict (256
// would end the merge as 0).
constexpr int kHighestStatus = int(kExitLinkFailed);

// An input that could not be read whole, as the merged reports name it: a failing entry of its
// own, beside the signs read from it before the damage.
MergedSign IncompleteInput(const QString& path, const QString& why) {
    MergedSign sign;
    sign.file = QFileInfo(path).fileName();
    // A path whose file name is empty (one ending in a slash, say) is named by the whole path
    // instead.
    sign.name = sign.file.isEmpty() ? path : sign.file;
    sign.verdict = QStringLiteral("incomplete");
    // kExitNotAcknowledged makes the merge's worst status at least that, whatever the other inputs
    // gave.
    sign.status = kExitNotAcknowledged;
    sign.incomplete = why;
    return sign;
}

// A summary's own "verdict" is used only when it also has a "sign" field; otherwise the verdict
// comes from the status, so a single-link summary carrying "sent, not judged" with status 0 is
// shown as "passed".
QString VerdictOf(const QJsonObject& summary, int status) {
    const QString verdict = summary.value(QStringLiteral("verdict")).toString();
    if (summary.contains(QStringLiteral("sign")) && !verdict.isEmpty())
        return verdict;
    return status == kExitOk           ? QStringLiteral("passed")
           : status == kExitLinkFailed ? QStringLiteral("link_failed")
                                       : QStringLiteral("failed");
}

// The summaries of one file; false with why (naming the line) when it cannot be read.
bool ReadRuns(const QString& path, std::vector<MergedSign>& out, QString& why) {
    QFile file(path);
    // A directory or other non-regular path is refused with the same message as a file that cannot
    // be opened.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("report merge: cannot read %1").arg(path);
        return false;
    }
    if (file.size() > kMaxInputBytes) {
        why = QStringLiteral("report merge: %1 is larger than %2 MiB")
                  .arg(path)
                  .arg(kMaxInputBytes / (1024 * 1024));
        return false;
    }
    int lineNumber = 0;
    int found = 0;
    // The file is split on '\n'; trimmed drops a trailing '\r', so CRLF files read the same, and
    // blank lines (including the one after a final newline) are skipped.
    for (const QByteArray& raw : file.readAll().split('\n')) {
        ++lineNumber;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // Qt's JSON would read a byte that is not UTF-8 as U+FFFD without a word.
        if (const auto at = InvalidUtf8At(std::string_view(raw.constData(), raw.size()))) {
            why = QStringLiteral("report merge: %1 line %2: byte offset %3 in the line (0x%4) is "
                                 "not UTF-8")
                      .arg(path)
                      .arg(lineNumber)
                      .arg(*at)
                      .arg(unsigned(static_cast<unsigned char>(raw[qsizetype(*at)])), 2, 16,
                           QLatin1Char('0'));
            return false;
        }
        // A line that does not parse, or parses to something other than an object, ends the file:
        // summaries already pushed to out stay there, and the caller adds an incomplete entry
        // after them.
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            why = QStringLiteral("report merge: %1 line %2: not a JSON object")
                      .arg(path)
                      .arg(lineNumber);
            return false;
        }
        const QJsonObject o = doc.object();
        // Lines of any event but "summary" (frame lines among them) must still be valid JSON
        // objects, but are otherwise skipped.
        if (o.value(QStringLiteral("event")).toString() != QLatin1String("summary"))
            continue;
        MergedSign sign;
        sign.file = QFileInfo(path).fileName();
        // Without a "sign" field the name is the file's complete base name, so "bench.a.jsonl"
        // gives "bench.a".
        sign.name = o.value(QStringLiteral("sign")).toString(QFileInfo(path).completeBaseName());
        sign.summary = o;
        const QJsonValue status = o.value(QStringLiteral("exit_status"));
        // A missing exit_status is accepted; a present one must be a whole number from 0 to
        // kHighestStatus: 1.5 fails the whole-number test, "2" as a string fails isDouble and 256
        // fails the range.
        const double statusNumber = status.toDouble(-1);
        if (!status.isUndefined() &&
            (!status.isDouble() || statusNumber != double(qint64(statusNumber)) ||
             statusNumber < 0 || statusNumber > double(kHighestStatus))) {
            why = QStringLiteral("report merge: %1 line %2: exit_status %3 is not a status of a "
                                 "run (0 to %4)")
                      .arg(path)
                      .arg(lineNumber)
                      .arg(QString::fromUtf8(QJsonDocument(QJsonArray{status})
                                                 .toJson(QJsonDocument::Compact)
                                                 .mid(1)
                                                 .chopped(1)))
                      .arg(kHighestStatus);
            return false;
        }
        // A summary without exit_status counts as kExitNotAcknowledged, so it fails the merge.
        sign.status = status.isUndefined() ? kExitNotAcknowledged : int(statusNumber);
        sign.verdict = VerdictOf(o, sign.status);
        out.push_back(sign);
        ++found;
    }
    // A file of valid JSON with no summary line at all, such as a run stopped before it wrote one,
    // also fails.
    if (found == 0) {
        why = QStringLiteral("report merge: %1 has no summary line (a run's JSON Lines, from "
                             "--json or --json-file)")
                  .arg(path);
        return false;
    }
    return true;
}

// How long the run took: a run's "seconds", a certification's "elapsed_us".
double SecondsOf(const QJsonObject& summary) {
    // "seconds" wins when both are present; "elapsed_us" 2500000 gives 2.5, and a summary with
    // neither (an incomplete entry's empty one) gives 0.
    if (summary.contains(QStringLiteral("seconds")))
        return summary.value(QStringLiteral("seconds")).toDouble();
    return summary.value(QStringLiteral("elapsed_us")).toDouble() / 1e6;
}

// Why the link failed: a run's "error", a certification's "link_error".
QString ErrorOf(const QJsonObject& summary, const QString& otherwise = {}) {
    // "error" is preferred, then "link_error", then otherwise; each fallback applies when the key
    // is missing or not a string.
    return summary.value(QStringLiteral("error"))
        .toString(summary.value(QStringLiteral("link_error")).toString(otherwise));
}

// "frames 10, acknowledged 9, failed 1", or for a certification "checks 15, passed 9, failed 1".
QString CountsText(const QJsonObject& summary) {
    // Counts are read as doubles and truncated to qint64; a missing key counts 0.
    const auto number = [&summary](const char* key) {
        return qint64(summary.value(QLatin1String(key)).toDouble());
    };
    if (summary.contains(QStringLiteral("checks")))
        return QStringLiteral("checks %1, passed %2, failed %3")
            .arg(number("checks"))
            .arg(number("passed"))
            .arg(number("failed"));
    return QStringLiteral("frames %1, acknowledged %2, failed %3")
        .arg(number("frames"))
        .arg(number("acknowledged"))
        .arg(number("failed"));
}

// Each sign makes one case named "run". Incomplete inputs become errors carrying their reason and
// no time; verdicts other than failed, link_failed and not_run (passed, or any verdict copied from
// a summary) leave the result JUnitCase has by default.
JUnitCase CaseOf(const MergedSign& s) {
    JUnitCase c;
    c.name = QStringLiteral("run");
    if (!s.incomplete.isEmpty()) {
        c.result = JUnitCase::Result::Error;
        c.type = QStringLiteral("Incomplete");
        c.message = s.incomplete;
        return c;
    }
    c.seconds = SecondsOf(s.summary);
    const QString counts = CountsText(s.summary);
    const bool certification = s.summary.contains(QStringLiteral("checks"));
    if (s.verdict == QLatin1String("failed")) {
        c.result = JUnitCase::Result::Failure;
        c.type = certification ? QStringLiteral("CheckFailed") : QStringLiteral("NotAcknowledged");
        c.message = counts;
    } else if (s.verdict == QLatin1String("link_failed")) {
        c.result = JUnitCase::Result::Error;
        c.type = QStringLiteral("LinkFailed");
        // When the summary names no link error, the counts stand as the message.
        c.message = ErrorOf(s.summary, counts);
    } else if (s.verdict == QLatin1String("not_run")) {
        c.result = JUnitCase::Result::Skipped;
        c.message = QStringLiteral("not run");
    }
    return c;
}

} // namespace

// For a certification the row counts its checks: checks 15, skipped 2, passed 9, info 1 give
// frames 13 and acknowledged 10, with failed read as for a run.
LineReportRow RowOfSummary(const QJsonObject& summary, const QString& name,
                           const QString& verdict) {
    LineReportRow row;
    row.name = name;
    row.verdict = verdict;
    row.link = summary.value(QStringLiteral("link")).toString();
    const auto number = [&summary](const char* key) {
        return qint64(summary.value(QLatin1String(key)).toDouble());
    };
    row.frames = number("frames");
    row.acknowledged = number("acknowledged");
    row.failed = number("failed");
    // A certification: its checks, counted as the line counts them.
    if (summary.contains(QStringLiteral("checks"))) {
        row.frames = number("checks") - number("skipped");
        row.acknowledged = number("passed") + number("info");
    }
    // p50 and p99 are set only when present, so a run without answer times leaves the row's
    // defaults.
    const QJsonObject answer = summary.value(QStringLiteral("answer_us")).toObject();
    if (answer.contains(QStringLiteral("p50")))
        row.answerP50Us = answer.value(QStringLiteral("p50")).toDouble();
    if (answer.contains(QStringLiteral("p99")))
        row.answerP99Us = answer.value(QStringLiteral("p99")).toDouble();
    row.error = ErrorOf(summary);
    const QJsonObject kinds = summary.value(QStringLiteral("answers")).toObject();
    QStringList answers;
    // Each kind becomes "name count", e.g. "ack 9, nak 1", in the key order QJsonObject keeps
    // (sorted).
    for (auto it = kinds.begin(); it != kinds.end(); ++it)
        answers << QStringLiteral("%1 %2").arg(it.key()).arg(qint64(it.value().toDouble()));
    if (!answers.isEmpty())
        row.details.emplace_back(QStringLiteral("answers"), answers.join(QStringLiteral(", ")));
    // The seconds detail is always added, 0 for an entry with no summary.
    row.details.emplace_back(QStringLiteral("seconds"), QString::number(SecondsOf(summary)));
    const QJsonObject labels = summary.value(QStringLiteral("labels")).toObject();
    // A label whose value is not a string shows as an empty string.
    for (auto it = labels.begin(); it != labels.end(); ++it)
        row.details.emplace_back(it.key(), it.value().toString());
    return row;
}

// The page written before any input is read, telling a reader the report is not complete.
QByteArray IncompleteHtml() {
    return QByteArrayLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>"
        "\n<title>Incomplete</title>\n</head>\n<body>\n<p>The run has not "
        "ended: this report is not complete.</p>\n</body>\n</html>\n");
}

int RunReportCommand(const QStringList& args) {
    // Only "merge" is known; anything else, or no arguments, is a usage error.
    if (args.value(0) != QLatin1String("merge"))
        return UsageError(QStringLiteral("kalvor-cli report"),
                          QStringLiteral("the report command is 'report merge FILE... [--junit "
                                         "FILE]'"));
    QStringList inputs;
    QString junitPath;
    QString htmlPath;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            Print(stdout,
                  QStringLiteral(
                      "Usage: kalvor-cli report merge FILE... [--junit FILE] [--html FILE]\n"
                      "Merges the JSON Lines of runs made elsewhere (--json-file): a "
                      "line per sign\non stdout, and a JUnit report with a test suite "
                      "per sign,\nand an HTML page with a row per sign.\n"));
            return kExitOk;
        }
        const bool junitOption =
            a == QLatin1String("--junit") || a.startsWith(QLatin1String("--junit="));
        const bool htmlOption =
            a == QLatin1String("--html") || a.startsWith(QLatin1String("--html="));
        if (junitOption || htmlOption) {
            // Both "--junit=F" and "--junit F" are read; section keeps everything after the first
            // '=', so "--html=a=b" names "a=b". A missing next argument gives an empty value and a
            // usage error, and a repeated option keeps its last value.
            const QString value = a.contains(u'=') ? a.section(u'=', 1) : args.value(++i);
            if (value.isEmpty())
                return UsageError(QStringLiteral("kalvor-cli report"),
                                  QStringLiteral("%1 needs the name of the file to write")
                                      .arg(a.section(u'=', 0, 0)));
            (junitOption ? junitPath : htmlPath) = value;
        } else if (a.startsWith(QLatin1String("--"))) {
            // Only arguments starting with "--" are options; "-x" or a lone "-" is taken as an
            // input path.
            return UsageError(QStringLiteral("kalvor-cli report"),
                              QStringLiteral("unknown option '%1'").arg(a));
        } else {
            inputs << a;
        }
    }
    if (inputs.isEmpty())
        return UsageError(QStringLiteral("kalvor-cli report"),
                          QStringLiteral("report merge needs the JSON Lines files to merge"));
    // A report written over an input would destroy the evidence it merges.
    std::vector<NamedPath> paths{{QStringLiteral("--junit"), junitPath},
                                 {QStringLiteral("--html"), htmlPath}};
    for (const QString& input : inputs)
        paths.push_back({QStringLiteral("input"), input, false});
    if (const QString why = SameFileError(paths); !why.isEmpty())
        return UsageError(QStringLiteral("kalvor-cli report"), why);
    // The report files are prepared before any input is read; a failure there exits with
    // kExitUsage and nothing is merged.
    std::unique_ptr<CReportFile> junit;
    if (!junitPath.isEmpty()) {
        junit = std::make_unique<CReportFile>(junitPath);
        QString error;
        if (!junit->Prepare(
                IncompleteJUnit(QStringLiteral("report merge"), QStringLiteral("kalvor-cli")),
                error)) {
            Print(stderr, QStringLiteral("kalvor-cli: %1\n").arg(error));
            return kExitUsage;
        }
    }
    std::unique_ptr<CReportFile> html;
    if (!htmlPath.isEmpty()) {
        html = std::make_unique<CReportFile>(htmlPath);
        QString error;
        if (!html->Prepare(IncompleteHtml(), error)) {
            Print(stderr, QStringLiteral("kalvor-cli: %1\n").arg(error));
            return kExitUsage;
        }
    }
    // Every input that can be read is merged; one that cannot (a bench killed half way, a file
    // lost) keeps the summaries read before the damage and is named as incomplete in every
    // report, which fails the merge.
    std::vector<MergedSign> signs;
    for (const QString& path : inputs) {
        QString why;
        if (!ReadRuns(path, signs, why)) {
            Print(stderr, QStringLiteral("kalvor-cli: %1\n").arg(PrintableText(why)));
            signs.push_back(IncompleteInput(path, why.section(QStringLiteral(": "), 1)));
        }
    }
    // A name seen in two files (two benches) keeps its file beside it.
    QSet<QString> seen;
    // The first sight of a name goes to seen, any later one to twice, so every entry of a shared
    // name, the first included, gets its file: "pump" in a.jsonl and b.jsonl become "pump
    // (a.jsonl)" and "pump (b.jsonl)".
    QSet<QString> twice;
    for (const MergedSign& s : signs)
        (seen.contains(s.name) ? twice : seen).insert(s.name);
    int status = kExitOk;
    QString stdoutError; // why standard output could not take the lines
    std::vector<std::unique_ptr<JUnitSuite>> suites;
    std::vector<QString> signNames;
    for (MergedSign& s : signs) {
        if (twice.contains(s.name))
            s.name += QStringLiteral(" (%1)").arg(s.file);
        signNames.push_back(s.name);
    }
    // junitNames is indexed in step with signs below.
    const std::vector<LineJUnitName> junitNames = LineJUnitNames(signNames);
    for (std::size_t i = 0; i < signs.size(); ++i) {
        const MergedSign& s = signs[i];
        // A sign's kExitUsage counts as kExitNotAcknowledged, so kExitUsage comes only from the
        // merge's own errors; the merge's status is otherwise the highest of all signs'.
        status = std::max(status, s.status == kExitUsage ? kExitNotAcknowledged : s.status);
        // One tab-separated line per sign: name, verdict, then the counts or, for an incomplete
        // input, its reason.
        Print(stdout, QStringLiteral("%1\t%2\t%3\n")
                          .arg(PrintableText(s.name), s.verdict,
                               s.incomplete.isEmpty() ? CountsText(s.summary)
                                                      : PrintableText(s.incomplete)));
        // A stdout failure is noted once and reported after the JUnit and HTML reports are
        // written, so those are still written.
        if (std::ferror(stdout) && stdoutError.isEmpty())
            stdoutError = QString::fromLocal8Bit(std::strerror(errno));
        auto suite = std::make_unique<JUnitSuite>();
        suite->name = junitNames[i].suite;
        suite->className = QStringLiteral("kalvor-cli.merge.%1").arg(junitNames[i].classPart);
        suite->package = QStringLiteral("kalvor-cli");
        // An incomplete entry's summary is empty, so its suite has 0 seconds and no link.
        suite->seconds = SecondsOf(s.summary);
        suite->properties.emplace_back(QStringLiteral("file"), s.file);
        if (const QString link = s.summary.value(QStringLiteral("link")).toString();
            !link.isEmpty())
            suite->properties.emplace_back(QStringLiteral("link"), link);
        const QJsonObject labels = s.summary.value(QStringLiteral("labels")).toObject();
        for (auto it = labels.begin(); it != labels.end(); ++it)
            suite->properties.emplace_back(it.key(), it.value().toString());
        suite->Add(CaseOf(s));
        suites.push_back(std::move(suite));
    }
    if (html) {
        std::vector<LineReportRow> rows;
        for (const MergedSign& s : signs) {
            rows.push_back(RowOfSummary(s.summary, s.name, s.verdict));
            // An incomplete input's reason takes the error column, since its empty summary has
            // none.
            if (!s.incomplete.isEmpty())
                rows.back().error = s.incomplete;
            rows.back().details.emplace_back(QStringLiteral("file"), s.file);
        }
        QString error;
        if (!html->Write(LineReportHtml(QStringLiteral("kalvor-cli report merge"), rows), error)) {
            Print(stderr, QStringLiteral("kalvor-cli: %1\n").arg(error));
            return kExitUsage;
        }
    }
    if (junit) {
        std::vector<const JUnitSuite*> list;
        for (const auto& suite : suites)
            list.push_back(suite.get());
        QByteArray bytes;
        QString error;
        // WriteJUnit failing leaves error empty, so the message falls back to naming the path.
        if (!WriteJUnit(bytes, QStringLiteral("kalvor-cli report merge"), list) ||
            !junit->Write(bytes, error)) {
            Print(stderr,
                  QStringLiteral("kalvor-cli: %1\n")
                      .arg(error.isEmpty() ? QStringLiteral("cannot write %1").arg(junitPath)
                                           : error));
            return kExitUsage;
        }
    }
    // Standard output is one of the merge's reports: lost, the merge has not been made.
    if (!stdoutError.isEmpty()) {
        Print(stderr, QStringLiteral("kalvor-cli: report merge: cannot write standard output: %1\n")
                          .arg(stdoutError));
        return kExitUsage;
    }
    // Reached only when every report was written: the worst status of the signs, or kExitOk.
    return status;
}

} // namespace kalvor::cli
