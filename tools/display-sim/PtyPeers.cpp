// SPDX-License-Identifier: GPL-3.0-or-later

#include "PtyPeers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

// Plain system calls only: this runs on a thread of its own, beside the event loop.
namespace kalvor::sim {

namespace {

// /proc/locks is a few lines per lock on the machine; more than this is not read.
constexpr std::size_t kLocksMaxBytes = 4 * 1024 * 1024;

std::string ReadLocks() {
    std::string text;
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[8192];
    while (text.size() < kLocksMaxBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return text;
}

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 812 00:19:5 0 EOF". Whether it is an
// flock() on the file with this device and inode.
bool FlockOn(std::string_view line, dev_t device, ino_t inode) {
    if (line.find("FLOCK") == std::string_view::npos)
        return false;
    // The sixth field is major:minor:inode, the numbers of the device in hex.
    std::size_t at = 0;
    for (int field = 0; field < 5; ++field) {
        at = line.find_first_not_of(' ', at);
        at = at == std::string_view::npos ? at : line.find(' ', at);
        if (at == std::string_view::npos)
            return false;
    }
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos)
        return false;
    const std::string where(line.substr(at, line.find(' ', at) - at));
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long number = 0;
    return std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &number) == 3 &&
           makedev(major, minor) == device && number == inode;
}

bool IsNumber(const char* name) {
    if (*name == '\0')
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

} // namespace

bool PtyOpenElsewhere(int ownFd, int alsoOwnFd) {
    struct stat own {};
    if (::fstat(ownFd, &own) != 0)
        return true;
    // flock holders first: the usual case (Kalvor locks the port it holds).
    const std::string locks = ReadLocks();
    for (std::size_t start = 0; start < locks.size();) {
        std::size_t end = locks.find('\n', start);
        if (end == std::string::npos)
            end = locks.size();
        if (FlockOn(std::string_view(locks).substr(start, end - start), own.st_dev, own.st_ino))
            return true;
        start = end + 1;
    }
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (!found) {
        const dirent* process = ::readdir(proc);
        if (!process)
            break;
        if (!IsNumber(process->d_name))
            continue;
        const bool ourselves = self == process->d_name;
        const std::string folder = std::string("/proc/") + process->d_name + "/fd";
        DIR* fds = ::opendir(folder.c_str());
        if (!fds)
            continue;
        while (const dirent* entry = ::readdir(fds)) {
            if (!IsNumber(entry->d_name))
                continue;
            const int number = std::atoi(entry->d_name);
            if (ourselves && (number == ownFd || number == alsoOwnFd))
                continue;
            struct stat st {};
            if (::stat((folder + '/' + entry->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == own.st_rdev) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

CGonePeerCheck::~CGonePeerCheck() {
    Wait();
}

void CGonePeerCheck::Start(int slaveFd) {
    if (Running())
        return;
    Wait();
    const int fd = ::fcntl(slaveFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return;
    m_done->store(false);
    m_thread = std::thread([fd, slaveFd, done = m_done, probe = m_probe] {
        if (!probe(fd, slaveFd))
            ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        done->store(true);
    });
}

void CGonePeerCheck::Wait() {
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace kalvor::sim
