// SPDX-License-Identifier: GPL-3.0-or-later

// What an operator can type or paste into the window, and what reaches the sign.
#include "BoxCatcher.h"
#include "DisplaySim.h"
#include "TempStateHome.h"
#include "WindowDriver.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace kalvor;
using kalvor::sim::CDisplaySim;

// Each test starts its own simulated sign on a loopback port chosen by the system, aims a fresh
// window at it and sends through the real Send button. It then checks what the sign decoded, not
// what the window logged. m_state keeps the log files out of the user's folders.
class TstWindowBadInput : public QObject {
    Q_OBJECT
    TempStateHome m_state; // the windows' log files go to a temporary folder

private slots:
    void messageReachesTheSign_data();
    void messageReachesTheSign();
    void pastedTextIsCutAt120();
    void delayOutOfRangeStillRuns();
};

// Each row pairs what the operator types with what the sign must decode from the frame.
void TstWindowBadInput::messageReachesTheSign_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown"); // what the sign decodes
    QTest::newRow("emoji and CJK become '?'")
        << QString::fromUtf8("a\xF0\x9F\x98\x80\xE4\xB8\xAD b") << QStringLiteral("a?? b");
    // '|', the tab and a control character are not filtered or escaped away: the sign gets exactly
    // what was typed.
    QTest::newRow("'|' and control characters")
        << QStringLiteral("x|y\tz\u0001") << QStringLiteral("x|y\tz\u0001");
    // Letters of the Windows-1252 set reach the sign as themselves, including the two outside
    // Latin-1.
    QTest::newRow("Windows-1252 letters")
        << QStringLiteral("\u00E9\u00FC\u0153\u2122") << QStringLiteral("\u00E9\u00FC\u0153\u2122");
}

void TstWindowBadInput::messageReachesTheSign() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    CDisplaySim sign;
    // Port 0 lets the system pick a free port; TcpPort() reads it back for AimAt.
    QVERIFY(sign.ListenTcp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.AimAt(kLinkTcp, sign.TcpPort());
    ui.SetText(ctl::Message, typed);
    BoxCatcher catcher;
    ui.Click(ctl::Send);
    // The simulator reads on its own, so the frame is awaited rather than checked right after the
    // click.
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), 1, 2000);
    const auto record = sign.Records().first();
    QVERIFY(record.valid);
    QCOMPARE(record.text, shown);
    // 138 is the icon the ACK rows of the send tests expect, and no box may have been raised.
    QCOMPARE(ui.IconId(), 138);
    QCOMPARE(catcher.Count(), 0);
}

// 150 pasted characters leave 120 in the field. Each escapes to two bytes, giving 240 bytes of
// text. The default frame in the send tests is ten bytes for a four-character message, so six
// bytes surround the text, and 240 + 6 = 246.
void TstWindowBadInput::pastedTextIsCutAt120() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    WindowDriver ui(dlg);
    ui.AimAt(kLinkUdp, sign.UdpPort());
    auto* message = ui.Ctl<QLineEdit>(ctl::Message);
    message->clear();
    // 150 characters that all escape to two bytes each.
    QGuiApplication::clipboard()->setText(QString(150, QChar(0x00E9)));
    message->setFocus();
    message->paste();
    QCOMPARE(message->text().size(), 120);
    BoxCatcher catcher;
    ui.Click(ctl::Send);
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), 1, 2000);
    const auto record = sign.Records().first();
    QCOMPARE(record.raw.size(), qsizetype(246)); // the longest frame there is
    QVERIFY(record.valid);
    QCOMPARE(record.text, QString(120, QChar(0x00E9)));
    QCOMPARE(catcher.Count(), 0);
}

void TstWindowBadInput::delayOutOfRangeStillRuns() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.AimAt(kLinkUdp, sign.UdpPort());
    // 99999999999 does not fit in an int; the run clamps it to 2147483647, the largest int, and
    // still starts.
    ui.SetText(ctl::Delay, QStringLiteral("99999999999"));
    BoxCatcher catcher;
    const int logged = int(ui.Entries().size());
    // The first step is sent inside the click. With a period of about 24 days, no second step
    // comes before the next click stops the run, so the sign sees exactly one frame.
    ui.Click(ctl::StartStop);
    QCOMPARE(dlg.TestRun().TimerPeriodMs(), 0x7FFFFFFF);
    ui.Click(ctl::StartStop);
    const QStringList entries = ui.EntriesAfter(logged);
    QCOMPARE(entries.first(), QStringLiteral("Start loop test - Delay 2147483647 ms"));
    QCOMPARE(entries.last(), QStringLiteral("Socket : ACK"));
    QCOMPARE(sign.Frames(), 1);
}

QTEST_MAIN(TstWindowBadInput)
#include "tst_window_badinput.moc"
