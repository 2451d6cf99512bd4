// SPDX-License-Identifier: GPL-3.0-or-later

#include "PrivateFiles.h"

#include "SafeRead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvor {

namespace {

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// How long a save waits for another Kalvor's save to finish, in steps of a few milliseconds.
constexpr int kLockAttempts = 200;
// With 200 attempts of 5 ms each (5'000'000 ns), a lock that stays taken is given up on after
// about a second of sleeping, plus the time the flock() calls take.
constexpr long kLockStepNs = 5'000'000;

} // namespace

// Only builds the path: the generic config location joined with "kalvor". Nothing is created here,
// so callers that write into it go through MakePrivateFolder first.
QString ConfigFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("kalvor"));
}

bool MakePrivateFolder(const QString& folder, QString& why) {
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    // The missing parents, outermost first.
    QStringList missing;
    // Walks upward until something exists. For /home/u/.config/kalvor where only /home/u exists,
    // missing becomes [/home/u/.config, /home/u/.config/kalvor]. The loop ends at "/" because the
    // path of "/" is "/" again.
    for (QString at = absolute; !at.isEmpty() && at != QLatin1String("/");
         at = QFileInfo(at).path()) {
        struct stat st {};
        // stat() follows links, so a link to a folder counts as an existing folder and the walk
        // stops there.
        if (::stat(QFile::encodeName(at).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                why = QStringLiteral("%1 is %2, not a folder").arg(at, FileTypeName(st.st_mode));
                return false;
            }
            break;
        }
        missing.prepend(at);
    }
    for (const QString& at : missing) {
        // EEXIST is let through because something may appear at the name between the stat() above
        // and this mkdir(). The final stat() below catches the case where what appeared is not a
        // folder.
        if (::mkdir(QFile::encodeName(at).constData(), 0700) != 0 && errno != EEXIST) {
            why = QStringLiteral("%1 cannot be made: %2").arg(at, ErrnoText(errno));
            return false;
        }
    }
    struct stat st {};
    if (::stat(QFile::encodeName(absolute).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = QStringLiteral("%1 is not a folder").arg(absolute);
        return false;
    }
    return true;
}

// If stat() fails, the answer is false. A folder owned by another user always counts as shared.
// For our own folder: mode 0775 is shared, while 1777 (sticky, like /tmp) is not.
bool FolderSharedWithOthers(const QString& folder) {
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    if (st.st_uid != ::geteuid())
        return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

// The set of warned folders is process-wide and guarded by the mutex, so each folder is warned
// about at most once. A folder found unshared is not recorded, so it can still be warned about on
// a later call.
QString SharedFolderWarning(const QString& folder) {
    static QMutex mutex;
    static QSet<QString> warned;
    if (!FolderSharedWithOthers(folder))
        return QString();
    const QMutexLocker lock(&mutex);
    if (warned.contains(folder))
        return QString();
    warned.insert(folder);
    return QStringLiteral("The configuration folder %1 can be written by other users: Kalvor "
                          "follows no link in it and replaces its files whole (chmod 700 %1 "
                          "makes it private).")
        .arg(folder);
}

bool WritePrivateFile(const QString& path, const QByteArray& data, QString& why) {
    const QFileInfo info(path);
    // The temporary file is in the same folder as the target, so rename() stays within one file
    // system. mkostemp() replaces XXXXXX in place, which is why name must be a writable buffer.
    QByteArray name = QFile::encodeName(
        QDir(info.path()).filePath(QStringLiteral(".%1.XXXXXX").arg(info.fileName())));
    // mkstemp makes a new file (O_EXCL, mode 0600): nothing already there is opened.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        why = ErrnoText(errno);
        return false;
    }
    // Short writes continue from where they stopped and EINTR retries. A write of 0 bytes, or any
    // other error, ends the loop with the file incomplete.
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // An incomplete write takes its errno, or EIO when errno is 0. fchmod() sets 0600 whatever the
    // umask gave. fsync() comes before rename() so the name never points at data not yet on disk.
    int error = done == data.size() ? 0 : (errno != 0 ? errno : EIO);
    if (error == 0 && ::fchmod(fd, 0600) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // rename() replaces the name itself: a link there is replaced, not written through.
    if (error == 0 && ::rename(name.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    // On any failure the temporary file is unlinked, and the file under the real name has not been
    // touched.
    if (error != 0) {
        ::unlink(name.constData());
        why = ErrnoText(error);
        return false;
    }
    return true;
}

QString SaveTarget(const QString& path) {
    const QFileInfo info(path);
    // A plain file, or a link inside a folder others can write to, gets the path itself, so the
    // link is replaced rather than followed. A dangling link has an empty canonical path and also
    // falls back to the path.
    if (!info.isSymLink() || FolderSharedWithOthers(info.absolutePath()))
        return path;
    const QString real = info.canonicalFilePath();
    return real.isEmpty() ? path : real;
}

CFileLock::CFileLock(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW makes a link at the path fail with ELOOP. O_NONBLOCK keeps the open of a FIFO
    // left there from hanging. The fstat() below then refuses anything that is not a regular file.
    m_fd = ::open(name.constData(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_why = errno == ELOOP ? QStringLiteral("%1 is a symbolic link").arg(path)
                               : QStringLiteral("%1: %2").arg(path, ErrnoText(errno));
        return;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_why = QStringLiteral("%1 is %2, not a lock file").arg(path, FileTypeName(st.st_mode));
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // Retries only while the lock is busy (EWOULDBLOCK) or the call was interrupted. Any other
    // errno ends the loop at once. On either exit the descriptor is closed and m_fd is -1, so
    // Held() is false and Why() gives the reason.
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        const timespec step{0, kLockStepNs};
        ::nanosleep(&step, nullptr);
    }
    m_why = QStringLiteral("%1 stays locked by another process").arg(path);
    ::close(m_fd);
    m_fd = -1;
}

// The flock() belongs to this descriptor, so closing it releases the lock. A failed constructor
// already closed it and left -1.
CFileLock::~CFileLock() {
    if (m_fd >= 0)
        ::close(m_fd); // the lock goes with the descriptor
}

} // namespace kalvor
