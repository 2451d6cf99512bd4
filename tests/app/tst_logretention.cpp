// SPDX-License-Identifier: GPL-3.0-or-later

// Which sessions' logs are kept: by age and size, never for a running session's sake, evidence
// (a killed session, a failed run) kept; what a session holds, read from its own lines; the
// preferences file that sets the bounds, read safely; nothing planted in the folder followed.
#include "ActivityLog.h"
#include "KalvorDlg.h"
#include "PreviousLogsDlg.h"
#include "RunRecord.h"
#include "SessionCapture.h"
#include "SessionLogHelpers.h"
#include "SessionSummary.h"
#include "TestRun.h"
#include "WindowTools.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace kalvor;
using namespace kalvor::test;

// Each private slot is a Qt Test case, and the `_data` slots supply table rows for their
// namesakes. Qt calls `init` before every case and every data row, so each one starts with an
// empty state folder of its own.
class TstLogRetention : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void runningSessionNeverPrunesOthers();
    void retentionKeeps_data();
    void retentionKeeps();
    void sizeBudget_data();
    void sizeBudget();
    void emptyStartsKeepEvidence();
    void summaryFromTheLines();
    void preferencesReadSafely_data();
    void preferencesReadSafely();
    void plantedFilesAreNotFollowed();
    void runLabelsInPreferences_data();
    void runLabelsInPreferences();

private:
    // Replaced in `init` for every case. The `QTemporaryDir` deletes its tree when replaced or
    // destroyed, so no session, capture or preferences file carries over between rows.
    std::unique_ptr<QTemporaryDir> m_state;
    // The log folder the code under test uses: `kalvor` under the temporary directory that `init`
    // sets as `XDG_STATE_HOME`.
    QString Folder() const { return m_state->filePath(QStringLiteral("kalvor")); }
};

void TstLogRetention::initTestCase() {
    // Points `KALVOR_COM1` at a path that does not exist, once for the whole run, before any
    // dialog in these cases is made.
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-test-com1");
}

void TstLogRetention::init() {
    // A new temporary directory for each case or row; `isValid` is checked so a failed creation
    // stops the case before anything is written.
    m_state = std::make_unique<QTemporaryDir>();
    QVERIFY(m_state->isValid());
    // Every later read of `XDG_STATE_HOME` in this process now lands in the fresh directory, which
    // is what makes `Folder()` the live log folder.
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
}

// Pruning must skip a session still held open, even when that session alone is over the size
// budget. Neither a direct `PruneSessions` call nor a new window may delete older sessions because
// of it.
void TstLogRetention::runningSessionNeverPrunesOthers() {
    QVERIFY(QDir().mkpath(Folder()));
    QStringList earlier;
    for (int day = 1; day <= 8; ++day)
        earlier << MakeSession(Folder(), day, 100 + day, true,
                               Entry(day, "Prepare frame to send : x") + QByteArray(400, 'x'));
    // Another window's session, past the budget on its own (a sparse file stands in).
    const QString running = MakeSession(Folder(), 0, 99, false, Entry(0, "Start loop test"));
    // 2 GiB plus 4096 bytes, just past the 2 GiB default budget that the "missing" preferences row
    // expects.
    QVERIFY(QFile::resize(running, (qint64(2) << 30) + 4096));
    Holder holder(running);
    // Default retention, with the running file held by `holder` for the rest of the case; the
    // expected count of deleted sessions is zero.
    QCOMPARE(PruneSessions(Folder(), {}, LogRetention{}), 0);
    for (const QString& path : earlier)
        QVERIFY(QFile::exists(path));
    // This window's own, as big: the same.
    CKalvorDlg dlg;
    // Constructing `dlg` starts this window's own session. All eight older files must still exist
    // afterwards.
    for (const QString& path : earlier)
        QVERIFY(QFile::exists(path));
    // 10 = the eight earlier sessions, the held running one, and the new window's own.
    QCOMPARE(ListSessions(Folder()).size(), std::size_t(10));
}

// Each row's `kinds` and `kept` strings are read by index, in step with `daysAgo`; position 0 is
// the newest session.
void TstLogRetention::retentionKeeps_data() {
    // Ten finished sessions, newest first (days ago, how it ended, what it holds); budget 1000
    // bytes, 400 each, 30 days.
    QTest::addColumn<QList<int>>("daysAgo");
    // `k` rows are made with the fourth `MakeSession` argument false, like the held session above;
    // `f` rows log a failed XOR run.
    QTest::addColumn<QString>("kinds"); // e ended, k killed, f ended with a failed run
    QTest::addColumn<QString>("kept");  // 1 kept, 0 deleted
    // Ten sessions of 400 bytes are 4000 bytes, four times the 1000-byte budget. The newest five
    // are still expected to stay, and the other five go.
    QTest::newRow("the last five whatever their size")
        << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << "eeeeeeeeee"
        << "1111100000";
    QTest::newRow("the last five whatever their age")
        << QList<int>{40, 41, 42, 43, 44, 45, 46, 47, 48, 49} << "eeeeeeeeee"
        << "1111100000";
    // The killed session at index 9 is 29 days old and survives the budget. A day-31 one (next
    // row) does not.
    QTest::newRow("a killed one stays its 30 days whatever the size")
        << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 29} << "eeeeeeeeek"
        << "1111100001";
    QTest::newRow("a killed one goes after 30 days")
        << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 31} << "eeeeeeeeek"
        << "1111100000";
    // Failed runs at index 5 (day 6) and index 7 (day 8). Only the day-6 one is inside 7 days and
    // kept; the day-8 one goes like any other.
    QTest::newRow("a failed run stays its first 7 days")
        << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << "eeeeefefee"
        << "1111110000";
    // Runs with the default budget (see `retentionKeeps`), so only age decides. Days 31 to 33 are
    // past the 30-day limit and deleted, and the seven younger ones stay.
    QTest::newRow("within the budget, by age")
        << QList<int>{1, 2, 3, 4, 5, 6, 29, 31, 32, 33} << "eeeeeeeeee"
        << "1111111000";
}

// Builds ten sessions from the row, prunes once, then encodes which files survived as a 0/1
// string, in the same order as `kept`.
void TstLogRetention::retentionKeeps() {
    QFETCH(QList<int>, daysAgo);
    QFETCH(QString, kinds);
    QFETCH(QString, kept);
    QVERIFY(QDir().mkpath(Folder()));
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        const QChar kind = kinds.at(i);
        QByteArray bytes = Entry(daysAgo.at(i), "Start XOR test - Delay 10 ms");
        bytes += Entry(daysAgo.at(i),
                       kind == QLatin1Char('f') ? "XOR test fail : 7F" : "XOR test succesfull");
        // Pads each session to exactly 400 bytes. The filler is 400 minus the current size minus
        // 2, and the trailing CRLF adds the last 2.
        bytes += QByteArray(400 - bytes.size() - 2, 'x') + "\r\n";
        // The session number `200 + i` keeps names apart when two rows share a day.
        paths << MakeSession(Folder(), daysAgo.at(i), 200 + i, kind != QLatin1Char('k'), bytes);
    }
    LogRetention retention;
    retention.bytes = 1000;
    // The data tag picks the budget here because the `_data` table has no budget column.
    if (QTest::currentDataTag() == QLatin1String("within the budget, by age"))
        retention.bytes = LogRetention::kDefaultBytes;
    PruneSessions(Folder(), {}, retention);
    QString result;
    for (const QString& path : paths)
        result += QFile::exists(path) ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(result, kept);
}

// Sessions are dated 1 to 8 days ago, all finished, so only the newest-five rule and the byte
// budget decide.
void TstLogRetention::sizeBudget_data() {
    // Eight finished sessions, newest first, each of the size given (bytes), with or without
    // captures of 400 bytes each; all ended, of the last days.
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<bool>("captures");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QString>("kept");
    // The newest session is 5000 bytes, among the five always kept. The three older 400-byte ones
    // are expected to stay rather than be dropped to make room for it.
    QTest::newRow("one of the last five past the budget keeps the small ones")
        << QList<int>{5000, 400, 400, 400, 400, 400, 400, 400} << false << qint64(3000)
        << "11111111";
    // Total 7 × 400 + 5000 = 7800. Removing only the 5000-byte sixth session leaves 2800, which
    // fits 3000, so the two oldest survive.
    QTest::newRow("an older one past the budget goes first")
        << QList<int>{400, 400, 400, 400, 400, 5000, 400, 400} << false << qint64(3000)
        << "11111011";
    // 8 × 400 = 3200 exceeds 2500. Dropping the two oldest leaves 2400, which fits.
    QTest::newRow("the oldest go until the rest fit")
        << QList<int>{400, 400, 400, 400, 400, 400, 400, 400} << false << qint64(2500)
        << "11111100";
    // With two 400-byte captures each, a session counts 1200. Eight make 9600, and dropping the
    // two oldest gives 7200, which fits under 7500.
    QTest::newRow("captures count, and go with their session")
        << QList<int>{400, 400, 400, 400, 400, 400, 400, 400} << true << qint64(7500) << "11111100";
}

void TstLogRetention::sizeBudget() {
    QFETCH(QList<int>, sizes);
    QFETCH(bool, captures);
    QFETCH(qint64, budget);
    QFETCH(QString, kept);
    // Making `captures` also creates the log folder it sits in.
    QVERIFY(QDir().mkpath(Folder() + QStringLiteral("/captures")));
    QStringList paths;
    for (int i = 0; i < sizes.size(); ++i) {
        QByteArray bytes = Entry(i + 1, "Prepare frame to send : x");
        bytes += QByteArray(400 - bytes.size() - 2, 'x') + "\r\n";
        paths << MakeSession(Folder(), i + 1, 300 + i, true, bytes);
        // `QFile::resize` enlarges the file to the row's size without writing the bytes.
        if (sizes.at(i) > 400) // a sparse file stands in for a large one
            QVERIFY(QFile::resize(paths.last(), sizes.at(i)));
        // One capture for each value of `run`, both at paths derived from the session's log path.
        if (captures)
            for (const bool run : {false, true})
                Write(SessionCapturePath(paths.last(), run), QByteArray(400, 'c'));
    }
    LogRetention retention;
    retention.bytes = budget;
    PruneSessions(Folder(), {}, retention);
    QString result;
    for (const QString& path : paths) {
        result += QFile::exists(path) ? QLatin1Char('1') : QLatin1Char('0');
        // The non-run capture must exist exactly when its session log does, so deleting a session
        // takes its capture along.
        if (captures)
            QCOMPARE(QFile::exists(SessionCapturePath(path, false)), QFile::exists(path));
    }
    QCOMPARE(result, kept);
}

// Windows that logged nothing to send leave no session behind when they close. Older large or
// killed sessions must survive 25 such starts, and a start that sent a frame must be kept.
void TstLogRetention::emptyStartsKeepEvidence() {
    QVERIFY(QDir().mkpath(Folder()));
    QByteArray large = Entry(2, "Start loop test - Delay 10 ms");
    // Grows one session to about 900 KiB of loop frames and no-ACK errors, two days old.
    while (large.size() < 900 * 1024)
        large += Entry(2, "Loop : frame to send <STX>00TEST<CR><ETX>[x1A]") +
                 Entry(2, "!Error : Socket : no ACK received");
    const QString big = MakeSession(Folder(), 2, 301, true, large);
    const QString killed =
        MakeSession(Folder(), 1, 302, false, Entry(1, "Loop : frame to send <STX>0"));
    // Each iteration opens and destroys a window whose only added line is not a sent frame.
    for (int i = 0; i < 25; ++i) {
        CKalvorDlg dlg;
        dlg.AppendLogLine("nothing sent");
    }
    QVERIFY(QFile::exists(big));
    QVERIFY(QFile::exists(killed));
    // 2 means the large and the killed session; none of the 25 idle ones left a file.
    QCOMPARE(SessionFiles(Folder()).size(), 2); // the empty ones went at their end
    // A start that sent something stays.
    {
        CKalvorDlg dlg;
        dlg.AppendLogLine("Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]");
    }
    // The third session is the one whose window logged a frame to send.
    QCOMPARE(SessionFiles(Folder()).size(), 3);
    const std::vector<SessionInfo> sessions = ListSessions(Folder());
    // `sessions.front()` is taken as the newest, the one just closed; its summary must record an
    // exchange.
    const SessionSummary summary = SummaryOf(sessions.front().path, sessions.front().bytes);
    QVERIFY(summary.exchange);
    QVERIFY(QFile::exists(SummaryPath(sessions.front().path)));
    // Both the summary and the log are expected to be readable and writable by the owner only.
    QCOMPARE(Mode(SummaryPath(sessions.front().path)), 0600);
    QCOMPARE(Mode(sessions.front().path), 0600);
}

// Builds a summary purely from the log's own lines. It then checks that a cached summary file is
// used only when it matches the log's size, and that the Previous Logs list shows the result.
void TstLogRetention::summaryFromTheLines() {
    // Four runs start here: a loop with a No-ACK error, an XOR fail, a partial XOR success, and a
    // final loop. That last loop is followed only by the log's and the capture's own write errors,
    // so it counts as passed.
    const QByteArray lines =
        Entry(3, "Kalvor - Version 6.4") +
        Entry(3, "Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]") +
        Entry(3, "Start loop test - Delay 500 ms") +
        Entry(3, "Loop : frame to send <STX>00TEST<CR><ETX>[x1A]") +
        Entry(3, "COM#1 : ! No ACK received") +
        Entry(3, "Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]") +
        Entry(3, "Start XOR test - Delay 10 ms") + Entry(3, "XOR test fail : 44\r\n7f") +
        Entry(3, "Start XOR test - Delay 10 ms") + Entry(3, "XOR partial test succesfull") +
        Entry(3, "Start loop test - Delay 10 ms") +
        Entry(2, "Loop : frame to send <STX>00TEST<CR><ETX>[x1A]") + "no stamp on this one\r\n" +
        // The log's own trouble says nothing of the run's frames.
        Entry(2, "!Error : The activity log cannot be written to No space left on device. Its "
                 "entries are kept in memory and written to the file as soon as it can be "
                 "written again.") +
        Entry(2, "!Error : The activity log file /x had gone; it has been made again with the "
                 "whole session.") +
        Entry(2, "!Error : The capture of the session cannot be written to /x (No space left "
                 "on device); it ends at its last whole packet.") +
        Entry(2, "Loop : frame to send <STX>00TEST<CR><ETX>[x1A]");
    QVERIFY(QDir().mkpath(Folder()));
    const QString path = MakeSession(Folder(), 2, 400, true, lines);
    SessionSummary summary;
    QVERIFY(ScanSessionFile(path, summary));
    QVERIFY(summary.exchange);
    // 4 runs from the four `Start` lines. The second, run-less "Prepare frame" and the unstamped
    // lines (`7f`, "no stamp on this one") add none.
    QCOMPARE(summary.runs, 4);
    QCOMPARE(summary.failedRuns, 2);
    // Verdicts are listed in log order, and `VerdictText` joins them with a comma and a space.
    QCOMPARE(summary.verdicts,
             (QStringList{QStringLiteral("loop failed"), QStringLiteral("XOR failed"),
                          QStringLiteral("XOR passed"), QStringLiteral("loop passed")}));
    QCOMPARE(summary.VerdictText(),
             QStringLiteral("loop failed, XOR failed, XOR passed, loop passed"));
    // The last stamped line is a day-2 entry, so `lastEntry` is two days back; the unstamped line
    // before it does not move that.
    QCOMPARE(summary.lastEntry.date(), QDate::currentDate().addDays(-2));
    // The summary file is taken only for the size it was written for.
    SessionSummary stale;
    stale.runs = 9;
    // A summary saved for a size one byte larger than the log, claiming 9 runs.
    QVERIFY(WriteSummaryFile(path, lines.size() + 1, stale));
    // The size does not match, so `SummaryOf` ignores the stale file and rescans, giving 4.
    QCOMPARE(SummaryOf(path, lines.size()).runs, 4);
    QVERIFY(WriteSummaryFile(path, lines.size(), summary));
    SessionSummary read;
    QVERIFY(ReadSummaryFile(path, lines.size(), read));
    QCOMPARE(read.verdicts, summary.verdicts);
    QCOMPARE(read.failedRuns, 2);
    QCOMPARE(read.lastEntry, summary.lastEntry);
    // Previous Logs shows it.
    CPreviousLogsDlg previous(Folder(), {}, nullptr);
    // Column 5 of the first row shows the verdict text and column 4 the last entry time, formatted
    // `yyyy-MM-dd HH:mm:ss`.
    QCOMPARE(previous.List()->topLevelItem(0)->text(5), summary.VerdictText());
    QCOMPARE(previous.List()->topLevelItem(0)->text(4),
             summary.lastEntry.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

// Each row sets how the preferences path is filled (`none`, a regular file, a FIFO, or a link to
// `/dev/zero`) and the retention values expected after reading. The message, if any, is expected
// once.
void TstLogRetention::preferencesReadSafely_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("days");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("message"); // empty: none
    // Defaults seen in rows with no valid setting: 30 days and 2 GiB.
    const qint64 gib = qint64(1) << 30;
    QTest::newRow("missing") << "none" << QByteArray() << 30 << 2 * gib << QString();
    // Comment lines and spaces around keys and values are ignored. `512 MiB` reads as 512 × 2^20 =
    // 536870912 bytes.
    QTest::newRow("settings") << "file"
                              << QByteArray("# mine\n log-keep-days = 90 \nlog-keep-size=512 MiB\n")
                              << 90 << 512 * (qint64(1) << 20) << QString();
    QTest::newRow("plain bytes") << "file" << QByteArray("log-keep-size = 1000000") << 30
                                 << qint64(1000000) << QString();
    QTest::newRow("bad days") << "file" << QByteArray("log-keep-days = 0\nlog-keep-size = 1G") << 30
                              << gib << QStringLiteral("line 1: log-keep-days");
    QTest::newRow("bad size") << "file" << QByteArray("log-keep-size = lots") << 30 << 2 * gib
                              << QStringLiteral("line 1: log-keep-size");
    QTest::newRow("unknown") << "file" << QByteArray("colour = red") << 30 << 2 * gib
                             << QStringLiteral("unknown setting \"colour\"");
    QTest::newRow("fifo") << "fifo" << QByteArray() << 30 << 2 * gib
                          << QStringLiteral("not a regular file");
    QTest::newRow("link to /dev/zero")
        << "zero" << QByteArray() << 30 << 2 * gib << QStringLiteral("not a regular file");
    // 70 × 1024 = 71680 bytes of `#` are refused as too large, and every setting keeps its
    // default.
    QTest::newRow("too large") << "file" << QByteArray(70 * 1024, '#') << 30 << 2 * gib
                               << QStringLiteral("larger than");
    QTest::newRow("not UTF-8") << "file" << QByteArray("log-keep-days = 90\nlabel = op=Gar\xe7on\n")
                               << 90 << 2 * gib
                               << QStringLiteral("line 2: byte offset 33 (0xe7) is not UTF-8");
    // With CR-only line ends the whole file counts as one line. The first CR is at offset 18, just
    // past the 18 bytes of `log-keep-days = 90`, and nothing is applied.
    QTest::newRow("CR-only line ends")
        << "file" << QByteArray("log-keep-days = 90\rlog-keep-size = 1G\r") << 30 << 2 * gib
        << QStringLiteral("line 1: byte offset 18 is a carriage return inside the line");
    // The explicit length 8 keeps the embedded NULs in the array; the first NUL is at offset 6.
    QTest::newRow("binary") << "file"
                            << QByteArray("\x7f"
                                          "ELF\x02\x01\0\0",
                                          8)
                            << 30 << 2 * gib
                            << QStringLiteral("line 1: byte offset 6 is a NUL byte");
}

// Writes the row's preferences into an isolated config home and reads them with a time limit. It
// then opens a window to check the retention it uses and how it reports a bad file.
void TstLogRetention::preferencesReadSafely() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, text);
    QFETCH(int, days);
    QFETCH(qint64, bytes);
    QFETCH(QString, message);
    const QString config = m_state->filePath(QStringLiteral("config"));
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // Restores the caller's `XDG_CONFIG_HOME` on every exit path, including a failed `QCOMPARE`.
    const auto restore = qScopeGuard([&saved] { qputenv("XDG_CONFIG_HOME", saved); });
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString path = PreferencesPath();
    QCOMPARE(path, config + QStringLiteral("/kalvor/preferences.conf"));
    QVERIFY(QDir().mkpath(config + QStringLiteral("/kalvor")));
    if (kind == QLatin1String("file"))
        Write(path, text);
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("zero"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    // The 1-second limit catches a read that would block on a FIFO or keep reading from
    // `/dev/zero`.
    QElapsedTimer timer;
    timer.start();
    const Preferences preferences = ReadPreferences(path);
    QVERIFY(timer.elapsed() < 1000);
    QCOMPARE(preferences.log.days, days);
    QCOMPARE(preferences.log.bytes, bytes);
    if (message.isEmpty()) {
        QCOMPARE(preferences.messages, QStringList());
    } else {
        QCOMPARE(preferences.messages.size(), 1);
        QVERIFY2(preferences.messages.first().contains(message),
                 qPrintable(preferences.messages.first()));
    }
    // The window says it once, after its version line, and goes on.
    {
        CKalvorDlg dlg;
        const QString log = dlg.Log()->LogText();
        // The window applies the same day count the reader returned.
        QCOMPARE(dlg.Tools().Retention().days, days);
        if (!message.isEmpty()) {
            QCOMPARE(log.count(message), 1);
            // The version line stays first and the message follows it exactly once.
            QVERIFY(dlg.Log()->LineText(0).endsWith(QStringLiteral(" - Kalvor - Version 6.4")));
        } else {
            // With nothing to report, the version line is the window's only log line.
            QCOMPARE(dlg.Log()->LineCount(), qint64(1));
        }
    }
}

// The log folder is world-writable and holds links and FIFOs under session names. Neither listing,
// pruning, summaries nor captures may touch the outside file, block, or treat those entries as
// sessions.
void TstLogRetention::plantedFilesAreNotFollowed() {
    QVERIFY(QDir().mkpath(Folder()));
    // Qt's `0x7777` grants read, write and execute to owner, user, group and others, which is what
    // makes the folder writable by other users.
    QVERIFY(QFile::setPermissions(Folder(), QFileDevice::Permissions(0x7777)));
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("thesis.txt"));
    Write(victim, "mine");
    QString summary;
    QDir folder(Folder());
    // Links and a FIFO under session names, old enough to be pruned.
    QVERIFY(QFile::link(victim, folder.filePath(QStringLiteral("kalvor-20200101-000000-1.log"))));
    QVERIFY(
        QFile::link(victim, folder.filePath(QStringLiteral("kalvor-20200102-000000-1.open.log"))));
    QCOMPARE(
        ::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("kalvor-20200103-000000-1.log")))
                     .constData(),
                 0600),
        0);
    QElapsedTimer timer;
    timer.start();
    {
        CKalvorDlg dlg;
        const QString log = dlg.Log()->LogText();
        // One warning line, after the version line.
        QCOMPARE(log.count(QStringLiteral("Warning : the log folder")), 1);
        QVERIFY(dlg.Log()->LineText(1).contains(QStringLiteral("can be written by other users")));
        // The planted entries are not listed; only the window's own session is.
        QVERIFY(ListSessions(Folder()).size() == 1); // its own only
        // The current session is passed as `dlg`'s own file path, and the expected list is empty:
        // the window's own session is not shown and the planted entries are not counted.
        CPreviousLogsDlg previous(Folder(), dlg.Log()->FilePath(), nullptr);
        QCOMPARE(previous.Sessions().size(), std::size_t(0));
        dlg.AppendLogLine("Prepare frame to send : <STX>00TEST<CR><ETX>[x1A]");
        // Under this session's own names: its summary a link, a FIFO where its capture of the
        // last run is made.
        summary = SummaryPath(RunRecordBase(dlg.Log()->FilePath()) + QStringLiteral(".log"));
        // A link at the summary path this session will write on close, pointing at the outside
        // file.
        QVERIFY(QFile::link(victim, summary));
        // A FIFO where the last run's capture would be created; the run start below must neither
        // open it nor wait on it.
        QCOMPARE(::mkfifo(QFile::encodeName(dlg.Tools().Capture().RunPath()).constData(), 0600), 0);
        // Starts a run through Qt's meta-object call; `invokeMethod` returns false if the slot
        // cannot be found or called.
        QVERIFY(QMetaObject::invokeMethod(&dlg.TestRun(), "runStarted", Q_ARG(bool, false),
                                          Q_ARG(int, 100)));
        QVERIFY(!dlg.Tools().Capture().HasRun()); // no capture, and no wait
    }
    // Covers the window's whole life, including closing, which writes the summary over the planted
    // link.
    QVERIFY(timer.elapsed() < 5000);
    // The outside file still holds its four bytes after the window closed.
    QCOMPARE(ReadAll(victim), QByteArray("mine"));
    // The summary was written as a file of its own, over the link.
    QVERIFY(!QFileInfo(summary).isSymLink());
    SessionSummary read;
    // The summary path without its last 8 characters, plus `.log`, names the log it belongs to.
    // The summary is read back with that log's current size.
    QVERIFY(ReadSummaryFile(summary.chopped(8) + QStringLiteral(".log"),
                            QFileInfo(summary.chopped(8) + QStringLiteral(".log")).size(), read));
    QVERIFY(read.exchange);
    // The planted link is left in place, neither pruned nor replaced.
    QVERIFY(QFileInfo(folder.filePath(QStringLiteral("kalvor-20200101-000000-1.log"))).isSymLink());
    QCOMPARE(ListSessions(Folder()).size(), std::size_t(1));
}

// `after` is the file expected once `WriteRunLabels` stores exactly `op=Ana` and `fw=2.1`.
void TstLogRetention::runLabelsInPreferences_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("read");     // the labels read, "k=v;k=v"
    QTest::addColumn<QString>("message");  // empty: none
    QTest::addColumn<QByteArray>("after"); // the file once the labels are "op=Ana" and "fw=2.1"
    // No file at all: writing creates it with just the two label lines.
    QTest::newRow("none") << QByteArray() << QString() << QString()
                          << QByteArray("label = op=Ana\nlabel = fw=2.1\n");
    // `#` inside a value is kept, a leading space before `label` is allowed, and `b=` gives an
    // empty value. On writing, the new labels take the place of the first label line, the other
    // old one goes, and the remaining lines stay in order.
    QTest::newRow("kept whole, in order, other lines stay")
        << QByteArray("# mine\nlabel = serial=SN #3\nlog-keep-days = 90\n label=b=\n")
        << "serial=SN #3;b=" << QString()
        << QByteArray("# mine\nlabel = op=Ana\nlabel = fw=2.1\nlog-keep-days = 90\n");
    // A label without `=` is rejected with a message and gives no labels.
    QTest::newRow("no equals sign") << QByteArray("label = serial") << QString()
                                    << QStringLiteral("line 1: a label must be KEY=VALUE")
                                    << QByteArray("label = op=Ana\nlabel = fw=2.1\n");
    QTest::newRow("not UTF-8") << QByteArray("label = op=Gar\xe7on\nlabel = fw=2\n") << "fw=2"
                               << QStringLiteral("line 1: byte offset 14 (0xe7) is not UTF-8")
                               << QByteArray("label = op=Ana\nlabel = fw=2.1\n");
    // An empty key is rejected. On writing, the new labels replace that line after the unchanged
    // `log-keep-days` line.
    QTest::newRow("no key") << QByteArray("log-keep-days = 9\nlabel = =x\n") << QString()
                            << QStringLiteral("line 2: a label")
                            << QByteArray("log-keep-days = 9\nlabel = op=Ana\nlabel = fw=2.1\n");
}

// Reads labels straight from the preferences file path, checks them and any message, then rewrites
// them. A FIFO sits at the `.new` path throughout.
void TstLogRetention::runLabelsInPreferences() {
    QFETCH(QByteArray, text);
    QFETCH(QString, read);
    QFETCH(QString, message);
    QFETCH(QByteArray, after);
    const QString path = m_state->filePath(QStringLiteral("config/kalvor/preferences.conf"));
    // In the empty row no folder or file is made, so the read sees a missing file.
    if (!text.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        Write(path, text);
    }
    const Preferences preferences = ReadPreferences(path);
    QStringList labels;
    // Labels keep file order; each key/value pair is joined back as `key=value` for the
    // comparison.
    for (const auto& [key, value] : preferences.labels)
        labels << QString::fromStdString(key + "=" + value);
    QCOMPARE(labels.join(u';'), read);
    QCOMPARE(preferences.messages.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QVERIFY2(preferences.messages.first().contains(message),
                 qPrintable(preferences.messages.first()));
    // A FIFO where an older Kalvor made its new file: neither opened nor waited on.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The FIFO at `path.new` must neither be opened nor waited on by the write.
    QCOMPARE(::mkfifo(QFile::encodeName(path + QStringLiteral(".new")).constData(), 0600), 0);
    QString error;
    // On failure `error` holds the reason, which is printed with the check.
    QVERIFY2(WriteRunLabels({{"op", "Ana"}, {"fw", "2.1"}}, error, path), qPrintable(error));
    // The FIFO is left where it was; the write does not go through that name.
    QVERIFY(QFileInfo(path + QStringLiteral(".new")).exists());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), after);
    // The `0x0077` mask selects group and other permission bits in Qt's flags; none may be set.
    QCOMPARE(file.permissions() & 0x0077, 0);
    // Reading the rewritten file gives back exactly the two labels written.
    QCOMPARE(ReadPreferences(path).labels.size(), std::size_t(2));
}

QTEST_MAIN(TstLogRetention)
#include "tst_logretention.moc"
