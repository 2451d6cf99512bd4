// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "PcapngBlocks.h"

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
