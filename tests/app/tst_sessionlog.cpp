// SPDX-License-Identifier: GPL-3.0-or-later

// The activity log's session file: every entry written as it comes, reachable and found however
// long the log, saved whole; earlier sessions listed, marked and opened; a folder that cannot be
// made, a disk that fills up (every entry kept and written once there is room) and a file
// deleted while the window runs.
#include "ActivityLog.h"
#include "BoxCatcher.h"
#include "KalvorDlg.h"
#include "LogActions.h"
#include "LogStore.h"
#include "Preferences.h"
#include "PreviousLogsDlg.h"
#include "RunResultsDlg.h"
#include "SessionFiles.h"
#include "SessionLogHelpers.h"
#include "SessionSummary.h"
#include "WindowTools.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalvor;
using namespace kalvor::test;

namespace {

// Matches the yyyy/mm/dd hh:mm:ss stamp that begins each log line; the regular expressions that
// check whole lines use it.
const QString kStamp = QStringLiteral("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}");

} // namespace

class TstSessionLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void entriesReachTheFile();
    void writtenWithoutBeingAsked();
    void everyEntryReachableAndFound();
    void saveAsWritesTheWholeSession();
    void copyTakesTheSelection();
    void fileIndexAcrossBlocks();
    void memoryOnlyWhenTheFolderCannotBeMade_data();
    void memoryOnlyWhenTheFolderCannotBeMade();
    void diskFullHoldsEveryEntry();
    void diskFullAtTheEndCutsTheFileClean();
    void diskFullAtStartLeavesNoFile();
    void heldPastTheBoundGoesOnInMemory();
    void deletedFileIsMadeAgain();
    void previousLogsMarksAndOpens();
    void damagedFilesOpenSafely();
    void folderFollowsXdgRules();
    void shortcutsOpenFindAndResults();

private:
    // A fresh temporary directory is made in init for each test. Replacing it removes the previous
    // test's files, so every test starts with an empty log folder.
    std::unique_ptr<QTemporaryDir> m_state;
    // The folder the dialog is expected to write to: kalvor under XDG_STATE_HOME, which init
    // points at m_state.
    QString Folder() const { return m_state->filePath(QStringLiteral("kalvor")); }
};

void TstSessionLog::initTestCase() {
    // Set once for the whole run, before any dialog is built, to a path that does not exist.
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-test-com1");
}

void TstSessionLog::init() {
    m_state = std::make_unique<QTemporaryDir>();
    QVERIFY(m_state->isValid());
    // Every dialog built after this writes its session log under the temporary directory, never
    // under the real state folder.
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
}

void TstSessionLog::entriesReachTheFile() {
    QString path;
    QString text;
    {
        // The dialog is scoped so that it is destroyed before the checks that follow, which is
        // when the session file gets its final name.
        CKalvorDlg dlg;
        CActivityLog* log = dlg.Log();
        QVERIFY(!log->InMemory());
        path = log->FilePath();
        QVERIFY2(path.startsWith(Folder() + QLatin1Char('/')), qPrintable(path));
        QVERIFY(path.endsWith(QStringLiteral(".open.log")));
        dlg.AppendLogLine("XOR test fail : 44\r\n7f\r\n");
        // Bytes that are not valid UTF-8 are logged too; the check after the window closes pins
        // the text they become, both in the pane and in the file.
        dlg.AppendLogLine("caf\xE9 \x80");
        QVERIFY(log->Flush());
        text = log->LogText();
        QCOMPARE(ReadAll(path), text.toUtf8());
        // While the dialog lives, the file name ends in .open.log and ListSessions reports the
        // session as running.
        QCOMPARE(ListSessions(Folder()).front().state, SessionInfo::State::Running);
    }
    // Ended normally: the file keeps every entry under its final name.
    QVERIFY(!QFile::exists(path));
    // Exactly one session file remains, and its name no longer has the .open part.
    const QStringList files = SessionFiles(Folder());
    QCOMPARE(files.size(), 1);
    QVERIFY(!files.first().contains(QStringLiteral(".open")));
    QCOMPARE(ReadAll(QDir(Folder()).filePath(files.first())), text.toUtf8());
    QVERIFY(text.endsWith(QStringLiteral(" - caf\u00E9 \u20AC\r\n")));
    QCOMPARE(ListSessions(Folder()).front().state, SessionInfo::State::Ended);
}

void TstSessionLog::writtenWithoutBeingAsked() {
    CKalvorDlg dlg;
    dlg.AppendLogLine("soon on disk");
    // Written within the flush interval by the log's own timer.
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(dlg.Log()->FilePath()).contains("soon on disk"), 5000);
}

void TstSessionLog::everyEntryReachableAndFound() {
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    CActivityLog* log = dlg.Log();
    constexpr int kEntries = 6000; // several blocks of the file's index
    for (int i = 0; i < kEntries; ++i) {
        // The version line sits at row 0, so entry i lands on row i + 1: entry 10 (the needle) is
        // on row 11, entry 20 on row 21, and entry 5999 on row 6000.
        if (i == 10)
            dlg.AppendLogLine("the Needle near the start");
        else if (i == 20)
            dlg.AppendLogLine("d\xE9j\xE0 vu");
        else
            dlg.AppendLogLine("entry " + std::to_string(i));
    }
    QVERIFY(log->Flush());
    const qint64 rows = log->LineCount();
    // 6000 entries plus the version line give 6001 rows.
    QCOMPARE(rows, qint64(kEntries + 1));

    // The file, read back on its own, holds every line the pane shows.
    CFileLines file;
    QString error;
    QVERIFY2(file.Open(log->FilePath(), error), qPrintable(error));
    QCOMPARE(file.LineCount(), rows);
    // Rows near the start, rows past 1024 and the last row are read straight from disk through
    // CFileLines and must equal the pane's text.
    for (const qint64 row : {qint64(0), qint64(11), qint64(1024), qint64(3333), rows - 1})
        QCOMPARE(file.Line(row), log->LineText(row));

    // Home reaches the first entry.
    QVERIFY(log->IsFollowing());
    // From the following state, Home goes to row 0, whose line is the version entry naming Kalvor;
    // End returns to following the newest entry.
    log->setFocus();
    QTest::keyClick(log, Qt::Key_Home);
    QCOMPARE(log->TopRow(), 0);
    QVERIFY(log->indexAt(QPoint(1, 1)).data().toString().contains(QStringLiteral("Kalvor")));
    QTest::keyClick(log, Qt::Key_End);
    QVERIFY(log->IsFollowing());

    // Find, from the end round to the start; the line found is selected and in view.
    log->selectionModel()->clearCurrentIndex();
    // The second argument picks the direction. With no current row, a forward search starts from
    // the end and wraps round to the start, reaching row 11.
    const qint64 found = log->FindText(QStringLiteral("needle"), true, Qt::CaseInsensitive);
    QCOMPARE(found, qint64(11));
    QCOMPARE(log->currentIndex().row(), 11);
    QVERIFY(log->selectionModel()->isRowSelected(11, {}));
    QVERIFY(log->viewport()->rect().intersects(log->visualRect(log->currentIndex())));
    // Selecting a found line stops following, so the append that comes next must leave that line
    // in view.
    QVERIFY(!log->IsFollowing());
    dlg.AppendLogLine("does not pull the view away");
    QVERIFY(log->viewport()->rect().intersects(log->visualRect(log->currentIndex())));
    // The only match: next and previous come back to it.
    QCOMPARE(log->FindText(QStringLiteral("needle"), true, Qt::CaseInsensitive), qint64(11));
    QCOMPARE(log->FindText(QStringLiteral("needle"), false, Qt::CaseInsensitive), qint64(11));
    // A case-sensitive search for "needle" never matches, since only "Needle" was written; -1
    // means no match.
    QCOMPARE(log->FindText(QStringLiteral("needle"), true, Qt::CaseSensitive), qint64(-1));
    QCOMPARE(log->FindText(QStringLiteral("Needle"), false, Qt::CaseSensitive), qint64(11));
    // A case-insensitive search also folds the accented capitals, so the upper-case form matches
    // the entry appended as raw bytes on row 21.
    QCOMPARE(log->FindText(QStringLiteral("D\u00C9J\u00C0"), true, Qt::CaseInsensitive),
             qint64(21));
    // The current row is now 21; searching backward wraps past row 0 to the end and reaches entry
    // 5999 on row 6000.
    QCOMPARE(log->FindText(QStringLiteral("entry 5999"), false, Qt::CaseSensitive), qint64(6000));
    QCOMPARE(log->FindText(QStringLiteral("nowhere"), true, Qt::CaseInsensitive), qint64(-1));
}

void TstSessionLog::saveAsWritesTheWholeSession() {
    CKalvorDlg dlg;
    // Every 500th entry, six in all, carries an embedded CRLF and a second line.
    for (int i = 0; i < 3000; ++i)
        dlg.AppendLogLine("entry " + std::to_string(i) + (i % 500 == 0 ? "\r\ncontinued" : ""));
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("saved.log"));
    QString error;
    QVERIFY2(dlg.Log()->SaveAs(path, error), qPrintable(error));
    const QByteArray saved = ReadAll(path);
    QCOMPARE(saved, dlg.Log()->LogText().toUtf8());
    // 3000 entries plus the version line end in 3001 CRLFs, and the six embedded breaks add six
    // more.
    QCOMPARE(saved.count("\r\n"), 3001 + 6);
    // Every line feed in the saved file belongs to a CRLF; none is written bare.
    QCOMPARE(saved.count('\n'), saved.count("\r\n"));

    // A missing folder is not made: the save fails and fills in the error.
    QVERIFY(!dlg.Log()->SaveAs(out.filePath(QStringLiteral("missing/saved.log")), error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!dlg.Log()->SaveAs(dlg.Log()->FilePath(), error)); // not over its own file
    // The refused save leaves the session file untouched, so after a flush it still ends with the
    // last entry.
    QVERIFY(dlg.Log()->Flush());
    QVERIFY(ReadAll(dlg.Log()->FilePath()).endsWith("entry 2999\r\n"));
}

void TstSessionLog::copyTakesTheSelection() {
    CKalvorDlg dlg;
    CActivityLog* log = dlg.Log();
    for (int i = 0; i < 5; ++i)
        dlg.AppendLogLine("line " + std::to_string(i));
    // Selects rows 2 to 4 of the five lines written, then copies them with Ctrl+C.
    log->selectionModel()->select(
        QItemSelection(log->model()->index(2, 0), log->model()->index(4, 0)),
        QItemSelectionModel::ClearAndSelect);
    log->setFocus();
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    // Copy joins the selected lines with a bare line feed, not with the CRLF used in the file.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringList({log->LineText(2), log->LineText(3), log->LineText(4)})
                 .join(QLatin1Char('\n')));

    // Select All of more lines than Copy takes: nothing copied, Save As is the way.
    CActivityLog big;
    // A log on its own, outside any dialog, with the entry bound raised so that all kMaxCopyLines
    // + 1 entries are kept.
    big.SetEntryBound(200'000, 1'000);
    for (qint64 i = 0; i <= CActivityLog::kMaxCopyLines; ++i)
        big.AppendEntry(QStringLiteral("x"));
    big.selectAll();
    QString text;
    qint64 lines = 0;
    // One line over the copy limit makes SelectedText return false, report the line count and
    // leave the text empty.
    QVERIFY(!big.SelectedText(text, lines));
    QCOMPARE(lines, CActivityLog::kMaxCopyLines + 1);
    QVERIFY(text.isEmpty());
}

void TstSessionLog::fileIndexAcrossBlocks() {
    // Lines of many lengths, past both block limits (lines and bytes), some without CR.
    QByteArray bytes;
    QStringList expected;
    // A fixed seed gives the same lengths on every run, so any failure can be repeated.
    QRandomGenerator random(22);
    for (int i = 0; i < 4000; ++i) {
        const QString line = QStringLiteral("<%1> ").arg(i) +
                             QString(int(random.bounded(900)), QLatin1Char('a' + i % 26));
        expected << line;
        // Every seventh line ends in a bare line feed, so the index must split lines at both
        // endings and leave no CR in the text.
        bytes += line.toUtf8() + (i % 7 == 0 ? "\n" : "\r\n");
    }
    const QString path = m_state->filePath(QStringLiteral("many.log"));
    Write(path, bytes);
    CFileLines file;
    QString error;
    QVERIFY(file.Open(path, error));
    QCOMPARE(file.LineCount(), qint64(expected.size()));
    for (int i = 0; i < 60; ++i) {
        const int row = int(random.bounded(expected.size()));
        QCOMPARE(file.Line(row), expected.at(row));
    }
    // Rows 1023 and 1024 fall on either side of 1024, and the first and last rows bound the file.
    for (const int row : {0, 1023, 1024, 3999})
        QCOMPARE(file.Line(row), expected.at(row));
    // Find takes a first and a last row: from 0 to 3999 it searches forward, and from 3999 to 0 it
    // searches backward.
    QCOMPARE(file.Find(QStringLiteral("<3999>"), 0, 3999, Qt::CaseSensitive), qint64(3999));
    QCOMPARE(file.Find(QStringLiteral("<17>"), 3999, 0, Qt::CaseSensitive), qint64(17));
    QCOMPARE(file.Find(QStringLiteral("<17>"), 18, 3999, Qt::CaseSensitive), qint64(-1));
}

void TstSessionLog::memoryOnlyWhenTheFolderCannotBeMade_data() {
    // An empty blocker makes XDG_STATE_HOME itself a file; otherwise a file is put where the
    // kalvor folder would go.
    QTest::addColumn<QString>("blocker");
    QTest::newRow("folder is a file") << QStringLiteral("kalvor");
    QTest::newRow("state home is a file") << QString();
}

void TstSessionLog::memoryOnlyWhenTheFolderCannotBeMade() {
    QFETCH(QString, blocker);
    if (blocker.isEmpty()) {
        Write(m_state->filePath(QStringLiteral("file")), "not a folder");
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->filePath(QStringLiteral("file"))));
    } else {
        Write(m_state->filePath(blocker), "not a folder");
    }
    // BoxCatcher counts message boxes: the failure must reach the log only, with no box shown.
    BoxCatcher boxes;
    CKalvorDlg dlg;
    CActivityLog* log = dlg.Log();
    QVERIFY(log->InMemory());
    dlg.AppendLogLine("goes on");
    // After splitting on CRLF, the appended entry comes third, after the version line and the
    // error line.
    const QStringList lines = log->LogText().split(QStringLiteral("\r\n"));
    // The version line first, then one error line that says so.
    QVERIFY(QRegularExpression(QStringLiteral("^%1 - Kalvor - Version 6\\.4$").arg(kStamp))
                .match(lines.at(0))
                .hasMatch());
    QVERIFY2(QRegularExpression(QStringLiteral("^%1 - !Error : The activity log cannot be "
                                               "written to .*kalvor.* kept in memory, its last "
                                               "100000 entries only\\.$")
                                    .arg(kStamp))
                 .match(lines.at(1))
                 .hasMatch(),
             qPrintable(lines.at(1)));
    QVERIFY(lines.at(2).endsWith(QStringLiteral(" - goes on")));
    QCOMPARE(log->LogText().count(QStringLiteral("!Error")), 1);
    QCOMPARE(boxes.Count(), 0);
    // The old bound holds.
    log->SetEntryBound(50, 10);
    for (int i = 0; i < 200; ++i)
        dlg.AppendLogLine("entry " + std::to_string(i));
    QVERIFY(log->EntryCount() >= 50 && log->EntryCount() < 60);
    QVERIFY(log->LogText().endsWith(QStringLiteral(" - entry 199\r\n")));
}

namespace {

// A file size limit stands in for a full disk: writes past it fail (SIGXFSZ is ignored).
class FileSizeLimit {
public:
    // Keeps the current limits so they can be put back, then lowers only the soft limit. m_set is
    // true only when setrlimit succeeded, and the tests check it before relying on the limit.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit small = m_saved;
        small.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() { Lift(); }
    // Not copyable, so only one object puts the saved limits back.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool IsSet() const { return m_set; }
    // Puts the saved limits back. Calling it again, as the destructor does after an explicit Lift,
    // just sets the same values.
    void Lift() { setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    rlimit m_saved{};
    bool m_set = false;
};

// The opening words of the notes the log writes when it stops and when it resumes writing its
// file; tests count them to check each is written only once.
const QString kHeld = QStringLiteral("!Error : The activity log cannot be written to ");
const QString kResumed = QStringLiteral("The activity log is written to ");

} // namespace

void TstSessionLog::diskFullHoldsEveryEntry() {
    QString path;
    QByteArray whole;
    {
        CKalvorDlg dlg;
        CActivityLog* log = dlg.Log();
        path = log->FilePath();
        dlg.AppendLogLine("Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]");
        QVERIFY(log->Flush());
        // At 16 KiB writes begin to fail, after the first entries are already on disk.
        FileSizeLimit limit(16 * 1024);
        QVERIFY(limit.IsSet());
        int i = 0;
        // Appends entries padded with 80 dots, flushing after each, until one cannot be written;
        // the 2000 cap stops the loop if the limit never takes effect.
        for (; i < 2000 && !log->HoldsUnwritten(); ++i) {
            dlg.AppendLogLine("entry " + std::to_string(i) + " " + std::string(80, '.'));
            log->Flush();
        }
        QVERIFY(log->HoldsUnwritten());
        QVERIFY(!log->InMemory()); // held for the file, not dropped
        // A lasting mark while the file is not written, and one line that says why.
        QVERIFY(log->FileStateMark() && !log->FileStateMark()->isHidden());
        QCOMPARE(log->LogText().count(kHeld), 1);
        // The file ends at a whole line.
        QVERIFY(ReadAll(path).endsWith("\r\n"));
        for (int k = 0; k < 300; ++k)
            dlg.AppendLogLine("while full " + std::to_string(k));
        // The file is still full, so Flush fails, yet the 300 entries stay held and no second note
        // is written.
        QVERIFY(!log->Flush());
        QCOMPARE(log->LogText().count(kHeld), 1);
        limit.Lift();
        // Tried again on its own within a few seconds: every entry reaches the file.
        QTRY_VERIFY_WITH_TIMEOUT(!log->HoldsUnwritten(), 10000);
        QVERIFY(log->FileStateMark()->isHidden());
        QVERIFY(log->Flush());
        whole = log->LogText().toUtf8();
        QCOMPARE(ReadAll(path), whole);
        QCOMPARE(log->LogText().count(kResumed), 1);
        QVERIFY(whole.contains(" - while full 299\r\n"));
        // The i entries from the loop and the 300 written while full, plus the version line, the
        // send line, and the held and resumed notes.
        QCOMPARE(log->EntryCount(), std::size_t(i + 300 + 4)); // with version, send, two notes
    }
    // Once the dialog has closed, the single session file carries its ended name and holds the
    // same bytes.
    const QString ended = OnlySession(Folder());
    QVERIFY(ended.endsWith(QStringLiteral(".log")) && !ended.endsWith(QStringLiteral(".open.log")));
    QCOMPARE(ReadAll(ended), whole);
}

void TstSessionLog::diskFullAtTheEndCutsTheFileClean() {
    QString text;
    qint64 cap = 0;
    {
        std::unique_ptr<FileSizeLimit> limit; // until the window has gone
        // Because it is declared after the limit, the dialog is destroyed first, so its file is
        // closed while the limit still applies.
        CKalvorDlg dlg;
        CActivityLog* log = dlg.Log();
        dlg.AppendLogLine("Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]");
        QVERIFY(log->Flush());
        // 8 KiB plus 100 bytes has room for only part of the 200 entries, so Flush fails and the
        // rest are held.
        limit = std::make_unique<FileSizeLimit>(8 * 1024 + 100);
        for (int i = 0; i < 200; ++i)
            dlg.AppendLogLine("entry " + std::to_string(i) + " " + std::string(80, '.'));
        QVERIFY(!log->Flush());
        QVERIFY(log->HoldsUnwritten());
        text = log->LogText();
        // Closing offers to save what is only in memory.
        BoxCatcher boxes;
        // Closing asks about the held entries: the call returns false and shows one box, which is
        // caught here instead of waiting for a click.
        QVERIFY(!dlg.Tools().OfferToSaveUnwrittenLog());
        QCOMPARE(boxes.Count(), 1);
        QVERIFY(boxes.Last().text.startsWith(
            QStringLiteral("Part of the activity log is only in memory")));
        // What a save writes is the whole log, the held entries too.
        limit.reset();
        QTemporaryDir out;
        QString error;
        QVERIFY(log->SaveAs(out.filePath(QStringLiteral("saved.log")), error));
        QCOMPARE(ReadAll(out.filePath(QStringLiteral("saved.log"))), log->LogText().toUtf8());
        // Full again, and the window closes so.
        cap = ReadAll(log->FilePath()).size() + 100;
        limit = std::make_unique<FileSizeLimit>(rlim_t(cap));
        for (int i = 0; i < 50; ++i)
            dlg.AppendLogLine("later " + std::to_string(i) + " " + std::string(80, '.'));
        QVERIFY(!log->Flush());
        text = log->LogText();
    }
    // Closed as ended, at a whole line, with a last line that says why.
    const QString path = OnlySession(Folder());
    QVERIFY2(!path.endsWith(QStringLiteral(".open.log")), qPrintable(path));
    QCOMPARE(ListSessions(Folder()).front().state, SessionInfo::State::Ended);
    const QByteArray kept = ReadAll(path);
    // The closing line must fit under the cap as well.
    QVERIFY2(kept.size() <= cap, qPrintable(QStringLiteral("%1 > %2").arg(kept.size()).arg(cap)));
    // Splitting on line feeds leaves an empty last piece after the final CRLF, so the last line is
    // the second piece from the end.
    const QList<QByteArray> lines = kept.split('\n');
    QVERIFY(kept.endsWith("\r\n"));
    // The last line keeps its CR; taking it and its line feed off the file leaves a part that must
    // be a prefix of the log text.
    const QByteArray last = lines.at(lines.size() - 2);
    QVERIFY2(last.contains(" - !Error : The activity log file ends here: ") &&
                 last.contains(" lines of the session could not be written to it."),
             last.constData());
    // Everything before it is the log's beginning, unchanged.
    QVERIFY(text.toUtf8().startsWith(kept.left(kept.size() - last.size() - 1)));
}

void TstSessionLog::diskFullAtStartLeavesNoFile() {
    {
        // A limit of 0 lets no byte reach the file, from the very first write.
        FileSizeLimit limit(0);
        QVERIFY(limit.IsSet());
        CKalvorDlg dlg;
        dlg.AppendLogLine("Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]");
        QVERIFY(!dlg.Log()->Flush());
        QVERIFY(dlg.Log()->HoldsUnwritten());
        QCOMPARE(dlg.Log()->LogText().count(kHeld), 1);
    }
    // No file is left in the folder, not even an empty one.
    QCOMPARE(SessionFiles(Folder()), QStringList());
}

void TstSessionLog::heldPastTheBoundGoesOnInMemory() {
    QString path;
    {
        std::unique_ptr<FileSizeLimit> limit;
        CKalvorDlg dlg;
        CActivityLog* log = dlg.Log();
        path = log->FilePath();
        // Held bytes are capped at 16 KiB and the memory bound is 100 entries, so the log gives up
        // on the file and moves to memory well within the loop.
        log->LogModel()->SetMaxHeldBytes(16 * 1024);
        log->SetEntryBound(100, 20);
        dlg.AppendLogLine("Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]");
        QVERIFY(log->Flush());
        // The 4 KiB file fills first; held entries then grow until the log moves to memory.
        limit = std::make_unique<FileSizeLimit>(4 * 1024);
        int i = 0;
        for (; i < 2000 && !log->InMemory(); ++i) {
            dlg.AppendLogLine("entry " + std::to_string(i) + " " + std::string(80, '.'));
            log->Flush();
        }
        QVERIFY(log->InMemory());
        QVERIFY(i > 100); // held first, up to the bound
        const QString text = log->LogText();
        QCOMPARE(text.count(kHeld), 1);
        // The memory note names the bound set above: 100 entries.
        QCOMPARE(text.count(QStringLiteral(" kept in memory, its last 100 entries only.")), 1);
        QVERIFY(!log->FileStateMark()->isHidden());
        QVERIFY(log->HoldsUnwritten());
    }
    // The file was closed then, as ended, with a last line that says why.
    QVERIFY(!QFile::exists(path));
    const QString ended = OnlySession(Folder());
    QVERIFY(!ended.endsWith(QStringLiteral(".open.log")));
    const QByteArray kept = ReadAll(ended);
    QVERIFY(kept.size() <= 4 * 1024);
    // The version line written at the start survives the cut.
    QVERIFY(kept.contains("Kalvor - Version 6.4\r\n"));
    const QList<QByteArray> lines = kept.split('\n');
    QVERIFY(lines.at(lines.size() - 2).contains(" - !Error : The activity log file ends here: "));
}

void TstSessionLog::deletedFileIsMadeAgain() {
    CKalvorDlg dlg;
    CActivityLog* log = dlg.Log();
    const QString path = log->FilePath();
    dlg.AppendLogLine("Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]");
    QVERIFY(log->Flush());
    // The file, then the whole folder, go while the window runs.
    for (const bool folderToo : {false, true}) {
        // The first pass deletes only the file; the second deletes the whole folder, which must
        // then be made again too.
        if (folderToo)
            QVERIFY(QDir(Folder()).removeRecursively());
        else
            QVERIFY(QFile::remove(path));
        dlg.AppendLogLine(folderToo ? "after the folder went" : "after the file went");
        QVERIFY(log->Flush());
        QVERIFY(log->Flush()); // the line that says so is written too
        // After the second flush, the remade file holds the whole session, the note included.
        QCOMPARE(ReadAll(path), log->LogText().toUtf8());
    }
    QCOMPARE(log->LogText().count(QStringLiteral("had gone; it has been made again with the whole "
                                                 "session.")),
             2);
    // The remade folder and file get owner-only modes: 0700 and 0600.
    QCOMPARE(Mode(Folder()), 0700);
    QCOMPARE(Mode(path), 0600);
    // The remade file still counts as a running session.
    QCOMPARE(ListSessions(Folder()).front().state, SessionInfo::State::Running);
}

void TstSessionLog::previousLogsMarksAndOpens() {
    QVERIFY(QDir().mkpath(Folder()));
    QDir folder(Folder());
    // This session is stored under its ended name.
    const QByteArray ended = "2020/01/01 10:00:00 - Kalvor - Version 6.4\r\n2020/01/01 10:00:01 - "
                             "ended\r\n";
    // This one is left as .open.log with no holder, so it is listed as not ended normally.
    const QByteArray killed = "2020/01/02 10:00:00 - Kalvor - Version 6.4\r\n2020/01/02 10:00:01 - "
                              "Loop : frame to send <STX>00TEST<CR><ETX>[x1A]\r\n";
    Write(folder.filePath(QStringLiteral("kalvor-20200101-100000-11.log")), ended);
    Write(folder.filePath(QStringLiteral("kalvor-20200102-100000-12.open.log")), killed);
    const QString running = folder.filePath(QStringLiteral("kalvor-20200103-100000-13.open.log"));
    Write(running, "2020/01/03 10:00:00 - Kalvor - Version 6.4\r\n");
    // Holder keeps the newest file held for the rest of the test, which makes it list as still
    // running.
    Holder holder(running);

    CKalvorDlg dlg;
    dlg.Tools().ShowPreviousLogs();
    CPreviousLogsDlg* previous = dlg.Tools().PreviousLogsWindow();
    QVERIFY(previous);
    // Newest first; this window's own session is not among them.
    QCOMPARE(previous->Sessions().size(), std::size_t(3));
    QTreeWidget* list = previous->List();
    // Column 2 holds the state, column 3 the file name, and column 0 the start time, shown as
    // yyyy-mm-dd hh:mm:ss.
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("Still running"));
    QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("Did not end normally"));
    QCOMPARE(list->topLevelItem(2)->text(2), QStringLiteral("Ended normally"));
    QCOMPARE(list->topLevelItem(1)->text(3), QStringLiteral("kalvor-20200102-100000-12.open.log"));
    QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("2020-01-02 10:00:00"));

    // Rows 1 and 2 are the killed and the ended sessions; the running one is not opened.
    for (const int row : {1, 2}) {
        CLogViewer* viewer = previous->OpenSession(row);
        QVERIFY(viewer);
        const QByteArray& bytes = row == 1 ? killed : ended;
        QCOMPARE(viewer->Log()->LogText().toUtf8(), bytes);
        QCOMPARE(viewer->Log()->LineCount(), qint64(2));
        QCOMPARE(viewer->Log()->FindText(QStringLiteral("Version"), true, Qt::CaseSensitive),
                 qint64(0));
        QTemporaryDir out;
        QString error;
        QVERIFY(previous->SaveSession(row, out.filePath(QStringLiteral("copy.log")), error));
        QCOMPARE(ReadAll(out.filePath(QStringLiteral("copy.log"))), bytes);
        // The viewer returned by OpenSession belongs to the test, which deletes it.
        delete viewer;
    }
}

void TstSessionLog::damagedFilesOpenSafely() {
    QVERIFY(QDir().mkpath(Folder()));
    QDir folder(Folder());
    // 70,000 random bytes from seed 7, the same on every run.
    QByteArray junk(70'000, '\0');
    QRandomGenerator random(7);
    for (char& c : junk)
        c = char(random.bounded(256));
    Write(folder.filePath(QStringLiteral("kalvor-20200101-000000-1.log")), junk);
    Write(folder.filePath(QStringLiteral("kalvor-20200102-000000-1.log")),
          QByteArray(300 * 1024, 'L')); // one line, no line feed
    Write(folder.filePath(QStringLiteral("kalvor-20200103-000000-1.log")), {});
    Write(folder.filePath(QStringLiteral("kalvor-20200104-000000-1.log")), "\r\n\r\n\xFF\xFE");
    // A folder with a log's name, which must not be listed.
    QVERIFY(folder.mkdir(QStringLiteral("kalvor-20200105-000000-1.log")));

    CPreviousLogsDlg previous(Folder(), {}, nullptr);
    QCOMPARE(previous.Sessions().size(), std::size_t(4)); // the folder is not a log
    // The 0104 file gives three lines: two empty CRLF lines, then the two trailing bytes. The 0103
    // file is empty and gives none. The 0102 file's 300 KiB splits into 128, 128 and 44 KiB
    // pieces.
    const QList<qint64> lines = {3, 0, 3}; // newest first: 0104, 0103, 0102 (128 KiB pieces)
    // Row 3 holds the random bytes and has no set count; every row must still read each line,
    // search, and copy everything without failing.
    for (int row = 0; row < 4; ++row) {
        std::unique_ptr<CLogViewer> viewer(previous.OpenSession(row));
        QVERIFY(viewer);
        CActivityLog* log = viewer->Log();
        if (row < 3)
            QCOMPARE(log->LineCount(), lines.at(row));
        for (qint64 r = 0; r < log->LineCount(); ++r)
            (void)log->LineText(r);
        (void)log->FindText(QStringLiteral("zz"), false, Qt::CaseInsensitive);
        log->selectAll();
        QString text;
        qint64 count = 0;
        QVERIFY(log->SelectedText(text, count));
    }
    // A file that has gone meanwhile: a clear message, no viewer.
    QVERIFY(QFile::remove(previous.Sessions().front().path));
    BoxCatcher boxes;
    QVERIFY(!previous.OpenSession(0));
    QCOMPARE(boxes.Count(), 1);
    QVERIFY(boxes.Last().text.startsWith(QStringLiteral("The log could not be opened.")));
}

void TstSessionLog::folderFollowsXdgRules() {
    // HOME is saved so it can be put back at the end; XDG_STATE_HOME needs no restoring, because
    // init sets it before each test.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_state->path()));
    const QString byDefault = m_state->filePath(QStringLiteral(".local/state/kalvor"));
    qputenv("XDG_STATE_HOME", "relative/state"); // not absolute: ignored
    // The relative value is ignored, so the folder falls back to .local/state/kalvor under HOME.
    QCOMPARE(LogFolder(), byDefault);
    qputenv("XDG_STATE_HOME", "");
    QCOMPARE(LogFolder(), byDefault);
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->filePath(QStringLiteral("s"))));
    // An absolute value gets kalvor appended.
    QCOMPARE(LogFolder(), m_state->filePath(QStringLiteral("s/kalvor")));
    qputenv("HOME", home);
}

void TstSessionLog::shortcutsOpenFindAndResults() {
    CKalvorDlg dlg;
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QWidget* message = dlg.findChild<QWidget*>(QStringLiteral("ctl1003"));
    // Ctrl+F pressed in the message field reaches the dialog's shortcut and shows the find box.
    QTest::keyClick(message, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(dlg.Tools().LogActions().FindBox());
    QVERIFY(dlg.Tools().LogActions().FindBox()->isVisible());
    // The dialog is made active again so that Ctrl+R reaches it after the find box has opened.
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QTest::keyClick(message, Qt::Key_R, Qt::ControlModifier);
    QVERIFY(dlg.Tools().ResultsWindow());
    QVERIFY(dlg.Tools().ResultsWindow()->isVisible());
    // The results window opens modeless, leaving the dialog usable.
    QVERIFY(!dlg.Tools().ResultsWindow()->isModal());
}

QTEST_MAIN(TstSessionLog)
#include "tst_sessionlog.moc"
