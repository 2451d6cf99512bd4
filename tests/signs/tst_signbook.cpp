// SPDX-License-Identifier: GPL-3.0-or-later

// The sign book file and its CSV: good books read back whole, every unreadable book gives an
// empty book, one message, and the file kept aside (or, for a reader that only reads, left as
// it is); a book Kalvor writes it reads back, up to the largest it writes; the CSV reads back
// with Python's csv, its cells a spreadsheet would run guarded and taken back whole.

#include "SignBook.h"
#include "SignCsv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace kalvor;

namespace {

// Builds a sign with every field set, each value chosen to test a format. The name holds a comma
// and double quotes that CSV must quote, the message keeps leading and trailing spaces and a
// non-ASCII letter, and one label value holds a comma. Tests compare against a fresh call, so each
// call must give an equal sign.
Sign FullSign() {
    Sign s;
    s.name = QStringLiteral("Platform 3, east \"A\"");
    s.link = QStringLiteral("udp:127.0.0.1:4001");
    s.address = 65;
    s.attribute = QStringLiteral("B");
    s.message = QStringLiteral(" Départ, quai 3 ");
    s.speed = 9600;
    s.parity = QStringLiteral("none");
    s.groups = {QStringLiteral("line 1"), QStringLiteral("east")};
    s.labels = {{QStringLiteral("serial"), QStringLiteral("A-123")},
                {QStringLiteral("location"), QStringLiteral("Hall 2, bay 4")}};
    return s;
}

QByteArray Book(const QByteArray& signs) {
    // Wraps a JSON array of signs in the format-1 envelope, so data rows only spell out the signs.
    // Book("[]") gives {"format":1,"signs":[]}, a valid empty book.
    return "{\"format\":1,\"signs\":" + signs + "}";
}

// Names a spreadsheet would run, and one that is such a name guarded already.
QList<Sign> FormulaSigns() {
    QList<Sign> signs;
    // Four names start with =, @, + or -, which the CSV export guards with a leading apostrophe.
    // The fifth already starts with an apostrophe, so export must add a second one for import to
    // give back exactly "'=already".
    for (const QString& name :
         {QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"), QStringLiteral("@cmd"),
          QStringLiteral("+1"), QStringLiteral("-2 east"), QStringLiteral("'=already")}) {
        Sign s;
        s.name = name;
        s.link = QStringLiteral("udp:127.0.0.1:4001");
        // The message, the group and the label key also start with formula characters, so the
        // guard is checked in every kind of cell, not just the name.
        s.message = QStringLiteral("=1+2");
        s.groups = {QStringLiteral("@g")};
        s.labels = {{QStringLiteral("+k"), QStringLiteral("v")}};
        signs << s;
    }
    return signs;
}

// A CSV of a production line: rows signs with groups and labels.
QByteArray LineCsv(int rows) {
    QByteArray csv = "name,link,address,groups,labels\r\n";
    // About 96 bytes are reserved per row, so building up to 100001 rows seldom grows the buffer.
    csv.reserve(rows * 96);
    for (int i = 0; i < rows; ++i)
        csv += "Sign " + QByteArray::number(i) + ",udp:10.0." + QByteArray::number(i / 250 % 250) +
               '.' + QByteArray::number(i % 250 + 1) + ":4001," + QByteArray::number(48 + i % 80) +
               ",line " + QByteArray::number(i % 12) + ";east,serial=SN-" + QByteArray::number(i) +
               ";model=M4\r\n";
    return csv;
}

void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    // On failure, QVERIFY and QCOMPARE in a void helper only return from the helper. The failure
    // is recorded and the calling test goes on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

} // namespace

// Each slot works in its own QTemporaryDir, so books and CSV files never outlive a test function
// or pass between data rows.
class TstSignBook : public QObject {
    Q_OBJECT
private slots:
    void goodBooks_data();
    void goodBooks();
    void corruptBooks_data();
    void corruptBooks();
    void readOnlyLeavesTheBook_data();
    void readOnlyLeavesTheBook();
    void savedBookIsPrivate();
    void savedThroughALink();
    void tooLargeIsNotWritten();
    void largeBooksReadBack_data();
    void largeBooksReadBack();
    void csvRoundTrip();
    void csvReadByPython();
    void badCsv_data();
    void badCsv();
    void signArguments();
};

void TstSignBook::goodBooks_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("count");
    // The count column is the number of signs the load must give. Every row must load with no
    // message and stay writable.
    QTest::newRow("empty") << Book("[]") << 0;
    QTest::newRow("name and link only") << Book(R"([{"name":"a","link":"serial:COM3"}])") << 1;
    QTest::newRow("by-id device")
        << Book(R"([{"name":"a","link":"serial:/dev/serial/by-id/usb-FTDI_X-if00-port0"}])") << 1;
    // "colour" is not a sign field; the row expects the book to still load with one sign rather
    // than be refused.
    QTest::newRow("tcp host name and unknown keys kept out")
        << Book(R"([{"name":"a","link":"tcp:sign-7.local:10001","colour":"red"}])") << 1;
    QTest::newRow("two signs") << Book(R"([{"name":"a","link":"udp:10.0.0.5:4001","address":127},
                                           {"name":"b","link":"serial:COM20","speed":19200,
                                            "parity":"even","groups":["g"],"labels":{"k":"v"}}])")
                               << 2;
}

void TstSignBook::goodBooks() {
    QFETCH(QByteArray, json);
    QFETCH(int, count);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signs.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(json);
    f.close();
    const SignBookLoad load = LoadSignBook(path);
    QVERIFY2(load.message.isEmpty(), qPrintable(load.message));
    QCOMPARE(load.signs.size(), count);
    QVERIFY(load.writable);
    QVERIFY(QFile::exists(path));
    // Written again, it reads back the same.
    QString why;
    // Saving the loaded list and loading it again must give an equal list, so a save neither loses
    // nor alters what was read.
    QVERIFY2(SaveSignBook(path, load.signs, why), qPrintable(why));
    QCOMPARE(LoadSignBook(path).signs, load.signs);
}

void TstSignBook::corruptBooks_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("why");
    // Each row gives how the path is made (kind), the bytes written for "file" rows, and a piece
    // of text the load message must contain.
    QTest::newRow("bad JSON") << "file" << QByteArray("{\"signs\":[") << "not JSON";
    QTest::newRow("not an object") << "file" << QByteArray("[1,2]") << "no list";
    QTest::newRow("name a number")
        << "file" << Book(R"([{"name":5,"link":"serial:COM1"}])") << "\"name\" is not a text";
    QTest::newRow("address a text")
        << "file" << Book(R"([{"name":"a","link":"serial:COM1","address":"65"}])")
        << "not a whole number";
    QTest::newRow("groups a text")
        << "file" << Book(R"([{"name":"a","link":"serial:COM1","groups":"g"}])") << "not a list";
    QTest::newRow("no link") << "file" << Book(R"([{"name":"a"}])") << "no \"link\"";
    QTest::newRow("bad link") << "file" << Book(R"([{"name":"a","link":"COM3"}])")
                              << "is not serial:COM1";
    QTest::newRow("address out of range")
        << "file" << Book(R"([{"name":"a","link":"serial:COM1","address":200}])")
        << "not from 48 to 127";
    QTest::newRow("duplicate names")
        << "file"
        << Book(R"([{"name":"a","link":"serial:COM1"},{"name":"a","link":"serial:COM2"}])")
        << "two signs are named 'a'";
    // Worked offset: the Book prefix {"format":1,"signs": is 20 bytes, so [ is at 20, { at 21, and
    // the byte after "Gar lands at zero-based offset 33.
    QTest::newRow("not UTF-8") << "file"
                               << Book("[{\"name\":\"Gar\xe7on\",\"link\":\"serial:COM1\"}]")
                               << "line 1, byte offset 33 (0xE7) is not UTF-8";
    // The explicit length 10 is needed because the bytes include NULs; without it the QByteArray
    // would end at the first NUL.
    QTest::newRow("binary") << "file"
                            << QByteArray("\x7f"
                                          "ELF\x02\x01\x01\0\0\0",
                                          10)
                            << "not JSON";
    // 100000 opening brackets must be refused as "not JSON", and the timing check below requires
    // this without a long stall.
    QTest::newRow("deep nesting") << "file" << QByteArray(100000, '[') << "not JSON";
    QTest::newRow("another format") << "file" << QByteArray(R"({"format":2,"signs":[]})")
                                    << "a sign book of format 2; this Kalvor reads format 1";
    QTest::newRow("not a sign book")
        << "file" << QByteArray(R"({"ports":{}})") << "not a sign book";
    // The last three rows write no bytes. The body makes a named pipe, a sparse file one byte over
    // kMaxSignBookBytes, or a symbolic link to /dev/zero, none of which may be read to the end.
    QTest::newRow("FIFO") << "fifo" << QByteArray() << "FIFO";
    QTest::newRow("huge") << "huge" << QByteArray() << "larger than 67108864 bytes";
    QTest::newRow("link to /dev/zero") << "zero" << QByteArray() << "device";
}

void TstSignBook::corruptBooks() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, json);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signs.json"));
    if (kind == QLatin1String("fifo")) {
        // Opening a FIFO for reading blocks until a writer opens it, which is why the elapsed time
        // is checked after the load.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("huge"))
            QVERIFY(f.resize(kMaxSignBookBytes + 1)); // sparse
        else
            f.write(json);
    }
    QElapsedTimer clock;
    clock.start();
    const SignBookLoad load = LoadSignBook(path);
    // Five seconds bounds the FIFO, /dev/zero and deep-nesting rows, which would hang or run long
    // if read without limits.
    QVERIFY2(clock.elapsed() < 5000, "the read came back at once");
    QVERIFY(load.signs.isEmpty());
    QVERIFY2(load.message.contains(why), qPrintable(load.message));
    // The message must name where the bad file now lies: the path plus ".corrupt".
    QVERIFY2(load.message.contains(path + QStringLiteral(".corrupt")), qPrintable(load.message));
    QVERIFY(load.writable);
    // Kept aside as it was, the path free for a new book.
    struct stat st {};
    // lstat also sees a symbolic link. -1 at the path means nothing, not even the link, is left
    // there; 0 at ".corrupt" means the entry now lies there.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), -1);
    QCOMPARE(::lstat(QFile::encodeName(path + QStringLiteral(".corrupt")).constData(), &st), 0);
    if (kind == QLatin1String("file")) {
        QFile kept(path + QStringLiteral(".corrupt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // Only regular-file rows are compared byte for byte; the pipe, the sparse file and the
        // link have no written content to check.
        QCOMPARE(kept.readAll(), json);
    }
    // A new book goes in; a second bad book does not take the first one's place.
    QString error;
    // After a bad book, the path must accept a new save and load back its one sign.
    QVERIFY(SaveSignBook(path, {FullSign()}, error));
    QCOMPARE(LoadSignBook(path).signs.size(), 1);
    QFile again(path);
    QVERIFY(again.open(QIODevice::WriteOnly | QIODevice::Truncate));
    again.write("nonsense");
    again.close();
    // A second corrupt book must go to ".corrupt-2". The lstat that follows shows the first
    // ".corrupt" is still in place, not taken over.
    const SignBookLoad second = LoadSignBook(path);
    QVERIFY2(second.message.contains(QStringLiteral(".corrupt-2")), qPrintable(second.message));
    QCOMPARE(::lstat(QFile::encodeName(path + QStringLiteral(".corrupt")).constData(), &st), 0);
}

void TstSignBook::savedBookIsPrivate() {
    QTemporaryDir dir;
    // Neither new nor new/kalvor exists yet, so the save must create both directories.
    const QString path = dir.filePath(QStringLiteral("new/kalvor/signs.json"));
    QString why;
    QVERIFY2(SaveSignBook(path, {FullSign()}, why), qPrintable(why));
    // 0x0077 masks the group and other bits of QFile::Permissions, so the saved file must carry
    // owner bits only.
    QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFile::Permissions());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
    // The directory the save created must have mode 0700, owner only.
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(LoadSignBook(path).signs, QList<Sign>{FullSign()});
}

void TstSignBook::readOnlyLeavesTheBook_data() {
    // Reuses every corrupt-book row, so each unreadable kind is also tried with read-only access.
    corruptBooks_data();
}

void TstSignBook::readOnlyLeavesTheBook() {
    // kalvor-cli and the completions: the reason, and the book left where it is, as it is.
    QFETCH(QString, kind);
    QFETCH(QByteArray, json);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signs.json"));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("zero"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else
        WriteFile(path, json);
    // WriteFile wrote an empty body for this row. The resize then makes it the same sparse
    // over-size file as in corruptBooks.
    if (kind == QLatin1String("huge"))
        QVERIFY(QFile(path).resize(kMaxSignBookBytes + 1)); // sparse
    struct stat before {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);
    // Read-only access must report the reason, but it must neither move the book nor mark the load
    // writable.
    const SignBookLoad load = LoadSignBook(path, BookAccess::ReadOnly);
    QVERIFY(load.signs.isEmpty());
    QVERIFY(!load.writable);
    QVERIFY2(load.message.contains(why), qPrintable(load.message));
    QVERIFY2(load.message.endsWith(QStringLiteral("It is left as it is.")),
             qPrintable(load.message));
    QVERIFY(!QFile::exists(path + QStringLiteral(".corrupt")));
    struct stat after {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
    // The same inode and size before and after show the entry at the path was neither replaced nor
    // truncated. For the /dev/zero row, lstat compares the link itself.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_size, before.st_size);
    if (kind == QLatin1String("file")) {
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), json);
    }
}

void TstSignBook::savedThroughALink() {
    // A book kept elsewhere and linked in: saved where the link leads, the link kept.
    QTemporaryDir dir;
    // The link sits in an owner-only "kalvor" directory and points into a separate "dotfiles"
    // directory.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("kalvor")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dotfiles")));
    QFile::setPermissions(dir.filePath(QStringLiteral("kalvor")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString target = dir.filePath(QStringLiteral("dotfiles/signs.json"));
    const QString path = dir.filePath(QStringLiteral("kalvor/signs.json"));
    WriteFile(target, Book("[]"));
    // QFile::link makes path a symbolic link to target. The save must write through it, not
    // replace the link with a regular file.
    QVERIFY(QFile::link(target, path));
    QString why;
    QVERIFY2(SaveSignBook(path, {FullSign()}, why), qPrintable(why));
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(QFileInfo(path).symLinkTarget(), target);
    QCOMPARE(LoadSignBook(path).signs, QList<Sign>{FullSign()});
    QCOMPARE(LoadSignBook(target).signs, QList<Sign>{FullSign()});
    // The file the link leads to must get the same owner-only permissions as a book saved
    // directly.
    QCOMPARE(QFileInfo(target).permissions() & 0x0077, QFile::Permissions());
}

void TstSignBook::tooLargeIsNotWritten() {
    // A book past what a book may hold is refused whole; the book there stays as it was.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signs.json"));
    QString why;
    // A first good book is saved so the refused saves below can be checked against it.
    QVERIFY(SaveSignBook(path, {FullSign()}, why));
    QList<Sign> many;
    many.reserve(kMaxSigns + 1);
    // i runs from 0 to kMaxSigns inclusive, which gives kMaxSigns + 1 signs, one past the limit
    // the message names as 100000.
    for (int i = 0; i <= kMaxSigns; ++i) {
        Sign s;
        s.name = QString::number(i);
        s.link = QStringLiteral("serial:COM1");
        many << s;
    }
    QVERIFY(!SaveSignBook(path, many, why));
    QVERIFY2(why.contains(QStringLiteral("more than the 100000 a book may hold")), qPrintable(why));
    Sign huge = FullSign();
    // One label of kMaxSignBookBytes characters makes the JSON exceed the byte limit with a single
    // sign. This checks the size limit apart from the count limit.
    huge.labels.insert(QStringLiteral("notes"), QString(kMaxSignBookBytes, u'x'));
    QVERIFY(!SaveSignBook(path, {huge}, why));
    QVERIFY2(why.contains(QStringLiteral("larger than the 67108864 bytes")), qPrintable(why));
    // Both refused saves must leave the first book as it was.
    QCOMPARE(LoadSignBook(path).signs, QList<Sign>{FullSign()});
}

void TstSignBook::largeBooksReadBack_data() {
    QTest::addColumn<int>("rows");
    QTest::newRow("30000 signs") << 30000;
    // This row is exactly kMaxSigns, so the largest accepted book must survive CSV import, save,
    // load and export.
    QTest::newRow("100000 signs") << kMaxSigns;
}

void TstSignBook::largeBooksReadBack() {
    // A production line's book: imported from CSV, written, read back whole, and exported
    // again into a CSV that imports the same.
    QFETCH(int, rows);
    QString why;
    // The result is tested as a truth value and dereferenced; on failure, why holds the reason.
    const auto signs = SignsFromCsv(LineCsv(rows), why);
    QVERIFY2(signs, qPrintable(why));
    QCOMPARE(signs->size(), rows);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signs.json"));
    QVERIFY2(SaveSignBook(path, *signs, why), qPrintable(why));
    const SignBookLoad load = LoadSignBook(path);
    QVERIFY2(load.message.isEmpty(), qPrintable(load.message));
    QCOMPARE(load.signs, *signs);
    // Export then import must give the same list, so the CSV and the JSON book agree on every
    // field LineCsv sets.
    const auto again = SignsFromCsv(SignsToCsv(load.signs), why);
    QVERIFY2(again, qPrintable(why));
    QCOMPARE(*again, *signs);
}

void TstSignBook::csvRoundTrip() {
    Sign bare;
    bare.name = QStringLiteral("bare");
    bare.link = QStringLiteral("serial:/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    // The list mixes a fully set sign, a sign with only a name and a link, and the formula-named
    // signs. Empty optional fields and guarded cells must all come back unchanged.
    const QList<Sign> signs = QList<Sign>{FullSign(), bare} + FormulaSigns();
    QString why;
    const auto back = SignsFromCsv(SignsToCsv(signs), why);
    QVERIFY2(back, qPrintable(why));
    QCOMPARE(*back, signs);
}

void TstSignBook::csvReadByPython() {
#ifndef KALVOR_PYTHON
    QSKIP("no python3");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signs.csv"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Exports the full sign first and then the five formula signs, six rows in all, which matches
    // the script's length check.
    f.write(SignsToCsv(QList<Sign>{FullSign()} + FormulaSigns()));
    f.close();
    // Python reads the rows; it writes them back, and we read what it wrote.
    const QString script = QStringLiteral(
        "import csv,sys\n"
        "rows=list(csv.DictReader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
        "assert len(rows)==6, rows\n"
        "guarded=[x['name'] for x in rows[1:]]\n"
        "assert guarded==[\"'=HYPERLINK(\\\"http://x\\\",\\\"y\\\")\",\"'@cmd\",\"'+1\","
        "\"'-2 east\",\"''=already\"], guarded\n"
        "assert all(x['message']==\"'=1+2\" and x['groups']==\"'@g\" and x['labels']==\"'+k=v\" "
        "for x in rows[1:]), rows\n"
        "r=rows[0]\n"
        "assert r['name']=='Platform 3, east \"A\"', r\n"
        "assert r['message']==' Départ, quai 3 ', r\n"
        "assert r['link']=='udp:127.0.0.1:4001' and r['address']=='65', r\n"
        "assert r['groups']=='line 1;east', r\n"
        "w=csv.DictWriter(open(sys.argv[2],'w',newline='',encoding='utf-8'),"
        "fieldnames=['link','name','labels'])\n"
        "w.writeheader(); w.writerow({'link':r['link'],'name':r['name'],'labels':r['labels']})\n");
    const QString out = dir.filePath(QStringLiteral("python.csv"));
    QProcess python;
    // The script checks that each guarded cell starts with one added apostrophe, so "'=already"
    // becomes "''=already", and that the full sign's fields read back exactly. It then writes a
    // CSV with only link, name and labels, in a different column order.
    python.start(QStringLiteral(KALVOR_PYTHON), {QStringLiteral("-c"), script, path, out});
    QVERIFY(python.waitForFinished(30000));
    // When an assertion fails, Python exits non-zero, and its standard error, which holds the
    // assertion's message, becomes the failure text.
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    QFile written(out);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QString why;
    const auto back = SignsFromCsv(written.readAll(), why);
    QVERIFY2(back, qPrintable(why));
    QCOMPARE(back->size(), 1);
    QCOMPARE(back->first().name, FullSign().name);
    QCOMPARE(back->first().labels, FullSign().labels);
    // The CSV Python wrote has no address column, so the imported sign must have no address; the
    // reordered columns must also be accepted.
    QVERIFY(!back->first().address);
#endif
}

void TstSignBook::badCsv_data() {
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("why");
    // Each row gives bytes that must be refused and a piece of text the reason must contain.
    QTest::newRow("empty") << QByteArray() << "no header";
    QTest::newRow("no link column") << QByteArray("name\r\na\r\n") << "name and link";
    QTest::newRow("unknown column") << QByteArray("name,link,colour\r\n") << "unknown column";
    QTest::newRow("open quote") << QByteArray("name,link\r\n\"a,serial:COM1\r\n") << "never closed";
    QTest::newRow("bad link") << QByteArray("name,link\r\na,udp:host\r\n") << "row 2";
    QTest::newRow("duplicate") << QByteArray("name,link\na,serial:COM1\na,serial:COM2\n")
                               << "two signs";
    QTest::newRow("address text") << QByteArray("name,link,address\na,serial:COM1,x\n")
                                  << "not a whole number";
    QTest::newRow("label without =")
        << QByteArray("name,link,labels\na,serial:COM1,model\n") << "key=value";
    QTest::newRow("too many fields") << QByteArray("name,link\na,serial:COM1,9\n") << "more fields";
    QTest::newRow("not UTF-8") << QByteArray("name,link\r\nGar\xe7on,serial:COM1\r\n")
                               << "line 2, byte offset 14 (0xE7) is not UTF-8";
    // A sequence cut off by the end of input is also refused. "Quai" fills offsets 11 to 14, so
    // the lone lead byte is at 15.
    QTest::newRow("cut UTF-8") << QByteArray("name,link\r\nQuai\xc3") << "byte offset 15";
    QTest::newRow("binary") << QByteArray("name,link\r\na\0b,serial:COM1\r\n", 28)
                            << "line 2, byte offset 12 is a NUL byte";
    QTest::newRow("CR only") << QByteArray("name,link\ra,serial:COM1\rb,serial:COM2\r")
                             << "line 1: a carriage return that does not end a line";
    // One row past kMaxSigns must be refused by its row count.
    QTest::newRow("too many rows") << LineCsv(kMaxSigns + 1) << "more than 100000 rows";
    // On import, "'=a" loses its guard and becomes "=a", which clashes with the plain "=a" row.
    // The duplicate check must therefore run on names after the guard is removed.
    QTest::newRow("duplicate after guard")
        << QByteArray("name,link\n'=a,serial:COM1\n=a,serial:COM2\n") << "two signs";
}

void TstSignBook::badCsv() {
    QFETCH(QByteArray, csv);
    QFETCH(QString, why);
    QString error;
    // Each bad CSV must give no result, not a partial list.
    QVERIFY(!SignsFromCsv(csv, error));
    QVERIFY2(error.contains(why), qPrintable(error));
}

void TstSignBook::signArguments() {
    // The name, groups and labels give no arguments. The udp link splits into --udp and host:port,
    // and parity "none" becomes --no-parity.
    QCOMPARE(SignArguments(FullSign()),
             QStringList({"--udp", "127.0.0.1:4001", "--address", "65", "--attribute", "B",
                          "--message", " Départ, quai 3 ", "--speed", "9600", "--no-parity"}));
    Sign s;
    s.name = QStringLiteral("s");
    s.link = QStringLiteral("serial:COM3");
    // With only a link set, the unset address, attribute, message, speed and parity add nothing.
    QCOMPARE(SignArguments(s), QStringList({"--serial", "COM3"}));
}

QTEST_GUILESS_MAIN(TstSignBook)
#include "tst_signbook.moc"
