// SPDX-License-Identifier: GPL-3.0-or-later

#include "Completion.h"

#include "Certifier.h"
#include "ComPortRegistry.h"
#include "CommandLine.h"
#include "SerialSettings.h"
#include "SignBook.h"

#include <QFile>

namespace kalvor::cli {

namespace {

const char* const kSpeedWords = "300 1200 2400 4800 9600 19200";

// Every word the first place takes: the commands and "help".
QStringList CommandWords() {
    QStringList words;
    for (const CommandSpec& c : Commands())
        words << QLatin1String(c.name);
    return words << QStringLiteral("help");
}

QStringList OptionWords(unsigned scope) {
    QStringList words;
    for (const OptionSpec& o : Options())
        if (o.scope & scope) {
            words << QStringLiteral("--") + QLatin1String(o.name);
            if (o.shortName)
                words << QStringLiteral("-") + QLatin1Char(o.shortName);
        }
    return words;
}

// What follows the option in one shell: a list of words, a file, or nothing to offer.
struct ValueWords {
    QString fixed;   // "300 1200 ..."; empty when none
    QString dynamic; // "com", "sign", "check": asked of kalvor-cli; empty when none
    bool files = false;
};

ValueWords WordsFor(Complete kind) {
    switch (kind) {
    case Complete::Speed:
        return {QLatin1String(kSpeedWords), {}, false};
    case Complete::ComPort:
        return {{}, QStringLiteral("com"), true};
    case Complete::Sign:
        return {{}, QStringLiteral("sign"), false};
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
    return {};
}

QString BashScript() {
    QString s =
        QStringLiteral(
            "# bash completion for kalvor-cli, made from its option table (kalvor-cli completion "
            "bash)\n"
            "_kalvor_cli() {\n"
            "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd= i\n"
            "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
            "        case ${COMP_WORDS[i]} in\n"
            "        %1) cmd=${COMP_WORDS[i]}; break ;;\n"
            "        esac\n"
            "    done\n"
            "    local opts=\n"
            "    case $cmd in\n"
            "    '') COMPREPLY=($(compgen -W '%2 --help --version' -- \"$cur\")); return ;;\n"
            "    help) COMPREPLY=($(compgen -W '%3' -- \"$cur\")); return ;;\n")
            .arg(CommandWords().join(u'|'), CommandWords().join(u' '),
                 CommandWords().mid(0, CommandWords().size() - 1).join(u' '));
    for (const CommandSpec& c : Commands()) {
        s += QStringLiteral("    %1)\n        case $prev in\n").arg(QLatin1String(c.name));
        QStringList silent;
        for (const OptionSpec& o : Options()) {
            if (!(o.scope & c.scope) || o.value != Value::Required)
                continue;
            const ValueWords w = WordsFor(o.complete);
            QString reply;
            if (!w.dynamic.isEmpty())
                reply = QStringLiteral("COMPREPLY=($(compgen -W \"$(kalvor-cli completion words "
                                       "%1 2>/dev/null)\" -- \"$cur\"))")
                            .arg(w.dynamic);
            else if (!w.fixed.isEmpty())
                reply = QStringLiteral("COMPREPLY=($(compgen -W '%1' -- \"$cur\"))").arg(w.fixed);
            if (w.files)
                reply += (reply.isEmpty() ? QString() : QStringLiteral("; ")) +
                         QStringLiteral("COMPREPLY+=($(compgen -f -- \"$cur\"))");
            if (reply.isEmpty())
                silent << QStringLiteral("--") + QLatin1String(o.name);
            else
                s += QStringLiteral("        --%1) %2; return ;;\n")
                         .arg(QLatin1String(o.name), reply);
        }
        if (!silent.isEmpty())
            s += QStringLiteral("        %1) return ;;\n").arg(silent.join(u'|'));
        s += QStringLiteral("        esac\n        opts='%1' ;;\n")
                 .arg(OptionWords(c.scope).join(u' '));
    }
    s += QStringLiteral("    esac\n"
                        "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
                        "}\n"
                        "complete -F _kalvor_cli kalvor-cli\n");
    return s;
}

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
                               "    ('') compadd -- %2 --help --version; return ;;\n"
                               "    (help) compadd -- %3; return ;;\n")
                    .arg(CommandWords().join(u'|'), CommandWords().join(u' '),
                         CommandWords().mid(0, CommandWords().size() - 1).join(u' '));
    for (const CommandSpec& c : Commands()) {
        s += QStringLiteral("    (%1)\n        case $prev in\n").arg(QLatin1String(c.name));
        QStringList silent;
        for (const OptionSpec& o : Options()) {
            if (!(o.scope & c.scope) || o.value != Value::Required)
                continue;
            const ValueWords w = WordsFor(o.complete);
            QStringList reply;
            if (!w.dynamic.isEmpty())
                reply << QStringLiteral("compadd -- ${(f)\"$(kalvor-cli completion words %1 "
                                        "2>/dev/null)\"}")
                             .arg(w.dynamic);
            else if (!w.fixed.isEmpty())
                reply << QStringLiteral("compadd -- %1").arg(w.fixed);
            if (w.files)
                reply << QStringLiteral("_files");
            if (reply.isEmpty())
                silent << QStringLiteral("--") + QLatin1String(o.name);
            else
                s += QStringLiteral("        (--%1) %2; return ;;\n")
                         .arg(QLatin1String(o.name), reply.join(QStringLiteral("; ")));
        }
        if (!silent.isEmpty())
            s += QStringLiteral("        (%1) return ;;\n").arg(silent.join(u'|'));
        s += QStringLiteral("        esac\n        compadd -- %1 ;;\n")
                 .arg(OptionWords(c.scope).join(u' '));
    }
    s += QStringLiteral("    esac\n"
                        "}\n"
                        "_kalvor-cli \"$@\"\n");
    return s;
}

QString FishQuoted(const QString& text) {
    QString q = text;
    q.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + q + u'\'';
}

QString FishScript() {
    QString s = QStringLiteral(
        "# fish completion for kalvor-cli, made from its option table (kalvor-cli completion "
        "fish)\n"
        "complete -c kalvor-cli -f\n");
    const QString commands = CommandWords().join(u' ');
    for (const CommandSpec& c : Commands())
        s += QStringLiteral("complete -c kalvor-cli -n 'not __fish_seen_subcommand_from %1' "
                            "-a %2 -d %3\n")
                 .arg(commands, QLatin1String(c.name), FishQuoted(QLatin1String(c.summary)));
    s += QStringLiteral("complete -c kalvor-cli -n 'not __fish_seen_subcommand_from %1' -a help "
                        "-d 'the options of one command'\n"
                        "complete -c kalvor-cli -n '__fish_seen_subcommand_from help' -a '%2'\n")
             .arg(commands, CommandWords().mid(0, CommandWords().size() - 1).join(u' '));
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
        s += line + QStringLiteral(" -d ") + FishQuoted(QLatin1String(o.help)) + u'\n';
    }
    // The help of a command is also asked at the start: "kalvor-cli --help".
    s += QStringLiteral("complete -c kalvor-cli -n 'not __fish_seen_subcommand_from %1' -l help "
                        "-s h -d 'show the help and exit'\n"
                        "complete -c kalvor-cli -n 'not __fish_seen_subcommand_from %1' -l version "
                        "-d 'show the version and exit'\n")
             .arg(commands);
    return s;
}

} // namespace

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
            if (mapping.Load(MapAccess::ReadOnly).isEmpty())
                for (int n = 1; n <= kComPortCount; ++n)
                    if (mapping.Map().At(n))
                        words << QStringLiteral("COM%1").arg(n);
        }
        if (words.isEmpty())
            for (int n = 1; n <= kComPortCount; ++n)
                words << QStringLiteral("COM%1").arg(n);
    } else if (kind == QLatin1String("sign")) {
        // Read as it is: a book that cannot be read offers nothing and stays where it is.
        QFile book(SignBookPath());
        QString why;
        if (book.size() < (1 << 20) && book.open(QIODevice::ReadOnly))
            if (const auto signs = ParseSignBook(book.readAll(), why))
                for (const Sign& sign : *signs)
                    words << sign.name;
    } else if (kind == QLatin1String("check")) {
        for (const std::string& id : certify::CheckIds())
            words << QString::fromStdString(id);
    }
    return words;
}

int RunCompletionCommand(const QStringList& arguments) {
    const QString program = QStringLiteral("kalvor-cli completion");
    if (arguments.value(0) == QLatin1String("--help") ||
        arguments.value(0) == QLatin1String("-h")) {
        Print(stdout, QStringLiteral("Usage: kalvor-cli completion bash|zsh|fish\n"
                                     "Prints the shell's completion script for kalvor-cli.\n"));
        return kExitOk;
    }
    if (arguments.value(0) == QLatin1String("words") && arguments.size() == 2) {
        const QStringList words = CompletionWords(arguments.at(1));
        Print(stdout, words.isEmpty() ? QString() : words.join(u'\n') + u'\n');
        return kExitOk;
    }
    const auto script = arguments.size() == 1 ? CompletionScript(arguments.at(0)) : std::nullopt;
    if (!script)
        return UsageError(program, QStringLiteral("give the shell: bash, zsh or fish"));
    Print(stdout, *script);
    return kExitOk;
}

} // namespace kalvor::cli
