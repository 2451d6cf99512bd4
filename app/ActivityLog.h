// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "LogModel.h"
#include "LogTime.h"

#include <QAbstractItemView>
#include <QStringList>

class QLabel;

#include <cstddef>
#include <memory>
#include <string>

class QToolButton;

namespace kalvor {

// The activity log pane: a list view with one row per line, read-only, its rows selectable and
// copyable. It shows only the rows in view, so an entry costs the same however long the log
// is; the lines themselves live in the log's model (memory, or the session's file).
//
// The pane follows the log: after each entry it shows the last one. Once the operator scrolls
// away from the end, new entries leave the view where it is; scrolling back to the end (End,
// the scroll bar, the wheel) follows again, and so does a new Start or Send (ResumeFollowing).
// While it does not follow, a small button at the bottom edge of the pane counts the entries
// added since ("N new entries \u2193"); a click on it follows again.
class CActivityLog : public QAbstractItemView {
    Q_OBJECT
public:
    static constexpr std::size_t kDefaultEntryBound = CMemoryLines::kDefaultEntryBound;
    static constexpr std::size_t kDefaultDropChunk = CMemoryLines::kDefaultDropChunk;
    // Copy takes at most this many lines; Save As writes any number.
    static constexpr qint64 kMaxCopyLines = 100'000;

    explicit CActivityLog(QWidget* parent = nullptr);
    ~CActivityLog() override;

    // Appends one entry. Line breaks in it ("\r\n", or a lone "\n" or "\r") continue the entry
    // on further lines.
    void AppendEntry(const QString& entry);

    // Entries go to the session's file from now on.
    void AttachSession(std::unique_ptr<CSessionLines> session);
    // Shows an earlier log's file, read only.
    bool OpenFile(const QString& path, QString& error);
    // Says in the log, as one error entry, that the log is kept in memory only; the entry
    // comes after the next one appended (the version line comes first).
    void ReportMemoryOnly(const QString& reason);
    // Adds an entry of its own (a warning of the log's folder, a preference that cannot be
    // read): now, or after the next entry appended while the log is empty.
    void AddNotice(const QString& text);
    // Entries that are in memory only and would be lost with the window.
    bool HoldsUnwritten() const { return m_model->HoldsUnwritten(); }
    // The mark the pane shows while its entries are not written to a file (null until then).
    QLabel* FileStateMark() const { return m_fileMark; }

    // In memory, the pane keeps at least the last EntryBound() entries: once it holds
    // EntryBound() + DropChunk() entries, the oldest DropChunk() entries are dropped at once.
    void SetEntryBound(std::size_t bound, std::size_t dropChunk);
    std::size_t EntryBound() const { return m_model->EntryBound(); }
    std::size_t DropChunk() const { return m_model->DropChunk(); }
    std::size_t EntryCount() const { return m_model->EntryCount(); }
    // Entries dropped so far to keep the bound (only once kept in memory).
    std::size_t DroppedCount() const { return m_model->DroppedCount(); }
    bool InMemory() const { return m_model->Kind() == CLogModel::Store::Memory; }
    QString FilePath() const { return m_model->FilePath(); }
    CLogModel* LogModel() const { return m_model; }

    qint64 LineCount() const { return m_model->LineCount(); }
    QString LineText(qint64 row) const { return m_model->Line(row); }
    // The log as text, lines ending in "\r\n" as the sign's log speaks it.
    QString LogText() const;

    void ScrollToLastEntry();
    bool IsFollowing() const { return m_follow; }
    // Follows the log again from its last entry, the selection cleared.
    void ResumeFollowing();
    // Entries added since the pane stopped following; the button that shows their count.
    int UnseenEntries() const { return m_unseen; }
    QToolButton* NewEntriesButton() const { return m_newEntries; }
    int TopRow() const;
    int RowHeight() const { return m_rowHeight; }

    // Looks for the text in the whole log, from the line after the current one (forward) or
    // before it, round past the end; selects the line found and brings it into view. Returns
    // its row, or -1.
    qint64 FindText(const QString& text, bool forward, Qt::CaseSensitivity cs);
    // Writes the whole log to a file, lines ending in CR LF.
    bool SaveAs(const QString& path, QString& error);
    // The selected lines as text (one per line); false when there are more than kMaxCopyLines.
    bool SelectedText(QString& text, qint64& lines) const;
    bool CopySelection();
    // Writes the session file out now (a run has ended).
    bool Flush() { return m_model->Flush(); }

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void keyboardSearch(const QString&) override {} // typed letters do not jump about

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateNewEntriesButton();
    int VisibleRows() const;
    void SetTopRow(int row);
    void OnStoreFailed(const QString& reason);
    void Notice(const QString& text);
    void ShowFileState(bool notWritten, const QString& reason);
    void PlaceFileStateMark();

    CLogModel* m_model = nullptr;
    int m_rowHeight = 1;
    int m_contentWidth = 0;
    bool m_follow = true;
    bool m_adjusting = false; // the pane moves itself: not the operator's doing
    bool m_appending = false;
    int m_removedFromTop = 0; // top row before the oldest lines were dropped
    QStringList m_pendingNotices;
    QLabel* m_fileMark = nullptr;
    QToolButton* m_newEntries = nullptr;
    int m_unseen = 0;
};

} // namespace kalvor
