// SPDX-License-Identifier: GPL-3.0-or-later

// kalvor-display-sim as a program: started as a child process, fed over loopback, ended by its
// count or by a signal.

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 3000;

// One whole frame, checksum included, sent by each single-frame test below; those tests expect the
// tool to answer it with the one byte 0x06.
const QByteArray kTestFrame = QByteArray::fromHex("02303054455354"
                                                  "0d031a");

// Starts the tool and reads its listening line.
bool Start(QProcess& process, const QStringList& args, QString& listening) {
    // Returns false, so the caller's QVERIFY fails, if the program does not start or prints no
    // full line within kWaitMs. The trimmed first line is the listening announcement, and later
    // output stays buffered for RemainingLines.
    process.start(QStringLiteral(KALVOR_DISPLAY_SIM), args);
    if (!process.waitForStarted(kWaitMs))
        return false;
    // Loops because one readyRead may bring only part of a line, and each wait gets its own
    // kWaitMs.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(kWaitMs))
            return false;
    }
    listening = QString::fromUtf8(process.readLine()).trimmed();
    return true;
}

// Splits the stdout not yet read into lines, dropping empty ones so the trailing newline adds no
// entry; called after the process has finished, it yields the frame and summary lines.
QStringList RemainingLines(QProcess& process) {
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Each test runs the simulator binary, at the path given by the KALVOR_DISPLAY_SIM macro, as a
// child process and checks its exit code, its stdout lines and the bytes it sends back.
class TstDisplaySimExe : public QObject {
    Q_OBJECT
private slots:
    void udpFrameAndCount();
    void signalEndsCleanly();
    void ptyLastReplyIsDelivered();
    void tcpLastReplyIsSent();
    void badArguments_data();
    void badArguments();
    void portInUse();
    void busArguments_data();
    void busArguments();
    void busNamesWhoAnswered();
};

void TstDisplaySimExe::udpFrameAndCount() {
    QProcess process;
    QString listening;
    // Port 0 lets the tool choose a free port, which the regex then captures from the listening
    // line; --count 1 makes it stop after one frame.
    QVERIFY(Start(process, {"--udp", "0", "--count", "1"}, listening));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral(R"(^listening udp=127\.0\.0\.1:(\d+)$)"))
            .match(listening);
    QVERIFY2(m.hasMatch(), qPrintable(listening));
    const quint16 port = quint16(m.captured(1).toUInt());
    QVERIFY(port != 0);

    QUdpSocket client;
    // Binding first gives the client a fixed local port for the reply datagram to come back to.
    QVERIFY(client.bind(QHostAddress::LocalHost, 0));
    QCOMPARE(client.writeDatagram(kTestFrame, QHostAddress::LocalHost, port), kTestFrame.size());
    QVERIFY(client.waitForReadyRead(kWaitMs));
    const QNetworkDatagram reply = client.receiveDatagram();
    QCOMPARE(reply.data(), QByteArray(1, '\x06'));
    // The reply must come from the listening port itself, not from some other socket of the tool.
    QCOMPARE(reply.senderPort(), int(port));

    // Once the reply has gone, the count is reached and the tool must exit 0 by itself, having
    // printed one frame line and the summary and nothing on stderr.
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(RemainingLines(process),
             (QStringList{R"(frame link=udp addr=48 attr=0 xor=1A valid=yes reply=ack text="TEST")",
                          "summary frames=1 valid=1 replied=1"}));
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

void TstDisplaySimExe::signalEndsCleanly() {
    // --link asks for a symlink at this path pointing to the pty; the temporary directory is
    // removed when the test ends.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("COM1"));
    QProcess process;
    QString listening;
    QVERIFY(Start(process, {"--tcp", "0", "--link", link, "--json"}, listening));
    // With --json the listening line is a JSON object that names the link, the pty and the tcp
    // endpoint.
    const QJsonObject first = QJsonDocument::fromJson(listening.toUtf8()).object();
    QCOMPARE(first.value("event").toString(), QStringLiteral("listening"));
    QCOMPARE(first.value("link").toString(), link);
    const QString pty = first.value("pty").toString();
    QVERIFY2(pty.startsWith(QLatin1String("/dev/pts/")), qPrintable(listening));
    QCOMPARE(QFileInfo(link).symLinkTarget(), pty);
    const QString tcp = first.value("tcp").toString();
    QVERIFY2(tcp.startsWith(QLatin1String("127.0.0.1:")), qPrintable(listening));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(tcp.section(u':', 1).toUInt()));
    QVERIFY(client.waitForConnected(kWaitMs));
    client.write(kTestFrame);
    QVERIFY(client.waitForReadyRead(kWaitMs));
    QCOMPARE(client.readAll(), QByteArray(1, '\x06'));
    // Waiting for the frame line before sending SIGTERM ensures the frame has been counted, so the
    // summary has to report it.
    QVERIFY(process.waitForReadyRead(kWaitMs)); // the frame line

    // Without --count only the signal ends the tool, and it must still exit normally with code 0
    // and print its summary.
    process.terminate(); // SIGTERM
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QStringList lines = RemainingLines(process);
    QCOMPARE(lines.size(), 2);
    const QJsonObject frame = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    QCOMPARE(frame.value("link").toString(), QStringLiteral("tcp"));
    QCOMPARE(frame.value("text").toString(), QStringLiteral("TEST"));
    QCOMPARE(lines[1], QStringLiteral(R"({"event":"summary","frames":1,"valid":1,"replied":1})"));
    QVERIFY(!QFileInfo(link).isSymLink()); // the link goes with the pty
}

void TstDisplaySimExe::ptyLastReplyIsDelivered() {
    // The count is reached with the ACK still in the pty: the tool waits until it is read
    // instead of throwing it away with the pty.
    QProcess process;
    QString listening;
    QVERIFY(Start(process, {"--pty", "--count", "1"}, listening));
    // The pty path is everything after "pty=" in the listening line.
    const QString pty = listening.section(QStringLiteral("pty="), 1);
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
    const int fd = ::open(QFile::encodeName(pty).constData(), O_RDWR | O_NOCTTY);
    QVERIFY2(fd >= 0, qPrintable(listening));
    QCOMPARE(::write(fd, kTestFrame.constData(), std::size_t(kTestFrame.size())),
             ssize_t(kTestFrame.size()));
    QByteArray out;
    // Reads stdout until the summary arrives or a wait times out; on a timeout the check below
    // fails and shows whatever was read.
    while (!out.contains("summary") && process.waitForReadyRead(kWaitMs))
        out += process.readAllStandardOutput();
    QVERIFY2(out.endsWith("summary frames=1 valid=1 replied=1\n"), out.constData());
    // The summary is out but the process still runs, because the 0x06 reply has not yet been read
    // from the pty; reading it here lets the tool finish.
    QCOMPARE(process.state(), QProcess::Running);
    char reply = 0;
    QCOMPARE(::read(fd, &reply, 1), ssize_t(1));
    QCOMPARE(reply, '\x06');
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 0);
    ::close(fd);
}

void TstDisplaySimExe::tcpLastReplyIsSent() {
    // The tool quits at once after the last reply: the ACK must be on its way by then.
    QProcess process;
    QString listening;
    QVERIFY(Start(process, {"--tcp", "0", "--count", "1"}, listening));
    QTcpSocket client;
    // The port is taken from after the last colon of the listening line.
    client.connectToHost(QHostAddress::LocalHost, quint16(listening.section(u':', -1).toUInt()));
    QVERIFY(client.waitForConnected(kWaitMs));
    client.write(kTestFrame);
    // This only ensures that the frame has left the client; the tool may exit before this side
    // sees the reply.
    QVERIFY(client.waitForBytesWritten(kWaitMs));
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 0);
    // waitForFinished may already have buffered the reply, and then no further readyRead would
    // arrive, so the test waits only when nothing is buffered.
    if (client.bytesAvailable() == 0)
        QVERIFY(client.waitForReadyRead(kWaitMs));
    QCOMPARE(client.readAll(), QByteArray(1, '\x06'));
}

// Each row must make the tool exit with code 2, write a message starting with its program name to
// stderr and write nothing to stdout.
void TstDisplaySimExe::badArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing to listen on") << QStringList{};
    QTest::newRow("bad port") << QStringList{"--udp", "http"};
    QTest::newRow("bad reply") << QStringList{"--tcp", "0", "--reply", "maybe"};
}

void TstDisplaySimExe::badArguments() {
    QFETCH(QStringList, args);
    QProcess process;
    process.start(QStringLiteral(KALVOR_DISPLAY_SIM), args);
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().startsWith("kalvor-display-sim: "));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

void TstDisplaySimExe::portInUse() {
    // Holding this UDP port makes the tool's bind fail, which must give exit code 1, unlike the
    // code 2 of the argument errors.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
    QProcess process;
    process.start(QStringLiteral(KALVOR_DISPLAY_SIM),
                  {"--udp", QString::number(holder.localPort())});
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().startsWith("kalvor-display-sim: cannot listen on udp"));
}

// The rows give --bus and --collide values that lie outside 48 to 127, are not numbers, are empty,
// repeat an address or name an unknown way, each with a fragment of the expected message.
void TstDisplaySimExe::busArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("address below 48") << QStringList{"--udp", "0", "--bus", "47"}
                                      << "--bus: 47 is not a sign address (48 to 127)";
    QTest::newRow("address above 127")
        << QStringList{"--udp", "0", "--bus", "48,128"} << "128 is not a sign address";
    QTest::newRow("not a number") << QStringList{"--udp", "0", "--bus", "4x"}
                                  << "4x is not a sign address";
    QTest::newRow("empty list") << QStringList{"--udp", "0", "--bus", ","} << "no address given";
    QTest::newRow("twice") << QStringList{"--udp", "0", "--bus", "48,48:nak"}
                           << "address 48 is given twice";
    QTest::newRow("unknown way") << QStringList{"--udp", "0", "--bus", "48:maybe"}
                                 << "\"maybe\" is none of ack, nak, none, delay=N";
    QTest::newRow("bad delay") << QStringList{"--udp", "0", "--bus", "48:delay=-5"}
                               << "the delay is a number of milliseconds";
    QTest::newRow("collide outside")
        << QStringList{"--udp", "0", "--collide", "200"} << "--collide: 200 is not a sign address";
}

void TstDisplaySimExe::busArguments() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QProcess process;
    process.start(QStringLiteral(KALVOR_DISPLAY_SIM), args);
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Only containment is checked, so each error column may be a fragment of the message rather
    // than the whole of it.
    QVERIFY2(err.contains(error), qPrintable(err));
}

// Each address of the bus answers its own way, and the line names who answered.
void TstDisplaySimExe::busNamesWhoAnswered() {
    QProcess process;
    // Address 48 is listed without a way, 49 answers nak, 50 collides and 51 is not on the bus;
    // --count 4 ends the tool after the four rows.
    process.start(QStringLiteral(KALVOR_DISPLAY_SIM),
                  {"--udp", "0", "--bus", "48,49:nak", "--collide", "50", "--count", "4"});
    // Unlike Start, this reads the line after a single wait and so assumes the listening line
    // arrives whole.
    QVERIFY(process.waitForReadyRead(kWaitMs));
    const QString listening = QString::fromUtf8(process.readLine()).trimmed();
    const quint16 port = quint16(listening.section(u':', -1).toUInt());
    QVERIFY2(port != 0, qPrintable(listening));
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress::LocalHost, 0));
    const struct {
        int address;
        QByteArray answer;
        const char* line;
    } rows[] = {{48, QByteArray(1, '\x06'), "reply=ack text=\"TEST\" answered=48"},
                {49, QByteArray(1, '\x15'), "reply=nak text=\"TEST\" answered=49"},
                {50, QByteArray("\x84\xF9", 2), "reply=collision text=\"TEST\" answered=50+50"},
                {51, QByteArray(), "reply=none text=\"TEST\" answered=none"}};
    for (const auto& row : rows) {
        // Builds each frame by hand with the row's address, then appends the XOR of every byte
        // before it as the last byte.
        QByteArray bytes = QByteArray("\x02") + char(row.address) + "0TEST\r\x03";
        char x = 0;
        for (const char c : bytes)
            x = char(x ^ c);
        bytes += x;
        QCOMPARE(client.writeDatagram(bytes, QHostAddress::LocalHost, port), bytes.size());
        // Address 51 gets no datagram, so waiting for one would only time out, but its stdout line
        // is still required.
        if (!row.answer.isEmpty()) {
            QVERIFY(client.waitForReadyRead(kWaitMs));
            QCOMPARE(client.receiveDatagram().data(), row.answer);
        }
        // Each frame yields one stdout line, read before the next frame is sent so that the lines
        // match the rows in order.
        while (!process.canReadLine())
            QVERIFY(process.waitForReadyRead(kWaitMs));
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        QVERIFY2(line.endsWith(QLatin1String(row.line)), qPrintable(line));
    }
    // The fourth frame reaches the count, so the tool must exit by itself.
    QVERIFY(process.waitForFinished(kWaitMs));
}

// No GUI application is needed, since these tests drive only a child process and sockets.
QTEST_GUILESS_MAIN(TstDisplaySimExe)
#include "tst_displaysim_exe.moc"
