// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QStringList>

// Where a session's runs are kept: beside its log, "kalvor-20260131-140500-4242.log", each run
// in two files named after the log and the run's number, "kalvor-20260131-140500-4242.run-001"
// with ".json" (which sign, the settings, start and end, counts and verdict: one JSON object)
// and ".rows" (the frames). The files are the user's only (0600) and go with their session.
namespace kalvor {

// The log's path without ".open.log" or ".log".
QString RunRecordBase(const QString& sessionLogPath);
// "<base>.run-001" for the first run.
QString RunRecordStem(const QString& base, int number);
// The stems of the runs kept for a session, newest first.
QStringList ListRunRecords(const QString& base);
// Bytes in the runs' files of a session.
qint64 RunRecordBytes(const QString& base);
// Deletes the runs' files of a session.
void RemoveRunRecords(const QString& base);

} // namespace kalvor
