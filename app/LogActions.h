// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QDialog>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QWidget;

namespace kalvor {

class CActivityLog;

// Save Log As: not every desktop binds the standard Save As keys, so they are given here.
inline const QKeySequence kSaveLogAsKeys{Qt::CTRL | Qt::SHIFT | Qt::Key_S};

// The Find box of a log: the text, Match case, Find Next, Find Previous. Not modal: the log goes
// on while it is open.
class CFindDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFindDlg(QWidget* parent);
    QString Text() const;
    Qt::CaseSensitivity CaseSensitivity() const;
    void SetStatus(const QString& status);
    void ShowAndFocus();

signals:
    void findRequested(bool forward);

private:
    QLineEdit* m_text = nullptr;
    QCheckBox* m_matchCase = nullptr;
    QLabel* m_status = nullptr;
};

// What can be done with a log pane: Copy, Select All, Find (with next and previous), Save As.
// Its menu is the pane's context menu; the window may add entries of its own.
class CLogActions : public QObject {
    Q_OBJECT
public:
    // extraEntries, when given, adds entries at the end of the pane's context menu.
    CLogActions(CActivityLog& log, QWidget& window, std::function<void(QMenu&)> extraEntries = {});

    // Adds the log's entries to a menu.
    void FillMenu(QMenu& menu);

    void Copy();
    void SelectAll();
    void ShowFind();
    // Finds the Find box's text again; opens the box when it has none yet.
    void FindAgain(bool forward);
    // Asks for a file and writes the whole log to it.
    void SaveAs();
    // The same without asking: for a path chosen already. Shows what went wrong.
    bool SaveTo(const QString& path);

    CFindDlg* FindBox() const { return m_find; }

private:
    void Find(bool forward);

    CActivityLog& m_log;
    QWidget& m_window;
    std::function<void(QMenu&)> m_extraEntries;
    QPointer<CFindDlg> m_find;
};

} // namespace kalvor
