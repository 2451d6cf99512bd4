// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QString>

class QAction;
class QLineEdit;

// Says, in the message field itself, what of the message does not reach the sign as typed:
// characters without a byte in the sign's code page (they go out as '?') and characters whose
// escape puts an ETX inside the frame (the frame ends there). A marker at the end of the field,
// and a tooltip naming the characters and what becomes of them; nothing while the text is
// plain. The frame is built as always. Typing or pasting that the field's length cut short gets
// a note too. What the marker says is readable by keyboard (see CFieldNote).
namespace kalvor {

class CFieldNote;

class CMessageMarker : public QObject {
    Q_OBJECT
public:
    explicit CMessageMarker(QLineEdit* field);

    bool IsShown() const;
    QString ToolTip() const { return m_toolTip; }

    // The tooltip for a text; empty when all of it reaches the sign as typed.
    static QString Describe(const QString& text);
    // The last typing or pasting was cut at the field's length.
    bool WasCut() const { return m_cut; }
    CFieldNote* Note() const { return m_note; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Update(const QString& text);
    // Text about to go in at the caret: is it cut at the field's length?
    void CheckInsert(const QString& inserted);

    QLineEdit* m_field;
    QAction* m_marker;
    QString m_toolTip;
    CFieldNote* m_note = nullptr;
    bool m_cut = false;
    bool m_justCut = false; // the text being put in now was cut
};

} // namespace kalvor
