// SPDX-License-Identifier: GPL-3.0-or-later

#include "CliOptions.h"

#include "DialogTemplate.h"
#include "SerialSettings.h"
#include "SocketErrors.h"
#include "TextCodec.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kalvor::cli {

namespace {

// A position in this table is what speedIndex stores: --speed 9600 gives index 4.
constexpr int kSpeeds[] = {300, 1200, 2400, 4800, 9600, 19200};
// 366 * 24 * 3600 = 31,622,400 seconds is the longest --duration taken.
constexpr double kMaxDurationS = 366.0 * 24 * 3600; // a year
// Upper bound of --count and --max-failures; its 13 digits stay well below WholeNumber's 18-digit
// cap.
constexpr long long kMaxCount = 1'000'000'000'000LL;
// The whole host text is measured against this, a trailing dot included.
constexpr int kMaxHostLength = 253;

// Where an option may stand.
enum Scope : unsigned {
    kWindow = 0x01, // the window takes it too
    kSend = 0x02,   // the frame-sending commands of kalvor-cli
    kLoop = 0x04,   // loop only
    kScan = 0x08,   // scan only
    kOutput = 0x10, // every command of kalvor-cli
    kReport = 0x20, // every command of kalvor-cli that sends frames
    // Allowed gives kSend to all four frame-sending commands, so a kSending row is taken by each
    // of them, while a row with only kLoop or only kScan is taken by that one command.
    kSending = kSend | kLoop | kScan,
};

// One row per option. An option with takesValue false refuses "=value", except rs485, whose value
// can only be given inline.
struct OptionSpec {
    const char* name;
    bool takesValue;
    unsigned scope;
    const char* value; // the value's name in the help, "" for none
    const char* help;  // one line of the per-command help
};

// Every option of kalvor-cli and of the window, once: the parser and the per-command help
// both read it. A new option is one row here and one case in Apply().
constexpr OptionSpec kOptions[] = {
    {"serial", true, kWindow | kSending, "COMn|PATH", "serial port COM1 to COM20, or a device"},
    {"speed", true, kWindow | kSending, "BD", "300, 1200, 2400, 4800, 9600 or 19200"},
    {"parity", false, kWindow | kSending, "", "7 data bits, even parity (the default)"},
    {"no-parity", false, kWindow | kSending, "", "8 data bits, no parity"},
    {"udp", true, kWindow | kSending, "HOST:PORT", "one UDP datagram per frame"},
    {"tcp", true, kWindow | kSending, "HOST:PORT", "one TCP connection per frame"},
    {"address", true, kWindow | kSending, "N", "48 to 127 (default 48)"},
    {"attribute", true, kWindow | kSending, "C", "one of 0-9, A-Z, a-z (default 0)"},
    {"message", true, kWindow | kSending, "TEXT", "UTF-8, at most 120 characters"},
    {"no-xor", false, kWindow | kSending, "", "leave the checksum byte off the line"},
    {"no-wait", false, kWindow | kSending, "", "do not wait for the ACK: sent, not judged"},
    {"delay", true, kWindow | kSending, "MS", "between frames (default 500)"},
    {"sign", true, kWindow | kSend, "NAME", "a sign of the sign book; may be given again"},
    {"group", true, kSend, "G", "every sign of the sign book in group G"},
    {"all-signs", false, kSend, "", "every sign of the sign book"},
    {"targets", true, kSend, "FILE", "the signs of a CSV file (name,link,address,...)"},
    {"jobs", true, kSend, "N", "lines run at once (default: every line at once)"},
    {"html", true, kSend, "FILE", "many signs: an HTML page, a row per sign"},
    {"count", true, kLoop, "N", "stop after N frames"},
    {"duration", true, kLoop, "S", "stop after S seconds (at most 366 days)"},
    {"from", true, kScan, "N", "the first address (default 48)"},
    {"to", true, kScan, "N", "the last address (default 127)"},
    {"json", false, kOutput, "", "JSON Lines on stdout instead of the log"},
    {"json-file", true, kOutput, "FILE", "JSON Lines into FILE, beside the log"},
    {"quiet", false, kOutput, "", "-q: the summary only"},
    {"verbose", false, kReport, "", "-v: the answer's bytes after each frame"},
    {"junit", true, kReport, "FILE", "a JUnit report (- for stdout)"},
    {"max-failures", true, kReport, "N", "stop after N failed frames"},
    {"rs485", false, kWindow | kSending, "[=LIST]",
     "RS-485 mode: RTS_ON_SEND, RTS_AFTER_SEND, RTS_DELAY_BEFORE_SEND, RTS_DELAY_AFTER_SEND, "
     "RX_DURING_TX"},
    {"echo", false, kWindow | kSending, "", "the adapter echoes what it sends: read the echo back"},
    {"junit-per-frame", false, kReport, "", "loop: one JUnit test case per frame"},
    {"label", true, kReport, "KEY=VALUE", "name the sign in the reports; may be given again"},
    {"capture", true, kReport, "FILE", "every frame and answer byte as a pcapng capture"},
};

// Looks up the name without its dashes, exactly as written; nullptr for a name not in the table.
const OptionSpec* FindOption(const QString& name) {
    for (const OptionSpec& spec : kOptions)
        if (name == QLatin1String(spec.name))
            return &spec;
    return nullptr;
}

struct CommandName {
    const char* name;
    Command command;
};
// The first word that matches one of these names becomes the command.
constexpr CommandName kCommands[] = {{"send", Command::Send},
                                     {"loop", Command::Loop},
                                     {"xor-test", Command::XorTest},
                                     {"scan", Command::Scan},
                                     {"ports", Command::Ports}};

// Empty for Command::None, which has no row.
QString CommandText(Command command) {
    for (const CommandName& c : kCommands)
        if (c.command == command)
            return QLatin1String(c.name);
    return {};
}

// The window takes only kWindow rows. Every kalvor-cli command takes kOutput; send and xor-test
// add kSend and kReport, loop adds kLoop too, scan adds kScan, and ports takes nothing more.
// Example: --count (kLoop, 0x04) on scan tests 0x04 & (0x10 | 0x02 | 0x08 | 0x20) = 0, so it is
// refused.
bool Allowed(const OptionSpec& spec, Program program, Command command) {
    if (program == Program::Window)
        return (spec.scope & kWindow) != 0;
    unsigned allowed = kOutput;
    switch (command) {
    case Command::Send:
    case Command::XorTest:
        allowed |= kSend | kReport;
        break;
    case Command::Loop:
        allowed |= kSend | kLoop | kReport;
        break;
    case Command::Scan:
        allowed |= kSend | kScan | kReport;
        break;
    case Command::Ports:
    case Command::None:
        break;
    }
    return (spec.scope & allowed) != 0;
}

// Where an option that is not allowed here belongs, for the message.
QString WhereItBelongs(const OptionSpec& spec, Program program) {
    if (program == Program::Window)
        return QStringLiteral("it is an option of kalvor-cli");
    // Only ports refuses the link and frame options.
    if (spec.scope & kSend)
        return QStringLiteral("ports takes only --json");
    if (spec.scope & kLoop)
        return QStringLiteral("it is an option of loop");
    if (spec.scope & kScan)
        return QStringLiteral("it is an option of scan");
    // A row left with only kReport or kOutput is refused only where kReport is not added, which is
    // ports.
    return QStringLiteral("ports takes only --json");
}

// Only an optional '+' and 1 to 18 decimal digits pass, so a minus sign, blanks and hex are
// refused, and 18 digits always fit a long long. Example: "+0070" gives 70; "-5" and "" give
// nullopt.
std::optional<long long> WholeNumber(const QString& text) {
    static const QRegularExpression digits(QStringLiteral(R"(^\+?[0-9]{1,18}$)"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

// A trailing dot is dropped before the labels are split, so "sign.local." is taken. An empty
// label, as in "a..b" or ".a", fails the pattern.
bool IsHostName(const QString& host) {
    if (host.isEmpty() || host.size() > kMaxHostLength)
        return false;
    // A label of 1 to 63 letters, digits and hyphens that neither begins nor ends with a hyphen:
    // one first character, up to 61 in the middle, one last.
    static const QRegularExpression label(
        QStringLiteral(R"(^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$)"));
    QString name = host;
    if (name.endsWith(u'.'))
        name.chop(1);
    const QStringList labels = name.split(u'.');
    return std::all_of(labels.begin(), labels.end(),
                       [](const QString& l) { return label.match(l).hasMatch(); });
}

// Turns one argument list into CliOptions or into one error text; m_error keeps the first failure
// that Apply or its helpers report.
class CParser {
public:
    CParser(Program program, const QStringList& args) : m_program(program), m_args(args) {}

    ParseOutcome Run();

private:
    // Only the first message is kept; returning false lets each check end with "return Fail(...)".
    bool Fail(const QString& error) {
        if (m_error.isEmpty())
            m_error = error;
        return false;
    }
    bool Apply(const OptionSpec& spec, const QString& value);
    bool SetLink(LinkMode mode, const QString& option, const QString& value);
    bool SetSerial(const QString& value);

    Program m_program;
    QStringList m_args;
    CliOptions m_options;
    QString m_error;
    QString m_linkOption; // the option that named the link, if any
};

// Works in three passes: a scan for --help and --version, a pass that finds the command and
// gathers the options, then a pass that checks and applies each option before the checks that need
// several options at once.
ParseOutcome CParser::Run() {
    // --help and --version first: they answer whatever else the line holds.
    for (const QString& arg : m_args) {
        // Nothing after "--" is taken as --help or --version.
        if (arg == QLatin1String("--"))
            break;
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            m_options.help = true;
        else if (arg == QLatin1String("--version"))
            m_options.version = true;
    }
    // With --help or --version nothing else is checked: unknown options and values are ignored,
    // and only the first command word chooses the per-command help.
    if (m_options.help || m_options.version) {
        // "kalvor-cli loop --help": the help of that command.
        for (const QString& arg : m_args) {
            if (arg == QLatin1String("--"))
                break;
            for (const CommandName& c : kCommands)
                if (arg == QLatin1String(c.name) && m_options.command == Command::None)
                    m_options.command = c.command;
        }
        return {m_options, {}};
    }

    // The command comes first, so that each option can be checked against it.
    struct Given {
        const OptionSpec* spec;
        QString text;
        QString value;
    };
    // Options are gathered first and applied only after the whole line is read, so "--count 5
    // loop" is judged against loop.
    std::vector<Given> given;
    bool command = false;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < m_args.size(); ++i) {
        const QString& arg = m_args.at(i);
        if (arg == QLatin1String("--") && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        // A lone "-" and every word after "--" count as positional, and the only positional taken
        // is the command.
        if (optionsEnded || !arg.startsWith(u'-') || arg == QLatin1String("-")) {
            const auto known =
                std::find_if(std::begin(kCommands), std::end(kCommands),
                             [&arg](const CommandName& c) { return arg == QLatin1String(c.name); });
            // The window takes no positional at all; kalvor-cli takes one, so a second word fails
            // even when it is a command name.
            if (m_program == Program::Window || command)
                return {std::nullopt, QStringLiteral("unexpected argument '%1'").arg(arg)};
            if (known == std::end(kCommands))
                return {std::nullopt,
                        QStringLiteral("unknown command '%1' (the commands are "
                                       "send, loop, xor-test, scan, ports and certify)")
                            .arg(arg)};
            m_options.command = known->command;
            command = true;
            continue;
        }
        // -q and -v are the only short forms and only kalvor-cli knows them; they become the quiet
        // and verbose rows, so Allowed and Apply treat them as the long forms, while the window
        // reports "-q" as unknown on the next check.
        if ((arg == QLatin1String("-q") || arg == QLatin1String("-v")) &&
            m_program == Program::Cli) {
            given.push_back({FindOption(arg == QLatin1String("-q") ? QStringLiteral("quiet")
                                                                   : QStringLiteral("verbose")),
                             arg,
                             {}});
            continue;
        }
        // Any other single-dash word, such as "-x" or "-5", is an unknown option.
        if (!arg.startsWith(QLatin1String("--")))
            return {std::nullopt, QStringLiteral("unknown option '%1'").arg(arg)};
        QString name = arg.mid(2);
        std::optional<QString> inlineValue;
        // Split at the first '=', so "--label=k=v" keeps "k=v" as its value and "--udp=" gives an
        // empty one.
        if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
            inlineValue = name.mid(eq + 1);
            name.truncate(eq);
        }
        const OptionSpec* spec = FindOption(name);
        if (!spec)
            return {std::nullopt, QStringLiteral("unknown option '--%1'").arg(name)};
        QString value;
        // Without an inline value the next argument is taken whatever it looks like, so "--message
        // --quiet" sends the text "--quiet".
        if (spec->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < m_args.size()) {
                value = m_args.at(++i);
            } else {
                return {std::nullopt, QStringLiteral("option '--%1' needs a value").arg(name)};
            }
        } else if (inlineValue && name == QLatin1String("rs485")) {
            value = *inlineValue;
        } else if (inlineValue) {
            return {std::nullopt, QStringLiteral("option '--%1' takes no value").arg(name)};
        }
        // text is the spelling for messages: "--" and the name, without its value.
        given.push_back({spec, QStringLiteral("--") + name, value});
    }
    if (m_program == Program::Cli && !command)
        return {std::nullopt, QStringLiteral("no command given: send, loop, xor-test, scan, "
                                             "ports or certify")};

    // In command-line order; the first option that is not allowed or not valid ends the parse with
    // its message.
    for (const Given& g : given) {
        if (!Allowed(*g.spec, m_program, m_options.command)) {
            const QString who = m_program == Program::Window ? QStringLiteral("kalvor")
                                                             : CommandText(m_options.command);
            return {std::nullopt, QStringLiteral("%1 does not take %2: %3")
                                      .arg(who, g.text, WhereItBelongs(*g.spec, m_program))};
        }
        if (!Apply(*g.spec, g.value))
            return {std::nullopt, m_error};
    }
    // Every command but ports sends frames.
    const bool sends = m_options.command == Command::Send || m_options.command == Command::Loop ||
                       m_options.command == Command::XorTest || m_options.command == Command::Scan;
    // COM1 is often a machine's console: the command line never guesses the link.
    if (m_program == Program::Cli && sends && m_options.signs.Any()) {
        if (const QString why = CheckSignRun(m_options, !m_linkOption.isEmpty()); !why.isEmpty())
            return {std::nullopt, why};
    } else if (m_program == Program::Cli && sends && m_linkOption.isEmpty())
        return {std::nullopt, QStringLiteral("%1 needs a link: give --serial COMn|PATH, --udp "
                                             "HOST:PORT or --tcp HOST:PORT")
                                  .arg(CommandText(m_options.command))};
    // A one-link run gets CheckOneLinkRun's checks as well; any text it returns is the error.
    if (m_program == Program::Cli && sends && !m_options.signs.Any()) {
        if (const QString why = CheckOneLinkRun(m_options); !why.isEmpty())
            return {std::nullopt, why};
    }
    // Checked for every command, so the defaults must pass; "--from 100 --to 60" fails here.
    if (m_options.from > m_options.to)
        return {std::nullopt,
                QStringLiteral("--from %1 is above --to %2").arg(m_options.from).arg(m_options.to)};
    // xor-test parses as the send options with the form's xorTest flag set.
    if (m_options.command == Command::XorTest)
        m_options.form.xorTest = true;
    return {m_options, {}};
}

// Sign-book options go first: a returned value means ApplySignOption took the option, and text in
// that value is the error.
bool CParser::Apply(const OptionSpec& spec, const QString& value) {
    const QString name = QLatin1String(spec.name);
    if (const auto taken = ApplySignOption(m_options.signs, name, value)) {
        if (!taken->isEmpty())
            return Fail(*taken);
        if (name == QLatin1String("sign"))
            m_options.signName = value;
        return true;
    }
    // Marks the form as changed for any window option, in kalvor-cli too; options taken by
    // ApplySignOption have returned above without marking it.
    if (spec.scope & kWindow)
        m_options.anyFormOption = true;

    if (name == QLatin1String("serial"))
        return SetSerial(value);
    if (name == QLatin1String("udp"))
        return SetLink(LinkMode::Udp, name, value);
    if (name == QLatin1String("tcp"))
        return SetLink(LinkMode::Tcp, name, value);
    if (name == QLatin1String("speed")) {
        const auto speed = WholeNumber(value);
        // Only the exact table values pass: "+1200" gives index 1, "9601" and "fast" fail.
        const auto* found =
            speed ? std::find(std::begin(kSpeeds), std::end(kSpeeds), *speed) : std::end(kSpeeds);
        if (found == std::end(kSpeeds))
            return Fail(QStringLiteral("--speed must be 300, 1200, 2400, 4800, 9600 or 19200, "
                                       "not '%1'")
                            .arg(value));
        m_options.form.serial.speedIndex = int(found - std::begin(kSpeeds));
        return true;
    }
    if (name == QLatin1String("parity")) {
        m_options.form.serial.useParity = true;
        return true;
    }
    if (name == QLatin1String("no-parity")) {
        m_options.form.serial.useParity = false;
        return true;
    }
    if (name == QLatin1String("address")) {
        const auto address = WholeNumber(value);
        if (!address || *address < kFirstAddress || *address > kLastAddress)
            return Fail(QStringLiteral("--address must be a whole number from 48 to 127, not "
                                       "'%1'")
                            .arg(value));
        m_options.form.address = int(*address);
        return true;
    }
    if (name == QLatin1String("attribute")) {
        const std::string text = value.toStdString();
        // The whole text is compared with each item, so only one of the listed characters passes;
        // "AB" and "" fail.
        const bool known =
            std::any_of(std::begin(res::kAttributeItems), std::end(res::kAttributeItems),
                        [&text](std::string_view item) { return item == text; });
        if (!known)
            return Fail(QStringLiteral("--attribute must be one character of 0-9, A-Z or a-z, "
                                       "not '%1'")
                            .arg(value));
        m_options.form.attribute = text;
        return true;
    }
    if (name == QLatin1String("message")) {
        // A character without a Windows-1252 byte becomes one '?', so the byte count is the
        // character count the form would show.
        const std::string bytes = Utf16ToCp1252(value.toStdU16String());
        if (bytes.size() > std::size_t(kMessageMaxChars))
            return Fail(QStringLiteral("--message is %1 characters long; a message holds at most "
                                       "%2")
                            .arg(bytes.size())
                            .arg(kMessageMaxChars));
        // The form keeps the converted Windows-1252 bytes, not the UTF-8 text.
        m_options.form.message = bytes;
        return true;
    }
    if (name == QLatin1String("no-xor")) {
        m_options.form.useXor = false;
        return true;
    }
    if (name == QLatin1String("no-wait")) {
        m_options.form.waitAck = false;
        return true;
    }
    if (name == QLatin1String("delay")) {
        const auto delay = WholeNumber(value);
        // No lower bound is needed, since WholeNumber refuses a minus sign; "+007" is stored as
        // the text "7", which DelayMs reads back.
        if (!delay || *delay > kMaxDelayMs)
            return Fail(QStringLiteral("--delay must be a whole number of milliseconds from 0 to "
                                       "%1, not '%2'")
                            .arg(kMaxDelayMs)
                            .arg(value));
        m_options.form.delayText = std::to_string(*delay);
        return true;
    }
    if (name == QLatin1String("count")) {
        const auto count = WholeNumber(value);
        if (!count || *count < 1 || *count > kMaxCount)
            return Fail(QStringLiteral("--count must be a whole number of frames from 1, not '%1'")
                            .arg(value));
        m_options.count = *count;
        return true;
    }
    if (name == QLatin1String("duration")) {
        bool ok = false;
        // isfinite refuses infinite or NaN results, and the bound keeps a run to at most a year;
        // "1.5" is taken.
        const double seconds = value.toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxDurationS)
            return Fail(QStringLiteral("--duration must be a number of seconds above 0, not '%1'")
                            .arg(value));
        m_options.durationS = seconds;
        return true;
    }
    // --from and --to share this check; Run makes sure from is not above to once both are known.
    if (name == QLatin1String("from") || name == QLatin1String("to")) {
        const auto address = WholeNumber(value);
        if (!address || *address < kFirstAddress || *address > kLastAddress)
            return Fail(QStringLiteral("--%1 must be an address from 48 to 127, not '%2'")
                            .arg(name, value));
        (name == QLatin1String("from") ? m_options.from : m_options.to) = int(*address);
        return true;
    }
    if (name == QLatin1String("rs485") || name == QLatin1String("echo")) {
        // --rs485 and --echo change one ComLine, starting from what an earlier one set, so both
        // can be given, in either order.
        ComLine line = m_options.line.value_or(ComLine{});
        if (name == QLatin1String("echo")) {
            line.echo = true;
        } else {
            QString why;
            // A plain --rs485 hands an empty list to ParseRs485List, which fills why when it
            // refuses.
            const auto rs485 = ParseRs485List(value, why);
            if (!rs485)
                return Fail(QStringLiteral("--rs485: %1").arg(why));
            line.rs485 = *rs485;
        }
        m_options.line = line;
        return true;
    }
    if (name == QLatin1String("json")) {
        m_options.json = true;
        return true;
    }
    if (name == QLatin1String("json-file")) {
        // Both "--json-file=" and an empty next argument are refused here.
        if (value.isEmpty())
            return Fail(QStringLiteral("--json-file needs the name of the file to write"));
        m_options.jsonFile = value;
        return true;
    }
    if (name == QLatin1String("quiet")) {
        m_options.quiet = true;
        return true;
    }
    if (name == QLatin1String("verbose")) {
        m_options.verbose = true;
        return true;
    }
    if (name == QLatin1String("max-failures")) {
        const auto count = WholeNumber(value);
        if (!count || *count < 1 || *count > kMaxCount)
            return Fail(QStringLiteral("--max-failures must be a whole number of frames from 1, "
                                       "not '%1'")
                            .arg(value));
        m_options.maxFailures = *count;
        return true;
    }
    if (name == QLatin1String("junit")) {
        if (value.isEmpty())
            return Fail(QStringLiteral("--junit needs the name of the file to write"));
        // The path is kept as given, "-" included.
        m_options.junitPath = value;
        return true;
    }
    if (name == QLatin1String("junit-per-frame")) {
        m_options.junitPerFrame = true;
        return true;
    }
    if (name == QLatin1String("label")) {
        const qsizetype eq = value.indexOf(u'=');
        // eq <= 0 refuses a text without '=' and one with an empty key; an empty value is taken
        // ("fw=" gives "fw" and ""), and "a=b=c" gives "a" and "b=c".
        if (eq <= 0)
            return Fail(QStringLiteral("--label must be KEY=VALUE, not '%1'").arg(value));
        m_options.labels.emplace_back(value.left(eq), value.mid(eq + 1));
        return true;
    }
    if (name == QLatin1String("capture")) {
        if (value.isEmpty())
            return Fail(QStringLiteral("--capture needs the name of the file to write"));
        m_options.capturePath = value;
        return true;
    }
    // Reached only by a table row that has no case above.
    return Fail(QStringLiteral("unknown option '--%1'").arg(name));
}

bool CParser::SetSerial(const QString& value) {
    // The link option is recorded before its value is checked, so any later link option fails with
    // "only one".
    if (!m_linkOption.isEmpty())
        return Fail(QStringLiteral("give only one of --serial, --udp and --tcp"));
    m_linkOption = QStringLiteral("serial");
    if (value.isEmpty())
        return Fail(QStringLiteral("--serial needs COM1 to COM20 or a device path"));
    // "COM" in any case and then any number of digits; the range is checked after. Example: "com3"
    // gives comNumber 3 and portIndex 2, while "COM0" and numbers past kComPortCount fail.
    static const QRegularExpression com(QStringLiteral(R"(^[Cc][Oo][Mm]([0-9]+)$)"));
    const QRegularExpressionMatch match = com.match(value);
    m_options.link.mode = LinkMode::Serial;
    m_options.form.linkMode = LinkMode::Serial;
    if (match.hasMatch()) {
        // WholeNumber's 18-digit cap makes a very long COM number fail instead of overflowing.
        const auto n = WholeNumber(match.captured(1));
        if (!n || *n < 1 || *n > kComPortCount)
            return Fail(QStringLiteral("--serial %1: the COM ports are COM1 to COM%2")
                            .arg(value)
                            .arg(kComPortCount));
        m_options.link.comNumber = int(*n);
        m_options.link.devicePath.clear();
        m_options.form.serial.portIndex = int(*n) - 1;
        return true;
    }
    // A path names its device as it is; it stands in for COM1.
    m_options.link.comNumber = 1;
    // Anything that does not match the pattern, "/dev/ttyUSB0" or "COMX" alike, is kept as a
    // device path.
    m_options.link.devicePath = value;
    m_options.form.serial.portIndex = 0;
    return true;
}

bool CParser::SetLink(LinkMode mode, const QString& option, const QString& value) {
    if (!m_linkOption.isEmpty())
        return Fail(QStringLiteral("give only one of --serial, --udp and --tcp"));
    m_linkOption = option;
    const qsizetype colon = value.lastIndexOf(u':');
    if (colon <= 0)
        return Fail(QStringLiteral("--%1 must be HOST:PORT, not '%2'").arg(option, value));
    const QString host = value.left(colon);
    const QString portText = value.mid(colon + 1);
    if (host.contains(u':') || host.startsWith(u'['))
        return Fail(QStringLiteral("--%1 %2: the sign is reached over IPv4; give a host name or "
                                   "an IPv4 address")
                        .arg(option, value));
    // A host of digits and dots only must be a dotted quad, so "10.1" is refused rather than
    // looked up as a name; any other host must follow the host-name rules.
    static const QRegularExpression numeric(QStringLiteral(R"(^[0-9.]+$)"));
    if (numeric.match(host).hasMatch()) {
        const auto ip = ParseDottedQuad(host.toStdString());
        if (!ip)
            return Fail(QStringLiteral("--%1: '%2' is not an IPv4 address").arg(option, host));
        if (*ip == 0)
            return Fail(QStringLiteral("--%1: 0.0.0.0 is not the address of a sign").arg(option));
    } else if (!IsHostName(host)) {
        return Fail(
            QStringLiteral("--%1: '%2' is not a host name or an IPv4 address").arg(option, host));
    }
    // An empty port, as in "host:", fails here.
    const auto port = WholeNumber(portText);
    if (!port || *port < 1 || *port > 65535)
        return Fail(QStringLiteral("--%1: the port must be from 1 to 65535, not '%2'")
                        .arg(option, portText));
    // The link is written only after every check has passed.
    m_options.link.mode = mode;
    m_options.link.host = host;
    m_options.link.port = int(*port);
    m_options.form.linkMode = mode;
    // The form gets the port as a plain number: "+04001" becomes "4001".
    m_options.form.targetPortText = std::to_string(*port);
    return true;
}

} // namespace

// The offset of the lead byte of the first invalid sequence, or nullopt when every byte is valid
// UTF-8; empty input gives nullopt.
std::optional<std::size_t> InvalidUtf8At(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        unsigned min = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes C0 and C1 could only start overlong two-byte forms, and bytes above F4 only
        // code points past U+10FFFF, so both fall to the last branch.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            min = 0x10000;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is invalid at its lead byte.
        if (i + length > bytes.size())
            return i;
        // Keeps the lead byte's payload: 0xFF >> 3 = 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, at least 0x80, so it is valid.
        unsigned code = b & (0xFFu >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return i;
            code = (code << 6) | (c & 0x3Fu);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not UTF-8.
        if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return i;
        i += length;
    }
    return std::nullopt;
}

// Serial: the device path when one was given, otherwise "COMn". Network: "udp host:port" or "tcp
// host:port"; the tcp text sits after the switch, so any mode without a case of its own reads as
// tcp too.
QString LinkTarget::Describe() const {
    switch (mode) {
    case LinkMode::Serial:
        return devicePath.isEmpty() ? QStringLiteral("COM%1").arg(comNumber) : devicePath;
    case LinkMode::Udp:
        return QStringLiteral("udp %1:%2").arg(host).arg(port);
    case LinkMode::Tcp:
        break;
    }
    return QStringLiteral("tcp %1:%2").arg(host).arg(port);
}

// The delay in milliseconds, as AtoI reads it from the form's delay text.
int CliOptions::DelayMs() const {
    return AtoI(form.delayText);
}

ParseOutcome ParseArguments(Program program, const QStringList& args) {
    return CParser(program, args).Run();
}

namespace {

// Shared by both program helps, so the link and frame options read the same in each.
const char* const kLinkAndFrameHelp =
    "Link (one of them):\n"
    "  --serial COMn|PATH  serial port COM1 to COM20 (KALVOR_COM<n>, otherwise\n"
    "                      /dev/ttyS<n-1>) or a device path used as it is\n"
    "  --speed BD          300, 1200, 2400, 4800, 9600 or 19200 (default 1200)\n"
    "  --parity            7 data bits, even parity (the default)\n"
    "  --no-parity         8 data bits, no parity\n"
    "  --udp HOST:PORT     one UDP datagram per frame\n"
    "  --tcp HOST:PORT     one TCP connection per frame\n"
    "                      (a host name is looked up before the first frame)\n"
    "\n"
    "Frame:\n"
    "  --address N         48 to 127 (default 48)\n"
    "  --attribute C       one of 0-9, A-Z, a-z (default 0)\n"
    "  --message TEXT      at most 120 characters (default TEST); a character\n"
    "                      without a Windows-1252 byte goes out as '?'\n"
    "  --no-xor            leave the checksum byte off the line\n"
    "  --no-wait           do not wait for the sign's ACK\n"
    "\n"
    "Shared line (RS-485; serial ports only):\n"
    "  --rs485[=LIST]      set the port's RS-485 mode when it opens, put back when\n"
    "                      it closes. LIST: RTS_ON_SEND=0|1, RTS_AFTER_SEND=0|1,\n"
    "                      RTS_DELAY_BEFORE_SEND=MS, RTS_DELAY_AFTER_SEND=MS,\n"
    "                      RX_DURING_TX (default RTS_ON_SEND=1,RTS_AFTER_SEND=0)\n"
    "  --echo              the adapter echoes what it sends: read the echo back\n"
    "                      and compare it before the answer\n";

} // namespace

// The window help adds only --delay, --sign, --help and --version to the shared part; the
// kalvor-cli help adds its commands, runs, many-sign, output and exit-status sections.
QString Usage(Program program) {
    QString text;
    if (program == Program::Window) {
        text = QStringLiteral(
            "Usage: kalvor [OPTION...]\n"
            "Opens the Kalvor window, its form filled from the options; every field not\n"
            "named keeps its default.\n"
            "\n");
        text += QLatin1String(kLinkAndFrameHelp);
        text += QStringLiteral("  --delay MS          the Delay of the test runs (default 500)\n"
                               "  --sign NAME         a sign of the sign book; the options\n"
                               "                      above change what it names\n"
                               "\n"
                               "  -h, --help          show this help and exit\n"
                               "      --version       show the version and exit\n"
                               "\n"
                               "Example: kalvor --udp 10.0.0.5:4001 --address 65\n"
                               "For scripts, see kalvor-cli(1).\n");
        return text;
    }
    text = QStringLiteral(
        "Usage: kalvor-cli COMMAND [OPTION...]\n"
        "Sends frames to a message display sign and reports its answers, without a window.\n"
        "\n"
        "Commands:\n"
        "  send       one frame, as the Send button\n"
        "  loop       the loop test: the frame again and again, until --count, --duration\n"
        "             or Ctrl-C\n"
        "  xor-test   the 128 frames of the XOR test, then its result\n"
        "  scan       the frame to every address from --from to --to; which answered, and\n"
        "             in what time; stops at a collision (two signs at one address)\n"
        "  ports      the serial devices there are, with their COM numbers\n"
        "  certify    the certification battery: does the sign speak the protocol?\n"
        "             (options: kalvor-cli certify --help)\n"
        "  monitor    a tapped serial line, read only (kalvor-cli monitor --help)\n"
        "  proxy      between a controller and a network sign (kalvor-cli proxy --help)\n"
        "  report     report merge FILE... [--junit FILE]: the JSON Lines of runs made\n"
        "             elsewhere, a line and a JUnit test suite per sign\n"
        "\n");
    text += QLatin1String(kLinkAndFrameHelp);
    text += QStringLiteral(
        "  --delay MS          between frames of loop, xor-test and scan (default 500);\n"
        "                      0: as fast as the sign answers\n"
        "\n"
        "Runs:\n"
        "  --count N           loop: stop after N frames\n"
        "  --duration S        loop: stop after S seconds\n"
        "  --from N, --to N    scan: the addresses (default 48 to 127)\n"
        "\n"
        "Many signs (send, loop, xor-test), instead of a link:\n"
        "  --sign NAME         a sign of the sign book; may be given again\n"
        "  --group G           every sign of the sign book in group G\n"
        "  --all-signs         every sign of the sign book\n"
        "  --targets FILE      the signs of a CSV file: a header row, then name, link\n"
        "                      (serial:COM3, serial:/dev/..., udp:HOST:PORT or\n"
        "                      tcp:HOST:PORT), address, attribute, message, speed,\n"
        "                      parity, groups, labels; only name and link are required\n"
        "  --jobs N            lines run at once (default: every line at once); the signs\n"
        "                      of one serial line always take turns on it\n"
        "  --html FILE         an HTML page: a row per sign, its section below\n"
        "  Each log line begins with [NAME], each JSON line has a \"sign\" field, the\n"
        "  JUnit report has a test suite per sign; the exit status is the worst sign's.\n"
        "\n"
        "Output:\n"
        "  --json              JSON Lines on stdout instead of the activity log\n"
        "  --json-file FILE    JSON Lines into FILE, beside the log on stdout\n"
        "  -q, --quiet         the summary only: no log, no frame events\n"
        "  -v, --verbose       the answer's bytes after each frame\n"
        "  --max-failures N    stop the run after N frames that failed\n"
        "  --junit FILE        a JUnit report: one test case per checksum for xor-test,\n"
        "                      per address for scan, per run for send and loop\n"
        "  --junit-per-frame   loop: one test case per frame instead\n"
        "  --label KEY=VALUE   name the sign in the reports (serial number, firmware,\n"
        "                      operator); may be given again\n"
        "  --capture FILE      every frame and answer byte as a pcapng capture (Wireshark)\n"
        "  -h, --help          show this help and exit; COMMAND --help (or\n"
        "                      kalvor-cli help COMMAND): the options of one command\n"
        "      --version       show the version and exit\n"
        "  --                  end of the options\n"
        "\n"
        "A summary goes to stderr at the end, and a progress line while it runs when\n"
        "stderr is a terminal. Ctrl-C (or SIGTERM) stops a run as Stop does.\n"
        "\n"
        "Exit status: 0 every frame acknowledged (or sent, with --no-wait); 1 some frame\n"
        "not acknowledged; 2 a mistake on the command line; 3 the link could not be\n"
        "opened or connected at all.\n"
        "\n"
        "Example: kalvor-cli xor-test --udp 10.0.0.5:4001 --junit xor.xml\n");
    return text;
}

// Built from kOptions through Allowed, so it lists exactly the options the parser takes for that
// command.
QString CommandUsage(Command command) {
    struct Words {
        Command command;
        const char* what;
    };
    static constexpr Words kWords[] = {
        {Command::Send, "Sends one frame, as the Send button, and reports the sign's answer."},
        {Command::Loop, "The loop test: the frame again and again, until --count, --duration "
                        "or a signal."},
        {Command::XorTest, "The 128 frames of the XOR test, then its result."},
        {Command::Scan, "The frame to every address from --from to --to: which acknowledged."},
        {Command::Ports, "The serial devices there are, with their COM numbers."},
    };
    const QString name = CommandText(command);
    QString text = QStringLiteral("Usage: kalvor-cli %1 [OPTION...]\n").arg(name);
    for (const Words& w : kWords)
        if (w.command == command)
            text += QLatin1String(w.what) + u'\n';
    text += QStringLiteral("\nOptions:\n");
    for (const OptionSpec& spec : kOptions) {
        if (!Allowed(spec, Program::Cli, command))
            continue;
        QString left = QStringLiteral("  --%1").arg(QLatin1String(spec.name));
        if (spec.takesValue)
            left += u' ' + QLatin1String(spec.value);
        // leftJustified pads the left part to 24 characters without cutting it, so a longer one
        // only pushes its help text to the right.
        text += left.leftJustified(24) + u' ' + QLatin1String(spec.help) + u'\n';
    }
    text += QStringLiteral("  -h, --help               show this help and exit\n"
                           "      --version            show the version and exit\n"
                           "  --                       end of the options\n"
                           "\nAll commands: kalvor-cli --help; the manual: man kalvor-cli\n");
    return text;
}

QString Version() {
    const std::string_view text = res::LoadString(res::IDS_VERSION);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The UTF-8 bytes are written as they are and flushed at once, so nothing waits in the stream's
// buffer.
void Print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The reason and a hint pointing to --help go to stderr, and the result is the usage exit status.
int UsageError(const QString& program, const QString& reason) {
    Print(stderr,
          QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, reason));
    return kExitUsage;
}

QString VersionLine(const QString& programName) {
    return programName + u' ' + Version();
}

} // namespace kalvor::cli
