// SPDX-License-Identifier: GPL-3.0-or-later

// The figures kalvor-cli reports: answer-time percentiles in constant memory, the exit status
// a run makes, and the JSON line of a frame whatever text it carries.

#include "CliOptions.h"
#include "JUnitWriter.h"
#include "RunReport.h"

#include <QBuffer>
#include <QXmlStreamReader>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <random>

using namespace kalvor;
using namespace kalvor::cli;

namespace {

// Fills in only the outcome, the answer time in microseconds and the steady timestamp set to now;
// every other field keeps its default value, and the tests set the ones they need.
CliFrame Frame(Outcome outcome, long long answerUs = 0) {
    CliFrame f;
    f.outcome = outcome;
    f.answerTime = std::chrono::microseconds(answerUs);
    f.steadyAt = SteadyClock::now();
    return f;
}

} // namespace

class TstCliReport : public QObject {
    Q_OBJECT
private slots:
    void percentilesAreExactBelow1024Us();
    void percentilesStayWithinOnePercentAbove();
    void exitStatus_data();
    void exitStatus();
    void frameJsonLineIsOneObject();
    void junitCasesSpillToAFileAndReadBack();
};

// The values 1 to 100 are added once each. By nearest rank, p50 is the 50th smallest value and p99
// the 99th, and at these small values the histogram must return them exactly.
void TstCliReport::percentilesAreExactBelow1024Us() {
    CAnswerHistogram h;
    for (int us = 1; us <= 100; ++us)
        h.Add(us);
    const AnswerSpread s = h.Spread();
    QCOMPARE(s.count, 100);
    QCOMPARE(s.min, 1.0);
    QCOMPARE(s.p50, 50.0); // nearest rank: the 50th of 100
    QCOMPARE(s.p99, 99.0);
    QCOMPARE(s.max, 100.0);
}

// The fixed seed makes the same 20001 values appear on every run, spread between 1000 and
// 5,000,000,000.
void TstCliReport::percentilesStayWithinOnePercentAbove() {
    std::mt19937_64 random(18);
    std::uniform_int_distribution<long long> draw(1'000, 5'000'000'000LL);
    std::vector<long long> values;
    CAnswerHistogram h;
    for (int i = 0; i < 20'001; ++i) {
        values.push_back(draw(random));
        h.Add(values.back());
    }
    std::sort(values.begin(), values.end());
    const AnswerSpread s = h.Spread();
    // By nearest rank over 20001 values, the 50% rank is ceil(10000.5), which is 10001, so the
    // index is 10000; for 99%, ceil(19800.99) is 19801, so the index is 19800.
    const double p50 = double(values[10'000]);
    const double p99 = double(values[19'800]);
    // A reported percentile may fall up to 1% below the true value but never above it.
    QVERIFY2(s.p50 <= p50 && s.p50 >= p50 * 0.99, qPrintable(QString::number(s.p50)));
    QVERIFY2(s.p99 <= p99 && s.p99 >= p99 * 0.99, qPrintable(QString::number(s.p99)));
    // Unlike the percentiles, the minimum and maximum must be exact.
    QCOMPARE(s.min, double(values.front()));
    QCOMPARE(s.max, double(values.back()));
    // Every value falls in a bucket whose lowest value is at most itself, within 1/128.
    for (const long long v : {1024LL, 1025LL, 2047LL, 2048LL, 123'456'789LL}) {
        const auto low = double(CAnswerHistogram::LowestOf(CAnswerHistogram::BucketOf(v)));
        QVERIFY(low <= double(v) && low >= double(v) * (1.0 - 1.0 / 128));
    }
}

// Outcomes are stored as ints in a QList<int>. All frames acknowledged, or all sent without
// waiting, gives kExitOk; one frame not acknowledged, a link failure next to an acknowledged
// frame, or a failed write gives kExitNotAcknowledged; only a run where every frame's link failed
// gives kExitLinkFailed.
void TstCliReport::exitStatus_data() {
    QTest::addColumn<QList<int>>("outcomes");
    QTest::addColumn<int>("status");
    const int ack = int(Outcome::Acknowledged);
    const int none = int(Outcome::NotAcknowledged);
    const int link = int(Outcome::LinkFailed);
    const int sent = int(Outcome::Sent);
    QTest::newRow("all acknowledged") << QList<int>{ack, ack} << int(kExitOk);
    QTest::newRow("sent without waiting") << QList<int>{sent, sent} << int(kExitOk);
    QTest::newRow("one not acknowledged") << QList<int>{ack, none} << int(kExitNotAcknowledged);
    QTest::newRow("some link failures") << QList<int>{ack, link} << int(kExitNotAcknowledged);
    QTest::newRow("no link at all") << QList<int>{link, link} << int(kExitLinkFailed);
    QTest::newRow("write failed") << QList<int>{int(Outcome::WriteFailed)}
                                  << int(kExitNotAcknowledged);
}

// Each frame is added with a 100 µs answer time after Start(); the frame count in the summary must
// match the number of outcomes in the row.
void TstCliReport::exitStatus() {
    QFETCH(QList<int>, outcomes);
    QFETCH(int, status);
    CRunStats stats;
    stats.Start(SteadyClock::now());
    for (const int o : outcomes)
        stats.Add(Frame(Outcome(o), 100));
    QCOMPARE(stats.ExitStatus(), status);
    QCOMPARE(stats.Summary().frames, outcomes.size());
}

// The error text holds a quote, a newline, a backslash, a tab and a 0x01 control byte; the line
// must still contain no raw newline, parse as a single JSON object, and give that text back
// unchanged.
void TstCliReport::frameJsonLineIsOneObject() {
    CliFrame f = Frame(Outcome::LinkFailed);
    f.index = 7;
    f.address = 65;
    f.xorStep = 13;
    f.frame = BuildXorTestFrame(65, 13);
    // The time is given in milliseconds since the epoch; the JSON must show it in UTC with its
    // milliseconds and a trailing 'Z'.
    f.at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
    // The three counters come out in the order send, good and bad: 7, 5 and 2.
    f.counters = {7, 5, 2};
    f.errorText = "a \"quoted\"\nline \\ with\ttabs \x01";
    const QByteArray line = FrameJsonLine(f, "tcp");
    QVERIFY(!line.contains('\n'));
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o.value("event").toString(), QStringLiteral("frame"));
    QCOMPARE(o.value("index").toInt(), 7);
    QCOMPARE(o.value("time").toString(), QStringLiteral("2023-11-14T22:13:20.123Z"));
    QCOMPARE(o.value("link").toString(), QStringLiteral("tcp"));
    QCOMPARE(o.value("address").toInt(), 65);
    QCOMPARE(o.value("xor_step").toInt(), 13);
    QCOMPARE(o.value("frame").toString(), HexBytes(f.frame));
    // The checksum field is the frame's last byte, written in hex.
    QCOMPARE(o.value("checksum").toString(), HexBytes({f.frame.back()}));
    QCOMPARE(o.value("outcome").toString(), QStringLiteral("link_failed"));
    QCOMPARE(o.value("counters").toObject(), (QJsonObject{{"send", 7}, {"good", 5}, {"bad", 2}}));
    QCOMPARE(o.value("error").toString(), QString::fromStdString(f.errorText));
}

// More cases than a memory chunk holds go through the spool's file and come back whole, in
// order, with texts that need escaping intact and the counts right.
void TstCliReport::junitCasesSpillToAFileAndReadBack() {
    // With i % 3, there are 2000 cases each of passed (0), failed (1) and skipped (2), so both the
    // failure and the skipped counts are kCases / 3.
    constexpr int kCases = 6000;
    const QString odd = QStringLiteral("a<b & \"c\" \u00e9\x01\ttab\nline");
    kalvor::JUnitSuite suite;
    suite.name = odd;
    suite.className = QStringLiteral("kalvor-cli.loop.") + kalvor::JUnitNamePart("udp 1.2.3.4:5");
    for (int i = 0; i < kCases; ++i) {
        kalvor::JUnitCase c;
        c.name = QStringLiteral("frame %1 ").arg(i) + QString(40, u'x');
        if (i % 3 == 1) {
            c.result = kalvor::JUnitCase::Result::Failure;
            c.type = QStringLiteral("NotAcknowledged");
            c.message = odd;
            c.detail = odd;
        } else if (i % 3 == 2) {
            c.result = kalvor::JUnitCase::Result::Skipped;
        }
        suite.Add(c);
    }
    QByteArray xml;
    QBuffer out(&xml);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QVERIFY(kalvor::WriteJUnit(out, QStringLiteral("kalvor-cli"), suite));
    // The output must be more than twice the size of a memory chunk, so the cases must have passed
    // through the spool's file.
    QVERIFY(xml.size() > 2 * kalvor::CJUnitCases::kMemoryChunk);

    QXmlStreamReader reader(xml);
    int cases = 0;
    int failures = 0;
    QString rootAttributes;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const auto a = reader.attributes();
        if (reader.name() == QLatin1String("testsuites")) {
            for (const auto& attribute : a)
                rootAttributes += attribute.name().toString() + u' ';
            QCOMPARE(a.value("tests").toString(), QString::number(kCases));
        } else if (reader.name() == QLatin1String("testsuite")) {
            // The name is compared with XmlSafe(odd), not with odd itself: after the reader undoes
            // the escaping, the text must be exactly what XmlSafe produces.
            QCOMPARE(a.value("name").toString(), kalvor::XmlSafe(odd));
            QCOMPARE(a.value("failures").toString(), QString::number(kCases / 3));
            QCOMPARE(a.value("skipped").toString(), QString::number(kCases / 3));
        } else if (reader.name() == QLatin1String("testcase")) {
            // The nth testcase must carry the nth name, so the cases come back in the order in
            // which they were added.
            QCOMPARE(a.value("name").toString(),
                     QStringLiteral("frame %1 ").arg(cases) + QString(40, u'x'));
            QCOMPARE(a.value("classname").toString(),
                     QStringLiteral("kalvor-cli.loop.udp-1_2_3_4-5"));
            ++cases;
        } else if (reader.name() == QLatin1String("failure")) {
            QCOMPARE(a.value("message").toString(), kalvor::XmlSafe(odd));
            QCOMPARE(reader.readElementText(), kalvor::XmlSafe(odd));
            ++failures;
        }
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(cases, kCases);
    QCOMPARE(failures, kCases / 3);
    // Only what junit-10.xsd allows on the root.
    QCOMPARE(rootAttributes, QStringLiteral("name tests failures errors time "));
}

QTEST_GUILESS_MAIN(TstCliReport)
#include "tst_clireport.moc"
