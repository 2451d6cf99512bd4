// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Marks along the road of a test step, for whoever wants to time its parts (the benchmarks
// do). Nothing is marked unless a probe is set. A probe only looks: it must not touch the run,
// the links or the window, and it runs on the thread of the step.
namespace kalvor {

enum class StepMark {
    TickDropped,  // a run-timer tick reached the step handler while a wait ran: it is let go
    StepBegin,    // a step starts (its checks passed)
    Delivering,   // the frame is built and logged; the link is about to be opened
    LinkOpened,   // the port is open or the socket connected (or that failed)
    FrameWritten, // the frame was written (or that failed)
    AnswerRead,   // the answer came, or its wait ended
    Closing,      // the outcome is counted, shown and logged; the link is about to be closed
    LinkClosed,   // the link is closed
    StepEnd,      // the counters are shown: the step is over
};

class IStepProbe {
public:
    virtual ~IStepProbe() = default;
    virtual void Mark(StepMark mark) = 0;
};

inline void MarkStep(IStepProbe* probe, StepMark mark) {
    if (probe)
        probe->Mark(mark);
}

} // namespace kalvor
