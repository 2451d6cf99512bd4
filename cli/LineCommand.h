// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CliOptions.h"
#include "JsonFile.h"
#include "LineRun.h"
#include "RunReport.h"

#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kalvor {
class CReportFile;
struct JUnitSuite;
} // namespace kalvor

// send, loop and xor-test on many signs at once (--sign, --group, --all-signs, --targets): the
// signs chosen, each made a target of the line run (testrun/LineRun.h), and everything
// reported per sign: log lines prefixed with the sign's name, JSON Lines with a "sign" field,
// one JUnit file with a test suite per sign, a summary per sign and one for the line. The exit
// status is the worst of the signs'.
namespace kalvor::cli {

class CStdoutWriter;

class CLineCommand : public QObject {
    Q_OBJECT
public:
    explicit CLineCommand(const CliOptions& options, QObject* parent = nullptr);
    ~CLineCommand() override;

    int Run();
    // A signal, or standard output closed: every sign stops after its exchange in progress.
    void Interrupt();

private:
    // The targets of the chosen signs; 0, or the exit status with its reason printed.
    int MakeTargets(std::vector<LineTarget>& targets);
    int PrepareOutputs();
    void OutputFailed(const QString& reason);
    void OnLog(int sign, const std::string& text, bool error);
    void OnFrame(int sign, const SignFrame& frame);
    void OnEnded(int sign, const SignResult& result);
    int Finish();
    bool WriteJUnit();
    bool WriteHtml();
    void WriteJson(const QByteArray& line);
    void PrintError(const QString& message);

    struct SignOutput;
    CliOptions m_options;
    std::unique_ptr<CStdoutWriter> m_stdout;
    std::unique_ptr<CLineRun> m_run;
    std::unique_ptr<CReportFile> m_junit;
    std::unique_ptr<CReportFile> m_html;
    std::vector<std::unique_ptr<SignOutput>> m_signs;
    CJsonFile m_jsonFile; // --json-file
    bool m_interrupted = false;
    // The report output that could not be written and stopped the line; empty while whole.
    QString m_stopReason;
};

} // namespace kalvor::cli
