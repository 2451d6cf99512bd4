// SPDX-License-Identifier: GPL-3.0-or-later

// Test-run benchmarks: cost of a step with a sign that answers and with a
// silent one, the full XOR test, and a long run's memory and descriptors. The runs are the
// real CTestRun with its real timer; the sign is kalvor-display-sim in a child process.
#include "RunBench.h"

#include "BenchForm.h"
#include "BenchUtil.h"
#include "SimProcess.h"
#include "TestRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>

#include <stdexcept>

namespace kalvor::bench {

namespace {

// Each sample is one Start/Stop pair, so a silent run yields five step costs.
constexpr int kSilentSamples = 5;
// An XOR test still running after this long is stopped by hand and reported with "finished" false.
constexpr std::chrono::seconds kXorLimit{10};
// Checkpoints come at the warm-up mark and then every 25,000 steps: 1,000, 25,000, 50,000 and so
// on.
constexpr int kLongRunCheckpoint = 25'000;
constexpr int kLongRunWarmUp = 1'000;
// The long run hands the thread's own event loop control once per this many steps.
constexpr int kHousekeepingEvery = 1'000;

// Measures what one step costs when the sign never replies. The simulator passed in is the one
// started with "--reply none". Start performs one step at once, and Stop follows straight after,
// so each toggle pair contributes exactly one step.
QJsonObject Silent(const CSimProcess& silentSim, int link) {
    Progress("step cost, silent sign: %s, %d steps", LinkName(link), kSilentSamples);
    CBenchForm form(kSilentSamples);
    AimAt(form, silentSim.Address(), link);
    // One hour of delay keeps the run's timer from starting a second step before the Stop toggle.
    form.delayText = "3600000"; // only the step that Start performs at once
    CTestRun run(form, form.links);
    for (int i = 0; i < kSilentSamples; ++i) {
        run.ToggleTestRun();
        run.ToggleTestRun();
        // Events left over from this Start/Stop pair are handled before the next pair begins.
        QCoreApplication::processEvents();
    }
    return QJsonObject{{"link", LinkName(link)},
                       {"not_acknowledged", form.NotAcknowledged()},
                       {"step_cost_ms", ToJson(SpreadOf(form.StepCosts()))}};
}

// Runs the full XOR test against the replying simulator with a 10 ms delay. It waits until the run
// ends by itself or the limit passes. The count given to the form is the test's frame count plus a
// margin.
QJsonObject XorTest(const CSimProcess& sim, int link) {
    Progress("XOR test: %s, Delay 10 ms", LinkName(link));
    CBenchForm form(CTestRun::kXorTestFrames + 8);
    AimAt(form, sim.Address(), link);
    form.delayText = "10";
    form.xorTest = true;
    CTestRun run(form, form.links);
    // WaitForMoreEvents blocks until some event arrives. This 50 ms timer guarantees one, so the
    // loop condition is rechecked even when the run has nothing left to post.
    QTimer wake; // keeps the loop below turning once the run has ended
    wake.start(std::chrono::milliseconds(50));
    const QDeadlineTimer deadline(kXorLimit);
    const Clock::time_point start = Clock::now();
    run.ToggleTestRun();
    while (run.IsRunning() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const bool finished = !run.IsRunning();
    // A run that did not finish is stopped here so it does not go on after the figures are taken.
    if (!finished)
        run.ToggleTestRun();
    // wall_s runs from Start to the time of the last log line, not to the loop's exit, so the 50
    // ms wake granularity is not counted.
    return QJsonObject{
        {"link", LinkName(link)},
        {"finished", finished},
        {"frames", run.Counters().Send},
        {"acknowledged", run.Counters().Good},
        {"result", QString::fromStdString(form.LastLogLine())},
        {"wall_s", Seconds(form.LastLogTime() - start)},
        {"limit_s", 1.28},
    };
}

} // namespace

// Any index that is neither serial nor UDP is named "tcp".
const char* LinkName(int link) {
    return link == kLinkSerial ? "pty" : link == kLinkUdp ? "udp" : "tcp";
}

// Reverses LinkName. "serial" gives -1, because the serial link is named "pty".
int LinkIndex(const QString& name) {
    for (const int link : {kLinkSerial, kLinkUdp, kLinkTcp})
        if (name == QLatin1String(LinkName(link)))
            return link;
    return -1;
}

// For UDP and TCP only the target port changes. For the serial link the pty is opened here, and a
// failed open throws with the port's own error text.
void AimAt(CBenchForm& form, const SimAddress& sim, int link) {
    form.linkMode = LinkModeFromIndex(link);
    if (link == kLinkUdp) {
        form.targetPortText = std::to_string(sim.udpPort);
    } else if (link == kLinkTcp) {
        form.targetPortText = std::to_string(sim.tcpPort);
    } else {
        // KALVOR_COM1 is pointed at the simulator's pty before the serial port is opened on the
        // next line.
        qputenv("KALVOR_COM1", sim.ptyPath.toLocal8Bit());
        if (!form.links.OpenSerial(form.serial))
            throw std::runtime_error("cannot open the pseudo-terminal " +
                                     form.links.Port().LastOpenError().toStdString());
    }
}

// Starts a replying simulator and a silent one. It measures silent step cost on all three links,
// then the XOR test on all three. An exception leaves the simulators to the CSimProcess
// destructors, which stop them.
QJsonObject RunLinkSuite() {
    CSimProcess sim;
    if (!sim.Start())
        throw std::runtime_error(sim.Error().toStdString());
    CSimProcess silent;
    if (!silent.Start({QStringLiteral("--reply"), QStringLiteral("none")}))
        throw std::runtime_error(silent.Error().toStdString());

    QJsonArray silentCost;
    for (const int link : {kLinkUdp, kLinkTcp, kLinkSerial})
        silentCost.append(Silent(silent, link));
    QJsonArray xorTest;
    for (const int link : {kLinkUdp, kLinkTcp, kLinkSerial})
        xorTest.append(XorTest(sim, link));
    // Both simulators are stopped before Summary() is read, because the summary line is only
    // collected in Stop.
    sim.Stop();
    silent.Stop();
    return QJsonObject{{"silent", silentCost},
                       {"xor", xorTest},
                       {"sim", sim.Summary()},
                       {"silent_sim", silent.Summary()}};
}

// Drives steps back to back by calling the timer handler directly instead of waiting for the
// timer. Resident memory and open descriptors are recorded before Start, at each checkpoint, at
// the end and after Stop.
QJsonObject RunLongRun(int steps) {
    CSimProcess sim;
    if (!sim.Start())
        throw std::runtime_error(sim.Error().toStdString());
    Progress("long run: %d steps over UDP, back to back", steps);

    QJsonArray checkpoints;
    const auto checkpoint = [&checkpoints](const char* when, int done) {
        checkpoints.append(QJsonObject{{"when", when},
                                       {"steps", done},
                                       {"rss_kib", double(StatusKiB("VmRSS"))},
                                       {"fds", OpenDescriptors()}});
    };

    {
        // Room for the requested steps, the warm-up, and a margin for extra steps added by timer
        // ticks.
        CBenchForm form(std::size_t(steps) + kLongRunWarmUp + 100);
        AimAt(form, sim.Address(), kLinkUdp);
        form.delayText = "10";
        CTestRun run(form, form.links);
        checkpoint("before Start", 0);
        const Clock::time_point start = Clock::now();
        // Start has already performed step 1, so the loop continues from one done step.
        run.ToggleTestRun(); // performs step 1
        const auto done = [&form] {
            return int(form.StepStarts().size());
        };
        int next = kLongRunWarmUp;
        while (done() < steps) {
            // Calls the step handler with the run's timer id, just as the timer firing would.
            run.RunTestStep(CTestRun::kRunTimerId);
            // The thread's own loop gets control now and then, as it does between timer ticks
            // (a tick met there may add a step; every step is counted).
            if (done() % kHousekeepingEvery == 0)
                QCoreApplication::processEvents();
            // next starts at 1,000. Reaching it records "warm" and moves next to 25,000. Reaching
            // 25,000 records "running" and moves next to 50,000.
            if (done() >= next) {
                checkpoint(next == kLongRunWarmUp ? "warm" : "running", done());
                next = next == kLongRunWarmUp ? kLongRunCheckpoint : next + kLongRunCheckpoint;
                Progress("  %d steps", done());
            }
        }
        // The elapsed time is taken before the end checkpoint and Stop, so neither of them is
        // counted.
        const double seconds = Seconds(Clock::now() - start);
        checkpoint("end", done());
        run.ToggleTestRun();
        // Pending events from Stop are handled, so the "after Stop" checkpoint sees descriptors
        // and memory after that cleanup.
        QCoreApplication::processEvents();
        checkpoint("after Stop", done());
        const int acknowledged = form.Acknowledged();
        const Spread cost = SpreadOf(form.StepCosts());
        sim.Stop();
        return QJsonObject{{"steps", done()},
                           {"acknowledged", acknowledged},
                           {"seconds", seconds},
                           {"step_cost_ms", ToJson(cost)},
                           {"checkpoints", checkpoints},
                           {"peak_kib", double(StatusKiB("VmHWM"))},
                           {"sim", sim.Summary()}};
    }
}

} // namespace kalvor::bench
