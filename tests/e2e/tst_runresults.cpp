// SPDX-License-Identifier: GPL-3.0-or-later

// The run results window against runs of the real window, with the display simulator as the
// sign: the XOR test's grid, link failures counted apart, the pace of its updates, and its PNG
// and CSV exports read back.
#include "ActivityLog.h"
#include "BoxCatcher.h"
#include "DisplaySim.h"
#include "PreviousLogsDlg.h"
#include "RunLabelsDlg.h"
#include "RunRecord.h"
#include "RunResultsDlg.h"
#include "SessionFiles.h"
#include "SignHelpers.h"
#include "WindowDriver.h"
#include "WindowTools.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstddef>

#include <sys/resource.h>

#include <sys/stat.h>

using namespace kalvor;
using kalvor::sim::CDisplaySim;
using kalvor::sim::SimOptions;

namespace {

// The checksums of the XOR test's frames for address 48, in the order they are sent.
QList<int> XorChecksumsInOrder() {
    QList<int> order;
    for (int step = 0; step < CTestRun::kXorTestFrames; ++step)
        order << int(BuildXorTestFrame(48, step).back()); // the checksum byte ends the frame
    return order;
}

// RFC 4180 fields of one line (no line breaks inside fields here).
QStringList CsvFields(const QString& line) {
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"'))
                field += c, ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                field += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

} // namespace

class TstRunResults : public QObject {
    Q_OBJECT
private slots:
    void init();
    void xorTestWithThreeRefusedChecksums();
    void linkFailuresCountedApart();
    void updatesAtMostTenTimesASecond();
    void resultsOfUnitRecords();
    void serialAnswerTimeAfterAMissedFrame();
    void runsKeptWithLabelsForPreviousLogs();
    void runRowsSurviveAFullDisk();

private:
    std::unique_ptr<QTemporaryDir> m_state;
};

void TstRunResults::init() {
    m_state = std::make_unique<QTemporaryDir>();
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_state->filePath(QStringLiteral("config"))));
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-test-com1");
}

void TstRunResults::xorTestWithThreeRefusedChecksums() {
    SimOptions refusing;
    refusing.failXor = {0x10, 0x44, 0x7F};
    CDisplaySim sign(refusing);
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    dlg.show();
    WindowDriver ui(dlg);
    ui.AimAt(kLinkUdp, sign.UdpPort());
    ui.SetText(ctl::Delay, QStringLiteral("10"));
    ui.SetChecked(ctl::XorTest, true);
    BoxCatcher catcher;
    dlg.Tools().ShowRunResults(); // open during the run, as an operator may
    ui.Click(ctl::StartStop);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.TestRun().IsRunning(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(catcher.Count(), 1, 5000);
    // The run's result line reached the log's file while its box was up.
    QFile log(dlg.Log()->FilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().endsWith(" - XOR test fail : 44\r\n7f\r\n10\r\n\r\n"));

    const CRunResults& results = dlg.Tools().Results();
    QVERIFY(results.HasRun() && !results.Running() && results.Completed());
    QVERIFY(results.StartedAsXorTest());
    QCOMPARE(results.Sent(), 128);
    QCOMPARE(results.Good(), 125);
    QCOMPARE(results.Bad(), 3);
    QCOMPARE(results.NotAcknowledged(), 3);
    QCOMPARE(results.LinkFailures(), 0);
    QCOMPARE(results.AnswerTimes().Count(), std::uint64_t(125));
    QCOMPARE(results.AnswerCount(AnswerKind::Ack), 125);
    QCOMPARE(results.AnswerCount(AnswerKind::Nothing), 3);
    QCOMPARE(results.Verdict(), std::string("failed"));
    QCOMPARE(results.Identity().link, std::string("udp"));
    QCOMPARE(results.Identity().target, "127.0.0.1:" + std::to_string(sign.UdpPort()));
    QVERIFY(results.AnswerTimes().MinUs() <= results.AnswerTimes().PercentileUs(0.5));
    QVERIFY(results.AnswerTimes().PercentileUs(0.99) <= results.AnswerTimes().MaxUs());
    for (int checksum = 0; checksum < 128; ++checksum) {
        const bool refused = checksum == 0x10 || checksum == 0x44 || checksum == 0x7F;
        QCOMPARE(results.Cell(checksum),
                 refused ? XorCell::NotAcknowledged : XorCell::Acknowledged);
    }

    CRunResultsDlg* window = dlg.Tools().ResultsWindow();
    QVERIFY(window && window->isVisible() && !window->isModal());
    QTemporaryDir out;
    QString error;

    // PNG: each cell of the grid in its colour, where the picture puts it.
    const QString png = out.filePath(QStringLiteral("run.png"));
    QVERIFY2(window->ExportPng(png, error), qPrintable(error));
    QImage image(png);
    QVERIFY(!image.isNull());
    const QRect grid = window->View()->LayoutFor(image.size()).grid;
    QVERIFY(!grid.isEmpty() && image.rect().contains(grid));
    for (int checksum = 0; checksum < 128; ++checksum) {
        const QRect cell = CRunResultsView::XorCellRect(grid, checksum);
        const bool refused = checksum == 0x10 || checksum == 0x44 || checksum == 0x7F;
        const QColor expected =
            CRunResultsView::CellColor(refused ? XorCell::NotAcknowledged : XorCell::Acknowledged);
        QCOMPARE(image.pixelColor(cell.topLeft() + QPoint(3, 3)), expected);
        QCOMPARE(image.pixelColor(cell.bottomRight() - QPoint(3, 3)), expected);
    }
    // Cell 0x44 is the fifth column of the fifth row.
    QCOMPARE(CRunResultsView::XorCellRect(grid, 0x44).topLeft(),
             QPoint(grid.x() + 4 * grid.width() / 16, grid.y() + 4 * grid.height() / 8));

    // CSV: a header, then the 128 frames in the order sent, three of them refused.
    const QString csv = out.filePath(QStringLiteral("run.csv"));
    QVERIFY2(window->ExportCsv(csv, error), qPrintable(error));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.endsWith(QStringLiteral("\r\n")));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    lines.removeLast();
    QCOMPARE(lines.size(), 129);
    QCOMPARE(lines.at(0),
             QStringLiteral("link,target,com_device,address,attribute,message,use_xor,wait_ack,"
                            "parity,delay_ms,kalvor_version,host,labels,run_start,run_end,run_kind,"
                            "verdict,time,step,checksum,outcome,answer,answer_bytes,"
                            "answer_time_us,grace_wait_us"));
    const QList<int> order = XorChecksumsInOrder();
    QStringList refusedInOrder;
    QDateTime previous;
    for (int i = 1; i <= 128; ++i) {
        const QStringList fields = CsvFields(lines.at(i));
        QCOMPARE(fields.size(), 25);
        // The run's identity on every row.
        QCOMPARE(fields.at(0), QStringLiteral("udp"));
        QCOMPARE(fields.at(16), QStringLiteral("failed"));
        const QDateTime at = QDateTime::fromString(fields.at(17), Qt::ISODateWithMs);
        QVERIFY2(at.isValid(), qPrintable(fields.at(17)));
        QVERIFY(!previous.isValid() || previous <= at);
        previous = at;
        QCOMPARE(fields.at(18), QString::number(i - 1)); // the first step is 0
        QCOMPARE(fields.at(19), QString::asprintf("0x%02X", order.at(i - 1)));
        bool number = false;
        fields.at(23).toLongLong(&number);
        if (fields.at(20) == QLatin1String("not acknowledged")) {
            refusedInOrder << fields.at(19);
            QCOMPARE(fields.at(21), QStringLiteral("nothing"));
            QVERIFY(fields.at(23).isEmpty()); // no answer, no answer time
        } else {
            QCOMPARE(fields.at(20), QStringLiteral("acknowledged"));
            QCOMPARE(fields.at(21), QStringLiteral("ACK"));
            QCOMPARE(fields.at(22), QStringLiteral("06"));
            QVERIFY(number);
        }
    }
    QCOMPARE(refusedInOrder,
             (QStringList{QStringLiteral("0x44"), QStringLiteral("0x7F"), QStringLiteral("0x10")}));
    QVERIFY(!window->ExportCsv(out.filePath(QStringLiteral("missing/run.csv")), error));
    QVERIFY(!error.isEmpty());
}

void TstRunResults::linkFailuresCountedApart() {
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.AimAt(kLinkTcp, ClosedTcpPort());
    ui.SetText(ctl::Delay, QStringLiteral("10"));
    BoxCatcher catcher;
    ui.Click(ctl::StartStop);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.TestRun().Counters().Send >= 5, 10000);
    ui.Click(ctl::StartStop);
    const CRunResults& results = dlg.Tools().Results();
    QVERIFY(!results.Running() && !results.Completed());
    QCOMPARE(results.Sent(), dlg.TestRun().Counters().Send);
    QCOMPARE(results.Bad(), dlg.TestRun().Counters().Bad);
    QCOMPARE(results.LinkFailures(), results.Sent());
    QCOMPARE(results.NotAcknowledged(), 0);
    QCOMPARE(results.AnswerTimes().Count(), std::uint64_t(0));
    // Why, how often, since when: one reason, every frame.
    QCOMPARE(results.LinkFailureReasons().size(), std::size_t(1));
    const LinkFailureReason& reason = results.LinkFailureReasons().front();
    QCOMPARE(reason.reason, std::string("ERR #10061"));
    QCOMPARE(reason.count, results.Sent());
    QVERIFY(reason.first < reason.last);
    QCOMPARE(results.Verdict(), std::string("failed"));
    // A loop test: the strip, not the grid.
    dlg.Tools().ShowRunResults();
    const CRunResultsView::Layout layout =
        dlg.Tools().ResultsWindow()->View()->LayoutFor(QSize(800, 700));
    QVERIFY(layout.grid.isEmpty());
    QVERIFY(!layout.strip.isEmpty());
    std::uint32_t failed = 0;
    for (const CTimeStrip::Slot& slot : results.Strip().Slots())
        failed += slot.linkFailed;
    QCOMPARE(int(failed), results.Sent());

    // The next run starts afresh, and the one before stays in the session's list.
    const int failedFrames = results.Sent();
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    ui.AimAt(kLinkUdp, sign.UdpPort());
    ui.Click(ctl::StartStop);
    const CRunResults& next = dlg.Tools().Results();
    QVERIFY(&next != &results);
    QVERIFY(next.Running());
    QCOMPARE(next.Sent(), 1);
    QCOMPARE(next.LinkFailures(), 0);
    ui.Click(ctl::StartStop);
    QCOMPARE(dlg.Tools().Runs().Count(), std::size_t(2));
    QCOMPARE(&dlg.Tools().Runs().At(1), &results);
    QCOMPARE(results.LinkFailures(), failedFrames);
    // The window lists them newest first and shows the one selected.
    CRunResultsDlg* window = dlg.Tools().ResultsWindow();
    QTRY_COMPARE(window->RunList()->count(), 2);
    QVERIFY(window->RunList()->itemText(0).contains(QStringLiteral("udp")));
    QVERIFY(window->RunList()->itemText(1).contains(QStringLiteral("tcp")));
    QCOMPARE(&window->View()->Results(), &next);
    window->RunList()->setCurrentIndex(1);
    QCOMPARE(&window->View()->Results(), &results);
}

void TstRunResults::updatesAtMostTenTimesASecond() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.AimAt(kLinkUdp, sign.UdpPort());
    ui.SetText(ctl::Delay, QStringLiteral("10"));
    dlg.Tools().ShowRunResults();
    CRunResultsDlg* window = dlg.Tools().ResultsWindow();
    QElapsedTimer elapsed;
    elapsed.start();
    ui.Click(ctl::StartStop);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.TestRun().Counters().Send >= 60, 20000);
    QTest::qWait(600);
    ui.Click(ctl::StartStop);
    const qint64 ms = elapsed.elapsed();
    // One repaint per 100 ms tick at most, although a frame comes every 10 ms or so.
    QVERIFY(window->Refreshes() >= 1);
    QVERIFY2(window->Refreshes() <= int(ms / 100) + 2,
             qPrintable(QStringLiteral("%1 in %2 ms").arg(window->Refreshes()).arg(ms)));
    QVERIFY(dlg.Tools().Results().Sent() > window->Refreshes());
    // After the run: one last repaint for its end, then none while nothing changes.
    QTest::qWait(300);
    const int settled = window->Refreshes();
    QTest::qWait(600);
    QCOMPARE(window->Refreshes(), settled);
}

// A serial sign that misses a frame and answers the next at once: that frame's answer time is
// the sign's, in the results and in the CSV, which Python's csv module reads as one table with
// the run's identity on every row.
void TstRunResults::serialAnswerTimeAfterAMissedFrame() {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    QTemporaryDir dir;
    SimOptions dropping;
    dropping.dropEvery = 2;
    CDisplaySim sign(dropping);
    const QString link = dir.filePath(QStringLiteral("sign"));
    QVERIFY2(sign.OpenPty(link), qPrintable(sign.LastError()));
    qputenv("KALVOR_COM1", QFile::encodeName(link));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.ChooseMode(kLinkSerial);
    ui.SetText(ctl::Delay, QStringLiteral("10"));
    BoxCatcher catcher;
    ui.Click(ctl::StartStop);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.TestRun().Counters().Send >= 6, 20000);
    ui.Click(ctl::StartStop);
    const CRunResults& results = dlg.Tools().Results();
    QVERIFY(results.AnswerCount(AnswerKind::Nothing) >= 2);
    QVERIFY(results.AnswerCount(AnswerKind::Ack) >= 2);
    QVERIFY2(results.AnswerTimes().MaxUs() < 50'000,
             qPrintable(QString::number(results.AnswerTimes().MaxUs())));
    QVERIFY(results.GraceWaited().count() > 0);
    QCOMPARE(results.Identity().link, std::string("serial"));

    dlg.Tools().ShowRunResults();
    const QString csv = dir.filePath(QStringLiteral("run.csv"));
    QString error;
    QVERIFY2(dlg.Tools().ResultsWindow()->ExportCsv(csv, error), qPrintable(error));
    QProcess check;
    check.start(python, {QStringLiteral(KALVOR_RUN_CSV_CHECK), csv, QStringLiteral("serial")});
    QVERIFY(check.waitForFinished(30000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
}

void TstRunResults::resultsOfUnitRecords() {
    // Outcomes the simulator does not give over loopback: sent without waiting, late answers.
    CRunResults results;
    const SystemTime start = std::chrono::system_clock::now();
    results.Start(true, 500, start);
    FrameRecord record;
    record.xorStep = true;
    record.checksum = 0x05;
    record.outcome = Outcome::Sent;
    record.sentAt = start + std::chrono::milliseconds(10);
    results.Add(record);
    record.checksum = 0x06;
    record.outcome = Outcome::Acknowledged;
    record.answerTime = std::chrono::microseconds(1500);
    record.lateAnswerBytes = 2;
    results.Add(record);
    record.checksum = 0x07;
    record.outcome = Outcome::LinkFailed;
    record.lateAnswerBytes = 0;
    results.Add(record);
    results.End(false, start + std::chrono::seconds(2));
    QCOMPARE(results.Cell(0x05), XorCell::SentNoWait);
    QCOMPARE(results.Cell(0x06), XorCell::Acknowledged);
    QCOMPARE(results.Cell(0x07), XorCell::LinkFailed);
    QCOMPARE(results.Cell(0x08), XorCell::NotSent);
    QCOMPARE(results.SentWithoutWaiting(), 1);
    QCOMPARE(results.LateAnswerFrames(), 1);
    QCOMPARE(results.LateAnswerBytes(), std::int64_t(2));
    QCOMPARE(results.Bad(), 1);
    QCOMPARE(results.Duration(start).count(), std::int64_t(2'000'000));
    QCOMPARE(results.FramesPerSecond(start), 1.5);
    // Answer times: exact below a millisecond, within a thousandth above.
    CAnswerTimes times;
    for (int us : {100, 200, 300, 400, 1'000'000})
        times.Add(std::chrono::microseconds(us));
    QCOMPARE(times.PercentileUs(0.5), std::int64_t(300));
    QCOMPARE(times.PercentileUs(0.99), std::int64_t(1'000'000));
    QVERIFY(std::abs(double(CAnswerTimes::BucketLow(CAnswerTimes::Bucket(123'456))) - 123'456) <
            124);
    // A long run keeps its strip in a fixed number of slots.
    CTimeStrip strip;
    for (int s = 0; s < 100'000; s += 7)
        strip.Add(std::chrono::seconds(s), Outcome::Acknowledged);
    std::uint64_t counted = 0;
    for (const CTimeStrip::Slot& slot : strip.Slots())
        counted += slot.good;
    QCOMPARE(counted, std::uint64_t((100'000 + 6) / 7));
    QVERIFY(strip.SlotSpan() * CTimeStrip::kSlots > std::chrono::seconds(100'000));
}

void TstRunResults::runsKeptWithLabelsForPreviousLogs() {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    QTemporaryDir dir;
    SimOptions refusing;
    refusing.failXor = {0x10, 0x44};
    CDisplaySim sign(refusing);
    QVERIFY(sign.ListenUdp(0));
    const QString labelsText = QStringLiteral("serial=SN-0042;operator==Ana, night");
    QByteArray liveCsv;
    QString sessionLog;
    {
        CKalvorDlg dlg;
        dlg.show();
        // The labels as the operator types them; kept in the preferences for the next window.
        CRunLabelsDlg labels(dlg.Tools().Labels(), &dlg);
        labels.show();
        QTest::keyClicks(labels.Editor(), QStringLiteral("serial = SN-0042"));
        QTest::keyClick(labels.Editor(), Qt::Key_Return);
        QTest::keyClicks(labels.Editor(), QStringLiteral("bad line"));
        labels.accept();
        QVERIFY(labels.isVisible());
        QVERIFY(labels.Problem()->text().contains(QStringLiteral("Line 2")));
        labels.Editor()->setPlainText(QStringLiteral("serial = SN-0042\n\noperator==Ana, night"));
        labels.accept();
        QVERIFY(!labels.isVisible());
        QString error;
        QVERIFY2(dlg.Tools().SetLabels(labels.Labels(), error), qPrintable(error));
        QCOMPARE(ReadPreferences().labels, labels.Labels());

        WindowDriver ui(dlg);
        ui.AimAt(kLinkUdp, sign.UdpPort());
        ui.SetText(ctl::Delay, QStringLiteral("10"));
        ui.SetChecked(ctl::XorTest, true);
        BoxCatcher catcher;
        for (int run = 1; run <= 2; ++run) {
            ui.Click(ctl::StartStop);
            QTRY_VERIFY_WITH_TIMEOUT(!dlg.TestRun().IsRunning(), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(catcher.Count(), run, 5000);
        }
        dlg.Tools().ShowRunResults();
        const QString csv = dir.filePath(QStringLiteral("live.csv"));
        QVERIFY2(dlg.Tools().ResultsWindow()->ExportCsv(csv, error), qPrintable(error));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        liveCsv = file.readAll();
        QProcess check;
        check.start(python,
                    {QStringLiteral(KALVOR_RUN_CSV_CHECK), csv, QStringLiteral("udp"), labelsText});
        QVERIFY(check.waitForFinished(30000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
        sessionLog = dlg.Log()->FilePath();
    }
    // The window closed: Previous Logs opens its runs, read back from their files.
    CPreviousLogsDlg previous(LogFolder(), {}, nullptr);
    int row = -1;
    for (std::size_t i = 0; i < previous.Sessions().size(); ++i)
        if (RunRecordBase(previous.Sessions()[i].path) == RunRecordBase(sessionLog))
            row = int(i);
    QVERIFY(row >= 0);
    QVERIFY(previous.RunsButton()->isEnabled());
    std::unique_ptr<CRunResultsDlg> runs(previous.OpenRuns(row));
    QVERIFY(runs);
    runs->show();
    QCOMPARE(runs->RunList()->count(), 2);
    for (int i = 0; i < 2; ++i) {
        runs->RunList()->setCurrentIndex(i);
        const CRunResults& kept = runs->View()->Results();
        QVERIFY(!kept.Running() && kept.Completed() && kept.StartedAsXorTest());
        QCOMPARE(kept.Sent(), 128);
        QCOMPARE(kept.Bad(), 2);
        QCOMPARE(kept.AnswerCount(AnswerKind::Ack), 126);
        QCOMPARE(kept.AnswerTimes().Count(), std::uint64_t(126));
        QCOMPARE(kept.Verdict(), std::string("failed"));
        QCOMPARE(kept.Cell(0x44), XorCell::NotAcknowledged);
        QCOMPARE(kept.Identity().labels.size(), std::size_t(2));
        // The labels in the picture's header too.
        QVERIFY(CRunResultsView::HeaderLines(kept).join(u'\n').contains(
            QStringLiteral("serial=SN-0042, operator==Ana, night - verdict: failed")));
    }
    // The newest, exported from its record: the same bytes as from the window.
    runs->RunList()->setCurrentIndex(0);
    const QString csv = dir.filePath(QStringLiteral("kept.csv"));
    QString error;
    QVERIFY2(runs->ExportCsv(csv, error), qPrintable(error));
    QFile kept(csv);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), liveCsv);
    runs.reset();

    // Planted and damaged runs beside them: each refused with its reason, or shown without
    // its frames; nothing waits.
    const QString base = RunRecordBase(sessionLog);
    const auto copy = [&](int from, int to, const char* suffix) {
        return QFile::copy(RunRecordStem(base, from) + QLatin1String(suffix),
                           RunRecordStem(base, to) + QLatin1String(suffix));
    };
    QVERIFY(copy(1, 3, ".json") && copy(1, 3, ".rows"));
    {
        QFile rows(RunRecordStem(base, 3) + QStringLiteral(".rows"));
        QVERIFY(rows.open(QIODevice::ReadWrite));
        QVERIFY(rows.seek(qint64(offsetof(FrameRow, answerBytesKept))));
        QVERIFY(rows.putChar(char(255)));
    }
    QCOMPARE(::mkfifo(QFile::encodeName(RunRecordStem(base, 4) + QStringLiteral(".json")), 0600),
             0);
    QVERIFY(copy(1, 5, ".json"));
    QCOMPARE(::mkfifo(QFile::encodeName(RunRecordStem(base, 5) + QStringLiteral(".rows")), 0600),
             0);
    QElapsedTimer timer;
    timer.start();
    runs.reset(previous.OpenRuns(row));
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(runs);
    QCOMPARE(runs->RunList()->count(), 3);
    // The FIFO under a record's name is not even listed: never opened.
    QCOMPARE(previous.RunProblems().size(), 1);
    const QString problems = CPreviousLogsDlg::ProblemsText(previous.RunProblems());
    QVERIFY2(problems.contains(QStringLiteral("run-003.rows: frame 1 is damaged (its answer bytes "
                                              "out of range)")),
             qPrintable(problems));
    // The run whose rows are a FIFO: shown from its record, its frames left out of the CSV.
    runs->RunList()->setCurrentIndex(0);
    QCOMPARE(runs->View()->Results().Sent(), 0);
    QCOMPARE(runs->View()->Results().Verdict(), std::string("failed"));
    QCOMPARE(runs->View()->Results().RowsLeftOut(), std::size_t(128));
    runs.reset();
    // The runs go with their session.
    QVERIFY(RemoveSession(previous.Sessions()[std::size_t(row)].path));
    QVERIFY(ListRunRecords(RunRecordBase(sessionLog)).isEmpty());
    // What was planted there stays as it was.
    QVERIFY(QFileInfo(RunRecordStem(base, 4) + QStringLiteral(".json")).exists());
}

// A full disk (a file size limit stands in for it) while a loop runs: the frames that miss the
// run's file wait in memory and reach it once there is room; read back, the run is whole and
// passed, never "no frames".
void TstRunResults::runRowsSurviveAFullDisk() {
    std::signal(SIGXFSZ, SIG_IGN);
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.AimAt(kLinkUdp, sign.UdpPort());
    ui.SetText(ctl::Delay, QStringLiteral("0"));
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = rlim_t(sizeof(FrameRow) * 300 + 7);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto lift = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &saved); });
    BoxCatcher catcher;
    ui.Click(ctl::StartStop);
    QTRY_VERIFY_WITH_TIMEOUT(ui.Label(ctl::SendCount).toInt() >= 1000, 60000);
    ui.Click(ctl::StartStop);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.TestRun().IsRunning(), 10000);
    const CRunResults& run = dlg.Tools().Runs().Newest();
    QCOMPARE(run.Verdict(), std::string("passed"));
    QVERIFY(run.HoldingRows());
    const QString stem = RunRecordStem(RunRecordBase(dlg.Log()->FilePath()), 1);
    QVERIFY(QFileInfo(stem + QStringLiteral(".rows")).size() % qint64(sizeof(FrameRow)) == 0);
    lift.dismiss();
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    // Tried again every 3 s.
    QTRY_VERIFY_WITH_TIMEOUT(!run.HoldingRows(), 15000);
    CRunResults kept;
    QString error;
    QVERIFY2(kept.Load(stem, error), qPrintable(error));
    QCOMPARE(kept.Sent(), run.Sent());
    QCOMPARE(kept.RowsLeftOut(), std::size_t(0));
    QCOMPARE(kept.Verdict(), std::string("passed"));
}

QTEST_MAIN(TstRunResults)
#include "tst_runresults.moc"
