// SPDX-License-Identifier: GPL-3.0-or-later

#include "WindowTools.h"

#include "ActivityLog.h"
#include "FocusRing.h"
#include "LogActions.h"
#include "PreviousLogsDlg.h"
#include "RunResultsDlg.h"
#include "SessionFiles.h"
#include "TestRun.h"

#include <QMenu>
#include <QShortcut>
#include <QTimer>

namespace kalvor {

namespace {

// The run results window's shortcut, and Previous Logs'.
const QKeySequence kRunResultsKeys(Qt::CTRL | Qt::Key_R);
const QKeySequence kPreviousLogsKeys(Qt::CTRL | Qt::SHIFT | Qt::Key_L);

} // namespace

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
    m_results.SetRowFolder(m_log.InMemory() ? QString() : m_folder);

    m_logActions = new CLogActions(m_log, m_window, [this](QMenu& menu) {
        menu.addAction(QStringLiteral("Pre&vious Logs..."), this, &CWindowTools::ShowPreviousLogs)
            ->setShortcut(kPreviousLogsKeys);
        menu.addAction(QStringLiteral("&Run Results..."), this, &CWindowTools::ShowRunResults)
            ->setShortcut(kRunResultsKeys);
    });

    connect(&testRun, &CTestRun::runStarted, this, [this](bool xorTest, int delayMs) {
        m_results.Start(xorTest, delayMs, std::chrono::system_clock::now());
    });
    connect(&testRun, &CTestRun::frameDelivered, this,
            [this](const FrameRecord& record) { m_results.Add(record); });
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
    shortcut(kRunResultsKeys, [this] { ShowRunResults(); });
    shortcut(kPreviousLogsKeys, [this] { ShowPreviousLogs(); });
}

CWindowTools::~CWindowTools() {
    // The results window reads this object's results: it goes first.
    delete m_resultsDlg.data();
}

CRunResultsDlg* CWindowTools::ResultsWindow() const {
    return m_resultsDlg.data();
}

CPreviousLogsDlg* CWindowTools::PreviousLogsWindow() const {
    return m_previousDlg.data();
}

void CWindowTools::FillMenu(QMenu& menu) {
    menu.addAction(QStringLiteral("&Run Results..."), this, &CWindowTools::ShowRunResults)
        ->setShortcut(kRunResultsKeys);
    QMenu* log = menu.addMenu(QStringLiteral("&Log"));
    m_logActions->FillMenu(*log);
    log->addSeparator();
    log->addAction(QStringLiteral("Pre&vious Logs..."), this, &CWindowTools::ShowPreviousLogs)
        ->setShortcut(kPreviousLogsKeys);
}

int CWindowTools::OtherRunningWindows() const {
    int n = 0;
    for (const SessionInfo& session : ListSessions(m_folder))
        if (session.state == SessionInfo::State::Running && session.path != m_log.FilePath())
            ++n;
    return n;
}

void CWindowTools::ShowRunResults() {
    if (!m_resultsDlg) {
        m_resultsDlg = new CRunResultsDlg(m_results, &m_window);
        new CFocusRing(m_resultsDlg);
    }
    m_resultsDlg->show();
    m_resultsDlg->raise();
    m_resultsDlg->activateWindow();
}

void CWindowTools::ShowPreviousLogs() {
    if (!m_previousDlg) {
        m_previousDlg = new CPreviousLogsDlg(m_folder, m_log.FilePath(), &m_window);
        new CFocusRing(m_previousDlg);
    } else
        m_previousDlg->Refresh();
    m_previousDlg->show();
    m_previousDlg->raise();
    m_previousDlg->activateWindow();
}

void CWindowTools::OnRunEnded(bool completed) {
    m_results.End(completed, std::chrono::system_clock::now());
    // The run's entries reach the disk now, and its result line (written next, before its
    // message box waits for the operator) as soon as the box is up.
    m_log.Flush();
    QTimer::singleShot(0, this, [this] { m_log.Flush(); });
    if (!m_log.InMemory())
        PruneSessions(m_folder, m_log.FilePath());
}

} // namespace kalvor
