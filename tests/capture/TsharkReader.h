// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// A capture read back by tshark with Kalvor's dissector: one row per packet that the filter
// keeps, the fields asked for in order ("" for a field the packet lacks).
struct TsharkRows {
    bool ran = false;
    QString error;
    QList<QStringList> rows;
};

inline QString TsharkPath() {
    return QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

inline TsharkRows ReadWithTshark(const QString& capture, const QString& filter,
                                 const QStringList& fields, const QStringList& extra = {}) {
    TsharkRows result;
    // Each exchange comes from a new ephemeral port; one that another dissector claims (54328
    // is Elasticsearch's) would be decoded as that protocol before the heuristic is tried.
    QStringList args{"-n", "-2",
                     "-o", "udp.try_heuristic_first:TRUE",
                     "-o", "tcp.try_heuristic_first:TRUE",
                     "-r", capture,
                     "-X", QStringLiteral("lua_script:") + QStringLiteral(KALVOR_DISSECTOR),
                     "-Y", filter,
                     "-T", "fields",
                     "-E", "separator=/t",
                     "-E", "occurrence=a",
                     "-E", "aggregator=;"};
    args += extra;
    for (const QString& field : fields)
        args << "-e" << field;
    QProcess tshark;
    tshark.start(TsharkPath(), args);
    if (!tshark.waitForFinished(60000)) {
        tshark.kill();
        tshark.waitForFinished();
        result.error = QStringLiteral("tshark did not finish");
        return result;
    }
    result.ran = tshark.exitStatus() == QProcess::NormalExit && tshark.exitCode() == 0;
    result.error = QString::fromUtf8(tshark.readAllStandardError());
    const QString out = QString::fromUtf8(tshark.readAllStandardOutput());
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
        result.rows << line.split(u'\t');
    return result;
}
