// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CliOptions.h"
#include "JUnitWriter.h"
#include "RunReport.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <optional>

// The JUnit report of a kalvor-cli command, made as its frames come and written through the
// one JUnit writer (testrun/JUnitWriter.h). The XOR test has a test case per checksum, the
// scan one per address, a send one for its frame; a loop has one per run (its counts, the
// kinds of answer and the first failing frames as evidence) unless --junit-per-frame asks for
// one per frame. A frame that was not acknowledged is a <failure> that says what the sign
// answered; one whose link did not open, or that could not be written, an <error>; one that a
// stopped run never sent, <skipped/>. The class name holds the command and the link, so the
// reports of several signs merge without a clash.
namespace kalvor::cli {

// "send", "loop", "xor-test", "scan", "ports": the command as it is typed.
QString CommandName(Command command);

// How the command ended, for what the report adds at its end.
struct JUnitEnding {
    bool linkNeverOpened = false;
    QString linkError;
    std::optional<int> xorNextStep;     // a stopped XOR test: the first step not sent
    std::optional<int> scanNextAddress; // a stopped scan: the first address not tried
    QString resolvedIp;
};

class CCliJUnit {
public:
    // The failing frames a loop's one test case tells of.
    static constexpr int kEvidenceFrames = 100;

    explicit CCliJUnit(const CliOptions& options);

    void Add(const CliFrame& frame);
    bool Write(QIODevice& device, const FormValues& values, const RunSummary& summary,
               const QString& systemOut, const JUnitEnding& ending);

    // The test case of one frame.
    static JUnitCase CaseOf(const CliFrame& frame, Command command);

private:
    bool OneCasePerFrame() const;

    const CliOptions& m_options;
    JUnitSuite m_suite;
    QStringList m_evidence; // a loop's first failing frames
    long long m_failing = 0;
};

} // namespace kalvor::cli
