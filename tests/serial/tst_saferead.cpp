// SPDX-License-Identifier: GPL-3.0-or-later

// Reading a file someone else may have planted: regular files are read up to a bound; a FIFO,
// a device, a folder or a link to one is refused at once with a reason, never waited on.

#include "SafeRead.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace kalvor;

// Each slot makes its own QTemporaryDir, so the entries made for one row are gone before the next
// row runs.
class TestSafeRead : public QObject {
    Q_OBJECT
private slots:
    void readsOrRefuses_data();
    void readsOrRefuses();
    void openRegularFileRefusesAFifo();
};

// Rows pair what is placed at the path with a link policy, the expected status and a reason. An
// empty reason means only that the text is not compared; every refusal is still checked to carry
// some reason.
void TestSafeRead::readsOrRefuses_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("policy");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("why");
    // The enums travel through int columns, so readsOrRefuses turns them back with
    // LinkPolicy(policy) and compares int(file.status).
    const int follow = int(LinkPolicy::Follow);
    const int refuse = int(LinkPolicy::Refuse);
    using S = SmallFile::Status;
    QTest::newRow("regular") << "regular" << follow << int(S::Read) << "";
    QTest::newRow("empty") << "empty" << follow << int(S::Read) << "";
    QTest::newRow("missing") << "missing" << follow << int(S::Missing) << "";
    // readsOrRefuses reads with a bound of 64, so 65 bytes is the smallest size that must be
    // refused, while the 64 bytes of the regular row must still read.
    QTest::newRow("too large") << "large" << follow << int(S::TooLarge)
                               << "it is larger than 64 bytes";
    QTest::newRow("fifo") << "fifo" << follow << int(S::NotRegular)
                          << "it is a FIFO, not a regular file";
    QTest::newRow("link to fifo") << "link-fifo" << follow << int(S::NotRegular)
                                  << "it is a FIFO, not a regular file";
    QTest::newRow("link to /dev/zero") << "link-zero" << follow << int(S::NotRegular)
                                       << "it is a character device, not a regular file";
    QTest::newRow("folder") << "folder" << follow << int(S::NotRegular)
                            << "it is a folder, not a regular file";
    // The link exists but its target was never made, so this counts as NotRegular rather than
    // Missing.
    QTest::newRow("dangling link")
        << "dangling" << follow << int(S::NotRegular) << "it is a link to nothing";
    QTest::newRow("link followed") << "link-regular" << follow << int(S::Read) << "";
    // Same target as the row before; only the policy differs, so the refusal comes from the link
    // itself.
    QTest::newRow("link refused") << "link-regular" << refuse << int(S::NotRegular)
                                  << "it is a symbolic link, not a regular file";
}

void TestSafeRead::readsOrRefuses() {
    QFETCH(QString, kind);
    QFETCH(int, policy);
    QFETCH(int, status);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Every kind puts its entry at the one name file; links point at target, which only some kinds
    // create.
    const QString path = dir.filePath(QStringLiteral("file"));
    // mkfifo and lstat take bytes, so the path is encoded once for them.
    const QByteArray name = QFile::encodeName(path);
    const QString target = dir.filePath(QStringLiteral("target"));
    QByteArray expected;
    const auto write = [](const QString& p, const QByteArray& bytes) {
        QFile f(p);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    if (kind == QLatin1String("regular")) {
        // Exactly the bound: 64 bytes must come back whole, so the limit is inclusive.
        expected = QByteArray(64, 'x');
        QVERIFY(write(path, expected));
    } else if (kind == QLatin1String("empty")) {
        QVERIFY(write(path, {}));
    } else if (kind == QLatin1String("large")) {
        QVERIFY(write(path, QByteArray(65, 'x')));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == QLatin1String("link-fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        // A FIFO opened for reading with no writer can block, which the timing check below would
        // catch.
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("link-zero")) {
        // /dev/zero always has more bytes, so only the file-type check, not the size bound, can
        // give the expected reason.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("file")));
    } else if (kind == QLatin1String("dangling")) {
        // target is never written in this branch, so the link dangles.
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("link-regular")) {
        expected = "{}\n";
        QVERIFY(write(target, expected));
        QVERIFY(QFile::link(target, path));
    }

    QElapsedTimer t;
    t.start();
    // Timed because a wait on the FIFO or the device would show up as a slow return; one second is
    // the budget.
    const SmallFile file = ReadSmallFile(path, 64, LinkPolicy(policy));
    QVERIFY2(t.elapsed() < 1000, "came back at once");
    QCOMPARE(int(file.status), status);
    if (!why.isEmpty())
        QCOMPARE(file.why, why);
    if (file.Ok())
        QCOMPARE(file.data, expected);
    else
        QVERIFY(!file.why.isEmpty());
    // Nothing at the path was changed or taken away.
    if (kind != QLatin1String("missing")) {
        struct stat st {};
        // lstat, not stat, so a dangling link or a link to a FIFO counts as present: the check is
        // on the entry at the path, not on what it leads to.
        QCOMPARE(::lstat(name.constData(), &st), 0);
    }
}

// OpenRegularFile returns a descriptor, or -1 with why filled in; the caller closes the
// descriptor.
void TestSafeRead::openRegularFileRefusesAFifo() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString why;
    // The FIFO has no writer, so reaching this comparison at all shows the call did not wait on
    // it.
    QCOMPARE(OpenRegularFile(fifo, why), -1);
    QCOMPARE(why, QStringLiteral("it is a FIFO, not a regular file"));

    const QString regular = dir.filePath(QStringLiteral("log"));
    QFile f(regular);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("line\n");
    f.close();
    // why is cleared so that, if this call fails, the message shown is this call's reason and not
    // the one left by the FIFO.
    why.clear();
    const int fd = OpenRegularFile(regular, why);
    QVERIFY2(fd >= 0, qPrintable(why));
    char buffer[16] = {};
    // The buffer holds 16 bytes, more than the 5 of "line\n", so a single read of exactly 5 shows
    // the descriptor starts at the beginning of the whole file.
    QCOMPARE(::read(fd, buffer, sizeof buffer), ssize_t(5));
    ::close(fd);
}

// QTEST_GUILESS_MAIN gives the test a QCoreApplication, which is all QTemporaryDir and QFile need.
QTEST_GUILESS_MAIN(TestSafeRead)
#include "tst_saferead.moc"
