// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CommandLine.h"
#include "FormValues.h"
#include "PlainText.h"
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

inline constexpr int kFirstAddress = 48;
inline constexpr int kLastAddress = 127;
inline constexpr int kDefaultDelayMs = 500;
inline constexpr int kMaxDelayMs = 0x7FFFFFFF;
// --duration's longest: a year (366 days), for every command that takes it.
inline constexpr double kMaxDurationS = 366.0 * 24 * 3600;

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
    QString jsonFile;                     // --json-file: JSON Lines here too ("-" sets json)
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
    // The command as far as the line named it, a mistake or not: whose name the error bears.
    Command command = Command::None;
};

// Reads the arguments that follow the program's name. --help and --version win over any
// mistake elsewhere on the line.
ParseOutcome ParseArguments(Program program, const QStringList& args);
// The usage error of a --duration outside (0, kMaxDurationS].
QString DurationError(const QString& value);

// --serial, --udp or --tcp (option without its dashes) and its value, as every command reads
// them; a host name stays a name. On a mistake, error says why in one line.
bool ReadLink(const QString& option, const QString& value, LinkTarget& link, QString& error);
// --speed: the index of the speed in 300 to 19200 Bd.
std::optional<int> ReadSpeed(const QString& value, QString& error);

// The offset of the first byte that is not part of valid UTF-8, if any.
using kalvor::InvalidUtf8At;

} // namespace kalvor::cli
