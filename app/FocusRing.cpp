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
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { OnFocusChanged(now); });
    OnFocusChanged(QApplication::focusWidget());
}

void CFocusRing::OnFocusChanged(QWidget* now) {
    // The control is the child of the window that holds the focus widget.
    QWidget* owner = now;
    while (owner && owner->parentWidget() != parentWidget())
        owner = owner->parentWidget();
    Track(owner == this ? nullptr : owner);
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
    if (!m_target || !m_target->isVisible()) {
        hide();
        return;
    }
    constexpr int margin = kGap + kWidth;
    setGeometry(m_target->geometry().adjusted(-margin, -margin, margin, margin));
    raise();
    show();
    update();
}

bool CFocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target) {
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
