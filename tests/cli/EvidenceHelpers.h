// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>

#include <chrono>
#include <cstring>
#include <sys/resource.h>

// What the tests of kalvor-cli's evidence share: the pcapng check that no packet is torn, the
// limit that makes a child's writes fail as on a full disk, files read and written whole.
namespace evidence {

inline constexpr std::chrono::seconds kRunLimit{60};
enum Link { kUdp, kTcp, kPty };
// A file limit for the child (RLIMIT_FSIZE): its writes past it fail as on a full disk.
inline constexpr rlim_t kFileLimit = 4096;

// Frames of the run as its summary line counts them; -1 without one.
inline long long SummaryFrames(const QString& err) {
    static const QRegularExpression frames(QStringLiteral("summary: frames (\\d+)"));
    const QRegularExpressionMatch m = frames.match(err);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// True when the bytes are a pcapng file of whole blocks: every block's two lengths agree and
// the last one ends where the file does.
inline bool WholeBlocks(const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12)
            return false;
        quint32 length = 0;
        std::memcpy(&length, bytes.constData() + at + 4, 4);
        if (length < 12 || length % 4 != 0 || at + qsizetype(length) > bytes.size())
            return false;
        quint32 trailer = 0;
        std::memcpy(&trailer, bytes.constData() + at + length - 4, 4);
        if (trailer != length)
            return false;
        at += length;
    }
    return at > 0;
}

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteText(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

inline quint16 FreeTcpPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

} // namespace evidence
