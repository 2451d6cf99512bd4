// SPDX-License-Identifier: GPL-3.0-or-later

// The message field says when its text does not reach the sign as typed, or was cut at its
// length; the Delay field says when its text does not read as the number the run uses. Both
// are readable by keyboard: the field's accessible description, and a note while it has focus.
#include "ControlIds.h"
#include "DelayMarker.h"
#include "FieldNote.h"
#include "KalvorDlg.h"
#include "MessageMarker.h"
#include "SendTransaction.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace kalvor;

class TstMessageMarker : public QObject {
    Q_OBJECT
private slots:
    void marker_data();
    void marker();
    void markerGoesWhenTheTextIsPlainAgain();
    void delayMarker_data();
    void delayMarker();
    void messageCutAtItsLength_data();
    void messageCutAtItsLength();
};

namespace {

// Looks a control up by the object name "ctl" followed by its id, and returns null when the dialog
// has no child of that name.
QLineEdit* Field(CKalvorDlg& dlg, int id) {
    return dlg.findChild<QLineEdit*>(QStringLiteral("ctl%1").arg(id));
}

// The window shown and active, the field focused: its note can show.
void Focus(CKalvorDlg& dlg, QLineEdit* field) {
    dlg.show();
    // Showing the dialog is not enough to give it focus: the window must first be active. The wait
    // makes sure the activation has happened before focus is set, and QTRY retries because focus
    // arrives through the event loop.
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    field->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(field->hasFocus());
}

} // namespace

// Each row gives the text put in the message field, whether the marker shows, the fragments its
// tooltip must contain, and the bytes the built frame carries between its first three and last
// three bytes.
void TstMessageMarker::marker_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QByteArray>("sent"); // the message as the frame carries it
    QTest::newRow("plain") << QStringLiteral("TEST") << false << QStringList{}
                           << QByteArray("TEST");
    // Every letter here is outside what the frame carries, so each is sent as "?" and the space
    // stays as it is; the tooltip names each code point and how it is sent.
    QTest::newRow("Cyrillic") << QStringLiteral(
                                     "\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440")
                              << true
                              << QStringList{"\u041F (U+041F)", "\u0440 (U+0440)", "Sent as ?"}
                              << QByteArray("?????? ???");
    // This character is not replaced by "?": it is sent as two control bytes, which the tooltip
    // names and the frame carries between A and Z.
    QTest::newRow("f with hook") << QStringLiteral("A\u0192Z") << true
                                 << QStringList{"\u0192 (U+0192)", "SO ETX", "not sent"}
                                 << QByteArray("A\x0e\x03Z");
}

void TstMessageMarker::marker() {
    QFETCH(QString, text);
    QFETCH(bool, shown);
    QFETCH(QStringList, named);
    QFETCH(QByteArray, sent);
    CKalvorDlg dlg;
    auto* field = dlg.findChild<QLineEdit*>(QStringLiteral("ctl1003"));
    auto* marker = dlg.findChild<QAction*>(QStringLiteral("messageMarker"));
    QVERIFY(field && marker);
    // Selecting all and then inserting replaces the default text the way a paste does, so the
    // marker is checked through the field's editing path rather than through setText.
    field->selectAll();
    field->insert(text); // as typed or pasted

    QCOMPARE(field->text(), text);

    QCOMPARE(marker->isVisible(), shown);
    // The field's own tooltip mirrors the marker's, so hovering the field as well as the icon
    // gives the reason; when no marker shows, both are empty.
    QCOMPARE(field->toolTip(), dlg.MessageMarker()->ToolTip());
    QCOMPARE(field->toolTip().isEmpty(), !shown);
    for (const QString& name : named)
        QVERIFY2(marker->toolTip().contains(name), qPrintable(marker->toolTip()));
    // The frame is built as always.
    QVERIFY(dlg.UpdateData(true));
    // UpdateData(true) has just copied the controls into the dialog's values, and the frame is
    // built from those values.
    const DisplayFrame frame = BuildFormFrame(dlg.Values());
    // Three bytes are cut from each end to keep only the message: in the plain row the frame is
    // ten bytes, and the middle four are "TEST".
    QCOMPARE(
        QByteArray(reinterpret_cast<const char*>(frame.data()) + 3, qsizetype(frame.size()) - 6),
        sent);
}

// The marker must follow every change of the text, not only appear: a mixed text shows it, and a
// plain text must clear the action, the marker's tooltip and the field's tooltip.
void TstMessageMarker::markerGoesWhenTheTextIsPlainAgain() {
    CKalvorDlg dlg;
    auto* field = dlg.findChild<QLineEdit*>(QStringLiteral("ctl1003"));
    auto* marker = dlg.findChild<QAction*>(QStringLiteral("messageMarker"));
    QVERIFY(!marker->isVisible());
    field->setText(QStringLiteral("\u0192 \u0416"));
    QVERIFY(marker->isVisible());
    QVERIFY(dlg.MessageMarker()->IsShown());
    field->setText(QStringLiteral("TEST"));
    QVERIFY(!marker->isVisible());
    QVERIFY(dlg.MessageMarker()->ToolTip().isEmpty());
    QVERIFY(field->toolTip().isEmpty());
}

// Each row maps typed Delay text to the note the field must give, where an empty note means the
// text reads as it looks. The rows show that digits are read from the start up to the first
// non-digit, and that a value under 10 ms adds the floor remark. For example, "5OO" reads as 5,
// while "10" is at the floor and gets no note.
void TstMessageMarker::delayMarker_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("note");
    QTest::newRow("500") << "500"
                         << "";
    QTest::newRow("10") << "10"
                        << "";
    QTest::newRow("5OO, letters O") << "5OO"
                                    << "\"5OO\" reads as 5 ms: runs at the 10 ms floor";
    QTest::newRow("abc") << "abc"
                         << "\"abc\" reads as 0 ms: runs at the 10 ms floor";
    QTest::newRow("1 000") << "1 000"
                           << "\"1 000\" reads as 1 ms: runs at the 10 ms floor";
    QTest::newRow("200ms") << "200ms"
                           << "\"200ms\" reads as 200 ms";
    QTest::newRow("empty") << ""
                           << "\"\" reads as 0 ms: runs at the 10 ms floor";
}

void TstMessageMarker::delayMarker() {
    QFETCH(QString, text);
    QFETCH(QString, note);
    CKalvorDlg dlg;
    QLineEdit* delay = Field(dlg, ctl::Delay);
    Focus(dlg, delay);
    delay->selectAll();
    QTest::keyClicks(delay, text);
    // keyClicks with an empty string types nothing, so Delete removes the selected old text and
    // leaves the field empty.
    if (text.isEmpty())
        QTest::keyClick(delay, Qt::Key_Delete);
    QCOMPARE(delay->text(), text); // taken as typed, as always
    QCOMPARE(dlg.DelayMarker()->IsShown(), !note.isEmpty());
    QCOMPARE(dlg.DelayMarker()->Text(), note);
    QCOMPARE(delay->accessibleDescription(), note);
    // This label belongs to the marker's FieldNote and is visible only while Delay has focus,
    // which is why moving focus to the message field must hide it.
    QLabel* shown = dlg.DelayMarker()->Note()->Note();
    QCOMPARE(shown->isVisible(), !note.isEmpty());
    if (!note.isEmpty()) {
        QCOMPARE(shown->text(), note);
        // Only while the field has the focus.
        Field(dlg, ctl::Message)->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!shown->isVisible());
    }
}

void TstMessageMarker::messageCutAtItsLength_data() {
    QTest::addColumn<bool>("paste");
    QTest::newRow("typed") << false;
    QTest::newRow("pasted") << true;
}

void TstMessageMarker::messageCutAtItsLength() {
    QFETCH(bool, paste);
    CKalvorDlg dlg;
    QLineEdit* message = Field(dlg, ctl::Message);
    Focus(dlg, message);
    message->selectAll();
    // 130 characters is ten more than the field's 120, so both typing and pasting run into the
    // cut.
    const QString long130 = QString(130, QLatin1Char('A'));
    if (paste) {
        QApplication::clipboard()->setText(long130);
        QTest::keySequence(message, QKeySequence::Paste);
    } else {
        QTest::keyClicks(message, long130);
    }
    QCOMPARE(message->text().size(), 120);
    const QString cut = QStringLiteral("Cut at 120 characters: what came after was not kept.");
    QVERIFY(dlg.MessageMarker()->WasCut());
    QCOMPARE(message->accessibleDescription(), cut);
    QVERIFY(dlg.MessageMarker()->Note()->Note()->isVisible());
    QCOMPARE(dlg.MessageMarker()->Note()->Note()->text(), cut);
    // Short of the length again: nothing to tell.
    QTest::keyClick(message, Qt::Key_Backspace);
    QVERIFY(!dlg.MessageMarker()->WasCut());
    QVERIFY(message->accessibleDescription().isEmpty());
    QVERIFY(!dlg.MessageMarker()->Note()->Note()->isVisible());
}

QTEST_MAIN(TstMessageMarker)
#include "tst_messagemarker.moc"
