// SPDX-License-Identifier: GPL-3.0-or-later

// The activity log's session file: every entry written as it comes, reachable and found however
// long the log, saved whole; the folder's bounds; earlier sessions listed, marked and opened;
// and a folder or disk that cannot be written.
#include "ActivityLog.h"
#include "BoxCatcher.h"
#include "KalvorDlg.h"
#include "LogActions.h"
#include "LogStore.h"
#include "PreviousLogsDlg.h"
#include "RunResultsDlg.h"
#include "SessionFiles.h"
#include "WindowTools.h"

#include <QClipboard>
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
#include <unistd.h>

using namespace kalvor;

namespace {

const QString kStamp = QStringLiteral("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}");

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QStringList SessionFiles(const QString& folder) {
    return QDir(folder).entryList(QStringList{QStringLiteral("kalvor-*.log")}, QDir::Files,
                                  QDir::Name);
}

// Holds a session's file as a running Kalvor does.
class Holder {
public:
    explicit Holder(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~Holder() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

private:
    int m_fd;
};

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
    void diskFullGoesOnInMemory();
    void keepsTheLastTwentySessions();
    void keepsAtMostTheByteBound();
    void previousLogsMarksAndOpens();
    void damagedFilesOpenSafely();
    void folderFollowsXdgRules();
    void shortcutsOpenFindAndResults();

private:
    std::unique_ptr<QTemporaryDir> m_state;
    QString Folder() const { return m_state->filePath(QStringLiteral("kalvor")); }
};

void TstSessionLog::initTestCase() {
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-test-com1");
}

void TstSessionLog::init() {
    m_state = std::make_unique<QTemporaryDir>();
    QVERIFY(m_state->isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
}

void TstSessionLog::entriesReachTheFile() {
    QString path;
    QString text;
    {
        CKalvorDlg dlg;
        CActivityLog* log = dlg.Log();
        QVERIFY(!log->InMemory());
        path = log->FilePath();
        QVERIFY2(path.startsWith(Folder() + QLatin1Char('/')), qPrintable(path));
        QVERIFY(path.endsWith(QStringLiteral(".open.log")));
        dlg.AppendLogLine("XOR test fail : 44\r\n7f\r\n");
        dlg.AppendLogLine("caf\xE9 \x80");
        QVERIFY(log->Flush());
        text = log->LogText();
        QCOMPARE(ReadAll(path), text.toUtf8());
        QCOMPARE(ListSessions(Folder()).front().state, SessionInfo::State::Running);
    }
    // Ended normally: the file keeps every entry under its final name.
    QVERIFY(!QFile::exists(path));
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
        if (i == 10)
            dlg.AppendLogLine("the Needle near the start");
        else if (i == 20)
            dlg.AppendLogLine("d\xE9j\xE0 vu");
        else
            dlg.AppendLogLine("entry " + std::to_string(i));
    }
    QVERIFY(log->Flush());
    const qint64 rows = log->LineCount();
    QCOMPARE(rows, qint64(kEntries + 1));

    // The file, read back on its own, holds every line the pane shows.
    CFileLines file;
    QString error;
    QVERIFY2(file.Open(log->FilePath(), error), qPrintable(error));
    QCOMPARE(file.LineCount(), rows);
    for (const qint64 row : {qint64(0), qint64(11), qint64(1024), qint64(3333), rows - 1})
        QCOMPARE(file.Line(row), log->LineText(row));

    // Home reaches the first entry.
    QVERIFY(log->IsFollowing());
    log->setFocus();
    QTest::keyClick(log, Qt::Key_Home);
    QCOMPARE(log->TopRow(), 0);
    QVERIFY(log->indexAt(QPoint(1, 1)).data().toString().contains(QStringLiteral("Kalvor")));
    QTest::keyClick(log, Qt::Key_End);
    QVERIFY(log->IsFollowing());

    // Find, from the end round to the start; the line found is selected and in view.
    log->selectionModel()->clearCurrentIndex();
    const qint64 found = log->FindText(QStringLiteral("needle"), true, Qt::CaseInsensitive);
    QCOMPARE(found, qint64(11));
    QCOMPARE(log->currentIndex().row(), 11);
    QVERIFY(log->selectionModel()->isRowSelected(11, {}));
    QVERIFY(log->viewport()->rect().intersects(log->visualRect(log->currentIndex())));
    QVERIFY(!log->IsFollowing());
    dlg.AppendLogLine("does not pull the view away");
    QVERIFY(log->viewport()->rect().intersects(log->visualRect(log->currentIndex())));
    // The only match: next and previous come back to it.
    QCOMPARE(log->FindText(QStringLiteral("needle"), true, Qt::CaseInsensitive), qint64(11));
    QCOMPARE(log->FindText(QStringLiteral("needle"), false, Qt::CaseInsensitive), qint64(11));
    QCOMPARE(log->FindText(QStringLiteral("needle"), true, Qt::CaseSensitive), qint64(-1));
    QCOMPARE(log->FindText(QStringLiteral("Needle"), false, Qt::CaseSensitive), qint64(11));
    QCOMPARE(log->FindText(QStringLiteral("D\u00C9J\u00C0"), true, Qt::CaseInsensitive),
             qint64(21));
    QCOMPARE(log->FindText(QStringLiteral("entry 5999"), false, Qt::CaseSensitive), qint64(6000));
    QCOMPARE(log->FindText(QStringLiteral("nowhere"), true, Qt::CaseInsensitive), qint64(-1));
}

void TstSessionLog::saveAsWritesTheWholeSession() {
    CKalvorDlg dlg;
    for (int i = 0; i < 3000; ++i)
        dlg.AppendLogLine("entry " + std::to_string(i) + (i % 500 == 0 ? "\r\ncontinued" : ""));
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("saved.log"));
    QString error;
    QVERIFY2(dlg.Log()->SaveAs(path, error), qPrintable(error));
    const QByteArray saved = ReadAll(path);
    QCOMPARE(saved, dlg.Log()->LogText().toUtf8());
    QCOMPARE(saved.count("\r\n"), 3001 + 6);
    QCOMPARE(saved.count('\n'), saved.count("\r\n"));

    QVERIFY(!dlg.Log()->SaveAs(out.filePath(QStringLiteral("missing/saved.log")), error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!dlg.Log()->SaveAs(dlg.Log()->FilePath(), error)); // not over its own file
    QVERIFY(dlg.Log()->Flush());
    QVERIFY(ReadAll(dlg.Log()->FilePath()).endsWith("entry 2999\r\n"));
}

void TstSessionLog::copyTakesTheSelection() {
    CKalvorDlg dlg;
    CActivityLog* log = dlg.Log();
    for (int i = 0; i < 5; ++i)
        dlg.AppendLogLine("line " + std::to_string(i));
    log->selectionModel()->select(
        QItemSelection(log->model()->index(2, 0), log->model()->index(4, 0)),
        QItemSelectionModel::ClearAndSelect);
    log->setFocus();
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringList({log->LineText(2), log->LineText(3), log->LineText(4)})
                 .join(QLatin1Char('\n')));

    // Select All of more lines than Copy takes: nothing copied, Save As is the way.
    CActivityLog big;
    big.SetEntryBound(200'000, 1'000);
    for (qint64 i = 0; i <= CActivityLog::kMaxCopyLines; ++i)
        big.AppendEntry(QStringLiteral("x"));
    big.selectAll();
    QString text;
    qint64 lines = 0;
    QVERIFY(!big.SelectedText(text, lines));
    QCOMPARE(lines, CActivityLog::kMaxCopyLines + 1);
    QVERIFY(text.isEmpty());
}

void TstSessionLog::fileIndexAcrossBlocks() {
    // Lines of many lengths, past both block limits (lines and bytes), some without CR.
    QByteArray bytes;
    QStringList expected;
    QRandomGenerator random(22);
    for (int i = 0; i < 4000; ++i) {
        const QString line = QStringLiteral("<%1> ").arg(i) +
                             QString(int(random.bounded(900)), QLatin1Char('a' + i % 26));
        expected << line;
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
    for (const int row : {0, 1023, 1024, 3999})
        QCOMPARE(file.Line(row), expected.at(row));
    QCOMPARE(file.Find(QStringLiteral("<3999>"), 0, 3999, Qt::CaseSensitive), qint64(3999));
    QCOMPARE(file.Find(QStringLiteral("<17>"), 3999, 0, Qt::CaseSensitive), qint64(17));
    QCOMPARE(file.Find(QStringLiteral("<17>"), 18, 3999, Qt::CaseSensitive), qint64(-1));
}

void TstSessionLog::memoryOnlyWhenTheFolderCannotBeMade_data() {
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
    BoxCatcher boxes;
    CKalvorDlg dlg;
    CActivityLog* log = dlg.Log();
    QVERIFY(log->InMemory());
    dlg.AppendLogLine("goes on");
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

void TstSessionLog::diskFullGoesOnInMemory() {
    // A file size limit stands in for a full disk: writes past it fail.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 16 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString path;
    {
        CKalvorDlg dlg;
        CActivityLog* log = dlg.Log();
        path = log->FilePath();
        log->SetEntryBound(100, 20);
        int i = 0;
        for (; i < 2000 && !log->InMemory(); ++i) {
            dlg.AppendLogLine("entry " + std::to_string(i) + " " + std::string(80, '.'));
            log->Flush();
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(log->InMemory());
        const QString error = QStringLiteral("!Error : The activity log cannot be written");
        QString text = log->LogText();
        QCOMPARE(text.count(error), 1);
        QVERIFY(text.endsWith(QStringLiteral(" kept in memory, its last 100 entries only.\r\n")));
        // The entries before it are still there, read back from the file.
        QVERIFY(text.contains(QStringLiteral(" - entry %1 ").arg(i - 1)));
        QVERIFY(text.contains(QStringLiteral(" - entry %1 ").arg(i - 90)));
        for (int k = 0; k < 300; ++k)
            dlg.AppendLogLine("later " + std::to_string(k));
        text = log->LogText();
        QCOMPARE(text.count(error), 0); // said once, and gone with the oldest entries
        QVERIFY(text.endsWith(QStringLiteral(" - later 299\r\n")));
        QVERIFY(log->EntryCount() >= 100 && log->EntryCount() < 120);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    // What reached the disk stays, marked as a session that did not end normally.
    const QByteArray kept = ReadAll(path);
    QVERIFY(kept.size() > 0 && kept.size() <= 16 * 1024);
    QVERIFY(kept.contains("Kalvor - Version 6.4\r\n"));
    QCOMPARE(ListSessions(Folder()).front().state, SessionInfo::State::DidNotEnd);
}

void TstSessionLog::keepsTheLastTwentySessions() {
    QVERIFY(QDir().mkpath(Folder()));
    QDir folder(Folder());
    for (int day = 1; day <= 25; ++day)
        Write(
            folder.filePath(
                QStringLiteral("kalvor-202001%1-120000-77.log").arg(day, 2, 10, QLatin1Char('0'))),
            "2020/01/01 12:00:00 - Kalvor - Version 6.4\r\n");
    // The oldest of all, but its session still runs.
    const QString running = folder.filePath(QStringLiteral("kalvor-20191231-120000-78.open.log"));
    Write(running, "x\r\n");
    Holder holder(running);
    Write(folder.filePath(QStringLiteral("notes.txt")), "mine");
    Write(folder.filePath(QStringLiteral("kalvor-notes.log")), "mine too");

    CKalvorDlg dlg;
    const QStringList files = SessionFiles(Folder());
    // 20 sessions: this one, the running one, and the 18 newest of the others.
    QCOMPARE(ListSessions(Folder()).size(), std::size_t(20));
    QVERIFY(files.contains(QFileInfo(dlg.Log()->FilePath()).fileName()));
    QVERIFY(files.contains(QFileInfo(running).fileName()));
    QVERIFY(files.contains(QStringLiteral("kalvor-20200125-120000-77.log")));
    QVERIFY(files.contains(QStringLiteral("kalvor-20200108-120000-77.log")));
    QVERIFY(!files.contains(QStringLiteral("kalvor-20200107-120000-77.log")));
    QVERIFY(!files.contains(QStringLiteral("kalvor-20200101-120000-77.log")));
    QVERIFY(folder.exists(QStringLiteral("notes.txt")));
    QVERIFY(folder.exists(QStringLiteral("kalvor-notes.log")));
}

void TstSessionLog::keepsAtMostTheByteBound() {
    QVERIFY(QDir().mkpath(Folder()));
    QDir folder(Folder());
    for (int day = 1; day <= 5; ++day)
        Write(folder.filePath(QStringLiteral("kalvor-2020010%1-120000-77.log").arg(day)),
              QByteArray(400, 'x'));
    QCOMPARE(PruneSessions(Folder(), {}, kKeptSessions, 1000), 3);
    QCOMPARE(SessionFiles(Folder()),
             (QStringList{QStringLiteral("kalvor-20200104-120000-77.log"),
                          QStringLiteral("kalvor-20200105-120000-77.log")}));
}

void TstSessionLog::previousLogsMarksAndOpens() {
    QVERIFY(QDir().mkpath(Folder()));
    QDir folder(Folder());
    const QByteArray ended = "2020/01/01 10:00:00 - Kalvor - Version 6.4\r\n2020/01/01 10:00:01 - "
                             "ended\r\n";
    const QByteArray killed = "2020/01/02 10:00:00 - Kalvor - Version 6.4\r\n2020/01/02 10:00:01 - "
                              "Loop : frame to send <STX>00TEST<CR><ETX>[x1A]\r\n";
    Write(folder.filePath(QStringLiteral("kalvor-20200101-100000-11.log")), ended);
    Write(folder.filePath(QStringLiteral("kalvor-20200102-100000-12.open.log")), killed);
    const QString running = folder.filePath(QStringLiteral("kalvor-20200103-100000-13.open.log"));
    Write(running, "2020/01/03 10:00:00 - Kalvor - Version 6.4\r\n");
    Holder holder(running);

    CKalvorDlg dlg;
    dlg.Tools().ShowPreviousLogs();
    CPreviousLogsDlg* previous = dlg.Tools().PreviousLogsWindow();
    QVERIFY(previous);
    // Newest first; this window's own session is not among them.
    QCOMPARE(previous->Sessions().size(), std::size_t(3));
    QTreeWidget* list = previous->List();
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("Still running"));
    QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("Did not end normally"));
    QCOMPARE(list->topLevelItem(2)->text(2), QStringLiteral("Ended normally"));
    QCOMPARE(list->topLevelItem(1)->text(3), QStringLiteral("kalvor-20200102-100000-12.open.log"));
    QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("2020-01-02 10:00:00"));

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
        delete viewer;
    }
}

void TstSessionLog::damagedFilesOpenSafely() {
    QVERIFY(QDir().mkpath(Folder()));
    QDir folder(Folder());
    QByteArray junk(70'000, '\0');
    QRandomGenerator random(7);
    for (char& c : junk)
        c = char(random.bounded(256));
    Write(folder.filePath(QStringLiteral("kalvor-20200101-000000-1.log")), junk);
    Write(folder.filePath(QStringLiteral("kalvor-20200102-000000-1.log")),
          QByteArray(300 * 1024, 'L')); // one line, no line feed
    Write(folder.filePath(QStringLiteral("kalvor-20200103-000000-1.log")), {});
    Write(folder.filePath(QStringLiteral("kalvor-20200104-000000-1.log")), "\r\n\r\n\xFF\xFE");
    QVERIFY(folder.mkdir(QStringLiteral("kalvor-20200105-000000-1.log")));

    CPreviousLogsDlg previous(Folder(), {}, nullptr);
    QCOMPARE(previous.Sessions().size(), std::size_t(4)); // the folder is not a log
    const QList<qint64> lines = {3, 0, 3}; // newest first: 0104, 0103, 0102 (128 KiB pieces)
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
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_state->path()));
    const QString byDefault = m_state->filePath(QStringLiteral(".local/state/kalvor"));
    qputenv("XDG_STATE_HOME", "relative/state"); // not absolute: ignored
    QCOMPARE(LogFolder(), byDefault);
    qputenv("XDG_STATE_HOME", "");
    QCOMPARE(LogFolder(), byDefault);
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->filePath(QStringLiteral("s"))));
    QCOMPARE(LogFolder(), m_state->filePath(QStringLiteral("s/kalvor")));
    qputenv("HOME", home);
}

void TstSessionLog::shortcutsOpenFindAndResults() {
    CKalvorDlg dlg;
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QWidget* message = dlg.findChild<QWidget*>(QStringLiteral("ctl1003"));
    QTest::keyClick(message, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(dlg.Tools().LogActions().FindBox());
    QVERIFY(dlg.Tools().LogActions().FindBox()->isVisible());
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QTest::keyClick(message, Qt::Key_R, Qt::ControlModifier);
    QVERIFY(dlg.Tools().ResultsWindow());
    QVERIFY(dlg.Tools().ResultsWindow()->isVisible());
    QVERIFY(!dlg.Tools().ResultsWindow()->isModal());
}

QTEST_MAIN(TstSessionLog)
#include "tst_sessionlog.moc"
