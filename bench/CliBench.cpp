// SPDX-License-Identifier: GPL-3.0-or-later

#include "CliBench.h"

#include "BenchUtil.h"
#include "CliStart.h"
#include "SimProcess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kalvor::bench {

namespace {

// CliGoals compares kalvor-cli's rate over its idle-timer rate against this; 99.6 against 100 per
// second gives 0.996, which passes.
constexpr double kMinPaceRatio = 0.995; // kalvor-cli --delay 10 against the idle timer
// Compared with kalvor-cli's frames per second over the raw loop's in the rate rows.
constexpr double kMinRateRatio = 0.6;   // kalvor-cli --delay 0 against the raw exchange
// kalvor-cli --delay 0 over UDP: CPU per frame against the raw exchange's.
constexpr double kMaxCpuRatio = 2;
// kalvor-cli --delay 10: its interval p99 against the idle timer's.
constexpr double kMaxIntervalRatio = 1.2;
// kalvor-cli send --udp, one frame in a fresh process: wall time (median) and peak memory.
constexpr double kMaxStartMs = 8;
// Checked against the largest peak RSS of the start-up runs, not their median.
constexpr double kMaxStartMiB = 12;
// How many fresh processes RunCliStart runs for the start-up figures.
constexpr int kStartRuns = 10;
// Also sizes RunIdleTimer's tick vector: 10 s over 10 ms is 1000 ticks, plus 16 spare.
constexpr std::chrono::milliseconds kIdlePeriod{10};
// The rate rows alternate the raw loop and kalvor-cli this many times, so that both see the
// same moods of a shared machine.
constexpr int kRateRounds = 5;
// An exchange whose answer is not readable within this time counts as failed.
constexpr int kRawAnswerWaitMs = 1000;
// A run gets this long beyond its length before it is given up.
constexpr std::chrono::seconds kProcessSlack{30};

// The first byte is a literal of its own because a hex escape takes every hex digit that follows
// it. "\x0200" would be read as one escape. The array holds 11 bytes with the terminating null,
// which is why RawExchange sends an explicit 10.
const char kFrame[] = "\x02"
                      "00TEST\r\x03\x1a"; // the form's defaults, 10 bytes

// Fixed-point text with exactly this many decimals, as the tables show them.
QString Fixed(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

// An empty KALVOR_BENCH_CLI counts as unset, and the path built in at compile time is used.
QString CliProgram() {
    const QString fromEnvironment = qEnvironmentVariable("KALVOR_BENCH_CLI");
    return fromEnvironment.isEmpty() ? QStringLiteral(KALVOR_BENCH_CLI) : fromEnvironment;
}

// Any link name other than udp or tcp falls through to the simulator's pseudo-terminal at 19200
// Bd.
QStringList LinkArgs(const CSimProcess& sim, const QString& link) {
    if (link == QLatin1String("udp"))
        return {"--udp", QStringLiteral("127.0.0.1:%1").arg(sim.UdpPort())};
    if (link == QLatin1String("tcp"))
        return {"--tcp", QStringLiteral("127.0.0.1:%1").arg(sim.TcpPort())};
    return {"--serial", sim.PtyPath(), "--speed", "19200"};
}

// kalvor-cli loop for the length, its JSON Lines into a file; the summary object it ends with.
QJsonObject RunCliLoop(const CSimProcess& sim, const QString& link, int delayMs,
                       std::chrono::milliseconds length) {
    Progress("kalvor-cli loop --delay %d over %s, %.1f s", delayMs, qPrintable(link),
             double(length.count()) / 1000.0);
    // The temporary directory and the output files in it are removed when it leaves scope.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary directory");
    const QString outPath = dir.filePath(QStringLiteral("cli.jsonl"));
    // For example, a 10 s run may take up to 40 s before SpawnTimed gives it up.
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(length + kProcessSlack);
    // Spawned and reaped here, so that its CPU time is its own.
    const SpawnedRun cli =
        SpawnTimed(CliProgram(),
                   QStringList{"loop"} + LinkArgs(sim, link) +
                       QStringList{"--delay", QString::number(delayMs), "--duration",
                                   QString::number(double(length.count()) / 1000.0), "--json"},
                   outPath, dir.filePath(QStringLiteral("cli.err")), limit);
    // A process that ran past the limit gives no summary worth reading, so the whole suite stops
    // here.
    if (!cli.finished)
        throw std::runtime_error("kalvor-cli did not run to its end");
    QFile out(outPath);
    if (!out.open(QIODevice::ReadOnly))
        throw std::runtime_error("no output from kalvor-cli");
    // The summary is the last line; read only the tail of a file that may be large. A paced
    // run is short: its frames' time stamps (to the millisecond) give the intervals.
    std::vector<double> intervals;
    // Only paced runs collect intervals. With delay 0 the spread stays empty, with count 0 and
    // every figure 0.
    if (delayMs > 0) {
        qint64 previous = -1;
        // A line that is not a JSON object parses to an empty object, so blank lines and the
        // summary are skipped by the event check.
        for (const QByteArray& line : out.readAll().split('\n')) {
            const QJsonObject frame = QJsonDocument::fromJson(line).object();
            if (frame.value("event").toString() != QLatin1String("frame"))
                continue;
            // The ISO time with milliseconds becomes milliseconds since the epoch; 12:00:00.010
            // after 12:00:00.000 gives an interval of 10.
            const qint64 at =
                QDateTime::fromString(frame.value("time").toString(), Qt::ISODateWithMs)
                    .toMSecsSinceEpoch();
            // The first frame only sets the previous stamp, so n frames give n − 1 intervals.
            if (previous >= 0)
                intervals.push_back(double(at - previous));
            previous = at;
        }
    }
    // After the full read above, the position is at the end, so this seek is needed in both cases.
    // A file under 4096 bytes is read from its start, and the summary line must fit within the
    // last 4096 bytes.
    out.seek(std::max<qint64>(0, out.size() - 4096));
    // trimmed drops the trailing newline, so last() is the summary line rather than an empty one.
    const QList<QByteArray> lines = out.readAll().trimmed().split('\n');
    const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object();
    // The exit status goes into the message, since a missing summary usually means kalvor-cli
    // stopped early.
    if (summary.value("event").toString() != QLatin1String("summary"))
        throw std::runtime_error("kalvor-cli printed no summary (exit " +
                                 std::to_string(cli.exitStatus) + ")");
    // The summary's "rate" is renamed per_second. The CPU time comes from the spawned run, not
    // from kalvor-cli's own report.
    return QJsonObject{{"frames", summary.value("frames")},
                       {"acknowledged", summary.value("acknowledged")},
                       {"per_second", summary.value("rate")},
                       {"exit_status", cli.exitStatus},
                       {"cpu_us", cli.cpuUs},
                       {"answer_us", summary.value("answer_us")},
                       {"interval_ms", ToJson(SpreadOf(intervals))}};
}

// The idle timer in a process of its own, started now and read back once it has run.
void StartIdleChild(QProcess& child, const QString& benchProgram, std::chrono::seconds length) {
    // The child's stderr goes straight to this process's stderr, and its stdout is kept for
    // FinishIdleChild to read.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(benchProgram,
                {"--child", "idle-timer", "--pace-seconds", QString::number(length.count())});
    // Gives the child 5 s to start; the run's length counts only from here.
    if (!child.waitForStarted(5000))
        throw std::runtime_error("the idle timer did not start");
}

// Must follow StartIdleChild on the same QProcess. It waits the run's length plus the slack, then
// parses the last stdout line. If that line is not JSON, it returns an empty object, so its rates
// read as 0.
QJsonObject FinishIdleChild(QProcess& child, std::chrono::seconds length) {
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(length + kProcessSlack);
    if (!child.waitForFinished(int(limit.count())))
        throw std::runtime_error("the idle timer did not end");
    const QByteArray out = child.readAllStandardOutput().trimmed();
    return QJsonDocument::fromJson(out.split('\n').last()).object();
}

// Exchanges back to back for the length over plain sockets, each on a socket of its own:
// connect, the 10-byte frame, the 1-byte answer, close. Frames per second from the first
// answer to the last.
QJsonObject RawExchange(quint16 port, bool stream, std::chrono::milliseconds length) {
    Progress("raw exchange loop over %s, %.1f s", stream ? "tcp" : "udp",
             double(length.count()) / 1000.0);
    // Loopback address and port, both in network byte order.
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int answered = 0;
    int failed = 0;
    Clock::time_point first{};
    Clock::time_point last{};
    // Thread CPU time, so the figure holds only this loop's own work and not the simulator's or
    // other processes'.
    const double cpuStart = ThreadCpuUs();
    const Clock::time_point end = Clock::now() + length;
    while (Clock::now() < end) {
        // A new socket for each exchange; SOCK_CLOEXEC keeps it out of any process spawned
        // meanwhile.
        const int fd = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw std::runtime_error("no socket");
        // For UDP, connect only fixes the peer. The && means send runs only after a successful
        // connect.
        bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
                  ::send(fd, kFrame, 10, MSG_NOSIGNAL) == 10;
        if (ok) {
            pollfd p{fd, POLLIN, 0};
            char answer[16];
            // Succeeds only when data arrives within the wait, at least one byte is read, and the
            // first byte is 0x06.
            ok = ::poll(&p, 1, kRawAnswerWaitMs) == 1 &&
                 ::recv(fd, answer, sizeof answer, 0) >= 1 && answer[0] == '\x06';
        }
        ::close(fd);
        // Failed attempts are counted but move neither the first nor the last stamp, so they do
        // not stretch the span.
        if (!ok) {
            ++failed;
            continue;
        }
        last = Clock::now();
        // The first answer only starts the clock; the rate counts the intervals after it.
        if (answered++ == 0)
            first = last;
    }
    const double cpu = ThreadCpuUs() - cpuStart;
    // With fewer than two answers, first equals last (or both stay at zero), so the span is 0.
    const double span = Seconds(last - first);
    // 1001 answers over 2.0 s give 1000 intervals, so 500 per second.
    return QJsonObject{{"frames", answered},
                       {"failed", failed},
                       {"cpu_us", cpu},
                       {"span_s", span},
                       {"per_second", answered > 1 && span > 0 ? (answered - 1) / span : 0.0}};
}

// Returns the first row whose "link" matches, or an empty object. For an empty object every figure
// reads 0, so the goals built from it fail.
QJsonObject FindLink(const QJsonArray& rows, const QString& link) {
    for (const auto& v : rows)
        if (v.toObject().value("link").toString() == link)
            return v.toObject();
    return {};
}

} // namespace

// Records a steady-clock stamp on every tick of a precise timer, run in its own event loop for the
// length. The vector is reserved up front so that a push never allocates between ticks.
QJsonObject RunIdleTimer(std::chrono::seconds length) {
    std::vector<Clock::time_point> ticks;
    ticks.reserve(std::size_t(length / kIdlePeriod) + 16);
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    // The loop is the context object, so the connection ends with the loop, and the lambda's
    // reference to ticks does not outlive it.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&ticks] { ticks.push_back(Clock::now()); });
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    // With the start stamp included, n ticks give n + 1 entries and n intervals.
    ticks.push_back(Clock::now()); // the start stands for the run's first step
    timer.start(kIdlePeriod);
    // The single-shot end timer quits the loop; the tick timer's last tick may fall just before
    // it.
    end.start(length);
    loop.exec();
    std::vector<double> intervals;
    for (std::size_t i = 1; i < ticks.size(); ++i)
        intervals.push_back(Ms(ticks[i] - ticks[i - 1]));
    // 1001 entries over 10.0 s give 1000 intervals, so 100 per second.
    const double span = Seconds(ticks.back() - ticks.front());
    return QJsonObject{{"ticks", int(ticks.size())},
                       {"per_second", span > 0 ? double(ticks.size() - 1) / span : 0.0},
                       {"interval_ms", ToJson(SpreadOf(intervals))}};
}

// Starts the simulator, then runs in order: the start-up figures, a pace row for each link, the
// rate rows, and finally stops the simulator and gathers its summary. Any step that fails throws,
// so no partial object is returned.
QJsonObject RunCliSuite(std::chrono::seconds length, const QString& benchProgram) {
    CSimProcess sim;
    if (!sim.Start())
        throw std::runtime_error(sim.Error().toStdString());

    // Start-up is measured first, before the long loops have warmed or loaded the machine.
    const QJsonObject start = RunCliStart(CliProgram(), sim.UdpPort(), kStartRuns);

    // Pace: kalvor-cli and the idle timer run at the same time, so that both meet the same
    // stalls of a busy machine (the idle timer costs next to nothing).
    QJsonArray pace;
    // Each row starts the idle child before the kalvor-cli loop and collects it afterwards, so the
    // two overlap for the whole run.
    for (const QString& link :
         {QStringLiteral("udp"), QStringLiteral("tcp"), QStringLiteral("pty")}) {
        Progress("idle 10 ms timer beside kalvor-cli");
        QProcess idleChild;
        StartIdleChild(idleChild, benchProgram, length);
        const QJsonObject cli = RunCliLoop(sim, link, 10, length);
        const QJsonObject idle = FinishIdleChild(idleChild, length);
        const double idleRate = idle.value("per_second").toDouble();
        const double cliRate = cli.value("per_second").toDouble();
        // The ratio is 0 when the idle timer reported no rate, which fails its goal.
        pace.append(QJsonObject{{"link", link},
                                {"idle_per_second", idleRate},
                                {"idle_interval_ms", idle.value("interval_ms")},
                                {"cli", cli},
                                {"ratio", idleRate > 0 ? cliRate / idleRate : 0.0}});
    }

    // Rate: the raw loop and kalvor-cli in turns; each rate is its frames over its time.
    QJsonArray rate;
    // The length is split over the rounds; 10 s gives 2000 ms for the raw loop and 2000 ms for
    // kalvor-cli in each round.
    const auto round = std::chrono::duration_cast<std::chrono::milliseconds>(length) / kRateRounds;
    for (const QString& link : {QStringLiteral("udp"), QStringLiteral("tcp")}) {
        // The pseudo-terminal is left out of the rate rows; only the two socket links are
        // compared.
        const bool stream = link == QLatin1String("tcp");
        double rawIntervals = 0;
        double rawSeconds = 0;
        double cliIntervals = 0;
        double cliSeconds = 0;
        long long cliFrames = 0;
        long long cliAcknowledged = 0;
        double rawCpuUs = 0;
        double rawFrames = 0;
        double cliCpuUs = 0;
        QJsonObject cliAnswers;
        for (int r = 0; r < kRateRounds; ++r) {
            const QJsonObject raw =
                RawExchange(stream ? sim.TcpPort() : sim.UdpPort(), stream, round);
            rawCpuUs += raw.value("cpu_us").toDouble();
            // Attempts, failed ones included, are the divisor for the raw loop's CPU per frame.
            rawFrames += raw.value("frames").toInt() + raw.value("failed").toInt();
            // Intervals and seconds are summed over the rounds before dividing. Rounds of 999
            // intervals in 2.0 s and 1001 in 2.0 s give 2000 / 4.0 = 500 per second.
            if (raw.value("frames").toInt() > 1) {
                rawIntervals += raw.value("frames").toInt() - 1;
                rawSeconds += raw.value("span_s").toDouble();
            }
            const QJsonObject cli = RunCliLoop(sim, link, 0, round);
            const double frames = cli.value("frames").toDouble();
            const double perSecond = cli.value("per_second").toDouble();
            if (frames > 1 && perSecond > 0) {
                cliIntervals += frames - 1;
                // kalvor-cli's own time span is recovered from its rate: 801 frames at 400 per
                // second took 800 / 400 = 2.0 s.
                cliSeconds += (frames - 1) / perSecond;
            }
            cliFrames += static_cast<long long>(frames);
            cliCpuUs += cli.value("cpu_us").toDouble();
            cliAcknowledged += static_cast<long long>(cli.value("acknowledged").toDouble());
            cliAnswers = cli.value("answer_us").toObject(); // the last round's
        }
        const double rawRate = rawSeconds > 0 ? rawIntervals / rawSeconds : 0;
        const double cliRate = cliSeconds > 0 ? cliIntervals / cliSeconds : 0;
        // CPU per frame: the raw loop's thread, kalvor-cli's whole process (its start-up
        // included, a few milliseconds over the round).
        const double rawCpu = rawFrames > 0 ? rawCpuUs / rawFrames : 0;
        // 0 when kalvor-cli sent no frames, which gives a cpu_ratio of 0 and a failing CPU goal.
        const double cliCpu = cliFrames > 0 ? cliCpuUs / double(cliFrames) : 0;
        // The raw row's "frames" is the summed intervals plus one per round, not the attempts used
        // for its CPU figure.
        rate.append(QJsonObject{{"link", link},
                                {"rounds", kRateRounds},
                                {"raw", QJsonObject{{"per_second", rawRate},
                                                    {"frames", rawIntervals + kRateRounds},
                                                    {"cpu_us_per_frame", rawCpu}}},
                                {"cpu_ratio", rawCpu > 0 ? cliCpu / rawCpu : 0.0},
                                {"cli", QJsonObject{{"per_second", cliRate},
                                                    {"cpu_us_per_frame", cliCpu},
                                                    {"frames", double(cliFrames)},
                                                    {"acknowledged", double(cliAcknowledged)},
                                                    {"answer_us", cliAnswers}}},
                                {"ratio", rawRate > 0 ? cliRate / rawRate : 0.0}});
    }
    // Stopped before its summary is read into the result.
    sim.Stop();
    return QJsonObject{{"seconds", double(length.count())},
                       {"start", start},
                       {"pace", pace},
                       {"rate", rate},
                       {"sim", sim.Summary()}};
}

// Builds Markdown tables from RunCliSuite's object: the pace rows, then the start-up figures when
// present, then the rate rows, each with a note on how it was measured.
QString RenderCliTables(const QJsonObject& cli) {
    QString text;
    QTextStream s(&text);
    s << "\n### kalvor-cli: loop --delay 10 against an idle 10 ms timer ("
      << cli.value("seconds").toInt() << " s per row)\n\n";
    // An "error" string in the object shows as a bold line, but the tables are still drawn from
    // whatever rows exist.
    if (cli.contains("error"))
        s << "**kalvor-cli benchmarks failed: " << cli.value("error").toString() << "**\n\n";
    s << "| Link | kalvor-cli frames/s | Idle timer ticks/s | Ratio | Interval p99 (idle timer) "
         "| Frames | ACKs |\n|---|---:|---:|---:|---:|---:|---:|\n";
    for (const auto& v : cli.value("pace").toArray()) {
        const QJsonObject row = v.toObject();
        const QJsonObject c = row.value("cli").toObject();
        s << "| " << row.value("link").toString().toUpper() << " | "
          << Fixed(c.value("per_second").toDouble(), 2) << " | "
          << Fixed(row.value("idle_per_second").toDouble(), 2) << " | "
          << Fixed(row.value("ratio").toDouble(), 4) << " | "
          << Fixed(c.value("interval_ms").toObject().value("p99").toDouble(), 0) << " ms ("
          << Fixed(row.value("idle_interval_ms").toObject().value("p99").toDouble(), 2) << " ms) | "
          << c.value("frames").toInt() << " | " << c.value("acknowledged").toInt() << " |\n";
    }
    s << "\nkalvor-cli's intervals come from its frames' time stamps, to the millisecond.\n";
    const QJsonObject start = cli.value("start").toObject();
    // The start-up table is drawn only when the object carries start-up figures.
    if (!start.isEmpty()) {
        // Formats one start-up figure as "p50 (min to max)".
        const auto spread = [&start](const char* key, int decimals) {
            const QJsonObject o = start.value(key).toObject();
            return Fixed(o.value("p50").toDouble(), decimals) + " (" +
                   Fixed(o.value("min").toDouble(), decimals) + " to " +
                   Fixed(o.value("max").toDouble(), decimals) + ")";
        };
        s << "\n### kalvor-cli's start-up: send --udp, one frame (" << start.value("runs").toInt()
          << " fresh processes, in turns with the baselines)\n\n"
          << "| Figure | Wall, ms: p50 (min to max) | Peak RSS, MiB: p50 (min to max) |\n"
             "|---|---:|---:|\n"
          << "| kalvor-cli send --udp | " << spread("send_wall_ms", 2) << " | "
          << spread("send_peak_rss_mib", 1) << " |\n"
          << "| /bin/true (a process that does nothing) | " << spread("true_wall_ms", 2) << " | "
          << spread("true_peak_rss_mib", 1) << " |\n"
          << "| raw exchange (one socket, in the bench's process) | "
          << Fixed(start.value("raw_exchange_us").toObject().value("p50").toDouble() / 1000, 3)
          << " | |\n\nkalvor-cli's CPU time: " << spread("send_cpu_ms", 2)
          << " ms; runs that failed: " << start.value("failed").toInt() << ".\n";
    }
    s << "\n### kalvor-cli: loop --delay 0 against a raw exchange loop ("
      << cli.value("seconds").toInt() << " s each per row, in turns)\n\n";
    s << "| Link | kalvor-cli frames/s | Raw exchanges/s | Ratio | CPU per frame, kalvor-cli / "
         "raw | kalvor-cli answer p50 / p99 | Frames | ACKs |\n"
         "|---|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const auto& v : cli.value("rate").toArray()) {
        const QJsonObject row = v.toObject();
        const QJsonObject c = row.value("cli").toObject();
        const QJsonObject answer = c.value("answer_us").toObject();
        s << "| " << row.value("link").toString().toUpper() << " | "
          << Fixed(c.value("per_second").toDouble(), 0) << " | "
          << Fixed(row.value("raw").toObject().value("per_second").toDouble(), 0) << " | "
          << Fixed(row.value("ratio").toDouble(), 3) << " | "
          << Fixed(c.value("cpu_us_per_frame").toDouble(), 1) << " / "
          << Fixed(row.value("raw").toObject().value("cpu_us_per_frame").toDouble(), 1) << " us ("
          << Fixed(row.value("cpu_ratio").toDouble(), 2) << " x) | "
          << Fixed(answer.value("p50").toDouble(), 0) << " / "
          << Fixed(answer.value("p99").toDouble(), 0) << " us | "
          << Fixed(c.value("frames").toDouble(), 0) << " | "
          << Fixed(c.value("acknowledged").toDouble(), 0) << " |\n";
    }
    s << "\nThe real kalvor-cli process runs against kalvor-display-sim (UDP and TCP on 127.0.0.1, "
         "a pseudo-terminal at 19200 Bd), its JSON Lines going to a file; frames per second are "
         "counted from its first frame to its last (its summary's rate). The idle timer is a "
         "precise 10 ms QTimer (never more than one tick pending) alone in a process of its "
         "own, running at the same time as each pace row, so that both meet the same stalls of "
         "the machine. The raw loop makes a socket per exchange as the channels do (connect, "
         "the 10-byte frame, the 1-byte answer, close); it and kalvor-cli take turns, "
      << cli.value("rate").toArray().first().toObject().value("rounds").toInt()
      << " rounds each, and each rate is its frames over its own time.\n";
    return text;
}

// Builds one pass-or-fail goal per check: pace and interval for each of three links, the two
// start-up checks when figures exist, rate for UDP and TCP, and CPU for UDP. That makes 11 goals,
// or 9 without start-up figures.
std::vector<CliGoal> CliGoals(const QJsonObject& cli) {
    std::vector<CliGoal> goals;
    for (const QString& link :
         {QStringLiteral("udp"), QStringLiteral("tcp"), QStringLiteral("pty")}) {
        const QJsonObject row = FindLink(cli.value("pace").toArray(), link);
        // A missing row reads as ratio 0 and fails.
        const double ratio = row.value("ratio").toDouble();
        goals.push_back(
            {QStringLiteral("kalvor-cli --delay 10 pace over %1 >= %2 x the idle "
                            "timer")
                 .arg(link.toUpper())
                 .arg(kMinPaceRatio),
             QStringLiteral("%1 / %2 = %3")
                 .arg(Fixed(row.value("cli").toObject().value("per_second").toDouble(), 2),
                      Fixed(row.value("idle_per_second").toDouble(), 2), Fixed(ratio, 4)),
             ratio >= kMinPaceRatio});
    }
    for (const QString& link :
         {QStringLiteral("udp"), QStringLiteral("tcp"), QStringLiteral("pty")}) {
        const QJsonObject row = FindLink(cli.value("pace").toArray(), link);
        const double p99 =
            row.value("cli").toObject().value("interval_ms").toObject().value("p99").toDouble();
        const double idleP99 = row.value("idle_interval_ms").toObject().value("p99").toDouble();
        // With no idle p99 the ratio is 0, and the goal's ratio > 0 condition makes it fail rather
        // than pass.
        const double ratio = idleP99 > 0 ? p99 / idleP99 : 0.0;
        goals.push_back({QStringLiteral("kalvor-cli --delay 10 interval p99 over %1 <= %2 x the "
                                        "idle timer's")
                             .arg(link.toUpper())
                             .arg(kMaxIntervalRatio),
                         QStringLiteral("%1 / %2 ms = %3")
                             .arg(Fixed(p99, 0), Fixed(idleP99, 2), Fixed(ratio, 2)),
                         ratio > 0 && ratio <= kMaxIntervalRatio});
    }
    const QJsonObject start = cli.value("start").toObject();
    if (!start.isEmpty()) {
        const double ms = start.value("send_wall_ms").toObject().value("p50").toDouble();
        // The goal uses the largest peak RSS of the runs, so a single heavy start fails it.
        const double mib = start.value("send_peak_rss_mib").toObject().value("max").toDouble();
        const double raw = start.value("raw_exchange_us").toObject().value("p50").toDouble();
        goals.push_back(
            {QStringLiteral("kalvor-cli send --udp, one frame: wall p50 <= %1 ms").arg(kMaxStartMs),
             QStringLiteral("%1 ms (raw exchange %2 ms)").arg(Fixed(ms, 2), Fixed(raw / 1000, 3)),
             ms > 0 && ms <= kMaxStartMs});
        goals.push_back({QStringLiteral("kalvor-cli send --udp, one frame: peak RSS <= %1 MiB")
                             .arg(kMaxStartMiB),
                         QStringLiteral("%1 MiB at most").arg(Fixed(mib, 1)),
                         mib > 0 && mib <= kMaxStartMiB});
    }
    for (const QString& link : {QStringLiteral("udp"), QStringLiteral("tcp")}) {
        const QJsonObject row = FindLink(cli.value("rate").toArray(), link);
        const double ratio = row.value("ratio").toDouble();
        goals.push_back(
            {QStringLiteral("kalvor-cli --delay 0 rate over %1 >= %2 x the raw exchange")
                 .arg(link.toUpper())
                 .arg(kMinRateRatio),
             QStringLiteral("%1 / %2 = %3")
                 .arg(Fixed(row.value("cli").toObject().value("per_second").toDouble(), 0),
                      Fixed(row.value("raw").toObject().value("per_second").toDouble(), 0),
                      Fixed(ratio, 3)),
             ratio >= kMinRateRatio});
    }
    // The CPU goal is checked over UDP only.
    const QJsonObject udp = FindLink(cli.value("rate").toArray(), QStringLiteral("udp"));
    const double cpuRatio = udp.value("cpu_ratio").toDouble();
    goals.push_back(
        {QStringLiteral("kalvor-cli --delay 0 CPU per frame over UDP <= %1 x the raw exchange's")
             .arg(kMaxCpuRatio),
         QStringLiteral("%1 / %2 us = %3")
             .arg(Fixed(udp.value("cli").toObject().value("cpu_us_per_frame").toDouble(), 1),
                  Fixed(udp.value("raw").toObject().value("cpu_us_per_frame").toDouble(), 1),
                  Fixed(cpuRatio, 2)),
         cpuRatio > 0 && cpuRatio <= kMaxCpuRatio});
    return goals;
}

} // namespace kalvor::bench
