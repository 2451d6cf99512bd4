// SPDX-License-Identifier: GPL-3.0-or-later

// An address typed into the IP control with real key presses is where the Send goes: the sign
// listening on 127.0.0.1 gets the frame.
#include "BoxCatcher.h"
#include "DisplaySim.h"
#include "IpAddressCtrl.h"
#include "SignHelpers.h"
#include "WindowDriver.h"

using namespace kalvor;
using kalvor::sim::CDisplaySim;
using kalvor::sim::Reply;

namespace {

void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    if (!target)
        qFatal("no widget has the focus");
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

void TypeText(const QString& text) {
    for (const QChar ch : text) {
        QWidget* target = QApplication::focusWidget();
        if (!target)
            qFatal("no widget has the focus");
        QTest::keyClick(target, ch.toLatin1());
    }
}

} // namespace

class TstWindowKeyboard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void typedAddressReachesTheSign_data();
    void typedAddressReachesTheSign();
};

void TstWindowKeyboard::initTestCase() {
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-test-com1");
}

void TstWindowKeyboard::typedAddressReachesTheSign_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("entry");
    QTest::newRow("UDP, Tab in") << kLinkUdp << "{Tab}";
    QTest::newRow("TCP, Tab in") << kLinkTcp << "{Tab}";
    QTest::newRow("UDP, Ctrl+A") << kLinkUdp << "{^A}";
}

void TstWindowKeyboard::typedAddressReachesTheSign() {
    QFETCH(int, mode);
    QFETCH(QString, entry);
    CDisplaySim sign(WithReply(Reply::Ack));
    QVERIFY(mode == kLinkUdp ? sign.ListenUdp(0) : sign.ListenTcp(0));
    const quint16 port = mode == kLinkUdp ? sign.UdpPort() : sign.TcpPort();

    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.AimAt(mode, port);
    // Start from another loopback address with full fields, on which nothing listens: the
    // digits typed must replace every one of them. (Were they to go wrong, the frame would
    // still stay on this machine.)
    ui.SetIp(QStringLiteral("127.168.100.50"));
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));

    auto* ip = ui.Ctl<CIpAddressCtrl>(ctl::IpAddress);
    if (entry == QLatin1String("{Tab}")) {
        ui.Ctl(ctl::Delay)->setFocus(Qt::MouseFocusReason);
        Key(Qt::Key_Tab);
    } else {
        QTest::mouseClick(ip->fieldEdit(2), Qt::LeftButton);
        Key(Qt::Key_A, Qt::ControlModifier);
    }
    QVERIFY(ip->isAncestorOf(QApplication::focusWidget()));
    TypeText(QStringLiteral("127.0.0.1"));
    // Nothing may leave for any other address.
    QCOMPARE(dlg.Values().ipText, std::string("127.0.0.1"));

    BoxCatcher catcher;
    const int logged = int(ui.Entries().size());
    // Enter in the control presses the window's default button, Send.
    Key(Qt::Key_Return);

    const QString vers =
        QStringLiteral("%1 vers 127.0.0.1:%2").arg(mode == kLinkUdp ? "UDP" : "TCP").arg(port);
    QCOMPARE(ui.EntriesAfter(logged),
             (QStringList{QStringLiteral("Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]"), vers,
                          QStringLiteral("Socket : ACK")}));
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), 1, 2000);
    QCOMPARE(sign.Records().first().raw.toHex(' '), QByteArray("02 30 30 54 45 53 54 0d 03 1a"));
    QCOMPARE(ui.IconId(), 138);
    QCOMPARE(catcher.Count(), 0);
}

QTEST_MAIN(TstWindowKeyboard)
#include "tst_window_keyboard.moc"
