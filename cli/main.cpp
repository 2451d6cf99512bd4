// SPDX-License-Identifier: GPL-3.0-or-later

// kalvor-cli: every test of the window, without a window, for scripts, production lines and CI.

#include "CertifyCommandLine.h"
#include "CliOptions.h"
#include "CliRunner.h"
#include "ComPortRegistry.h"
#include "Completion.h"
#include "JsonLines.h"
#include "LineCommand.h"
#include "ReportMerge.h"
#include "RunReport.h"
#include "SignalWatcher.h"
#include "Watch.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

using namespace kalvor::cli;

namespace {

// A standard stream closed by the caller (`>&-`) would be taken by the next file opened (a
// report, the serial port, a socket), and the log written into it. Each is held by /dev/null
// opened the other way round: a write to standard output then fails (EBADF), and the run stops
// for it as for any output that cannot be written.
void HoldClosedStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

// "--label is not valid UTF-8 at byte offset 4 (0xe7)" for the first --message or --label whose
// bytes are not UTF-8; empty when they all are.
QString TextOptionNotUtf8(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        for (const std::string_view name :
             {std::string_view("--message"), std::string_view("--label")}) {
            std::string_view value;
            if (arg == name && i + 1 < argc)
                value = argv[++i];
            else if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')
                value = arg.substr(name.size() + 1);
            else
                continue;
            if (const auto at = InvalidUtf8At(value))
                return QStringLiteral("%1 is not valid UTF-8 at byte offset %2 (0x%3)")
                    .arg(QLatin1String(name.data(), qsizetype(name.size())))
                    .arg(*at)
                    .arg(unsigned(static_cast<unsigned char>(value[*at])), 2, 16, QLatin1Char('0'));
        }
    }
    return {};
}

} // namespace

int main(int argc, char* argv[]) {
    HoldClosedStandardStreams();
    // No desktop main loop to share: Qt's own event dispatcher serves a run at the sign's top
    // rate with less work per frame than the GLib one.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kalvor-cli"));
    QCoreApplication::setApplicationVersion(Version());

    // A reader that goes away is seen as EPIPE on the write, and ends the run cleanly.
    std::signal(SIGPIPE, SIG_IGN);
    // Watched from the start: a signal during the set-up stops the command as cleanly.
    CSignalWatcher watcher;
    bool stopRequested = false;
    QObject::connect(&watcher, &CSignalWatcher::signalled, &watcher,
                     [&stopRequested] { stopRequested = true; });

    QStringList arguments = QCoreApplication::arguments();
    // "kalvor-cli help [COMMAND]" is "kalvor-cli [COMMAND] --help".
    // "help bogus" is the mistake "bogus" would be, not the help of every command.
    if (arguments.value(1) == QLatin1String("help")) {
        const QString topic = arguments.value(2);
        arguments.removeAt(1);
        if (topic.isEmpty() || topic.startsWith(u'-') || FindCommand(topic) ||
            topic == QLatin1String("completion") || topic == QLatin1String("help"))
            arguments.insert(std::min<qsizetype>(2, arguments.size()), QStringLiteral("--help"));
    }
    // The message and the labels as typed: a byte that is not UTF-8 would go out as '?' or
    // U+FFFD unnoticed.
    const QString notUtf8 = TextOptionNotUtf8(argc, argv);
    // Certifying a sign is a battery of its own, with its own options and reports.
    if (arguments.value(1) == QLatin1String("certify") && !notUtf8.isEmpty())
        return UsageError(QStringLiteral("kalvor-cli certify"), notUtf8);
    if (arguments.value(1) == QLatin1String("certify"))
        return kalvor::certify::RunCertifyCommand(arguments.mid(2),
                                                  [&stopRequested] { return stopRequested; });
    // The shells' completion scripts, made from the option table.
    if (arguments.value(1) == QLatin1String("completion"))
        return RunCompletionCommand(arguments.mid(2));
    // Runs made elsewhere, merged into one report.
    if (arguments.value(1) == QLatin1String("report"))
        return RunReportCommand(arguments.mid(2));
    // Watching traffic that Kalvor does not send: a tapped serial line, a proxy.
    if (arguments.value(1) == QLatin1String("monitor") ||
        arguments.value(1) == QLatin1String("proxy"))
        return RunWatchCommand(arguments.value(1) == QLatin1String("proxy"), arguments.mid(2));

    const ParseOutcome parsed = ParseArguments(Program::Cli, arguments.mid(1));
    // Every mistake bears the command's name, once the line has named one.
    const QString program = CommandProgram(parsed.command);
    const auto usageError = [&arguments, &program](const QString& reason) {
        // A script that asked for JSON gets its closing summary event, whatever went wrong.
        if (arguments.contains(QStringLiteral("--json"))) {
            QJsonObject summary = SummaryJson(RunSummary{}, kExitUsage);
            summary.insert(QStringLiteral("error"), reason);
            Print(stdout, QString::fromUtf8(kalvor::JsonLine(summary)));
        }
        return UsageError(program, reason);
    };

    if (!notUtf8.isEmpty())
        return usageError(notUtf8);

    if (!parsed.options)
        return usageError(parsed.error);
    const CliOptions& options = *parsed.options;
    if (options.help) {
        Print(stdout, options.command == Command::None ? Usage(Program::Cli)
                                                       : CommandUsage(options.command));
        return kExitOk;
    }
    if (options.version) {
        Print(stdout, VersionLine(QStringLiteral("kalvor-cli")) + u'\n');
        return kExitOk;
    }

    // COM numbers follow the window's mapping: read here, never changed by the command line.
    // Without a mapping file COM n is /dev/ttyS<n-1>, which is nothing to mention.
    kalvor::CComPortRegistry comMapping;
    if (QFile::exists(kalvor::DefaultComMapFile())) {
        if (const QString problem = comMapping.Load(kalvor::MapAccess::ReadOnly);
            !problem.isEmpty())
            Print(stderr, QStringLiteral("%1: %2\n").arg(program, problem));
    }

    if (options.line)
        kalvor::SetComLineOverride(options.line);
    // Many signs: every sign its own run, the lines at once.
    if (options.signs.Any()) {
        CLineCommand line(options);
        QObject::connect(&watcher, &CSignalWatcher::signalled, &line, &CLineCommand::Interrupt);
        if (stopRequested)
            line.Interrupt();
        return line.Run();
    }
    CCliRunner runner(options);
    QObject::connect(&watcher, &CSignalWatcher::signalled, &runner, &CCliRunner::Interrupt);
    if (stopRequested)
        runner.Interrupt();
    return runner.Run();
}
