// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <span>

// Every option of kalvor-cli's commands and of the window, once, as data: the parser, the help
// of each command and the shell completions all read these two tables. A new option is one row
// of kOptionRows (OptionTable.cpp) and, where it fills a field, one case where that command
// applies its options (CliOptions.cpp, certify/CertifyCommandLine.cpp, cli/WatchOptions.cpp).
namespace kalvor::cli {

enum class Program { Cli, Window };
enum class Command { None, Send, Loop, XorTest, Scan, Ports, Certify, Monitor, Proxy };

// Where an option may stand: one bit per command, and one for the window.
enum Scope : unsigned {
    kWindow = 0x001,
    kSend = 0x002,
    kLoop = 0x004,
    kXorTest = 0x008,
    kScan = 0x010,
    kPorts = 0x020,
    kCertify = 0x040,
    kMonitor = 0x080,
    kProxy = 0x100,
    kSenders = kSend | kLoop | kXorTest | kScan, // the commands that send the form's frame
    kForm = kWindow | kSenders,                  // the form's link and frame
    kOutputs = kSenders | kPorts,                // the log and JSON of kalvor-cli's commands
};

enum class Value { None, Required, Optional };

// What a shell offers after the option.
enum class Complete { Nothing, File, ComPort, Speed, Address, Sign, Group, Check, Listen, Device };

struct OptionSpec {
    const char* name;      // without the leading "--"
    char shortName;        // '\0': none
    Value value;           // whether it takes a value
    unsigned scope;        // the commands it stands in (Scope bits)
    const char* valueName; // "N", "HOST:PORT"; "" when it takes none
    const char* help;      // its help, wrapped to the terminal when printed
    Complete complete;
};

struct CommandSpec {
    const char* name;
    Command command;
    unsigned scope;      // its Scope bit
    const char* summary; // one line for the command list
    const char* what;    // the first lines of its own help
};

std::span<const OptionSpec> Options();
std::span<const CommandSpec> Commands();

// The row named so that the command takes, or else any row of that name (for the message that
// says where it belongs); nullptr when no command knows it.
const OptionSpec* FindOption(const QString& name, unsigned scope);
const OptionSpec* FindShortOption(QChar letter, unsigned scope);
const CommandSpec* FindCommand(const QString& name);
const CommandSpec* CommandOf(Command command);
// "send", "certify"; empty for Command::None.
QString CommandText(Command command);
// The Scope bit of the program's command (kWindow for the window).
unsigned ScopeOf(Program program, Command command);
// "it is an option of loop", "ports takes only --json, --json-file and --quiet".
QString WhereItBelongs(const OptionSpec& spec, Program program, Command command);

} // namespace kalvor::cli
