// SPDX-License-Identifier: GPL-3.0-or-later

// The JSON Lines and CSV writers, each read back with the consumer's own parser (Python's json
// and csv modules): a table of cases for each. JSON Lines written from a JSON object are byte
// for byte what Qt's compact writer made of it before. And the names a line's JUnit file gives
// its signs.

#include "CsvWriter.h"
#include "JsonLines.h"
#include "LineReport.h"
#include "RunResults.h"

#include <QBuffer>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace kalvor;

namespace {

// Runs readback.py; its complaints, or empty.
QString ReadBack(const char* mode, const QByteArray& written, const QJsonArray& meant) {
    // Writes the bytes under test and the expected rows (as indented JSON) into a fresh temporary
    // directory, runs python3 on the script named by KALVOR_READBACK with the mode and both paths,
    // and returns what the script printed when it fails. The directory and its files go when the
    // function returns.
    QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("written")));
    QFile expected(dir.filePath(QStringLiteral("meant.json")));
    // The written size is checked against the data so a short write is caught; the checks
    // short-circuit, so a failed open skips the writes that follow it.
    if (!out.open(QIODevice::WriteOnly) || out.write(written) != written.size() ||
        !expected.open(QIODevice::WriteOnly) ||
        expected.write(QJsonDocument(meant).toJson(QJsonDocument::Indented)) < 0)
        return QStringLiteral("cannot write the files");
    // Closing flushes both files before python3 opens them, so the script never reads a partial
    // file.
    out.close();
    expected.close();
    QProcess python;
    // Merged channels put a Python traceback on stderr into the text this function returns.
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral("python3"),
                 {qEnvironmentVariable("KALVOR_READBACK"), QString::fromLatin1(mode),
                  out.fileName(), expected.fileName()});
    // Gives up after 30 s; this branch also covers python3 failing to start, since waitForFinished
    // then returns false.
    if (!python.waitForFinished(30'000))
        return QStringLiteral("python3 did not finish: %1").arg(python.errorString());
    const QString said = QString::fromUtf8(python.readAll());
    // A crash, or a nonzero exit with nothing printed, still yields a non-empty complaint, so the
    // caller's isEmpty check never passes by accident.
    if (python.exitCode() != 0 || python.exitStatus() != QProcess::NormalExit)
        return said.isEmpty() ? QStringLiteral("exit status %1").arg(python.exitCode()) : said;
    return {};
}

// Each QStringList becomes one JSON array of strings, one per CSV row, the shape the script
// compares a parsed CSV file against.
QJsonArray Rows(std::initializer_list<QStringList> rows) {
    QJsonArray out;
    for (const QStringList& row : rows)
        out.append(QJsonArray::fromStringList(row));
    return out;
}

} // namespace

class TestWriters : public QObject {
    Q_OBJECT
private slots:
    // Without python3 every test is skipped; a missing KALVOR_READBACK is a failure rather than a
    // skip.
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            QSKIP("python3 is not installed");
        QVERIFY(!qEnvironmentVariable("KALVOR_READBACK").isEmpty());
    }

    // Three rows come from a QJsonObject through JsonLine and must match Qt's compact bytes. The
    // "ordered" row comes from the CJsonLine builder, whose keys stay in call order, so it is only
    // read back.
    void JsonLines_data() {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QJsonObject>("meant");
        QTest::addColumn<bool>("asQtWrote"); // the bytes Qt's compact writer made of `meant`

        const QJsonObject texts{
            {"plain", "frame"},
            {"quotes", "say \"hi\" \\ / back"},
            {"controls", QString::fromUtf8("\x01\b\f\n\r\t\x1f\x7f end")},
            {"utf8", QString::fromUtf8("Caf\xc3\xa9 \xe2\x80\x93 \xe2\x9c\x93 \xf0\x9f\x98\x80")},
            {"empty", ""}};
        QTest::newRow("texts") << JsonLine(texts) << texts << true;

        // 9007199254740993 is 2^53 + 1, which no double holds exactly, so this checks that a
        // 64-bit integer keeps its last digit.
        const QJsonObject numbers{{"zero", 0},
                                  {"negative", -42},
                                  {"large", qint64(9007199254740993)},
                                  {"tenth", 0.1},
                                  {"tiny", 1e-300},
                                  {"huge", 1e21},
                                  {"whole", double(128)},
                                  {"nan", std::nan("")},
                                  {"infinity", std::numeric_limits<double>::infinity()}};
        // NaN and infinity have no JSON form. The reader is told to expect null for both, and the
        // byte comparison with Qt's output shows both writers emit null.
        QJsonObject numbersRead = numbers;
        numbersRead["nan"] = QJsonValue();
        numbersRead["infinity"] = QJsonValue();
        QTest::newRow("numbers") << JsonLine(numbers) << numbersRead << true;

        const QJsonObject nested{
            {"event", "scan"},
            {"acknowledged", QJsonArray{48, 49}},
            {"answered", QJsonArray{QJsonObject{{"address", 48}, {"answer", "ACK"}}}},
            {"stopped_at", QJsonObject{{"reason", "a \"busy\" line"}}},
            {"complete", false},
            {"passed", true},
            {"none", QJsonValue()},
            {"labels", QJsonObject{}},
            {"list", QJsonArray{}}};
        QTest::newRow("nested") << JsonLine(nested) << nested << true;

        // In the order given, as a frame's line is written.
        const std::uint8_t frame[] = {0x02, 0x30, 0x0d, 0x03, 0xab};
        // A nested builder, passed to Object below, gives the counters field in order.
        CJsonLine counters;
        counters.Integer("send", 3).Integer("good", 2).Integer("bad", 1);
        CJsonLine ordered;
        // Hex turns the five frame bytes into ten lowercase digits, "02300d03ab". A null pointer
        // with length 0 gives an empty string. Each of the two invalid bytes in the error text
        // becomes U+FFFD in the expected value.
        ordered.Text("event", "frame")
            .Integer("index", 3)
            .Hex("frame", frame, sizeof frame)
            .Hex("answer_bytes", nullptr, 0)
            .Null("answer_us")
            .Bool("ok", true)
            .Real("rate", 99.5)
            .Object("counters", counters)
            .Text("error", std::string_view("not UTF-8: \xff\xfe, \"quoted\"\n"));
        const QJsonObject orderedMeant{
            {"event", "frame"},
            {"index", 3},
            {"frame", "02300d03ab"},
            {"answer_bytes", ""},
            {"answer_us", QJsonValue()},
            {"ok", true},
            {"rate", 99.5},
            {"counters", QJsonObject{{"send", 3}, {"good", 2}, {"bad", 1}}},
            {"error", QString::fromUtf8("not UTF-8: \xef\xbf\xbd\xef\xbf\xbd, \"quoted\"\n")}};
        QTest::newRow("ordered") << ordered.Line() << orderedMeant << false;
    }

    // Exactly one newline, at the end, so any line break inside a value must have been escaped.
    void JsonLines() {
        QFETCH(QByteArray, written);
        QFETCH(QJsonObject, meant);
        QFETCH(bool, asQtWrote);
        QVERIFY(written.endsWith('\n'));
        QCOMPARE(written.count('\n'), 1);
        // Only rows built from a QJsonObject can be compared byte for byte; the builder's key
        // order differs from Qt's sorted keys.
        if (asQtWrote)
            QCOMPARE(written, QJsonDocument(meant).toJson(QJsonDocument::Compact) + '\n');
        // The expected object is wrapped in an array: the script expects one parsed line per
        // element.
        const QString problems = ReadBack("json", written, QJsonArray{meant});
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    void Csv_data() {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QJsonArray>("meant");

        // A header line, then a row whose Empty call gives an empty third field.
        QByteArray plain = CsvHeader({"name", "count", "empty"});
        plain += CCsvRow().Value("x").Number(12).Empty().Line();
        QTest::newRow("plain") << plain << Rows({{"name", "count", "empty"}, {"x", "12", ""}});

        const QString utf8 = QString::fromUtf8("Caf\xc3\xa9 \xe2\x9c\x93");
        // Commas, quotes, CR LF and a lone LF inside a field must be quoted so Python's csv module
        // gives each field back whole; leading and trailing spaces stay.
        QTest::newRow("quoting") << CCsvRow()
                                        .Text("a,b")
                                        .Text("say \"hi\"")
                                        .Text("two\r\nlines")
                                        .Text("lone\nfeed")
                                        .Value(utf8)
                                        .Value(" spaced ")
                                        .Line()
                                 << Rows({{"a,b", "say \"hi\"", "two\r\nlines", "lone\nfeed", utf8,
                                           " spaced "}});

        // Texts from outside that a spreadsheet would run: a quote in front; the program's own
        // values as they are.
        QTest::newRow("formulas") << CCsvRow()
                                         .Text("=1+2")
                                         .Text("+33 1 23")
                                         .Text("-5")
                                         .Text("@SUM(A1)")
                                         .Text("\tx")
                                         .Text("=a,b")
                                         .Text("a=b")
                                         .Value("-5")
                                         .Number(-7)
                                         .Line()
                                  << Rows({{"'=1+2", "'+33 1 23", "'-5", "'@SUM(A1)", "'\tx",
                                            "'=a,b", "a=b", "-5", "-7"}});

        // A run's export: every row carries the run, the operator's labels among it.
        CRunResults run;
        // The message begins with '=', so the expected export has an apostrophe in front of it;
        // the labels come out as key=value pairs joined by ';' in the order given.
        RunIdentity id;
        id.link = "udp";
        id.target = "127.0.0.1:4001";
        id.message = "=HYPERLINK(\"x\"), \"sale\"";
        id.attribute = "0";
        id.version = "1.0";
        id.host = "bench-1";
        id.delayMs = 200;
        id.labels = {{"serial", "SN-0042"}, {"operator", "Zoë, night"}};
        run.SetIdentity(id);
        // The run starts 1,800,000,000 s after the epoch; its frames are 200 ms apart and it ends
        // 1 s after the start.
        const auto start =
            std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
        run.Start(false, 200, start);
        // Two frames: index 1 acknowledged with 0x06 and checksum 0x41, index 2 refused with 0x15
        // and checksum 0x42, answered after 300 and 301 µs.
        for (int i = 0; i < 2; ++i) {
            FrameRecord record;
            record.index = i + 1;
            record.checksum = Byte(0x41 + i);
            record.outcome = i == 0 ? Outcome::Acknowledged : Outcome::NotAcknowledged;
            record.sentAt = start + std::chrono::milliseconds(200 * i);
            record.answer.kind = i == 0 ? AnswerKind::Ack : AnswerKind::Nak;
            record.answer.bytes = {Byte(i == 0 ? 0x06 : 0x15)};
            record.answer.size = 1;
            record.answerTime = std::chrono::microseconds(300 + i);
            run.Add(record);
        }
        run.End(true, start + std::chrono::seconds(1));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        QVERIFY(run.WriteCsv(buffer, error));
        // Renders epoch milliseconds as local time with its UTC offset, so the expected times
        // follow the machine's time zone as the export does.
        const auto time = [](std::int64_t ms) {
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
            return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
        };
        // These 17 run columns open every frame row; the 8 frame columns that follow complete the
        // 25 in the header.
        const QStringList runFields{"udp",
                                    "127.0.0.1:4001",
                                    "",
                                    "48",
                                    "0",
                                    "'=HYPERLINK(\"x\"), \"sale\"",
                                    "yes",
                                    "yes",
                                    "",
                                    "200",
                                    "1.0",
                                    "bench-1",
                                    QString::fromUtf8("serial=SN-0042;operator=Zo\xc3\xab, night"),
                                    time(1'800'000'000'000),
                                    time(1'800'000'001'000),
                                    "loop",
                                    "failed"};
        // One header row, then one row per frame, in the order the frames were added.
        QTest::newRow("run export")
            << buffer.data()
            << Rows({{"link",         "target",    "com_device",     "address",
                      "attribute",    "message",   "use_xor",        "wait_ack",
                      "parity",       "delay_ms",  "kalvor_version", "host",
                      "labels",       "run_start", "run_end",        "run_kind",
                      "verdict",      "time",      "step",           "checksum",
                      "outcome",      "answer",    "answer_bytes",   "answer_time_us",
                      "grace_wait_us"},
                     runFields + QStringList{time(1'800'000'000'000), "0", "0x41", "acknowledged",
                                             "ACK", "06", "300", "0"},
                     runFields + QStringList{time(1'800'000'000'200), "1", "0x42",
                                             "not acknowledged", "NAK", "15", "301", "0"}});
    }

    // Every row, header included, must read back equal to the expected strings.
    void Csv() {
        QFETCH(QByteArray, written);
        QFETCH(QJsonArray, meant);
        const QString problems = ReadBack("csv", written, meant);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // The names of a line's signs in its JUnit file: every suite name and every class name
    // part apart, even for names a class name cannot tell apart, the first keeping its own.
    void LineJUnitNames_data() {
        // Each row gives the sign names, the expected suite names and the expected class name
        // parts, in input order.
        QTest::addColumn<QStringList>("signs");
        QTest::addColumn<QStringList>("suites");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("apart") << QStringList{"Quai 1", "Quai 2"} << QStringList{"Quai 1", "Quai 2"}
                               << QStringList{"Quai-1", "Quai-2"};
        // All three names give the class part "Quai-1", so the second and third take "-2" and
        // "-3"; the suite names already differ and stay.
        QTest::newRow("punctuation only") << QStringList{"Quai 1", "Quai-1", "Quai/1"}
                                          << QStringList{"Quai 1", "Quai-1", "Quai/1"}
                                          << QStringList{"Quai-1", "Quai-1-2", "Quai-1-3"};
        // "Quai-1-2" is already the second sign's own part, so the third sign skips that suffix
        // and gets "-3".
        QTest::newRow("a suffix already taken") << QStringList{"Quai 1", "Quai-1-2", "Quai-1"}
                                                << QStringList{"Quai 1", "Quai-1-2", "Quai-1"}
                                                << QStringList{"Quai-1", "Quai-1-2", "Quai-1-3"};
        // Equal names must differ in both: the suite gets " (2)", the class part "-2".
        QTest::newRow("one name twice")
            << QStringList{"A", "A"} << QStringList{"A", "A (2)"} << QStringList{"A", "A-2"};
        // Names with no character a class part keeps fall back to "sign", then "sign-2".
        QTest::newRow("nothing a class name holds")
            << QStringList{"", "!!"} << QStringList{"", "!!"} << QStringList{"sign", "sign-2"};
    }
    void LineJUnitNames() {
        QFETCH(QStringList, signs);
        QFETCH(QStringList, suites);
        QFETCH(QStringList, parts);
        // The list is copied into the vector the function takes; one name comes back per sign, in
        // order.
        const std::vector<LineJUnitName> names =
            kalvor::LineJUnitNames(std::vector<QString>(signs.begin(), signs.end()));
        QStringList gotSuites;
        QStringList gotParts;
        for (const LineJUnitName& name : names) {
            gotSuites << name.suite;
            gotParts << name.classPart;
        }
        QCOMPARE(gotSuites, suites);
        QCOMPARE(gotParts, parts);
    }
};

// No widget is used here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestWriters)
#include "tst_writers.moc"
