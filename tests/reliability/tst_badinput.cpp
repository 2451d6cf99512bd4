// SPDX-License-Identifier: GPL-3.0-or-later

// Bad input outside the window: target ports and IP addresses that cannot be a target, texts
// that must reach the sign unchanged, and COM ports that cannot be opened.
#include "ComPortEnv.h"
#include "DisplaySim.h"
#include "FakeForm.h"
#include "PortCom.h"
#include "PtyPair.h"
#include "SendTransaction.h"
#include "SignLinks.h"
#include "TestRun.h"
#include "TextCodec.h"

#include <QProcess>
#include <QtTest>

#include <optional>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalvor;
using kalvor::sim::CDisplaySim;

namespace {

// The first argument that makes main run SendOnComHelper instead of the tests;
// comPortPermissionDenied passes it with the COM number.
constexpr const char* kHelperSwitch = "--send-on-com";

// The first visible line of every Send with the form's default message, shown before any link is
// tried.
const QString kPrepare = QStringLiteral("log:Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]");

// 120 characters that all escape (0x81 to 0xFF), without 0x83: it escapes to SO ETX, which
// ends the frame early by the format's own rule, so it cannot come back.
std::string AllEscaping() {
    // 0x81 to 0xFF without 0x83 gives 126 characters. The first 60 and the last 60 are kept, so 6
    // from the middle are dropped.
    std::string all;
    for (int c = 0x81; c <= 0xFF; ++c)
        if (c != 0x83)
            all.push_back(char(c));
    return all.substr(0, 60) + all.substr(all.size() - 60);
}

// Run as another user by comPermissionDenied: one Send on COM<n> (KALVOR_COM<n> set by the
// caller), the form's visible events and the port's reason printed one per line.
int SendOnComHelper(int argc, char** argv) {
    // argv[2] is the COM number: "8" gives portIndex 7. The exit code is always 0; the parent
    // reads the printed lines.
    QCoreApplication app(argc, argv);
    FakeForm form;
    CSignLinks links;
    form.serial.portIndex = std::atoi(argv[2]) - 1;
    OnSendButton(form, links);
    for (const QString& e : form.Visible())
        std::printf("%s\n", qPrintable(e));
    std::printf("reason:%s\n", qPrintable(links.Port().LastOpenError()));
    return 0;
}

} // namespace

class TstBadInput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void targetRefused_data();
    void targetRefused();
    void textComesBackUnchanged_data();
    void textComesBackUnchanged();
    void comPortNotSerial_data();
    void comPortNotSerial();
    void comPortHeldByAnotherProgram();
    void comPortPermissionDenied();

private:
    // Holds the pty links and the plain file the tests create.
    QTemporaryDir m_dir;
};

void TstBadInput::initTestCase() {
    QVERIFY(m_dir.isValid());
}

// Six rows each for UDP and TCP. versPort is the port the expected "vers" line shows: 0 for empty,
// letters and "0", the typed value for 65536 and -1, and the sign's port for the blank-IP row.
void TstBadInput::targetRefused_data() {
    QTest::addColumn<LinkMode>("mode");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("portText"); // "sign": the sign's own port
    QTest::addColumn<int>("versPort");     // -2: the sign's own port
    for (const LinkMode mode : {LinkMode::Udp, LinkMode::Tcp}) {
        const char* name = mode == LinkMode::Udp ? "udp" : "tcp";
        QTest::addRow("%s empty", name) << mode << "127.0.0.1"
                                        << "" << 0;
        QTest::addRow("%s letters", name) << mode << "127.0.0.1"
                                          << "abc" << 0;
        QTest::addRow("%s zero", name) << mode << "127.0.0.1"
                                       << "0" << 0;
        QTest::addRow("%s 65536", name) << mode << "127.0.0.1"
                                        << "65536" << 65536;
        QTest::addRow("%s -1", name) << mode << "127.0.0.1"
                                     << "-1" << -1;
        QTest::addRow("%s blank IP", name) << mode << "0.0.0.0"
                                           << "sign" << -2;
    }
}

void TstBadInput::targetRefused() {
    QFETCH(LinkMode, mode);
    QFETCH(QString, ip);
    QFETCH(QString, portText);
    QFETCH(int, versPort);

    // The sign listens on its own port and, when it can have it, on 65535 too: the port that
    // "-1" would become if it were cut to 16 bits (and "65536" becomes 0).
    CDisplaySim sign;
    // Port 0 lets the system choose the port; the sign listens on all addresses, so a frame to any
    // local address would reach it.
    QVERIFY(mode == LinkMode::Udp ? sign.ListenUdp(0, QHostAddress::Any)
                                  : sign.ListenTcp(0, QHostAddress::Any));
    const quint16 signPort = mode == LinkMode::Udp ? sign.UdpPort() : sign.TcpPort();
    CDisplaySim wrapped;
    // Only the "-1" rows listen on 65535, and the result is not checked, since the port may
    // already be taken.
    if (portText == QLatin1String("-1"))
        mode == LinkMode::Udp ? wrapped.ListenUdp(65535) : wrapped.ListenTcp(65535);

    FakeForm form;

    CSignLinks links;
    form.linkMode = mode;
    form.ipText = ip.toStdString();
    form.targetPortText =
        portText == QLatin1String("sign") ? std::to_string(signPort) : portText.toStdString();
    const int port = versPort == -2 ? signPort : versPort;
    const QString vers =
        QStringLiteral("%1 vers %2:%3").arg(mode == LinkMode::Udp ? "UDP" : "TCP", ip).arg(port);
    // One Send shows the prepare line, the vers line, the error with its code, the icon and the
    // box, and nothing else.
    OnSendButton(form, links);
    QCOMPARE(form.Visible(),
             (QStringList{kPrepare, "log:" + vers,
                          "err:Cannot get a socket to target. Check network configuration. "
                          "ERR #10049",
                          "icon:137", "box:IP ERROR\r\nCheck network configuration."}));

    // A test step: counted as sent and failed, only the vers line after the frame line.
    form.events.clear();
    // A Delay of one hour, so the run does exactly one step before the second toggle stops it.
    form.delayText = "3600000";
    CTestRun run(form, links);
    run.ToggleTestRun();
    run.ToggleTestRun();
    QCOMPARE(run.Counters().Send, 1);
    QCOMPARE(run.Counters().Bad, 1);
    // After the first two log lines only the vers line remains, so the step logs nothing more
    // about the target.
    QCOMPARE(form.Only("log:").mid(2), QStringList{vers});
    // The run's one line for a link that starts failing, with the reason.
    QCOMPARE(form.Only("err:"), QStringList{"Run : link failing - ERR #10049"});

    // Gives any datagram or connection that did get out time to arrive, so the frame counts of 0
    // mean something.
    QTest::qWait(50);
    QCOMPARE(sign.Frames(), 0);
    QCOMPARE(wrapped.Frames(), 0);
}

void TstBadInput::textComesBackUnchanged_data() {
    QTest::addColumn<LinkMode>("mode");
    QTest::addColumn<QByteArray>("message");
    const QByteArray escaping = QByteArray::fromStdString(AllEscaping());
    // Bars next to control characters and DEL, which the frame must carry without change.
    const QByteArray controls("|a\x01|b\x07\t\x0b\x0c\r\x1b\x1f\x7f||");
    for (const LinkMode mode : {LinkMode::Serial, LinkMode::Udp, LinkMode::Tcp}) {
        const char* name = mode == LinkMode::Serial ? "pty" : mode == LinkMode::Udp ? "udp" : "tcp";
        QTest::addRow("%s 120 escaping", name) << mode << escaping;
        QTest::addRow("%s bars and controls", name) << mode << controls;
    }
}

void TstBadInput::textComesBackUnchanged() {
    QFETCH(LinkMode, mode);
    QFETCH(QByteArray, message);
    // The message must fit the length limit, or the test would measure truncation rather than
    // escaping.
    QCOMPARE(message.size() <= kMessageMaxChars, true);

    CDisplaySim sign;
    // Used only in Serial mode; ComPortEnv maps COM5 to it, and portIndex 4 selects COM5.
    const QString link = m_dir.filePath("com5");
    QVERIFY(mode == LinkMode::Serial ? sign.OpenPty(link)
            : mode == LinkMode::Udp  ? sign.ListenUdp(0)
                                     : sign.ListenTcp(0));
    const ComPortEnv com5(5, link);
    FakeForm form;
    CSignLinks links;
    form.linkMode = mode;
    form.serial.portIndex = 4;
    form.targetPortText = std::to_string(mode == LinkMode::Udp ? sign.UdpPort() : sign.TcpPort());
    form.message = message.toStdString();
    OnSendButton(form, links);
    QCOMPARE(form.icon, IconAckOk);
    QTRY_COMPARE_WITH_TIMEOUT(sign.Frames(), 1, 2000);
    const auto record = sign.Records().first();
    QVERIFY(record.valid);
    // The sign's decoded text must equal the message decoded from cp1252, so each byte came back
    // as the same character.
    QCOMPARE(record.text, QString::fromStdU16String(Cp1252ToUtf16(form.message)));
    links.Port().Close();
}

void TstBadInput::comPortNotSerial_data() {
    QTest::addColumn<QString>("device"); // "" leaves KALVOR_COM<n> unset
    QTest::addColumn<int>("com");
    QTest::newRow("regular file") << "file" << 6;
    QTest::newRow("directory") << "dir" << 6;
    QTest::newRow("character device, not a line") << "/dev/null" << 6;
    // No variable is set, and COM21 lies past the list, so nothing can be opened.
    QTest::newRow("COM21, beyond the list") << "" << 21;
}

void TstBadInput::comPortNotSerial() {
    QFETCH(QString, device);
    QFETCH(int, com);
    QString path = device;
    // "file" makes an empty regular file; "dir" uses the temporary directory itself.
    if (device == QLatin1String("file")) {
        path = m_dir.filePath("plain-file");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (device == QLatin1String("dir")) {
        path = m_dir.path();
    }
    // The variable is set only when there is a path, and it is removed when the test ends.
    std::optional<ComPortEnv> comEnv;
    if (!path.isEmpty())
        comEnv.emplace(com, path);
    FakeForm form;
    CSignLinks links;
    form.serial.portIndex = com - 1;
    OnSendButton(form, links);
    QCOMPARE(form.Visible(),
             (QStringList{kPrepare, QStringLiteral("err:COM#%1 Port Error").arg(com),
                          "box:COM Port ERROR"}));
    // The port stays closed and keeps a reason for the failure.
    QVERIFY(!links.Port().IsOpen());
    QVERIFY(!links.Port().LastOpenError().isEmpty());
}

void TstBadInput::comPortHeldByAnotherProgram() {
    CPtyPair line;
    QVERIFY(line.Create());
    // Another program opens the device and locks it, as serial programs do.
    QProcess holder;
    // flock takes an exclusive lock on the pty and holds it while cat runs; "held" is printed only
    // after the lock is taken, so reading it below proves the lock exists before the Send.
    holder.start(QStringLiteral("flock"),
                 {"--exclusive", "--nonblock", line.SlavePath(), "-c", "echo held; exec cat"});
    if (!holder.waitForStarted(3000))
        QSKIP("flock(1) is not available");
    QVERIFY(holder.waitForReadyRead(3000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    const ComPortEnv com7(7, line.SlavePath());
    FakeForm form;
    CSignLinks links;
    form.serial.portIndex = 6;
    // Without waiting for an ACK, a good Send shows only the prepare line.
    form.waitAck = false;
    OnSendButton(form, links);
    QCOMPARE(form.Visible(), (QStringList{kPrepare, "err:COM#7 Port Error", "box:COM Port ERROR"}));
    QVERIFY2(links.Port().LastOpenError().contains("busy"),
             qPrintable(links.Port().LastOpenError()));

    // Once the other program lets go, the next Send opens the port.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(3000));
    form.events.clear();
    OnSendButton(form, links);
    QCOMPARE(form.Visible(), QStringList{kPrepare});
    QVERIFY(links.Port().IsOpen());
    // What the port wrote must reach the other end of the pty.
    QCOMPARE(line.ReadUntilQuiet(100).toHex(' '), QByteArray("02 30 30 54 45 53 54 0d 03 1a"));
    links.Port().Close();
}

void TstBadInput::comPortPermissionDenied() {
    CPtyPair line;
    QVERIFY(line.Create());
    // With mode 0 no one but root can open the pty.
    QVERIFY(::chmod(QFile::encodeName(line.SlavePath()).constData(), 0) == 0);
    const ComPortEnv com8(8, line.SlavePath());
    QStringList seen;
    // Root passes permission checks, so as root the Send runs in a child under uid and gid 65534
    // with no groups.
    if (::geteuid() != 0) {
        FakeForm form;
        CSignLinks links;
        form.serial.portIndex = 7;
        OnSendButton(form, links);
        seen = form.Visible();
        seen << "reason:" + links.Port().LastOpenError();
    } else {
        // Root opens anything: the Send runs in a child process as the user nobody.
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("running as root without setpriv: cannot try a user without permission");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Turns off LeakSanitizer in the child, whose exit code and output are read below.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        child.setProcessEnvironment(env);
        child.start(QStringLiteral("setpriv"),
                    {"--reuid=65534", "--regid=65534", "--clear-groups",
                     QCoreApplication::applicationFilePath(), kHelperSwitch, "8"});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        // A non-zero exit or no output means the child could not do the Send, so the test is
        // skipped rather than failed.
        if (child.exitCode() != 0 || out.isEmpty())
            QSKIP(qPrintable("the user nobody cannot run this test here: " +
                             QString::fromLocal8Bit(child.readAllStandardError()).left(200)));
        seen = out.split(u'\n', Qt::SkipEmptyParts);
    }
    QCOMPARE(seen.mid(0, 3), (QStringList{kPrepare, "err:COM#8 Port Error", "box:COM Port ERROR"}));
    // Exactly one more line, the open error's reason, which must name the missing permission.
    QVERIFY2(seen.size() == 4 && seen[3].contains("Permission denied"), qPrintable(seen.join('|')));
}

int main(int argc, char** argv) {
    // The helper switch is checked before QTest sees the arguments, so the helper runs no tests.
    if (argc >= 3 && std::strcmp(argv[1], kHelperSwitch) == 0)
        return SendOnComHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TstBadInput test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_badinput.moc"
