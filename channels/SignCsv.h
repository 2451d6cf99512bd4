// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SignBook.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The sign book as CSV (RFC 4180: comma separated, CRLF line ends, fields with a comma, a
// quote or a line end quoted, quotes doubled). A header row names the columns: name, link,
// address, attribute, message, speed, parity, groups, labels; only name and link are required,
// the others may be left out or left blank. Groups are separated by ';', labels are
// key=value pairs separated by ';'. The text is UTF-8 with CR LF or LF line ends, or it is
// refused; a cell a spreadsheet would run is written guarded, and read back without its guard.
namespace kalvor {

// UTF-8, with the header row and every column.
QByteArray SignsToCsv(const QList<Sign>& signs);

// The signs of the CSV text (at most kMaxSigns), each checked as the book checks it. On failure,
// why says which line (and for a byte that is not UTF-8, which byte offset) and what is wrong,
// and nothing is taken.
std::optional<QList<Sign>> SignsFromCsv(const QByteArray& data, QString& why);

} // namespace kalvor
