// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Delivery.h"
#include "DisplayFrame.h"
#include "Link.h"
#include "OperatorForm.h"
#include "StepProbe.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <string>

// testrun/: the timed test runs. Uses protocol/ (the form, the delivery path) and Qt Core's
// timer; knows nothing of channels/ or of the window, which hands it its links and its form.
//
// Test runs: the loop test resends the form's frame at the chosen delay; the XOR test sends the
// 128 frames whose checksums cover 0x00 to 0x7F and names those the sign refused.
// Each step takes the form's values, builds its frame and hands it to the one delivery path
// (Delivery.h); what the step keeps for itself is its log texts and its counts.
namespace kalvor {

// What became of one frame of a run, for whoever watches the run (results, command line).
struct FrameRecord {
    int index = 0;        // 1 for the run's first frame
    bool xorStep = false; // a frame of the XOR test
    Byte checksum = 0;    // the frame's checksum byte
    Outcome outcome = Outcome::LinkFailed;
    std::chrono::microseconds answerTime{0};
    std::chrono::system_clock::time_point sentAt;
    int lateAnswerBytes = 0;
    std::string errorText; // why the link did not open, or the write failed
    Answer answer;         // what the sign answered, as the link read it
};

class CTestRun : public QObject {
    Q_OBJECT
public:
    static constexpr unsigned kRunTimerId = 1;
    static constexpr int kXorTestFrames = 128;
    // The shortest period of the run timer, as the window's platform timer has it.
    static constexpr std::chrono::milliseconds kMinRunPeriod{10};

    CTestRun(IOperatorForm& form, ISignLinks& links, QObject* parent = nullptr);

    // The Start / Stop button.
    void ToggleTestRun();
    // One step of the active run, for a timer event with the given identifier.
    void RunTestStep(unsigned timerId);
    bool IsRunning() const { return m_bRunning; }

    // The shortest period the run takes (kMinRunPeriod unless set). With 0, a Delay of 0 runs
    // the steps back to back: the next step comes as soon as the last one has ended and the
    // thread's loop has had its turn. Takes effect at the next Start.
    void SetMinimumPeriod(std::chrono::milliseconds period);

    const TransferCounters& Counters() const { return m_counters; }
    int XorTestStep() const { return m_xorTestStep; }
    const std::string& XorFailList() const { return m_xorFailList; }
    int TimerPeriodMs() const { return m_timer.interval(); }
    // Late answers (bytes that came in after their frame's wait) thrown away on the serial link
    // during the active run, or during the last one.
    int LateAnswers() const { return m_lateAnswers; }
    // Marks the parts of every step from now on (null: none). The probe must outlive the run.
    void SetStepProbe(IStepProbe* probe) { m_probe = probe; }

signals:
    void runStarted(bool xorTest, int delayMs);
    void frameDelivered(const kalvor::FrameRecord& record);
    // A step that delivered a frame is over: its link is closed and its counters shown.
    void stepEnded();
    // The run stopped (Stop, or the end of the XOR test); completed is true for the latter.
    void runEnded(bool completed);

private:
    void Step();
    void FinishXorTest();
    // Back to the idle layout with the run timer stopped: shared by Stop and the XOR test's end.
    void EndRun();
    // Counts, shows and logs what became of the frame; returns true when it was acknowledged.
    void Report(const FormValues& values, const DisplayFrame& frame, bool xorStep,
                const DeliveryResult& result);

    IOperatorForm& m_form;
    ISignLinks& m_links;
    QTimer m_timer;
    std::chrono::milliseconds m_minPeriod = kMinRunPeriod;
    bool m_backToBack = false;
    bool m_bRunning = false;
    unsigned m_nTimerId = 0;
    int m_xorTestStep = 0;
    std::string m_xorFailList;
    TransferCounters m_counters;
    int m_lateAnswers = 0;
    IStepProbe* m_probe = nullptr;
};

} // namespace kalvor
