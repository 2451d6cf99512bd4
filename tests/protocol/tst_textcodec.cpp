// SPDX-License-Identifier: GPL-3.0-or-later

#include "TextCodec.h"

#include <QtTest>

#include <climits>

using namespace kalvor;

class TstTextCodec : public QObject {
    Q_OBJECT
private slots:
    void toCp1252_data();
    void toCp1252();
    void roundTripAllBytes();
    void atoi_data();
    void atoi();
    void unsendable_data();
    void unsendable();
};

void TstTextCodec::toCp1252_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QStringLiteral("TEST") << QByteArray("TEST");
    // Characters that Windows-1252 holds map to their single byte, U+20AC to 0x80 and U+0153 to
    // 0x9C; others become '?'.
    QTest::newRow("euro") << QStringLiteral("\u20AC") << QByteArray("\x80");
    QTest::newRow("e acute") << QStringLiteral("\u00E9") << QByteArray("\xE9");
    QTest::newRow("oe ligature") << QStringLiteral("\u0153") << QByteArray("\x9C");
    QTest::newRow("CJK") << QStringLiteral("a\u4E2Db") << QByteArray("a?b");
    // A surrogate pair is one code point and gives one '?', as does an unpaired surrogate.
    QTest::newRow("emoji is one character")
        << QString::fromUtf8("x\xF0\x9F\x98\x80y") << QByteArray("x?y");
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?");
}

void TstTextCodec::toCp1252() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const std::string out = Utf16ToCp1252(text.toStdU16String());
    QCOMPARE(QByteArray(out.data(), qsizetype(out.size())), bytes);
}

void TstTextCodec::roundTripAllBytes() {
    std::string all;
    // Bytes 1 to 255 decoded and then encoded again must come back unchanged, so each one,
    // including the positions Windows-1252 leaves undefined, must decode to a character that
    // encodes back to it. The second check holds the UTF-8 decoder to the UTF-16 one.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    QCOMPARE(Utf16ToCp1252(Cp1252ToUtf16(all)), all);
    QCOMPARE(QString::fromUtf8(Cp1252ToUtf8(all)).toStdU16String(), Cp1252ToUtf16(all));
}

void TstTextCodec::atoi_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    // AtoI skips leading blanks, takes one sign and stops at the first non-digit, giving 0 when no
    // digit comes.
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("digits then letters") << "12abc" << 12;
    QTest::newRow("negative") << "-5" << -5;
    QTest::newRow("blanks and plus") << "  +13" << 13;
    QTest::newRow("sign alone") << "-" << 0;
    // Out-of-range values clamp to INT_MAX or INT_MIN instead of wrapping, and "-2147483648"
    // reaches INT_MIN exactly.
    QTest::newRow("overflow saturates") << "99999999999" << INT_MAX;
    QTest::newRow("underflow saturates") << "-99999999999" << INT_MIN;
    QTest::newRow("INT_MIN exact") << "-2147483648" << INT_MIN;
}

void TstTextCodec::atoi() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(AtoI(text.toStdString()), value);
}

// Each character that does not reach the sign as typed, once, with what becomes of it:
// "?" for no byte, "ETX" for one that ends the frame early.
void TstTextCodec::unsendable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // '|' has its own escape to ETB and is not reported.
    QTest::newRow("plain") << QStringLiteral("TEST 123 |") << QStringList{};
    QTest::newRow("Windows-1252 letters")
        << QStringLiteral("\u00E9t\u00E9 \u20AC \u0153") << QStringList{};
    // The second word repeats and and p from the first, so seven distinct characters give seven
    // entries, in order of first appearance.
    QTest::newRow("Cyrillic, each once")
        << QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440")
        << QStringList{"U+041F ?", "U+0440 ?", "U+0438 ?", "U+0432 ?",
                       "U+0435 ?", "U+0442 ?", "U+043C ?"};
    // U+0192 is 0x83 in Windows-1252, which escapes to SO ETX and so ends the frame early.
    QTest::newRow("f with hook ends the frame")
        << QStringLiteral("A\u0192Z") << QStringList{"U+0192 ETX"};
    QTest::newRow("ETX typed") << QStringLiteral("A\u0003Z") << QStringList{"U+0003 ETX"};
    QTest::newRow("emoji is one character") << QString::fromUtf8("a\xF0\x9F\x98\x80"
                                                                 "b\xF0\x9F\x98\x80")
                                            << QStringList{"U+1F600 ?"};
    QTest::newRow("both kinds in order")
        << QStringLiteral("\u0192\u4E2D\u0192") << QStringList{"U+0192 ETX", "U+4E2D ?"};
}

void TstTextCodec::unsendable() {
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QStringList found;
    // The code point is padded to four hex digits and upper-cased before the kind is filled in.
    for (const UnsendableChar& u : FindUnsendable(text.toStdU16String()))
        found << QStringLiteral("U+%1 %2")
                     .arg(uint(u.ch), 4, 16, QLatin1Char('0'))
                     .toUpper()
                     .arg(u.kind == UnsendableChar::Kind::NoByte ? "?" : "ETX");
    QCOMPARE(found, expected);
}

QTEST_APPLESS_MAIN(TstTextCodec)
#include "tst_textcodec.moc"
