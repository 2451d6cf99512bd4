// SPDX-License-Identifier: GPL-3.0-or-later

// Loop tests and XOR tests against a headless form, with the display simulator as the sign.
#include "ComPortEnv.h"
#include "DisplaySim.h"
#include "FakeForm.h"
#include "SignLinks.h"
#include "TestRun.h"

#include <QtTest>

using namespace kalvor;
using kalvor::sim::CDisplaySim;
using kalvor::sim::Reply;
using kalvor::sim::SimOptions;

namespace {

// 3600 × 1000 = 3,600,000 ms, an hour, so the run's timer never fires within a test. Each later
// step is then driven by calling RunTestStep by hand.
constexpr int kLongDelay = 3600 * 1000; // only the first step runs on its own

// A form aimed at a simulator on UDP loopback.
void AimAt(FakeForm& form, const CDisplaySim& sign, int delayMs) {
    form.linkMode = LinkMode::Udp;
    // ListenUdp(0) lets the system pick the port, so AimAt has to be called after the simulator
    // listens and reads the bound port back.
    form.targetPortText = std::to_string(sign.UdpPort());
    form.delayText = std::to_string(delayMs);
}

// Records the marks of the step probe.
struct MarkLog : IStepProbe {
    // Marks are stored in the order the run reports them, which is how the step tests check
    // sequence.
    std::vector<StepMark> marks;
    void Mark(StepMark mark) override { marks.push_back(mark); }
};

// Polls every 5 ms with qWait so the event loop keeps delivering the run's timer and socket
// events. Returns true only if the run stopped by itself before the deadline, as an XOR test does
// after its last step.
bool WaitStopped(const CTestRun& run, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (run.IsRunning() && !deadline.hasExpired())
        QTest::qWait(5);
    return !run.IsRunning();
}

} // namespace

// Each private slot is one Qt test case, run in declaration order. Each _data slot feeds rows to
// the slot of the same name. Every case builds its own simulator, form and run.
class TstTestRun : public QObject {
    Q_OBJECT
private slots:
    void loopCountsAcknowledgedFrames();
    void loopCountsSilenceAsBad();
    void stepsNeverOverlap();
    void probeMarksEveryPartOfEachStep();
    void xorTestNamesRefusedChecksumsInOrder();
    void xorTestClean();
    void stopReportsPartialXorResult_data();
    void stopReportsPartialXorResult();
    void uncheckingXorTestSwitchesToLoopAndBack();
    void missingSerialDeviceCountsEveryStep();
    void linkFailingAndBackLogsOnce();
    void delayTextGivesPeriod_data();
    void delayTextGivesPeriod();
    void foreignOrLateTimerEventsChangeNothing();
};

void TstTestRun::loopCountsAcknowledgedFrames() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    FakeForm form;
    CSignLinks links;
    AimAt(form, sign, 10);
    CTestRun run(form, links);
    run.ToggleTestRun();
    QVERIFY(run.IsRunning());
    // Start first switches the layout (layout:1) and shows zeroed counters, before any step runs.
    QCOMPARE(form.events.mid(0, 2), (QStringList{"layout:1", "counters:0/0/0"}));
    QCOMPARE(form.Only("log:").first(), QStringLiteral("Start loop test - Delay 10 ms"));
    QCOMPARE(run.Counters().Send, 1); // the first step runs inside the Start click
    // QTRY keeps the event loop running, so timer ticks drive steps until at least 10 frames are
    // sent or 5 s pass.
    QTRY_VERIFY_WITH_TIMEOUT(run.Counters().Send >= 10, 5000);
    run.ToggleTestRun();
    QVERIFY(!run.IsRunning());
    QCOMPARE(form.events.last(), QStringLiteral("layout:0")); // loop test: nothing reported
    QCOMPARE(run.Counters().Good, run.Counters().Send);
    QCOMPARE(run.Counters().Bad, 0);
    QCOMPARE(form.shown.Send, run.Counters().Send);
    QCOMPARE(form.icon, IconAckOk);
    // The simulator saw exactly one frame per Send, so no step sent twice or skipped its frame.
    QCOMPARE(sign.Frames(), run.Counters().Send);
    const QStringList logs = form.Only("log:");
    // Index 0 is the start line. Each step then logs frame, route and answer in that order, so
    // indexes 1 to 3 belong to the first step.
    QCOMPARE(logs.at(1), QStringLiteral("Loop : frame to send <STX>00TEST<CR><ETX>[x1A]"));
    QCOMPARE(logs.at(2), QStringLiteral("UDP vers 127.0.0.1:%1").arg(sign.UdpPort()));
    QCOMPARE(logs.at(3), QStringLiteral("Socket : ACK"));
}

void TstTestRun::loopCountsSilenceAsBad() {
    SimOptions silent;
    // With Reply::None the simulator never answers, so every step must wait out its answer and
    // count as Bad.
    silent.reply = Reply::None;
    CDisplaySim sign(silent);
    QVERIFY(sign.ListenUdp(0));
    FakeForm form;
    CSignLinks links;
    AimAt(form, sign, 10);
    CTestRun run(form, links);
    run.ToggleTestRun();
    QTRY_VERIFY_WITH_TIMEOUT(run.Counters().Send >= 2, 5000);
    run.ToggleTestRun();
    QCOMPARE(run.Counters().Bad, run.Counters().Send);
    QCOMPARE(run.Counters().Good, 0);
    QCOMPARE(form.Only("err:").first(), QStringLiteral("Socket : no ACK received"));
    QCOMPARE(form.icon, IconAckFailed);
    // A loop test shows no message box, even when every frame failed.
    QVERIFY(form.Only("box:").isEmpty());
}

void TstTestRun::stepsNeverOverlap() {
    SimOptions slow;
    // With a 40 ms answer delay against a 10 ms period, several ticks come due while one step is
    // still waiting.
    slow.delayMs = 40; // each step waits longer than the period
    CDisplaySim sign(slow);
    QVERIFY(sign.ListenTcp(0));
    FakeForm form;
    CSignLinks links;
    form.linkMode = LinkMode::Tcp;
    form.targetPortText = std::to_string(sign.TcpPort());
    form.delayText = "10";
    CTestRun run(form, links);
    QElapsedTimer clock;
    clock.start();
    run.ToggleTestRun();
    QTRY_VERIFY_WITH_TIMEOUT(run.Counters().Send >= 8, 5000);
    run.ToggleTestRun();
    const qint64 elapsed = clock.elapsed();
    // Every frame line is followed by its own answer before the next frame line.
    QString expect = "Loop";
    // mid(1) skips the start line. expect cycles Loop → TCP → Socket, so a second frame line
    // before the previous answer breaks the cycle.
    for (const QString& line : form.Only("log:").mid(1)) {
        if (line.startsWith("Loop")) {
            QCOMPARE(expect, QStringLiteral("Loop"));
            expect = "TCP";
        } else if (line.startsWith("TCP")) {
            QCOMPARE(expect, QStringLiteral("TCP"));
            expect = "Socket";
        } else {
            QCOMPARE(line, QStringLiteral("Socket : ACK"));
            expect = "Loop";
        }
    }
    QCOMPARE(run.Counters().Good, run.Counters().Send);
    // The pace follows the step, not the period: no burst of piled-up ticks.
    QVERIFY(elapsed >= qint64(run.Counters().Send - 1) * slow.delayMs);
}

void TstTestRun::probeMarksEveryPartOfEachStep() {
    SimOptions slow;
    slow.delayMs = 40; // the ticks of the first step's wait are let go
    CDisplaySim sign(slow);
    QVERIFY(sign.ListenTcp(0));
    FakeForm form;
    CSignLinks links;
    form.linkMode = LinkMode::Tcp;
    form.targetPortText = std::to_string(sign.TcpPort());
    form.delayText = "10";
    CTestRun run(form, links);
    MarkLog probe;
    run.SetStepProbe(&probe);
    run.ToggleTestRun();
    QTRY_VERIFY_WITH_TIMEOUT(run.Counters().Send >= 3, 5000);
    run.ToggleTestRun();
    // probe is declared after run and so is destroyed first; clearing the pointer keeps run from
    // holding a dangling probe.
    run.SetStepProbe(nullptr);

    // The eight marks every completed step reports, in this order.
    const std::vector<StepMark> step{
        StepMark::StepBegin,  StepMark::Delivering, StepMark::LinkOpened, StepMark::FrameWritten,
        StepMark::AnswerRead, StepMark::Closing,    StepMark::LinkClosed, StepMark::StepEnd};
    std::vector<StepMark> steps;
    // Ticks that arrive while a step is running show up as TickDropped marks between a step's own
    // marks, so they are counted apart.
    int dropped = 0;
    for (const StepMark mark : probe.marks) {
        if (mark == StepMark::TickDropped)
            ++dropped;
        else
            steps.push_back(mark);
    }
    QVERIFY(dropped >= 1);
    // What is left is exactly eight marks per frame, for example 3 sends give 24 marks. Position i
    // must equal step[i % 8].
    QCOMPARE(int(steps.size()), int(step.size()) * run.Counters().Send);
    for (std::size_t i = 0; i < steps.size(); ++i)
        QCOMPARE(int(steps[i]), int(step[i % step.size()]));
}

void TstTestRun::xorTestNamesRefusedChecksumsInOrder() {
    SimOptions refusing;
    // Checksums the simulator refuses to acknowledge; every other XOR frame gets an ACK.
    refusing.failXor = {0x10, 0x44, 0x7F};
    CDisplaySim sign(refusing);
    QVERIFY(sign.ListenUdp(0));
    FakeForm form;
    CSignLinks links;
    AimAt(form, sign, 10);
    form.xorTest = true;
    CTestRun run(form, links);
    run.ToggleTestRun();
    QCOMPARE(form.Only("log:").first(), QStringLiteral("Start XOR test - Delay 10 ms"));
    QVERIFY(WaitStopped(run, 20000));

    // Address 48: the checksum is 0x44 ^ step, so 0x44 goes first (step 0), then 0x7F, 0x10.
    const std::string list = "44\r\n7f\r\n10\r\n";
    // Refused checksums are listed as lowercase hex, each followed by CRLF, in the order the
    // frames were sent.
    QCOMPARE(run.XorFailList(), list);
    // The XOR test runs 128 steps and then stops itself: 3 refused and 125 acknowledged.
    QCOMPARE(run.XorTestStep(), 128);
    QCOMPARE(run.Counters().Send, 128);
    QCOMPARE(run.Counters().Bad, 3);
    QCOMPARE(run.Counters().Good, 125);
    QCOMPARE(form.Only("log:").last(), QStringLiteral("XOR test fail : 44\r\n7f\r\n10\r\n"));
    // The box text puts a CRLF right after the colon, while the log line does not.
    QCOMPARE(form.Only("box:"), QStringList{"XOR test fail : \r\n44\r\n7f\r\n10\r\n"});
    QCOMPARE(form.Only("log:").at(1),
             QStringLiteral("XOR Test : frame to send <STX>00XOR<CR><NUL><CR><ETX>[x44]"));
    // The layout switches back before the last two events, which are the final report lines.
    QCOMPARE(form.events.mid(form.events.size() - 3, 1), QStringList{"layout:0"});
    QCOMPARE(sign.Frames(), 128);
}

void TstTestRun::xorTestClean() {
    CDisplaySim sign;
    QVERIFY(sign.ListenTcp(0));
    FakeForm form;
    CSignLinks links;
    form.linkMode = LinkMode::Tcp;
    form.targetPortText = std::to_string(sign.TcpPort());
    form.delayText = "10";
    form.xorTest = true;
    CTestRun run(form, links);
    run.ToggleTestRun();
    QVERIFY(WaitStopped(run, 20000));
    QCOMPARE(form.Only("log:").last(), QStringLiteral("XOR test succesfull"));
    QCOMPARE(form.Only("box:"), QStringList{"XOR test succesfull"});
    QCOMPARE(run.Counters().Good, 128);
    // Every checksum value arrived once.
    std::set<int> seen;
    // A frame without an XOR byte counts as -1. 128 distinct values mean each step sent a
    // different checksum.
    for (const auto& r : sign.Records())
        seen.insert(r.xorByte.value_or(-1));
    QCOMPARE(seen.size(), std::size_t(128));
}

void TstTestRun::stopReportsPartialXorResult_data() {
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QStringList>("report");
    QTest::newRow("all acknowledged")
        << false
        << QStringList{"log:XOR partial test succesfull", "box:XOR partial test succesfull"};
    // A refused checksum makes the partial report an error line instead of a log line. Both forms
    // keep the same CRLF layout as the full report.
    QTest::newRow("refused: error line") << true
                                         << QStringList{"err:XOR partial test fail : 44\r\n",
                                                        "box:XOR partial test fail : \r\n44\r\n"};
}

void TstTestRun::stopReportsPartialXorResult() {
    QFETCH(bool, refuse);
    QFETCH(QStringList, report);
    SimOptions options;
    if (refuse)
        options.failXor = {0x44};
    CDisplaySim sign(options);
    QVERIFY(sign.ListenUdp(0));
    FakeForm form;
    CSignLinks links;
    AimAt(form, sign, kLongDelay);
    form.xorTest = true;
    CTestRun run(form, links);
    run.ToggleTestRun(); // one step: frame 0, checksum 0x44
    // Clearing here leaves only what Stop produces to be compared.
    form.events.clear();
    run.ToggleTestRun();
    QCOMPARE(form.Visible(), QStringList{"layout:0"} + report);
}

void TstTestRun::uncheckingXorTestSwitchesToLoopAndBack() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    FakeForm form;
    CSignLinks links;
    AimAt(form, sign, kLongDelay);
    form.xorTest = true;
    CTestRun run(form, links);
    run.ToggleTestRun();
    // kRunTimerId makes this call act like a real tick. XorTestStep counts steps done: 1 after
    // Start, 2 now.
    run.RunTestStep(CTestRun::kRunTimerId);
    QCOMPARE(run.XorTestStep(), 2);
    // With XOR unchecked the next step sends the loop frame and leaves the XOR step at 2.
    form.xorTest = false;
    run.RunTestStep(CTestRun::kRunTimerId);
    QCOMPARE(run.XorTestStep(), 2);
    form.xorTest = true;
    // Rechecking resumes at step 2. The checksums follow 0x44 ^ step: 0x44, 0x45, then 0x46.
    run.RunTestStep(CTestRun::kRunTimerId);
    QCOMPARE(run.XorTestStep(), 3);
    run.ToggleTestRun();

    QStringList frames;
    for (const QString& line : form.Only("log:"))
        if (line.contains("frame to send"))
            frames << line;
    QCOMPARE(frames, (QStringList{"XOR Test : frame to send <STX>00XOR<CR><NUL><CR><ETX>[x44]",
                                  "XOR Test : frame to send <STX>00XOR<CR>\x01<CR><ETX>[x45]",
                                  "Loop : frame to send <STX>00TEST<CR><ETX>[x1A]",
                                  "XOR Test : frame to send <STX>00XOR<CR>20<CR><ETX>[x46]"}));
}

void TstTestRun::missingSerialDeviceCountsEveryStep() {
    QTemporaryDir dir;
    // COM1 is set to name a path in the temporary folder where no file is ever created, so every
    // open fails.
    const ComPortEnv com1(1, dir.filePath("unplugged"));
    FakeForm form;
    CSignLinks links;
    form.delayText = std::to_string(kLongDelay);
    CTestRun run(form, links);
    run.ToggleTestRun();
    run.RunTestStep(CTestRun::kRunTimerId);
    run.RunTestStep(CTestRun::kRunTimerId);
    run.ToggleTestRun();
    // Start's own step plus two hand-driven steps make 3, all Bad.
    QCOMPARE(run.Counters().Send, 3);
    QCOMPARE(run.Counters().Bad, 3);
    // A failed link logs only the frame line of each step, with no route or answer line.
    QCOMPARE(form.Only("log:").size(), 1 + 3); // the start line and the frame lines only
    // One line when the link starts failing, with the reason; none for the steps after.
    const QStringList failing = form.Only("err:");
    QCOMPARE(failing.size(), 1);
    QVERIFY2(failing.first().startsWith(QStringLiteral("Run : link failing - COM1 (")),
             qPrintable(failing.first()));
    QVERIFY2(failing.first().contains(QStringLiteral("unplugged")), qPrintable(failing.first()));
    QVERIFY(form.Only("box:").isEmpty());
    // No answer ever arrived, so the icon stays idle rather than showing a failure.
    QCOMPARE(form.icon, IconAckIdle);
}

// A link that fails and comes back logs two lines, not one per step: the reason when it starts
// failing, and how many frames failed when it is back.
void TstTestRun::linkFailingAndBackLogsOnce() {
    QTemporaryDir dir;
    const QString path = dir.filePath("sign");
    const ComPortEnv com1(1, path);
    FakeForm form;
    CSignLinks links;
    form.delayText = std::to_string(kLongDelay);
    CTestRun run(form, links);
    run.ToggleTestRun(); // the first step fails: nothing behind COM1
    run.RunTestStep(CTestRun::kRunTimerId);
    CDisplaySim sign;
    // The simulator opens a pseudo-terminal at the path COM1 names, so the next steps reach it.
    QVERIFY2(sign.OpenPty(path), qPrintable(sign.LastError()));
    run.RunTestStep(CTestRun::kRunTimerId);
    run.RunTestStep(CTestRun::kRunTimerId);
    run.ToggleTestRun();
    // 2 failed steps before the simulator opened, 2 good after, giving 4 sends. The "back" line
    // reports the 2.
    QCOMPARE(run.Counters().Send, 4);
    QCOMPARE(run.Counters().Good, 2);
    QCOMPARE(form.Only("err:").size(), 1);
    QVERIFY(form.Only("err:").first().startsWith(QStringLiteral("Run : link failing - ")));
    QCOMPARE(form.Only("log:").filter(QStringLiteral("Run : link back")),
             QStringList{QStringLiteral("Run : link back after 2 failed frames")});
}

void TstTestRun::delayTextGivesPeriod_data() {
    QTest::addColumn<QString>("delay");
    QTest::addColumn<int>("period");
    QTest::addColumn<QString>("startLine");
    // Text with no leading digits logs a delay of 0 but gives a 10 ms timer period.
    QTest::newRow("empty") << "" << 10 << "Start loop test - Delay 0 ms";
    QTest::newRow("letters") << "abc" << 10 << "Start loop test - Delay 0 ms";
    QTest::newRow("digits then letters") << "12abc" << 12 << "Start loop test - Delay 12 ms";
    // A negative delay is logged as typed and gives the largest int period, 2147483647 ms. A value
    // past int range is logged and used as that same maximum.
    QTest::newRow("negative") << "-5" << 0x7FFFFFFF << "Start loop test - Delay -5 ms";
    QTest::newRow("overflow") << "99999999999" << 0x7FFFFFFF
                              << "Start loop test - Delay 2147483647 ms";
}

void TstTestRun::delayTextGivesPeriod() {
    QFETCH(QString, delay);
    QFETCH(int, period);
    QFETCH(QString, startLine);
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    FakeForm form;
    CSignLinks links;
    AimAt(form, sign, 0);
    form.delayText = delay.toStdString();
    CTestRun run(form, links);
    run.ToggleTestRun();
    QCOMPARE(run.TimerPeriodMs(), period);
    QCOMPARE(form.Only("log:").first(), startLine);
    run.ToggleTestRun();
}

void TstTestRun::foreignOrLateTimerEventsChangeNothing() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    FakeForm form;
    CSignLinks links;
    AimAt(form, sign, kLongDelay);
    CTestRun run(form, links);
    run.ToggleTestRun();
    // Timer id 2 is not the run's timer, so nothing happens and Send stays at 1.
    run.RunTestStep(2);
    QCOMPARE(run.Counters().Send, 1);
    run.ToggleTestRun();
    const QStringList before = form.events;
    // A tick arriving after Stop adds no event at all.
    run.RunTestStep(CTestRun::kRunTimerId);
    QCOMPARE(form.events, before);
    // A second Start zeroes everything again.
    form.xorTest = true;
    // A second Start clears counters and the XOR step, so its first step leaves both at 1.
    run.ToggleTestRun();
    QCOMPARE(run.XorTestStep(), 1);
    QCOMPARE(run.Counters().Send, 1);
    run.ToggleTestRun();
}

QTEST_GUILESS_MAIN(TstTestRun)
#include "tst_testrun.moc"
