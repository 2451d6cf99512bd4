// SPDX-License-Identifier: GPL-3.0-or-later

// monitor and proxy, and the line run, hold their limits: --duration up to its maximum (366
// days) and refused above it; the proxy listens on loopback unless told, holds a controller
// back while the sign does not read, is never locked out by idle connections, and stops with
// status 1 when its output or capture cannot be written (never a torn packet).

#include "CliProcess.h"
#include "DisplaySim.h"
#include "EvidenceHelpers.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using kalvor::sim::CDisplaySim;
using namespace evidence;

class TstCliWatchLimits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void durationHoldsToItsMaximum_data();
    void durationHoldsToItsMaximum();
    void durationAboveTheMaximumIsRefused_data();
    void durationAboveTheMaximumIsRefused();
    void proxyListensOnLoopbackAndIsNeverLockedOut();
    void proxyHoldsTheControllerBack();
    void proxyStopsWhenItsOutputFails_data();
    void proxyStopsWhenItsOutputFails();

private:
    QString Scratch(const QString& name) const {
        return m_dir.filePath(
            QStringLiteral("%1-%2").arg(QString::fromLatin1(QTest::currentDataTag()), name));
    }

    CDisplaySim m_sign;
    QTemporaryDir m_dir;
};

void TstCliWatchLimits::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(m_sign.ListenUdp(0));
    QVERIFY(m_sign.ListenTcp(0));
    QVERIFY2(m_sign.OpenPty(), qPrintable(m_sign.LastError()));
}

// ---- --duration ----

void TstCliWatchLimits::durationHoldsToItsMaximum_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("loop --targets") << "loop";
    QTest::newRow("proxy") << "proxy";
    QTest::newRow("monitor") << "monitor";
}

void TstCliWatchLimits::durationHoldsToItsMaximum() {
    QFETCH(QString, command);
    // 4294968 s in milliseconds wraps a 32-bit timer to 0.7 s.
    QStringList args{command, "--duration", "4294968"};
    if (command == QLatin1String("loop")) {
        const QString targets = m_dir.filePath(QStringLiteral("duration.csv"));
        QVERIFY(WriteText(
            targets,
            QStringLiteral("name,link\nQuai 1,udp:127.0.0.1:%1\n").arg(m_sign.UdpPort()).toUtf8()));
        args += QStringList{"--targets", targets, "--delay", "100", "-q"};
    } else if (command == QLatin1String("proxy")) {
        args += QStringList{"--listen", QStringLiteral("udp:%1").arg(FreeTcpPort()), "--to",
                            QStringLiteral("127.0.0.1:%1").arg(m_sign.UdpPort())};
    } else {
        args += QStringList{"--serial", m_sign.PtyPath()};
    }
    QProcess process;
    process.start(QStringLiteral(KALVOR_CLI), args);
    QVERIFY(process.waitForStarted(5000));
    // Still running well past 0.7 s: the budget passes, the command goes on.
    const bool ended = TurnLoopUntil([&process] { return process.state() == QProcess::NotRunning; },
                                     std::chrono::seconds(2));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(!ended, qPrintable(err));
    process.kill();
    QVERIFY(process.waitForFinished(10000));
}

void TstCliWatchLimits::durationAboveTheMaximumIsRefused_data() {
    QTest::addColumn<QStringList>("args");
    const QString tooLong = QStringLiteral("31622401"); // 366 days and a second
    QTest::newRow("loop") << QStringList{"loop", "--udp", "127.0.0.1:9", "--duration", tooLong};
    QTest::newRow("proxy") << QStringList{"proxy",       "--listen",   "udp:9", "--to",
                                          "127.0.0.1:9", "--duration", tooLong};
    QTest::newRow("monitor") << QStringList{"monitor", "--serial", "/nonexistent", "--duration",
                                            tooLong};
}

void TstCliWatchLimits::durationAboveTheMaximumIsRefused() {
    QFETCH(QStringList, args);
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI), args, kRunLimit);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QLatin1String("at most 31622400 (366 days)")), qPrintable(r.err));
}

// ---- The proxy ----

void TstCliWatchLimits::proxyListensOnLoopbackAndIsNeverLockedOut() {
    const quint16 port = FreeTcpPort();
    QVERIFY(port != 0);
    QProcess proxy;
    proxy.start(QStringLiteral(KALVOR_CLI),
                {"proxy", "--listen", QStringLiteral("tcp:%1").arg(port), "--to",
                 QStringLiteral("127.0.0.1:%1").arg(m_sign.TcpPort()), "--count", "1"});
    QVERIFY(proxy.waitForStarted(5000));
    QString err;
    QVERIFY(TurnLoopUntil(
        [&] {
            err += QString::fromUtf8(proxy.readAllStandardError());
            return err.contains(QLatin1String(" port "));
        },
        std::chrono::seconds(30)));
    // Not on every interface: another loopback address keeps the port free.
    {
        QTcpServer other;
        QVERIFY2(other.listen(QHostAddress(QStringLiteral("127.0.0.2")), port),
                 qPrintable(other.errorString()));
    }
    // Idle connections past the limit: the oldest are closed, the controller still gets in.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 70; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    // Every one of them taken: the 6 past the limit each closed the one idle longest.
    QVERIFY(TurnLoopUntil(
        [&] {
            err += QString::fromUtf8(proxy.readAllStandardError());
            return err.count(QLatin1String("is closed for a new one")) >= 6;
        },
        std::chrono::seconds(30)));
    const CliResult r =
        RunProgram(QStringLiteral(KALVOR_CLI),
                   {"send", "--tcp", QStringLiteral("127.0.0.1:%1").arg(port), "-q"}, kRunLimit);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(TurnLoopUntil([&] { return proxy.state() == QProcess::NotRunning; }, kRunLimit));
    err += QString::fromUtf8(proxy.readAllStandardError());
    QCOMPARE(proxy.exitCode(), 0);
    QVERIFY2(err.count(QLatin1String("is closed for a new one")) >= 7, qPrintable(err));
}

void TstCliWatchLimits::proxyHoldsTheControllerBack() {
    // A sign that takes the connection and never reads.
    QTcpServer sign;
    QVERIFY(sign.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket*> taken;
    connect(&sign, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* s = sign.nextPendingConnection()) {
            s->setReadBufferSize(1);
            taken.push_back(s);
        }
    });
    const quint16 port = FreeTcpPort();
    QProcess proxy;
    proxy.start(QStringLiteral(KALVOR_CLI),
                {"proxy", "--listen", QStringLiteral("tcp:%1").arg(port), "--to",
                 QStringLiteral("127.0.0.1:%1").arg(sign.serverPort())});
    QVERIFY(proxy.waitForStarted(5000));
    QVERIFY(TurnLoopUntil([&] { return proxy.readAllStandardError().contains(" port "); },
                          std::chrono::seconds(30)));
    // The controller writes as fast as the proxy takes it, without blocking.
    const int controller = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    QVERIFY(controller >= 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(controller, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const QByteArray chunk(64 * 1024, 'A');
    constexpr qint64 kOffered = 400LL * 1024 * 1024;
    qint64 accepted = 0;
    // Within the budget, an unbounded proxy takes all 400 MB; a bounded one holds the controller
    // back at what the system's buffers and its own few hundred KiB hold.
    TurnLoopUntil(
        [&] {
            for (int i = 0; i < 64 && accepted < kOffered; ++i) {
                const ssize_t n =
                    ::send(controller, chunk.constData(), std::size_t(chunk.size()), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                accepted += n;
            }
            return accepted >= kOffered;
        },
        std::chrono::seconds(3));
    ::close(controller);
    proxy.kill();
    proxy.waitForFinished(10000);
    QVERIFY2(accepted < 64LL * 1024 * 1024, qPrintable(QString::number(accepted)));
    QVERIFY(accepted > 0);
}

void TstCliWatchLimits::proxyStopsWhenItsOutputFails_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("says");
    QTest::newRow("stdout on a full device") << "stdout-full"
                                             << "cannot write standard output";
    QTest::newRow("--capture on a full disk") << "capture-limit"
                                              << "File too large";
}

void TstCliWatchLimits::proxyStopsWhenItsOutputFails() {
    QFETCH(QString, output);
    QFETCH(QString, says);
    const quint16 port = FreeTcpPort();
    QStringList args{"proxy", "--listen", QStringLiteral("udp:%1").arg(port), "--to",
                     QStringLiteral("127.0.0.1:%1").arg(m_sign.UdpPort())};
    QProcess proxy;
    if (output == QLatin1String("stdout-full")) {
        proxy.setStandardOutputFile(QStringLiteral("/dev/full"));
    } else {
        args += QStringList{"--capture", Scratch(QStringLiteral("proxy.pcapng"))};
        proxy.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{kFileLimit, kFileLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    QElapsedTimer clock;
    clock.start();
    proxy.start(QStringLiteral(KALVOR_CLI), args);
    QVERIFY(proxy.waitForStarted(5000));
    QString err;
    QVERIFY(TurnLoopUntil(
        [&] {
            err += QString::fromUtf8(proxy.readAllStandardError());
            return err.contains(QLatin1String(" port "));
        },
        std::chrono::seconds(30)));
    // Frames through it until it stops (bounded: each send is one frame).
    for (int i = 0; i < 200 && proxy.state() != QProcess::NotRunning; ++i)
        RunProgram(QStringLiteral(KALVOR_CLI),
                   {"send", "--udp", QStringLiteral("127.0.0.1:%1").arg(port), "-q", "--message",
                    QString(100, u'X')},
                   kRunLimit);
    const CliResult r = FinishCli(proxy, kRunLimit, clock);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QLatin1String("kalvor-cli proxy: stopped: ")) && r.err.contains(says),
             qPrintable(err + r.err));
    if (output == QLatin1String("capture-limit"))
        QVERIFY(WholeBlocks(ReadAll(Scratch(QStringLiteral("proxy.pcapng")))));
}

QTEST_GUILESS_MAIN(TstCliWatchLimits)
#include "tst_cli_watch_limits.moc"
