// SPDX-License-Identifier: GPL-3.0-or-later

// The serial channel over pseudo-terminals: what goes on the line, the answer and its
// time-out, exclusive use of the device, line settings, reopening, a device that goes away,
// and the event loop that keeps running during the waits.

#include "DisplayFrame.h"
#include "PortCom.h"
#include "PtyPair.h"
#include "SerialProbes.h"
#include "SerialSettings.h"
#include "WaitLoop.h"
#include "WaitState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace kalvor;

namespace {

const QByteArray kDefaultsFrame = QByteArray::fromHex("02303054455354"
                                                      "0d031a");

QByteArray Bytes(const DisplayFrame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}

DisplayFrame Frame(const QByteArray& bytes) {
    return DisplayFrame(bytes.begin(), bytes.end());
}

QByteArray EnvName(int comNumber) {
    return "KALVOR_COM" + QByteArray::number(comNumber);
}

void PointCom(int comNumber, const QString& path) {
    qputenv(EnvName(comNumber).constData(), QFile::encodeName(path));
}

// The child process of the tests of exclusive use.
//   --child qserialport <path>: opens the path with a plain QSerialPort; exit 0 when it opened.
//   --child portcom <n>: opens COM<n> with CPortCom; exit 0 when it opened.
//   --child hold <n>: opens COM<n>, prints "open" or "fail", keeps it until stdin closes.
int ChildMain(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::alarm(20); // never outlives a stuck test
    const QByteArray mode = argv[2];
    if (mode == "qserialport") {
        QSerialPort port(QString::fromLocal8Bit(argv[3]));
        return port.open(QIODevice::ReadWrite) ? 0 : 1;
    }
    const int index = std::atoi(argv[3]) - 1;
    CPortCom port;
    const int opened = port.Open(index, 9600, 8, 0);
    if (mode == "portcom")
        return opened ? 0 : 1;
    std::printf("%s\n", opened ? "open" : "fail");
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return opened ? 0 : 1;
}

int RunChild(const QStringList& args) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + args);
    if (!child.waitForFinished(10000)) {
        child.kill();
        child.waitForFinished(1000);
        return -1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

} // namespace

class TestPortCom : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString LinkPath(int comNumber) const {
        return m_dir.filePath(QStringLiteral("com%1").arg(comNumber));
    }
    // COM<n> names the pty through a symbolic link, as an operator's KALVOR_COM<n> would.
    bool Link(int comNumber, const CPtyPair& pty) const {
        const QString link = LinkPath(comNumber);
        QFile::remove(link);
        if (!QFile::link(pty.SlavePath(), link))
            return false;
        PointCom(comNumber, link);
        return true;
    }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        for (int n = 1; n <= kComPortCount; ++n)
            qunsetenv(EnvName(n).constData());
    }

    void comDevicePath_data() {
        QTest::addColumn<int>("portIndex");
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("expected");
        QTest::newRow("COM1") << 0 << QString() << "/dev/ttyS0";
        QTest::newRow("COM20") << 19 << QString() << "/dev/ttyS19";
        QTest::newRow("COM20 pointed elsewhere") << 19 << "/dev/ttyUSB0"
                                                 << "/dev/ttyUSB0";
        QTest::newRow("COM3 pointed elsewhere") << 2 << "/tmp/sign"
                                                << "/tmp/sign";
    }
    void comDevicePath() {
        QFETCH(int, portIndex);
        QFETCH(QString, override);
        QFETCH(QString, expected);
        if (!override.isEmpty())
            PointCom(portIndex + 1, override);
        QCOMPARE(ComDevicePath(portIndex), expected);
    }

    void writeFrame_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("withChecksum");
        QTest::addColumn<QByteArray>("line");
        const QByteArray defaults = Bytes(BuildDisplayFrame(48, '0', "TEST"));
        QTest::newRow("defaults without checksum") << defaults << false
                                                   << QByteArray::fromHex("02303054455354"
                                                                          "0d03");
        QTest::newRow("defaults with checksum") << defaults << true << kDefaultsFrame;
        // 0x83 escapes to SO ETX: the inner ETX ends what goes out.
        const QByteArray inner = Bytes(BuildDisplayFrame(48, '0', "A\x83Z"));
        QTest::newRow("inner ETX without checksum")
            << inner << false << QByteArray::fromHex("023030410e03");
        QTest::newRow("inner ETX with checksum")
            << inner << true << QByteArray::fromHex("023030410e035a");
        QTest::newRow("ETX last, with checksum")
            << QByteArray::fromHex("0230300d03") << true << QByteArray::fromHex("0230300d0300");
        QTest::newRow("ETX last, without checksum")
            << QByteArray::fromHex("0230300d03") << false << QByteArray::fromHex("0230300d03");
        QTest::newRow("no ETX") << QByteArray::fromHex("0230305445") << true << QByteArray();
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
    }
    void writeFrame() {
        QFETCH(QByteArray, frame);
        QFETCH(bool, withChecksum);
        QFETCH(QByteArray, line);
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(1, pty));
        CPortCom port;
        QCOMPARE(port.Open(0, 9600, 8, 0), 1);
        QCOMPARE(port.WriteFrame(Frame(frame), withChecksum), 1);
        // Drained: everything is on the line when WriteFrame returns.
        pollfd p{pty.Master(), POLLIN, 0};
        if (!line.isEmpty())
            QCOMPARE(::poll(&p, 1, 0), 1);
        QCOMPARE(pty.ReadUntilQuiet(100), line);
        QCOMPARE(port.IsOpen(), 1);
    }

    void waitAck_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");
        QTest::addColumn<QByteArray>("left");
        QTest::newRow("ACK") << QByteArray("\x06") << 1 << 0 << 500 << QByteArray();
        QTest::newRow("NAK takes one byte only")
            << QByteArray("\x15\x06") << 0 << 0 << 500 << QByteArray("\x06");
        QTest::newRow("silence") << QByteArray() << 0 << 900 << 2500 << QByteArray();
    }
    void waitAck() {
        QFETCH(QByteArray, answer);
        QFETCH(int, expected);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        QFETCH(QByteArray, left);
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(2, pty));
        CPortCom port;
        QCOMPARE(port.Open(1, 1200, 8, 0), 1);
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(pty.ReadUntilQuiet(50), kDefaultsFrame);
        QVERIFY(pty.Write(answer));
        QElapsedTimer t;
        t.start();
        QCOMPARE(port.WaitAck(), expected);
        QVERIFY2(t.elapsed() >= minMs && t.elapsed() <= maxMs,
                 qPrintable(QString::number(t.elapsed())));
        for (const char c : left) {
            quint8 b = 0;
            QCOMPARE(port.ReadByte(b), 1);
            QCOMPARE(int(b), int(quint8(c)));
        }
    }

    // The raw side: bytes as given (no ETX needed), the receive side emptied on request, and
    // a read with a time-out of the caller's.
    void rawBytesAndOwnTimeout() {
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(5, pty));
        CPortCom port;
        QCOMPARE(port.Open(4, 9600, 8, 0), 1);
        const QByteArray noise = QByteArray::fromHex("00ff55aa0d02303054");
        QCOMPARE(port.WriteBytes(Frame(noise)), 1);
        QCOMPARE(pty.ReadUntilQuiet(100), noise);
        // Pieces written one after the other all reach the other end, in order, though it has
        // not read the first yet (a frame written slowly).
        const QByteArray frame("\x02"
                               "00TEST");
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(port.WriteBytes(Frame(frame.left(3))), 1);
            QCOMPARE(port.WriteBytes(Frame(frame.mid(3))), 1);
            QByteArray got;
            for (pollfd p{pty.Master(), POLLIN, 0};
                 got.size() < frame.size() && ::poll(&p, 1, 500) > 0;) {
                char buffer[64];
                const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
                if (n <= 0)
                    break;
                got.append(buffer, qsizetype(n));
            }
            QCOMPARE(got, frame);
        }

        QVERIFY(pty.Write("\x15\x06"));
        QTest::qWait(50);
        QCOMPARE(port.PurgeRx(), 1);
        quint8 b = 0;
        QElapsedTimer t;
        t.start();
        QCOMPARE(port.ReadByte(b, std::chrono::milliseconds(600)), 0);
        // Its own time-out, not the port's 1001 ms.
        QVERIFY2(t.elapsed() >= 500 && t.elapsed() < 1000,
                 qPrintable(QString::number(t.elapsed())));
        QVERIFY(pty.Write("\x06"));
        QCOMPARE(port.ReadByte(b, std::chrono::milliseconds(600)), 1);
        QCOMPARE(int(b), 0x06);
    }

    // Whatever waits in the receive buffer when a frame is written (a late answer to an earlier
    // frame, noise) is thrown away and counted: the frame's answer is what comes after it.
    void lateBytesAreThrownAwayBeforeAFrame_data() {
        QTest::addColumn<QByteArray>("late");
        QTest::addColumn<bool>("readByThePort"); // the event loop ran after they came
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("acknowledged");
        QTest::newRow("late ACK, then NAK")
            << QByteArray("\x06") << true << QByteArray("\x15") << 0;
        QTest::newRow("late NAK, then ACK")
            << QByteArray("\x15") << true << QByteArray("\x06") << 1;
        QTest::newRow("late ACKs still in the driver, then NAK")
            << QByteArray("\x06\x06\x06") << false << QByteArray("\x15") << 0;
        QTest::newRow("noise past the port's buffer, then ACK")
            << QByteArray(3000, '\x06') + QByteArray(3000, 'x') << true << QByteArray("\x06") << 1;
    }
    void lateBytesAreThrownAwayBeforeAFrame() {
        QFETCH(QByteArray, late);
        QFETCH(bool, readByThePort);
        QFETCH(QByteArray, answer);
        QFETCH(int, acknowledged);
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(3, pty));
        CPortCom port;
        QCOMPARE(port.Open(2, 9600, 8, 0), 1);
        // A pty takes a few kilobytes at a time: the rest goes in as the port reads.
        qsizetype written = 0;
        QElapsedTimer t;
        t.start();
        while (written < late.size() && t.elapsed() < 3000) {
            const ssize_t n =
                ::write(pty.Master(), late.constData() + written, size_t(late.size() - written));
            if (n > 0)
                written += n;
            if (readByThePort || written < late.size())
                QTest::qWait(20);
        }
        QCOMPARE(written, late.size());
        if (readByThePort)
            QTest::qWait(600);

        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), false), 1);
        QCOMPARE(pty.ReadUntilQuiet(50), kDefaultsFrame.left(9));
        const LateBytes& thrown = port.LastLateBytes();
        QCOMPARE(thrown.count, std::size_t(late.size()));
        QCOMPARE(port.LateAnswerBytes(), quint64(late.size()));
        const QByteArray head = late.left(qsizetype(kLateBytesKept));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(thrown.values.data()),
                            qsizetype(thrown.values.size())),
                 head);
        if (readByThePort && late.size() < 100)
            QVERIFY2(thrown.age >= std::chrono::milliseconds(500),
                     qPrintable(QString::number(thrown.age.count())));

        QVERIFY(pty.Write(answer));
        QCOMPARE(port.WaitAck(), acknowledged);
        // Nothing was waiting this time.
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), false), 1);
        QCOMPARE(port.LastLateBytes().count, std::size_t(0));
        QCOMPARE(port.LateAnswerBytes(), quint64(late.size()));
    }

    // An answer that comes just after its wait has ended is not the next frame's answer: the
    // next frame gives it a short while to come in, throws it away and goes out.
    void answerLateByLittleIsNotTheNextFramesAnswer_data() {
        QTest::addColumn<int>("lateByMs"); // after the wait's end; -1: never
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("acknowledged");
        QTest::newRow("late ACK, then silence") << 200 << QByteArray() << 0;
        QTest::newRow("late ACK, then NAK") << 200 << QByteArray("\x15") << 0;
        QTest::newRow("no late answer, then ACK") << -1 << QByteArray("\x06") << 1;
    }
    void answerLateByLittleIsNotTheNextFramesAnswer() {
        QFETCH(int, lateByMs);
        QFETCH(QByteArray, answer);
        QFETCH(int, acknowledged);
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(3, pty));
        CPortCom port;
        QCOMPARE(port.Open(2, 9600, 8, 0), 1);
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(port.WaitAck(), 0); // the sign is slow
        if (lateByMs >= 0)
            QTimer::singleShot(lateByMs, [&pty] { pty.Write("\x06"); });
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(port.LastLateBytes().count, std::size_t(lateByMs >= 0 ? 1 : 0));
        QCOMPARE(pty.ReadUntilQuiet(50), kDefaultsFrame + kDefaultsFrame);
        if (!answer.isEmpty())
            QVERIFY(pty.Write(answer));
        QCOMPARE(port.WaitAck(), acknowledged);
    }

    // Close and Open throw away what was received before: the next answer is a fresh one.
    void closeAndOpenDiscardInput_data() {
        QTest::addColumn<bool>("arrivesWhileClosed");
        QTest::newRow("received while open") << false;
        QTest::newRow("received while closed") << true;
    }
    void closeAndOpenDiscardInput() {
        QFETCH(bool, arrivesWhileClosed);
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(4, pty));
        CPortCom port;
        QCOMPARE(port.Open(3, 9600, 8, 0), 1);
        if (!arrivesWhileClosed) {
            QVERIFY(pty.Write("\x06"));
            QTest::qWait(50);
        }
        QCOMPARE(port.Close(), 1);
        QCOMPARE(port.IsOpen(), 0);
        if (arrivesWhileClosed) {
            QVERIFY(pty.Write("\x06\n"));
            QTest::qWait(50);
        }
        QCOMPARE(port.Open(3, 9600, 8, 0), 1);
        QVERIFY(pty.Write("\x15"));
        QCOMPARE(port.WaitAck(), 0);
        quint8 b = 0;
        QVERIFY(pty.Write("\x06"));
        QCOMPARE(port.ReadByte(b), 1);
        QCOMPARE(int(b), 0x06);
    }

    void secondOpenInProcessFails_data() {
        QTest::addColumn<bool>("otherName");
        QTest::newRow("same COM number") << false;
        QTest::newRow("same device under another name") << true;
    }
    void secondOpenInProcessFails() {
        QFETCH(bool, otherName);
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(5, pty));
        PointCom(6, pty.SlavePath());
        CPortCom first;
        CPortCom second;
        QCOMPARE(first.Open(4, 9600, 8, 0), 1);
        const int index = otherName ? 5 : 4;
        QCOMPARE(second.Open(index, 9600, 8, 0), 0);
        QCOMPARE(second.IsOpen(), 0);
        QVERIFY2(second.LastOpenError().contains("is busy: this Kalvor already holds it"),
                 qPrintable(second.LastOpenError()));
        // The first keeps working.
        QCOMPARE(first.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(pty.ReadUntilQuiet(50), kDefaultsFrame);
        first.Close();
        QCOMPARE(second.Open(index, 9600, 8, 0), 1);
        QVERIFY(second.LastOpenError().isEmpty());
    }

    // Another process cannot take a device this one holds, and the other way round.
    void secondOpenByOtherProcessFails_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("QSerialPort on the device") << "qserialport";
        QTest::newRow("CPortCom through KALVOR_COM7") << "portcom";
    }
    void secondOpenByOtherProcessFails() {
        QFETCH(QString, mode);
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(7, pty));
        const QString target = mode == "portcom" ? QStringLiteral("7") : pty.SlavePath();
        CPortCom port;
        QCOMPARE(port.Open(6, 9600, 8, 0), 1);
        QCOMPARE(RunChild({mode, target}), 1);
        port.Close();
        QCOMPARE(RunChild({mode, target}), 0);
    }

    void openFailsWhileOtherProcessHolds() {
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(8, pty));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--child", "hold", "8"});
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("open"));
        CPortCom port;
        QCOMPARE(port.Open(7, 9600, 8, 0), 0);
        QVERIFY2(port.LastOpenError().contains("another program holds it"),
                 qPrintable(port.LastOpenError()));
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(port.Open(7, 9600, 8, 0), 1);
    }

    void openFailsWithPlainWords_data() {
        QTest::addColumn<int>("portIndex");
        QTest::addColumn<QString>("target"); // what KALVOR_COM<n> names; "" for no override
        QTest::addColumn<QString>("words");
        QTest::newRow("missing device") << 8 << "/nonexistent/ttyUSB9"
                                        << "does not exist";
        QTest::newRow("dangling link") << 8 << "dangling"
                                       << "does not exist";
        QTest::newRow("not a device") << 8 << "regular"
                                      << "is not a serial device";
        QTest::newRow("COM21") << 20 << QString() << "COM1 to COM20";
        QTest::newRow("COM0") << -1 << QString() << "COM1 to COM20";
    }
    void openFailsWithPlainWords() {
        QFETCH(int, portIndex);
        QFETCH(QString, target);
        QFETCH(QString, words);
        if (target == "dangling") {
            target = m_dir.filePath("dangling");
            QFile::remove(target);
            QVERIFY(QFile::link(m_dir.filePath("gone"), target));
        } else if (target == "regular") {
            target = m_dir.filePath("regular");
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (!target.isEmpty())
            PointCom(portIndex + 1, target);
        CPortCom port;
        QElapsedTimer t;
        t.start();
        QCOMPARE(port.Open(portIndex, 1200, 7, 2), 0);
        QVERIFY(t.elapsed() < 500);
        QCOMPARE(port.IsOpen(), 0);
        QVERIFY2(port.LastOpenError().contains(words), qPrintable(port.LastOpenError()));
        if (words == "does not exist")
            QVERIFY2(port.LastOpenError().contains("KALVOR_COM9"),
                     qPrintable(port.LastOpenError()));
        // The closed port does nothing, and says so without waiting.
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(port.WaitAck(), 0);
        QVERIFY(t.elapsed() < 500);
    }

    // A device of another group than dialout: joining dialout would not help, so the text
    // gives its owner, group and mode instead. (The dialout case: tst_serialports.)
    void permissionDeniedNamesOwnerGroupAndMode() {
        if (::geteuid() == 0)
            QSKIP("root opens any device");
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(10, pty));
        QCOMPARE(::chmod(QFile::encodeName(pty.SlavePath()).constData(), 0), 0);
        CPortCom port;
        QCOMPARE(port.Open(9, 9600, 8, 0), 0);
        QVERIFY2(port.LastOpenError().contains("Permission denied") &&
                     port.LastOpenError().contains("mode c---------") &&
                     !port.LastOpenError().contains("usermod"),
                 qPrintable(port.LastOpenError()));
    }

    void lineSettingsFromTheForm_data() {
        QTest::addColumn<int>("speedIndex");
        QTest::addColumn<bool>("useParity");
        QTest::addColumn<int>("speedFlag");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::newRow("COM3 4800 8N1") << 3 << false << int(B4800) << 8 << 0;
        QTest::newRow("COM3 1200 7E1") << 1 << true << int(B1200) << 7 << 2;
        QTest::newRow("COM3 19200 8N1") << 5 << false << int(B19200) << 8 << 0;
        QTest::newRow("COM3 no speed selected") << -1 << false << int(B9600) << 8 << 0;
    }
    void lineSettingsFromTheForm() {
        QFETCH(int, speedIndex);
        QFETCH(bool, useParity);
        QFETCH(int, speedFlag);
        QFETCH(int, dataBits);
        QFETCH(int, parity);
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(3, pty));
        CPortCom port;
        SerialSettings settings;
        settings.portIndex = 2;
        settings.speedIndex = speedIndex;
        settings.useParity = useParity;
        QCOMPARE(OpenPortWithSettings(port, settings), 1);
        QCOMPARE(port.DevicePath(), LinkPath(3));
        QCOMPARE(int(port.DataBits()), dataBits);
        QCOMPARE(int(port.Parity()), parity);
        termios tio{};
        QCOMPARE(::tcgetattr(pty.Slave(), &tio), 0);
        QCOMPARE(int(::cfgetospeed(&tio)), speedFlag);
        QVERIFY((tio.c_cflag & CSTOPB) == 0);
        // A pseudo-terminal keeps eight data bits without parity whatever it is asked; the
        // 8N1 rows show that the line really is 8N1.
        if (!useParity) {
            QCOMPARE(int(tio.c_cflag & CSIZE), int(CS8));
            QVERIFY((tio.c_cflag & PARENB) == 0);
        }
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(pty.ReadUntilQuiet(50), kDefaultsFrame);
    }

    // A pseudo-terminal left at the asked speed (by a program that could not restore it, one
    // that was killed) opens with parity all the same: QSerialPort, reading back the eight
    // data bits a pty keeps, must not call it "Invalid argument".
    void ptyAlreadyAtTheSpeedOpensWithParity() {
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(15, pty));
        termios tio{};
        QCOMPARE(::tcgetattr(pty.Slave(), &tio), 0);
        ::cfmakeraw(&tio);
        tio.c_iflag |= IGNPAR;
        tio.c_cflag |= CLOCAL;
        QCOMPARE(::cfsetspeed(&tio, B1200), 0);
        QCOMPARE(::tcsetattr(pty.Slave(), TCSANOW, &tio), 0);
        CPortCom port;
        QCOMPARE(port.Open(14, 1200, 7, 2), 1);
        QVERIFY2(port.LastOpenError().isEmpty(), qPrintable(port.LastOpenError()));
        QCOMPARE(int(port.DataBits()), 7);
        QCOMPARE(int(port.Parity()), 2);
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(pty.ReadUntilQuiet(50), kDefaultsFrame);
    }

    // A change of settings closes, pauses 100 ms once, and opens with the new settings.
    void settingChangeReopensWithOnePause_data() {
        QTest::addColumn<bool>("openBefore");
        QTest::newRow("port open") << true;
        QTest::newRow("port closed") << false;
    }
    void settingChangeReopensWithOnePause() {
        QFETCH(bool, openBefore);
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(11, pty));
        CPortCom port;
        SerialSettings settings;
        settings.portIndex = 10;
        if (openBefore)
            QCOMPARE(OpenPortWithSettings(port, settings), 1);
        settings.speedIndex = 3;
        settings.useParity = false;
        CPauseCounter pauses;
        QElapsedTimer t;
        t.start();
        ReopenPortWithSettings(port, settings);
        QVERIFY2(t.elapsed() >= 95, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(pauses.Count(), 1);
        QCOMPARE(port.IsOpen(), 1);
        termios tio{};
        QCOMPARE(::tcgetattr(pty.Slave(), &tio), 0);
        QCOMPARE(int(::cfgetospeed(&tio)), int(B4800));
        QCOMPARE(int(port.DataBits()), 8);
    }

    // A device that goes away closes the port; it opens again once the device is back.
    void deviceGoneClosesThePort_data() {
        QTest::addColumn<bool>("duringWait");
        QTest::newRow("while idle") << false;
        QTest::newRow("during WaitAck") << true;
    }
    void deviceGoneClosesThePort() {
        QFETCH(bool, duringWait);
        auto pty = std::make_unique<CPtyPair>();
        QVERIFY(pty->Create());
        QVERIFY(Link(12, *pty));
        CPortCom port;
        SerialSettings settings;
        settings.portIndex = 11;
        QCOMPARE(OpenPortWithSettings(port, settings), 1);
        if (duringWait) {
            QTimer::singleShot(150, [&pty] { pty->Close(); });
            QElapsedTimer t;
            t.start();
            QCOMPARE(port.WaitAck(), 0);
            QVERIFY2(t.elapsed() < 900, qPrintable(QString::number(t.elapsed())));
            QCOMPARE(port.IsOpen(), 0);
        } else {
            pty->Close();
            QTRY_COMPARE_WITH_TIMEOUT(port.IsOpen(), 0, 3000);
        }
        QVERIFY2(port.LastOpenError().contains("went away"), qPrintable(port.LastOpenError()));
        // While the device is missing, opening fails.
        QCOMPARE(OpenPortWithSettings(port, settings), 0);

        // The adapter is back: same KALVOR_COM12 link, new device behind it.
        auto back = std::make_unique<CPtyPair>();
        QVERIFY(back->Create());
        QVERIFY(Link(12, *back));
        QCOMPARE(OpenPortWithSettings(port, settings), 1);
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(back->ReadUntilQuiet(50), kDefaultsFrame);
        QVERIFY(back->Write("\x06"));
        QCOMPARE(port.WaitAck(), 1);
    }

    // A byte the driver does not take within the write time-out is dropped with the rest of
    // its frame; nothing of it goes out later, and the next frame goes out whole.
    void stuckWriteIsBounded() {
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(13, pty));
        CPortCom port;
        QCOMPARE(port.Open(12, 9600, 8, 0), 1);
        QCOMPARE(::tcflow(pty.Slave(), TCOOFF), 0);
        QElapsedTimer t;
        t.start();
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QVERIFY2(t.elapsed() >= 95 && t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(::tcflow(pty.Slave(), TCOON), 0);
        QTest::qWait(100); // the event loop would send what was left queued
        QCOMPARE(pty.ReadUntilQuiet(100), QByteArray());
        QCOMPARE(port.IsOpen(), 1);
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(pty.ReadUntilQuiet(50), kDefaultsFrame);
    }

    // What waited in the device before the port was opened is dropped; an answer the port
    // before it still waited for when it let go is given the rest of its time before the next
    // frame, and set aside as late, not taken for that frame's answer.
    void answerOwedWhenLetGoIsSetAside() {
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(16, pty));
        termios raw{}; // no echo of the byte that waits
        QCOMPARE(::tcgetattr(pty.Slave(), &raw), 0);
        ::cfmakeraw(&raw);
        QCOMPARE(::tcsetattr(pty.Slave(), TCSANOW, &raw), 0);
        QVERIFY(pty.Write("\x06"));
        {
            CPortCom first;
            QCOMPARE(first.Open(15, 9600, 8, 0), 1);
            quint8 b = 0;
            QCOMPARE(first.ReadByte(b, std::chrono::milliseconds(100)), 0);
            QCOMPARE(first.WriteFrame(Frame(kDefaultsFrame), true), 1);
            QCOMPARE(pty.ReadUntilQuiet(50), kDefaultsFrame);
            QCOMPARE(first.AwaitAnswer(std::chrono::milliseconds(100)).kind, AnswerKind::Nothing);
        }
        CPortCom next;
        QCOMPARE(next.Open(15, 9600, 8, 0), 1);
        QTimer::singleShot(100, [&pty] { pty.Write("\x06"); });
        QCOMPARE(next.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(next.LastLateBytes().count, std::size_t(1));
        QCOMPARE(pty.ReadUntilQuiet(50), kDefaultsFrame);
        const Answer answer = next.AwaitAnswer(std::chrono::milliseconds(100));
        QCOMPARE(answer.kind, AnswerKind::Nothing);
        QVERIFY(answer.graceWait > std::chrono::microseconds(0));
    }

    // The wait for the answer runs the event loop: timers fire inside it, while a wait runs.
    void eventLoopRunsDuringWaitAck() {
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(14, pty));
        CPortCom port;
        QCOMPARE(port.Open(13, 9600, 8, 0), 1);
        bool fired = false;
        bool waiting = false;
        QTimer::singleShot(100, [&] {
            fired = true;
            waiting = WaitRunning();
        });
        QTimer::singleShot(250, [&pty] { pty.Write("\x06"); });
        QElapsedTimer t;
        t.start();
        QCOMPARE(port.WaitAck(), 1);
        QVERIFY(t.elapsed() >= 200);
        QVERIFY(t.elapsed() < 900);
        QVERIFY(fired);
        QVERIFY(waiting);
        QVERIFY(!WaitRunning());
    }

    // What the sign answered is told apart: ACK, NAK, other bytes (kept, not taken beyond the
    // first), nothing; with the time from the frame's last byte to the answer's first.
    void answerKinds_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("ACK") << QByteArray("\x06") << int(AnswerKind::Ack) << QByteArray("\x06");
        QTest::newRow("NAK") << QByteArray("\x15") << int(AnswerKind::Nak) << QByteArray("\x15");
        QTest::newRow("garbage") << QByteArray("\xFF\x00\x02\x03", 4) << int(AnswerKind::Other)
                                 << QByteArray("\xFF\x00\x02\x03", 4);
        QTest::newRow("nothing") << QByteArray() << int(AnswerKind::Nothing) << QByteArray();
    }
    void answerKinds() {
        QFETCH(QByteArray, reply);
        QFETCH(int, kind);
        QFETCH(QByteArray, kept);
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(3, pty));
        CPortCom port;
        QCOMPARE(port.Open(2, 9600, 8, 0), 1);
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(pty.ReadUntilQuiet(50), kDefaultsFrame);
        if (!reply.isEmpty())
            QVERIFY(pty.Write(reply));
        const Answer answer = port.AwaitAnswer();
        QCOMPARE(int(answer.kind), kind);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(answer.bytes.data()),
                            qsizetype(answer.bytes.size())),
                 kept);
        QCOMPARE(answer.time.has_value(), !reply.isEmpty());
        QCOMPARE(answer.graceWait.count(), 0);
    }

    // A sign that misses one frame and answers the next at once: the next frame first holds
    // back for the owed answer, and that wait is told apart, not taken for the sign's time.
    void answerTimeLeavesOutTheGraceWait() {
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(Link(3, pty));
        CPortCom port;
        QCOMPARE(port.Open(2, 9600, 8, 0), 1);
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(port.AwaitAnswer().kind, AnswerKind::Nothing);
        QCOMPARE(pty.ReadUntilQuiet(50), kDefaultsFrame);
        // From now on the sign answers each frame as soon as its last byte is in.
        QSocketNotifier sign(pty.Master(), QSocketNotifier::Read);
        connect(&sign, &QSocketNotifier::activated, &sign, [&pty] {
            char buffer[64];
            const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
            if (n > 0 && QByteArray(buffer, qsizetype(n)).endsWith(kDefaultsFrame.right(2)))
                pty.Write("\x06");
        });
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        const Answer answer = port.AwaitAnswer();
        QCOMPARE(answer.kind, AnswerKind::Ack);
        QVERIFY(answer.time);
        QVERIFY2(*answer.time < std::chrono::milliseconds(50),
                 qPrintable(QString::number(answer.time->count())));
        QVERIFY2(answer.graceWait >= std::chrono::milliseconds(300),
                 qPrintable(QString::number(answer.graceWait.count())));
    }
};

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestPortCom test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portcom.moc"
