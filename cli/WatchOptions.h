// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The command lines of `kalvor-cli monitor` (a tapped serial line) and `kalvor-cli proxy`
// (between a controller and a network sign). Both only watch: neither sends a byte of its own.
namespace kalvor::cli {

struct WatchOptions {
    bool proxy = false;
    // monitor
    QString device;
    int speed = 9600;
    bool parity = false; // 7 data bits, even parity
    // proxy
    bool tcp = false;
    QString listenAddress; // empty: loopback only (127.0.0.1)
    int listenPort = 0;
    QString toHost;
    int toPort = 0;
    // both
    bool json = false;
    QString capturePath;
    std::optional<long long> count;  // stop after this many frames
    std::optional<double> durationS; // stop after this many seconds
    bool help = false;
    bool version = false;
};

struct WatchParse {
    std::optional<WatchOptions> options;
    QString error;
};

// The arguments after "monitor" or "proxy".
WatchParse ParseWatchArguments(bool proxy, const QStringList& args);
QString WatchUsage(bool proxy);

} // namespace kalvor::cli
