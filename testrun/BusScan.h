// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Delivery.h"
#include "FormValues.h"
#include "Link.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Finding the signs on a shared line: the form's frame to each address in turn, and what each
// answer says. A sign answers ACK or NAK; silence is nobody; bytes where one answer byte
// belongs (or an echo that came back changed) are two talkers at once - a collision - and a
// frame echoed back unread or an echo that never came is a line that is not set up. Either
// ends the scan there: what follows could not be told apart from it.
namespace kalvor {

enum class ScanVerdict {
    Silent,    // no sign at the address
    Answered,  // a sign answered ACK or NAK
    Collision, // answers overlap: two signs at the address, or noise on the line
    LineFault, // the echo: echo handling off on an echoing adapter, or no echo with it on
};

ScanVerdict ScanVerdictOf(const Answer& answer);

struct ScanStep {
    int address = 0;
    Answer answer;
    std::chrono::microseconds answerTime{0};
    ScanVerdict verdict = ScanVerdict::Silent;
};

// "Scan : address 48 answered ACK in 1.234 ms".
std::string ScanAnswerLine(const ScanStep& step);
// "Scan : stopped at address 49: collision: answers overlap (two signs answer this address,
// or the line is disturbed)", and the line fault's own reason.
std::string ScanStopLine(const ScanStep& step);

// The scan for the window: one address per step on the event loop, a pause between steps.
class CBusScan : public QObject {
    Q_OBJECT
public:
    CBusScan(ISignLinks& links, const FormValues& base, int from, int to,
             std::chrono::milliseconds pause, QObject* parent = nullptr);

    void Start();
    // Stops after the step in progress.
    void Stop();
    bool IsRunning() const { return m_running; }
    int Total() const { return m_to - m_from + 1; }
    int Done() const { return m_next - m_from; }
    const std::vector<ScanStep>& Answered() const { return m_answered; }
    // The step that ended the scan early, if one did.
    const std::optional<ScanStep>& StoppedAt() const { return m_stoppedAt; }
    // The link did not open: why.
    const std::string& LinkError() const { return m_linkError; }

signals:
    void stepDone(const kalvor::ScanStep& step);
    void finished(bool complete);

private:
    void Step();
    void End(bool complete);

    ISignLinks& m_links;
    FormValues m_base;
    int m_from;
    int m_to;
    int m_next;
    std::chrono::milliseconds m_pause;
    QTimer m_timer;
    bool m_running = false;
    bool m_stopAsked = false;
    std::vector<ScanStep> m_answered;
    std::optional<ScanStep> m_stoppedAt;
    std::string m_linkError;
};

} // namespace kalvor
