// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineTestJUnit.h"

#include "JUnitWriter.h"
#include "LineReport.h"

#include <QSysInfo>

#include <memory>

namespace kalvor {

namespace {

// The cases of a sign's certification.
void AddCertifyCases(JUnitSuite& suite, const QString& test, const SignResult& r) {
    // The verdict case goes first, given zero sends and zero bad frames with false as its last
    // argument; the check cases and the stopped case follow it in that order.
    if (const auto c = LineVerdictCase(r, test, 0, 0, false)) // not run, or no link
        suite.Add(*c);
    for (const JUnitCase& c : LineCheckCases(r))
        suite.Add(c);
    // No check failed, yet it has not passed: it was stopped half way.
    if (const auto c = LineStoppedCase(r, test))
        suite.Add(*c);
}

} // namespace

// Rows and results are paired by index, and the loop stops at the shorter list, so 3 rows with 2
// results give 2 suites.
bool LineTestJUnit(const QString& title, const QString& test, const QDateTime& startedAt,
                   const std::vector<LineReportRow>& rows, const std::vector<SignResult>& results,
                   QByteArray& bytes) {
    const bool certify = test == QLatin1String("certify");
    // `suites` owns each suite and `list` holds plain pointers to the same suites for WriteJUnit;
    // both must live until the write at the end.
    std::vector<std::unique_ptr<JUnitSuite>> suites;
    std::vector<const JUnitSuite*> list;
    std::vector<QString> signNames;
    for (const LineReportRow& row : rows)
        signNames.push_back(row.name);
    // All the sign names are passed at once, so each sign's suite name and class part are chosen
    // with every name in view.
    const std::vector<LineJUnitName> names = LineJUnitNames(signNames);
    for (std::size_t i = 0; i < rows.size() && i < results.size(); ++i) {
        const SignResult& r = results[i];
        auto suite = std::make_unique<JUnitSuite>();
        suite->name = names[i].suite;
        suite->className = QStringLiteral("kalvor.%1.%2").arg(test, names[i].classPart);
        suite->package = QStringLiteral("kalvor");
        suite->hostname = QSysInfo::machineHostName();
        suite->timestamp = startedAt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        // The sign's elapsed time is turned into fractional seconds, so 1500 ms becomes 1.5.
        suite->seconds = std::chrono::duration<double>(r.elapsed).count();
        suite->properties = {{QStringLiteral("link"), rows[i].link}};
        for (const auto& label : rows[i].labels)
            suite->properties.push_back(label);
        if (certify)
            AddCertifyCases(*suite, test, r);
        else if (const auto c = LineVerdictCase(r, test, r.counters.Send, r.counters.Bad, true))
            suite->Add(*c);
        list.push_back(suite.get());
        suites.push_back(std::move(suite));
    }
    return WriteJUnit(bytes, title, list);
}

} // namespace kalvor
