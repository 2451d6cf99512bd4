// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// Standard output of kalvor-cli. On a terminal every line goes out at once; into a pipe or a
// file the lines are gathered and go out together at most kStdoutFlushDelay after the first of
// them, so that a run at the sign's top rate does not make one system call per line, while a
// reader at the other end of a pipe still sees each line within that delay.
namespace kalvor::cli {

inline constexpr std::chrono::milliseconds kStdoutFlushDelay{50};
// Gathered output beyond this goes out at once.
inline constexpr qsizetype kStdoutBufferBytes = 64 * 1024;

class CStdoutWriter : public QObject {
    Q_OBJECT
public:
    explicit CStdoutWriter(QObject* parent = nullptr);
    ~CStdoutWriter() override;

    void Write(const QByteArray& bytes);
    void Flush();
    // Standard output cannot be written any more (its reader went away, the disk is full, it
    // was closed): nothing more is written.
    bool IsClosed() const { return m_closed; }
    // Why, in the words of a run that stops for it: "standard output was closed" when its
    // reader went away, else "cannot write standard output: <reason>".
    QString Reason() const;

signals:
    // Once, when a write fails: what was gathered is lost, and so is the rest of the output.
    void closed();

private:
    QByteArray m_pending;
    QTimer m_flush;
    bool m_terminal = false;
    bool m_closed = false;
    int m_error = 0; // errno of the write that failed
};

} // namespace kalvor::cli
