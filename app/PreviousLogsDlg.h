// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SessionFiles.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

class QPushButton;
class QTreeWidget;

namespace kalvor {

class CActivityLog;
class CLogActions;
class CRunResultsDlg;

// An earlier session's log, shown read only in a window of its own, with the log's menu.
class CLogViewer : public QDialog {
    Q_OBJECT
public:
    CLogViewer(const QString& path, QWidget* parent);
    // False when the file could not be read (Error() says why).
    bool IsOpen() const { return m_error.isEmpty(); }
    QString Error() const { return m_error; }
    CActivityLog* Log() const { return m_log; }
    CLogActions* Actions() const { return m_actions; }

private:
    CActivityLog* m_log = nullptr;
    CLogActions* m_actions = nullptr;
    QString m_error;
};

// The logs of earlier sessions, newest first: when each started, its size, whether it ended
// normally, when its last entry was written and how its runs ended. Open shows one; Save As writes
// it elsewhere.
class CPreviousLogsDlg : public QDialog {
    Q_OBJECT
public:
    // currentPath: this window's own session, left out of the list.
    CPreviousLogsDlg(const QString& folder, const QString& currentPath, QWidget* parent);

    void Refresh();
    const std::vector<SessionInfo>& Sessions() const { return m_sessions; }
    // What each session holds, row for row.
    const std::vector<SessionSummary>& Summaries() const { return m_summaries; }
    QTreeWidget* List() const { return m_list; }
    // Opens the session at this row of the list in a viewer; null when it cannot be read.
    CLogViewer* OpenSession(int row);
    bool SaveSession(int row, const QString& path, QString& error);
    // The runs kept for the session at this row, newest first, in a run results window of
    // their own (read only); null when it kept none that can be read.
    CRunResultsDlg* OpenRuns(int row);
    QPushButton* RunsButton() const { return m_runs; }
    // The runs the last OpenRuns could not read, each with its reason.
    const QStringList& RunProblems() const { return m_runProblems; }
    static QString ProblemsText(const QStringList& problems);

    static QString StateText(SessionInfo::State state);

private:
    int SelectedRow() const;

    QString m_folder;
    QString m_currentPath;
    std::vector<SessionInfo> m_sessions;
    std::vector<SessionSummary> m_summaries;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_runs = nullptr;
    QStringList m_runProblems;
};

} // namespace kalvor
