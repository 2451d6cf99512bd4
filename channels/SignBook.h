// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The sign book: the signs a bench or a site works with, each under a name the operator gave
// it, kept in $XDG_CONFIG_HOME/kalvor/signs.json. A sign names its link the way the command
// line does ("serial:COM3", "serial:/dev/serial/by-id/...", "udp:HOST:PORT", "tcp:HOST:PORT")
// and may carry the frame's address, attribute and message, the serial settings, groups and
// free labels (serial number, model, location). A book that cannot be read is moved aside by
// the Signs dialog, never written over, and the window starts from an empty book; a command
// that only reads the book leaves it where it is.
namespace kalvor {

// What a book may hold, for writing and reading alike: a book that was saved always opens. The
// book's CSV is read up to the same size.
inline constexpr qint64 kMaxSignBookBytes = 64LL * 1024 * 1024;
inline constexpr int kMaxSigns = 100'000;

struct Sign {
    QString name;
    QString link;
    std::optional<int> address; // 48 to 127
    QString attribute;          // one character, or empty for the form's own
    QString message;            // empty: the form's own
    std::optional<int> speed;   // 300 to 19200 baud
    QString parity;             // "even", "none" or empty for the form's own
    QStringList groups;
    QMap<QString, QString> labels;

    friend bool operator==(const Sign&, const Sign&) = default;
};

// Checks one sign as the book keeps it. Empty when it is sound, else why in a few words.
QString CheckSign(const Sign& sign);

// The start-up options that fill the window's form with the sign ("--udp", "10.0.0.5:4001",
// "--address", "65", ...).
QStringList SignArguments(const Sign& sign);

struct SignBookLoad {
    QList<Sign> signs;
    // Empty when the book was read or there was none; otherwise the one message to show.
    QString message;
    // False when a book that could not be read is still at the path (it could not be moved
    // aside): saving would write over it, so the book is not saved.
    bool writable = true;
};

// $XDG_CONFIG_HOME/kalvor/signs.json.
QString SignBookPath();

// What a reader may do with a book it cannot read.
enum class BookAccess {
    MoveAside, // the Signs dialog: kept aside so that the new book does not write over it
    ReadOnly,  // kalvor-cli and the shells' completions: left as it is, never changed
};

// Reads the book (without blocking, a regular file or a link to one, up to kMaxSignBookBytes).
// Missing: an empty book, no message. Unreadable (not a regular file, too large, not UTF-8, not
// JSON, another format, a field of the wrong type, two signs of one name): an empty book and a
// message that says why; with MoveAside, the file is moved to "<path>.corrupt" (or
// "<path>.corrupt-2", ...) and the message says where it went.
SignBookLoad LoadSignBook(const QString& path, BookAccess access = BookAccess::MoveAside);

// The book as it is written; ParseSignBook reads it back (why set on failure).
QByteArray SignBookJson(const QList<Sign>& signs);
std::optional<QList<Sign>> ParseSignBook(const QByteArray& data, QString& why);

// Empty when the book can be saved and read back (at most kMaxSigns signs, its JSON at most
// kMaxSignBookBytes), else why not; json gets the book as it would be written.
QString CheckBookSize(const QList<Sign>& signs, QByteArray& json);

// Writes the book whole (0600, its folder 0700), a new file renamed over the old; a link to a
// book kept elsewhere (in a private folder) is saved through, to its target. A book that would
// be too large to read back is not written. False with why on failure.
bool SaveSignBook(const QString& path, const QList<Sign>& signs, QString& why);

// The sign of that name, or nullptr.
const Sign* FindSign(const QList<Sign>& signs, const QString& name);

} // namespace kalvor
