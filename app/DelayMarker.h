// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QString>

class QAction;
class QLineEdit;

namespace kalvor {

class CFieldNote;

// Says, in the Delay field itself, when its text does not read as the number the run will use
// ("5OO" reads as 5 ms, and so runs at the shortest period): a marker at the end of the field
// and a note readable by keyboard. Any text is still taken, as always.
class CDelayMarker : public QObject {
    Q_OBJECT
public:
    explicit CDelayMarker(QLineEdit* field);

    bool IsShown() const;
    QString Text() const;
    CFieldNote* Note() const { return m_note; }

    // The note for a text; empty when the text reads as the number it shows.
    static QString Describe(const QString& text);

private:
    void Update(const QString& text);

    QAction* m_marker;
    CFieldNote* m_note;
};

} // namespace kalvor
