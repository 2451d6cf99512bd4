// SPDX-License-Identifier: GPL-3.0-or-later

// The operator window while its line test runs many signs: CKalvorDlg shown on this process's
// platform with the line test window (CLineTestDlg) open beside it, as the Signs dialog opens
// it, the signs checked and Start clicked on its button: a loop test for a while, then a
// certification of every sign. A precise timer asks the main window for a repaint every
// period, as an animation would; each request is timed from the moment it was due (a tick the
// busy thread fired late counts its lateness) to the end of the window's repaint. The baseline
// is the same measure with the line test window open and idle.
#include "BenchUtil.h"
#include "Certifier.h"
#include "Certify.h"
#include "KalvorDlg.h"
#include "LineBench.h"
#include "LineCertify.h"
#include "LineTargets.h"
#include "LineTestDlg.h"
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
        m_stillPending = 0;
        m_collect = on;
    }
    const std::vector<double>& Samples() const { return m_samples; }
    int StillPending() const { return m_stillPending; }

    bool notify(QObject* receiver, QEvent* event) override {
        if (!m_window || !m_pending)
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        const bool ours = receiver == m_window || receiver == m_window->windowHandle();
        const bool done = QApplication::notify(receiver, event);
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
    app.Collect(false);
    s.cpuS = ProcessCpuS() - cpu0;
    s.seconds = Seconds(Clock::now() - start);
    return s;
}

QJsonObject ToJson(const Stretch& s) {
    return QJsonObject{{"repaint_ms", ToJson(SpreadOf(s.latencies))},
                       {"repaints", int(s.latencies.size())},
                       {"ticks_while_pending", s.stillPending},
                       {"cpu_s", s.cpuS},
                       {"seconds", s.seconds}};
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

    CRepaintApp app(argc, argv);
    // As the program sets them before its window opens.
    LineTestServices services;
    services.targets = [](const QList<Sign>& chosen, const FormValues& base, QString& why) {
        cli::CliOptions o;
        o.form = base;
        return cli::MakeLineTargets(chosen, o, nullptr, why);
    };
    services.links = [] {
        return cli::MakeLineLinks();
    };
    services.certify = certify::CertifyBattery(certify::CertifyOptions{});
    services.certifyChecks = int(certify::CheckIds().size());
    SetLineTestServices(std::move(services));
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
    start->click();
    if (!line.IsRunning())
        throw std::runtime_error("the line test did not start its certification");
    const Stretch certifying = Measure(app, kCertifyLimit, [&line] { return !line.IsRunning(); });
    const bool certified = !line.IsRunning();
    int passed = 0;
    for (int r = 0; r < rows->rowCount(); ++r)
        if (const QTableWidgetItem* item = rows->item(r, kVerdictColumn))
            passed += item->text() == QLatin1String("Passed") ? 1 : 0;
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
                       {"certify", ToJson(certifying)},
                       {"certify_ended", certified},
                       {"certify_passed", passed}};
}

} // namespace kalvor::bench
