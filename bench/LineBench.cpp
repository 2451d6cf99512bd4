// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineBench.h"

#include "BenchUtil.h"
#include "SimProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kalvor::bench {

namespace {

// A run of kalvor-cli gets this long, and as long again for each of its signs, before it is
// stopped (SIGTERM, then SIGKILL).
constexpr int kRunLimitMs = 60'000;
constexpr int kRunLimitPerSignMs = 20'000;
constexpr int kTermGraceMs = 5000;
constexpr int kFirstBusAddress = 48;
constexpr int kBusSpeed = 19200;

QString CliProgram() {
    const QString fromEnvironment = qEnvironmentVariable("KALVOR_BENCH_CLI");
    return fromEnvironment.isEmpty() ? QStringLiteral(KALVOR_BENCH_CLI) : fromEnvironment;
}

// The command every row runs, on the signs of a targets file: the one place that says what
// is run and how. The battery is shortened the same way for every size: the slow writers'
// pauses cut to 5 ms; the addresses check left out (on a bus it would wait out every address
// no sign has; on separate links it adds only waits); the top rate left out (its frames are
// not listed as exchanges, so they could not be counted). The start-up run is the same
// command cut to its first frame: what the process costs before its frames.
QStringList CommandLine(const LineBenchOptions& options, const QString& targetsFile,
                        bool startUp = false) {
    if (options.command == QLatin1String("loop"))
        return {"loop",      "--targets",
                targetsFile, "--json",
                "--delay",   "0",
                "--count",   startUp ? QStringLiteral("1") : QString::number(options.loopFrames)};
    QStringList args{"certify",       "--targets", targetsFile, "--json",
                     "--slow-pauses", "5",         "--skip",    "addresses,top-rate"};
    if (startUp)
        args << "--check"
             << "default-frame";
    return args;
}

struct Measured {
    double wallS = 0;
    double userS = 0;
    double sysS = 0;
    long maxRssKiB = 0;
    int exitStatus = -1;
    bool timedOut = false;
};

double TimevalS(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Runs the program with its stdout and stderr into files and waits for it; the kernel's
// account of the child (wait4) gives its CPU time and its peak resident size. The clock runs
// from just before the process is made to its end.
Measured RunAccounted(const QString& program, const QStringList& args, const QString& outPath,
                      const QString& errPath, int limitMs) {
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray out = QFile::encodeName(outPath);
    const QByteArray err = QFile::encodeName(errPath);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Measured m;
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program.toStdString());

    // The end of the child is awaited on a descriptor of its own, within the limit.
    const int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
    const auto waitEnd = [&](int ms) {
        if (pidFd < 0)
            return true; // wait4 below blocks
        pollfd p{pidFd, POLLIN, 0};
        int r = 0;
        do
            r = ::poll(&p, 1, ms);
        while (r < 0 && errno == EINTR);
        return r == 1;
    };
    if (!waitEnd(limitMs)) {
        m.timedOut = true;
        ::kill(pid, SIGTERM);
        if (!waitEnd(kTermGraceMs))
            ::kill(pid, SIGKILL);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    m.wallS = Seconds(Clock::now() - start);
    if (pidFd >= 0)
        ::close(pidFd);
    m.userS = TimevalS(usage.ru_utime);
    m.sysS = TimevalS(usage.ru_stime);
    m.maxRssKiB = usage.ru_maxrss;
    m.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m;
}

// What the JSON Lines of a run say: the frames sent (the exchanges of every check), the signs
// that ended with a summary and their verdicts.
struct Output {
    long long frames = 0;
    long long summaryFrames = 0; // the loop's own counts, in each sign's summary
    long long summaryAcknowledged = 0;
    long long acknowledged = 0;
    int signs = 0;
    int passed = 0;
    int checks = 0;
    bool lineEnd = false;
};

Output ReadOutput(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no output from kalvor-cli");
    Output o;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject json = QJsonDocument::fromJson(line).object();
        const QString event = json.value("event").toString();
        if (event == QLatin1String("check")) {
            ++o.checks;
            for (const auto& e : json.value("exchanges").toArray()) {
                ++o.frames;
                if (e.toObject().value("acknowledged").toBool())
                    ++o.acknowledged;
            }
        } else if (event == QLatin1String("summary")) {
            ++o.signs;
            o.summaryFrames += json.value("frames").toInteger();
            o.summaryAcknowledged += json.value("acknowledged").toInteger();
            if (json.value("failed").toInt(1) == 0 && !json.contains("link_error"))
                ++o.passed;
        } else if (event == QLatin1String("line")) {
            o.lineEnd = true;
        }
    }
    if (o.checks == 0) {
        o.frames = o.summaryFrames;
        o.acknowledged = o.summaryAcknowledged;
    }
    return o;
}

// A sign of a targets file.
struct Target {
    QString name;
    QString link;
    int address = kFirstBusAddress;
    int speed = 0; // 0: none given
};

QString WriteTargets(const QTemporaryDir& dir, const QString& name,
                     const std::vector<Target>& targets) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    QTextStream s(&file);
    s << "name,link,address,speed\n";
    for (const Target& t : targets)
        s << t.name << ',' << t.link << ',' << t.address << ','
          << (t.speed > 0 ? QString::number(t.speed) : QString()) << '\n';
    return path;
}

// One run of the command on the targets, and its figures.
QJsonObject RunOnTargets(const LineBenchOptions& options, const QTemporaryDir& dir,
                         const QString& what, const std::vector<Target>& targets,
                         bool startUp = false) {
    static int serial = 0;
    const QString stem = QStringLiteral("run%1").arg(++serial);
    const QString file = WriteTargets(dir, stem + ".csv", targets);
    const QStringList args = CommandLine(options, file, startUp);
    Progress("kalvor-cli %s: %s", qPrintable(args.first()), qPrintable(what));
    const Measured m =
        RunAccounted(CliProgram(), args, dir.filePath(stem + ".jsonl"), dir.filePath(stem + ".err"),
                     kRunLimitMs + kRunLimitPerSignMs * int(targets.size()));
    const Output o = ReadOutput(dir.filePath(stem + ".jsonl"));
    const double cpuS = m.userS + m.sysS;
    QJsonObject row{{"signs", int(targets.size())},
                    {"wall_s", m.wallS},
                    {"user_s", m.userS},
                    {"sys_s", m.sysS},
                    {"cpu_s", cpuS},
                    {"cpu_us_per_frame", o.frames > 0 ? cpuS * 1e6 / double(o.frames) : 0.0},
                    {"max_rss_kib", double(m.maxRssKiB)},
                    {"frames", double(o.frames)},
                    {"acknowledged", double(o.acknowledged)},
                    {"checks", o.checks},
                    {"summaries", o.signs},
                    {"passed", o.passed},
                    {"line_end", o.lineEnd},
                    {"exit_status", m.exitStatus},
                    {"timed_out", m.timedOut}};
    if (m.timedOut || o.signs != int(targets.size()) || o.frames == 0) {
        QFile err(dir.filePath(stem + ".err"));
        err.open(QIODevice::ReadOnly);
        const QString tail = QString::fromUtf8(err.readAll().right(400)).trimmed();
        row.insert(
            "problem",
            QStringLiteral("%1 of %2 signs ended with a summary, %3 frames%4; "
                           "stderr: %5")
                .arg(o.signs)
                .arg(targets.size())
                .arg(o.frames)
                .arg(m.timedOut ? QStringLiteral(", stopped at the limit") : QString(), tail));
        Progress("  %s", qPrintable(row.value("problem").toString()));
    }
    return row;
}

double Median(std::vector<double> v) {
    return Percentile(std::move(v), 50);
}

// CPU time per frame beyond the start-up's: the process's CPU time less that of the start-up
// run, over its frames less the start-up's one.
void AddBeyondStartUp(QJsonObject& row, const QJsonObject& startUp) {
    const double frames = row.value("frames").toDouble() - startUp.value("frames").toDouble();
    const double cpuS = row.value("cpu_s").toDouble() - startUp.value("cpu_s").toDouble();
    row.insert("cpu_beyond_us_per_frame", frames > 0 ? cpuS * 1e6 / frames : 0.0);
}

// The runs of one size folded into one row: medians of wall time and CPU per frame (the
// machine's pauses fall on some runs, not all), the largest peak RSS.
QJsonObject Fold(const QJsonArray& runs) {
    std::vector<double> wall, cpuTime, cpu, beyond;
    double rss = 0;
    double frames = 0;
    QStringList problems;
    for (const auto& v : runs) {
        const QJsonObject r = v.toObject();
        wall.push_back(r.value("wall_s").toDouble());
        cpuTime.push_back(r.value("cpu_s").toDouble());
        cpu.push_back(r.value("cpu_us_per_frame").toDouble());
        beyond.push_back(r.value("cpu_beyond_us_per_frame").toDouble());
        rss = std::max(rss, r.value("max_rss_kib").toDouble());
        frames = std::max(frames, r.value("frames").toDouble());
        if (r.contains("problem"))
            problems << r.value("problem").toString();
    }
    const QJsonObject first = runs.isEmpty() ? QJsonObject() : runs.first().toObject();
    QJsonObject row{{"signs", first.value("signs")},
                    {"wall_s", Median(wall)},
                    {"cpu_s", Median(cpuTime)},
                    {"cpu_us_per_frame", Median(cpu)},
                    {"cpu_beyond_us_per_frame", Median(beyond)},
                    {"max_rss_kib", rss},
                    {"frames", frames},
                    {"passed", first.value("passed")},
                    {"runs", runs}};
    if (!problems.isEmpty())
        row.insert("problem", problems.join(QStringLiteral("; ")));
    return row;
}

std::vector<Target> UdpTargets(const std::vector<std::unique_ptr<CSimProcess>>& sims, int count,
                               int times) {
    std::vector<Target> targets;
    for (int t = 0; t < times; ++t)
        for (int i = 0; i < count; ++i)
            targets.push_back({QStringLiteral("udp%1%2")
                                   .arg(i + 1, 2, 10, QLatin1Char('0'))
                                   .arg(t == 0 ? QString() : QStringLiteral("-again")),
                               QStringLiteral("udp:127.0.0.1:%1").arg(sims[i]->UdpPort())});
    return targets;
}

} // namespace

QJsonObject RunLineCliSuite(const LineBenchOptions& options) {
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary directory");
    const int most = std::max(options.flatSigns,
                              *std::max_element(options.udpSigns.begin(), options.udpSigns.end()));
    // Every simulator starts before anything is timed.
    Progress("starting %d simulators", most);
    std::vector<std::unique_ptr<CSimProcess>> sims;
    for (int i = 0; i < most; ++i) {
        sims.push_back(std::make_unique<CSimProcess>());
        if (!sims.back()->Start())
            throw std::runtime_error(sims.back()->Error().toStdString());
    }

    // UDP: the start-up run and the sizes in turns, so that each meets the same moods of a
    // shared machine; each round's figures beyond the start-up are its own round's.
    std::vector<QJsonArray> runs(options.udpSigns.size());
    QJsonArray startUps;
    for (int round = 0; round < options.rounds; ++round) {
        const QJsonObject startUp =
            RunOnTargets(options, dir, QStringLiteral("start-up, round %1").arg(round + 1),
                         UdpTargets(sims, 1, 1), true);
        startUps.append(startUp);
        for (std::size_t s = 0; s < options.udpSigns.size(); ++s) {
            const int n = options.udpSigns[s];
            QJsonObject row = RunOnTargets(
                options, dir, QStringLiteral("%1 UDP signs, round %2").arg(n).arg(round + 1),
                UdpTargets(sims, n, 1));
            AddBeyondStartUp(row, startUp);
            runs[s].append(row);
        }
    }
    QJsonArray udp;
    for (const QJsonArray& r : runs)
        udp.append(Fold(r));

    // Memory: the same signs certified once, then each twice in turn on its line (twice the
    // frames, the same lines at once).
    const QJsonObject once =
        RunOnTargets(options, dir, QStringLiteral("%1 UDP signs once").arg(options.flatSigns),
                     UdpTargets(sims, options.flatSigns, 1));
    const QJsonObject twice =
        RunOnTargets(options, dir, QStringLiteral("%1 UDP signs twice each").arg(options.flatSigns),
                     UdpTargets(sims, options.flatSigns, 2));
    for (auto& sim : sims)
        sim->Stop();
    sims.clear();

    // One bus on a pseudo-terminal: one address alone, then every address, in turn.
    QStringList addresses;
    for (int i = 0; i < options.busAddresses; ++i)
        addresses << QString::number(kFirstBusAddress + i);
    CSimProcess bus;
    if (!bus.Start({"--bus", addresses.join(u',')}))
        throw std::runtime_error(bus.Error().toStdString());
    std::vector<Target> busTargets;
    for (int i = 0; i < options.busAddresses; ++i)
        busTargets.push_back({QStringLiteral("bus%1").arg(kFirstBusAddress + i),
                              QStringLiteral("serial:") + bus.PtyPath(), kFirstBusAddress + i,
                              kBusSpeed});
    // The address alone runs in rounds, as the UDP sizes do; every address (a run many times
    // as long) once, its figures beyond the median start-up.
    QJsonArray busStartUps;
    QJsonArray busOnes;
    for (int round = 0; round < options.rounds; ++round) {
        const QJsonObject startUp = RunOnTargets(
            options, dir, QStringLiteral("start-up on the pty, round %1").arg(round + 1),
            {busTargets.front()}, true);
        busStartUps.append(startUp);
        QJsonObject one = RunOnTargets(
            options, dir, QStringLiteral("address 48 alone on the pty, round %1").arg(round + 1),
            {busTargets.front()});
        AddBeyondStartUp(one, startUp);
        busOnes.append(one);
    }
    const QJsonObject busStartUp = Fold(busStartUps);
    QJsonObject busAll = RunOnTargets(
        options, dir, QStringLiteral("%1 addresses in turn on the pty").arg(options.busAddresses),
        busTargets);
    AddBeyondStartUp(busAll, busStartUp);
    bus.Stop();

    const auto commandText = [&options](bool startUp) {
        return (QStringList{"kalvor-cli"} + CommandLine(options, "FILE", startUp)).join(u' ');
    };
    return QJsonObject{
        {"command", commandText(false)},
        {"start_up_command", commandText(true)},
        {"rounds", options.rounds},
        {"start_up", Fold(startUps)},
        {"udp", udp},
        {"flat", QJsonObject{{"once", once}, {"twice", twice}}},
        {"bus", QJsonObject{{"start_up", busStartUp}, {"one", Fold(busOnes)}, {"all", busAll}}}};
}

QStringList LineBenchArgs(const LineBenchOptions& o) {
    QStringList sizes;
    for (const int n : o.udpSigns)
        sizes << QString::number(n);
    return {"--line-command",      o.command,
            "--line-frames",       QString::number(o.loopFrames),
            "--line-signs",        sizes.join(u','),
            "--line-bus",          QString::number(o.busAddresses),
            "--line-rounds",       QString::number(o.rounds),
            "--line-flat-signs",   QString::number(o.flatSigns),
            "--line-window-signs", QString::number(o.windowSigns),
            "--line-seconds",      QString::number(o.windowSeconds)};
}

bool ApplyLineOption(LineBenchOptions& o, const QString& name, const QString& value, bool& known) {
    known = true;
    bool ok = true;
    if (name == QLatin1String("--line-command")) {
        o.command = value;
        ok = value == QLatin1String("certify") || value == QLatin1String("loop");
    } else if (name == QLatin1String("--line-frames")) {
        o.loopFrames = value.toInt(&ok);
        ok = ok && o.loopFrames >= 1;
    } else if (name == QLatin1String("--line-signs")) {
        o.udpSigns.clear();
        for (const QString& item : value.split(u','))
            o.udpSigns.push_back(ok ? item.toInt(&ok) : 0);
        ok = ok && !o.udpSigns.empty() &&
             std::all_of(o.udpSigns.begin(), o.udpSigns.end(),
                         [](int n) { return n >= 1 && n <= 200; });
    } else if (name == QLatin1String("--line-bus")) {
        o.busAddresses = value.toInt(&ok);
        ok = ok && o.busAddresses >= 1 && o.busAddresses <= 80;
    } else if (name == QLatin1String("--line-rounds")) {
        o.rounds = value.toInt(&ok);
        ok = ok && o.rounds >= 1;
    } else if (name == QLatin1String("--line-flat-signs")) {
        o.flatSigns = value.toInt(&ok);
        ok = ok && o.flatSigns >= 1 && o.flatSigns <= 200;
    } else if (name == QLatin1String("--line-window-signs")) {
        o.windowSigns = value.toInt(&ok);
        ok = ok && o.windowSigns >= 1 && o.windowSigns <= 200;
    } else if (name == QLatin1String("--line-seconds")) {
        o.windowSeconds = value.toDouble(&ok);
        ok = ok && o.windowSeconds > 0;
    } else {
        known = false;
        return false;
    }
    return ok;
}

} // namespace kalvor::bench
