#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;
class QWidget;

namespace kalvor {

class CActivityLog;
class CLogActions;
class CPreviousLogsDlg;
class CTestRun;

// What the operator window offers beside its form: the activity log's session file and its
// menu (Copy, Select All, Find, Save As, Previous logs). The window makes one of these before it
// writes its first log entry.
class CWindowTools : public QObject {
    Q_OBJECT
public:
    CWindowTools(QWidget& window, CActivityLog& log, CTestRun& testRun);
    ~CWindowTools() override;

    // Adds the entries of the window's context menu: the log's menu.
    void FillMenu(QMenu& menu);

    void ShowPreviousLogs();

    QString Folder() const { return m_folder; }
    CLogActions& LogActions() const { return *m_logActions; }
    CPreviousLogsDlg* PreviousLogsWindow() const;

private:
    void OnRunEnded(bool completed);

    QWidget& m_window;
    CActivityLog& m_log;
    QString m_folder;
    CLogActions* m_logActions = nullptr;
    QPointer<CPreviousLogsDlg> m_previousDlg;
};

} // namespace kalvor
