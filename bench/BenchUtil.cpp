// SPDX-License-Identifier: GPL-3.0-or-later

#include "BenchUtil.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/resource.h>
#include <time.h>

namespace kalvor::bench {

// Takes the samples by value and sorts that copy, so the caller's vector keeps its order.
double Percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Nearest rank: ceil(p/100 × n); for p = 99 and 50 samples, ceil(49.5) = 50, and index 49 is
    // the largest sample.
    const double rank = std::ceil(p / 100.0 * double(samples.size()));
    // A rank under 1 (p = 0) is raised to 1, giving index 0; a p above 100 is held to the last
    // sample.
    const std::size_t index = std::min(samples.size() - 1, std::size_t(std::max(1.0, rank)) - 1);
    return samples[index];
}

Spread SpreadOf(const std::vector<double>& samples) {
    Spread s;
    s.count = int(samples.size());
    if (samples.empty())
        return s;
    s.min = *std::min_element(samples.begin(), samples.end());
    // Each Percentile call sorts its own copy, so min and max are still scanned from the unsorted
    // samples.
    s.p50 = Percentile(samples, 50);
    s.p99 = Percentile(samples, 99);
    s.max = *std::max_element(samples.begin(), samples.end());
    return s;
}

QJsonObject ToJson(const Spread& s) {
    return QJsonObject{
        {"min", s.min}, {"p50", s.p50}, {"p99", s.p99}, {"max", s.max}, {"count", s.count}};
}

double ThreadCpuUs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // For example, 1 s and 250000 ns give 1000250 µs.
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

ThreadSwitches ThreadContextSwitches() {
    rusage usage{};
    // When the call fails, both counts come back as 0.
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        return {};
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(status, line)) {
        // The key must be followed directly by a colon, so "VmRSS" does not match a longer key
        // that only starts with it; atol skips the spaces after the colon and stops at " kB".
        if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength &&
            line[keyLength] == ':')
            return std::atol(line.c_str() + keyLength + 1);
    }
    return -1;
}

int OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count - 1; // the directory being read
}

} // namespace kalvor::bench
