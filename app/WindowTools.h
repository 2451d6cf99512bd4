// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Preferences.h"
#include "RunResults.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QMenu;
class QWidget;

namespace kalvor {

class CActivityLog;
class CLogActions;
class CPreviousLogsDlg;
class CRunResultsDlg;
class CSessionCapture;
class CTestRun;

// What the operator window offers beside its form: the activity log's session file and its
// menu (Copy, Select All, Find, Save As, Previous logs), and the run results window. The window
// makes one of these before it writes its first log entry.
class CWindowTools : public QObject {
    Q_OBJECT
public:
    CWindowTools(QWidget& window, CActivityLog& log, CTestRun& testRun);
    ~CWindowTools() override;

    // Adds the entries of the window's context menu: Run results, and the log's menu.
    void FillMenu(QMenu& menu);
    // Other Kalvor windows writing their log now (in this folder of logs).
    int OtherRunningWindows() const;

    void ShowRunResults();
    void ShowPreviousLogs();
    // Asks for the labels given to every run from now on, and keeps them in the preferences.
    void ShowRunLabels();
    const RunLabels& Labels() const { return m_labels; }
    // Takes the labels for the runs from now on and keeps them in the preferences file; false,
    // with the reason, when the file could not be written (they are used all the same).
    bool SetLabels(RunLabels labels, QString& error);
    // When some of the log is in memory only (its file could not be written), offers to save
    // it with Save Log As. True when the operator chose to.
    bool OfferToSaveUnwrittenLog();
    const LogRetention& Retention() const { return m_retention; }

    QString Folder() const { return m_folder; }
    CLogActions& LogActions() const { return *m_logActions; }
    // The newest run; every run of the session, newest first.
    const CRunResults& Results() const { return m_runs.Newest(); }
    const CSessionRuns& Runs() const { return m_runs; }
    // What the links carried, for Save Capture; the window sets it as its links' tap.
    CSessionCapture& Capture() const { return *m_capture; }
    CRunResultsDlg* ResultsWindow() const;
    CPreviousLogsDlg* PreviousLogsWindow() const;

private:
    void OnRunEnded(bool completed);

    QWidget& m_window;
    CActivityLog& m_log;
    QString m_folder;
    LogRetention m_retention;
    RunLabels m_labels;
    CLogActions* m_logActions = nullptr;
    CSessionRuns m_runs;
    CSessionCapture* m_capture = nullptr;
    QPointer<CRunResultsDlg> m_resultsDlg;
    QPointer<CPreviousLogsDlg> m_previousDlg;
    QTimer m_keepRetry;
};

} // namespace kalvor
