// SPDX-License-Identifier: GPL-3.0-or-later

#include "SessionSummary.h"

#include "PrivateFiles.h"
#include "SafeRead.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace kalvor {

namespace {

// An entry: "yyyy/MM/dd HH:mm:ss - text".
constexpr qsizetype kStampChars = 19;
// The text of an entry begins after the 19-character stamp and its " - " separator, so at byte 22
// of the line.
constexpr qsizetype kTextStart = kStampChars + 3;
// Only the start of a line tells what it is.
constexpr qsizetype kLookedAt = 512;
// The same format parses stamps in Add and writes and reads the "last=" value of a summary file,
// so a summary read back holds the same time as a fresh scan.
const char* const kStampFormat = "yyyy/MM/dd HH:mm:ss";

// A text shorter than the prefix never matches, so memcmp never reads past size.
bool StartsWith(const char* text, qsizetype size, const char* prefix) {
    const auto n = qsizetype(std::strlen(prefix));
    return size >= n && std::memcmp(text, prefix, std::size_t(n)) == 0;
}

bool Holds(const char* text, qsizetype size, const char* part) {
    return QByteArrayView(text, size).contains(QByteArrayView(part));
}

// Checks only the shape of a stamp, without parsing it: 19 characters that are digits except at
// indexes 4, 7, 10, 13 and 16, then " - ". For example, "2026/01/31 14:05:00 - x" passes, while "
// more text" fails at index 0.
bool IsStamp(const char* line, qsizetype size) {
    if (size < kTextStart || line[kStampChars] != ' ' || line[kStampChars + 1] != '-' ||
        line[kStampChars + 2] != ' ')
        return false;
    for (qsizetype i = 0; i < kStampChars; ++i) {
        const char c = line[i];
        const bool digit = c >= '0' && c <= '9';
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        // Equality catches both failures at once: a digit where a separator belongs, and a
        // non-digit where a digit belongs. The separators only have to be non-digits.
        if (digit == separator)
            return false;
    }
    return true;
}

} // namespace

// Verdicts are listed one by one only when every run is still in the list. Runs 3 with verdicts
// ["loop passed", "XOR failed", "loop passed"] gives "loop passed, XOR failed, loop passed". Runs
// 12 with failedRuns 3 gives "12 runs, 3 failed", and so does a summary read back with fewer
// "run=" lines than runs.
QString SessionSummary::VerdictText() const {
    if (runs == 0)
        return {};
    if (runs <= 4 && verdicts.size() == runs)
        return verdicts.join(QStringLiteral(", "));
    return QStringLiteral("%1 runs, %2 failed").arg(runs).arg(failedRuns);
}

// Counts one finished run into summary and appends its verdict. Run::None counts nothing, so
// calling it with no open run changes nothing.
void CSessionScan::Close(SessionSummary& summary, Run run, bool failed) {
    if (run == Run::None)
        return;
    ++summary.runs;
    if (failed)
        ++summary.failedRuns;
    summary.verdicts << QStringLiteral("%1 %2").arg(
        run == Run::Xor ? QStringLiteral("XOR") : QStringLiteral("loop"),
        failed ? QStringLiteral("failed") : QStringLiteral("passed"));
    // Drops from the front, so the newest kKeptVerdicts stay, oldest first. runs and failedRuns go
    // on counting past the cap.
    while (summary.verdicts.size() > SessionSummary::kKeptVerdicts)
        summary.verdicts.removeFirst();
}

void CSessionScan::Add(const char* line, qsizetype size) {
    // Every later check, including the Holds searches, sees at most kLookedAt bytes, however long
    // the line is.
    size = std::min(size, kLookedAt);
    if (!IsStamp(line, size))
        return; // a further line of an entry
    // A stamp of the right shape that is no real time leaves lastEntry as it was; the line is
    // still classified by its text.
    const QDateTime stamp =
        QDateTime::fromString(QString::fromLatin1(line, kStampChars), QLatin1String(kStampFormat));
    if (stamp.isValid())
        m_summary.lastEntry = stamp;
    const char* text = line + kTextStart;
    const qsizetype n = size - kTextStart;

    // An open loop run is closed with its failure flag so far. An open XOR run stays open; the
    // line only marks the exchange.
    if (StartsWith(text, n, "Prepare frame to send : ")) {
        m_summary.exchange = true;
        if (m_open == Run::Loop) // a single send comes only between runs
            Close(m_summary, std::exchange(m_open, Run::None), m_openFailed);
        return;
    }
    if (StartsWith(text, n, "Loop : frame to send ") ||
        StartsWith(text, n, "XOR Test : frame to send ")) {
        m_summary.exchange = true;
        return;
    }
    const bool loop = StartsWith(text, n, "Start loop test");
    // A new start first closes whatever run was open, then opens the new one with a clear failure
    // flag. Two starts in a row therefore count as two runs.
    if (loop || StartsWith(text, n, "Start XOR test")) {
        Close(m_summary, m_open, m_openFailed);
        m_summary.exchange = true;
        m_open = loop ? Run::Loop : Run::Xor;
        m_openFailed = false;
        return;
    }
    // An XOR test's result ends it, whether it ran through or was stopped.
    const bool passed = StartsWith(text, n, "XOR test succesfull") ||
                        StartsWith(text, n, "XOR partial test succesfull");
    const bool failed = StartsWith(text, n, "XOR test fail : ") ||
                        StartsWith(text, n, "!Error : XOR partial test fail : ");
    // The result is counted as an XOR run even when no XOR run was open, for example after a loop
    // start or with no start seen at all. An open loop run stays open.
    if (passed || failed) {
        m_summary.exchange = true;
        Close(m_summary, Run::Xor, failed);
        if (m_open == Run::Xor)
            m_open = Run::None;
        return;
    }
    // The log's own trouble (its file or a capture that cannot be written) says nothing of the
    // frames: a run's verdict comes from what its frames did.
    if (StartsWith(text, n, "!Error : The activity log ") ||
        StartsWith(text, n, "!Error : The capture of "))
        return;
    // Any other error line, or "No ACK" / "no ACK" anywhere in the first bytes, marks the open run
    // as failed. With no run open, such lines change nothing.
    if (m_open != Run::None &&
        (StartsWith(text, n, "!Error : ") || Holds(text, n, "No ACK") || Holds(text, n, "no ACK")))
        m_openFailed = true;
}

// The open run is closed only on the copy. Calling Summary while lines still come neither ends the
// run nor makes it count twice later.
SessionSummary CSessionScan::Summary() const {
    SessionSummary summary = m_summary;
    Close(summary, m_open, m_openFailed);
    return summary;
}

// When the file cannot be opened, summary is left untouched and false is returned. On a read
// error, summary still gets what was read so far, together with false.
bool ScanSessionFile(const QString& path, SessionSummary& summary) {
    QString why;
    const int fd = OpenRegularFile(path, why, LinkPolicy::Refuse);
    if (fd < 0)
        return false;
    CSessionScan scan;
    // Reads 1 MiB at a time. Each line ended in the chunk goes to the scan; only a bounded piece
    // of the unfinished tail is carried to the next chunk.
    constexpr qint64 kChunk = 1 << 20;
    QByteArray buffer;
    QByteArray carry; // the start of a line that goes on in the next chunk
    bool ok = true;
    for (;;) {
        buffer.resize(kChunk);
        const ssize_t n = ::read(fd, buffer.data(), std::size_t(kChunk));
        // A read interrupted by a signal is retried, not taken as an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        buffer.truncate(n);
        qsizetype start = 0;
        for (;;) {
            const qsizetype lf = buffer.indexOf('\n', start);
            if (lf < 0)
                break;
            // Finishes a line begun in an earlier chunk, adding at most kLookedAt bytes from this
            // one. For example, a chunk ending in "2026/01/31 14:05" carries those 16 bytes, and
            // the next chunk's text up to its first '\n' completes the stamp.
            if (!carry.isEmpty()) {
                carry += buffer.mid(start, std::min(lf - start, kLookedAt));
                scan.Add(carry);
                carry.clear();
            } else {
                scan.Add(buffer.constData() + start, lf - start);
            }
            start = lf + 1;
        }
        // The tail after the last line end goes into carry, capped at kLookedAt bytes in all. A
        // line spanning several chunks keeps only its start, which is all Add looks at.
        if (carry.size() < kLookedAt)
            carry += buffer.mid(start, kLookedAt - carry.size());
    }
    // A last line with no final line end is still scanned.
    if (!carry.isEmpty())
        scan.Add(carry);
    ::close(fd);
    summary = scan.Summary();
    return ok;
}

// "/d/kalvor-20260131-140500-4242.log" gives "/d/kalvor-20260131-140500-4242.summary". A path not
// ending in ".log" just gets ".summary" appended.
QString SummaryPath(const QString& logPath) {
    QString path = logPath;
    if (path.endsWith(QStringLiteral(".log")))
        path.chop(4);
    return path + QStringLiteral(".summary");
}

// Reads at most 8 KiB, refusing links. Lines without '=' and unknown keys are skipped. The result
// is taken only when a "bytes=" line matches logBytes, so a log that grew since the summary was
// written is scanned again instead. Negative counts become 0, at most kKeptVerdicts "run=" lines
// are kept, and summary is untouched whenever false is returned.
bool ReadSummaryFile(const QString& logPath, qint64 logBytes, SessionSummary& summary) {
    const SmallFile file = ReadSmallFile(SummaryPath(logPath), 8 * 1024, LinkPolicy::Refuse);
    if (!file.Ok())
        return false;
    const QByteArray& bytes = file.data;
    SessionSummary read;
    bool sized = false;
    for (const QByteArray& line : bytes.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals);
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        // When "bytes=" appears more than once, the last one decides.
        if (key == "bytes")
            sized = value.toLongLong() == logBytes;
        else if (key == "last")
            read.lastEntry = QDateTime::fromString(value, QLatin1String(kStampFormat));
        else if (key == "exchange")
            read.exchange = value == QLatin1String("1");
        else if (key == "runs")
            read.runs = std::max(0, value.toInt());
        else if (key == "failed")
            read.failedRuns = std::max(0, value.toInt());
        else if (key == "run" && read.verdicts.size() < SessionSummary::kKeptVerdicts)
            read.verdicts << value;
    }
    if (!sized)
        return false;
    summary = read;
    return true;
}

// Writes exactly the keys ReadSummaryFile reads. "last=" is left out when no line had a stamp, so
// lastEntry reads back invalid.
bool WriteSummaryFile(const QString& logPath, qint64 logBytes, const SessionSummary& summary) {
    QByteArray text = "bytes=" + QByteArray::number(logBytes) + '\n';
    if (summary.lastEntry.isValid())
        text += "last=" + summary.lastEntry.toString(QLatin1String(kStampFormat)).toUtf8() + '\n';
    text += QByteArray("exchange=") + (summary.exchange ? "1" : "0") + '\n';
    text += "runs=" + QByteArray::number(summary.runs) + '\n';
    text += "failed=" + QByteArray::number(summary.failedRuns) + '\n';
    for (const QString& verdict : summary.verdicts)
        text += "run=" + verdict.toUtf8() + '\n';
    // A new file of its own name beside the log (never one found there: a link or a FIFO planted
    // under any name is neither followed nor waited on), then renamed over the summary's name.
    QString why;
    return WritePrivateFile(SummaryPath(logPath), text, why);
}

// A missing summary, or one written for another size, falls back to the full scan. A failed scan
// still yields whatever was summed up, possibly an empty summary.
SessionSummary SummaryOf(const QString& logPath, qint64 logBytes) {
    SessionSummary summary;
    if (!ReadSummaryFile(logPath, logBytes, summary))
        ScanSessionFile(logPath, summary);
    return summary;
}

} // namespace kalvor
