// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "LogStore.h"

#include <QAbstractListModel>
#include <QTimer>

#include <chrono>
#include <memory>

// The activity log as a list model: one row per line of the pane. Its lines live in memory, in
// the file of the running session, or in an earlier session's file opened for reading.
namespace kalvor {

class CLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Store { Memory, Session, File };

    // What the session file waits for before it is written out: at most this long...
    static constexpr std::chrono::milliseconds kFlushInterval{500};
    // ...or this many bytes.
    static constexpr qint64 kFlushBytes = 1 << 20;

    explicit CLogModel(QObject* parent = nullptr);
    ~CLogModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Appends one entry: its lines become rows. Not for an earlier session's file.
    void AppendEntry(const QString& entry);

    // From now on the lines go to the session's file; lines already in memory are written there
    // first.
    void AttachSession(std::unique_ptr<CSessionLines> session);
    // Shows an earlier session's file instead (read only).
    bool OpenFile(const QString& path, QString& error);

    Store Kind() const { return m_kind; }
    CLogLines& Lines() const { return *m_lines; }
    qint64 LineCount() const { return m_lines->LineCount(); }
    QString Line(qint64 row) const { return m_lines->Line(row); }
    // The file behind the log (session or earlier file); empty in memory.
    QString FilePath() const;

    std::size_t EntryCount() const;
    std::size_t DroppedCount() const;
    void SetEntryBound(std::size_t bound, std::size_t dropChunk);
    std::size_t EntryBound() const { return m_entryBound; }
    std::size_t DropChunk() const { return m_dropChunk; }

    // Writes the session file out now. False once writing has failed (the log is then kept in
    // memory, and storeFailed has said why).
    bool Flush();

signals:
    // The session file could not be written: the log goes on in memory, within its bound.
    void storeFailed(const QString& reason);

private:
    void AfterSessionAppend();
    void FallBackToMemory(const QString& reason);
    void DropPastBound();

    Store m_kind = Store::Memory;
    std::unique_ptr<CMemoryLines> m_memory;
    std::unique_ptr<CSessionLines> m_session;
    std::unique_ptr<CFileLines> m_file;
    CLogLines* m_lines = nullptr;
    std::size_t m_entryBound = CMemoryLines::kDefaultEntryBound;
    std::size_t m_dropChunk = CMemoryLines::kDefaultDropChunk;
    std::size_t m_lostAtFallback = 0;
    QTimer m_flushTimer;
    std::chrono::steady_clock::time_point m_lastFlush;
};

} // namespace kalvor
