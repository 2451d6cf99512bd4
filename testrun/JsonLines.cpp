// SPDX-License-Identifier: GPL-3.0-or-later

#include "JsonLines.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QUtf8StringView>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace kalvor {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendNumber(QByteArray& out, long long value) {
    // 24 characters hold any long long: 19 digits and a sign.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, qsizetype(end - digits));
}

void AppendReal(QByteArray& out, double value) {
    // The shortest form reads back as the same double; JSON has no infinity or NaN, so those
    // become null.
    if (std::isfinite(value))
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    else
        out += "null";
}

} // namespace

void AppendJsonString(QByteArray& out, std::string_view utf8) {
    // Bytes that are not UTF-8 are read as Qt reads them (each bad sequence one U+FFFD).
    const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Pure ASCII skips the UTF-8 check; invalid text is recoded once through QString, and the
    // recoded text is valid, so the recursion stops after one level.
    if (!ascii && !QUtf8StringView(utf8.data(), qsizetype(utf8.size())).isValidUtf8()) {
        const QByteArray recoded = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUtf8();
        AppendJsonString(out, std::string_view(recoded.constData(), std::size_t(recoded.size())));
        return;
    }
    out += '"';
    // Runs of bytes that need no escape are appended whole instead of byte by byte.
    std::size_t plain = 0; // bytes not yet appended that need no escape
    const auto flush = [&](std::size_t upTo) {
        out.append(utf8.data() + plain, qsizetype(upTo - plain));
    };
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Bytes from 0x80 upward pass unescaped, so multibyte UTF-8 characters stay as they are.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        flush(i);
        plain = i + 1;
        out += '\\';
        switch (c) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '\b':
            out += 'b';
            break;
        case '\f':
            out += 'f';
            break;
        case '\n':
            out += 'n';
            break;
        case '\r':
            out += 'r';
            break;
        case '\t':
            out += 't';
            break;
        default:
            out += "u00";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0x0F];
            break;
        }
    }
    flush(utf8.size());
    out += '"';
}

void AppendJson(QByteArray& out, const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        return;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QJsonValue::Double: {
        // The CBOR conversion makes a double with no fraction in the 64-bit range an integer, so
        // 3.0 is written as 3 and 2.5 as 2.5.
        const QCborValue number = QCborValue::fromJsonValue(value);
        if (number.isInteger())
            AppendNumber(out, number.toInteger());
        else
            AppendReal(out, value.toDouble());
        return;
    }
    case QJsonValue::String: {
        const QByteArray text = value.toString().toUtf8();
        AppendJsonString(out, std::string_view(text.constData(), std::size_t(text.size())));
        return;
    }
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue& item : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            AppendJson(out, item);
        }
        out += ']';
        return;
    }
    case QJsonValue::Object:
        // Nested objects go through JsonLine without a line end, with their keys in the object's
        // sorted order.
        out += JsonLine(value.toObject(), false);
        return;
    }
}

QByteArray JsonLine(const QJsonObject& object, bool lineEnd) {
    CJsonLine line;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QByteArray key = it.key().toUtf8();
        line.Value(std::string_view(key.constData(), std::size_t(key.size())), it.value());
    }
    return lineEnd ? line.Line() : line.Object();
}

void CJsonLine::Key(std::string_view key) {
    // m_text starts as "{", so a size above one means a field is already there and needs a comma.
    if (m_text.size() > 1)
        m_text += ',';
    AppendJsonString(m_text, key);
    m_text += ':';
}

CJsonLine& CJsonLine::Text(std::string_view key, std::string_view utf8) {
    Key(key);
    AppendJsonString(m_text, utf8);
    return *this;
}

CJsonLine& CJsonLine::Text(std::string_view key, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return Text(key, std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

CJsonLine& CJsonLine::Integer(std::string_view key, long long value) {
    Key(key);
    AppendNumber(m_text, value);
    return *this;
}

CJsonLine& CJsonLine::Real(std::string_view key, double value) {
    Key(key);
    AppendReal(m_text, value);
    return *this;
}

CJsonLine& CJsonLine::Bool(std::string_view key, bool value) {
    Key(key);
    m_text += value ? "true" : "false";
    return *this;
}

CJsonLine& CJsonLine::Null(std::string_view key) {
    Key(key);
    m_text += "null";
    return *this;
}

// The bytes are written as a JSON string, two characters per byte: {0x0A, 0xFF} gives "0aff".
CJsonLine& CJsonLine::Hex(std::string_view key, const std::uint8_t* bytes, std::size_t size) {
    Key(key);
    m_text += '"';
    for (std::size_t i = 0; i < size; ++i) {
        m_text += kHexDigits[bytes[i] >> 4];
        m_text += kHexDigits[bytes[i] & 0x0F];
    }
    m_text += '"';
    return *this;
}

CJsonLine& CJsonLine::Value(std::string_view key, const QJsonValue& value) {
    Key(key);
    AppendJson(m_text, value);
    return *this;
}

CJsonLine& CJsonLine::Object(std::string_view key, const CJsonLine& object) {
    Key(key);
    // Object() adds the nested line's closing brace without a line end.
    m_text += object.Object();
    return *this;
}

} // namespace kalvor
