// SPDX-License-Identifier: GPL-3.0-or-later

#include "PtyPeers.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kalvor::sim {

bool PtyOpenElsewhere(int ownFd) {
    struct stat own {};
    if (::fstat(ownFd, &own) != 0)
        return true;
    // flock holders first: the usual case (Kalvor locks the port it holds), and cheap.
    QFile locks(QStringLiteral("/proc/locks"));
    if (locks.open(QIODevice::ReadOnly)) {
        const QByteArray inode = ':' + QByteArray::number(qulonglong(own.st_ino)) + ' ';
        for (const QByteArray& line : locks.readAll().split('\n')) {
            if (!line.contains("FLOCK") || !line.contains(inode))
                continue;
            const QList<QByteArray> fields = line.simplified().split(' ');
            const QList<QByteArray> where = fields.value(5).split(':');
            bool okMajor = false;
            bool okMinor = false;
            if (where.size() == 3 &&
                makedev(where.at(0).toUInt(&okMajor, 16), where.at(1).toUInt(&okMinor, 16)) ==
                    own.st_dev &&
                okMajor && okMinor)
                return true;
        }
    }
    const QString self = QString::number(::getpid());
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool ok = false;
        pid.toLongLong(&ok);
        if (!ok)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            if (pid == self && fd == QString::number(ownFd))
                continue;
            struct stat st {};
            if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == own.st_rdev)
                return true;
        }
    }
    return false;
}

} // namespace kalvor::sim
