// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "OptionTable.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <vector>

// The one grammar of kalvor-cli's commands and of the window: `--name VALUE`, `--name=VALUE`,
// `-q`, `--` to end the options, --help and --version anywhere. Reading a line checks each
// option against the table and its command; what the values mean is for the command.
namespace kalvor::cli {

// Exit status of kalvor-cli (the window uses kExitUsage for a bad command line).
enum ExitStatus : int {
    kExitOk = 0,              // every frame acknowledged, or sent with --no-wait
    kExitNotAcknowledged = 1, // some frame was not acknowledged, or did not go out
    kExitUsage = 2,           // the command line is wrong
    kExitLinkFailed = 3,      // the link could not be opened or connected at all
};

struct GivenOption {
    const OptionSpec* spec = nullptr; // the row of the command's meaning
    QString text;                     // as the messages name it: "--address", "-q"
    QString value;                    // its value; empty when it takes none
};

struct ArgumentLine {
    Command command = Command::None;
    std::vector<GivenOption> options; // in the order given (--help and --version left out)
    bool help = false;
    bool version = false;
    QString error; // one line, when the line is wrong
};

// Reads the arguments after the program's name (Program::Cli, Command::None: the command is
// the first word) or after a command's name (command given). --help and --version win over
// any mistake elsewhere on the line.
ArgumentLine ReadArguments(Program program, Command command, const QStringList& args);

// The values given for an option, in order.
QStringList ValuesOf(const ArgumentLine& line, const char* name);
bool IsGiven(const ArgumentLine& line, const char* name);

// A whole number of at most 18 digits, a leading '+' allowed.
std::optional<long long> WholeNumber(const QString& text);
// "--address 200 is outside 48 to 127", or "--address '4x' is not a whole number from 48 to
// 127" when it is no number at all.
QString OutsideError(const QString& option, const QString& value, long long min, long long max);

// The options of one scope as help lines: "  --count N  stop after N frames", wrapped.
QString OptionsHelp(unsigned scope);
// Wraps text to the width, every line after the first indented so.
QString Wrapped(const QString& text, int width, int indent);
inline constexpr int kHelpWidth = 79;

// The help of one command of kalvor-cli: only the options it takes.
QString CommandUsage(Command command);
// The text --help prints.
QString Usage(Program program);
// The version of the tool, as the About box shows it.
QString Version();
// "kalvor-cli 6.4", as --version prints it.
QString VersionLine(const QString& programName);

// Writes the text to the stream (stdout, stderr) as UTF-8, at once.
void Print(std::FILE* stream, const QString& text);
// Text that came from a file or the command line (a sign's name, a path, a line of a CSV), as a
// message may print it: every control character (C0, DEL, C1; ESC, CR, LF, TAB included) as
// \xNN, so a name can neither move the cursor, recolour the terminal nor forge a line.
QString PrintableText(const QString& text);
// The name every message of a command begins with: "kalvor-cli loop"; "kalvor-cli" alone
// before any command is known (no command, an unknown one).
QString CommandProgram(Command command);
// A usage error on stderr: "<program>: <reason>" and a pointer to --help. Returns the exit
// status for it.
int UsageError(const QString& program, const QString& reason);

} // namespace kalvor::cli
