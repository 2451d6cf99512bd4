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
    // While the file cannot be written, it is tried again this often...
    static constexpr std::chrono::milliseconds kRetryInterval{3000};
    // ...and entries are held in memory for it, up to this many bytes; past them the log goes
    // on in memory only, within its bound.
    static constexpr qint64 kMaxHeldBytes = qint64(256) << 20;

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

    // Writes the session file out now. False while it cannot be written: its entries are then
    // held (storeHeld has said why) and the file is tried again every kRetryInterval.
    bool Flush();
    // Entries that are in memory only: held for a file that cannot be written, or a log that
    // has no file.
    bool HoldsUnwritten() const;
    // Lowers the bound of held entries (for tests).
    void SetMaxHeldBytes(qint64 bytes) { m_maxHeldBytes = bytes; }
    // The log is kept in memory because it has no file.
    void SetUnwrittenInMemory();
    // The session's file, when there is one (null otherwise).
    CSessionLines* Session() const { return m_session.get(); }

signals:
    // The session file could not be written: the log goes on in memory, within its bound.
    void storeFailed(const QString& reason);
    // The session file cannot be written now: its entries are held for it.
    void storeHeld(const QString& reason);
    // The held entries have been written: the file is written again.
    void storeResumed(const QString& path);
    // The session file had gone and has been made again with the whole session.
    void storeRebuilt(const QString& path);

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
    QTimer m_retryTimer;
    qint64 m_maxHeldBytes = kMaxHeldBytes;
    bool m_unwrittenInMemory = false;
    std::chrono::steady_clock::time_point m_lastFlush;
};

} // namespace kalvor
