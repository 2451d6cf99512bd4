// SPDX-License-Identifier: GPL-3.0-or-later

// Save Capture in the operator window: the session's capture holds every Send, the last run's
// capture holds that run's frames only, and both read back in tshark as the simulator saw them.

#include "DisplaySim.h"
#include "PcapngBlocks.h"
#include "SessionCapture.h"
#include "SignHelpers.h"
#include "TempStateHome.h"
#include "TsharkReader.h"
#include "WindowDriver.h"
#include "WindowTools.h"

#include <QFileInfo>
#include <QMenu>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>

#include <sys/resource.h>

using namespace kalvor;
using kalvor::sim::CDisplaySim;
using kalvor::sim::Reply;

// Drives a real CKalvorDlg against a CDisplaySim that answers every frame with ACK, then reads the
// saved captures back with tshark.
class TstWindowCapture : public QObject {
    Q_OBJECT
    TempStateHome m_state; // the window's log and captures go to a temporary folder

private slots:
    // Runs once before the other slots; if tshark cannot be found the whole test stops here, since
    // every capture check reads its files through it.
    void initTestCase() { QVERIFY2(!TsharkPath().isEmpty(), "tshark is missing"); }
    void sessionAndLastRun_data();
    void sessionAndLastRun();
    void menuEntries();
    void fullDiskEndsAtAWholePacket();

private:
    // Holds the saved copies of the captures; the folder and its files go away when the test
    // object is destroyed.
    QTemporaryDir m_dir;
};

// Runs sessionAndLastRun once per link: mode 1 is UDP and mode 2 is TCP, as the
// ListenUdp/ListenTcp and port choices below show.
void TstWindowCapture::sessionAndLastRun_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("udp") << 1;
    QTest::newRow("tcp") << 2;
}

void TstWindowCapture::sessionAndLastRun() {
    QFETCH(int, mode);
    // Port 0 in the Listen calls below lets the system pick a free port, which UdpPort or TcpPort
    // then reports to AimAt.
    CDisplaySim sign(WithReply(Reply::Ack));
    QVERIFY(mode == 1 ? sign.ListenUdp(0) : sign.ListenTcp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.AimAt(mode, mode == 1 ? sign.UdpPort() : sign.TcpPort());
    CSessionCapture& capture = dlg.Tools().Capture();
    // Nothing has been started yet, so there is no last run to save.
    QVERIFY(!capture.HasRun());

    // A single Send of "one" comes first, then a repeated run of "loop" every 10 ms, so the two
    // captures can be told apart by their text.
    ui.SetText(ctl::Message, QStringLiteral("one"));
    ui.Click(ctl::Send);
    ui.SetText(ctl::Message, QStringLiteral("loop"));
    ui.SetText(ctl::Delay, QStringLiteral("10"));
    ui.Click(ctl::StartStop);
    // At least three sends are awaited so that the run's capture has several frames to compare.
    QTRY_VERIFY_WITH_TIMEOUT(ui.Label(ctl::SendCount).toInt() >= 3, 5000);
    ui.Click(ctl::StartStop);
    QVERIFY(capture.HasRun());
    // Read after StartStop, so the count no longer moves; it is the number of frames in the last
    // run.
    const int runFrames = ui.Label(ctl::SendCount).toInt();
    // The simulator must see the run's frames plus the earlier single Send; waiting covers frames
    // still in flight after the stop.
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), runFrames + 1, 2000);

    // The file names carry the mode so the UDP and TCP rows do not overwrite each other's files.
    const QString session = m_dir.filePath(QStringLiteral("session-%1.pcapng").arg(mode));
    const QString run = m_dir.filePath(QStringLiteral("run-%1.pcapng").arg(mode));
    QString error;
    QVERIFY2(capture.SaveSession(session, error), qPrintable(error));
    QVERIFY2(capture.SaveLastRun(run, error), qPrintable(error));

    const QStringList fields{"kalvor.text", "kalvor.answer"};
    const QString frames = QStringLiteral("kalvor.type == \"frame\"");
    const TsharkRows all = ReadWithTshark(session, frames, fields);
    QVERIFY2(all.ran, qPrintable(all.error));
    // The session holds everything: with runFrames at 5, that is 6 rows, the first being the
    // single Send.
    QCOMPARE(all.rows.size(), runFrames + 1);
    QCOMPARE(all.rows.first(), QStringList({"one", "ACK"}));
    const TsharkRows last = ReadWithTshark(run, frames, fields);
    QVERIFY2(last.ran, qPrintable(last.error));
    // The last run excludes the single Send, so every row must be "loop" answered with ACK.
    QCOMPARE(last.rows.size(), runFrames);
    for (const QStringList& row : last.rows)
        QCOMPARE(row, QStringList({"loop", "ACK"}));
}

// The window's Log menu and the log's context menu offer both saves; the last run's only once
// a run was made.
void TstWindowCapture::menuEntries() {
    CKalvorDlg dlg;
    QMenu menu;
    dlg.Tools().FillMenu(menu);
    QStringList texts;
    QStringList enabled;
    QMenu* log = nullptr;
    // The Log submenu is found by its text, mnemonic ampersand included; a renamed entry leaves
    // log null and fails the next check.
    for (QAction* a : menu.actions())
        if (a->text() == QLatin1String("&Log"))
            log = a->menu();
    QVERIFY(log);
    for (QAction* a : log->actions()) {
        texts << a->text();
        if (a->isEnabled())
            enabled << a->text();
    }
    QVERIFY(texts.contains(QStringLiteral("Save &Capture of the Session...")));
    QVERIFY(enabled.contains(QStringLiteral("Save &Capture of the Session...")));
    QVERIFY(texts.contains(QStringLiteral("Save Capture of the &Last Run...")));
    QVERIFY(!enabled.contains(QStringLiteral("Save Capture of the &Last Run...")));
    QString error;
    // With no run made, saving the last run must fail even to a writable folder.
    QVERIFY(!dlg.Tools().Capture().SaveLastRun(m_dir.filePath("none.pcapng"), error));
    QVERIFY(!dlg.Tools().Capture().SaveSession(QStringLiteral("/nonexistent/dir/x.pcapng"), error));
    // Only the error text of the session save, the last call, is checked here.
    QVERIFY(!error.isEmpty());
}

// A full disk (a file size limit stands in for it): the session's capture ends at its last
// whole packet, and the log says so once.
void TstWindowCapture::fullDiskEndsAtAWholePacket() {
    // Ignoring SIGXFSZ makes a write past the file size limit fail with an error instead of ending
    // the process.
    std::signal(SIGXFSZ, SIG_IGN);
    CDisplaySim sign(WithReply(Reply::Ack));
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.AimAt(1, sign.UdpPort());
    CSessionCapture& capture = dlg.Tools().Capture();
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered; writes that would take a file past 6000 bytes then fail,
    // much as on a full disk.
    small.rlim_cur = 6000;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Restores the limit if a failed check returns early from the slot.
    auto lift = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &saved); });
    ui.SetText(ctl::Delay, QStringLiteral("10"));
    ui.Click(ctl::StartStop);
    const QString failed = QStringLiteral("!Error : The capture of the session cannot be written");
    // On timeout the message shows the capture's size, the send count and the log's tail to show
    // how far writing got.
    QTRY_VERIFY2_WITH_TIMEOUT(dlg.Log()->LogText().contains(failed),
                              qPrintable(QStringLiteral("%1 %2 %3")
                                             .arg(QFileInfo(capture.SessionPath()).size())
                                             .arg(ui.Label(ctl::SendCount))
                                             .arg(dlg.Log()->LogText().right(600))),
                              20000);
    // Going on: the capture has stopped, the run has not.
    const int sent = ui.Label(ctl::SendCount).toInt();
    // Twenty more sends after the failure show that the run goes on while the capture has stopped.
    QTRY_VERIFY_WITH_TIMEOUT(ui.Label(ctl::SendCount).toInt() >= sent + 20, 10000);
    ui.Click(ctl::StartStop);
    // The guard is dismissed and the limit restored by hand so the result can be checked, and
    // before the copy below is written.
    lift.dismiss();
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    QCOMPARE(dlg.Log()->LogText().count(failed), 1);
    QFile file(capture.SessionPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.size() > 0 && bytes.size() <= 6000);
    // The file must end on a block boundary, not part way into a packet.
    QVERIFY(WholeBlocks(bytes));
    const QString copy = m_dir.filePath(QStringLiteral("full.pcapng"));
    QString error;
    // Saving the session still works after the write failure, and tshark finds at least one frame
    // in the copy.
    QVERIFY2(capture.SaveSession(copy, error), qPrintable(error));
    const TsharkRows rows =
        ReadWithTshark(copy, QStringLiteral("kalvor.type == \"frame\""), {"kalvor.text"});
    QVERIFY2(rows.ran, qPrintable(rows.error));
    QVERIFY(rows.rows.size() > 0);
}

// QTEST_MAIN is needed because the test builds widgets.
QTEST_MAIN(TstWindowCapture)
#include "tst_window_capture.moc"
