// SPDX-License-Identifier: GPL-3.0-or-later

#include "SessionFiles.h"

#include "RunRecord.h"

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
#include <sys/stat.h>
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

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// True while some process holds the session's file (its session still runs).
bool Held(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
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

bool MakePrivateFolder(const QString& folder, QString& error, QString& warning) {
    const QString shown = QDir::toNativeSeparators(folder);
    const QString clean = QDir::cleanPath(folder);
    // Each missing folder on the way down is made 0700 (the umask can only take from that).
    const QStringList parts = clean.split(QLatin1Char('/'));
    QString path;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            path += QLatin1Char('/');
        path += parts.at(i);
        if (path.isEmpty() || path == QLatin1String("/"))
            continue;
        struct stat made {};
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST &&
            (::stat(QFile::encodeName(path).constData(), &made) != 0 || !S_ISDIR(made.st_mode))) {
            error =
                QStringLiteral("%1: the folder cannot be made (%2)").arg(shown, ErrnoText(errno));
            return false;
        }
    }
    struct stat info {};
    if (::stat(QFile::encodeName(clean).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = QStringLiteral("%1: the folder cannot be made").arg(shown);
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || info.st_uid != ::geteuid())
        warning = QStringLiteral("Warning : the log folder %1 can be written by other users "
                                 "(mode %2); only its regular files are used, never links.")
                      .arg(shown)
                      .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return true;
}

NewSession StartSession(const QString& folder) {
    // A file size limit must make a write fail, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);

    NewSession session;
    const QString shown = QDir::toNativeSeparators(folder);
    if (!MakePrivateFolder(folder, session.error, session.warning))
        return session;
    const QString stem =
        QStringLiteral("%1/kalvor-%2-%3")
            .arg(folder, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                 QString::number(::getpid()));
    int lastError = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString base = attempt == 0 ? stem : QStringLiteral("%1-%2").arg(stem).arg(attempt);
        const QString openPath = base + kOpenSuffix;
        const QString endedPath = base + kEndedSuffix;
        struct stat existing {};
        if (::lstat(QFile::encodeName(endedPath).constData(), &existing) == 0)
            continue;
        // A new file only: nothing of that name, and never through a link.
        const int fd = ::open(QFile::encodeName(openPath).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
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
    session.error = QStringLiteral("%1: %2").arg(shown, ErrnoText(lastError ? lastError : EEXIST));
    return session;
}

std::vector<SessionInfo> ListSessions(const QString& folder) {
    std::vector<SessionInfo> sessions;
    const QStringList names = QDir(folder).entryList(QStringList{QStringLiteral("kalvor-*.log")},
                                                     QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = SessionName().match(name);
        if (!match.hasMatch())
            continue;
        const QString path = QDir(folder).absoluteFilePath(name);
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue; // only regular files are sessions
        SessionInfo session;
        session.path = path;
        session.bytes = info.st_size;
        session.modified = QDateTime::fromSecsSinceEpoch(info.st_mtime);
        session.started =
            QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        if (!session.started.isValid())
            session.started = session.modified;
        session.sequence = match.captured(2).toInt();
        if (match.captured(3).isEmpty())
            session.state = SessionInfo::State::Ended;
        else
            session.state =
                Held(path) ? SessionInfo::State::Running : SessionInfo::State::DidNotEnd;
        sessions.push_back(session);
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

bool RemoveSession(const QString& path) {
    // unlink never follows a link: only the name in our folder goes.
    const bool removed = ::unlink(QFile::encodeName(path).constData()) == 0;
    ::unlink(QFile::encodeName(SummaryPath(path)).constData());
    if (removed)
        RemoveRunRecords(RunRecordBase(path));
    return removed;
}

int PruneSessions(const QString& folder, const QString& keepPath, const LogRetention& keep,
                  const QDateTime& now) {
    // Finished sessions only, newest first: the running ones are neither counted nor touched.
    std::vector<SessionInfo> finished;
    for (SessionInfo& session : ListSessions(folder))
        if (session.state != SessionInfo::State::Running && session.path != keepPath)
            finished.push_back(std::move(session));

    const QDateTime oldest = now.addDays(-keep.days);
    const QDateTime failedRunKept = now.addDays(-kFailedRunKeptDays);
    std::vector<bool> gone(finished.size(), false);
    const auto protectedFromAge = [&](std::size_t i) {
        return int(i) < kAlwaysKeptSessions;
    };
    const auto protectedFromSize = [&](std::size_t i) {
        const SessionInfo& session = finished[i];
        if (int(i) < kAlwaysKeptSessions)
            return true;
        if (session.state == SessionInfo::State::DidNotEnd && session.modified >= oldest)
            return true;
        return session.started >= failedRunKept &&
               SummaryOf(session.path, session.bytes).failedRuns > 0;
    };

    // A session's size counts its runs' files.
    std::vector<qint64> sizes;
    for (const SessionInfo& session : finished)
        sizes.push_back(session.bytes + RunRecordBytes(RunRecordBase(session.path)));
    int deleted = 0;
    qint64 bytes = 0;
    for (std::size_t i = finished.size(); i-- > 0;) {
        const SessionInfo& session = finished[i];
        if (session.modified < oldest && !protectedFromAge(i) &&
            !(session.started >= failedRunKept &&
              SummaryOf(session.path, session.bytes).failedRuns > 0) &&
            RemoveSession(session.path)) {
            gone[i] = true;
            ++deleted;
            continue;
        }
        bytes += sizes[i];
    }
    for (std::size_t i = finished.size(); i-- > 0 && bytes > keep.bytes;) {
        if (gone[i] || protectedFromSize(i))
            continue;
        if (RemoveSession(finished[i].path)) {
            bytes -= sizes[i];
            ++deleted;
        }
    }
    return deleted;
}

} // namespace kalvor
