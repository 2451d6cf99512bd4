// SPDX-License-Identifier: GPL-3.0-or-later

// Each way the display simulator can break the protocol on purpose makes exactly its own check
// of the certification fail, and nothing else.

#include "CertifyFixture.h"

#include <QtTest>

using namespace kalvor;
using namespace kalvor::certify;

Q_DECLARE_METATYPE(kalvor::sim::SimOptions)

class TstCertifyFaults : public QObject {
    Q_OBJECT
private slots:
    void misbehaviourFailsItsOwnCheck_data();
    void misbehaviourFailsItsOwnCheck();
};

void TstCertifyFaults::misbehaviourFailsItsOwnCheck_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<sim::SimOptions>("options");
    QTest::addColumn<bool>("onlyOwnAddress");
    QTest::addColumn<QString>("failing");

    sim::SimOptions badChecksum;
    badChecksum.ackBadChecksum = true;
    QTest::newRow("acknowledges a wrong checksum, udp")
        << "udp" << badChecksum << false << "wrong-checksum";
    QTest::newRow("acknowledges a wrong checksum, pty")
        << "pty" << badChecksum << false << "wrong-checksum";

    sim::SimOptions cut;
    cut.ackCutFrames = true;
    QTest::newRow("acknowledges a cut frame, udp") << "udp" << cut << false << "cut-frame";
    QTest::newRow("acknowledges a cut frame, tcp") << "tcp" << cut << false << "cut-frame";

    // A sign on a shared line has an address of its own; this one answers them all.
    sim::SimOptions everyAddress;
    everyAddress.onlyAddress = 48;
    everyAddress.answerEveryAddress = true;
    QTest::newRow("answers every address, udp") << "udp" << everyAddress << true << "addresses";

    sim::SimOptions loseSync;
    loseSync.loseSync = true;
    QTest::newRow("loses sync after noise, udp") << "udp" << loseSync << false << "resync";
    QTest::newRow("loses sync after noise, pty") << "pty" << loseSync << false << "resync";

    // 25 ms between two bytes is too long for it; a slow writer pauses 50 ms.
    sim::SimOptions interByte;
    interByte.interByteTimeoutMs = 25;
    QTest::newRow("times out slow writers, tcp") << "tcp" << interByte << false << "slow-writers";

    // Every 50th answer 700 ms late: still within every time-out, but past the 500 ms limit.
    sim::SimOptions late;
    late.delayMs = 700;
    late.delayEvery = 50;
    QTest::newRow("answers late, udp") << "udp" << late << false << "answer-time";
}

void TstCertifyFaults::misbehaviourFailsItsOwnCheck() {
    QFETCH(QString, link);
    QFETCH(sim::SimOptions, options);
    QFETCH(bool, onlyOwnAddress);
    QFETCH(QString, failing);

    CertifySign sign(options);
    QVERIFY(sign.Start(link));
    CertifyOptions certify = sign.Options();
    certify.json = true;
    certify.onlyOwnAddress = onlyOwnAddress;
    const CertifyOutcome outcome = Certify(certify);

    QString problem;
    const QMap<QString, QString> verdicts = VerdictsFromJson(outcome.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(QStringList(verdicts.keys()).size(), kAllChecks.size());
    QCOMPARE(ChecksWith(verdicts, {QStringLiteral("fail"), QStringLiteral("skipped")}),
             QStringList{failing});
    QCOMPARE(outcome.status, int(kExitFailed));
}

QTEST_GUILESS_MAIN(TstCertifyFaults)
#include "tst_certify_faults.moc"
