// SPDX-License-Identifier: GPL-3.0-or-later

#include "Certify.h"

#include "Certifier.h"
#include "CertifyReport.h"
#include "ReportFile.h"
#include "SignLinks.h"

#include <memory>
#include <ostream>
#include <unistd.h>

namespace kalvor::certify {

int RunCertify(const CertifyOptions& options, std::ostream& out, std::ostream& err) {
    std::unique_ptr<CReportFile> junit;
    std::unique_ptr<CReportFile> report;
    const QByteArray junitStandIn =
        IncompleteJUnit(QStringLiteral("certify ") + QString::fromStdString(options.linkName),
                        QStringLiteral("kalvor.certify"));
    if (!PrepareReport(junit, options.junitPath, junitStandIn, err) ||
        !PrepareReport(report, options.reportPath, IncompleteHtml(), err))
        return kExitUsage;

    // A reader that went away stops the battery as a signal does.
    bool outputClosed = false;
    CertifyOptions running = options;
    running.stopRequested = [&outputClosed, &options] {
        return outputClosed || (options.stopRequested && options.stopRequested());
    };
    CSignLinks links;
    CCertifier certifier(running, links);
    bool headerShown = false;
    // A progress line on a terminal only: redrawn as each check ends, wiped at the end.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    int done = 0;
    const int total = int(CheckIds().size());
    const CertifyRun run = certifier.Run([&](const CheckResult& check) {
        if (terminal)
            err << "\r\033[K" << std::flush;
        if (options.json) {
            out << JsonCheckLine(check);
        } else {
            if (!headerShown)
                out << TableHeader();
            headerShown = true;
            out << TableRow(check);
        }
        out.flush();
        outputClosed = outputClosed || !out;
        ++done;
        if (terminal && done < total)
            err << "\r\033[Kchecks done: " << done << " of " << total << " (last: " << check.id
                << ")" << std::flush;
    });
    if (terminal)
        err << "\r\033[K" << std::flush;

    if (run.linkFailed)
        err << "The link could not be opened (" << run.linkName << "): " << run.linkError << "\n";
    if (run.stopped)
        err << (outputClosed ? "kalvor-cli certify: stopped: standard output was closed\n"
                             : "kalvor-cli certify: stopped by a signal\n");
    if (options.json)
        out << JsonSummaryLine(run);
    else if (!run.linkFailed)
        out << TableSummary(run);
    out.flush();

    const bool written = FinishReport(junit, JUnitReport(run), err) &
                         FinishReport(report, HtmlReport(run).toUtf8(), err);
    const int status = run.ExitStatus();
    // A run whose report was lost must not look like a clean one to a script; nor one whose
    // standard output could not be written (its reader gone, a full disk, closed).
    if (!out && !outputClosed)
        err << "kalvor-cli certify: cannot write standard output\n";
    if ((!out || outputClosed) && status == kExitPassed)
        return kExitFailed;
    return !written && status == kExitPassed ? kExitUsage : status;
}

} // namespace kalvor::certify
