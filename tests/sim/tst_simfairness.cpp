// SPDX-License-Identifier: GPL-3.0-or-later

// kalvor-display-sim under floods: idle connections held open by the hundred, a client that
// streams noise, and the lines that noise would make. A new client is still answered, the
// simulator stays idle while nothing happens, and repeated discards become one line.

#include "SimFairness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace kalvor::sim;

namespace {

constexpr int kWaitMs = 3000;
const QByteArray kTestFrame = QByteArray::fromHex("023030544553540d031a");

// --child flood <port> <bytes>: connects and streams "02 41" until bytes are sent.
int ChildMain(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::alarm(30);
    if (argc < 5 || std::strcmp(argv[2], "flood") != 0)
        return 2;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(std::atoi(argv[3])));
    if (!socket.waitForConnected(kWaitMs))
        return 3;
    const qint64 total = std::atoll(argv[4]);
    QByteArray chunk;
    for (int i = 0; i < 32768; ++i)
        chunk.append("\x02\x41", 2);
    for (qint64 sent = 0; sent < total; sent += chunk.size()) {
        socket.write(chunk);
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(kWaitMs))
                return 4;
    }
    socket.disconnectFromHost();
    return 0;
}

// Starts the tool through the shell (for a ulimit) and reads its TCP port.
bool StartSim(QProcess& process, const QString& shellPrefix, quint16& port) {
    process.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("%1exec \"$0\" --tcp 0").arg(shellPrefix),
                   QStringLiteral(KALVOR_DISPLAY_SIM)});
    if (!process.waitForStarted(kWaitMs))
        return false;
    while (!process.canReadLine())
        if (!process.waitForReadyRead(kWaitMs))
            return false;
    const QString listening = QString::fromUtf8(process.readLine()).trimmed();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral(R"(tcp=127\.0\.0\.1:(\d+))")).match(listening);
    port = quint16(m.captured(1).toUInt());
    return port != 0;
}

// The frame over a new connection, answered: how long the answer took, -1 when none came.
qint64 AskOnce(quint16 port) {
    QElapsedTimer t;
    t.start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(kWaitMs))
        return -1;
    client.write(kTestFrame);
    while (client.bytesAvailable() == 0)
        if (!client.waitForReadyRead(kWaitMs))
            return -1;
    return client.read(1) == QByteArray(1, '\x06') ? t.elapsed() : -1;
}

// CPU time the process used, in clock ticks (user and system, from /proc/<pid>/stat).
qint64 CpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Fields from the state on: utime and stime are the 12th and 13th.
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

} // namespace

class TstSimFairness : public QObject {
    Q_OBJECT
private slots:
    void discardRuns();
    void connectionCapFollowsTheDescriptorLimit();
    void heldConnectionsDoNotKeepANewClientOut();
    void floodingClientDoesNotStarveAnother();
};

void TstSimFairness::discardRuns() {
    CDiscardRun run;
    QList<bool> shown;
    for (int i = 0; i < 10; ++i)
        shown << run.Take(QStringLiteral("restart"), 2);
    QCOMPARE(shown,
             (QList<bool>{true, true, true, false, false, false, false, false, false, false}));
    std::optional<CDiscardRun::Held> held = run.TakeHeld();
    QVERIFY(held);
    QCOMPARE(held->count, 7);
    QCOMPARE(held->bytes, 14);
    QCOMPARE(DiscardLine(QStringLiteral("tcp"), held->bytes, held->reason, held->count, false),
             QStringLiteral("discard link=tcp bytes=14 reason=restart ... and 7 more"));
    QCOMPARE(DiscardLine(QStringLiteral("tcp"), 14, QStringLiteral("restart"), 7, true),
             QStringLiteral(R"({"event":"discard","link":"tcp","bytes":14,"reason":"restart",)"
                            R"("more":7})"));
    QCOMPARE(DiscardLine(QStringLiteral("pty"), 2, QStringLiteral("restart"), 0, false),
             QStringLiteral("discard link=pty bytes=2 reason=restart"));
    // The run goes on after a flush: still held back. Another reason starts afresh.
    QVERIFY(!run.Take(QStringLiteral("restart"), 2));
    QVERIFY(run.Continues(QStringLiteral("restart")));
    QVERIFY(!run.Continues(QStringLiteral("overflow")));
    QVERIFY(run.Take(QStringLiteral("overflow"), 300));
    run.EndRun();
    QVERIFY(run.Take(QStringLiteral("overflow"), 300));
}

void TstSimFairness::connectionCapFollowsTheDescriptorLimit() {
    const int cap = TcpConnectionCap();
    QVERIFY(cap >= 1 && cap <= kMaxTcpConnections);
    QProcess shell;
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -n")});
    QVERIFY(shell.waitForFinished(kWaitMs));
    const qint64 limit = shell.readAll().trimmed().toLongLong();
    if (limit > 0)
        QVERIFY(cap < limit);
}

// With ulimit -n 64 and 100 connections held open without a byte, the simulator rests
// (under 10 % of a core) and a new client is answered.
void TstSimFairness::heldConnectionsDoNotKeepANewClientOut() {
    QProcess sim;
    quint16 port = 0;
    QVERIFY(StartSim(sim, QStringLiteral("ulimit -n 64 && "), port));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 100; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY2(socket->waitForConnected(kWaitMs), qPrintable(QString::number(i)));
        held.push_back(std::move(socket));
    }
    QCoreApplication::processEvents();

    const qint64 ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const qint64 before = CpuTicks(sim.processId());
    QVERIFY(before >= 0);
    QTest::qWait(2000);
    const qint64 used = CpuTicks(sim.processId()) - before;
    QVERIFY2(used * 10 < 2 * ticksPerSecond,
             qPrintable(QStringLiteral("%1 ticks in 2 s").arg(used)));

    const qint64 ms = AskOnce(port);
    QVERIFY2(ms >= 0, "a new client is answered");
    QCOMPARE(sim.state(), QProcess::Running);
    held.clear();
    sim.terminate();
    QVERIFY(sim.waitForFinished(kWaitMs));
}

// A client streaming 8 MB of "02 41" (a frame start and an address, again and again): another
// client's frames are still answered at once, and the noise makes a handful of lines.
void TstSimFairness::floodingClientDoesNotStarveAnother() {
    QProcess sim;
    quint16 port = 0;
    QVERIFY(StartSim(sim, QString(), port));
    QProcess flood;
    flood.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QStringLiteral("flood"), QString::number(port),
                 QString::number(8 * 1024 * 1024)});
    QVERIFY(flood.waitForStarted(kWaitMs));
    int asked = 0;
    QElapsedTimer t;
    t.start();
    while (flood.state() == QProcess::Running && asked < 20 && t.elapsed() < 20000) {
        const qint64 ms = AskOnce(port);
        QVERIFY2(ms >= 0 && ms < 1000, qPrintable(QStringLiteral("answered after %1 ms").arg(ms)));
        ++asked;
    }
    QVERIFY(flood.waitForFinished(30000));
    QCOMPARE(flood.exitCode(), 0);
    QTest::qWait(1500); // the last discards held back are told
    sim.terminate();
    QVERIFY(sim.waitForFinished(kWaitMs));
    const QStringList lines =
        QString::fromUtf8(sim.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    const QStringList discards = lines.filter(QRegularExpression(QStringLiteral("^discard ")));
    QVERIFY2(!discards.isEmpty(), qPrintable(lines.mid(0, 5).join(u'\n')));
    QVERIFY2(discards.size() < 200, qPrintable(QString::number(discards.size())));
    qint64 told = 0;
    for (const QString& line : discards) {
        const QRegularExpressionMatch more =
            QRegularExpression(QStringLiteral(R"( \.\.\. and (\d+) more$)")).match(line);
        told += more.hasMatch() ? more.captured(1).toLongLong() : 1;
    }
    QVERIFY2(told > 100000, qPrintable(QString::number(told)));
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argc, argv);
    QCoreApplication app(argc, argv);
    TstSimFairness test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_simfairness.moc"
