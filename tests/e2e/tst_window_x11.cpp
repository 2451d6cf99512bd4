// SPDX-License-Identifier: GPL-3.0-or-later

// The window on a real X server (Xvfb), driven through the server as an operator drives it: its
// input is held back while the window waits for the sign and handed over afterwards, and the
// window manager's close request comes in with that input.
#include "BoxCatcher.h"
#include "DisplaySim.h"
#include "SignHelpers.h"
#include "WaitState.h"
#include "WindowDriver.h"
#include "XTestInput.h"

#include <QProcess>
#include <QStandardPaths>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kalvor;
using kalvor::sim::CDisplaySim;
using kalvor::sim::Reply;

namespace {

// Runs f on a thread of its own after the given time, so that the input reaches the X server
// while the window's thread is busy waiting.
class CLater {
public:
    template <typename F>
    CLater(std::chrono::milliseconds after, F f)
        : m_thread([after, f] {
              std::this_thread::sleep_for(after);
              f();
          }) {}
    ~CLater() { m_thread.join(); }

private:
    std::thread m_thread;
};

int StartedRuns(const WindowDriver& ui) {
    return int(ui.Entries().filter(QStringLiteral("Start loop test")).size());
}

// Link of a row: the simulator as the sign on it, and the window aimed at it.
enum Link { Udp, Tcp, Pty };

// Real clicks from a process of the operator's own (xdotool), timed by that process: a click at
// `at`, then `clicks` clicks `gapMs` apart, `afterMs` later.
QStringList XdotoolClicks(QPoint at, int afterMs, int clicks, int gapMs) {
    return {QStringLiteral("mousemove"),
            QString::number(at.x()),
            QString::number(at.y()),
            QStringLiteral("click"),
            QStringLiteral("1"),
            QStringLiteral("sleep"),
            QString::number(afterMs / 1000.0, 'f', 3),
            QStringLiteral("click"),
            QStringLiteral("--repeat"),
            QString::number(clicks),
            QStringLiteral("--delay"),
            QString::number(gapMs),
            QStringLiteral("1")};
}

} // namespace

class TstWindowX11 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void clicksOnStopDuringAWait_data();
    void clicksOnStopDuringAWait();
    void closeBoxDuringASendsWait();
    void doubleClicksOnStartStop_data();
    void doubleClicksOnStartStop();

private:
    QTemporaryDir m_dir;
    QString m_com1;
};

void TstWindowX11::init() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    m_com1 = m_dir.filePath(QStringLiteral("com1-%1").arg(QTest::currentTestFunction()));
    qputenv("KALVOR_COM1", m_com1.toLocal8Bit());
}

void TstWindowX11::cleanup() {
    qunsetenv("KALVOR_COM1");
}

// A silent sign: every step waits the whole second for its answer. The clicks fall into the
// wait of the run's second step.
void TstWindowX11::clicksOnStopDuringAWait_data() {
    QTest::addColumn<int>("clicks");
    QTest::newRow("one click") << 1;
    QTest::newRow("double click") << 2;
    QTest::newRow("ten quick clicks") << 10;
}

void TstWindowX11::clicksOnStopDuringAWait() {
    QFETCH(int, clicks);
    CDisplaySim sign(WithReply(Reply::None));
    QVERIFY(sign.OpenPty(m_com1));
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    WindowDriver ui(dlg);
    ui.SetText(ctl::Delay, QStringLiteral("1500"));
    BoxCatcher catcher;
    CXTestInput x;
    QVERIFY(x.Ok());
    QWidget* button = ui.Ctl(ctl::StartStop);
    const QPoint at = button->mapToGlobal(button->rect().center());
    x.MoveTo(at.x(), at.y());
    QTest::qWait(100);

    {
        // Start; the clicks come once the second step waits for its answer (a second): the
        // window's timers run during a wait, and one tells the operator's hand.
        std::atomic<bool> secondWait{false};
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &dlg, [&dlg, &secondWait] {
            if (dlg.TestRun().Counters().Send >= 1 && WaitRunning())
                secondWait = true;
        });
        watch.start(5);
        CLater operatorHand(std::chrono::milliseconds(0), [&x, &secondWait, clicks] {
            x.Click();
            for (int i = 0; i < 1000 && !secondWait; ++i) // 10 s at most
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (int i = 0; i < clicks; ++i) {
                x.Click();
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(dlg.TestRun().Counters().Send >= 1, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.TestRun().IsRunning(), 6000);
    }
    // Nothing queued starts it again.
    QTest::qWait(1500);
    QVERIFY(!dlg.TestRun().IsRunning());
    QCOMPARE(StartedRuns(ui), 1);
    QCOMPARE(dlg.TestRun().Counters().Send, 2);
    QCOMPARE(dlg.TestRun().Counters().Bad, 2);
    QCOMPARE(catcher.Count(), 0);
}

// The close box is clicked while a Send waits for a sign that does not answer: the window
// ends when the wait is over, and the "No ACK Received !" box does not stay up.
void TstWindowX11::closeBoxDuringASendsWait() {
    CDisplaySim sign(WithReply(Reply::None));
    QVERIFY(sign.OpenPty(m_com1));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    BoxCatcher catcher(std::chrono::milliseconds(400)); // would close a box left up
    CXTestInput x;
    QVERIFY(x.Ok());
    QElapsedTimer sent;
    std::unique_ptr<CLater> windowManager;
    QTimer::singleShot(8000, &dlg, [&dlg] { dlg.done(-1); }); // the close was lost
    QTimer::singleShot(0, &dlg, [&] {
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const auto window = uint32_t(dlg.windowHandle()->winId());
        windowManager = std::make_unique<CLater>(std::chrono::milliseconds(300),
                                                 [&x, window] { x.CloseBox(window); });
        sent.start();
        ui.Click(ctl::Send);
    });
    const int result = dlg.exec();
    windowManager.reset();
    QCOMPARE(result, int(QDialog::Rejected));

    QVERIFY(!dlg.isVisible());
    QCOMPARE(catcher.Count(), 0);
    QCOMPARE(ui.Entries().last(), QStringLiteral("COM#1 : ! No ACK received"));
    QCOMPARE(sign.Frames(), 1);
}

// A double click on Start / Stop stops the run and nothing else, whatever the link, whether its
// clicks fall into a wait for a silent sign or between two. The clicks come from a process of
// their own, as an operator's do, 2.3 s after the Start. One window per link runs the cases.
void TstWindowX11::doubleClicksOnStartStop_data() {
    QTest::addColumn<int>("link");
    QTest::newRow("UDP") << int(Udp);
    QTest::newRow("TCP") << int(Tcp);
    QTest::newRow("pty") << int(Pty);
}

void TstWindowX11::doubleClicksOnStartStop() {
    QFETCH(int, link);
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        QSKIP("needs xdotool (scripts/install-deps.sh)");
    CDisplaySim sign(WithReply(Reply::None));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    switch (Link(link)) {
    case Udp:
        QVERIFY(sign.ListenUdp(0));
        ui.AimAt(kLinkUdp, sign.UdpPort());
        break;
    case Tcp:
        QVERIFY(sign.ListenTcp(0));
        ui.AimAt(kLinkTcp, sign.TcpPort());
        break;
    case Pty:
        QVERIFY(sign.OpenPty(m_com1));
        break;
    }
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    BoxCatcher catcher;
    auto* button = ui.Ctl<QPushButton>(ctl::StartStop);
    const QPoint at = button->mapToGlobal(button->rect().center());

    struct Case {
        int delayMs;
        int clicks;
        int gapMs;
    };
    const Case cases[] = {{500, 2, 50},  {1500, 2, 50},  {500, 2, 150}, {1500, 2, 150},
                          {500, 2, 400}, {1500, 2, 400}, {500, 10, 40}};
    for (const Case& c : cases) {
        const QString name = QStringLiteral("Delay %1, %2 clicks %3 ms apart")
                                 .arg(c.delayMs)
                                 .arg(c.clicks)
                                 .arg(c.gapMs);
        ui.SetText(ctl::Delay, QString::number(c.delayMs));
        const int logged = int(ui.Entries().size());
        QProcess hand;
        hand.start(xdotool, XdotoolClicks(at, 2300, c.clicks, c.gapMs));
        QVERIFY2(hand.waitForStarted(5000), qPrintable(name));
        QTRY_VERIFY_WITH_TIMEOUT(dlg.TestRun().IsRunning(), 3000);
        // The button shows the run; its picture stays.
        QVERIFY(button->isChecked());
        QCOMPARE(button->accessibleName(), QStringLiteral("Stop"));
        QCOMPARE(button->property("iconId").toInt(), 140);
        QTRY_VERIFY2_WITH_TIMEOUT(!dlg.TestRun().IsRunning(), qPrintable(name), 8000);
        const TransferCounters stopped = dlg.TestRun().Counters();
        QTRY_COMPARE_WITH_TIMEOUT(hand.state(), QProcess::NotRunning, 8000);
        QCOMPARE(hand.exitCode(), 0);
        // Nothing queued or late starts it again.
        QTest::qWait(1000);
        QVERIFY2(!dlg.TestRun().IsRunning(), qPrintable(name));
        QCOMPARE(ui.EntriesAfter(logged).filter(QStringLiteral("Start loop test")).size(), 1);
        QVERIFY2(stopped.Send >= 2, qPrintable(name));
        QCOMPARE(dlg.TestRun().Counters().Send, stopped.Send);
        QCOMPARE(dlg.TestRun().Counters().Bad, stopped.Send);
        QCOMPARE(ui.Label(ctl::SendCount), QString::number(stopped.Send));
        QVERIFY(!button->isChecked());
        QCOMPARE(button->accessibleName(), QStringLiteral("Start / Stop"));
        QCOMPARE(button->property("iconId").toInt(), 140);
    }
    QCOMPARE(catcher.Count(), 0);
}

QTEST_MAIN(TstWindowX11)
#include "tst_window_x11.moc"
