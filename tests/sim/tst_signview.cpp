// SPDX-License-Identifier: GPL-3.0-or-later

// kalvor-display-sim --view: the window shows, per address, the text of the last frame as the
// sign shows it, its attribute and bytes; its switches change the simulator at once.

#include "DisplaySim.h"
#include "SignView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QUdpSocket>
#include <QtTest>

using namespace kalvor::sim;

namespace {

QByteArray Frame(int address, char attribute, const QByteArray& body) {
    QByteArray f;
    f += char(0x02);
    f += char(address);
    f += attribute;
    f += body;
    f += "\r\x03";
    char x = 0;
    for (char c : f)
        x ^= c;
    return f + x;
}

} // namespace

class TstSignView : public QObject {
    Q_OBJECT
private slots:
    void lastFramePerAddress();
    void switchesTakeEffect();
};

void TstSignView::lastFramePerAddress() {
    CDisplaySim sim;
    QVERIFY(sim.ListenUdp(0));
    CSignView view(sim);
    view.show();
    QUdpSocket controller;
    const auto send = [&](const QByteArray& frame) {
        const int before = sim.Frames();
        controller.writeDatagram(frame, QHostAddress::LocalHost, sim.UdpPort());
        QTRY_COMPARE_WITH_TIMEOUT(sim.Frames(), before + 1, 2000);
    };
    send(Frame(48, '0', "FIRST"));
    // "Été|5 $": É and é escaped with SO, '|' as ETB, the euro sign as '$'.
    send(Frame(48, 'B',
               QByteArray("\x0e"
                          "It\x0e"
                          "i\x17"
                          "5 $")));
    send(Frame(65, 'A', "OTHER"));
    QCOMPARE(view.Addresses(), (QList<int>{48, 65}));
    QCOMPARE(view.ShownText(48), QStringLiteral("Été|5 $"));
    QCOMPARE(view.ShownAttribute(48), QStringLiteral("B"));
    QVERIFY(view.ShownBytes(48).startsWith(QStringLiteral("02 30 42 0E 49")));
    QCOMPARE(view.ShownText(65), QStringLiteral("OTHER"));
    QCOMPARE(view.findChild<QWidget*>(QStringLiteral("matrix48"))->isVisible(), true);

    // The picture of it, for the README and for a look.
    const QString shot = qEnvironmentVariable("KALVOR_SIGN_VIEW_SHOT");
    if (!shot.isEmpty()) {
        QTest::qWait(300); // laid out and painted
        QVERIFY(view.grab().save(shot));
    }
}

void TstSignView::switchesTakeEffect() {
    CDisplaySim sim;
    CSignView view(sim);
    auto* reply = view.findChild<QComboBox*>(QStringLiteral("reply"));
    QVERIFY(reply);
    reply->setCurrentIndex(int(Reply::Nak));
    QCOMPARE(sim.Options().reply, Reply::Nak);
    for (const char* name : {"ackBadChecksum", "tcpClose", "loseSync"}) {
        auto* check = view.findChild<QCheckBox*>(QString::fromLatin1(name));
        QVERIFY2(check, name);
        check->setChecked(true);
    }
    QVERIFY(sim.Options().ackBadChecksum);
    QVERIFY(sim.Options().tcpClose);
    QVERIFY(sim.Options().loseSync);
    QCOMPARE(sim.Options().reply, Reply::Nak);
}

QTEST_MAIN(TstSignView)
#include "tst_signview.moc"
