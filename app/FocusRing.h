// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QPointer>
#include <QWidget>

namespace kalvor {

// A ring drawn around whichever control of a window has the keyboard focus, so that the focus
// shows on every kind of control (push buttons included, where a style's focus mark looks like
// the default button's) in any style, palette and scale. It is drawn in the palette's highlight
// colour, a little outside the control, and takes no clicks. A control made of several widgets
// (the IP address control) gets one ring around the whole.
class CFocusRing : public QWidget {
    Q_OBJECT
public:
    // Width of the ring and its distance from the control, in device-independent pixels.
    static constexpr int kWidth = 2;
    static constexpr int kGap = 2;

    // Follows the focus among the children of window.
    explicit CFocusRing(QWidget* window);

    // The control the ring stands around; null when it is hidden.
    QWidget* Target() const { return m_target; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnFocusChanged(QWidget* now);
    void Track(QWidget* target);
    void Place();

    QPointer<QWidget> m_target;
};

} // namespace kalvor
