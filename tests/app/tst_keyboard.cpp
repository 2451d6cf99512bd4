// SPDX-License-Identifier: GPL-3.0-or-later

// The operator window from the keyboard, with real key presses into the real window: typing an
// IP address, the tab chain, the Address spin's keys, the focus mark and the names a screen
// reader announces.
#include "ControlIds.h"
#include "DialogTemplate.h"
#include "FocusRing.h"
#include "IpAddressCtrl.h"
#include "KalvorDlg.h"
#include "RunLabelsDlg.h"
#include "SpinButtonCtrl.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include <optional>

using namespace kalvor;

namespace {

// Looks up the control whose object name is "ctl" followed by the id, cast to T. A missing
// control, or one that is not a T, stops the whole run with qFatal, so a test never goes on with a
// null pointer.
template <typename T = QWidget> T* Ctl(const QWidget& dlg, int id) {
    T* widget = dlg.findChild<T*>(QStringLiteral("ctl%1").arg(id));
    if (!widget)
        qFatal("no control ctl%d", id);
    return widget;
}

// The control (ctl<id>) that holds the keyboard focus, or -1.
int FocusedControl() {
    // The focus often sits on an inner widget, such as one of the IP control's field edits.
    // Walking up the parents to the first one named "ctl…" reports the control that owns it: a
    // focused field inside "ctl1021" gives 1021.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        const QString name = w->objectName();
        if (name.startsWith(QLatin1String("ctl")))
            return name.mid(3).toInt();
    }
    // Nothing up the chain is named "ctl…", for example when the dialog itself holds the focus.
    return -1;
}

// Keys always go to whatever holds the focus at that moment, just as a real key press would. With
// no focus widget the run stops instead of sending the key nowhere.
void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    if (!target)
        qFatal("no widget has the focus");
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

// Keys as the operator types them: plain characters, and {Name} for the others ({Tab},
// {S-Tab}, {BS}, {Del}, {Left}, {Right}, {Home}, {End}, {Enter}, {^A}, {^C}, {^V}, {S-Ins}).
void Type(const QString& keys) {
    // Each name maps to a key and its modifiers. Shift+Tab is sent as Key_Backtab with Shift held,
    // the pair a real Shift+Tab produces in Qt.
    static const QHash<QString, std::pair<int, Qt::KeyboardModifiers>> named = {
        {QStringLiteral("Tab"), {Qt::Key_Tab, Qt::NoModifier}},
        {QStringLiteral("S-Tab"), {Qt::Key_Backtab, Qt::ShiftModifier}},
        {QStringLiteral("BS"), {Qt::Key_Backspace, Qt::NoModifier}},
        {QStringLiteral("Del"), {Qt::Key_Delete, Qt::NoModifier}},
        {QStringLiteral("Left"), {Qt::Key_Left, Qt::NoModifier}},
        {QStringLiteral("Right"), {Qt::Key_Right, Qt::NoModifier}},
        {QStringLiteral("Home"), {Qt::Key_Home, Qt::NoModifier}},
        {QStringLiteral("End"), {Qt::Key_End, Qt::NoModifier}},
        {QStringLiteral("Enter"), {Qt::Key_Return, Qt::NoModifier}},
        {QStringLiteral("^A"), {Qt::Key_A, Qt::ControlModifier}},
        {QStringLiteral("^C"), {Qt::Key_C, Qt::ControlModifier}},
        {QStringLiteral("^V"), {Qt::Key_V, Qt::ControlModifier}},
        {QStringLiteral("S-Ins"), {Qt::Key_Insert, Qt::ShiftModifier}},
    };
    // Text inside braces is one named key; every other character is one key press. For "{BS}9",
    // the first pass finds the closing brace at index 3 and presses Backspace. It then sets i to
    // 3, so the loop's increment lands on '9'.
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys.at(i) == QLatin1Char('{')) {
            const qsizetype end = keys.indexOf(QLatin1Char('}'), i);
            const QString name = keys.mid(i + 1, end - i - 1);
            // An unclosed brace or a name missing from the table stops the run, so a mistyped row
            // cannot pass by sending nothing.
            if (end < 0 || !named.contains(name))
                qFatal("unknown key %s", qPrintable(name));
            Press(named.value(name).first, named.value(name).second);
            i = end;
            continue;
        }
        QWidget* target = QApplication::focusWidget();
        if (!target)
            qFatal("no widget has the focus");
        // A plain character goes as its Latin-1 char, and QTest turns it into the matching key. So
        // a blank in the keys is a real Space press, which the "blanks for dots" row relies on.
        QTest::keyClick(target, keys.at(i).toLatin1());
    }
}

// The template's tab stops, in template order, that are shown in a link mode.
QList<int> TemplateTabStops(int linkMode) {
    // UDP and TCP both hide the serial group. Only the serial mode hides the IP group. So the
    // stops are the same in both network modes.
    const QList<int> serialGroup{ctl::ComPort, ctl::Speed};
    const QList<int> ipGroup{ctl::IpAddress, ctl::TargetPort};
    QList<int> stops;
    for (const res::ControlTemplate& c : res::kOperatorControls) {
        using res::Kind;
        // Labels, group boxes, pictures and the spin arrows never take part in the tab chain.
        if (c.kind == Kind::Label || c.kind == Kind::GroupBox || c.kind == Kind::Picture ||
            c.kind == Kind::Spin)
            continue;
        // The group hidden in this link mode contributes no stops.
        if ((linkMode == kLinkSerial ? ipGroup : serialGroup).contains(c.id))
            continue;
        stops << c.id;
    }
    return stops;
}

// The operator window, shown and active, in a link mode.
class Window {
public:
    // The dialog is built as a member before this body runs. It is then shown and made active,
    // because key clicks and focus changes need an active window; if it never becomes active, the
    // run stops.
    explicit Window(int linkMode = kLinkUdp) {
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        if (!QTest::qWaitForWindowActive(&dlg))
            qFatal("the window did not become active");
        auto* mode = Ctl<QComboBox>(dlg, ctl::Mode);
        // The combo index is used as the link mode itself. activated is emitted by hand because
        // setCurrentIndex alone does not emit it, and the dialog's own handler must run to show
        // the mode's group.
        mode->setCurrentIndex(linkMode);
        emit mode->activated(linkMode);
    }
    // Both accessors look the controls up again on every call, so they hold no pointers of their
    // own.
    CIpAddressCtrl* Ip() const { return Ctl<CIpAddressCtrl>(dlg, ctl::IpAddress); }
    QLineEdit* Field(int i) const { return Ip()->fieldEdit(i); }
    // Into the IP control the way the operator does: "tab" from the Delay edit, "backtab" from
    // the Mode list, or "click:<field>".
    void Enter(const QString& how) {
        // The operator's way in is mimicked by putting the focus on the neighbouring stop and
        // pressing the key. Mouse focus reason keeps that first step from counting as a Tab.
        if (how == QLatin1String("tab")) {
            Ctl(dlg, ctl::Delay)->setFocus(Qt::MouseFocusReason);
            Type(QStringLiteral("{Tab}"));
        } else if (how == QLatin1String("backtab")) {
            Ctl(dlg, ctl::Mode)->setFocus(Qt::MouseFocusReason);
            Type(QStringLiteral("{S-Tab}"));
        } else {
            // "click:2" takes the part after the colon, so the click lands in the middle of field
            // 2.
            QLineEdit* field = Field(how.section(QLatin1Char(':'), 1).toInt());
            QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, field->rect().center());
        }
    }

    // Every test builds its own dialog, so nothing typed in one row carries into the next.
    CKalvorDlg dlg;
};

// The grab is in device pixels, so logical points are scaled by the pixel ratio. At ratio 2, the
// logical point (10,5) reads pixel (20,10).
QColor PixelAt(const QImage& image, QPoint logical, qreal ratio) {
    return image.pixelColor(int(logical.x() * ratio), int(logical.y() * ratio));
}

// The sum of the absolute RGB differences, from 0 to 765. For example, (53,53,53) against
// (42,130,218) gives 11+77+165 = 253.
int Distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// A dark scheme in which Highlight stands 253 from Window by Distance. That is well above the 120
// that focusVisible asks for.
QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    return p;
}

} // namespace

// Each slot ending in _data feeds rows to the slot of the same name without it. QtTest runs
// cleanup after every row.
class TstKeyboard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void ipTypedAddress_data();
    void ipTypedAddress();
    void ipTabEntersAndLeaves();
    void ipClickBesideTheFields();
    void ipValueAboveMaxShows();
    void ipSelectAllAndCopy();
    void ipPasteChangesNothingWhileTyping();
    void tabChain_data();
    void tabChain();
    void spinKeys_data();
    void spinKeys();
    void accessibleNames_data();
    void accessibleNames();
    void focusVisible_data();
    void focusVisible();
    void runLabelsByKeyboard();
};

// The variable is set before any test builds a window, so every window opens on a serial path that
// does not exist.
void TstKeyboard::initTestCase() {
    // COM1 points at nothing: the window opens without a serial port.
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-test-com1");
}

void TstKeyboard::cleanup() {
    // Clearing after every row keeps a clipboard set by one paste row out of the next test.
    QGuiApplication::clipboard()->clear();
}

void TstKeyboard::ipTypedAddress_data() {
    // entry is the way into the IP control, in Window::Enter's words. clipboard is the text to
    // paste, where empty means a cleared clipboard. keys go through Type, and address is the
    // dotted text expected afterwards.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("address");
    // Over the window's default address, 192.168.1.5.
    QTest::newRow("127.0.0.1 over the default") << "tab"
                                                << ""
                                                << "127.0.0.1"
                                                << "127.0.0.1";
    QTest::newRow("10.0.0.5") << "tab"
                              << ""
                              << "10.0.0.5"
                              << "10.0.0.5";
    QTest::newRow("1.2.3.4") << "tab"
                             << ""
                             << "1.2.3.4"
                             << "1.2.3.4";
    QTest::newRow("255.255.255.255") << "tab"
                                     << ""
                                     << "255.255.255.255"
                                     << "255.255.255.255";
    // Typing 3, 0, 0 turns the field into 255 at once and moves on; the dot that follows is then
    // swallowed.
    QTest::newRow("300 becomes 255") << "tab"
                                     << ""
                                     << "300.1.1.1"
                                     << "255.1.1.1";
    QTest::newRow("256 in the last field") << "tab"
                                           << ""
                                           << "1.2.3.256"
                                           << "1.2.3.255";
    // Digits then a dot in every field: after three digits the dot is swallowed.
    QTest::newRow("one digit then dot") << "tab"
                                        << ""
                                        << "1.2.3.4"
                                        << "1.2.3.4";
    QTest::newRow("two digits then dot") << "tab"
                                         << ""
                                         << "12.34.56.78"
                                         << "12.34.56.78";
    QTest::newRow("three digits then dot") << "tab"
                                           << ""
                                           << "100.200.250.123"
                                           << "100.200.250.123";
    QTest::newRow("mixed widths") << "tab"
                                  << ""
                                  << "9.87.123.4"
                                  << "9.87.123.4";
    // Three digits fill a field and the caret goes on by itself, so no dots are needed.
    QTest::newRow("three digits, no dots") << "tab"
                                           << ""
                                           << "100200250123"
                                           << "100.200.250.123";
    QTest::newRow("blanks for dots") << "tab"
                                     << ""
                                     << "127 0 0 1"
                                     << "127.0.0.1";
    // The first dot moves to field 1 and leaves 168 there. The second dot is in a non-empty field,
    // so it moves on again, and 2 and 3 replace the 1 and the 5.
    QTest::newRow("a second dot moves on again") << "tab"
                                                 << ""
                                                 << "1..2.3"
                                                 << "1.168.2.3";
    // Backspace clears the selected 192. A dot in the now-empty field does nothing, so the 7 lands
    // in field 0.
    QTest::newRow("dot in an empty field stays") << "tab"
                                                 << ""
                                                 << "{BS}.7"
                                                 << "7.168.1.5";
    QTest::newRow("letters are refused") << "tab"
                                         << ""
                                         << "1x2y7.0.0.1"
                                         << "127.0.0.1";
    // Right drops the selection and leaves the caret at the end of the full "192". The 7 then goes
    // into field 1 and replaces 168.
    QTest::newRow("a digit at the end of a full field goes on") << "tab"
                                                                << ""
                                                                << "{Right}7"
                                                                << "192.7.1.5";
    // The fourth digit in the last field has nowhere to go and is dropped.
    QTest::newRow("last field keeps three digits") << "tab"
                                                   << ""
                                                   << "1.2.3.1234"
                                                   << "1.2.3.123";
    // Backspace, Left, Right, Home, End.
    QTest::newRow("backspace across fields") << "tab"
                                             << ""
                                             << "1.2.3.4{BS}{BS}{BS}9.7"
                                             << "1.2.9.7";
    // After 123 the caret is in field 1. The Backspaces then clear field 1, step back to field 0,
    // and delete its 3. Typing 4 gives 124, the dot moves on from the full field, and 9 fills the
    // empty field 1.
    QTest::newRow("backspace after the caret moved on") << "tab"
                                                        << ""
                                                        << "123{BS}{BS}{BS}4.9"
                                                        << "124.9.1.5";
    // End goes to the end of the last field. Eight Backspaces clear 5, step back, clear 1, step
    // back, clear 168 and step back to the end of 192. The 6 then goes on into field 1, and the
    // blank fields read 0.
    QTest::newRow("backspace back to the first field") << "tab"
                                                       << ""
                                                       << "{End}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}6"
                                                       << "192.6.0.0";
    // The first Left goes to the start of "5". The second crosses to the end of field 2, where
    // Backspace removes the 1.
    QTest::newRow("left crosses") << "tab"
                                  << ""
                                  << "{End}{Left}{Left}{BS}7"
                                  << "192.168.7.5";
    // The first Right only drops the selection on 192. The second crosses to the start of field 1,
    // and Delete removes the 1 of 168.
    QTest::newRow("right crosses") << "tab"
                                   << ""
                                   << "{Right}{Right}{Del}"
                                   << "192.68.1.5";
    // End and Backspace clear the last field, and 9 refills it. Home goes to the start of field 0,
    // where three Deletes empty it for the 8.
    QTest::newRow("home and end") << "tab"
                                  << ""
                                  << "{End}{BS}9{Home}{Del}{Del}{Del}8"
                                  << "8.168.1.9";
    // Other ways in.
    QTest::newRow("shift+tab enters the last field") << "backtab"
                                                     << ""
                                                     << "9"
                                                     << "192.168.1.9";
    // Ctrl+A selects the whole address, so typing starts over from field 0 whichever field was
    // clicked.
    QTest::newRow("click, ctrl+a, type") << "click:0"
                                         << ""
                                         << "{^A}127.0.0.1"
                                         << "127.0.0.1";
    QTest::newRow("ctrl+a in another field, type") << "click:2"
                                                   << ""
                                                   << "{^A}10.0.0.5"
                                                   << "10.0.0.5";
    // Every field is cleared, and blank fields read as 0 in the address.
    QTest::newRow("ctrl+a, backspace: blank reads 0") << "click:1"
                                                      << ""
                                                      << "{^A}{BS}"
                                                      << "0.0.0.0";
    QTest::newRow("blank fields read 0") << "click:0"
                                         << ""
                                         << "{^A}{BS}1.2"
                                         << "1.2.0.0";
    // Paste anywhere: a dotted address fills all four fields, anything else changes nothing.
    QTest::newRow("paste") << "click:2"
                           << "10.0.0.5"
                           << "{^V}"
                           << "10.0.0.5";
    // Blanks and a newline around the address are trimmed before the paste is checked.
    QTest::newRow("paste with blanks around") << "click:1"
                                              << "  10.0.0.5 \n"
                                              << "{^V}"
                                              << "10.0.0.5";
    QTest::newRow("paste with shift+insert") << "tab"
                                             << "172.16.0.1"
                                             << "{S-Ins}"
                                             << "172.16.0.1";
    QTest::newRow("paste after ctrl+a") << "click:3"
                                        << "1.2.3.4"
                                        << "{^A}{^V}"
                                        << "1.2.3.4";
    QTest::newRow("paste digits only") << "click:1"
                                       << "12"
                                       << "{^V}"
                                       << "192.168.1.5";
    QTest::newRow("paste three fields") << "tab"
                                        << "10.0.0"
                                        << "{^V}"
                                        << "192.168.1.5";
    QTest::newRow("paste five fields") << "tab"
                                       << "1.2.3.4.5"
                                       << "{^V}"
                                       << "192.168.1.5";
    QTest::newRow("paste above 255") << "tab"
                                     << "300.1.1.1"
                                     << "{^V}"
                                     << "192.168.1.5";
    // A blank inside the text makes the paste count as bad and change nothing.
    QTest::newRow("paste blank inside") << "tab"
                                        << "10. 0.0.5"
                                        << "{^V}"
                                        << "192.168.1.5";
    QTest::newRow("paste a name") << "click:0"
                                  << "localhost"
                                  << "{^V}"
                                  << "192.168.1.5";
    QTest::newRow("paste nothing") << "click:0"
                                   << ""
                                   << "{^V}"
                                   << "192.168.1.5";
    QTest::newRow("paste a negative") << "tab"
                                      << "1.-2.3.4"
                                      << "{^V}"
                                      << "192.168.1.5";
}

// The row reuses one layout: check the default address, prepare the clipboard, enter the control,
// type, then compare.
void TstKeyboard::ipTypedAddress() {
    QFETCH(QString, entry);
    QFETCH(QString, clipboard);
    QFETCH(QString, keys);
    QFETCH(QString, address);
    Window w;
    QCOMPARE(w.Ip()->address(), QStringLiteral("192.168.1.5"));
    if (clipboard.isEmpty())
        QGuiApplication::clipboard()->clear();
    else
        QGuiApplication::clipboard()->setText(clipboard);
    w.Enter(entry);
    // Entering must land the focus inside the IP control, or the keys would go to some other
    // control.
    QCOMPARE(FocusedControl(), ctl::IpAddress);
    Type(keys);
    QCOMPARE(w.Ip()->address(), address);
    // The dialog's stored values must agree with the control, so the typed text is what the dialog
    // would use.
    QCOMPARE(w.dlg.Values().ipText, address.toStdString());
}

// Tab enters at the first field and Shift+Tab at the last. From any field, either key leaves the
// whole control, so its four fields count as one stop in the chain.
void TstKeyboard::ipTabEntersAndLeaves() {
    Window w;
    // Tab from the Delay edit: the first field, its text selected.
    w.Enter(QStringLiteral("tab"));
    QCOMPARE(QApplication::focusWidget(), w.Field(0));
    QCOMPARE(w.Field(0)->selectedText(), QStringLiteral("192"));
    // Tab again leaves the control for the Mode list.
    Type(QStringLiteral("{Tab}"));
    QCOMPARE(FocusedControl(), ctl::Mode);
    // Shift+Tab comes back at the last field, its text selected.
    Type(QStringLiteral("{S-Tab}"));
    QCOMPARE(QApplication::focusWidget(), w.Field(3));
    QCOMPARE(w.Field(3)->selectedText(), QStringLiteral("5"));
    // Shift+Tab again leaves for the Delay edit, from any field.
    Type(QStringLiteral("{Left}{Left}"));
    QCOMPARE(QApplication::focusWidget(), w.Field(2));
    Type(QStringLiteral("{S-Tab}"));
    QCOMPARE(FocusedControl(), ctl::Delay);
    // From a field clicked in the middle, Tab leaves too.
    w.Enter(QStringLiteral("click:1"));
    QCOMPARE(QApplication::focusWidget(), w.Field(1));
    Type(QStringLiteral("{Tab}"));
    QCOMPARE(FocusedControl(), ctl::Mode);
}

// Each click goes to the control itself, not to a field edit. This covers clicks that miss every
// field.
void TstKeyboard::ipClickBesideTheFields() {
    // A click on the border or on a dot puts the caret in the nearest field.
    Window w;
    CIpAddressCtrl* ip = w.Ip();
    QTest::mouseClick(ip, Qt::LeftButton, Qt::NoModifier, QPoint(ip->width() - 1, 1));
    QCOMPARE(QApplication::focusWidget(), w.Field(3));
    // The click at the right edge leaves the caret after the "5" of the last field.
    QCOMPARE(w.Field(3)->cursorPosition(), 1);
    QTest::mouseClick(ip, Qt::LeftButton, Qt::NoModifier, QPoint(1, ip->height() / 2));
    QCOMPARE(QApplication::focusWidget(), w.Field(0));
    // The point just right of field 1 lies in the gap between fields 1 and 2. Either field counts
    // as nearest, so both outcomes are accepted.
    const QRect dot = w.Field(1)->geometry().united(w.Field(2)->geometry());
    QTest::mouseClick(ip, Qt::LeftButton, Qt::NoModifier,
                      QPoint(w.Field(1)->geometry().right() + 1, dot.center().y()));
    QVERIFY(QApplication::focusWidget() == w.Field(1) || QApplication::focusWidget() == w.Field(2));
    Type(QStringLiteral("{BS}"));
    // Backspace shortens whichever field took the click: 168 becomes 16, or the 1 of field 2 goes
    // and reads 0.
    QVERIFY(w.Ip()->address() == QStringLiteral("192.16.1.5") ||
            w.Ip()->address() == QStringLiteral("192.168.0.5"));
}

// The spy records fieldClamped. The test checks it stays silent while the value still fits, and
// fires once with the field index and the typed value when it does not.
void TstKeyboard::ipValueAboveMaxShows() {
    Window w;
    QSignalSpy clamped(w.Ip(), &CIpAddressCtrl::fieldClamped);
    w.Enter(QStringLiteral("tab"));
    Type(QStringLiteral("30"));
    QCOMPARE(w.Field(0)->text(), QStringLiteral("30"));
    // "30" is still at most 255, so nothing is clamped yet.
    QCOMPARE(clamped.size(), 0);
    Type(QStringLiteral("0"));
    // The field shows 255 at once, a tip says why, and typing goes on in the next field.
    QCOMPARE(w.Field(0)->text(), QStringLiteral("255"));
    QCOMPARE(clamped.size(), 1);
    // The signal's arguments are field 0 and the typed 300, not the 255 the field shows.
    QCOMPARE(clamped.first().at(0).toInt(), 0);
    QCOMPARE(clamped.first().at(1).toInt(), 300);
    QLabel* note = w.Ip()->Note();
    QVERIFY(note);
    QCOMPARE(note->text(), QStringLiteral("300 is more than 255: the field takes 255."));
    QVERIFY(note->isVisible());
    // The note must fit inside the dialog so the operator can read all of it.
    QVERIFY(w.dlg.rect().contains(note->geometry()));
    QCOMPARE(QApplication::focusWidget(), w.Field(1));
    // The note stays up while the operator types on, and goes with the focus.
    Type(QStringLiteral("1"));
    QVERIFY(note->isVisible());
    // In the last field the 255 stays selected where the operator looks.
    Type(QStringLiteral("{End}{BS}999"));
    QCOMPARE(w.Field(3)->text(), QStringLiteral("255"));
    QCOMPARE(w.Field(3)->selectedText(), QStringLiteral("255"));
    QCOMPARE(w.Ip()->address(), QStringLiteral("255.1.1.255"));
    QCOMPARE(note->text(), QStringLiteral("999 is more than 255: the field takes 255."));
    Type(QStringLiteral("{Tab}"));
    // Tab takes the focus out of the control, and the note goes with it.
    QVERIFY(!note->isVisible());
}

void TstKeyboard::ipSelectAllAndCopy() {
    Window w;
    w.Enter(QStringLiteral("click:2"));
    // Copy without a selection gives the whole address.
    Type(QStringLiteral("{^C}"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("192.168.1.5"));
    QGuiApplication::clipboard()->clear();
    // Ctrl+A selects every field, and copying gives the dotted address.
    Type(QStringLiteral("{^A}"));
    QVERIFY(w.Ip()->IsAllSelected());
    // Select-all is a selection in every one of the four field edits, not just the focused one.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(w.Field(i)->selectedText(), w.Field(i)->text());
    Type(QStringLiteral("{^C}"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("192.168.1.5"));
    QVERIFY(w.Ip()->IsAllSelected());
    // Moving the caret ends the whole selection; the address is untouched.
    Type(QStringLiteral("{Right}"));
    QVERIFY(!w.Ip()->IsAllSelected());
    // Fields 1 to 3 must lose their selection once the caret moves in field 0.
    for (int i = 1; i < 4; ++i)
        QVERIFY(!w.Field(i)->hasSelectedText());
    // So does leaving the control.
    Type(QStringLiteral("{^A}{Tab}"));
    QVERIFY(!w.Ip()->IsAllSelected());
    QCOMPARE(w.Ip()->address(), QStringLiteral("192.168.1.5"));
}

// A rejected paste must leave the caret where it was. The following "0" has to extend the 2 in
// field 1 to 20.
void TstKeyboard::ipPasteChangesNothingWhileTyping() {
    // A bad paste in the middle of typing keeps what was typed and where the caret was.
    Window w;
    w.Enter(QStringLiteral("tab"));
    Type(QStringLiteral("10.2"));
    QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
    Type(QStringLiteral("{^V}"));
    QCOMPARE(QApplication::focusWidget(), w.Field(1));
    Type(QStringLiteral("0.3.4"));
    QCOMPARE(w.Ip()->address(), QStringLiteral("10.20.3.4"));
}

// Each row builds the window in one link mode, so the chain is checked against both groups being
// hidden.
void TstKeyboard::tabChain_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("SERIAL") << kLinkSerial;
    QTest::newRow("UDP") << kLinkUdp;
    QTest::newRow("TCP") << kLinkTcp;
}

void TstKeyboard::tabChain() {
    QFETCH(int, mode);
    Window w(mode);
    const QList<int> expected = TemplateTabStops(mode);
    // The count guards the template filter: a change in the template's stops shows up here before
    // the order is compared.
    QCOMPARE(expected.size(), 15);
    // Every tab stop of the template is reached, in template order, and Tab goes round.
    Ctl(w.dlg, expected.first())->setFocus(Qt::MouseFocusReason);
    QList<int> forward{FocusedControl()};
    for (int i = 0; i < expected.size(); ++i) {
        Type(QStringLiteral("{Tab}"));
        forward << FocusedControl();
    }
    // Fifteen Tabs from the first stop visit every other stop in template order and then wrap back
    // to the first.
    QCOMPARE(forward, expected + QList<int>{expected.first()});
    // Shift+Tab goes the same way back.
    QList<int> backward{FocusedControl()};
    for (int i = 0; i < expected.size(); ++i) {
        Type(QStringLiteral("{S-Tab}"));
        backward << FocusedControl();
    }
    QList<int> reversed(expected.rbegin(), expected.rend());
    // Shift+Tab from the first stop wraps to the last stop and then walks the list backwards.
    QCOMPARE(backward, QList<int>{expected.first()} + reversed);
}

// The Address edit starts at 48 and is bounded to 48 through 127. Page keys step by 10, Home and
// End jump to the bounds, and the arrows step by 1.
void TstKeyboard::spinKeys_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("address");
    QTest::newRow("page up") << "{PgUp}" << 58;
    QTest::newRow("page up stops at 127")
        << "{PgUp}{PgUp}{PgUp}{PgUp}{PgUp}{PgUp}{PgUp}{PgUp}" << 127;
    QTest::newRow("page down stops at 48") << "{PgDn}" << 48;
    QTest::newRow("end") << "{End}" << 127;
    QTest::newRow("end, page down") << "{End}{PgDn}" << 117;
    QTest::newRow("end, home") << "{End}{Home}" << 48;
    // 48 + 10 gives 58, then +1 +1 −1 gives 59.
    QTest::newRow("arrows still step by one") << "{PgUp}{Up}{Up}{Down}" << 59;
    QTest::newRow("down below 48 stays") << "{Down}" << 48;
    QTest::newRow("up at 127 stays") << "{End}{Up}" << 127;
}

void TstKeyboard::spinKeys() {
    QFETCH(QString, keys);
    QFETCH(int, address);
    Window w(kLinkSerial);
    auto* edit = Ctl<QLineEdit>(w.dlg, ctl::Address);
    edit->setFocus(Qt::TabFocusReason);
    QCOMPARE(edit->text(), QStringLiteral("48"));
    // These keys are not in Type's table, so the row's text is split here instead.
    static const QHash<QString, int> named = {
        {QStringLiteral("PgUp"), Qt::Key_PageUp}, {QStringLiteral("PgDn"), Qt::Key_PageDown},
        {QStringLiteral("Home"), Qt::Key_Home},   {QStringLiteral("End"), Qt::Key_End},
        {QStringLiteral("Up"), Qt::Key_Up},       {QStringLiteral("Down"), Qt::Key_Down},
    };
    // The outer braces are cut off and the rest is split on "}{". "{End}{PgDn}" becomes
    // "End}{PgDn" and then End, PgDn.
    for (const QString& key : keys.mid(1, keys.size() - 2).split(QStringLiteral("}{")))
        Press(named.value(key));
    QCOMPARE(edit->text(), QString::number(address));
    // UpdateData(true) must accept the edit's text, and the stored address must equal what the
    // edit shows.
    QVERIFY(w.dlg.UpdateData(true));
    QCOMPARE(w.dlg.Values().address, address);
}

// Each row pairs a control with the name a screen reader should announce for it.
void TstKeyboard::accessibleNames_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("1000") << ctl::Address << "Address (Decimal)";
    QTest::newRow("1001") << ctl::AddressSpin << "Address (Decimal)";
    QTest::newRow("1003") << ctl::Message << "Message or parameter frame (ASCII - 120 char max)";
    QTest::newRow("1004") << ctl::Attribute << "Attribute (ASCII)";
    QTest::newRow("1005") << ctl::ComPort << "COM Port";
    QTest::newRow("1009") << ctl::Speed << "Speed (Bds)";
    QTest::newRow("4") << ctl::Send << "Send";
    QTest::newRow("1") << ctl::Quit << "Quit";
    QTest::newRow("5") << ctl::StartStop << "Start / Stop";
    QTest::newRow("1006") << ctl::AckPicture << "Acknowledge";
    QTest::newRow("1008") << ctl::WaitAck << "Wait an ACK";
    QTest::newRow("1016") << ctl::Delay << "Delay (ms)";
    QTest::newRow("1021") << ctl::IpAddress << "IP address";
    QTest::newRow("1023") << ctl::Mode << "Mode";
    QTest::newRow("1025") << ctl::TargetPort << "Target Port";
    QTest::newRow("1026") << ctl::XorTest << "XOR TEST";
    QTest::newRow("1032") << ctl::UseXor << "Use XOR";
    QTest::newRow("1033") << ctl::UseParity << "Use Parity";
    QTest::newRow("1034") << ctl::Log << "Activity log";
}

void TstKeyboard::accessibleNames() {
    QFETCH(int, id);
    QFETCH(QString, name);
    // A bare, unshown dialog is enough here: names, relations and buddies need no focus or active
    // window.
    CKalvorDlg dlg;
    QWidget* control = Ctl(dlg, id);
    // Check boxes speak their own text; every other control is named after its label.
    const auto* button = qobject_cast<QAbstractButton*>(control);
    // A button that has its own text is announced by that text. Its accessibleName must stay
    // empty, so nothing overrides it.
    const bool ownText = button && !button->text().isEmpty();
    QCOMPARE(control->accessibleName(), ownText ? QString() : name);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    QVERIFY(accessible);
    if (qobject_cast<QComboBox*>(control)) {
        // A list speaks its selected item as its name here; its label comes as the relation.
        const auto labels = accessible->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QVERIFY2(labels.first().first->text(QAccessible::Name).startsWith(name),
                 qPrintable(labels.first().first->text(QAccessible::Name)));
    } else {
        QCOMPARE(accessible->text(QAccessible::Name), name);
    }
    if (id == ctl::IpAddress) {
        // Each field says which part of the address it is.
        auto* ip = static_cast<CIpAddressCtrl*>(control);
        for (int i = 0; i < 4; ++i) {
            QAccessibleInterface* field = QAccessible::queryAccessibleInterface(ip->fieldEdit(i));
            // Fields are numbered from 1 for the listener, and each field's value is its current
            // text.
            QCOMPARE(field->text(QAccessible::Name),
                     QStringLiteral("IP address field %1 of 4").arg(i + 1));
            QCOMPARE(field->text(QAccessible::Value), ip->fieldEdit(i)->text());
        }
    }
    // A label that stands for a control that takes the focus is its buddy.
    if (control->focusPolicy() & Qt::TabFocus) {
        bool labelled = false;
        for (QLabel* label : dlg.findChildren<QLabel*>())
            labelled = labelled || label->buddy() == control;
        // Buttons with their own text and the activity log must have no label buddy. Every other
        // focusable control must have one.
        QCOMPARE(labelled, !ownText && id != ctl::Log);
    }
}

void TstKeyboard::focusVisible_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("default palette") << false;
    QTest::newRow("dark palette") << true;
}

void TstKeyboard::focusVisible() {
    QFETCH(bool, dark);
    // The application palette is saved so the dark row cannot leak into later tests.
    const QPalette saved = QApplication::palette();
    if (dark)
        QApplication::setPalette(DarkPalette());
    // The serial and UDP windows are both checked because they show different groups of stops.
    for (const int mode : {kLinkSerial, kLinkUdp}) {
        Window w(mode);
        const auto* ring = w.dlg.findChild<CFocusRing*>();
        QVERIFY(ring);
        const QColor highlight = w.dlg.palette().color(QPalette::Active, QPalette::Highlight);
        const QColor window = w.dlg.palette().color(QPalette::Active, QPalette::Window);
        // Without this contrast between highlight and window colours, the pixel checks below would
        // prove nothing about visibility.
        QVERIFY(Distance(highlight, window) > 120);
        // The walk starts at Address, so the check that follows relies on Address being the first
        // tab stop in both modes.
        Ctl(w.dlg, ctl::Address)->setFocus(Qt::MouseFocusReason);
        for (const int id : TemplateTabStops(mode)) {
            QCOMPARE(FocusedControl(), id);
            QWidget* control = Ctl(w.dlg, id);
            // The ring stands around the control that has the focus, the IP control as one.
            QCOMPARE(ring->Target(), control);
            QVERIFY(ring->isVisible());
            // The ring must enclose the control and be strictly larger, so its line sits outside
            // the control's own area.
            QVERIFY(ring->geometry().contains(control->geometry()));
            QVERIFY(!control->geometry().contains(ring->geometry()));
            // ... and it shows: its line is in the highlight colour on all four sides.
            const QImage shot = w.dlg.grab().toImage();
            const qreal ratio = shot.devicePixelRatio();
            const QRect r = ring->geometry();
            const QPoint c = r.center();
            // One pixel in from each edge, at the midpoint of each side, the colour must be within
            // 40 of the highlight.
            for (const QPoint at : {QPoint(r.left() + 1, c.y()), QPoint(r.right() - 1, c.y()),
                                    QPoint(c.x(), r.top() + 1), QPoint(c.x(), r.bottom() - 1)})
                QVERIFY2(Distance(PixelAt(shot, at, ratio), highlight) < 40,
                         qPrintable(QStringLiteral("ctl%1 at %2,%3: %4")
                                        .arg(id)
                                        .arg(at.x())
                                        .arg(at.y())
                                        .arg(PixelAt(shot, at, ratio).name())));
            Type(QStringLiteral("{Tab}"));
        }
        // No ring while no control of the window has the focus.
        w.dlg.setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(!ring->isVisible());
    }
    QApplication::setPalette(saved);
}

void TstKeyboard::runLabelsByKeyboard() {
    // Typed, Tab to OK, Enter: the labels; a bad line keeps the dialog open, named; the focus
    // ring follows every stop.
    CKalvorDlg window;
    // The dialog starts with one label, serial=SN-1, and the window as its parent.
    CRunLabelsDlg dialog({{"serial", "SN-1"}}, &window);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    const auto* ring = dialog.findChild<CFocusRing*>();
    QVERIFY(ring);
    QCOMPARE(QApplication::focusWidget(), dialog.Editor());
    // QTRY polls until the ring reports the editor as its target.
    QTRY_COMPARE(ring->Target(), dialog.Editor());
    QCOMPARE(dialog.Editor()->objectName(), QStringLiteral("runLabelsText"));
    dialog.Editor()->moveCursor(QTextCursor::End);
    Type(QStringLiteral("{Enter}firmware 2{Tab}"));
    // After Tab, the ring must have moved to the new focus widget, which must be the OK button.
    QTRY_COMPARE(ring->Target(), QApplication::focusWidget());
    QCOMPARE(qobject_cast<QAbstractButton*>(QApplication::focusWidget())->text(),
             QStringLiteral("OK"));
    // Enter on OK with a line missing '=' must keep the dialog open. It names the bad line and
    // sends the focus back to the editor.
    Type(QStringLiteral("{Enter}"));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.Problem()->text(), QStringLiteral("Line 2 is not KEY=VALUE: \"firmware 2\"."));
    QCOMPARE(QApplication::focusWidget(), dialog.Editor());
    // Backspace removes the trailing 2, leaving "firmware =2.1". The expected labels show that the
    // key comes out as "firmware" without the blank.
    Type(QStringLiteral("{BS}=2.1{Tab}{Enter}"));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.Labels(), (RunLabels{{"serial", "SN-1"}, {"firmware", "2.1"}}));
}

// QTEST_MAIN builds the application object and runs every private slot in declaration order. The
// moc include is needed because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TstKeyboard)
#include "tst_keyboard.moc"
