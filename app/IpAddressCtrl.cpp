// SPDX-License-Identifier: GPL-3.0-or-later

#include "IpAddressCtrl.h"

#include "FieldNote.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

namespace kalvor {

namespace {

// With four fields this is 3; a field below it moves on to the next field after a third digit or a
// dot, and the last field never does.
constexpr int kLastField = CIpAddressCtrl::kFieldCount - 1;
// Three digits let values up to 999 be typed; the validator's pattern and setMaxLength both use
// this limit, and OnFieldEdited brings anything above kFieldMax down to 255.
constexpr int kFieldDigits = 3;

// A modifier pressed alone returns early from OnFieldKey, before m_justAdvanced is cleared. So
// pressing Shift between a third digit and a following dot still lets that dot be swallowed.
bool IsModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

// A selection counts as not at the start, so Backspace or Left with selected text edits this field
// instead of crossing to the one before.
bool CaretAtStart(const QLineEdit* edit) {
    return !edit->hasSelectedText() && edit->cursorPosition() == 0;
}

// Same rule at the other end: with text selected, Right or a further digit stays in this field.
bool CaretAtEnd(const QLineEdit* edit) {
    return !edit->hasSelectedText() && edit->cursorPosition() == edit->text().size();
}

} // namespace

CIpAddressCtrl::CIpAddressCtrl(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    // The control itself is the tab stop; it hands the focus on to a field at once.
    setFocusPolicy(Qt::StrongFocus);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(0);
    // One validator serves all four fields and is owned by the control. It admits up to three
    // digits, so "300" can be typed and is then brought down in OnFieldEdited.
    auto* validator =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < kFieldCount; ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            dot->setBackgroundRole(QPalette::Base);
            layout->addWidget(dot);
        }
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("field%1").arg(i));
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignCenter);
        edit->setValidator(validator);
        edit->setMaxLength(kFieldDigits);
        edit->setTextMargins(0, 0, 0, 0);
        edit->setMinimumWidth(1);
        // Fields take the focus by a click or from the control; Tab does not stop in them.
        edit->setFocusPolicy(Qt::ClickFocus);
        // Text goes in by typing or by pasting a whole address, never by dropping a part of one.
        edit->setAcceptDrops(false);
        // The field's own menu is replaced by ShowFieldMenu, whose Copy and Paste work on the
        // whole address rather than on one field's text.
        edit->setContextMenuPolicy(Qt::CustomContextMenu);
        // Key presses, focus losses and mouse events of every field reach eventFilter before the
        // QLineEdit handles them.
        edit->installEventFilter(this);
        // textEdited is raised only by the operator's edits, not by setText. So SetFields, clear
        // and the clamping in OnFieldEdited do not re-enter OnFieldEdited.
        connect(edit, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
        connect(edit, &QWidget::customContextMenuRequested, this,
                [this, i](const QPoint& pos) { ShowFieldMenu(i, pos); });
        m_fields[std::size_t(i)] = edit;
        layout->addWidget(edit, 1);
    }
    // Called after the loop, since it names the fields as well as the control.
    SetAccessibleName(tr("IP address"));
}

// ---- Value ----

std::optional<std::array<int, CIpAddressCtrl::kFieldCount>>
CIpAddressCtrl::ParseDotted(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != kFieldCount)
        return std::nullopt;
    std::array<int, kFieldCount> values{};
    for (int i = 0; i < kFieldCount; ++i) {
        const QString& part = parts.at(i);
        // An empty part ("1..2.3") is refused. So is a part of four digits, even one like "0001"
        // whose value would fit.
        if (part.isEmpty() || part.size() > kFieldDigits)
            return std::nullopt;
        // Every character must be a digit, so signs and inner blanks are refused before toInt is
        // used.
        for (QChar ch : part)
            if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
                return std::nullopt;
        // At most 999 here; "256" passes the digit checks and is refused by this comparison.
        const int value = part.toInt();
        if (value > kFieldMax)
            return std::nullopt;
        values[std::size_t(i)] = value;
    }
    return values;
}

// A blank field reads 0, and any text above 255 reads 255. at() throws for an index outside 0..3.
int CIpAddressCtrl::field(int index) const {
    const QString text = m_fields.at(std::size_t(index))->text();
    return text.isEmpty() ? 0 : std::min(text.toInt(), kFieldMax);
}

QString CIpAddressCtrl::address() const {
    return QStringLiteral("%1.%2.%3.%4").arg(field(0)).arg(field(1)).arg(field(2)).arg(field(3));
}

void CIpAddressCtrl::SetFields(const std::array<int, kFieldCount>& values) {
    const QString before = address();
    for (int i = 0; i < kFieldCount; ++i)
        m_fields[std::size_t(i)]->setText(QString::number(values[std::size_t(i)]));
    if (address() != before)
        emit addressChanged(address());
}

bool CIpAddressCtrl::setAddress(const QString& dotted) {
    if (dotted.trimmed().isEmpty()) {
        clear();
        return true;
    }
    const auto values = ParseDotted(dotted);
    if (!values)
        return false;
    // A programmatic value ends any Ctrl+A state and any pending dot-swallow.
    m_allSelected = false;
    m_justAdvanced = false;
    SetFields(*values);
    return true;
}

void CIpAddressCtrl::clear() {
    const QString before = address();
    m_allSelected = false;
    m_justAdvanced = false;
    for (QLineEdit* edit : m_fields)
        edit->clear();
    if (address() != before)
        emit addressChanged(address());
}

// ---- Selection and clipboard ----

void CIpAddressCtrl::SelectAll() {
    // The first field takes the focus before every field selects. m_allSelected is set last, so a
    // CancelWholeSelection run by the focus change meanwhile finds nothing to undo.
    m_justAdvanced = false;
    FocusField(0, Caret::SelectAll);
    for (QLineEdit* edit : m_fields)
        edit->selectAll();
    m_allSelected = true;
}

// The focused field keeps its selection, so the operator's caret stays where it was; only the
// other fields lose their highlight.
void CIpAddressCtrl::CancelWholeSelection() {
    if (!m_allSelected)
        return;
    m_allSelected = false;
    for (QLineEdit* edit : m_fields)
        if (!edit->hasFocus())
            edit->deselect();
}

void CIpAddressCtrl::ClearAndRestart() {
    clear();
    FocusField(0, Caret::AtStart);
}

void CIpAddressCtrl::Copy() const {
    QGuiApplication::clipboard()->setText(address());
}

// The focus is read before SetFields. The caret goes to the end of the last field only when one of
// the fields had it, so a paste from outside the control leaves the focus alone.
bool CIpAddressCtrl::Paste(QClipboard::Mode mode) {
    const auto values = ParseDotted(QGuiApplication::clipboard()->text(mode));
    if (!values)
        return false;
    const bool focused = HasFieldFocus();
    m_allSelected = false;
    m_justAdvanced = false;
    SetFields(*values);
    if (focused)
        FocusField(kLastField, Caret::AtEnd);
    return true;
}

// The menu is built anew at each request, so Paste is enabled only when the clipboard holds a
// valid dotted address at that moment. The shortcuts shown are labels; the keys themselves are
// handled in OnFieldKey.
void CIpAddressCtrl::ShowFieldMenu(int index, const QPoint& pos) {
    QLineEdit* edit = m_fields[std::size_t(index)];
    QMenu menu(edit);
    QAction* copy = menu.addAction(tr("&Copy"), this, &CIpAddressCtrl::Copy);
    copy->setShortcut(QKeySequence::Copy);
    QAction* paste = menu.addAction(tr("&Paste"), this, [this] { Paste(); });
    paste->setShortcut(QKeySequence::Paste);
    paste->setEnabled(ParseDotted(QGuiApplication::clipboard()->text()).has_value());
    menu.addSeparator();
    QAction* all = menu.addAction(tr("Select All"), this, &CIpAddressCtrl::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(edit->mapToGlobal(pos));
}

// ---- Focus ----

int CIpAddressCtrl::IndexOf(const QObject* edit) const {
    for (int i = 0; i < kFieldCount; ++i)
        if (m_fields[std::size_t(i)] == edit)
            return i;
    return -1;
}

bool CIpAddressCtrl::HasFieldFocus() const {
    return IndexOf(QApplication::focusWidget()) >= 0;
}

// Only the horizontal distance counts, since the fields sit in one row. Ties go to the lower index
// because the test is strict: a click exactly between fields 0 and 1 picks field 0.
int CIpAddressCtrl::NearestField(const QPoint& pos) const {
    int nearest = 0;
    int best = INT_MAX;
    for (int i = 0; i < kFieldCount; ++i) {
        const int distance = std::abs(m_fields[std::size_t(i)]->geometry().center().x() - pos.x());
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    return nearest;
}

// The focus is set first, and the caret or selection after it, so the requested caret wins over
// whatever placement the line edit makes as it gains the focus.
void CIpAddressCtrl::FocusField(int index, Caret caret, Qt::FocusReason reason) {
    QLineEdit* edit = m_fields[std::size_t(index)];
    edit->setFocus(reason);
    switch (caret) {
    case Caret::SelectAll:
        edit->selectAll();
        break;
    case Caret::AtStart:
        edit->setCursorPosition(0);
        break;
    case Caret::AtEnd:
        edit->setCursorPosition(int(edit->text().size()));
        break;
    }
}

// The control never keeps the focus itself. Tab and any reason other than Backtab or a mouse click
// select the first field's text.
void CIpAddressCtrl::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    switch (event->reason()) {
    case Qt::BacktabFocusReason:
        FocusField(kLastField, Caret::SelectAll, event->reason());
        break;
    case Qt::MouseFocusReason:
        // A click on a dot or on the border: the field nearest to it (mousePressEvent puts the
        // caret where the click was).
        FocusField(NearestField(mapFromGlobal(QCursor::pos())), Caret::AtEnd, event->reason());
        break;
    default:
        FocusField(0, Caret::SelectAll, event->reason());
        break;
    }
}

void CIpAddressCtrl::mousePressEvent(QMouseEvent* event) {
    // Clicks on the dots and the border come here: the nearest field takes the caret.
    m_justAdvanced = false;
    CancelWholeSelection();
    // NearestField works in the control's coordinates, which is what event->position() gives here.
    FocusField(NearestField(event->position().toPoint()), Caret::AtEnd, Qt::MouseFocusReason);
    event->accept();
}

void CIpAddressCtrl::LeaveControl(bool forward) {
    CancelWholeSelection();
    m_justAdvanced = false;
    // The window's focus chain is a ring: walk it once from the control, passing over the
    // fields, to the first widget that Tab stops at.
    QWidget* w = this;
    // The guard bounds the walk should the chain never return to the control.
    for (int guard = 0; guard < 100000; ++guard) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == this)
            return;
        // The control's own fields and widgets of other windows are never stops.
        if (isAncestorOf(w) || w->window() != window())
            continue;
        QWidget* proxy = nullptr;
        // Follows the proxy chain to its end: the widget that would really take the focus.
        for (QWidget* p = w->focusProxy(); p; p = p->focusProxy())
            proxy = p;
        QWidget* taker = proxy ? proxy : w;
        // Parts of a compound widget that hands its focus on are passed over, as Tab does.
        const bool part = proxy && (forward ? proxy->isAncestorOf(w) : w->isAncestorOf(proxy));
        if (part || taker == this || isAncestorOf(taker))
            continue;
        // The taker must accept Tab focus; a ClickFocus-only widget is passed over, as this
        // control's fields are by the window's own Tab.
        if ((taker->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
            continue;
        if (!w->isVisibleTo(window()) || !w->isEnabled())
            continue;
        // The focus is set on w; a widget with a focus proxy hands it on to the proxy.
        w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return;
    }
}

void CIpAddressCtrl::OnFieldFocusOut(int index, Qt::FocusReason reason) {
    // Leading zeros go when the field is left: "007" shows as "7".
    QLineEdit* edit = m_fields[std::size_t(index)];
    // setText raises no textEdited, and field() reads the same number, so this normalisation emits
    // nothing.
    if (!edit->text().isEmpty()) {
        const QString plain = QString::number(edit->text().toInt());
        if (plain != edit->text())
            edit->setText(plain);
    }
    // The focus has gone to another window or a popup, such as a field's context menu, and will
    // come back: the whole selection and the note stay.
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return;
    // Moving between the control's own fields keeps the state; only leaving the control clears it.
    if (!HasFieldFocus()) {
        m_justAdvanced = false;
        CancelWholeSelection();
        HideNote();
    }
}

// ---- Note on a value brought down ----

void CIpAddressCtrl::ShowNote(int index, const QString& text) {
    // A tool tip would go at the release of the very key that typed the digit, so the note is a
    // label of the window's own that stays up for a while, whatever is typed meanwhile.
    QWidget* host = window();
    // Made at the first clamp only; the timer is owned by the control and hides the note when it
    // fires.
    if (!m_note) {
        m_note = MakeNoteLabel(host, QStringLiteral("ipAddressNote"));
        m_noteTimer = new QTimer(this);
        m_noteTimer->setSingleShot(true);
        connect(m_noteTimer, &QTimer::timeout, this, &CIpAddressCtrl::HideNote);
    }
    m_note->setText(text);
    m_note->adjustSize();
    const QLineEdit* edit = m_fields[std::size_t(index)];
    QPoint at = edit->mapTo(host, QPoint(0, edit->height() + 2));
    // Kept inside the window: in a host 400 px wide, a note 120 px wide under a field at x 350
    // moves to x 280.
    at.setX(std::clamp(at.x(), 0, std::max(0, host->width() - m_note->width())));
    // A note that would run past the window's bottom goes above the field instead.
    if (at.y() + m_note->height() > host->height())
        at.setY(std::max(0, edit->mapTo(host, QPoint(0, 0)).y() - m_note->height() - 2));
    m_note->move(at);
    m_note->raise();
    m_note->show();
    m_note->setAccessibleName(text);
    // Each new clamp restarts the full kNoteTime.
    m_noteTimer->start(kNoteTime);
}

void CIpAddressCtrl::HideNote() {
    if (m_note)
        m_note->hide();
}

// ---- Typing ----

void CIpAddressCtrl::OnFieldEdited(int index) {
    QLineEdit* edit = m_fields[std::size_t(index)];
    // The flag is read and reset together, so an edit not caused by a typed digit (a deletion,
    // say) never moves the caret on.
    const bool typed = std::exchange(m_digitTyped, false);
    const QString text = edit->text();
    const int value = text.toInt();
    // toInt of an empty text is 0, so a blank field is never clamped. Typing "300" sets 255 and
    // raises fieldClamped(index, 300).
    const bool clamped = !text.isEmpty() && value > kFieldMax;
    if (clamped) {
        edit->setText(QString::number(kFieldMax));
        emit fieldClamped(index, value);
        ShowNote(index, tr("%1 is more than %2: the field takes %2.").arg(value).arg(kFieldMax));
    }
    // Raised after the clamping, so listeners see 255 rather than the typed value.
    emit addressChanged(address());
    // Typing 1, 9, 2 in field 0 leaves "192" with the caret at 3. Field 1 then takes the focus
    // with its text selected, and m_justAdvanced is set.
    if (!typed || edit->text().size() != kFieldDigits || !CaretAtEnd(edit))
        return;
    if (index < kLastField) {
        FocusField(index + 1, Caret::SelectAll);
        m_justAdvanced = true;
    } else if (clamped) {
        edit->selectAll();
    }
}

// Returns true to swallow the key, false to let the QLineEdit handle it.
bool CIpAddressCtrl::OnFieldKey(int index, QKeyEvent* key) {
    if (IsModifierKey(key->key()))
        return false;
    QLineEdit* edit = m_fields[std::size_t(index)];
    // The chance to swallow a dot lasts for exactly one key after the advance.
    const bool justAdvanced = std::exchange(m_justAdvanced, false);
    // Set again only just before a digit is let through, so the textEdited that this key causes
    // sees it.
    m_digitTyped = false;

    if (key->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return true;
    }
    if (key->matches(QKeySequence::Copy)) {
        Copy();
        return true;
    }
    if (key->matches(QKeySequence::Paste)) {
        Paste();
        return true;
    }
    // Without a whole or a field selection, Cut only copies.
    if (key->matches(QKeySequence::Cut)) {
        Copy();
        if (m_allSelected)
            ClearAndRestart();
        else if (edit->hasSelectedText())
            edit->del();
        return true;
    }

    // The keypad flag is dropped so that keypad digits count as plain.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool plain = !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const bool shift = modifiers & Qt::ShiftModifier;
    // Fields have ClickFocus, so the window's Tab would not move between them; Tab is handled here
    // for the whole control. Backtab or Shift+Tab goes backward.
    if (plain && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
        LeaveControl(key->key() == Qt::Key_Tab && !shift);
        return true;
    }
    const QString text = key->text();
    const bool digit = plain && text.size() == 1 && text.at(0) >= QLatin1Char('0') &&
                       text.at(0) <= QLatin1Char('9');
    // Period, space, or the keypad's comma; the keypad flag is read from the unmasked modifiers.
    const bool dot =
        plain && (key->key() == Qt::Key_Period || key->key() == Qt::Key_Space ||
                  (key->key() == Qt::Key_Comma && (key->modifiers() & Qt::KeypadModifier)));

    if (m_allSelected) {
        if (digit) {
            // A new address, from the first field.
            ClearAndRestart();
            // ClearAndRestart has focused field 0. The key is sent there again and passes through
            // eventFilter with m_allSelected now false, so it takes the ordinary digit path.
            if (index != 0) {
                QKeyEvent again(key->type(), key->key(), key->modifiers(), key->text());
                QCoreApplication::sendEvent(m_fields[0], &again);
                return true;
            }
            m_digitTyped = true;
            return false;
        }
        if (plain && (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)) {
            ClearAndRestart();
            return true;
        }
        // A dot keeps the whole selection and does nothing else.
        if (dot)
            return true;
        CancelWholeSelection();
    }

    if (dot) {
        // After "192" moves on by itself, a dot is swallowed. After "10", a dot moves to the next
        // field. In an empty field or in the last one, a dot does nothing.
        if (!justAdvanced && index < kLastField && !edit->text().isEmpty())
            FocusField(index + 1, Caret::SelectAll);
        return true;
    }
    if (digit) {
        // The next field's text is selected, so the re-sent digit replaces it there. It passes
        // through this function again for index + 1.
        if (index < kLastField && edit->text().size() >= kFieldDigits && CaretAtEnd(edit)) {
            // The field is full: the digit starts the next one.
            FocusField(index + 1, Caret::SelectAll);
            QKeyEvent again(key->type(), key->key(), key->modifiers(), key->text());
            QCoreApplication::sendEvent(m_fields[std::size_t(index + 1)], &again);
            return true;
        }
        m_digitTyped = true;
        return false;
    }
    // Shifted keys such as Shift+Left extend the selection in the QLineEdit itself.
    if (!plain || shift)
        return false;
    switch (key->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Left:
        // Backspace at a field's start moves back without deleting anything.
        if (index > 0 && CaretAtStart(edit)) {
            FocusField(index - 1, Caret::AtEnd);
            return true;
        }
        return false;
    case Qt::Key_Right:
        if (index < kLastField && CaretAtEnd(edit)) {
            FocusField(index + 1, Caret::AtStart);
            return true;
        }
        return false;
    case Qt::Key_Home:
        FocusField(0, Caret::AtStart);
        return true;
    case Qt::Key_End:
        FocusField(kLastField, Caret::AtEnd);
        return true;
    default:
        return false;
    }
}

bool CIpAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    if (index < 0)
        return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        return OnFieldKey(index, static_cast<QKeyEvent*>(event));
    case QEvent::FocusOut:
        // The focus-out is not swallowed: the QLineEdit still does its own handling.
        OnFieldFocusOut(index, static_cast<QFocusEvent*>(event)->reason());
        break;
    case QEvent::MouseButtonPress:
        // The click places the caret itself; only the control's states are dropped here.
        m_justAdvanced = false;
        CancelWholeSelection();
        break;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The release is swallowed even when the platform has no selection clipboard, so the
        // QLineEdit never pastes part of an address into one field.
        if (mouse->button() == Qt::MiddleButton) {
            // The middle button pastes the selection where there is one; a whole address only.
            if (QGuiApplication::clipboard()->supportsSelection())
                Paste(QClipboard::Selection);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QFrame::eventFilter(watched, event);
}

void CIpAddressCtrl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        for (QLineEdit* edit : m_fields)
            edit->setFont(font());
    QFrame::changeEvent(event);
}

void CIpAddressCtrl::SetAccessibleName(const QString& name) {
    setAccessibleName(name);
    // Fields are numbered from 1 in their names.
    for (int i = 0; i < kFieldCount; ++i)
        m_fields[std::size_t(i)]->setAccessibleName(
            tr("%1 field %2 of %3").arg(name).arg(i + 1).arg(kFieldCount));
}

std::string IpAddressText(const CIpAddressCtrl& control) {
    // The text holds only digits and dots, so its UTF-8 bytes are plain ASCII.
    return control.address().toStdString();
}

} // namespace kalvor
