// SPDX-License-Identifier: GPL-3.0-or-later

#include "LogActions.h"

#include "FocusRing.h"

#include "ActivityLog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace kalvor {

// ---- Find box ----

CFindDlg::CFindDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Find in the log"));
    setModal(false);
    auto* layout = new QGridLayout(this);
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("findText"));
    m_matchCase = new QCheckBox(QStringLiteral("Match &case"), this);
    m_status = new QLabel(this);
    auto* next = new QPushButton(QStringLiteral("Find &Next"), this);
    auto* previous = new QPushButton(QStringLiteral("Find &Previous"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    // Find Next is the default button, so Enter in the text field searches forward.
    next->setDefault(true);
    auto* label = new QLabel(QStringLiteral("&Find:"), this);
    // The buddy lets the label's Alt+F mnemonic put focus in the text field.
    label->setBuddy(m_text);
    layout->addWidget(label, 0, 0);
    layout->addWidget(m_text, 0, 1);
    layout->addWidget(next, 0, 2);
    layout->addWidget(m_matchCase, 1, 1);
    layout->addWidget(previous, 1, 2);
    layout->addWidget(m_status, 2, 1);
    layout->addWidget(close, 2, 2);
    // The box does not search by itself: each button emits findRequested with its direction, and
    // the owner runs the search and reports back through SetStatus.
    connect(next, &QPushButton::clicked, this, [this] { emit findRequested(true); });
    connect(previous, &QPushButton::clicked, this, [this] { emit findRequested(false); });
    // Close only rejects, which hides the box; the same dialog object is shown again on the next
    // Find.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Any edit clears the status, so an old "Not found." never stands beside new text.
    connect(m_text, &QLineEdit::textChanged, this, [this] { m_status->clear(); });
}

QString CFindDlg::Text() const {
    return m_text->text();
}

Qt::CaseSensitivity CFindDlg::CaseSensitivity() const {
    return m_matchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

void CFindDlg::SetStatus(const QString& status) {
    m_status->setText(status);
}

// Used both to open the box and to bring back one that is already open: raise and activateWindow
// bring it forward, and selectAll lets typing replace the last search.
void CFindDlg::ShowAndFocus() {
    show();
    raise();
    activateWindow();
    m_text->setFocus(Qt::ShortcutFocusReason);
    m_text->selectAll();
}

// ---- The log's actions ----

CLogActions::CLogActions(CActivityLog& log, QWidget& window,
                         std::function<void(QMenu&)> extraEntries)
    : QObject(&log), m_log(log), m_window(window), m_extraEntries(std::move(extraEntries)) {
    // Without the custom policy, customContextMenuRequested would not be emitted and the lambda
    // below would never run.
    m_log.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&m_log, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The menu is built anew for each request, so Copy's enabled state matches the selection
        // at that moment; exec blocks until the menu closes.
        QMenu menu(&m_log);
        FillMenu(menu);
        if (m_extraEntries) {
            menu.addSeparator();
            m_extraEntries(menu);
        }
        menu.exec(m_log.viewport()->mapToGlobal(pos));
    });
}

void CLogActions::FillMenu(QMenu& menu) {
    QAction* copy = menu.addAction(QStringLiteral("&Copy"), this, &CLogActions::Copy);
    copy->setShortcut(QKeySequence::Copy);
    // Copy is greyed out when no line is selected.
    copy->setEnabled(m_log.selectionModel()->hasSelection());
    menu.addAction(QStringLiteral("Select &All"), this, &CLogActions::SelectAll)
        ->setShortcut(QKeySequence::SelectAll);
    menu.addSeparator();
    menu.addAction(QStringLiteral("&Find..."), this, &CLogActions::ShowFind)
        ->setShortcut(QKeySequence::Find);
    menu.addAction(QStringLiteral("Find &Next"), this, [this] { FindAgain(true); })
        ->setShortcut(QKeySequence::FindNext);
    menu.addAction(QStringLiteral("Find Pre&vious"), this, [this] { FindAgain(false); })
        ->setShortcut(QKeySequence::FindPrevious);
    menu.addSeparator();
    menu.addAction(QStringLiteral("&Save Log As..."), this, &CLogActions::SaveAs)
        ->setShortcut(kSaveLogAsKeys);
}

void CLogActions::Copy() {
    // Any false result from CopySelection is reported as the line limit.
    if (m_log.CopySelection())
        return;
    QMessageBox::information(
        &m_window, QStringLiteral("Kalvor"),
        QStringLiteral("Copy takes at most %1 lines. Save the log (Save Log As) to keep more.")
            .arg(CActivityLog::kMaxCopyLines));
}

void CLogActions::SelectAll() {
    m_log.selectAll();
}

void CLogActions::ShowFind() {
    // The box is made on first use and parented to the window. m_find is a QPointer, so if the
    // dialog is destroyed it reads as null and a new one is made.
    if (!m_find) {
        m_find = new CFindDlg(&m_window);
        new CFocusRing(m_find);
        // Connected only when the box is created, so repeated opens never add duplicate
        // connections.
        connect(m_find, &CFindDlg::findRequested, this, &CLogActions::Find);
    }
    m_find->ShowAndFocus();
}

void CLogActions::FindAgain(bool forward) {
    // With no box yet or no text in it, Find Next and Find Previous open the box instead of
    // searching.
    if (!m_find || m_find->Text().isEmpty()) {
        ShowFind();
        return;
    }
    Find(forward);
}

void CLogActions::Find(bool forward) {
    const QString text = m_find->Text();
    if (text.isEmpty())
        return;
    // FindText gives a negative row when there is no match; a hit clears the status.
    const qint64 row = m_log.FindText(text, forward, m_find->CaseSensitivity());
    m_find->SetStatus(row < 0 ? QStringLiteral("Not found.") : QString());
}

void CLogActions::SaveAs() {
    const QString own = m_log.FilePath();
    // The suggestion goes in the home folder. For example, a log at /x/s1.open.log suggests
    // ~/s1.log, and a log with no file suggests ~/kalvor.log.
    const QString suggested = QDir::home().filePath(
        own.isEmpty() ? QStringLiteral("kalvor.log")
                      : QFileInfo(own).fileName().replace(QStringLiteral(".open.log"),
                                                          QStringLiteral(".log")));
    const QString path =
        QFileDialog::getSaveFileName(&m_window, QStringLiteral("Save Log As"), suggested,
                                     QStringLiteral("Log files (*.log *.txt);;"
                                                    "All files (*)"));
    // A cancelled dialog gives an empty path, and nothing is written.
    if (!path.isEmpty())
        SaveTo(path);
}

bool CLogActions::SaveTo(const QString& path) {
    QString error;
    // On failure the reason from SaveAs is shown in a warning, and false is returned so callers
    // can react.
    if (m_log.SaveAs(path, error))
        return true;
    QMessageBox::warning(&m_window, QStringLiteral("Kalvor"),
                         QStringLiteral("The log could not be saved.\n%1").arg(error));
    return false;
}

} // namespace kalvor
