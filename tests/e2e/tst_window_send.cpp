// SPDX-License-Identifier: GPL-3.0-or-later

// The Send button through the real window, with the display simulator as the sign over a
// pseudo-terminal, UDP and TCP on loopback.
#include "BoxCatcher.h"
#include "DisplaySim.h"
#include "SignHelpers.h"
#include "TempStateHome.h"
#include "WindowDriver.h"

#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QToolButton>

using namespace kalvor;
using kalvor::sim::CDisplaySim;
using kalvor::sim::Reply;
using kalvor::sim::SimOptions;

namespace {

// The first log entry of every Send in these tests, whatever the link, for the window's default
// form.
const QString kPrepare = QStringLiteral("Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]");

} // namespace

// Each test builds its own sign and window and drives the real Send button. Log entries, icon and
// boxes are checked right after the click, and the sign's frames are awaited.
class TstWindowSend : public QObject {
    Q_OBJECT
    TempStateHome m_state; // the windows' log files go to a temporary folder

private slots:
    void init();
    void cleanup();
    void serial_data();
    void serial();
    void serialPortMissing();
    void socket_data();
    void socket();
    void socketConnectionFails_data();
    void socketConnectionFails();
    void useXorOffStillLogsChecksum();
    void targetPortDigitsThenLetters();
    void serialAckThenSocketNoAck();
    void formWrittenBackAndAttributeUsed();
    void logFollowsAgainOnStartAndSend();

private:
    // Lives for the whole test run, so every path handed out by init stays valid until the last
    // test function ends.
    QTemporaryDir m_dir;
    // This test function's COM1 device path. Only tests that open a pty there get a device; for
    // the others, nothing exists at the path.
    QString m_com1;
};

// The window opens COM1 while it is constructed, so the variable must be set before any CKalvorDlg
// is built. A path of its own per function keeps one test's pty from being found by the next.
void TstWindowSend::init() {
    m_com1 = m_dir.filePath(QStringLiteral("com1-%1").arg(QTest::currentTestFunction()));
    qputenv("KALVOR_COM1", m_com1.toLocal8Bit());
}

void TstWindowSend::cleanup() {
    qunsetenv("KALVOR_COM1");
}

// Rows give the sign's reply, the Wait an ACK box, the log entries after kPrepare, the icon and
// the box texts. Icons: 138 after an ACK, 137 when none came, 136 when no ACK is waited for.
void TstWindowSend::serial_data() {
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("waitAck");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("ACK") << int(Reply::Ack) << true << QStringList{"COM#1 : ACK"} << 138
                         << QStringList{};
    QTest::newRow("no ACK") << int(Reply::None) << true << QStringList{"COM#1 : ! No ACK received"}
                            << 137 << QStringList{"No ACK Received !"};
    QTest::newRow("Wait an ACK off")
        << int(Reply::Ack) << false << QStringList{} << 136 << QStringList{};
}

void TstWindowSend::serial() {
    QFETCH(int, reply);
    QFETCH(bool, waitAck);
    QFETCH(QStringList, after);
    QFETCH(int, icon);
    QFETCH(QStringList, boxes);

    // The pty must exist before the window is built, since the window opens COM1 during
    // construction.
    CDisplaySim sign(WithReply(Reply(reply)));
    QVERIFY(sign.OpenPty(m_com1));
    CKalvorDlg dlg; // opens COM1 while it starts
    WindowDriver ui(dlg);
    QVERIFY(dlg.Links().Port().IsOpen());
    ui.SetChecked(ctl::WaitAck, waitAck);
    BoxCatcher catcher;
    const int logged = int(ui.Entries().size());

    ui.Click(ctl::Send);

    // The Send completes within the click: entries, icon and boxes are already final here, and
    // only the sign's own reading is awaited below.
    QCOMPARE(ui.EntriesAfter(logged), QStringList{kPrepare} + after);
    QCOMPARE(ui.IconId(), icon);
    QCOMPARE(catcher.Texts(), boxes);
    // The port stays open after a send, even when no ACK arrived.
    QVERIFY(dlg.Links().Port().IsOpen());
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), 1, 2000);
    QCOMPARE(sign.Records().first().raw.toHex(' '), QByteArray("02 30 30 54 45 53 54 0d 03 1a"));
    // Single Sends never touch the run counters; only loop and XOR runs count.
    for (const int id : {ctl::SendCount, ctl::GoodCount, ctl::BadCount})
        QCOMPARE(ui.Label(id), QStringLiteral("0"));
}

// Each Send tries the device again. Every failure logs an error and raises a box of its own, with
// nothing held back on repeats, and the icon goes to 136.
void TstWindowSend::serialPortMissing() {
    CKalvorDlg dlg; // nothing at KALVOR_COM1: starts without a word
    WindowDriver ui(dlg);
    BoxCatcher catcher;
    QCOMPARE(catcher.Count(), 0);
    const int logged = int(ui.Entries().size());
    ui.Click(ctl::Send);
    ui.Click(ctl::Send);
    QCOMPARE(ui.EntriesAfter(logged), (QStringList{kPrepare, "!Error : COM#1 Port Error", kPrepare,
                                                   "!Error : COM#1 Port Error"}));
    QCOMPARE(catcher.Texts(), (QStringList{"COM Port ERROR", "COM Port ERROR"}));
    QCOMPARE(catcher.Last().title, QStringLiteral("Kalvor"));
    QCOMPARE(ui.IconId(), 136);
    QVERIFY(!dlg.Links().Port().IsOpen());

    // A regular file at a long path as the device: the box wraps the reason once, between
    // words, and the path stays whole on its line.
    const QString file =
        m_dir.filePath(QStringLiteral("operators-files/a-rather-long-folder-name/regular.txt"));
    // A regular file, not a device, now sits at a long path. OnSerialSettingChange makes the
    // window look again at KALVOR_COM1, so the next Send reports why that file cannot serve.
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QFile regular(file);
    QVERIFY(regular.open(QIODevice::WriteOnly));
    regular.close();
    qputenv("KALVOR_COM1", file.toLocal8Bit());
    dlg.OnSerialSettingChange();
    ui.Click(ctl::Send);
    QCOMPARE(catcher.Last().text, QStringLiteral("COM Port ERROR"));
    const QString detail = catcher.Last().detail;
    QVERIFY2(detail.contains(QStringLiteral("is not a serial device")), qPrintable(detail));
    QVERIFY(!catcher.Last().detailRewrapped);
    bool whole = false;
    // Each line of the box's detail stays within 72 columns unless it is a single word. At least
    // one line must hold the whole file path.
    for (const QString& line : detail.split(QLatin1Char('\n'))) {
        // 72 columns at most, unless one word alone is longer.
        QVERIFY2(line.size() <= 72 || !line.contains(QLatin1Char(' ')), qPrintable(line));
        whole = whole || line.contains(file);
    }
    QVERIFY2(whole, qPrintable(detail));
}

// The sign is aimed at over loopback on a port the system picks; the descriptor count before and
// after the click shows whether the socket was closed.
void TstWindowSend::socket_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("waitAck");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("boxes");
    // One row per path through the window; every outcome of both links is in the headless
    // send tests.
    QTest::newRow("UDP ACK") << kLinkUdp << int(Reply::Ack) << true << QStringList{"Socket : ACK"}
                             << 138 << QStringList{};
    // A missing ACK on a socket is logged with the "!Error : " prefix. The serial row words the
    // same outcome as "COM#1 : ! No ACK received".
    QTest::newRow("TCP no ACK") << kLinkTcp << int(Reply::None) << true
                                << QStringList{"!Error : Socket : No ACK received"} << 137
                                << QStringList{"No ACK Received !"};
    QTest::newRow("UDP Wait an ACK off")
        << kLinkUdp << int(Reply::Ack) << false << QStringList{} << 136 << QStringList{};
}

void TstWindowSend::socket() {
    QFETCH(int, mode);
    QFETCH(int, reply);
    QFETCH(bool, waitAck);
    QFETCH(QStringList, after);
    QFETCH(int, icon);
    QFETCH(QStringList, boxes);

    CDisplaySim sign(WithReply(Reply(reply)));
    QVERIFY(mode == kLinkUdp ? sign.ListenUdp(0) : sign.ListenTcp(0));
    const quint16 port = mode == kLinkUdp ? sign.UdpPort() : sign.TcpPort();
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.AimAt(mode, port);
    ui.SetChecked(ctl::WaitAck, waitAck);
    BoxCatcher catcher;
    const int logged = int(ui.Entries().size());
    // Counted before the click, so the wait below proves the send's socket was closed and not left
    // open.
    const int descriptors = WindowDriver::OpenDescriptors();

    ui.Click(ctl::Send);

    const QString vers =
        QStringLiteral("%1 vers 127.0.0.1:%2").arg(mode == kLinkUdp ? "UDP" : "TCP").arg(port);
    // A socket send logs three things in order: kPrepare, "UDP vers" or "TCP vers" with address
    // and port, then the outcome, which is missing when no ACK is waited for.
    QCOMPARE(ui.EntriesAfter(logged), (QStringList{kPrepare, vers} + after));
    QCOMPARE(ui.IconId(), icon);
    QCOMPARE(catcher.Texts(), boxes);
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), 1, 2000);
    // The socket is gone (the in-process sign lets go of its side of a TCP link once it sees
    // the close).
    QTRY_COMPARE_WITH_TIMEOUT(WindowDriver::OpenDescriptors(), descriptors, 2000);
}

// An empty port column means a loopback port where nothing listens; %1 in the detail is filled
// with whichever port was used.
void TstWindowSend::socketConnectionFails_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("port");   // empty: a closed loopback port
    QTest::addColumn<QString>("detail"); // %1: the port
    QTest::newRow("TCP nothing listening") << kLinkTcp << "127.0.0.1"
                                           << "ERR #10061"
                                           << ""
                                           << "Connection refused by 127.0.0.1:%1.";
    QTest::newRow("UDP blank address") << kLinkUdp << ""
                                       << "ERR #10049"
                                       << ""
                                       << "0.0.0.0 cannot be a target address.";
    QTest::newRow("UDP port 70000") << kLinkUdp << "127.0.0.1"
                                    << "ERR #10049"
                                    << "70000"
                                    << "Target Port 70000 is outside 1 to 65535.";
    QTest::newRow("TCP port 0") << kLinkTcp << "127.0.0.1"
                                << "ERR #10049"
                                << "0"
                                << "Target Port 0 is outside 1 to 65535.";
}

void TstWindowSend::socketConnectionFails() {
    QFETCH(int, mode);
    QFETCH(QString, ip);
    QFETCH(QString, error);
    QFETCH(QString, port);
    QFETCH(QString, detail);
    if (port.isEmpty())
        port = QString::number(ClosedTcpPort());
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.ChooseMode(mode);
    ui.SetIp(ip);
    ui.SetText(ctl::TargetPort, port);
    BoxCatcher catcher;
    const int logged = int(ui.Entries().size());
    const int descriptors = WindowDriver::OpenDescriptors();
    ui.Click(ctl::Send);

    // A blank address field is sent to and logged as 0.0.0.0.
    const QString shown = ip.isEmpty() ? QStringLiteral("0.0.0.0") : ip;
    QCOMPARE(
        ui.EntriesAfter(logged),
        (QStringList{
            kPrepare,
            QStringLiteral("%1 vers %2:%3").arg(mode == kLinkUdp ? "UDP" : "TCP", shown).arg(port),
            "!Error : Cannot get a socket to target. Check network configuration. " + error}));
    QCOMPARE(ui.IconId(), 137);
    QCOMPARE(catcher.Texts(),
             QStringList{WindowDriver::Shown("IP ERROR\r\nCheck network configuration.")});
    // The box says what is wrong on a line of its own.
    QCOMPARE(catcher.Last().detail, detail.arg(port));
    // A failed connection must not leave a descriptor open, checked at once with no wait.
    QCOMPARE(WindowDriver::OpenDescriptors(), descriptors);
}

// With Use XOR off, the frame carries no checksum byte: nine bytes instead of the ten of the
// checksummed frame. The log line is still kPrepare, checksum included.
void TstWindowSend::useXorOffStillLogsChecksum() {
    SimOptions options;
    options.checksum = kalvor::sim::ChecksumMode::Off;
    CDisplaySim sign(options);
    QVERIFY(sign.ListenTcp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.AimAt(kLinkTcp, sign.TcpPort());
    ui.SetChecked(ctl::UseXor, false);
    BoxCatcher catcher;
    const int logged = int(ui.Entries().size());
    ui.Click(ctl::Send);
    QCOMPARE(ui.EntriesAfter(logged).first(), kPrepare);
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), 1, 2000);
    QCOMPARE(sign.Records().first().raw.toHex(' '), QByteArray("02 30 30 54 45 53 54 0d 03"));
    QCOMPARE(ui.IconId(), 138);
}

void TstWindowSend::targetPortDigitsThenLetters() {
    CDisplaySim sign;
    QVERIFY(sign.ListenTcp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.ChooseMode(kLinkTcp);
    BoxCatcher catcher;

    // The leading digits are the port and the letters after them are dropped, so this Send reaches
    // the sign and gets an ACK.
    ui.SetText(ctl::TargetPort, QString::number(sign.TcpPort()) + QStringLiteral("ab"));
    int logged = int(ui.Entries().size());
    ui.Click(ctl::Send);
    QCOMPARE(
        ui.EntriesAfter(logged).mid(1),
        (QStringList{QStringLiteral("TCP vers 127.0.0.1:%1").arg(sign.TcpPort()), "Socket : ACK"}));

    // With no leading digit, the port reads as 0. The send fails with the IP error box, and the
    // sign's count stays at the one frame from before.
    ui.SetText(ctl::TargetPort, QStringLiteral("abc"));
    logged = int(ui.Entries().size());
    ui.Click(ctl::Send);
    QCOMPARE(ui.EntriesAfter(logged).at(1), QStringLiteral("TCP vers 127.0.0.1:0"));
    QCOMPARE(ui.IconId(), 137);
    QCOMPARE(catcher.Texts(),
             QStringList{WindowDriver::Shown("IP ERROR\r\nCheck network configuration.")});
    QCOMPARE(sign.Frames(), 1);
}

// The icon shows only the latest Send's outcome: 138 after the serial ACK, then 137 after the
// silent UDP sign. Counters stay at zero throughout.
void TstWindowSend::serialAckThenSocketNoAck() {
    CDisplaySim sign;
    QVERIFY(sign.OpenPty(m_com1));
    CDisplaySim silent(WithReply(Reply::None));
    QVERIFY(silent.ListenUdp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    BoxCatcher catcher;
    ui.Click(ctl::Send);
    QCOMPARE(ui.IconId(), 138);
    ui.AimAt(kLinkUdp, silent.UdpPort());
    ui.Click(ctl::Send);
    QCOMPARE(ui.IconId(), 137);
    for (const int id : {ctl::SendCount, ctl::GoodCount, ctl::BadCount})
        QCOMPARE(ui.Label(id), QStringLiteral("0"));
}

void TstWindowSend::formWrittenBackAndAttributeUsed() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.AimAt(kLinkUdp, sign.UdpPort());
    // Entry 24 of the list is the second "N"; the sign must get 'N' as the frame's attribute.
    ui.Choose(ctl::Attribute, 24); // the second "N"
    ui.SetText(ctl::Message, QStringLiteral("\u00E9t\u00E9|\u20AC"));
    BoxCatcher catcher;
    ui.Click(ctl::Send);
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), 1, 2000);
    const auto record = sign.Records().first();
    QCOMPARE(record.attribute, int('N'));
    QCOMPARE(record.text, QStringLiteral("\u00E9t\u00E9|$")); // the sign shows the euro as '$'
    QVERIFY(record.valid);
    // The form keeps what was typed, euro sign included, although the frame carried another
    // character for it.
    QCOMPARE(ui.Ctl<QLineEdit>(ctl::Message)->text(), QStringLiteral("\u00E9t\u00E9|\u20AC"));
    QCOMPARE(ui.Ctl<QLineEdit>(ctl::Address)->text(), QStringLiteral("48"));
}

// After a Find the pane stays where the line was found, and a button counts what came in since;
// a new Send or Start follows the log again from its last entry, the found line no longer
// selected.
void TstWindowSend::logFollowsAgainOnStartAndSend() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    dlg.show();
    WindowDriver ui(dlg);
    ui.AimAt(kLinkUdp, sign.UdpPort());
    BoxCatcher catcher;
    CActivityLog* log = dlg.Log();
    // Four Sends put entries below the version line, so finding that line scrolls the pane away
    // from the last entry.
    for (int i = 0; i < 4; ++i)
        ui.Click(ctl::Send);
    QVERIFY(log->IsFollowing());
    QToolButton* button = log->NewEntriesButton();
    QVERIFY(button && !button->isVisible());

    // The same check runs twice: first a new Send must bring the pane back to following, then a
    // Start.
    for (const bool start : {false, true}) {
        QVERIFY(log->FindText(QStringLiteral("Kalvor - Version"), true, Qt::CaseSensitive) == 0);
        QVERIFY(!log->IsFollowing());
        for (int i = 0; i < 3; ++i)
            dlg.AppendLogLine("an entry");
        QCOMPARE(log->UnseenEntries(), 3);
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("3 new entries \u2193"));
        QVERIFY(log->viewport()->rect().contains(button->geometry()));

        ui.Click(start ? ctl::StartStop : ctl::Send);
        QVERIFY(log->IsFollowing());
        QVERIFY(!log->selectionModel()->hasSelection());
        QVERIFY(!button->isVisible());
        if (start) {
            // While the run adds entries, the pane keeps following. The run is stopped before the
            // next pass or the end of the test.
            QTRY_VERIFY_WITH_TIMEOUT(dlg.TestRun().Counters().Send >= 3, 5000);
            QVERIFY(log->IsFollowing());
            ui.Click(ctl::StartStop);
            QVERIFY(!dlg.TestRun().IsRunning());
        }
    }
    // The button follows again too.
    QVERIFY(log->FindText(QStringLiteral("Kalvor - Version"), true, Qt::CaseSensitive) == 0);
    // A single unseen entry gives the singular wording. Clicking the button alone resumes
    // following and hides it.
    dlg.AppendLogLine("an entry");
    QCOMPARE(button->text(), QStringLiteral("1 new entry \u2193"));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(log->IsFollowing());
    QVERIFY(!button->isVisible());
}

QTEST_MAIN(TstWindowSend)
#include "tst_window_send.moc"
