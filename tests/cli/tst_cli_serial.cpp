// SPDX-License-Identifier: GPL-3.0-or-later

// kalvor-cli on a pseudo-terminal, as a sign on a serial line sees it: each frame comes in one
// write, and an answer that comes too late for one run is never taken by the next run as the
// answer to its own first frame.

#include "CliProcess.h"
#include "PtyPair.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::chrono::seconds kRunLimit{60};
// The frame kalvor-cli sends with its defaults: address 48, attribute 0, "TEST", checksum.
const QByteArray kDefaultFrame = QByteArray::fromHex("02303054455354"
                                                     "0d031a");

// The far end of a pseudo-terminal on a thread of its own: every read() is kept apart, and
// each whole default frame is answered with ACK at once.
class CReadRecorder {
public:
    explicit CReadRecorder(int master) : m_master(master) {
        m_thread = std::thread([this] { Run(); });
    }
    ~CReadRecorder() { Stop(); }
    CReadRecorder(const CReadRecorder&) = delete;
    CReadRecorder& operator=(const CReadRecorder&) = delete;

    // The reads, once stopped.
    QList<QByteArray> Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_reads;
    }

private:
    void Run() {
        QByteArray pending;
        QElapsedTimer total;
        total.start();
        while (!m_stop && total.elapsed() < 60000) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0)
                continue;
            char buffer[512];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            m_reads.append(QByteArray(buffer, qsizetype(n)));
            pending.append(buffer, qsizetype(n));
            while (pending.contains(kDefaultFrame)) {
                pending.remove(0, pending.indexOf(kDefaultFrame) + kDefaultFrame.size());
                const char ack = 0x06;
                if (::write(m_master, &ack, 1) != 1)
                    return;
            }
        }
    }

    int m_master;
    std::atomic<bool> m_stop{false};
    QList<QByteArray> m_reads;
    std::thread m_thread;
};

} // namespace

class TstCliSerial : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void frameInOneWrite();
    void lateAnswerNotCreditedToTheNextRun_data();
    void lateAnswerNotCreditedToTheNextRun();

private:
    CliResult Cli(const QStringList& args) const {
        return RunProgram(QStringLiteral(KALVOR_CLI), args, kRunLimit, m_env);
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

void TstCliSerial::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The notes of answers still owed go to the test's own runtime folder.
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
}

// Each frame reaches the far end in one read: the bytes were handed over in one write, not a
// byte at a time that a sign timing the gaps between characters would drop; the bytes on the
// line are those of the frame.
void TstCliSerial::frameInOneWrite() {
    CPtyPair pty;
    QVERIFY(pty.Create());
    CReadRecorder recorder(pty.Master());
    const CliResult r = Cli({"loop", "--serial", pty.SlavePath(), "--count", "5", "--delay", "0"});
    const QList<QByteArray> reads = recorder.Stop();
    QVERIFY(r.finished);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(reads.join(), kDefaultFrame.repeated(5));
    QCOMPARE(reads, QList<QByteArray>(5, kDefaultFrame));
}

void TstCliSerial::lateAnswerNotCreditedToTheNextRun_data() {
    QTest::addColumn<QList<QStringList>>("runs");
    const QStringList send{"send"};
    const QStringList loop{"loop", "--count", "3", "--delay", "300"};
    const QStringList xorTest{"xor-test", "--max-failures", "3", "--delay", "0"};
    QTest::newRow("five sends in a row") << QList<QStringList>(5, send);
    QTest::newRow("a loop after a send") << QList<QStringList>{send, loop};
    QTest::newRow("an XOR test after a loop") << QList<QStringList>{loop, xorTest};
}

// A sign that answers every frame 1.3 s after it, when the wait for the answer has ended: run
// after run, back to back, no frame is acknowledged and every run fails. (Without the note a run
// leaves, the answer to the last frame of a run came in during the first frame of the next.)
void TstCliSerial::lateAnswerNotCreditedToTheNextRun() {
    QFETCH(QList<QStringList>, runs);
    QProcess sign;
    sign.start(QStringLiteral(KALVOR_DISPLAY_SIM), {"--pty", "--delay-ms", "1300"});
    QVERIFY(sign.waitForStarted(5000));
    QString listening;
    QVERIFY(TurnLoopUntil(
        [&] {
            listening += QString::fromUtf8(sign.readAllStandardOutput());
            return listening.contains(u'\n');
        },
        std::chrono::seconds(10)));
    const QString pty = listening.section(u'\n', 0, 0).section(QStringLiteral("pty="), 1).trimmed();
    QVERIFY2(pty.startsWith(QLatin1String("/dev/")), qPrintable(listening));

    int frames = 0;
    for (const QStringList& run : runs) {
        const CliResult r = Cli(run + QStringList{"--serial", pty, "--json"});
        QVERIFY(r.finished);
        QVERIFY2(r.exitCode == 1, qPrintable(run.join(u' ') + u'\n' + r.err));
        for (const QString& line : r.OutLines()) {
            if (!line.contains(QLatin1String("\"event\":\"frame\"")))
                continue;
            ++frames;
            QVERIFY2(!line.contains(QLatin1String("\"answer\":\"ack\"")), qPrintable(line));
        }
        QVERIFY2(r.err.contains(QLatin1String("acknowledged 0,")), qPrintable(r.err));
    }
    // The sign did answer every frame, late.
    QString said;
    QVERIFY(TurnLoopUntil(
        [&] {
            said += QString::fromUtf8(sign.readAllStandardOutput());
            return said.count(QLatin1String("reply=ack")) >= frames;
        },
        std::chrono::seconds(10)));
    QVERIFY(frames >= runs.size());
    sign.terminate();
    QVERIFY(sign.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(TstCliSerial)
#include "tst_cli_serial.moc"
