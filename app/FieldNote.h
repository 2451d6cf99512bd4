// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

class QLineEdit;

namespace kalvor {

// What a field's marker says, readable without a mouse: the field's accessible description
// and tooltip, and a note under the field while it has the keyboard focus (as the IP address
// control's note on a value brought down). Nothing while the text is empty.
// A note label in the tooltip's colours, plain text, hidden, that the mouse passes through.
QLabel* MakeNoteLabel(QWidget* parent, const QString& objectName);

class CFieldNote : public QObject {
    Q_OBJECT
public:
    CFieldNote(QLineEdit* field, const QString& objectName);

    void SetText(const QString& text);
    QString Text() const { return m_text; }
    // The note under the field (shown while the field has the focus and there is a text).
    QLabel* Note() const { return m_note; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Place();

    QLineEdit* m_field;
    QPointer<QLabel> m_note;
    QString m_text;
};

} // namespace kalvor
