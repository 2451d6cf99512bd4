// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QClipboard>
#include <QFrame>
#include <QString>

#include <array>
#include <chrono>
#include <optional>
#include <string>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QTimer;

namespace kalvor {

// IP address control: four fields of 0 to 255 separated by dots, one tab stop in its window.
//
// Keyboard, as operators know the control:
// - Tab enters the first field with its text selected, Shift+Tab the last one; Tab or Shift+Tab
//   from any field leaves the control.
// - Typing a digit replaces the selection. After the third digit the caret moves on to the next
//   field and selects its text; a dot or a blank typed right after such a move is swallowed. A
//   dot or a blank elsewhere moves to the next field (when the field holds a number) and
//   selects it. A digit typed at the end of a full field goes on into the next field.
// - A value above 255 becomes 255 at once, and a note under the field says so for a while.
// - Backspace at the start of a field (an empty field, say) goes back to the end of the one
//   before; Left and Right cross into the neighbouring field at a field's ends; Home and End go
//   to the start of the first field and the end of the last one.
// - Ctrl+A selects the whole address: a digit then starts a new address in the first field, and
//   Backspace or Delete empties all four fields.
// - Copy (Ctrl+C, Ctrl+Insert, the context menu) gives the dotted address. Paste (Ctrl+V,
//   Shift+Insert, the context menu, the middle button) anywhere in the control takes a dotted
//   address, blanks around it ignored, into all four fields; any other text changes nothing.
// A blank field reads 0.
class CIpAddressCtrl : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
public:
    static constexpr int kFieldCount = 4;
    static constexpr int kFieldMax = 255;
    // How long the note on a value brought down to 255 stays up.
    static constexpr std::chrono::milliseconds kNoteTime{4000};

    explicit CIpAddressCtrl(QWidget* parent = nullptr);

    // Dotted form "a.b.c.d"; blank fields read 0.
    QString address() const;
    // Takes "a.b.c.d" with four numbers of 0 to 255 (blanks around it are ignored); a blank text
    // empties the fields. Anything else is refused: returns false and leaves the fields as they
    // were.
    bool setAddress(const QString& dotted);
    // Empties the four fields.
    void clear();

    int field(int index) const;
    QLineEdit* fieldEdit(int index) const { return m_fields.at(std::size_t(index)); }

    // The whole address selected (Ctrl+A) rather than the text of one field.
    void SelectAll();
    bool IsAllSelected() const { return m_allSelected; }
    // Puts the dotted address on the clipboard.
    void Copy() const;
    // Takes a dotted address from the clipboard into the four fields. Returns false, and
    // changes nothing, when the text is not one.
    bool Paste(QClipboard::Mode mode = QClipboard::Clipboard);

    // The note under a field that tells of a value brought down to 255; null until the first.
    QLabel* Note() const { return m_note; }

    // Names the control for assistive technologies, and its fields after it ("<name> field 2
    // of 4").
    void SetAccessibleName(const QString& name);

    // Four numbers of 0 to 255 separated by dots, with blanks around the whole allowed.
    static std::optional<std::array<int, kFieldCount>> ParseDotted(const QString& text);

signals:
    void addressChanged(const QString& address);
    // A field was given a value above 255 (typed) and now holds 255.
    void fieldClamped(int index, int typed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    enum class Caret { SelectAll, AtStart, AtEnd };

    bool OnFieldKey(int index, QKeyEvent* key);
    void OnFieldEdited(int index);
    void OnFieldFocusOut(int index, Qt::FocusReason reason);
    void ShowFieldMenu(int index, const QPoint& pos);
    void FocusField(int index, Caret caret, Qt::FocusReason reason = Qt::OtherFocusReason);
    // Gives the focus to the tab stop after (or before) the control in its window.
    void LeaveControl(bool forward);
    void CancelWholeSelection();
    void ClearAndRestart();
    void SetFields(const std::array<int, kFieldCount>& values);
    int IndexOf(const QObject* edit) const;
    int NearestField(const QPoint& pos) const;
    bool HasFieldFocus() const;
    void ShowNote(int index, const QString& text);
    void HideNote();

    std::array<QLineEdit*, kFieldCount> m_fields{};
    // The caret has just moved on by itself after a third digit.
    bool m_justAdvanced = false;
    // The key being handled is a digit typed by the operator.
    bool m_digitTyped = false;
    bool m_allSelected = false;
    QLabel* m_note = nullptr;
    QTimer* m_noteTimer = nullptr;
};

// Dotted quad of the control's four fields, as the socket channels take it.
std::string IpAddressText(const CIpAddressCtrl& control);

} // namespace kalvor
