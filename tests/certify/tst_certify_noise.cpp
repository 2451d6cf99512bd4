// SPDX-License-Identifier: GPL-3.0-or-later

// certify judges what it sees: a sign that acknowledges whatever reaches it (noise and half
// frames included) fails the resynchronisation check over UDP, TCP and the pty, though every
// frame it gets is acknowledged; the conforming simulator passes it. And --check / --skip
// choose the checks that run.

#include "../cli/CliProcess.h"
#include "CertifyFixture.h"
#include "DisplaySim.h"
#include "PtyPair.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

// The limit for each child run; RunProgram kills a child that outlives it and reports finished as
// false.
constexpr std::chrono::seconds kRunLimit{90};

// A sign that answers ACK to every read: every datagram, every burst of stream bytes.
class CAckEverything {
public:
    // Only "udp" and "tcp" are matched; any other name opens the pty. Returns false when binding,
    // listening or creating the pty fails, and Args() then stays empty.
    bool Start(const QString& link) {
        if (link == QLatin1String("udp")) {
            m_udp = std::make_unique<QUdpSocket>();
            if (!m_udp->bind(QHostAddress::LocalHost, 0))
                return false;
            // Drains every pending datagram and answers each with one ACK byte to its sender,
            // whatever it held. Noise and half frames are acknowledged too, which is what the
            // resync check must catch.
            QObject::connect(m_udp.get(), &QUdpSocket::readyRead, m_udp.get(), [this] {
                while (m_udp->hasPendingDatagrams()) {
                    const QNetworkDatagram d = m_udp->receiveDatagram();
                    m_udp->writeDatagram(QByteArray(1, '\x06'), d.senderAddress(),
                                         quint16(d.senderPort()));
                }
            });
            m_args = {"--udp", QStringLiteral("127.0.0.1:%1").arg(m_udp->localPort())};
        } else if (link == QLatin1String("tcp")) {
            m_tcp = std::make_unique<QTcpServer>();
            if (!m_tcp->listen(QHostAddress::LocalHost, 0))
                return false;
            QObject::connect(m_tcp.get(), &QTcpServer::newConnection, m_tcp.get(), [this] {
                // Each readyRead discards whatever arrived and answers one ACK. A frame that
                // reaches the socket in several bursts therefore gets several ACKs, and the
                // slow-writers test relies on that.
                while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                        socket->readAll();
                        socket->write(QByteArray(1, '\x06'));
                    });
                    // Each accepted socket deletes itself once its peer disconnects, so one server
                    // can take a new connection per check.
                    QObject::connect(socket, &QTcpSocket::disconnected, socket,
                                     &QObject::deleteLater);
                }
            });
            m_args = {"--tcp", QStringLiteral("127.0.0.1:%1").arg(m_tcp->serverPort())};
        } else {
            if (!m_pty.Create())
                return false;
            // The notifier fires when the pty master has bytes. Each activation reads at most 256
            // bytes and answers one ACK if it read any, so a long frame or one written in pieces
            // can draw more than one ACK.
            m_notifier = std::make_unique<QSocketNotifier>(m_pty.Master(), QSocketNotifier::Read);
            QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                             [this] {
                                 char buffer[256];
                                 if (::read(m_pty.Master(), buffer, sizeof buffer) > 0)
                                     m_pty.Write(QByteArray(1, '\x06'));
                             });
            m_args = {"--serial", m_pty.SlavePath(), "--speed", "19200"};
        }
        return true;
    }
    // Holds the link options for kalvor-cli that match the link Start opened.
    QStringList Args() const { return m_args; }

private:
    // Only the member for the link given to Start is used. m_pty is always constructed, but it is
    // opened only on the pty path.
    std::unique_ptr<QUdpSocket> m_udp;
    std::unique_ptr<QTcpServer> m_tcp;
    CPtyPair m_pty;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QStringList m_args;
};

} // namespace

class TstCertifyNoise : public QObject {
    Q_OBJECT
private slots:
    void signThatAcknowledgesNoiseFailsResync_data();
    void signThatAcknowledgesNoiseFailsResync();
    // Reuses the three link rows of the noise test, so both tests cover UDP, TCP and the pty.
    void conformingSignPassesResync_data() { signThatAcknowledgesNoiseFailsResync_data(); }
    void conformingSignPassesResync();
    void signThatAnswersPiecesFailsSlowWriters_data();
    void signThatAnswersPiecesFailsSlowWriters();
    void unknownCheckIsAUsageError();
};

void TstCertifyNoise::signThatAcknowledgesNoiseFailsResync_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("udp") << "udp";
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("pty") << "pty";
}

void TstCertifyNoise::signThatAcknowledgesNoiseFailsResync() {
    QFETCH(QString, link);
    CAckEverything sign;
    QVERIFY(sign.Start(link));
    // --check limits the run to two checks. A 300 ms answer wait keeps each wait for an answer
    // short, since this sign answers at once or not at all.
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI),
                                   QStringList{"certify", "--json", "--check",
                                               "default-frame,resync", "--answer-wait", "300"} +
                                       sign.Args(),
                                   kRunLimit);
    QVERIFY(r.finished);
    const QMap<QString, QString> verdicts = VerdictsFromJson(r.out);
    // The default frame passes because this sign does acknowledge it. Only acknowledging noise
    // separates it from a conforming sign.
    QCOMPARE(verdicts.value("default-frame"), QStringLiteral("pass"));
    QCOMPARE(verdicts.value("resync"), QStringLiteral("fail"));
    QCOMPARE(verdicts.value("xor-test"), QStringLiteral("skipped")); // not chosen
    QCOMPARE(r.exitCode, 1);
    // The detail text of the failed check starts with "noise: ".
    QVERIFY2(r.out.contains(QLatin1String("noise: ")), qPrintable(r.out));
}

// The simulator lives in this process. RunProgram turns the event loop while the child runs, and
// that is what lets the simulator answer.
void TstCertifyNoise::conformingSignPassesResync() {
    QFETCH(QString, link);
    kalvor::sim::CDisplaySim sign;
    QStringList args;
    if (link == QLatin1String("udp")) {
        QVERIFY(sign.ListenUdp(0));
        args = {"--udp", QStringLiteral("127.0.0.1:%1").arg(sign.UdpPort())};
    } else if (link == QLatin1String("tcp")) {
        QVERIFY(sign.ListenTcp(0));
        args = {"--tcp", QStringLiteral("127.0.0.1:%1").arg(sign.TcpPort())};
    } else {
        QVERIFY(sign.OpenPty());
        args = {"--serial", sign.PtyPath(), "--speed", "19200"};
    }
    // --skip names four checks; every other check of the battery runs.
    const CliResult r = RunProgram(
        QStringLiteral(KALVOR_CLI),
        QStringList{"certify", "--json", "--skip", "xor-test,addresses,answer-time,top-rate"} +
            args,
        kRunLimit);
    QVERIFY(r.finished);
    const QMap<QString, QString> verdicts = VerdictsFromJson(r.out);
    QCOMPARE(verdicts.value("resync"), QStringLiteral("pass"));
    // Listening between the pieces of a slow write hears nothing from a sound sign.
    QCOMPARE(verdicts.value("slow-writers"),
             link == QLatin1String("udp") ? QStringLiteral("info") : QStringLiteral("pass"));
    QCOMPARE(verdicts.value("addresses"), QStringLiteral("skipped"));
    // Status 0 even with skipped checks and an "info" verdict: neither counts as a failure here.
    QCOMPARE(r.exitCode, 0);
}

void TstCertifyNoise::signThatAnswersPiecesFailsSlowWriters_data() {
    QTest::addColumn<QString>("link");
    // Over UDP a frame travels whole: the check does not apply there.
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("pty") << "pty";
}

// A sign that acknowledges each piece of a slowly written frame has not acknowledged the
// frame: the ACK of a piece, heard during the pause, is not taken as the frame's.
void TstCertifyNoise::signThatAnswersPiecesFailsSlowWriters() {
    QFETCH(QString, link);
    CAckEverything sign;
    QVERIFY(sign.Start(link));
    // Two slow writes, with 100 ms and then 200 ms between pieces, and a 200 ms tolerance.
    // CAckEverything answers each piece during those pauses.
    const CliResult r =
        RunProgram(QStringLiteral(KALVOR_CLI),
                   QStringList{"certify", "--json", "--check", "slow-writers", "--slow-pauses",
                               "100,200", "--slow-tolerance", "200", "--answer-wait", "300"} +
                       sign.Args(),
                   kRunLimit);
    QVERIFY(r.finished);
    QCOMPARE(VerdictsFromJson(r.out).value("slow-writers"), QStringLiteral("fail"));
    QCOMPARE(r.exitCode, 1);
    // The detail names the bytes heard in answer to the pieces, as hex: 06 is the ACK this sign
    // sends.
    QVERIFY2(r.out.contains(QLatin1String("to the pieces 06")), qPrintable(r.out));
}

// The value of --check is checked against the known checks; an unknown one is a usage error with
// exit status 2.
void TstCertifyNoise::unknownCheckIsAUsageError() {
    const CliResult r =
        RunProgram(QStringLiteral(KALVOR_CLI),
                   {"certify", "--udp", "127.0.0.1:9", "--check", "bogus"}, kRunLimit);
    QCOMPARE(r.exitCode, 2);
    // The message lists the valid checks, starting with default-frame.
    QVERIFY2(r.err.contains(QLatin1String("--check bogus: no such check (the checks are "
                                          "default-frame, ")),
             qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TstCertifyNoise)
#include "tst_certify_noise.moc"
