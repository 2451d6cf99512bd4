// SPDX-License-Identifier: GPL-3.0-or-later

// The controls Qt lacks: the IP address control and the up-down control with its buddy edit.
#include "IpAddressCtrl.h"
#include "SpinButtonCtrl.h"

#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

using namespace kalvor;

class TstFormControls : public QObject {
    Q_OBJECT
private slots:
    void ipSetAddress_data();
    void ipSetAddress();
    void ipBlankFieldReadsZero();
    void ipTyping_data();
    void ipTyping();
    void ipAddressProperty();
    void spinSteps_data();
    void spinSteps();
    void spinArrowKeysInBuddy();
    void spinStartsFromBuddyText();
    void spinValueProperty();
};

void TstFormControls::ipSetAddress_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("address");
    QTest::newRow("default") << "192.168.1.5" << true << "192.168.1.5";
    QTest::newRow("zeros") << "0.0.0.0" << true << "0.0.0.0";
    QTest::newRow("top") << "255.255.255.255" << true << "255.255.255.255";
    // Leading zeros are accepted and dropped: 010 reads as 10, 001 as 1 and 000 as 0.
    QTest::newRow("leading zeros") << "010.001.000.7" << true << "10.1.0.7";
    QTest::newRow("field above 255") << "1.2.3.256" << false << "127.0.0.1";
    QTest::newRow("three fields") << "1.2.3" << false << "127.0.0.1";
    QTest::newRow("five fields") << "1.2.3.4.5" << false << "127.0.0.1";
    QTest::newRow("empty field") << "1..3.4" << false << "127.0.0.1";
    QTest::newRow("negative") << "1.-2.3.4" << false << "127.0.0.1";
    QTest::newRow("letters") << "a.b.c.d" << false << "127.0.0.1";
    // 0004 is rejected even though its value, 4, is in range, so the row checks the digit count as
    // well as the value.
    QTest::newRow("four digits") << "1.2.3.0004" << false << "127.0.0.1";
}

void TstFormControls::ipSetAddress() {
    QFETCH(QString, input);
    QFETCH(bool, accepted);
    QFETCH(QString, address);
    CIpAddressCtrl ip;
    // A known starting address lets a refused input show up as an unchanged address.
    QVERIFY(ip.setAddress(QStringLiteral("127.0.0.1")));
    QCOMPARE(ip.setAddress(input), accepted);
    QCOMPARE(ip.address(), address);
    // The free function IpAddressText must read the same text as address(), in both the accepted
    // and the refused rows.
    QCOMPARE(QString::fromStdString(IpAddressText(ip)), address);
}

void TstFormControls::ipBlankFieldReadsZero() {
    CIpAddressCtrl ip;
    // A new control with no fields filled reads as four zeros.
    QCOMPARE(ip.address(), QStringLiteral("0.0.0.0"));
    ip.setAddress(QStringLiteral("10.20.30.40"));
    // fieldEdit is zero-based, so index 2 is the third field; once it is empty it reads as 0.
    ip.fieldEdit(2)->clear();
    QCOMPARE(ip.address(), QStringLiteral("10.20.0.40"));
    QCOMPARE(IpAddressText(ip), std::string("10.20.0.40"));
}

void TstFormControls::ipTyping_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("address");
    QTest::newRow("dots move on") << "192.168.1.5"
                                  << "192.168.1.5";
    // Traced: 1,0,0 fills the first field with 100 and moves on; 2,0,0 gives 200; 0,3,0 fills the
    // third field as 030, which reads as 30; 4,0 leaves 40 in the last field.
    QTest::newRow("third digit moves on") << "10020003040"
                                          << "100.200.30.40";
    // 300 typed into one field is held at 255, and the dot still moves on to the next field.
    QTest::newRow("above 255 is 255") << "300.1.1.1"
                                      << "255.1.1.1";
    QTest::newRow("letters refused") << "1x.2.3.4"
                                     << "1.2.3.4";
    // The last field has no field after it, so the fourth digit is dropped and 123 remains.
    QTest::newRow("fourth field keeps three digits") << "1.2.3.1234"
                                                     << "1.2.3.123";
}

void TstFormControls::ipTyping() {
    QFETCH(QString, keys);
    QFETCH(QString, address);
    CIpAddressCtrl ip;
    ip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ip));
    ip.fieldEdit(0)->setFocus();
    // Each key goes to whichever widget has the focus at that moment, because the focus moves from
    // one field edit to the next as fields fill or dots are typed; the control itself takes the
    // key only if nothing has the focus.
    for (QChar ch : keys) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &ip;
        QTest::keyClicks(target, QString(ch));
    }
    QCOMPARE(ip.address(), address);
}

void TstFormControls::ipAddressProperty() {
    CIpAddressCtrl ip;
    QSignalSpy changed(&ip, &CIpAddressCtrl::addressChanged);
    // QObject::setProperty returns true only for a declared Q_PROPERTY, so this also checks that
    // address is declared and writable.
    QVERIFY(ip.setProperty("address", QStringLiteral("1.2.3.4")));
    QCOMPARE(ip.property("address").toString(), QStringLiteral("1.2.3.4"));
    // One write gives exactly one addressChanged.
    QCOMPARE(changed.size(), 1);
}

void TstFormControls::spinSteps_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("expected");
    QTest::newRow("up one") << 48 << 1 << 49;
    QTest::newRow("down at the bottom stays") << 48 << -1 << 48;
    QTest::newRow("up at the top stays") << 127 << 1 << 127;
    // From 120, twenty Up clicks stop at 127 after seven of them, and the rest do nothing.
    QTest::newRow("no wrap past the top") << 120 << 20 << 127;
    QTest::newRow("no wrap past the bottom") << 50 << -20 << 48;
    QTest::newRow("down from the top") << 127 << -1 << 126;
}

void TstFormControls::spinSteps() {
    QFETCH(int, start);
    QFETCH(int, steps);
    QFETCH(int, expected);
    QLineEdit buddy;
    CSpinButtonCtrl spin;
    // The range 48 to 127 is the one the operator window uses for its address spin.
    spin.SetRange(48, 127);
    spin.SetBuddy(&buddy);
    spin.setValue(start);
    // The sign of steps picks the button, and its absolute value gives the number of clicks.
    QToolButton* button = steps > 0 ? spin.UpButton() : spin.DownButton();
    for (int i = 0; i < std::abs(steps); ++i)
        button->click();
    QCOMPARE(spin.value(), expected);
    // After each step the buddy edit's text must match value().
    QCOMPARE(buddy.text(), QString::number(expected));
}

void TstFormControls::spinArrowKeysInBuddy() {
    QLineEdit buddy;
    buddy.setReadOnly(true);
    CSpinButtonCtrl spin;
    spin.SetRange(48, 127);
    spin.SetBuddy(&buddy);
    spin.setValue(48);
    // The arrow keys step the value even in a read-only buddy: 48 becomes 50, then 49, and five
    // Down presses stop at 48.
    QTest::keyClick(&buddy, Qt::Key_Up);
    QTest::keyClick(&buddy, Qt::Key_Up);
    QCOMPARE(buddy.text(), QStringLiteral("50"));
    QTest::keyClick(&buddy, Qt::Key_Down);
    QCOMPARE(buddy.text(), QStringLiteral("49"));
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(&buddy, Qt::Key_Down);
    QCOMPARE(buddy.text(), QStringLiteral("48"));
    // The read-only buddy takes no typing.
    QTest::keyClicks(&buddy, QStringLiteral("9"));
    QCOMPARE(buddy.text(), QStringLiteral("48"));
}

void TstFormControls::spinStartsFromBuddyText() {
    QLineEdit buddy;
    CSpinButtonCtrl spin;
    spin.SetRange(48, 127);
    spin.SetBuddy(&buddy);
    spin.setValue(60);
    buddy.setText(QStringLiteral("100")); // written by the program, e.g. the data exchange
    spin.UpButton()->click();
    // The Up click counts from the buddy's text, 100, and not from the stored 60.
    QCOMPARE(buddy.text(), QStringLiteral("101"));
    buddy.setText(QStringLiteral("500")); // out of range: taken as the top
    spin.UpButton()->click();
    // 500 is clamped to the top, 127, and an Up click at the top stays at 127.
    QCOMPARE(buddy.text(), QStringLiteral("127"));
}

void TstFormControls::spinValueProperty() {
    QLineEdit buddy;
    CSpinButtonCtrl spin;
    spin.SetRange(48, 127);
    spin.SetBuddy(&buddy);
    QSignalSpy changed(&spin, &CSpinButtonCtrl::valueChanged);
    QVERIFY(spin.setProperty("value", 77));
    QCOMPARE(spin.property("value").toInt(), 77);
    QCOMPARE(buddy.text(), QStringLiteral("77"));
    // 1000 is clamped to the upper bound, 127, and the write still returns true.
    QVERIFY(spin.setProperty("value", 1000));
    QCOMPARE(spin.property("value").toInt(), 127);
    // One valueChanged for each of the two writes, the clamped one included.
    QCOMPARE(changed.size(), 2);
}

QTEST_MAIN(TstFormControls)
#include "tst_formcontrols.moc"
