// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "BusScan.h"
#include "CaptureFile.h"
#include "CliOptions.h"
#include "HeadlessForm.h"
#include "JsonFile.h"
#include "RunReport.h"

#include <QObject>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvor {
class CReportFile;
class CSignLinks;
class CTestRun;
struct FrameRecord;
} // namespace kalvor

// One command of kalvor-cli, from the checked command line to its exit status: the link made
// ready (host looked up, serial port opened), the frames sent through the same send
// transaction and test runs as the window's, and everything reported: the activity log or
// JSON Lines on stdout, the JUnit file, the summary and the progress line on stderr.
namespace kalvor::cli {

class CCliJUnit;
class CProgressLine;
class CStdoutWriter;

// The activity log kept for the JUnit report's system-out: the last entries of a long run.
inline constexpr std::size_t kJUnitLogEntries = 10'000;

class CCliRunner : public QObject {
    Q_OBJECT
public:
    explicit CCliRunner(const CliOptions& options, QObject* parent = nullptr);
    ~CCliRunner() override;

    // Runs the command to its end on the thread's event loop; returns the exit status.
    int Run();
    // SIGINT, SIGTERM, SIGHUP, or standard output closed: a run stops as Stop stops it (once
    // the step in progress is over); a single send ends its exchange first.
    void Interrupt();

private:
    // A report output could not be written: the run stops as for a signal, and ends non-zero.
    void OutputFailed(const QString& reason);
    int RunPorts();
    // Output files and the link made ready; 0, or the exit status, its reason printed.
    int Prepare();
    // 0 when the link is ready; otherwise the exit status, its reason printed.
    int PrepareLink();
    int RunSend();
    int RunTest();
    int Finish(int status);

    void OnFrameDelivered(const FrameRecord& record);
    void OnStepEnded();
    void RequestStop();
    void StopNow();
    void AddFrame(CliFrame frame);

    void PrintEntry(const std::string& entry);
    void PrintJson(const QJsonObject& object);
    // A JSON line to stdout (with --json) and to --json-file; frame events stay off stdout
    // with -q.
    void WriteJsonLine(const QByteArray& line, bool frameEvent);
    void PrintOut(const QByteArray& line);
    void PrintError(const QString& message);
    QString ProgressText() const;
    // False when the report could not be written (the reason printed).
    bool WriteJUnit(bool linkNeverOpened, const QString& linkError);

    CliOptions m_options;
    std::unique_ptr<CHeadlessForm> m_form;
    // Declared before the links: it outlives every link that writes to it.
    std::unique_ptr<CCaptureFile> m_capture;
    std::unique_ptr<CSignLinks> m_links;
    std::unique_ptr<CTestRun> m_run;
    std::unique_ptr<CStdoutWriter> m_stdout;
    std::unique_ptr<CProgressLine> m_progress;
    std::unique_ptr<CReportFile> m_junit;
    CRunStats m_stats;
    // For the JUnit report only (nothing is kept without it).
    std::unique_ptr<CCliJUnit> m_junitReport;
    std::deque<std::string> m_log;
    std::size_t m_logDropped = 0;
    std::vector<int> m_acknowledgedAddresses; // scan
    std::vector<ScanStep> m_scanAnswers;      // scan: every address that answered
    std::optional<ScanStep> m_scanStop;       // scan: the collision or line fault that ended it
    int m_lastAddress = 0;
    const char* m_jsonLink = "serial";
    QString m_resolvedIp;
    SteadyClock::time_point m_start{};
    bool m_started = false;
    bool m_stopRequested = false;
    bool m_interrupted = false;
    // The report output that could not be written (stdout, --json-file, --capture), which
    // stopped the run; empty while every output is whole.
    QString m_stopReason;
    CJsonFile m_jsonFile;     // --json-file
    long long m_failures = 0; // frames that did not pass, for --max-failures
    QString m_lastError;      // the last message printed, on one line
    bool m_completed = false; // the XOR test sent its 128 frames
    bool m_scanDone = false;
    std::optional<int> m_status; // set when the command has ended in a way of its own
};

} // namespace kalvor::cli
