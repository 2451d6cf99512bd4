// SPDX-License-Identifier: GPL-3.0-or-later

// Kalvor on a machine shared with other users: what another user can put in the lock folder
// or in place of the COM mapping never makes Kalvor delete, follow or wait; two windows saving
// the mapping keep each other's numbers; another version's mapping and the command line leave
// the file alone; the configuration folder and files are the user's alone.

#include "ComPortRegistry.h"
#include "PortCom.h"
#include "PtyPair.h"
#include "SerialLocks.h"
#include "SerialSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace kalvor;

namespace {

// The user and group id the child is switched to through setpriv and the owner that chown gives
// the home or shared folder, so that the child can write there when the test runs as root.
constexpr uid_t kNobody = 65534;

// Collects every text the message handler sees while KeepMessage is installed; init clears it
// before each test function, so one test's warnings never satisfy another test's check.
QStringList g_messages;
// Drops the type and context and keeps only the text, so the checks find a message by filtering on
// substrings such as the lock file's path.
void KeepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    g_messages << text;
}

// Makes any missing parent folders first; returns true only when the file opened and every byte
// was written, replacing whatever content it had.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Gives an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Uses lstat, so a symbolic link reports its own type (S_IFLNK) and not its target's; a path that
// is gone gives 0.
unsigned int ModeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// The child as another user when the test runs as root (setpriv), else as this one.
bool AsOtherUser() {
    // True only for effective uid 0; RunChild then starts the child under setpriv instead of
    // directly.
    return ::geteuid() == 0;
}

// --child mapping <file>: with umask 000, loads the mapping, gives COM3 a device and saves;
// prints what Load said and "saved".
int ChildMain(int argc, char** argv) {
    // Runs in the process RunChild starts, where argv is program, --child, mapping, file; alarm
    // ends the child after 20 s even if the parent never kills it.
    QCoreApplication app(argc, argv);
    ::alarm(20);
    // A wrong call returns 2 before any file is touched, and the callers' check for "assign=1"
    // then fails.
    if (argc < 4 || std::strcmp(argv[2], "mapping") != 0)
        return 2;
    ::umask(0);
    // With umask 0 nothing narrows what the registry creates, so any 0700 or 0600 mode found
    // afterwards was chosen by the registry itself.
    CComPortRegistry registry(DefaultSerialRoots(), QString::fromLocal8Bit(argv[3]));
    // An empty Load message means the file loaded without trouble;
    // sharedConfigFolderWarnedAndNotFollowed looks in this line for the reason the link was
    // refused.
    std::printf("load=%s\n", qPrintable(registry.Load()));
    // Prints 1 when COM3 was assigned; both callers require it.
    std::printf("assign=%d\n", registry.Assign(3, QStringLiteral("/dev/ttyUSB3")) ? 1 : 0);
    return 0;
}

// What RunChild saw: finished stays false when the child had to be killed, and out and err hold
// its two output streams.
struct Child {
    bool finished = false;
    QString out;
    QString err;
};

// Starts this same test binary with the child arguments, wrapped in setpriv with the other uid,
// gid and no groups when running as root.
Child RunChild(const QString& file, const QProcessEnvironment& env) {
    QProcess child;
    child.setProcessEnvironment(env);
    const QStringList own{QStringLiteral("--child"), QStringLiteral("mapping"), file};
    if (AsOtherUser())
        child.start(QStringLiteral("setpriv"),
                    QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                QCoreApplication::applicationFilePath()} +
                        own);
    else
        child.start(QCoreApplication::applicationFilePath(), own);
    Child r;
    // Waits up to 15 s; a child still running is killed and given 3 s to end, so the test never
    // hangs on it.
    r.finished = child.waitForFinished(15000);
    if (!r.finished) {
        child.kill();
        child.waitForFinished(3000);
    }
    // The output is read only after the child has ended, so all of it is there.
    r.out = QString::fromLocal8Bit(child.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(child.readAllStandardError());
    return r;
}

} // namespace

class TstFileSafety : public QObject {
    Q_OBJECT

private slots:
    // Unsets KALVOR_COM1 up to KALVOR_COMn, so that a mapping set by one test, such as
    // KALVOR_COM6, never reaches the next one; it also undoes the scratch lock folder a test set.
    void init() {
        for (int n = 1; n <= kComPortCount; ++n)
            qunsetenv(("KALVOR_COM" + QByteArray::number(n)).constData());
        SetLockDirs({});
        g_messages.clear();
    }
    // Repeating init after each test function leaves the environment and the lock folders as they
    // were before the next test or the end of the run.
    void cleanup() { init(); }

    // Pins the default lock folders to the two system paths, in this order.
    void lockFoldersAreTheSystemOnes() {
        QCOMPARE(DefaultLockDirs(), (QStringList{"/run/lock", "/var/lock"}));
    }

    // A link, FIFO, folder or device named LCK..<device> in the lock folder is no lock: it is
    // neither followed, opened, waited on nor removed, the open is refused at once with a
    // clear text, and kalvor.serial says why.
    void plantedLockFiles_data();
    void plantedLockFiles();
    // A regular lock file is removed only for a well-formed process id of a process that is
    // gone; anything else in it is left where it is.
    void lockFileContents_data();
    void lockFileContents();

    // The mapping planted as a FIFO or a link to a device gives the defaults at once.
    void plantedMapping_data();
    void plantedMapping();
    void twoRegistriesKeepBothAssignments();
    void linkedMappingWrittenWhereItIs();
    void otherFormatLeftInPlace();
    void otherFormatWrittenMeanwhileNotSavedOver();
    void readOnlyNeverTouchesTheFile();
    void commandLineNeverMakesAMapping();
    void configFolderAndFilesArePrivate();
    void sharedConfigFolderWarnedAndNotFollowed();
};

// kind picks what is planted under the lock file's name; what is the wording the refusal must use
// for it.
void TstFileSafety::plantedLockFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("what");
    QTest::newRow("link to a file") << "link"
                                    << "a symbolic link";
    QTest::newRow("dangling link") << "dangling"
                                   << "a symbolic link";
    QTest::newRow("fifo") << "fifo"
                          << "a FIFO";
    QTest::newRow("folder") << "folder"
                            << "a folder";
    QTest::newRow("device") << "device"
                            << "a character device";
}

// Each kind planted at LCK..<device> must be refused at once, logged, left in place and never
// followed; once it is removed, the same open succeeds.
void TstFileSafety::plantedLockFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, what);
    QTemporaryDir lockDir;
    QTemporaryDir elsewhere;
    QVERIFY(lockDir.isValid() && elsewhere.isValid());
    SetLockDirs({lockDir.path()});
    CPtyPair pty;
    QVERIFY(pty.Create());
    // Maps COM6 to the pty's slave, so Open with index 5 (zero-based, COM6) reaches the planted
    // lock file.
    qputenv("KALVOR_COM6", QFile::encodeName(pty.SlavePath()));
    const QString lockFile = lockDir.filePath(LockFileName(pty.SlavePath()));
    const QByteArray lockName = QFile::encodeName(lockFile);
    // The link's target holds text that is not a process id, so reading it as a lock, or removing
    // or rewriting it, would show in the final comparison.
    const QString victim = elsewhere.filePath(QStringLiteral("thesis.txt"));
    QVERIFY(WriteFile(victim, "not a process id\n"));
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(victim, lockFile));
    else if (kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("nothing")), lockFile));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(lockName.constData(), 0666), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir(lockDir.path()).mkdir(LockFileName(pty.SlavePath())));
    else if (kind == QLatin1String("device")) {
        // A device node can be made only by root; the other kinds run for any user.
        if (::geteuid() != 0)
            QSKIP("making a device node needs root");
        // /dev/null's numbers, in the scratch folder; never written to.
        QCOMPARE(::mknod(lockName.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    }
    // Only the file type is compared afterwards, so a planted entry replaced by a regular file
    // would fail the check.
    const unsigned int typeBefore = ModeOf(lockFile) & S_IFMT;

    // Turns on kalvor.serial warnings and catches them; the previous handler and filter rules are
    // put back before any check, so a failing check never leaves KeepMessage installed.
    QLoggingCategory::setFilterRules(QStringLiteral("kalvor.serial.warning=true"));
    const QtMessageHandler previous = qInstallMessageHandler(KeepMessage);
    // The clock covers both the lock lookup and the open: a FIFO opened for reading blocks until a
    // writer appears, so a return within 1 s shows that neither opened it.
    QElapsedTimer t;
    t.start();
    const std::optional<PortHolder> holder = LiveLockFileHolder(pty.SlavePath());
    CPortCom port;
    // Open returns 0 when it refuses and 1 when it succeeds, as the check after removal shows.
    const int opened = port.Open(5, 9600, 8, 0);
    const qint64 ms = t.elapsed();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    QVERIFY2(ms < 1000, "came back at once");
    QVERIFY(!holder);
    QCOMPARE(opened, 0);
    // The text names the COM number, the device, where the mapping came from, the planted path and
    // what it is.
    QCOMPARE(port.LastOpenError(),
             QStringLiteral("COM6 (%1, from KALVOR_COM6) cannot be opened safely: %2 is %3, not "
                            "a lock file. Kalvor neither follows nor removes it; whoever put it "
                            "there, or the administrator of this computer, can remove it.")
                 .arg(pty.SlavePath(), lockFile, what));
    // A log line has to name both this lock file and the reason.
    QVERIFY2(!g_messages.filter(lockFile).filter(QStringLiteral("not a lock file")).isEmpty(),
             qPrintable(g_messages.join(u'\n')));
    // Left as it was; what a link pointed to is untouched.
    QCOMPARE(ModeOf(lockFile) & S_IFMT, typeBefore);
    QCOMPARE(ReadFile(victim), QByteArray("not a process id\n"));

    // Taken away by whoever may: the port opens.
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir(lockFile).removeRecursively());
    else
        QCOMPARE(::unlink(lockName.constData()), 0);
    // With the planted entry gone the same call opens the port, so the refusal came from that
    // entry alone.
    QCOMPARE(port.Open(5, 9600, 8, 0), 1);
}

// The PID placeholder is replaced with the id of a process that has ended; removed says whether
// the lock lookup may delete the file.
void TstFileSafety::lockFileContents_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("removed");
    // With no newline: the id is right-justified to 10 characters, so 4321 becomes six spaces then
    // 4321.
    QTest::newRow("process gone, uucp") << QByteArray("PID") << true;
    // An id line followed by a program line and a host line.
    QTest::newRow("process gone, QLockFile") << QByteArray("PID\nminicom\nhost\n") << true;
    QTest::newRow("words") << QByteArray("hello\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("pid 0") << QByteArray("0\n") << false;
    QTest::newRow("negative") << QByteArray("-42\n") << false;
    // Larger than any process id the system hands out, so it must not count as a dead holder.
    QTest::newRow("beyond pid_max") << QByteArray("99999999\n") << false;
    // Digits followed by other characters are not a well-formed id.
    QTest::newRow("number then words") << QByteArray("12x\n") << false;
    // 5000 digits: more than any lock file holds, so the file is left.
    QTest::newRow("too large") << QByteArray(5000, '1') << false;
}

void TstFileSafety::lockFileContents() {
    QFETCH(QByteArray, content);
    QFETCH(bool, removed);
    QTemporaryDir lockDir;
    QVERIFY(lockDir.isValid());
    SetLockDirs({lockDir.path()});
    CPtyPair pty;
    QVERIFY(pty.Create());
    // A short-lived process is started, its id kept, then killed and reaped, so the id names a
    // process that is gone.
    QProcess gone;
    gone.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(gone.waitForStarted(3000));
    const qint64 pid = gone.processId();
    gone.kill();
    QVERIFY(gone.waitForFinished(3000));
    content.replace("PID", QByteArray::number(pid).rightJustified(10, ' '));
    const QString lockFile = lockDir.filePath(LockFileName(pty.SlavePath()));
    QVERIFY(WriteFile(lockFile, content));

    // No row reports a live holder; the rows differ only in whether the file was deleted.
    QVERIFY(!LiveLockFileHolder(pty.SlavePath()));
    QCOMPARE(QFile::exists(lockFile), !removed);
    // A file left in place must keep its exact bytes, so the lookup never rewrites it either.
    if (!removed)
        QCOMPARE(ReadFile(lockFile), content);
}

// kind picks what is planted in place of the mapping; why is the reason text every reader must
// give.
void TstFileSafety::plantedMapping_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("fifo") << "fifo"
                          << "it is a FIFO, not a regular file";
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "it is a character device, not a regular file";
    QTest::newRow("link to a fifo") << "link-fifo"
                                    << "it is a FIFO, not a regular file";
}

void TstFileSafety::plantedMapping() {
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The mapping sits at config/kalvor/serial-ports.json, so the command-line tool started with
    // XDG_CONFIG_HOME set to config reads the same path.
    const QString config = dir.filePath(QStringLiteral("config"));
    const QString file = config + QStringLiteral("/kalvor/serial-ports.json");
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    const QByteArray name = QFile::encodeName(file);
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), file));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QFile::link(fifo, file));
    }
    const unsigned int typeBefore = ModeOf(file) & S_IFMT;

    // The command line: the defaults and the reason, the file left as it is.
    {
        QElapsedTimer t;
        t.start();
        CComPortRegistry registry(DefaultSerialRoots(), file);
        // ReadOnly access gives the full message and the defaults, and must neither open the FIFO
        // nor replace the entry.
        const QString message = registry.Load(MapAccess::ReadOnly);
        QVERIFY2(t.elapsed() < 1000, "came back at once");
        QCOMPARE(message, QStringLiteral("The COM mapping in %1 could not be read (%2): COM1 to "
                                         "COM20 start from their defaults, and the file is left "
                                         "as it is (changes are not saved over it).")
                              .arg(file, why));
        QVERIFY(registry.Map().IsEmpty());
        QCOMPARE(ModeOf(file) & S_IFMT, typeBefore);
    }
    // kalvor-cli itself, sending over UDP to a loopback port.
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        QProcess cli;
        cli.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        // Sends over UDP to port 9 on loopback without waiting for an answer, so the only slow
        // step possible is reading the mapping.
        cli.start(QStringLiteral(KALVOR_CLI),
                  {QStringLiteral("send"), QStringLiteral("--no-wait"), QStringLiteral("--udp"),
                   QStringLiteral("127.0.0.1:9")});
        // A child blocked on the FIFO would not finish; the bound of 5 s shows it read past it at
        // once.
        QVERIFY(cli.waitForFinished(15000));
        QVERIFY2(t.elapsed() < 5000, "never waited on the file");
        const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
        QVERIFY2(err.contains(why), qPrintable(err));
        QCOMPARE(ModeOf(file) & S_IFMT, typeBefore);
    }
    // The window: the defaults at once; a FIFO or link in place of the file is put aside
    // (renamed, never opened) and the next save makes a file.
    {
        QElapsedTimer t;
        t.start();
        CComPortRegistry registry(DefaultSerialRoots(), file);
        // Load without ReadOnly gives the same reason but may move the planted entry aside, which
        // lets Assign write a regular file in its place.
        const QString message = registry.Load();
        QVERIFY2(t.elapsed() < 1000, "came back at once");
        QVERIFY2(message.contains(why), qPrintable(message));
        QVERIFY(registry.Map().IsEmpty());
        QVERIFY(registry.Assign(4, QStringLiteral("/dev/ttyUSB4")));
        // Reading a FIFO here would block, so this line also depends on the planted entry having
        // been moved aside.
        QVERIFY(ReadFile(file).contains("/dev/ttyUSB4"));
    }
}

// Two registries on one file, both saving: each save must merge what the other wrote since, for
// assignments, removals and line settings alike.
void TstFileSafety::twoRegistriesKeepBothAssignments() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("kalvor/serial-ports.json"));
    CComPortRegistry first(DefaultSerialRoots(), file);
    CComPortRegistry second(DefaultSerialRoots(), file);
    QVERIFY(first.Load().isEmpty());
    QVERIFY(second.Load().isEmpty());

    QVERIFY(first.Assign(3, QStringLiteral("/dev/ttyUSB3")));
    QVERIFY(second.Assign(4, QStringLiteral("/dev/ttyUSB4")));
    QSignalSpy changed(&first, &CComPortRegistry::mappingChanged);
    QVERIFY(first.Assign(5, QStringLiteral("/dev/ttyUSB5")));
    // The first window now knows the second one's number too.
    QCOMPARE(first.MappedPath(4), QStringLiteral("/dev/ttyUSB4"));
    // mappingChanged fires for COM4, the number first learned from the file, as well as for its
    // own.
    QVERIFY(changed.contains(QVariantList{4}));
    // second removes COM3, which first assigned, so its save also reads first's changes before
    // writing.
    QVERIFY(second.Unassign(3));
    // A line's settings made in one window survive the other's next save.
    ComLine echoing;
    echoing.echo = true;
    first.SetLine(6, echoing);
    QVERIFY(second.Assign(7, QStringLiteral("/dev/ttyUSB7")));

    // A third registry loading from scratch sees the merged result of every save above.
    CComPortRegistry third(DefaultSerialRoots(), file);
    QVERIFY(third.Load().isEmpty());
    QCOMPARE(third.MappedPath(3), QString());
    QCOMPARE(third.MappedPath(4), QStringLiteral("/dev/ttyUSB4"));
    QCOMPARE(third.MappedPath(5), QStringLiteral("/dev/ttyUSB5"));
    QCOMPARE(third.MappedPath(7), QStringLiteral("/dev/ttyUSB7"));
    QVERIFY(third.Map().Line(6).echo);
}

// In the user's own folder, a mapping kept elsewhere and linked in stays linked.
void TstFileSafety::linkedMappingWrittenWhereItIs() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // With the folder only its owner's (0700), the link is taken as the user's own choice and is
    // written through, not replaced.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);
    const QString kept = dir.filePath(QStringLiteral("dotfiles/serial-ports.json"));
    QVERIFY(WriteFile(kept, R"({"format": 1, "ports": [{"com": 3, "path": "/dev/ttyUSB3"}]})"));
    const QString file = dir.filePath(QStringLiteral("kalvor/serial-ports.json"));
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QVERIFY(::chmod(QFile::encodeName(QFileInfo(file).path()).constData(), 0700) == 0);
    QVERIFY(QFile::link(kept, file));
    CComPortRegistry registry(DefaultSerialRoots(), file);
    QVERIFY(registry.Load().isEmpty());
    QVERIFY(registry.Assign(4, QStringLiteral("/dev/ttyUSB4")));
    // After the save the mapping is still a link, and the kept file holds both the old COM3 and
    // the new COM4.
    QCOMPARE(ModeOf(file) & S_IFMT, unsigned(S_IFLNK));
    const QByteArray now = ReadFile(kept);
    QVERIFY2(now.contains("/dev/ttyUSB3") && now.contains("/dev/ttyUSB4"), now.constData());
}

void TstFileSafety::otherFormatLeftInPlace() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("kalvor/serial-ports.json"));
    // Format 2 is not read; the file must come out byte for byte as it went in.
    const QByteArray newer = R"({"format": 2, "ports": [{"com": 3, "serial": "A50285BI"}]})";
    QVERIFY(WriteFile(file, newer));
    CComPortRegistry registry(DefaultSerialRoots(), file);
    const QString message = registry.Load();
    QCOMPARE(message, QStringLiteral("The COM mapping in %1 could not be read (format 2 is not "
                                     "one this version reads): COM1 to COM20 start from their "
                                     "defaults, and the file is left as it is (changes are not "
                                     "saved over it).")
                          .arg(file));
    QVERIFY(registry.Assign(4, QStringLiteral("/dev/ttyUSB4")));
    // The assignment holds in memory even though nothing is saved to the file.
    QCOMPARE(registry.MappedPath(4), QStringLiteral("/dev/ttyUSB4")); // holds until the end
    QCOMPARE(ReadFile(file), newer);
    // No copy is moved aside under an "unreadable" name for a file in another format.
    QCOMPARE(QDir(QFileInfo(file).path()).entryList({QStringLiteral("*unreadable*")}).size(), 0);
}

// A file in another format written by someone else after Load must not be saved over, and the
// registry warns once, not on every save.
void TstFileSafety::otherFormatWrittenMeanwhileNotSavedOver() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("kalvor/serial-ports.json"));
    CComPortRegistry registry(DefaultSerialRoots(), file);
    QVERIFY(registry.Load().isEmpty());
    QVERIFY(registry.Assign(3, QStringLiteral("/dev/ttyUSB3")));
    const QByteArray newer = R"({"format": 2, "ports": []})";
    QVERIFY(WriteFile(file, newer));
    QSignalSpy lines(&registry, &CComPortRegistry::logLine);
    QVERIFY(registry.Assign(4, QStringLiteral("/dev/ttyUSB4")));
    QVERIFY(registry.Assign(5, QStringLiteral("/dev/ttyUSB5")));
    QCOMPARE(ReadFile(file), newer);
    // Two saves were tried while the file was in format 2, yet only one log line was sent.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().first().toString().contains(QStringLiteral("format 2")),
             qPrintable(lines.first().first().toString()));
}

void TstFileSafety::readOnlyNeverTouchesTheFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("kalvor/serial-ports.json"));
    // JSON cut off in the middle, which no loader can read.
    const QByteArray broken = "{\"format\": 1, \"ports\": [";
    QVERIFY(WriteFile(file, broken));
    CComPortRegistry registry(DefaultSerialRoots(), file);
    // ReadOnly keeps the file as it is even though it cannot be read.
    QVERIFY(registry.Load(MapAccess::ReadOnly).contains(QStringLiteral("left as it is")));
    QVERIFY(registry.Assign(4, QStringLiteral("/dev/ttyUSB4")));
    QCOMPARE(ReadFile(file), broken);
    // The folder still holds only the mapping: no lock file, temporary file or set-aside copy was
    // made.
    QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("serial-ports.json")});

    // kalvor-cli with a plain UDP send: the broken file stays where and as it is.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With XDG_CONFIG_HOME pointing here, the command-line tool finds this same broken file.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(KALVOR_CLI), {QStringLiteral("send"), QStringLiteral("--no-wait"),
                                           QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9")});
    QVERIFY(cli.waitForFinished(15000));
    QCOMPARE(ReadFile(file), broken);
    QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("serial-ports.json")});
}

// An adapter plugged in while kalvor-cli runs (a registry that is read and never started) is
// not numbered and no mapping file is made.
void TstFileSafety::commandLineNeverMakesAMapping() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // All device roots point into the scratch folder, so only the pty linked in below is seen;
    // systemPorts is left null.
    SerialRoots roots;
    roots.dev = dir.path();
    roots.byId = dir.filePath(QStringLiteral("serial/by-id"));
    roots.byPath = dir.filePath(QStringLiteral("serial/by-path"));
    roots.systemPorts = nullptr;
    QVERIFY(QDir().mkpath(roots.byId) && QDir().mkpath(roots.byPath));
    const QString file = dir.filePath(QStringLiteral("config/kalvor/serial-ports.json"));
    CComPortRegistry registry(roots, file);
    QSignalSpy changed(&registry, &CComPortRegistry::devicesChanged);
    // A command that uses a serial port looks at the devices, which starts watching them.
    QVERIFY(registry.Devices().isEmpty());
    // A new pty linked into by-id under an adapter-like name stands for a device plugged in while
    // the registry watches.
    CPtyPair adapter;
    QVERIFY(adapter.Create());
    QVERIFY(QFile::link(adapter.SlavePath(),
                        QDir(roots.byId).filePath(QStringLiteral("usb-FTDI_FT232R-if00-port0"))));
    // devicesChanged shows the watch saw the new device before the map and the file are checked.
    QVERIFY(changed.wait(5000));
    // The map stays empty and neither the mapping file nor its folder exists.
    QCOMPARE(registry.Map().IsEmpty(), true);
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFileInfo::exists(QFileInfo(file).path()));
}

// Made by another user (through setpriv when the test runs as root) under umask 000: the
// folders Kalvor makes are 0700, its files 0600.
void TstFileSafety::configFolderAndFilesArePrivate() {
    // Running as root without setpriv would leave the child as root, which is not the case this
    // test is about.
    if (AsOtherUser() && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("running as root without setpriv");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 0755 on the scratch folder lets the other user reach the home folder inside it.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // The home folder belongs to the child's user, so the child itself creates .config and the
    // folders below it.
    if (AsOtherUser())
        QCOMPARE(::chown(QFile::encodeName(home).constData(), kNobody, kNobody), 0);
    const QString config = home + QStringLiteral("/.config");
    const QString file = config + QStringLiteral("/kalvor/serial-ports.json");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    // Turns off AddressSanitizer's leak check in the child when the build uses it; only the
    // printed lines and the files are checked.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    const Child child = RunChild(file, env);
    QVERIFY2(child.finished && child.out.contains(QStringLiteral("assign=1")),
             qPrintable(child.out + child.err));
    // Under umask 0, each folder the child made is 0700 and each file 0600, the lock file next to
    // the mapping included.
    QCOMPARE(ModeOf(config) & 07777, 0700u);
    QCOMPARE(ModeOf(QFileInfo(file).path()) & 07777, 0700u);
    QCOMPARE(ModeOf(file) & 07777, 0600u);
    QCOMPARE(ModeOf(file + QStringLiteral(".lock")) & 07777, 0600u);
    QVERIFY(ReadFile(file).contains("/dev/ttyUSB3"));
    // A private folder gives no warning about other users.
    QVERIFY2(!child.err.contains(QStringLiteral("other users")), qPrintable(child.err));
}

// A configuration folder others may write to: one warning line, and a link planted there in
// place of the mapping is neither read through nor written through.
void TstFileSafety::sharedConfigFolderWarnedAndNotFollowed() {
    if (AsOtherUser() && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("running as root without setpriv");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    // config/kalvor is writable by anyone (0777), and owned by the child's user when running as
    // root.
    const QString folder = dir.filePath(QStringLiteral("config/kalvor"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    if (AsOtherUser())
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
    const QString file = folder + QStringLiteral("/serial-ports.json");
    // Another user's mapping, linked in: a valid one, so that following it would show.
    const QString theirs = dir.filePath(QStringLiteral("theirs.json"));
    const QByteArray theirContent =
        R"({"format": 1, "ports": [{"com": 7, "path": "/dev/ttyUSB7"}]})";
    QVERIFY(WriteFile(theirs, theirContent));
    // Their file is writable by anyone and holds a valid COM7 entry, so reading through the link
    // would bring COM7 into the map.
    QVERIFY(::chmod(QFile::encodeName(theirs).constData(), 0666) == 0);
    QVERIFY(QFile::link(theirs, file));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    const Child child = RunChild(file, env);
    QVERIFY2(child.finished && child.out.contains(QStringLiteral("assign=1")),
             qPrintable(child.out + child.err));
    // Exactly one warning about the shared folder, not one for each read or save.
    QCOMPARE(child.err.count(QStringLiteral("can be written by other users")), 1);
    // Load's message, printed on stdout, names the link as the reason the file was not read.
    QVERIFY2(child.out.contains(QStringLiteral("it is a symbolic link")), qPrintable(child.out));
    QCOMPARE(ReadFile(theirs), theirContent);
    // The link was replaced by a regular 0600 file, and their file kept its bytes.
    QCOMPARE(ModeOf(file) & S_IFMT, unsigned(S_IFREG));
    QCOMPARE(ModeOf(file) & 07777, 0600u);
    // COM7 never reached the saved file, so the link was not read through.
    QVERIFY(!ReadFile(file).contains("/dev/ttyUSB7"));
}

int main(int argc, char** argv) {
    // The child branch runs before any test object exists, so a child never runs the tests itself.
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argc, argv);
    QCoreApplication app(argc, argv);
    TstFileSafety test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filesafety.moc"
