// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <string_view>

// CSV as the run records give it (RFC 4180): fields separated by commas, a field quoted when it
// holds a comma, a quote or a line break (its quotes doubled), every row ended by CR LF, a
// header row first. Texts are UTF-8.
//
// A text that came from outside the program (a message, a label, a host name) and begins with
// '=', '+', '-', '@', a tab or a carriage return (or is such a text guarded already) gets a
// single quote in front, so that a spreadsheet shows it as text instead of running it as a
// formula; the value stays readable, and the quote is the only change (FormulaUnguarded in
// PlainText.h takes it off again). Values the program makes itself (numbers, times, names of
// outcomes) are written as they are.
namespace kalvor {

inline constexpr char kCsvLineEnd[] = "\r\n";

class CCsvRow {
public:
    // A text from outside the program: quoted when needed, guarded against formulas.
    CCsvRow& Text(std::string_view utf8);
    CCsvRow& Text(const QString& text);
    CCsvRow& Text(const char* utf8) { return Text(std::string_view(utf8)); }
    // A value the program made: quoted when needed, never changed.
    CCsvRow& Value(std::string_view utf8);
    CCsvRow& Value(const QString& text);
    CCsvRow& Value(const char* utf8) { return Value(std::string_view(utf8)); }
    CCsvRow& Number(long long value);
    CCsvRow& Empty();

    // The row's fields so far, without the line end.
    const QByteArray& Fields() const { return m_text; }
    // The row and its line end.
    QByteArray Line() const { return m_text + kCsvLineEnd; }

private:
    void Next();

    QByteArray m_text;
    bool m_empty = true;
};

// The header row, with its line end.
QByteArray CsvHeader(std::initializer_list<std::string_view> names);

// One field as written: quoted when needed (and guarded when asked).
QByteArray CsvField(std::string_view utf8, bool guardFormula);

} // namespace kalvor
