// SPDX-License-Identifier: GPL-3.0-or-later

#include "ReportFile.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvor {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes every byte, a slow reader or a signal notwithstanding.
bool WriteAll(int fd, const QByteArray& bytes, QString& why) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

CReportFile::CReportFile(QString path) : m_path(std::move(path)) {}

CReportFile::~CReportFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CReportFile::Prepare(const QByteArray& standIn, QString& error) {
    if (m_path.isEmpty()) {
        error = QStringLiteral("the report needs the name of a file, or - for standard output");
        return false;
    }
    // "-" is tested before any stat, so a file literally named "-" is never the target.
    if (m_path == QLatin1String("-")) {
        m_kind = Kind::StandardOutput;
        return true;
    }
    const QByteArray native = QFile::encodeName(m_path);
    struct stat target {};
    // When stat fails, for example because the file does not exist yet, every check below is
    // skipped and the path falls to the Regular kind, where the atomic write creates it.
    if (::stat(native.constData(), &target) == 0) {
        struct stat out {};
        // The comparison uses the descriptor of standard output, not a path, so any name that stat
        // resolves to the same device and inode matches. If fstat fails, for example because
        // standard output is closed, this check is skipped.
        if (::fstat(STDOUT_FILENO, &out) == 0 && SameFile(target, out)) {
            // /dev/stdout and the like: after the output, never over it.
            m_kind = Kind::StandardOutput;
            return true;
        }
        // A folder gets its own plain message rather than whatever error the atomic write would
        // give.
        if (S_ISDIR(target.st_mode)) {
            error = QStringLiteral("cannot write %1: it is a folder").arg(m_path);
            return false;
        }
        if (!S_ISREG(target.st_mode)) {
            // A device or a FIFO is written where it is. Non-blocking: a FIFO nobody reads
            // is an error now, not a hang.
            m_fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            // ENXIO from a non-blocking, write-only open of a FIFO means no process has it open
            // for reading.
            if (m_fd < 0) {
                error =
                    QStringLiteral("cannot write %1: %2")
                        .arg(m_path, errno == ENXIO ? QStringLiteral("nobody reads it")
                                                    : QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
            m_kind = Kind::InPlace;
            return true;
        }
    }
    // Reached for an existing regular file and for any path that stat could not see, such as a new
    // file.
    m_kind = Kind::Regular;
    return WriteAtomically(standIn, error);
}

bool CReportFile::Write(const QByteArray& content, QString& error) {
    QString why;
    switch (m_kind) {
    case Kind::StandardOutput:
        if (WriteAll(STDOUT_FILENO, content, why))
            return true;
        error = QStringLiteral("cannot write the report to standard output: %1").arg(why);
        return false;
    case Kind::InPlace:
        if (WriteAll(m_fd, content, why))
            return true;
        error = QStringLiteral("cannot write %1: %2").arg(m_path, why);
        return false;
    case Kind::Regular:
        return WriteAtomically(content, error);
    // Unknown means Prepare() has not run, or it stopped with an error before choosing a kind;
    // control leaves the switch and reaches the error below.
    case Kind::Unknown:
        break;
    }
    error = QStringLiteral("cannot write %1: it was not prepared").arg(m_path);
    return false;
}

// QSaveFile writes to a temporary file, and only commit() moves it over m_path. On any failure the
// short-circuit skips commit(), and the uncommitted temporary is discarded, so the previous
// content stays whole.
bool CReportFile::WriteAtomically(const QByteArray& content, QString& error) {
    QSaveFile file(m_path);
    // A short write counts as a failure even after a successful open, so a partial report is never
    // committed.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
        return false;
    }
    return true;
}

QByteArray IncompleteJUnit(const QString& suiteName, const QString& package) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), package);
    // The root takes no skipped count (junit-10.xsd); the suite does.
    for (const char* count : {"tests", "errors"})
        xml.writeAttribute(QLatin1String(count), QStringLiteral("1"));
    xml.writeAttribute(QStringLiteral("failures"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), QStringLiteral("0.000000"));
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), suiteName);
    xml.writeAttribute(QStringLiteral("package"), package);
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("0"));
    for (const char* count : {"tests", "errors"})
        xml.writeAttribute(QLatin1String(count), QStringLiteral("1"));
    for (const char* count : {"failures", "skipped"})
        xml.writeAttribute(QLatin1String(count), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), QStringLiteral("0.000000"));
    // The timestamp is local time with no zone suffix.
    xml.writeAttribute(QStringLiteral("timestamp"), QDateTime::currentDateTime().toString(
                                                        QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    xml.writeAttribute(QStringLiteral("hostname"), QSysInfo::machineHostName());
    xml.writeStartElement(QStringLiteral("properties"));
    xml.writeEmptyElement(QStringLiteral("property"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("pid"));
    xml.writeAttribute(QStringLiteral("value"), QString::number(::getpid()));
    xml.writeEndElement(); // properties
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("run"));
    xml.writeAttribute(QStringLiteral("classname"), package);
    xml.writeAttribute(QStringLiteral("time"), QStringLiteral("0.000000"));
    xml.writeStartElement(QStringLiteral("error"));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("Incomplete"));
    xml.writeAttribute(QStringLiteral("message"),
                       QStringLiteral("incomplete: the run has not finished, or ended without "
                                      "writing its report"));
    xml.writeEndElement(); // error
    xml.writeEndElement(); // testcase
    xml.writeTextElement(QStringLiteral("system-out"), QString());
    xml.writeTextElement(QStringLiteral("system-err"), QString());
    xml.writeEndElement(); // testsuite
    xml.writeEndElement(); // testsuites
    xml.writeEndDocument();
    return out;
}

} // namespace kalvor
