// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineCommand.h"

#include "ComPorts.h"
#include "HeadlessForm.h"
#include "JUnitReport.h"
#include "JUnitWriter.h"
#include "JsonLines.h"
#include "LineReport.h"
#include "LineTargets.h"
#include "LogTime.h"
#include "ReportFile.h"
#include "ReportMerge.h"
#include "StdoutWriter.h"
#include "TargetOptions.h"
#include "TextCodec.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QSysInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kalvor::cli {

namespace {

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A JSON string, quotes included.
QByteArray JsonString(const QString& text) {
    // The result includes the surrounding quotes, ready to splice into a JSON line as a value.
    QByteArray quoted;
    const QByteArray utf8 = text.toUtf8();
    AppendJsonString(quoted, std::string_view(utf8.constData(), std::size_t(utf8.size())));
    return quoted;
}

} // namespace

struct CLineCommand::SignOutput {
    QString name;
    // The escaped name stops a sign's name from sending control sequences to the terminal.
    QByteArray shownName; // the name as the log and stderr print it: control characters escaped
    QString link;
    const char* jsonLink = "serial";
    QMap<QString, QString> labels;
    QByteArray jsonName;
    // This sign's frame statistics; the clock starts at signStarted, and each frame is added as it
    // arrives.
    CRunStats stats;
    // The suite exists only when a JUnit path was given; WriteJUnit relies on that.
    std::unique_ptr<JUnitSuite> suite;
    // Holds at most 10,000 entries; OnLog drops the oldest first.
    std::deque<std::string> log; // for the JUnit report's system-out
    std::size_t logDropped = 0;
    SignResult result;
    // Stays empty until OnEnded; WriteHtml rebuilds it from the stats for a sign that never ended.
    QJsonObject summary; // as the JSON Lines give it, once the sign has ended
};

CLineCommand::CLineCommand(const CliOptions& options, QObject* parent)
    : QObject(parent), m_options(options) {
    m_stdout = std::make_unique<CStdoutWriter>();
    // A closed standard output counts as a failed report output and stops the line.
    connect(m_stdout.get(), &CStdoutWriter::closed, this,
            [this] { OutputFailed(m_stdout->Reason()); });
}

CLineCommand::~CLineCommand() {
    // The run is destroyed first, while the sign outputs and files used by its signal handlers
    // still exist; default member order would destroy m_signs before m_run.
    m_run.reset();
}

void CLineCommand::OutputFailed(const QString& reason) {
    // Only the first reason is kept; later failures just interrupt again.
    if (m_stopReason.isEmpty())
        m_stopReason = reason;
    Interrupt();
}

void CLineCommand::Interrupt() {
    // The flag is remembered so that Run can stop a run it creates after an early interrupt.
    m_interrupted = true;
    if (m_run)
        m_run->Stop();
}

int CLineCommand::MakeTargets(std::vector<LineTarget>& targets) {
    QString why;
    const auto signs = SelectedSigns(m_options.signs, SignBookPath(), why);
    if (!signs) {
        PrintError(why);
        return kExitUsage;
    }
    std::vector<CliOptions> each;
    const auto targetList = MakeLineTargets(*signs, m_options, &each, why);
    if (!targetList) {
        PrintError(why);
        return kExitUsage;
    }
    targets = *targetList;
    std::vector<QString> signNames;
    for (const Sign& sign : *signs)
        signNames.push_back(sign.name);
    const std::vector<LineJUnitName> junitNames = LineJUnitNames(signNames);
    // Entries in each, signs and junitNames line up by index. That sign index is what the run's
    // signals pass to OnLog, OnFrame and OnEnded.
    for (std::size_t i = 0; i < each.size(); ++i) {
        const CliOptions& one = each[i];
        const Sign& sign = (*signs)[qsizetype(i)];
        auto out = std::make_unique<SignOutput>();
        out->name = sign.name;
        out->shownName = PrintableText(sign.name).toUtf8();
        out->link = sign.link;
        out->labels = sign.labels;
        out->jsonLink = one.link.mode == LinkMode::Serial ? "serial"
                        : one.link.mode == LinkMode::Udp  ? "udp"
                                                          : "tcp";
        out->jsonName = JsonString(sign.name);
        // Suite properties are added in this order: link, address, the sign's labels, then the
        // command-line labels.
        if (!m_options.junitPath.isEmpty()) {
            out->suite = std::make_unique<JUnitSuite>();
            const QString command = CommandName(m_options.command);
            out->suite->name = junitNames[i].suite;
            out->suite->className =
                QStringLiteral("kalvor-cli.%1.%2").arg(command, junitNames[i].classPart);
            out->suite->package = QStringLiteral("kalvor-cli");
            out->suite->hostname = QSysInfo::machineHostName();
            out->suite->properties = {
                {QStringLiteral("link"), sign.link},
                {QStringLiteral("address"), QString::number(one.form.address)}};
            for (auto it = sign.labels.cbegin(); it != sign.labels.cend(); ++it)
                out->suite->properties.emplace_back(it.key(), it.value());
            for (const auto& [key, value] : m_options.labels)
                out->suite->properties.emplace_back(key, value);
        }
        m_signs.push_back(std::move(out));
    }
    return kExitOk;
}

// The outputs are opened before any sign is contacted, so an unwritable path ends the command with
// kExitUsage before anything is sent.
int CLineCommand::PrepareOutputs() {
    if (!m_options.jsonFile.isEmpty()) {
        if (const QString why = m_jsonFile.Open(m_options.jsonFile); !why.isEmpty()) {
            PrintError(why);
            return kExitUsage;
        }
    }
    if (!m_options.junitPath.isEmpty()) {
        m_junit = std::make_unique<CReportFile>(m_options.junitPath);
        QString error;
        if (!m_junit->Prepare(IncompleteJUnit(QStringLiteral("%1 on %2 signs")
                                                  .arg(CommandName(m_options.command))
                                                  .arg(m_signs.size()),
                                              QStringLiteral("kalvor-cli")),
                              error)) {
            PrintError(error);
            return kExitUsage;
        }
    }
    if (!m_options.signs.htmlPath.isEmpty()) {
        m_html = std::make_unique<CReportFile>(m_options.signs.htmlPath);
        QString error;
        if (!m_html->Prepare(IncompleteHtml(), error)) {
            PrintError(error);
            return kExitUsage;
        }
    }
    return kExitOk;
}

int CLineCommand::Run() {
    std::vector<LineTarget> targets;
    if (const int status = MakeTargets(targets); status != kExitOk)
        return status;
    if (const int status = PrepareOutputs(); status != kExitOk)
        return status;
    LineTestSpec spec;
    // Any command other than send and xor-test runs as a loop.
    spec.test = m_options.command == Command::Send      ? LineTest::Send
                : m_options.command == Command::XorTest ? LineTest::XorTest
                                                        : LineTest::Loop;
    spec.count = m_options.count;
    if (m_options.durationS)
        spec.time = std::chrono::milliseconds(qint64(*m_options.durationS * 1000));
    // Without a jobs option, 0 is passed.
    spec.jobs = m_options.signs.jobs.value_or(0);
    spec.maxFailures = m_options.maxFailures;
    m_run = std::make_unique<CLineRun>(std::move(targets), spec,
                                       [] { return MakeLineLinks(TerminalOpenError); });
    connect(m_run.get(), &CLineRun::signStarted, this,
            [this](int sign) { m_signs[std::size_t(sign)]->stats.Start(SteadyClock::now()); });
    connect(m_run.get(), &CLineRun::signLog, this, &CLineCommand::OnLog);
    connect(m_run.get(), &CLineRun::signFrame, this, &CLineCommand::OnFrame);
    connect(m_run.get(), &CLineRun::signEnded, this, &CLineCommand::OnEnded);
    QEventLoop loop;
    connect(m_run.get(), &CLineRun::finished, &loop, &QEventLoop::quit);
    // This applies an interrupt that arrived before the run existed.
    if (m_interrupted)
        m_run->Stop();
    m_run->Start();
    // If finished was emitted inside Start, that quit came before exec, and entering the loop
    // would wait forever.
    if (m_run->IsRunning())
        loop.exec();
    return Finish();
}

void CLineCommand::OnLog(int sign, const std::string& text, bool) {
    SignOutput& out = *m_signs[std::size_t(sign)];
    const std::string entry = CHeadlessForm::PrintableEntry(LogEntryText(text));
    if (out.suite) {
        out.log.push_back(entry);
        // At 10,001 entries the oldest is dropped and counted, and WriteJUnit mentions that count.
        if (out.log.size() > 10'000) {
            out.log.pop_front();
            ++out.logDropped;
        }
    }
    // The human-readable log goes to standard output only when neither --json nor --quiet is set.
    if (!m_options.json && !m_options.quiet)
        m_stdout->Write('[' + out.shownName + "] " + QByteArray::fromStdString(entry) + '\n');
}

void CLineCommand::OnFrame(int sign, const SignFrame& f) {
    SignOutput& out = *m_signs[std::size_t(sign)];
    CliFrame frame;
    frame.index = f.record.index;
    frame.address = f.values.address;
    // A non-negative xorStep marks an XOR test step. In both branches the frame bytes are rebuilt
    // from the values.
    if (f.xorStep >= 0) {
        frame.xorStep = f.xorStep;
        frame.frame = BuildXorTestFrame(f.values.address, f.xorStep);
    } else {
        frame.frame = BuildFormFrame(f.values);
    }
    frame.outcome = f.record.outcome;
    frame.answerTime = f.record.answerTime;
    frame.answer = f.record.answer;
    frame.at = f.record.sentAt;
    frame.steadyAt = SteadyClock::now();
    frame.counters = f.counters;
    frame.errorText = f.record.errorText;
    frame.discardedBytes = f.record.lateAnswerBytes;
    out.stats.Add(frame);
    if ((m_options.json && !m_options.quiet) || m_jsonFile.IsOpen()) {
        QByteArray line = FrameJsonLine(frame, out.jsonLink);
        // Inserting at index 1 puts the field right after the opening brace, so {"index":1,...}
        // becomes {"sign":"A","index":1,...}.
        line.insert(1, "\"sign\":" + out.jsonName + ',');
        if (m_options.json && !m_options.quiet)
            m_stdout->Write(line + '\n');
        if (m_jsonFile.IsOpen())
            WriteJson(line + '\n');
    }
    if (m_options.verbose && !m_options.json && !m_options.quiet) {
        // The answer as the link read it, under the frame's log entries.
        QByteArray line = '[' + out.shownName +
                          "]     answer: " + QByteArray::fromStdString(AnswerText(frame.answer));
        if (!frame.answer.bytes.empty())
            line += " [" +
                    QByteArray(reinterpret_cast<const char*>(frame.answer.bytes.data()),
                               qsizetype(frame.answer.bytes.size()))
                        .toHex(' ') +
                    "]";
        m_stdout->Write(line + '\n');
    }
    // This uses the same rule as CCliJUnit::OneCasePerFrame: a loop gets per-frame cases only with
    // junitPerFrame.
    if (out.suite && (m_options.command != Command::Loop || m_options.junitPerFrame))
        out.suite->Add(CCliJUnit::CaseOf(frame, m_options.command));
}

void CLineCommand::OnEnded(int sign, const SignResult& result) {
    SignOutput& out = *m_signs[std::size_t(sign)];
    out.result = result;
    RunSummary summary = out.stats.Summary();
    summary.judged = m_options.form.waitAck;
    const int status = SignVerdictStatus(result.verdict);
    QJsonObject json = SummaryJson(summary, status);
    json.insert(QStringLiteral("sign"), out.name);
    json.insert(QStringLiteral("link"), out.link);
    json.insert(QStringLiteral("verdict"), QLatin1String(SignVerdictName(result.verdict)));
    if (!result.linkError.empty())
        json.insert(QStringLiteral("error"), Utf8(result.linkError));
    QJsonObject labels;
    for (auto it = out.labels.cbegin(); it != out.labels.cend(); ++it)
        labels.insert(it.key(), it.value());
    // Command-line labels are inserted after the sign's labels, so for a shared key the
    // command-line value replaces the sign's.
    for (const auto& [key, value] : m_options.labels)
        labels.insert(key, value);
    json.insert(QStringLiteral("labels"), labels);
    out.summary = json;
    const QByteArray line = JsonLine(json);
    // Unlike frame lines, the summary line goes to standard output with --json even under --quiet.
    if (m_options.json)
        m_stdout->Write(line);
    if (m_jsonFile.IsOpen())
        WriteJson(line);
    // Standard output is flushed before the stderr text, so the two streams keep their order on a
    // shared terminal.
    m_stdout->Flush();
    if (m_options.maxFailures && m_options.command != Command::Send &&
        summary.failed >= *m_options.maxFailures)
        PrintError(QStringLiteral("[%1] stopping: %2 frames failed (--max-failures)")
                       .arg(out.name)
                       .arg(summary.failed));
    const QByteArray text = '[' + out.shownName + "] " +
                            QByteArray(SignVerdictName(result.verdict)) + ", " +
                            SummaryText(summary).toUtf8() + '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
}

int CLineCommand::Finish() {
    LineTally tally;
    for (const auto& out : m_signs)
        tally.Add(out->result.verdict);
    int status = tally.status;
    // A report that could not be written, or a stop reason, lifts a status of 0 to
    // kExitNotAcknowledged but never lowers a worse status.
    if (!WriteJUnit() && status == kExitOk)
        status = kExitNotAcknowledged;
    if (!WriteHtml() && status == kExitOk)
        status = kExitNotAcknowledged;
    if (!m_stopReason.isEmpty() && status == kExitOk)
        status = kExitNotAcknowledged;
    // The line's tally is the last JSON line, written after every sign's summary.
    if (m_options.json || m_jsonFile.IsOpen()) {
        const QByteArray bytes = tally.JsonLine(status);
        if (m_options.json)
            m_stdout->Write(bytes);
        if (m_jsonFile.IsOpen())
            WriteJson(bytes);
    }
    m_stdout->Flush();
    // A report output that could not be written stopped the line: never a status of 0.
    if (!m_stopReason.isEmpty()) {
        PrintError(QStringLiteral("stopped: %1").arg(m_stopReason));
        if (status == kExitOk)
            status = kExitNotAcknowledged;
    } else if (m_interrupted) {
        PrintError(QStringLiteral("stopped by a signal"));
    }
    const QByteArray text = tally.Text().toUtf8() + '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
    return status;
}

bool CLineCommand::WriteJUnit() {
    if (!m_junit)
        return true;
    const QString command = CommandName(m_options.command);
    std::vector<const JUnitSuite*> suites;
    for (const auto& out : m_signs) {
        // Dereferencing is valid because m_junit and every suite both exist only when junitPath is
        // set.
        JUnitSuite& suite = *out->suite;
        const SignResult& r = out->result;
        const RunSummary summary = out->stats.Summary();
        suite.seconds = std::chrono::duration<double>(r.elapsed).count();
        suite.timestamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        // A loop without per-frame cases has LineVerdictCase add its summary case.
        const bool summaryCase = m_options.command == Command::Loop && !m_options.junitPerFrame;
        if (const auto c = LineVerdictCase(r, command, summary.frames, summary.failed, summaryCase))
            suite.Add(*c);
        QString systemOut;
        // For example, 12,000 entries give the note "(2000 earlier entries left out)" ahead of the
        // 10,000 kept.
        if (out->logDropped > 0)
            systemOut = QStringLiteral("(%1 earlier entries left out)\n").arg(out->logDropped);
        for (const std::string& entry : out->log)
            systemOut += Utf8(entry) + u'\n';
        suite.systemOut = systemOut;
        suites.push_back(&suite);
    }
    QByteArray bytes;
    QString error;
    m_stdout->Flush();
    // Serializing and writing must both succeed. If serializing fails, error is still empty and a
    // generic message names the path.
    if (kalvor::WriteJUnit(bytes, QStringLiteral("kalvor-cli %1").arg(command), suites) &&
        m_junit->Write(bytes, error))
        return true;
    PrintError(error.isEmpty() ? QStringLiteral("cannot write %1").arg(m_options.junitPath)
                               : error);
    return false;
}

bool CLineCommand::WriteHtml() {
    if (!m_html)
        return true;
    std::vector<LineReportRow> rows;
    for (const auto& out : m_signs) {
        QJsonObject summary = out->summary;
        // A sign that never ended has no stored summary, so one is built from its stats now.
        if (summary.isEmpty())
            summary = SummaryJson(out->stats.Summary(), SignVerdictStatus(out->result.verdict));
        summary.insert(QStringLiteral("link"), out->link);
        rows.push_back(
            RowOfSummary(summary, out->name, QLatin1String(SignVerdictName(out->result.verdict))));
    }
    QString error;
    m_stdout->Flush();
    if (m_html->Write(LineReportHtml(QStringLiteral("kalvor-cli %1 on %2 signs")
                                         .arg(CommandName(m_options.command))
                                         .arg(m_signs.size()),
                                     rows),
                      error))
        return true;
    PrintError(error);
    return false;
}

void CLineCommand::WriteJson(const QByteArray& line) {
    // A failed write closes the JSON file and stops the line, and any later lines are dropped.
    if (const QString why = m_jsonFile.Write(line); !why.isEmpty())
        OutputFailed(why);
}

void CLineCommand::PrintError(const QString& message) {
    // Standard output is flushed first, so earlier output appears before the error.
    m_stdout->Flush();
    QString oneLine = message;
    // Newlines become spaces so each error stays on one stderr line.
    oneLine.replace(u'\n', u' ');
    // A sign's name or a line of the targets file is shown, never obeyed by the terminal.
    oneLine = PrintableText(oneLine);
    const QByteArray line = (QStringLiteral("kalvor-cli: ") + oneLine).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace kalvor::cli
