// SPDX-License-Identifier: GPL-3.0-or-later

// The note of an answer still owed on a serial device: left private, taken once, and whatever
// else may stand at its name (a link, a FIFO, a large or garbled file, a note of another boot or
// too far ahead) is never followed, never waited on, and not believed.

#include "OwedAnswer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace kalvor;

namespace {

// Tests the note of an owed answer for one serial device, inside a fresh temporary runtime folder
// that init sets up before each test. The helpers build note text from this boot's id and a
// deadline in OwedClock nanoseconds. With that text the data rows plant notes that are past, too
// far ahead, from another boot, malformed or oversized, and each must be refused. The tests check
// the folder and file modes, that a note can be taken only once, and that a link, FIFO or folder
// at the note's name is neither followed nor waited on.
const dev_t kDevice = makedev(136, 99);
const QString kNoteName = QStringLiteral("owed-answer-136-99");

// Reads the kernel's boot id without its trailing newline; gives an empty array when the file
// cannot be opened.
QByteArray BootId() {
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// Deadline as a nanosecond count since OwedClock's epoch, ms from now; a negative ms gives a time
// already past, as the "past" row uses.
qint64 NsFromNow(std::chrono::milliseconds ms) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               (OwedClock::now() + ms).time_since_epoch())
        .count();
}

// Note text laid out line by line (header, device, boot, until-ns), so a row can vary just the
// boot or the deadline.
QByteArray Note(const QByteArray& boot, qint64 untilNs) {
    return "kalvor-owed-answer 1\ndevice /dev/pts/99\nboot " + boot + "\nuntil-ns " +
           QByteArray::number(untilNs) + '\n';
}

// True only when the file opened and every byte of data was written.
bool WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

class TstOwedAnswer : public QObject {
    Q_OBJECT

private slots:
    void init();
    void leftPrivateAndTakenOnce();
    void plantedOrWrongNotesAreNotBelieved_data();
    void plantedOrWrongNotesAreNotBelieved();
    void linkAtTheNameIsReplacedNotFollowed();

private:
    QString Folder() const { return m_dir->filePath(QStringLiteral("kalvor")); }
    QString NotePath() const { return Folder() + u'/' + kNoteName; }

    // Recreated in init, so no test sees another test's notes.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstOwedAnswer::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The check below makes sure the code resolves its folder from this variable, so every path
    // built here is the one it uses.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir->path()));
    QCOMPARE(OwedAnswerFolder(), Folder());
}

void TstOwedAnswer::leftPrivateAndTakenOnce() {
    const OwedClock::time_point until = OwedClock::now() + std::chrono::milliseconds(400);
    QString why;
    QVERIFY2(LeaveOwedAnswer(kDevice, QStringLiteral("/dev/pts/99"), until, &why), qPrintable(why));
    struct stat folder {};
    struct stat note {};
    QCOMPARE(::stat(QFile::encodeName(Folder()).constData(), &folder), 0);
    // Only the permission bits are compared: owner-only access to the folder.
    QCOMPARE(folder.st_mode & 0777, 0700u);
    QCOMPARE(::lstat(QFile::encodeName(NotePath()).constData(), &note), 0);
    QVERIFY(S_ISREG(note.st_mode));
    QCOMPARE(note.st_mode & 0777, 0600u);
    QCOMPARE(QDir(Folder()).entryList(QDir::Files | QDir::System | QDir::Hidden),
             QStringList{kNoteName});

    const auto taken = TakeOwedAnswer(kDevice);
    QVERIFY(taken);
    // Agreement within a microsecond shows the deadline survives the nanosecond text round trip.
    QVERIFY(std::chrono::abs(*taken - until) < std::chrono::microseconds(1));
    QVERIFY(!QFile::exists(NotePath()));
    // A second take finds nothing, because taking removes the note.
    QVERIFY(!TakeOwedAnswer(kDevice));

    // Nothing owed: the note goes.
    QVERIFY(LeaveOwedAnswer(kDevice, QStringLiteral("/dev/pts/99"), until));
    // A note that was left but never taken is removed here as well.
    ForgetOwedAnswer(kDevice);
    QVERIFY(!QFile::exists(NotePath()));
}

void TstOwedAnswer::plantedOrWrongNotesAreNotBelieved_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    const QByteArray boot = BootId();
    // Shared by the rows whose only fault is their kind or size, so that the deadline itself would
    // otherwise be believed.
    const qint64 soon = NsFromNow(std::chrono::milliseconds(800));
    QTest::newRow("past") << "file" << Note(boot, NsFromNow(std::chrono::milliseconds(-1)));
    QTest::newRow("too far ahead") << "file" << Note(boot, NsFromNow(std::chrono::seconds(60)));
    QTest::newRow("another boot") << "file" << Note("0f0f0f0f-other-boot", soon);
    QTest::newRow("garbled") << "file" << QByteArray("kalvor-owed-answer 1\nuntil-ns 12x4\n");
    QTest::newRow("not a note") << "file" << QByteArray("until-ns 1\n");
    // A note that is valid apart from 600 extra bytes, so its size alone is what gets it refused.
    QTest::newRow("too large") << "file" << Note(boot, soon) + QByteArray(600, '#');
    QTest::newRow("empty") << "file" << QByteArray();
    QTest::newRow("link to a note") << "link" << Note(boot, soon);
    QTest::newRow("FIFO") << "fifo" << QByteArray();
    QTest::newRow("folder") << "folder" << QByteArray();
}

void TstOwedAnswer::plantedOrWrongNotesAreNotBelieved() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(Folder()));
    // Owner-only, like the folder LeaveOwedAnswer makes, so any refusal comes from the note and
    // not from the folder.
    QVERIFY(
        QFile::setPermissions(Folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    if (kind == QLatin1String("file")) {
        QVERIFY(WriteFile(NotePath(), content));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(WriteFile(elsewhere, content));
        QVERIFY(QFile::link(elsewhere, NotePath()));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(NotePath()).constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkdir(NotePath()));
    }
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!TakeOwedAnswer(kDevice));
    // A FIFO with no writer would block a plain open for reading; the 500 ms limit shows the take
    // does not wait on it.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    if (kind == QLatin1String("link")) {
        QFile target(elsewhere);
        QVERIFY(target.open(QIODevice::ReadOnly));
        // The link's target is still there and unchanged, so the take did not act through the
        // link.
        QCOMPARE(target.readAll(), content);
    }
}

void TstOwedAnswer::linkAtTheNameIsReplacedNotFollowed() {
    QVERIFY(QDir().mkpath(Folder()));
    QVERIFY(
        QFile::setPermissions(Folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    QVERIFY(WriteFile(elsewhere, "not to be written"));
    QVERIFY(QFile::link(elsewhere, NotePath()));
    const OwedClock::time_point until = OwedClock::now() + std::chrono::milliseconds(800);
    QVERIFY(LeaveOwedAnswer(kDevice, QStringLiteral("/dev/pts/99"), until));
    QFile target(elsewhere);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("not to be written"));
    // The name now holds the note itself, not the link, and the note can be taken below.
    QVERIFY(!QFileInfo(NotePath()).isSymLink());
    QVERIFY(TakeOwedAnswer(kDevice));
}

QTEST_GUILESS_MAIN(TstOwedAnswer)
#include "tst_owedanswer.moc"
