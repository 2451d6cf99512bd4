// SPDX-License-Identifier: GPL-3.0-or-later

// A sign on a shared line: with --only-own-address the address check passes only when the
// own address alone answers. The 79 silent addresses make this the long one of the
// certification tests.

#include "CertifyFixture.h"

#include <QtTest>

using namespace kalvor;
using namespace kalvor::certify;

class TstCertifyMultidrop : public QObject {
    Q_OBJECT
private slots:
    void onlyOwnAddressAnswers();
};

void TstCertifyMultidrop::onlyOwnAddressAnswers() {
    const int ownAddress = 65;
    sim::SimOptions options;
    options.onlyAddress = ownAddress;
    CertifySign sign(options);
    QVERIFY(sign.Start(QStringLiteral("udp")));
    CertifyOptions certify = sign.Options();
    certify.form.address = ownAddress;
    certify.onlyOwnAddress = true;
    certify.answerWait = Milliseconds(500);
    certify.json = true;
    const CertifyOutcome outcome = Certify(certify);

    const QMap<QString, QString> verdicts = VerdictsFromJson(outcome.out);
    QCOMPARE(verdicts.value(QStringLiteral("addresses")), QStringLiteral("pass"));
    QVERIFY2(outcome.out.contains(QLatin1String("only 65 acknowledged, 48 to 127 silent")),
             qPrintable(outcome.out));
    // Every frame of the battery went to 65, and the sign saw all 80 addresses.
    QVERIFY(sign.Sim().Frames() > 80);
    QCOMPARE(ChecksWith(verdicts, {QStringLiteral("fail"), QStringLiteral("skipped")}),
             QStringList());
    QCOMPARE(outcome.status, int(kExitPassed));
}

QTEST_GUILESS_MAIN(TstCertifyMultidrop)
#include "tst_certify_multidrop.moc"
