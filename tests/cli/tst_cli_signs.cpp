// SPDX-License-Identifier: GPL-3.0-or-later

// Many signs at once: ten display simulators with chosen misbehaviours over UDP, TCP and a bus
// of addresses on one pseudo-terminal, named in a targets file. Each sign's verdict in the log,
// the JSON Lines and the JUnit report matches its simulator; the exit status is the worst; the
// signs of the bus take turns on it; a SIGTERM stops them all with every report written; and
// the new options' bad input.

#include "CliProcess.h"
#include "DisplaySim.h"
#include "SimBus.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace kalvor::sim;

namespace {

// The time limit handed to RunProgram and FinishCli for every kalvor-cli run in this file.
constexpr std::chrono::seconds kRunLimit{60};

// One row of the targets file together with the simulator behind it. kind is "udp", "tcp", "bus"
// or "refused"; MakeLine handles "refused" as a link nobody answers. verdict is empty in tests
// that do not compare verdicts.
struct SimSign {
    QString name;
    QString kind; // "udp", "tcp", "bus" (an address of the pty bus)
    SimOptions options;
    // Written into the address column for every sign. For bus signs it is also the key under which
    // the shared bus simulator answers.
    int address = 48;
    QString verdict; // what kalvor-cli must say of it
};

// This and the neighbouring helpers each return default SimOptions with a single field changed, so
// a sign differs from a well-behaved one in that one respect.
SimOptions Replying(Reply reply) {
    SimOptions options;
    options.reply = reply;
    return options;
}

SimOptions BadChecksumTaken() {
    SimOptions options;
    options.ackBadChecksum = true;
    return options;
}

SimOptions Slow(int delayMs) {
    SimOptions options;
    options.delayMs = delayMs;
    return options;
}

// The events of a JSON Lines output, one object per line; empty objects for lines that are not.
QList<QJsonObject> JsonEvents(const QByteArray& text) {
    // A bad line gives an empty object instead of emptying the list. Callers therefore check each
    // event for emptiness.
    QList<QJsonObject> events;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty())
            events << QJsonDocument::fromJson(line).object();
    return events;
}

SimOptions Closing() {
    SimOptions options;
    options.tcpClose = true;
    return options;
}

// The JUnit report's suites: name -> (failures, errors, skipped).
QMap<QString, QList<int>> JUnitSuites(const QString& path, QString& error) {
    // Maps each testsuite element's name to {failures, errors, skipped}, with a missing attribute
    // read as 0. For example, failures="2" errors="0" gives {2, 0, 0}. error is set only on
    // failure and never cleared, so a caller reusing one string keeps an earlier error.
    QMap<QString, QList<int>> suites;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return suites;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("testsuite")) {
            const auto a = xml.attributes();
            suites.insert(a.value("name").toString(),
                          {a.value("failures").toInt(), a.value("errors").toInt(),
                           a.value("skipped").toInt()});
        }
    }
    if (xml.hasError())
        error = xml.errorString();
    return suites;
}

// The HTML page's rows, read back as XML: sign -> verdict (the row's class).
QMap<QString, QString> HtmlVerdicts(const QString& path, QString& error) {
    // The page must be well-formed XML. Each link's text is mapped to the class of the most recent
    // tr, and links seen before any classed row are ignored.
    QMap<QString, QString> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return rows;
    }
    QXmlStreamReader xml(&file);
    QString verdict;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("tr"))
            verdict = xml.attributes().value("class").toString();
        else if (xml.isStartElement() && xml.name() == QLatin1String("a") && !verdict.isEmpty())
            rows.insert(xml.readElementText(), verdict);
    }
    if (xml.hasError())
        error = xml.errorString();
    return rows;
}

} // namespace

class TstCliSigns : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void verdictsPerSign();
    void sigtermStopsEverySign();
    void oneJobRunsTheLinesInTurn();
    void maxFailuresStopsThatSignOnly();
    void certifyEverySign();
    void certifyStopsOnSigterm();
    void badInput_data();
    void badInput();

private:
    // Starts the simulators and writes the targets file of the signs; an unused TCP port for
    // the sign nobody listens for.
    bool MakeLine(const QList<SimSign>& signs, const QString& csvPath);
    // Points the config folder into the temporary directory, so each run is kept away from the
    // user's own configuration.
    QProcessEnvironment Env() const;

    QTemporaryDir m_dir;
    // Owns the simulators of the latest MakeLine call. They are cleared at the next call, so each
    // test's simulators live until the next test builds its line.
    std::vector<std::unique_ptr<CDisplaySim>> m_sims;
    // Points into m_sims at the one simulator serving every bus sign, or is null when the line has
    // no bus sign.
    CDisplaySim* m_bus = nullptr;
};

void TstCliSigns::initTestCase() {
    QVERIFY(m_dir.isValid());
}

QProcessEnvironment TstCliSigns::Env() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    return env;
}

// The first pass gathers every bus sign into a single simulator. Only the reply is carried over:
// NAK and None stay as they are, and any other reply, Garbage included, becomes ACK. The second
// pass writes one CSV row per sign, in order. Any listener, pty or file failure returns false.
bool TstCliSigns::MakeLine(const QList<SimSign>& signs, const QString& csvPath) {
    m_sims.clear();
    m_bus = nullptr;
    QString csv = QStringLiteral("name,link,address,labels\r\n");
    SimOptions busOptions;
    for (const SimSign& s : signs)
        if (s.kind == QLatin1String("bus")) {
            BusSign sign;
            sign.reply = s.options.reply == Reply::Nak    ? BusReply::Nak
                         : s.options.reply == Reply::None ? BusReply::None
                                                          : BusReply::Ack;
            // Keyed by address, so two bus signs at the same address leave only the later one.
            busOptions.bus.signs[s.address] = sign;
        }
    const QString busPath = m_dir.filePath(QStringLiteral("bus"));
    // Removes whatever an earlier test left at the bus path before OpenPty is given that path.
    QFile::remove(busPath);
    if (busOptions.bus.Active()) {
        // With a bus present, its simulator is pushed first. So m_sims indices match the signs'
        // order only on a line without bus signs.
        m_sims.push_back(std::make_unique<CDisplaySim>(busOptions));
        m_bus = m_sims.back().get();
        if (!m_bus->OpenPty(busPath))
            return false;
    }
    for (const SimSign& s : signs) {
        QString link;
        if (s.kind == QLatin1String("bus")) {
            link = QStringLiteral("serial:") + busPath;
        } else if (s.kind == QLatin1String("refused")) {
            // Takes a free localhost port. The probe is destroyed at the end of this branch,
            // closing the port, so kalvor-cli finds nothing listening there.
            QTcpServer probe; // a port nobody listens on once it is closed again
            if (!probe.listen(QHostAddress::LocalHost))
                return false;
            link = QStringLiteral("tcp:127.0.0.1:%1").arg(probe.serverPort());
        } else {
            m_sims.push_back(std::make_unique<CDisplaySim>(s.options));
            CDisplaySim& sim = *m_sims.back();
            const bool udp = s.kind == QLatin1String("udp");
            if (!(udp ? sim.ListenUdp(0) : sim.ListenTcp(0)))
                return false;
            link = QStringLiteral("%1:127.0.0.1:%2")
                       .arg(s.kind)
                       .arg(udp ? sim.UdpPort() : sim.TcpPort());
        }
        // The label column carries model=sim-<kind>; certifyEverySign checks it comes back in each
        // summary event.
        csv += QStringLiteral("%1,%2,%3,model=sim-%4\r\n")
                   .arg(s.name, link)
                   .arg(s.address)
                   .arg(s.kind);
    }
    QFile file(csvPath);
    // A failed open or a write of zero bytes both count as failure.
    return file.open(QIODevice::WriteOnly) && file.write(csv.toUtf8()) > 0;
}

// Ten simulators and a sign nobody answers: every report tells each sign's own verdict.
void TstCliSigns::verdictsPerSign() {
    // Eleven signs on ten simulators, because the three bus signs share one. Every kind of answer
    // is covered, plus a refused link.
    const QList<SimSign> signs = {
        {"udp-ack", "udp", {}, 48, "passed"},
        {"udp-nak", "udp", Replying(Reply::Nak), 48, "failed"},
        {"udp-silent", "udp", Replying(Reply::None), 48, "failed"},
        {"udp-garbage", "udp", Replying(Reply::Garbage), 48, "failed"},
        {"tcp-ack", "tcp", {}, 48, "passed"},
        {"tcp-nak", "tcp", Replying(Reply::Nak), 48, "failed"},
        {"tcp-closes", "tcp", Closing(), 48, "failed"},
        {"bus-48", "bus", {}, 48, "passed"},
        {"bus-49", "bus", Replying(Reply::Nak), 49, "failed"},
        {"bus-50", "bus", {}, 50, "passed"},
        {"tcp-refused", "refused", {}, 48, "link_failed"},
    };
    const QString csv = m_dir.filePath(QStringLiteral("line.csv"));
    QVERIFY(MakeLine(signs, csv));
    const QString json = m_dir.filePath(QStringLiteral("line.jsonl"));
    const QString junit = m_dir.filePath(QStringLiteral("line.xml"));
    const QString html = m_dir.filePath(QStringLiteral("line.html"));
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI),
                                   {"loop", "--count", "3", "--delay", "0", "--targets", csv,
                                    "--json-file", json, "--junit", junit, "--html", html},
                                   kRunLimit, Env());
    QVERIFY(r.finished);
    // The worst of them: a sign without a link.
    QCOMPARE(r.exitCode, 3);

    QFile file(json);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QMap<QString, QString> jsonVerdict;
    QMap<QString, int> framesOf;
    QString lineEvent;
    // Counts frame events per sign, keeps each sign's summary verdict, and keeps the raw text of
    // the line-wide event.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        QVERIFY2(!o.isEmpty(), line.constData());
        const QString event = o.value("event").toString();
        if (event == QLatin1String("frame"))
            ++framesOf[o.value("sign").toString()];
        else if (event == QLatin1String("summary"))
            jsonVerdict.insert(o.value("sign").toString(), o.value("verdict").toString());
        else if (event == QLatin1String("line"))
            lineEvent = QString::fromUtf8(line);
    }
    QVERIFY2(lineEvent.contains(QLatin1String("\"exit_status\":3")), qPrintable(lineEvent));
    QString xmlError;
    const auto suites = JUnitSuites(junit, xmlError);
    QVERIFY2(xmlError.isEmpty(), qPrintable(xmlError));
    QCOMPARE(suites.size(), signs.size());

    for (const SimSign& s : signs) {
        QCOMPARE(jsonVerdict.value(s.name), s.verdict);
        QVERIFY2(r.err.contains(QStringLiteral("[%1] %2, summary:").arg(s.name, s.verdict)),
                 qPrintable(r.err));
        // A sign whose link failed sends no frames. Every other sign sends all 3 frames of --count
        // 3, whatever it answered.
        if (s.verdict != QLatin1String("link_failed")) {
            QCOMPARE(framesOf.value(s.name), 3);
            QVERIFY2(r.out.contains(QStringLiteral("[%1] ").arg(s.name) + QStringLiteral("20")),
                     qPrintable(s.name));
        }
        const QList<int> counts = suites.value(s.name);
        QCOMPARE(counts.size(), 3);
        // failures are above zero exactly for failed signs, and errors exactly for the sign
        // without a link.
        QCOMPARE(counts[0] > 0, s.verdict == QLatin1String("failed"));
        QCOMPARE(counts[1] > 0, s.verdict == QLatin1String("link_failed"));
    }

    // The same run merged from its JSON Lines (as from another bench): the same verdicts.
    const QString merged = m_dir.filePath(QStringLiteral("merged.xml"));
    const QString mergedHtml = m_dir.filePath(QStringLiteral("merged.html"));
    // report merge rebuilds the reports from the JSON Lines alone and must reach the same exit
    // status, 3.
    const CliResult m = RunProgram(
        QStringLiteral(KALVOR_CLI),
        {"report", "merge", json, "--junit", merged, "--html", mergedHtml}, kRunLimit, Env());
    QVERIFY(m.finished);
    QCOMPARE(m.exitCode, 3);
    const auto mergedSuites = JUnitSuites(merged, xmlError);
    QVERIFY2(xmlError.isEmpty(), qPrintable(xmlError));
    QCOMPARE(mergedSuites.size(), signs.size());
    const auto htmlRows = HtmlVerdicts(html, xmlError);
    QVERIFY2(xmlError.isEmpty(), qPrintable(xmlError));
    const auto mergedRows = HtmlVerdicts(mergedHtml, xmlError);
    QVERIFY2(xmlError.isEmpty(), qPrintable(xmlError));
    QCOMPARE(htmlRows.size(), signs.size());
    QCOMPARE(mergedRows, htmlRows);
    for (const SimSign& s : signs) {
        QVERIFY2(m.out.contains(s.name + u'\t' + s.verdict + u'\t'), qPrintable(m.out));
        // Failures and errors match the live report, with skipped expected as 0 in the merged one.
        QCOMPARE(mergedSuites.value(s.name), suites.value(s.name).mid(0, 2) << 0);
        QCOMPARE(htmlRows.value(s.name), s.verdict);
    }

    // The bus: one sign after another, never two frames at once on the line.
    QVERIFY(m_bus);
    const QList<FrameRecord> records = m_bus->Records();
    // Three bus signs times 3 frames gives 9. Each frame is whole, followed no garbage, and was
    // answered by its own address.
    QCOMPARE(records.size(), 9);
    QList<int> order;
    for (const FrameRecord& record : records) {
        QVERIFY2(record.valid && !record.cut && !record.afterGarbage,
                 qPrintable(CDisplaySim::FormatLine(record, false)));
        QCOMPARE(record.answeredBy, QString::number(record.address));
        order << record.address;
    }
    // All of one bus sign's frames come before the next sign's, so the shared line never carried
    // two exchanges at once.
    QCOMPARE(order, (QList<int>{48, 48, 48, 49, 49, 49, 50, 50, 50}));
}

// A stop reaches every sign: each ends after its exchange in progress, every report is
// written, and the signs whose turn had not come are told as not run.
void TstCliSigns::sigtermStopsEverySign() {
    const QList<SimSign> signs = {
        {"udp-a", "udp", {}, 48, ""},  {"udp-b", "udp", {}, 48, ""},  {"tcp-c", "tcp", {}, 48, ""},
        {"bus-48", "bus", {}, 48, ""}, {"bus-49", "bus", {}, 49, ""},
    };
    const QString csv = m_dir.filePath(QStringLiteral("stop.csv"));
    QVERIFY(MakeLine(signs, csv));
    const QString junit = m_dir.filePath(QStringLiteral("stop.xml"));
    QProcess process;
    process.setProcessEnvironment(Env());
    QElapsedTimer clock;
    clock.start();
    // No --count is given, so the loop runs until the signal arrives.
    process.start(QStringLiteral(KALVOR_CLI),
                  {"loop", "--delay", "100", "--targets", csv, "--json", "--junit", junit});
    QVERIFY(process.waitForStarted(5000));
    QString out;
    // Every running sign has sent a frame.
    QVERIFY(TurnLoopUntil(
        [&] {
            out += QString::fromUtf8(process.readAllStandardOutput());
            return out.contains(QLatin1String("\"sign\":\"udp-a\"")) &&
                   out.contains(QLatin1String("\"sign\":\"tcp-c\"")) &&
                   out.contains(QLatin1String("\"sign\":\"bus-48\""));
        },
        std::chrono::seconds(20)));
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    CliResult r = FinishCli(process, kRunLimit, clock);
    // Output already read while waiting is put back in front, so r.out holds the whole run.
    r.out.prepend(out);
    QVERIFY(r.finished);
    QVERIFY2(r.err.contains(QLatin1String("kalvor-cli: stopped by a signal")), qPrintable(r.err));
    // bus-48 still held the bus when the signal came, so bus-49 never ran and is reported not_run.
    // Status 1 follows from that.
    QCOMPARE(r.exitCode, 1); // the sign whose turn never came
    QVERIFY2(r.err.contains(QLatin1String("[bus-49] not_run")), qPrintable(r.err));
    for (const QString name : {"udp-a", "udp-b", "tcp-c", "bus-48"})
        QVERIFY2(r.err.contains(QStringLiteral("[%1] passed").arg(name)), qPrintable(r.err));
    QVERIFY(r.out.contains(QLatin1String("\"event\":\"line\"")));
    QString xmlError;
    const auto suites = JUnitSuites(junit, xmlError);
    QVERIFY2(xmlError.isEmpty(), qPrintable(xmlError));
    QCOMPARE(suites.size(), signs.size());
    // The sign that never ran still gets its suite, counted as one skipped case.
    QCOMPARE(suites.value(QStringLiteral("bus-49")).value(2), 1);
}

// --jobs 1: one line at a time, each sign's frames before the next sign's.
void TstCliSigns::oneJobRunsTheLinesInTurn() {
    const QList<SimSign> signs = {
        {"first", "udp", {}, 48, ""}, {"second", "tcp", {}, 48, ""}, {"third", "udp", {}, 48, ""}};
    const QString csv = m_dir.filePath(QStringLiteral("jobs.csv"));
    QVERIFY(MakeLine(signs, csv));
    QList<int> order;
    // No bus sign here, so m_sims[i] is the simulator of signs[i] and each frame records its
    // sign's index.
    for (std::size_t i = 0; i < m_sims.size(); ++i)
        connect(m_sims[i].get(), &CDisplaySim::frameReceived, this,
                [&order, i] { order << int(i); });
    const CliResult r = RunProgram(
        QStringLiteral(KALVOR_CLI),
        {"loop", "--count", "2", "--delay", "200", "--jobs", "1", "--targets", csv, "-q"},
        kRunLimit, Env());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    // With --jobs 1 and --count 2, both frames of one sign arrive before any frame of the next.
    QCOMPARE(order, (QList<int>{0, 0, 1, 1, 2, 2}));
}

// --max-failures ends the sign that fails, not the others; -v shows each sign's answers.
void TstCliSigns::maxFailuresStopsThatSignOnly() {
    const QList<SimSign> signs = {{"good", "udp", {}, 48, ""},
                                  {"bad", "tcp", Replying(Reply::Nak), 48, ""}};
    const QString csv = m_dir.filePath(QStringLiteral("max.csv"));
    QVERIFY(MakeLine(signs, csv));
    const CliResult r = RunProgram(
        QStringLiteral(KALVOR_CLI),
        {"loop", "--count", "20", "--delay", "0", "--max-failures", "2", "-v", "--targets", csv},
        kRunLimit, Env());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    // The good sign runs all 20 frames and passes, while the NAK sign stops after 2. The status is
    // 1, not the 3 of a missing link.
    QVERIFY2(r.err.contains(QLatin1String("[good] passed, summary: frames 20,")),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("[bad] failed, summary: frames 2,")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("[bad] stopping: 2 frames failed")), qPrintable(r.err));
    QVERIFY(r.out.contains(QLatin1String("[bad]     answer: ")));
    QVERIFY(r.out.contains(QLatin1String("[good]     answer: ")));
}

// certify on a line: each sign's battery on its own link, the bus's signs in turn; each check
// and each verdict under the sign's name in the JSON Lines, a JUnit suite per sign with a case
// per check, the HTML page's rows with their checks; the worst status.
void TstCliSigns::certifyEverySign() {
    // Seven signs: one passing and one broken on each of UDP and TCP, two on the bus, and one
    // refused link.
    const QList<SimSign> signs = {
        {"udp-good", "udp", {}, 48, "passed"},
        {"udp-broken", "udp", BadChecksumTaken(), 48, "failed"},
        {"tcp-good", "tcp", {}, 50, "passed"},
        {"tcp-broken", "tcp", BadChecksumTaken(), 48, "failed"},
        {"bus-48", "bus", {}, 48, "passed"},
        {"bus-49", "bus", Replying(Reply::Nak), 49, "failed"},
        {"tcp-refused", "refused", {}, 48, "link_failed"},
    };
    const QString csv = m_dir.filePath(QStringLiteral("certify.csv"));
    QVERIFY(MakeLine(signs, csv));
    const QString junit = m_dir.filePath(QStringLiteral("certify.xml"));
    const QString html = m_dir.filePath(QStringLiteral("certify.html"));
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI),
                                   {"certify", "--targets", csv, "--slow-pauses", "5", "--skip",
                                    "addresses", "--json", "--junit", junit, "--html", html},
                                   kRunLimit, Env());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 3);

    QMap<QString, int> checksOf;
    QMap<QString, QString> verdictOf;
    QJsonObject line;
    // Collects check events per sign, each summary verdict, and the line event. Every stdout line
    // must parse, since --json sends everything there.
    for (const QJsonObject& o : JsonEvents(r.out.toUtf8())) {
        QVERIFY(!o.isEmpty());
        const QString event = o.value("event").toString();
        if (event == QLatin1String("check"))
            ++checksOf[o.value("sign").toString()];
        else if (event == QLatin1String("summary")) {
            verdictOf.insert(o.value("sign").toString(), o.value("verdict").toString());
            QVERIFY(o.value("labels").toObject().value("model").toString().startsWith("sim-"));
        } else if (event == QLatin1String("line")) {
            line = o;
        }
    }
    QCOMPARE(line.value("exit_status").toInt(), 3);
    QCOMPARE(line.value("signs").toInt(), int(signs.size()));
    QString xmlError;
    const auto suites = JUnitSuites(junit, xmlError);
    QVERIFY2(xmlError.isEmpty(), qPrintable(xmlError));
    const auto rows = HtmlVerdicts(html, xmlError);
    QVERIFY2(xmlError.isEmpty(), qPrintable(xmlError));
    QFile page(html);
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString pageText = QString::fromUtf8(page.readAll());
    // The number of checks in one battery, taken from a sign that passed. Every linked sign must
    // run exactly as many, and the refused sign none.
    const int batteries = checksOf.value(QStringLiteral("udp-good"));
    QVERIFY(batteries > 10);
    for (const SimSign& s : signs) {
        QCOMPARE(verdictOf.value(s.name), s.verdict);
        QCOMPARE(rows.value(s.name), s.verdict);
        QVERIFY2(r.err.contains(QStringLiteral("[%1] %2\n").arg(s.name, s.verdict)),
                 qPrintable(r.err));
        const bool linked = s.verdict != QLatin1String("link_failed");
        QCOMPARE(checksOf.value(s.name), linked ? batteries : 0);
        const QList<int> counts = suites.value(s.name);
        QCOMPARE(counts.size(), 3);
        QCOMPARE(counts[0] > 0, s.verdict == QLatin1String("failed"));
        QCOMPARE(counts[1] > 0, !linked);
    }
    // The checks that caught the broken signs, in their sections.
    QVERIFY(pageText.contains(QLatin1String("<tr class=\"fail\"><td>wrong-checksum")));
    // The stderr total: 3 passed, 3 failed, 1 without a link, 7 in all.
    QVERIFY(r.err.contains(QLatin1String("line: 7 signs, 3 passed, 3 failed, 1 without a link")));

    // Merged from its JSON Lines, as from another bench: the same verdicts and status.
    const QString json = m_dir.filePath(QStringLiteral("certify.jsonl"));
    QFile jsonFile(json);
    // The JSON Lines of this run went to stdout, so they are saved to a file for report merge.
    QVERIFY(jsonFile.open(QIODevice::WriteOnly) && jsonFile.write(r.out.toUtf8()) > 0);
    jsonFile.close();
    const QString mergedHtml = m_dir.filePath(QStringLiteral("certify-merged.html"));
    const CliResult m =
        RunProgram(QStringLiteral(KALVOR_CLI), {"report", "merge", json, "--html", mergedHtml},
                   kRunLimit, Env());
    QVERIFY(m.finished);
    QCOMPARE(m.exitCode, 3);
    QCOMPARE(HtmlVerdicts(mergedHtml, xmlError), rows);
    QVERIFY2(m.out.contains(QLatin1String("udp-broken\tfailed\tchecks 15, passed ")),
             qPrintable(m.out));
}

// A signal stops every certification after its exchange in progress: a sign stopped half way
// has not passed, every report is written, and the exit status says so.
void TstCliSigns::certifyStopsOnSigterm() {
    // Slow(100) delays each answer so the signal lands mid-battery for the UDP and TCP signs. The
    // bus signs' verdicts are not checked.
    const QList<SimSign> signs = {
        {"udp-slow", "udp", Slow(100), 48, ""},
        {"tcp-slow", "tcp", Slow(100), 48, ""},
        {"bus-48", "bus", {}, 48, ""},
        {"bus-49", "bus", {}, 49, ""},
    };
    const QString csv = m_dir.filePath(QStringLiteral("certify-stop.csv"));
    QVERIFY(MakeLine(signs, csv));
    const QString junit = m_dir.filePath(QStringLiteral("certify-stop.xml"));
    const QString html = m_dir.filePath(QStringLiteral("certify-stop.html"));
    QProcess process;
    process.setProcessEnvironment(Env());
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(KALVOR_CLI),
                  {"certify", "--targets", csv, "--junit", junit, "--html", html, "--slow-pauses",
                   "5", "--skip", "addresses"});
    QVERIFY(process.waitForStarted(5000));
    QString out;
    // The slow signs are past their first checks.
    QVERIFY(TurnLoopUntil(
        [&] {
            out += QString::fromUtf8(process.readAllStandardOutput());
            return out.contains(QLatin1String("[udp-slow] PASS    attributes")) &&
                   out.contains(QLatin1String("[tcp-slow] PASS    attributes"));
        },
        std::chrono::seconds(30)));
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    CliResult r = FinishCli(process, kRunLimit, clock);
    QVERIFY(r.finished);
    // Status 1 with both slow signs failed. The JUnit report and the HTML page still hold all four
    // signs.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QLatin1String("kalvor-cli certify: stopped by a signal")),
             qPrintable(r.err));
    for (const QString name : {"udp-slow", "tcp-slow"})
        QVERIFY2(r.err.contains(QStringLiteral("[%1] failed").arg(name)), qPrintable(r.err));
    QString xmlError;
    const auto suites = JUnitSuites(junit, xmlError);
    QVERIFY2(xmlError.isEmpty(), qPrintable(xmlError));
    QCOMPARE(suites.size(), signs.size());
    for (const QString name : {"udp-slow", "tcp-slow"})
        QVERIFY(suites.value(name).value(0) > 0); // stopped half way: a failure, not a pass
    QCOMPARE(HtmlVerdicts(html, xmlError).size(), signs.size());
    QVERIFY2(xmlError.isEmpty(), qPrintable(xmlError));
}

void TstCliSigns::badInput_data() {
    QTest::addColumn<QStringList>("args");
    // In each row, an argument that is exactly "@" becomes the path of a file holding this
    // content. An empty QByteArray leaves that file empty.
    QTest::addColumn<QByteArray>("csv"); // the targets file's content, when the row uses one
    QTest::addColumn<QString>("says");
    // The smallest valid targets file: one sign with a link.
    const QByteArray ok = "name,link\r\nA,udp:127.0.0.1:9\r\n";
    QTest::newRow("unknown sign") << QStringList{"send", "--sign", "nobody"} << QByteArray()
                                  << "--sign nobody: no sign of that name";
    QTest::newRow("empty sign name")
        << QStringList{"send", "--sign", ""} << QByteArray() << "--sign needs the name";
    QTest::newRow("unknown group") << QStringList{"send", "--group", "g"} << QByteArray()
                                   << "--group g: no sign of the sign book";
    QTest::newRow("empty book") << QStringList{"loop", "--all-signs"} << QByteArray()
                                << "--all-signs: the sign book has no sign";
    QTest::newRow("no such file") << QStringList{"send", "--targets", "/nonexistent/t.csv"}
                                  << QByteArray() << "no such file";
    QTest::newRow("no link column") << QStringList{"send", "--targets", "@"}
                                    << QByteArray("name,address\r\nA,48\r\n") << "--targets";
    QTest::newRow("header only") << QStringList{"send", "--targets", "@"}
                                 << QByteArray("name,link\r\n") << "no sign in it";
    QTest::newRow("bad link") << QStringList{"send", "--targets", "@"}
                              << QByteArray("name,link\r\nA,ftp:x\r\n") << "--targets";
    QTest::newRow("named twice") << QStringList{"send", "--targets", "@"}
                                 << QByteArray(ok + "A,udp:127.0.0.1:10\r\n")
                                 << "two signs are named 'A'";
    QTest::newRow("signs and a link")
        << QStringList{"send", "--targets", "@", "--udp", "127.0.0.1:9"} << ok << "not both";
    QTest::newRow("scan")
        << QStringList{"scan", "--targets", "@"} << ok
        << "scan does not take --targets: it is an option of send, loop, xor-test and certify";
    QTest::newRow("capture") << QStringList{"send", "--targets", "@", "--capture", "c.pcapng"} << ok
                             << "--capture records one link";
    QTest::newRow("jobs 0") << QStringList{"loop", "--targets", "@", "--jobs", "0"} << ok
                            << "--jobs must be";
    QTest::newRow("jobs text") << QStringList{"loop", "--targets", "@", "--jobs", "two"} << ok
                               << "--jobs must be";
    QTest::newRow("targets twice")
        << QStringList{"send", "--targets", "@", "--targets", "@"} << ok << "only once";
    QTest::newRow("merge: no file")
        << QStringList{"report", "merge"} << QByteArray() << "needs the JSON Lines files";
    QTest::newRow("merge: unknown option")
        << QStringList{"report", "merge", "@", "--xml"} << QByteArray() << "unknown option";
    QTest::newRow("merge: html without file")
        << QStringList{"report", "merge", "@", "--html"} << QByteArray() << "--html needs";
    QTest::newRow("html on one link")
        << QStringList{"send", "--udp", "127.0.0.1:9", "--html", "x.html"} << QByteArray()
        << "--jobs and --html are for many signs";
    QTest::newRow("report: no merge")
        << QStringList{"report"} << QByteArray() << "report merge FILE";
    QTest::newRow("jobs alone") << QStringList{"send", "--jobs", "2"} << QByteArray()
                                << "needs a link";
    QTest::newRow("certify: signs and a link")
        << QStringList{"certify", "--targets", "@", "--udp", "127.0.0.1:9"} << ok << "not both";
    QTest::newRow("certify: one sign's page")
        << QStringList{"certify", "--targets", "@", "--report", "r.html"} << ok
        << "give --html for the page of many signs";
    QTest::newRow("certify: html on one link")
        << QStringList{"certify", "--udp", "127.0.0.1:9", "--html", "x.html"} << QByteArray()
        << "--jobs and --html are for many signs";
    QTest::newRow("certify: unknown sign")
        << QStringList{"certify", "--sign", "nowhere"} << QByteArray() << "nowhere";
}

void TstCliSigns::badInput() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, csv);
    QFETCH(QString, says);
    const QString path = m_dir.filePath(QStringLiteral("bad.csv"));
    QFile file(path);
    // Truncate stops a shorter row's content from keeping the tail of the previous row's file.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(csv);
    file.close();
    // Only arguments that are exactly "@" are replaced; an "@" inside a longer argument stays as
    // written.
    args.replaceInStrings(QRegularExpression(QStringLiteral("^@$")), path);
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI), args, kRunLimit, Env());
    QVERIFY(r.finished);
    // Every row must end with status 2 and nothing on stdout. stderr holds at most the reason and
    // a pointer to --help.
    QCOMPARE(r.exitCode, 2);
    const QStringList lines = r.ErrLines();
    QVERIFY2(!lines.isEmpty() && lines.first().contains(says), qPrintable(r.err));
    QVERIFY2(lines.size() <= 2, qPrintable(r.err)); // the reason, and the pointer to --help
    QVERIFY(r.out.isEmpty());
}

QTEST_GUILESS_MAIN(TstCliSigns)
#include "tst_cli_signs.moc"
