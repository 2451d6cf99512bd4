// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class QIODevice;
class QTemporaryFile;

// The one JUnit XML writer: kalvor-cli, certify and the window's exports write their reports
// through it. What it writes keeps to the strictest common reader, the Jenkins xunit plugin's
// junit-10.xsd: <testsuites> carries only name, time, tests, failures, disabled and errors;
// every <testsuite> a name and its counts; a <testcase> a name, classname and time, then at
// most one <skipped/>, its <error> or <failure>, and its own <system-out>.
//
// Test cases go into a spool as they come, in memory up to a chunk and in a nameless file
// beyond: a suite of a million cases takes no more memory than one of ten.
namespace kalvor {

struct JUnitCase {
    enum class Result { Passed, Failure, Error, Skipped };

    QString name;
    QString className; // the suite's when empty
    double seconds = 0;
    Result result = Result::Passed;
    QString type;      // of the failure or error: "NotAcknowledged", "LinkFailed", ...
    QString message;   // one line
    QString detail;    // the text of the failure or error
    QString systemOut; // the case's own output, when any
};

// A suite's cases as they come, written as XML at once.
class CJUnitCases {
public:
    static constexpr qsizetype kMemoryChunk = 256 * 1024;

    CJUnitCases();
    ~CJUnitCases();
    CJUnitCases(const CJUnitCases&) = delete;
    CJUnitCases& operator=(const CJUnitCases&) = delete;
    CJUnitCases(CJUnitCases&&) noexcept;
    CJUnitCases& operator=(CJUnitCases&&) noexcept;

    // defaultClassName: for cases that name none.
    void Add(const JUnitCase& c, const QString& defaultClassName);

    long long Tests() const { return m_tests; }
    long long Failures() const { return m_failures; }
    long long Errors() const { return m_errors; }
    long long Skipped() const { return m_skipped; }

    // Writes the cases' XML; false when it could not be read back or written.
    bool CopyTo(QIODevice& out) const;

private:
    void Spill();

    QByteArray m_memory;
    std::unique_ptr<QTemporaryFile> m_file;
    bool m_fileFailed = false;
    long long m_tests = 0;
    long long m_failures = 0;
    long long m_errors = 0;
    long long m_skipped = 0;
};

struct JUnitSuite {
    QString name;      // "loop udp 127.0.0.1:4001"
    QString className; // the cases' class: "kalvor-cli.loop.udp-127.0.0.1-4001"
    QString package;
    QString timestamp; // ISO 8601, local time, without zone: "2026-01-31T14:05:00"
    QString hostname;
    double seconds = 0;
    std::vector<std::pair<QString, QString>> properties;
    CJUnitCases cases;
    QString systemOut;

    void Add(const JUnitCase& c) { cases.Add(c, className); }
};

// Writes <testsuites name="rootName"> with the suites; false when the device refused it.
bool WriteJUnit(QIODevice& device, const QString& rootName,
                const std::vector<const JUnitSuite*>& suites);
// The same into bytes (replaced): what a report file is given whole.
bool WriteJUnit(QByteArray& bytes, const QString& rootName,
                const std::vector<const JUnitSuite*>& suites);
inline bool WriteJUnit(QIODevice& device, const QString& rootName, const JUnitSuite& suite) {
    return WriteJUnit(device, rootName, std::vector<const JUnitSuite*>{&suite});
}

// Text as XML 1.0 can hold it: control characters but tab, LF and CR are shown as \xNN.
QString XmlSafe(const QString& text);
// XmlSafe, then escaped for an attribute value (line breaks and tabs kept as references) or
// element text, in UTF-8.
QByteArray XmlEscaped(const QString& text, bool attribute);

// A part of a JUnit class name made from a target: letters, digits, '-' and '_' stay, a dot
// becomes '_' (a dot separates the parts), anything else '-': "udp 127.0.0.1:4001" gives
// "udp-127_0_0_1-4001".
QString JUnitNamePart(const QString& text);

} // namespace kalvor
