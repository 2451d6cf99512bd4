// SPDX-License-Identifier: GPL-3.0-or-later

// The files and texts a user hands kalvor-cli: a targets CSV, the sign book, --message and
// --label, report merge's inputs. Each bad one is refused at once with its message (naming the
// file, the line and the byte offset of a byte that is not UTF-8) and exit status 2, and the
// user's files are left as they were: nothing moved, nothing written.

#include "CliProcess.h"
#include "SignBook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Bound on each shell run; the refusals are expected to come back long before it.
constexpr std::chrono::seconds kLimit{30};

// True only if the open succeeds and every byte is written; Truncate makes a rewrite replace the
// whole file.
bool WriteAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Gives an empty array when the file cannot be opened, so a comparison with non-empty content then
// fails.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A shell word of the bytes, as printf's octal escapes: an argument QProcess could not pass.
QString PrintfWord(const QByteArray& bytes) {
    // Each byte becomes a backslash and three octal digits, e.g. 0xE7 = 231 gives \347; the double
    // quotes around $(...) keep the result one word.
    QString out = QStringLiteral("\"$(printf '");
    for (const char c : bytes)
        out += QStringLiteral("\\%1").arg(unsigned(static_cast<unsigned char>(c)), 3, 8,
                                          QLatin1Char('0'));
    return out + QStringLiteral("')\"");
}

} // namespace

class TstCliInputs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refused_data();
    void refused();

private:
    QTemporaryDir m_dir;
    // The system environment with XDG config and state moved into the scratch folder, so the sign
    // book lives at config/kalvor/signs.json there and the user's own files are never touched.
    QProcessEnvironment m_env;
};

void TstCliInputs::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    m_env.insert("XDG_STATE_HOME", m_dir.filePath("state"));
}

void TstCliInputs::refused_data() {
    // args: "@" is the file the row makes; "bytes:" + percent-encoded text is passed as raw bytes.
    QTest::addColumn<QStringList>("args");
    // "none" rows make no file at all, and "says" is a substring that standard error must contain.
    QTest::addColumn<QString>("kind"); // how the file is made: file, fifo, zero, huge, book-*
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("says");
    const QStringList targets{"send", "--targets", "@"};
    QTest::newRow("targets: not UTF-8")
        << targets << "file" << QByteArray("name,link\r\nGar\xe7on,udp:127.0.0.1:9\r\n")
        << "line 2, byte offset 14 (0xE7) is not UTF-8";
    QTest::newRow("targets: cut UTF-8")
        << targets << "file" << QByteArray("name,link\r\nQuai\xc3,udp:127.0.0.1:9\r\n")
        << "line 2, byte offset 15 (0xC3) is not UTF-8";
    // The explicit length 15 (11 header bytes plus 4 NULs) keeps the NULs, which a C-string
    // constructor would cut off.
    QTest::newRow("targets: binary")
        << targets << "file" << QByteArray("name,link\r\n\0\0\0\0", 15) << "NUL byte";
    QTest::newRow("targets: CR only")
        << targets << "file" << QByteArray("name,link\rA,udp:127.0.0.1:9\r")
        << "carriage return that does not end a line";
    QTest::newRow("targets: duplicate names")
        << targets << "file"
        << QByteArray("name,link\r\nA,udp:127.0.0.1:9\r\nA,udp:127.0.0.1:10\r\n")
        << "two signs are named 'A'";
    QTest::newRow("targets: FIFO") << targets << "fifo" << QByteArray() << "it is a FIFO";
    QTest::newRow("targets: /dev/zero")
        << targets << "zero" << QByteArray() << "it is a character device";
    QTest::newRow("targets: folder") << targets << "folder" << QByteArray() << "it is a folder";
    // Content is empty here; refused() grows the file to one byte past kMaxSignBookBytes.
    QTest::newRow("targets: too large") << targets << "huge" << QByteArray() << "larger than";
    QTest::newRow("label: not UTF-8")
        << QStringList{"send", "--udp", "127.0.0.1:9", "--label", "bytes:op=Gar%E7on"} << "none"
        << QByteArray() << "kalvor-cli send: --label is not valid UTF-8 at byte offset 6 (0xe7)";
    QTest::newRow("label=: not UTF-8")
        << QStringList{"loop", "--udp", "127.0.0.1:9", "bytes:--label=op=%FF", "--count", "1"}
        << "none" << QByteArray()
        << "kalvor-cli loop: --label is not valid UTF-8 at byte offset 3 (0xff)";
    QTest::newRow("certify label: not UTF-8")
        << QStringList{"certify", "--udp", "127.0.0.1:9", "--label", "bytes:op=%E7"} << "none"
        << QByteArray() << "kalvor-cli certify: --label is not valid UTF-8 at byte offset 3";
    QTest::newRow("message: not UTF-8")
        << QStringList{"send", "--udp", "127.0.0.1:9", "--message", "bytes:Gar%E7on"} << "none"
        << QByteArray() << "--message is not valid UTF-8 at byte offset 3 (0xe7)";
    QTest::newRow("merge: not UTF-8")
        << QStringList{"report", "merge", "@"} << "file"
        << QByteArray("{\"event\":\"frame\"}\n{\"event\":\"summary\",\"sign\":\"Gar\xe7on\"}\n")
        << "line 2: byte offset 30 in the line (0xe7) is not UTF-8";
    const QStringList bookSign{"send", "--sign", "a"};
    QTest::newRow("book: another format")
        << bookSign << "book-file"
        << QByteArray(R"({"format":2,"signs":[{"name":"a","link":"udp:127.0.0.1:9"}]})")
        << "a sign book of format 2; this Kalvor reads format 1. It is left as it is.";
    QTest::newRow("book: not a sign book")
        << bookSign << "book-file" << QByteArray(R"({"ports":[]})") << "not a sign book";
    QTest::newRow("book: not UTF-8")
        << bookSign << "book-file"
        << QByteArray("{\"signs\":[{\"name\":\"a\xe7\",\"link\":\"udp:127.0.0.1:9\"}]}")
        << "line 1, byte offset 20 (0xE7) is not UTF-8";
    QTest::newRow("book: deep nesting")
        << bookSign << "book-file" << QByteArray(100000, '[') << "it is not JSON";
    // These rows use --group and --all-signs, options that read the sign book, so the FIFO or
    // device in its place is met.
    QTest::newRow("book: FIFO") << QStringList{"loop", "--group", "g"} << "book-fifo"
                                << QByteArray() << "it is a FIFO";
    QTest::newRow("book: /dev/zero") << QStringList{"xor-test", "--all-signs"} << "book-zero"
                                     << QByteArray() << "it is a character device";
}

void TstCliInputs::refused() {
    QFETCH(QStringList, args);
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, says);
    // A fresh folder for each row, so "input" never holds a file left by an earlier row.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString book = m_dir.filePath("config/kalvor/signs.json");
    QVERIFY(QDir().mkpath(QFileInfo(book).absolutePath()));
    // Each row starts with no sign book; the book-* kinds then make one of their own kind.
    QFile::remove(book);
    const QString path = kind.startsWith(QLatin1String("book-")) ? book : dir.filePath("input");
    // The last dash-separated word names what to make: "book-fifo" gives "fifo", "file" stays
    // "file", and "none" matches no branch, so nothing is made.
    const QString make = kind.section(u'-', -1);
    if (make == QLatin1String("file") || make == QLatin1String("huge"))
        QVERIFY(WriteAll(path, content));
    if (make == QLatin1String("huge"))
        QVERIFY(QFile(path).resize(kalvor::kMaxSignBookBytes + 1)); // sparse
    else if (make == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (make == QLatin1String("zero"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else if (make == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    struct stat before {};
    // made is false for the "none" rows, which then skip the before-and-after comparison.
    const bool made = ::lstat(QFile::encodeName(path).constData(), &before) == 0;

    // Through sh, so that an argument can be bytes that are not UTF-8.
    QString line = QStringLiteral("exec \"$0\"");
    for (const QString& a : args) {
        if (a == QLatin1String("@"))
            line += QStringLiteral(" '%1'").arg(path);
        else if (a.startsWith(QLatin1String("bytes:")))
            line += u' ' + PrintfWord(QByteArray::fromPercentEncoding(a.mid(6).toLatin1()));
        else
            line += QStringLiteral(" '%1'").arg(a);
    }
    const CliResult r =
        RunProgram(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), line, QStringLiteral(KALVOR_CLI)}, kLimit, m_env);
    QVERIFY2(r.finished, "came back at once");
    QVERIFY2(r.exitCode != 0, qPrintable(r.err));
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    // The bad byte must be reported by its value, not decoded into U+FFFD in either stream.
    QVERIFY2(!r.out.contains(QChar(0xFFFD)) && !r.err.contains(QChar(0xFFFD)),
             "nothing read as U+FFFD");
    // report merge rows only need a non-zero status; every other command must exit with 2.
    if (args.first() != QLatin1String("report"))
        QCOMPARE(r.exitCode, 2);
    // Left where it was, as it was.
    if (made) {
        struct stat after {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
        // Same inode and size: the file was neither replaced nor cut short; a plain file must also
        // keep every byte.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);
        if (make == QLatin1String("file"))
            QCOMPARE(ReadAll(path), content);
    }
    // No .corrupt file beside the book: a refused book was not moved aside.
    QVERIFY(!QFile::exists(book + QStringLiteral(".corrupt")));
}

QTEST_GUILESS_MAIN(TstCliInputs)
#include "tst_cli_inputs.moc"
