// SPDX-License-Identifier: GPL-3.0-or-later

#include "WatchOptions.h"

#include "CliOptions.h"
#include "CommandLine.h"

#include <QRegularExpression>

#include <cmath>

namespace kalvor::cli {

namespace {

// "[ADDRESS:]PORT", the port 1 to 65535.
bool SplitEndpoint(const QString& text, QString& host, int& port, bool hostNeeded) {
    const int colon = text.lastIndexOf(u':');
    if (colon < 0 && hostNeeded)
        return false;
    host = colon < 0 ? QString() : text.left(colon);
    bool ok = false;
    port = text.mid(colon + 1).toInt(&ok);
    // The port must be 1 to 65535. When `hostNeeded`, an empty host such as ":7000" is refused as
    // well.
    return ok && port >= 1 && port <= 65535 && (!hostNeeded || !host.isEmpty());
}

} // namespace

// The line is read against the Monitor or Proxy option table, and each option given is then
// checked in turn. `fail` returns a parse with no options and only the first error found.
WatchParse ParseWatchArguments(bool proxy, const QStringList& args) {
    WatchParse parse;
    WatchOptions o;
    o.proxy = proxy;
    const auto fail = [&parse](const QString& error) {
        parse.error = error;
        return parse;
    };
    const ArgumentLine line =
        ReadArguments(Program::Cli, proxy ? Command::Proxy : Command::Monitor, args);
    if (!line.error.isEmpty())
        return fail(line.error);
    // Help wins over version. Either one returns before the required options are checked, so
    // "monitor --help" works without --serial.
    if (line.help || line.version) {
        o.help = line.help;
        o.version = line.version && !line.help;
        parse.options = o;
        return parse;
    }
    // A later option overwrites an earlier one: "--parity --no-parity" leaves parity off.
    for (const GivenOption& given : line.options) {
        const QString name = QLatin1String(given.spec->name);
        const QString& value = given.value;
        if (name == QLatin1String("json")) {
            o.json = true;
        } else if (name == QLatin1String("capture")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--capture needs the name of the file to write"));
            o.capturePath = value;
        } else if (name == QLatin1String("count")) {
            const auto n = WholeNumber(value);
            // Any whole number from 1 upward is accepted here.
            if (!n || *n < 1)
                return fail(
                    QStringLiteral("--count must be a whole number above 0, not '%1'").arg(value));
            o.count = *n;
        } else if (name == QLatin1String("duration")) {
            bool ok = false;
            const double s = value.toDouble(&ok);
            // This refuses NaN, infinities, zero, negatives and anything above kMaxDurationS.
            if (!ok || !std::isfinite(s) || s <= 0 || s > kMaxDurationS)
                return fail(DurationError(value));
            o.durationS = s;
        } else if (name == QLatin1String("serial")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--serial needs the device of the tapped line"));
            o.device = value;
        } else if (name == QLatin1String("speed")) {
            // The baud rate itself is stored, not its position in the list as ReadSpeed returns.
            static const QList<int> speeds{300, 1200, 2400, 4800, 9600, 19200};
            const auto s = WholeNumber(value);
            if (!s || !speeds.contains(int(*s)))
                return fail(QStringLiteral("--speed %1 is not one of 300, 1200, 2400, 4800, 9600 "
                                           "and 19200")
                                .arg(value));
            o.speed = int(*s);
        } else if (name == QLatin1String("parity")) {
            o.parity = true;
        } else if (name == QLatin1String("no-parity")) {
            o.parity = false;
        } else if (name == QLatin1String("listen")) {
            static const QRegularExpression form(QStringLiteral("^(udp|tcp):(.+)$"));
            const QRegularExpressionMatch m = form.match(value);
            QString host;
            int port = 0;
            if (!m.hasMatch() || !SplitEndpoint(m.captured(2), host, port, false))
                return fail(QStringLiteral("--listen must be udp:PORT or tcp:PORT (with "
                                           "ADDRESS:PORT to listen on one address), not '%1'")
                                .arg(value));
            o.tcp = m.captured(1) == QLatin1String("tcp");
            o.listenAddress = host;
            o.listenPort = port;
        } else if (name == QLatin1String("to")) {
            if (!SplitEndpoint(value, o.toHost, o.toPort, true))
                return fail(QStringLiteral("--to must be HOST:PORT, not '%1'").arg(value));
        }
    }
    // SplitEndpoint never accepts port 0, so a zero port here means --listen or --to was not
    // given.
    if (!proxy && o.device.isEmpty())
        return fail(QStringLiteral("monitor needs --serial DEVICE"));
    if (proxy && o.listenPort == 0)
        return fail(QStringLiteral("proxy needs --listen udp:PORT or tcp:PORT"));
    if (proxy && o.toPort == 0)
        return fail(QStringLiteral("proxy needs --to HOST:PORT"));
    parse.options = o;
    return parse;
}

QString WatchUsage(bool proxy) {
    return CommandUsage(proxy ? Command::Proxy : Command::Monitor);
}

} // namespace kalvor::cli
