// SPDX-License-Identifier: GPL-3.0-or-later

// Verdicts the operator can trust, through the real window with the simulator on a
// pseudo-terminal: no answer is taken for another frame's, clicks queued during a wait count
// once, and a close asked for during a wait is never lost.
#include "BoxCatcher.h"
#include "DisplaySim.h"
#include "SignHelpers.h"
#include "SignsDlg.h"
#include "WaitState.h"
#include "WindowDriver.h"

#include "WaitLoop.h"
#include <QApplication>
#include <QPushButton>
#include <QWindow>

#include <csignal>
#include <unistd.h>

using namespace kalvor;
using kalvor::sim::CDisplaySim;
using kalvor::sim::Reply;
using kalvor::sim::SimOptions;

namespace {

const QString kNoAckLine = QStringLiteral("COM#1 : ! No ACK received");
const QString kNoAckStep = QStringLiteral("Send frame on COM#1 : No ACK !");

// Runs a loop test until it has sent at least `frames` frames, then stops it.
void RunLoop(WindowDriver& ui, CKalvorDlg& dlg, int frames) {
    ui.Click(ctl::StartStop);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.TestRun().Counters().Send >= frames, 20000);
    ui.Click(ctl::StartStop);
    QVERIFY(!dlg.TestRun().IsRunning());
}

QStringList Answers(const QStringList& entries) {
    QStringList out;
    for (const QString& e : entries)
        if (e.startsWith(QLatin1String("COM#1 :")) || e.startsWith(QLatin1String("Send frame")))
            out << e;
    return out;
}

} // namespace

class TstWindowVerdicts : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void answersQueuedEarlierAreNotTaken();
    void slowSignGetsNoAckForEveryFrame_data();
    void slowSignGetsNoAckForEveryFrame();
    void xorTestOverSerialListsOnlyTheRefusedFrame();
    void clicksOnStopDuringAWait_data();
    void clicksOnStopDuringAWait();
    void closeDuringASendsWait_data();
    void closeDuringASendsWait();
    void terminationClosesEveryDialog();

private:
    QTemporaryDir m_dir;
    QString m_com1;
};

void TstWindowVerdicts::init() {
    m_com1 = m_dir.filePath(QStringLiteral("com1-%1").arg(QTest::currentTestFunction()));
    qputenv("KALVOR_COM1", m_com1.toLocal8Bit());
}

void TstWindowVerdicts::cleanup() {
    qunsetenv("KALVOR_COM1");
}

// ACKs pile up while "Wait an ACK" is off; then the sign ignores the address in use. Neither a
// Send nor a loop step may take one of the old ACKs for its answer.
void TstWindowVerdicts::answersQueuedEarlierAreNotTaken() {
    CDisplaySim sign;
    QVERIFY(sign.OpenPty(m_com1));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    BoxCatcher catcher;
    ui.SetChecked(ctl::WaitAck, false);
    ui.SetText(ctl::Delay, QStringLiteral("10"));
    RunLoop(ui, dlg, 20);
    QTRY_COMPARE_WITH_TIMEOUT(sign.Replied(), sign.Frames(), 2000);
    const int queued = sign.Replied();
    const quint64 lateInRun = dlg.TestRun().LateAnswers();
    QVERIFY2(lateInRun >= quint64(queued - 2) && lateInRun < quint64(queued),
             qPrintable(QString::number(lateInRun)));

    SimOptions ignoring;
    ignoring.onlyAddress = 48;
    sign.SetOptions(ignoring);
    ui.SetText(ctl::Address, QStringLiteral("49"));
    ui.SetChecked(ctl::WaitAck, true);
    const int logged = int(ui.Entries().size());
    ui.Click(ctl::Send);
    QCOMPARE(Answers(ui.EntriesAfter(logged)), QStringList{kNoAckLine});
    QCOMPARE(catcher.Texts(), QStringList{"No ACK Received !"});
    QCOMPARE(ui.IconId(), 137);
    // Every ACK the sign sent was thrown away as late, none was taken.
    QCOMPARE(dlg.Links().Port().LateAnswerBytes(), quint64(queued));

    const int beforeRun = int(ui.Entries().size());
    RunLoop(ui, dlg, 2);
    const QStringList steps = Answers(ui.EntriesAfter(beforeRun));
    QCOMPARE(steps, QStringList(steps.size(), kNoAckStep));
    QCOMPARE(dlg.TestRun().Counters().Good, 0);
    QCOMPARE(dlg.TestRun().LateAnswers(), quint64(0));
}

// A sign that answers 1.2 s after each frame, 0.2 s after the wait for it ended: each answer
// comes while the next frame is on its way. No frame may be credited with it.
void TstWindowVerdicts::slowSignGetsNoAckForEveryFrame_data() {
    QTest::addColumn<bool>("loop");
    QTest::newRow("two Sends") << false;
    QTest::newRow("loop test") << true;
}

void TstWindowVerdicts::slowSignGetsNoAckForEveryFrame() {
    QFETCH(bool, loop);
    SimOptions slow;
    slow.delayMs = 1200;
    CDisplaySim sign(slow);
    QVERIFY(sign.OpenPty(m_com1));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    BoxCatcher catcher;
    const int logged = int(ui.Entries().size());
    if (loop) {
        ui.SetText(ctl::Delay, QStringLiteral("10"));
        RunLoop(ui, dlg, 3);
        const QStringList steps = Answers(ui.EntriesAfter(logged));
        QCOMPARE(steps, QStringList(steps.size(), kNoAckStep));
        QCOMPARE(dlg.TestRun().Counters().Good, 0);
        QCOMPARE(dlg.TestRun().Counters().Bad, dlg.TestRun().Counters().Send);
        QCOMPARE(dlg.TestRun().LateAnswers(), quint64(dlg.TestRun().Counters().Send - 1));
    } else {
        ui.Click(ctl::Send);
        ui.Click(ctl::Send);
        QCOMPARE(Answers(ui.EntriesAfter(logged)), (QStringList{kNoAckLine, kNoAckLine}));
        QCOMPARE(catcher.Texts(), (QStringList{"No ACK Received !", "No ACK Received !"}));
        QCOMPARE(ui.IconId(), 137);
        QCOMPARE(dlg.Links().Port().LateAnswerBytes(), quint64(1));
    }
}

// Throwing late answers away never costs a prompt answer.
void TstWindowVerdicts::xorTestOverSerialListsOnlyTheRefusedFrame() {
    SimOptions refusing;
    refusing.failXor = {0x50};
    CDisplaySim sign(refusing);
    QVERIFY(sign.OpenPty(m_com1));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.SetText(ctl::Delay, QStringLiteral("10"));
    ui.SetChecked(ctl::XorTest, true);
    BoxCatcher catcher;
    ui.Click(ctl::StartStop);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.TestRun().IsRunning(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(catcher.Count(), 1, 2000);
    QCOMPARE(catcher.Texts(), QStringList{WindowDriver::Shown("XOR test fail : \r\n50\r\n")});
    QCOMPARE(ui.Entries().last(), QStringLiteral("XOR test fail : 50\r\n"));
    QCOMPARE(dlg.TestRun().Counters().Send, 128);
    QCOMPARE(dlg.TestRun().Counters().Good, 127);
    QCOMPARE(dlg.TestRun().LateAnswers(), quint64(0));
}

// Clicks that reach the button while a wait runs (as an accessibility action does) are held
// until the step is over and count as one click. The window's own held-back input is tested on
// a real X server (tst_window_x11).
void TstWindowVerdicts::clicksOnStopDuringAWait_data() {
    QTest::addColumn<int>("clicks");
    QTest::newRow("one click") << 1;
    QTest::newRow("double click") << 2;
}

void TstWindowVerdicts::clicksOnStopDuringAWait() {
    QFETCH(int, clicks);
    CDisplaySim sign(WithReply(Reply::None));
    QVERIFY(sign.OpenPty(m_com1));
    CKalvorDlg dlg;
    dlg.show();
    WindowDriver ui(dlg);
    ui.SetText(ctl::Delay, QStringLiteral("3600000")); // only the first step
    BoxCatcher catcher;
    int clickedDuringWait = 0;
    for (int i = 0; i < clicks; ++i)
        QTimer::singleShot(300 + 150 * i, &dlg, [&] {
            clickedDuringWait += WaitRunning() ? 1 : 0;
            ui.Click(ctl::StartStop);
        });
    ui.Click(ctl::StartStop); // Start: its first step waits a second for the silent sign
    QCOMPARE(clickedDuringWait, clicks);
    QCOMPARE(dlg.TestRun().Counters().Send, 1); // the step was not cut short
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.TestRun().IsRunning(), 2000);
    QTest::qWait(600);
    QVERIFY(!dlg.TestRun().IsRunning());
    QCOMPARE(ui.Entries().filter(QStringLiteral("Start loop test")).size(), 1);
    QCOMPARE(dlg.TestRun().Counters().Send, 1);
    QCOMPARE(dlg.TestRun().Counters().Bad, 1);
    QCOMPARE(catcher.Count(), 0);
}

// A close asked for while a Send waits for a silent sign ends the window as soon as the wait is
// over; the "No ACK Received !" box is not shown, and the log keeps the step's lines.
void TstWindowVerdicts::closeDuringASendsWait_data() {
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("close box") << false;
    QTest::newRow("SIGTERM") << true;
}

void TstWindowVerdicts::closeDuringASendsWait() {
    QFETCH(bool, bySignal);
    CDisplaySim sign(WithReply(Reply::None));
    QVERIFY(sign.OpenPty(m_com1));
    CKalvorDlg dlg;
    dlg.CloseOnTerminationSignal();
    WindowDriver ui(dlg);
    BoxCatcher catcher;
    bool closedDuringWait = false;
    QTimer::singleShot(0, &dlg, [&] {
        QTimer::singleShot(300, &dlg, [&] {
            closedDuringWait = WaitRunning();
            if (bySignal)
                ::kill(::getpid(), SIGTERM);
            else
                dlg.windowHandle()->close();
        });
        ui.Click(ctl::Send);
    });
    QTimer::singleShot(8000, &dlg, [&dlg] { dlg.done(-1); }); // the close was lost
    QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    QVERIFY(closedDuringWait);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(catcher.Count(), 0);
    QCOMPARE(ui.Entries().last(), kNoAckLine);
}

// SIGTERM with Signs open and its Line test over it ends the window as its close box does:
// each dialog's own loop returns, then the window's.
void TstWindowVerdicts::terminationClosesEveryDialog() {
    CKalvorDlg dlg;
    dlg.CloseOnTerminationSignal();
    bool lineTestUp = false;
    bool lost = false;
    QTimer::singleShot(0, &dlg, [&] {
        QTimer::singleShot(100, &dlg, [&] {
            auto* signs = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            auto* lineTest = signs ? signs->findChild<QPushButton*>("signLineTest") : nullptr;
            if (lineTest == nullptr)
                return;
            QTimer::singleShot(100, &dlg, [&, signs] {
                QWidget* front = QApplication::activeModalWidget();
                lineTestUp = front != nullptr && front != signs && front != &dlg;
                ::kill(::getpid(), SIGTERM);
            });
            lineTest->click();
        });
        OpenSignsDialog(dlg);
    });
    // The close was lost: every dialog goes, so that the test ends all the same.
    QTimer::singleShot(8000, &dlg, [&] {
        lost = true;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                dialog->done(-1);
    });
    QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    QVERIFY(lineTestUp);
    QVERIFY(!lost);
    QVERIFY(dlg.ClosedBySignal());
}

QTEST_MAIN(TstWindowVerdicts)
#include "tst_window_verdicts.moc"
