// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "SessionSummary.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <utility>
#include <vector>

class QIODevice;

// Where the lines of an activity log live. A line is one row of the pane: an entry whose text
// holds line breaks takes several. Rows count from 0, the oldest line kept.
//
// CMemoryLines keeps the lines in memory, up to a bound of entries. CFileLines reads a log file
// through a sparse index (one offset per block of lines) and a small cache of decoded blocks, so
// its memory does not grow with the file. CSessionLines is the file of the running session: it
// appends to it and keeps the lines of the block being filled in memory.
namespace kalvor {

// A line longer than this many characters is cut into lines of this length when appended.
inline constexpr int kMaxLineChars = 32'768;

// Splits an entry into the lines the pane shows: at "\r\n", a lone "\n" or a lone "\r", and into
// pieces of kMaxLineChars characters (never between the halves of a surrogate pair).
QStringList SplitEntryLines(const QString& entry);

class CLogLines {
public:
    virtual ~CLogLines() = default;
    virtual qint64 LineCount() const = 0;
    // The text of a row; empty for a row out of range or one that cannot be read.
    virtual QString Line(qint64 row) = 0;
    // The first row from `from` to `to` (both included; backward when to < from) whose text
    // holds `text`; -1 when there is none.
    virtual qint64 Find(const QString& text, qint64 from, qint64 to, Qt::CaseSensitivity cs) = 0;
    // Writes every line, each followed by CR LF. False, with the reason, when that failed.
    virtual bool WriteAll(QIODevice& out, QString& error) = 0;
};

// Lines in memory. Keeps at least the last EntryBound() entries: once it holds EntryBound() +
// DropChunk() entries, the oldest DropChunk() go at once (the caller drops them, so that it can
// tell its views first).
class CMemoryLines final : public CLogLines {
public:
    static constexpr std::size_t kDefaultEntryBound = 100'000;
    static constexpr std::size_t kDefaultDropChunk = 1'000;

    qint64 LineCount() const override { return qint64(m_lines.size()); }
    QString Line(qint64 row) override;
    qint64 Find(const QString& text, qint64 from, qint64 to, Qt::CaseSensitivity cs) override;
    bool WriteAll(QIODevice& out, QString& error) override;

    void AppendEntry(const QStringList& lines);
    // Entries past the bound that should be dropped now (0 if none), and the lines they take.
    std::size_t EntriesToDrop() const;
    qint64 LinesOfOldest(std::size_t entries) const;
    void DropOldest(std::size_t entries);

    void SetEntryBound(std::size_t bound, std::size_t dropChunk);
    std::size_t EntryBound() const { return m_entryBound; }
    std::size_t DropChunk() const { return m_dropChunk; }
    std::size_t EntryCount() const { return m_linesPerEntry.size(); }
    std::size_t DroppedCount() const { return m_dropped; }
    const std::deque<int>& LinesPerEntry() const { return m_linesPerEntry; }

private:
    std::deque<QString> m_lines;
    std::deque<int> m_linesPerEntry;
    std::size_t m_entryBound = kDefaultEntryBound;
    std::size_t m_dropChunk = kDefaultDropChunk;
    std::size_t m_dropped = 0;
};

// A log file read through a sparse index. Open() reads the file once to index it; the lines
// are read again, a block at a time, when they are looked at.
class CFileLines : public CLogLines {
public:
    // A block ends after this many lines, or at the first line start past kBlockBytes.
    static constexpr int kBlockLines = 1024;
    static constexpr qint64 kBlockBytes = 1 << 20;
    // A line of a file is cut after this many bytes when no line feed comes first.
    static constexpr qint64 kMaxLineBytes = 128 * 1024;
    // Decoded blocks kept, at most this many characters in all (and at least two blocks).
    static constexpr qint64 kCacheChars = 4 << 20;

    CFileLines() = default;
    ~CFileLines() override;
    CFileLines(const CFileLines&) = delete;
    CFileLines& operator=(const CFileLines&) = delete;

    // Opens and indexes a log file for reading. False, with the reason, when it cannot be read.
    bool Open(const QString& path, QString& error);
    QString Path() const { return m_path; }
    qint64 Bytes() const { return m_end; }

    qint64 LineCount() const override { return m_lines; }
    QString Line(qint64 row) override;
    qint64 Find(const QString& text, qint64 from, qint64 to, Qt::CaseSensitivity cs) override;
    bool WriteAll(QIODevice& out, QString& error) override;

protected:
    struct Block {
        qint64 offset = 0;   // byte offset of its first line
        qint64 firstRow = 0; // row of its first line
    };
    struct CachedBlock {
        std::size_t block = 0;
        std::vector<QString> lines;
        qint64 chars = 0;
    };

    // Bytes [offset, offset + length) of the log; shorter when they cannot all be read.
    virtual QByteArray ReadBytes(qint64 offset, qint64 length) const;
    // Lines of a block kept in memory by a subclass (the block being written), or null.
    virtual const std::vector<QString>* LiveBlock(std::size_t) const { return nullptr; }

    std::size_t BlockOfRow(qint64 row) const;
    qint64 BlockEnd(std::size_t block) const;
    const std::vector<QString>& BlockLines(std::size_t block);
    void CacheBlock(std::size_t block, std::vector<QString> lines);

    int m_fd = -1;
    QString m_path;
    std::vector<Block> m_blocks;
    qint64 m_lines = 0;
    qint64 m_end = 0; // bytes in the log

private:
    std::list<CachedBlock> m_cache; // most recently used first
    qint64 m_cachedChars = 0;
};

// The log file of the running session: entries are appended to it as they come, and written out
// by Flush(). Reads see what was appended even before it was written.
//
// When the file cannot be written (the disk is full), what was not written is held in memory
// and the file ends at its last whole line; every later Flush() tries again, and writes what is
// held after what the file has. A file that was deleted (or moved away) while the session runs
// is made again at the next Flush(), with the whole session.
class CSessionLines final : public CFileLines {
public:
    // Takes an open descriptor of an empty file, with the file's path. When the session ends,
    // the file is renamed to finalPath (unless that is empty) before the descriptor is closed.
    CSessionLines(int fd, const QString& path, const QString& finalPath);
    ~CSessionLines() override;

    void AppendEntry(const QStringList& lines);
    std::size_t EntryCount() const { return m_entries; }

    // Writes out what was appended. False while the file cannot be written (Error() says why):
    // what was not written is held, for the next Flush().
    bool Flush();
    bool Holding() const { return m_holding; }
    QString Error() const { return m_error; }
    qint64 PendingBytes() const { return qint64(m_pending.size()); }
    qint64 WrittenBytes() const { return m_written; }
    // True once after a Flush() that made the file again.
    bool TakeRebuilt() { return std::exchange(m_rebuilt, false); }

    // A session that exchanged nothing with a sign removes its file when it ends.
    void SetRemoveIfNoExchange(bool remove) { m_removeIfNoExchange = remove; }
    SessionSummary Summary() const { return m_scan.Summary(); }

    // Ends the session's file: what can be written is written; when some of it could not be,
    // a last line says so and why. A file left empty is removed, and so is one of a session
    // that exchanged nothing (when asked); any other is renamed to finalPath, with its summary
    // beside it. Nothing is read from it afterwards.
    void Close();
    bool Closed() const { return m_closed; }

    // Line counts of the last entries (at most `keep` of them), oldest first.
    void KeepRecentEntries(std::size_t keep);
    const std::deque<int>& RecentEntryLines() const { return m_recentEntryLines; }

protected:
    QByteArray ReadBytes(qint64 offset, qint64 length) const override;
    const std::vector<QString>* LiveBlock(std::size_t block) const override;

private:
    void AppendLine(const QString& line);
    // False when the file is gone and could not be made again.
    bool StillThere();
    bool Rebuild();
    void Hold(const QString& error);
    void Truncate(qint64 size);

    QString m_finalPath;
    std::vector<QString> m_tail; // lines of the last block
    int m_tailLines = 0;
    QByteArray m_pending; // appended, not yet written
    qint64 m_written = 0; // bytes in the file
    std::size_t m_entries = 0;
    std::deque<int> m_recentEntryLines;
    std::size_t m_keepRecent = CMemoryLines::kDefaultEntryBound + CMemoryLines::kDefaultDropChunk;
    bool m_holding = false;
    bool m_rebuilt = false;
    bool m_closed = false;
    bool m_removeIfNoExchange = false;
    QString m_error;
    CSessionScan m_scan;
};

} // namespace kalvor
