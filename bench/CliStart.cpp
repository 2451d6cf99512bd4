// SPDX-License-Identifier: GPL-3.0-or-later

#include "CliStart.h"

#include "BenchUtil.h"

#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kalvor::bench {

namespace {

constexpr int kAnswerWaitMs = 1000;
constexpr std::chrono::milliseconds kStartLimit{10000};
constexpr std::chrono::microseconds kReapPoll{200};

const char kFrame[] = "\x02"
                      "00TEST\r\x03\x1a"; // the form's defaults, 10 bytes

} // namespace

SpawnedRun SpawnTimed(const QString& program, const QStringList& args, const QString& outPath,
                      const QString& errPath, std::chrono::milliseconds limit) {
    SpawnedRun run;
    // The temporary directory holds the launcher's report and is removed on return, so the report
    // must be read before then.
    QTemporaryDir dir;
    if (!dir.isValid())
        return run;
    const QString reportPath = dir.filePath(QStringLiteral("report"));
    // Through the launcher: its child's peak memory is the program's own (see bench_launch).
    std::vector<std::string> strings{
        KALVOR_BENCH_LAUNCH, QFile::encodeName(reportPath).toStdString(),
        QFile::encodeName(outPath.isEmpty() ? QStringLiteral("/dev/null") : outPath).toStdString(),
        QFile::encodeName(errPath.isEmpty() ? QStringLiteral("/dev/null") : errPath).toStdString(),
        QFile::encodeName(program).toStdString()};
    for (const QString& a : args)
        strings.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdin is set here; the program's stdout and stderr go wherever the launcher sends them,
    // using the paths passed to it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const Clock::time_point start = Clock::now();
    // posix_spawn does not search PATH, so argv.front(), the launcher, must be a path to an
    // executable.
    const int spawned = ::posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    run.started = true;
    int status = 0;
    // Polling with WNOHANG, instead of a blocking wait, lets the limit be enforced; kReapPoll only
    // sets how soon the end is noticed, since wall time comes from the report.
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        // Any waitpid error other than EINTR returns a run that is started but not finished.
        if (done < 0 && errno != EINTR)
            return run;
        if (Clock::now() - start > limit) {
            ::kill(pid, SIGKILL); // and the program with it
            ::waitpid(pid, &status, 0);
            return run;
        }
        std::this_thread::sleep_for(kReapPoll);
    }
    QFile report(reportPath);
    // The launcher must exit with 0 and must have written its report; the program's own status is
    // the fourth field.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !report.open(QIODevice::ReadOnly))
        return run;
    // simplified() collapses newlines and runs of spaces, so a report like "12500 8000 9216 0\n"
    // splits into exactly four fields.
    const QList<QByteArray> fields = report.readAll().simplified().split(' ');
    if (fields.size() != 4)
        return run;
    run.finished = true;
    // The first field is divided by 1000 to give milliseconds, so 12500 gives 12.5 ms.
    run.wallMs = fields.at(0).toDouble() / 1000.0;
    run.cpuUs = fields.at(1).toDouble();
    run.peakRssKiB = fields.at(2).toDouble();
    run.exitStatus = fields.at(3).toInt();
    return run;
}

double RawExchangeUs(quint16 udpPort) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(udpPort);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The clock starts before the socket is made, and close runs before it is read, so socket
    // set-up and teardown count in the time.
    const Clock::time_point start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Connecting the UDP socket fixes its peer, so send and recv need no address.
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
              ::send(fd, kFrame, 10, MSG_NOSIGNAL) == 10;
    if (ok) {
        pollfd p{fd, POLLIN, 0};
        char answer[16];
        // An answer counts only if it arrives within kAnswerWaitMs and its first byte matches; a
        // longer datagram is cut to 16 bytes.
        ok = ::poll(&p, 1, kAnswerWaitMs) == 1 && ::recv(fd, answer, sizeof answer, 0) >= 1 &&
             answer[0] == '\x06';
    }
    ::close(fd);
    // Ms gives milliseconds; multiplying by 1000 gives microseconds.
    return ok ? Ms(Clock::now() - start) * 1000.0 : -1;
}

QJsonObject RunCliStart(const QString& cliProgram, quint16 udpPort, int runs) {
    Progress("kalvor-cli send --udp, %d fresh processes, beside true and a raw exchange", runs);
    std::vector<double> sendMs;
    std::vector<double> sendCpuMs;
    std::vector<double> sendRssMiB;
    std::vector<double> trueMs;
    std::vector<double> trueRssMiB;
    std::vector<double> rawUs;
    // Only failed sends are counted; a failed true or raw exchange just leaves its sample out.
    int failed = 0;
    const QStringList args{"send", "--udp", QStringLiteral("127.0.0.1:%1").arg(udpPort)};
    // In turns, so that the three see the same machine.
    for (int i = 0; i < runs; ++i) {
        const SpawnedRun send = SpawnTimed(cliProgram, args, {}, {}, kStartLimit);
        if (!send.finished || send.exitStatus != 0) {
            ++failed;
        } else {
            sendMs.push_back(send.wallMs);
            // The units are converted here, for example 8192 KiB peak memory becomes 8 MiB.
            sendCpuMs.push_back(send.cpuUs / 1000.0);
            sendRssMiB.push_back(send.peakRssKiB / 1024.0);
        }
        const SpawnedRun idle = SpawnTimed(QStringLiteral("/bin/true"), {}, {}, {}, kStartLimit);
        if (idle.finished) {
            trueMs.push_back(idle.wallMs);
            trueRssMiB.push_back(idle.peakRssKiB / 1024.0);
        }
        if (const double us = RawExchangeUs(udpPort); us >= 0)
            rawUs.push_back(us);
    }
    // The suite fails only when every send failed; any single success still yields rows.
    if (sendMs.empty())
        throw std::runtime_error("kalvor-cli send did not succeed once");
    return QJsonObject{{"runs", runs},
                       {"failed", failed},
                       {"send_wall_ms", ToJson(SpreadOf(sendMs))},
                       {"send_cpu_ms", ToJson(SpreadOf(sendCpuMs))},
                       {"send_peak_rss_mib", ToJson(SpreadOf(sendRssMiB))},
                       {"true_wall_ms", ToJson(SpreadOf(trueMs))},
                       {"true_peak_rss_mib", ToJson(SpreadOf(trueRssMiB))},
                       {"raw_exchange_us", ToJson(SpreadOf(rawUs))}};
}

} // namespace kalvor::bench
