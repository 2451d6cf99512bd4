// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Where a report goes, and how it gets there. The writers make the bytes; this decides how
// they reach the path the user named:
//   - "-", or a path that is the program's own standard output: written to standard output;
//   - a path that exists and is not a regular file (a device, a FIFO): written in place, never
//     replaced, never truncated to nothing before the report is ready;
//   - a regular file, or a new one: replaced atomically (a temporary file beside it, renamed
//     over it) and only with a complete report. Prepare() puts a stand-in there at the start,
//     so that a run that never ends does not leave the previous run's report behind.
// Prepare() comes before anything is sent: a path that cannot be written is known at once.
namespace kalvor {

class CReportFile {
public:
    explicit CReportFile(QString path);
    ~CReportFile();
    CReportFile(const CReportFile&) = delete;
    CReportFile& operator=(const CReportFile&) = delete;

    const QString& Path() const { return m_path; }
    bool ToStandardOutput() const { return m_kind == Kind::StandardOutput; }

    // Checks that the report can be written and, for a regular file, replaces what is there
    // with `standIn` (an "incomplete" report). False with `error` set (one line) otherwise.
    bool Prepare(const QByteArray& standIn, QString& error);
    // Writes the complete report. False with `error` set when it could not be written.
    bool Write(const QByteArray& content, QString& error);

private:
    enum class Kind { Unknown, StandardOutput, InPlace, Regular };

    bool WriteAtomically(const QByteArray& content, QString& error);

    QString m_path;
    Kind m_kind = Kind::Unknown;
    int m_fd = -1; // in place: the device or FIFO, opened by Prepare()
};

// A JUnit report that says the run has not finished: one test case in error. `suiteName`
// names the run ("loop udp 127.0.0.1:4001"), `package` the program ("kalvor-cli").
QByteArray IncompleteJUnit(const QString& suiteName, const QString& package);

} // namespace kalvor
