// SPDX-License-Identifier: GPL-3.0-or-later

// Appends 1,000,000 entries (or as many as the first argument says) to the operator window's
// activity log (offscreen) and prints the cost per entry over the first and the last 1,000
// entries, and the process's peak memory. Each entry goes through CKalvorDlg::AppendLogLine, so
// it includes the time stamp, the session's file and the data exchange that follows every
// entry; events are processed every 1,000 entries so that the pane is laid out and painted as
// in a run. The session's file goes to a temporary folder.
#include "ActivityLog.h"
#include "KalvorDlg.h"

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string PeakMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return line.substr(6);
    return " unknown";
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KALVOR_COM1"))
        qputenv("KALVOR_COM1", "/nonexistent/kalvor-bench-com1");
    QApplication app(argc, argv);
    const long total = std::max(1000L, argc > 1 ? std::atol(argv[1]) : 1'000'000);
    constexpr long kWindow = 1000;
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));

    kalvor::CKalvorDlg dlg;
    dlg.show();
    QCoreApplication::processEvents();

    using Clock = std::chrono::steady_clock;
    const std::string text = "Loop : frame to send <STX>0ATEST<CR><ETX>[x5A]";
    double firstNs = 0, lastNs = 0, worstNs = 0;
    long worstAt = 0;
    const auto start = Clock::now();
    auto windowStart = start;
    for (long i = 1; i <= total; ++i) {
        dlg.AppendLogLine(text);
        if (i % kWindow == 0) {
            QCoreApplication::processEvents();
            const auto now = Clock::now();
            const double ns = std::chrono::duration<double, std::nano>(now - windowStart).count();
            if (i == kWindow)
                firstNs = ns / kWindow;
            if (i == total)
                lastNs = ns / kWindow;
            if (ns / kWindow > worstNs && i > kWindow) {
                worstNs = ns / kWindow;
                worstAt = i;
            }
            windowStart = now;
        }
        if (i % 100'000 == 0)
            std::fprintf(stderr, "  %ld entries, peak memory%s\n", i, PeakMemory().c_str());
    }
    const double totalS = std::chrono::duration<double>(Clock::now() - start).count();
    QScrollBar* bar = dlg.Log()->verticalScrollBar();

    std::printf("entries appended      : %ld\n", total);
    std::printf("entries kept          : %zu (%s)\n", dlg.Log()->EntryCount(),
                dlg.Log()->InMemory() ? "in memory" : "in the session's file");
    std::printf("cost, first %ld       : %.1f us per entry\n", kWindow, firstNs / 1000.0);
    std::printf("cost, last %ld        : %.1f us per entry\n", kWindow, lastNs / 1000.0);
    std::printf("worst 1000 after them : %.1f us per entry (entries %ld to %ld)\n",
                worstNs / 1000.0, worstAt - kWindow + 1, worstAt);
    std::printf("total                 : %.1f s (%.1f us per entry)\n", totalS,
                totalS * 1e6 / double(total));
    std::printf("scrolled to the end   : %s\n", bar->value() == bar->maximum() ? "yes" : "no");
    std::printf("peak memory (VmHWM)   :%s\n", PeakMemory().c_str());
    return 0;
}
