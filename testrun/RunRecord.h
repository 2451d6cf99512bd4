// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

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
// Deletes the runs' files of a session (regular files only: nothing else is removed).
void RemoveRunRecords(const QString& base);

struct FrameRow;
// What is out of range in a frame read back ("its outcome", "its answer bytes"), or null.
const char* RowDamage(const FrameRow& row);
// A run's file opened to be read: never through a link, never waiting (O_NONBLOCK), and only
// when it is a regular file (and, given its device and inode, the same file as before). -1 with
// why ("it is a FIFO, not a regular file") otherwise; the caller closes it.
int OpenRunFile(const QString& path, QString& why, std::uint64_t device = 0,
                std::uint64_t inode = 0);

} // namespace kalvor
