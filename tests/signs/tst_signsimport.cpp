// SPDX-License-Identifier: GPL-3.0-or-later

// The Signs dialog's CSV import and export: a production line's CSV imported while the
// window's own loop test goes on sending; every bad file refused whole with its message, the
// book on disk and in the dialog as they were; the export, with its guarded cells, imported
// back as the same signs.

#include "DisplaySim.h"
#include "FakeForm.h"
#include "KalvorDlg.h"
#include "SignCsv.h"
#include "SignLinks.h"
#include "SignsDlg.h"
#include "TestRun.h"

#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace kalvor;

namespace {

constexpr int kLimitMs = 60'000;

// A production line's CSV: signs with groups and labels, named from first on.
QByteArray LineCsv(int rows, int first = 0) {
    QByteArray csv = "name,link,address,groups,labels\r\n";
    csv.reserve(rows * 96);
    for (int i = first; i < first + rows; ++i)
        csv += "Sign " + QByteArray::number(i) + ",udp:10.0." + QByteArray::number(i / 250 % 250) +
               '.' + QByteArray::number(i % 250 + 1) + ":4001," + QByteArray::number(48 + i % 80) +
               ",line " + QByteArray::number(i % 12) + ";east,serial=SN-" + QByteArray::number(i) +
               ";model=M4\r\n";
    return csv;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QString Message(const CSignsDlg& dialog) {
    return dialog.findChild<QLabel*>(QStringLiteral("signsMessage"))->text();
}

// Imports the file and waits for the end; the outcome.
bool Import(CSignsDlg& dialog, const QString& path) {
    QSignalSpy ended(&dialog, &CSignsDlg::imported);
    if (!dialog.ImportCsv(path))
        return false;
    if (!ended.wait(kLimitMs) && ended.isEmpty())
        return false;
    return ended.first().first().toBool();
}

} // namespace

class TstSignsImport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void badFiles_data();
    void badFiles();
    void exportImportsBack();
    void windowRunGoesOn();

private:
    QTemporaryDir m_home;
    std::unique_ptr<CKalvorDlg> m_window;
};

void TstSignsImport::initTestCase() {
    // A configuration of the test's own, and COM1 pointing at nothing.
    QVERIFY(m_home.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("state"))));
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-test-com1");
    m_window = std::make_unique<CKalvorDlg>();
}

void TstSignsImport::badFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("says");
    QTest::newRow("not UTF-8") << "file" << QByteArray("name,link\r\nGar\xe7on,serial:COM1\r\n")
                               << "line 2, byte offset 14 (0xE7) is not UTF-8";
    QTest::newRow("binary") << "file" << QByteArray("name,link\r\na\0b,serial:COM1\r\n", 28)
                            << "NUL byte";
    QTest::newRow("CR only") << "file" << QByteArray("name,link\ra,serial:COM1\r")
                             << "carriage return that does not end a line";
    QTest::newRow("duplicate names")
        << "file" << QByteArray("name,link\r\na,serial:COM1\r\na,serial:COM2\r\n")
        << "two signs are named 'a'";
    QTest::newRow("too large") << "huge" << QByteArray() << "larger than 67108864 bytes";
    QTest::newRow("FIFO") << "fifo" << QByteArray() << "FIFO";
    QTest::newRow("link to /dev/zero") << "zero" << QByteArray() << "character device";
    QTest::newRow("missing") << "missing" << QByteArray() << "does not exist";
    QTest::newRow("book past its limit")
        << "file" << LineCsv(2, kMaxSigns) << "more than the 100000 a book may hold";
}

void TstSignsImport::badFiles() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, csv);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString bookPath = dir.filePath(QStringLiteral("kalvor/signs.json"));
    // The book holds what it may: the last row of the table would pass it.
    const bool full = csv.startsWith(LineCsv(0));
    QString why;
    const auto signs = SignsFromCsv(full ? LineCsv(kMaxSigns) : LineCsv(3), why);
    QVERIFY2(signs, qPrintable(why));
    QVERIFY2(SaveSignBook(bookPath, *signs, why), qPrintable(why));
    const QByteArray before = ReadAll(bookPath);

    const QString path = dir.filePath(QStringLiteral("import.csv"));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("zero"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else if (kind != QLatin1String("missing"))
        QVERIFY(WriteAll(path, csv));
    if (kind == QLatin1String("huge"))
        QVERIFY(QFile(path).resize(kMaxSignBookBytes + 1)); // sparse

    CSignsDlg dialog(*m_window, bookPath);
    QCOMPARE(dialog.Signs().size(), signs->size());
    QVERIFY(!Import(dialog, path));
    QVERIFY2(Message(dialog).contains(says), qPrintable(Message(dialog)));
    QCOMPARE(dialog.Signs(), *signs);
    QCOMPARE(ReadAll(bookPath), before);
    QVERIFY(!dialog.IsImporting());
}

void TstSignsImport::exportImportsBack() {
    // Names a spreadsheet would run go out guarded and come back as they were.
    QTemporaryDir dir;
    const QString bookPath = dir.filePath(QStringLiteral("kalvor/signs.json"));
    QList<Sign> signs;
    for (const QString& name :
         {QStringLiteral("=HYPERLINK(\"http://x\")"), QStringLiteral("@cmd"),
          QStringLiteral("-1 east"), QStringLiteral("'+already"), QStringLiteral("Quai 1")}) {
        Sign s;
        s.name = name;
        s.link = QStringLiteral("udp:127.0.0.1:4001");
        s.message = QStringLiteral("+33 1 23");
        signs << s;
    }
    QString why;
    QVERIFY2(SaveSignBook(bookPath, signs, why), qPrintable(why));
    const QString exported = dir.filePath(QStringLiteral("export.csv"));
    {
        CSignsDlg dialog(*m_window, bookPath);
        QVERIFY(dialog.ExportCsv(exported));
    }
    const QByteArray csv = ReadAll(exported);
    QVERIFY2(csv.contains("\"'=HYPERLINK(\"\"http://x\"\")\""), csv.constData());
    QVERIFY2(csv.contains("'@cmd,") && csv.contains("'-1 east,") && csv.contains("''+already,"),
             csv.constData());
    const QString otherBook = dir.filePath(QStringLiteral("other/signs.json"));
    CSignsDlg other(*m_window, otherBook);
    QVERIFY(Import(other, exported));
    QCOMPARE(other.Signs(), signs);
    QCOMPARE(LoadSignBook(otherBook).signs, signs);
}

void TstSignsImport::windowRunGoesOn() {
    // A production line's CSV: read, checked and saved while the window's loop test sends.
    sim::CDisplaySim sim;
    QVERIFY(sim.ListenUdp(0));
    FakeForm form;
    form.linkMode = LinkMode::Udp;
    form.targetPortText = std::to_string(sim.UdpPort());
    form.delayText = "20";
    CSignLinks links;
    CTestRun run(form, links);
    run.ToggleTestRun();
    QVERIFY(run.IsRunning());

    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("line.csv"));
    QVERIFY(WriteAll(csv, LineCsv(kMaxSigns)));
    const QString bookPath = dir.filePath(QStringLiteral("kalvor/signs.json"));
    CSignsDlg dialog(*m_window, bookPath);
    QSignalSpy ended(&dialog, &CSignsDlg::imported);
    const int before = run.Counters().Send;
    QVERIFY(dialog.ImportCsv(csv));
    // Back at once, the import under way: the window's event loop is free.
    QVERIFY(dialog.IsImporting());
    QVERIFY(!dialog.ImportCsv(csv)); // one at a time
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty() || run.Counters().Send >= before + 5, kLimitMs);
    QVERIFY2(ended.isEmpty(), "the frames went on while the import ran");
    QVERIFY(ended.wait(kLimitMs) || !ended.isEmpty());
    QVERIFY(ended.first().first().toBool());
    QCOMPARE(dialog.Signs().size(), kMaxSigns);
    QCOMPARE(LoadSignBook(bookPath).signs.size(), kMaxSigns);
    QVERIFY(run.IsRunning());
    QCOMPARE(run.Counters().Bad, 0);
    run.ToggleTestRun();
}

QTEST_MAIN(TstSignsImport)
#include "tst_signsimport.moc"
