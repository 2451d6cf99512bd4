// SPDX-License-Identifier: GPL-3.0-or-later

// The operator window while its line test runs many signs: CKalvorDlg shown on this process's
// platform with the line test window (CLineTestDlg) open beside it, as the Signs dialog opens
// it, the signs checked and Start clicked on its button: a loop test for a while, then a
// certification of every sign. A precise timer asks the main window for a repaint every
// period, as an animation would; each request is timed from the moment it was due (a tick the
// busy thread fired late counts its lateness) to the end of the window's repaint. The baseline
// is the same measure with the line test window open and idle.
#include "BenchUtil.h"
#include "KalvorDlg.h"
#include "LineBench.h"
#include "LineTestDlg.h"
#include "SignOptions.h"
#include "SimProcess.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <sys/resource.h>

namespace kalvor::bench {

namespace {

constexpr std::chrono::milliseconds kRepaintPeriod{20};
constexpr std::chrono::seconds kExposeLimit{5};
constexpr std::chrono::milliseconds kSettle{500};
// The line test's Delay: each sign's own pace, the main window's default.
constexpr int kLineDelayMs = 10;
// The line test ends by its Seconds; it gets this long beyond them to report every sign.
constexpr std::chrono::seconds kEndLimit{30};
constexpr int kGoodColumn = 3;
constexpr int kSimNice = 19;
constexpr int kVerdictColumn = 6;
constexpr int kTestLoop = 1;
constexpr int kTestCertify = 3;
// A certification of every sign gets this long.
constexpr std::chrono::seconds kCertifyLimit{120};

double NowMs() {
    static const Clock::time_point origin = Clock::now();
    return Ms(Clock::now() - origin);
}

// The application, timing the main window's repaints.
class CRepaintApp : public QApplication {
public:
    CRepaintApp(int& argc, char** argv) : QApplication(argc, argv) {}

    void Watch(QWidget* window) { m_window = window; }

    // A repaint is asked for: due at `dueMs` (the tick's own time, even when it fired late).
    void Request(double dueMs) {
        if (m_pending) {
            ++m_stillPending;
            return; // the earlier request stands, and so does its due time
        }
        m_pending = true;
        m_painted = false;
        m_dueMs = dueMs;
        m_window->update();
    }
    void Collect(bool on) {
        m_samples.clear();
        m_slowest.clear();
        m_stillPending = 0;
        m_collect = on;
        m_startMs = NowMs();
    }
    const std::vector<double>& Samples() const { return m_samples; }
    int StillPending() const { return m_stillPending; }

    // The longest events the thread handled (outermost only), for where a late repaint went.
    QJsonArray Slowest() const {
        QJsonArray out;
        if (m_depth > 0) // an event still being handled: its time so far
            out.append(QJsonObject{{"ms", NowMs() - m_open.ms},
                                   {"at_s", (m_open.ms - m_startMs) / 1000},
                                   {"event", m_open.type},
                                   {"receiver", QString::fromLatin1(m_open.receiver)},
                                   {"name", QStringLiteral("(not ended)")}});
        for (const SlowEvent& e : m_slowest)
            out.append(QJsonObject{{"ms", e.ms},
                                   {"cpu_ms", e.cpuMs},
                                   {"at_s", e.atS},
                                   {"event", e.type},
                                   {"receiver", QString::fromLatin1(e.receiver)},
                                   {"name", e.name}});
        return out;
    }

    bool notify(QObject* receiver, QEvent* event) override {
        // The line's threads deliver their own objects' events here too: only this thread's
        // are ours to time.
        if (!m_window || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        const bool ours = receiver == m_window || receiver == m_window->windowHandle();
        const bool timed = m_collect && m_depth == 0;
        // Taken before the event: it may delete its receiver.
        const char* receiverClass = timed ? receiver->metaObject()->className() : "";
        const QString receiverName = timed ? receiver->objectName() : QString();
        const double t0 = timed ? NowMs() : 0;
        const double cpu0 = timed ? ThreadCpuUs() : 0;
        if (m_depth == 0)
            m_open = {t0, 0, 0, int(type), receiver->metaObject()->className(), QString()};
        ++m_depth;
        const bool done = QApplication::notify(receiver, event);
        --m_depth;
        if (timed)
            NoteEvent({NowMs() - t0, (ThreadCpuUs() - cpu0) / 1000, (t0 - m_startMs) / 1000,
                       int(type), receiverClass, receiverName});
        if (!m_pending)
            return done;
        if (ours && type == QEvent::Paint)
            m_painted = true;
        // The repaint ends when the window's update request has painted it and flushed.
        if (ours && m_painted && type == QEvent::UpdateRequest) {
            if (m_collect)
                m_samples.push_back(NowMs() - m_dueMs);
            m_pending = false;
        }
        return done;
    }

private:
    static constexpr std::size_t kSlowestKept = 8;
    struct SlowEvent {
        double ms = 0;
        double cpuMs = 0; // of this thread: the rest of ms, the thread waited for a CPU
        double atS = 0;   // from the start of the stretch
        int type = 0;
        const char* receiver = "";
        QString name;
    };
    void NoteEvent(SlowEvent e) {
        if (m_slowest.size() == kSlowestKept && e.ms <= m_slowest.back().ms)
            return;
        if (m_slowest.size() == kSlowestKept)
            m_slowest.pop_back();
        const auto at = std::find_if(m_slowest.begin(), m_slowest.end(),
                                     [&e](const SlowEvent& s) { return s.ms < e.ms; });
        m_slowest.insert(at, std::move(e));
    }

    int m_depth = 0;
    SlowEvent m_open; // the outermost event being handled; ms: its start
    double m_startMs = 0;
    std::vector<SlowEvent> m_slowest;
    QWidget* m_window = nullptr;
    bool m_pending = false;
    bool m_painted = false;
    bool m_collect = false;
    double m_dueMs = 0;
    int m_stillPending = 0;
    std::vector<double> m_samples;
};

template <typename T> T* Child(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(QLatin1String(name));
    if (!child)
        throw std::runtime_error(std::string("the line test window has no ") + name);
    return child;
}

void Expose(QWidget& w) {
    w.show();
    const QDeadlineTimer limit(kExposeLimit);
    while (!(w.windowHandle() && w.windowHandle()->isExposed()) && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!w.windowHandle() || !w.windowHandle()->isExposed())
        throw std::runtime_error("a window was not exposed on " +
                                 QGuiApplication::platformName().toStdString());
}

void RunFor(std::chrono::milliseconds duration, const std::function<bool()>& done = {}) {
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    if (done) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        poll.start(50);
    }
    end.start(duration);
    loop.exec();
}

// The repaint timer over a stretch: the repaint times and what the stretch cost this process.
struct Stretch {
    std::vector<double> latencies;
    QJsonArray slowest;
    int stillPending = 0;
    double cpuS = 0;
    double seconds = 0;
};

double ProcessCpuS() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Stretch Measure(CRepaintApp& app, std::chrono::milliseconds length,
                const std::function<bool()>& done = {}) {
    const double period = double(kRepaintPeriod.count());
    const double origin = NowMs();
    double lastDue = origin;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        // Due: the first time after the last request's; a tick the thread fired late still
        // stands for the time it was due.
        const double due = lastDue + period;
        const double now = NowMs();
        lastDue = origin + std::floor((now - origin) / period) * period;
        app.Request(std::min(due, now));
    });
    const double cpu0 = ProcessCpuS();
    const Clock::time_point start = Clock::now();
    app.Collect(true);
    timer.start(kRepaintPeriod);
    RunFor(length, done);
    timer.stop();
    Stretch s;
    s.latencies = app.Samples();
    s.stillPending = app.StillPending();
    s.slowest = app.Slowest();
    app.Collect(false);
    s.cpuS = ProcessCpuS() - cpu0;
    s.seconds = Seconds(Clock::now() - start);
    return s;
}

bool SetSimPriority(const std::vector<std::unique_ptr<CSimProcess>>& sims, int nice) {
    for (const auto& sim : sims)
        if (::setpriority(PRIO_PROCESS, id_t(sim->Pid()), nice) != 0)
            return false;
    return true;
}

QJsonObject ToJson(const Stretch& s) {
    return QJsonObject{{"repaint_ms", ToJson(SpreadOf(s.latencies))},
                       {"repaints", int(s.latencies.size())},
                       {"ticks_while_pending", s.stillPending},
                       {"cpu_s", s.cpuS},
                       {"seconds", s.seconds},
                       {"slowest_events", s.slowest}};
}

} // namespace

QJsonObject RunLineWindow(int& argc, char** argv, const LineBenchOptions& options) {
    // Settings, session logs and the sign book of this run stay in a folder of its own.
    QTemporaryDir home;
    if (!home.isValid())
        throw std::runtime_error("no temporary directory");
    for (const char* key : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(key, QFile::encodeName(home.path() + u'/' + QLatin1String(key)));
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-bench-com1");

    Progress("window: starting %d simulators", options.windowSigns);
    std::vector<std::unique_ptr<CSimProcess>> sims;
    QList<Sign> signs;
    for (int i = 0; i < options.windowSigns; ++i) {
        sims.push_back(std::make_unique<CSimProcess>());
        if (!sims.back()->Start())
            throw std::runtime_error(sims.back()->Error().toStdString());
        Sign sign;
        sign.name = QStringLiteral("udp%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        sign.link = QStringLiteral("udp:127.0.0.1:%1").arg(sims.back()->UdpPort());
        sign.address = 48;
        signs << sign;
    }

    // The signs of a real line are devices of their own: their stand-ins here take the CPU
    // only when the window and its line leave it.
    if (!SetSimPriority(sims, kSimNice))
        throw std::runtime_error("cannot lower the simulators' priority");

    CRepaintApp app(argc, argv);
    // As the program sets them before its window opens.
    SetLineTestServices(ProgramLineTestServices());
    CKalvorDlg dlg;
    Expose(dlg);
    CLineTestDlg line(signs, &dlg);
    Expose(line);
    auto* list = Child<QListWidget>(line, "lineSigns");
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Checked);
    auto* test = Child<QComboBox>(line, "lineTest");
    test->setCurrentIndex(kTestLoop);
    const int seconds = int(std::ceil(options.windowSeconds));
    Child<QSpinBox>(line, "lineFrames")->setValue(0); // no limit
    Child<QSpinBox>(line, "lineSeconds")->setValue(seconds);
    Child<QSpinBox>(line, "lineDelay")->setValue(kLineDelayMs);
    RunFor(kSettle);
    app.Watch(&dlg);

    const std::chrono::milliseconds length{seconds * 1000};
    Progress("window: repaints, line test idle, %d s", seconds);
    const Stretch idle = Measure(app, length);

    Progress("window: repaints while the line test runs %d UDP signs (loop, Delay %d ms), %d s",
             options.windowSigns, kLineDelayMs, seconds);
    auto* start = Child<QPushButton>(line, "lineStart");
    start->click();
    if (!line.IsRunning())
        throw std::runtime_error("the line test did not start");
    const Stretch busy = Measure(app, length + kEndLimit, [&line] { return !line.IsRunning(); });
    const bool ended = !line.IsRunning();
    long long good = 0;
    auto* rows = Child<QTableWidget>(line, "lineRows");
    for (int r = 0; r < rows->rowCount(); ++r)
        if (const QTableWidgetItem* item = rows->item(r, kGoodColumn))
            good += item->text().toLongLong();
    RunFor(kSettle);

    Progress("window: repaints while the line test certifies %d UDP signs", options.windowSigns);
    test->setCurrentIndex(kTestCertify);
    const auto certify = [&](const char* what) {
        start->click();
        if (!line.IsRunning())
            throw std::runtime_error("the line test did not start its certification");
        const Stretch stretch = Measure(app, kCertifyLimit, [&line] { return !line.IsRunning(); });
        int passed = 0;
        for (int r = 0; r < rows->rowCount(); ++r)
            if (const QTableWidgetItem* item = rows->item(r, kVerdictColumn))
                passed += item->text() == QLatin1String("Passed") ? 1 : 0;
        QJsonObject figures = ToJson(stretch);
        figures.insert("ended", !line.IsRunning());
        figures.insert("passed", passed);
        Progress("window: %s: repaint p99 %.1f ms", what,
                 figures.value("repaint_ms").toObject().value("p99").toDouble());
        return figures;
    };
    const QJsonObject certified = certify("simulators at the lowest priority");
    // Again with the simulators on a par with the window: the machine's two cores shared with
    // 50 sign processes, which a line of real signs does not ask of it.
    QJsonObject shared;
    if (SetSimPriority(sims, 0)) {
        RunFor(kSettle);
        Progress("window: again, the simulators at the window's priority");
        shared = certify("simulators at the window's priority");
    }
    app.Watch(nullptr);
    line.reject();
    RunFor(kSettle);
    for (auto& sim : sims)
        sim->Stop();

    return QJsonObject{{"platform", QGuiApplication::platformName()},
                       {"signs", options.windowSigns},
                       {"line_delay_ms", kLineDelayMs},
                       {"seconds", seconds},
                       {"period_ms", double(kRepaintPeriod.count())},
                       {"idle", ToJson(idle)},
                       {"running", ToJson(busy)},
                       {"line_ended", ended},
                       {"acknowledged", double(good)},
                       {"rows", rows->rowCount()},
                       {"certify", certified},
                       {"certify_shared", shared}};
}

} // namespace kalvor::bench
