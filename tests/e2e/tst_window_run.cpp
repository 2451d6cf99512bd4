// SPDX-License-Identifier: GPL-3.0-or-later

// Loop tests and XOR tests through the real window, with the display simulator as the sign.
#include "BoxCatcher.h"
#include "ComPortEnv.h"
#include "DisplaySim.h"
#include "TempStateHome.h"
#include "WindowDriver.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>

using namespace kalvor;
using kalvor::sim::CDisplaySim;
using kalvor::sim::Reply;
using kalvor::sim::SimOptions;

namespace {

// A window aimed at a simulator on UDP loopback, with the given Delay.
void AimAtUdp(WindowDriver& ui, const CDisplaySim& sign, const QString& delay) {
    ui.AimAt(kLinkUdp, sign.UdpPort());
    ui.SetText(ctl::Delay, delay);
}

bool Visible(const WindowDriver& ui, int id) {
    return ui.Ctl(id)->isVisible();
}

// Counts the paints of the log pane, and those that did not show its last entry.
class LogPaints : public QObject {
public:
    explicit LogPaints(QAbstractScrollArea* log) : m_log(log) {
        log->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++m_paints;
            const QScrollBar* bar = m_log->verticalScrollBar();
            if (bar->value() != bar->maximum())
                ++m_notAtLastEntry;
        }
        return false;
    }
    int Paints() const { return m_paints; }
    int NotAtLastEntry() const { return m_notAtLastEntry; }

private:
    QAbstractScrollArea* m_log;
    int m_paints = 0;
    int m_notAtLastEntry = 0;
};

// What the screen shows of the window in the given rectangle (window coordinates): the pixels
// the window last put out, not a fresh rendering of its widgets.
QImage Shown(QWidget& window, const QRect& area) {
    return window.screen()
        ->grabWindow(window.winId(), area.x(), area.y(), area.width(), area.height())
        .toImage();
}

} // namespace

class TstWindowRun : public QObject {
    Q_OBJECT
    TempStateHome m_state; // the windows' log files go to a temporary folder

private slots:
    void loopTestShowsCountersAndRestoresLayout();
    void fastLoopTestPaintsTheLogOncePerFrameAtItsLastEntry();
    void enterDoesNotSendDuringRun();
    void xorTestFailsOnRefusedChecksums();
    void stopWithXorTestReportsPartialFailure();
    void serialDeviceMissingCountsEveryStep();
    void countersLeaveWithTheRunLayout();
};

void TstWindowRun::loopTestShowsCountersAndRestoresLayout() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    dlg.show();
    WindowDriver ui(dlg);
    AimAtUdp(ui, sign, QStringLiteral("10"));
    BoxCatcher catcher;
    const int logged = int(ui.Entries().size());

    ui.Click(ctl::StartStop);
    QVERIFY(dlg.TestRun().IsRunning());
    for (const int id : {ctl::Send, ctl::AckPicture, ctl::SendLabel, ctl::AckLabel})
        QVERIFY(!Visible(ui, id));
    for (const int id : {ctl::SendCountLabel, ctl::GoodCountLabel, ctl::BadCountLabel,
                         ctl::SendCount, ctl::GoodCount, ctl::BadCount})
        QVERIFY(Visible(ui, id));
    QCOMPARE(ui.Label(ctl::SendCount), QStringLiteral("1")); // first step inside the click
    QTRY_VERIFY_WITH_TIMEOUT(ui.Label(ctl::SendCount).toInt() >= 5, 5000);

    ui.Click(ctl::StartStop);
    QVERIFY(!dlg.TestRun().IsRunning());
    QVERIFY(Visible(ui, ctl::Send) && Visible(ui, ctl::AckPicture));
    QVERIFY(!Visible(ui, ctl::SendCount));
    QCOMPARE(ui.Label(ctl::GoodCount), ui.Label(ctl::SendCount));
    QCOMPARE(ui.Label(ctl::BadCount), QStringLiteral("0"));
    QCOMPARE(ui.IconId(), 138);
    QCOMPARE(catcher.Count(), 0);
    const QStringList entries = ui.EntriesAfter(logged);
    QCOMPARE(entries.at(0), QStringLiteral("Start loop test - Delay 10 ms"));
    QCOMPARE(entries.at(1), QStringLiteral("Loop : frame to send <STX>00TEST<CR><ETX>[x1A]"));
    QCOMPARE(entries.at(2), QStringLiteral("UDP vers 127.0.0.1:%1").arg(sign.UdpPort()));
    QCOMPARE(entries.at(3), QStringLiteral("Socket : ACK"));
}

void TstWindowRun::fastLoopTestPaintsTheLogOncePerFrameAtItsLastEntry() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    WindowDriver ui(dlg);
    AimAtUdp(ui, sign, QStringLiteral("10"));
    BoxCatcher catcher;
    LogPaints paints(ui.Ctl<QAbstractScrollArea>(ctl::Log));
    const int logged = int(ui.Entries().size());
    const qint64 frame = dlg.RepaintPacer().FramePeriod().count();

    QElapsedTimer clock;
    clock.start();
    ui.Click(ctl::StartStop);
    QTest::qWait(1000);
    ui.Click(ctl::StartStop);
    const qint64 elapsed = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.RepaintPacer().Holding(), 1000);
    QCoreApplication::processEvents();

    // Every entry is in the pane: the start line, then three per step.
    const int steps = ui.Label(ctl::SendCount).toInt();
    QVERIFY(steps >= 5);
    const QStringList entries = ui.EntriesAfter(logged);
    QCOMPARE(entries.size(), 1 + 3 * steps);
    QCOMPARE(entries.last(), QStringLiteral("Socket : ACK"));
    // Painted, never more than once per frame (a paused machine only makes fewer), and showing
    // the last entry each time.
    QVERIFY(paints.Paints() >= 1);
    QVERIFY2(paints.Paints() <= elapsed / frame + 3,
             qPrintable(QStringLiteral("%1 paints in %2 ms, %3 steps")
                            .arg(paints.Paints())
                            .arg(elapsed)
                            .arg(steps)));
    QCOMPARE(paints.NotAtLastEntry(), 0);
    QCOMPARE(catcher.Count(), 0);
}

void TstWindowRun::enterDoesNotSendDuringRun() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    WindowDriver ui(dlg);
    AimAtUdp(ui, sign, QStringLiteral("3600000"));
    BoxCatcher catcher;
    ui.Click(ctl::StartStop);
    const int frames = sign.Frames();
    const int logged = int(ui.Entries().size());
    ui.Ctl(ctl::Delay)->setFocus();
    QTest::keyClick(ui.Ctl(ctl::Delay), Qt::Key_Return);
    dlg.OnSendButton(); // even a direct call is refused while a run is active
    QCOMPARE(int(ui.Entries().size()), logged);
    QCOMPARE(sign.Frames(), frames);
    QVERIFY(dlg.isVisible());
    ui.Click(ctl::StartStop);
}

void TstWindowRun::xorTestFailsOnRefusedChecksums() {
    SimOptions refusing;
    refusing.failXor = {0x10, 0x44, 0x7F};
    CDisplaySim sign(refusing);
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    AimAtUdp(ui, sign, QStringLiteral("10"));
    ui.SetChecked(ctl::XorTest, true);
    BoxCatcher catcher;
    ui.Click(ctl::StartStop);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.TestRun().IsRunning(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(catcher.Count(), 1, 2000);

    QCOMPARE(catcher.Texts(),
             QStringList{WindowDriver::Shown("XOR test fail : \r\n44\r\n7f\r\n10\r\n")});
    QCOMPARE(ui.Entries().last(), QStringLiteral("XOR test fail : 44\r\n7f\r\n10\r\n"));
    QCOMPARE(ui.Label(ctl::SendCount), QStringLiteral("128"));
    QCOMPARE(ui.Label(ctl::BadCount), QStringLiteral("3"));
    QVERIFY(Visible(ui, ctl::Send) || !dlg.isVisible());
    QVERIFY(!ui.Ctl(ctl::SendCount)->isVisibleTo(&dlg));
}

void TstWindowRun::stopWithXorTestReportsPartialFailure() {
    SimOptions refusing;
    refusing.failXor = {0x44};
    CDisplaySim sign(refusing);
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    AimAtUdp(ui, sign, QStringLiteral("3600000"));
    ui.SetChecked(ctl::XorTest, true);
    BoxCatcher catcher;
    ui.Click(ctl::StartStop); // frame 0 (checksum 0x44) goes unanswered
    ui.Click(ctl::StartStop);
    QCOMPARE(ui.Entries().last(), QStringLiteral("!Error : XOR partial test fail : 44\r\n"));
    QCOMPARE(catcher.Texts(),
             QStringList{WindowDriver::Shown("XOR partial test fail : \r\n44\r\n")});
    QCOMPARE(ui.IconId(), 137);
}

void TstWindowRun::serialDeviceMissingCountsEveryStep() {
    QTemporaryDir dir;
    const ComPortEnv com1(1, dir.filePath("unplugged"));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.SetText(ctl::Delay, QStringLiteral("10"));
    BoxCatcher catcher;
    const int logged = int(ui.Entries().size());
    ui.Click(ctl::StartStop);
    QTRY_VERIFY_WITH_TIMEOUT(ui.Label(ctl::SendCount).toInt() >= 3, 5000);
    ui.Click(ctl::StartStop);
    QCOMPARE(ui.Label(ctl::BadCount), ui.Label(ctl::SendCount));
    QStringList entries = ui.EntriesAfter(logged);
    QCOMPARE(entries.first(), QStringLiteral("Start loop test - Delay 10 ms"));
    // One line when the link starts failing, after the first frame's, with the reason; no
    // more for the frames after.
    QVERIFY2(entries.size() > 3 &&
                 entries.at(2).startsWith(QStringLiteral("!Error : Run : link failing - COM1 (")),
             qPrintable(entries.join(u'|')));
    entries.removeAt(2);
    for (const QString& entry : entries.mid(1))
        QCOMPARE(entry, QStringLiteral("Loop : frame to send <STX>00TEST<CR><ETX>[x1A]"));
    QCOMPARE(catcher.Count(), 0);
}

// XOR tests one after the other over the pty: once each has ended and its box is closed, the
// counters are hidden and nothing of them is left on screen around the Send button.
void TstWindowRun::countersLeaveWithTheRunLayout() {
    QTemporaryDir dir;
    const QString com1 = dir.filePath(QStringLiteral("com1"));
    const ComPortEnv env(1, com1);
    CDisplaySim sign;
    QVERIFY(sign.OpenPty(com1));
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    WindowDriver ui(dlg);
    ui.SetText(ctl::Delay, QStringLiteral("10"));
    ui.SetChecked(ctl::XorTest, true);
    BoxCatcher catcher;
    // The counters' place, Send button and group box included, as the idle window shows it.
    QRect area;
    for (const int id : {ctl::SendCount, ctl::GoodCount, ctl::BadCount, ctl::Send})
        area |= ui.Ctl(id)->geometry();
    QTRY_VERIFY_WITH_TIMEOUT(!Shown(dlg, area).isNull(), 2000);
    const QImage idle = Shown(dlg, area);
    dlg.setFocus(); // no focus mark moves in or out of the area meanwhile

    // A program's clicks: QTest's mouse events carry times of their own making, half a second
    // apart, which drift from the clock over twenty runs of about a second and a half, and
    // Start / Stop reads those times to tell a double click (real ones: tst_window_x11).
    auto* startStop = ui.Ctl<QPushButton>(ctl::StartStop);
    for (int run = 1; run <= 20; ++run) {
        startStop->click();
        QTRY_VERIFY2_WITH_TIMEOUT(!dlg.TestRun().IsRunning(), qPrintable(QString::number(run)),
                                  30000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            catcher.Count() == run,
            qPrintable(QStringLiteral("run %1: %2 boxes; log ends: %3")
                           .arg(run)
                           .arg(catcher.Count())
                           .arg(ui.Entries().mid(ui.Entries().size() - 4).join(u'|'))),
            5000);
        QCOMPARE(dlg.TestRun().Counters().Send, 128);
        for (const int id : {ctl::SendCountLabel, ctl::GoodCountLabel, ctl::BadCountLabel,
                             ctl::SendCount, ctl::GoodCount, ctl::BadCount})
            QVERIFY2(!Visible(ui, id), qPrintable(QString::number(run)));
        QVERIFY(Visible(ui, ctl::Send));
        QTRY_VERIFY2_WITH_TIMEOUT(Shown(dlg, area) == idle, qPrintable(QString::number(run)), 2000);
    }
}

QTEST_MAIN(TstWindowRun)
#include "tst_window_run.moc"
