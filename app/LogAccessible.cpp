// SPDX-License-Identifier: GPL-3.0-or-later

#include "LogAccessible.h"

#include "ActivityLog.h"

#include <QItemSelectionModel>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace kalvor {

namespace {

// Selections this large are not listed item by item.
constexpr int kMaxListedSelection = 10'000;
// Items kept at once; beyond this the oldest handed out are let go.
constexpr int kMaxItems = 10'000;

// One line of the log.
class CLogLineAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // The log is held through a QPointer, which becomes null when the widget is destroyed. An item
    // that outlives its log then reports invalid instead of reaching a deleted widget.
    CLogLineAccessible(CActivityLog* log, int row) : m_log(log), m_row(row) {}

    // Validity is checked against the model's current row count. An item whose row is past the end
    // after the log shrank is invalid.
    bool isValid() const override { return m_log && m_row >= 0 && m_row < Rows(); }
    // A line is a model row, not a QObject, so it has no object of its own.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_log ? m_log->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return m_log ? QAccessible::queryAccessibleInterface(m_log.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // Name and Value both give the line's text, and every other kind of text is empty.
    QString text(QAccessible::Text t) const override {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value))
            return {};
        return m_log->LineText(m_row);
    }
    void setText(QAccessible::Text, const QString&) override {} // read only

    QRect rect() const override {
        if (!isValid())
            return {};
        // The line's rectangle is clipped to the viewport. A line scrolled out of view gives an
        // empty rectangle instead of coordinates outside the widget.
        const QRect local = m_log->visualRect(Index()) & m_log->viewport()->rect();
        if (local.isEmpty())
            return {};
        // Accessibility rectangles are in screen coordinates, so the top-left corner is mapped
        // from viewport-local to global.
        return QRect(m_log->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State st;
        if (!isValid()) {
            st.invalid = true;
            return st;
        }
        st.readOnly = true;
        st.selectable = true;
        st.multiSelectable = true;
        st.extSelectable = true;
        st.focusable = true;
        st.selected = isSelected();
        // A line counts as focused only while the log itself has focus and its current index is
        // this row.
        st.focused = m_log->hasFocus() && m_log->currentIndex() == Index();
        const QRect local = m_log->visualRect(Index());
        // A line that does not touch the viewport at all is flagged both invisible and offscreen.
        if (!local.intersects(m_log->viewport()->rect())) {
            st.invisible = true;
            st.offscreen = true;
        }
        return st;
    }
    // Only the table-cell interface is exposed; any other interface type gives null.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    bool isSelected() const override {
        return isValid() && m_log->selectionModel()->isSelected(Index());
    }
    int columnExtent() const override { return 1; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowExtent() const override { return 1; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int rowIndex() const override { return m_row; }
    // The table this cell belongs to is the log's own interface.
    QAccessibleInterface* table() const override { return parent(); }

    int Row() const { return m_row; }
    const CActivityLog* Log() const { return m_log.data(); }

private:
    int Rows() const { return m_log->LogModel()->rowCount(); }
    QModelIndex Index() const { return m_log->LogModel()->index(m_row, 0); }

    QPointer<CActivityLog> m_log;
    int m_row;
};

// The factory answers only for a widget whose class name is exactly CActivityLog's; for any other
// object it returns null.
QAccessibleInterface* LogAccessibleFactory(const QString& className, QObject* object) {
    if (object != nullptr && object->isWidgetType() &&
        className == QLatin1String(CActivityLog::staticMetaObject.className()))
        return new CLogAccessible(static_cast<CActivityLog*>(object));
    return nullptr;
}

} // namespace

// A model-reset event is sent to the log's interface, which releases every line item it handed
// out. If that interface is not a CLogAccessible, nothing happens.
void ForgetLogLines(CActivityLog* log) {
    if (auto* iface = dynamic_cast<CLogAccessible*>(QAccessible::queryAccessibleInterface(log))) {
        QAccessibleTableModelChangeEvent event(log, QAccessibleTableModelChangeEvent::ModelReset);
        iface->modelChange(&event);
    }
}

void InstallLogAccessibility() {
    // The function-local static runs its initializer once, so repeated calls install the factory
    // only once.
    static const bool installed = [] {
        QAccessible::installFactory(LogAccessibleFactory);
        return true;
    }();
    (void)installed;
}

CLogAccessible::CLogAccessible(CActivityLog* log) : QAccessibleWidget(log, QAccessible::List) {}

// The line items registered with Qt are deleted along with the log's interface.
CLogAccessible::~CLogAccessible() {
    ForgetItems();
}

CActivityLog* CLogAccessible::Log() const {
    return static_cast<CActivityLog*>(widget());
}

QAccessible::State CLogAccessible::state() const {
    QAccessible::State st = QAccessibleWidget::state();
    st.readOnly = true;
    st.multiSelectable = true;
    st.extSelectable = true;
    return st;
}

int CLogAccessible::childCount() const {
    return Log()->LogModel()->rowCount();
}

// Items are cached by row. Once the cache reaches kMaxItems, every cached item is deleted before
// the new one is made, so pointers handed out earlier stop being usable.
QAccessibleInterface* CLogAccessible::child(int index) const {
    if (index < 0 || index >= childCount())
        return nullptr;
    if (const auto it = m_items.constFind(index); it != m_items.constEnd())
        return QAccessible::accessibleInterface(it.value());
    if (m_items.size() >= kMaxItems)
        ForgetItems();
    QAccessibleInterface* item = new CLogLineAccessible(Log(), index);
    // Registering gives the item an id in Qt's accessibility registry. The hash keeps that id so
    // ForgetItems can delete the item later.
    m_items.insert(index, QAccessible::registerAccessibleInterface(item));
    return item;
}

// Only a line of this same log, still valid, maps back to its row; anything else gives -1.
int CLogAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* line = dynamic_cast<const CLogLineAccessible*>(child);
    if (line == nullptr || line->Log() != Log() || !line->isValid())
        return -1;
    return line->Row();
}

// The point arrives in screen coordinates and is mapped into the viewport before the row is looked
// up.
QAccessibleInterface* CLogAccessible::childAt(int x, int y) const {
    const QPoint local = Log()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = Log()->indexAt(local);
    return index.isValid() ? child(index.row()) : nullptr;
}

QAccessibleInterface* CLogAccessible::focusChild() const {
    const QModelIndex current = Log()->currentIndex();
    if (!Log()->hasFocus() || !current.isValid())
        return nullptr;
    return child(current.row());
}

void* CLogAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessibleInterface* CLogAccessible::cellAt(int row, int column) const {
    return column == 0 ? child(row) : nullptr;
}

// Selected rows are counted by summing range heights, and invalid ranges add zero. For example,
// rows 2–4 plus row 7 give 3 + 1 = 4.
int CLogAccessible::selectedRowCount() const {
    int count = 0;
    for (const QItemSelectionRange& range : Log()->selectionModel()->selection())
        count += range.isValid() ? range.height() : 0;
    return count;
}

int CLogAccessible::selectedCellCount() const {
    return selectedRowCount();
}

// More than kMaxListedSelection selected rows gives an empty list instead of every row. Otherwise
// the rows are sorted, since selection ranges may come in any order.
QList<int> CLogAccessible::selectedRows() const {
    QList<int> rows;
    if (selectedRowCount() > kMaxListedSelection)
        return rows;
    for (const QItemSelectionRange& range : Log()->selectionModel()->selection())
        for (int row = range.top(); range.isValid() && row <= range.bottom(); ++row)
            rows << row;
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<QAccessibleInterface*> CLogAccessible::selectedCells() const {
    QList<QAccessibleInterface*> cells;
    for (const int row : selectedRows())
        cells << child(row);
    return cells;
}

bool CLogAccessible::isRowSelected(int row) const {
    return Log()->selectionModel()->isSelected(Log()->LogModel()->index(row, 0));
}

bool CLogAccessible::selectRow(int row) {
    const QModelIndex index = Log()->LogModel()->index(row, 0);
    if (!index.isValid())
        return false;
    // Select with Rows adds the row to the existing selection without clearing it.
    Log()->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return true;
}

bool CLogAccessible::unselectRow(int row) {
    const QModelIndex index = Log()->LogModel()->index(row, 0);
    if (!index.isValid())
        return false;
    Log()->selectionModel()->select(index,
                                    QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    return true;
}

void CLogAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
    // Lines appended at the end leave the items handed out as they are; anything else (the
    // oldest lines dropped, another file shown) renumbers the rows.
    if (event->modelChangeType() != QAccessibleTableModelChangeEvent::RowsInserted)
        ForgetItems();
}

// The hash is swapped for an empty one before any item is deleted, so the cache is already clear
// while the deletions run.
void CLogAccessible::ForgetItems() const {
    const QHash<int, QAccessible::Id> items = std::exchange(m_items, {});
    for (const QAccessible::Id id : items)
        QAccessible::deleteAccessibleInterface(id);
}

} // namespace kalvor
