// SPDX-License-Identifier: GPL-3.0-or-later

#include "SerialLocks.h"

#include "Logging.h"
#include "SafeRead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kalvor {

namespace {

QStringList g_lockDirs;

// A lock file is a few lines at most; anything larger is not one.
constexpr qint64 kLockFileMaxBytes = 4096;
// /proc/locks of a busy machine; read in full, bounded.
constexpr qint64 kProcLocksMaxBytes = 4 * 1024 * 1024;

bool ProcessAlive(qint64 pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // EPERM: the process exists but belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// The largest process id Linux gives (pid_max may be set up to 2^22).
constexpr qint64 kMaxPid = 4194304;

// The process id of a lock file: the first line, in ASCII digits (uucp pads it with blanks);
// very old programs wrote it as a binary int of four bytes. Nothing when it holds no
// well-formed process id: such a file is never taken for stale.
std::optional<qint64> LockFilePid(const QByteArray& content, QString& program) {
    const QList<QByteArray> lines = content.split('\n');
    const QByteArray first = lines.value(0).trimmed();
    const bool digits =
        !first.isEmpty() && first.size() <= 7 &&
        std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        const qint64 pid = first.toLongLong();
        if (pid < 1 || pid > kMaxPid)
            return std::nullopt;
        // QLockFile writes the application name on the second line.
        program = QString::fromLocal8Bit(lines.value(1).trimmed().left(256));
        return pid;
    }
    if (content.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        if (binary >= 1 && binary <= kMaxPid)
            return binary;
    }
    return std::nullopt;
}

// A name in a lock folder that is not a lock file: a link, FIFO, device or folder someone put
// there, or a file far too large. Never opened, followed or removed.
std::optional<QString> NotALockFile(const QString& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 is %2, not a lock file").arg(path, FileTypeName(st.st_mode));
    if (st.st_size > kLockFileMaxBytes)
        return QStringLiteral("%1 is larger than %2 bytes, not a lock file")
            .arg(path)
            .arg(kLockFileMaxBytes);
    return std::nullopt;
}

struct DeviceId {
    dev_t fsDevice = 0; // the file system the device node lives on
    ino_t inode = 0;
    dev_t rdev = 0; // the device itself
};

std::optional<DeviceId> IdOf(const QString& device) {
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return std::nullopt;
    return DeviceId{st.st_dev, st.st_ino, st.st_rdev};
}

} // namespace

QStringList DefaultLockDirs() {
    return {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")};
}

void SetLockDirs(const QStringList& dirs) {
    g_lockDirs = dirs;
}

QStringList LockDirs() {
    return g_lockDirs.isEmpty() ? DefaultLockDirs() : g_lockDirs;
}

QString LockFileName(const QString& device) {
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

std::optional<PortHolder> LiveLockFileHolder(const QString& device) {
    const QString name = LockFileName(device);
    QList<QPair<dev_t, ino_t>> seen;
    for (const QString& dir : LockDirs()) {
        const QString path = QDir(dir).filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(encoded.constData(), &st) != 0)
            continue;
        // /var/lock is usually a link to /run/lock: each file is looked at once.
        const QPair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (seen.contains(id))
            continue;
        seen << id;
        if (const std::optional<QString> planted = NotALockFile(path, st)) {
            qCWarning(lcSerial).noquote() << *planted << "- ignored, left as it is";
            continue;
        }
        const SmallFile file = ReadSmallFile(path, kLockFileMaxBytes, LinkPolicy::Refuse);
        if (!file.Ok()) {
            qCWarning(lcSerial).noquote()
                << "lock file" << path << "could not be read:" << file.why << "- ignored";
            continue;
        }
        QString program;
        const std::optional<qint64> pid = LockFilePid(file.data, program);
        if (!pid) {
            qCWarning(lcSerial).noquote() << path << "holds no process id - ignored, left as it is";
            continue;
        }
        if (*pid == qint64(::getpid()))
            continue; // our own lock, taken by an earlier open of this process
        if (ProcessAlive(*pid)) {
            PortHolder holder;
            holder.pid = *pid;
            holder.program = ProgramName(*pid);
            if (holder.program.isEmpty())
                holder.program = program;
            holder.how = QStringLiteral("lock file %1").arg(path);
            return holder;
        }
        // Stale: its process is gone. Out of the way, as every serial program does with a
        // stale lock: the name itself, and only while it is still the file that was read (a
        // folder that does not let us leaves it there, and it holds nothing all the same).
        struct stat now {};
        if (::lstat(encoded.constData(), &now) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino && S_ISREG(now.st_mode)) {
            if (::unlink(encoded.constData()) == 0)
                qCInfo(lcSerial).noquote()
                    << "stale lock file" << path << "of process" << *pid << "removed";
        }
    }
    return std::nullopt;
}

std::optional<QString> PlantedLockEntry(const QString& device) {
    const QString name = LockFileName(device);
    for (const QString& dir : LockDirs()) {
        const QString path = QDir(dir).filePath(name);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        if (std::optional<QString> planted = NotALockFile(path, st))
            return planted;
    }
    return std::nullopt;
}

std::optional<PortHolder> FlockHolder(const QString& device) {
    const std::optional<DeviceId> id = IdOf(device);
    if (!id)
        return std::nullopt;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 17749 00:1b:3 0 EOF": pid, then major:minor:inode of the file,
    // major and minor in hex.
    const QList<QByteArray> lines = locks.read(kProcLocksMaxBytes).split('\n');
    const qint64 self = ::getpid();
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "FLOCK")
            continue;
        // A lock another one waits for is shown as "1: -> FLOCK ...": skipped by the test above.
        bool ok = false;
        const qint64 pid = fields.at(4).toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        const QList<QByteArray> where = fields.at(5).split(':');
        if (where.size() != 3)
            continue;
        bool okMajor = false;
        bool okMinor = false;
        bool okInode = false;
        const unsigned int maj = where.at(0).toUInt(&okMajor, 16);
        const unsigned int min = where.at(1).toUInt(&okMinor, 16);
        const qulonglong inode = where.at(2).toULongLong(&okInode);
        if (!okMajor || !okMinor || !okInode)
            continue;
        if (makedev(maj, min) == id->fsDevice && inode == qulonglong(id->inode)) {
            PortHolder holder;
            holder.pid = pid;
            holder.program = ProgramName(pid);
            holder.how = QStringLiteral("flock");
            return holder;
        }
    }
    return std::nullopt;
}

std::optional<PortHolder> OpenerOf(const QString& device) {
    const std::optional<DeviceId> id = IdOf(device);
    if (!id || id->rdev == 0)
        return std::nullopt;
    const QString self = QString::number(::getpid());
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool ok = false;
        const qint64 number = pid.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // Processes of other users: the folder cannot be read and the list is empty.
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            struct stat st {};
            if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == id->rdev) {
                PortHolder holder;
                holder.pid = number;
                holder.program = ProgramName(number);
                holder.how = QStringLiteral("open");
                return holder;
            }
        }
    }
    return std::nullopt;
}

bool OpenInThisProcess(const QString& device) {
    const std::optional<DeviceId> id = IdOf(device);
    if (!id || id->rdev == 0)
        return false;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        struct stat st {};
        if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0 &&
            S_ISCHR(st.st_mode) && st.st_rdev == id->rdev)
            return true;
    }
    return false;
}

std::optional<PortHolder> FindPortHolder(const QString& device) {
    if (auto holder = LiveLockFileHolder(device))
        return holder;
    if (auto holder = FlockHolder(device))
        return holder;
    return OpenerOf(device);
}

CPortUsage CPortUsage::Take() {
    CPortUsage usage;
    const qint64 self = ::getpid();
    QFile locks(QStringLiteral("/proc/locks"));
    if (locks.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : locks.read(kProcLocksMaxBytes).split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 6 || fields.at(1) != "FLOCK")
                continue;
            const QList<QByteArray> where = fields.at(5).split(':');
            bool ok[4] = {};
            Entry e;
            e.flock = true;
            e.pid = fields.at(4).toLongLong(&ok[0]);
            if (where.size() != 3)
                continue;
            e.fsDev = makedev(where.at(0).toUInt(&ok[1], 16), where.at(1).toUInt(&ok[2], 16));
            e.inode = where.at(2).toULongLong(&ok[3]);
            if (ok[0] && ok[1] && ok[2] && ok[3] && e.pid != self)
                usage.m_entries.append(e);
        }
    }
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool ok = false;
        const qint64 number = pid.toLongLong(&ok);
        if (!ok || number == self)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            struct stat st {};
            if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0 &&
                S_ISCHR(st.st_mode)) {
                Entry e;
                e.rdev = st.st_rdev;
                e.pid = number;
                usage.m_entries.append(e);
            }
        }
    }
    return usage;
}

std::optional<PortHolder> CPortUsage::LockHolderOf(const QString& device) const {
    if (auto holder = LiveLockFileHolder(device))
        return holder;
    const std::optional<DeviceId> id = IdOf(device);
    if (!id)
        return std::nullopt;
    for (const Entry& e : m_entries)
        if (e.flock && e.fsDev == id->fsDevice && e.inode == id->inode)
            return PortHolder{e.pid, ProgramName(e.pid), QStringLiteral("flock")};
    return std::nullopt;
}

std::optional<PortHolder> CPortUsage::OpenerOf(const QString& device) const {
    const std::optional<DeviceId> id = IdOf(device);
    if (!id || id->rdev == 0)
        return std::nullopt;
    for (const Entry& e : m_entries)
        if (!e.flock && e.rdev == id->rdev)
            return PortHolder{e.pid, ProgramName(e.pid), QStringLiteral("open")};
    return std::nullopt;
}

bool ExclusiveModeOn(const QString& device) {
    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int on = 0;
    const bool exclusive = ::ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
    ::close(fd);
    return exclusive;
}

QString ProgramName(qint64 pid) {
    // The program's own name from its command line (the kernel's name of it, comm, is cut at
    // 15 characters), else comm.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (cmdline.open(QIODevice::ReadOnly)) {
        const QByteArray first = cmdline.read(4096).split('\0').value(0);
        const QString name = QFileInfo(QString::fromLocal8Bit(first)).fileName();
        if (!name.isEmpty())
            return name;
    }
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.read(256).trimmed());
}

QString DescribeHolder(const PortHolder& holder) {
    if (!holder.program.isEmpty() && holder.pid > 0)
        return QStringLiteral("%1, process %2").arg(holder.program).arg(holder.pid);
    if (holder.pid > 0)
        return QStringLiteral("process %1").arg(holder.pid);
    return holder.program;
}

} // namespace kalvor
