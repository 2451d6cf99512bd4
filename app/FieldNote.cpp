// SPDX-License-Identifier: GPL-3.0-or-later

#include "FieldNote.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace kalvor {

QLabel* MakeNoteLabel(QWidget* parent, const QString& objectName) {
    auto* note = new QLabel(parent);
    note->setObjectName(objectName);
    note->setAttribute(Qt::WA_TransparentForMouseEvents);
    note->setFrameStyle(QFrame::Box | QFrame::Plain);
    note->setForegroundRole(QPalette::ToolTipText);
    note->setBackgroundRole(QPalette::ToolTipBase);
    note->setAutoFillBackground(true);
    note->setMargin(2);
    note->setTextFormat(Qt::PlainText);
    note->hide();
    return note;
}

CFieldNote::CFieldNote(QLineEdit* field, const QString& objectName)
    : QObject(field), m_field(field) {
    // The note is a child of the field's window, so it can stand below the field, over
    // neighbouring controls. The window owns it, not this object, which is why m_note is a
    // QPointer and Place checks it.
    m_note = MakeNoteLabel(field->window(), objectName);
    // The filter calls Place whenever the field gains or loses focus, moves, resizes, shows or
    // hides.
    field->installEventFilter(this);
}

void CFieldNote::SetText(const QString& text) {
    // Setting the same text again changes nothing and skips the re-layout.
    if (text == m_text)
        return;
    m_text = text;
    m_field->setAccessibleDescription(text);
    m_field->setToolTip(text);
    m_note->setText(text);
    m_note->setAccessibleName(text);
    // The label is sized before Place because the placement uses the note's width and height.
    m_note->adjustSize();
    Place();
}

bool CFieldNote::eventFilter(QObject* watched, QEvent* event) {
    // A field that is being destroyed is a QLineEdit no more: it is left alone.
    if (watched == m_field && qobject_cast<QLineEdit*>(watched)) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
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
    return QObject::eventFilter(watched, event);
}

void CFieldNote::Place() {
    if (!m_note)
        return;
    if (m_text.isEmpty() || !m_field->hasFocus() || !m_field->isVisible()) {
        m_note->hide();
        return;
    }
    QWidget* host = m_note->parentWidget();
    QPoint at = m_field->mapTo(host, QPoint(0, m_field->height() + 2));
    // The note is kept inside the host horizontally. A note wider than the host starts at x = 0.
    at.setX(std::clamp(at.x(), 0, std::max(0, host->width() - m_note->width())));
    // A note that would run past the bottom goes above the field, 2 px clear and never above the
    // top. For example, in a 200 px host with a field at 170 that is 20 px high and a 24 px note,
    // below would be 192 and 192 + 24 > 200, so the note is placed at 170 - 24 - 2 = 144.
    if (at.y() + m_note->height() > host->height())
        at.setY(std::max(0, m_field->mapTo(host, QPoint(0, 0)).y() - m_note->height() - 2));
    m_note->move(at);
    // Raising the note keeps it above the controls it overlaps.
    m_note->raise();
    m_note->show();
}

} // namespace kalvor
