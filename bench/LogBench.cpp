// SPDX-License-Identifier: GPL-3.0-or-later

// The activity log: cost per entry as the log grows, for the window's log and for the naive
// design that rewrites the whole pane at every entry, both on the operator window offscreen.
// Every entry goes through the same time stamp and data exchange as CKalvorDlg::AppendLogLine,
// and events (layout, painting) are processed every kEventsEvery entries for both designs.
// For our log, at 10^3 entries and at the end: the time to bring the first entry into view
// (Home), to find a text near the start (Find from the end, round to the start; and backward
// through the whole log), and to save the whole log (Save As), each checked for its result.
#include "LogBench.h"

#include "ActivityLog.h"
#include "BenchUtil.h"
#include "KalvorDlg.h"
#include "TextCodec.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>

#include <array>
#include <string>

namespace kalvor::bench {

namespace {

constexpr long kWindow = 1'000;    // cost per entry: mean over the last kWindow entries
constexpr long kEventsEvery = 100; // entries between two rounds of event processing
constexpr long kProgressEvery = 100'000;
constexpr std::array<long, 4> kSizes = {1'000, 100'000, 1'000'000, 10'000'000};
constexpr long kMarkerAt = 10; // the entry Find looks for, near the start

const std::string kEntryText = "Loop : frame to send <STX>0ATEST<CR><ETX>[x5A]";
const std::string kMarkerText = "bench marker near the start";

// Rewrites the whole pane with its text and the new entry, then scrolls to the end; the data
// exchange follows as after every entry. The pane is a plain text edit put where the log is.
void NaiveAppend(CKalvorDlg& dlg, QPlainTextEdit* pane, const std::string& text) {
    QString all = pane->toPlainText();
    all += QString::fromStdU16String(Cp1252ToUtf16(LogTimeStamp() + " - " + text));
    all += QLatin1Char('\n');
    pane->setPlainText(all);
    QScrollBar* bar = pane->verticalScrollBar();
    bar->setValue(bar->maximum());
    dlg.UpdateData(true);
    dlg.UpdateData(false);
}

void PressKey(CActivityLog* log, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(log, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(log, &release);
}

// Lines in a file (each ends in CR LF), read in chunks.
qint64 CountLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    while (!file.atEnd())
        lines += file.read(4 << 20).count('\n');
    return lines;
}

// How long the operator waits at this size: Home until the first entry is painted, Find of the
// marker from the end, Find backward through the whole log, Save As.
QJsonObject Reach(CKalvorDlg& dlg, const QString& folder) {
    CActivityLog* log = dlg.Log();
    QCoreApplication::processEvents();
    Clock::time_point t = Clock::now();
    log->setFocus();
    PressKey(log, Qt::Key_Home);
    log->viewport()->repaint();
    const double homeMs = Ms(Clock::now() - t);
    const bool homeOk = log->TopRow() == 0 &&
                        log->indexAt(QPoint(1, 1)).data().toString().contains("Kalvor - Version");
    PressKey(log, Qt::Key_End);
    QCoreApplication::processEvents();

    const QString marker = QString::fromStdString(kMarkerText);
    log->selectionModel()->clearCurrentIndex();
    t = Clock::now();
    const qint64 found = log->FindText(marker, true, Qt::CaseInsensitive);
    log->viewport()->repaint();
    const double findMs = Ms(Clock::now() - t);
    const bool findOk = found == kMarkerAt && log->LineText(found).endsWith(marker);

    log->selectionModel()->setCurrentIndex(log->model()->index(int(log->LineCount() - 1), 0),
                                           QItemSelectionModel::ClearAndSelect);
    t = Clock::now();
    const qint64 back = log->FindText(marker, false, Qt::CaseSensitive);
    const double backMs = Ms(Clock::now() - t);
    PressKey(log, Qt::Key_End);
    QCoreApplication::processEvents();

    const QString path = folder + QStringLiteral("/saved.log");
    t = Clock::now();
    QString error;
    const bool saved = log->SaveAs(path, error);
    const double saveS = Seconds(Clock::now() - t);
    const qint64 savedLines = CountLines(path);
    const qint64 savedBytes = QFile(path).size();
    QFile::remove(path);
    return QJsonObject{{"entries", double(log->EntryCount())},
                       {"home_ms", homeMs},
                       {"home_ok", homeOk},
                       {"find_ms", findMs},
                       {"find_ok", findOk},
                       {"find_backward_ms", backMs},
                       {"find_backward_ok", back == found},
                       {"save_s", saveS},
                       {"save_ok", saved && savedLines == log->LineCount()},
                       {"saved_lines", double(savedLines)},
                       {"saved_mib", double(savedBytes) / (1 << 20)}};
}

} // namespace

QJsonObject RunLog(bool naive, const LogLimits& limits) {
    if (qEnvironmentVariableIsEmpty("KALVOR_COM1"))
        qputenv("KALVOR_COM1", "/nonexistent/kalvor-bench-com1"); // no serial port needed
    // The session's log file goes to a folder of the bench's own, gone when it ends.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const long rssStartKib = StatusKiB("VmRSS");
    CKalvorDlg dlg;
    QPlainTextEdit* naivePane = nullptr;
    if (naive) {
        naivePane = new QPlainTextEdit(&dlg);
        naivePane->setReadOnly(true);
        naivePane->setGeometry(dlg.Log()->geometry());
        naivePane->setLineWrapMode(QPlainTextEdit::NoWrap);
        dlg.Log()->hide();
    }
    dlg.show();
    QCoreApplication::processEvents();
    const long rssWindowKib = StatusKiB("VmRSS");
    Progress("log, %s design: up to %ld entries", naive ? "naive" : "our", limits.entries);

    QJsonArray sizes;
    QJsonArray memory;
    QJsonObject reachAtFirst;
    double worstEntryMs = 0;
    double batchMs = 0;
    double lastWindowUs = 0;
    double lastWindowCpuUs = 0;
    long reached = 0;
    const char* stoppedBy = "entries";
    const Clock::time_point start = Clock::now();
    Clock::time_point windowStart = start;
    double cpuWindowStart = ThreadCpuUs();
    for (long i = 1; i <= limits.entries; ++i) {
        const Clock::time_point before = Clock::now();
        if (naive)
            NaiveAppend(dlg, naivePane, kEntryText);
        else
            dlg.AppendLogLine(i == kMarkerAt ? kMarkerText : kEntryText);
        const Clock::time_point after = Clock::now();
        worstEntryMs = std::max(worstEntryMs, Ms(after - before));
        batchMs += Ms(after - before);
        bool tooSlow = false;
        if (i % kEventsEvery == 0) {
            // One slow entry on a busy machine does not end the run; a slow batch does.
            tooSlow = batchMs / double(kEventsEvery) > limits.entryLimitMs;
            batchMs = 0;
            QCoreApplication::processEvents();
        }
        reached = i;
        if (i % kWindow == 0) {
            const Clock::time_point now = Clock::now();
            lastWindowUs = std::chrono::duration<double, std::micro>(now - windowStart).count() /
                           double(kWindow);
            windowStart = now;
            const double cpuNow = ThreadCpuUs();
            lastWindowCpuUs = (cpuNow - cpuWindowStart) / double(kWindow);
            cpuWindowStart = cpuNow;
            for (const long size : kSizes)
                if (i == size)
                    sizes.append(QJsonObject{{"entries", double(size)},
                                             {"us", lastWindowUs},
                                             {"cpu_us", lastWindowCpuUs}});
            if (i == kSizes.front() && !naive) {
                reachAtFirst = Reach(dlg, state.path());
                windowStart = Clock::now(); // the next window leaves the measuring out
                cpuWindowStart = ThreadCpuUs();
            }
        }
        if (i % kProgressEvery == 0) {
            memory.append(
                QJsonObject{{"entries", double(i)}, {"rss_kib", double(StatusKiB("VmRSS"))}});
            Progress("  %ld entries, %.1f us per entry (CPU %.1f us), VmRSS %ld KiB", i,
                     lastWindowUs, lastWindowCpuUs, StatusKiB("VmRSS"));
        }
        if (tooSlow) {
            stoppedBy = "entry cost";
            break;
        }
        if (Seconds(after - start) > limits.totalLimitS) {
            stoppedBy = "total time";
            break;
        }
    }
    QCoreApplication::processEvents();
    const double totalS = Seconds(Clock::now() - start);
    const long peakAppendKib = StatusKiB("VmHWM");
    QScrollBar* bar = naive ? naivePane->verticalScrollBar() : dlg.Log()->verticalScrollBar();
    const bool scrolledToEnd = bar->value() == bar->maximum();
    const QJsonObject reachAtEnd = naive ? QJsonObject() : Reach(dlg, state.path());
    if (naive)
        Progress("  stopped by %s at %ld entries, last 1000: %.1f us per entry", stoppedBy, reached,
                 lastWindowUs);
    else
        Progress("  at %ld entries: Home %.1f ms, Find %.1f ms (backward %.1f ms), Save As %.1f s "
                 "(%.0f lines, %.0f MiB), peak %ld KiB",
                 reached, reachAtEnd.value("home_ms").toDouble(),
                 reachAtEnd.value("find_ms").toDouble(),
                 reachAtEnd.value("find_backward_ms").toDouble(),
                 reachAtEnd.value("save_s").toDouble(), reachAtEnd.value("saved_lines").toDouble(),
                 reachAtEnd.value("saved_mib").toDouble(), StatusKiB("VmHWM"));
    return QJsonObject{{"design", naive ? "naive" : "ours"},
                       {"reached", double(reached)},
                       {"stopped_by", stoppedBy},
                       {"total_s", totalS},
                       {"last_window_us", lastWindowUs},
                       {"last_window_cpu_us", lastWindowCpuUs},
                       {"worst_entry_ms", worstEntryMs},
                       {"sizes", sizes},
                       {"memory", memory},
                       {"kept", double(naive ? 0 : dlg.Log()->EntryCount())},
                       {"in_memory", !naive && dlg.Log()->InMemory()},
                       {"scrolled_to_end", scrolledToEnd},
                       {"reach_1e3", reachAtFirst},
                       {"reach_end", reachAtEnd},
                       {"rss_start_kib", double(rssStartKib)},
                       {"rss_window_kib", double(rssWindowKib)},
                       {"peak_append_kib", double(peakAppendKib)},
                       {"rss_kib", double(StatusKiB("VmRSS"))},
                       {"peak_kib", double(StatusKiB("VmHWM"))}};
}

} // namespace kalvor::bench
