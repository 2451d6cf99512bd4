// SPDX-License-Identifier: GPL-3.0-or-later

// A loop test through the operator window: CKalvorDlg shown on this process's platform
// (offscreen, or xcb on Xvfb), aimed at the simulator, Start clicked, Stop clicked at the end
// of the stretch. The window is the real one, with its log pane, icon, counters and layout;
// around it the bench only looks:
//   - every step is marked in its parts (the test run's step probe, and the window's form
//     calls timed from a subclass that calls through to them);
//   - every event the thread handles is timed (QApplication::notify), so that the figures say
//     what the step's waits handled and what the thread did between two steps;
//   - every paint of the log pane checks that it shows the last entry, and at the end the pane
//     must hold every entry the run wrote.
#include "PaceChunk.h"

#include "ActivityLog.h"
#include "ControlIds.h"
#include "KalvorDlg.h"
#include "RunBench.h"
#include "StepProbe.h"
#include "TestRun.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QWindow>

#include <stdexcept>

namespace kalvor::bench {

namespace {

constexpr std::chrono::seconds kExposeLimit{5};
// Time the shown window gets to settle (first paints, fonts) before Start.
constexpr std::chrono::milliseconds kSettle{300};

double NowMs() {
    static const Clock::time_point origin = Clock::now();
    return Ms(Clock::now() - origin);
}

// A paint of the window: its repaint (the widgets drawn into the backing store and flushed to
// the platform), a paint sent straight to a widget, or an exposure by the platform.
bool IsPaint(QEvent::Type type) {
    return type == QEvent::UpdateRequest || type == QEvent::Paint || type == QEvent::Expose;
}

// One step, in ms on the steady clock. The parts are durations; the marks are moments.
struct StepRecord {
    double begin = 0;
    double end = -1;
    double formRead = 0;
    double frameBuild = 0;
    double formWrite = 0;
    double appends = 0;
    double open = 0;
    double write = 0;
    double answer = 0;
    double icon = 0;
    double close = 0;
    double counters = 0;
    // Events the step's own waits handled (inside open, write and answer).
    double waitPaint = 0;
    double waitOther = 0;
    // Events the thread handled after this step, up to the next one.
    double afterPaint = 0;
    double afterLayout = 0;
    double afterOther = 0;

    double formReadEnd = -1;
    double delivering = -1;
    double opened = -1;
    double written = -1;
    double answered = -1;
    double closing = -1;
    double closed = -1;
};

class CRecorder : public IStepProbe {
public:
    explicit CRecorder(std::size_t expectedSteps) {
        m_steps.reserve(expectedSteps);
        m_appendSamples.reserve(expectedSteps * 4);
        m_paintSamples.reserve(expectedSteps * 2);
    }

    void Mark(StepMark mark) override {
        const double now = NowMs();
        switch (mark) {
        case StepMark::TickDropped:
            ++m_ticksDropped;
            return;
        case StepMark::StepBegin:
            m_steps.push_back({});
            m_steps.back().begin = now;
            m_inStep = true;
            m_stepDepth = m_depth;
            return;
        default:
            break;
        }
        if (!m_inStep)
            return;
        StepRecord& s = m_steps.back();
        switch (mark) {
        case StepMark::Delivering:
            s.delivering = now;
            break;
        case StepMark::LinkOpened:
            s.opened = now;
            s.open = now - s.delivering;
            break;
        case StepMark::FrameWritten:
            s.written = now;
            s.write = now - s.opened;
            break;
        case StepMark::AnswerRead:
            s.answered = now;
            s.answer = now - s.written;
            break;
        case StepMark::Closing:
            s.closing = now;
            break;
        case StepMark::LinkClosed:
            s.closed = now;
            s.close = now - s.closing;
            break;
        case StepMark::StepEnd:
            s.end = now;
            m_inStep = false;
            break;
        default:
            break;
        }
    }

    bool InStep() const { return m_inStep; }
    std::size_t StepsBegun() const { return m_steps.size(); }

    void OnExchange(bool save, double t0, double t1) {
        StepRecord& s = m_steps.back();
        if (save && s.formReadEnd < 0) {
            s.formRead = t1 - t0;
            s.formReadEnd = t1;
        } else if (!save && s.formReadEnd >= 0 && s.formWrite == 0) {
            s.frameBuild = t0 - s.formReadEnd;
            s.formWrite = t1 - t0;
        }
    }
    void OnAppend(double t0, double t1) {
        if (!m_inStep)
            return;
        m_steps.back().appends += t1 - t0;
        m_appendSamples.push_back(t1 - t0);
    }
    void OnIcon(double t0, double t1) {
        if (m_inStep)
            m_steps.back().icon += t1 - t0;
    }
    void OnCounters(double t0, double t1) {
        if (m_inStep)
            m_steps.back().counters += t1 - t0;
    }

    // Around every event the thread handles.
    int EnterEvent() { return m_depth++; }
    void LeaveEvent(int depth, QEvent::Type type, double t0, double t1, bool ranAStep) {
        --m_depth;
        const double spent = t1 - t0;
        if (m_inStep) {
            if (depth != m_stepDepth)
                return;
            StepRecord& s = m_steps.back();
            if (IsPaint(type)) {
                s.waitPaint += spent;
                m_paintSamples.push_back(spent);
                ++m_paintsInSteps;
            } else {
                s.waitOther += spent;
            }
            return;
        }
        if (depth != 0 || ranAStep || m_steps.empty() || m_stopped)
            return;
        StepRecord& s = m_steps.back();
        if (IsPaint(type)) {
            s.afterPaint += spent;
            m_paintSamples.push_back(spent);
            ++m_paintsBetween;
        } else if (type == QEvent::LayoutRequest) {
            s.afterLayout += spent;
        } else {
            s.afterOther += spent;
        }
    }
    void Stopped() { m_stopped = true; }

    QJsonObject ToJson() const {
        QJsonArray starts, cost, formRead, frameBuild, formWrite, appends, open, write, answer,
            icon, close, counters, waitPaint, waitOther, other, afterPaint, afterLayout, afterOther;
        const double first = m_steps.empty() ? 0 : m_steps.front().begin;
        for (const StepRecord& s : m_steps) {
            if (s.end < 0)
                continue; // cut off by the end of the stretch
            const double total = s.end - s.begin;
            starts.append(s.begin - first);
            cost.append(total);
            formRead.append(s.formRead);
            frameBuild.append(s.frameBuild);
            formWrite.append(s.formWrite);
            appends.append(s.appends);
            open.append(s.open);
            write.append(s.write);
            answer.append(s.answer);
            icon.append(s.icon);
            close.append(s.close);
            counters.append(s.counters);
            waitPaint.append(s.waitPaint);
            waitOther.append(s.waitOther);
            other.append(total - (s.formRead + s.frameBuild + s.formWrite + s.appends + s.open +
                                  s.write + s.answer + s.icon + s.close + s.counters));
            afterPaint.append(s.afterPaint);
            afterLayout.append(s.afterLayout);
            afterOther.append(s.afterOther);
        }
        QJsonArray appendSamples, paintSamples;
        for (const double v : m_appendSamples)
            appendSamples.append(v);
        for (const double v : m_paintSamples)
            paintSamples.append(v);
        return QJsonObject{
            {"starts_ms", starts},
            {"cost_ms", cost},
            {"parts", QJsonObject{{"form_read", formRead},
                                  {"frame_build", frameBuild},
                                  {"form_write", formWrite},
                                  {"log_appends", appends},
                                  {"open", open},
                                  {"write", write},
                                  {"answer", answer},
                                  {"icon", icon},
                                  {"close", close},
                                  {"counters", counters},
                                  {"other", other}}},
            {"in_waits", QJsonObject{{"paint", waitPaint}, {"other", waitOther}}},
            {"between",
             QJsonObject{{"paint", afterPaint}, {"layout", afterLayout}, {"other", afterOther}}},
            {"append_ms", appendSamples},
            {"paint_ms", paintSamples},
            {"paints_in_steps", m_paintsInSteps},
            {"paints_between", m_paintsBetween},
            {"ticks_dropped", m_ticksDropped},
        };
    }

private:
    std::vector<StepRecord> m_steps;
    std::vector<double> m_appendSamples;
    std::vector<double> m_paintSamples;
    int m_depth = 0;
    int m_stepDepth = 0;
    bool m_inStep = false;
    bool m_stopped = false;
    int m_ticksDropped = 0;
    int m_paintsInSteps = 0;
    int m_paintsBetween = 0;
};

// The application, timing every event it delivers, and checking every paint of the log pane.
class CTimedApp : public QApplication {
public:
    CTimedApp(int& argc, char** argv) : QApplication(argc, argv) {}

    void Watch(CRecorder* recorder, QAbstractScrollArea* log) {
        m_recorder = recorder;
        m_log = log;
        m_logViewport = log ? log->viewport() : nullptr;
    }
    int LogPaints() const { return m_logPaints; }
    int LogPaintsNotAtEnd() const { return m_logPaintsNotAtEnd; }

    bool notify(QObject* receiver, QEvent* event) override {
        if (!m_recorder)
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint && receiver == m_logViewport) {
            ++m_logPaints;
            const QScrollBar* bar = m_log->verticalScrollBar();
            if (bar->value() != bar->maximum())
                ++m_logPaintsNotAtEnd;
        }
        const std::size_t stepsBefore = m_recorder->StepsBegun();
        const int depth = m_recorder->EnterEvent();
        const double t0 = NowMs();
        const bool done = QApplication::notify(receiver, event);
        m_recorder->LeaveEvent(depth, type, t0, NowMs(), m_recorder->StepsBegun() != stepsBefore);
        return done;
    }

private:
    CRecorder* m_recorder = nullptr;
    QAbstractScrollArea* m_log = nullptr;
    QObject* m_logViewport = nullptr;
    int m_logPaints = 0;
    int m_logPaintsNotAtEnd = 0;
};

// The operator window, its form calls timed. Each override calls the window's own.
class CTimedDlg : public CKalvorDlg {
public:
    explicit CTimedDlg(CRecorder& recorder) : m_recorder(recorder) {}

    int Appended() const { return m_appended; }

    bool UpdateData(bool save) override {
        if (!m_recorder.InStep() || m_inAppend)
            return CKalvorDlg::UpdateData(save);
        const double t0 = NowMs();
        const bool ok = CKalvorDlg::UpdateData(save);
        m_recorder.OnExchange(save, t0, NowMs());
        return ok;
    }
    void AppendLogLine(const std::string& text) override {
        ++m_appended;
        m_inAppend = true;
        const double t0 = NowMs();
        CKalvorDlg::AppendLogLine(text);
        m_recorder.OnAppend(t0, NowMs());
        m_inAppend = false;
    }
    void SetAckIcon(AckIcon icon) override {
        const double t0 = NowMs();
        CKalvorDlg::SetAckIcon(icon);
        m_recorder.OnIcon(t0, NowMs());
    }
    void ShowTransferCounters(const TransferCounters& counters) override {
        const double t0 = NowMs();
        CKalvorDlg::ShowTransferCounters(counters);
        m_recorder.OnCounters(t0, NowMs());
    }

private:
    CRecorder& m_recorder;
    int m_appended = 0;
    bool m_inAppend = false;
};

// Lines the log pane holds: one per entry for the entries a loop test writes.
int PaneLines(QAbstractScrollArea* log) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(log))
        return plain->document()->blockCount();
    if (auto* rich = qobject_cast<QTextEdit*>(log))
        return rich->document()->blockCount();
    if (auto* view = qobject_cast<QAbstractItemView*>(log))
        return view->model() ? view->model()->rowCount() : 0;
    return -1;
}

template <typename T> T* Control(QWidget& dlg, int id) {
    T* control = dlg.findChild<T*>(QStringLiteral("ctl%1").arg(id));
    if (!control)
        throw std::runtime_error("the window has no control ctl" + std::to_string(id));
    return control;
}

} // namespace

QJsonObject RunWindowChunk(int& argc, char** argv, const ChunkOptions& options) {
    const int link = LinkIndex(options.link);
    if (link < 0)
        throw std::runtime_error("unknown link " + options.link.toStdString());
    // The window opens COM1 at start-up: the simulator's pty for the serial rows, nothing
    // otherwise.
    qputenv("KALVOR_COM1", link == kLinkSerial ? options.sim.ptyPath.toLocal8Bit()
                                               : QByteArray("/nonexistent/kalvor-bench-com1"));

    CTimedApp app(argc, argv);
    CRecorder recorder(std::size_t(options.seconds * 1000 / options.delayMs + 100));
    CTimedDlg dlg(recorder);
    dlg.show();
    const QDeadlineTimer exposeLimit(kExposeLimit);
    while (!(dlg.windowHandle() && dlg.windowHandle()->isExposed()) && !exposeLimit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!dlg.windowHandle() || !dlg.windowHandle()->isExposed())
        throw std::runtime_error("the window was not exposed on " +
                                 QGuiApplication::platformName().toStdString());

    auto* mode = Control<QComboBox>(dlg, ctl::Mode);
    mode->setCurrentIndex(link);
    dlg.OnModeChange();
    if (link != kLinkSerial) {
        Control<QWidget>(dlg, ctl::IpAddress)->setProperty("address", "127.0.0.1");
        if (dlg.Values().ipText != "127.0.0.1")
            throw std::runtime_error("the IP address control does not show 127.0.0.1");
        Control<QLineEdit>(dlg, ctl::TargetPort)
            ->setText(
                QString::number(link == kLinkUdp ? options.sim.udpPort : options.sim.tcpPort));
    } else if (!dlg.Links().Port().IsOpen()) {
        throw std::runtime_error("the window could not open the pty: " +
                                 dlg.Links().Port().LastOpenError().toStdString());
    }
    Control<QLineEdit>(dlg, ctl::Delay)->setText(QString::number(options.delayMs));
    RunEventLoopFor(kSettle);

    auto* log = Control<QAbstractScrollArea>(dlg, ctl::Log);
    const int linesBefore = PaneLines(log);
    const int appendedBefore = dlg.Appended();
    app.Watch(&recorder, log);
    dlg.TestRun().SetStepProbe(&recorder);
    auto* startStop = Control<QPushButton>(dlg, ctl::StartStop);
    const ThreadSwitches before = ThreadContextSwitches();

    startStop->click();
    RunEventLoopFor(ChunkLength(options));
    recorder.Stopped();
    startStop->click();

    const ThreadSwitches after = ThreadContextSwitches();
    dlg.TestRun().SetStepProbe(nullptr);
    RunEventLoopFor(kSettle); // the last paints
    app.Watch(nullptr, nullptr);

    QJsonObject result = recorder.ToJson();
    result.insert("platform", QGuiApplication::platformName());
    result.insert("acknowledged", dlg.TestRun().Counters().Good);
    result.insert("entries_written", dlg.Appended() - appendedBefore);
    result.insert("entries_in_pane", PaneLines(log) - linesBefore);
    result.insert("log_paints", app.LogPaints());
    result.insert("log_paints_not_at_end", app.LogPaintsNotAtEnd());
    result.insert("involuntary_switches", double(after.involuntary - before.involuntary));
    return result;
}

} // namespace kalvor::bench
