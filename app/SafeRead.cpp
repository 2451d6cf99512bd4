// SPDX-License-Identifier: GPL-3.0-or-later

#include "SafeRead.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvor {

namespace {

// Opens with O_NONBLOCK so that a FIFO with no writer returns at once instead of hanging the open.
// With noLinks, O_NOFOLLOW makes the open fail with ELOOP on a final symbolic link. The type is
// checked with fstat on the descriptor already opened, not on the path again, so the object that
// was checked is the one that gets read. Returns -1 with errno set on failure.
int OpenForReading(const QString& path, bool noLinks) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (noLinks ? O_NOFOLLOW : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // errno is set after close, which may change it, so that callers read EINVAL for anything
        // that is not a regular file.
        errno = EINVAL;
        return -1;
    }
    // Reads of a regular file never block; the flag is dropped for clarity.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

int OpenOwnFileForReading(const QString& path) {
    return OpenForReading(path, true);
}

// bytes is cleared first and again on every failure, so it holds data only with Ok.
ReadResult ReadSmallFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error,
                         bool noLinks) {
    bytes.clear();
    const int fd = OpenForReading(path, noLinks);
    if (fd < 0) {
        // errno is copied at once, before the string calls below can overwrite it.
        const int failure = errno;
        if (failure == ENOENT) {
            error = QStringLiteral("no such file");
            return ReadResult::Missing;
        }
        if (failure == EINVAL || failure == ELOOP) {
            error = failure == ELOOP ? QStringLiteral("a link, not followed")
                                     : QStringLiteral("not a regular file");
            return ReadResult::NotRegular;
        }
        error = QString::fromLocal8Bit(std::strerror(failure));
        return ReadResult::Failed;
    }
    // One byte past the bound tells a file that is too large, whatever its size says.
    bytes.resize(maxBytes + 1);
    qint64 done = 0;
    // The loop stops at maxBytes + 1 or at end of file. Example: with maxBytes 4, a 10-byte file
    // fills 5 bytes, done is 5 > 4, and the result is TooLarge. A 4-byte file reads 4, then read
    // returns 0, and the result is Ok.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, std::size_t(bytes.size() - done));
        // A read cut short by a signal is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            bytes.clear();
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        done += n;
    }
    ::close(fd);
    // Shrinks the buffer to the bytes actually read.
    bytes.truncate(done);
    if (done > maxBytes) {
        error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        bytes.clear();
        return ReadResult::TooLarge;
    }
    return ReadResult::Ok;
}

} // namespace kalvor
