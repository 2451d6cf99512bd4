// SPDX-License-Identifier: GPL-3.0-or-later

#include "Preferences.h"

#include "PlainText.h"

#include "RunIdentity.h"
#include "SafeRead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace kalvor {

namespace {

constexpr qint64 kMaxFileBytes = 64 * 1024;
constexpr int kMaxDays = 36'500;

} // namespace

// XDG_CONFIG_HOME is used only when it is set and absolute; otherwise ~/.config is used. For
// example, XDG_CONFIG_HOME="cfg" gives <home>/.config/kalvor/preferences.conf.
QString PreferencesPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/kalvor/preferences.conf"));
}

// Accepts 1 to 19 digits and an optional unit, in any case. Only the unit's first letter counts,
// so K, KB and KiB all mean 1024. A bare number is bytes. Returns -1 when the text does not match,
// or when the number or its shifted value does not fit in qint64.
qint64 ParseSize(const QString& text) {
    static const QRegularExpression size(
        QStringLiteral("^\\s*(\\d{1,19})\\s*(B|K|KB|KIB|M|MB|MIB|G|GB|GIB|T|TB|TIB)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = size.match(text);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const qint64 number = match.captured(1).toLongLong(&ok);
    if (!ok)
        return -1;
    const QChar unit =
        match.captured(2).isEmpty() ? QLatin1Char('B') : match.captured(2).at(0).toUpper();
    int shift = 0;
    if (unit == QLatin1Char('K'))
        shift = 10;
    else if (unit == QLatin1Char('M'))
        shift = 20;
    else if (unit == QLatin1Char('G'))
        shift = 30;
    else if (unit == QLatin1Char('T'))
        shift = 40;
    // Refuses a value whose shift would overflow. For example, "2 GiB" gives 2 << 30 = 2147483648,
    // while 9000000 T is above max >> 40 = 8388607 and gives -1.
    if (number > (std::numeric_limits<qint64>::max() >> shift))
        return -1;
    return number << shift;
}

Preferences ParsePreferences(const QByteArray& text, const QString& shownPath) {
    Preferences preferences;
    const auto complain = [&](int line, const QString& what) {
        preferences.messages
            << QStringLiteral("%1, line %2: %3").arg(shownPath).arg(line).arg(what);
    };
    // lineStart follows each line's byte offset in the whole file (its length plus the LF). For
    // example, after a 10-byte first line, the second starts at 11. Messages give file offsets
    // rather than offsets within the line.
    const QList<QByteArray> lines = text.split('\n');
    qsizetype lineStart = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& bytes = lines.at(i);
        const qsizetype start = lineStart;
        lineStart += bytes.size() + 1;
        // Text or refused: a Latin-1 byte is named, never read as U+FFFD.
        if (const auto at = InvalidUtf8At(std::string_view(bytes.constData(), bytes.size()))) {
            complain(i + 1, QStringLiteral("byte offset %1 (0x%2) is not UTF-8; the line is left "
                                           "out")
                                .arg(start + qsizetype(*at))
                                .arg(unsigned(static_cast<unsigned char>(bytes[qsizetype(*at)])), 2,
                                     16, QLatin1Char('0')));
            continue;
        }
        // One trailing CR is taken as part of a CR LF line end. A CR or NUL anywhere else refuses
        // the line; when both appear, the later offset is named.
        const QByteArray inner = bytes.endsWith('\r') ? bytes.chopped(1) : bytes;
        if (const qsizetype at = std::max(inner.indexOf('\r'), inner.indexOf('\0')); at >= 0) {
            complain(i + 1, QStringLiteral("byte offset %1 is a %2 inside the line (a text file "
                                           "with LF or CR LF line ends is read); the line is "
                                           "left out")
                                .arg(start + at)
                                .arg(inner.at(at) == '\r' ? QStringLiteral("carriage return")
                                                          : QStringLiteral("NUL byte")));
            continue;
        }
        // This check runs before '#' is cut off, so a label line is recognised by its key before
        // the first '='. Labels are kept in file order.
        QString line = QString::fromUtf8(bytes);
        // A label is taken whole: its value may hold a '#'.
        if (const QString whole = line.trimmed();
            whole.startsWith(QLatin1String("label")) &&
            whole.left(whole.indexOf(QLatin1Char('='))).trimmed() == QLatin1String("label")) {
            std::pair<std::string, std::string> label;
            if (ParseLabel(whole.mid(whole.indexOf(QLatin1Char('=')) + 1).trimmed().toStdString(),
                           label))
                preferences.labels.push_back(std::move(label));
            else
                complain(i + 1, QStringLiteral("a label must be KEY=VALUE; it is left out"));
            continue;
        }
        // For every other setting, everything from the first '#' on is a comment.
        if (const qsizetype hash = line.indexOf(QLatin1Char('#')); hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // Splits at the first '=', so the value may hold further '=' characters. A key given twice
        // keeps its last valid value.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            complain(i + 1, QStringLiteral("not a \"key = value\" line; it is left out"));
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("log-keep-days")) {
            bool ok = false;
            const int days = value.toInt(&ok);
            if (ok && days >= 1 && days <= kMaxDays)
                preferences.log.days = days;
            else
                complain(i + 1, QStringLiteral("log-keep-days must be a number of days from 1 to "
                                               "%1; %2 days are kept")
                                    .arg(kMaxDays)
                                    .arg(LogRetention::kDefaultDays));
        } else if (key == QLatin1String("log-keep-size")) {
            // A size of 0 is refused like unreadable text, and the default stays.
            const qint64 bytes = ParseSize(value);
            if (bytes > 0)
                preferences.log.bytes = bytes;
            else
                complain(i + 1, QStringLiteral("log-keep-size must be a size such as \"2 GiB\"; "
                                               "2 GiB are kept"));
        } else {
            complain(i + 1, QStringLiteral("unknown setting \"%1\"; it is left out").arg(key));
        }
    }
    return preferences;
}

// A missing file starts from nothing. Any other read failure stops before anything is written.
bool WriteRunLabels(const RunLabels& labels, QString& error, const QString& path) {
    const SmallFile file = ReadSmallFile(path, kMaxFileBytes);
    if (file.status != SmallFile::Status::Missing && !file.Ok()) {
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.why);
        return false;
    }
    // The other lines as they are; the labels where the first of them was, else at the end.
    QByteArray text;
    bool placed = false;
    QByteArray ours;
    for (const auto& [key, value] : labels)
        ours += "label = " + QByteArray::fromStdString(key) + '=' +
                QByteArray::fromStdString(value) + '\n';
    // Example: "a\nlabel = x=1\nb\nlabel = y=2\n" with labels {z=3} becomes "a\nlabel = z=3\nb\n".
    // The empty piece after the last LF is skipped, so no blank line is added.
    const QList<QByteArray> lines = file.Ok() ? file.data.split('\n') : QList<QByteArray>();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        const QByteArray setting =
            line.left(line.indexOf('#') < 0 ? line.size() : line.indexOf('#'));
        const qsizetype equals = setting.indexOf('=');
        if (equals >= 0 && setting.left(equals).trimmed() == "label") {
            if (!placed)
                text += ours;
            placed = true;
            continue;
        }
        text += line + '\n';
    }
    if (!placed)
        text += ours;

    // A file that is a link to another (a folder of dotfiles) is written where it leads.
    const QFileInfo info(path);
    // When the link's target does not exist, the canonical path is empty; the rename below then
    // replaces the link itself with a regular file.
    const QString written =
        info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath() : path;
    const QString folder = QFileInfo(written).absolutePath();
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("%1: cannot be made").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // The folder is set to owner-only access on every write; the result is not checked.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray target = QFile::encodeName(written);
    // A new file of its own name (O_EXCL): a FIFO or a link planted under a fixed name would be
    // waited on or followed.
    QByteArray temporary = target + ".new-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    bool ok = fd >= 0;
    int why = ok ? 0 : errno;
    // Retries on EINTR and keeps writing after partial writes. A write of zero bytes is taken as
    // EIO so the loop cannot spin.
    for (qsizetype done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + done, std::size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            why = n < 0 ? errno : EIO;
        }
        done += n > 0 ? n : 0;
    }
    // A close failure is reported only when nothing failed before, so the first errno is kept.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    // rename replaces the target in one step: a reader sees either the old file or the whole new
    // one.
    if (ok && ::rename(temporary.constData(), target.constData()) != 0) {
        ok = false;
        why = errno;
    }
    // The temporary exists only when mkostemp succeeded. The message names the path given, even
    // when a link's target was written.
    if (!ok) {
        if (fd >= 0)
            ::unlink(temporary.constData());
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path),
                                             QString::fromLocal8Bit(std::strerror(why)));
    }
    return ok;
}

// A missing file gives the defaults with no message. An unreadable one gives the defaults and one
// message; otherwise the contents are parsed.
Preferences ReadPreferences(const QString& path) {
    const SmallFile file = ReadSmallFile(path, kMaxFileBytes);
    const QString shown = QDir::toNativeSeparators(path);
    if (file.status == SmallFile::Status::Missing)
        return {};
    if (!file.Ok()) {
        Preferences preferences;
        preferences.messages
            << QStringLiteral("%1: %2; the defaults are used").arg(shown, file.why);
        return preferences;
    }
    return ParsePreferences(file.data, shown);
}

} // namespace kalvor
