// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QStringList>

// The preferences file, $XDG_CONFIG_HOME/kalvor/preferences.conf (~/.config/kalvor by default):
// "key = value" lines, "#" starts a comment. What it sets today is how long the activity log's
// sessions are kept:
//
//     log-keep-days = 30       sessions whose last entry is older go (1 to 36500)
//     log-keep-size = 2 GiB    the finished sessions' files together (a number of bytes, or
//                              with KiB, MiB, GiB or TiB; K, M, G, T and KB, MB, GB, TB alike)
//
// A missing file gives the defaults without a word; a line that cannot be read gives its
// setting's default and one message.
namespace kalvor {

struct LogRetention {
    static constexpr int kDefaultDays = 30;
    static constexpr qint64 kDefaultBytes = qint64(2) << 30;
    int days = kDefaultDays;
    qint64 bytes = kDefaultBytes;
};

struct Preferences {
    LogRetention log;
    QStringList messages; // what could not be read, one text each
};

// $XDG_CONFIG_HOME/kalvor/preferences.conf; XDG_CONFIG_HOME unset, empty or not an absolute path
// means ~/.config.
QString PreferencesPath();

// Reads the file without blocking and up to a bound; only a regular file (a link to one is
// taken) is read.
Preferences ReadPreferences(const QString& path = PreferencesPath());
// The settings of a file's text.
Preferences ParsePreferences(const QByteArray& text, const QString& shownPath);

// "2 GiB", "512 MiB", "1000000": bytes, or -1 when it is not such a size.
qint64 ParseSize(const QString& text);

} // namespace kalvor
