// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// What a session's log holds, read from its own lines: when its last entry was written, whether
// it exchanged anything with a sign, and how its runs ended. The running session gathers it as
// its lines come, and leaves it beside its file when it ends (a few lines of text, named like
// the log with ".summary" for ".log"); any other session's file is read through once.
namespace kalvor {

struct SessionSummary {
    QDateTime lastEntry;   // invalid when no line carries a time stamp
    bool exchange = false; // a frame was prepared or sent, or a run started
    int runs = 0;
    int failedRuns = 0;
    QStringList verdicts; // the last kKeptVerdicts runs, oldest first: "loop passed", ...

    static constexpr int kKeptVerdicts = 20;
    // "loop passed, XOR failed" for a few runs, "12 runs, 3 failed" for more; empty for none.
    QString VerdictText() const;
};

// Reads lines one after the other and sums them up.
class CSessionScan {
public:
    // One line of the log, without its line end (only its first bytes are looked at).
    void Add(const char* line, qsizetype size);
    void Add(const QByteArray& line) { Add(line.constData(), line.size()); }
    // The summary of the lines so far; a run still open counts by what it did so far.
    SessionSummary Summary() const;

private:
    enum class Run { None, Loop, Xor };
    static void Close(SessionSummary& summary, Run run, bool failed);

    SessionSummary m_summary;
    Run m_open = Run::None;
    bool m_openFailed = false;
};

// Reads a log file through (regular files only, never through a link) and sums it up. False
// when it cannot be read.
bool ScanSessionFile(const QString& path, SessionSummary& summary);

// The summary file beside a session's log, and reading and writing it. A summary is taken only
// when it was written for the log's present size.
QString SummaryPath(const QString& logPath);
bool ReadSummaryFile(const QString& logPath, qint64 logBytes, SessionSummary& summary);
bool WriteSummaryFile(const QString& logPath, qint64 logBytes, const SessionSummary& summary);

// The summary file when it fits, else a read through the log.
SessionSummary SummaryOf(const QString& logPath, qint64 logBytes);

} // namespace kalvor
