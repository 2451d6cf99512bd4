// SPDX-License-Identifier: GPL-3.0-or-later

#include "LogModel.h"

#include <climits>

namespace kalvor {

// The model starts with the memory store, with m_lines pointing at it. The flush timer is
// single-shot and gives one deferred write after a quiet spell. The retry timer repeats every
// kRetryInterval until a Flush succeeds or the log falls back to memory.
CLogModel::CLogModel(QObject* parent)
    : QAbstractListModel(parent), m_memory(std::make_unique<CMemoryLines>()),
      m_lines(m_memory.get()), m_lastFlush(std::chrono::steady_clock::now()) {
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushInterval);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] { Flush(); });
    m_retryTimer.setInterval(kRetryInterval);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { Flush(); });
}

CLogModel::~CLogModel() = default;

int CLogModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    // Qt rows are int, so a store with more than INT_MAX lines shows only its first INT_MAX.
    return int(std::min<qint64>(m_lines->LineCount(), INT_MAX));
}

QVariant CLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() != 0)
        return {};
    // Screen readers get the same text as the view; every other role is empty.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_lines->Line(index.row());
    return {};
}

Qt::ItemFlags CLogModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QString CLogModel::FilePath() const {
    // Only one of these exists at a time; with neither, the log is in memory and has no path.
    if (m_session)
        return m_session->Path();
    if (m_file)
        return m_file->Path();
    return {};
}

std::size_t CLogModel::EntryCount() const {
    switch (m_kind) {
    case Store::Session:
        return m_session->EntryCount();
    case Store::Memory:
        return m_memory->EntryCount();
    case Store::File:
        // An earlier session's file has no entry count, so 0 is returned.
        break;
    }
    return 0;
}

std::size_t CLogModel::DroppedCount() const {
    // Counted only in memory: entries dropped past the bound plus those not kept at a fallback.
    // For example, falling back with 5000 entries and a bound of 1000 starts at 4000. With a
    // session or file store, it is 0.
    return m_memory ? m_memory->DroppedCount() + m_lostAtFallback : 0;
}

void CLogModel::SetEntryBound(std::size_t bound, std::size_t dropChunk) {
    // Both values are at least 1, so a zero bound or chunk still keeps one entry and drops one at
    // a time.
    m_entryBound = std::max<std::size_t>(bound, 1);
    m_dropChunk = std::max<std::size_t>(dropChunk, 1);
    if (m_session)
        m_session->KeepRecentEntries(m_entryBound + m_dropChunk);
    if (m_memory) {
        m_memory->SetEntryBound(m_entryBound, m_dropChunk);
        // A lowered bound takes effect at once instead of waiting for the next append.
        DropPastBound();
    }
}

void CLogModel::AppendEntry(const QString& entry) {
    if (m_kind == Store::File)
        return;
    const QStringList lines = SplitEntryLines(entry);
    const qint64 first = m_lines->LineCount();
    // SplitEntryLines always gives at least one line, so the range is never empty. For example,
    // with 10 rows, an entry of 3 lines inserts rows 10 to 12.
    beginInsertRows({}, int(first), int(first + lines.size() - 1));
    if (m_kind == Store::Session)
        m_session->AppendEntry(lines);
    else
        m_memory->AppendEntry(lines);
    endInsertRows();
    // After the insert, a session may need a write, and memory may need trimming.
    if (m_kind == Store::Session)
        AfterSessionAppend();
    else
        DropPastBound();
}

void CLogModel::DropPastBound() {
    // Whole entries are dropped, oldest first; their lines are rows 0 to lines-1, which views are
    // told about before they go.
    const std::size_t entries = m_memory->EntriesToDrop();
    if (entries == 0)
        return;
    const qint64 lines = m_memory->LinesOfOldest(entries);
    beginRemoveRows({}, 0, int(lines - 1));
    m_memory->DropOldest(entries);
    endRemoveRows();
}

void CLogModel::AttachSession(std::unique_ptr<CSessionLines> session) {
    if (!session)
        return;
    beginResetModel();
    // Set before the replay below, so the replayed entries are counted among the recent ones.
    session->KeepRecentEntries(m_entryBound + m_dropChunk);
    if (m_memory) {
        // Entries made before the session began: the file starts with them.
        qint64 row = 0;
        // Each memory entry is replayed in order; row walks through the memory lines, count lines
        // per entry.
        for (const int count : m_memory->LinesPerEntry()) {
            QStringList lines;
            for (int i = 0; i < count; ++i)
                lines << m_memory->Line(row++);
            session->AppendEntry(lines);
        }
    }
    m_session = std::move(session);
    // Only one store is kept; dropping memory also makes DroppedCount 0 from now on.
    m_memory.reset();
    m_file.reset();
    m_lines = m_session.get();
    m_kind = Store::Session;
    endResetModel();
    // Writes the replayed entries out at once instead of waiting for the flush timer.
    Flush();
}

bool CLogModel::OpenFile(const QString& path, QString& error) {
    // The file is opened into a new object first, so a failure leaves the current store and view
    // untouched.
    auto file = std::make_unique<CFileLines>();
    if (!file->Open(path, error))
        return false;
    beginResetModel();
    m_file = std::move(file);
    m_session.reset();
    m_memory.reset();
    m_lines = m_file.get();
    m_kind = Store::File;
    endResetModel();
    return true;
}

void CLogModel::AfterSessionAppend() {
    // While holding, nothing is written here; the retry timer does that. Only the held size is
    // checked against the limit.
    if (m_session->Holding()) { // written on the next try
        if (m_session->PendingBytes() > m_maxHeldBytes)
            FallBackToMemory(m_session->Error());
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Writes at once after 1 MiB is pending or 500 ms since the last write. Otherwise the
    // single-shot timer, which is not restarted while running, makes sure steady appends are still
    // written within kFlushInterval.
    if (m_session->PendingBytes() >= kFlushBytes || now - m_lastFlush >= kFlushInterval) {
        Flush();
        return;
    }
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

bool CLogModel::Flush() {
    // Nothing to write: a read-only file counts as success, memory as failure.
    if (m_kind != Store::Session)
        return m_kind == Store::File;
    m_flushTimer.stop();
    m_lastFlush = std::chrono::steady_clock::now();
    // Taken before Flush, because a successful Flush clears the holding state and the resume
    // signal depends on the change.
    const bool wasHolding = m_session->Holding();
    const bool written = m_session->Flush();
    const QString path = m_session->Path();
    // A rebuilt file is reported before the result of the write is looked at.
    if (m_session->TakeRebuilt())
        emit storeRebuilt(path);
    if (written) {
        if (wasHolding) {
            m_retryTimer.stop();
            emit storeResumed(path);
        }
        return true;
    }
    // Past the held-bytes limit, the retries stop and the log goes on in memory.
    if (m_session->PendingBytes() > m_maxHeldBytes) {
        m_retryTimer.stop();
        FallBackToMemory(m_session->Error());
        return false;
    }
    if (!m_retryTimer.isActive())
        m_retryTimer.start();
    // storeHeld is said once, when writing turns to holding, not on every retry.
    if (!wasHolding)
        emit storeHeld(QStringLiteral("%1: %2").arg(path, m_session->Error()));
    return false;
}

bool CLogModel::HoldsUnwritten() const {
    switch (m_kind) {
    case Store::Session:
        return m_session->Holding() && m_session->PendingBytes() > 0;
    case Store::Memory:
        // A memory log counts only when marked as unwritten and it holds at least one entry.
        return m_unwrittenInMemory && m_memory->EntryCount() > 0;
    case Store::File:
        break;
    }
    return false;
}

void CLogModel::SetUnwrittenInMemory() {
    m_unwrittenInMemory = true;
}

void CLogModel::FallBackToMemory(const QString& reason) {
    // Keep the last entries within the bound: they are read back from the file and from what
    // could not be written yet.
    auto memory = std::make_unique<CMemoryLines>();
    memory->SetEntryBound(m_entryBound, m_dropChunk);
    const std::deque<int>& recent = m_session->RecentEntryLines();
    // At most a bound of the most recent entries is kept, fewer if the session remembers fewer.
    const std::size_t keep = std::min(recent.size(), m_entryBound);
    qint64 lines = 0;
    for (std::size_t i = recent.size() - keep; i < recent.size(); ++i)
        lines += recent[i];
    // The kept entries are the last lines of the session. For example, 100 lines with kept entries
    // of 2, 1 and 4 lines start reading at row 93. Line reads what was written from the file and
    // the rest from the pending bytes.
    qint64 row = m_session->LineCount() - lines;
    for (std::size_t i = recent.size() - keep; i < recent.size(); ++i) {
        QStringList entry;
        for (int k = 0; k < recent[i]; ++k)
            entry << m_session->Line(row++);
        memory->AppendEntry(entry);
    }
    const QString path = m_session->Path();
    beginResetModel();
    // Entries of the session that are not kept count as dropped from now on.
    m_lostAtFallback = m_session->EntryCount() - keep;
    m_session.reset(); // the file is closed, with what could be written and a line on why
    // Marked so that HoldsUnwritten reports the memory entries as having no file.
    m_unwrittenInMemory = true;
    m_memory = std::move(memory);
    m_lines = m_memory.get();
    m_kind = Store::Memory;
    endResetModel();
    // Emitted after the reset, so listeners already see the memory store.
    emit storeFailed(QStringLiteral("%1: %2").arg(path, reason));
}

} // namespace kalvor
