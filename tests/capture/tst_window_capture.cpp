// SPDX-License-Identifier: GPL-3.0-or-later

// Save Capture in the operator window: the session's capture holds every Send, the last run's
// capture holds that run's frames only, and both read back in tshark as the simulator saw them.

#include "DisplaySim.h"
#include "SessionCapture.h"
#include "SignHelpers.h"
#include "TempStateHome.h"
#include "TsharkReader.h"
#include "WindowDriver.h"
#include "WindowTools.h"

#include <QMenu>
#include <QTemporaryDir>

using namespace kalvor;
using kalvor::sim::CDisplaySim;
using kalvor::sim::Reply;

class TstWindowCapture : public QObject {
    Q_OBJECT
    TempStateHome m_state; // the window's log and captures go to a temporary folder

private slots:
    void initTestCase() { QVERIFY2(!TsharkPath().isEmpty(), "tshark is missing"); }
    void sessionAndLastRun_data();
    void sessionAndLastRun();
    void menuEntries();

private:
    QTemporaryDir m_dir;
};

void TstWindowCapture::sessionAndLastRun_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("udp") << 1;
    QTest::newRow("tcp") << 2;
}

void TstWindowCapture::sessionAndLastRun() {
    QFETCH(int, mode);
    CDisplaySim sign(WithReply(Reply::Ack));
    QVERIFY(mode == 1 ? sign.ListenUdp(0) : sign.ListenTcp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.AimAt(mode, mode == 1 ? sign.UdpPort() : sign.TcpPort());
    CSessionCapture& capture = dlg.Tools().Capture();
    QVERIFY(!capture.HasRun());

    ui.SetText(ctl::Message, QStringLiteral("one"));
    ui.Click(ctl::Send);
    ui.SetText(ctl::Message, QStringLiteral("loop"));
    ui.SetText(ctl::Delay, QStringLiteral("10"));
    ui.Click(ctl::StartStop);
    QTRY_VERIFY_WITH_TIMEOUT(ui.Label(ctl::SendCount).toInt() >= 3, 5000);
    ui.Click(ctl::StartStop);
    QVERIFY(capture.HasRun());
    const int runFrames = ui.Label(ctl::SendCount).toInt();
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), runFrames + 1, 2000);

    const QString session = m_dir.filePath(QStringLiteral("session-%1.pcapng").arg(mode));
    const QString run = m_dir.filePath(QStringLiteral("run-%1.pcapng").arg(mode));
    QString error;
    QVERIFY2(capture.SaveSession(session, error), qPrintable(error));
    QVERIFY2(capture.SaveLastRun(run, error), qPrintable(error));

    const QStringList fields{"kalvor.text", "kalvor.answer"};
    const QString frames = QStringLiteral("kalvor.type == \"frame\"");
    const TsharkRows all = ReadWithTshark(session, frames, fields);
    QVERIFY2(all.ran, qPrintable(all.error));
    QCOMPARE(all.rows.size(), runFrames + 1);
    QCOMPARE(all.rows.first(), QStringList({"one", "ACK"}));
    const TsharkRows last = ReadWithTshark(run, frames, fields);
    QVERIFY2(last.ran, qPrintable(last.error));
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
    QVERIFY(!dlg.Tools().Capture().SaveLastRun(m_dir.filePath("none.pcapng"), error));
    QVERIFY(!dlg.Tools().Capture().SaveSession(QStringLiteral("/nonexistent/dir/x.pcapng"), error));
    QVERIFY(!error.isEmpty());
}

QTEST_MAIN(TstWindowCapture)
#include "tst_window_capture.moc"
