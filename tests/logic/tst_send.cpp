// SPDX-License-Identifier: GPL-3.0-or-later

// The Send transaction against a headless form, with the display simulator as the sign over a
// pseudo-terminal, UDP and TCP on loopback.
#include "ComPortEnv.h"
#include "DisplaySim.h"
#include "FakeForm.h"
#include "SendTransaction.h"
#include "SignHelpers.h"
#include "SignLinks.h"

#include <QtTest>

using namespace kalvor;
using kalvor::sim::CDisplaySim;
using kalvor::sim::Reply;
using kalvor::sim::SimOptions;

namespace {

// The first log line of every Send; its "log:" prefix is what mid(4) strips where only the text is
// compared.
const QString kPrepare = QStringLiteral("log:Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]");

} // namespace

class TstSend : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void serial_data();
    void serial();
    void serialPortMissing();
    void socket_data();
    void socket();
    void socketConnectionRefused();
    void useXorOffSendsWithoutChecksumButLogsIt();
    void targetPortText_data();
    void targetPortText();
    void iconTurnsFromOkToFailedAcrossLinks();

private:
    // Holds the pseudo-terminal link paths; initTestCase checks that the directory was made.
    QTemporaryDir m_dir;
};

void TstSend::initTestCase() {
    QVERIFY(m_dir.isValid());
}

// visible lists the form's events in order; the icon numbers are compared as given.
void TstSend::serial_data() {
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("waitAck");
    QTest::addColumn<QStringList>("visible");
    QTest::newRow("ACK") << int(Reply::Ack) << true
                         << QStringList{kPrepare, "log:COM#1 : ACK", "icon:138"};
    QTest::newRow("no ACK: icon before the line, then the box")
        << int(Reply::None) << true
        << QStringList{kPrepare, "icon:137", "log:COM#1 : ! No ACK received",
                       "box:No ACK Received !"};
    QTest::newRow("NAK counts as no ACK")
        << int(Reply::Nak) << true
        << QStringList{kPrepare, "icon:137", "log:COM#1 : ! No ACK received",
                       "box:No ACK Received !"};
    QTest::newRow("Wait an ACK off") << int(Reply::Ack) << false << QStringList{kPrepare};
}

void TstSend::serial() {
    QFETCH(int, reply);
    QFETCH(bool, waitAck);
    QFETCH(QStringList, visible);

    CDisplaySim sign(WithReply(Reply(reply)));
    const QString link = m_dir.filePath("com1");
    QVERIFY(sign.OpenPty(link));
    const ComPortEnv com1(1, link);

    FakeForm form;

    CSignLinks links;
    form.waitAck = waitAck;
    OnSendButton(form, links);

    QCOMPARE(form.Visible(), visible);
    // Each Send is bracketed by an update:1 event first and an update:0 event last.
    QCOMPARE(form.events.first(), QStringLiteral("update:1"));
    QCOMPARE(form.events.last(), QStringLiteral("update:0"));
    QVERIFY(links.Port().IsOpen()); // the port stays open
    // The sign reads the frame asynchronously, so this polls for up to 2000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), 1, 2000);
    QCOMPARE(sign.Records().first().raw.toHex(' '), QByteArray("02 30 30 54 45 53 54 0d 03 1a"));
    QCOMPARE(form.shown.Send + form.shown.Good + form.shown.Bad, 0); // counters untouched
}

void TstSend::serialPortMissing() {
    const ComPortEnv com20(20, m_dir.filePath("no-such-device"));
    FakeForm form;
    CSignLinks links;
    // The index is zero-based: 19 selects COM#20, the port bound above to a path that does not
    // exist, as the expected error text shows.
    form.serial.portIndex = 19;
    // The second click must fail the same way, with the same events and no open port.
    for (int click = 0; click < 2; ++click) {
        form.events.clear();
        OnSendButton(form, links);
        QCOMPARE(form.Visible(),
                 (QStringList{kPrepare, "err:COM#20 Port Error", "box:COM Port ERROR"}));
        QCOMPARE(form.icon, IconAckIdle);
        QVERIFY(!links.Port().IsOpen());
        // The box tells why, below its text: the device and the reason in plain words.
        const QStringList detail = form.Only("detail:");
        QCOMPARE(detail.size(), 1);
        const QString why = detail.first().simplified(); // wrapped for the box
        QVERIFY2(why.contains("no-such-device") && why.contains("does not exist"), qPrintable(why));
    }
    QCOMPARE(links.OpenAttempts(), 2); // every Send tries the port again
}

void TstSend::socket_data() {
    QTest::addColumn<LinkMode>("mode");
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("waitAck");
    QTest::addColumn<QStringList>("after"); // what follows the vers line

    // The same three rows for each socket mode, named with the mode as prefix.
    for (const LinkMode mode : {LinkMode::Udp, LinkMode::Tcp}) {
        const QByteArray name = mode == LinkMode::Udp ? "UDP" : "TCP";
        QTest::newRow(name + " ACK")
            << mode << int(Reply::Ack) << true << QStringList{"log:Socket : ACK", "icon:138"};
        QTest::newRow(name + " NAK")
            << mode << int(Reply::Nak) << true
            << QStringList{"err:Socket : No ACK received", "icon:137", "box:No ACK Received !"};
        QTest::newRow(name + " Wait an ACK off")
            << mode << int(Reply::Ack) << false << QStringList{};
    }
}

void TstSend::socket() {
    QFETCH(LinkMode, mode);
    QFETCH(int, reply);
    QFETCH(bool, waitAck);
    QFETCH(QStringList, after);

    CDisplaySim sign(WithReply(Reply(reply)));
    // Port 0 lets the system pick a free port, read back for the target text.
    QVERIFY(mode == LinkMode::Udp ? sign.ListenUdp(0) : sign.ListenTcp(0));
    const quint16 port = mode == LinkMode::Udp ? sign.UdpPort() : sign.TcpPort();

    FakeForm form;

    CSignLinks links;
    form.linkMode = mode;
    form.targetPortText = std::to_string(port);
    form.waitAck = waitAck;
    OnSendButton(form, links);

    const QString vers = QStringLiteral("log:%1 vers 127.0.0.1:%2")
                             .arg(mode == LinkMode::Udp ? "UDP" : "TCP")
                             .arg(port);
    QCOMPARE(form.Visible(), (QStringList{kPrepare, vers} + after));
    QCOMPARE(form.events.last(), QStringLiteral("update:0"));
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), 1, 2000);
    // existing comment suffices; a socket send leaves the serial port closed.
    QVERIFY(!links.Port().IsOpen()); // a socket send never touches the serial port
}

void TstSend::socketConnectionRefused() {
    FakeForm form;
    CSignLinks links;
    form.linkMode = LinkMode::Tcp;
    const quint16 port = ClosedTcpPort();
    form.targetPortText = std::to_string(port);
    OnSendButton(form, links);
    QCOMPARE(form.Visible(),
             (QStringList{kPrepare, QStringLiteral("log:TCP vers 127.0.0.1:%1").arg(port),
                          "err:Cannot get a socket to target. Check network configuration. "
                          "ERR #10061",
                          "icon:137", "box:IP ERROR\r\nCheck network configuration."}));
}

void TstSend::useXorOffSendsWithoutChecksumButLogsIt() {
    SimOptions options;
    options.checksum = kalvor::sim::ChecksumMode::Off;
    CDisplaySim sign(options);
    QVERIFY(sign.ListenUdp(0));
    FakeForm form;
    CSignLinks links;
    form.linkMode = LinkMode::Udp;
    form.targetPortText = std::to_string(sign.UdpPort());
    // With useXor off the wire carries no checksum byte, yet the prepare log line still matches
    // kPrepare.
    form.useXor = false;
    OnSendButton(form, links);
    QCOMPARE(form.Only("log:").first(), kPrepare.mid(4));
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), 1, 2000);
    // The same bytes as the serial case, without the last one.
    QCOMPARE(sign.Records().first().raw.toHex(' '), QByteArray("02 30 30 54 45 53 54 0d 03"));
}

void TstSend::targetPortText_data() {
    QTest::addColumn<QString>("suffix"); // appended to the sign's port number
    QTest::addColumn<bool>("reaches");
    QTest::newRow("digits then letters") << "ab" << true;
    QTest::newRow("letters only") << "" << false;
}

void TstSend::targetPortText() {
    QFETCH(QString, suffix);
    QFETCH(bool, reaches);
    CDisplaySim sign;
    QVERIFY(sign.ListenTcp(0));
    FakeForm form;
    CSignLinks links;
    form.linkMode = LinkMode::Tcp;
    // When reaches is false the text is "abc" whatever the suffix.
    form.targetPortText = reaches ? std::to_string(sign.TcpPort()) + suffix.toStdString() : "abc";
    OnSendButton(form, links);
    const QStringList logs = form.Only("log:");
    if (reaches) {
        QCOMPARE(logs.at(1), QStringLiteral("TCP vers 127.0.0.1:%1").arg(sign.TcpPort()));
        QCOMPARE(logs.at(2), QStringLiteral("Socket : ACK"));
    } else {
        // Letters alone give port 0 in the log line and a socket error.
        QCOMPARE(logs.at(1), QStringLiteral("TCP vers 127.0.0.1:0"));
        QCOMPARE(form.Only("err:").first(),
                 QStringLiteral("Cannot get a socket to target. Check network configuration. "
                                "ERR #10049"));
        QCOMPARE(form.icon, IconAckFailed);
    }
}

// One answering sign on the pseudo-terminal and one silent sign on UDP, so the icon goes from ok
// on the first Send to failed on the second.
void TstSend::iconTurnsFromOkToFailedAcrossLinks() {
    CDisplaySim sign;
    const QString link = m_dir.filePath("com1-icon");
    QVERIFY(sign.OpenPty(link));
    const ComPortEnv com1(1, link);
    CDisplaySim silent(WithReply(Reply::None));
    QVERIFY(silent.ListenUdp(0));

    FakeForm form;

    CSignLinks links;
    OnSendButton(form, links);
    QCOMPARE(form.icon, IconAckOk);
    form.linkMode = LinkMode::Udp;
    form.targetPortText = std::to_string(silent.UdpPort());
    // Cleared, so the checks below see only the second Send's events.
    form.events.clear();
    OnSendButton(form, links);
    QCOMPARE(form.Only("icon:"), QStringList{"137"});
    QCOMPARE(form.Only("err:"), QStringList{"Socket : No ACK received"});
    QCOMPARE(form.shown.Send + form.shown.Good + form.shown.Bad, 0);
}

QTEST_GUILESS_MAIN(TstSend)
#include "tst_send.moc"
