// SPDX-License-Identifier: GPL-3.0-or-later

#include "DelayMarker.h"

#include "FieldNote.h"
#include "TestRun.h"
#include "TextCodec.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QStyle>

namespace kalvor {

CDelayMarker::CDelayMarker(QLineEdit* field)
    : QObject(field),
      m_marker(field->addAction(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                QLineEdit::TrailingPosition)),
      m_note(new CFieldNote(field, QStringLiteral("delayNote"))) {
    // The field owns both the marker and the note, so they last as long as the field does.
    m_marker->setObjectName(QStringLiteral("delayMarker"));
    m_marker->setText(QStringLiteral("Not read as typed"));
    connect(field, &QLineEdit::textChanged, this, &CDelayMarker::Update);
    // textChanged fires only on later edits, so the text the field already holds is checked once
    // here.
    Update(field->text());
}

bool CDelayMarker::IsShown() const {
    return m_marker->isVisible();
}

QString CDelayMarker::Text() const {
    return m_note->Text();
}

QString CDelayMarker::Describe(const QString& text) {
    const int value = AtoI(Utf16ToCp1252(text.toStdU16String()));
    // No note is given only when the trimmed text equals QString::number of the value read, so any
    // other spelling of the same value still gets one, such as a leading zero, a plus sign or
    // inner blanks.
    if (text.trimmed() == QString::number(value))
        return {};
    QString note = QStringLiteral("\"%1\" reads as %2 ms").arg(text).arg(value);
    const auto floor = CTestRun::kMinRunPeriod.count();
    // Only a value from 0 up to below kMinRunPeriod gets the floor remark. A negative value gets
    // the plain note alone.
    if (value >= 0 && value < floor)
        note += QStringLiteral(": runs at the %1 ms floor").arg(floor);
    return note;
}

void CDelayMarker::Update(const QString& text) {
    const QString note = Describe(text);
    m_note->SetText(note);
    m_marker->setToolTip(note);
    // The marker shows exactly while there is a note, so IsShown agrees with a non-empty Text.
    m_marker->setVisible(!note.isEmpty());
}

} // namespace kalvor
