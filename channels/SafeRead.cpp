// SPDX-License-Identifier: GPL-3.0-or-later

#include "SafeRead.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvor {

namespace {

// Message text for an errno value, decoded with the local 8-bit encoding.
QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens the regular file at the path, or says why not. status is what ReadSmallFile reports.
int OpenChecked(const QString& path, LinkPolicy links, SmallFile::Status& status, QString& why) {
    // The path is checked before it is opened. Follow uses stat(), so a link to a regular file is
    // accepted. Refuse uses lstat(), so any link is reported as NotRegular.
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // Looked at before it is opened: opening a device can have effects of its own.
    const int looked = links == LinkPolicy::Follow ? ::stat(name.constData(), &st)
                                                   : ::lstat(name.constData(), &st);
    if (looked != 0) {
        const int error = errno;
        // stat() says ENOENT for a link to nothing. lstat() still finds the link, so it is
        // reported as NotRegular rather than Missing.
        if (error == ENOENT && links == LinkPolicy::Follow) {
            // A dangling link is something at the path all the same.
            struct stat link {};
            if (::lstat(name.constData(), &link) == 0) {
                status = SmallFile::Status::NotRegular;
                why = QStringLiteral("it is a link to nothing");
                return -1;
            }
        }
        status = error == ENOENT ? SmallFile::Status::Missing : SmallFile::Status::Failed;
        why = ErrnoText(error);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        status = SmallFile::Status::NotRegular;
        why = QStringLiteral("it is %1, not a regular file").arg(FileTypeName(st.st_mode));
        return -1;
    }
    // O_NONBLOCK keeps a FIFO swapped in after the check from blocking the open. O_NOCTTY stops a
    // terminal from becoming the controlling terminal.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == LinkPolicy::Refuse)
        flags |= O_NOFOLLOW;
    int fd = -1;
    do {
        fd = ::open(name.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // ELOOP can only come from O_NOFOLLOW, meaning a link was put at the path after the
        // lstat().
        status = error == ENOENT  ? SmallFile::Status::Missing
                 : error == ELOOP ? SmallFile::Status::NotRegular
                                  : SmallFile::Status::Failed;
        why = error == ELOOP ? QStringLiteral("it is a symbolic link, not a regular file")
                             : ErrnoText(error);
        return -1;
    }
    // Swapped between the look and the open: what was opened is what counts.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        status = SmallFile::Status::NotRegular;
        why = QStringLiteral("it is %1, not a regular file").arg(FileTypeName(opened.st_mode));
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// If fstat() fails, st stays zero and reading starts with a 1-byte buffer that grows as needed.
// Take maxBytes 100 and a 10-byte file: the buffer is 11, reads get 10 then 0, and the result is
// Read with 10 bytes. If the file has grown to fill all 11 bytes, the buffer grows to min(101,
// 4118) = 101. Reaching 101 breaks the loop as TooLarge.
SmallFile ReadSmallFile(const QString& path, qint64 maxBytes, LinkPolicy links) {
    SmallFile result;
    const int fd = OpenChecked(path, links, result.status, result.why);
    if (fd < 0)
        return result;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > maxBytes) {
        ::close(fd);
        result.status = SmallFile::Status::TooLarge;
        result.why = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
        return result;
    }
    // The size may change while it is read: one byte past the bound tells a file that grew.
    QByteArray data(qsizetype(std::max<qint64>(st.st_size, 0)) + 1, Qt::Uninitialized);
    qint64 got = 0;
    for (;;) {
        if (got == data.size()) {
            if (got > maxBytes)
                break;
            // The buffer doubles plus 4096 each time, but never past maxBytes + 1, the one byte
            // that proves the bound was crossed.
            data.resize(qsizetype(std::min<qint64>(maxBytes + 1, got * 2 + 4096)));
        }
        const ssize_t n = ::read(fd, data.data() + got, std::size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            result.status = SmallFile::Status::Failed;
            result.why = ErrnoText(error);
            return result;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got > maxBytes) {
        result.status = SmallFile::Status::TooLarge;
        result.why = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
        return result;
    }
    data.truncate(qsizetype(got));
    result.status = SmallFile::Status::Read;
    result.data = data;
    return result;
}

// Same checks as ReadSmallFile, but the status is thrown away. The caller owns the returned
// descriptor and must close it; on failure it is -1 and why holds the reason.
int OpenRegularFile(const QString& path, QString& why, LinkPolicy links) {
    SmallFile::Status status = SmallFile::Status::Missing;
    return OpenChecked(path, links, status, why);
}

// Only the S_IFMT bits are looked at. A mode of 0, as in a zeroed stat, gives the default text.
QString FileTypeName(unsigned int mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return QStringLiteral("a regular file");
    case S_IFDIR:
        return QStringLiteral("a folder");
    case S_IFIFO:
        return QStringLiteral("a FIFO");
    case S_IFCHR:
        return QStringLiteral("a character device");
    case S_IFBLK:
        return QStringLiteral("a block device");
    case S_IFSOCK:
        return QStringLiteral("a socket");
    case S_IFLNK:
        return QStringLiteral("a symbolic link");
    default:
        return QStringLiteral("not a regular file");
    }
}

} // namespace kalvor
