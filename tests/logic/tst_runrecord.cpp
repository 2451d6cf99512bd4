// SPDX-License-Identifier: GPL-3.0-or-later

// A run kept in its files and read back: the same figures and the same CSV; and files that are
// not what they should be (missing, damaged, foreign, planted links) refused or read as far as
// they are whole, never followed.

#include "RunRecord.h"
#include "RunResults.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <limits>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalvor;

namespace {

// A fixed start instant, so every frame time and end time MakeRun derives from it is the same on
// every test run.
const SystemTime kStart{std::chrono::seconds(1'800'000'000)};

// A loop run of `frames` frames kept under stem: every fifth not acknowledged, the seventh's
// link failed.
void MakeRun(CRunResults& run, const QString& stem, int frames, bool end = true) {
    run.SetRecordPath(stem);
    run.Start(false, 20, kStart);
    RunIdentity id;
    id.link = "tcp";
    id.target = "127.0.0.1:4001";
    id.message = "Hello";
    id.labels = {{"serial", "SN-7"}};
    run.SetIdentity(id);
    for (int i = 0; i < frames; ++i) {
        FrameRecord r;
        r.index = i + 1;
        r.checksum = Byte(i & 0x7F);
        r.sentAt = kStart + std::chrono::milliseconds(20 * i);
        // Worked for i = 0 to 9: frames at i = 4 and i = 9 are not acknowledged and i = 6 (the
        // seventh) fails its link. Over 3000 frames that is 600 not acknowledged, 1 link failure
        // and 2399 acknowledged.
        r.outcome = i == 6       ? Outcome::LinkFailed
                    : i % 5 == 4 ? Outcome::NotAcknowledged
                                 : Outcome::Acknowledged;
        // The answer kind follows the outcome: Ack when acknowledged, NotAwaited only for the link
        // failure at i = 6, Nak for every other unacknowledged frame.
        r.answer.kind = r.outcome == Outcome::Acknowledged ? AnswerKind::Ack
                        : i == 6                           ? AnswerKind::NotAwaited
                                                           : AnswerKind::Nak;
        // Only frames that got an answer have an answer time, 200 µs plus the index, so the times
        // differ from frame to frame for the percentile compare.
        if (r.outcome != Outcome::LinkFailed)
            r.answerTime = std::chrono::microseconds(200 + i);
        r.errorText = i == 6 ? "connection refused" : "";
        run.Add(r);
    }
    // With end false the run is left open, as if the process had been killed mid-run; the "did not
    // end" row reads that back.
    if (end)
        run.End(true, kStart + std::chrono::seconds(60));
}

// Renders the CSV into memory. On failure it returns "failed: " plus the error text, so comparing
// two runs shows the reason and callers can test startsWith("failed").
QByteArray Csv(const CRunResults& run) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    return run.WriteCsv(buffer, error) ? buffer.data() : QByteArray("failed: ") + error.toUtf8();
}

// Overwrites path with bytes, truncating it first; true only when the open succeeds and every byte
// is written.
bool Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

class TstRunRecord : public QObject {
    Q_OBJECT
private slots:
    void keptRunReadsBackTheSame() {
        QTemporaryDir dir;
        // A base name in the form the record files use; RunRecordStem adds the run number to make
        // the stem.
        const QString base = dir.filePath(QStringLiteral("kalvor-20270115-080000-42"));
        const QString stem = RunRecordStem(base, 1);
        CRunResults run;
        MakeRun(run, stem, 3000); // more than one chunk of rows reaches the file as it goes
        // The mask 0x0077 covers every group and other permission bit of QFile::Permissions, so
        // the record must be readable and writable by its owner alone.
        QCOMPARE(QFile(stem + QStringLiteral(".json")).permissions() & 0x0077, 0);
        QCOMPARE(ListRunRecords(base), QStringList{stem});
        // A log name built from the base maps back to that same base.
        QCOMPARE(RunRecordBase(base + QStringLiteral(".open.log")), base);

        CRunResults kept;
        QString error;
        QVERIFY2(kept.Load(stem, error), qPrintable(error));
        QVERIFY(!kept.Running() && kept.Completed());
        QCOMPARE(kept.Sent(), run.Sent());
        QCOMPARE(kept.Good(), run.Good());
        QCOMPARE(kept.NotAcknowledged(), run.NotAcknowledged());
        // Only the frame at i = 6 fails its link.
        QCOMPARE(kept.LinkFailures(), 1);
        QCOMPARE(kept.AnswerCount(AnswerKind::Nak), run.AnswerCount(AnswerKind::Nak));
        QCOMPARE(kept.AnswerTimes().PercentileUs(0.99), run.AnswerTimes().PercentileUs(0.99));
        QCOMPARE(kept.LinkFailureReasons().size(), std::size_t(1));
        QCOMPARE(kept.LinkFailureReasons()[0].reason, std::string("connection refused"));
        QCOMPARE(kept.Verdict(), run.Verdict());
        // Byte-for-byte CSV equality checks every row, not only the totals compared above.
        QCOMPARE(Csv(kept), Csv(run));
        // After removal nothing is listed under the base and its byte total is zero.
        RemoveRunRecords(base);
        QVERIFY(ListRunRecords(base).isEmpty());
        QCOMPARE(RunRecordBytes(base), 0);
    }

    // Each row names one damage done to a kept 2000-frame run, whether Load must then succeed, how
    // many frames it reads if so, and text the error must contain if not.
    void badRecords_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<int>("frames");     // when it loads
        QTest::addColumn<QString>("reason"); // when it does not: part of the message
        const QString notOurs = QStringLiteral("not a run record this version of Kalvor reads");
        QTest::newRow("no record") << "remove json" << false << 0 << "No such file";
        QTest::newRow("not JSON") << "json garbage" << false << 0 << notOurs;
        QTest::newRow("another format") << "json format 9" << false << 0 << notOurs;
        QTest::newRow("other rows") << "json row_bytes 3" << false << 0 << notOurs;
        // The limit is 1048576 bytes (1 MiB); the "json huge" damage pads the record with 2 << 20
        // bytes, 2 MiB, well past it.
        QTest::newRow("too large") << "json huge" << false << 0 << "larger than 1048576 bytes";
        QTest::newRow("a planted link") << "json link" << false << 0 << "a symbolic link";
        QTest::newRow("a link to a device") << "json device" << false << 0 << "a symbolic link";
        QTest::newRow("record a FIFO") << "json fifo" << false << 0 << "a FIFO";
        QTest::newRow("start out of range") << "json start" << false << 0 << "out of range";
        QTest::newRow("frames out of range") << "json frames" << false << 0 << "out of range";
        QTest::newRow("no rows file") << "remove rows" << true << 0 << QString();
        // The rows file is cut to 1999 whole rows plus 5 bytes; the partial row is not read, so
        // 1999 frames load.
        QTest::newRow("half a row at the end") << "rows cut" << true << 1999 << QString();
        // A rows file that is a link or a FIFO is not read, yet the record itself still loads,
        // with zero frames.
        QTest::newRow("rows file a link") << "rows link" << true << 0 << QString();
        QTest::newRow("rows file a FIFO") << "rows fifo" << true << 0 << QString();
        // Only the frames the record counts are read: never the 20 GiB behind them.
        QTest::newRow("rows 20 GiB, sparse") << "rows sparse" << true << 2000 << QString();
        // Frame 3 is the third row, the one the "row ..." damages overwrite.
        QTest::newRow("answer bytes past the 16 kept")
            << "row answer bytes" << false << 0 << "frame 3 is damaged (its answer bytes";
        QTest::newRow("outcome out of range")
            << "row outcome" << false << 0 << "frame 3 is damaged (its outcome";
        QTest::newRow("answer kind out of range")
            << "row answer kind" << false << 0 << "frame 3 is damaged (its answer kind";
        QTest::newRow("frame time out of range")
            << "row time" << false << 0 << "frame 3 is damaged (its time";
        QTest::newRow("frame time in the year 5000")
            << "row far time" << false << 0 << "frame 3 is damaged (its time";
        QTest::newRow("end in the year 5000") << "json end" << false << 0 << "out of range";
        // Killed in the middle: the frames that reached the file, a chunk at a time.
        QTest::newRow("did not end")
            << "not ended" << true << int(CRunResults::kRowsKeptAfterEnd) << QString();
    }

    void badRecords() {
        QFETCH(QString, damage);
        QFETCH(bool, loads);
        QFETCH(int, frames);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString stem = RunRecordStem(dir.filePath(QStringLiteral("kalvor-x")), 1);
        const QString json = stem + QStringLiteral(".json");
        const QString rows = stem + QStringLiteral(".rows");
        {
            CRunResults run;
            // The run sits in its own scope so it is destroyed before its files are damaged; "not
            // ended" leaves out End.
            MakeRun(run, stem, 2000, damage != QLatin1String("not ended"));
        }
        QFile file(json);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        // Where a renamed file is moved when its name is replaced by a symbolic link pointing at
        // it.
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        if (damage == QLatin1String("remove json")) {
            QVERIFY(QFile::remove(json));
        } else if (damage == QLatin1String("json garbage")) {
            // A cut-off object with a raw 0x01 byte in it, which no JSON parser accepts.
            QVERIFY(Put(json, "{\"event\":\"run\",\x01"));
        } else if (damage == QLatin1String("json format 9")) {
            QVERIFY(Put(json, text.replace("\"format\":1", "\"format\":9")));
        } else if (damage == QLatin1String("json row_bytes 3")) {
            // A 3 is put before the row_bytes value, so the declared row size no longer matches
            // the real one.
            QVERIFY(Put(json, text.replace("\"row_bytes\":", "\"row_bytes\":3")));
        } else if (damage == QLatin1String("json huge")) {
            // chopped(2) drops the last two bytes, here the closing brace and newline, so the 2
            // MiB pad field is added inside the same object.
            QVERIFY(
                Put(json, text.chopped(2) + ",\"pad\":\"" + QByteArray(2 << 20, 'x') + "\"}\n"));
        } else if (damage == QLatin1String("json link")) {
            QVERIFY(QFile::rename(json, target));
            QVERIFY(QFile::link(target, json));
        } else if (damage == QLatin1String("remove rows")) {
            QVERIFY(QFile::remove(rows));
        } else if (damage == QLatin1String("rows cut")) {
            // 1999 whole rows plus 5 bytes of the 2000th.
            QVERIFY(QFile::resize(rows, qint64(sizeof(FrameRow)) * 1999 + 5));
        } else if (damage == QLatin1String("rows link")) {
            QVERIFY(QFile::rename(rows, target));
            QVERIFY(QFile::link(target, rows));
        } else if (damage == QLatin1String("json device")) {
            QVERIFY(QFile::remove(json));
            // A link to /dev/zero would read forever if followed; it has to be refused for being a
            // link.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), json));
        } else if (damage == QLatin1String("json fifo") || damage == QLatin1String("rows fifo")) {
            const QString& path = damage.startsWith(QLatin1String("json")) ? json : rows;
            QVERIFY(QFile::remove(path));
            // A FIFO in place of the file: opening it to read would block with no writer, which
            // the five-second timer below would catch.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (damage == QLatin1String("json start")) {
            // A leading minus makes start_us negative.
            QVERIFY(Put(json, text.replace("\"start_us\":", "\"start_us\":-")));
        } else if (damage == QLatin1String("json end")) {
            // A leading 9 pushes end_us far past any real end, the "year 5000" row of the table.
            QVERIFY(Put(json, text.replace("\"end_us\":", "\"end_us\":9")));
        } else if (damage == QLatin1String("json frames")) {
            QVERIFY(Put(json, text.replace("\"frames\":", "\"frames\":-")));
        } else if (damage == QLatin1String("rows sparse")) {
            // 20 << 30 bytes is 20 GiB; the resize extends the file far past the 2000 rows the
            // record counts.
            QVERIFY(QFile::resize(rows, qint64(20) << 30));
        } else if (damage.startsWith(QLatin1String("row "))) {
            // The third frame's field, written over in place.
            QFile file(rows);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Rows are fixed-size FrameRow images, so the third begins two row sizes in.
            QVERIFY(file.seek(qint64(sizeof(FrameRow)) * 2));
            FrameRow row;
            QCOMPARE(file.read(reinterpret_cast<char*>(&row), sizeof row), qint64(sizeof row));
            if (damage == QLatin1String("row answer bytes"))
                row.answerBytesKept = 255;
            else if (damage == QLatin1String("row outcome"))
                row.outcome = 200;
            else if (damage == QLatin1String("row answer kind"))
                row.answerKind = 99;
            else if (damage == QLatin1String("row far time"))
                row.sentAtUs = 100'000'000'000'000'000;
            else
                row.sentAtUs = std::numeric_limits<std::int64_t>::min();
            // Seek back, because the read moved the position one row forward.
            QVERIFY(file.seek(qint64(sizeof(FrameRow)) * 2));
            QCOMPARE(file.write(reinterpret_cast<const char*>(&row), sizeof row),
                     qint64(sizeof row));
        }
        CRunResults kept;
        QString error;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(kept.Load(stem, error), loads);
        // Never a wait: a FIFO is not opened, a sparse file is not read through.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        if (!loads) {
            QVERIFY2(error.contains(reason), qPrintable(error));
            return;
        }
        QVERIFY(!kept.Running());
        QCOMPARE(kept.Sent(), frames);
        if (damage == QLatin1String("not ended")) {
            // It ends at its last frame that reached the file.
            QVERIFY(!kept.Completed());
            // MakeRun spaces frames 20 ms apart from index 0, so the last of `frames` kept rows
            // was sent at kStart + 20 ms × (frames − 1).
            QCOMPARE(kept.EndTime(), kStart + std::chrono::milliseconds(20 * (frames - 1)));
        }
        QVERIFY(!Csv(kept).startsWith("failed"));
    }

    // What stands under a record's names in a folder others can write is never followed nor
    // waited on: the run is kept all the same, or its frames wait in memory.
    void keptWritesNeverFollowOrWait_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("planted"); // "link" or "fifo"
        QTest::addColumn<bool>("rowsInFile");
        // rowsInFile is false when the .rows name is planted, so the frames must be held in memory
        // instead.
        QTest::newRow("FIFO at the record being written") << ".json.new"
                                                          << "fifo" << true;
        QTest::newRow("link at the record") << ".json"
                                            << "link" << true;
        QTest::newRow("FIFO at the record") << ".json"
                                            << "fifo" << true;
        QTest::newRow("FIFO at the rows") << ".rows"
                                          << "fifo" << false;
        QTest::newRow("link at the rows") << ".rows"
                                          << "link" << false;
    }

    void keptWritesNeverFollowOrWait() {
        QFETCH(QString, suffix);
        QFETCH(QString, planted);
        QFETCH(bool, rowsInFile);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        // A file outside the record folder that a planted link points at; afterwards it must still
        // read "mine".
        const QString victim = elsewhere.filePath(QStringLiteral("thesis.txt"));
        QVERIFY(Put(victim, "mine"));
        const QString stem = RunRecordStem(dir.filePath(QStringLiteral("kalvor-x")), 1);
        // Encoded for the POSIX mkfifo and lstat calls, which take a byte path.
        const QByteArray path = QFile::encodeName(stem + suffix);
        if (planted == QLatin1String("link"))
            QVERIFY(QFile::link(victim, stem + suffix));
        else
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        QElapsedTimer timer;
        timer.start();
        CRunResults run;
        MakeRun(run, stem, 2000);
        // A blocking open on a planted FIFO would hang past this five-second bound.
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(run.Sent(), 2000);
        // 2001 lines: the header plus one per frame, whether the rows came from the file or from
        // memory.
        QCOMPARE(Csv(run).count('\n'), 2001); // every frame, in the file or held
        QCOMPARE(run.HoldingRows(), !rowsInFile);
        QFile victimFile(victim);
        QVERIFY(victimFile.open(QIODevice::ReadOnly));
        QCOMPARE(victimFile.readAll(), QByteArray("mine"));
        struct stat st {};
        // lstat, not stat, so a planted link is seen as the link itself, not its target.
        QCOMPARE(::lstat(path.constData(), &st), 0);
        if (suffix == QLatin1String(".json")) {
            // The record replaced what stood there, whole.
            QVERIFY(S_ISREG(st.st_mode));
            CRunResults kept;
            QString error;
            QVERIFY2(kept.Load(stem, error), qPrintable(error));
            QCOMPARE(kept.Sent(), 2000);
        } else {
            QVERIFY(!S_ISREG(st.st_mode)); // left as it was
        }
    }

    // However many runs a session holds, reading them back keeps no descriptor open; the CSV
    // opens the rows file when it is written.
    void manyRunsHoldNoDescriptor() {
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("kalvor-20270115-080000-42"));
        // Enough runs that keeping even one descriptor per loaded run would show plainly in the
        // count.
        constexpr int kRuns = 1500;
        for (int i = 1; i <= kRuns; ++i) {
            CRunResults run;
            MakeRun(run, RunRecordStem(base, i), 3);
        }
        // Counts this process's open descriptors by listing /proc/self/fd; QDir::System is needed
        // for those entries to be listed.
        const auto descriptors = [] {
            return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size();
        };
        const qsizetype before = descriptors();
        std::vector<std::unique_ptr<CRunResults>> runs;
        for (const QString& stem : ListRunRecords(base)) {
            auto run = std::make_unique<CRunResults>();
            QString error;
            QVERIFY2(run->Load(stem, error), qPrintable(error));
            runs.push_back(std::move(run));
        }
        QCOMPARE(int(runs.size()), kRuns);
        // Loading all 1500 runs may add only a few descriptors in total.
        QVERIFY(descriptors() - before < 4);
        // Four lines are the header plus the run's three frames; the rows file opened for this CSV
        // must be closed again, as the next check shows.
        QCOMPARE(Csv(*runs.back()).count('\n'), 4);
        QVERIFY(descriptors() - before < 4);
    }

    // A full disk (a file size limit stands in for it): the frames that do not fit wait in
    // memory, whole rows only reach the file, and they are written as soon as there is room.
    // Meanwhile the run read back keeps its record's verdict, never "no frames".
    void diskFullKeepsTheRows() {
        // With SIGXFSZ ignored, going past the file size limit makes the write fail instead of
        // killing the test process.
        std::signal(SIGXFSZ, SIG_IGN);
        QTemporaryDir dir;
        const QString stem = RunRecordStem(dir.filePath(QStringLiteral("kalvor-x")), 1);
        constexpr int kFrames = 1922;
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // A limit of 700 rows plus 5 bytes, so a row beyond the 700th could only partly fit; the
        // whole-row check below shows none is left part-written.
        small.rlim_cur = rlim_t(sizeof(FrameRow) * 700 + 5);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // Restores the limit if a check fails early; dismissed below, where the limit is lifted by
        // hand.
        auto lift = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &saved); });
        CRunResults run;
        run.SetRecordPath(stem);
        run.Start(false, 0, kStart);
        run.SetIdentity(RunIdentity{});
        for (int i = 0; i < kFrames; ++i) {
            FrameRecord r;
            r.index = i + 1;
            r.sentAt = kStart + std::chrono::milliseconds(i);
            r.outcome = Outcome::Acknowledged;
            r.answer.kind = AnswerKind::Ack;
            r.answerTime = std::chrono::microseconds(300);
            run.Add(r);
        }
        run.End(true, kStart + std::chrono::seconds(3));
        QCOMPARE(run.Verdict(), std::string("passed"));
        // The rows past the limit are held in memory.
        QVERIFY(run.HoldingRows());
        // Retrying fails while the limit still blocks the writes.
        QVERIFY(!run.RetryKeeping());
        const qint64 cut = QFileInfo(stem + QStringLiteral(".rows")).size();
        // The rows file stops at a whole number of rows, never partway through one.
        QVERIFY(cut > 0 && cut % qint64(sizeof(FrameRow)) == 0);
        QCOMPARE(Csv(run).count('\n'), kFrames + 1); // none lost in the window
        {
            CRunResults kept;
            QString error;
            QVERIFY2(kept.Load(stem, error), qPrintable(error));
            QCOMPARE(kept.Verdict(), std::string("passed"));
            // The record claims every frame but the file holds fewer; RowsLeftOut counts the
            // difference.
            QCOMPARE(kept.RowsLeftOut(), std::size_t(kFrames) - std::size_t(kept.Sent()));
        }
        lift.dismiss();
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        // Once the limit is lifted, RetryKeeping writes the held rows out and nothing is held any
        // more.
        QVERIFY(run.RetryKeeping());
        QVERIFY(!run.HoldingRows());
        CRunResults kept;
        QString error;
        QVERIFY2(kept.Load(stem, error), qPrintable(error));
        QCOMPARE(kept.Sent(), kFrames);
        QCOMPARE(kept.RowsLeftOut(), std::size_t(0));
        QCOMPARE(kept.Verdict(), std::string("passed"));
        QCOMPARE(Csv(kept), Csv(run));
    }
};

QTEST_GUILESS_MAIN(TstRunRecord)
#include "tst_runrecord.moc"
