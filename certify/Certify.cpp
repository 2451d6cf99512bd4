// SPDX-License-Identifier: GPL-3.0-or-later

#include "Certify.h"

#include "Certifier.h"
#include "CertifyReport.h"
#include "SignLinks.h"

#include <QSaveFile>

#include <ostream>

namespace kalvor::certify {

namespace {

// Opens a report file before the run, so that a path that cannot be written is known before
// minutes of checks. Nothing replaces the file until the report is complete.
bool OpenReport(QSaveFile& file, const std::string& path, const char* what, std::ostream& err) {
    if (path.empty())
        return true;
    file.setFileName(QString::fromStdString(path));
    if (file.open(QIODevice::WriteOnly))
        return true;
    err << "Cannot write the " << what << " " << path << ": " << file.errorString().toStdString()
        << "\n";
    return false;
}

bool FinishReport(QSaveFile& file, const QByteArray& content, const char* what, std::ostream& err) {
    if (!file.isOpen())
        return true;
    if (file.write(content) == content.size() && file.commit())
        return true;
    err << "Cannot write the " << what << " " << file.fileName().toStdString() << ": "
        << file.errorString().toStdString() << "\n";
    return false;
}

} // namespace

int RunCertify(const CertifyOptions& options, std::ostream& out, std::ostream& err) {
    QSaveFile junit;
    QSaveFile report;
    if (!OpenReport(junit, options.junitPath, "JUnit file", err) ||
        !OpenReport(report, options.reportPath, "HTML report", err))
        return kExitUsage;

    CSignLinks links;
    CCertifier certifier(options, links);
    bool headerShown = false;
    const CertifyRun run = certifier.Run([&](const CheckResult& check) {
        if (options.json) {
            out << JsonCheckLine(check);
        } else {
            if (!headerShown)
                out << TableHeader();
            headerShown = true;
            out << TableRow(check);
        }
        out.flush();
    });

    if (run.linkFailed)
        err << "The link could not be opened (" << run.linkName << "): " << run.linkError << "\n";
    if (options.json)
        out << JsonSummaryLine(run);
    else if (!run.linkFailed)
        out << TableSummary(run);
    out.flush();

    const bool written = FinishReport(junit, JUnitReport(run), "JUnit file", err) &
                         FinishReport(report, HtmlReport(run).toUtf8(), "HTML report", err);
    const int status = run.ExitStatus();
    // A run whose report was lost must not look like a clean one to a script.
    return !written && status == kExitPassed ? kExitUsage : status;
}

} // namespace kalvor::certify
