// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QIODevice>
#include <QString>

#include <utility>
#include <vector>

// A JUnit XML report for CI systems: a <testsuites> root holding one <testsuite>, one
// <testcase> per frame (per checksum for the XOR test, per address for the scan). A frame that
// was not acknowledged is a <failure>; one whose link did not open, or that could not be
// written, an <error>; one that a stopped run never sent, <skipped/>.
namespace kalvor::cli {

struct JUnitCase {
    enum class Result { Passed, Failure, Error, Skipped };

    QString name;
    double seconds = 0;
    Result result = Result::Passed;
    QString type;    // of the failure or error: "NotAcknowledged", "LinkFailed", ...
    QString message; // one line
    QString detail;  // the frame, what the log said
};

struct JUnitSuite {
    QString name;      // "xor-test udp 127.0.0.1:4001"
    QString className; // "kalvor-cli.xor-test"
    QString timestamp; // ISO 8601, local time, without zone: "2026-01-31T14:05:00"
    QString hostname;
    double seconds = 0;
    std::vector<std::pair<QString, QString>> properties;
    std::vector<JUnitCase> cases;
    QString systemOut; // the activity log of the run
};

// Writes the report; false when the device refused it.
bool WriteJUnit(QIODevice& device, const JUnitSuite& suite);

} // namespace kalvor::cli
