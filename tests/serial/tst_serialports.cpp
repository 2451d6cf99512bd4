// SPDX-License-Identifier: GPL-3.0-or-later

// Serial ports as a Linux desktop has them: devices found under their stable names, the COM
// mapping the user keeps, the locks of other serial programs, and why an open failed.
// Devices are pseudo-terminals; a folder of symbolic links stands in for /dev/serial.

#include "ComPortRegistry.h"
#include "DisplayFrame.h"
#include "PortCom.h"
#include "PtyPair.h"
#include "SerialDevices.h"
#include "SerialErrors.h"
#include "SerialLocks.h"
#include "SerialSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

using namespace kalvor;

namespace {

// A fixed frame that is written through a port and expected back byte for byte at the other end of
// the pty; the tests never look inside it.
const QByteArray kDefaultsFrame = QByteArray::fromHex("023030544553540d031a");
// kById and kByPath are used only as link names under serial/by-id and serial/by-path in the test
// folder.
const QString kById = QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
const QString kByPath = QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-port0");
// The user and group id that setpriv gives the children and that GiveToChildUser hands a pty to;
// the two must agree, or the child could not open its own device.
constexpr uid_t kNobody = 65534;

// Builds a DisplayFrame from the bytes of a QByteArray through its iterator-range constructor.
DisplayFrame Frame(const QByteArray& bytes) {
    return DisplayFrame(bytes.begin(), bytes.end());
}

// The variable that names the device of COM<n>; for example, 3 gives KALVOR_COM3. init clears
// every one of them from 1 to kComPortCount.
QByteArray EnvName(int comNumber) {
    return "KALVOR_COM" + QByteArray::number(comNumber);
}

// Child processes of the tests that need another process (or another user).
//   --child open <n>: opens COM<n>; prints "result=<0|1> ms=<time of Open>" and the reason.
int ChildMain(int argc, char** argv) {
    // The child needs its own application object, because main hands it to ChildMain before making
    // one.
    QCoreApplication app(argc, argv);
    ::alarm(20); // never outlives a stuck test
    // argv[1] is --child (checked in main), argv[2] the command and argv[3] the COM number, so
    // fewer than four arguments cannot name a port.
    if (argc < 4 || std::strcmp(argv[2], "open") != 0)
        return 2;
    CPortCom port;
    QElapsedTimer t;
    t.start();
    // Open takes a zero-based index, so COM<n> is passed as n - 1, with the same settings as the
    // in-process tests.
    const int opened = port.Open(std::atoi(argv[3]) - 1, 9600, 8, 0);
    // FinishChild parses the first line as exactly two space-separated fields; the reason follows
    // on a line of its own.
    std::printf("result=%d ms=%lld\n%s\n", opened, t.elapsed(), qPrintable(port.LastOpenError()));
    return 0;
}

// ran stays false when the child timed out or printed an unexpected first line, so tests check it
// before they trust opened, ms or reason.
struct ChildResult {
    bool ran = false;
    int opened = 0;
    qint64 ms = 0;
    QString reason;
};

// Root opens any device: these children then run as the user nobody.
bool AsOtherUser() {
    // An effective uid of 0 is taken to mean root.
    return ::geteuid() == 0;
}

bool CanRunChildren() {
    // As root, the children must drop to another user, which needs setpriv on the PATH; as any
    // other user, they run directly.
    return !AsOtherUser() || !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

// The child is this same test binary with --child in front, so its main goes to ChildMain instead
// of the test runner.
std::unique_ptr<QProcess> StartChild(const QStringList& args, const QProcessEnvironment& env) {
    auto child = std::make_unique<QProcess>();
    child->setProcessEnvironment(env);
    const QStringList own = QStringList{QStringLiteral("--child")} + args;
    // --clear-groups also drops root's extra groups, so the child reaches a device only through
    // uid and gid 65534 or the device's mode.
    if (AsOtherUser())
        child->start(QStringLiteral("setpriv"),
                     QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                 QCoreApplication::applicationFilePath()} +
                         own);
    else
        child->start(QCoreApplication::applicationFilePath(), own);
    return child;
}

ChildResult FinishChild(QProcess& child) {
    ChildResult r;
    // A child still running after 15 seconds is killed and reported with ran false.
    if (!child.waitForFinished(15000)) {
        child.kill();
        child.waitForFinished(3000);
        return r;
    }
    const QStringList lines = QString::fromLocal8Bit(child.readAllStandardOutput()).split(u'\n');
    // For example, "result=0 ms=12" gives opened 0 and ms 12; mid(7) and mid(3) drop the result=
    // and ms= prefixes.
    const QStringList head = lines.value(0).split(u' ');
    if (head.size() != 2 || !head[0].startsWith(QLatin1String("result=")))
        return r;
    r.ran = true;
    r.opened = head[0].mid(7).toInt();
    r.ms = head[1].mid(3).toLongLong();
    r.reason = lines.value(1);
    return r;
}

// The device of COM<n> opened in a child process (as nobody when this test runs as root).
ChildResult OpenInChild(int comNumber, const QString& path) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The device is passed through the environment, so the child resolves COM<n> from
    // KALVOR_COM<n> and its texts say so.
    env.insert(QString::fromLatin1(EnvName(comNumber)), path);
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    auto child = StartChild({QStringLiteral("open"), QString::number(comNumber)}, env);
    return FinishChild(*child);
}

// Gives a pty to the user the child runs as.
bool GiveToChildUser(const CPtyPair& pty, mode_t mode = 0600) {
    // As root, the pty is given to the child's ids before the mode is set. As another user, the
    // child already runs as the owner, so only the mode changes.
    const QByteArray path = QFile::encodeName(pty.SlavePath());
    if (AsOtherUser() && ::chown(path.constData(), kNobody, kNobody) != 0)
        return false;
    return ::chmod(path.constData(), mode) == 0;
}

// A folder that stands for /dev with its serial/by-id and serial/by-path folders.
class CSerialRootsDir {
public:
    // The roots point into the temporary folder, so nothing under the real /dev is scanned.
    // systemPorts reads m_systemPorts when it is called, so SetSystemPorts can change the answer
    // later; it captures this, so this object must outlive every copy of Roots().
    CSerialRootsDir() {
        m_roots.dev = m_dir.path();
        m_roots.byId = m_dir.filePath(QStringLiteral("serial/by-id"));
        m_roots.byPath = m_dir.filePath(QStringLiteral("serial/by-path"));
        m_roots.systemPorts = [this] {
            return m_systemPorts;
        };
    }
    bool IsValid() const { return m_dir.isValid(); }
    const SerialRoots& Roots() const { return m_roots; }
    // The ports the system lists, as this test has them.
    void SetSystemPorts(const QList<SystemPort>& ports) { m_systemPorts = ports; }
    QString File(const QString& name) const { return m_dir.filePath(name); }

    // A name under by-id or by-path leading to the device, as the device manager makes it.
    bool Link(const QString& folder, const QString& name, const QString& target) const {
        // mkpath first, because the by-id and by-path folders only exist once the first link is
        // made; the watcher test relies on that.
        QDir().mkpath(folder);
        const QString link = QDir(folder).filePath(name);
        // An old entry of the same name is removed first, because QFile::link does not overwrite
        // an existing one.
        QFile::remove(link);
        return QFile::link(target, link);
    }
    bool LinkById(const QString& name, const QString& target) const {
        return Link(m_roots.byId, name, target);
    }
    bool LinkByPath(const QString& name, const QString& target) const {
        return Link(m_roots.byPath, name, target);
    }
    void Unlink(const QString& folder, const QString& name) const {
        QFile::remove(QDir(folder).filePath(name));
    }

private:
    // Removed with everything in it when this object is destroyed, links and the mapping file
    // included.
    QTemporaryDir m_dir;
    SerialRoots m_roots;
    QList<SystemPort> m_systemPorts;
};

// Returns the path on success and an empty string on any failure, so callers test isEmpty; the
// parent folders, such as config/kalvor, are made first.
QString WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, which matches only empty expected content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstSerialPorts : public QObject {
    Q_OBJECT

private:
    // The mapping file lives inside the test folder, so each test starts with no mapping unless it
    // writes one.
    QString MapFile(const CSerialRootsDir& roots) const {
        return roots.File(QStringLiteral("config/kalvor/serial-ports.json"));
    }

private slots:
    // Runs before each test. It clears every KALVOR_COM<n> and empties the lock folder list, so a
    // variable or lock folder set by one test does not steer the next.
    void init() {
        for (int n = 1; n <= kComPortCount; ++n)
            qunsetenv(EnvName(n).constData());
        SetLockDirs({});
    }
    // Also run after each test, so no variable is left for children or for later tests.
    void cleanup() { init(); }

    // ---- Discovery ----

    void devicesByTheirStableNames() {
        CSerialRootsDir dir;
        CPtyPair one;
        CPtyPair two;
        QVERIFY(dir.IsValid() && one.Create() && two.Create());
        QVERIFY(dir.LinkById(kById, one.SlavePath()));
        QVERIFY(dir.LinkByPath(kByPath, one.SlavePath()));
        QVERIFY(dir.LinkByPath(QStringLiteral("pci-0000:00:14.0-usb-0:3:1.0"), two.SlavePath()));
        // A dangling by-id link leads to nothing, so it must not add a third device.
        QVERIFY(dir.LinkById(QStringLiteral("usb-gone-if00"), dir.File("nothing")));

        // No system ports are passed, so devices come from the links alone; the two links to one
        // pty merge into a single device.
        const QList<SerialDevice> devices = ScanSerialDevices(dir.Roots(), {});
        QCOMPARE(devices.size(), 2);
        const auto find = [&](const QString& path) {
            for (const SerialDevice& d : devices)
                if (d.device == path)
                    return d;
            // An empty SerialDevice when the path is not found, so the comparisons below fail
            // instead of reading past the list.
            return SerialDevice{};
        };
        const SerialDevice a = find(one.SlavePath());
        const SerialDevice b = find(two.SlavePath());
        QCOMPARE(a.byId, kById);
        QCOMPARE(a.byPath, kByPath);
        QVERIFY(a.Pluggable());
        // With both names, the stable path is the by-id one; b has only a by-path name, so it
        // falls back to that.
        QCOMPARE(a.StablePath(dir.Roots()), QDir(dir.Roots().byId).filePath(kById));
        QVERIFY(b.byId.isEmpty());
        QCOMPARE(b.StablePath(dir.Roots()),
                 QDir(dir.Roots().byPath).filePath(QStringLiteral("pci-0000:00:14.0-usb-0:3:1.0")));
    }

    // Two adapters without serial numbers get one by-id name between them, and the link leads
    // to one of them only: both are known by their by-path names, and the list says so.
    void sharedByIdNameFallsBackToByPath() {
        CSerialRootsDir dir;
        CPtyPair one;
        CPtyPair two;
        QVERIFY(dir.IsValid() && one.Create() && two.Create());
        const QString shared = QStringLiteral("usb-1a86_USB_Serial-if00-port0");
        // The shared by-id link leads to two only, yet neither device keeps byId: a name shared by
        // identical adapters cannot tell them apart.
        QVERIFY(dir.LinkById(shared, two.SlavePath())); // the last one plugged in
        QVERIFY(dir.LinkByPath(QStringLiteral("usb-0:1"), one.SlavePath()));
        QVERIFY(dir.LinkByPath(QStringLiteral("usb-0:2"), two.SlavePath()));
        SystemPort p1;
        p1.device = one.SlavePath();
        p1.description = QStringLiteral("USB Serial");
        p1.vendorId = 0x1a86;
        p1.productId = 0x7523;
        // p2 differs from p1 only in its device node, like two identical adapters.
        SystemPort p2 = p1;
        p2.device = two.SlavePath();

        const QList<SerialDevice> devices = ScanSerialDevices(dir.Roots(), {p1, p2});
        QCOMPARE(devices.size(), 2);
        for (const SerialDevice& d : devices) {
            QVERIFY(d.byId.isEmpty());
            QCOMPARE(d.sharedById, shared);
            QVERIFY2(d.StablePath(dir.Roots()).startsWith(dir.Roots().byPath),
                     qPrintable(d.StablePath(dir.Roots())));
            QVERIFY2(d.Summary().contains(QStringLiteral("shared with another adapter")),
                     qPrintable(d.Summary()));
        }

        // Numbered by their by-path names, each COM number leads to its own adapter.
        dir.SetSystemPorts({p1, p2});
        // Start numbers unmapped devices from COM3 upward, here in by-path order: usb-0:1 gets
        // COM3 and usb-0:2 gets COM4.
        CComPortRegistry registry(dir.Roots(), MapFile(dir));
        QVERIFY(registry.Load().isEmpty());
        registry.Start();
        QCOMPARE(registry.MappedPath(3), QDir(dir.Roots().byPath).filePath("usb-0:1"));
        QCOMPARE(registry.MappedPath(4), QDir(dir.Roots().byPath).filePath("usb-0:2"));
    }

    // Adapters that are plugged in and out while the tool runs are seen within a second, also
    // when the by-id folder itself only appears with the first adapter.
    void watcherNoticesDevicesComingAndGoing() {
        CSerialRootsDir dir;
        QVERIFY(dir.IsValid());
        // The watcher starts over a folder without serial/by-id; the first LinkById makes it.
        CSerialDeviceWatcher watcher(dir.Roots());
        QVERIFY(watcher.Devices().isEmpty());
        QSignalSpy changed(&watcher, &CSerialDeviceWatcher::devicesChanged);
        CPtyPair pty;
        QVERIFY(pty.Create());
        QElapsedTimer t;
        t.start();
        QVERIFY(dir.LinkById(kById, pty.SlavePath()));
        // QTRY allows three seconds, but the elapsed check then holds the watcher to one and a
        // half.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.Devices().size(), 1, 3000);
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(watcher.Devices().first().byId, kById);
        dir.Unlink(dir.Roots().byId, kById);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.Devices().size(), 0, 3000);
        // At least one signal for the arrival and one for the removal; more are allowed.
        QVERIFY(changed.count() >= 2);
    }

    // Listing the system's ports walks every tty of the machine: a program that makes the
    // registry and reads the mapping (kalvor-cli on a network link) never does it; the first
    // look at the devices or at a COM number's place does it once.
    void devicesListedOnlyWhenAsked() {
        CSerialRootsDir dir;
        QVERIFY(dir.IsValid());
        int listed = 0;
        SerialRoots roots = dir.Roots();
        // Wraps the roots' own lister to count calls. The lambda keeps a copy of the old function,
        // so it sees every listing the registry does.
        roots.systemPorts = [&listed, inner = roots.systemPorts] {
            ++listed;
            return inner();
        };
        CComPortRegistry registry(roots, MapFile(dir));
        // ReadOnly, as a program that only reads the mapping would load it; Start is never called
        // here.
        QVERIFY(registry.Load(MapAccess::ReadOnly).isEmpty());
        // Pending events are run, so a listing deferred to the event loop would still show up in
        // the count.
        QCoreApplication::processEvents();
        QCOMPARE(listed, 0);
        // With no mapping and no device, COM3 has no path; between them, this query and Devices
        // cause exactly one listing.
        QCOMPARE(registry.MappedPath(3), QString());
        QVERIFY(registry.Devices().isEmpty());
        QCOMPARE(listed, 1);
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(dir.LinkById(kById, pty.SlavePath()));
        // The registry keeps watching after that first listing, so a device linked later still
        // appears, without Start.
        QTRY_COMPARE_WITH_TIMEOUT(registry.Devices().size(), 1, 3000);
    }

    // ---- The COM mapping ----

    // The adapter comes back as another device (ttyUSB0 before, ttyUSB1 now): its by-id name
    // is the same, and so is its COM number; frames go to the new device.
    void replugUnderAnotherNameKeepsTheNumber() {
        CSerialRootsDir dir;
        QVERIFY(dir.IsValid());
        auto first = std::make_unique<CPtyPair>();
        QVERIFY(first->Create());
        QVERIFY(dir.LinkById(kById, first->SlavePath()));
        CComPortRegistry registry(dir.Roots(), MapFile(dir));
        QVERIFY(registry.Load().isEmpty());
        // Made after Load and before Start, so it counts only lines from numbering devices.
        QSignalSpy lines(&registry, &CComPortRegistry::logLine);
        registry.Start();
        // With an empty mapping, the first device gets COM3 and is recorded by its by-id path.
        QCOMPARE(registry.MappedPath(3), QDir(dir.Roots().byId).filePath(kById));
        QCOMPARE(lines.count(), 1);
        QVERIFY2(lines.at(0).at(0).toString().contains(QStringLiteral("is COM3")),
                 qPrintable(lines.at(0).at(0).toString()));

        CPortCom port;
        // Index 2 is COM3.
        QCOMPARE(port.Open(2, 9600, 8, 0), 1);
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        // ReadUntilQuiet collects what reaches the pty's other end until it goes quiet; the frame
        // must arrive unchanged.
        QCOMPARE(first->ReadUntilQuiet(50), kDefaultsFrame);

        // Unplugged, plugged in again: a new device node (made before the old one goes, so
        // that it cannot get the same number).
        auto second = std::make_unique<CPtyPair>();
        QVERIFY(second->Create());
        QVERIFY(second->SlavePath() != first->SlavePath());
        const QString newDevice = second->SlavePath();
        dir.Unlink(dir.Roots().byId, kById);
        // Destroying the old pair closes the old device, which the open port must notice by
        // itself.
        first.reset();
        QTRY_COMPARE_WITH_TIMEOUT(port.IsOpen(), 0, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(registry.Devices().isEmpty(), 3000);
        QVERIFY(dir.LinkById(kById, newDevice));
        QTRY_COMPARE_WITH_TIMEOUT(registry.Devices().size(), 1, 3000);

        // The mapping holds the by-id name, not the node, so COM3 now resolves to newDevice.
        QVERIFY(registry.MappedDevice(3));
        QCOMPARE(registry.MappedDevice(3)->device, newDevice);
        // Only COM3 has an entry: the replug neither added a second one nor moved the first.
        for (int n = 1; n <= kComPortCount; ++n)
            QCOMPARE(registry.Map().At(n).has_value(), n == 3);
        QCOMPARE(lines.count(), 1); // not numbered again
        QCOMPARE(port.Open(2, 9600, 8, 0), 1);
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(second->ReadUntilQuiet(50), kDefaultsFrame);
        // A single 0x06 byte from the device side is what WaitAck accepts as an acknowledgement
        // here.
        QVERIFY(second->Write("\x06"));
        QCOMPARE(port.WaitAck(), 1);
    }

    void newDeviceGetsTheFirstFreeNumberFromCom3_data() {
        QTest::addColumn<QList<int>>("taken");       // numbers already mapped
        QTest::addColumn<QList<int>>("environment"); // numbers set by KALVOR_COM<n>
        QTest::addColumn<int>("expected");           // 0: none free
        QTest::newRow("nothing mapped") << QList<int>{} << QList<int>{} << 3;
        QTest::newRow("COM1 and COM2 mapped") << QList<int>{1, 2} << QList<int>{} << 3;
        QTest::newRow("COM3 mapped") << QList<int>{3} << QList<int>{} << 4;
        // A number set in the environment counts as taken, so the device skips COM4.
        QTest::newRow("COM3 mapped, KALVOR_COM4 set") << QList<int>{3} << QList<int>{4} << 5;
        // The first free number is chosen, not the one after the highest, so the gap at COM5 is
        // filled.
        QTest::newRow("a gap") << QList<int>{3, 4, 6} << QList<int>{} << 5;
        QList<int> all;
        for (int n = 3; n <= kComPortCount; ++n)
            all << n;
        // Numbering starts at COM3, so with COM3 to COM20 taken nothing is left: the expected
        // number is 0 and no line is logged.
        QTest::newRow("COM3 to COM20 mapped") << all << QList<int>{} << 0;
    }
    void newDeviceGetsTheFirstFreeNumberFromCom3() {
        QFETCH(QList<int>, taken);
        QFETCH(QList<int>, environment);
        QFETCH(int, expected);
        CSerialRootsDir dir;
        QVERIFY(dir.IsValid());
        // Each taken number points at a path that does not exist, so only the numbers matter.
        QByteArray json = R"({"format": 1, "ports": [)";
        for (int n : taken)
            json += QStringLiteral(R"(%1{"com": %2, "path": "/nonexistent/tty%2"})")
                        .arg(n == taken.first() ? "" : ",")
                        .arg(n)
                        .toUtf8();
        json += "]}";
        QVERIFY(!WriteFile(MapFile(dir), json).isEmpty());
        for (int n : environment)
            qputenv(EnvName(n).constData(), "/nonexistent/env");
        CPtyPair pty;
        QVERIFY(pty.Create());
        QVERIFY(dir.LinkById(kById, pty.SlavePath()));

        CComPortRegistry registry(dir.Roots(), MapFile(dir));
        QVERIFY(registry.Load().isEmpty());
        QSignalSpy lines(&registry, &CComPortRegistry::logLine);
        registry.Start();
        // NumberOf gives 0 for a device without a number, which matches the 0 of the full row.
        QCOMPARE(registry.Map().NumberOf(registry.Devices().first()), expected);
        QCOMPARE(lines.count(), expected != 0 ? 1 : 0);
        if (expected != 0) {
            CPortCom port;
            // expected - 1 turns the COM number into the zero-based index that Open takes.
            QCOMPARE(port.Open(expected - 1, 9600, 8, 0), 1);
            // The port opens the stable by-id path, not the pty node behind it.
            QCOMPARE(port.DevicePath(), QDir(dir.Roots().byId).filePath(kById));
        }
    }

    // KALVOR_COM<n> comes before the mapping; without either, COM n is /dev/ttyS<n-1>.
    void environmentWinsOverTheMapping() {
        CSerialRootsDir dir;
        CPtyPair mapped;
        CPtyPair fromEnvironment;
        QVERIFY(dir.IsValid() && mapped.Create() && fromEnvironment.Create());
        QVERIFY(dir.LinkById(kById, mapped.SlavePath()));
        CComPortRegistry registry(dir.Roots(), MapFile(dir));
        QVERIFY(registry.Load().isEmpty());
        registry.Start();
        // Index 2 is COM3, which the registry mapped; index 3 is COM4, which is unmapped.
        QCOMPARE(ResolveComDevice(2).source, ComSource::Mapping);
        QCOMPARE(ResolveComDevice(3).path, QStringLiteral("/dev/ttyS3"));
        QCOMPARE(ResolveComDevice(3).source, ComSource::Default);

        // Set after Start, so the registry's mapping stays as it was and only the resolution
        // changes.
        qputenv("KALVOR_COM3", QFile::encodeName(fromEnvironment.SlavePath()));
        QCOMPARE(ResolveComDevice(2).path, fromEnvironment.SlavePath());
        QCOMPARE(ResolveComDevice(2).source, ComSource::Environment);
        CPortCom port;
        QCOMPARE(port.Open(2, 9600, 8, 0), 1);
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(fromEnvironment.ReadUntilQuiet(50), kDefaultsFrame);
        // The mapped pty must get nothing, so the frame went to one device only.
        QCOMPARE(mapped.ReadUntilQuiet(50), QByteArray());
        // The user's choice is still there for when the variable is gone.
        QCOMPARE(registry.MappedPath(3), QDir(dir.Roots().byId).filePath(kById));
    }

    // What the user set is there after a restart: numbers, typed paths, and the adapter he
    // took a number from, which is not numbered again.
    void mappingSurvivesARestart() {
        CSerialRootsDir dir;
        CPtyPair pty;
        QVERIFY(dir.IsValid() && pty.Create());
        QVERIFY(dir.LinkById(kById, pty.SlavePath()));
        // Kept outside the first registry's scope, so the second registry, reading the same file,
        // can be compared with it.
        CComPortMap before;
        {
            CComPortRegistry registry(dir.Roots(), MapFile(dir));
            QVERIFY(registry.Load().isEmpty());
            registry.Start();
            QCOMPARE(registry.Map().NumberOf(registry.Devices().first()), 3);
            // A typed absolute path is accepted even though no such device exists in the test
            // folder.
            QVERIFY(registry.Assign(7, QStringLiteral("/dev/ttyAMA0")));
            QVERIFY(registry.Assign(12, pty.SlavePath())); // the device by any of its names
            // Assigned by its node path, the entry is still stored under the by-id name.
            QCOMPARE(registry.Map().At(12)->byId, kById);
            QVERIFY(!registry.Map().At(3)); // it left COM3
            // Taking COM12 away leaves the device known but without a number; the second registry
            // must keep that, with NumberOf 0 and Knows true.
            QVERIFY(registry.Unassign(12));
            QString why;
            // A path that does not start with / is refused, and why says so.
            QVERIFY(!registry.Assign(5, QStringLiteral("ttyUSB0"), &why));
            QVERIFY2(why.contains(QStringLiteral("starts with /")), qPrintable(why));
            before = registry.Map();
        }
        CComPortRegistry again(dir.Roots(), MapFile(dir));
        QVERIFY(again.Load().isEmpty());
        again.Start();
        // Whole maps are compared, so every entry must survive, not only the two checked below.
        QVERIFY(again.Map() == before);
        QCOMPARE(again.MappedPath(7), QStringLiteral("/dev/ttyAMA0"));
        QCOMPARE(again.Map().NumberOf(again.Devices().first()), 0);
        QVERIFY(again.Map().Knows(again.Devices().first()));
    }

    // A mapping file that cannot be read: defaults, one clear line, the file kept aside as it
    // was, and never written over.
    void unreadableMappingFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("why");
        // Each row pairs broken content with a piece of text the message must contain; the whole
        // message is checked in unreadableMappingFile.
        QTest::newRow("not JSON") << QByteArray("{\"format\": 1, \"ports\": [") << "not valid JSON";
        // An empty file counts as invalid JSON, not as an empty mapping.
        QTest::newRow("empty") << QByteArray() << "not valid JSON";
        QTest::newRow("a list") << QByteArray("[1, 2]") << "not a JSON object";
        QTest::newRow("format not a number")
            << QByteArray(R"({"format": "two", "ports": []})") << "format two";
        QTest::newRow("COM21") << QByteArray(R"({"format": 1, "ports": [{"com": 21,
                                  "path": "/dev/ttyUSB0"}]})")
                               << "from 1 to 20";
        QTest::newRow("COM3 twice") << QByteArray(R"({"format": 1, "ports": [
                                       {"com": 3, "path": "/dev/ttyUSB0"},
                                       {"com": 3, "path": "/dev/ttyUSB1"}]})")
                                    << "COM3 is given twice";
        // A by-id value with .. parts is refused, since joined to the by-id folder it would lead
        // out of it.
        QTest::newRow("by-id name with folders")
            << QByteArray(R"({"format": 1, "ports": [{"com": 3, "by-id": "../../etc/passwd"}]})")
            << "holds a folder";
        QTest::newRow("entry without device")
            << QByteArray(R"({"format": 1, "ports": [{"com": 3}]})") << "names no device";
        QTest::newRow("path not a text")
            << QByteArray(R"({"format": 1, "ports": [{"com": 3, "path": 7}]})") << "not a text";
        // Cut at the NUL, it would open /dev/tty and lock "LCK..tty".
        QTest::newRow("path with a NUL")
            << QByteArray("{\"format\": 1, \"ports\": [{\"com\": 3, \"path\": "
                          "\"/dev/tty\\u0000USB0\"}]}")
            << "control character \\x00";
        QTest::newRow("by-id with an escape")
            << QByteArray("{\"format\": 1, \"ports\": [{\"com\": 3, \"by-id\": "
                          "\"usb-\\u001b[2J\"}]}")
            << "control character \\x1b";
    }
    void unreadableMappingFile() {
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        CSerialRootsDir dir;
        QVERIFY(dir.IsValid());
        const QString file = WriteFile(MapFile(dir), content);
        QVERIFY(!file.isEmpty());
        CComPortRegistry registry(dir.Roots(), file);
        // Load returns an empty string on success and otherwise one line for the user.
        const QString message = registry.Load();
        QVERIFY2(message.startsWith(
                     QStringLiteral("The COM mapping in %1 could not be read (").arg(file)) &&
                     message.contains(why) &&
                     message.contains(QStringLiteral("COM1 to COM20 start from their defaults")),
                 qPrintable(message));
        QVERIFY(!message.contains(u'\n'));
        QVERIFY(registry.Map().IsEmpty());
        // With the mapping dropped, COM3 (index 2) resolves to its default.
        QCOMPARE(ResolveComDevice(2).path, QStringLiteral("/dev/ttyS2"));

        // Kept aside with every byte; the message names it.
        const QStringList aside =
            QDir(QFileInfo(file).path())
                .entryList({QStringLiteral("serial-ports.json.unreadable-*")});
        // The broken file was moved to a name that starts with serial-ports.json.unreadable-, and
        // there is exactly one such file.
        QCOMPARE(aside.size(), 1);
        const QString kept = QDir(QFileInfo(file).path()).filePath(aside.first());
        QVERIFY2(message.contains(kept), qPrintable(message));
        QCOMPARE(ReadFile(kept), content);
        // The original name is free afterwards, so the broken content is not read again.
        QVERIFY(!QFile::exists(file));

        // The next choice makes a new file; the kept one stays as it was.
        QVERIFY(registry.Assign(4, QStringLiteral("/dev/ttyUSB4")));
        QCOMPARE(ReadFile(kept), content);
        // A fresh registry loads the new file without complaint and sees the new choice, so that
        // file was written whole.
        CComPortRegistry again(dir.Roots(), file);
        QVERIFY(again.Load().isEmpty());
        QCOMPARE(again.MappedPath(4), QStringLiteral("/dev/ttyUSB4"));
    }

    // ---- Why an open failed ----

    void openFailureTexts_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("detail"); // what / holder program / group
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<bool>("flag"); // heldHere / memberButNotInSession
        QTest::addColumn<QString>("expected");
        using K = OpenFailure::Kind;
        const int def = int(ComSource::Default);
        const int map = int(ComSource::Mapping);
        const int env = int(ComSource::Environment);
        QTest::newRow("missing, no mapping")
            << int(K::Missing) << def << QString() << qint64(0) << false
            << "COM3 (/dev/ttyS2) does not exist. Choose the device for COM3 in Serial ports "
               "(right-click the window, or Ctrl+Shift+P); scripts can set KALVOR_COM3 to its "
               "path instead.";
        QTest::newRow("missing, mapped")
            << int(K::Missing) << map << QString() << qint64(0) << false
            << "COM3 (/dev/ttyS2) does not exist: the device is not plugged in. Plug it in; the "
               "port opens with the next frame.";
        QTest::newRow("missing, from the environment")
            << int(K::Missing) << env << QString() << qint64(0) << false
            << "COM3 (/dev/ttyS2, from KALVOR_COM3) does not exist: check the path in "
               "KALVOR_COM3.";
        QTest::newRow("not a serial device")
            << int(K::NotSerial) << def << "a regular file" << qint64(0) << false
            << "COM3 (/dev/ttyS2) is not a serial device: it is a regular file.";
        QTest::newRow("busy, holder named")
            << int(K::Busy) << def << "minicom" << qint64(4242) << false
            << "COM3 (/dev/ttyS2) is busy: another program holds it (minicom, process 4242). "
               "Close that program or choose another COM port.";
        QTest::newRow("busy, holder not known")
            << int(K::Busy) << def << QString() << qint64(0) << false
            << "COM3 (/dev/ttyS2) is busy: another program holds it. Close that program or "
               "choose another COM port.";
        // heldHere takes the place of a holder: the text points at this program, not at another
        // one.
        QTest::newRow("busy, held by this Kalvor")
            << int(K::Busy) << def << QString() << qint64(0) << true
            << "COM3 (/dev/ttyS2) is busy: this Kalvor already holds it under another COM "
               "number.";
        QTest::newRow("permission, dialout")
            << int(K::PermissionDenied) << def << "dialout" << qint64(0) << false
            << "Permission denied on COM3 (/dev/ttyS2): the device belongs to the group dialout, "
               "which alice is not in. Run sudo usermod -aG dialout $USER, then log out and in "
               "again.";
        // Here the flag is memberButNotInSession: the user is in the group, but the session is
        // older than that, so only logging out and in is advised.
        QTest::newRow("permission, dialout joined after log-in")
            << int(K::PermissionDenied) << def << "dialout" << qint64(0) << true
            << "Permission denied on COM3 (/dev/ttyS2): the device belongs to the group dialout, "
               "and alice joined it after this session began. Log out and in again.";
        // A group other than dialout gets owner, group and mode spelled out instead of the usermod
        // advice; the mode S_IFCHR | 0600 shows as crw-------.
        QTest::newRow("permission, another group")
            << int(K::PermissionDenied) << def << "root" << qint64(0) << false
            << "Permission denied on COM3 (/dev/ttyS2): the device belongs to root:root with "
               "mode crw-------, which does not let alice read and write it. Ask the "
               "administrator of this computer for access to it.";
    }
    void openFailureTexts() {
        QFETCH(int, kind);
        QFETCH(int, source);
        QFETCH(QString, detail);
        QFETCH(qint64, pid);
        QFETCH(bool, flag);
        QFETCH(QString, expected);
        // Only comNumber, path, source and user are set for every row; the rest depends on the
        // kind.
        OpenFailure f;
        f.kind = OpenFailure::Kind(kind);
        f.comNumber = 3;
        f.path = QStringLiteral("/dev/ttyS2");
        f.source = ComSource(source);
        f.user = QStringLiteral("alice");
        switch (f.kind) {
        // LockInTheWay has no row here but uses the same what field as NotSerial.
        case OpenFailure::Kind::NotSerial:
        case OpenFailure::Kind::LockInTheWay:
            f.what = detail;
            break;
        case OpenFailure::Kind::Busy:
            f.heldHere = flag;
            if (!detail.isEmpty())
                f.holder = PortHolder{pid, detail, QStringLiteral("flock")};
            break;
        case OpenFailure::Kind::PermissionDenied:
            f.owner = QStringLiteral("root");
            f.group = detail;
            f.mode = S_IFCHR | 0600;
            f.memberButNotInSession = flag;
            break;
        case OpenFailure::Kind::Missing:
            break;
        }
        const QString text = DescribeOpenFailure(f);
        QCOMPARE(text, expected);
        // No system error text may appear in the message.
        QVERIFY(!text.contains(QStringLiteral("Invalid argument")));
        // A path with % signs in it comes out as it is.
        f.path = QStringLiteral("/tmp/%1%2%3 odd");
        // If the path were put through QString::arg after it was inserted, %1 to %3 would be
        // replaced.
        QVERIFY2(DescribeOpenFailure(f).contains(QStringLiteral("(/tmp/%1%2%3 odd")),
                 qPrintable(DescribeOpenFailure(f)));
    }

    // Shown in a tooltip or a box: lines of at most 72 characters, every word kept.
    void wrappedToAReadableWidth() {
        OpenFailure f;
        f.kind = OpenFailure::Kind::Missing;
        f.comNumber = 12;
        f.path = QStringLiteral("/dev/ttyS11");
        const QString text = DescribeOpenFailure(f);
        // The Missing text for COM12 is over 150 characters, so wrapping must give at least three
        // lines.
        QVERIFY(text.size() > 150);
        const QString wrapped = WrapText(text);
        const QStringList lines = wrapped.split(u'\n');
        QVERIFY(lines.size() >= 3);
        for (const QString& line : lines)
            QVERIFY2(line.size() <= 72, qPrintable(line));
        // Splitting both on whitespace and comparing shows that wrapping only turns spaces into
        // line breaks and neither drops nor adds a word.
        QCOMPARE(wrapped.split(QRegularExpression(QStringLiteral("\\s+"))),
                 text.split(QRegularExpression(QStringLiteral("\\s+"))));
        // A word longer than a line (a by-id path) gets a line of its own.
        const QString path = QStringLiteral("/dev/serial/by-id/") + kById + QStringLiteral("-x") +
                             QStringLiteral("-with-a-long-name");
        // The path alone exceeds 72 characters, so it cannot share a line with anything.
        QVERIFY(path.size() > 72);
        // The words around the long path keep lines of their own: COM3 before it, and "is busy."
        // after it.
        QCOMPARE(WrapText(QStringLiteral("COM3 (%1) is busy.").arg(path)),
                 QStringLiteral("COM3\n(%1)\nis busy.").arg(path));
    }

    void lockFileNames_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("name");
        // As the two rows show, the name is LCK.. followed by the part after /dev/, with / turned
        // into _; /dev/pts/3 gives LCK..pts_3.
        QTest::newRow("ttyUSB0") << "/dev/ttyUSB0"
                                 << "LCK..ttyUSB0";
        QTest::newRow("pts") << "/dev/pts/3"
                             << "LCK..pts_3";
    }
    void lockFileNames() {
        QFETCH(QString, device);
        QFETCH(QString, name);
        QCOMPARE(LockFileName(device), name);
    }

    // Another program holds the device with flock() (as picocom and pyserial do): the open is
    // refused and the text names that program and its process.
    void flockOfAnotherProgramIsNamed() {
        CPtyPair pty;
        QVERIFY(pty.Create());
        QProcess holder;
        // flock takes the lock, prints held once it has it, then stays alive in cat, which reads
        // its stdin; closing the write channel later ends cat and releases the lock.
        holder.start(QStringLiteral("flock"),
                     {"--exclusive", "--nonblock", pty.SlavePath(), "-c", "echo held; exec cat"});
        // Skipped only when flock cannot start at all, so a missing utility is not counted as a
        // failure.
        if (!holder.waitForStarted(3000))
            QSKIP("flock(1) is not available");
        // Waiting for held makes sure the lock is taken before Open runs.
        QVERIFY(holder.waitForReadyRead(3000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
        qputenv("KALVOR_COM5", QFile::encodeName(pty.SlavePath()));
        CPortCom port;
        // Open returns 0 when refused and 1 on success; index 4 is COM5.
        QCOMPARE(port.Open(4, 9600, 8, 0), 0);
        // The holder named in the text is the flock process itself, whose pid QProcess reports.
        QCOMPARE(port.LastOpenError(),
                 QStringLiteral("COM5 (%1, from KALVOR_COM5) is busy: another program holds it "
                                "(flock, process %2). Close that program or choose another COM "
                                "port.")
                     .arg(pty.SlavePath())
                     .arg(holder.processId()));
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(3000));
        // Once the holder is gone, the same port opens, so the refusal came from the lock alone.
        QCOMPARE(port.Open(4, 9600, 8, 0), 1);
    }

    // A lock file LCK..<device> of a live process (minicom's way, and QSerialPort's) keeps the
    // device for it, in either format; one of a process that is gone holds nothing and is
    // cleared away.
    void lockFiles_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("alive");
        QTest::newRow("uucp, live process") << "uucp" << true;
        QTest::newRow("QLockFile, live process") << "qlockfile" << true;
        QTest::newRow("uucp, stale") << "uucp" << false;
        QTest::newRow("QLockFile, stale") << "qlockfile" << false;
    }
    void lockFiles() {
        QFETCH(QString, format);
        QFETCH(bool, alive);
        QTemporaryDir lockDir;
        QVERIFY(lockDir.isValid());
        // Lock files are looked for only in this temporary folder; init resets the list
        // afterwards.
        SetLockDirs({lockDir.path()});
        CPtyPair pty;
        QVERIFY(pty.Create());
        qputenv("KALVOR_COM6", QFile::encodeName(pty.SlavePath()));

        QProcess other;
        // sleep gives a real pid: it is kept running for the live rows and killed and waited for
        // in the stale ones.
        other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(other.waitForStarted(3000));
        const qint64 pid = other.processId();
        if (!alive) {
            other.kill();
            QVERIFY(other.waitForFinished(3000));
        }
        // The uucp form is the pid right-aligned in ten characters plus a newline, so 4242 becomes
        // six spaces then 4242. The QLockFile form is pid, program and host, one per line.
        const QByteArray content = format == "uucp"
                                       ? QByteArray::number(pid).rightJustified(10, ' ') + '\n'
                                       : QByteArray::number(pid) + "\nminicom\nhost\n";
        const QString lockFile = lockDir.filePath(LockFileName(pty.SlavePath()));
        QVERIFY(!WriteFile(lockFile, content).isEmpty());

        CPortCom port;
        if (alive) {
            QCOMPARE(port.Open(5, 9600, 8, 0), 0);
            // The text says sleep, not the program name written in the file, so the name is taken
            // from the live process.
            QCOMPARE(port.LastOpenError(),
                     QStringLiteral("COM6 (%1, from KALVOR_COM6) is busy: another program holds "
                                    "it (sleep, process %2). Close that program or choose another "
                                    "COM port.")
                         .arg(pty.SlavePath())
                         .arg(pid));
            QVERIFY(QFile::exists(lockFile)); // not ours to remove
            other.kill();
            QVERIFY(other.waitForFinished(3000));
        }
        // The same port object opens after a refusal, so a failed Open leaves it reusable.
        QCOMPARE(port.Open(5, 9600, 8, 0), 1);
        QVERIFY(port.LastOpenError().isEmpty());
        // After a successful open, no lock file of that name remains, whether it was stale from
        // the start or went stale when sleep was killed.
        QVERIFY(!QFile::exists(lockFile));
        QCOMPARE(port.WriteFrame(Frame(kDefaultsFrame), true), 1);
        QCOMPARE(pty.ReadUntilQuiet(50), kDefaultsFrame);
    }

    // The terminal's exclusive mode of another process refuses the open: the text says busy,
    // never "Invalid argument".
    void exclusiveModeSaysBusy() {
        // Exclusive mode does not stop root, so a root run must drop to another user through
        // setpriv, or skip.
        if (!CanRunChildren())
            QSKIP("running as root without setpriv: the exclusive mode does not stop root");
        CPtyPair pty;
        QVERIFY(pty.Create());
        // Mode 0600 for the child's user, so only exclusive mode, not permissions, can refuse the
        // open.
        QVERIFY(GiveToChildUser(pty));
        // Set on this process's own open of the pty; while it is set, other processes' opens fail.
        QCOMPARE(::ioctl(pty.Slave(), TIOCEXCL), 0);
        const ChildResult r = OpenInChild(7, pty.SlavePath());
        QVERIFY(r.ran);
        QCOMPARE(r.opened, 0);
        QVERIFY2(r.reason.startsWith(QStringLiteral("COM7 (%1, from KALVOR_COM7) is busy: "
                                                    "another program holds it")
                                         .arg(pty.SlavePath())),
                 qPrintable(r.reason));
        // Clearing it with TIOCNXCL lets the next child open, so the first refusal came from
        // exclusive mode.
        QCOMPARE(::ioctl(pty.Slave(), TIOCNXCL), 0);
        QCOMPARE(OpenInChild(7, pty.SlavePath()).opened, 1);
    }

    // Joining dialout helps only with a device of the group dialout; for any other the text
    // gives owner, group and mode.
    void permissionTextFollowsTheGroup_data() {
        QTest::addColumn<QString>("groupName");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("notWords");
        // words must appear and notWords must not: dialout gets the usermod advice and no mode,
        // while root gets the mode and no usermod.
        QTest::newRow("dialout") << "dialout" << 0660 << "sudo usermod -aG dialout $USER"
                                 << "mode";
        QTest::newRow("root only") << "root" << 0600 << "belongs to root:root with mode crw-------"
                                   << "usermod";
    }
    void permissionTextFollowsTheGroup() {
        QFETCH(QString, groupName);
        QFETCH(int, mode);
        QFETCH(QString, words);
        QFETCH(QString, notWords);
        // Root is needed to give the device to root or dialout, and the child must run as another
        // user to be refused.
        if (!AsOtherUser() || !CanRunChildren())
            QSKIP("needs root (to give the device away) and setpriv");
        const struct group* gr = ::getgrnam(groupName.toLocal8Bit().constData());
        if (!gr)
            QSKIP("no such group here");
        CPtyPair pty;
        QVERIFY(pty.Create());
        const QByteArray path = QFile::encodeName(pty.SlavePath());
        // Owner root and the row's group, while setpriv clears the child's groups, so neither
        // owner nor group lets the child in.
        QCOMPARE(::chown(path.constData(), 0, gr->gr_gid), 0);
        QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
        // More than two seconds old, so the retry for just-plugged devices does not apply, and the
        // denial must come within one second.
        QTest::qWait(2100); // older than a device just plugged in: no second try
        const ChildResult r = OpenInChild(8, pty.SlavePath());
        QVERIFY(r.ran);
        QCOMPARE(r.opened, 0);
        QVERIFY2(r.reason.startsWith(QStringLiteral("Permission denied on COM8")) &&
                     r.reason.contains(words) && !r.reason.contains(notWords),
                 qPrintable(r.reason));
        QVERIFY2(r.ms < 1000, qPrintable(QString::number(r.ms)));
    }

    // A device just plugged in is root's alone until the device manager gives it its group:
    // the open is tried again for up to two seconds of its life before it is refused.
    void newDeviceIsTriedAgain_data() {
        QTest::addColumn<bool>("granted");
        QTest::newRow("group given a moment later") << true;
        QTest::newRow("never given") << false;
    }
    void newDeviceIsTriedAgain() {
        QFETCH(bool, granted);
        if (!AsOtherUser() || !CanRunChildren())
            QSKIP("needs root (to give the device away) and setpriv");
        CPtyPair pty;
        QVERIFY(pty.Create());
        const QByteArray path = QFile::encodeName(pty.SlavePath());
        // Owned by root:root with 0600, the device refuses the child's first tries.
        QCOMPARE(::chown(path.constData(), 0, 0), 0);
        QCOMPARE(::chmod(path.constData(), 0600), 0); // "just plugged in": changed now
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KALVOR_COM9"), pty.SlavePath());
        // Not waited on here, so the chown below happens while the child is still retrying.
        auto child = StartChild({QStringLiteral("open"), QStringLiteral("9")}, env);
        if (granted) {
            QTest::qWait(600);
            // 600 ms in, the device goes to the child's user; with mode 0600 that user can then
            // read and write it, so a retry succeeds.
            QCOMPARE(::chown(path.constData(), kNobody, kNobody), 0);
        }
        const ChildResult r = FinishChild(*child);
        QVERIFY(r.ran);
        QCOMPARE(r.opened, granted ? 1 : 0);
        if (!granted) {
            QVERIFY2(r.reason.startsWith(QStringLiteral("Permission denied on COM9")),
                     qPrintable(r.reason));
            // The denial comes only after retrying, so at least a second passes before the text
            // comes back.
            QVERIFY2(r.ms >= 1000, qPrintable(QString::number(r.ms)));
        }
    }
};

// --child as the first argument marks a process started by StartChild; anything else runs the
// tests.
int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argc, argv);
    QCoreApplication app(argc, argv);
    TstSerialPorts test;
    // Needed because main is written by hand rather than made by QTEST_MAIN.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_serialports.moc"
