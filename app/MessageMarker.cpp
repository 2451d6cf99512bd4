// SPDX-License-Identifier: GPL-3.0-or-later

#include "MessageMarker.h"

#include "FieldNote.h"
#include "TextCodec.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStringList>
#include <QStyle>

namespace kalvor {

namespace {

// Characters named in one line of the tooltip; the others are counted.
constexpr int kNamedChars = 12;

// Formats a character as "U+" and at least four upper-case hex digits; a printable one is shown
// before its code. For example, 0xE9 gives "é (U+00E9)". C0 and C1 control characters (below 0x20,
// or 0x7F to 0x9F) give the code alone, as they would not print.
QString Name(char32_t c) {
    const QString code = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return code;
    return QStringLiteral("%1 (%2)").arg(QString::fromUcs4(&c, 1), code);
}

// Joins at most the first kNamedChars names and counts the rest. For example, 15 names give the
// first 12, then " and 3 more".
QString Line(const QString& what, const QStringList& names) {
    QString line =
        what + QStringLiteral(": ") + names.mid(0, kNamedChars).join(QStringLiteral(", "));
    if (names.size() > kNamedChars)
        line += QStringLiteral(" and %1 more").arg(names.size() - kNamedChars);
    return line;
}

} // namespace

// The field is the QObject parent, so the marker goes away with the field. The action sits at the
// field's trailing edge.
CMessageMarker::CMessageMarker(QLineEdit* field)
    : QObject(field), m_field(field),
      m_marker(field->addAction(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                QLineEdit::TrailingPosition)) {
    m_marker->setObjectName(QStringLiteral("messageMarker"));
    m_marker->setText(QStringLiteral("Not sent as typed"));
    m_note = new CFieldNote(field, QStringLiteral("messageNote"));
    connect(field, &QLineEdit::textChanged, this, &CMessageMarker::Update);
    field->installEventFilter(this);
    // Checks the text the field already holds, so a field made with text gets its marker at once.
    Update(field->text());
}

// Only watches: every event is passed on unchanged. It runs before the field handles the key or
// drop, so CheckInsert sees the text before it goes in. m_justCut is reset at each typing event,
// which lets Update end an earlier cut note.
bool CMessageMarker::eventFilter(QObject* watched, QEvent* event) {
    // Only typing and drops matter; the field may already be going away for other events.
    const bool typed = event->type() == QEvent::KeyPress || event->type() == QEvent::Drop;
    if (typed && watched == m_field && qobject_cast<QLineEdit*>(watched) &&
        !m_field->isReadOnly()) {
        m_justCut = false;
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // A paste is checked against the clipboard's text. Any other key counts only when it
            // types a printable character.
            if (key->matches(QKeySequence::Paste))
                CheckInsert(QGuiApplication::clipboard()->text());
            else if (!key->text().isEmpty() && key->text().front().isPrint())
                CheckInsert(key->text());
        } else if (event->type() == QEvent::Drop) {
            const QMimeData* data = static_cast<QDropEvent*>(event)->mimeData();
            if (data && data->hasText())
                CheckInsert(data->text());
        }
    }
    return QObject::eventFilter(watched, event);
}

void CMessageMarker::CheckInsert(const QString& inserted) {
    // Selected text is replaced by what goes in, so it does not count. For example, with maxLength
    // 10, 8 characters of which 2 are selected, pasting 5 gives 6 + 5 = 11 > 10, a cut.
    const qsizetype kept = m_field->text().size() - m_field->selectedText().size();
    if (kept + inserted.size() > m_field->maxLength()) {
        m_cut = m_justCut = true;
        // Shows the note at once. The textChanged that follows the insertion calls Update again,
        // and m_justCut keeps m_cut set then.
        Update(m_field->text());
    }
}

bool CMessageMarker::IsShown() const {
    return m_marker->isVisible();
}

QString CMessageMarker::Describe(const QString& text) {
    // Each finding goes into one of two lists by its kind, in the order FindUnsendable returns
    // them.
    const std::vector<UnsendableChar> found = FindUnsendable(text.toStdU16String());
    QStringList noByte;
    QStringList endsFrame;
    for (const UnsendableChar& u : found)
        (u.kind == UnsendableChar::Kind::NoByte ? noByte : endsFrame) << Name(u.ch);
    QStringList lines;
    if (!noByte.isEmpty())
        lines << Line(QStringLiteral("Sent as ? (no byte in the sign's code page, Windows-1252)"),
                      noByte);
    if (!endsFrame.isEmpty())
        lines << Line(
            QStringLiteral("Ends the frame early (it travels with an ETX, 0x83 as SO ETX; "
                           "what follows is not sent)"),
            endsFrame);
    if (lines.isEmpty())
        return {};
    return QStringLiteral("Not sent as typed:\n") + lines.join(QLatin1Char('\n'));
}

void CMessageMarker::Update(const QString& text) {
    // A cut is told until the text is short of the length again.
    if (m_cut && !m_justCut && text.size() < m_field->maxLength())
        m_cut = false;
    m_toolTip = Describe(text);
    QString note = m_toolTip;
    if (m_cut) {
        if (!note.isEmpty())
            note += QLatin1Char('\n');
        note += QStringLiteral("Cut at %1 characters: what came after was not kept.")
                    .arg(m_field->maxLength());
    }
    m_note->SetText(note);
    m_marker->setToolTip(note);
    // The marker shows when either the code page or a cut has something to say.
    m_marker->setVisible(!note.isEmpty());
}

} // namespace kalvor
