// SPDX-License-Identifier: GPL-3.0-or-later

#include "PreviousLogsDlg.h"

#include "ActivityLog.h"
#include "FocusRing.h"
#include "LogActions.h"
#include "RunRecord.h"
#include "RunResultsDlg.h"
#include "SafeRead.h"
#include "SaveFile.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace kalvor {

// ---- Viewer ----

CLogViewer::CLogViewer(const QString& path, QWidget* parent) : QDialog(parent, Qt::Window) {
    // The viewer deletes itself when closed, so callers only show it; OpenSession deletes it
    // directly when it failed to open and was never shown.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Kalvor log - %1").arg(QFileInfo(path).fileName()));
    auto* layout = new QVBoxLayout(this);
    m_log = new CActivityLog(this);
    layout->addWidget(m_log);
    // OpenFile can fail without giving a reason, and IsOpen() only tests whether m_error is empty,
    // so a fixed reason is set to keep a failed viewer from counting as open.
    if (!m_log->OpenFile(path, m_error) && m_error.isEmpty())
        m_error = QStringLiteral("cannot be read");
    m_actions = new CLogActions(*m_log, *this);
    // Each shortcut is a child of the viewer, so it ends with the viewer, and its action runs with
    // the viewer as context.
    const auto shortcut = [this](const QKeySequence& keys, auto action) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence::Find, [this] { m_actions->ShowFind(); });
    shortcut(QKeySequence::FindNext, [this] { m_actions->FindAgain(true); });
    shortcut(QKeySequence::FindPrevious, [this] { m_actions->FindAgain(false); });
    shortcut(kSaveLogAsKeys, [this] { m_actions->SaveAs(); });
    resize(900, 500);
    m_log->ScrollToLastEntry();
}

// ---- List of earlier sessions ----

CPreviousLogsDlg::CPreviousLogsDlg(const QString& folder, const QString& currentPath,
                                   QWidget* parent)
    : QDialog(parent), m_folder(folder), m_currentPath(currentPath) {
    setWindowTitle(QStringLiteral("Previous logs"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QDir::toNativeSeparators(folder), this));
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    // Refresh fills these six columns by index, 0 to 5, so the header order and those indices must
    // change together.
    m_list->setHeaderLabels({QStringLiteral("Started"), QStringLiteral("Size"),
                             QStringLiteral("How it ended"), QStringLiteral("File"),
                             QStringLiteral("Last entry"), QStringLiteral("Runs")});
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list);

    auto* buttons = new QDialogButtonBox(this);
    m_open = buttons->addButton(QStringLiteral("&Open"), QDialogButtonBox::ActionRole);
    m_save = buttons->addButton(QStringLiteral("&Save As..."), QDialogButtonBox::ActionRole);
    m_runs = buttons->addButton(QStringLiteral("&Runs..."), QDialogButtonBox::ActionRole);
    m_runs->setObjectName(QStringLiteral("previousRuns"));
    // The Close button has the reject role, so it reaches reject() through the rejected signal
    // connected below.
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (CLogViewer* viewer = OpenSession(SelectedRow()))
            viewer->show();
    });
    // Activating a row (double click or Enter) does the same as Open; OpenSession has already
    // warned when the log could not be opened.
    connect(m_list, &QTreeWidget::itemActivated, this, [this] {
        if (CLogViewer* viewer = OpenSession(SelectedRow()))
            viewer->show();
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        const int row = SelectedRow();
        if (row < 0)
            return;
        // The suggested name drops the running-session marker, e.g. "x.open.log" becomes "x.log",
        // and the dialog starts in the home folder.
        const QString name = QFileInfo(m_sessions[std::size_t(row)].path)
                                 .fileName()
                                 .replace(QStringLiteral(".open.log"), QStringLiteral(".log"));
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save Log As"), QDir::home().filePath(name),
            QStringLiteral("Log files (*.log *.txt);;All files (*)"));
        QString error;
        // An empty path means the file dialog was cancelled, and nothing is written.
        if (!path.isEmpty() && !SaveSession(row, path, error))
            QMessageBox::warning(this, QStringLiteral("Kalvor"),
                                 QStringLiteral("The log could not be saved.\n%1").arg(error));
    });
    connect(m_runs, &QPushButton::clicked, this, [this] {
        CRunResultsDlg* runs = OpenRuns(SelectedRow());
        if (runs == nullptr)
            return;
        runs->show();
        // OpenRuns returns null and has already said so when no run loaded; when some loaded but
        // others failed, the warning is shown over the runs window once it is visible.
        if (!m_runProblems.isEmpty())
            QMessageBox::warning(runs, QStringLiteral("Kalvor"), ProblemsText(m_runProblems));
    });
    // The buttons are enabled only while a row is current, since each acts on SelectedRow().
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        m_open->setEnabled(SelectedRow() >= 0);
        m_save->setEnabled(SelectedRow() >= 0);
        m_runs->setEnabled(SelectedRow() >= 0);
    });
    resize(860, 400);
    Refresh();
}

// Running breaks out to the shared return, so any value outside the three named ones also reads
// "Still running".
QString CPreviousLogsDlg::StateText(SessionInfo::State state) {
    switch (state) {
    case SessionInfo::State::Ended:
        return QStringLiteral("Ended normally");
    case SessionInfo::State::DidNotEnd:
        return QStringLiteral("Did not end normally");
    case SessionInfo::State::Running:
        break;
    }
    return QStringLiteral("Still running");
}

// Both vectors are rebuilt in step: m_sessions[i], m_summaries[i] and top-level item i describe
// the same session, which is what lets SelectedRow() index both vectors.
void CPreviousLogsDlg::Refresh() {
    m_sessions.clear();
    m_summaries.clear();
    for (SessionInfo& session : ListSessions(m_folder)) {
        if (session.path == m_currentPath)
            continue;
        // A session still being written is summed up when it ends.
        SessionSummary summary;
        if (session.state != SessionInfo::State::Running)
            summary = SummaryOf(session.path, session.bytes);
        // With no summary, or one without a valid time, the file's modification time stands in as
        // the last entry.
        if (!summary.lastEntry.isValid())
            summary.lastEntry = session.modified;
        m_summaries.push_back(summary);
        m_sessions.push_back(std::move(session));
    }
    m_list->clear();
    // The default locale formats sizes, e.g. 2147483648 bytes shows as "2.00 GiB" in Qt's default
    // IEC format.
    const QLocale locale;
    for (std::size_t i = 0; i < m_sessions.size(); ++i) {
        const SessionInfo& session = m_sessions[i];
        const SessionSummary& summary = m_summaries[i];
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(4, summary.lastEntry.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setText(5, summary.VerdictText());
        if (summary.failedRuns > 0) {
            QFont bold = item->font(5);
            bold.setBold(true);
            item->setFont(5, bold);
        }
        item->setText(0, session.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setText(1, locale.formattedDataSize(session.bytes));
        item->setText(2, StateText(session.state));
        item->setText(3, QFileInfo(session.path).fileName());
        if (session.state == SessionInfo::State::DidNotEnd) {
            QFont bold = item->font(2);
            bold.setBold(true);
            item->setFont(2, bold);
        }
    }
    for (int column = 0; column < m_list->columnCount(); ++column)
        m_list->resizeColumnToContents(column);
    // The first row is made current; the explicit enabling below also covers an empty list, where
    // no selection change is signalled.
    if (!m_sessions.empty())
        m_list->setCurrentItem(m_list->topLevelItem(0));
    m_open->setEnabled(!m_sessions.empty());
    m_save->setEnabled(!m_sessions.empty());
    m_runs->setEnabled(!m_sessions.empty());
}

int CPreviousLogsDlg::SelectedRow() const {
    QTreeWidgetItem* item = m_list->currentItem();
    // -1 when nothing is current; the row bounds checks in OpenSession, OpenRuns and SaveSession
    // turn it into a null result or an error.
    return item ? m_list->indexOfTopLevelItem(item) : -1;
}

CLogViewer* CPreviousLogsDlg::OpenSession(int row) {
    if (row < 0 || row >= int(m_sessions.size()))
        return nullptr;
    // The viewer is a child of this dialog's parent rather than of the dialog, so its life is not
    // tied to the list's.
    auto* viewer = new CLogViewer(m_sessions[std::size_t(row)].path, parentWidget());
    if (!viewer->IsOpen()) {
        QMessageBox::warning(
            this, QStringLiteral("Kalvor"),
            QStringLiteral("The log could not be opened.\n%1: %2")
                .arg(QDir::toNativeSeparators(m_sessions[std::size_t(row)].path), viewer->Error()));
        delete viewer;
        return nullptr;
    }
    return viewer;
}

// With 13 problems the text is the heading, the first 10 and "... and 3 more."; with 10 or fewer
// all are listed.
QString CPreviousLogsDlg::ProblemsText(const QStringList& problems) {
    // A few named, the rest counted: a session may hold thousands of runs.
    constexpr qsizetype kNamed = 10;
    QStringList lines{QStringLiteral("These runs could not be read:")};
    lines << problems.mid(0, kNamed);
    if (problems.size() > kNamed)
        lines << QStringLiteral("... and %1 more.").arg(problems.size() - kNamed);
    return lines.join(u'\n');
}

CRunResultsDlg* CPreviousLogsDlg::OpenRuns(int row) {
    // Cleared before anything else, so RunProblems() always describes only this call, even for a
    // bad row.
    m_runProblems.clear();
    if (row < 0 || row >= int(m_sessions.size()))
        return nullptr;
    const QString& path = m_sessions[std::size_t(row)].path;
    auto runs = std::make_unique<CSessionRuns>();
    // Each run is read and its files closed again: however many runs, no descriptor stays.
    for (const QString& stem : ListRunRecords(RunRecordBase(path))) {
        auto run = std::make_unique<CRunResults>();
        QString error;
        // Every run gets its own CRunResults; a run that fails to load adds its reason and does
        // not stop the others.
        if (run->Load(stem, error))
            runs->AddLoaded(std::move(run));
        else
            m_runProblems << error;
    }
    // When nothing loaded, the problems are appended to the message, and null tells the caller to
    // show nothing.
    if (runs->Count() == 0) {
        QString text = QStringLiteral("No run of this session was kept.");
        if (!m_runProblems.isEmpty())
            text += u'\n' + ProblemsText(m_runProblems);
        QMessageBox::information(this, QStringLiteral("Kalvor"), text);
        return nullptr;
    }
    // The dialog takes over the loaded runs and deletes itself, and with them the runs, when
    // closed.
    auto* dialog = new CRunResultsDlg(std::move(runs), parentWidget());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Kalvor - Run results - %1")
                               .arg(m_sessions[std::size_t(row)].started.toString(
                                   QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    new CFocusRing(dialog);
    return dialog;
}

bool CPreviousLogsDlg::SaveSession(int row, const QString& path, QString& error) {
    if (row < 0 || row >= int(m_sessions.size())) {
        error = QStringLiteral("no log chosen");
        return false;
    }
    // The file as it is: its lines already end in CR LF.
    QFile source(m_sessions[std::size_t(row)].path);
    QString why;
    // The source is opened as a regular file with links refused, and QFile then reads from that
    // descriptor.
    const int fd = OpenRegularFile(source.fileName(), why, LinkPolicy::Refuse);
    if (fd < 0) {
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(source.fileName()), why);
        return false;
    }
    // With AutoCloseHandle the QFile closes the descriptor once it has opened it; when open fails
    // it does not own it, so it is closed here.
    if (!source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(source.fileName()),
                                             source.errorString());
        return false;
    }
    return SaveFile(path, error, [&source](QIODevice& file, QString& failure) {
        while (!source.atEnd()) {
            // Copied in chunks of 4 << 20 = 4194304 bytes, so memory stays bounded for any log
            // size.
            const QByteArray chunk = source.read(4 << 20);
            // An empty chunk before the end counts as a read error and a short write as a write
            // error, and either stops the copy with that device's reason.
            if (chunk.isEmpty() || file.write(chunk) != chunk.size()) {
                failure = chunk.isEmpty() ? source.errorString() : file.errorString();
                return false;
            }
        }
        return true;
    });
}

} // namespace kalvor
