// SPDX-License-Identifier: GPL-3.0-or-later

// The operator window: its defaults as it opens, its layout and lists, the data exchange with
// its checks, the control groups, the About box and the ways it ends.
#include "AboutDlg.h"
#include "ActivityLog.h"
#include "BoxCatcher.h"
#include "ComPortEnv.h"
#include "ControlIds.h"
#include "DialogBuilder.h"
#include "DialogTemplate.h"
#include "Icons.h"
#include "IpAddressCtrl.h"
#include "KalvorDlg.h"
#include "Resources.h"
#include "SpinButtonCtrl.h"
#include "TempStateHome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QToolButton>
#include <QtTest>

#include <set>

using namespace kalvor;

namespace {

// Finds the control by its object name, ctl followed by the id, anywhere under the given window;
// qFatal ends the whole test run rather than hand a null pointer to the caller.
template <typename T = QWidget> T* Ctl(const QWidget& dlg, int id) {
    T* widget = dlg.findChild<T*>(QStringLiteral("ctl%1").arg(id));
    if (!widget)
        qFatal("no control ctl%d", id);
    return widget;
}

// The check boxes of the form, by control id.
bool Checked(const FormValues& values, int id) {
    // Any id not listed here reads as false, so formReadings can only compare check boxes whose
    // ids fall into one of these cases.
    switch (id) {
    case ctl::WaitAck:
        return values.waitAck;
    case ctl::XorTest:
        return values.xorTest;
    case ctl::UseXor:
        return values.useXor;
    case ctl::UseParity:
        return values.serial.useParity;
    default:
        return false;
    }
}

// isHidden is read rather than isVisible because isVisible is false for every child of a window
// that was never shown, while isHidden reflects only an explicit hide.
bool Shown(const QWidget& dlg, int id) {
    return !Ctl(dlg, id)->isHidden();
}

// The item texts in list order, with leading spaces kept, so padding is compared exactly.
QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// One string for each row of the window's activity log, first row first.
QStringList LogLines(const CKalvorDlg& dlg) {
    QStringList lines;
    for (qint64 row = 0; row < dlg.Log()->LineCount(); ++row)
        lines << dlg.Log()->LineText(row);
    return lines;
}

// Each array is a block of control ids that the tests expect to be shown or hidden together: the
// serial and IP blocks switch with the link mode.
const int kSerialGroup[] = {1005, 1017, 1009, 1020};
const int kIpGroup[] = {1021, 1022, 1025, 1027};
// These two blocks switch with the run layout: single-send while idle, counters while a run is
// laid out.
const int kSingleSendGroup[] = {4, 1010, 1006, 1011};
const int kCounterGroup[] = {1012, 1013, 1014, 1015, 1018, 1019};

} // namespace

// Each slot builds its own windows, so what one test does carries over to the next only through
// the environment variable set in initTestCase and the folder held by m_state.
class TstKalvorDlg : public QObject {
    Q_OBJECT
    TempStateHome m_state; // the windows' log files go to a temporary folder

private slots:
    void initTestCase();
    void windowIdentity();
    void everyControlHasItsName();
    void layoutFollowsTheTable();
    void tabOrderIsTemplateOrder();
    void comboLists();
    void defaultsAfterStartUp();
    void firstLogLineIsTheVersion();
    void noBoxAtStartUp();
    void buttonImagesAndAckIcon();
    void ackIconStates_data();
    void ackIconStates();
    void ackIconFollowsEveryChange();
    void modeSwitchesGroups_data();
    void modeSwitchesGroups();
    void runLayoutSwitchesGroups();
    void transferCounters();
    void attributeFromSelection_data();
    void attributeFromSelection();
    void attributeNotReadAgainByCode();
    void addressOnlyThroughTheSpin();
    void messageRefusesCharacter121();
    void validationMessages_data();
    void validationMessages();
    void validationStopsAtFirstFailure();
    void entryWhileACheckMessageIsUp();
    void loadDoesNotDisturbTyping();
    void formReadings();
    void comPortToolTip();
    void enterSendsUnlessRunLayout();
    void quitValidatesEscapeEndsAtOnce_data();
    void quitValidatesEscapeEndsAtOnce();
    void aboutThroughSysCommand_data();
    void aboutThroughSysCommand();
    void aboutOnTheHelpKey();
    void aboutOnTheContextMenu();
    void aboutBoxContents();
    void iconsDrawAtAnySize();
    void messageBoxGoesThroughTheWindow();
};

// Runs once before every other slot, so each window created later meets a COM1 that cannot be
// opened; defaultsAfterStartUp, comPortToolTip and enterSendsUnlessRunLayout depend on this.
void TstKalvorDlg::initTestCase() {
    // COM1 points at nothing, so start-up and sends meet a port that cannot be opened.
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-test-com1");
}

void TstKalvorDlg::windowIdentity() {
    CKalvorDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Kalvor - Version 6"));
    QVERIFY(!dlg.windowIcon().isNull());
    QVERIFY(!(dlg.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(dlg.minimumSize(), dlg.maximumSize()); // fixed size
}

void TstKalvorDlg::everyControlHasItsName() {
    CKalvorDlg dlg;
    std::set<int> ids;
    for (const res::ControlTemplate& c : res::kOperatorControls)
        if (c.id != res::kNoId) {
            QVERIFY2(ids.insert(c.id).second, "ids are unique");
            QVERIFY2(dlg.findChild<QWidget*>(QStringLiteral("ctl%1").arg(c.id)),
                     qPrintable(QString::number(c.id)));
        }
    QCOMPARE(ids.size(), std::size_t(32)); // 1, 4, 5 and the 29 ids from 1000 to 1034
    QVERIFY(qobject_cast<QPushButton*>(Ctl(dlg, 1)));
    QVERIFY(qobject_cast<QPushButton*>(Ctl(dlg, 4)));
    QVERIFY(qobject_cast<QPushButton*>(Ctl(dlg, 5)));
    QVERIFY(qobject_cast<CIpAddressCtrl*>(Ctl(dlg, 1021)));
    QVERIFY(qobject_cast<CSpinButtonCtrl*>(Ctl(dlg, 1001)));
    QVERIFY(qobject_cast<CActivityLog*>(Ctl(dlg, 1034)));
    // The default button is the one QDialog presses on Enter, which enterSendsUnlessRunLayout
    // relies on.
    QVERIFY(Ctl<QPushButton>(dlg, 4)->isDefault());
}

void TstKalvorDlg::layoutFollowsTheTable() {
    CKalvorDlg dlg;
    // Proportions: positions and sizes scale by one factor per axis.
    const double sx = dlg.width() / 519.0;
    const double sy = dlg.height() / 250.0;
    QVERIFY(sx > 1.0 && sy > 1.0);
    for (const res::ControlTemplate& c : res::kOperatorControls) {
        if (c.id == res::kNoId)
            continue;
        const QRect g = Ctl(dlg, c.id)->geometry();
        // Positions may be off by one pixel of rounding; sizes get two, since both edges are
        // rounded.
        QVERIFY2(std::abs(g.x() - c.x * sx) <= 1.0 && std::abs(g.y() - c.y * sy) <= 1.0,
                 qPrintable(QString::number(c.id)));
        QVERIFY2(std::abs(g.width() - c.cx * sx) <= 2.0, qPrintable(QString::number(c.id)));
        if (c.kind != res::Kind::DropList) // a closed list keeps its own height
            QVERIFY2(std::abs(g.height() - c.cy * sy) <= 2.0, qPrintable(QString::number(c.id)));
        QVERIFY2(dlg.rect().contains(g), qPrintable(QString::number(c.id)));
    }
    // Texts of the labels, exactly.
    QCOMPARE(Ctl<QLabel>(dlg, 1017)->text(), QStringLiteral("COM Port :"));
    QCOMPARE(Ctl<QLabel>(dlg, 1020)->text(), QStringLiteral("Speed (Bds) :"));
    QCOMPARE(Ctl<QLabel>(dlg, 1022)->text(), QStringLiteral("IP address :"));
    QCOMPARE(Ctl<QLabel>(dlg, 1027)->text(), QStringLiteral("Target Port :"));
    QCOMPARE(Ctl<QLabel>(dlg, 1011)->text(), QStringLiteral("Acknowledge"));
    QCOMPARE(Ctl<QCheckBox>(dlg, 1008)->text(), QStringLiteral("Wait an ACK"));
    QCOMPARE(Ctl<QCheckBox>(dlg, 1026)->text(), QStringLiteral("XOR TEST"));
    QStringList labels;
    for (QLabel* label : dlg.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        labels << label->text();
    // These labels are matched by their text among the window's direct children, so they need no
    // control id.
    for (const char* text : {"Address (Decimal)", "Attribute (ASCII)",
                             "Message or parameter frame (ASCII - 120 char max)", "Quit",
                             "Start / Stop", "Delay (ms) :", "Send :", "Good :", "Bad :"})
        QVERIFY2(labels.contains(QString::fromLatin1(text)), text);
}

void TstKalvorDlg::tabOrderIsTemplateOrder() {
    CKalvorDlg dlg;
    QList<QWidget*> expected;
    for (const res::ControlTemplate& c : res::kOperatorControls) {
        using res::Kind;
        // Labels, group boxes, pictures and spins take no keyboard focus, so they are left out of
        // the expected chain.
        if (c.kind == Kind::Label || c.kind == Kind::GroupBox || c.kind == Kind::Picture ||
            c.kind == Kind::Spin)
            continue;
        QWidget* w = Ctl(dlg, c.id);
        // A control with a focus proxy hands its focus to that inner widget, so the proxy is the
        // link expected in the chain.
        expected << (w->focusProxy() ? w->focusProxy() : w);
    }
    QList<QWidget*> chain;
    QWidget* w = expected.first();
    // The walk keeps only the first visit to each expected widget; the cap of 200 steps ends it if
    // the chain loops without reaching them all, and the comparison then fails instead of hanging.
    for (int i = 0; i < 200 && chain.size() < expected.size(); ++i, w = w->nextInFocusChain())
        if (expected.contains(w) && !chain.contains(w))
            chain << w;
    QCOMPARE(chain, expected);
}

void TstKalvorDlg::comboLists() {
    CKalvorDlg dlg;
    QStringList attribute;
    for (char ch = '0'; ch <= '9'; ++ch)
        attribute << QString(QLatin1Char(ch));
    for (char ch = 'A'; ch <= 'Z'; ++ch) {
        attribute << QString(QLatin1Char(ch));
        // N appears twice, so the 63 items are 10 digits, 26 capitals, the second N and 26 small
        // letters.
        if (ch == 'N')
            attribute << QStringLiteral("N");
    }
    for (char ch = 'a'; ch <= 'z'; ++ch)
        attribute << QString(QLatin1Char(ch));
    QCOMPARE(attribute.size(), 63);
    QCOMPARE(Items(Ctl<QComboBox>(dlg, 1004)), attribute);
    QStringList com;
    for (int i = 1; i <= 20; ++i)
        com << QStringLiteral("COM%1").arg(i);
    QCOMPARE(Items(Ctl<QComboBox>(dlg, 1005)), com);
    QCOMPARE(Items(Ctl<QComboBox>(dlg, 1009)),
             (QStringList{"   300", " 1200", " 2400", " 4800", " 9600", "19200"}));
    QCOMPARE(Items(Ctl<QComboBox>(dlg, 1023)), (QStringList{"SERIAL", "UDP", "TCP"}));
    // None of the four lists can be edited, so the operator can only pick an item.
    for (int id : {1004, 1005, 1009, 1023})
        QVERIFY(!Ctl<QComboBox>(dlg, id)->isEditable());
}

void TstKalvorDlg::defaultsAfterStartUp() {
    CKalvorDlg dlg;
    // 2, 3: bound values in their edits; the message edit takes 120 characters.
    QCOMPARE(dlg.Values().address, 48);
    QCOMPARE(Ctl<QLineEdit>(dlg, 1000)->text(), QStringLiteral("48"));
    QVERIFY(Ctl<QLineEdit>(dlg, 1000)->isReadOnly());
    QCOMPARE(dlg.Values().message, std::string("TEST"));
    QCOMPARE(Ctl<QLineEdit>(dlg, 1003)->text(), QStringLiteral("TEST"));
    QCOMPARE(Ctl<QLineEdit>(dlg, 1003)->maxLength(), 120);
    // 7: selections; the attribute character matches the selection.
    QCOMPARE(Ctl<QComboBox>(dlg, 1005)->currentIndex(), 0);
    QCOMPARE(Ctl<QComboBox>(dlg, 1004)->currentIndex(), 0);
    QCOMPARE(Ctl<QComboBox>(dlg, 1009)->currentIndex(), 1);
    // Index 1 is " 1200", the same speed index that CurrentSerialSettings reports further down.
    QCOMPARE(Ctl<QComboBox>(dlg, 1009)->currentText(), QStringLiteral(" 1200"));
    QCOMPARE(Ctl<QComboBox>(dlg, 1023)->currentIndex(), 0);
    QCOMPARE(dlg.Values().attribute, std::string("0"));
    // 8: SERIAL: serial group shown, IP group hidden.
    QCOMPARE(dlg.Values().linkMode, LinkMode::Serial);
    for (int id : kSerialGroup)
        QVERIFY2(Shown(dlg, id), qPrintable(QString::number(id)));
    for (int id : kIpGroup)
        QVERIFY2(!Shown(dlg, id), qPrintable(QString::number(id)));
    // 9: IP address.
    QCOMPARE(Ctl(dlg, 1021)->property("address").toString(), QStringLiteral("192.168.1.5"));
    QCOMPARE(dlg.Values().ipText, std::string("192.168.1.5"));
    // 10: options.
    QVERIFY(Ctl<QCheckBox>(dlg, 1008)->isChecked());
    QVERIFY(Ctl<QCheckBox>(dlg, 1033)->isChecked());
    QVERIFY(Ctl<QCheckBox>(dlg, 1032)->isChecked());
    QVERIFY(!Ctl<QCheckBox>(dlg, 1026)->isChecked());
    // 11: the port was tried with these settings: COM1, 1200 Bd, parity.
    const SerialSettings settings = dlg.CurrentSerialSettings();
    QCOMPARE(settings.portIndex, 0);
    QCOMPARE(settings.speedIndex, 1);
    QVERIFY(settings.useParity);
    QVERIFY(!dlg.Links().Port().IsOpen()); // COM1 points at nothing here
    // 12: spin range and buddy.
    auto* spin = Ctl<CSpinButtonCtrl>(dlg, 1001);
    QCOMPARE(spin->Lower(), 48);
    QCOMPARE(spin->Upper(), 127);
    QCOMPARE(spin->Buddy(), Ctl<QLineEdit>(dlg, 1000));
    QCOMPARE(spin->property("value").toInt(), 48);
    // 13, 14: idle: single-send group shown, counter group hidden.
    QVERIFY(!dlg.TestRun().IsRunning());
    for (int id : kSingleSendGroup)
        QVERIFY2(Shown(dlg, id), qPrintable(QString::number(id)));
    for (int id : kCounterGroup)
        QVERIFY2(!Shown(dlg, id), qPrintable(QString::number(id)));
    for (int id : {1015, 1018, 1019})
        QCOMPARE(Ctl<QLabel>(dlg, id)->text(), QStringLiteral("0"));
    // 15: Delay and Target Port.
    QCOMPARE(Ctl<QLineEdit>(dlg, 1016)->text(), QStringLiteral("500"));
    QCOMPARE(Ctl<QLineEdit>(dlg, 1025)->text(), QStringLiteral("13"));
    // 17: focus on the Address edit.
    QCOMPARE(dlg.focusWidget(), Ctl(dlg, 1000));
}

void TstKalvorDlg::firstLogLineIsTheVersion() {
    CKalvorDlg dlg;
    const QStringList lines = LogLines(dlg);
    // A new window holds a single log line.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        QRegularExpression(
            QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} - Kalvor - Version 6\\.4$"))
            .match(lines.first())
            .hasMatch(),
        qPrintable(lines.first()));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Kalvor - Version 6"));
}

void TstKalvorDlg::noBoxAtStartUp() {
    // The catcher exists before the window, so a box raised during construction is counted as
    // well; the short wait lets queued events run.
    BoxCatcher boxes;
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTest::qWait(30);
    QCOMPARE(boxes.Count(), 0);
}

void TstKalvorDlg::buttonImagesAndAckIcon() {
    CKalvorDlg dlg;
    QCOMPARE(Ctl(dlg, 4)->property("iconId").toInt(), 135);
    QCOMPARE(Ctl(dlg, 5)->property("iconId").toInt(), 140);
    QCOMPARE(Ctl(dlg, 1)->property("iconId").toInt(), 130);
    for (int id : {1, 4, 5})
        QVERIFY(!Ctl<QPushButton>(dlg, id)->icon().isNull());
    QCOMPARE(Ctl(dlg, 1006)->property("iconId").toInt(), 136);
    QVERIFY(!Ctl<QLabel>(dlg, 1006)->pixmap().isNull());
}

void TstKalvorDlg::ackIconStates_data() {
    QTest::addColumn<AckIcon>("state");
    QTest::addColumn<int>("iconId");
    QTest::newRow("ok") << AckIcon::Ok << 138;
    QTest::newRow("failed") << AckIcon::Failed << 137;
    QTest::newRow("idle") << AckIcon::Idle << 136;
}

void TstKalvorDlg::ackIconStates() {
    QFETCH(AckIcon, state);
    QFETCH(int, iconId);
    CKalvorDlg dlg;
    auto* picture = Ctl<QLabel>(dlg, 1006);
    const QImage idle = picture->pixmap().toImage();
    dlg.SetAckIcon(state);
    QCOMPARE(picture->property("iconId").toInt(), iconId);
    QVERIFY(!picture->pixmap().isNull());
    // Only the Idle row shows the same image as at start-up, since 136 is also the picture's
    // start-up id.
    QCOMPARE(picture->pixmap().toImage() == idle, state == AckIcon::Idle);
    dlg.AppendLogLine("x"); // nothing resets it
    QCOMPARE(picture->property("iconId").toInt(), iconId);
}

void TstKalvorDlg::ackIconFollowsEveryChange() {
    CKalvorDlg dlg;
    auto* picture = Ctl<QLabel>(dlg, 1006);
    // Taking the smallest of the icon size and the label's sides, at the label's device pixel
    // ratio, makes the fresh drawing the same pixel size as the shown pixmap.
    const int size = std::min({kIconSize, picture->width(), picture->height()});
    // Each icon drawn afresh from its SVG, to compare with what the picture shows.
    const auto drawn = [&](int iconId) {
        return LoadIcon(iconId).pixmap(QSize(size, size), picture->devicePixelRatioF()).toImage();
    };
    // The same state twice in a row must keep the same image, and Ok must come back after Failed.
    const std::pair<AckIcon, int> steps[] = {{AckIcon::Ok, 138},     {AckIcon::Ok, 138},
                                             {AckIcon::Failed, 137}, {AckIcon::Failed, 137},
                                             {AckIcon::Ok, 138},     {AckIcon::Idle, 136}};
    for (const auto& [state, iconId] : steps) {
        dlg.SetAckIcon(state);
        QCOMPARE(picture->property("iconId").toInt(), iconId);
        QCOMPARE(picture->pixmap().toImage(), drawn(iconId));
    }
}

void TstKalvorDlg::modeSwitchesGroups_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("serial");
    QTest::newRow("UDP") << 1 << false;
    QTest::newRow("TCP") << 2 << false;
    QTest::newRow("SERIAL") << 0 << true;
    // Index -1 clears the selection, and the window must then show the IP block rather than the
    // serial one.
    QTest::newRow("no selection") << -1 << false;
}

void TstKalvorDlg::modeSwitchesGroups() {
    QFETCH(int, mode);
    QFETCH(bool, serial);
    CKalvorDlg dlg;
    auto* combo = Ctl<QComboBox>(dlg, 1023);
    if (mode != 0) {
        combo->setCurrentIndex(mode);
        dlg.OnModeChange();
        QCOMPARE(dlg.Values().linkMode, LinkModeFromIndex(mode));
    } else { // TCP first, then back to SERIAL by the keyboard, as an operator does
        combo->setCurrentIndex(2);
        dlg.OnModeChange();
        combo->setFocus();
        // Home picks item 0 in a list that cannot be edited; no OnModeChange call follows, so the
        // check depends on the window reacting to the keyboard choice on its own.
        QTest::keyClick(combo, Qt::Key_Home);
        QCOMPARE(combo->currentIndex(), 0);
    }
    QCOMPARE(dlg.Values().linkMode, LinkModeFromIndex(mode));
    for (int id : kSerialGroup)
        QCOMPARE(Shown(dlg, id), serial);
    for (int id : kIpGroup)
        QCOMPARE(Shown(dlg, id), !serial);
    // The options stay whatever the mode.
    for (int id : {1008, 1032, 1033})
        QVERIFY(Shown(dlg, id));
}

void TstKalvorDlg::runLayoutSwitchesGroups() {
    CKalvorDlg dlg;
    // Going on, off and on again shows that each switch sets both blocks, not only the first time.
    for (bool running : {true, false, true}) {
        dlg.SetRunLayout(running);
        for (int id : kSingleSendGroup)
            QCOMPARE(Shown(dlg, id), !running);
        for (int id : kCounterGroup)
            QCOMPARE(Shown(dlg, id), running);
    }
}

void TstKalvorDlg::transferCounters() {
    CKalvorDlg dlg;
    dlg.ShowTransferCounters(TransferCounters{12, 10, 2});
    QCOMPARE(Ctl<QLabel>(dlg, 1015)->text(), QStringLiteral("12"));
    QCOMPARE(Ctl<QLabel>(dlg, 1018)->text(), QStringLiteral("10"));
    QCOMPARE(Ctl<QLabel>(dlg, 1019)->text(), QStringLiteral("2"));
    // The extreme values of a 32-bit int must come out in full, sign included.
    dlg.ShowTransferCounters(TransferCounters{INT32_MAX, 0, INT32_MIN});
    QCOMPARE(Ctl<QLabel>(dlg, 1015)->text(), QStringLiteral("2147483647"));
    QCOMPARE(Ctl<QLabel>(dlg, 1019)->text(), QStringLiteral("-2147483648"));
}

void TstKalvorDlg::attributeFromSelection_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("attribute");
    QTest::newRow("first") << 0 << QByteArray("0");
    // Traced through comboLists: 0 to 9 are the digits, 10 is A, so 23 is N, 24 is the second N,
    // 25 is O and 62 is the last item, z.
    QTest::newRow("24th item") << 23 << QByteArray("N");
    QTest::newRow("25th item") << 24 << QByteArray("N");
    QTest::newRow("after the pair") << 25 << QByteArray("O");
    QTest::newRow("last") << 62 << QByteArray("z");
}

void TstKalvorDlg::attributeFromSelection() {
    QFETCH(int, index);
    QFETCH(QByteArray, attribute);
    CKalvorDlg dlg;
    auto* combo = Ctl<QComboBox>(dlg, 1004);
    combo->setCurrentIndex(index);
    dlg.OnAttributeChange();
    QCOMPARE(QByteArray::fromStdString(dlg.Values().attribute), attribute);
}

void TstKalvorDlg::attributeNotReadAgainByCode() {
    CKalvorDlg dlg;
    auto* combo = Ctl<QComboBox>(dlg, 1004);
    // The operator picks one with the keyboard: the handler runs.
    combo->setFocus();
    // End picks the last item, z, by the keyboard.
    QTest::keyClick(combo, Qt::Key_End);
    QCOMPARE(dlg.Values().attribute, std::string("z"));
    // A selection set by the program raises no notification; the character stays.
    combo->setCurrentIndex(10);
    QCOMPARE(dlg.Values().attribute, std::string("z"));
    // No selection: nothing copied.
    combo->setCurrentIndex(-1);
    // With no selection the handler is called by hand and still leaves z in place.
    dlg.OnAttributeChange();
    QCOMPARE(dlg.Values().attribute, std::string("z"));
}

void TstKalvorDlg::addressOnlyThroughTheSpin() {
    CKalvorDlg dlg;
    auto* edit = Ctl<QLineEdit>(dlg, 1000);
    auto* spin = Ctl<CSpinButtonCtrl>(dlg, 1001);
    // The address edit is read-only, so the typed 9 changes nothing; the arrow keys step the spin
    // instead, stopping at 48.
    QTest::keyClicks(edit, QStringLiteral("9"));
    QCOMPARE(edit->text(), QStringLiteral("48"));
    QTest::keyClick(edit, Qt::Key_Down); // stops at 48
    QCOMPARE(edit->text(), QStringLiteral("48"));
    QTest::keyClick(edit, Qt::Key_Up);
    QCOMPARE(edit->text(), QStringLiteral("49"));
    // From 49, a hundred Up clicks stop at 127.
    for (int i = 0; i < 100; ++i)
        spin->UpButton()->click();
    QCOMPARE(edit->text(), QStringLiteral("127"));
    // UpdateData(true) copies the edit's 127 into the held values without raising a box.
    QVERIFY(dlg.UpdateData(true));
    QCOMPARE(dlg.Values().address, 127);
}

void TstKalvorDlg::messageRefusesCharacter121() {
    CKalvorDlg dlg;
    auto* edit = Ctl<QLineEdit>(dlg, 1003);
    edit->clear();
    // The edit's limit of 120 drops the last five of the 125 typed characters.
    QTest::keyClicks(edit, QString(125, QLatin1Char('x')));
    QCOMPARE(edit->text().size(), 120);
    BoxCatcher boxes;
    // Exactly 120 characters passes the check with no box.
    QVERIFY(dlg.UpdateData(true));
    QCOMPARE(dlg.Values().message, std::string(120, 'x'));
    QCOMPARE(boxes.Count(), 0);
}

void TstKalvorDlg::validationMessages_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");
    const QString notInt = QStringLiteral("Tapez un nombre entier.");
    const QString range = QStringLiteral("Tapez un nombre entier compris entre 48 et 127.");
    // The not-an-integer message comes with no icon; the range and length messages come with a
    // warning icon.
    const int none = int(QMessageBox::NoIcon);
    const int warn = int(QMessageBox::Warning);
    QTest::newRow("letters") << 1000 << "abc" << notInt << none;
    QTest::newRow("empty") << 1000 << "" << notInt << none;
    QTest::newRow("digits then letters") << 1000 << "50x" << notInt << none;
    // The value is past the range of int, so it is read as not an integer at all rather than as
    // out of range.
    QTest::newRow("beyond int") << 1000 << "99999999999" << notInt << none;
    QTest::newRow("below") << 1000 << "47" << range << warn;
    QTest::newRow("above") << 1000 << "128" << range << warn;
    // -60 parses as an integer, so it gets the range message rather than the not-an-integer one.
    QTest::newRow("negative") << 1000 << "-60" << range << warn;
    QTest::newRow("121 characters")
        << 1003 << QString(121, QLatin1Char('m'))
        << QStringLiteral("Tapez 120 caract\u00E8res au maximum.") << warn;
}

void TstKalvorDlg::validationMessages() {
    QFETCH(int, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    QFETCH(int, icon);
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto* edit = Ctl<QLineEdit>(dlg, field);
    edit->setMaxLength(32767); // a program writing past the edit's own limit
    edit->setText(value);
    // The focus is moved away so that the check has to bring it back to the edit that failed, as
    // checked below.
    Ctl(dlg, 1016)->setFocus();

    BoxCatcher boxes;
    QVERIFY(!dlg.UpdateData(true));
    QCOMPARE(boxes.Count(), 1);
    QCOMPARE(boxes.Last().text, message);
    QCOMPARE(boxes.Last().title, QStringLiteral("Kalvor"));
    QCOMPARE(int(boxes.Last().icon), icon);
    QCOMPARE(dlg.focusWidget(), edit);
    // The held values stay as they were.
    QCOMPARE(dlg.Values().address, 48);
    QCOMPARE(dlg.Values().message, std::string("TEST"));
    // Only the checks in the save direction fail; loading puts the held values back.
    QVERIFY(dlg.UpdateData(false));
    QVERIFY(dlg.UpdateData(true));
    QCOMPARE(boxes.Count(), 1);
}

void TstKalvorDlg::validationStopsAtFirstFailure() {
    CKalvorDlg dlg;
    // The address 200 and the 200-character message both fail, but only the address message
    // appears, so the address is checked first and the check stops there.
    Ctl<QLineEdit>(dlg, 1000)->setText(QStringLiteral("200"));
    Ctl<QLineEdit>(dlg, 1003)->setMaxLength(500);
    Ctl<QLineEdit>(dlg, 1003)->setText(QString(200, QLatin1Char('m')));
    BoxCatcher boxes;
    QVERIFY(!dlg.UpdateData(true));
    QCOMPARE(boxes.Texts(),
             QStringList{QStringLiteral("Tapez un nombre entier compris entre 48 et 127.")});
    // The load direction puts the edit's limit back.
    dlg.UpdateData(false);
    QCOMPARE(Ctl<QLineEdit>(dlg, 1003)->maxLength(), 120);
}

void TstKalvorDlg::entryWhileACheckMessageIsUp() {
    // A timer's log entry (a test step) that comes while a check's message waits for OK shows
    // no second message and does not turn the failed exchange into a success.
    CKalvorDlg dlg;
    Ctl<QLineEdit>(dlg, 1000)->setText(QStringLiteral("xyz"));
    // The zero timer is queued before UpdateData, so it can only fire inside the event loop of the
    // box that the failed check opens.
    QTimer::singleShot(0, &dlg, [&dlg] { dlg.AppendLogLine("step while the box is up"); });
    BoxCatcher boxes(std::chrono::milliseconds(40));
    QVERIFY(!dlg.UpdateData(true));
    QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("Tapez un nombre entier.")});
    // The step's line is still written to the log while the box is up.
    QVERIFY(LogLines(dlg).last().endsWith(QStringLiteral(" - step while the box is up")));
}

void TstKalvorDlg::loadDoesNotDisturbTyping() {
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto* edit = Ctl<QLineEdit>(dlg, 1003);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("HELLO WORLD"));
    // Traced: the text is HELLO WORLD and the cursor stands after HELLO; the comma makes it HELLO,
    // WORLD with the cursor at 6, and " DEAR" brings it to HELLO, DEAR WORLD with the cursor at
    // 11.
    edit->setCursorPosition(5);
    dlg.AppendLogLine("step"); // the exchange runs after every entry
    QCOMPARE(edit->cursorPosition(), 5);
    // QLineEdit::setText clears the undo history, so undo still being available shows the exchange
    // did not rewrite the edit.
    QVERIFY(edit->isUndoAvailable());
    QTest::keyClicks(edit, QStringLiteral(","));
    dlg.AppendLogLine("step");
    QTest::keyClicks(edit, QStringLiteral(" DEAR"));
    QCOMPARE(edit->text(), QStringLiteral("HELLO, DEAR WORLD"));
    QCOMPARE(edit->cursorPosition(), 11);
    // A selection survives too.
    edit->setSelection(0, 5);
    dlg.AppendLogLine("step");
    QCOMPARE(edit->selectedText(), QStringLiteral("HELLO"));
    // The held message follows the typed text with no explicit UpdateData call.
    QCOMPARE(dlg.Values().message, std::string("HELLO, DEAR WORLD"));
}

void TstKalvorDlg::formReadings() {
    CKalvorDlg dlg;
    for (int id : {1008, 1026, 1032, 1033}) {
        auto* box = Ctl<QCheckBox>(dlg, id);
        const bool before = Checked(dlg.Values(), id);
        QCOMPARE(before, box->isChecked());
        // Each toggle must show up in the held values at once, with no UpdateData call.
        box->setChecked(!before);
        QCOMPARE(Checked(dlg.Values(), id), !before);
    }
    Ctl<QComboBox>(dlg, 1005)->setCurrentIndex(2);
    QCOMPARE(dlg.Values().serial.portIndex, 2);
    // The target port is kept as raw text, space and letter included.
    Ctl<QLineEdit>(dlg, 1025)->setText(QStringLiteral(" 4001x"));
    QCOMPARE(dlg.Values().targetPortText, std::string(" 4001x"));
    Ctl<QLineEdit>(dlg, 1016)->setText(QStringLiteral("25"));
    QCOMPARE(dlg.Values().delayText, std::string("25"));
    Ctl(dlg, 1021)->setProperty("address", QStringLiteral("127.0.0.1"));
    QCOMPARE(dlg.Values().ipText, std::string("127.0.0.1"));
    // The message as Windows-1252 bytes; a character without a byte becomes '?'.
    Ctl<QLineEdit>(dlg, 1003)->setText(QStringLiteral("caf\u00E9 \u20AC \u4E2D"));
    QVERIFY(dlg.UpdateData(true));
    QCOMPARE(dlg.Values().message, std::string("caf\xE9 \x80 ?"));
    // MessageValue gives back the edit's text as typed, before the byte conversion.
    QCOMPARE(dlg.MessageValue(), QStringLiteral("caf\u00E9 \u20AC \u4E2D"));
    // Serial settings as the controls show them.
    Ctl<QComboBox>(dlg, 1009)->setCurrentIndex(3);
    Ctl<QCheckBox>(dlg, 1033)->setChecked(false);
    const SerialSettings s = dlg.CurrentSerialSettings();
    QCOMPARE(s.portIndex, 2);
    QCOMPARE(s.speedIndex, 3);
    QVERIFY(!s.useParity);
}

void TstKalvorDlg::comPortToolTip() {
    // The COM3 setting holds only while com3 exists, and it is in place before the window is
    // built.
    const ComPortEnv com3(3, QStringLiteral("/nonexistent/kalvor-test-com3"));
    CKalvorDlg dlg;
    auto* combo = Ctl<QComboBox>(dlg, 1005);
    QVERIFY2(combo->toolTip().contains(QStringLiteral("/nonexistent/kalvor-test-com1")),
             qPrintable(combo->toolTip()));
    QVERIFY(!dlg.Links().Port().IsOpen());
    // Index 2 is COM3; after the handler runs, the tooltip names COM3's path, and it does not say
    // Open. since that path cannot be opened.
    combo->setCurrentIndex(2);
    dlg.OnSerialSettingChange();
    QVERIFY2(combo->toolTip().contains(QStringLiteral("/nonexistent/kalvor-test-com3")),
             qPrintable(combo->toolTip()));
    QVERIFY(!combo->toolTip().contains(QStringLiteral("Open.")));
}

void TstKalvorDlg::enterSendsUnlessRunLayout() {
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto* message = Ctl<QLineEdit>(dlg, 1003);
    message->setFocus();
    BoxCatcher boxes;
    const int before = int(dlg.Log()->EntryCount());
    // Return presses the default send button; the first new log entry sits at index before.
    QTest::keyClick(message, Qt::Key_Return);
    // One single send over the serial link, whose port cannot be opened.
    QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("COM Port ERROR")});
    QVERIFY(LogLines(dlg).at(before).contains(QStringLiteral(" - Prepare frame to send : ")));

    // With the Send button hidden, Enter sends nothing.
    dlg.SetRunLayout(true);
    // The run layout hides the send button, so Return finds nothing to press: no log entry and no
    // new box.
    const std::size_t entries = dlg.Log()->EntryCount();
    QTest::keyClick(message, Qt::Key_Return);
    QTest::qWait(30);
    QCOMPARE(dlg.Log()->EntryCount(), entries);
    QCOMPARE(boxes.Count(), 1);
    QVERIFY(dlg.isVisible());
}

void TstKalvorDlg::quitValidatesEscapeEndsAtOnce_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("badValue");
    QTest::addColumn<bool>("staysOpen");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("boxes");
    QTest::newRow("quit") << "quit" << false << false << int(QDialog::Accepted) << 0;
    // Quit checks the fields first, so a bad address raises the range message and the window stays
    // open; Escape and the close box end at once with Rejected and no check.
    QTest::newRow("quit with a bad address") << "quit" << true << true << -1 << 1;
    QTest::newRow("escape") << "escape" << false << false << int(QDialog::Rejected) << 0;
    QTest::newRow("escape with a bad address")
        << "escape" << true << false << int(QDialog::Rejected) << 0;
    QTest::newRow("close box with a bad address")
        << "close" << true << false << int(QDialog::Rejected) << 0;
}

void TstKalvorDlg::quitValidatesEscapeEndsAtOnce() {
    QFETCH(QString, how);
    QFETCH(bool, badValue);
    QFETCH(bool, staysOpen);
    QFETCH(int, result);
    QFETCH(int, boxes);
    CKalvorDlg dlg;
    if (badValue)
        Ctl<QLineEdit>(dlg, 1000)->setText(QStringLiteral("300"));
    BoxCatcher catcher;
    // Stays -1 until finished is emitted, which is how the staysOpen rows tell who ended the
    // window.
    int ended = -1;
    connect(&dlg, &QDialog::finished, this, [&ended](int r) { ended = r; });
    // The action runs from inside exec's own loop; if the window is still up afterwards, a reject
    // 50 ms later lets exec return so the test can go on.
    QTimer::singleShot(0, &dlg, [&] {
        if (how == QLatin1String("quit"))
            Ctl<QPushButton>(dlg, 1)->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            dlg.close();
        if (dlg.isVisible())
            QTimer::singleShot(50, &dlg, &QDialog::reject); // end the test's modal loop
    });
    const int code = dlg.exec();
    QCOMPARE(catcher.Count(), boxes);
    if (staysOpen) {
        QCOMPARE(ended, int(QDialog::Rejected)); // only the test's own reject ended it
        QCOMPARE(catcher.Last().text,
                 QStringLiteral("Tapez un nombre entier compris entre 48 et 127."));
    } else {
        QCOMPARE(code, result);
    }
}

void TstKalvorDlg::aboutThroughSysCommand_data() {
    QTest::addColumn<uint>("command");
    QTest::addColumn<bool>("opens");
    // 15 and 32 are refused while 16, 17 and 31 open the box; 0x10010 opens it too, since its low
    // word is 0x0010, that is 16.
    QTest::newRow("16") << 16u << true;
    QTest::newRow("17") << 17u << true;
    QTest::newRow("31") << 31u << true;
    QTest::newRow("32") << 32u << false;
    QTest::newRow("15") << 15u << false;
    QTest::newRow("high word ignored") << 0x10010u << true;
    QTest::newRow("minimise") << 0xF020u << false;
}

void TstKalvorDlg::aboutThroughSysCommand() {
    QFETCH(uint, command);
    QFETCH(bool, opens);
    CKalvorDlg dlg;
    BoxCatcher boxes;
    dlg.OnSysCommand(command);
    if (opens) {
        QCOMPARE(boxes.Count(), 1);
        QCOMPARE(boxes.Last().title, QStringLiteral("A propos de Kalvor"));
        // The box is recognised by its class name as well as its title.
        QCOMPARE(boxes.Last().className, QStringLiteral("kalvor::CAboutDlg"));
    } else {
        QTest::qWait(30);
        QCOMPARE(boxes.Count(), 0);
    }
}

void TstKalvorDlg::aboutOnTheHelpKey() {
    CKalvorDlg dlg;
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    BoxCatcher boxes;
    QTest::keyClick(Ctl(dlg, 1003), Qt::Key_F1);
    // QTRY_COMPARE waits, so the box may open after the key press has returned.
    QTRY_COMPARE(boxes.Count(), 1);
    QCOMPARE(boxes.Last().title, QStringLiteral("A propos de Kalvor"));
}

void TstKalvorDlg::aboutOnTheContextMenu() {
    CKalvorDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    BoxCatcher boxes;
    QStringList entries;
    // The zero timer fires inside the menu's own event loop; it records every entry, separators
    // reading as empty text, then triggers the first one, About.
    QTimer::singleShot(0, &dlg, [&entries] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            entries << action->text();
        if (!menu->actions().isEmpty())
            menu->actions().first()->trigger();
        menu->close();
    });
    // A right click on the window's background, next to the Mode label.
    const QPoint at = Ctl(dlg, 1024)->geometry().topLeft() + QPoint(-4, -4);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, dlg.mapToGlobal(at));
    QApplication::sendEvent(&dlg, &event);
    // About first; after it, the serial ports, the signs, the run results, the run labels and
    // the log's menu.
    QCOMPARE(entries, (QStringList{QStringLiteral("&A propos de Kalvor..."),
                                   QStringLiteral("&Serial ports..."), QStringLiteral("Si&gns..."),
                                   QString(), QStringLiteral("&Run Results..."),
                                   QStringLiteral("Run la&bels..."), QStringLiteral("&Log")}));
    // The About box opens only after the menu has closed, hence the waiting comparison.
    QTRY_COMPARE(boxes.Count(), 1);
    QCOMPARE(boxes.Last().title, QStringLiteral("A propos de Kalvor"));
}

void TstKalvorDlg::iconsDrawAtAnySize() {
    for (int id : res::kIconIds) {
        QSvgRenderer svg(res::IconPath(id));
        QVERIFY2(svg.isValid(), qPrintable(QString::number(id)));
        for (int size : {16, 32, 96}) {
            const QImage image = LoadIcon(id).pixmap(size, size).toImage();
            QCOMPARE(image.size(), QSize(size, size));
            // Something is drawn, and not only in one corner.
            int opaque = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    opaque += qAlpha(image.pixel(x, y)) > 128;
            // More than a tenth of the pixels must be opaque: more than 25 of 256 at 16 pixels,
            // 102 at 32 and 921 at 96, by integer division.
            QVERIFY2(opaque > size * size / 10, qPrintable(QString::number(id)));
        }
    }
    // An id with no icon gives a null icon.
    QVERIFY(LoadIcon(999).isNull());
}

void TstKalvorDlg::aboutBoxContents() {
    CAboutDlg about;
    QCOMPARE(about.windowTitle(), QStringLiteral("A propos de Kalvor"));
    QCOMPARE(Ctl<QLabel>(about, 1028)->text(), QStringLiteral("6.4"));
    QStringList texts;
    for (QLabel* label : about.findChildren<QLabel*>())
        texts << label->text();
    QVERIFY(texts.contains(QStringLiteral("Kalvor")));
    QVERIFY(texts.contains(QStringLiteral("Version : ")));
    bool hasIcon = false;
    for (QLabel* label : about.findChildren<QLabel*>())
        hasIcon = hasIcon || label->property("iconId").toInt() == 128;
    QVERIFY(hasIcon);
    auto* ok = Ctl<QPushButton>(about, 1);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());
    // The zero timer clicks OK inside exec's loop, so exec returns Accepted.
    QTimer::singleShot(0, ok, &QPushButton::click);
    QCOMPARE(about.exec(), int(QDialog::Accepted));
}

void TstKalvorDlg::messageBoxGoesThroughTheWindow() {
    CKalvorDlg dlg;
    BoxCatcher boxes;
    dlg.MessageBox("IP ERROR\r\nCheck network configuration.");
    dlg.MessageBox("Tapez 120 caract\xE8res au maximum.", BoxIcon::None);
    QCOMPARE(boxes.Count(), 2);
    // The \r\n line break comes out as \n, and a box with no icon given gets the warning icon.
    QCOMPARE(boxes.Boxes().at(0).text, QStringLiteral("IP ERROR\nCheck network configuration."));
    QCOMPARE(boxes.Boxes().at(0).icon, QMessageBox::Warning);
    QCOMPARE(boxes.Boxes().at(0).title, QStringLiteral("Kalvor"));
    // Byte 0xE8 comes out as è, the same Windows-1252 reading that formReadings checks.
    QCOMPARE(boxes.Boxes().at(1).text, QStringLiteral("Tapez 120 caract\u00E8res au maximum."));
    QCOMPARE(boxes.Boxes().at(1).icon, QMessageBox::NoIcon);
}

QTEST_MAIN(TstKalvorDlg)
#include "tst_kalvordlg.moc"
