// SPDX-License-Identifier: GPL-3.0-or-later

#include "WindowTools.h"

#include "ActivityLog.h"
#include "DialogTemplate.h"
#include "FocusRing.h"
#include "LogActions.h"
#include "LogModel.h"
#include "PreviousLogsDlg.h"
#include "Resources.h"
#include "RunIdentity.h"
#include "RunLabelsDlg.h"
#include "RunRecord.h"
#include "RunResultsDlg.h"
#include "SerialSettings.h"
#include "SessionCapture.h"
#include "SessionFiles.h"
#include "TestRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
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
    // How long sessions are kept; what cannot be read is said after the version line.
    const Preferences preferences = ReadPreferences();
    m_retention = preferences.log;
    m_labels = preferences.labels;
    // The session's file, before the first entry; without it the log stays in memory, and its
    // first entries say so.
    NewSession session = StartSession(m_folder);
    if (!session.warning.isEmpty())
        m_log.AddNotice(session.warning);
    if (session.lines) {
        session.lines->SetRemoveIfNoExchange(true);
        m_log.AttachSession(std::move(session.lines));
        PruneSessions(m_folder, m_log.FilePath(), m_retention);
    } else {
        m_log.ReportMemoryOnly(session.error);
    }
    for (const QString& message : preferences.messages)
        m_log.AddNotice(QStringLiteral("!Error : %1.").arg(message));
    m_runs.SetRowFolder(m_log.InMemory() ? QString() : m_folder);
    // Each run kept beside the session's log, for Previous Logs.
    if (!m_log.InMemory())
        m_runs.SetRecordBase(RunRecordBase(m_log.FilePath()));

    // The captures are named after the session's log (one in memory gets a name all the same).
    const QString logPath =
        m_log.InMemory()
            ? QStringLiteral("%1/kalvor-%2-%3.log")
                  .arg(m_folder,
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))
                  .arg(QCoreApplication::applicationPid())
            : m_log.FilePath();
    m_capture = new CSessionCapture(logPath, testRun, m_window);
    connect(m_capture, &CSessionCapture::captureFailed, this,
            [this](const QString& text) { m_log.AddNotice(QStringLiteral("!Error : ") + text); });
    // (A log folder that cannot be made has been said already.)
    if (!m_log.InMemory() && !m_capture->MakeError().isEmpty())
        m_log.AddNotice(QStringLiteral("!Error : ") + m_capture->MakeError());
    // A run whose files a full disk kept in memory is written out as soon as there is room.
    m_keepRetry.setInterval(CLogModel::kRetryInterval);
    connect(&m_keepRetry, &QTimer::timeout, this, [this] {
        if (m_runs.RetryKeeping())
            m_keepRetry.stop();
    });
    m_logActions = new CLogActions(m_log, m_window, [this](QMenu& menu) {
        menu.addAction(QStringLiteral("Pre&vious Logs..."), this, &CWindowTools::ShowPreviousLogs)
            ->setShortcut(kPreviousLogsKeys);
        menu.addAction(QStringLiteral("&Run Results..."), this, &CWindowTools::ShowRunResults)
            ->setShortcut(kRunResultsKeys);
        menu.addSeparator();
        m_capture->FillMenu(menu);
    });

    connect(&testRun, &CTestRun::runStarted, this, [this, &testRun](bool xorTest, int delayMs) {
        CRunResults& run = m_runs.StartRun(xorTest, delayMs, std::chrono::system_clock::now());
        const FormValues& values = testRun.RunValues();
        const std::string device =
            values.linkMode == LinkMode::Serial
                ? ResolveComDevice(values.serial.portIndex).path.toStdString()
                : std::string();
        RunIdentity identity =
            IdentityOf(values, delayMs, res::String(res::IDS_VERSION).toStdString(), device);
        identity.labels = m_labels;
        run.SetIdentity(std::move(identity));
    });
    connect(&testRun, &CTestRun::frameDelivered, this,
            [this](const FrameRecord& record) { m_runs.Newest().Add(record); });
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
    menu.addAction(QStringLiteral("Run la&bels..."), this, &CWindowTools::ShowRunLabels);
    QMenu* log = menu.addMenu(QStringLiteral("&Log"));
    m_logActions->FillMenu(*log);
    log->addSeparator();
    log->addAction(QStringLiteral("Pre&vious Logs..."), this, &CWindowTools::ShowPreviousLogs)
        ->setShortcut(kPreviousLogsKeys);
    // What the links carried, beside the log of what was done.
    log->addSeparator();
    m_capture->FillMenu(*log);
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
        m_resultsDlg = new CRunResultsDlg(m_runs, &m_window);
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

void CWindowTools::ShowRunLabels() {
    CRunLabelsDlg dialog(m_labels, &m_window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString error;
    if (!SetLabels(dialog.Labels(), error))
        QMessageBox::warning(&m_window, QStringLiteral("Kalvor"),
                             QStringLiteral("The run labels could not be kept for the next "
                                            "time; they are used until Kalvor closes.\n%1")
                                 .arg(error));
}

bool CWindowTools::SetLabels(RunLabels labels, QString& error) {
    m_labels = std::move(labels);
    return WriteRunLabels(m_labels, error);
}

void CWindowTools::OnRunEnded(bool completed) {
    m_runs.Newest().End(completed, std::chrono::system_clock::now());
    if (!m_runs.RetryKeeping())
        m_keepRetry.start();
    // The run's entries reach the disk now, and its result line (written next, before its
    // message box waits for the operator) as soon as the box is up.
    m_log.Flush();
    QTimer::singleShot(0, this, [this] { m_log.Flush(); });
    if (!m_log.InMemory())
        PruneSessions(m_folder, m_log.FilePath(), m_retention);
}

bool CWindowTools::OfferToSaveUnwrittenLog() {
    if (!m_log.HoldsUnwritten())
        return false;
    m_log.Flush(); // the disk may have room again
    if (!m_log.HoldsUnwritten())
        return false;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Kalvor"),
                    QStringLiteral("Part of the activity log is only in memory: it could not be "
                                   "written to its file, and goes when Kalvor closes.\n"
                                   "Save the log elsewhere first?"),
                    QMessageBox::NoButton, &m_window);
    QPushButton* save = box.addButton(QStringLiteral("&Save Log As..."), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("&Close without saving"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.exec();
    if (box.clickedButton() != save)
        return false;
    m_logActions->SaveAs();
    return true;
}

} // namespace kalvor
