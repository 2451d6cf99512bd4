// SPDX-License-Identifier: GPL-3.0-or-later

#include "SpinButtonCtrl.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace kalvor {

// Neither the widget nor its buttons take focus, so the keyboard stays in the buddy edit.
// Auto-repeat makes a held button send clicked again and again, and each click steps once.
CSpinButtonCtrl::CSpinButtonCtrl(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    m_up = new QToolButton(this);
    m_down = new QToolButton(this);
    m_up->setObjectName(QStringLiteral("up"));
    m_down->setObjectName(QStringLiteral("down"));
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {m_up, m_down}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
        button->setAutoRaise(false);
    }
    connect(m_up, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(m_down, &QToolButton::clicked, this, [this] { Step(-1); });
}

// The up button gets the top half and the down button the rest, so an odd height goes to the down
// button: a height of 21 gives 10 and 11.
void CSpinButtonCtrl::resizeEvent(QResizeEvent* event) {
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
    QWidget::resizeEvent(event);
}

// std::clamp needs its low bound no greater than its high one, so min and max order the bounds
// first. A reversed range such as 100..0 still clamps to 0..100.
int CSpinButtonCtrl::Clamp(int value) const {
    return std::clamp(value, std::min(m_lower, m_upper), std::max(m_lower, m_upper));
}

// The bounds are kept in the order given, because Step, Home and End depend on which one is the
// lower.
void CSpinButtonCtrl::SetRange(int lower, int upper) {
    m_lower = lower;
    m_upper = upper;
    m_value = Clamp(m_value);
}

// The filter comes off the previous buddy so its keys stop stepping this control. Because m_buddy
// is a QPointer, it becomes null if the edit is destroyed.
void CSpinButtonCtrl::SetBuddy(QLineEdit* buddy) {
    if (m_buddy)
        m_buddy->removeEventFilter(this);
    m_buddy = buddy;
    if (m_buddy)
        m_buddy->installEventFilter(this);
}

// The buddy's text wins whenever it parses as an integer. With a range of 0..100, " 250 " gives
// 100, while empty or non-numeric text falls back to m_value.
int CSpinButtonCtrl::value() const {
    if (m_buddy) {
        bool ok = false;
        const int shown = m_buddy->text().trimmed().toInt(&ok);
        if (ok)
            return Clamp(shown);
    }
    return m_value;
}

// before is read through value(), so the change is measured against what the buddy showed. setText
// runs only on a difference, which avoids resetting the edit's cursor and undo history.
void CSpinButtonCtrl::setValue(int value) {
    const int before = this->value();
    m_value = Clamp(value);
    if (m_buddy) {
        const QString text = QString::number(m_value);
        if (m_buddy->text() != text)
            m_buddy->setText(text);
    }
    if (m_value != before)
        emit valueChanged(m_value);
}

// With a range of 100..0 the direction is -1, so Up from 50 gives 49.
void CSpinButtonCtrl::Step(int delta) {
    // Up goes from the lower bound towards the upper one, whichever way round they are.
    const int direction = m_upper >= m_lower ? 1 : -1;
    setValue(value() + delta * direction);
}

// Returning true consumes the key so the edit does not also move its cursor. Ctrl, Alt and Meta
// combinations, and all keys while the control is disabled, go on to the edit untouched.
bool CSpinButtonCtrl::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses are looked at: other events also arrive while the buddy is destroyed.
    if (event->type() == QEvent::KeyPress && watched == m_buddy && isEnabled()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return QWidget::eventFilter(watched, event);
        switch (key->key()) {
        case Qt::Key_Up:
            Step(+1);
            return true;
        case Qt::Key_Down:
            Step(-1);
            return true;
        case Qt::Key_PageUp:
            Step(+kPageStep);
            return true;
        case Qt::Key_PageDown:
            Step(-kPageStep);
            return true;
        case Qt::Key_Home:
            setValue(m_lower);
            return true;
        case Qt::Key_End:
            setValue(m_upper);
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kalvor
