// SPDX-License-Identifier: GPL-3.0-or-later

#include "WatchOptions.h"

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
    return ok && port >= 1 && port <= 65535 && (!hostNeeded || !host.isEmpty());
}

} // namespace

WatchParse ParseWatchArguments(bool proxy, const QStringList& args) {
    WatchParse parse;
    WatchOptions o;
    o.proxy = proxy;
    const auto fail = [&parse](const QString& error) {
        parse.error = error;
        return parse;
    };
    for (int i = 0; i < args.size(); ++i) {
        QString name = args.at(i);
        QString value;
        const bool hasInline = name.startsWith(QLatin1String("--")) && name.contains(u'=');
        if (hasInline) {
            value = name.mid(name.indexOf(u'=') + 1);
            name = name.left(name.indexOf(u'='));
        }
        const auto take = [&]() -> bool {
            if (hasInline)
                return true;
            if (i + 1 >= args.size())
                return false;
            value = args.at(++i);
            return true;
        };
        if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
            o.help = true;
            parse.options = o;
            return parse;
        }
        if (name == QLatin1String("--json")) {
            o.json = true;
        } else if (name == QLatin1String("--capture")) {
            if (!take() || value.isEmpty())
                return fail(QStringLiteral("--capture needs the name of the file to write"));
            o.capturePath = value;
        } else if (name == QLatin1String("--count")) {
            bool ok = false;
            const long long n = take() ? value.toLongLong(&ok) : 0;
            if (!ok || n < 1)
                return fail(
                    QStringLiteral("--count must be a whole number above 0, not '%1'").arg(value));
            o.count = n;
        } else if (name == QLatin1String("--duration")) {
            bool ok = false;
            const double s = take() ? value.toDouble(&ok) : 0;
            if (!ok || !std::isfinite(s) || s <= 0 || s > 1e7)
                return fail(QStringLiteral("--duration must be a number of seconds above 0, "
                                           "not '%1'")
                                .arg(value));
            o.durationS = s;
        } else if (!proxy && name == QLatin1String("--serial")) {
            if (!take() || value.isEmpty())
                return fail(QStringLiteral("--serial needs the device of the tapped line"));
            o.device = value;
        } else if (!proxy && name == QLatin1String("--speed")) {
            static const QList<int> speeds{300, 1200, 2400, 4800, 9600, 19200};
            bool ok = false;
            const int s = take() ? value.toInt(&ok) : 0;
            if (!ok || !speeds.contains(s))
                return fail(QStringLiteral("--speed must be 300, 1200, 2400, 4800, 9600 or "
                                           "19200, not '%1'")
                                .arg(value));
            o.speed = s;
        } else if (!proxy && name == QLatin1String("--parity")) {
            o.parity = true;
        } else if (!proxy && name == QLatin1String("--no-parity")) {
            o.parity = false;
        } else if (proxy && name == QLatin1String("--listen")) {
            static const QRegularExpression form(QStringLiteral("^(udp|tcp):(.+)$"));
            const QRegularExpressionMatch m = form.match(take() ? value : QString());
            QString host;
            int port = 0;
            if (!m.hasMatch() || !SplitEndpoint(m.captured(2), host, port, false))
                return fail(QStringLiteral("--listen must be udp:PORT or tcp:PORT (with "
                                           "ADDRESS:PORT to listen on one address), not '%1'")
                                .arg(value));
            o.tcp = m.captured(1) == QLatin1String("tcp");
            o.listenAddress = host;
            o.listenPort = port;
        } else if (proxy && name == QLatin1String("--to")) {
            if (!take() || !SplitEndpoint(value, o.toHost, o.toPort, true))
                return fail(QStringLiteral("--to must be HOST:PORT, not '%1'").arg(value));
        } else {
            return fail(QStringLiteral("unknown option '%1'").arg(args.at(i)));
        }
    }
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
    QString text =
        proxy ? QStringLiteral(
                    "Usage: kalvor-cli proxy --listen udp:PORT|tcp:PORT --to HOST:PORT [options]\n"
                    "\n"
                    "Sits between a controller and a network sign: passes every byte on as it\n"
                    "is and prints the frames and answers with their times. Sends nothing of\n"
                    "its own.\n"
                    "\n"
                    "  --listen udp:PORT   where the controller sends (udp:ADDRESS:PORT: one\n"
                    "  --listen tcp:PORT   address only; default every address)\n"
                    "  --to HOST:PORT      the sign\n")
              : QStringLiteral(
                    "Usage: kalvor-cli monitor --serial DEVICE [options]\n"
                    "\n"
                    "Reads a tapped serial line (a second adapter on the pair) and prints the\n"
                    "frames and answers on it with their times. Writes nothing to the line.\n"
                    "\n"
                    "  --serial DEVICE     the adapter that listens\n"
                    "  --speed BD          300, 1200, 2400, 4800, 9600 (default) or 19200\n"
                    "  --parity            7 data bits, even parity (default 8 bits, none)\n");
    text += QStringLiteral("  --json              JSON Lines instead of text lines\n"
                           "  --capture FILE      a pcapng capture too (open it in Wireshark)\n"
                           "  --count N           stop after N frames\n"
                           "  --duration S        stop after S seconds (default: until Ctrl-C)\n"
                           "  -h, --help          show this help and exit\n");
    return text;
}

} // namespace kalvor::cli
