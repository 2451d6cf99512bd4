// SPDX-License-Identifier: GPL-3.0-or-later

// The activity log: entry format, error entries, continuation lines, scrolling, the data
// exchange after every entry, and the bound on its length.
#include "ActivityLog.h"
#include "BoxCatcher.h"
#include "KalvorDlg.h"
#include "TempStateHome.h"

#include <QAccessible>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QtTest>

#include <ctime>

using namespace kalvor;

namespace {

// The time stamp as a regular expression, year first and to the second: 19 characters in all. It
// is used anchored on its own in timeStamp and as the first capture group of the entry pattern
// elsewhere.
const QString kStamp = QStringLiteral("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}");

// Reads every display row of the log in order. An entry with line breaks fills several rows, so
// the list's size can be larger than EntryCount.
QStringList Lines(const CActivityLog& log) {
    QStringList lines;
    for (qint64 row = 0; row < log.LineCount(); ++row)
        lines << log.LineText(row);
    return lines;
}

} // namespace

// Each test makes its own dialog or bare log, so no entries carry over from one test to the next.
// m_state is built before any of them, as a member of the test object.
class TstActivityLog : public QObject {
    Q_OBJECT
    TempStateHome m_state; // the windows' log files go to a temporary folder

private slots:
    void initTestCase();
    void timeStamp();
    void entryFormat_data();
    void entryFormat();
    void continuationLines();
    void windows1252Text();
    void logTextKeepsCrLf();
    void readOnlyAndSelectable();
    void scrolledToLastEntry();
    void scrolledUpStaysUntilEnd_data();
    void scrolledUpStaysUntilEnd();
    void readableThroughAccessibility();
    void dataExchangeAfterEveryEntry();
    void boundDropsOldestInChunks();
    void boundCountsEntriesNotLines();
    void lowerBoundLater();
};

// Runs once before the first test, so every dialog built later is made with this variable already
// set.
void TstActivityLog::initTestCase() {
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-test-com1");
}

// The clock is read on both sides of LogTimeStamp. If a second boundary falls between the two
// reads, every second in that range is tried.
void TstActivityLog::timeStamp() {
    const std::time_t before = std::time(nullptr);
    const std::string stamp = LogTimeStamp();
    const std::time_t after = std::time(nullptr);
    // 4 + 1 + 2 + 1 + 2 for the date, 1 blank, 2 + 1 + 2 + 1 + 2 for the time: 19.
    QCOMPARE(stamp.size(), std::size_t(19));
    QVERIFY(QRegularExpression(QStringLiteral("^%1$").arg(kStamp))
                .match(QString::fromStdString(stamp))
                .hasMatch());
    // The local time of this moment, to the second.
    bool matched = false;
    for (std::time_t t = before; t <= after; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char expected[32];
        std::strftime(expected, sizeof expected, "%Y/%m/%d %H:%M:%S", &local);
        // Once one second matches, the rest of the range cannot clear the flag.
        matched = matched || stamp == expected;
    }
    QVERIFY(matched);
}

// The rows show that an error entry always carries the "!Error : " prefix, even with empty text.
// An empty plain entry shows nothing after " - ", and a trailing blank is kept rather than
// trimmed.
void TstActivityLog::entryFormat_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << false << QByteArray("Start loop test - Delay 500 ms")
                           << "Start loop test - Delay 500 ms";
    QTest::newRow("empty") << false << QByteArray() << "";
    QTest::newRow("error one letter") << true << QByteArray("x") << "!Error : x";
    QTest::newRow("error empty") << true << QByteArray() << "!Error : ";
    QTest::newRow("trailing blank kept") << false << QByteArray("a ") << "a ";
}

void TstActivityLog::entryFormat() {
    QFETCH(bool, error);
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    CKalvorDlg dlg;
    if (error)
        dlg.AppendErrorLine(text.toStdString());
    else
        dlg.AppendLogLine(text.toStdString());
    const QStringList lines = Lines(*dlg.Log());
    // Row 0 is the line the dialog writes when it is built, so the entry under test is row 1.
    QCOMPARE(lines.size(), 2); // the version line, then this entry
    // The greedy second group takes the whole rest of the row after the first " - " that follows
    // the stamp.
    const QRegularExpression format(QStringLiteral("^(%1) - (.*)$").arg(kStamp));
    const QRegularExpressionMatch match = format.match(lines.at(1));
    QVERIFY2(match.hasMatch(), qPrintable(lines.at(1)));
    QCOMPARE(match.captured(2), shown);
}

// One entry with two line breaks gives three rows: the stamped first line, "45" with no stamp, and
// an empty row. With the dialog's first line and "next" that makes 5 rows, but only 3 entries.
void TstActivityLog::continuationLines() {
    CKalvorDlg dlg;
    dlg.AppendLogLine("XOR test fail : 44\r\n45\r\n");
    dlg.AppendLogLine("next");
    const QStringList lines = Lines(*dlg.Log());
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines.at(1).endsWith(QStringLiteral(" - XOR test fail : 44")));
    QCOMPARE(lines.at(2), QStringLiteral("45"));
    QCOMPARE(lines.at(3), QString()); // the text's own final line break
    QVERIFY(QRegularExpression(QStringLiteral("^%1 - next$").arg(kStamp))
                .match(lines.at(4))
                .hasMatch());
    QCOMPARE(dlg.Log()->EntryCount(), std::size_t(3));
}

// The bytes are read as code page 1252. 0xE9, 0x80 and 0x9C come out as é, € and œ, not as Latin-1
// or invalid UTF-8.
void TstActivityLog::windows1252Text() {
    CKalvorDlg dlg;
    dlg.AppendLogLine("caf\xE9 \x80 \x9C");
    QVERIFY(Lines(*dlg.Log()).at(1).endsWith(QStringLiteral(" - caf\u00E9 \u20AC \u0153")));
}

// Every row, continuation rows included, ends with CR LF in LogText: the first line, "… - a" and
// "b" give 3. The text opens with the first row's stamp, whose year starts with 19 or 20.
void TstActivityLog::logTextKeepsCrLf() {
    CKalvorDlg dlg;
    dlg.AppendLogLine("a\r\nb");
    const QString text = dlg.Log()->LogText();
    QVERIFY(text.endsWith(QStringLiteral(" - a\r\nb\r\n")));
    QVERIFY(text.startsWith(QStringLiteral("20")) || text.startsWith(QStringLiteral("19")));
    QCOMPARE(text.count(QStringLiteral("\r\n")), 3);
}

// The pane can be selected but not edited. Typed keys must leave the text exactly as it was.
void TstActivityLog::readOnlyAndSelectable() {
    CKalvorDlg dlg;
    CActivityLog* log = dlg.Log();
    const QModelIndex first = log->model()->index(0, 0);
    QCOMPARE(log->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!(log->model()->flags(first) & Qt::ItemIsEditable));
    QVERIFY(log->model()->flags(first) & Qt::ItemIsSelectable);
    QCOMPARE(log->selectionMode(), QAbstractItemView::ExtendedSelection);
    // No wrapping: a line longer than the pane stays one line.
    dlg.AppendLogLine(std::string(400, 'w'));
    // A 400-character entry still counts as one row, so there are 2 rows with the first line.
    QCOMPARE(log->LineCount(), qint64(2));
    const QString before = log->LogText();
    log->setFocus();
    QTest::keyClicks(log, QStringLiteral("typed"));
    QCOMPARE(log->LogText(), before);
    // A selection survives further entries.
    log->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect);
    dlg.AppendLogLine("more");
    QCOMPARE(log->selectionModel()->selectedRows(), QModelIndexList{first});
    QString copied;
    qint64 lines = 0;
    QVERIFY(log->SelectedText(copied, lines));
    QCOMPARE(copied, log->LineText(0));
}

// The window is shown and exposed so that the scroll bar gets a real range. 60 one-line entries
// are more than the pane holds, so the maximum is above 0.
void TstActivityLog::scrolledToLastEntry() {
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    CActivityLog* log = dlg.Log();
    QScrollBar* bar = log->verticalScrollBar();
    for (int i = 0; i < 60; ++i)
        dlg.AppendLogLine("entry " + std::to_string(i));
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // A long entry of several lines is in view down to its last line.
    dlg.AppendLogLine("a\r\nb\r\nc\r\nd\r\ne\r\nf");
    QCOMPARE(bar->value(), bar->maximum());
    // The model index of the last row, "f". It must lie wholly inside the viewport, not just be
    // scrolled near it.
    const QModelIndex last = log->model()->index(int(log->LineCount() - 1), 0);
    QVERIFY(log->viewport()->rect().contains(log->visualRect(last)));
    QCOMPARE(log->LineText(log->LineCount() - 1), QStringLiteral("f"));
}
// Three ways of leaving the bottom: the mouse wheel, the keyboard, and the scroll bar's own page
// step.
void TstActivityLog::scrolledUpStaysUntilEnd_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("wheel") << "wheel";
    QTest::newRow("page up") << "page up";
    QTest::newRow("scroll bar") << "scroll bar";
}

void TstActivityLog::scrolledUpStaysUntilEnd() {
    QFETCH(QString, how);
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    CActivityLog* log = dlg.Log();
    QScrollBar* bar = log->verticalScrollBar();
    for (int i = 0; i < 60; ++i)
        dlg.AppendLogLine("entry " + std::to_string(i));
    QCOMPARE(bar->value(), bar->maximum());

    // The operator scrolls up to read.
    if (how == QLatin1String("wheel")) {
        const QPoint at = log->viewport()->rect().center();
        // An angle delta of +240 is two wheel notches of 120 each, upward. It is sent straight to
        // the viewport, where the view takes wheel events.
        QWheelEvent wheel(at, log->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 240),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(log->viewport(), &wheel);
    } else if (how == QLatin1String("page up")) {
        log->setFocus();
        // Two page steps, so the view lands clearly above the bottom.
        QTest::keyClick(log, Qt::Key_PageUp);
        QTest::keyClick(log, Qt::Key_PageUp);
    } else {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    }
    // The position and the top row are noted here. Twenty more entries must move neither of them
    // while the operator reads.
    const int reading = bar->value();
    QVERIFY(reading < bar->maximum());
    QVERIFY(!log->IsFollowing());
    const QModelIndex topLine = log->indexAt(QPoint(1, 1));
    for (int i = 0; i < 20; ++i)
        dlg.AppendLogLine("more " + std::to_string(i));
    QCOMPARE(bar->value(), reading);               // not pulled down
    QCOMPARE(log->indexAt(QPoint(1, 1)), topLine); // the same line on top

    // End follows again.
    log->setFocus();
    // End jumps to the bottom and turns following back on, so the next entry is scrolled into view
    // again.
    QTest::keyClick(log, Qt::Key_End);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(log->IsFollowing());
    dlg.AppendLogLine("after End");
    QCOMPARE(bar->value(), bar->maximum());

    // So does dragging the scroll bar back to the bottom.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QVERIFY(!log->IsFollowing());
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(log->IsFollowing());
    dlg.AppendLogLine("at the bottom");
    QCOMPARE(bar->value(), bar->maximum());
}

// The entry's two lines plus the dialog's first line give three list items, one per display row.
void TstActivityLog::readableThroughAccessibility() {
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.AppendLogLine("first\r\nsecond line");
    CActivityLog* log = dlg.Log();
    QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(log);
    QVERIFY(pane);
    QCOMPARE(pane->role(), QAccessible::List);
    QCOMPARE(pane->childCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QAccessibleInterface* line = pane->child(row);
        QVERIFY(line);
        QCOMPARE(line->role(), QAccessible::ListItem);
        QCOMPARE(line->text(QAccessible::Name), log->LineText(row));
        QCOMPARE(pane->indexOfChild(line), row);
        QCOMPARE(line->parent(), pane);
        QVERIFY(line->state().readOnly);
    }
    QVERIFY(pane->child(1)->text(QAccessible::Name).endsWith(QStringLiteral(" - first")));
    QCOMPARE(pane->child(2)->text(QAccessible::Name), QStringLiteral("second line"));
    // The same rows are also reached as cells of a one-column table.
    QVERIFY(pane->tableInterface());
    QCOMPARE(pane->tableInterface()->cellAt(2, 0)->text(QAccessible::Name),
             QStringLiteral("second line"));

    // Selection is seen, and the line under a point is found.
    log->selectionModel()->select(log->model()->index(2, 0), QItemSelectionModel::Select);
    QVERIFY(pane->child(2)->state().selected);
    QCOMPARE(pane->tableInterface()->selectedRows(), QList<int>{2});
    // The item's rectangle must be valid, and hit-testing its centre must give back that same
    // item.
    const QRect rect = pane->child(2)->rect();
    QVERIFY(rect.isValid());
    QCOMPARE(pane->childAt(rect.center().x(), rect.center().y()), pane->child(2));

    // In memory, once old lines are dropped, every line reads its own text again.
    CActivityLog memory;
    memory.SetEntryBound(3, 2);
    QAccessibleInterface* small = QAccessible::queryAccessibleInterface(&memory);
    for (int i = 0; i < 4; ++i)
        memory.AppendEntry(QStringLiteral("e%1").arg(i));
    // Before the drop, row 0 is still e0.
    QCOMPARE(small->child(0)->text(QAccessible::Name), QStringLiteral("e0"));
    memory.AppendEntry(QStringLiteral("e4")); // 5 = 3 + 2: e0 and e1 go
    QCOMPARE(small->childCount(), 3);
    // After the drop, child 0 must read e2. Items are looked up by current row, not by the entry
    // they first showed.
    QCOMPARE(small->child(0)->text(QAccessible::Name), QStringLiteral("e2"));
}

// The two line edits are found by object name. The test uses them as the address and message boxes
// that Values() reads.
void TstActivityLog::dataExchangeAfterEveryEntry() {
    CKalvorDlg dlg;
    BoxCatcher boxes;
    auto* address = dlg.findChild<QLineEdit*>(QStringLiteral("ctl1000"));
    auto* message = dlg.findChild<QLineEdit*>(QStringLiteral("ctl1003"));
    message->setText(QStringLiteral("NEW"));
    dlg.AppendLogLine("one");
    QCOMPARE(dlg.Values().message, std::string("NEW")); // read back by the entry
    QCOMPARE(boxes.Count(), 0);

    // A bad value written by a program: the entry is there, the message is shown, and the
    // load direction puts the held value back.
    address->setText(QStringLiteral("200"));
    dlg.AppendLogLine("two");
    QCOMPARE(boxes.Count(), 1);
    QCOMPARE(boxes.Last().text, QStringLiteral("Tapez un nombre entier compris entre 48 et 127."));
    QVERIFY(Lines(*dlg.Log()).last().endsWith(QStringLiteral(" - two")));
    QCOMPARE(address->text(), QStringLiteral("48"));
    QCOMPARE(dlg.Values().address, 48);
}

// Bound 5, chunk 3: nothing is dropped below 8 entries. At 8, the oldest 3 go in one step.
void TstActivityLog::boundDropsOldestInChunks() {
    CActivityLog log;
    log.SetEntryBound(5, 3);
    for (int i = 0; i < 7; ++i)
        log.AppendEntry(QStringLiteral("e%1").arg(i));
    QCOMPARE(log.EntryCount(), std::size_t(7)); // below bound + chunk: nothing dropped
    log.AppendEntry(QStringLiteral("e7"));      // 8 = 5 + 3: the oldest 3 go at once
    QCOMPARE(log.EntryCount(), std::size_t(5));
    QCOMPARE(log.DroppedCount(), std::size_t(3));
    QCOMPARE(Lines(log),
             (QStringList{QStringLiteral("e3"), QStringLiteral("e4"), QStringLiteral("e5"),
                          QStringLiteral("e6"), QStringLiteral("e7")}));
    // From then on the count drops back to 5 each time it reaches 8, so it always stays between 5
    // and 7.
    for (int i = 8; i < 100; ++i) {
        log.AppendEntry(QStringLiteral("e%1").arg(i));
        QVERIFY(log.EntryCount() >= 5 && log.EntryCount() < 8);
    }
    QCOMPARE(Lines(log).last(), QStringLiteral("e99"));
    // Every entry here is one line, so the CR LF count equals the entry count.
    QCOMPARE(log.LogText().count(QStringLiteral("\r\n")), int(log.EntryCount()));
}

// Bound 2, chunk 1: a third entry drops the oldest. Its whole run of rows goes, whether it was
// split by CR LF or by LF alone.
void TstActivityLog::boundCountsEntriesNotLines() {
    CActivityLog log;
    log.SetEntryBound(2, 1);
    log.AppendEntry(QStringLiteral("a1\r\na2\r\na3"));
    log.AppendEntry(QStringLiteral("b1\nb2"));
    log.AppendEntry(QStringLiteral("c1")); // 3 entries: "a" goes, all three of its lines
    QCOMPARE(Lines(log),
             (QStringList{QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("c1")}));
    // Entries b, c and d make 3, so b and both its rows go.
    log.AppendEntry(QStringLiteral("d1\r\nd2"));
    QCOMPARE(Lines(log),
             (QStringList{QStringLiteral("c1"), QStringLiteral("d1"), QStringLiteral("d2")}));
}

// 20 entries are made with no bound set. Setting a bound of 4 then trims to the newest 4, e16 to
// e19, at once, with no append needed.
void TstActivityLog::lowerBoundLater() {
    CActivityLog log;
    for (int i = 0; i < 20; ++i)
        log.AppendEntry(QStringLiteral("e%1").arg(i));
    log.SetEntryBound(4, 2);
    QCOMPARE(log.EntryCount(), std::size_t(4));
    QCOMPARE(Lines(log).first(), QStringLiteral("e16"));
}

// Creates the application object and runs the private slots in the order they are declared. The
// moc include is needed because Q_OBJECT appears in this source file.
QTEST_MAIN(TstActivityLog)
#include "tst_activitylog.moc"
