// SPDX-License-Identifier: GPL-3.0-or-later

#include "TestRun.h"

#include "TextCodec.h"
#include "WaitState.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <cstdio>

namespace kalvor {

namespace {

// Off unless QT_LOGGING_RULES asks for it (kalvor.run=true).
Q_LOGGING_CATEGORY(lcRun, "kalvor.run", QtCriticalMsg)

// The run timer's period: the Delay read as a signed number, then taken as an unsigned period
// the way the platform timer does: below the floor (10 ms) it runs at the floor, above
// 0x7FFFFFFF ms (any negative value among them) at 0x7FFFFFFF ms.
constexpr std::chrono::milliseconds kMaxRunPeriod{0x7FFFFFFF};
// Back to back, a tick that finds another wait running tries again this much later (never
// in the middle of that wait's loop, which it would keep busy).
constexpr std::chrono::milliseconds kBackToBackRetry{1};

std::chrono::milliseconds RunPeriod(int delay, std::chrono::milliseconds floor) {
    const auto period = std::chrono::milliseconds(static_cast<std::uint32_t>(delay));
    return std::clamp(period, floor, kMaxRunPeriod);
}

// A reason (UTF-8) as one log line in the log's code page: the line breaks of a box text
// become blanks.
std::string OneLine(const std::string& utf8) {
    std::string text =
        Utf16ToCp1252(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toStdU16String());
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    std::string out;
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out.empty() ? std::string("no reason given") : out;
}

std::string Hex2(Byte b) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(b));
    return text;
}

} // namespace

CTestRun::CTestRun(IOperatorForm& form, ISignLinks& links, QObject* parent)
    : QObject(parent), m_form(form), m_links(links) {
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { RunTestStep(m_nTimerId); });
}

void CTestRun::SetMinimumPeriod(std::chrono::milliseconds period) {
    m_minPeriod = std::clamp(period, std::chrono::milliseconds(0), kMaxRunPeriod);
}

void CTestRun::ToggleTestRun() {
    if (!m_bRunning) {
        m_form.SetRunLayout(true);
        const FormValues values = m_form.Values();
        m_runValues = values;
        const int delay = AtoI(values.delayText);
        m_xorTestStep = 0;
        m_xorFailList.clear();
        const std::chrono::milliseconds period = RunPeriod(delay, m_minPeriod);
        // Back to back, the timer is armed afresh at the end of every step.
        m_backToBack = period.count() == 0;
        m_timer.setSingleShot(m_backToBack);
        m_timer.start(period);
        m_nTimerId = m_timer.isActive() ? kRunTimerId : 0;
        m_bRunning = true;
        m_counters = {};
        m_lateAnswers = 0;
        m_failingFrames = 0;
        m_form.ShowTransferCounters(m_counters);
        emit runStarted(values.xorTest, delay);
        m_form.AppendLogLine(std::string(values.xorTest ? "Start XOR test" : "Start loop test") +
                             " - Delay " + std::to_string(delay) + " ms");
        qCDebug(lcRun, "start %s test: delay %d ms, timer period %d ms, link mode %d",
                values.xorTest ? "XOR" : "loop", delay, m_timer.interval(), int(values.linkMode));
        RunTestStep(kRunTimerId);
        return;
    }

    EndRun();
    emit runEnded(false);
    if (!m_form.Values().xorTest)
        return;
    if (m_counters.Bad == 0) {
        m_form.AppendLogLine("XOR partial test succesfull");
        m_form.MessageBox("XOR partial test succesfull");
    } else {
        m_form.AppendErrorLine("XOR partial test fail : " + m_xorFailList);
        m_form.MessageBox("XOR partial test fail : \r\n" + m_xorFailList);
    }
}

void CTestRun::RunTestStep(unsigned timerId) {
    if (timerId != kRunTimerId || !m_bRunning)
        return;
    // A tick that falls due while a step (or any other handler) waits is lost: steps never
    // overlap and never pile up.
    if (WaitRunning()) {
        MarkStep(m_probe, StepMark::TickDropped);
        if (m_backToBack && !m_timer.isActive())
            m_timer.start(kBackToBackRetry);
        return;
    }
    Step();
    if (m_bRunning && m_backToBack && !m_timer.isActive())
        m_timer.start(std::chrono::milliseconds(0));
}

void CTestRun::Step() {
    const bool xorStep = m_form.Values().xorTest;
    if (xorStep && m_xorTestStep >= kXorTestFrames) {
        FinishXorTest();
        return;
    }

    MarkStep(m_probe, StepMark::StepBegin);
    m_form.UpdateData(true);
    FormValues values = m_form.Values();
    DisplayFrame frame;
    if (xorStep) {
        frame = BuildXorTestFrame(values.address, m_xorTestStep);
        ++m_xorTestStep;
    } else {
        frame = BuildFormFrame(values);
    }
    m_form.UpdateData(false);
    m_form.AppendLogLine((xorStep ? "XOR Test : frame to send " : "Loop : frame to send ") +
                         RenderFrameText(frame));

    // The log's own data exchange may have changed nothing but the bound values; the links and
    // boxes are read as they stand now.
    values = m_form.Values();
    const std::unique_ptr<ILink> link = m_links.LinkFor(values);
    if (values.linkMode != LinkMode::Serial)
        m_form.AppendLogLine(VersLine(values));
    MarkStep(m_probe, StepMark::Delivering);
    const auto handedAt = std::chrono::system_clock::now();
    const DeliveryResult result = Deliver(*link, frame,
                                          {.useXor = values.useXor,
                                           .waitAck = values.waitAck,
                                           .stopAfterFailedWrite = false,
                                           .probe = m_probe});
    Report(values, frame, xorStep, result, handedAt);
    MarkStep(m_probe, StepMark::Closing);
    link->Close();
    MarkStep(m_probe, StepMark::LinkClosed);
    m_form.ShowTransferCounters(m_counters);
    qCDebug(lcRun, "step done: sent %d, good %d, bad %d", m_counters.Send, m_counters.Good,
            m_counters.Bad);
    MarkStep(m_probe, StepMark::StepEnd);
    emit stepEnded();
}

void CTestRun::Report(const FormValues& values, const DisplayFrame& frame, bool xorStep,
                      const DeliveryResult& result,
                      std::chrono::system_clock::time_point handedAt) {
    ++m_counters.Send;
    const bool serial = values.linkMode == LinkMode::Serial;
    FrameRecord record;
    record.index = m_counters.Send;
    record.xorStep = xorStep;
    record.checksum = frame.empty() ? Byte{0} : frame.back();
    record.outcome = result.outcome;
    record.answerTime = result.answerTime;
    record.sentAt = handedAt;
    record.lateAnswerBytes = result.lateAnswerBytes;
    record.answer = result.answer;
    m_lateAnswers += result.lateAnswerBytes;
    record.errorText = result.errorText;
    record.answer = result.answer;
    NoteLinkState(result);

    // A link that could not be opened or connected: sent and failed, nothing more to say.
    if (result.outcome == Outcome::LinkFailed) {
        ++m_counters.Bad;
        emit frameDelivered(record);
        return;
    }

    std::string line;
    if (serial) {
        char head[64];
        std::snprintf(head, sizeof head, "Send frame on COM#%d : ", values.ComNumber());
        line = head;
    }
    const bool answered = result.outcome == Outcome::Acknowledged;
    if (answered || result.outcome == Outcome::NotAcknowledged) {
        m_form.SetAckIcon(answered ? IconAckOk : IconAckFailed);
        ++(answered ? m_counters.Good : m_counters.Bad);
        if (serial)
            line += answered ? "ACK" : "No ACK !";
        else if (answered)
            m_form.AppendLogLine("Socket : ACK");
        else
            m_form.AppendErrorLine("Socket : no ACK received");
        if (!answered && values.xorTest && !frame.empty())
            m_xorFailList += Hex2(frame.back()) + "\r\n";
    }
    if (serial)
        m_form.AppendLogLine(line);
    emit frameDelivered(record);
}

void CTestRun::NoteLinkState(const DeliveryResult& result) {
    const bool failing = result.outcome == Outcome::LinkFailed || result.writeFailed;
    if (failing) {
        // One line when the link starts failing, with the reason; none for the frames after.
        if (m_failingFrames++ == 0)
            m_form.AppendErrorLine("Run : link failing - " + OneLine(result.errorText));
        return;
    }
    if (m_failingFrames > 0)
        m_form.AppendLogLine("Run : link back after " + std::to_string(m_failingFrames) +
                             (m_failingFrames == 1 ? " failed frame" : " failed frames"));
    m_failingFrames = 0;
}

void CTestRun::EndRun() {
    m_form.SetRunLayout(false);
    m_timer.stop();
    m_bRunning = false;
    qCDebug(lcRun, "stop: sent %d, good %d, bad %d, XOR test step %d", m_counters.Send,
            m_counters.Good, m_counters.Bad, m_xorTestStep);
}

void CTestRun::FinishXorTest() {
    EndRun();
    emit runEnded(true);
    if (m_counters.Bad == 0) {
        m_form.AppendLogLine("XOR test succesfull");
        m_form.MessageBox("XOR test succesfull");
    } else {
        m_form.AppendLogLine("XOR test fail : " + m_xorFailList);
        m_form.MessageBox("XOR test fail : \r\n" + m_xorFailList);
    }
}

} // namespace kalvor
