// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineCertify.h"

#include "Certifier.h"
#include "CertifyReport.h"
#include "SerialSettings.h"

#include <algorithm>

namespace kalvor::certify {

// Adapts the single-sign certifier to the line run. CertifyBattery returns a closure that, for
// each sign, builds the options from the shared knobs plus that sign's form and link name, runs a
// CCertifier over the sign's links, and folds the resulting CertifyRun into the sign's SignResult.
// CertifyLinkName and SignCheckOf give the names and check records the line's reports show, and
// LineVerdictOf turns the run into the sign's verdict. Both optional callbacks are called from
// inside the closure, so they run wherever the line run calls the battery.
std::string CertifyLinkName(const FormValues& form) {
    if (form.linkMode != LinkMode::Serial)
        return (form.linkMode == LinkMode::Udp ? "udp " : "tcp ") + form.ipText + ':' +
               form.targetPortText;
    // portIndex counts from zero, so index 2 is named COM3; the device path and baud rate come
    // from the same form values.
    const int com = form.serial.portIndex + 1;
    return "COM" + std::to_string(com) + " (" + ComDevicePath(form.serial.portIndex).toStdString() +
           ") at " + std::to_string(SelectedBaudRate(form.serial.speedIndex)) + " Bd " +
           (form.serial.useParity ? "7E1" : "8N1");
}

SignCheck SignCheckOf(const CheckResult& check) {
    return SignCheck{check.id, check.name, VerdictName(check.verdict), check.evidence,
                     check.elapsed};
}

SignVerdict LineVerdictOf(const CertifyRun& run) {
    if (run.linkFailed)
        return SignVerdict::LinkFailed;
    // A failed check outranks a stop: a run stopped after a failure is failed, never not_run.
    if (run.Count(Verdict::Fail) > 0)
        return SignVerdict::Failed;
    // Skipped checks are the ones not run, so anyRan tells a stop before the first check (not_run)
    // from a stop part way through (failed).
    const bool anyRan = std::any_of(run.checks.begin(), run.checks.end(),
                                    [](const auto& c) { return c.verdict != Verdict::Skipped; });
    if (run.stopped)
        return anyRan ? SignVerdict::Failed : SignVerdict::NotRun;
    return SignVerdict::Passed;
}

LineBattery CertifyBattery(const CertifyOptions& base, CertifyRunEnded runEnded,
                           CertifyCheckEnded checkEnded) {
    CertifyOptions common = base;
    // The line's reports are written by the line; each battery writes none of its own.
    common.json = false;
    common.junitPath.clear();
    common.reportPath.clear();
    // The closure holds its own copies of common and both callbacks, and each call starts again
    // from that copy, so one sign's form, link name and stop flag never carry over to the next.
    return [common, runEnded, checkEnded](const BatteryContext& context, SignResult& result) {
        CertifyOptions options = common;
        options.form = context.target->form;
        options.linkName = CertifyLinkName(options.form);
        options.stopRequested = context.stopRequested;
        CCertifier certifier(options, *context.links);
        // Each finished check goes first to the caller's checkEnded with the sign number, then to
        // the line run's own hook as a SignCheck; either one may be empty.
        const CertifyRun run = certifier.Run([&context, &checkEnded](const CheckResult& check) {
            if (checkEnded)
                checkEnded(context.sign, check);
            if (context.checkEnded)
                context.checkEnded(SignCheckOf(check));
        });
        result.verdict = LineVerdictOf(run);
        result.completed = !run.stopped;
        result.stopped = run.stopped;
        result.linkError = run.linkError;
        result.checks.clear();
        for (const CheckResult& check : run.checks)
            result.checks.push_back(SignCheckOf(check));
        // Example: 12 checks with 3 skipped give Send 9; Good adds passes and info checks, so an
        // info check counts as a good one.
        const int ran = int(run.checks.size()) - run.Count(Verdict::Skipped);
        result.counters.Send = ran;
        result.counters.Good = run.Count(Verdict::Pass) + run.Count(Verdict::Info);
        result.counters.Bad = run.Count(Verdict::Fail);
        if (!run.answerTimes.empty()) {
            // Percentile gets a sorted copy, so run.answerTimes reaches runEnded unchanged; with
            // no answer times, answerP50 is left as it was.
            std::vector<Microseconds> times = run.answerTimes;
            std::sort(times.begin(), times.end());
            result.answerP50 = Percentile(times, 50);
        }
        result.lastBox = TableSummary(run);
        // Any trailing newlines are stripped so that lastBox holds only the summary text.
        while (!result.lastBox.empty() && result.lastBox.back() == '\n')
            result.lastBox.pop_back();
        if (runEnded)
            runEnded(context.sign, run);
    };
}

} // namespace kalvor::certify
