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
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sys/stat.h>

namespace kalvor {

namespace {

// Written into every saved book. A loaded book whose "format" differs is refused, and one with no
// "format" is read as this format.
constexpr int kFormat = 1;
constexpr int kMaxNameLength = 64;
// The only speeds CheckSign lets a sign name.
constexpr int kSpeeds[] = {300, 1200, 2400, 4800, 9600, 19200};

// Counts any code unit below 0x20 (tab, newline, carriage return) as a control character. 0x7F and
// higher are not counted.
bool HasControl(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20; });
}

bool IsAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// ASCII letters, digits, dot and hyphen only. Underscores and colons are refused, so a host
// written with colons cannot pass.
bool IsHostChar(QChar c) {
    return IsAsciiDigit(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'.' ||
           c == u'-';
}

// Read by hand rather than by a regular expression: a production line's book checks every
// sign's link each time it opens.
QString CheckLink(const QString& link) {
    // Gives an empty string when the link is acceptable, otherwise a message that quotes it.
    const QStringView view(link);
    if (view.startsWith(u"serial:COM")) {
        // The text after "serial:COM" must be one or two digits with no leading zero. "COM7" gives
        // 7, "COM07" gives 0 and is refused, and "COM21" passes the digit test but fails the
        // range.
        const QStringView number = view.mid(10);
        const int n = number.size() <= 2 && !number.isEmpty() && number[0] != u'0' &&
                              std::all_of(number.begin(), number.end(), IsAsciiDigit)
                          ? number.toInt()
                          : 0;
        if (n >= 1 && n <= 20)
            return {};
    } else if (view.startsWith(u"serial:/")) {
        // Any path after "serial:" is accepted if it has no control character. Whether the device
        // exists is not checked here.
        if (!HasControl(link))
            return {};
    } else if (view.startsWith(u"udp:") || view.startsWith(u"tcp:")) {
        const QStringView rest = view.mid(4);
        const qsizetype colon = rest.lastIndexOf(u':');
        const QStringView host = rest.left(std::max<qsizetype>(colon, 0));
        const QStringView port = colon < 0 ? QStringView() : rest.mid(colon + 1);
        // The host must be 1 to 253 characters and must not start with a dot or hyphen. The port
        // is at most five digits, so toInt cannot overflow. "0" or "70000" get through to the
        // range message below.
        if (!host.isEmpty() && host.size() <= 253 && host[0] != u'.' && host[0] != u'-' &&
            std::all_of(host.begin(), host.end(), IsHostChar) && !port.isEmpty() &&
            port.size() <= 5 && std::all_of(port.begin(), port.end(), IsAsciiDigit)) {
            const int number = port.toInt();
            if (number >= 1 && number <= 65535)
                return {};
            return QStringLiteral("the port of link '%1' is not from 1 to 65535").arg(link);
        }
    }
    // Every other failure ends here, including a bad host or an empty port.
    return QStringLiteral("link '%1' is not serial:COM1 to serial:COM20, serial:/dev/..., "
                          "udp:HOST:PORT or tcp:HOST:PORT")
        .arg(link);
}

// Name and link are always written; every other member only when set or non-empty. An omitted
// member reads back through FromObject as its default.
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

// Sets why and gives nothing at the first bad member. Keys it does not know are skipped without a
// word.
std::optional<Sign> FromObject(const QJsonValue& value, QString& why) {
    if (!value.isObject()) {
        why = QStringLiteral("a sign is not an object");
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    Sign s;
    bool hasName = false;
    bool hasLink = false;
    // One pass over the members: a production line's book has 100,000 signs.
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue v = it.value();
        // Each helper reports a type mismatch under the member's own key and leaves the field
        // untouched.
        const auto text = [&](QString& field) {
            if (!v.isString()) {
                why = QStringLiteral("\"%1\" is not a text").arg(key);
                return false;
            }
            field = v.toString();
            return true;
        };
        const auto number = [&](std::optional<int>& field) {
            // Accepts only JSON numbers equal to their integer value: 9600 passes, 9600.5 is
            // refused. A value such as 0 passes here and is left to CheckSign's range checks.
            if (!v.isDouble() || v.toDouble() != double(v.toInt())) {
                why = QStringLiteral("\"%1\" is not a whole number").arg(key);
                return false;
            }
            field = v.toInt();
            return true;
        };
        bool ok = true;
        // The chained assignment marks name or link as present only when it is a text, so a
        // non-text name fails here and is not reported as missing.
        if (key == u"name")
            ok = hasName = text(s.name);
        else if (key == u"link")
            ok = hasLink = text(s.link);
        else if (key == u"attribute")
            ok = text(s.attribute);
        else if (key == u"message")
            ok = text(s.message);
        else if (key == u"parity")
            ok = text(s.parity);
        else if (key == u"address")
            ok = number(s.address);
        else if (key == u"speed")
            ok = number(s.speed);
        else if (key == u"groups") {
            // Groups and labels return at once on a bad element instead of going through ok.
            if (!v.isArray()) {
                why = QStringLiteral("\"groups\" is not a list");
                return std::nullopt;
            }
            const QJsonArray groups = v.toArray();
            s.groups.reserve(groups.size());
            for (const QJsonValue& g : groups) {
                if (!g.isString()) {
                    why = QStringLiteral("a group is not a text");
                    return std::nullopt;
                }
                s.groups << g.toString();
            }
        } else if (key == u"labels") {
            if (!v.isObject()) {
                why = QStringLiteral("\"labels\" is not an object");
                return std::nullopt;
            }
            const QJsonObject lo = v.toObject();
            for (auto label = lo.constBegin(); label != lo.constEnd(); ++label) {
                if (!label.value().isString()) {
                    why = QStringLiteral("label \"%1\" is not a text").arg(label.key());
                    return std::nullopt;
                }
                // QJsonObject keys are unique, so no label is inserted twice.
                s.labels.insert(label.key(), label.value().toString());
            }
        }
        if (!ok)
            return std::nullopt;
    }
    // When both are missing, the message names "name".
    if (!hasName || !hasLink) {
        why = QStringLiteral("a sign has no \"%1\"")
                  .arg(hasName ? QStringLiteral("link") : QStringLiteral("name"));
        return std::nullopt;
    }
    // A parsed sign must meet the same rules CheckSign applies anywhere else.
    if (const QString bad = CheckSign(s); !bad.isEmpty()) {
        why = bad;
        return std::nullopt;
    }
    return s;
}

// Moves the unreadable book out of the way so that nothing writes over it. The new name, or
// empty when it could not be moved.
QString MoveAside(const QString& path) {
    // Tries .corrupt, then .corrupt-2 up to .corrupt-100. lstat counts a name as taken if anything
    // at all is there, even a dangling link.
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
        // The first failed rename gives up without trying later names. Running out of all 100
        // names also gives empty.
        return {};
    }
    return {};
}

} // namespace

// Checks run in order and the first failure is returned, so a sign with a bad link and a bad
// address reports only the link.
QString CheckSign(const Sign& s) {
    if (s.name.trimmed().isEmpty())
        return QStringLiteral("a sign has no name");
    // A name must have no leading or trailing space, no control character and at most 64 UTF-16
    // code units.
    if (s.name != s.name.trimmed() || HasControl(s.name) || s.name.size() > kMaxNameLength)
        return QStringLiteral("sign name '%1' is not a plain name of at most %2 characters")
            .arg(s.name)
            .arg(kMaxNameLength);
    if (const QString bad = CheckLink(s.link); !bad.isEmpty())
        return QStringLiteral("sign '%1': %2").arg(s.name, bad);
    // Allowed addresses run from 48 to 127 inclusive.
    if (s.address && (*s.address < 48 || *s.address > 127))
        return QStringLiteral("sign '%1': address %2 is not from 48 to 127")
            .arg(s.name)
            .arg(*s.address);
    // An empty attribute means none. Otherwise it is exactly one letter or digit.
    if (s.attribute.size() > 1 ||
        (s.attribute.size() == 1 &&
         !(s.attribute[0].isDigit() || (s.attribute[0] >= u'A' && s.attribute[0] <= u'Z') ||
           (s.attribute[0] >= u'a' && s.attribute[0] <= u'z'))))
        return QStringLiteral("sign '%1': attribute '%2' is not one of 0-9, A-Z or a-z")
            .arg(s.name, s.attribute);
    // The message is measured in UTF-16 code units, like the name.
    if (s.message.size() > 120 || HasControl(s.message))
        return QStringLiteral("sign '%1': the message is not a line of at most 120 characters")
            .arg(s.name);
    if (s.speed && std::find(std::begin(kSpeeds), std::end(kSpeeds), *s.speed) == std::end(kSpeeds))
        return QStringLiteral("sign '%1': speed %2 is not 300, 1200, 2400, 4800, 9600 or 19200")
            .arg(s.name)
            .arg(*s.speed);
    // An empty parity means not set. Anything other than "even" or "none" is refused, with case
    // counting.
    if (!s.parity.isEmpty() && s.parity != QLatin1String("even") &&
        s.parity != QLatin1String("none"))
        return QStringLiteral("sign '%1': parity '%2' is not even or none").arg(s.name, s.parity);
    // An empty or all-space group is refused, as is one holding ';' or a control character.
    for (const QString& g : s.groups)
        if (g.trimmed().isEmpty() || g.contains(u';') || HasControl(g))
            return QStringLiteral("sign '%1': group '%2' is empty or holds ';'").arg(s.name, g);
    // Label keys may hold neither '=' nor ';', and values may not hold ';'. An empty value is
    // allowed.
    for (auto it = s.labels.begin(); it != s.labels.end(); ++it)
        if (it.key().trimmed().isEmpty() || it.key().contains(u'=') || it.key().contains(u';') ||
            it.value().contains(u';') || HasControl(it.key()) || HasControl(it.value()))
            return QStringLiteral("sign '%1': label '%2' is empty or holds '=' or ';'")
                .arg(s.name, it.key());
    return {};
}

// Everything before the first colon becomes the option: "serial:COM3" gives --serial COM3, and
// "tcp:host:7000" gives --tcp host:7000. This relies on the link having passed CheckLink. Groups
// and labels are not passed on.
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
    // An empty parity adds neither flag.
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
    // The JSON is indented; CheckBookSize measures exactly these bytes against the size limit.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<QList<Sign>> ParseSignBook(const QByteArray& data, QString& why) {
    // Qt would read a byte that is not UTF-8 as U+FFFD without a word.
    if (const std::string bad = Utf8Problem(std::string_view(data.constData(), data.size()));
        !bad.empty()) {
        why = QString::fromStdString(bad);
        return std::nullopt;
    }
    // The parser's error text and byte offset go into why, so the user can find the bad spot.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        why = QStringLiteral("it is not JSON (%1 at byte offset %2)")
                  .arg(error.errorString())
                  .arg(error.offset);
        return std::nullopt;
    }
    // The root must be an object whose "signs" is a list. An empty list is a valid, empty book.
    if (!doc.isObject() || !doc.object().value(QStringLiteral("signs")).isArray()) {
        why = QStringLiteral("it is not a sign book (no list of \"signs\")");
        return std::nullopt;
    }
    const QJsonValue format = doc.object().value(QStringLiteral("format"));
    // toInt(-1) refuses format 2, 1.5 and "1", while an absent format passes. The message shows
    // the number when there is one and otherwise says it is not a number.
    if (!format.isUndefined() && format.toInt(-1) != kFormat) {
        why = format.isDouble() ? QStringLiteral("it is a sign book of format %1; this Kalvor "
                                                 "reads format %2")
                                      .arg(format.toDouble())
                                      .arg(kFormat)
                                : QStringLiteral("its \"format\" is not a number");
        return std::nullopt;
    }
    const QJsonArray list = doc.object().value(QStringLiteral("signs")).toArray();
    // The count is checked before any sign is parsed.
    if (list.size() > kMaxSigns) {
        why = QStringLiteral("it holds more than %1 signs").arg(kMaxSigns);
        return std::nullopt;
    }
    QList<Sign> signs;
    signs.reserve(list.size());
    QSet<QString> names;
    names.reserve(list.size());
    // The whole book is refused at the first bad sign or repeated name, with why set by
    // FromObject. Names are compared exactly, case included.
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
    // In a folder others may write to, a link there is not followed (as a save would not).
    const LinkPolicy links = FolderSharedWithOthers(QFileInfo(path).absolutePath())
                                 ? LinkPolicy::Refuse
                                 : LinkPolicy::Follow;
    const SmallFile file = ReadSmallFile(path, kMaxSignBookBytes, links);
    // A book that does not exist is no error: the load is returned as default-constructed, with no
    // signs and no message.
    if (file.status == SmallFile::Status::Missing)
        return load;
    // Keeps the reader's reason when the file could not be read; ParseSignBook replaces it when
    // the bytes were read but are no book.
    QString why = file.why;
    if (file.Ok()) {
        if (auto signs = ParseSignBook(file.data, why)) {
            load.signs = std::move(*signs);
            return load;
        }
    }
    load.writable = false;
    // ReadOnly never touches the file, and the load stays not writable.
    if (access == BookAccess::ReadOnly) {
        load.message = QStringLiteral("The sign book %1 could not be read: %2. It is left as it "
                                      "is.")
                           .arg(path, why);
        return load;
    }
    // The book is writable again only once the unreadable file is out of the way, so a later save
    // cannot write over it.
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
    // The count is checked first so that no JSON is built for a list that is already too long.
    if (signs.size() > kMaxSigns)
        return QStringLiteral("the book would hold %1 signs, more than the %2 a book may hold")
            .arg(signs.size())
            .arg(kMaxSigns);
    // The caller gets the very bytes that were measured and writes those.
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
    // The save goes to whatever SaveTarget gives for path. Its folder is made private before the
    // file is written.
    const QString target = SaveTarget(path);
    if (!MakePrivateFolder(QFileInfo(target).absolutePath(), why))
        return false;
    return WritePrivateFile(target, json, why);
}

// Gives the first sign with exactly this name, or null. The pointer points into the list and lasts
// only while the list is unchanged.
const Sign* FindSign(const QList<Sign>& signs, const QString& name) {
    const auto it =
        std::find_if(signs.begin(), signs.end(), [&](const Sign& s) { return s.name == name; });
    return it == signs.end() ? nullptr : &*it;
}

} // namespace kalvor
