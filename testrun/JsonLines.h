// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

class QJsonObject;
class QJsonValue;

// JSON Lines, as kalvor-cli, certify and the capture watcher write them: one compact JSON object
// per line, ended by a line feed. All of them are written here, one way: strings escaped as JSON
// wants ('"', '\\', and control characters; everything else as UTF-8), whole numbers as
// integers, other numbers in their shortest exact form, infinities and NaN as null.
//
// CJsonLine writes the fields in the order they are added (a frame's line, made at the sign's
// top rate, has its own fixed order); JsonLine writes a QJsonObject with its keys in the order
// the object keeps them (sorted).
namespace kalvor {

class CJsonLine {
public:
    CJsonLine() {
        m_text.reserve(256);
        m_text += '{';
    }

    CJsonLine& Text(std::string_view key, std::string_view utf8);
    CJsonLine& Text(std::string_view key, const QString& text);
    CJsonLine& Text(std::string_view key, const char* utf8) {
        return Text(key, std::string_view(utf8));
    }
    CJsonLine& Integer(std::string_view key, long long value);
    CJsonLine& Real(std::string_view key, double value);
    CJsonLine& Bool(std::string_view key, bool value);
    CJsonLine& Null(std::string_view key);
    // Bytes as a string of lower-case hexadecimal digits, two per byte.
    CJsonLine& Hex(std::string_view key, const std::uint8_t* bytes, std::size_t size);
    CJsonLine& Value(std::string_view key, const QJsonValue& value);
    CJsonLine& Object(std::string_view key, const CJsonLine& object);

    // The object, without a line end.
    QByteArray Object() const { return m_text + '}'; }
    // The object and its line end.
    QByteArray Line() const { return m_text + "}\n"; }

private:
    void Key(std::string_view key);

    QByteArray m_text;
};

// A JSON object as one line (without its line end when lineEnd is false).
QByteArray JsonLine(const QJsonObject& object, bool lineEnd = true);

// Appends the value as JSON.
void AppendJson(QByteArray& out, const QJsonValue& value);
// Appends a UTF-8 text as a JSON string, quotes included.
void AppendJsonString(QByteArray& out, std::string_view utf8);

} // namespace kalvor
