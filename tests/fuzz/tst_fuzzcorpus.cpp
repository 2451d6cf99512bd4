// SPDX-License-Identifier: GPL-3.0-or-later

// Every seed of the fuzz targets and every input that once made one of them fail, run
// through the target's checks (which abort on a broken property).
#include <QDir>
#include <QFile>
#include <QtTest>

#include <cstdint>

// The two fuzz entry points, each built under its own name by the replay sources (which rename
// LLVMFuzzerTestOneInput), so both can be linked into this one test binary.
extern "C" int FuzzFrameOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int FuzzSimFrameOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Target = int (*)(const std::uint8_t*, std::size_t);

// Pairs a target's directory name with its entry point; kTargets is the single table that the data
// rows, the name lookup and the seed check all walk.
struct FuzzTarget {
    const char* name;
    Target entry;
};

constexpr FuzzTarget kTargets[] = {{"frame", &FuzzFrameOneInput},
                                   {"simframe", &FuzzSimFrameOneInput}};

// Linear search by name; a name not in kTargets gives nullptr, which replay() turns into a failed
// QVERIFY instead of a call through null.
Target EntryOf(const QString& name) {
    for (const FuzzTarget& t : kTargets)
        if (name == QLatin1String(t.name))
            return t.entry;
    return nullptr;
}

} // namespace

class TstFuzzCorpus : public QObject {
    Q_OBJECT
private slots:
    void replay_data();
    void replay();
    void seedsPresent();
};

// One row per file under KALVOR_FUZZ_DIR/corpus/<target> and KALVOR_FUZZ_DIR/regressions/<target>,
// listed by name so row order is stable; a missing directory adds no rows.
void TstFuzzCorpus::replay_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    for (const FuzzTarget& t : kTargets) {
        for (const char* kind : {"corpus", "regressions"}) {
            const QDir dir(QStringLiteral(KALVOR_FUZZ_DIR "/%1/%2").arg(kind, t.name));
            for (const QFileInfo& file : dir.entryInfoList(QDir::Files, QDir::Name)) {
                // Hidden files and .md notes are skipped so they are never fed to a target as
                // input.
                if (file.fileName().startsWith(u'.') || file.suffix() == QLatin1String("md"))
                    continue;
                const QByteArray row =
                    QStringLiteral("%1/%2/%3").arg(kind, t.name, file.fileName()).toUtf8();
                QTest::newRow(row.constData())
                    << QString::fromLatin1(t.name) << file.absoluteFilePath();
            }
        }
    }
}

void TstFuzzCorpus::replay() {
    QFETCH(QString, target);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const Target entry = EntryOf(target);
    QVERIFY(entry);
    // A broken property aborts the whole process inside the target, so getting here at all is the
    // pass; the compare also fails on a nonzero return.
    QCOMPARE(
        entry(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())),
        0);
}

void TstFuzzCorpus::seedsPresent() {
    for (const FuzzTarget& t : kTargets) {
        const QDir dir(QStringLiteral(KALVOR_FUZZ_DIR "/corpus/%1").arg(t.name));
        // Each target must keep at least three seed files in its corpus directory; the target's
        // name is the failure message.
        QVERIFY2(dir.entryList(QDir::Files).size() >= 3, t.name);
    }
}

QTEST_GUILESS_MAIN(TstFuzzCorpus)
#include "tst_fuzzcorpus.moc"
