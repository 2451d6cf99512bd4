// SPDX-License-Identifier: GPL-3.0-or-later

// Text a user hands Kalvor, and cells Kalvor writes for a spreadsheet: where a text stops being
// UTF-8 (every kind of bad sequence a row), and the formula guard, which always comes off again.

#include "PlainText.h"

#include <QtTest>

using namespace kalvor;

class TstPlainText : public QObject {
    Q_OBJECT
private slots:
    void utf8_data();
    void utf8();
    void guard_data();
    void guard();
};

// Utf8Problem returns an empty string for valid UTF-8. Otherwise its message names the 1-based
// line, the byte offset counted from the start of the whole text, and the offending byte in
// upper-case hex; each row gives only the part it checks.
void TstPlainText::utf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("problem"); // empty: UTF-8
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ASCII") << QByteArray("Quai 1\r\n") << QString();
    QTest::newRow("two, three, four bytes")
        << QByteArray("Gar\xc3\xa7on \xe2\x82\xac \xf0\x9f\x9a\x86") << QString();
    QTest::newRow("Latin-1") << QByteArray("name\nGar\xe7on")
                             << "line 2, byte offset 8 (0xE7) is not UTF-8";
    // A lead byte with no continuation left is reported at the lead byte itself.
    QTest::newRow("cut short at the end")
        << QByteArray("Quai\xc3") << "line 1, byte offset 4 (0xC3) is not UTF-8";
    QTest::newRow("continuation alone") << QByteArray("\x80") << "byte offset 0 (0x80)";
    // Each rejected sequence is reported at its lead byte, not at the continuation where it goes
    // wrong: overlong forms, ED A0 80 (a surrogate), and F4 90 80 80 (above U+10FFFF).
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << "byte offset 0 (0xC0)";
    QTest::newRow("overlong three") << QByteArray("\xe0\x80\xaf") << "byte offset 0 (0xE0)";
    QTest::newRow("surrogate") << QByteArray("a\xed\xa0\x80") << "byte offset 1 (0xED)";
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << "byte offset 0 (0xF4)";
    QTest::newRow("0xFF") << QByteArray("\n\n\xff") << "line 3, byte offset 2 (0xFF)";
}

void TstPlainText::utf8() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    const std::string found = Utf8Problem(std::string_view(bytes.constData(), bytes.size()));
    // Valid rows need an exactly empty result; bad rows only need the expected part inside the
    // message, which QVERIFY2 prints on failure.
    if (problem.isEmpty())
        QCOMPARE(QString::fromStdString(found), QString());
    else
        QVERIFY2(QString::fromStdString(found).contains(problem), found.c_str());
}

void TstPlainText::guard_data() {
    QTest::addColumn<QByteArray>("cell");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << QByteArray("Quai 1") << QByteArray("Quai 1");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // Cells starting with =, +, -, @, tab or CR get a leading quote; only the first character
    // counts, as the blank-first row shows.
    QTest::newRow("formula") << QByteArray("=1+2") << QByteArray("'=1+2");
    QTest::newRow("plus") << QByteArray("+33") << QByteArray("'+33");
    QTest::newRow("minus") << QByteArray("-2 east") << QByteArray("'-2 east");
    QTest::newRow("at") << QByteArray("@cmd") << QByteArray("'@cmd");
    QTest::newRow("tab") << QByteArray("\tx") << QByteArray("'\tx");
    QTest::newRow("carriage return") << QByteArray("\rx") << QByteArray("'\rx");
    // A leading quote gains a second one only when what follows would itself be guarded; "'" and
    // "'tis" come back as given.
    QTest::newRow("guarded already") << QByteArray("'=x") << QByteArray("''=x");
    QTest::newRow("quote alone") << QByteArray("'") << QByteArray("'");
    QTest::newRow("quoted word") << QByteArray("'tis") << QByteArray("'tis");
    QTest::newRow("blank first") << QByteArray(" =x") << QByteArray(" =x");
}

void TstPlainText::guard() {
    QFETCH(QByteArray, cell);
    QFETCH(QByteArray, written);
    const std::string out = FormulaGuarded(std::string_view(cell.constData(), cell.size()));
    QCOMPARE(QByteArray::fromStdString(out), written);
    // Each row also checks that FormulaUnguarded gives back the original cell, so guarding never
    // loses text.
    QCOMPARE(QByteArray::fromStdString(std::string(FormulaUnguarded(out))), cell);
}

QTEST_GUILESS_MAIN(TstPlainText)
#include "tst_plaintext.moc"
