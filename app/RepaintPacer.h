// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <vector>

class QWidget;

namespace kalvor {

// Paces the repaints of the window's busiest widgets. The activity log pane and the counters
// change at every step of a fast loop test; painting them each time would cost the run its
// pace, and a paint that falls into a step's wait for the sign lengthens the step.
//
// Call Hold() before changing a paced widget. Its content changes at once, as always (every
// entry is in the pane, every count in its static); only its painting is held. The held widgets
// paint again all together, showing their latest state (the pane scrolled to its last entry),
// once per frame of the screen at most:
//   - when the caller says a burst of changes is over (ReleaseIfDue: a test step has shown its
//     counters) and a frame has passed since they last painted, so that the paint follows the
//     step instead of falling on the next tick of the run;
//   - otherwise two frames after they last painted, at the latest.
// A paint does not begin inside a wait (a link waiting for the sign, a box) until that wait has
// lasted one frame: a step whose sign answers at once is not lengthened by a paint, while a
// long wait still shows the window. Nothing is held for more than a few frames.
class CRepaintPacer : public QObject {
    Q_OBJECT
public:
    explicit CRepaintPacer(QObject* parent = nullptr);

    // Paces this widget (and its children) from now on.
    void Add(QWidget* widget);
    // The paced widgets stop painting until their next frame.
    void Hold();
    // A burst of changes is over: the held widgets paint now if a frame has passed since they
    // last did.
    void ReleaseIfDue();
    // The held widgets paint now.
    void Release();

    bool Holding() const { return m_holding; }
    // The shortest time between two frames: one refresh of the screen, and never shorter than
    // a refresh at 60 Hz.
    std::chrono::milliseconds FramePeriod() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnFrame();

    std::vector<QPointer<QWidget>> m_widgets;
    QTimer m_frame;
    QElapsedTimer m_sinceRelease;
    QElapsedTimer m_heldFor;
    bool m_holding = false;
};

} // namespace kalvor
