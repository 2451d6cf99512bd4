// SPDX-License-Identifier: GPL-3.0-or-later

#include "CliRunner.h"

#include "ComPorts.h"
#include "HostLookup.h"
#include "JUnitReport.h"
#include "JsonLines.h"
#include "ProgressLine.h"
#include "ReportFile.h"
#include "RunDeadline.h"
#include "SendTransaction.h"
#include "SignLinks.h"
#include "StdoutWriter.h"
#include "TestRun.h"
#include "TextCodec.h"
#include "WaitState.h"

#include <QBuffer>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kalvor::cli {

namespace {

// What the socket error numbers mean, for the one line that says why a link failed.
QString SocketErrorWords(const std::string& errorText) {
    // Takes the text after the first '#' in the error, or an empty tail when there is no '#', and
    // reads it as a number with AtoI; a text ending in "#10061" passes "10061", which maps to
    // "connection refused".
    const int code = AtoI(errorText.substr(
        errorText.find('#') == std::string::npos ? errorText.size() : errorText.find('#') + 1));
    // Only the codes listed here get words; any other number gives an empty string, and callers
    // then add no parenthesis to the message.
    switch (code) {
    case 10004:
        return QStringLiteral("no connection within the 1 s budget");
    case 10022:
    case 10049:
        return QStringLiteral("not a usable address or port");
    case 10051:
        return QStringLiteral("network unreachable");
    case 10054:
        return QStringLiteral("connection reset");
    case 10060:
        return QStringLiteral("timed out");
    case 10061:
        return QStringLiteral("connection refused");
    case 10065:
        return QStringLiteral("host unreachable");
    default:
        return {};
    }
}

// The length is passed explicitly, so the whole std::string is converted, including any embedded
// NUL bytes.
QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

// Builds the headless form from the parsed form values and wires the standard output writer and
// the progress line; the link itself is not touched until Prepare.
CCliRunner::CCliRunner(const CliOptions& options, QObject* parent)
    : QObject(parent), m_options(options) {
    m_form = std::make_unique<CHeadlessForm>(m_options.form);
    // The log is printed, or kept for the JUnit report; JSON Lines alone need none of it.
    if ((!m_options.json && !m_options.quiet) || !m_options.junitPath.isEmpty())
        m_form->SetLogSink([this](const std::string& entry) { PrintEntry(entry); });
    // Standard output goes through the writer, which buffers it and emits closed when the reader
    // goes away.
    m_stdout = std::make_unique<CStdoutWriter>();
    // A reader that went away stops the run as a signal does: nobody reads the rest.
    connect(m_stdout.get(), &CStdoutWriter::closed, this,
            [this] { OutputFailed(m_stdout->Reason()); });
    // The progress line pulls its text from ProgressText whenever it redraws, so it always shows
    // the current statistics.
    m_progress = std::make_unique<CProgressLine>([this] { return ProgressText(); });
    // The link name put into every JSON frame line; any mode other than Serial or Udp is named
    // "tcp".
    m_jsonLink = m_options.link.mode == LinkMode::Serial ? "serial"
                 : m_options.link.mode == LinkMode::Udp  ? "udp"
                                                         : "tcp";
}

CCliRunner::~CCliRunner() {}

// Ports needs no link or output files and returns before Prepare; the commands this runner does
// not handle end with the usage status.
int CCliRunner::Run() {
    switch (m_options.command) {
    case Command::Ports:
        return RunPorts();
    case Command::Send:
    case Command::Loop:
    case Command::XorTest:
    case Command::Scan:
        break;
    case Command::None:
    case Command::Certify: // commands of their own (main.cpp)
    case Command::Monitor:
    case Command::Proxy:
        return kExitUsage;
    }
    // Prepare must succeed before any frame is sent; Send and the test runs then end through
    // Finish, which writes the summary and the JUnit report.
    const int status = Prepare();
    if (status == kExitOk)
        return m_options.command == Command::Send ? RunSend() : RunTest();
    // Ended before the first frame: the JSON Lines still end with their summary.
    m_stdout->Flush();
    // m_lastError holds the reason Prepare printed, so the JSON summary carries the same one-line
    // message as stderr.
    if (m_options.json || m_jsonFile.IsOpen()) {
        QJsonObject summary = SummaryJson(m_stats.Summary(), status);
        if (!m_lastError.isEmpty())
            summary.insert(QStringLiteral("error"), m_lastError);
        PrintJson(summary);
    }
    m_stdout->Flush();
    return status;
}

// The order matters: the JSON file, JUnit file and capture are opened before the link, and
// PrepareLink hands m_capture to the links as their tap, so the capture must already exist.
int CCliRunner::Prepare() {
    if (!m_options.jsonFile.isEmpty()) {
        // Written as the run goes; a FIFO nobody reads is an error now.
        if (const QString why = m_jsonFile.Open(m_options.jsonFile); !why.isEmpty()) {
            PrintError(why);
            return kExitUsage;
        }
    }
    if (!m_options.junitPath.isEmpty()) {
        // Ready before the first frame: a report that cannot be written is known at once, and
        // until the run ends the file says it has not ended (never the previous run's verdict).
        m_junit = std::make_unique<CReportFile>(m_options.junitPath);
        m_junitReport = std::make_unique<CCliJUnit>(m_options);
        QString error;
        const QString suiteName =
            QStringLiteral("%1 %2").arg(CommandName(m_options.command), m_options.link.Describe());
        // The report file first receives an incomplete suite, which WriteJUnit later replaces with
        // the real verdict.
        if (!m_junit->Prepare(IncompleteJUnit(suiteName, QStringLiteral("kalvor-cli")), error)) {
            PrintError(error);
            return kExitUsage;
        }
    }
    if (!m_options.capturePath.isEmpty()) {
        m_capture = std::make_unique<CCaptureFile>();
        if (!m_capture->Open(m_options.capturePath.toStdString())) {
            PrintError(
                QStringLiteral("cannot write %1").arg(QString::fromStdString(m_capture->Error())));
            return kExitUsage;
        }
    }
    // Host lookup or port opening can take time, and a signal during it only sets m_interrupted;
    // this check turns it into exit status 1.
    if (const int status = PrepareLink(); status != kExitOk)
        return status;
    // A signal while the host was looked up or the port opened: nothing has been sent.
    if (m_interrupted) {
        PrintError(QStringLiteral("stopped by a signal before the first frame"));
        return kExitNotAcknowledged;
    }
    return kExitOk;
}

// Only the first failed output is kept as the reason; later failures still interrupt, but do not
// overwrite it.
void CCliRunner::OutputFailed(const QString& reason) {
    if (m_stopReason.isEmpty())
        m_stopReason = reason;
    Interrupt();
}

// The flag is read by Prepare and Finish; a running test run is asked to stop after its current
// step, while a single send is never cut short.
void CCliRunner::Interrupt() {
    m_interrupted = true;
    if (m_run && m_run->IsRunning())
        RequestStop();
}

// ---- Ports ----

int CCliRunner::RunPorts() {
    // Each port is either a JSON "port" event or a tab-separated line such as
    // "COM1<TAB>/dev/ttyS0<TAB>-<TAB>-", where "-" stands for an empty stable name or description.
    const std::vector<ComPortEntry> ports = ListComPorts();
    for (const ComPortEntry& p : ports) {
        if (m_options.json) {
            PrintJson(QJsonObject{{"event", "port"},
                                  {"com", p.comNumber},
                                  {"device_path", p.devicePath},
                                  {"device", p.device},
                                  {"stable_name", p.stableName},
                                  {"description", p.description}});
            continue;
        }
        const auto orDash = [](const QString& s) {
            return s.isEmpty() ? QStringLiteral("-") : s;
        };
        QString line = QStringLiteral("COM%1\t%2").arg(p.comNumber).arg(p.devicePath);
        line += u'\t' + orDash(p.stableName) + u'\t' + orDash(p.description);
        PrintOut(line.toUtf8() + '\n');
    }
    m_stdout->Flush();
    // A closed standard output has already stored its reason through OutputFailed, and the listing
    // ends with status 1.
    if (m_stdout->IsClosed()) {
        PrintError(m_stopReason);
        return kExitNotAcknowledged;
    }
    // An empty list is not an error: the status stays 0 and only stderr explains where COM ports
    // come from.
    if (ports.empty())
        PrintError(QStringLiteral("no serial device behind COM1 to COM20 (COMn is "
                                  "/dev/ttyS<n-1>, or the device KALVOR_COM<n> names)"));
    return kExitOk;
}

// ---- The link ----

int CCliRunner::PrepareLink() {
    // For UDP and TCP only the host is looked up here; no connection is attempted, so an
    // unreachable sign shows up at the first frame.
    const LinkTarget& link = m_options.link;
    m_links = std::make_unique<CSignLinks>();
    m_links->SetCaptureTap(m_capture.get());
    if (link.mode != LinkMode::Serial) {
        QString error;
        const auto values = FormWithLink(m_options, error);
        if (!values) {
            PrintError(error + QStringLiteral("\nTry '%1 --help' for more information.")
                                   .arg(CommandProgram(m_options.command)));
            return kExitUsage;
        }
        // The resolved address is kept for the JUnit report and written into the form, which the
        // sends read from.
        m_resolvedIp = QString::fromStdString(values->ipText);
        m_form->Edit().ipText = values->ipText;
        return kExitOk;
    }

    // A device path stands in for COM1, the way KALVOR_COM1 points COM1 at a device.
    if (!link.devicePath.isEmpty()) {
        // A missing device ends with status 3 and a JUnit report that marks the link as never
        // opened.
        if (!QFileInfo::exists(link.devicePath)) {
            PrintError(QStringLiteral("%1 does not exist.").arg(link.devicePath));
            WriteJUnit(true, QStringLiteral("%1 does not exist.").arg(link.devicePath));
            return kExitLinkFailed;
        }
        // Set before OpenSerial, so that COM1 resolves to the given device.
        qputenv("KALVOR_COM1", QFile::encodeName(link.devicePath));
    }
    // Opened before the first frame, as the window opens it when it starts: a port that cannot
    // be opened ends the command here, saying why.
    if (m_links->OpenSerial(m_form->Values().serial))
        return kExitOk;
    // Turns the open error into a sentence; only a "busy" error looks for the processes holding
    // the device, and holders already named in the message are not repeated.
    QString why = TerminalOpenError(m_links->Port().LastOpenError(), link.devicePath);
    // Who holds it, only when something holds it: a device that merely is open elsewhere
    // (/dev/null, a console) is nobody's.
    if (why.contains(QLatin1String(" is busy"))) {
        const QString holders = DeviceHolders(m_links->Port().DevicePath());
        if (!holders.isEmpty() && !why.contains(holders))
            why += QStringLiteral(" It is held by %1.").arg(holders);
    }
    PrintError(why);
    WriteJUnit(true, why);
    return kExitLinkFailed;
}

// ---- Send ----

int CCliRunner::RunSend() {
    // A single frame goes through the same send path as the window's Send button; the statistics
    // clock starts just before it.
    m_start = SteadyClock::now();
    m_stats.Start(m_start);
    m_started = true;
    const FormValues values = m_form->Values();
    const DeliveryResult result = OnSendButton(*m_form, *m_links);

    CliFrame frame;
    frame.index = 1;
    frame.address = values.address;
    frame.frame = BuildFormFrame(values);
    frame.outcome = result.outcome;
    frame.answerTime = result.answerTime;
    frame.answer = result.answer;
    frame.at = std::chrono::system_clock::now();
    frame.steadyAt = SteadyClock::now();
    frame.errorText = result.errorText;
    frame.discardedBytes = result.lateAnswerBytes;
    // Good counts only an acknowledgement, while Bad follows Passed(), so a frame can be neither
    // Good nor Bad.
    frame.counters.Send = 1;
    frame.counters.Good = result.outcome == Outcome::Acknowledged ? 1 : 0;
    frame.counters.Bad = frame.Passed() ? 0 : 1;
    if (result.outcome == Outcome::LinkFailed) {
        const QString detail = m_form->LastBoxDetail().empty() ? Utf8(result.errorText)
                                                               : Utf8(m_form->LastBoxDetail());
        const QString words = SocketErrorWords(result.errorText);
        PrintError(QStringLiteral("cannot reach the sign over %1: %2%3")
                       .arg(m_options.link.Describe(), detail,
                            words.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(words)));
    }
    AddFrame(frame);
    return Finish(m_stats.ExitStatus());
}

// ---- Test runs: loop, XOR test, scan ----

int CCliRunner::RunTest() {
    // The test run drives the steps on the event loop: frameDelivered feeds OnFrameDelivered once
    // per frame, stepEnded lets OnStepEnded stop the run or move the scan on, and runEnded quits
    // the local loop below.
    m_run = std::make_unique<CTestRun>(*m_form, *m_links);
    // The command line knows no 10 ms floor: --delay 0 runs the steps back to back.
    m_run->SetMinimumPeriod(std::chrono::milliseconds(0));
    connect(m_run.get(), &CTestRun::frameDelivered, this, &CCliRunner::OnFrameDelivered);
    connect(m_run.get(), &CTestRun::stepEnded, this, &CCliRunner::OnStepEnded);
    QEventLoop loop;
    connect(m_run.get(), &CTestRun::runEnded, &loop, [this, &loop](bool completed) {
        m_completed = completed;
        loop.quit();
    });
    // A scan starts at --from, and OnStepEnded raises the form's address after each step.
    if (m_options.command == Command::Scan)
        m_form->Edit().address = m_options.from;

    // The --duration deadline asks for a stop and does not cut a step short.
    CRunDeadline duration;
    connect(&duration, &CRunDeadline::expired, this, &CCliRunner::RequestStop);

    m_start = SteadyClock::now();
    m_stats.Start(m_start);
    m_started = true;
    m_progress->Start();
    if (m_options.durationS)
        duration.Start(std::chrono::duration<double>(*m_options.durationS));
    // If the run did not start, the loop is skipped, since no runEnded would ever quit it.
    m_run->ToggleTestRun();
    if (m_run->IsRunning())
        loop.exec();
    m_progress->Stop();

    // The scan's JSON event lists the acknowledged addresses, the addresses that answered, and,
    // when set, the step that stopped the scan; "complete" is true only when --to was reached.
    if (m_options.command == Command::Scan) {
        QJsonArray acknowledged;
        QStringList names;
        for (const int address : m_acknowledgedAddresses) {
            acknowledged.append(address);
            names << QString::number(address);
        }
        QJsonArray answered;
        for (const ScanStep& step : m_scanAnswers)
            answered.append(
                QJsonObject{{"address", step.address},
                            {"answer", QString::fromStdString(AnswerKindName(step.answer.kind))},
                            {"answer_us", qint64(step.answerTime.count())}});
        QJsonObject scan{
            {"event", "scan"},        {"from", m_options.from},       {"to", m_options.to},
            {"complete", m_scanDone}, {"acknowledged", acknowledged}, {"answered", answered}};
        if (m_scanStop)
            scan.insert(
                "stopped_at",
                QJsonObject{{"address", m_scanStop->address},
                            {"answer", QString::fromStdString(AnswerText(m_scanStop->answer))},
                            {"reason", QString::fromStdString(ScanStopLine(*m_scanStop))}});
        if (m_options.json || m_jsonFile.IsOpen())
            PrintJson(scan);
        // Without --json the same findings go into the activity log through the form, ending with
        // the list of acknowledging addresses.
        if (!m_options.json) {
            for (const ScanStep& step : m_scanAnswers)
                m_form->AppendLogLine(ScanAnswerLine(step));
            if (m_scanStop)
                m_form->AppendErrorLine(ScanStopLine(*m_scanStop));
            m_form->AppendLogLine(names.isEmpty()
                                      ? std::string("Scan : no ACK from any address")
                                      : "Scan : ACK from address " +
                                            names.join(QStringLiteral(", ")).toStdString());
        }
    } else if (m_options.command == Command::XorTest && (m_options.json || m_jsonFile.IsOpen())) {
        // The XOR fail list is split on CRLF with empty pieces dropped, and the box text is
        // converted from CP1252 and given LF line ends for JSON.
        QJsonArray failList;
        for (const QString& entry : QString::fromStdString(m_run->XorFailList())
                                        .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            failList.append(entry);
        QString text = Utf8(Cp1252ToUtf8(m_form->LastBox()));
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        PrintJson(QJsonObject{{"event", "result"},
                              {"completed", m_completed},
                              {"passed", m_run->Counters().Bad == 0},
                              {"frames", m_run->Counters().Send},
                              {"text", text},
                              {"xor_fail", failList}});
    }
    // m_status, set when the first frame could not reach the link, takes precedence over the
    // status the statistics give.
    return Finish(m_status.value_or(m_stats.ExitStatus()));
}

// The frame bytes are rebuilt from the form as it is at delivery, before OnStepEnded moves a scan
// to the next address, so the address matches the frame just sent.
void CCliRunner::OnFrameDelivered(const FrameRecord& record) {
    const FormValues values = m_form->Values();
    CliFrame frame;
    frame.index = record.index;
    frame.address = values.address;
    if (record.xorStep) {
        // The run's current XOR step minus one is used as this frame's step.
        frame.xorStep = m_run->XorTestStep() - 1;
        frame.frame = BuildXorTestFrame(values.address, *frame.xorStep);
    } else {
        frame.frame = BuildFormFrame(values);
    }
    frame.outcome = record.outcome;
    frame.answerTime = record.answerTime;
    frame.answer = record.answer;
    frame.at = record.sentAt;
    frame.steadyAt = SteadyClock::now();
    frame.counters = m_run->Counters();
    frame.errorText = record.errorText;
    frame.discardedBytes = record.lateAnswerBytes;
    AddFrame(frame);

    // A scan lists who answered, and stops where two talkers (or a line that is not set up)
    // would make the rest meaningless.
    if (m_options.command == Command::Scan && record.outcome != Outcome::LinkFailed) {
        ScanStep step;
        step.address = values.address;
        step.answer = record.answer;
        step.answerTime = record.answerTime.value_or(std::chrono::microseconds(0));
        step.verdict = ScanVerdictOf(record.answer);
        if (step.verdict == ScanVerdict::Answered) {
            m_scanAnswers.push_back(step);
        } else if (step.verdict != ScanVerdict::Silent) {
            m_scanStop = step;
            m_stopRequested = true;
        }
    }

    // A link that does not open for the first frame will not open for the others: the run
    // stops, and the command says why.
    if (record.index == 1 && record.outcome == Outcome::LinkFailed) {
        const QString words = SocketErrorWords(record.errorText);
        PrintError(QStringLiteral("cannot reach the sign over %1: %2%3")
                       .arg(m_options.link.Describe(), Utf8(record.errorText),
                            words.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(words)));
        m_status = kExitLinkFailed;
        m_stopRequested = true;
    }
}

// A pending stop wins, then --count, then the scan range; with --from 48 --to 50, addresses 48, 49
// and 50 are sent, and at 50 the scan is marked done.
void CCliRunner::OnStepEnded() {
    if (m_stopRequested) {
        StopNow();
        return;
    }
    // Frames() counts every frame passed to AddFrame, so --count 10 stops after the tenth frame.
    if (m_options.count && m_stats.Frames() >= *m_options.count) {
        StopNow();
        return;
    }
    if (m_options.command == Command::Scan) {
        FormValues& values = m_form->Edit();
        if (values.address >= m_options.to) {
            m_scanDone = true;
            StopNow();
            return;
        }
        ++values.address;
    }
}

// When WaitRunning() reports nothing in progress, the run stops at once; otherwise the flag makes
// OnStepEnded stop it.
void CCliRunner::RequestStop() {
    m_stopRequested = true;
    // Never in the middle of a step: a step that is waiting ends first, and stepEnded stops.
    if (!WaitRunning())
        StopNow();
}

// ToggleTestRun both starts and stops the run, so the IsRunning guard keeps a stopped run from
// being started again.
void CCliRunner::StopNow() {
    if (m_run && m_run->IsRunning())
        m_run->ToggleTestRun();
}

// Each frame goes, in this order, to the JSON outputs, the statistics, the verbose answer line,
// the failure limit, scan bookkeeping, the JUnit report and the capture check.
void CCliRunner::AddFrame(CliFrame frame) {
    if ((m_options.json && !m_options.quiet) || m_jsonFile.IsOpen())
        WriteJsonLine(FrameJsonLine(frame, m_jsonLink) + '\n', true);
    m_stats.Add(frame);
    if (m_options.verbose && !m_options.json && !m_options.quiet) {
        // The answer as the link read it, under the frame's log entries (no time stamp: it
        // belongs to the entry above).
        QByteArray line = "    answer: " + QByteArray::fromStdString(AnswerText(frame.answer));
        if (!frame.answer.bytes.empty())
            line += " [" +
                    QByteArray(reinterpret_cast<const char*>(frame.answer.bytes.data()),
                               qsizetype(frame.answer.bytes.size()))
                        .toHex(' ') +
                    "]";
        PrintOut(line + '\n');
    }
    // m_failures is raised only when --max-failures is set, and the equality fires once; with
    // --max-failures 3 the third failed frame requests the stop. A single send is never stopped
    // this way.
    if (!frame.Passed() && m_options.maxFailures && ++m_failures == *m_options.maxFailures &&
        m_options.command != Command::Send) {
        PrintError(QStringLiteral("stopping: %1 frames failed (--max-failures)").arg(m_failures));
        m_stopRequested = true;
    }
    // The last address is used by WriteJUnit to say where an unfinished scan would go on.
    m_lastAddress = frame.address;
    if (frame.Acknowledged() && m_options.command == Command::Scan)
        m_acknowledgedAddresses.push_back(frame.address);
    if (m_junitReport)
        m_junitReport->Add(frame);
    // A capture that could not take a packet has ended (whole up to there): the run ends too,
    // rather than go on without it.
    if (m_capture && m_capture->Failed())
        OutputFailed(QStringLiteral("cannot write %1: %2")
                         .arg(m_options.capturePath, QString::fromStdString(m_capture->Error())));
}

// ---- The end ----

int CCliRunner::Finish(int status) {
    // A run interrupted before any frame was recorded ends with status 1, whatever the statistics
    // say.
    if (m_interrupted && m_stats.Frames() == 0)
        status = kExitNotAcknowledged;
    // What came after the last answer came unasked too.
    if (m_links && m_options.link.mode == LinkMode::Serial && m_stats.Frames() > 0)
        m_stats.AddDiscarded((long long)m_links->Port().DiscardUnread());
    RunSummary summary = m_stats.Summary();
    // Whether answers were awaited goes into the summary, so a run sent without waiting is judged
    // as such.
    summary.judged = m_options.form.waitAck;
    if (summary.TooManyDiscarded() && status == kExitOk)
        status = kExitNotAcknowledged;
    if (!m_stopReason.isEmpty() && status == kExitOk)
        status = kExitNotAcknowledged;
    // The JSON summary carries the --label pairs as an object; a repeated key keeps its last
    // value.
    if (m_options.json || m_jsonFile.IsOpen()) {
        QJsonObject json = SummaryJson(summary, status);
        QJsonObject labels;
        for (const auto& [key, value] : m_options.labels)
            labels.insert(key, value);
        json.insert(QStringLiteral("labels"), labels);
        PrintJson(json);
    }
    m_stdout->Flush();
    // A report output that could not be written: the run has stopped for it, and its status
    // says so (never 0: the evidence of the run is not whole).
    if (!m_stopReason.isEmpty()) {
        PrintError(QStringLiteral("stopped: %1").arg(m_stopReason));
        if (status == kExitOk)
            status = kExitNotAcknowledged;
    } else if (m_interrupted) {
        PrintError(QStringLiteral("stopped by a signal"));
    }
    if (const QString reason = DiscardedReason(summary); !reason.isEmpty())
        PrintError(reason);
    m_stdout->Flush();
    // The progress line is wiped before the summary line is written to stderr, so the two do not
    // share a terminal line.
    m_progress->Wipe();
    const QByteArray line = SummaryText(summary).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
    // The JUnit report is written last, so it holds the final statistics; if it cannot be written,
    // a status of 0 becomes 1.
    if (!WriteJUnit(false, {}) && status == kExitOk)
        status = kExitNotAcknowledged;
    return status;
}

// Returns true when no report was requested; otherwise it builds the report in memory and then
// hands the bytes to the report file.
bool CCliRunner::WriteJUnit(bool linkNeverOpened, const QString& linkError) {
    if (!m_junit || !m_junitReport)
        return true;
    JUnitEnding ending;
    ending.linkNeverOpened = linkNeverOpened;
    ending.linkError = linkError;
    ending.resolvedIp = m_resolvedIp;
    if (!linkNeverOpened && m_run && m_options.command == Command::XorTest)
        ending.xorNextStep = m_run->XorTestStep();
    // An unfinished scan names its next address: --from when no frame was recorded, else the last
    // address plus one; from 48 with the last frame at 60 gives 61.
    if (!linkNeverOpened && m_options.command == Command::Scan && !m_scanDone)
        ending.scanNextAddress = m_stats.Frames() == 0 ? m_options.from : m_lastAddress + 1;
    QString systemOut;
    // When older log entries were dropped, system-out starts with their count, followed by the
    // entries that were kept.
    if (m_logDropped > 0)
        systemOut = QStringLiteral("(%1 earlier entries left out)\n").arg(m_logDropped);
    for (const std::string& entry : m_log)
        systemOut += Utf8(entry) + u'\n';
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QString error;
    // Standard output carries the log first, then the report.
    m_stdout->Flush();
    if (m_junitReport->Write(buffer, m_form->Values(), m_stats.Summary(), systemOut, ending) &&
        m_junit->Write(bytes, error))
        return true;
    PrintError(error.isEmpty() ? QStringLiteral("cannot write %1").arg(m_options.junitPath)
                               : error);
    return false;
}

// ---- Output ----

void CCliRunner::PrintEntry(const std::string& entry) {
    // At most kJUnitLogEntries entries are kept; the 10,001st entry drops the oldest and sets
    // m_logDropped to 1.
    if (m_junit) {
        m_log.push_back(entry);
        if (m_log.size() > kJUnitLogEntries) {
            m_log.pop_front();
            ++m_logDropped;
        }
    }
    if (!m_options.json && !m_options.quiet)
        PrintOut(QByteArray::fromStdString(entry) + '\n');
}

void CCliRunner::PrintJson(const QJsonObject& object) {
    WriteJsonLine(JsonLine(object), false);
}

// With --json, every line goes to stdout except frame events under -q; the JSON file receives all
// lines, and a write error there stops the run.
void CCliRunner::WriteJsonLine(const QByteArray& line, bool frameEvent) {
    if (m_options.json && !(frameEvent && m_options.quiet))
        PrintOut(line);
    if (!m_jsonFile.IsOpen())
        return;
    if (const QString why = m_jsonFile.Write(line); !why.isEmpty())
        OutputFailed(why);
}

// The progress line is wiped first, so stdout text never lands on the same terminal line as the
// progress.
void CCliRunner::PrintOut(const QByteArray& line) {
    m_progress->Wipe();
    m_stdout->Write(line);
}

// Stdout is flushed before the error goes to stderr, so the two streams keep their order on a
// shared terminal.
void CCliRunner::PrintError(const QString& message) {
    m_stdout->Flush(); // what came before stays before
    m_progress->Wipe();
    // One line, for JSON and for people alike.
    m_lastError = message;
    m_lastError.replace(u'\n', u' ');
    // What a message quotes (a path, an answer's text) is shown, never obeyed by the terminal.
    QStringList lines = message.split(u'\n');
    for (QString& each : lines)
        each = PrintableText(each);
    const QByteArray line =
        (CommandProgram(m_options.command) + QStringLiteral(": ") + lines.join(u'\n')).toUtf8() +
        '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

// Empty until a run has started; the rate is frames divided by elapsed seconds.
QString CCliRunner::ProgressText() const {
    if (!m_started)
        return {};
    const RunSummary s = m_stats.Summary();
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - m_start).count();
    const double rate = elapsed > 0 ? s.frames / elapsed : 0;
    QString text = QStringLiteral("frames %1, acknowledged %2, failed %3, %4 frames/s, elapsed %5")
                       .arg(s.frames)
                       .arg(s.acknowledged)
                       .arg(s.failed)
                       .arg(QString::number(rate, 'f', 1), CProgressLine::Clock(elapsed));
    // --duration gives the time left directly; otherwise the frames remaining come from --count,
    // the XOR test's fixed total or the scan span, clamped at zero and divided by the rate. With
    // --count 100 and 40 frames in 20 s, that is 60 frames at 2.0 frames/s, so 30 s are left.
    std::optional<double> left;
    const long long frames = s.frames;
    if (m_options.durationS) {
        left = *m_options.durationS - elapsed;
    } else if (rate > 0) {
        std::optional<long long> remaining;
        if (m_options.count)
            remaining = *m_options.count - frames;
        else if (m_options.command == Command::XorTest)
            remaining = CTestRun::kXorTestFrames - frames;
        else if (m_options.command == Command::Scan)
            remaining = (m_options.to - m_options.from + 1) - frames;
        if (remaining)
            left = double(std::max<long long>(0, *remaining)) / rate;
    }
    if (left)
        text += QStringLiteral(", left %1").arg(CProgressLine::Clock(*left));
    return text;
}

} // namespace kalvor::cli
