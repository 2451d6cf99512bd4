// SPDX-License-Identifier: GPL-3.0-or-later

#include "SessionFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kalvor {

namespace {

const QString kOpenSuffix = QStringLiteral(".open.log");
const QString kEndedSuffix = QStringLiteral(".log");

const QRegularExpression& SessionName() {
    static const QRegularExpression name(
        QStringLiteral("^kalvor-(\\d{8}-\\d{6})-\\d+(?:-(\\d+))?(\\.open)?\\.log$"));
    return name;
}

// True while some process holds the session's file (its session still runs).
bool Held(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace

QString LogFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/kalvor"));
}

NewSession StartSession(const QString& folder) {
    // A file size limit must make a write fail, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);

    NewSession session;
    const QString shown = QDir::toNativeSeparators(folder);
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        session.error = QStringLiteral("%1: the folder cannot be made").arg(shown);
        return session;
    }
    const QString stem =
        QStringLiteral("%1/kalvor-%2-%3")
            .arg(folder, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                 QString::number(::getpid()));
    int lastError = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString base = attempt == 0 ? stem : QStringLiteral("%1-%2").arg(stem).arg(attempt);
        const QString openPath = base + kOpenSuffix;
        const QString endedPath = base + kEndedSuffix;
        if (QFileInfo::exists(endedPath))
            continue;
        const int fd = ::open(QFile::encodeName(openPath).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            lastError = errno;
            if (lastError == EEXIST)
                continue;
            break;
        }
        ::flock(fd, LOCK_EX | LOCK_NB); // held until the session's file is closed
        session.lines = std::make_unique<CSessionLines>(fd, openPath, endedPath);
        return session;
    }
    session.error = QStringLiteral("%1: %2").arg(
        shown, QString::fromLocal8Bit(std::strerror(lastError ? lastError : EEXIST)));
    return session;
}

std::vector<SessionInfo> ListSessions(const QString& folder) {
    std::vector<SessionInfo> sessions;
    const QFileInfoList files =
        QDir(folder).entryInfoList(QStringList{QStringLiteral("kalvor-*.log")}, QDir::Files);
    for (const QFileInfo& file : files) {
        const QRegularExpressionMatch match = SessionName().match(file.fileName());
        if (!match.hasMatch())
            continue;
        SessionInfo info;
        info.path = file.absoluteFilePath();
        info.bytes = file.size();
        info.started = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        if (!info.started.isValid())
            info.started = file.lastModified();
        info.sequence = match.captured(2).toInt();
        info.modified = file.lastModified();
        if (match.captured(3).isEmpty())
            info.state = SessionInfo::State::Ended;
        else
            info.state =
                Held(info.path) ? SessionInfo::State::Running : SessionInfo::State::DidNotEnd;
        sessions.push_back(info);
    }
    std::sort(sessions.begin(), sessions.end(), [](const SessionInfo& a, const SessionInfo& b) {
        if (a.started != b.started)
            return a.started > b.started;
        if (a.sequence != b.sequence) // sessions begun in the same second
            return a.sequence > b.sequence;
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.path > b.path;
    });
    return sessions;
}

int PruneSessions(const QString& folder, const QString& keepPath, int keepSessions,
                  qint64 keepBytes) {
    std::vector<SessionInfo> sessions = ListSessions(folder);
    qint64 bytes = 0;
    for (const SessionInfo& session : sessions)
        bytes += session.bytes;
    int count = int(sessions.size());
    int deleted = 0;
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) { // oldest first
        if (count <= keepSessions && bytes <= keepBytes)
            break;
        if (it->state == SessionInfo::State::Running || it->path == keepPath)
            continue;
        if (QFile::remove(it->path)) {
            --count;
            bytes -= it->bytes;
            ++deleted;
        }
    }
    return deleted;
}

} // namespace kalvor
