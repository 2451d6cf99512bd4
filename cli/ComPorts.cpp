// SPDX-License-Identifier: GPL-3.0-or-later

#include "ComPorts.h"

#include "SerialSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kalvor::cli {

namespace {

// Uses stat, which follows symbolic links, so it tests the device a link leads to. It is true only
// when stat succeeds and the mode is a character device; a missing path, a regular file or a
// folder gives false.
bool IsCharacterDevice(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

// /proc/PID/comm holds the program's short name followed by a line end, which trimmed() removes.
// The result is empty when the process has gone or the file cannot be read, and the caller then
// prints " (pid N)" with no name.
QString ProgramName(const QString& pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// The process that holds the lock on the device (the lock serial programs take on the open
// device, this one included), from /proc/locks; empty when there is none.
QString LockHolder(const QString& device) {
    // A device that cannot be stat'ed has no key to search for, so there is no holder to report.
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return {};
    // "1: FLOCK  ADVISORY  WRITE 812 00:1a:12 0 EOF": the device as major:minor:inode of its
    // file, major and minor in hexadecimal.
    const QString key = QStringLiteral("%1:%2:%3")
                            .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                            .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                            .arg(qulonglong(st.st_ino));
    // Without /proc/locks there is no answer here, and DeviceHolders goes on to scan the open
    // files instead.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return {};
    // This program locks the device too, so its own entry is skipped and only other processes are
    // reported.
    const QString self = QString::number(::getpid());
    // Each line read keeps its line end, so the only empty read is at the end of the file.
    for (QByteArray line = locks.readLine(); !line.isEmpty(); line = locks.readLine()) {
        // simplified() removes the line end and collapses runs of spaces, so that split() gives
        // one field per column.
        const QStringList fields = QString::fromLatin1(line).simplified().split(u' ');
        // A lock that others wait for is listed with "->" after its number.
        const qsizetype at = fields.indexOf(key);
        // A negative index means the key is absent. Index 0 would leave no field before the key to
        // read as a pid.
        if (at < 1)
            continue;
        // In both line forms the pid is the field just before the device key, with or without
        // "->".
        const QString pid = fields.at(at - 1);
        // The line must hold a positive number, and it must not be this program's pid. Only the
        // first matching lock is returned.
        if (pid != self && pid.toLongLong() > 0)
            return QStringLiteral("%1 (pid %2)").arg(ProgramName(pid), pid);
    }
    return {};
}

} // namespace

// COM numbers start at 1, and ComDevicePath is given the number less one: COM3 asks for 2.
QString ComPortDevicePath(int comNumber) {
    return ComDevicePath(comNumber - 1);
}

std::vector<ComPortEntry> ListComPorts(const QString& stableRoot) {
    // The system's port list and the stable names are each read once, then matched against every
    // COM number below.
    const QList<QSerialPortInfo> known = QSerialPortInfo::availablePorts();
    const QFileInfoList stable =
        QDir(stableRoot)
            .entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    std::vector<ComPortEntry> entries;
    for (int n = 1; n <= kComPortCount; ++n) {
        ComPortEntry entry;
        entry.comNumber = n;
        entry.devicePath = ComPortDevicePath(n);
        // canonicalFilePath() resolves every link and is empty when the path does not exist, so
        // COM numbers with no device are skipped.
        entry.device = QFileInfo(entry.devicePath).canonicalFilePath();
        if (entry.device.isEmpty() || !IsCharacterDevice(entry.device))
            continue;
        // The first link in name order that resolves to the same device gives the stable name.
        for (const QFileInfo& link : stable) {
            if (link.canonicalFilePath() == entry.device) {
                entry.stableName = link.absoluteFilePath();
                break;
            }
        }
        for (const QSerialPortInfo& info : known) {
            // Ports are matched by their resolved path, so a port listed under another name for
            // the same device still matches.
            if (QFileInfo(info.systemLocation()).canonicalFilePath() != entry.device)
                continue;
            QStringList words;
            if (!info.description().isEmpty())
                words << info.description();
            // The manufacturer is left out when the words so far already contain it. For example,
            // description "FT232R USB UART" with manufacturer "FTDI" gives "FT232R USB UART,
            // FTDI".
            if (!info.manufacturer().isEmpty() && !words.join(u' ').contains(info.manufacturer()))
                words << info.manufacturer();
            if (!info.serialNumber().isEmpty())
                words << QStringLiteral("serial number %1").arg(info.serialNumber());
            entry.description = words.join(QStringLiteral(", "));
            break;
        }
        // Only existing character devices get an entry, so the list can skip COM numbers.
        entries.push_back(entry);
    }
    return entries;
}

QString TerminalOpenError(QString why, const QString& devicePath) {
    // These rewrites apply only when a --serial path was given. They replace the wording that
    // names the KALVOR_COM1 variable.
    if (!devicePath.isEmpty()) {
        why.replace(QStringLiteral("COM1 (%1, from KALVOR_COM1)").arg(devicePath),
                    QStringLiteral("--serial %1").arg(devicePath));
        why.replace(QStringLiteral(": check the path in KALVOR_COM1."), QStringLiteral("."));
    }
    // The expression is compiled once and reused. It captures the COM number of the window's
    // advice so that the number can be carried into the replacement.
    static const QRegularExpression windowAdvice(
        QStringLiteral(R"(Choose the device for COM(\d+) in Serial ports \(right-click the )"
                       R"(window, or [^)]*\); scripts can set KALVOR_COM\d+ to its path )"
                       R"(instead\.)"));
    // \1 keeps the captured number, so advice about COM4 becomes "set KALVOR_COM4".
    why.replace(windowAdvice, QStringLiteral("Give --serial PATH, or set KALVOR_COM\\1 to the "
                                             "device's path."));
    why.replace(QStringLiteral("Plug it in; the port opens with the next frame."),
                QStringLiteral("Plug it in, then run the command again."));
    why.replace(QStringLiteral("choose another COM port"), QStringLiteral("give another port"));
    // Line breaks become spaces, and simplified() then collapses any runs of spaces so the message
    // fits on one line.
    why.replace(u'\n', u' ');
    return why.simplified();
}

QString DeviceHolders(const QString& devicePath) {
    // A path that does not resolve names no device, so nobody can hold it.
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    if (device.isEmpty())
        return {};
    // When a lock holder is found it is the whole answer, and the slower scan of /proc is skipped.
    if (const QString locker = LockHolder(device); !locker.isEmpty())
        return locker;
    const QString self = QString::number(::getpid());
    QStringList holders;
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        // Only numeric entries under /proc are processes. Every other entry, and this program's
        // own pid, is skipped.
        pid.toLongLong(&numeric);
        if (!numeric || pid == self)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // The fd folder of a process this user may not read lists nothing, so that process is
        // silently left out.
        const QStringList entries =
            fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& fd : entries) {
            // Each fd entry is a link to the open file, compared with the canonical device path.
            // break adds each process at most once, however many descriptors it holds.
            if (QFileInfo(fds.filePath(fd)).symLinkTarget() == device) {
                holders << QStringLiteral("%1 (pid %2)").arg(ProgramName(pid), pid);
                break;
            }
        }
    }
    return holders.join(QStringLiteral(", "));
}

} // namespace kalvor::cli
