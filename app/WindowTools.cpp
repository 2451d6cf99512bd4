#include "WindowTools.h"

#include "ActivityLog.h"
#include "LogActions.h"
#include "PreviousLogsDlg.h"
#include "SessionFiles.h"
#include "TestRun.h"

#include <QMenu>
#include <QShortcut>

namespace kalvor {

CWindowTools::CWindowTools(QWidget& window, CActivityLog& log, CTestRun& testRun)
    : m_window(window), m_log(log), m_folder(LogFolder()) {
    // The session's file, before the first entry; without it the log stays in memory, and its
    // first entries say so.
    NewSession session = StartSession(m_folder);
    if (session.lines) {
        m_log.AttachSession(std::move(session.lines));
        PruneSessions(m_folder, m_log.FilePath());
    } else {
        m_log.ReportMemoryOnly(session.error);
    }

    m_logActions = new CLogActions(m_log, m_window, [this](QMenu& menu) {
        menu.addAction(QStringLiteral("Pre&vious Logs..."), this, &CWindowTools::ShowPreviousLogs);
    });

    connect(&testRun, &CTestRun::runEnded, this, &CWindowTools::OnRunEnded);

    const auto shortcut = [this](const QKeySequence& keys, auto action) {
        auto* s = new QShortcut(keys, &m_window);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence::Find, [this] { m_logActions->ShowFind(); });
    shortcut(QKeySequence::FindNext, [this] { m_logActions->FindAgain(true); });
    shortcut(QKeySequence::FindPrevious, [this] { m_logActions->FindAgain(false); });
    shortcut(kSaveLogAsKeys, [this] { m_logActions->SaveAs(); });
}

CWindowTools::~CWindowTools() = default;

CPreviousLogsDlg* CWindowTools::PreviousLogsWindow() const {
    return m_previousDlg.data();
}

void CWindowTools::FillMenu(QMenu& menu) {
    QMenu* log = menu.addMenu(QStringLiteral("&Log"));
    m_logActions->FillMenu(*log);
    log->addSeparator();
    log->addAction(QStringLiteral("Pre&vious Logs..."), this, &CWindowTools::ShowPreviousLogs);
}

void CWindowTools::ShowPreviousLogs() {
    if (!m_previousDlg)
        m_previousDlg = new CPreviousLogsDlg(m_folder, m_log.FilePath(), &m_window);
    else
        m_previousDlg->Refresh();
    m_previousDlg->show();
    m_previousDlg->raise();
    m_previousDlg->activateWindow();
}

void CWindowTools::OnRunEnded(bool) {
    // The run's last entries reach the disk now; the session may have pushed older ones out.
    m_log.Flush();
    if (!m_log.InMemory())
        PruneSessions(m_folder, m_log.FilePath());
}

} // namespace kalvor
