// SPDX-License-Identifier: GPL-3.0-or-later

// certify --answer-wait is the wait of every check, the frames it sends the way the window
// does included: a sign that answers later than the links' own second passes the frame checks
// when the wait given is longer, over UDP, TCP and the pty; without it, each link keeps its
// second and the same sign fails them.

#include "../cli/CliProcess.h"
#include "CertifyFixture.h"
#include "DisplaySim.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

constexpr std::chrono::seconds kRunLimit{90};
// Longer than the links' own one-second wait, well inside the wait given.
constexpr int kSignDelayMs = 1500;
constexpr int kGivenWaitMs = 3500;

} // namespace

class TstCertifyWait : public QObject {
    Q_OBJECT
private slots:
    void answerWaitCoversTheFrameChecks_data();
    void answerWaitCoversTheFrameChecks();
};

void TstCertifyWait::answerWaitCoversTheFrameChecks_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("givenWait");
    for (const char* link : {"udp", "tcp", "pty"}) {
        QTest::addRow("%s, --answer-wait", link) << QString::fromLatin1(link) << true;
        QTest::addRow("%s, the links' own wait", link) << QString::fromLatin1(link) << false;
    }
}

void TstCertifyWait::answerWaitCoversTheFrameChecks() {
    QFETCH(QString, link);
    QFETCH(bool, givenWait);
    kalvor::sim::SimOptions slow;
    slow.delayMs = kSignDelayMs;
    kalvor::sim::CDisplaySim sign(slow);
    QStringList args{"certify", "--json", "--check", "default-frame,long-message"};
    if (link == QLatin1String("udp")) {
        QVERIFY(sign.ListenUdp(0));
        args << "--udp" << QStringLiteral("127.0.0.1:%1").arg(sign.UdpPort());
    } else if (link == QLatin1String("tcp")) {
        QVERIFY(sign.ListenTcp(0));
        args << "--tcp" << QStringLiteral("127.0.0.1:%1").arg(sign.TcpPort());
    } else {
        QVERIFY(sign.OpenPty());
        args << "--serial" << sign.PtyPath() << "--speed"
             << "19200";
    }
    if (givenWait)
        args << "--answer-wait" << QString::number(kGivenWaitMs);

    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI), args, kRunLimit);
    QVERIFY(r.finished);
    const QMap<QString, QString> verdicts = VerdictsFromJson(r.out);
    if (givenWait) {
        for (const char* check : {"default-frame", "long-message"})
            QVERIFY2(verdicts.value(QLatin1String(check)) == QLatin1String("pass"),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(check), r.out)));
        QCOMPARE(r.exitCode, 0);
    } else {
        QVERIFY2(verdicts.value("default-frame") == QLatin1String("fail"), qPrintable(r.out));
        QCOMPARE(r.exitCode, 1);
    }
}

QTEST_GUILESS_MAIN(TstCertifyWait)
#include "tst_certify_wait.moc"
