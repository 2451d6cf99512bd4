// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Helpers of the activity log's tests: files written and read whole, session files made with a
// given age, a session held as a running Kalvor holds it.
#include "SessionFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvor::test {

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

inline QStringList SessionFiles(const QString& folder) {
    return QDir(folder).entryList(QStringList{QStringLiteral("kalvor-*.log")}, QDir::Files,
                                  QDir::Name);
}

// Holds a session's file as a running Kalvor does.
class Holder {
public:
    explicit Holder(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~Holder() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

private:
    int m_fd;
};

// A file's permission bits.
inline int Mode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The only session file in the folder (empty when there are none or several).
inline QString OnlySession(const QString& folder) {
    const std::vector<SessionInfo> sessions = ListSessions(folder);
    return sessions.size() == 1 ? sessions.front().path : QString();
}

// An entry line of a session, with the time stamp of a day `daysAgo` before now.
inline QByteArray Entry(int daysAgo, const QByteArray& text) {
    return QDateTime::currentDateTime()
               .addDays(-daysAgo)
               .toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))
               .toLatin1() +
           " - " + text + "\r\n";
}

// Makes a session file that started and was last written `daysAgo` days before now.
inline QString MakeSession(const QString& folder, int daysAgo, int pid, bool ended,
                           const QByteArray& bytes) {
    const QDateTime when = QDateTime::currentDateTime().addDays(-daysAgo);
    const QString path =
        QDir(folder).filePath(QStringLiteral("kalvor-%1-%2%3.log")
                                  .arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss")))
                                  .arg(pid)
                                  .arg(ended ? QString() : QStringLiteral(".open")));
    Write(path, bytes);
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.setFileTime(when, QFileDevice::FileModificationTime);
    return path;
}

} // namespace kalvor::test
