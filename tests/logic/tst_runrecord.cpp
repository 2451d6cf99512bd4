// SPDX-License-Identifier: GPL-3.0-or-later

// A run kept in its files and read back: the same figures and the same CSV; and files that are
// not what they should be (missing, damaged, foreign, planted links) refused or read as far as
// they are whole, never followed.

#include "RunRecord.h"
#include "RunResults.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kalvor;

namespace {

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
        r.outcome = i == 6       ? Outcome::LinkFailed
                    : i % 5 == 4 ? Outcome::NotAcknowledged
                                 : Outcome::Acknowledged;
        r.answer.kind = r.outcome == Outcome::Acknowledged ? AnswerKind::Ack
                        : i == 6                           ? AnswerKind::NotAwaited
                                                           : AnswerKind::Nak;
        if (r.outcome != Outcome::LinkFailed)
            r.answerTime = std::chrono::microseconds(200 + i);
        r.errorText = i == 6 ? "connection refused" : "";
        run.Add(r);
    }
    if (end)
        run.End(true, kStart + std::chrono::seconds(60));
}

QByteArray Csv(const CRunResults& run) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    return run.WriteCsv(buffer, error) ? buffer.data() : QByteArray("failed: ") + error.toUtf8();
}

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
        const QString base = dir.filePath(QStringLiteral("kalvor-20270115-080000-42"));
        const QString stem = RunRecordStem(base, 1);
        CRunResults run;
        MakeRun(run, stem, 3000); // more than one chunk of rows reaches the file as it goes
        QCOMPARE(QFile(stem + QStringLiteral(".json")).permissions() & 0x0077, 0);
        QCOMPARE(ListRunRecords(base), QStringList{stem});
        QCOMPARE(RunRecordBase(base + QStringLiteral(".open.log")), base);

        CRunResults kept;
        QString error;
        QVERIFY2(kept.Load(stem, error), qPrintable(error));
        QVERIFY(!kept.Running() && kept.Completed());
        QCOMPARE(kept.Sent(), run.Sent());
        QCOMPARE(kept.Good(), run.Good());
        QCOMPARE(kept.NotAcknowledged(), run.NotAcknowledged());
        QCOMPARE(kept.LinkFailures(), 1);
        QCOMPARE(kept.AnswerCount(AnswerKind::Nak), run.AnswerCount(AnswerKind::Nak));
        QCOMPARE(kept.AnswerTimes().PercentileUs(0.99), run.AnswerTimes().PercentileUs(0.99));
        QCOMPARE(kept.LinkFailureReasons().size(), std::size_t(1));
        QCOMPARE(kept.LinkFailureReasons()[0].reason, std::string("connection refused"));
        QCOMPARE(kept.Verdict(), run.Verdict());
        QCOMPARE(Csv(kept), Csv(run));
        RemoveRunRecords(base);
        QVERIFY(ListRunRecords(base).isEmpty());
        QCOMPARE(RunRecordBytes(base), 0);
    }

    void badRecords_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<int>("frames"); // when it loads
        QTest::newRow("no record") << "remove json" << false << 0;
        QTest::newRow("not JSON") << "json garbage" << false << 0;
        QTest::newRow("another format") << "json format 9" << false << 0;
        QTest::newRow("other rows") << "json row_bytes 3" << false << 0;
        QTest::newRow("too large") << "json huge" << false << 0;
        QTest::newRow("a planted link") << "json link" << false << 0;
        QTest::newRow("no rows file") << "remove rows" << true << 0;
        QTest::newRow("half a row at the end") << "rows cut" << true << 1999;
        QTest::newRow("rows file a link") << "rows link" << true << 0;
        // Killed in the middle: the frames that reached the file, a chunk at a time.
        QTest::newRow("did not end") << "not ended" << true << int(CRunResults::kRowsKeptAfterEnd);
    }

    void badRecords() {
        QFETCH(QString, damage);
        QFETCH(bool, loads);
        QFETCH(int, frames);
        QTemporaryDir dir;
        const QString stem = RunRecordStem(dir.filePath(QStringLiteral("kalvor-x")), 1);
        const QString json = stem + QStringLiteral(".json");
        const QString rows = stem + QStringLiteral(".rows");
        {
            CRunResults run;
            MakeRun(run, stem, 2000, damage != QLatin1String("not ended"));
        }
        QFile file(json);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        if (damage == QLatin1String("remove json")) {
            QVERIFY(QFile::remove(json));
        } else if (damage == QLatin1String("json garbage")) {
            QVERIFY(Put(json, "{\"event\":\"run\",\x01"));
        } else if (damage == QLatin1String("json format 9")) {
            QVERIFY(Put(json, text.replace("\"format\":1", "\"format\":9")));
        } else if (damage == QLatin1String("json row_bytes 3")) {
            QVERIFY(Put(json, text.replace("\"row_bytes\":", "\"row_bytes\":3")));
        } else if (damage == QLatin1String("json huge")) {
            QVERIFY(
                Put(json, text.chopped(2) + ",\"pad\":\"" + QByteArray(2 << 20, 'x') + "\"}\n"));
        } else if (damage == QLatin1String("json link")) {
            QVERIFY(QFile::rename(json, target));
            QVERIFY(QFile::link(target, json));
        } else if (damage == QLatin1String("remove rows")) {
            QVERIFY(QFile::remove(rows));
        } else if (damage == QLatin1String("rows cut")) {
            QVERIFY(QFile::resize(rows, qint64(sizeof(FrameRow)) * 1999 + 5));
        } else if (damage == QLatin1String("rows link")) {
            QVERIFY(QFile::rename(rows, target));
            QVERIFY(QFile::link(target, rows));
        }
        CRunResults kept;
        QString error;
        QCOMPARE(kept.Load(stem, error), loads);
        if (!loads) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QVERIFY(!kept.Running());
        QCOMPARE(kept.Sent(), frames);
        if (damage == QLatin1String("not ended")) {
            // It ends at its last frame that reached the file.
            QVERIFY(!kept.Completed());
            QCOMPARE(kept.EndTime(), kStart + std::chrono::milliseconds(20 * (frames - 1)));
        }
        QVERIFY(!Csv(kept).startsWith("failed"));
    }
};

QTEST_GUILESS_MAIN(TstRunRecord)
#include "tst_runrecord.moc"
