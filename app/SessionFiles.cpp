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

// StartSession gives CSessionLines both names; ListSessions takes a name without ".open" as ended.
const QString kOpenSuffix = QStringLiteral(".open.log");
const QString kEndedSuffix = QStringLiteral(".log");

// Group 1 is the start stamp, group 2 the attempt number StartSession may add after the pid, group
// 3 ".open" for a session not ended; "kalvor-<stamp>-1234-2.open.log" gives sequence 2, not ended.
const QRegularExpression& SessionName() {
    static const QRegularExpression name(
        QStringLiteral("^kalvor-(\\d{8}-\\d{6})-\\d+(?:-(\\d+))?(\\.open)?\\.log$"));
    return name;
}

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Removes the file when it is a regular one; anything else under the name stays.
void RemoveRegularFile(const QString& path) {
    // lstat does not follow links, so neither a link under the name nor its target is removed.
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(name.constData());
}

// Bytes of a regular file, 0 for anything else.
qint64 RegularFileBytes(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return st.st_size;
}

// Captures whose session is gone (one that exchanged nothing removes its own log).
void RemoveOrphanCaptures(const QString& folder, const std::vector<SessionInfo>& sessions) {
    // Group 1 is the base the session capture and its ".run" capture share; a file not matching
    // the pattern is never removed.
    static const QRegularExpression name(
        QStringLiteral("^(kalvor-\\d{8}-\\d{6}-\\d+(?:-\\d+)?)(?:\\.run)?\\.pcapng$"));
    QStringList bases;
    for (const SessionInfo& session : sessions)
        bases << QFileInfo(RunRecordBase(session.path)).fileName();
    const QDir captures(QDir(folder).filePath(QStringLiteral("captures")));
    for (const QString& file :
         captures.entryList({QStringLiteral("kalvor-*.pcapng")}, QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch match = name.match(file);
        if (match.hasMatch() && !bases.contains(match.captured(1)))
            RemoveRegularFile(captures.filePath(file));
    }
}

// True while some process holds the session's file (its session still runs).
bool Held(const QString& path) {
    // O_NONBLOCK and O_NOFOLLOW keep a FIFO from blocking and a link from being followed; a failed
    // open counts as not held.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return false;
    // Only EWOULDBLOCK, a lock held elsewhere such as StartSession's exclusive one, counts as
    // held; any other flock error counts as not held, and a lock got here goes with the close.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace

QString LogFolder() {
    // An unset, empty or relative XDG_STATE_HOME falls back to ~/.local/state.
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
        // A mkdir error is forgiven when a directory already stands there; a non-directory midway
        // makes the next part's mkdir and stat fail, which ends it.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST &&
            (::stat(QFile::encodeName(path).constData(), &made) != 0 || !S_ISDIR(made.st_mode))) {
            error =
                QStringLiteral("%1: the folder cannot be made (%2)").arg(shown, ErrnoText(errno));
            return false;
        }
    }
    struct stat info {};
    // stat follows links, so a last part linking to a directory is accepted; only the warning
    // below looks at its owner and mode.
    if (::stat(QFile::encodeName(clean).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = QStringLiteral("%1: the folder cannot be made").arg(shown);
        return false;
    }
    // A folder writable by group or others, or owned by another user, is still used, with a
    // warning giving its mode in octal, such as 0777 or 1777.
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
    // Folder, start second and pid, so two processes started in the same second get different
    // names.
    const QString stem =
        QStringLiteral("%1/kalvor-%2-%3")
            .arg(folder, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                 QString::number(::getpid()));
    int lastError = 0;
    // Up to 100 names: the stem, then stem-1 to stem-99; the number becomes the sequence
    // ListSessions sorts by.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString base = attempt == 0 ? stem : QStringLiteral("%1-%2").arg(stem).arg(attempt);
        const QString openPath = base + kOpenSuffix;
        const QString endedPath = base + kEndedSuffix;
        // A name still used by an earlier session's files (its captures outlive a log that
        // removed itself) is not taken again.
        struct stat existing {};
        // An ended log or a session capture under the base is enough for the name to count as
        // taken.
        if (::lstat(QFile::encodeName(endedPath).constData(), &existing) == 0 ||
            ::lstat(QFile::encodeName(SessionCapturePath(endedPath, false)).constData(),
                    &existing) == 0)
            continue;
        // A new file only: nothing of that name, and never through a link.
        const int fd = ::open(QFile::encodeName(openPath).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            lastError = errno;
            // EEXIST moves on to the next name; any other error stops the search and is reported.
            if (lastError == EEXIST)
                continue;
            break;
        }
        ::flock(fd, LOCK_EX | LOCK_NB); // held until the session's file is closed
        session.lines = std::make_unique<CSessionLines>(fd, openPath, endedPath);
        return session;
    }
    // After 100 taken names lastError is EEXIST, and it is EEXIST as well when every name was
    // skipped without an open.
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
        // A stamp that does not parse falls back to the modification time, so sorting still has a
        // start.
        if (!session.started.isValid())
            session.started = session.modified;
        // With no attempt number the group is empty and toInt gives 0, so a second's first session
        // has sequence 0.
        session.sequence = match.captured(2).toInt();
        // An ".open" log whose lock is held is a running session; one not held is a session whose
        // process ended before its log was ended.
        if (match.captured(3).isEmpty())
            session.state = SessionInfo::State::Ended;
        else
            session.state =
                Held(path) ? SessionInfo::State::Running : SessionInfo::State::DidNotEnd;
        sessions.push_back(session);
    }
    // Newest first by start second, then attempt number, modification time and path, so equal
    // starts still get a fixed order.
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
    // The summary goes even when unlinking the log failed; run records and captures go only with
    // the log.
    RemoveRegularFile(SummaryPath(path));
    if (removed) {
        RemoveRunRecords(RunRecordBase(path));
        RemoveRegularFile(SessionCapturePath(path, false));
        RemoveRegularFile(SessionCapturePath(path, true));
    }
    return removed;
}

QString SessionCapturePath(const QString& sessionLogPath, bool lastRun) {
    const QFileInfo log(sessionLogPath);
    // "<folder>/kalvor-X.log" maps to "<folder>/captures/<base>.pcapng", or "<base>.run.pcapng"
    // for the last run, base being RunRecordBase's file name.
    return QDir(log.path())
        .filePath(QStringLiteral("captures/%1%2.pcapng")
                      .arg(QFileInfo(RunRecordBase(sessionLogPath)).fileName(),
                           lastRun ? QStringLiteral(".run") : QString()));
}

int PruneSessions(const QString& folder, const QString& keepPath, const LogRetention& keep,
                  const QDateTime& now) {
    // Finished sessions only, newest first: the running ones are neither counted nor touched.
    const std::vector<SessionInfo> all = ListSessions(folder);
    std::vector<SessionInfo> finished;
    // keepPath is never counted or removed, nor is any running session.
    for (const SessionInfo& session : all)
        if (session.state != SessionInfo::State::Running && session.path != keepPath)
            finished.push_back(session);

    // Age pass, from the oldest end of the newest-first list: a session last modified before
    // keep.days ago goes unless kept whatever the age.
    const QDateTime oldest = now.addDays(-keep.days);
    const QDateTime failedRunKept = now.addDays(-kFailedRunKeptDays);
    const auto failedRunRecently = [&](const SessionInfo& session) {
        return session.started >= failedRunKept &&
               SummaryOf(session.path, session.bytes).failedRuns > 0;
    };
    const auto keptWhateverTheAge = [&](std::size_t i) {
        // Indexes count from the newest finished session, so the kAlwaysKeptSessions newest are
        // always kept, and so is one with a failed run begun within kFailedRunKeptDays.
        return int(i) < kAlwaysKeptSessions || failedRunRecently(finished[i]);
    };
    const auto keptWhateverTheSize = [&](std::size_t i) {
        const SessionInfo& session = finished[i];
        // A session that did not end is shielded from the size limit while modified within
        // keep.days, but not from the age pass.
        return int(i) < kAlwaysKeptSessions ||
               (session.state == SessionInfo::State::DidNotEnd && session.modified >= oldest) ||
               failedRunRecently(session);
    };

    int deleted = 0;
    std::vector<bool> gone(finished.size(), false);
    for (std::size_t i = finished.size(); i-- > 0;) {
        if (finished[i].modified < oldest && !keptWhateverTheAge(i) &&
            RemoveSession(finished[i].path)) {
            gone[i] = true;
            ++deleted;
        }
    }

    // Each session with its summary, runs and captures. One larger than the bytes on its own
    // can never be kept within them: kept whatever its size, it stands outside them (and makes
    // no smaller one go); else it goes first. Then the oldest go until the rest fit.
    std::vector<qint64> sizes(finished.size(), 0);
    qint64 bytes = 0;
    for (std::size_t i = 0; i < finished.size(); ++i) {
        if (gone[i])
            continue;
        const QString& path = finished[i].path;
        sizes[i] = finished[i].bytes + RegularFileBytes(SummaryPath(path)) +
                   RunRecordBytes(RunRecordBase(path)) +
                   RegularFileBytes(SessionCapturePath(path, false)) +
                   RegularFileBytes(SessionCapturePath(path, true));
        // With keep.bytes at 100 MB, a 150 MB session kept whatever its size counts as 0 and makes
        // no other go; one not kept keeps its size and is removed first below.
        if (sizes[i] > keep.bytes && keptWhateverTheSize(i))
            sizes[i] = 0;
        bytes += sizes[i];
    }
    const auto remove = [&](std::size_t i) {
        if (!gone[i] && !keptWhateverTheSize(i) && RemoveSession(finished[i].path)) {
            gone[i] = true;
            bytes -= sizes[i];
            ++deleted;
        }
    };
    // First the sessions larger than the whole limit go, oldest first, then the oldest of the rest
    // until the total fits; both stop once bytes is within keep.bytes, and a removal that fails
    // leaves its bytes counted.
    for (std::size_t i = finished.size(); i-- > 0 && bytes > keep.bytes;)
        if (sizes[i] > keep.bytes)
            remove(i);
    for (std::size_t i = finished.size(); i-- > 0 && bytes > keep.bytes;)
        remove(i);
    // Listed again after the removals, so captures of sessions gone now, or gone earlier, are
    // removed.
    RemoveOrphanCaptures(folder, ListSessions(folder));
    // Counts only the sessions whose log this call unlinked.
    return deleted;
}

} // namespace kalvor
