// SPDX-License-Identifier: GPL-3.0-or-later

#include "Completion.h"

#include "Certifier.h"
#include "ComPortRegistry.h"
#include "CommandLine.h"
#include "SerialSettings.h"
#include "SignBook.h"

#include <QFile>
#include <QSet>

#include <algorithm>

namespace kalvor::cli {

namespace {

// These words are written into the scripts exactly as they stand, so the speeds must stay
// separated by single spaces and contain no quotes.
const char* const kSpeedWords = "300 1200 2400 4800 9600 19200";

// The commands kalvor-cli takes beside those of the option table, with their own small grammar.
struct ExtraCommand {
    // The word typed as the command.
    const char* name;
    // The summary, shown as the command's description in fish.
    const char* summary;
};
// These commands come after the option table's commands, both in CommandNames and in fish's list.
constexpr ExtraCommand kExtraCommands[] = {
    {"report", "report merge FILE...: the JSON Lines of runs made elsewhere, merged"},
    {"completion", "the shell's completion script: bash, zsh or fish"},
};
// In bash these are offered after "report" only when the word typed begins with '-'. zsh offers
// them together with files.
const char* const kReportOptions = "--junit --html --help";
const char* const kShells = "bash zsh fish";

// Every command, without "help".
QStringList CommandNames() {
    QStringList words;
    // The option table's commands come first, then the extra ones, in table order. Every script's
    // command pattern is built from this order.
    for (const CommandSpec& c : Commands())
        words << QLatin1String(c.name);
    for (const ExtraCommand& c : kExtraCommands)
        words << QLatin1String(c.name);
    return words;
}

// Every word the first place takes: the commands and "help".
QStringList CommandWords() {
    // "help" is added last. It is not part of CommandNames, so the scripts' search for the command
    // never matches it.
    return CommandNames() << QStringLiteral("help");
}

// Takes each option whose scope bits share any bit with scope. Each gives "--name", plus "-x" when
// it has a short name.
QStringList OptionWords(unsigned scope) {
    QStringList words;
    for (const OptionSpec& o : Options())
        if (o.scope & scope) {
            words << QStringLiteral("--") + QLatin1String(o.name);
            if (o.shortName)
                words << QStringLiteral("-") + QLatin1Char(o.shortName);
        }
    // An option listed for several scopes could give the same word twice; only the first is kept.
    words.removeDuplicates();
    return words;
}

// What follows the option in one shell: a list of words, a file, or nothing to offer.
struct ValueWords {
    QString fixed;   // "300 1200 ..."; empty when none
    QString dynamic; // "com", "sign", "group", "check": asked of kalvor-cli; empty when none
    // When true, the shell also offers file names, for example a device path given in place of a
    // COM name.
    bool files = false;
};

// ComPort offers both the COM names and files, because a device path is also accepted. Address and
// Nothing give all fields empty, which CasesOf treats as silent.
ValueWords WordsFor(Complete kind) {
    switch (kind) {
    case Complete::Speed:
        return {QLatin1String(kSpeedWords), {}, false};
    case Complete::ComPort:
        return {{}, QStringLiteral("com"), true};
    case Complete::Sign:
        return {{}, QStringLiteral("sign"), false};
    case Complete::Group:
        return {{}, QStringLiteral("group"), false};
    case Complete::Check:
        return {{}, QStringLiteral("check"), false};
    case Complete::Listen:
        return {QStringLiteral("udp: tcp:"), {}, false};
    case Complete::File:
    case Complete::Device:
        return {{}, {}, true};
    case Complete::Address:
    case Complete::Nothing:
        break;
    }
    // Reached for Address, Nothing, or any value outside the enum, all of which offer nothing.
    return {};
}

// The options of a command that take a value, grouped by what follows them (one case each),
// and those after which nothing is offered.
struct ValueCases {
    // Each entry pairs the options that share the same ValueWords with those words. For example,
    // two File options become one case "--a|--b".
    QList<std::pair<QStringList, ValueWords>> cases;
    QStringList silent;
};

// Only options in scope that require a value are considered. Options with optional or no values
// fall through to the plain option list.
ValueCases CasesOf(unsigned scope) {
    ValueCases out;
    for (const OptionSpec& o : Options()) {
        if (!(o.scope & scope) || o.value != Value::Required)
            continue;
        const QString option = QStringLiteral("--") + QLatin1String(o.name);
        const ValueWords w = WordsFor(o.complete);
        // An option that offers nothing still gets its own arm, so that the option list is not
        // offered where a value belongs.
        if (w.fixed.isEmpty() && w.dynamic.isEmpty() && !w.files) {
            out.silent << option;
            continue;
        }
        // All three fields must match for two options to share an arm.
        const auto same = std::find_if(out.cases.begin(), out.cases.end(), [&](const auto& c) {
            return c.second.fixed == w.fixed && c.second.dynamic == w.dynamic &&
                   c.second.files == w.files;
        });
        if (same != out.cases.end())
            same->first << option;
        else
            out.cases.append({{option}, w});
    }
    return out;
}

// bash: the words of the book and the files are data. They are compared with what was typed
// (its quotes and backslashes taken off), never expanded by compgen -W nor split by the shell,
// and each is quoted for the quote the word typed has open; readline quotes the files it
// inserts (-o filenames), which also gives a folder its '/'.
const char* const kBashHelpers =
    R"(# The word being completed as the shell will read it, in _kalvor_cur: quotes and
# backslashes taken off, nothing expanded; the quote left open, in _kalvor_quote.
_kalvor_cli_dequote() {
    local in=$1 c q=
    _kalvor_cur=
    _kalvor_quote=
    while [[ -n $in ]]; do
        c=${in:0:1}
        in=${in:1}
        if [[ -n $q ]]; then
            if [[ $c == "$q" ]]; then
                q=
                continue
            fi
            if [[ $q == '"' && $c == '\' && -n $in && $in == [\"\\\$\`]* ]]; then
                c=${in:0:1}
                in=${in:1}
            fi
        elif [[ $c == "'" || $c == '"' ]]; then
            q=$c
            continue
        elif [[ $c == '\' ]]; then
            c=${in:0:1}
            in=${in:1}
        fi
        _kalvor_cur+=$c
    done
    _kalvor_quote=$q
}
# Our own words (commands, options, speeds) that begin as the word typed.
_kalvor_cli_fixed() {
    local -a all
    local w
    read -ra all <<< "$1"
    for w in "${all[@]}"; do
        [[ $w == "$_kalvor_cur"* ]] && COMPREPLY+=("$w")
    done
}
# What kalvor-cli names (signs, groups, COM ports, checks), one a line, taken as data and
# quoted as the word typed is: after ', after ", or with backslashes.
_kalvor_cli_words() {
    local w q
    while IFS= read -r w; do
        [[ -n $w && $w == "$_kalvor_cur"* ]] || continue
        case $_kalvor_quote in
        "'") q=${w//"'"/"'\\''"} ;;
        '"') q=${w//\\/\\\\}; q=${q//'"'/'\"'}; q=${q//'$'/'\$'}; q=${q//'`'/'\`'} ;;
        *) printf -v q '%q' "$w" ;;
        esac
        COMPREPLY+=("$q")
    done < <(kalvor-cli completion words "$1" 2>/dev/null)
}
_kalvor_cli_files() {
    local w
    compopt -o filenames 2>/dev/null
    while IFS= read -r w; do
        COMPREPLY+=("$w")
    done < <(compgen -f -- "$_kalvor_cur")
}
)";

// Builds helper calls joined with "; ". For example, ComPort gives "_kalvor_cli_words com;
// _kalvor_cli_files". The fixed words are put inside single quotes, which relies on them
// containing none.
QString BashReply(const ValueWords& w) {
    QStringList reply;
    if (!w.dynamic.isEmpty())
        reply << QStringLiteral("_kalvor_cli_words %1").arg(w.dynamic);
    if (!w.fixed.isEmpty())
        reply << QStringLiteral("_kalvor_cli_fixed '%1'").arg(w.fixed);
    if (w.files)
        reply << QStringLiteral("_kalvor_cli_files");
    return reply.join(QStringLiteral("; "));
}

// The helpers run first and set _kalvor_cur. The loop then takes the first earlier word that is a
// command name as cmd, skipping index 0, the program. Before any command, the script offers the
// commands, help, --help and --version.
QString BashScript() {
    const QString names = CommandNames().join(u' ');
    QString s =
        QStringLiteral("# bash completion for kalvor-cli, made from its option table "
                       "(kalvor-cli completion bash)\n") +
        QLatin1String(kBashHelpers) +
        QStringLiteral(
            "_kalvor_cli() {\n"
            "    local prev=${COMP_WORDS[COMP_CWORD-1]} cmd= i opts= _kalvor_cur _kalvor_quote\n"
            "    COMPREPLY=()\n"
            "    _kalvor_cli_dequote \"${COMP_WORDS[COMP_CWORD]}\"\n"
            "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
            "        case ${COMP_WORDS[i]} in\n"
            "        %1) cmd=${COMP_WORDS[i]}; break ;;\n"
            "        esac\n"
            "    done\n"
            "    case $cmd in\n"
            "    '') _kalvor_cli_fixed '%2 help --help --version'; return ;;\n"
            "    help) _kalvor_cli_fixed '%2'; return ;;\n"
            "    completion) _kalvor_cli_fixed '%3'; return ;;\n"
            "    report)\n"
            "        case $prev in\n"
            "        report) _kalvor_cli_fixed 'merge'; return ;;\n"
            "        --junit|--html) _kalvor_cli_files; return ;;\n"
            "        esac\n"
            "        if [[ $_kalvor_cur == -* ]]; then _kalvor_cli_fixed '%4'; "
            "else _kalvor_cli_files; fi\n"
            "        return ;;\n")
            .arg(CommandNames().join(u'|'), names, QLatin1String(kShells),
                 QLatin1String(kReportOptions));
    // Each option-table command gets one arm. The previous word picks a value completion and
    // returns; otherwise opts is set to the command's options.
    for (const CommandSpec& c : Commands()) {
        s += QStringLiteral("    %1)\n        case $prev in\n").arg(QLatin1String(c.name));
        const ValueCases cases = CasesOf(c.scope);
        for (const auto& [options, w] : cases.cases)
            s +=
                QStringLiteral("        %1) %2; return ;;\n").arg(options.join(u'|'), BashReply(w));
        // After a silent option the script returns with nothing offered, instead of suggesting
        // options where a value is expected.
        if (!cases.silent.isEmpty())
            s += QStringLiteral("        %1) return ;;\n").arg(cases.silent.join(u'|'));
        s += QStringLiteral("        esac\n        opts='%1' ;;\n")
                 .arg(OptionWords(c.scope).join(u' '));
    }
    // This is reached only from an option-table command's arm, because every other arm returns
    // first.
    s += QStringLiteral("    esac\n"
                        "    _kalvor_cli_fixed \"$opts\"\n"
                        "}\n"
                        "complete -F _kalvor_cli kalvor-cli\n");
    return s;
}

// zsh: compadd takes each word whole and quotes the one it inserts; ${(f)...} splits
// kalvor-cli's answer at line ends only.
QString ZshReply(const ValueWords& w) {
    // A dynamic list takes the place of the fixed words (else if), and files are offered in
    // addition to either.
    QStringList reply;
    if (!w.dynamic.isEmpty())
        reply << QStringLiteral("compadd -- ${(f)\"$(kalvor-cli completion words %1 "
                                "2>/dev/null)\"}")
                     .arg(w.dynamic);
    else if (!w.fixed.isEmpty())
        reply << QStringLiteral("compadd -- %1").arg(w.fixed);
    if (w.files)
        reply << QStringLiteral("_files");
    return reply.join(QStringLiteral("; "));
}

// zsh's words array starts at 1 with the program, so the search for the command begins at 2. In
// bash it begins at 1, because COMP_WORDS starts at 0.
QString ZshScript() {
    QString s = QStringLiteral("#compdef kalvor-cli\n"
                               "# zsh completion for kalvor-cli, made from its option table "
                               "(kalvor-cli completion zsh)\n"
                               "_kalvor-cli() {\n"
                               "    local cur=$words[CURRENT] prev=$words[CURRENT-1] cmd= i\n"
                               "    for ((i = 2; i < CURRENT; i++)); do\n"
                               "        case $words[i] in\n"
                               "        (%1) cmd=$words[i]; break ;;\n"
                               "        esac\n"
                               "    done\n"
                               "    case $cmd in\n"
                               "    ('') compadd -- %2 help --help --version; return ;;\n"
                               "    (help) compadd -- %2; return ;;\n"
                               "    (completion) compadd -- %3; return ;;\n"
                               "    (report)\n"
                               "        case $prev in\n"
                               "        (report) compadd -- merge; return ;;\n"
                               "        (--junit|--html) _files; return ;;\n"
                               "        esac\n"
                               "        compadd -- %4; _files; return ;;\n")
                    .arg(CommandNames().join(u'|'), CommandNames().join(u' '),
                         QLatin1String(kShells), QLatin1String(kReportOptions));
    for (const CommandSpec& c : Commands()) {
        s += QStringLiteral("    (%1)\n        case $prev in\n").arg(QLatin1String(c.name));
        const ValueCases cases = CasesOf(c.scope);
        for (const auto& [options, w] : cases.cases)
            s +=
                QStringLiteral("        (%1) %2; return ;;\n").arg(options.join(u'|'), ZshReply(w));
        if (!cases.silent.isEmpty())
            s += QStringLiteral("        (%1) return ;;\n").arg(cases.silent.join(u'|'));
        // When the previous word is not an option that takes a value, the command's options are
        // offered.
        s += QStringLiteral("        esac\n        compadd -- %1 ;;\n")
                 .arg(OptionWords(c.scope).join(u' '));
    }
    // The file defines the function and then calls it, so the first time the file is loaded it
    // also completes the current word.
    s += QStringLiteral("    esac\n"
                        "}\n"
                        "_kalvor-cli \"$@\"\n");
    return s;
}

// Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are not
// doubled again. For example, it's becomes 'it\'s'.
QString FishQuoted(const QString& text) {
    QString q = text;
    q.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + q + u'\'';
}

// fish: a command substitution's lines are taken whole, and fish escapes what it inserts.
QString FishScript() {
    // -f turns off fish's default file completion for every word. The options whose value is a
    // file turn it back on with -F.
    QString s = QStringLiteral(
        "# fish completion for kalvor-cli, made from its option table (kalvor-cli completion "
        "fish)\n"
        "complete -c kalvor-cli -f\n");
    const QString commands = CommandWords().join(u' ');
    // The condition holds until any command word, help included, has been typed, so commands are
    // offered only in the first place.
    const QString first = QStringLiteral("complete -c kalvor-cli -n 'not "
                                         "__fish_seen_subcommand_from %1'")
                              .arg(commands);
    for (const CommandSpec& c : Commands())
        s += QStringLiteral("%1 -a %2 -d %3\n")
                 .arg(first, QLatin1String(c.name), FishQuoted(QLatin1String(c.summary)));
    for (const ExtraCommand& c : kExtraCommands)
        s += QStringLiteral("%1 -a %2 -d %3\n")
                 .arg(first, QLatin1String(c.name), FishQuoted(QLatin1String(c.summary)));
    s += QStringLiteral("%1 -a help -d 'the options of one command'\n"
                        "complete -c kalvor-cli -n '__fish_seen_subcommand_from help' -a '%2'\n"
                        "complete -c kalvor-cli -n '__fish_seen_subcommand_from completion' "
                        "-a '%3'\n"
                        "complete -c kalvor-cli -n '__fish_seen_subcommand_from report; and not "
                        "__fish_seen_subcommand_from merge' -a merge -d 'merge the JSON Lines "
                        "of runs'\n"
                        "complete -c kalvor-cli -n '__fish_seen_subcommand_from merge' -F\n"
                        "complete -c kalvor-cli -n '__fish_seen_subcommand_from merge' -l junit "
                        "-r -F -d 'a JUnit report, a test suite per sign'\n"
                        "complete -c kalvor-cli -n '__fish_seen_subcommand_from merge' -l html "
                        "-r -F -d 'an HTML page, a row per sign'\n")
             .arg(first, CommandNames().join(u' '), QLatin1String(kShells));
    // An option's flags are offered after every command whose scope shares a bit with the option's
    // scope.
    for (const OptionSpec& o : Options()) {
        QStringList where;
        for (const CommandSpec& c : Commands())
            if (o.scope & c.scope)
                where << QLatin1String(c.name);
        if (where.isEmpty())
            continue; // the window's own
        QString line = QStringLiteral("complete -c kalvor-cli -n '__fish_seen_subcommand_from %1' "
                                      "-l %2")
                           .arg(where.join(u' '), QLatin1String(o.name));
        if (o.shortName)
            line += QStringLiteral(" -s ") + QLatin1Char(o.shortName);
        // -r makes the option take a value. The dynamic words take the place of the fixed ones, as
        // in zsh.
        if (o.value == Value::Required) {
            line += QStringLiteral(" -r");
            const ValueWords w = WordsFor(o.complete);
            if (w.files)
                line += QStringLiteral(" -F");
            if (!w.dynamic.isEmpty())
                line += QStringLiteral(" -a '(kalvor-cli completion words %1 2>/dev/null)'")
                            .arg(w.dynamic);
            else if (!w.fixed.isEmpty())
                line += QStringLiteral(" -a '%1'").arg(w.fixed);
        }
        // The option's help text becomes its description, quoted for fish.
        s += line + QStringLiteral(" -d ") + FishQuoted(QLatin1String(o.help)) + u'\n';
    }
    // The help of a command is also asked at the start: "kalvor-cli --help".
    s += QStringLiteral("%1 -l help -s h -d 'show the help and exit'\n"
                        "%1 -l version -d 'show the version and exit'\n")
             .arg(first);
    return s;
}

} // namespace

// The shell names are compared exactly and are case-sensitive; any other name gives nullopt.
std::optional<QString> CompletionScript(const QString& shell) {
    if (shell == QLatin1String("bash"))
        return BashScript();
    if (shell == QLatin1String("zsh"))
        return ZshScript();
    if (shell == QLatin1String("fish"))
        return FishScript();
    return std::nullopt;
}

QStringList CompletionWords(const QString& kind) {
    QStringList words;
    if (kind == QLatin1String("com")) {
        // The mapped COM ports; every one while nothing is mapped.
        if (QFile::exists(DefaultComMapFile())) {
            CComPortRegistry mapping;
            // A non-empty result from Load leaves the word list empty, so the fallback below
            // offers every COM name.
            if (mapping.Load(MapAccess::ReadOnly).isEmpty())
                for (int n = 1; n <= kComPortCount; ++n)
                    if (mapping.Map().At(n))
                        words << QStringLiteral("COM%1").arg(n);
        }
        // This fallback also covers a mapping that exists but maps no port.
        if (words.isEmpty())
            for (int n = 1; n <= kComPortCount; ++n)
                words << QStringLiteral("COM%1").arg(n);
    } else if (kind == QLatin1String("sign") || kind == QLatin1String("group")) {
        // Read as it is, without waiting and up to the book's size: a book that cannot be read
        // (a FIFO, a device, another format) offers nothing and stays where it is.
        const SignBookLoad book = LoadSignBook(SignBookPath(), BookAccess::ReadOnly);
        // Groups are deduplicated and kept in the order they first appear; sign names are listed
        // as they come.
        QSet<QString> seen;
        for (const Sign& sign : book.signs) {
            if (kind == QLatin1String("sign"))
                words << sign.name;
            else
                for (const QString& group : sign.groups)
                    if (!seen.contains(group)) {
                        seen.insert(group);
                        words << group;
                    }
        }
    } else if (kind == QLatin1String("check")) {
        for (const std::string& id : certify::CheckIds())
            words << QString::fromStdString(id);
    }
    return words;
}

int RunCompletionCommand(const QStringList& arguments) {
    const QString program = QStringLiteral("kalvor-cli completion");
    // value(0) is empty when no arguments are given, so that case falls through to the usage
    // error.
    if (arguments.value(0) == QLatin1String("--help") ||
        arguments.value(0) == QLatin1String("-h")) {
        Print(stdout, QStringLiteral("Usage: kalvor-cli completion bash|zsh|fish\n"
                                     "Prints the shell's completion script for kalvor-cli.\n"));
        return kExitOk;
    }
    // "words KIND" needs exactly two arguments. An unknown kind prints nothing and still succeeds,
    // so a script's completion simply stays empty.
    if (arguments.value(0) == QLatin1String("words") && arguments.size() == 2) {
        const QStringList words = CompletionWords(arguments.at(1));
        // Each word goes on its own line, and an empty list prints nothing at all, not even a
        // blank line.
        Print(stdout, words.isEmpty() ? QString() : words.join(u'\n') + u'\n');
        return kExitOk;
    }
    // More than one argument, or an unknown shell name, ends in the usage error.
    const auto script = arguments.size() == 1 ? CompletionScript(arguments.at(0)) : std::nullopt;
    if (!script)
        return UsageError(program, QStringLiteral("give the shell: bash, zsh or fish"));
    Print(stdout, *script);
    return kExitOk;
}

} // namespace kalvor::cli
