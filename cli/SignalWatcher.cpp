// SPDX-License-Identifier: GPL-3.0-or-later

#include "SignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kalvor::cli {

namespace {

// The pipe of the one watcher of the process: the handler's end and the loop's end.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signalled = 0;

constexpr int kWatched[] = {SIGTERM, SIGHUP, SIGINT};

extern "C" void OnSignal(int signalNumber) {
    if (g_signalled) {
        // The second one: no more waiting for the run to wind down.
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        return;
    }
    g_signalled = 1;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a wake-up: losing this byte loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

bool IgnoredAtStart(int signalNumber) {
    struct sigaction current {};
    return ::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

CSignalWatcher::CSignalWatcher(QObject* parent) : QObject(parent) {
    if (g_pipe[0] >= 0)
        return; // one watcher per process
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    g_signalled = 0;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : kWatched)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (const int s : kWatched) {
        if (s == SIGINT && IgnoredAtStart(s))
            continue;
        if (::sigaction(s, &action, nullptr) != 0) {
            ::close(g_pipe[0]);
            ::close(g_pipe[1]);
            g_pipe[0] = g_pipe[1] = -1;
            return;
        }
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &CSignalWatcher::Drain);
    m_watching = true;
}

CSignalWatcher::~CSignalWatcher() {
    if (!m_notifier)
        return;
    m_notifier.reset();
    for (const int s : kWatched) {
        struct sigaction current {};
        if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == OnSignal)
            ::signal(s, SIG_DFL);
    }
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void CSignalWatcher::Drain() {
    unsigned char bytes[16];
    ssize_t n = 0;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            emit signalled(int(bytes[i]));
}

} // namespace kalvor::cli
