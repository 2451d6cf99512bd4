// SPDX-License-Identifier: GPL-3.0-or-later

#include "ComPortMap.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kalvor {

namespace {

// Keeps the COM-number mapping. ComAssignment names one device by its by-id name, its by-path name
// or a plain path, and CComPortMap holds one optional assignment per COM number, a list of devices
// the user left unnumbered, and each number's line settings. ToJson and FromJson turn the map into
// an indented JSON object (format, ports with their com, unnumbered and, when there are any,
// lines) and back again, and FromJson rejects the whole file at its first bad entry. Merged
// rebuilds the map from three versions so that two processes saving the same file keep each
// other's changes. kFormat is the only format written and the only one read.
constexpr int kFormat = 1;

// Resolves links to the real file; for a path that does not exist canonicalFilePath is empty, so
// the path is kept as given and can still be compared.
QString Canonical(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// A name inside one of the /dev/serial folders: no folder part.
bool IsPlainName(const QString& name) {
    // Refuses anything that would leave the folder once joined to it: a slash, . or .., or a NUL.
    // An empty name passes, since an entry may carry only some of its names.
    return !name.contains(u'/') && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QChar(0));
}

// Only non-empty names are written, so FromObject reads the entry back as the same assignment.
QJsonObject ToObject(const ComAssignment& a) {
    QJsonObject o;
    if (!a.byId.isEmpty())
        o.insert(QStringLiteral("by-id"), a.byId);
    if (!a.byPath.isEmpty())
        o.insert(QStringLiteral("by-path"), a.byPath);
    if (!a.path.isEmpty())
        o.insert(QStringLiteral("path"), a.path);
    return o;
}

std::optional<ComAssignment> FromObject(const QJsonValue& value, QString& why) {
    if (!value.isObject()) {
        why = QStringLiteral("an entry is not an object");
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    ComAssignment a;
    // Each key may be missing; a key that is present must hold a string, and its text is stored
    // straight into the matching field through the pointer.
    for (const auto& [key, field] : {std::pair{QStringLiteral("by-id"), &a.byId},
                                     std::pair{QStringLiteral("by-path"), &a.byPath},
                                     std::pair{QStringLiteral("path"), &a.path}}) {
        if (!o.contains(key))
            continue;
        if (!o.value(key).isString()) {
            why = QStringLiteral("\"%1\" is not a text").arg(key);
            return std::nullopt;
        }
        *field = o.value(key).toString();
        // A path is handed to the system as a C string: a NUL would cut it short ("/dev/tty"
        // from "/dev/tty\u0000USB0", and its lock "LCK..tty"), a control character is no
        // device's name.
        for (const QChar c : std::as_const(*field)) {
            // Example: a tab (0x09) in "path" gives the reason "path" holds the control character
            // \x09.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
                why = QStringLiteral("\"%1\" holds the control character \\x%2: no device path "
                                     "does")
                          .arg(key)
                          .arg(unsigned(c.unicode()), 2, 16, QLatin1Char('0'));
                return std::nullopt;
            }
        }
    }
    // This is checked after all three keys are read, so a bad name is refused whichever key it
    // came from.
    if (!IsPlainName(a.byId) || !IsPlainName(a.byPath)) {
        why = QStringLiteral("a by-id or by-path name holds a folder");
        return std::nullopt;
    }
    // An entry with every name missing or empty is refused because Matches could never pair it
    // with a device.
    if (a.byId.isEmpty() && a.byPath.isEmpty() && a.path.isEmpty()) {
        why = QStringLiteral("an entry names no device");
        return std::nullopt;
    }
    return a;
}

} // namespace

// Only the first name that is set decides the match: by-id, then by-path, then the path, which is
// resolved through links and compared with the device's own path.
bool ComAssignment::Matches(const SerialDevice& device) const {
    if (!byId.isEmpty()) {
        // The by-id name is compared with sharedById too, because ForDevice stores a shared name
        // in byId.
        if (device.byId == byId)
            return true;
        // Two adapters share the name: the by-path name tells which one.
        return device.sharedById == byId && (byPath.isEmpty() || device.byPath == byPath);
    }
    if (!byPath.isEmpty())
        return device.byPath == byPath;
    return !path.isEmpty() && Canonical(path) == device.device;
}

QString ComAssignment::PathIn(const SerialRoots& roots, const QSet<QString>& sharedByIds) const {
    // The by-id link is used unless the name is shared between adapters and a by-path name can
    // tell them apart. Example: byId X shared by two adapters with byPath P gives the by-path
    // folder joined with P; with no byPath it still gives the by-id folder joined with X.
    if (!byId.isEmpty() && (byPath.isEmpty() || !sharedByIds.contains(byId)))
        return QDir(roots.byId).filePath(byId);
    if (!byPath.isEmpty())
        return QDir(roots.byPath).filePath(byPath);
    return path;
}

// An empty shared set means the by-id name is always shown when there is one.
QString ComAssignment::Shown(const SerialRoots& roots) const {
    return PathIn(roots, {});
}

ComAssignment ComAssignment::ForDevice(const SerialDevice& device) {
    ComAssignment a;
    // A device whose by-id name is shared has that name in sharedById rather than byId; the
    // assignment keeps it either way, and Matches then uses byPath to tell the adapters apart.
    a.byId = device.byId.isEmpty() ? device.sharedById : device.byId;
    a.byPath = device.byPath;
    a.path = device.device;
    return a;
}

const std::optional<ComAssignment>& CComPortMap::At(int comNumber) const {
    // A static empty optional gives out-of-range numbers a reference that stays valid after the
    // call.
    static const std::optional<ComAssignment> kNone;
    if (comNumber < 1 || comNumber > kComPortCount)
        return kNone;
    return m_ports[std::size_t(comNumber - 1)];
}

void CComPortMap::Assign(int comNumber, const ComAssignment& assignment) {
    if (comNumber < 1 || comNumber > kComPortCount)
        return;
    // Any other number holding an equal assignment is cleared, and the assignment is dropped from
    // the unnumbered list before it is stored, so a device sits under one number at most. Example:
    // assigning the device on COM5 to COM7 leaves COM5 empty.
    for (auto& port : m_ports)
        if (port && *port == assignment)
            port.reset();
    m_unnumbered.removeAll(assignment);
    m_ports[std::size_t(comNumber - 1)] = assignment;
}

void CComPortMap::Unassign(int comNumber) {
    if (comNumber < 1 || comNumber > kComPortCount)
        return;
    auto& port = m_ports[std::size_t(comNumber - 1)];
    if (!port)
        return;
    // Added once only, so Knows still recognises the device and automatic numbering passes over
    // it.
    if (!m_unnumbered.contains(*port))
        m_unnumbered.append(*port);
    port.reset();
}

int CComPortMap::NumberOf(const SerialDevice& device) const {
    // The lowest matching number wins.
    for (int i = 0; i < kComPortCount; ++i)
        if (m_ports[std::size_t(i)] && m_ports[std::size_t(i)]->Matches(device))
            return i + 1;
    return 0;
}

bool CComPortMap::Knows(const SerialDevice& device) const {
    if (NumberOf(device) != 0)
        return true;
    for (const ComAssignment& a : m_unnumbered)
        if (a.Matches(device))
            return true;
    return false;
}

int CComPortMap::FirstFreeNumber() const {
    // Starts at kFirstAutoComNumber and skips every number that already holds a device or for
    // which EnvironmentComDevice gives a device.
    for (int n = kFirstAutoComNumber; n <= kComPortCount; ++n)
        if (!m_ports[std::size_t(n - 1)] && EnvironmentComDevice(n).isEmpty())
            return n;
    return 0;
}

bool CComPortMap::IsEmpty() const {
    for (const auto& port : m_ports)
        if (port)
            return false;
    // Line settings are not counted: a map holding only line settings is empty.
    return m_unnumbered.isEmpty();
}

ComLine CComPortMap::Line(int comNumber) const {
    // Out-of-range numbers give a default ComLine, and SetLine ignores them.
    if (comNumber < 1 || comNumber > kComPortCount)
        return {};
    return m_lines[std::size_t(comNumber - 1)];
}

void CComPortMap::SetLine(int comNumber, const ComLine& line) {
    if (comNumber >= 1 && comNumber <= kComPortCount)
        m_lines[std::size_t(comNumber - 1)] = line;
}

QByteArray CComPortMap::ToJson() const {
    QJsonArray ports;
    // Entries are written in ascending COM order, each with its number under "com".
    for (int i = 0; i < kComPortCount; ++i) {
        if (!m_ports[std::size_t(i)])
            continue;
        QJsonObject o = ToObject(*m_ports[std::size_t(i)]);
        o.insert(QStringLiteral("com"), i + 1);
        ports.append(o);
    }
    QJsonArray unnumbered;
    for (const ComAssignment& a : m_unnumbered)
        unnumbered.append(ToObject(a));
    QJsonObject root;
    root.insert(QStringLiteral("format"), kFormat);
    root.insert(QStringLiteral("ports"), ports);
    root.insert(QStringLiteral("unnumbered"), unnumbered);
    // "lines" is written only when ComLinesToJson gives a non-empty array.
    if (const QJsonArray lines = ComLinesToJson(m_lines); !lines.isEmpty())
        root.insert(QStringLiteral("lines"), lines);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<CComPortMap> CComPortMap::FromJson(const QByteArray& json, QString& why,
                                                 bool* otherFormat) {
    // Cleared first, so every failure except a foreign whole-number format leaves it false.
    if (otherFormat)
        *otherFormat = false;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        why = QStringLiteral("not valid JSON at byte %1: %2")
                  .arg(error.offset)
                  .arg(error.errorString());
        return std::nullopt;
    }
    if (!doc.isObject()) {
        why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    const QJsonValue format = root.value(QStringLiteral("format"));
    // A missing, non-numeric or fractional format falls back to -1 here and fails the comparison.
    if (format.toInt(-1) != kFormat) {
        if (otherFormat)
            *otherFormat = format.isDouble() && format.toDouble() == double(format.toInt());
        why = QStringLiteral("format %1 is not one this version reads")
                  .arg(root.value(QStringLiteral("format")).toVariant().toString());
        return std::nullopt;
    }
    const QJsonValue ports = root.value(QStringLiteral("ports"));
    const QJsonValue unnumbered = root.value(QStringLiteral("unnumbered"));
    // Missing lists are allowed: toArray on an undefined value gives an empty array, so the map
    // just has none.
    if ((!ports.isUndefined() && !ports.isArray()) ||
        (!unnumbered.isUndefined() && !unnumbered.isArray())) {
        why = QStringLiteral("\"ports\" or \"unnumbered\" is not a list");
        return std::nullopt;
    }
    CComPortMap map;
    for (const QJsonValue& value : ports.toArray()) {
        const std::optional<ComAssignment> a = FromObject(value, why);
        if (!a)
            return std::nullopt;
        const QJsonValue com = value.toObject().value(QStringLiteral("com"));
        // "com" must be a whole number; anything else, such as 3.5 or "3", becomes 0 and fails the
        // range check.
        const int n = com.isDouble() && com.toDouble() == double(com.toInt()) ? com.toInt() : 0;
        if (n < 1 || n > kComPortCount) {
            why = QStringLiteral("an entry's \"com\" is not a number from 1 to %1")
                      .arg(kComPortCount);
            return std::nullopt;
        }
        // A second entry for the same number rejects the file instead of overwriting the first.
        if (map.m_ports[std::size_t(n - 1)]) {
            why = QStringLiteral("COM%1 is given twice").arg(n);
            return std::nullopt;
        }
        map.m_ports[std::size_t(n - 1)] = *a;
    }
    // The map is rejected whenever ComLinesFromJson returns false.
    if (!ComLinesFromJson(root.value(QStringLiteral("lines")), map.m_lines, why))
        return std::nullopt;
    for (const QJsonValue& value : unnumbered.toArray()) {
        const std::optional<ComAssignment> a = FromObject(value, why);
        if (!a)
            return std::nullopt;
        map.m_unnumbered.append(*a);
    }
    return map;
}

CComPortMap CComPortMap::Merged(const CComPortMap& base, const CComPortMap& mine,
                                const CComPortMap& theirs) {
    // Starts from theirs and replays only the numbers mine changed since base. Example: base
    // COM4=A, mine COM4=B, theirs COM4=C gives B; if mine left COM4 as A, theirs' C stays.
    CComPortMap result = theirs;
    for (int n = 1; n <= kComPortCount; ++n) {
        const std::optional<ComAssignment>& before = base.At(n);
        const std::optional<ComAssignment>& now = mine.At(n);
        if (now == before)
            continue;
        if (now) {
            result.Assign(n, *now);
            continue;
        }
        // Given back to its default device here; a device the other one put there since stays.
        const std::optional<ComAssignment>& there = result.At(n);
        // Unassign also moves the device to result's unnumbered list, as it did in mine.
        if (there && there == before)
            result.Unassign(n);
    }
    // Devices this one left without a number, or numbered again, beyond the moves above.
    for (const ComAssignment& a : mine.m_unnumbered) {
        // An entry new to mine's list is added unless result already lists it or gives it a number
        // after the moves above.
        if (base.m_unnumbered.contains(a) || result.m_unnumbered.contains(a))
            continue;
        bool numbered = false;
        for (const auto& port : result.m_ports)
            numbered = numbered || (port && *port == a);
        if (!numbered)
            result.m_unnumbered.append(a);
    }
    // An entry that mine took off the list since base leaves result's list too, even if theirs
    // still has it.
    for (const ComAssignment& a : base.m_unnumbered)
        if (!mine.m_unnumbered.contains(a))
            result.m_unnumbered.removeAll(a);
    // A line's RS-485 and echo settings changed here win; the others stay as the file has them.
    for (int n = 1; n <= kComPortCount; ++n)
        if (mine.Line(n) != base.Line(n))
            result.SetLine(n, mine.Line(n));
    return result;
}

} // namespace kalvor
