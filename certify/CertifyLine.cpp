// SPDX-License-Identifier: GPL-3.0-or-later

#include "CertifyLine.h"

#include "CertifyReport.h"
#include "JUnitWriter.h"
#include "JsonLines.h"
#include "LineCertify.h"
#include "LineReport.h"
#include "LineReportHtml.h"
#include "LineTargets.h"
#include "ReportFile.h"
#include "SignBook.h"

#include <QDateTime>
#include <QEventLoop>
#include <QTimer>

#include <optional>
#include <ostream>
#include <vector>

namespace kalvor::certify {

namespace {

// How often a stop request from outside is looked for.
constexpr std::chrono::milliseconds kStopPoll{50};

// One entry per selected sign, in selection order; its index is the sign number that the battery
// callbacks pass. run comes from the battery or is built in OnEnded, and result is set in OnEnded.
struct SignState {
    Sign sign;
    QString link;
    int address = 48;
    std::optional<CertifyRun> run;
    SignResult result;
};

// Run selects the signs, builds one target per sign, readies the report files, and runs CLineRun
// inside a local event loop. The battery's reports come back through queued calls to OnRun and
// OnCheck, and signEnded calls OnEnded. After the loop, signs that never ended are closed off,
// then the reports and the tally are written.
class CLineCertification {
public:
    CLineCertification(const CertifyCommandLine& commandLine, std::ostream& out, std::ostream& err)
        : m_cl(commandLine), m_options(commandLine.options), m_out(out), m_err(err) {}

    int Run(const std::function<bool()>& stopRequested);

private:
    // Any setup failure ends the whole run with exit status kExitUsage.
    int Error(const QString& why) {
        m_err << "kalvor-cli certify: " << why.toStdString() << "\n";
        return kExitUsage;
    }
    // Each write is flushed so that a closed reader shows up at once; once m_outputClosed is set
    // it stays set, and the poll timer in Run stops the run.
    void Print(const std::string& text) {
        m_out << text;
        m_out.flush();
        m_outputClosed = m_outputClosed || !m_out;
    }
    void OnCheck(int sign, const CheckResult& check);
    void OnRun(int sign, const CertifyRun& run);
    void OnEnded(int sign, const SignResult& result);
    bool WriteReports();

    const CertifyCommandLine& m_cl;
    const CertifyOptions& m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    std::vector<SignState> m_signs;
    std::unique_ptr<CReportFile> m_junit;
    std::unique_ptr<CReportFile> m_html;
    bool m_headerShown = false;
    bool m_outputClosed = false;
    bool m_stopped = false;
};

// In JSON mode each check line gets a "sign" key. In the table, the header is printed once, before
// the first row of any sign, and each row is prefixed with [name].
void CLineCertification::OnCheck(int sign, const CheckResult& check) {
    const SignState& s = m_signs[std::size_t(sign)];
    if (m_options.json) {
        QJsonObject line = CheckObject(check);
        line.insert(QStringLiteral("sign"), s.sign.name);
        Print(JsonLine(line).toStdString());
        return;
    }
    if (!m_headerShown)
        Print(TableHeader());
    m_headerShown = true;
    Print('[' + s.sign.name.toStdString() + "] " + TableRow(check));
}

// Keeps the whole run of the sign; OnEnded and WriteReports read it later.
void CLineCertification::OnRun(int sign, const CertifyRun& run) {
    m_signs[std::size_t(sign)].run = run;
}

void CLineCertification::OnEnded(int sign, const SignResult& result) {
    SignState& s = m_signs[std::size_t(sign)];
    s.result = result;
    // A sign whose link was not ready, or whose turn never came, ran no battery: its run says
    // so in the same words.
    if (!s.run) {
        CertifyRun run;
        run.linkName = s.link.toStdString();
        run.address = s.address;
        run.onlyOwnAddress = m_options.onlyOwnAddress;
        run.labels = m_options.labels;
        run.linkFailed = result.verdict == SignVerdict::LinkFailed;
        run.linkError = result.linkError;
        run.stopped = result.verdict == SignVerdict::NotRun;
        run.elapsed = result.elapsed;
        run.startedAt = QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
        s.run = run;
    }
    const CertifyRun& run = *s.run;
    const std::string name = s.sign.name.toStdString();
    // A failed link is reported on err; the table then skips the summary, while JSON still prints
    // one.
    if (run.linkFailed)
        m_err << '[' << name << "] The link could not be opened (" << run.linkName
              << "): " << run.linkError << "\n";
    if (m_options.json) {
        QJsonObject summary = SummaryObject(run);
        summary.insert(QStringLiteral("sign"), s.sign.name);
        summary.insert(QStringLiteral("verdict"), QLatin1String(SignVerdictName(result.verdict)));
        // The sign's status in the line (a certification stopped half way has not passed).
        summary.insert(QStringLiteral("exit_status"), SignVerdictStatus(result.verdict));
        // The sign's own labels (serial number, model) beside the operator's.
        QJsonObject labels = summary.value(QStringLiteral("labels")).toObject();
        // The sign's labels are added only under keys the operator has not used, so the operator's
        // value wins.
        for (auto it = s.sign.labels.cbegin(); it != s.sign.labels.cend(); ++it)
            if (!labels.contains(it.key()))
                labels.insert(it.key(), it.value());
        summary.insert(QStringLiteral("labels"), labels);
        Print(JsonLine(summary).toStdString());
    } else if (!run.linkFailed) {
        Print('[' + name + "] " + TableSummary(run));
    }
    // The sign's verdict name goes to err in every mode.
    m_err << '[' << name << "] " << SignVerdictName(result.verdict) << "\n";
    m_err.flush();
}

// Each report is written only if it was readied; the result is false as soon as either one fails.
bool CLineCertification::WriteReports() {
    bool written = true;
    if (m_junit) {
        std::vector<std::unique_ptr<JUnitSuite>> suites;
        std::vector<const JUnitSuite*> list;
        std::vector<QString> signNames;
        for (const SignState& s : m_signs)
            signNames.push_back(s.sign.name);
        const std::vector<LineJUnitName> names = LineJUnitNames(signNames);
        for (std::size_t i = 0; i < m_signs.size(); ++i) {
            // Every sign has a run by this point, because Run calls OnEnded for any sign left
            // without one before writing the reports; this makes *s.run safe to read.
            const SignState& s = m_signs[i];
            auto suite = std::make_unique<JUnitSuite>();
            // The sign's name tells the suites and the cases apart (two signs may share a
            // link).
            FillJUnitSuite(*suite, *s.run, QStringLiteral("kalvor.certify.") + names[i].classPart);
            // FillJUnitSuite runs first, and then the suite name is replaced with the per-sign
            // name from LineJUnitNames.
            suite->name = names[i].suite;
            suite->properties.emplace(suite->properties.begin(), QStringLiteral("sign"),
                                      s.sign.name);
            for (auto it = s.sign.labels.cbegin(); it != s.sign.labels.cend(); ++it)
                suite->properties.emplace_back(it.key(), it.value());
            // A sign that never ran gets one case, so the file still lists it.
            if (s.result.verdict == SignVerdict::NotRun && s.run->checks.empty())
                if (const auto c =
                        LineVerdictCase(s.result, QStringLiteral("certify"), 0, 0, false))
                    suite->Add(*c);
            // A reader of the file must not count a certification stopped half way as passed.
            if (const auto c = LineStoppedCase(s.result, QStringLiteral("certify")))
                suite->Add(*c);
            list.push_back(suite.get());
            suites.push_back(std::move(suite));
        }
        QByteArray bytes;
        if (WriteJUnit(bytes, QStringLiteral("kalvor certify"), list)) {
            // FinishReport sits on the left of &&, so it runs even after an earlier failure.
            written = FinishReport(m_junit, bytes, m_err) && written;
        } else {
            // The report stays as it was readied: it says the run has not ended.
            m_err << "kalvor-cli certify: cannot write " << m_options.junitPath << "\n";
            written = false;
        }
    }
    if (m_html) {
        std::vector<LineReportRow> rows;
        // Each HTML row lists the sign's labels first, then all of the operator's; repeated keys
        // appear twice.
        for (const SignState& s : m_signs) {
            std::vector<std::pair<QString, QString>> labels;
            for (auto it = s.sign.labels.cbegin(); it != s.sign.labels.cend(); ++it)
                labels.emplace_back(it.key(), it.value());
            for (const auto& [key, value] : m_options.labels)
                labels.emplace_back(QString::fromStdString(key), QString::fromStdString(value));
            rows.push_back(LineRowOf(s.sign.name, s.link, s.result, labels));
        }
        // The HTML page is finished even if the JUnit file failed, since FinishReport is evaluated
        // first.
        written =
            FinishReport(
                m_html,
                LineReportHtml(QStringLiteral("kalvor-cli certify on %1 signs").arg(m_signs.size()),
                               rows),
                m_err) &&
            written;
    }
    return written;
}

int CLineCertification::Run(const std::function<bool()>& stopRequested) {
    QString why;
    // A selection that cannot be resolved from the sign book is a usage error, and no sign is
    // contacted.
    const auto signs = cli::SelectedSigns(m_cl.signs, SignBookPath(), why);
    if (!signs)
        return Error(why);
    // The parsed form (speed, parity, address) is the base from which each sign's target is made;
    // targets line up index by index with signs.
    cli::CliOptions base;
    base.command = cli::Command::Certify;
    base.form = m_options.form;
    std::vector<cli::CliOptions> each;
    const auto targets = cli::MakeLineTargets(*signs, base, &each, why);
    if (!targets)
        return Error(why);
    for (std::size_t i = 0; i < targets->size(); ++i) {
        SignState s;
        s.sign = (*signs)[qsizetype(i)];
        s.link = QString::fromStdString(CertifyLinkName((*targets)[i].form));
        s.address = (*targets)[i].form.address;
        m_signs.push_back(s);
    }
    // Both report files are readied before any sign is contacted, so a bad path stops the run with
    // nothing sent.
    if (!PrepareReport(m_junit, m_options.junitPath,
                       IncompleteJUnit(QStringLiteral("certify on %1 signs").arg(m_signs.size()),
                                       QStringLiteral("kalvor.certify")),
                       m_err))
        return kExitUsage;
    if (!m_cl.signs.htmlPath.isEmpty() &&
        !PrepareReport(m_html, m_cl.signs.htmlPath.toStdString(), IncompleteHtml(), m_err))
        return kExitUsage;

    LineTestSpec spec;
    spec.test = LineTest::Battery;
    // Without --jobs, the value 0 is passed.
    spec.jobs = m_cl.signs.jobs.value_or(0);
    // runPtr is set only once run exists; the callbacks fire only after Start. Each one queues a
    // copy of its run or check onto run's object, so the handlers run one after another inside
    // loop.exec on this thread.
    CLineRun* runPtr = nullptr;
    // The battery's reports come from the lines' threads; they are handled here, in order.
    const auto post = [&runPtr](auto f) {
        QMetaObject::invokeMethod(runPtr, std::move(f), Qt::QueuedConnection);
    };
    spec.battery = CertifyBattery(
        m_options,
        [&post, this](int sign, const CertifyRun& run) {
            post([this, sign, run] { OnRun(sign, run); });
        },
        [&post, this](int sign, const CheckResult& check) {
            post([this, sign, check] { OnCheck(sign, check); });
        });
    CLineRun run(*targets, spec, [] { return cli::MakeLineLinks(); });
    runPtr = &run;
    QObject::connect(&run, &CLineRun::signEnded, &run,
                     [this](int sign, const SignResult& result) { OnEnded(sign, result); });
    QEventLoop loop;
    QObject::connect(&run, &CLineRun::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    // Every 50 ms the stop condition is checked; m_stopped makes sure Stop is called only once.
    QObject::connect(&poll, &QTimer::timeout, &run, [&] {
        if (!m_stopped && (m_outputClosed || (stopRequested && stopRequested()))) {
            m_stopped = true;
            run.Stop();
        }
    });
    poll.start(kStopPoll);
    // A stop request that is already pending takes effect before Start.
    if (stopRequested && stopRequested()) {
        m_stopped = true;
        run.Stop();
    }
    run.Start();
    // The loop is entered only while the run is still going, because a quit called before exec has
    // no effect and the loop would never end.
    if (run.IsRunning())
        loop.exec();
    poll.stop();

    LineTally tally;
    // Signs that never reported are ended here with their default result, so they are printed and
    // counted too.
    for (std::size_t i = 0; i < m_signs.size(); ++i) {
        if (!m_signs[i].run) // never reported: not run
            OnEnded(int(i), m_signs[i].result);
        tally.Add(m_signs[i].result.verdict);
    }
    const bool written = WriteReports();
    // A run whose report was lost must not look like a clean one to a script.
    const int status = !written && tally.status == kExitPassed ? kExitUsage : tally.status;
    if (m_options.json)
        Print(tally.JsonLine(status).toStdString());
    if (m_stopped)
        m_err << (m_outputClosed ? "kalvor-cli certify: stopped: standard output was closed\n"
                                 : "kalvor-cli certify: stopped by a signal\n");
    // The tally text always goes to err, after any stop message.
    m_err << tally.Text().toStdString() << "\n";
    m_err.flush();
    // Standard output is a report too: lost (its reader gone, a full disk, closed), the line's
    // status is never 0.
    if ((m_outputClosed || !m_out) && status == kExitPassed)
        return kExitFailed;
    return status;
}

} // namespace

int RunCertifyLine(const CertifyCommandLine& commandLine,
                   const std::function<bool()>& stopRequested, std::ostream& out,
                   std::ostream& err) {
    CLineCertification line(commandLine, out, err);
    return line.Run(stopRequested);
}

} // namespace kalvor::certify
