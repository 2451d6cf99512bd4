// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

// What screen readers (and tests) read of the activity log: a list whose items are the lines
// of the pane, each with its text, its place on the screen and whether it is selected. Items
// are made when asked for, so a log of millions of lines costs nothing until it is read.
namespace kalvor {

class CActivityLog;

// Registers the log's accessibility factory with Qt (once).
void InstallLogAccessibility();
// Lines were dropped or the log was replaced: items handed out so far no longer hold.
void ForgetLogLines(CActivityLog* log);

class CLogAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit CLogAccessible(CActivityLog* log);
    ~CLogAccessible() override;

    QAccessible::Role role() const override { return QAccessible::List; }
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTableInterface: one column, one row per line.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override { return 1; }
    int rowCount() const override { return childCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    CActivityLog* Log() const;

private:
    void ForgetItems() const;

    // Items handed out, by row; their ids keep them alive in Qt's cache.
    mutable QHash<int, QAccessible::Id> m_items;
};

} // namespace kalvor
