// SPDX-License-Identifier: GPL-3.0-or-later

// The sign book file and its CSV: good books read back whole, every unreadable book gives an
// empty book, one message, and the file kept aside; the CSV reads back with Python's csv.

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
    return "{\"format\":1,\"signs\":" + signs + "}";
}

} // namespace

class TstSignBook : public QObject {
    Q_OBJECT
private slots:
    void goodBooks_data();
    void goodBooks();
    void corruptBooks_data();
    void corruptBooks();
    void savedBookIsPrivate();
    void csvRoundTrip();
    void csvReadByPython();
    void badCsv_data();
    void badCsv();
    void signArguments();
};

void TstSignBook::goodBooks_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << Book("[]") << 0;
    QTest::newRow("name and link only") << Book(R"([{"name":"a","link":"serial:COM3"}])") << 1;
    QTest::newRow("by-id device")
        << Book(R"([{"name":"a","link":"serial:/dev/serial/by-id/usb-FTDI_X-if00-port0"}])") << 1;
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
    QVERIFY2(SaveSignBook(path, load.signs, why), qPrintable(why));
    QCOMPARE(LoadSignBook(path).signs, load.signs);
}

void TstSignBook::corruptBooks_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("why");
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
    QTest::newRow("FIFO") << "fifo" << QByteArray() << "FIFO";
    QTest::newRow("huge") << "huge" << QByteArray() << "larger than";
    QTest::newRow("link to /dev/zero") << "zero" << QByteArray() << "device";
}

void TstSignBook::corruptBooks() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, json);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signs.json"));
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("huge"))
            QVERIFY(f.resize(64LL * 1024 * 1024)); // sparse
        else
            f.write(json);
    }
    QElapsedTimer clock;
    clock.start();
    const SignBookLoad load = LoadSignBook(path);
    QVERIFY2(clock.elapsed() < 5000, "the read came back at once");
    QVERIFY(load.signs.isEmpty());
    QVERIFY2(load.message.contains(why), qPrintable(load.message));
    QVERIFY2(load.message.contains(path + QStringLiteral(".corrupt")), qPrintable(load.message));
    QVERIFY(load.writable);
    // Kept aside as it was, the path free for a new book.
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), -1);
    QCOMPARE(::lstat(QFile::encodeName(path + QStringLiteral(".corrupt")).constData(), &st), 0);
    if (kind == QLatin1String("file")) {
        QFile kept(path + QStringLiteral(".corrupt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), json);
    }
    // A new book goes in; a second bad book does not take the first one's place.
    QString error;
    QVERIFY(SaveSignBook(path, {FullSign()}, error));
    QCOMPARE(LoadSignBook(path).signs.size(), 1);
    QFile again(path);
    QVERIFY(again.open(QIODevice::WriteOnly | QIODevice::Truncate));
    again.write("nonsense");
    again.close();
    const SignBookLoad second = LoadSignBook(path);
    QVERIFY2(second.message.contains(QStringLiteral(".corrupt-2")), qPrintable(second.message));
    QCOMPARE(::lstat(QFile::encodeName(path + QStringLiteral(".corrupt")).constData(), &st), 0);
}

void TstSignBook::savedBookIsPrivate() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new/kalvor/signs.json"));
    QString why;
    QVERIFY2(SaveSignBook(path, {FullSign()}, why), qPrintable(why));
    QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFile::Permissions());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(LoadSignBook(path).signs, QList<Sign>{FullSign()});
}

void TstSignBook::csvRoundTrip() {
    Sign bare;
    bare.name = QStringLiteral("bare");
    bare.link = QStringLiteral("serial:/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    const QList<Sign> signs{FullSign(), bare};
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
    f.write(SignsToCsv({FullSign()}));
    f.close();
    // Python reads the rows; it writes them back, and we read what it wrote.
    const QString script = QStringLiteral(
        "import csv,sys\n"
        "rows=list(csv.DictReader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
        "assert len(rows)==1, rows\n"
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
    python.start(QStringLiteral(KALVOR_PYTHON), {QStringLiteral("-c"), script, path, out});
    QVERIFY(python.waitForFinished(30000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    QFile written(out);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QString why;
    const auto back = SignsFromCsv(written.readAll(), why);
    QVERIFY2(back, qPrintable(why));
    QCOMPARE(back->size(), 1);
    QCOMPARE(back->first().name, FullSign().name);
    QCOMPARE(back->first().labels, FullSign().labels);
    QVERIFY(!back->first().address);
#endif
}

void TstSignBook::badCsv_data() {
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("why");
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
}

void TstSignBook::badCsv() {
    QFETCH(QByteArray, csv);
    QFETCH(QString, why);
    QString error;
    QVERIFY(!SignsFromCsv(csv, error));
    QVERIFY2(error.contains(why), qPrintable(error));
}

void TstSignBook::signArguments() {
    QCOMPARE(SignArguments(FullSign()),
             QStringList({"--udp", "127.0.0.1:4001", "--address", "65", "--attribute", "B",
                          "--message", " Départ, quai 3 ", "--speed", "9600", "--no-parity"}));
    Sign s;
    s.name = QStringLiteral("s");
    s.link = QStringLiteral("serial:COM3");
    QCOMPARE(SignArguments(s), QStringList({"--serial", "COM3"}));
}

QTEST_GUILESS_MAIN(TstSignBook)
#include "tst_signbook.moc"
