// SPDX-License-Identifier: GPL-3.0-or-later

#include "SimCommandLine.h"

#include <QCommandLineParser>

namespace kalvor::sim {

namespace {

struct Parser {
    QCommandLineParser parser;
    // A third constructor argument names the option's value, which makes the option take one. udp
    // and tcp have no default, so they count only when isSet() says they were given.
    QCommandLineOption udp{QStringLiteral("udp"),
                           QStringLiteral("Take frames as UDP datagrams on PORT (0: a free port)."),
                           QStringLiteral("PORT")};
    QCommandLineOption tcp{QStringLiteral("tcp"),
                           QStringLiteral("Accept TCP connections on PORT (0: a free port)."),
                           QStringLiteral("PORT")};
    QCommandLineOption pty{QStringLiteral("pty"),
                           QStringLiteral("Create a pseudo-terminal for Kalvor's serial port.")};
    QCommandLineOption link{
        QStringLiteral("link"),
        QStringLiteral("Make PATH a symbolic link to the pseudo-terminal (implies --pty), "
                       "for KALVOR_COM1=PATH."),
        QStringLiteral("PATH")};
    QCommandLineOption bind{QStringLiteral("bind"),
                            QStringLiteral("Address to listen on (default 127.0.0.1)."),
                            QStringLiteral("ADDR"), QStringLiteral("127.0.0.1")};
    // Because of its default, value() on checksum is never empty, and only the exact lowercase
    // words pass the chain further down.
    QCommandLineOption checksum{
        QStringLiteral("checksum"),
        QStringLiteral("Checksum byte after the ETX: auto (default; on a stream, a byte "
                       "within 20 ms of the ETX), on (always) or off (never)."),
        QStringLiteral("auto|on|off"), QStringLiteral("auto")};
    QCommandLineOption reply{QStringLiteral("reply"),
                             QStringLiteral("Answer to a frame: ack (0x06, default), nak (0x15), "
                                            "garbage (8 bytes without ACK) or none."),
                             QStringLiteral("ack|nak|garbage|none"), QStringLiteral("ack")};
    QCommandLineOption ackInvalid{QStringLiteral("ack-invalid"),
                                  QStringLiteral("Answer invalid frames too.")};
    // The default of 0 means the delay is parsed and range-checked whether or not it was given,
    // and delayMs ends as 0 when it is absent.
    QCommandLineOption delay{QStringLiteral("delay-ms"),
                             QStringLiteral("Wait N milliseconds before answering."),
                             QStringLiteral("N"), QStringLiteral("0")};
    QCommandLineOption failXor{
        QStringLiteral("fail-xor"),
        QStringLiteral("No answer to frames with these checksum values (hex, comma-separated, "
                       "e.g. 10,44,7F)."),
        QStringLiteral("LIST")};
    QCommandLineOption dropEvery{QStringLiteral("drop-every"),
                                 QStringLiteral("No answer to every Nth frame."),
                                 QStringLiteral("N")};
    QCommandLineOption onlyAddress{
        QStringLiteral("only-address"),
        QStringLiteral("Answer only frames for this address (decimal); others stay silent."),
        QStringLiteral("N")};
    QCommandLineOption tcpClose{QStringLiteral("tcp-close"),
                                QStringLiteral("Close the TCP connection instead of answering.")};
    QCommandLineOption udpOversize{
        QStringLiteral("udp-oversize"),
        QStringLiteral("Answer on UDP with an 11-byte datagram that begins with 0x06.")};
    QCommandLineOption delayEvery{
        QStringLiteral("delay-every"),
        QStringLiteral("Wait --delay-ms before every Nth answer only (default: every answer)."),
        QStringLiteral("N")};
    QCommandLineOption ackBadChecksum{
        QStringLiteral("ack-bad-checksum"),
        QStringLiteral("Answer frames whose checksum byte is wrong (a broken sign).")};
    QCommandLineOption ackCutFrames{
        QStringLiteral("ack-cut-frames"),
        QStringLiteral("Answer frames that stop before their ETX: a datagram without ETX, or "
                       "on a stream a frame with no byte for 250 ms (a broken sign).")};
    QCommandLineOption answerEveryAddress{
        QStringLiteral("answer-every-address"),
        QStringLiteral("Answer every address, --only-address notwithstanding (a broken sign "
                       "on a shared line).")};
    QCommandLineOption loseSync{
        QStringLiteral("lose-sync"),
        QStringLiteral("After bytes outside a frame (noise, a half frame), ignore the next "
                       "frame (a broken sign).")};
    QCommandLineOption interByteTimeout{
        QStringLiteral("inter-byte-timeout-ms"),
        QStringLiteral("On TCP and the pty, drop a frame when N ms pass between two of its "
                       "bytes (a sign that cannot wait for slow writers)."),
        QStringLiteral("N")};
    QCommandLineOption bus{
        QStringLiteral("bus"),
        QStringLiteral("Play several signs on the one link, each answering its own address: "
                       "48,49,60, or with each sign's way 48:ack,49:nak,60:none,50:delay=300. "
                       "Other addresses stay silent."),
        QStringLiteral("LIST")};
    QCommandLineOption echo{QStringLiteral("echo"),
                            QStringLiteral("Send every byte received straight back, as a line "
                                           "adapter that hears its own transmission does.")};
    QCommandLineOption collide{
        QStringLiteral("collide"),
        QStringLiteral("Two signs answer these addresses (comma-separated): their answers "
                       "overlap and the line carries garbage."),
        QStringLiteral("LIST")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Print JSON lines.")};
    QCommandLineOption count{QStringLiteral("count"), QStringLiteral("Exit after N frames."),
                             QStringLiteral("N")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help.")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Show the version and exit.")};

    // An option declared above but left out of addOptions is unknown to parse(), which then fails
    // on it. The order of this list is the order of the help text.
    Parser() {
        parser.setApplicationDescription(
            QStringLiteral("Plays the message display for Kalvor: takes frames over UDP, TCP "
                           "or a pseudo-terminal, prints one line per frame and answers."));
        parser.addOptions({udp,          tcp,
                           pty,          link,
                           bind,         checksum,
                           reply,        ackInvalid,
                           delay,        delayEvery,
                           failXor,      dropEvery,
                           onlyAddress,  tcpClose,
                           udpOversize,  ackBadChecksum,
                           ackCutFrames, answerEveryAddress,
                           loseSync,     interByteTimeout,
                           bus,          echo,
                           collide,      json,
                           count,        help,
                           version});
    }
};

// Parses a decimal integer, allowing surrounding whitespace, and checks it against an inclusive
// range. With 0 to 65535, " 300 " gives 300, while "70000", "0x10" or "3.5" give nullopt.
std::optional<int> Number(const QString& text, int min, int max) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

} // namespace

// Builds a throwaway Parser only for its help text.
QString SimUsage() {
    Parser p;
    return p.parser.helpText();
}

// Checks run in a fixed order: syntax, stray arguments, help and version, each value in turn, and
// last whether anything listens. The first failure sets error and ends parsing, so one message
// names one mistake.
std::optional<SimCommandLine> ParseSimCommandLine(const QStringList& arguments, QString& error) {
    Parser p;
    // parse() skips arguments[0] as the program name and fails on an unknown option or on an
    // option missing its value. errorText() gives the reason.
    if (!p.parser.parse(arguments)) {
        error = p.parser.errorText();
        return std::nullopt;
    }
    // Only the first positional argument is named in the message, however many were given.
    if (!p.parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument: %1").arg(p.parser.positionalArguments()[0]);
        return std::nullopt;
    }
    SimCommandLine cl;
    // Help and version return before any value is checked or any listener is required, so --help
    // --udp abc still shows the help.
    if (p.parser.isSet(p.help)) {
        cl.help = true;
        return cl;
    }
    if (p.parser.isSet(p.version)) {
        cl.version = true;
        return cl;
    }
    // The lambda returns std::nullopt_t, which converts to the function's optional result at each
    // return bad(...). For --udp abc the message reads "invalid value for --udp: abc".
    const auto bad = [&error](const QString& option, const QString& value) {
        error = QStringLiteral("invalid value for --%1: %2").arg(option, value);
        return std::nullopt;
    };

    // A port of 0 still engages the optional, so --udp 0 counts as a listener in the final check.
    if (p.parser.isSet(p.udp)) {
        const auto port = Number(p.parser.value(p.udp), 0, 65535);
        if (!port)
            return bad(QStringLiteral("udp"), p.parser.value(p.udp));
        cl.udpPort = quint16(*port);
    }
    if (p.parser.isSet(p.tcp)) {
        const auto port = Number(p.parser.value(p.tcp), 0, 65535);
        if (!port)
            return bad(QStringLiteral("tcp"), p.parser.value(p.tcp));
        cl.tcpPort = quint16(*port);
    }
    // value() is empty when --link is absent, so only a given but empty --link is an error. Any
    // non-empty path also turns the pty on.
    cl.link = p.parser.value(p.link);
    if (p.parser.isSet(p.link) && cl.link.isEmpty())
        return bad(QStringLiteral("link"), cl.link);
    cl.pty = p.parser.isSet(p.pty) || !cl.link.isEmpty();
    // setAddress() accepts only a literal IPv4 or IPv6 address and resolves no host names, so
    // --bind localhost is rejected.
    if (!cl.bind.setAddress(p.parser.value(p.bind)))
        return bad(QStringLiteral("bind"), p.parser.value(p.bind));

    // Matching is exact and case-sensitive, so --checksum ON fails; the same holds for --reply
    // below.
    const QString checksum = p.parser.value(p.checksum);
    if (checksum == QLatin1String("auto"))
        cl.options.checksum = ChecksumMode::Auto;
    else if (checksum == QLatin1String("on"))
        cl.options.checksum = ChecksumMode::On;
    else if (checksum == QLatin1String("off"))
        cl.options.checksum = ChecksumMode::Off;
    else
        return bad(QStringLiteral("checksum"), checksum);

    const QString reply = p.parser.value(p.reply);
    if (reply == QLatin1String("ack"))
        cl.options.reply = Reply::Ack;
    else if (reply == QLatin1String("nak"))
        cl.options.reply = Reply::Nak;
    else if (reply == QLatin1String("none"))
        cl.options.reply = Reply::None;
    else if (reply == QLatin1String("garbage"))
        cl.options.reply = Reply::Garbage;
    else
        return bad(QStringLiteral("reply"), reply);

    cl.options.ackInvalid = p.parser.isSet(p.ackInvalid);
    // The delay may be anything from 0 up to one hour (3,600,000 ms).
    const auto delay = Number(p.parser.value(p.delay), 0, 3'600'000);
    if (!delay)
        return bad(QStringLiteral("delay-ms"), p.parser.value(p.delay));
    cl.options.delayMs = *delay;
    // 0 is outside this range, so N for every Nth answer is always at least 1.
    if (p.parser.isSet(p.delayEvery)) {
        const auto n = Number(p.parser.value(p.delayEvery), 1, 1'000'000'000);
        if (!n)
            return bad(QStringLiteral("delay-every"), p.parser.value(p.delayEvery));
        cl.options.delayEvery = *n;
    }
    // When absent, interByteTimeoutMs keeps its SimOptions starting value. When given, it must be
    // from 1 ms to one hour.
    if (p.parser.isSet(p.interByteTimeout)) {
        const auto n = Number(p.parser.value(p.interByteTimeout), 1, 3'600'000);
        if (!n)
            return bad(QStringLiteral("inter-byte-timeout-ms"), p.parser.value(p.interByteTimeout));
        cl.options.interByteTimeoutMs = *n;
    }
    cl.options.ackBadChecksum = p.parser.isSet(p.ackBadChecksum);
    cl.options.ackCutFrames = p.parser.isSet(p.ackCutFrames);
    cl.options.answerEveryAddress = p.parser.isSet(p.answerEveryAddress);
    cl.options.loseSync = p.parser.isSet(p.loseSync);

    // Items are split on commas with empty ones skipped, then trimmed, stripped of an optional 0x
    // or 0X prefix and read as one or two hex digits. "0x7F, 44,,10" gives 0x7F, 0x44 and 0x10,
    // while "100" or a bare "0x" is rejected, with the message quoting the item as written.
    if (p.parser.isSet(p.failXor)) {
        for (const QString& item : p.parser.value(p.failXor).split(u',', Qt::SkipEmptyParts)) {
            QString text = item.trimmed();
            if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
                text = text.mid(2);
            bool ok = false;
            const int value = text.toInt(&ok, 16);
            if (!ok || text.isEmpty() || text.size() > 2 || value < 0 || value > 0xFF)
                return bad(QStringLiteral("fail-xor"), item);
            cl.options.failXor.insert(value);
        }
    }
    // Unlike delay-every, drop-every accepts 0 in its range.
    if (p.parser.isSet(p.dropEvery)) {
        const auto n = Number(p.parser.value(p.dropEvery), 0, 1'000'000'000);
        if (!n)
            return bad(QStringLiteral("drop-every"), p.parser.value(p.dropEvery));
        cl.options.dropEvery = *n;
    }
    // The address must fit in one byte: 0 to 255 in decimal.
    if (p.parser.isSet(p.onlyAddress)) {
        const auto n = Number(p.parser.value(p.onlyAddress), 0, 255);
        if (!n)
            return bad(QStringLiteral("only-address"), p.parser.value(p.onlyAddress));
        cl.options.onlyAddress = *n;
    }
    // why is filled by whichever list parser fails and is wrapped into a one-line message naming
    // its option.
    QString why;
    // A non-empty --bus or --collide list makes BusOptions::Active() true, so the simulator then
    // plays several signs instead of one.
    if (p.parser.isSet(p.bus)) {
        const auto signs = ParseBusList(p.parser.value(p.bus), why);
        if (!signs) {
            error = QStringLiteral("invalid value for --bus: %1").arg(why);
            return std::nullopt;
        }
        cl.options.bus.signs = *signs;
    }
    if (p.parser.isSet(p.collide)) {
        const auto addresses = ParseAddressList(p.parser.value(p.collide), why);
        if (!addresses) {
            error = QStringLiteral("invalid value for --collide: %1").arg(why);
            return std::nullopt;
        }
        cl.options.bus.collide = *addresses;
    }
    cl.options.bus.echo = p.parser.isSet(p.echo);
    cl.options.tcpClose = p.parser.isSet(p.tcpClose);
    cl.options.udpOversize = p.parser.isSet(p.udpOversize);
    cl.options.json = p.parser.isSet(p.json);
    if (p.parser.isSet(p.count)) {
        const auto n = Number(p.parser.value(p.count), 0, 1'000'000'000);
        if (!n)
            return bad(QStringLiteral("count"), p.parser.value(p.count));
        cl.options.count = *n;
    }
    // This runs after every value is parsed, so a bad value is reported first. The optionals are
    // tested for being set, not for being non-zero.
    if (!cl.udpPort && !cl.tcpPort && !cl.pty) {
        error = QStringLiteral("nothing to listen on: give --udp PORT, --tcp PORT or --pty");
        return std::nullopt;
    }
    return cl;
}

} // namespace kalvor::sim
