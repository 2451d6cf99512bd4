// SPDX-License-Identifier: GPL-3.0-or-later

#include "CliOptions.h"

#include "OutputPaths.h"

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

// The order matters: ReadSpeed returns the index into this array, and that index is stored as
// speedIndex. 9600 is index 4.
constexpr int kSpeeds[] = {300, 1200, 2400, 4800, 9600, 19200};
// This is the upper bound for both --count and --max-failures.
constexpr long long kMaxCount = 1'000'000'000'000LL;
constexpr int kMaxHostLength = 253;

// One trailing dot is dropped, then every dot-separated label must be 1 to 63 letters, digits or
// hyphens, neither starting nor ending with a hyphen. An empty label, as in "a..b" or ".a", fails
// the pattern. "sign-1.local." passes as "sign-1" and "local".
bool IsHostName(const QString& host) {
    if (host.isEmpty() || host.size() > kMaxHostLength)
        return false;
    static const QRegularExpression label(
        QStringLiteral(R"(^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$)"));
    QString name = host;
    if (name.endsWith(u'.'))
        name.chop(1);
    const QStringList labels = name.split(u'.');
    return std::all_of(labels.begin(), labels.end(),
                       [](const QString& l) { return label.match(l).hasMatch(); });
}

// One parser reads one command line. Apply runs once per option given, and the options collect in
// m_options. m_error keeps the first failure for Run to return.
class CParser {
public:
    CParser(Program program, const QStringList& args) : m_program(program), m_args(args) {}

    // The line as read is left in `line`, for the command it names.
    ParseOutcome Run(ArgumentLine& line);

private:
    // Only the first error is kept. Returning false lets each caller end with `return Fail(...)`.
    bool Fail(const QString& error) {
        if (m_error.isEmpty())
            m_error = error;
        return false;
    }
    bool Apply(const OptionSpec& spec, const QString& value);
    bool SetLink(const QString& option, const QString& value);

    Program m_program;
    QStringList m_args;
    CliOptions m_options;
    QString m_error;
    // SetLink uses this to refuse a second link option. Run uses it to tell whether a sending
    // command was given a link.
    QString m_linkOption; // the option that named the link, if any
};

ParseOutcome CParser::Run(ArgumentLine& line) {
    line = ReadArguments(m_program, Command::None, m_args);
    if (!line.error.isEmpty())
        return {std::nullopt, line.error};
    m_options.command = line.command;
    m_options.help = line.help;
    m_options.version = line.version;
    // Help and version return before any option is applied or checked.
    if (line.help || line.version)
        return {m_options, {}};
    // main hands these commands to their own readers only when their name is the first word. Any
    // other line that names them ends here.
    if (m_program == Program::Cli &&
        (line.command == Command::Certify || line.command == Command::Monitor ||
         line.command == Command::Proxy))
        // Read by the command itself, from the words after its name.
        return {std::nullopt, QStringLiteral("%1 takes its options after its name: kalvor-cli %1 "
                                             "[OPTION...]")
                                  .arg(CommandText(line.command))};
    // Options apply in the order typed, and the first one refused ends the parse.
    for (const GivenOption& g : line.options)
        if (!Apply(*g.spec, g.value))
            return {std::nullopt, m_error};
    // These are the commands that put frames on a link. Only they are required to name one.
    const bool sends = m_options.command == Command::Send || m_options.command == Command::Loop ||
                       m_options.command == Command::XorTest || m_options.command == Command::Scan;
    // COM1 is often a machine's console: the command line never guesses the link.
    if (m_program == Program::Cli && sends && m_options.signs.Any()) {
        // The sign-run check is told whether a single link was also given.
        if (const QString why = CheckSignRun(m_options, !m_linkOption.isEmpty()); !why.isEmpty())
            return {std::nullopt, why};
    } else if (m_program == Program::Cli && sends && m_linkOption.isEmpty()) {
        return {std::nullopt, QStringLiteral("%1 needs a link: give --serial COMn|PATH, --udp "
                                             "HOST:PORT or --tcp HOST:PORT")
                                  .arg(CommandText(m_options.command))};
    }
    if (m_program == Program::Cli && sends && !m_options.signs.Any()) {
        if (const QString why = CheckOneLinkRun(m_options); !why.isEmpty())
            return {std::nullopt, why};
    }
    // This is checked after every option, so the order of --from and --to on the line does not
    // matter. Equal values pass, while "--from 5 --to 3" fails.
    if (m_options.from > m_options.to)
        return {std::nullopt,
                QStringLiteral("--from %1 is above --to %2").arg(m_options.from).arg(m_options.to)};
    // Two reports on one file would leave only the last; a report over the targets destroys
    // them.
    if (const QString why =
            SameFileError({{QStringLiteral("--junit"), m_options.junitPath},
                           {QStringLiteral("--json-file"), m_options.jsonFile},
                           {QStringLiteral("--capture"), m_options.capturePath},
                           {QStringLiteral("--html"), m_options.signs.htmlPath},
                           {QStringLiteral("--targets"), m_options.signs.targetsFile, false}});
        !why.isEmpty())
        return {std::nullopt, why};
    // The XOR test forces this flag whatever the form options said.
    if (m_options.command == Command::XorTest)
        m_options.form.xorTest = true;
    return {m_options, {}};
}

// Each option is matched by name. A value is checked before it is stored, and any failure goes
// through Fail.
bool CParser::Apply(const OptionSpec& spec, const QString& value) {
    const QString name = QLatin1String(spec.name);
    if (m_program == Program::Window && name == QLatin1String("sign")) {
        m_options.signName = value;
        return true;
    }
    // ApplySignOption returns nothing for an option that is not its own, an empty string when it
    // accepted the option, and the reason when it refused it.
    if (const auto taken = ApplySignOption(m_options.signs, name, value)) {
        if (!taken->isEmpty())
            return Fail(*taken);
        return true;
    }
    // This is set for every window-scope option before its value is checked.
    if (spec.scope & kWindow)
        m_options.anyFormOption = true;

    if (name == QLatin1String("serial") || name == QLatin1String("udp") ||
        name == QLatin1String("tcp"))
        return SetLink(name, value);
    if (name == QLatin1String("speed")) {
        QString why;
        const auto index = ReadSpeed(value, why);
        if (!index)
            return Fail(why);
        // The index into kSpeeds is stored, not the baud rate.
        m_options.form.serial.speedIndex = *index;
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
            return Fail(OutsideError(name, value, kFirstAddress, kLastAddress));
        m_options.form.address = int(*address);
        return true;
    }
    if (name == QLatin1String("attribute")) {
        const std::string text = value.toStdString();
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
        // The length is counted in Windows-1252 bytes after conversion, so each unmappable
        // character counts as its one '?'.
        if (bytes.size() > std::size_t(kMessageMaxChars))
            return Fail(QStringLiteral("--message is %1 characters long; a message holds at most "
                                       "%2")
                            .arg(bytes.size())
                            .arg(kMessageMaxChars));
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
        if (!delay || *delay > kMaxDelayMs)
            return Fail(QStringLiteral("--delay must be a whole number of milliseconds from 0 to "
                                       "%1, not '%2'")
                            .arg(kMaxDelayMs)
                            .arg(value));
        // The delay is kept as decimal text for the form, and DelayMs reads it back as a number.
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
        const double seconds = value.toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxDurationS)
            return Fail(DurationError(value));
        m_options.durationS = seconds;
        return true;
    }
    if (name == QLatin1String("from") || name == QLatin1String("to")) {
        const auto address = WholeNumber(value);
        if (!address || *address < kFirstAddress || *address > kLastAddress)
            return Fail(OutsideError(name, value, kFirstAddress, kLastAddress));
        (name == QLatin1String("from") ? m_options.from : m_options.to) = int(*address);
        return true;
    }
    if (name == QLatin1String("rs485") || name == QLatin1String("echo")) {
        // Both options edit the same ComLine, starting from any earlier one, so "--echo --rs485
        // ..." keeps both. Without either option, `line` stays empty.
        ComLine line = m_options.line.value_or(ComLine{});
        if (name == QLatin1String("echo")) {
            line.echo = true;
        } else {
            QString why;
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
        // An empty name is refused, and "-" is stored as --json rather than as a file name.
        if (value.isEmpty())
            return Fail(QStringLiteral("--json-file needs the name of the file to write"));
        // "-": standard output, as --json.
        if (value == QLatin1String("-"))
            m_options.json = true;
        else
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
        m_options.junitPath = value;
        return true;
    }
    if (name == QLatin1String("junit-per-frame")) {
        m_options.junitPerFrame = true;
        return true;
    }
    // Splitting at the first '=' means "a=b=c" gives key "a" and value "b=c". `eq <= 0` refuses
    // both a missing '=' (-1) and an empty key (0), while an empty value is allowed.
    if (name == QLatin1String("label")) {
        const qsizetype eq = value.indexOf(u'=');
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
    // This is reached by any option name that no branch above handles.
    return Fail(QStringLiteral("unknown option '--%1'").arg(name));
}

// Any second link option is refused, even one of the same kind. A serial link sets the form's port
// index to the COM number less one (COM3 gives 2), and a device path, which ReadLink gives COM1,
// gives 0. A network link puts its port into the form as text.
bool CParser::SetLink(const QString& option, const QString& value) {
    if (!m_linkOption.isEmpty())
        return Fail(QStringLiteral("give only one of --serial, --udp and --tcp"));
    m_linkOption = option;
    QString error;
    if (!ReadLink(option, value, m_options.link, error))
        return Fail(error);
    m_options.form.linkMode = m_options.link.mode;
    if (m_options.link.mode == LinkMode::Serial)
        m_options.form.serial.portIndex = m_options.link.comNumber - 1;
    else
        m_options.form.targetPortText = std::to_string(m_options.link.port);
    return true;
}

} // namespace

// Checks a --serial, --udp or --tcp value and fills `link`. On refusal it returns false with the
// reason in `error`.
bool ReadLink(const QString& option, const QString& value, LinkTarget& link, QString& error) {
    const auto fail = [&error](const QString& why) {
        error = why;
        return false;
    };
    if (option == QLatin1String("serial")) {
        if (value.isEmpty())
            return fail(QStringLiteral("--serial needs COM1 to COM20 or a device path"));
        // The prefix matches in any case and the number may have leading zeros: "com07" is COM7,
        // which must be within 1 to kComPortCount.
        static const QRegularExpression com(QStringLiteral(R"(^[Cc][Oo][Mm]([0-9]+)$)"));
        const QRegularExpressionMatch match = com.match(value);
        link.mode = LinkMode::Serial;
        if (match.hasMatch()) {
            const auto n = WholeNumber(match.captured(1));
            if (!n || *n < 1 || *n > kComPortCount)
                return fail(QStringLiteral("--serial %1: the COM ports are COM1 to COM%2")
                                .arg(value)
                                .arg(kComPortCount));
            link.comNumber = int(*n);
            link.devicePath.clear();
            return true;
        }
        // A path names its device as it is; it stands in for COM1.
        link.comNumber = 1;
        link.devicePath = value;
        return true;
    }
    // `colon <= 0` refuses a value with no colon and one with an empty host, such as ":80".
    const qsizetype colon = value.lastIndexOf(u':');
    if (colon <= 0)
        return fail(QStringLiteral("--%1 must be HOST:PORT, not '%2'").arg(option, value));
    const QString host = value.left(colon);
    const QString portText = value.mid(colon + 1);
    // A colon left in the host, as in "::1:80", or a leading '[' marks an IPv6 form, and both are
    // refused.
    if (host.contains(u':') || host.startsWith(u'['))
        return fail(QStringLiteral("--%1 %2: the sign is reached over IPv4; give a host name or "
                                   "an IPv4 address")
                        .arg(option, value));
    // A host made only of digits and dots is read as a dotted quad and never reaches IsHostName.
    // "1234" goes to ParseDottedQuad, not the name check.
    const bool numeric = !host.isEmpty() && std::all_of(host.begin(), host.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || c == u'.';
    });
    if (numeric) {
        const auto ip = ParseDottedQuad(host.toStdString());
        if (!ip)
            return fail(QStringLiteral("--%1: '%2' is not an IPv4 address").arg(option, host));
        // A parsed value of zero is 0.0.0.0.
        if (*ip == 0)
            return fail(QStringLiteral("--%1: 0.0.0.0 is not the address of a sign").arg(option));
    } else if (!IsHostName(host)) {
        return fail(
            QStringLiteral("--%1: '%2' is not a host name or an IPv4 address").arg(option, host));
    }
    const auto port = WholeNumber(portText);
    if (!port || *port < 1 || *port > 65535)
        return fail(QStringLiteral("--%1: the port must be from 1 to 65535, not '%2'")
                        .arg(option, portText));
    link.mode = option == QLatin1String("udp") ? LinkMode::Udp : LinkMode::Tcp;
    link.host = host;
    link.port = int(*port);
    return true;
}

// Returns the position of the speed in kSpeeds, so "19200" gives 5. Text that is not a whole
// number skips the search and fails with the same message as an unlisted speed.
std::optional<int> ReadSpeed(const QString& value, QString& error) {
    const auto speed = WholeNumber(value);
    const auto* found =
        speed ? std::find(std::begin(kSpeeds), std::end(kSpeeds), *speed) : std::end(kSpeeds);
    if (found == std::end(kSpeeds)) {
        error = QStringLiteral("--speed %1 is not one of 300, 1200, 2400, 4800, 9600 and 19200")
                    .arg(value);
        return std::nullopt;
    }
    return int(found - std::begin(kSpeeds));
}

// Shared with the monitor and proxy parser so both give the same message. The limit is printed as
// whole seconds.
QString DurationError(const QString& value) {
    return QStringLiteral("--duration must be a number of seconds above 0, at most %1 (366 "
                          "days), not '%2'")
        .arg(qint64(kMaxDurationS))
        .arg(value);
}

// Gives a serial device path as it was given, and otherwise gives "COMn". The TCP case leaves the
// switch to the final return.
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

int CliOptions::DelayMs() const {
    return AtoI(form.delayText);
}

// The command named on the line is copied even when parsing failed, so main can put the command's
// name on the error.
ParseOutcome ParseArguments(Program program, const QStringList& args) {
    ArgumentLine line;
    ParseOutcome outcome = CParser(program, args).Run(line);
    outcome.command = line.command;
    return outcome;
}

} // namespace kalvor::cli
