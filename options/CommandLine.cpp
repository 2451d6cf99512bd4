// SPDX-License-Identifier: GPL-3.0-or-later

#include "CommandLine.h"

#include "DialogTemplate.h"

#include <QRegularExpression>

#include <algorithm>

namespace kalvor::cli {

namespace {

// All bits set, so the first pass finds an option in any scope. The command word may come after
// options, so checking an option against its command waits for the second pass.
constexpr unsigned kAnyScope = ~0u;

// Joins all but the last item with commas and puts the given word before the last one: {"send",
// "loop", "scan"} with "and" gives "send, loop and scan". A single item is returned as it is, and
// an empty list gives an empty string.
QString Listed(const QStringList& items, const QString& last) {
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + u' ' + last + u' ' +
           items.last();
}

// The names in the order of the Commands() table, for the lists in error messages.
QStringList CommandNames() {
    QStringList names;
    for (const CommandSpec& c : Commands())
        names << QLatin1String(c.name);
    return names;
}

bool IsHelp(const QString& arg) {
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

} // namespace

// Works in three passes: a scan for --help and --version, a pass that splits the arguments into
// options and the command word, and a pass that checks each option against the command's scope.
// The fail lambda clears the options, so a caller never gets half a line. It keeps the command
// read so far, so the error can carry that command's name.
ArgumentLine ReadArguments(Program program, Command command, const QStringList& args) {
    ArgumentLine line;
    line.command = command;
    const bool readsCommand = program == Program::Cli && command == Command::None;
    const auto fail = [&line](const QString& error) {
        line.error = error;
        line.options.clear();
        return line;
    };

    // --help and --version first: they answer whatever else the line holds.
    for (const QString& arg : args) {
        // After "--", a "--help" is an ordinary argument, not a request for help.
        if (arg == QLatin1String("--"))
            break;
        // Only Program::Cli with no command given picks up a command name here, and only the first
        // one found. That way "kalvor-cli loop --help" shows loop's help.
        if (IsHelp(arg))
            line.help = true;
        else if (arg == QLatin1String("--version"))
            line.version = true;
        else if (const CommandSpec* c = FindCommand(arg);
                 c && readsCommand && line.command == Command::None)
            line.command = c->command; // "kalvor-cli loop --help": the help of that command
    }
    // Returns before any other checks, so help and version win over every mistake on the line.
    if (line.help || line.version)
        return line;

    // Starts as true when no command word is to be read (the window, or a command already given).
    // In that case any bare word is unexpected.
    bool commandRead = !readsCommand;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // Only the first "--" ends the options; a later "--" is taken as an argument.
        if (arg == QLatin1String("--") && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        // A word after "--", a word without a leading '-', or a lone "-". For kalvor-cli the first
        // such word is the command, and any later one is an error.
        if (optionsEnded || !arg.startsWith(u'-') || arg == QLatin1String("-")) {
            if (program == Program::Window || commandRead)
                return fail(QStringLiteral("unexpected argument '%1'").arg(arg));
            const CommandSpec* known = FindCommand(arg);
            if (!known)
                return fail(QStringLiteral("unknown command '%1' (the commands are %2)")
                                .arg(arg, Listed(CommandNames(), QStringLiteral("and"))));
            line.command = known->command;
            commandRead = true;
            continue;
        }
        // A short option must be exactly two characters long, so "-qv" is reported as unknown. The
        // window accepts no short options at all.
        if (!arg.startsWith(QLatin1String("--"))) {
            const OptionSpec* spec =
                arg.size() == 2 ? FindShortOption(arg.at(1), kAnyScope) : nullptr;
            if (!spec || program == Program::Window)
                return fail(QStringLiteral("unknown option '%1'").arg(arg));
            // Short options never take a value.
            line.options.push_back({spec, arg, {}});
            continue;
        }
        // Splits at the first '=' only: "--label=A=B" gives the name "label" and the value "A=B".
        // "--count=" gives a value that is present but empty.
        QString name = arg.mid(2);
        std::optional<QString> inlineValue;
        if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
            inlineValue = name.mid(eq + 1);
            name.truncate(eq);
        }
        const OptionSpec* spec = FindOption(name, kAnyScope);
        if (!spec)
            return fail(QStringLiteral("unknown option '--%1'").arg(name));
        QString value;
        // A required value is taken from after '=' or from the next argument, even one that starts
        // with '-': "--count -3" gives "-3". An optional value is taken only after '='. An option
        // that takes no value fails when '=' is given.
        if (spec->value == Value::Required) {
            if (inlineValue)
                value = *inlineValue;
            else if (i + 1 < args.size())
                value = args.at(++i);
            else
                return fail(QStringLiteral("option '--%1' needs a value").arg(name));
        } else if (inlineValue && spec->value == Value::Optional) {
            value = *inlineValue;
        } else if (inlineValue) {
            return fail(QStringLiteral("option '--%1' takes no value").arg(name));
        }
        // The text is kept without its value, so messages name the option as written.
        line.options.push_back({spec, QStringLiteral("--") + name, value});
    }
    // kalvor-cli was given options but no command word.
    if (!commandRead)
        return fail(QStringLiteral("no command given: %1")
                        .arg(Listed(CommandNames(), QStringLiteral("or"))));

    // Each option in the meaning of this command, or the message that says where it belongs.
    const unsigned scope = ScopeOf(program, line.command);
    // Looks each option up again by name within the command's scope, and that row replaces the one
    // found in the first pass. If the row's scope does not cover the command, the line fails with
    // WhereItBelongs' hint.
    for (GivenOption& given : line.options) {
        const OptionSpec* mine = FindOption(QLatin1String(given.spec->name), scope);
        if (!(mine->scope & scope)) {
            const QString who =
                program == Program::Window ? QStringLiteral("kalvor") : CommandText(line.command);
            return fail(QStringLiteral("%1 does not take %2: %3")
                            .arg(who, given.text, WhereItBelongs(*mine, program, line.command)));
        }
        given.spec = mine;
    }
    return line;
}

// A repeated option yields every value in order: "--label a=1 --label b=2" gives both. An option
// without a value yields an empty string.
QStringList ValuesOf(const ArgumentLine& line, const char* name) {
    QStringList values;
    for (const GivenOption& given : line.options)
        if (QLatin1String(given.spec->name) == QLatin1String(name))
            values << given.value;
    return values;
}

bool IsGiven(const ArgumentLine& line, const char* name) {
    for (const GivenOption& given : line.options)
        if (QLatin1String(given.spec->name) == QLatin1String(name))
            return true;
    return false;
}

// The 18-digit cap keeps the number below the 19-digit limit of long long, so it cannot overflow.
// A '-' is rejected, "+07" gives 7, and "+" alone or any space fails.
std::optional<long long> WholeNumber(const QString& text) {
    // An optional '+' and 1 to 18 digits; looked at by hand, as every command line has
    // numbers and a regular expression would be compiled for them at each start.
    const QStringView digits = QStringView(text).mid(text.startsWith(u'+') ? 1 : 0);
    if (digits.isEmpty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

QString OutsideError(const QString& option, const QString& value, long long min, long long max) {
    // Static, so it is compiled only once. A sign is allowed so that "-3" and " 200 " are reported
    // as out of range, while "4x" is reported as not a number and quoted untrimmed.
    static const QRegularExpression number(QStringLiteral(R"(^[-+]?[0-9]+$)"));
    const QString trimmed = value.trimmed();
    if (number.match(trimmed).hasMatch())
        return QStringLiteral("--%1 %2 is outside %3 to %4").arg(option, trimmed).arg(min).arg(max);
    return QStringLiteral("--%1 '%2' is not a whole number from %3 to %4")
        .arg(option, value)
        .arg(min)
        .arg(max);
}

// Greedy wrapping. The first word never wraps, and a word longer than the width stays whole on a
// line of its own. With width 30 and indent 22, "stop after N frames" puts "stop" on the first
// line (column 26). "after" would reach 32, so it starts a new line at column 27. "N" fits at 29,
// and "frames" wraps again.
QString Wrapped(const QString& text, int width, int indent) {
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    QString out;
    int column = indent; // the first line goes on where the caller's text ends
    for (const QString& word : words) {
        if (!out.isEmpty() && column + 1 + word.size() > width) {
            out += u'\n' + QString(indent, u' ');
            column = indent;
        } else if (!out.isEmpty()) {
            out += u' ';
            ++column;
        }
        out += word;
        column += int(word.size());
    }
    return out;
}

QString OptionsHelp(unsigned scope) {
    // Option names are padded to this column. A name that reaches it puts its help on the next
    // line, indented to the same column.
    constexpr int kColumn = 22;
    QString text;
    for (const OptionSpec& spec : Options()) {
        if (!(spec.scope & scope))
            continue;
        QString left = spec.shortName ? QStringLiteral("  -%1, --").arg(QLatin1Char(spec.shortName))
                                      : QStringLiteral("  --");
        left += QLatin1String(spec.name);
        // A required value is shown after a space ("--count N"). An optional value's name is
        // appended with no space.
        if (spec.value == Value::Required)
            left += u' ' + QLatin1String(spec.valueName);
        else if (spec.value == Value::Optional)
            left += QLatin1String(spec.valueName);
        if (left.size() >= kColumn) {
            text += left + u'\n' + QString(kColumn, u' ');
        } else {
            text += left.leftJustified(kColumn);
        }
        text += Wrapped(QLatin1String(spec.help), kHelpWidth, kColumn) + u'\n';
    }
    return text;
}

QString CommandUsage(Command command) {
    const CommandSpec* c = CommandOf(command);
    // A command with no table row falls back to the general kalvor-cli help.
    if (!c)
        return Usage(Program::Cli);
    QString text = QStringLiteral("Usage: kalvor-cli %1 [OPTION...]\n").arg(QLatin1String(c->name));
    text += Wrapped(QLatin1String(c->what), kHelpWidth, 0) + QStringLiteral("\n\nOptions:\n");
    text += OptionsHelp(c->scope);
    text += QStringLiteral("  --                  end of the options\n"
                           "\nAll commands: kalvor-cli --help; the manual: man kalvor-cli\n");
    return text;
}

QString Usage(Program program) {
    if (program == Program::Window) {
        return QStringLiteral("Usage: kalvor [OPTION...]\n"
                              "Opens the Kalvor window, its form filled from the options; every "
                              "field not\nnamed keeps its default.\n\nOptions:\n") +
               OptionsHelp(kWindow) +
               QStringLiteral("\nExample: kalvor --udp 10.0.0.5:4001 --address 65\n"
                              "For scripts, see kalvor-cli(1).\n");
    }
    QString text =
        QStringLiteral("Usage: kalvor-cli COMMAND [OPTION...]\n"
                       "Sends frames to a message display sign and reports its answers, without a\n"
                       "window.\n"
                       "\n"
                       "Commands:\n");
    // Each name is padded to 13 columns, so the summaries line up with the fixed help, completion
    // and report rows that follow.
    for (const CommandSpec& c : Commands())
        text += QStringLiteral("  %1 ").arg(QLatin1String(c.name)).leftJustified(13) +
                Wrapped(QLatin1String(c.summary), kHelpWidth, 13) + u'\n';
    text +=
        QStringLiteral("  help       the options of one command: help COMMAND (or COMMAND --help)\n"
                       "  completion the shell's completion script: completion bash|zsh|fish\n"
                       "  report     report merge FILE... [--junit FILE] [--html FILE]: the JSON\n"
                       "             Lines of runs made elsewhere, a line and a JUnit test suite\n"
                       "             per sign\n"
                       "\nOptions of send, loop, xor-test, scan and ports:\n");
    text += OptionsHelp(kOutputs);
    text += QStringLiteral(
        "  --                  end of the options\n"
        "\n"
        "Given signs (--sign, --group, --all-signs, --targets) instead of a link, send,\n"
        "loop and xor-test run on every sign: each log line begins with [NAME], each\n"
        "JSON line has a \"sign\" field, the JUnit report has a test suite per sign, and\n"
        "the exit status is the worst sign's.\n"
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

QString Version() {
    // Uses the view's explicit length, so no terminating null is needed.
    const std::string_view text = res::LoadString(res::IDS_VERSION);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString VersionLine(const QString& programName) {
    return programName + u' ' + Version();
}

void Print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    // Flushed at once, so stdout and stderr text appear in the order written.
    std::fflush(stream);
}

QString PrintableText(const QString& text) {
    QString printable;
    printable.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // C0 codes, DEL and C1 codes become \x with two lowercase hex digits: ESC gives "\x1b" and
        // LF gives "\x0a". Other characters, non-ASCII letters included, are kept. The check is
        // made per UTF-16 unit.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            printable += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            printable += c;
    }
    return printable;
}

QString CommandProgram(Command command) {
    const QString name = CommandText(command);
    // An empty command text means no command is known, so only the program name is used.
    return name.isEmpty() ? QStringLiteral("kalvor-cli") : QStringLiteral("kalvor-cli ") + name;
}

int UsageError(const QString& program, const QString& reason) {
    // A reason of several lines keeps them; what each line quotes is shown, never obeyed.
    QStringList lines = reason.split(u'\n');
    for (QString& line : lines)
        line = PrintableText(line);
    Print(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                      .arg(program, lines.join(u'\n')));
    // Returns 2, for the caller to pass on as its exit status.
    return kExitUsage;
}

} // namespace kalvor::cli
