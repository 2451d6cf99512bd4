// SPDX-License-Identifier: GPL-3.0-or-later

#include "JsonFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kalvor::cli {

namespace {

QString CannotWrite(const QString& path, int error) {
    return QStringLiteral("cannot write %1: %2")
        .arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

CJsonFile::~CJsonFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QString CJsonFile::Open(const QString& path) {
    m_path = path;
    // Opening with O_NONBLOCK makes a FIFO that has no reader fail at once instead of blocking.
    // The flag is then cleared, so later writes block as usual.
    m_fd = ::open(QFile::encodeName(path).constData(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return CannotWrite(path, errno);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    return {};
}

QString CJsonFile::Write(const QByteArray& line) {
    qsizetype done = 0;
    while (m_fd >= 0 && done < line.size()) {
        const ssize_t n = ::write(m_fd, line.constData() + done, std::size_t(line.size() - done));
        // An interrupted write retries the same remaining bytes.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno and is reported as EIO. After any failure the
            // descriptor is closed, so later calls write nothing, return empty and leave IsOpen
            // false.
            const int error = n < 0 ? errno : EIO;
            ::close(m_fd);
            m_fd = -1;
            return CannotWrite(m_path, error);
        }
        // Partial writes advance the offset until the whole line has been written.
        done += n;
    }
    return {};
}

} // namespace kalvor::cli
