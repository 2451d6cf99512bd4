// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormValues.h"
#include "Rs485.h"
#include "TargetOptions.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// The command lines of kalvor-cli and of the window: the link and the frame named after the
// form's fields, the run options of the command-line program, its output options.
namespace kalvor::cli {

enum class Program { Cli, Window };
enum class Command { None, Send, Loop, XorTest, Scan, Ports };

// Exit status of kalvor-cli (the window uses kExitUsage for a bad command line).
enum ExitStatus : int {
    kExitOk = 0,              // every frame acknowledged, or sent with --no-wait
    kExitNotAcknowledged = 1, // some frame was not acknowledged, or did not go out
    kExitUsage = 2,           // the command line is wrong
    kExitLinkFailed = 3,      // the link could not be opened or connected at all
};

inline constexpr int kFirstAddress = 48;
inline constexpr int kLastAddress = 127;
inline constexpr int kDefaultDelayMs = 500;
inline constexpr int kMaxDelayMs = 0x7FFFFFFF;

// The link as the command line names it, before a host name is looked up.
struct LinkTarget {
    LinkMode mode = LinkMode::Serial;
    int comNumber = 1;  // COM1 to COM20, when no device path is given
    QString devicePath; // --serial PATH: this device, used as it is
    QString host;       // --udp / --tcp: a dotted quad or a host name
    int port = 0;

    // "COM3", "/dev/ttyUSB0", "udp 10.0.0.5:4001", as the messages name the link.
    QString Describe() const;
};

struct CliOptions {
    Command command = Command::None;
    // The form as the options fill it; every field not named keeps the window's default.
    // The IP text is set once the host has been looked up.
    FormValues form;
    LinkTarget link;
    bool anyFormOption = false; // at least one link, frame or send option was given
    QString signName;           // kalvor --sign NAME: a sign of the sign book
    SignSelection signs;        // kalvor-cli: the signs to run on, instead of one link

    std::optional<long long> count;  // loop: stop after this many frames
    std::optional<double> durationS; // loop: stop after this many seconds
    int from = kFirstAddress;        // scan
    int to = kLastAddress;           // scan
    bool json = false;
    QString jsonFile;                     // --json-file: JSON Lines here too ("-": stdout)
    bool quiet = false;                   // -q: the summary only
    bool verbose = false;                 // -v: the answer's bytes after each frame
    std::optional<long long> maxFailures; // stop after this many failed frames
    QString junitPath;
    // --rs485[=LIST] and --echo: how the serial line is shared, for this run's COM ports.
    std::optional<ComLine> line;
    bool junitPerFrame = false;                      // loop: a test case per frame, not one per run
    std::vector<std::pair<QString, QString>> labels; // --label KEY=VALUE, in order
    QString capturePath; // --capture: every byte of the run as a pcapng file
    bool help = false;
    bool version = false;

    // The Delay as a number of milliseconds (the form keeps it as text).
    int DelayMs() const;
};

struct ParseOutcome {
    std::optional<CliOptions> options;
    QString error; // one line, when options is empty
};

// Reads the arguments that follow the program's name. --help and --version win over any
// mistake elsewhere on the line.
ParseOutcome ParseArguments(Program program, const QStringList& args);

// The offset of the first byte that is not part of valid UTF-8, if any.
std::optional<std::size_t> InvalidUtf8At(std::string_view bytes);

// The text --help prints.
QString Usage(Program program);
// The help of one command of kalvor-cli: only the options it takes.
QString CommandUsage(Command command);
// "kalvor-cli 6.4", as --version prints it.
QString VersionLine(const QString& programName);
// The version of the tool, as the About box shows it.
QString Version();

// Writes the text to the stream (stdout, stderr) as UTF-8, at once.
void Print(std::FILE* stream, const QString& text);
// A usage error on stderr: "<program>: <reason>" and a pointer to --help. Returns the exit
// status for it.
int UsageError(const QString& program, const QString& reason);

} // namespace kalvor::cli
