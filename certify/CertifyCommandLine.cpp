// SPDX-License-Identifier: GPL-3.0-or-later

#include "CertifyCommandLine.h"

#include "OutputPaths.h"

#include "Certifier.h"
#include "CertifyLine.h"
#include "DialogTemplate.h"
#include "SerialSettings.h"

#include "CliOptions.h"
#include "HostLookup.h"

#include <QFile>

#include <algorithm>
#include <iostream>

namespace kalvor::certify {

namespace {

// Upper bound on the number of entries in --slow-pauses; a longer list is refused before any of
// its values is read.
constexpr int kMaxSlowPauses = 8;
const QString kProgram = QStringLiteral("kalvor-cli certify");

// Trims the text and reads it as a whole number, keeping it only inside [min, max] inclusive: with
// 48 to 127, " 60 " gives 60 and "200" or "6x" give nullopt. Callers turn nullopt into their own
// range message.
std::optional<int> Number(const QString& text, int min, int max) {
    const auto value = cli::WholeNumber(text.trimmed());
    if (!value || *value < min || *value > max)
        return std::nullopt;
    return int(*value);
}

// The last value given, or the default.
QString ValueOr(const cli::ArgumentLine& line, const char* name, const char* fallback) {
    // When an option is repeated, the last value wins: "--speed 1200 --speed 9600" reads as 9600.
    const QStringList values = cli::ValuesOf(line, name);
    return values.isEmpty() ? QString::fromLatin1(fallback) : values.last();
}

// The one link of a certification (--serial, --udp or --tcp) and how the reports name it.
bool ReadOneLink(const cli::ArgumentLine& line, CertifyCommandLine& cl, QString& error) {
    CertifyOptions& o = cl.options;
    FormValues& form = o.form;
    const auto fail = [&error](const QString& why) {
        error = why;
        return false;
    };
    const auto value = [&line](const char* name, const char* fallback) {
        return ValueOr(line, name, fallback);
    };
    const auto given = [&line](const char* name) {
        return cli::IsGiven(line, name);
    };
    // The caller has already required exactly one of the three link options, so tcp is taken only
    // when --tcp was given.
    const QString linkOption = given("serial") ? QStringLiteral("serial")
                               : given("udp")  ? QStringLiteral("udp")
                                               : QStringLiteral("tcp");
    cli::LinkTarget link;
    // The option's value is parsed according to its kind; on failure ReadLink has already set
    // error.
    if (!cli::ReadLink(linkOption, value(linkOption.toLatin1().constData(), ""), link, error))
        return false;
    form.linkMode = link.mode;
    if (link.mode == LinkMode::Serial) {
        // portIndex is zero-based: COM3 becomes index 2, and ComDevicePath below takes that same
        // index.
        form.serial.portIndex = link.comNumber - 1;
        cl.serialPath = link.devicePath;
        // With a device path, the reports name the path itself; otherwise they name "COMn"
        // followed by the path that COMn maps to.
        const QString device = link.devicePath.isEmpty()
                                   ? QStringLiteral("COM%1 (%2)")
                                         .arg(link.comNumber)
                                         .arg(ComDevicePath(link.comNumber - 1))
                                   : link.devicePath;
        // The speed text is read twice: once here as an index into the speed list, and once below,
        // trimmed, for the link's name.
        const auto speed = cli::ReadSpeed(value("speed", "1200"), error);
        if (!speed)
            return false;
        form.serial.speedIndex = *speed;
        // Parity is on unless --no-parity is given, so --parity alone changes nothing; the name
        // shows 7E1 with parity and 8N1 without.
        form.serial.useParity = !given("no-parity");
        // Example: device /dev/ttyUSB0, --speed 9600 and --no-parity give "/dev/ttyUSB0 at 9600 Bd
        // 8N1".
        o.linkName = QStringLiteral("%1 at %2 Bd %3")
                         .arg(device, value("speed", "1200").trimmed())
                         .arg(form.serial.useParity ? QStringLiteral("7E1") : QStringLiteral("8N1"))
                         .toStdString();
    } else {
        // Serial-only settings on a network link are an error rather than being silently ignored.
        if (given("speed") || given("parity") || given("no-parity"))
            return fail(QStringLiteral("--speed, --parity and --no-parity go with --serial"));
        // localhost is the loopback address without a look-up.
        if (link.host == QLatin1String("localhost"))
            link.host = QStringLiteral("127.0.0.1");
        // The host is stored as text here; for a single link, RunCertifyCommand later replaces it
        // with the looked-up IPv4 address, while linkName keeps the name as given.
        form.ipText = link.host.toStdString();
        form.targetPortText = std::to_string(link.port);
        o.linkName = (link.mode == LinkMode::Udp ? "udp " : "tcp ") + link.host.toStdString() +
                     ":" + std::to_string(link.port);
    }

    return true;
}

} // namespace

QString CertifyUsage() {
    return cli::CommandUsage(cli::Command::Certify);
}

// Help is checked before version, and many signs before a single link; only the single-link path
// looks up the host and redirects COM1.
int RunCertifyCommand(const QStringList& arguments, const std::function<bool()>& stopRequested) {
    QString error;
    // The parser drops the first entry as the program name, so one is put in front of the
    // arguments.
    auto commandLine = ParseCertifyCommandLine(
        QStringList{QStringLiteral("kalvor-cli certify")} + arguments, error);
    if (!commandLine)
        return cli::UsageError(kProgram, error);
    if (commandLine->help) {
        cli::Print(stdout, CertifyUsage());
        return kExitPassed;
    }
    if (commandLine->version) {
        cli::Print(stdout, cli::VersionLine(QStringLiteral("kalvor-cli")) + u'\n');
        return kExitPassed;
    }
    // The many-signs path returns before the host look-up and the KALVOR_COM1 redirection below.
    if (commandLine->signs.Any())
        return RunCertifyLine(*commandLine, stopRequested, std::cout, std::cerr);
    CertifyOptions options = commandLine->options;
    // A host name is looked up once, before the first check, as the other commands do.
    if (options.form.linkMode != LinkMode::Serial) {
        const QString host = QString::fromStdString(options.form.ipText);
        // A host that cannot be resolved within the look-up budget is reported as a usage error,
        // and no check runs.
        const auto ip = cli::LookUpIPv4(host, cli::kHostLookupBudget, error);
        if (!ip)
            return cli::UsageError(kProgram, error);
        options.form.ipText = ip->toStdString();
    }
    // A device path stands in for COM1, the way KALVOR_COM1 points COM1 at a device.
    if (!commandLine->serialPath.isEmpty())
        qputenv("KALVOR_COM1", QFile::encodeName(commandLine->serialPath));
    // The caller's stop request replaces the parsed one; RunCertify adds its own closed-output
    // test on top of it.
    options.stopRequested = stopRequested;
    return RunCertify(options, std::cout, std::cerr);
}

std::optional<CertifyCommandLine> ParseCertifyCommandLine(const QStringList& arguments,
                                                          QString& error) {
    const cli::ArgumentLine line =
        cli::ReadArguments(cli::Program::Cli, cli::Command::Certify, arguments.mid(1));
    if (!line.error.isEmpty()) {
        error = line.error;
        return std::nullopt;
    }
    CertifyCommandLine cl;
    // Help and version return at once and skip every other check on the arguments; when both are
    // given, only help is set.
    if (line.help || line.version) {
        cl.help = line.help;
        cl.version = line.version && !line.help;
        return cl;
    }
    const auto fail = [&error](const QString& why) {
        error = why;
        return std::nullopt;
    };
    const auto value = [&line](const char* name, const char* fallback) {
        return ValueOr(line, name, fallback);
    };
    const auto given = [&line](const char* name) {
        return cli::IsGiven(line, name);
    };

    // Every given option is offered to the sign selection; a non-empty string returned means it
    // was refused, and that string is the reason.
    for (const cli::GivenOption& option : line.options)
        if (const auto taken =
                cli::ApplySignOption(cl.signs, QLatin1String(option.spec->name), option.value);
            taken && !taken->isEmpty())
            return fail(*taken);
    // Each link option counts at most once, so links ranges from 0 to 3.
    const int links = int(given("serial")) + int(given("udp")) + int(given("tcp"));
    // Signs and a link exclude each other; --report is for one sign and --html for many, and
    // --jobs and --html require signs.
    if (cl.signs.Any()) {
        if (links > 0)
            return fail(QStringLiteral("give either a link (--serial, --udp, --tcp) or signs "
                                       "(--sign, --group, --all-signs, --targets), not both"));
        if (given("report"))
            return fail(QStringLiteral("--report writes the page of one sign: give --html for "
                                       "the page of many signs"));
    } else if (cl.signs.jobs || !cl.signs.htmlPath.isEmpty()) {
        return fail(QStringLiteral("--jobs and --html are for many signs: give --sign, --group, "
                                   "--all-signs or --targets"));
    }
    // Without signs, exactly one link is required, and the message says whether none or too many
    // were given.
    if (!cl.signs.Any() && links != 1)
        return fail(links == 0 ? QStringLiteral("certify needs a link: give --serial COMn|PATH, "
                                                "--udp HOST:PORT or --tcp HOST:PORT")
                               : QStringLiteral("give only one of --serial, --udp and --tcp"));
    if (given("parity") && given("no-parity"))
        return fail(QStringLiteral("--parity and --no-parity exclude each other"));

    CertifyOptions& o = cl.options;
    FormValues& form = o.form;
    if (cl.signs.Any()) {
        // Each sign names its own link; the serial settings given are those of the signs that
        // name none.
        const auto speed = cli::ReadSpeed(value("speed", "1200"), error);
        if (!speed)
            return std::nullopt;
        form.serial.speedIndex = *speed;
        form.serial.useParity = !given("no-parity");
    } else if (!ReadOneLink(line, cl, error)) {
        return std::nullopt;
    }

    // The address defaults to 48; the error message quotes the text exactly as given, before
    // trimming.
    const auto address = Number(value("address", "48"), cli::kFirstAddress, cli::kLastAddress);
    if (!address)
        return fail(cli::OutsideError(QStringLiteral("address"), value("address", "48"),
                                      cli::kFirstAddress, cli::kLastAddress));
    form.address = *address;
    o.onlyOwnAddress = given("only-own-address");
    o.json = given("json");
    // Giving --junit with an empty value is an error; leaving it out keeps the path empty, so no
    // JUnit file is written.
    if (given("junit")) {
        o.junitPath = value("junit", "").toStdString();
        if (o.junitPath.empty())
            return fail(QStringLiteral("--junit needs the name of the file to write"));
    }
    // The label splits at the first '=': "fw=1.2=b" gives key "fw" and value "1.2=b"; "=x" and "x"
    // are refused. Repeated keys are all kept, in order.
    for (const QString& text : cli::ValuesOf(line, "label")) {
        const qsizetype eq = text.indexOf(u'=');
        if (eq <= 0)
            return fail(QStringLiteral("--label must be KEY=VALUE, not '%1'").arg(text));
        o.labels.emplace_back(text.left(eq).toStdString(), text.mid(eq + 1).toStdString());
    }
    if (given("report")) {
        o.reportPath = value("report", "").toStdString();
        if (o.reportPath.empty())
            return fail(QStringLiteral("--report needs the name of the file to write"));
    }

    // Each number with its range, in the words of every command.
    const auto milliseconds = [&](const char* name, const char* fallback, int min, int max,
                                  Milliseconds& into) {
        // The shared reader for millisecond options: it reads the last value or the fallback,
        // checks the range, and writes into only on success; on failure it sets error.
        const QString text = value(name, fallback);
        const auto ms = Number(text, min, max);
        if (!ms) {
            error = cli::OutsideError(QLatin1String(name), text, min, max);
            return false;
        }
        into = Milliseconds(*ms);
        return true;
    };
    // Given, it is every check's wait; not given, each link keeps its own.
    if (given("answer-wait")) {
        Milliseconds wait{};
        if (!milliseconds("answer-wait", "1000", int(kMinAnswerWait.count()),
                          int(kMaxAnswerWait.count()), wait))
            return std::nullopt;
        o.answerWait = wait;
    }
    // These two are always written; their fallbacks "500" and "50" equal the struct defaults. The
    // answer limit must be at least 1 ms, while the tolerance may be 0.
    if (!milliseconds("answer-limit", "500", 1, int(kMaxAnswerWait.count()), o.answerLimit) ||
        !milliseconds("slow-tolerance", "50", 0, int(kMaxSlowPause.count()), o.slowTolerance))
        return std::nullopt;

    // The defaults are cleared and rebuilt from the list; the fallback "5,50,500" reproduces
    // kDefaultSlowPauses.
    o.slowPauses.clear();
    const QString pauseList = value("slow-pauses", "5,50,500");
    // Empty parts are skipped: "5,,50" gives two pauses, and "," gives none, which leaves
    // slowPauses empty. The count is checked before any value is read.
    const QStringList pauses = pauseList.split(u',', Qt::SkipEmptyParts);
    if (pauses.size() > kMaxSlowPauses)
        return fail(QStringLiteral("--slow-pauses %1: at most %2 pauses")
                        .arg(pauseList)
                        .arg(kMaxSlowPauses));
    for (const QString& item : pauses) {
        // Each pause may be 0 to 10000 ms, and Number trims, so "5, 50" is accepted.
        const auto pause = Number(item, 0, int(kMaxSlowPause.count()));
        if (!pause)
            return fail(cli::OutsideError(QStringLiteral("slow-pauses"), item, 0,
                                          int(kMaxSlowPause.count())));
        o.slowPauses.push_back(Milliseconds(*pause));
    }

    // Each of --check and --skip may be repeated and may hold comma lists; an unknown name fails
    // with the full list of check names. Duplicates are kept, and a name may appear in both lists.
    const std::vector<std::string> known = CheckIds();
    const auto names = [&](const char* option, std::vector<std::string>& into) {
        for (const QString& text : cli::ValuesOf(line, option))
            for (const QString& name : text.split(u',', Qt::SkipEmptyParts)) {
                const std::string id = name.trimmed().toStdString();
                if (std::find(known.begin(), known.end(), id) == known.end()) {
                    QStringList all;
                    for (const std::string& k : known)
                        all << QString::fromStdString(k);
                    error = QStringLiteral("--%1 %2: no such check (the checks are %3)")
                                .arg(QLatin1String(option), name.trimmed(),
                                     all.join(QStringLiteral(", ")));
                    return false;
                }
                into.push_back(id);
            }
        return true;
    };
    if (!names("check", o.onlyChecks) || !names("skip", o.skipChecks))
        return std::nullopt;
    // Two reports on one file would leave only the last; a report over the targets destroys
    // them.
    if (const QString why =
            cli::SameFileError({{QStringLiteral("--junit"), QString::fromStdString(o.junitPath)},
                                {QStringLiteral("--report"), QString::fromStdString(o.reportPath)},
                                {QStringLiteral("--html"), cl.signs.htmlPath},
                                {QStringLiteral("--targets"), cl.signs.targetsFile, false}});
        !why.isEmpty())
        return fail(why);
    return cl;
}

} // namespace kalvor::certify
