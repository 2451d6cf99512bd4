// SPDX-License-Identifier: GPL-3.0-or-later

// The line test window: ten simulated signs over UDP, TCP and a bus on one pseudo-terminal,
// picked and started by keyboard, each row ending on its simulator's verdict; Stop stops them
// all; a group checks its signs; the line's report exported in each format, read back by its
// reader; a row opens its sign. Certify on simulated signs, one of them at fault: its checks in
// the rows, in a row's window and in the reports; a certification stopped half way has failed.

#include "DisplaySim.h"
#include "FakeForm.h"
#include "LineTestDlg.h"
#include "RunResultsDlg.h"
#include "SignLinks.h"
#include "SignOptions.h"
#include "SimBus.h"
#include "TestRun.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace kalvor;
using namespace kalvor::sim;

namespace {

// Drives CLineTestDlg as an operator would, against simulators that MakeSigns builds for each
// test: one per UDP or TCP sign on a loopback port, and one shared simulator on a pseudo-terminal
// for every bus sign. initTestCase installs line-test services with a shortened certification
// once, so every Certify run here uses them. Tests find widgets by object name, choose signs by
// keyboard or by group, start, then wait up to kRunLimitMs for the run to end. They then read the
// result table: column 0 names the sign, 2 counts frames or checks done, 3 good, 4 bad, 5 the
// answer time p50 and 6 the verdict. Exports go through ExportTo and, when a Python interpreter is
// configured, Python scripts read them back.
constexpr int kRunLimitMs = 60'000;
// One check is skipped by Services, so a complete certification shows kChecks - 1 done out of
// kChecks.
constexpr int kChecks = 15; // the checks of a certification

// The services of the program, with a certification made short: one slow pause, and no scan
// of every address (a silent address costs the whole answer wait).
LineTestServices Services() {
    certify::CertifyOptions options;
    // A single 5 ms pause replaces the series of slow pauses.
    options.slowPauses = {std::chrono::milliseconds(5)};
    // The skipped check is the one the JUnit script counts as the single skipped case of each
    // sign.
    options.skipChecks = {"addresses"};
    return ProgramLineTestServices(options);
}

// A key as the operator presses it, through the focused window: shortcuts and mnemonics apply.
void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // QVERIFY here returns only from Key, so the calling test goes on after a missing focus
    // window, with the failure recorded.
    QWindow* target = QGuiApplication::focusWindow();
    QVERIFY(target);
    QTest::keyClick(target, Qt::Key(key), mods);
}

struct Row {
    const char* name;
    const char* kind; // "udp", "tcp" or "bus"
    // What the sign's simulator answers; on the bus only Nak and None are kept, and anything else
    // acknowledges.
    Reply reply;
    // On the bus the address alone tells the signs on the shared pty apart.
    int address;
    // The expected start of the row's verdict, lower-case where it is compared with the exports,
    // and empty where the test does not check it.
    const char* verdict;
};

} // namespace

class TstLineTestDlg : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tenSignsByKeyboard();
    void stopStopsEverySign();
    void windowRunGoesOn();
    void groupChecksItsSigns();
    void exportAndOpenRows();
    void certifyByKeyboard();
    void certifyStoppedHasNotPassed();

private:
    QList<Sign> MakeSigns(const QList<Row>& rows);

    QTemporaryDir m_dir;
    // Keeps every simulator of the current test alive; MakeSigns clears it, so an earlier test's
    // simulators are destroyed when the next test builds its signs.
    std::vector<std::unique_ptr<CDisplaySim>> m_sims;
};

// Runs once, so the shortened services serve every dialog in this test.
void TstLineTestDlg::initTestCase() {
    QVERIFY(m_dir.isValid());
    SetLineTestServices(Services());
}

// The first pass gathers all bus rows into one SimOptions keyed by address, with no delay. The
// second pass builds one Sign per row in order and starts a UDP or TCP simulator for each socket
// row. If any simulator fails to open, an empty list comes back, which each caller's size check
// turns into a failure.
QList<Sign> TstLineTestDlg::MakeSigns(const QList<Row>& rows) {
    m_sims.clear();
    SimOptions bus;
    for (const Row& r : rows)
        if (QLatin1String(r.kind) == QLatin1String("bus"))
            bus.bus.signs[r.address] = BusSign{r.reply == Reply::Nak    ? BusReply::Nak
                                               : r.reply == Reply::None ? BusReply::None
                                                                        : BusReply::Ack,
                                               std::nullopt};
    const QString busPath = m_dir.filePath(QStringLiteral("bus"));
    // Any file an earlier test left at the bus path is removed before the bus simulator opens
    // there.
    QFile::remove(busPath);
    // The shared simulator starts only when some row is on the bus, and it is pushed before any
    // socket simulator.
    if (bus.bus.Active()) {
        m_sims.push_back(std::make_unique<CDisplaySim>(bus));
        if (!m_sims.back()->OpenPty(busPath))
            return {};
    }
    QList<Sign> signs;
    for (const Row& r : rows) {
        Sign sign;
        sign.name = QLatin1String(r.name);
        sign.address = r.address;
        if (QLatin1String(r.kind) == QLatin1String("bus")) {
            // Every bus sign gets the same pty path; only its address tells it apart.
            sign.link = QStringLiteral("serial:") + busPath;
        } else {
            SimOptions options;
            options.reply = r.reply;
            m_sims.push_back(std::make_unique<CDisplaySim>(options));
            CDisplaySim& sim = *m_sims.back();
            const bool udp = QLatin1String(r.kind) == QLatin1String("udp");
            if (!(udp ? sim.ListenUdp(0) : sim.ListenTcp(0)))
                return {};
            sign.link = QStringLiteral("%1:127.0.0.1:%2")
                            .arg(QLatin1String(r.kind))
                            .arg(udp ? sim.UdpPort() : sim.TcpPort());
        }
        // Every sign joins the group line, which the tests use to choose all of them.
        sign.groups << QStringLiteral("line");
        signs << sign;
    }
    return signs;
}

// Checked with Space, started with Alt+S: every row ends on its simulator's verdict.
void TstLineTestDlg::tenSignsByKeyboard() {
    const QList<Row> rows = {
        {"udp-ack", "udp", Reply::Ack, 48, "Passed"},
        {"udp-nak", "udp", Reply::Nak, 48, "Failed"},
        {"udp-silent", "udp", Reply::None, 48, "Failed"},
        {"tcp-ack", "tcp", Reply::Ack, 48, "Passed"},
        {"tcp-nak", "tcp", Reply::Nak, 48, "Failed"},
        {"tcp-garbage", "tcp", Reply::Garbage, 48, "Failed"},
        {"bus-48", "bus", Reply::Ack, 48, "Passed"},
        {"bus-49", "bus", Reply::Nak, 49, "Failed"},
        {"bus-50", "bus", Reply::None, 50, "Failed"},
        {"bus-51", "bus", Reply::Ack, 51, "Passed"},
    };
    const QList<Sign> signs = MakeSigns(rows);
    QCOMPARE(signs.size(), rows.size());
    CLineTestDlg dialog(signs);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("lineSigns"));
    auto* frames = dialog.findChild<QSpinBox*>(QStringLiteral("lineFrames"));
    auto* delay = dialog.findChild<QSpinBox*>(QStringLiteral("lineDelay"));
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("lineRows"));
    QVERIFY(list && frames && delay && table);
    // Three frames each with no pause keep the run short and the counts exact.
    frames->setValue(3);
    delay->setValue(0);
    list->setFocus();
    list->setCurrentRow(0);
    // Space checks the current item and Down moves on; ten passes cover the ten signs.
    for (int i = 0; i < list->count(); ++i) {
        Key(Qt::Key_Space);
        Key(Qt::Key_Down);
    }
    for (int i = 0; i < list->count(); ++i)
        QCOMPARE(list->item(i)->checkState(), Qt::Checked);
    auto* status = dialog.findChild<QLabel*>(QStringLiteral("lineStatus"));
    // The button clicks itself a moment after its mnemonic.
    Key(Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(!status->text().isEmpty());
    // 10 signs on 7 lines: each of the six UDP and TCP signs is its own line, and the four bus
    // signs share one pty, so 6 + 1 = 7.
    QVERIFY2(status->text().startsWith(QLatin1String("Testing 10 signs on 7 lines")),
             qPrintable(status->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), kRunLimitMs);
    QCOMPARE(table->rowCount(), rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        QCOMPARE(table->item(r, 0)->text(), QLatin1String(rows[r].name));
        QVERIFY2(table->item(r, 6)->text().startsWith(QLatin1String(rows[r].verdict)),
                 qPrintable(table->item(r, 0)->text() + ": " + table->item(r, 6)->text()));
        // 3 / 3 for every row: failing signs also send all three frames.
        QCOMPARE(table->item(r, 2)->text(), QStringLiteral("3 / 3"));
        const bool passed = QLatin1String(rows[r].verdict) == QLatin1String("Passed");
        // Each simulator answers every frame the same way, so the good count is 3 or 0.
        QCOMPARE(table->item(r, 3)->text(), passed ? QStringLiteral("3") : QStringLiteral("0"));
        QCOMPARE(table->item(r, 5)->text().isEmpty(), !passed); // answer time p50
    }
}

// Stop (Alt+O) ends every sign after its exchange in progress; none is left running.
void TstLineTestDlg::stopStopsEverySign() {
    const QList<Row> rows = {{"udp-a", "udp", Reply::Ack, 48, ""},
                             {"tcp-b", "tcp", Reply::Ack, 48, ""},
                             {"bus-48", "bus", Reply::Ack, 48, ""},
                             {"bus-49", "bus", Reply::Ack, 49, ""}};
    const QList<Sign> signs = MakeSigns(rows);
    QCOMPARE(signs.size(), rows.size());
    CLineTestDlg dialog(signs);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.findChild<QSpinBox*>(QStringLiteral("lineFrames"))->setValue(0); // no limit
    // A 50 ms pause keeps the unlimited run going long enough to be stopped.
    dialog.findChild<QSpinBox*>(QStringLiteral("lineDelay"))->setValue(50);
    dialog.ChooseGroup(QStringLiteral("line"));
    dialog.findChild<QPushButton*>(QStringLiteral("lineStart"))->click();
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("lineRows"));
    const auto sent = [table](int row) {
        return table->item(row, 2)->text().toInt();
    };
    // Only the first three rows are awaited: bus-49 waits behind bus-48 on the shared pty, and
    // with no frame limit bus-48 runs until the stop.
    QTRY_VERIFY_WITH_TIMEOUT(sent(0) >= 2 && sent(1) >= 2 && sent(2) >= 2, kRunLimitMs);
    Key(Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), kRunLimitMs);
    // A sign stopped after good exchanges ends as Passed.
    for (int r = 0; r < 3; ++r)
        QVERIFY2(table->item(r, 6)->text().startsWith(QLatin1String("Passed")),
                 qPrintable(table->item(r, 6)->text()));
    QCOMPARE(table->item(3, 6)->text(), QStringLiteral("Not run")); // its turn never came
    dialog.OpenRow(3); // no run to show: its result in a box
    auto* box = dialog.findChild<QDialog*>(QStringLiteral("lineSignResult"));
    QVERIFY(box);
    // The box starts the sign's text with its name, followed by a Link: line.
    QVERIFY(
        box->findChild<QPlainTextEdit*>()->toPlainText().contains(QLatin1String("bus-49\nLink: ")));
    QVERIFY(box->findChild<QPlainTextEdit*>()->toPlainText().contains(
        QLatin1String("Verdict: Not run")));
    // Start is enabled again once the stop has ended every sign.
    QVERIFY(dialog.findChild<QPushButton*>(QStringLiteral("lineStart"))->isEnabled());
}

// The window's own loop test, on the window's thread and links, goes on through a line test and
// after it: no tick lost to the line's waits, no frame failed.
void TstLineTestDlg::windowRunGoesOn() {
    const QList<Row> rows = {{"udp-a", "udp", Reply::Ack, 48, ""},
                             {"tcp-b", "tcp", Reply::Ack, 48, ""},
                             {"bus-48", "bus", Reply::Ack, 48, ""},
                             {"bus-49", "bus", Reply::Ack, 49, ""}};
    const QList<Sign> signs = MakeSigns(rows);
    QCOMPARE(signs.size(), rows.size());
    // A separate simulator serves the window's own loop test over UDP, apart from the line's
    // signs.
    CDisplaySim own;
    QVERIFY(own.ListenUdp(0));
    FakeForm form;
    form.linkMode = LinkMode::Udp;
    form.targetPortText = std::to_string(own.UdpPort());
    form.delayText = "20";
    CSignLinks links;
    CTestRun run(form, links);
    // The first toggle starts the loop; the toggle near the end stops it.
    run.ToggleTestRun();
    QVERIFY(run.IsRunning());

    CLineTestDlg dialog(signs);
    dialog.show();
    dialog.findChild<QSpinBox*>(QStringLiteral("lineFrames"))->setValue(20);
    dialog.findChild<QSpinBox*>(QStringLiteral("lineDelay"))->setValue(20);
    dialog.ChooseGroup(QStringLiteral("line"));
    const int before = run.Counters().Send;
    dialog.findChild<QPushButton*>(QStringLiteral("lineStart"))->click();
    QVERIFY(dialog.IsRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), kRunLimitMs);
    // The frames the loop sent while the line test ran.
    const int during = run.Counters().Send - before;
    // At least three more sends after the line test ended show the loop kept going.
    QTRY_VERIFY_WITH_TIMEOUT(run.Counters().Send > before + during + 2, kRunLimitMs);
    QVERIFY(run.IsRunning());
    // At least five loop frames had to go out during the line test, so its waits did not hold up
    // the window's thread.
    QVERIFY2(during >= 5, qPrintable(QString::number(during)));
    QCOMPARE(run.Counters().Bad, 0);
    run.ToggleTestRun();
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("lineRows"));
    for (int r = 0; r < rows.size(); ++r)
        QVERIFY2(table->item(r, 6)->text().startsWith(QLatin1String("Passed")),
                 qPrintable(table->item(r, 6)->text()));
}

void TstLineTestDlg::groupChecksItsSigns() {
    QList<Sign> signs;
    for (const char* name : {"a", "b", "c"}) {
        Sign sign;
        sign.name = QLatin1String(name);
        // No run starts here, so this address is never contacted.
        sign.link = QStringLiteral("udp:127.0.0.1:9");
        signs << sign;
    }
    signs[0].groups << QStringLiteral("east");
    signs[2].groups << QStringLiteral("east") << QStringLiteral("west");
    CLineTestDlg dialog(signs);
    auto* group = dialog.findChild<QComboBox*>(QStringLiteral("lineGroup"));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("lineSigns"));
    QCOMPARE(group->count(), 3); // the checked signs, east, west
    // Emitting activated, as a user's choice would, checks exactly the group's signs: a and c for
    // east.
    emit group->activated(group->findText(QStringLiteral("east")));
    QCOMPARE(list->item(0)->checkState(), Qt::Checked);
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
    QCOMPARE(list->item(2)->checkState(), Qt::Checked);
    // Choosing west unchecks a, so a group choice replaces the checks rather than adding to them.
    emit group->activated(group->findText(QStringLiteral("west")));
    QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
    QCOMPARE(list->item(2)->checkState(), Qt::Checked);
}

// After a line test, Export writes the line in each format through its one writer; Python's
// readers find every sign with its verdict. Enter or a double click on a row opens that sign.
void TstLineTestDlg::exportAndOpenRows() {
    // The second name holds a comma and quotes, which each export must carry through so that every
    // reader gets the name back whole.
    const QList<Row> rows = {{"udp-ack", "udp", Reply::Ack, 48, "passed"},
                             {"udp-nak, \"B\"", "udp", Reply::Nak, 48, "failed"},
                             {"tcp-ack", "tcp", Reply::Ack, 48, "passed"}};
    QList<Sign> signs = MakeSigns(rows);
    QCOMPARE(signs.size(), rows.size());
    // A label value starting with = must come through unchanged; the CSV writes it as serial==SN
    // 7.
    signs[2].labels.insert(QStringLiteral("serial"), QStringLiteral("=SN 7"));
    CLineTestDlg dialog(signs);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* exportButton = dialog.findChild<QPushButton*>(QStringLiteral("lineExport"));
    QVERIFY(exportButton);
    QVERIFY(!exportButton->isEnabled()); // nothing has ended yet
    // Its focus policy must include Tab, so it can be reached by keyboard once enabled.
    QVERIFY(exportButton->focusPolicy() & Qt::TabFocus);
    QString error;
    // With no run ended, ExportTo fails as the disabled button suggests.
    QVERIFY(!dialog.ExportTo(m_dir.filePath(QStringLiteral("early.csv")), error));
    dialog.findChild<QSpinBox*>(QStringLiteral("lineFrames"))->setValue(3);
    dialog.findChild<QSpinBox*>(QStringLiteral("lineDelay"))->setValue(0);
    dialog.ChooseGroup(QStringLiteral("line"));
    dialog.findChild<QPushButton*>(QStringLiteral("lineStart"))->click();
    QVERIFY(!exportButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), kRunLimitMs);
    QVERIFY(exportButton->isEnabled());

    QJsonObject expected;
    for (const Row& r : rows)
        expected.insert(QLatin1String(r.name), QLatin1String(r.verdict));
    QStringList paths;
    for (const char* name : {"line.html", "line.xml", "line.csv"}) {
        paths << m_dir.filePath(QLatin1String(name));
        QVERIFY2(dialog.ExportTo(paths.back(), error), qPrintable(error));
    }
    // An unknown extension such as .txt is refused.
    QVERIFY(!dialog.ExportTo(m_dir.filePath(QStringLiteral("line.txt")), error));
#ifdef KALVOR_PYTHON
    // The HTML reader maps each classed row's first-cell text to its class. The JUnit reader
    // derives a verdict from each suite's errors and failures counts, and the CSV reader also
    // checks the frame and good counts, the label, and that only the passing first row has an
    // answer time.
    const QString script = QStringLiteral(
        "import csv,json,sys,xml.etree.ElementTree as ET\n"
        "want=json.loads(sys.argv[4])\n"
        "page={}\n"
        "for tr in ET.parse(sys.argv[1]).getroot().iter('tr'):\n"
        "  if tr.get('class'): page[''.join(tr[0].itertext())]=tr.get('class')\n"
        "assert page==want, page\n"
        "junit={}\n"
        "for s in ET.parse(sys.argv[2]).getroot().iter('testsuite'):\n"
        "  junit[s.get('name')]=('link_failed' if int(s.get('errors')) else 'failed' "
        "if int(s.get('failures')) else 'passed')\n"
        "assert junit==want, junit\n"
        "rows=list(csv.DictReader(open(sys.argv[3],newline='',encoding='utf-8')))\n"
        "assert {r['name']:r['verdict'] for r in rows}==want, rows\n"
        "assert [r['frames'] for r in rows]==['3','3','3'], rows\n"
        "assert [r['good'] for r in rows]==['3','0','3'], rows\n"
        "assert rows[2]['labels']=='serial==SN 7', rows\n"
        "assert rows[0]['answer_p50_us'] and not rows[1]['answer_p50_us'], rows\n");
    QProcess python;
    python.start(QStringLiteral(KALVOR_PYTHON),
                 {QStringLiteral("-c"), script, paths[0], paths[1], paths[2],
                  QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact))});
    QVERIFY(python.waitForFinished(30000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
#endif

    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("lineRows"));
    // The window of the row's run: its sign's target, its frames.
    const auto opened = [&dialog](const Row& row) {
        const auto windows = dialog.findChildren<CRunResultsDlg*>(QStringLiteral("lineSignRun"));
        QVERIFY(windows.size() == 1);
        const CRunResults& run = windows.front()->View()->Results();
        const QString header = CRunResultsView::HeaderLines(run).join(u'\n');
        QVERIFY2(header.contains(QLatin1String(row.name)), qPrintable(header));
        // The run's identity records the link kind, udp or tcp, as the row has it.
        QCOMPARE(run.Identity().link, std::string(row.kind));
        // Deleting the window leaves no run window for the next check to count.
        delete windows.front();
    };
    table->setFocus();
    table->setCurrentCell(1, 0);
    Key(Qt::Key_Return);
    // Enter on the table opened the row instead of starting a test.
    QVERIFY(!dialog.IsRunning()); // Enter opened the row, it did not start a test
    opened(rows[1]);
    if (QTest::currentTestFailed())
        return;
    const QRect cell = table->visualItemRect(table->item(2, 1));
    // The click selects the cell first; the double click then opens row 2.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    opened(rows[2]);
}

// Certify chosen by keyboard on a sign per link, one of them acknowledging a wrong checksum:
// each row ends on its verdict with its checks counted; Enter opens a row's checks, Esc closes
// them; the JUnit file has a case per check (read by the strictest common JUnit reader's rules)
// and the page a table of checks in the sign's section.
void TstLineTestDlg::certifyByKeyboard() {
    const QList<Row> rows = {{"udp-ok", "udp", Reply::Ack, 48, "Passed"},
                             {"tcp-ok", "tcp", Reply::Ack, 48, "Passed"},
                             {"bus-48", "bus", Reply::Ack, 48, "Passed"},
                             {"udp-checksum", "udp", Reply::Ack, 48, "Failed"}};
    const QList<Sign> signs = MakeSigns(rows);
    QCOMPARE(signs.size(), rows.size());
    // m_sims.back() is udp-checksum's own simulator because the bus simulator is pushed first and
    // each socket row's after it, in row order.
    SimOptions fault = m_sims.back()->Options(); // the last sign's own simulator
    fault.ackBadChecksum = true;
    m_sims.back()->SetOptions(fault);
    CLineTestDlg dialog(signs);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* test = dialog.findChild<QComboBox*>(QStringLiteral("lineTest"));
    auto* group = dialog.findChild<QComboBox*>(QStringLiteral("lineGroup"));
    Key(Qt::Key_T, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), test);
    // End picks the last test in the list, which must be Certify.
    Key(Qt::Key_End);
    QCOMPARE(test->currentText(), QStringLiteral("Certify"));
    // A certification sets its own frames and timing, so these spin boxes are disabled.
    for (const char* name : {"lineFrames", "lineSeconds", "lineDelay"})
        QVERIFY2(!dialog.findChild<QSpinBox*>(QLatin1String(name))->isEnabled(), name);
    Key(Qt::Key_G, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), group);
    // Down moves from the first entry, the checked signs, to the group line.
    Key(Qt::Key_Down); // the group "line": every sign
    Key(Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(dialog.IsRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), kRunLimitMs);
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("lineRows"));
    QCOMPARE(table->rowCount(), rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const auto cell = [table, r](int column) {
            return table->item(r, column)->text();
        };
        const bool passed = QLatin1String(rows[r].verdict) == QLatin1String("Passed");
        QVERIFY2(cell(6) == QLatin1String(rows[r].verdict),
                 qPrintable(cell(0) + ": " + cell(6) + ", " + cell(2)));
        // 14 / 15 for every sign: the skipped check is never done.
        QCOMPARE(cell(2), QStringLiteral("%1 / %2").arg(kChecks - 1).arg(kChecks));
        // A passing sign passes all 14 checks done; the faulty one passes 13 and has one bad in
        // column 4.
        QCOMPARE(cell(3).toInt(), passed ? kChecks - 1 : kChecks - 2);
        QCOMPARE(cell(4), passed ? QStringLiteral("0") : QStringLiteral("1"));
        QVERIFY2(!cell(5).isEmpty(), qPrintable(cell(0))); // the timing check's p50
    }

    table->setFocus();
    table->setCurrentCell(3, 0);
    // On a certification row Enter opens the checks box instead of a run window.
    Key(Qt::Key_Return);
    QVERIFY(!dialog.IsRunning());
    QPointer<QDialog> box = dialog.findChild<QDialog*>(QStringLiteral("lineSignChecks"));
    QVERIFY(box);
    QVERIFY(!dialog.findChild<QDialog*>(QStringLiteral("lineSignRun")));
    QTRY_VERIFY(box->isActiveWindow());
    auto* checks = box->findChild<QTableWidget*>(QStringLiteral("lineChecks"));
    QCOMPARE(QApplication::focusWidget(), checks);
    // One row per check, the skipped one included.
    QCOMPARE(checks->rowCount(), kChecks);
    QStringList failed;
    for (int r = 0; r < checks->rowCount(); ++r)
        if (checks->item(r, 0)->text() == QLatin1String("fail"))
            failed << checks->item(r, 1)->text() + QStringLiteral(": ") +
                          checks->item(r, 2)->text();
    // Only the wrong-checksum check fails, as the simulator acknowledges a frame whose checksum is
    // wrong.
    QVERIFY2(failed.size() == 1 && failed[0].startsWith(QLatin1String("wrong checksum refused: ")),
             qPrintable(failed.join(u'\n')));
    Key(Qt::Key_Down);
    QCOMPARE(checks->currentRow(), 1);
    // The evidence label follows the current row and shows its name and text.
    QCOMPARE(box->findChild<QLabel*>(QStringLiteral("lineCheckEvidence"))->text(),
             checks->item(1, 1)->text() + QStringLiteral(": ") + checks->item(1, 2)->text());
    Key(Qt::Key_Escape);
    // A QPointer turns null only when the box is destroyed, so Esc must close and delete it.
    QTRY_VERIFY(!box);

    QStringList paths;
    QString error;
    for (const char* name : {"certify.html", "certify.xml", "certify.csv"}) {
        paths << m_dir.filePath(QLatin1String(name));
        QVERIFY2(dialog.ExportTo(paths.back(), error), qPrintable(error));
    }
#ifdef KALVOR_PYTHON
    // junit_rules.check, loaded from the evidence directory, applies the strict reader's rules.
    // Then each of the four suites must have 15 cases with one skipped, and only udp-checksum's
    // wrong-checksum case may fail, both in the JUnit file and in the page's sign-N sections. The
    // CSV must list three passes, then the failure with one bad.
    const QString script = QStringLiteral(
        "import csv,sys\n"
        "sys.path.insert(0,sys.argv[4])\n"
        "import junit_rules,xml.etree.ElementTree as ET\n"
        "problems=junit_rules.check(sys.argv[2])\n"
        "assert not problems, problems\n"
        "suites={s.get('name'):s for s in ET.parse(sys.argv[2]).getroot().iter('testsuite')}\n"
        "assert len(suites)==4, suites\n"
        "for name,s in suites.items():\n"
        "  cases=s.findall('testcase')\n"
        "  assert len(cases)==15, (name,len(cases))\n"
        "  assert len([c for c in cases if c.find('skipped') is not None])==1, name\n"
        "  bad=[c.get('name') for c in cases if c.find('failure') is not None]\n"
        "  assert bad==(['wrong-checksum: wrong checksum refused'] if name=='udp-checksum' else "
        "[]), bad\n"
        "page=ET.parse(sys.argv[1]).getroot()\n"
        "for i,name in enumerate(['udp-ok','tcp-ok','bus-48','udp-checksum']):\n"
        "  sec=[s for s in page.iter('section') if s.get('id')=='sign-%d'%(i+1)][0]\n"
        "  assert ''.join(sec.find('h2').itertext())==name\n"
        "  rows=sec.find(\"table[@class='checks']\").find('tbody').findall('tr')\n"
        "  assert len(rows)==15, (name,len(rows))\n"
        "  bad=[r.findtext('td') for r in rows if r.get('class')=='fail']\n"
        "  assert bad==(['wrong-checksum: wrong checksum refused'] if name=='udp-checksum' else "
        "[]), (name,bad)\n"
        "rows=list(csv.DictReader(open(sys.argv[3],newline='',encoding='utf-8')))\n"
        "assert [r['verdict'] for r in rows]==['passed']*3+['failed'], rows\n"
        "assert [r['bad'] for r in rows]==['0','0','0','1'], rows\n");
    QProcess python;
    python.start(QStringLiteral(KALVOR_PYTHON), {QStringLiteral("-c"), script, paths[0], paths[1],
                                                 paths[2], QStringLiteral(KALVOR_EVIDENCE_DIR)});
    QVERIFY(python.waitForFinished(30000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
#endif
}

// Stop in the middle of a certification: every sign ends after its exchange in progress, and
// none has passed, in its row nor in the JUnit file.
void TstLineTestDlg::certifyStoppedHasNotPassed() {
    const QList<Row> rows = {{"udp-a", "udp", Reply::Ack, 48, ""},
                             {"tcp-b", "tcp", Reply::Ack, 48, ""},
                             {"bus-48", "bus", Reply::Ack, 48, ""}};
    const QList<Sign> signs = MakeSigns(rows);
    QCOMPARE(signs.size(), rows.size());
    CLineTestDlg dialog(signs);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.findChild<QComboBox*>(QStringLiteral("lineTest"))->setCurrentIndex(3);
    dialog.ChooseGroup(QStringLiteral("line"));
    dialog.findChild<QPushButton*>(QStringLiteral("lineStart"))->click();
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("lineRows"));
    // In a certification column 2 reads like 5 / 15; the number before the slash is the checks
    // done.
    const auto done = [table](int row) {
        return table->item(row, 2)->text().section(u'/', 0, 0).trimmed().toInt();
    };
    // Each sign must have done at least two checks before the stop, so the stop lands
    // mid-certification.
    QTRY_VERIFY_WITH_TIMEOUT(done(0) >= 2 && done(1) >= 2 && done(2) >= 2, kRunLimitMs);
    Key(Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), kRunLimitMs);
    for (int r = 0; r < rows.size(); ++r) {
        QCOMPARE(table->item(r, 6)->text(), QStringLiteral("Failed: stopped before its end"));
        // Fewer than 14 checks done shows each sign really stopped before its end.
        QVERIFY2(done(r) < kChecks - 1, qPrintable(table->item(r, 2)->text()));
    }
    const QString path = m_dir.filePath(QStringLiteral("stopped.xml"));
    QString error;
    QVERIFY2(dialog.ExportTo(path, error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray junit = file.readAll();
    // One Stopped entry per sign in the JUnit text, so no stopped sign is written as passing.
    QCOMPARE(junit.count("type=\"Stopped\""), int(rows.size()));
}

QTEST_MAIN(TstLineTestDlg)
#include "tst_linetestdlg.moc"
