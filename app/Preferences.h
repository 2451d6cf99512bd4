// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

// The preferences file, $XDG_CONFIG_HOME/kalvor/preferences.conf (~/.config/kalvor by default):
// "key = value" lines, "#" starts a comment. What it sets today is how long the activity log's
// sessions are kept:
//
//     log-keep-days = 30       sessions whose last entry is older go (1 to 36500)
//     log-keep-size = 2 GiB    the finished sessions' files together (a number of bytes, or
//                              with KiB, MiB, GiB or TiB; K, M, G, T and KB, MB, GB, TB alike)
//
// and the labels the operator gives every run (Run labels... in the window's menu), one line
// each, in their order:
//
//     label = serial=SN-0042   KEY=VALUE, written into every run's record and its exports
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

using RunLabels = std::vector<std::pair<std::string, std::string>>;

struct Preferences {
    LogRetention log;
    RunLabels labels;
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

// Sets the run labels in the file, in place of those it had; its other lines stay as they are.
// The file (and its folder) is made when missing, the user's only. False, with the reason, when
// it could not be written.
bool WriteRunLabels(const RunLabels& labels, QString& error,
                    const QString& path = PreferencesPath());

// "2 GiB", "512 MiB", "1000000": bytes, or -1 when it is not such a size.
qint64 ParseSize(const QString& text);

} // namespace kalvor
