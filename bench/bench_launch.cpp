// SPDX-License-Identifier: GPL-3.0-or-later

// bench_launch REPORT OUT ERR PROGRAM [ARGS...]: runs the program with its output in OUT and
// ERR and writes "<wall us> <cpu us> <peak rss KiB> <exit status>" to REPORT. A process's peak
// memory counts the memory of the process it was forked from until it execs; started from this
// small program, the figure is the program's own and not the benchmark's.

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 5)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return 3;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives a launcher the benchmark killed
        const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        ::execv(argv[4], argv + 4);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return 4;
    const double wallUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const double cpuUs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    FILE* report = std::fopen(argv[1], "w");
    if (!report)
        return 5;
    std::fprintf(report, "%.1f %.1f %ld %d\n", wallUs, cpuUs, usage.ru_maxrss,
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return std::fclose(report) == 0 ? 0 : 5;
}
