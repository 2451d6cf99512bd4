// SPDX-License-Identifier: GPL-3.0-or-later

#include "CsvWriter.h"

#include "PlainText.h"

namespace kalvor {

// The guard quote is added before the quoting decision, which looks only at the original text.
QByteArray CsvField(std::string_view utf8, bool guardFormula) {
    QByteArray field;
    if (guardFormula && NeedsFormulaGuard(utf8))
        field += '\'';
    field.append(utf8.data(), qsizetype(utf8.size()));
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos)
        return field;
    // Quotes are doubled, then the field is wrapped: a"b becomes "a""b".
    field.replace("\"", "\"\"");
    return '"' + field + '"';
}

void CCsvRow::Next() {
    // Every field after the first is preceded by a comma, so Empty leaves a blank field between
    // commas.
    if (!m_empty)
        m_text += ',';
    m_empty = false;
}

CCsvRow& CCsvRow::Text(std::string_view utf8) {
    Next();
    m_text += CsvField(utf8, true);
    return *this;
}

CCsvRow& CCsvRow::Text(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return Text(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

CCsvRow& CCsvRow::Value(std::string_view utf8) {
    Next();
    m_text += CsvField(utf8, false);
    return *this;
}

CCsvRow& CCsvRow::Value(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return Value(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

CCsvRow& CCsvRow::Number(long long value) {
    Next();
    m_text += QByteArray::number(value);
    return *this;
}

CCsvRow& CCsvRow::Empty() {
    Next();
    return *this;
}

// Header names are program values, so they are quoted when needed but never guarded.
QByteArray CsvHeader(std::initializer_list<std::string_view> names) {
    CCsvRow row;
    for (std::string_view name : names)
        row.Value(name);
    return row.Line();
}

} // namespace kalvor
