// SPDX-License-Identifier: GPL-3.0-or-later

#include "SignBook.h"

#include "PlainText.h"
#include "PrivateFiles.h"
#include "SafeRead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sys/stat.h>

namespace kalvor {

namespace {

constexpr int kFormat = 1;
constexpr int kMaxNameLength = 64;
constexpr int kSpeeds[] = {300, 1200, 2400, 4800, 9600, 19200};

bool HasControl(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20; });
}

QString CheckLink(const QString& link) {
    static const QRegularExpression com(QStringLiteral(R"(^serial:COM([1-9]|1[0-9]|20)$)"));
    static const QRegularExpression net(
        QStringLiteral(R"(^(udp|tcp):([A-Za-z0-9][A-Za-z0-9.-]{0,252}):([0-9]{1,5})$)"));
    if (com.match(link).hasMatch())
        return {};
    if (link.startsWith(QLatin1String("serial:/")) && !HasControl(link))
        return {};
    if (const auto m = net.match(link); m.hasMatch()) {
        const int port = m.captured(3).toInt();
        if (port >= 1 && port <= 65535)
            return {};
        return QStringLiteral("the port of link '%1' is not from 1 to 65535").arg(link);
    }
    return QStringLiteral("link '%1' is not serial:COM1 to serial:COM20, serial:/dev/..., "
                          "udp:HOST:PORT or tcp:HOST:PORT")
        .arg(link);
}

QJsonObject ToObject(const Sign& s) {
    QJsonObject o;
    o.insert(QStringLiteral("name"), s.name);
    o.insert(QStringLiteral("link"), s.link);
    if (s.address)
        o.insert(QStringLiteral("address"), *s.address);
    if (!s.attribute.isEmpty())
        o.insert(QStringLiteral("attribute"), s.attribute);
    if (!s.message.isEmpty())
        o.insert(QStringLiteral("message"), s.message);
    if (s.speed)
        o.insert(QStringLiteral("speed"), *s.speed);
    if (!s.parity.isEmpty())
        o.insert(QStringLiteral("parity"), s.parity);
    if (!s.groups.isEmpty())
        o.insert(QStringLiteral("groups"), QJsonArray::fromStringList(s.groups));
    if (!s.labels.isEmpty()) {
        QJsonObject labels;
        for (auto it = s.labels.begin(); it != s.labels.end(); ++it)
            labels.insert(it.key(), it.value());
        o.insert(QStringLiteral("labels"), labels);
    }
    return o;
}

std::optional<Sign> FromObject(const QJsonValue& value, QString& why) {
    if (!value.isObject()) {
        why = QStringLiteral("a sign is not an object");
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    Sign s;
    const auto text = [&](const char* key, QString& field, bool required) {
        const QString k = QLatin1String(key);
        if (!o.contains(k)) {
            if (required)
                why = QStringLiteral("a sign has no \"%1\"").arg(k);
            return !required;
        }
        if (!o.value(k).isString()) {
            why = QStringLiteral("\"%1\" is not a text").arg(k);
            return false;
        }
        field = o.value(k).toString();
        return true;
    };
    const auto number = [&](const char* key, std::optional<int>& field) {
        const QString k = QLatin1String(key);
        if (!o.contains(k))
            return true;
        const QJsonValue v = o.value(k);
        if (!v.isDouble() || v.toDouble() != double(v.toInt())) {
            why = QStringLiteral("\"%1\" is not a whole number").arg(k);
            return false;
        }
        field = v.toInt();
        return true;
    };
    if (!text("name", s.name, true) || !text("link", s.link, true) ||
        !text("attribute", s.attribute, false) || !text("message", s.message, false) ||
        !text("parity", s.parity, false) || !number("address", s.address) ||
        !number("speed", s.speed))
        return std::nullopt;
    if (o.contains(QStringLiteral("groups"))) {
        const QJsonValue groups = o.value(QStringLiteral("groups"));
        if (!groups.isArray()) {
            why = QStringLiteral("\"groups\" is not a list");
            return std::nullopt;
        }
        for (const QJsonValue& g : groups.toArray()) {
            if (!g.isString()) {
                why = QStringLiteral("a group is not a text");
                return std::nullopt;
            }
            s.groups << g.toString();
        }
    }
    if (o.contains(QStringLiteral("labels"))) {
        const QJsonValue labels = o.value(QStringLiteral("labels"));
        if (!labels.isObject()) {
            why = QStringLiteral("\"labels\" is not an object");
            return std::nullopt;
        }
        const QJsonObject lo = labels.toObject();
        for (auto it = lo.begin(); it != lo.end(); ++it) {
            if (!it.value().isString()) {
                why = QStringLiteral("label \"%1\" is not a text").arg(it.key());
                return std::nullopt;
            }
            s.labels.insert(it.key(), it.value().toString());
        }
    }
    if (const QString bad = CheckSign(s); !bad.isEmpty()) {
        why = bad;
        return std::nullopt;
    }
    return s;
}

// Moves the unreadable book out of the way so that nothing writes over it. The new name, or
// empty when it could not be moved.
QString MoveAside(const QString& path) {
    for (int n = 1; n <= 100; ++n) {
        const QString aside = n == 1 ? path + QStringLiteral(".corrupt")
                                     : path + QStringLiteral(".corrupt-%1").arg(n);
        struct stat st {};
        if (::lstat(QFile::encodeName(aside).constData(), &st) == 0)
            continue;
        // rename() moves the name itself: a link stays a link, a FIFO is never opened.
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) ==
            0)
            return aside;
        return {};
    }
    return {};
}

} // namespace

QString CheckSign(const Sign& s) {
    if (s.name.trimmed().isEmpty())
        return QStringLiteral("a sign has no name");
    if (s.name != s.name.trimmed() || HasControl(s.name) || s.name.size() > kMaxNameLength)
        return QStringLiteral("sign name '%1' is not a plain name of at most %2 characters")
            .arg(s.name)
            .arg(kMaxNameLength);
    if (const QString bad = CheckLink(s.link); !bad.isEmpty())
        return QStringLiteral("sign '%1': %2").arg(s.name, bad);
    if (s.address && (*s.address < 48 || *s.address > 127))
        return QStringLiteral("sign '%1': address %2 is not from 48 to 127")
            .arg(s.name)
            .arg(*s.address);
    if (s.attribute.size() > 1 ||
        (s.attribute.size() == 1 &&
         !(s.attribute[0].isDigit() || (s.attribute[0] >= u'A' && s.attribute[0] <= u'Z') ||
           (s.attribute[0] >= u'a' && s.attribute[0] <= u'z'))))
        return QStringLiteral("sign '%1': attribute '%2' is not one of 0-9, A-Z or a-z")
            .arg(s.name, s.attribute);
    if (s.message.size() > 120 || HasControl(s.message))
        return QStringLiteral("sign '%1': the message is not a line of at most 120 characters")
            .arg(s.name);
    if (s.speed && std::find(std::begin(kSpeeds), std::end(kSpeeds), *s.speed) == std::end(kSpeeds))
        return QStringLiteral("sign '%1': speed %2 is not 300, 1200, 2400, 4800, 9600 or 19200")
            .arg(s.name)
            .arg(*s.speed);
    if (!s.parity.isEmpty() && s.parity != QLatin1String("even") &&
        s.parity != QLatin1String("none"))
        return QStringLiteral("sign '%1': parity '%2' is not even or none").arg(s.name, s.parity);
    for (const QString& g : s.groups)
        if (g.trimmed().isEmpty() || g.contains(u';') || HasControl(g))
            return QStringLiteral("sign '%1': group '%2' is empty or holds ';'").arg(s.name, g);
    for (auto it = s.labels.begin(); it != s.labels.end(); ++it)
        if (it.key().trimmed().isEmpty() || it.key().contains(u'=') || it.key().contains(u';') ||
            it.value().contains(u';') || HasControl(it.key()) || HasControl(it.value()))
            return QStringLiteral("sign '%1': label '%2' is empty or holds '=' or ';'")
                .arg(s.name, it.key());
    return {};
}

QStringList SignArguments(const Sign& s) {
    QStringList args;
    const qsizetype colon = s.link.indexOf(u':');
    const QString kind = s.link.left(colon);
    const QString rest = s.link.mid(colon + 1);
    args << QStringLiteral("--") + kind << rest;
    if (s.address)
        args << QStringLiteral("--address") << QString::number(*s.address);
    if (!s.attribute.isEmpty())
        args << QStringLiteral("--attribute") << s.attribute;
    if (!s.message.isEmpty())
        args << QStringLiteral("--message") << s.message;
    if (s.speed)
        args << QStringLiteral("--speed") << QString::number(*s.speed);
    if (s.parity == QLatin1String("even"))
        args << QStringLiteral("--parity");
    else if (s.parity == QLatin1String("none"))
        args << QStringLiteral("--no-parity");
    return args;
}

QString SignBookPath() {
    return ConfigFolder() + QStringLiteral("/signs.json");
}

QByteArray SignBookJson(const QList<Sign>& signs) {
    QJsonArray list;
    for (const Sign& s : signs)
        list.append(ToObject(s));
    QJsonObject root;
    root.insert(QStringLiteral("format"), kFormat);
    root.insert(QStringLiteral("signs"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<QList<Sign>> ParseSignBook(const QByteArray& data, QString& why) {
    // Qt would read a byte that is not UTF-8 as U+FFFD without a word.
    if (const std::string bad = Utf8Problem(std::string_view(data.constData(), data.size()));
        !bad.empty()) {
        why = QString::fromStdString(bad);
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        why = QStringLiteral("it is not JSON (%1 at byte offset %2)")
                  .arg(error.errorString())
                  .arg(error.offset);
        return std::nullopt;
    }
    if (!doc.isObject() || !doc.object().value(QStringLiteral("signs")).isArray()) {
        why = QStringLiteral("it is not a sign book (no list of \"signs\")");
        return std::nullopt;
    }
    const QJsonValue format = doc.object().value(QStringLiteral("format"));
    if (!format.isUndefined() && format.toInt(-1) != kFormat) {
        why = format.isDouble() ? QStringLiteral("it is a sign book of format %1; this Kalvor "
                                                 "reads format %2")
                                      .arg(format.toDouble())
                                      .arg(kFormat)
                                : QStringLiteral("its \"format\" is not a number");
        return std::nullopt;
    }
    const QJsonArray list = doc.object().value(QStringLiteral("signs")).toArray();
    if (list.size() > kMaxSigns) {
        why = QStringLiteral("it holds more than %1 signs").arg(kMaxSigns);
        return std::nullopt;
    }
    QList<Sign> signs;
    signs.reserve(list.size());
    QSet<QString> names;
    names.reserve(list.size());
    for (const QJsonValue& v : list) {
        auto sign = FromObject(v, why);
        if (!sign)
            return std::nullopt;
        if (names.contains(sign->name)) {
            why = QStringLiteral("two signs are named '%1'").arg(sign->name);
            return std::nullopt;
        }
        names.insert(sign->name);
        signs << *sign;
    }
    return signs;
}

SignBookLoad LoadSignBook(const QString& path, BookAccess access) {
    SignBookLoad load;
    const SmallFile file = ReadSmallFile(path, kMaxSignBookBytes);
    if (file.status == SmallFile::Status::Missing)
        return load;
    QString why = file.why;
    if (file.Ok()) {
        if (auto signs = ParseSignBook(file.data, why)) {
            load.signs = std::move(*signs);
            return load;
        }
    }
    load.writable = false;
    if (access == BookAccess::ReadOnly) {
        load.message = QStringLiteral("The sign book %1 could not be read: %2. It is left as it "
                                      "is.")
                           .arg(path, why);
        return load;
    }
    const QString aside = MoveAside(path);
    load.writable = !aside.isEmpty();
    load.message = aside.isEmpty()
                       ? QStringLiteral("The sign book %1 could not be read: %2. It is left as it "
                                        "is and the signs are not saved.")
                             .arg(path, why)
                       : QStringLiteral("The sign book %1 could not be read: %2. It was kept as "
                                        "%3 and the book starts empty.")
                             .arg(path, why, aside);
    return load;
}

QString CheckBookSize(const QList<Sign>& signs, QByteArray& json) {
    if (signs.size() > kMaxSigns)
        return QStringLiteral("the book would hold %1 signs, more than the %2 a book may hold")
            .arg(signs.size())
            .arg(kMaxSigns);
    json = SignBookJson(signs);
    if (json.size() > kMaxSignBookBytes)
        return QStringLiteral("the book would be %1 bytes, larger than the %2 bytes a book may "
                              "be")
            .arg(json.size())
            .arg(kMaxSignBookBytes);
    return {};
}

bool SaveSignBook(const QString& path, const QList<Sign>& signs, QString& why) {
    QByteArray json;
    if (why = CheckBookSize(signs, json); !why.isEmpty())
        return false;
    const QString target = SaveTarget(path);
    if (!MakePrivateFolder(QFileInfo(target).absolutePath(), why))
        return false;
    return WritePrivateFile(target, json, why);
}

const Sign* FindSign(const QList<Sign>& signs, const QString& name) {
    const auto it =
        std::find_if(signs.begin(), signs.end(), [&](const Sign& s) { return s.name == name; });
    return it == signs.end() ? nullptr : &*it;
}

} // namespace kalvor
