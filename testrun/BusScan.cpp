// SPDX-License-Identifier: GPL-3.0-or-later

#include "BusScan.h"

#include <cstdio>

namespace kalvor {

// Maps each answer kind to what it means for a scan; the kinds listed under the last group leave
// the switch and fall through to Silent.
ScanVerdict ScanVerdictOf(const Answer& answer) {
    switch (answer.kind) {
    case AnswerKind::Ack:
    case AnswerKind::Nak:
        return ScanVerdict::Answered;
    case AnswerKind::Other:
    case AnswerKind::Datagram:
    case AnswerKind::EchoDiffers:
    case AnswerKind::Collision:
        return ScanVerdict::Collision;
    case AnswerKind::Echo:
    case AnswerKind::EchoMissing:
        return ScanVerdict::LineFault;
    case AnswerKind::Nothing:
    case AnswerKind::Closed:
    case AnswerKind::Unreachable:
    case AnswerKind::NotAwaited:
        break;
    }
    return ScanVerdict::Silent;
}

std::string ScanAnswerLine(const ScanStep& step) {
    char text[128];
    // The buffer holds 127 characters and snprintf cuts off anything longer; answerTime is in
    // microseconds, so 1234 becomes "1.234 ms".
    std::snprintf(text, sizeof text, "Scan : address %d answered %s in %.3f ms", step.address,
                  AnswerKindName(step.answer.kind).c_str(), double(step.answerTime.count()) / 1000);
    return text;
}

std::string ScanStopLine(const ScanStep& step) {
    std::string why;
    switch (step.answer.kind) {
    case AnswerKind::Echo:
        why = " (the adapter echoes what it sends: turn echo handling on for this port)";
        break;
    case AnswerKind::EchoMissing:
        why = " (echo handling is on but the adapter gave nothing back: turn it off, or check "
              "the adapter's echo setting)";
        break;
    default:
        why = " (two signs answer this address, or the line is disturbed)";
        break;
    }
    return "Scan : stopped at address " + std::to_string(step.address) + ": " +
           AnswerText(step.answer) + why;
}

CBusScan::CBusScan(ISignLinks& links, const FormValues& base, int from, int to,
                   std::chrono::milliseconds pause, QObject* parent)
    : QObject(parent), m_links(links), m_base(base), m_from(from), m_to(to), m_next(from),
      m_pause(pause) {
    // The timer is single-shot because each step starts it again itself, only after its own work
    // is done.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CBusScan::Step);
}

// A second Start while running is ignored; otherwise all results of the last run are cleared.
void CBusScan::Start() {
    if (m_running)
        return;
    m_running = true;
    m_stopAsked = false;
    m_next = m_from;
    m_answered.clear();
    m_stoppedAt.reset();
    m_linkError.clear();
    // A zero timeout makes the first address run from the event loop after Start returns, not
    // inside it.
    m_timer.start(0);
}

// Between steps the timer is active and the scan ends at once; during a step the flag is seen by
// Step after that step is done.
void CBusScan::Stop() {
    m_stopAsked = true;
    if (m_timer.isActive()) {
        m_timer.stop();
        End(false);
    }
}

void CBusScan::Step() {
    if (!m_running)
        return;
    // Each address gets its own copy of the form values and its own link, which is closed after
    // one frame.
    FormValues values = m_base;
    values.address = m_next;
    std::unique_ptr<ILink> link = m_links.LinkFor(values);
    DeliveryOptions options;
    options.useXor = values.useXor;
    options.waitAck = true;
    const DeliveryResult result = Deliver(*link, BuildFormFrame(values), options);
    link->Close();
    // m_next moves on before the failure check, so Done counts an address whose link failed.
    ++m_next;
    // A link that cannot open or write ends the scan with no step emitted; LinkError holds the
    // reason.
    if (result.outcome == Outcome::LinkFailed || result.outcome == Outcome::WriteFailed) {
        m_linkError = result.errorText;
        End(false);
        return;
    }
    ScanStep step;
    step.address = values.address;
    step.answer = result.answer;
    // Steps with no answer time record zero.
    step.answerTime = result.answerTime.value_or(std::chrono::microseconds(0));
    step.verdict = ScanVerdictOf(result.answer);
    if (step.verdict == ScanVerdict::Answered)
        m_answered.push_back(step);
    emit stepDone(step);
    if (step.verdict == ScanVerdict::Collision || step.verdict == ScanVerdict::LineFault) {
        m_stoppedAt = step;
        End(false);
        return;
    }
    // Completion is checked before a pending stop, so a Stop during the last address still reports
    // complete: from 1 to 3, after address 3 m_next is 4.
    if (m_next > m_to) {
        End(true);
        return;
    }
    if (m_stopAsked) {
        End(false);
        return;
    }
    m_timer.start(m_pause);
}

// The guard makes finished fire once per run, even if Stop and Step both reach here.
void CBusScan::End(bool complete) {
    if (!m_running)
        return;
    m_running = false;
    emit finished(complete);
}

} // namespace kalvor
