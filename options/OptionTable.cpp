// SPDX-License-Identifier: GPL-3.0-or-later

#include "OptionTable.h"

#include <QStringList>

#include <iterator>

namespace kalvor::cli {

namespace {

// The commands that watch traffic on a line rather than send frames of their own.
constexpr unsigned kWatch = kMonitor | kProxy;
// Sets every Scope bit, the window's included, so --help and --version are found whatever the
// command.
constexpr unsigned kEverywhere = kWindow | kOutputs | kCertify | kWatch;
// The commands that may run on many signs at once.
constexpr unsigned kManySigns = kSend | kLoop | kXorTest | kCertify;

// One row per option and per meaning: --to of scan (an address) and --to of proxy (the sign)
// are two rows. Rows keep the order the help lists them in.
constexpr OptionSpec kOptionRows[] = {
    // The link
    {"serial", 0, Value::Required, kForm | kCertify, "COMn|PATH",
     "serial port COM1 to COM20 (as the window maps them) or a device path used as it is",
     Complete::ComPort},
    {"serial", 0, Value::Required, kMonitor, "DEVICE", "the adapter that listens",
     Complete::Device},
    {"speed", 0, Value::Required, kForm | kCertify, "BD",
     "300, 1200, 2400, 4800, 9600 or 19200 (default 1200)", Complete::Speed},
    {"speed", 0, Value::Required, kMonitor, "BD", "300, 1200, 2400, 4800, 9600 (default) or 19200",
     Complete::Speed},
    {"parity", 0, Value::None, kForm | kCertify, "", "7 data bits, even parity (the default)",
     Complete::Nothing},
    {"parity", 0, Value::None, kMonitor, "", "7 data bits, even parity (default 8 bits, none)",
     Complete::Nothing},
    {"no-parity", 0, Value::None, kForm | kCertify | kMonitor, "", "8 data bits, no parity",
     Complete::Nothing},
    {"udp", 0, Value::Required, kForm | kCertify, "HOST:PORT",
     "one UDP datagram per frame (a host name is looked up before the first frame)",
     Complete::Nothing},
    {"tcp", 0, Value::Required, kForm | kCertify, "HOST:PORT", "one TCP connection per frame",
     Complete::Nothing},
    {"listen", 0, Value::Required, kProxy, "udp:PORT|tcp:PORT",
     "where the controller sends (default 127.0.0.1; udp:ADDRESS:PORT: that address, "
     "0.0.0.0 for every one)",
     Complete::Listen},
    {"to", 0, Value::Required, kProxy, "HOST:PORT", "the sign", Complete::Nothing},
    {"rs485", 0, Value::Optional, kForm, "[=LIST]",
     "set the serial port's RS-485 mode when it opens, put back when it closes. LIST: "
     "RTS_ON_SEND=0|1, RTS_AFTER_SEND=0|1, RTS_DELAY_BEFORE_SEND=MS, RTS_DELAY_AFTER_SEND=MS, "
     "RX_DURING_TX (default RTS_ON_SEND=1,RTS_AFTER_SEND=0)",
     Complete::Nothing},
    {"echo", 0, Value::None, kForm, "",
     "the adapter echoes what it sends: read the echo back and compare it before the answer",
     Complete::Nothing},
    // The frame
    {"address", 0, Value::Required, kForm | kCertify, "N", "48 to 127 (default 48)",
     Complete::Address},
    {"attribute", 0, Value::Required, kForm, "C", "one of 0-9, A-Z, a-z (default 0)",
     Complete::Nothing},
    {"message", 0, Value::Required, kForm, "TEXT",
     "UTF-8, at most 120 characters (default TEST); a character without a Windows-1252 byte "
     "goes out as '?'",
     Complete::Nothing},
    {"no-xor", 0, Value::None, kForm, "", "leave the checksum byte off the line",
     Complete::Nothing},
    {"no-wait", 0, Value::None, kForm, "", "do not wait for the ACK: sent, not judged",
     Complete::Nothing},
    {"delay", 0, Value::Required, kForm, "MS",
     "between frames of loop, xor-test and scan (default 500); 0: as fast as the sign answers",
     Complete::Nothing},
    {"sign", 0, Value::Required, kWindow, "NAME",
     "a sign of the sign book; the options above change what it names", Complete::Sign},
    // Many signs, instead of a link
    {"sign", 0, Value::Required, kManySigns, "NAME", "a sign of the sign book; may be given again",
     Complete::Sign},
    {"group", 0, Value::Required, kManySigns, "G", "every sign of the sign book in group G",
     Complete::Group},
    {"all-signs", 0, Value::None, kManySigns, "", "every sign of the sign book", Complete::Nothing},
    {"targets", 0, Value::Required, kManySigns, "FILE",
     "the signs of a CSV file: a header row, then name, link (serial:COM3, serial:/dev/..., "
     "udp:HOST:PORT or tcp:HOST:PORT), address, attribute, message, speed, parity, groups, "
     "labels; only name and link are required",
     Complete::File},
    {"jobs", 0, Value::Required, kManySigns, "N",
     "lines run at once (default: every line at once); the signs of one serial line always take "
     "turns on it",
     Complete::Nothing},
    {"html", 0, Value::Required, kManySigns, "FILE", "many signs: an HTML page, a row per sign",
     Complete::File},
    // Runs
    {"count", 0, Value::Required, kLoop | kWatch, "N", "stop after N frames", Complete::Nothing},
    {"duration", 0, Value::Required, kLoop | kWatch, "S", "stop after S seconds (at most 366 days)",
     Complete::Nothing},
    {"from", 0, Value::Required, kScan, "N", "the first address (default 48)", Complete::Address},
    {"to", 0, Value::Required, kScan, "N", "the last address (default 127)", Complete::Address},
    // The battery
    {"only-own-address", 0, Value::None, kCertify, "",
     "a shared line: fail unless only --address answers", Complete::Nothing},
    {"answer-wait", 0, Value::Required, kCertify, "MS",
     "how long every check waits for the sign's answer, the frames sent as the window sends "
     "them and the raw probes alike, over serial, UDP and TCP: 100 to 10000 ms (default: "
     "the links' own second)",
     Complete::Nothing},
    {"answer-limit", 0, Value::Required, kCertify, "MS",
     "the slowest answer the timing check accepts, after the frame has left the line, 1 to "
     "10000 ms (default 500)",
     Complete::Nothing},
    {"slow-pauses", 0, Value::Required, kCertify, "LIST",
     "pauses between the pieces of a slowly written frame, comma-separated, 0 to 10000 ms "
     "(default 5,50,500)",
     Complete::Nothing},
    {"slow-tolerance", 0, Value::Required, kCertify, "MS",
     "the longest of those pauses a sign must tolerate (default 50)", Complete::Nothing},
    {"check", 0, Value::Required, kCertify, "NAME",
     "run only these checks (comma-separated, may be given again); the others are skipped",
     Complete::Check},
    {"skip", 0, Value::Required, kCertify, "NAME",
     "skip these checks (comma-separated, may be given again)", Complete::Check},
    // Output
    {"json", 0, Value::None, kOutputs | kCertify | kWatch, "",
     "JSON Lines on stdout instead of the log", Complete::Nothing},
    {"json-file", 0, Value::Required, kOutputs, "FILE", "JSON Lines into FILE, beside the log",
     Complete::File},
    {"quiet", 'q', Value::None, kOutputs, "", "the summary only: no log, no frame events",
     Complete::Nothing},
    {"verbose", 'v', Value::None, kSenders, "", "the answer's bytes after each frame",
     Complete::Nothing},
    {"max-failures", 0, Value::Required, kSenders, "N", "stop the run after N frames that failed",
     Complete::Nothing},
    {"junit", 0, Value::Required, kSenders | kCertify, "FILE",
     "a JUnit report (- for stdout): one test case per checksum for xor-test, per address for "
     "scan, per check for certify, per run for send and loop",
     Complete::File},
    {"junit-per-frame", 0, Value::None, kSenders, "", "loop: one JUnit test case per frame",
     Complete::Nothing},
    {"report", 0, Value::Required, kCertify, "FILE.html", "a self-contained HTML report",
     Complete::File},
    {"label", 0, Value::Required, kSenders | kCertify, "KEY=VALUE",
     "name the sign in the reports (serial number, firmware, operator); may be given again",
     Complete::Nothing},
    {"capture", 0, Value::Required, kSenders | kWatch, "FILE",
     "every frame and answer byte as a pcapng capture (Wireshark)", Complete::File},
    // Every program and command
    {"help", 'h', Value::None, kEverywhere, "", "show this help and exit", Complete::Nothing},
    {"version", 0, Value::None, kEverywhere, "", "show the version and exit", Complete::Nothing},
};

// Each command carries its own single Scope bit; rows are in the order of the command list, and
// FindCommand and CommandOf return the first row that matches.
constexpr CommandSpec kCommandRows[] = {
    {"send", Command::Send, kSend, "one frame, as the Send button",
     "Sends one frame, as the Send button, and reports the sign's answer."},
    {"loop", Command::Loop, kLoop,
     "the loop test: the frame again and again, until --count, --duration or Ctrl-C",
     "The loop test: the frame again and again, until --count, --duration or a signal."},
    {"xor-test", Command::XorTest, kXorTest, "the 128 frames of the XOR test, then its result",
     "The 128 frames of the XOR test, then its result."},
    {"scan", Command::Scan, kScan,
     "the frame to every address from --from to --to; which answered, and in what time; stops "
     "at a collision (two signs at one address)",
     "The frame to every address from --from to --to: which acknowledged."},
    {"ports", Command::Ports, kPorts, "the serial devices there are, with their COM numbers",
     "The serial devices there are, with their COM numbers."},
    {"certify", Command::Certify, kCertify,
     "the certification battery: does the sign speak the protocol?",
     "Certifies a message display sign: runs a fixed battery of checks (frames it must "
     "acknowledge, frames it must refuse, noise, split writes, addresses, answer time) and "
     "reports each with its verdict and evidence. Exit status: 0 every check passed, 1 a check "
     "failed, 2 usage error, 3 the link could not be opened."},
    {"monitor", Command::Monitor, kMonitor, "a tapped serial line, read only",
     "Reads a tapped serial line (a second adapter on the pair) and prints the frames and "
     "answers on it with their times. Writes nothing to the line."},
    {"proxy", Command::Proxy, kProxy, "between a controller and a network sign",
     "Sits between a controller and a network sign: passes every byte on as it is and prints "
     "the frames and answers with their times. Sends nothing of its own."},
};

} // namespace

// A span over the static table, valid for the whole life of the program; the rows keep the help's
// order.
std::span<const OptionSpec> Options() {
    return kOptionRows;
}

// A span over the static command table, in the order the command list prints it.
std::span<const CommandSpec> Commands() {
    return kCommandRows;
}

// Prefers the first row of that name whose scope shares a bit with the given scope, and otherwise
// falls back to the first row of that name, so a caller can tell an option of another command from
// an unknown one. "serial" with kMonitor passes over the kForm | kCertify row and returns the
// DEVICE row; with kPorts neither matches and the first serial row comes back.
const OptionSpec* FindOption(const QString& name, unsigned scope) {
    const OptionSpec* any = nullptr;
    for (const OptionSpec& spec : kOptionRows) {
        if (name != QLatin1String(spec.name))
            continue;
        if (spec.scope & scope)
            return &spec;
        if (!any)
            any = &spec;
    }
    return any;
}

// Short letters have no fallback row: nullptr when the letter has no row or its rows are out of
// scope. The table gives letters only to --help, --quiet and --verbose.
const OptionSpec* FindShortOption(QChar letter, unsigned scope) {
    for (const OptionSpec& spec : kOptionRows)
        if (spec.shortName != 0 && letter == QLatin1Char(spec.shortName) && (spec.scope & scope))
            return &spec;
    return nullptr;
}

// An exact, case-sensitive comparison of the whole name; nullptr for a name no row has.
const CommandSpec* FindCommand(const QString& name) {
    for (const CommandSpec& c : kCommandRows)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// Command::None has no row and gives nullptr, as does any command not in kCommandRows.
const CommandSpec* CommandOf(Command command) {
    for (const CommandSpec& c : kCommandRows)
        if (c.command == command)
            return &c;
    return nullptr;
}

QString CommandText(Command command) {
    const CommandSpec* c = CommandOf(command);
    // A command without a row gives the empty string.
    return c ? QLatin1String(c->name) : QString();
}

// The window's scope is kWindow whatever the command; a command without a row gives 0, which
// shares no bit with any option.
unsigned ScopeOf(Program program, Command command) {
    if (program == Program::Window)
        return kWindow;
    const CommandSpec* c = CommandOf(command);
    return c ? c->scope : 0u;
}

namespace {

// Joins as "a, b and c": two items give "a and b", one stands alone, and none gives the empty
// string.
QString Listed(const QStringList& items) {
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           items.last();
}

} // namespace

// The message is chosen from the options the current command takes when there are few of them, and
// otherwise from the commands the misplaced option belongs to.
QString WhereItBelongs(const OptionSpec& spec, Program program, Command command) {
    // In the window, any option it does not take is reported as one of the command-line program,
    // without looking at the table.
    if (program == Program::Window)
        return QStringLiteral("it is an option of kalvor-cli");
    // A command of few options names them all.
    const unsigned scope = ScopeOf(program, command);
    // Collects what the current command takes, leaving out --help (found by its short letter 'h')
    // and --version (by name), since every command takes those. For ports this yields --json,
    // --json-file and --quiet.
    QStringList takes;
    for (const OptionSpec& o : kOptionRows)
        if ((o.scope & scope) && o.shortName != 'h' && QLatin1String(o.name) != "version")
            takes << QStringLiteral("--") + QLatin1String(o.name);
    // At most three options: the message lists what the command takes rather than where the option
    // belongs, as in "ports takes only --json, --json-file and --quiet".
    if (takes.size() <= 3)
        return QStringLiteral("%1 takes only %2").arg(CommandText(command), Listed(takes));
    // Otherwise every command whose Scope bit the option's row shares is named, in the table's
    // order; "--count" gives "loop, monitor and proxy".
    QStringList where;
    for (const CommandSpec& c : kCommandRows)
        if (spec.scope & c.scope)
            where << QLatin1String(c.name);
    // No command bit in the row's scope means kWindow is its only bit.
    if (where.isEmpty())
        return QStringLiteral("it is an option of the window");
    return QStringLiteral("it is an option of %1").arg(Listed(where));
}

} // namespace kalvor::cli
