// SPDX-License-Identifier: GPL-3.0-or-later

#include "FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPen>

namespace kalvor {

CFocusRing::CFocusRing(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    window->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { OnFocusChanged(now); });
    OnFocusChanged(QApplication::focusWidget());
}

void CFocusRing::OnFocusChanged(QWidget* now) {
    // Only a control of this window, while it holds the focus: a box or dialog over it (a window
    // of its own, child of this one) gets no ring here.
    QWidget* window = parentWidget();
    if (!now || now == this || now == window || now->window() != window) {
        Track(nullptr);
        return;
    }
    // The control is the widget that has the focus, or the one it is part of (a field of the
    // IP address control, the edit of a spin box): its parent up to the window while that parent
    // takes the focus too.
    QWidget* control = now;
    while (control->parentWidget() && control->parentWidget() != window &&
           control->parentWidget()->focusPolicy() != Qt::NoFocus)
        control = control->parentWidget();
    Track(control);
}

void CFocusRing::Track(QWidget* target) {
    if (m_target != target) {
        if (m_target)
            m_target->removeEventFilter(this);
        m_target = target;
        if (m_target)
            m_target->installEventFilter(this);
    }
    Place();
}

void CFocusRing::Place() {
    QWidget* window = parentWidget();
    if (!m_target || !m_target->isVisible() || !window || !window->isActiveWindow()) {
        hide();
        return;
    }
    constexpr int margin = kGap + kWidth;
    const QRect inWindow(m_target->mapTo(window, QPoint(0, 0)), m_target->size());
    setGeometry(inWindow.adjusted(-margin, -margin, margin, margin));
    raise();
    show();
    update();
}

bool CFocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        switch (event->type()) {
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            Place();
            break;
        default:
            break;
        }
    } else if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            Place();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CFocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Active, QPalette::Highlight), kWidth);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal half = kWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), kWidth + 1,
                            kWidth + 1);
}

} // namespace kalvor
