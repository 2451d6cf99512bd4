// SPDX-License-Identifier: GPL-3.0-or-later

#include "ActivityLog.h"

#include "LogAccessible.h"
#include "SaveFile.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionViewItem>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace kalvor {

namespace {

// Left inset of each row's text in pixels; it is also counted three times in the measured line
// width.
constexpr int kTextMargin = 3;

// Row under a viewport y, also above or below the viewport.
int RowAtY(int top, int y, int rowHeight) {
    // Rounds toward minus infinity so points above the viewport fall on earlier rows. With a row
    // height of 20, y = -1 gives top - 1 rather than top, and y = 39 gives top + 1. setSelection
    // relies on this when a drag goes past the viewport.
    const int offset = y >= 0 ? y / rowHeight : -((-y + rowHeight - 1) / rowHeight);
    return top + offset;
}

} // namespace

CActivityLog::CActivityLog(QWidget* parent)
    : QAbstractItemView(parent), m_model(new CLogModel(this)) {
    InstallLogAccessibility();
    setModel(m_model);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setTabKeyNavigation(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // Kept at least 1 because the row height is a divisor in VisibleRows, RowAtY and paintEvent.
    m_rowHeight = std::max(1, fontMetrics().height());

    // Only a move the pane does not make itself (m_adjusting false) decides following. Reaching
    // the maximum follows again, and any other value stops following. The button is refreshed
    // either way.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_adjusting)
            m_follow = value >= verticalScrollBar()->maximum();
        UpdateNewEntriesButton();
    });
    // A child of the viewport, so UpdateNewEntriesButton places it in viewport coordinates.
    m_newEntries = new QToolButton(viewport());
    m_newEntries->setObjectName(QStringLiteral("logNewEntries"));
    m_newEntries->setFocusPolicy(Qt::NoFocus); // End does the same from the keyboard
    m_newEntries->setToolTip(QStringLiteral("Show the last entries and follow the log (End)"));
    m_newEntries->setCursor(Qt::ArrowCursor);
    m_newEntries->hide();
    connect(m_newEntries, &QToolButton::clicked, this, &CActivityLog::ResumeFollowing);
    // m_removedFromTop was recorded in rowsAboutToBeRemoved. m_adjusting stays set, from there
    // through this handler, so the correction below does not change following.
    connect(m_model, &CLogModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                // The oldest lines went to keep the bound: what was in view stays in view.
                ForgetLogLines(this);
                m_adjusting = true;
                updateGeometries();
                // With the top at row 500 and 100 oldest rows dropped, the new top is 400. When
                // following, updateGeometries has already moved to the end instead.
                if (!m_follow)
                    SetTopRow(std::max(0, m_removedFromTop - (last - first + 1)));
                m_adjusting = false;
                viewport()->update();
            });
    connect(m_model, &CLogModel::storeFailed, this, &CActivityLog::OnStoreFailed);
    // A held store gets a notice and the red mark; storeResumed below hides the mark again.
    connect(m_model, &CLogModel::storeHeld, this, [this](const QString& reason) {
        Notice(QStringLiteral("!Error : The activity log cannot be written to %1. Its entries are "
                              "kept in memory and written to the file as soon as it can be "
                              "written again.")
                   .arg(reason));
        ShowFileState(true, reason);
    });
    connect(m_model, &CLogModel::storeResumed, this, [this](const QString& path) {
        Notice(QStringLiteral("The activity log is written to %1 again, with every entry kept "
                              "meanwhile.")
                   .arg(QDir::toNativeSeparators(path)));
        ShowFileState(false, {});
    });
    connect(m_model, &CLogModel::storeRebuilt, this, [this](const QString& path) {
        Notice(QStringLiteral("!Error : The activity log file %1 had gone; it has been made again "
                              "with the whole session.")
                   .arg(QDir::toNativeSeparators(path)));
    });
}

CActivityLog::~CActivityLog() = default;

void CActivityLog::AppendEntry(const QString& entry) {
    // The unseen count grows only while the pane does not follow, and the button shows it at once.
    if (!m_follow) {
        ++m_unseen;
        UpdateNewEntriesButton();
    }
    // While set, notices raised during the append (e.g. by store signals) are queued by Notice and
    // written just after this entry, each prefixed with a time stamp and " - ".
    m_appending = true;
    m_model->AppendEntry(entry);
    while (!m_pendingNotices.isEmpty())
        m_model->AppendEntry(QString::fromStdString(LogTimeStamp()) + QStringLiteral(" - ") +
                             m_pendingNotices.takeFirst());
    m_appending = false;
}

void CActivityLog::AttachSession(std::unique_ptr<CSessionLines> session) {
    m_model->AttachSession(std::move(session));
}

bool CActivityLog::OpenFile(const QString& path, QString& error) {
    return m_model->OpenFile(path, error);
}

// Queues the text and writes the whole queue at once, unless an append is under way or the log is
// still empty. In those cases the queue waits for the next AppendEntry.
void CActivityLog::Notice(const QString& text) {
    m_pendingNotices << text;
    // Written out on a timer: said now; in an entry, or before the first: after it.
    if (!m_appending && m_model->EntryCount() > 0)
        while (!m_pendingNotices.isEmpty())
            m_model->AppendEntry(QString::fromStdString(LogTimeStamp()) + QStringLiteral(" - ") +
                                 m_pendingNotices.takeFirst());
}

void CActivityLog::AddNotice(const QString& text) {
    Notice(text);
}

// Only queues the notice, without flushing, so it lands after the next entry appended. %2 is the
// model's current entry bound.
void CActivityLog::ReportMemoryOnly(const QString& reason) {
    m_model->SetUnwrittenInMemory();
    m_pendingNotices << QStringLiteral("!Error : The activity log cannot be written to %1. It is "
                                       "kept in memory, its last %2 entries only.")
                            .arg(reason)
                            .arg(m_model->EntryBound());
    ShowFileState(true, reason);
}

// Reuses ReportMemoryOnly's wording, then takes that text back off the queue and passes it through
// Notice. It is therefore written at once if the log already has entries.
void CActivityLog::OnStoreFailed(const QString& reason) {
    ReportMemoryOnly(reason);
    Notice(m_pendingNotices.takeLast());
}

// false only hides a mark that exists. true creates the mark on first use and afterwards reuses it
// with the new reason as tooltip and accessible description.
void CActivityLog::ShowFileState(bool notWritten, const QString& reason) {
    if (!notWritten) {
        if (m_fileMark)
            m_fileMark->hide();
        return;
    }
    if (!m_fileMark) {
        // Beside the pane, in the window: the pane's rows stay the log's only children.
        m_fileMark = new QLabel(QStringLiteral("Log not written to disk"),
                                parentWidget() ? parentWidget() : this);
        m_fileMark->setObjectName(QStringLiteral("logFileState"));
        m_fileMark->setAutoFillBackground(true);
        QPalette palette = m_fileMark->palette();
        // Red background with white text.
        palette.setColor(QPalette::Window, QColor(0xC0, 0x1C, 0x28));
        palette.setColor(QPalette::WindowText, Qt::white);
        m_fileMark->setPalette(palette);
        m_fileMark->setContentsMargins(4, 1, 4, 1);
    }
    m_fileMark->setToolTip(reason);
    m_fileMark->setAccessibleDescription(reason);
    m_fileMark->adjustSize();
    // Sized and placed before it is shown, so it never appears at a stale position.
    PlaceFileStateMark();
    m_fileMark->show();
    m_fileMark->raise();
}

void CActivityLog::PlaceFileStateMark() {
    if (!m_fileMark)
        return;
    // Over the top right corner of the pane, clear of its scroll bar.
    QRect area = viewport()->geometry();
    // The viewport's geometry is in this widget's coordinates. A mark parented to the window is
    // shifted by this widget's position to reach the window's coordinates.
    if (m_fileMark->parentWidget() != this)
        area.translate(pos());
    // Right-aligned with the viewport: with area.right() 399 and a width of 120, x is 280. The
    // value is clamped at 0 for a narrow pane.
    m_fileMark->move(std::max(0, area.right() + 1 - m_fileMark->width()), area.top());
}

void CActivityLog::SetEntryBound(std::size_t bound, std::size_t dropChunk) {
    m_model->SetEntryBound(bound, dropChunk);
}

// Builds the whole log in one string, with "\r\n" after every line including the last, so its size
// grows with the line count.
QString CActivityLog::LogText() const {
    QString text;
    const qint64 rows = LineCount();
    for (qint64 row = 0; row < rows; ++row) {
        text += m_model->Line(row);
        text += QLatin1String("\r\n");
    }
    return text;
}

// ---- Scrolling ----

int CActivityLog::VisibleRows() const {
    // Counts fully visible rows only: a height of 205 with rows of 20 gives 10.
    return std::max(0, viewport()->height() / m_rowHeight);
}

int CActivityLog::TopRow() const {
    // Vertical scrolling is per item, so the scroll bar's value is the index of the top row.
    return verticalScrollBar()->value();
}

void CActivityLog::SetTopRow(int row) {
    // Setting the value emits valueChanged, which recomputes following unless m_adjusting is set.
    verticalScrollBar()->setValue(row);
}

void CActivityLog::ScrollToLastEntry() {
    // Following is set first, and m_adjusting keeps the scroll bar handler from recomputing it.
    // Following then zeroes the unseen count and hides the button.
    m_follow = true;
    m_adjusting = true;
    SetTopRow(verticalScrollBar()->maximum());
    m_adjusting = false;
    UpdateNewEntriesButton();
}

void CActivityLog::ResumeFollowing() {
    // The selection is cleared before the jump, so following starts with nothing selected.
    if (selectionModel())
        selectionModel()->clearSelection();
    ScrollToLastEntry();
}

void CActivityLog::UpdateNewEntriesButton() {
    if (m_follow)
        m_unseen = 0;
    if (m_unseen == 0) {
        m_newEntries->hide();
        return;
    }
    const QString text = m_unseen == 1 ? QStringLiteral("1 new entry \u2193")
                                       : QStringLiteral("%1 new entries \u2193").arg(m_unseen);
    // Text and size change only when the count does; the position is recomputed on every call
    // because the viewport may have been resized.
    if (m_newEntries->text() != text) {
        m_newEntries->setText(text);
        m_newEntries->setAccessibleName(text);
        m_newEntries->adjustSize();
    }
    // At the bottom edge of the pane, at its right.
    const QRect area = viewport()->rect();
    const QSize size = m_newEntries->sizeHint();
    constexpr int kMargin = 4;
    // Bottom right of the viewport, 4 pixels in from both edges.
    m_newEntries->setGeometry(area.right() - size.width() - kMargin,
                              area.bottom() - size.height() - kMargin, size.width(), size.height());
    m_newEntries->show();
    m_newEntries->raise();
}

void CActivityLog::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    // Keeps the button at the pane's bottom right corner after a resize.
    UpdateNewEntriesButton();
}

void CActivityLog::updateGeometries() {
    const int rows = m_model->rowCount();
    const int visible = VisibleRows();
    QScrollBar* bar = verticalScrollBar();
    // Saves and restores the caller's flag, so a caller that already set m_adjusting (the
    // rowsRemoved handler) keeps it set.
    const bool adjusting = std::exchange(m_adjusting, true);
    // The maximum puts the last row at the bottom: 100 rows with 10 visible give a range of 0 to
    // 90.
    bar->setRange(0, std::max(0, rows - visible));
    bar->setPageStep(std::max(1, visible));
    bar->setSingleStep(1);
    // While following, every geometry change snaps the view back to the last row.
    if (m_follow)
        bar->setValue(bar->maximum());
    m_adjusting = adjusting;

    QScrollBar* across = horizontalScrollBar();
    const int width = viewport()->width();
    // m_contentWidth grows as paintEvent measures wider lines, so the horizontal range covers only
    // lines seen so far.
    across->setRange(0, std::max(0, m_contentWidth - width));
    across->setPageStep(std::max(1, width));
    // One step scrolls about four average characters.
    across->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 4));
    // The viewport may have moved, so the file-state mark is placed again.
    PlaceFileStateMark();
    QAbstractItemView::updateGeometries();
}

void CActivityLog::scrollContentsBy(int, int) {
    // Every row is painted from TopRow and horizontalOffset, so a repaint replaces shifting
    // pixels.
    viewport()->update();
}

void CActivityLog::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    // Updating the geometry is what snaps a following pane to the new last entry.
    updateGeometries();
    viewport()->update();
}

void CActivityLog::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // Saved for the rowsRemoved handler, which sets the top row back relative to it.
    m_removedFromTop = TopRow();
    m_adjusting = true; // the current row may move: the view is put back afterwards
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void CActivityLog::reset() {
    QAbstractItemView::reset();
    ForgetLogLines(this);
    // After a model reset the pane follows again with nothing unseen, and line widths are measured
    // afresh as rows are painted.
    m_follow = true;
    m_unseen = 0;
    m_contentWidth = 0;
    updateGeometries();
    viewport()->update();
}

void CActivityLog::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid())
        return;
    const int row = index.row();
    // At least one row, so a viewport too small for a whole row still scrolls.
    const int visible = std::max(1, VisibleRows());
    int top = TopRow();
    switch (hint) {
    case EnsureVisible:
        // EnsureVisible moves the top only as far as needed: with 10 visible and the top at 50,
        // row 65 gives a top of 56.
        if (row < top)
            top = row;
        else if (row >= top + visible)
            top = row - visible + 1;
        break;
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        top = row - visible + 1;
        break;
    case PositionAtCenter:
        top = row - visible / 2;
        break;
    }
    // Clamped at 0 here; the scroll bar clamps the value to its maximum.
    SetTopRow(std::max(0, top));
}

// ---- Geometry ----

QRect CActivityLog::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != m_model)
        return {};
    // Rows span the wider of the measured content and the visible width, so the selection band
    // reaches the right edge.
    const int width = std::max(m_contentWidth, viewport()->width() + horizontalOffset());
    // Rows outside the view get rectangles above or below the viewport.
    return QRect(-horizontalOffset(), (index.row() - TopRow()) * m_rowHeight, width, m_rowHeight);
}

QModelIndex CActivityLog::indexAt(const QPoint& point) const {
    if (point.y() < 0)
        return {};
    const int row = RowAtY(TopRow(), point.y(), m_rowHeight);
    // A point below the last row has no index.
    return row < m_model->rowCount() ? m_model->index(row, 0) : QModelIndex();
}

int CActivityLog::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int CActivityLog::verticalOffset() const {
    // In pixels, the top row index times the row height.
    return TopRow() * m_rowHeight;
}

QModelIndex CActivityLog::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = m_model->rowCount();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    // Without a current row, moves start from the top row in view.
    int row = current.isValid() ? current.row() : TopRow();
    // A page keeps one row of overlap: with 10 visible rows, Page Down moves 9.
    const int page = std::max(1, VisibleRows() - 1);
    switch (action) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
        // Left and Right scroll sideways and keep the current row.
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return current;
    case MoveRight:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return current;
    }
    // Every vertical move is clamped to the log's rows.
    return m_model->index(std::clamp(row, 0, rows - 1), 0);
}

void CActivityLog::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
    const int rows = m_model->rowCount();
    if (rows == 0)
        return;
    const QRect r = rect.normalized();
    // Both edges of the rectangle map to rows even beyond the viewport, so a drag past the edge
    // selects rows out of view. The result is clamped to the log's rows.
    const int first = std::clamp(RowAtY(TopRow(), r.top(), m_rowHeight), 0, rows - 1);
    const int last = std::clamp(RowAtY(TopRow(), r.bottom(), m_rowHeight), 0, rows - 1);
    selectionModel()->select(QItemSelection(m_model->index(first, 0), m_model->index(last, 0)),
                             flags);
}

QRegion CActivityLog::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int top = TopRow();
    // One row past the whole rows in view covers the partly shown bottom row.
    const int bottom = top + VisibleRows() + 1;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid())
            continue;
        const int first = std::max(range.top(), top);
        const int last = std::min(range.bottom(), bottom);
        if (first > last)
            continue;
        // Each selected range becomes a full-width band over its visible rows.
        region += QRect(0, (first - top) * m_rowHeight, viewport()->width(),
                        (last - first + 1) * m_rowHeight);
    }
    return region;
}

// ---- Painting and keys ----

void CActivityLog::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int rows = m_model->rowCount();
    const int top = TopRow();
    // One more than the whole rows in view, to paint the partly shown bottom row.
    const int shown = viewport()->height() / m_rowHeight + 1;
    const int offset = horizontalOffset();
    const int width = std::max(m_contentWidth, viewport()->width() + offset);
    const QModelIndex current = currentIndex();
    const QItemSelectionModel* selection = selectionModel();
    const QFontMetrics metrics = fontMetrics();

    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // Selection and focus are cleared from the base state and set again per row.
    const QStyle::State base = option.state & ~(QStyle::State_Selected | QStyle::State_HasFocus);
    int widest = m_contentWidth;
    for (int i = 0; i < shown && top + i < rows; ++i) {
        const QModelIndex index = m_model->index(top + i, 0);
        const QString text = m_model->Line(top + i);
        option.rect = QRect(-offset, i * m_rowHeight, width, m_rowHeight);
        option.state = base;
        const bool selected = selection->isSelected(index);
        if (selected)
            option.state |= QStyle::State_Selected;
        option.index = index;
        style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, &painter, this);
        // The colour group follows the enabled and active state, so an inactive window's selection
        // uses the inactive palette.
        const QPalette::ColorGroup group =
            isEnabled() ? (isActiveWindow() ? QPalette::Active : QPalette::Inactive)
                        : QPalette::Disabled;
        painter.setPen(
            option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(option.rect.adjusted(kTextMargin, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        // The focus frame is drawn only on the current row, and only while the pane has focus.
        if (index == current && hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.rect = option.rect;
            focus.backgroundColor =
                option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
        // The text's width plus three margins, one of them the left inset.
        widest = std::max(widest, metrics.horizontalAdvance(text) + 3 * kTextMargin);
    }
    if (widest > m_contentWidth) {
        // A wider line came into view: the horizontal scroll bar takes it in.
        m_contentWidth = widest;
        // Queued so the scroll bar range changes after painting ends rather than inside
        // paintEvent.
        QMetaObject::invokeMethod(
            this, [this] { updateGeometries(); }, Qt::QueuedConnection);
    }
}

void CActivityLog::keyPressEvent(QKeyEvent* event) {
    // Copy goes to CopySelection and is not passed to the base class.
    if (event == QKeySequence::Copy) {
        CopySelection();
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
    // End always goes to the end (and follows again), Home to the start, even when the
    // current line is already there.
    if (event->key() == Qt::Key_End && !(event->modifiers() & Qt::ShiftModifier))
        ResumeFollowing();
    else if (event->key() == Qt::Key_End)
        ScrollToLastEntry();
    else if (event->key() == Qt::Key_Home)
        SetTopRow(0);
}

void CActivityLog::changeEvent(QEvent* event) {
    QAbstractItemView::changeEvent(event);
    // A new font changes the row height, and the line widths are measured again as rows are
    // painted.
    if (event->type() == QEvent::FontChange) {
        m_rowHeight = std::max(1, fontMetrics().height());
        m_contentWidth = 0;
        updateGeometries();
    }
}

// ---- Find, copy, save ----

qint64 CActivityLog::FindText(const QString& text, bool forward, Qt::CaseSensitivity cs) {
    const qint64 rows = LineCount();
    // An empty text or an empty log finds nothing.
    if (rows == 0 || text.isEmpty())
        return -1;
    const QModelIndex current = currentIndex();
    qint64 start = 0;
    if (current.isValid())
        start = current.row();
    else // from the lines in view
        start = forward ? TopRow() - 1 : std::min<qint64>(rows, TopRow() + VisibleRows());
    CLogLines& lines = m_model->Lines();
    qint64 found = -1;
    if (forward) {
        // Forward searches the rows after start, then wraps from row 0 to start, so the start row
        // itself is searched last.
        if (start + 1 < rows)
            found = lines.Find(text, start + 1, rows - 1, cs);
        if (found < 0) // round past the end
            found = lines.Find(text, 0, std::clamp<qint64>(start, 0, rows - 1), cs);
    } else {
        if (start > 0)
            found = lines.Find(text, std::min(start - 1, rows - 1), 0, cs);
        if (found < 0)
            found = lines.Find(text, rows - 1, std::clamp<qint64>(start, 0, rows - 1), cs);
    }
    if (found < 0)
        return -1;
    const QModelIndex index = m_model->index(int(found), 0);
    // The row found becomes current and solely selected, then is centred in view.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    scrollTo(index, PositionAtCenter);
    return found;
}

bool CActivityLog::SaveAs(const QString& path, QString& error) {
    // The session file is written out before the log is read for saving.
    Flush();
    const QString own = FilePath();
    // canonicalFilePath is empty for a file that does not exist, so only an existing file that
    // resolves to the log's own is refused.
    if (!own.isEmpty() &&
        QFileInfo(own).canonicalFilePath() == QFileInfo(path).canonicalFilePath()) {
        error = QStringLiteral("%1 is the log's own file.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return SaveFile(path, error, [this](QIODevice& file, QString& failure) {
        return m_model->Lines().WriteAll(file, failure);
    });
}

bool CActivityLog::SelectedText(QString& text, qint64& lines) const {
    QList<QItemSelectionRange> ranges = selectionModel()->selection();
    // Sorted by top row, so the text is in log order whatever order the ranges were selected in.
    std::sort(ranges.begin(), ranges.end(),
              [](const auto& a, const auto& b) { return a.top() < b.top(); });
    lines = 0;
    for (const QItemSelectionRange& range : ranges)
        lines += range.isValid() ? range.height() : 0;
    text.clear();
    // Lines are counted before any text is built, and the count is returned even when the copy is
    // refused.
    if (lines > kMaxCopyLines)
        return false;
    bool first = true;
    for (const QItemSelectionRange& range : ranges) {
        if (!range.isValid())
            continue;
        for (int row = range.top(); row <= range.bottom(); ++row) {
            // Lines are joined with "\n", with none after the last.
            if (!first)
                text += QLatin1Char('\n');
            text += m_model->Line(row);
            first = false;
        }
    }
    return true;
}

bool CActivityLog::CopySelection() {
    QString text;
    qint64 lines = 0;
    // False only when the selection is too large to copy.
    if (!SelectedText(text, lines))
        return false;
    // An empty selection leaves the clipboard untouched and still counts as success.
    if (lines > 0)
        QGuiApplication::clipboard()->setText(text);
    return true;
}

} // namespace kalvor
