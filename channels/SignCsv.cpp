// SPDX-License-Identifier: GPL-3.0-or-later

#include "SignCsv.h"

#include "PlainText.h"

#include <QSet>

namespace kalvor {

namespace {

// The order SignsToCsv writes the columns in. A column's index here is its id in SignsFromCsv (0
// name, 1 link, 2 address, 5 speed, and so on), so reordering this list changes what every
// numbered column below refers to.
const QStringList kColumns = {
    QStringLiteral("name"),      QStringLiteral("link"),    QStringLiteral("address"),
    QStringLiteral("attribute"), QStringLiteral("message"), QStringLiteral("speed"),
    QStringLiteral("parity"),    QStringLiteral("groups"),  QStringLiteral("labels")};

// A field as written: guarded when a spreadsheet would run it, quoted when needed.
QString Quoted(const QString& text, bool guard) {
    // The guard is applied before the quoting test, so a guarded field that holds a comma is still
    // quoted. Unguarded text "say "hi"" becomes "say ""hi""", wrapped in quotes; a bare "abc"
    // stays abc.
    const QString field = guard ? QString::fromStdString(FormulaGuarded(text.toStdString())) : text;
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n') &&
        !field.contains(u'\r'))
        return field;
    QString q = field;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

// A field as read: a guard Quoted put in front is taken off again.
QString Unguarded(const QString& field) {
    // Only a field that begins with an apostrophe is handed to FormulaUnguarded; every other field
    // comes back as it is.
    if (!field.startsWith(u'\''))
        return field;
    const std::string text = field.toStdString();
    return QString::fromStdString(std::string(FormulaUnguarded(text)));
}

// RFC 4180 records; a line end is CRLF or LF. False with why on a quote left open or a stray
// quote inside a field.
bool SplitRecords(const QString& text, QList<QStringList>& records, QString& why) {
    // quoted means inside a quoted field. wasQuoted means the current field had quotes, so text
    // after its closing quote is refused. line counts every LF, those inside quoted fields too, so
    // messages name the file's own lines.
    QStringList record;
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    int line = 1;
    const auto endField = [&] {
        record << field;
        field.clear();
        wasQuoted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                // Inside quotes, a doubled quote is one literal quote and both characters are
                // consumed; a lone quote closes the field.
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == u'\n')
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == u'"') {
            // A quote may only open a field at its very start: ab"c is refused, and so is "a""
            // with a second quote after the closing one.
            if (!field.isEmpty() || wasQuoted) {
                why =
                    QStringLiteral("line %1: a quote inside a field that is not quoted").arg(line);
                return false;
            }
            quoted = wasQuoted = true;
        } else if (c == u',') {
            endField();
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            continue;
        } else if (c == u'\r') {
            why = QStringLiteral("line %1: a carriage return that does not end a line (lines "
                                 "that end in CR alone are not read: save the file with CR LF "
                                 "or LF line ends)")
                      .arg(line);
            return false;
        } else if (c == u'\n') {
            endField();
            records << record;
            record.clear();
            ++line;
            // The header row plus kMaxSigns rows are allowed. Blank lines count here as well,
            // since they are only removed later. The check runs as each record ends, so an
            // oversized file stops early.
            if (records.size() > kMaxSigns + 1) {
                why = QStringLiteral("more than %1 rows of signs").arg(kMaxSigns);
                return false;
            }
        } else {
            if (wasQuoted) {
                why = QStringLiteral("line %1: text after a closing quote").arg(line);
                return false;
            }
            field += c;
        }
    }
    if (quoted) {
        why = QStringLiteral("line %1: a quote is never closed").arg(line);
        return false;
    }
    // A last record with no line end is still taken: "a,b" at the end of the file gives ["a","b"].
    // After a final line end, nothing is pending and no empty record is added.
    if (!field.isEmpty() || wasQuoted || !record.isEmpty()) {
        endField();
        records << record;
    }
    return true;
}

// Items are trimmed and empty ones dropped: " x; ;y;" gives ["x","y"].
QStringList SplitList(const QString& text) {
    QStringList items;
    for (const QString& item : text.split(u';', Qt::SkipEmptyParts))
        if (!item.trimmed().isEmpty())
            items << item.trimmed();
    return items;
}

} // namespace

QByteArray SignsToCsv(const QList<Sign>& signs) {
    // The header always names all nine columns, in kColumns order, with CR LF line ends.
    QString out = kColumns.join(u',') + QStringLiteral("\r\n");
    for (const Sign& s : signs) {
        QStringList labels;
        // QMap iterates by key, so labels come out sorted: {model=X, loc=A} is written as
        // "loc=A;model=X".
        for (auto it = s.labels.begin(); it != s.labels.end(); ++it)
            labels << it.key() + u'=' + it.value();
        const QStringList row = {s.name,
                                 s.link,
                                 s.address ? QString::number(*s.address) : QString(),
                                 s.attribute,
                                 s.message,
                                 s.speed ? QString::number(*s.speed) : QString(),
                                 s.parity,
                                 s.groups.join(u';'),
                                 labels.join(u';')};
        QStringList fields;
        for (qsizetype c = 0; c < row.size(); ++c)
            fields << Quoted(row[c], c != 2 && c != 5); // address and speed are numbers
        out += fields.join(u',') + QStringLiteral("\r\n");
    }
    // No byte-order mark is written; SignsFromCsv reads the text with or without one.
    return out.toUtf8();
}

std::optional<QList<Sign>> SignsFromCsv(const QByteArray& data, QString& why) {
    QByteArray bytes = data;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // UTF-8 or refused: a Latin-1 "Gar\xE7on" is named, never read as U+FFFD.
    const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
    if (const std::string bad = Utf8Problem(view); !bad.empty()) {
        why = QString::fromStdString(bad);
        return std::nullopt;
    }
    // NUL is valid UTF-8, so it needs its own check. The offset is counted after a byte-order mark
    // has been removed.
    if (const auto nul = view.find('\0'); nul != std::string_view::npos) {
        why = QStringLiteral("line %1, byte offset %2 is a NUL byte: this is not a text file")
                  .arg(PlaceOf(view, nul).line)
                  .arg(nul);
        return std::nullopt;
    }
    QList<QStringList> records;
    if (!SplitRecords(QString::fromUtf8(bytes), records, why))
        return std::nullopt;
    // Every field is unguarded, the header's fields too, before blank lines are dropped.
    for (QStringList& record : records)
        for (QString& field : record)
            field = Unguarded(field);
    // Blank lines carry no sign.
    records.removeIf(
        [](const QStringList& r) { return r.size() == 1 && r[0].trimmed().isEmpty(); });
    if (records.isEmpty()) {
        why = QStringLiteral("there is no header row");
        return std::nullopt;
    }
    // Maps each kColumns index to that column's position in a row, or -1 when the header leaves it
    // out. The header is matched trimmed and case-blind: "Link, NAME" gives column[1]=0 and
    // column[0]=1.
    QList<int> column(kColumns.size(), -1);
    const QStringList header = records.first();
    for (int i = 0; i < header.size(); ++i) {
        const int known = kColumns.indexOf(header[i].trimmed().toLower());
        if (known < 0) {
            why = QStringLiteral("the header names an unknown column '%1' (the columns are %2)")
                      .arg(header[i], kColumns.join(QStringLiteral(", ")));
            return std::nullopt;
        }
        if (column[known] >= 0) {
            why = QStringLiteral("the header names column '%1' twice").arg(kColumns[known]);
            return std::nullopt;
        }
        column[known] = i;
    }
    if (column[0] < 0 || column[1] < 0) {
        why = QStringLiteral("the header must name the columns name and link");
        return std::nullopt;
    }
    QList<Sign> signs;
    QSet<QString> names;
    // Rows are counted after blank lines are removed, with the header as row 1, so "row 3" is the
    // second sign and not necessarily the file's third line.
    for (qsizetype r = 1; r < records.size(); ++r) {
        const QStringList& rec = records[r];
        const QString where = QStringLiteral("row %1").arg(r + 1);
        // A row may be shorter than the header, its missing fields reading as blank, but never
        // longer.
        if (rec.size() > header.size()) {
            why = QStringLiteral("%1 has more fields than the header").arg(where);
            return std::nullopt;
        }
        const auto at = [&](int c) {
            return column[c] >= 0 && column[c] < rec.size() ? rec[column[c]].trimmed() : QString();
        };
        Sign s;
        s.name = at(0);
        s.link = at(1);
        // Address and speed are read the same way: blank leaves the field unset, and a non-number
        // fails. Their ranges are left to CheckSign.
        for (const auto& [c, field] : {std::pair{2, &s.address}, std::pair{5, &s.speed}}) {
            const QString text = at(c);
            if (text.isEmpty())
                continue;
            bool ok = false;
            const int value = text.toInt(&ok);
            if (!ok) {
                why = QStringLiteral("%1: %2 '%3' is not a whole number")
                          .arg(where, kColumns[c], text);
                return std::nullopt;
            }
            *field = value;
        }
        s.attribute = at(3);
        // The message keeps its blanks: a sign may show them.
        s.message = column[4] >= 0 && column[4] < rec.size() ? rec[column[4]] : QString();
        // Lower-cased, so "Even" is read as "even".
        s.parity = at(6).toLower();
        s.groups = SplitList(at(7));
        for (const QString& pair : SplitList(at(8))) {
            const qsizetype eq = pair.indexOf(u'=');
            // eq <= 0 refuses both a pair with no '=' and an empty key such as "=x"; an empty
            // value ("k=") is kept. A repeated key keeps its last value.
            if (eq <= 0) {
                why = QStringLiteral("%1: label '%2' is not key=value").arg(where, pair);
                return std::nullopt;
            }
            s.labels.insert(pair.left(eq).trimmed(), pair.mid(eq + 1).trimmed());
        }
        if (const QString bad = CheckSign(s); !bad.isEmpty()) {
            why = QStringLiteral("%1: %2").arg(where, bad);
            return std::nullopt;
        }
        // Names are compared exactly, case included, after trimming.
        if (names.contains(s.name)) {
            why = QStringLiteral("%1: two signs are named '%2'").arg(where, s.name);
            return std::nullopt;
        }
        names.insert(s.name);
        signs << s;
    }
    // Every failure returns before this line, so a bad row means no signs at all are taken.
    return signs;
}

} // namespace kalvor
