// SPDX-License-Identifier: GPL-3.0-or-later

// Serial ports through the real window: the COM mapping read at start-up, the Serial ports
// dialog and where it is found, a new adapter numbered while the window runs, the reopen when
// the selected COM number gets another device, and a killed Kalvor that must not keep the
// next one off the simulator's pty.
#include "BoxCatcher.h"
#include "ComPortRegistry.h"
#include "DisplaySim.h"
#include "FocusRing.h"
#include "SerialErrors.h"
#include "SerialLocks.h"
#include "SerialPortsDlg.h"
#include "SerialPortsUi.h"
#include "SerialProbes.h"
#include "SignHelpers.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalvor;
using kalvor::sim::CDisplaySim;

namespace {

const QString kPrepare = QStringLiteral("Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]");
const QString kById = QStringLiteral("usb-Prolific_PL2303_USB_Serial-if00-port0");
constexpr uid_t kNobody = 65534;

// The second Kalvor of killedKalvorLeavesThePtyUsable: a window made as at start-up, one
// Send, then what it showed, one item a line.
int SendWindowMain(int argc, char** argv) {
    QApplication app(argc, argv);
    ::alarm(30); // never outlives a stuck test
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    BoxCatcher boxes;
    const int logged = int(ui.Entries().size());
    dlg.OnSendButton();
    std::printf("icon=%d\n", ui.IconId());
    for (const QString& entry : ui.EntriesAfter(logged))
        std::printf("log=%s\n", qPrintable(entry));
    for (const QString& text : boxes.Texts())
        std::printf("box=%s\n", qPrintable(text));
    std::printf("reason=%s\n", qPrintable(dlg.Links().Port().LastOpenError()));
    return 0;
}

} // namespace

class TstWindowSerialPorts : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void mappingReadBeforeTheFirstOpen();
    void unreadableMappingFileGivesOneLogLine();
    void plantedMappingGivesTheDefaultsAtOnce_data();
    void plantedMappingGivesTheDefaultsAtOnce();
    void comListKeepsItsTextsAndShowsDevices();
    void dialogFromEveryEntry_data();
    void dialogFromEveryEntry();
    void dialogShowsStates();
    void newAdapterIsNumberedWhileRunning();
    void newAdapterDuringASendLogsAfterIt();
    void newDeviceOfTheSelectedComReopens_data();
    void newDeviceOfTheSelectedComReopens();
    void killedKalvorLeavesThePtyUsable();
    void keyboardOnlyAssignment();

private:
    QString ById() const { return QDir(m_roots.byId).filePath(kById); }
    bool LinkById(const QString& target) const {
        QDir().mkpath(m_roots.byId);
        QFile::remove(ById());
        return QFile::link(target, ById());
    }
    QString MapFile() const {
        return m_config.filePath(QStringLiteral("kalvor/serial-ports.json"));
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_config;
    SerialRoots m_roots;
    QByteArray m_oldConfig;
};

void TstWindowSerialPorts::init() {
    QVERIFY(m_dir.isValid() && m_config.isValid());
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
    QDir(m_config.path()).removeRecursively();
    QDir().mkpath(m_config.path());
    m_oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    m_roots = SerialRoots();
    m_roots.dev = m_dir.path();
    m_roots.byId = m_dir.filePath(QStringLiteral("serial/by-id"));
    m_roots.byPath = m_dir.filePath(QStringLiteral("serial/by-path"));
    m_roots.systemPorts = nullptr;
    SetDefaultSerialRoots(m_roots);
    for (int n = 1; n <= kComPortCount; ++n)
        qunsetenv(("KALVOR_COM" + QByteArray::number(n)).constData());
}

void TstWindowSerialPorts::cleanup() {
    SetDefaultSerialRoots(SerialRoots());
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
}

// COM1 mapped in the file: the window opens that device at start-up and a Send gets the ACK.
void TstWindowSerialPorts::mappingReadBeforeTheFirstOpen() {
    CDisplaySim sign;
    QVERIFY(sign.OpenPty());
    QDir().mkpath(QFileInfo(MapFile()).path());
    QFile file(MapFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"format": 1, "ports": [{"com": 1, "path": "%1"}]})")
                   .arg(sign.PtyPath())
                   .toUtf8());
    file.close();

    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    QVERIFY(dlg.Links().Port().IsOpen());
    QCOMPARE(dlg.Links().Port().DevicePath(), sign.PtyPath());
    QCOMPARE(ui.Entries().size(), 1); // the version line only
    BoxCatcher boxes;
    ui.Click(ctl::Send);
    QCOMPARE(ui.EntriesAfter(1), (QStringList{kPrepare, "COM#1 : ACK"}));
    QCOMPARE(ui.IconId(), 138);
    QCOMPARE(boxes.Count(), 0);
}

// A mapping file that cannot be read: the window starts with the defaults and says so in one
// line after the version line; the file is kept aside.
void TstWindowSerialPorts::unreadableMappingFileGivesOneLogLine() {
    QDir().mkpath(QFileInfo(MapFile()).path());
    QFile file(MapFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{ \"format\": 1, \"ports\": [ { \"com\": 3, ");
    file.close();
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    const QStringList entries = ui.Entries();
    QCOMPARE(entries.size(), 2);
    QVERIFY(entries.at(0).startsWith(QStringLiteral("Kalvor - Version ")));
    QVERIFY2(entries.at(1).startsWith(QStringLiteral("!Error : The COM mapping in %1 could not "
                                                     "be read (")
                                          .arg(MapFile())) &&
                 entries.at(1).contains(
                     QStringLiteral("the file was kept as %1.unreadable-").arg(MapFile())),
             qPrintable(entries.at(1)));
    QCOMPARE(QDir(QFileInfo(MapFile()).path())
                 .entryList({QStringLiteral("serial-ports.json.unreadable-*")})
                 .size(),
             1);
    QCOMPARE(ResolveComDevice(0).path, QStringLiteral("/dev/ttyS0"));
}

// A FIFO or a link to a device in place of the mapping (another user's doing, in a shared
// folder): the window comes up at once with the defaults and one line, never waiting on it.
void TstWindowSerialPorts::plantedMappingGivesTheDefaultsAtOnce_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("why");
    QTest::newRow("fifo") << QString() << "it is a FIFO, not a regular file";
    QTest::newRow("link to /dev/zero") << "/dev/zero"
                                       << "it is a character device, not a regular file";
}

void TstWindowSerialPorts::plantedMappingGivesTheDefaultsAtOnce() {
    QFETCH(QString, target);
    QFETCH(QString, why);
    QDir().mkpath(QFileInfo(MapFile()).path());
    if (target.isEmpty())
        QCOMPARE(::mkfifo(QFile::encodeName(MapFile()).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(target, MapFile()));
    QElapsedTimer t;
    t.start();
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    const QStringList entries = ui.Entries();
    QVERIFY2(t.elapsed() < 5000, "the window never waited on the file");
    QCOMPARE(entries.size(), 2);
    QVERIFY2(entries.at(1).startsWith(QStringLiteral("!Error : The COM mapping in %1 could not "
                                                     "be read (%2)")
                                          .arg(MapFile(), why)),
             qPrintable(entries.at(1)));
    QCOMPARE(ResolveComDevice(0).path, QStringLiteral("/dev/ttyS0"));
}

// The COM Port list keeps "COM1" to "COM20" (the log and the boxes use them); its open list
// shows each device beside, and the tooltip gives the device and why it is not open, wrapped.
void TstWindowSerialPorts::comListKeepsItsTextsAndShowsDevices() {
    CDisplaySim sign;
    QVERIFY(sign.OpenPty());
    QVERIFY(LinkById(sign.PtyPath()));
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-com1");
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    auto* combo = ui.Ctl<QComboBox>(ctl::ComPort);
    QCOMPARE(combo->count(), kComPortCount);
    for (int i = 0; i < kComPortCount; ++i)
        QCOMPARE(combo->itemText(i), QStringLiteral("COM%1").arg(i + 1));
    QCOMPARE(combo->itemData(0, kComItemDeviceRole).toString(),
             QStringLiteral("/nonexistent/kalvor-com1"));
    QVERIFY2(combo->itemData(2, kComItemDeviceRole).toString().startsWith(sign.PtyPath()),
             qPrintable(combo->itemData(2, kComItemDeviceRole).toString()));
    QCOMPARE(combo->itemData(3, kComItemDeviceRole).toString(), QStringLiteral("/dev/ttyS3"));

    const QString tip = combo->toolTip();
    QVERIFY2(tip.startsWith(QStringLiteral("COM1 is /nonexistent/kalvor-com1\n")), qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("does not exist")), qPrintable(tip));
    for (const QString& line : tip.split(u'\n'))
        QVERIFY2(line.size() <= 72, qPrintable(line));
    qunsetenv("KALVOR_COM1");
}

void TstWindowSerialPorts::dialogFromEveryEntry_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("window context menu") << "window menu";
    QTest::newRow("shortcut") << "shortcut";
    QTest::newRow("COM Port list's context menu") << "com menu";
}

void TstWindowSerialPorts::dialogFromEveryEntry() {
    QFETCH(QString, how);
    CKalvorDlg dlg;
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    WindowDriver ui(dlg);
    BoxCatcher boxes;
    QStringList entries;
    // The menu's Serial ports entry, when a menu comes up.
    const auto pickFromMenu = [&entries] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            entries << action->text();
        for (QAction* action : menu->actions())
            if (action->text() == QLatin1String("&Serial ports...")) {
                menu->close();
                action->trigger();
                return;
            }
        menu->close();
    };
    if (how == QLatin1String("window menu")) {
        QTimer::singleShot(0, &dlg, pickFromMenu);
        const QPoint at = ui.Ctl(ctl::ModeLabel)->geometry().topLeft() + QPoint(-4, -4);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, dlg.mapToGlobal(at));
        QApplication::sendEvent(&dlg, &event);
    } else if (how == QLatin1String("com menu")) {
        QTimer::singleShot(0, &dlg, pickFromMenu);
        auto* combo = ui.Ctl<QComboBox>(ctl::ComPort);
        emit combo->customContextMenuRequested(QPoint(4, 4));
        QVERIFY2(entries.contains(QStringLiteral("&Device for COM1")),
                 qPrintable(entries.join('|')));
    } else {
        QTest::keyClick(ui.Ctl(ctl::Message), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    }
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Count(), 1, 3000);
    QCOMPARE(boxes.Last().title, QStringLiteral("Serial ports"));
    QCOMPARE(boxes.Last().className, QStringLiteral("kalvor::CSerialPortsDlg"));
}

// Each row: the device and its state. Open here, missing, present, in use by another
// program (named), and what KALVOR_COM<n> sets.
void TstWindowSerialPorts::dialogShowsStates() {
    CDisplaySim sign;
    QVERIFY(sign.OpenPty());
    CDisplaySim other;
    QVERIFY(other.OpenPty());
    QVERIFY(LinkById(other.PtyPath()));
    QProcess holder;
    holder.start(QStringLiteral("flock"),
                 {"--exclusive", "--nonblock", other.PtyPath(), "-c", "echo held; exec cat"});
    if (!holder.waitForStarted(3000))
        QSKIP("flock(1) is not available");
    QVERIFY(holder.waitForReadyRead(3000));
    qputenv("KALVOR_COM1", QFile::encodeName(sign.PtyPath()));
    qputenv("KALVOR_COM2", "/nonexistent/kalvor-com2");
    CKalvorDlg dlg;
    QVERIFY(dlg.Links().Port().IsOpen());
    CSerialPortsDlg dialog(
        dlg.SerialPorts().Registry(), [&dlg] { return dlg.Links().Port().OpenComNumber(); }, &dlg);
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("serialPortsTable"));
    QVERIFY(table);
    QCOMPARE(table->rowCount(), kComPortCount);
    const auto row = [table](int com) {
        return QStringList{table->item(com - 1, 0)->text(), table->item(com - 1, 1)->text(),
                           table->item(com - 1, 2)->text()};
    };
    QCOMPARE(row(1), (QStringList{"COM1", sign.PtyPath() + " (KALVOR_COM1)", "open"}));
    QCOMPARE(row(2), (QStringList{"COM2", "/nonexistent/kalvor-com2 (KALVOR_COM2)", "missing"}));
    QCOMPARE(row(3), (QStringList{"COM3", ById(),
                                  QStringLiteral("in use by another program (flock, process %1)")
                                      .arg(holder.processId())}));
    dialog.SelectCom(2);
    QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("serialPortsAssign"))->isEnabled());

    // Merely open in another program (no lock, no exclusive mode) does not keep Kalvor out.
    CDisplaySim third;
    QVERIFY(third.OpenPty());
    QProcess reader;
    reader.setStandardInputFile(third.PtyPath());
    reader.start(QStringLiteral("cat"), QStringList{});
    QVERIFY(reader.waitForStarted(3000));
    dialog.SelectCom(4);
    QVERIFY(dialog.AssignSelected(third.PtyPath()));
    QCOMPARE(row(4),
             (QStringList{
                 "COM4", third.PtyPath(),
                 QStringLiteral("present, also open in cat, process %1").arg(reader.processId())}));
    reader.kill();
    QVERIFY(reader.waitForFinished(3000));

    // Not a terminal at all.
    qputenv("KALVOR_COM5", "/dev/null");
    dialog.Refresh();
    QCOMPARE(row(5).at(2), QStringLiteral("not a serial device"));
    qunsetenv("KALVOR_COM5");
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(3000));
    dialog.Refresh();
    QCOMPARE(row(3).at(2), QStringLiteral("present"));
    qunsetenv("KALVOR_COM1");
    qunsetenv("KALVOR_COM2");
}

// An adapter plugged in while the window runs gets the first free number from COM3 and a log
// line saying so.
void TstWindowSerialPorts::newAdapterIsNumberedWhileRunning() {
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    const int logged = int(ui.Entries().size());
    CDisplaySim sign;
    QVERIFY(sign.OpenPty());
    QVERIFY(LinkById(sign.PtyPath()));
    QTRY_COMPARE_WITH_TIMEOUT(ResolveComDevice(2).path, ById(), 3000);
    QCOMPARE(ResolveComDevice(2).source, ComSource::Mapping);
    QCOMPARE(ui.EntriesAfter(logged),
             QStringList{QStringLiteral("New serial device %1 is COM3.").arg(ById())});
    // Kept for the next start.
    CComPortRegistry again(m_roots, MapFile());
    QVERIFY(again.Load().isEmpty());
    QCOMPARE(again.MappedPath(3), ById());
}

// An adapter that comes while a Send waits for its answer: its line comes after the Send's
// lines, never between them.
void TstWindowSerialPorts::newAdapterDuringASendLogsAfterIt() {
    CDisplaySim sign(WithReply(kalvor::sim::Reply::None));
    QVERIFY(sign.OpenPty());
    qputenv("KALVOR_COM1", QFile::encodeName(sign.PtyPath()));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    QVERIFY(dlg.Links().Port().IsOpen());
    CDisplaySim adapter;
    QVERIFY(adapter.OpenPty());
    QTimer::singleShot(100, this, [&] { QVERIFY(LinkById(adapter.PtyPath())); });
    BoxCatcher boxes;
    const int logged = int(ui.Entries().size());
    ui.Click(ctl::Send);
    QCOMPARE(ResolveComDevice(2).path, ById()); // numbered during the wait
    QTRY_COMPARE_WITH_TIMEOUT(ui.EntriesAfter(logged).size(), 3, 3000);
    QCOMPARE(ui.EntriesAfter(logged),
             (QStringList{kPrepare, "COM#1 : ! No ACK received",
                          QStringLiteral("New serial device %1 is COM3.").arg(ById())}));
    QCOMPARE(boxes.Texts(), QStringList{"No ACK Received !"});
    qunsetenv("KALVOR_COM1");
}

// The selected COM number gets another device (the dialog, or a new adapter numbered there):
// the port is closed, paused 100 ms and opened on it, as a change of COM port does. Another
// number's change leaves the open port alone.
void TstWindowSerialPorts::newDeviceOfTheSelectedComReopens_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("assigned");
    QTest::newRow("selected COM") << 5 << 5;
    QTest::newRow("another COM") << 5 << 6;
}

void TstWindowSerialPorts::newDeviceOfTheSelectedComReopens() {
    QFETCH(int, selected);
    QFETCH(int, assigned);
    CDisplaySim first;
    CDisplaySim second;
    QVERIFY(first.OpenPty() && second.OpenPty());
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    CSerialPortsDlg dialog(
        dlg.SerialPorts().Registry(), [&dlg] { return dlg.Links().Port().OpenComNumber(); }, &dlg);
    dialog.SelectCom(selected);
    QVERIFY(dialog.AssignSelected(first.PtyPath()));
    ui.Choose(ctl::ComPort, selected - 1);
    QVERIFY(dlg.Links().Port().IsOpen());
    QCOMPARE(dlg.Links().Port().DevicePath(), first.PtyPath());

    dialog.SelectCom(assigned);
    CPauseCounter pauses;
    QVERIFY(dialog.AssignSelected(second.PtyPath()));
    QTest::qWait(200); // a reopen held back would come now
    const bool reopened = selected == assigned;
    QCOMPARE(pauses.Count(), reopened ? 1 : 0);
    QVERIFY(dlg.Links().Port().IsOpen());
    QCOMPARE(dlg.Links().Port().DevicePath(), reopened ? second.PtyPath() : first.PtyPath());

    BoxCatcher boxes;
    ui.Click(ctl::Send);
    QCOMPARE(ui.IconId(), 138);
    QTRY_COMPARE_WITH_TIMEOUT((reopened ? second : first).Frames(), 1, 2000);
    QCOMPARE((reopened ? first : second).Frames(), 0);
}

// A Kalvor that holds the simulator's pty is killed with SIGKILL; the next one opens the port,
// sends and gets the ACK. The first is the real program; both run as a user that the
// terminal's exclusive mode stops (root passes it).
void TstWindowSerialPorts::killedKalvorLeavesThePtyUsable() {
    const bool asNobody = ::geteuid() == 0;
    if (asNobody && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("running as root without setpriv: the exclusive mode does not stop root");
    CDisplaySim sign;
    QVERIFY(sign.OpenPty());
    const QString pty = sign.PtyPath();
    QTemporaryDir config;
    QVERIFY(config.isValid());
    if (asNobody) {
        QCOMPARE(::chown(QFile::encodeName(pty).constData(), kNobody, kNobody), 0);
        QCOMPARE(::chmod(QFile::encodeName(config.path()).constData(), 0777), 0);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KALVOR_COM1"), pty);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    const auto start = [&](QProcess& process, const QString& program, const QStringList& args) {
        process.setProcessEnvironment(env);
        if (asNobody)
            process.start(QStringLiteral("setpriv"),
                          QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program} +
                              args);
        else
            process.start(program, args);
    };

    QProcess first;
    start(first, QStringLiteral(KALVOR_EXE), {});
    QVERIFY(first.waitForStarted(5000));
    // It holds the port once its lock is on the pty (the simulator keeps running meanwhile).
    QTRY_VERIFY_WITH_TIMEOUT(FlockHolder(pty).has_value(), 20000);
    QCOMPARE(FlockHolder(pty)->program, QStringLiteral("kalvor"));
    QCOMPARE(ExclusiveMode(pty), 1);
    QCOMPARE(::kill(pid_t(first.processId()), SIGKILL), 0);
    QVERIFY(first.waitForFinished(5000));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    // The simulator notices and lets go of the exclusive mode.
    QTRY_COMPARE_WITH_TIMEOUT(ExclusiveMode(pty), 0, 3000);

    QProcess second;
    start(second, QCoreApplication::applicationFilePath(), {QStringLiteral("--send-window")});
    QVERIFY(second.waitForStarted(5000));
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
    const QStringList out =
        QString::fromLocal8Bit(second.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(out, (QStringList{"icon=138", "log=" + kPrepare, "log=COM#1 : ACK", "reason="}));

    QCOMPARE(sign.Frames(), 1);
}

// The dialog by keyboard alone: focus starts on the selected COM's row, arrows move the
// selection, Tab leaves the table (one tab stop) for the device, Assign, Default and Close, the
// selection stays, the focus shows, and the note does not move the buttons.
void TstWindowSerialPorts::keyboardOnlyAssignment() {
    CDisplaySim sign;
    QVERIFY(sign.OpenPty());
    CKalvorDlg dlg;
    CSerialPortsDlg dialog(
        dlg.SerialPorts().Registry(), [] { return 0; }, &dlg);
    dialog.SelectCom(2);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("serialPortsTable"));
    auto* device = dialog.findChild<QComboBox*>(QStringLiteral("serialPortsDevice"));
    auto* assign = dialog.findChild<QPushButton*>(QStringLiteral("serialPortsAssign"));
    auto* byDefault = dialog.findChild<QPushButton*>(QStringLiteral("serialPortsDefault"));
    auto* ring = dialog.findChild<CFocusRing*>();
    QVERIFY(table && device && assign && byDefault && ring);
    const auto focused = [] {
        return QApplication::focusWidget();
    };
    const auto key = [&focused](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(focused(), k, m);
    };
    QTRY_COMPARE(focused(), table);
    QTRY_COMPARE(ring->Target(), table);
    QVERIFY(ring->isVisible());
    key(Qt::Key_Down);
    QCOMPARE(dialog.SelectedCom(), 3);
    // Each row one line, as high as its text.
    QVERIFY(table->rowHeight(0) < 2 * table->fontMetrics().lineSpacing());

    const QRect assignAt = assign->geometry();
    key(Qt::Key_Tab);
    QCOMPARE(ring->Target(), device);
    QCOMPARE(dialog.SelectedCom(), 3);
    key(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(focused(), sign.PtyPath());
    key(Qt::Key_Tab);
    QCOMPARE(focused(), assign);
    QCOMPARE(ring->Target(), assign);
    key(Qt::Key_Space);
    QCOMPARE(dialog.SelectedCom(), 3);
    QCOMPARE(dlg.SerialPorts().Registry().MappedPath(3), sign.PtyPath());
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("serialPortsNote"))->text(),
             QStringLiteral("COM3 is %1.").arg(sign.PtyPath()));
    QCOMPARE(assign->geometry(), assignAt);
    key(Qt::Key_Tab);
    QCOMPARE(focused(), byDefault);
    // Back into the table: the selection is where it was, and the arrows go on from it.
    key(Qt::Key_Backtab);
    key(Qt::Key_Backtab);
    key(Qt::Key_Backtab);
    QCOMPARE(focused(), table);
    QCOMPARE(dialog.SelectedCom(), 3);
    key(Qt::Key_Down);
    QCOMPARE(dialog.SelectedCom(), 4);
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--send-window") == 0)
        return SendWindowMain(argc, argv);
    QApplication app(argc, argv);
    TstWindowSerialPorts test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_serialports.moc"
