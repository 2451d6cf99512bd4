// SPDX-License-Identifier: GPL-3.0-or-later

// The message field says when its text does not reach the sign as typed.
#include "KalvorDlg.h"
#include "MessageMarker.h"
#include "SendTransaction.h"

#include <QAction>
#include <QLineEdit>
#include <QtTest>

using namespace kalvor;

class TstMessageMarker : public QObject {
    Q_OBJECT
private slots:
    void marker_data();
    void marker();
    void markerGoesWhenTheTextIsPlainAgain();
};

void TstMessageMarker::marker_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QByteArray>("sent"); // the message as the frame carries it
    QTest::newRow("plain") << QStringLiteral("TEST") << false << QStringList{}
                           << QByteArray("TEST");
    QTest::newRow("Cyrillic") << QStringLiteral(
                                     "\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440")
                              << true
                              << QStringList{"\u041F (U+041F)", "\u0440 (U+0440)", "Sent as ?"}
                              << QByteArray("?????? ???");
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
    field->selectAll();
    field->insert(text); // as typed or pasted

    QCOMPARE(field->text(), text);

    QCOMPARE(marker->isVisible(), shown);
    QCOMPARE(field->toolTip(), dlg.MessageMarker()->ToolTip());
    QCOMPARE(field->toolTip().isEmpty(), !shown);
    for (const QString& name : named)
        QVERIFY2(marker->toolTip().contains(name), qPrintable(marker->toolTip()));
    // The frame is built as always.
    QVERIFY(dlg.UpdateData(true));
    const DisplayFrame frame = BuildFormFrame(dlg.Values());
    QCOMPARE(
        QByteArray(reinterpret_cast<const char*>(frame.data()) + 3, qsizetype(frame.size()) - 6),
        sent);
}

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

QTEST_MAIN(TstMessageMarker)
#include "tst_messagemarker.moc"
