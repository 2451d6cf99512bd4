// SPDX-License-Identifier: GPL-3.0-or-later

// The window's form filled from the command line (kalvor --udp ... --address 65): the controls
// show the values, the form hands them to the send and the runs, and every field not named
// keeps its default.

#include "CliOptions.h"
#include "ControlIds.h"
#include "HostLookup.h"
#include "KalvorDlg.h"
#include "StartValues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

using namespace kalvor;

namespace {

// The values kalvor puts into its form for these arguments.
FormValues Parsed(const QStringList& args) {
    const cli::ParseOutcome parsed = cli::ParseArguments(cli::Program::Window, args);
    QString error;
    const auto values = parsed.options ? cli::FormWithLink(*parsed.options, error) : std::nullopt;
    return values.value_or(FormValues{});
}

template <typename T> T* Ctl(const CKalvorDlg& dlg, int id) {
    return dlg.findChild<T*>(QStringLiteral("ctl%1").arg(id));
}

} // namespace

class TstWindowOptions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void socketLinkAndFrame();
    void serialSettingsReopenThePort();
    void defaultsStayWhenNothingIsNamed();
};

void TstWindowOptions::initTestCase() {
    // No serial device behind COM1 to COM3 here: opening fails quietly, as at start-up.
    qputenv("KALVOR_COM1", "/dev/kalvor-test-none-1");
    qputenv("KALVOR_COM3", "/dev/kalvor-test-none-3");
}

void TstWindowOptions::socketLinkAndFrame() {
    CKalvorDlg dlg;
    ApplyFormValues(dlg, Parsed({"--udp", "10.0.0.5:4001", "--address", "65", "--attribute", "b",
                                 "--message", "Quai 3 é", "--no-xor", "--delay", "250"}));

    QCOMPARE(Ctl<QComboBox>(dlg, ctl::Mode)->currentText(), QStringLiteral("UDP"));
    QCOMPARE(Ctl<QLineEdit>(dlg, ctl::Address)->text(), QStringLiteral("65"));
    QCOMPARE(Ctl<QLineEdit>(dlg, ctl::Message)->text(), QStringLiteral("Quai 3 é"));
    QCOMPARE(Ctl<QComboBox>(dlg, ctl::Attribute)->currentText(), QStringLiteral("b"));
    QCOMPARE(Ctl<QLineEdit>(dlg, ctl::TargetPort)->text(), QStringLiteral("4001"));
    QCOMPARE(Ctl<QLineEdit>(dlg, ctl::Delay)->text(), QStringLiteral("250"));
    QVERIFY(!Ctl<QCheckBox>(dlg, ctl::UseXor)->isChecked());
    QVERIFY(Ctl<QCheckBox>(dlg, ctl::WaitAck)->isChecked());
    QVERIFY(Ctl<QComboBox>(dlg, ctl::ComPort)->isHidden()); // the IP group is shown instead

    // What the send and the runs take from the form.
    dlg.UpdateData(true);
    const FormValues values = dlg.Values();
    QCOMPARE(values.linkMode, LinkMode::Udp);
    QCOMPARE(values.ipText, std::string("10.0.0.5"));
    QCOMPARE(values.TargetPort(), 4001);
    QCOMPARE(values.address, 65);
    QCOMPARE(values.attribute, std::string("b"));
    QCOMPARE(values.message, std::string("Quai 3 \xE9"));
    QVERIFY(!values.useXor);
    QCOMPARE(values.serial, SerialSettings{}); // not named: as the window starts
}

void TstWindowOptions::serialSettingsReopenThePort() {
    CKalvorDlg dlg;
    const int attempts = dlg.Links().OpenAttempts();
    ApplyFormValues(dlg, Parsed({"--serial", "COM3", "--speed", "9600", "--no-parity"}));
    QCOMPARE(Ctl<QComboBox>(dlg, ctl::ComPort)->currentText(), QStringLiteral("COM3"));
    QCOMPARE(Ctl<QComboBox>(dlg, ctl::Speed)->currentIndex(), 4);
    QVERIFY(!Ctl<QCheckBox>(dlg, ctl::UseParity)->isChecked());
    QCOMPARE(dlg.Links().OpenAttempts(), attempts + 1);
    QCOMPARE(dlg.Links().Port().DevicePath(), QStringLiteral("/dev/kalvor-test-none-3"));
}

void TstWindowOptions::defaultsStayWhenNothingIsNamed() {
    const cli::ParseOutcome parsed = cli::ParseArguments(cli::Program::Window, {});
    QVERIFY(parsed.options);
    QVERIFY(!parsed.options->anyFormOption); // the window is then left exactly as it starts

    // The values the options start from are the window's own defaults: putting them in
    // changes nothing, and does not reopen the port.
    CKalvorDlg dlg;
    dlg.UpdateData(true);
    const FormValues before = dlg.Values();
    const int attempts = dlg.Links().OpenAttempts();
    ApplyFormValues(dlg, parsed.options->form);
    dlg.UpdateData(true);
    const FormValues after = dlg.Values();
    QCOMPARE(after.address, before.address);
    QCOMPARE(after.message, before.message);
    QCOMPARE(after.attribute, before.attribute);
    QCOMPARE(after.linkMode, before.linkMode);
    QCOMPARE(after.serial, before.serial);
    QCOMPARE(after.ipText, before.ipText);
    QCOMPARE(after.targetPortText, before.targetPortText);
    QCOMPARE(after.delayText, before.delayText);
    QCOMPARE(after.useXor, before.useXor);
    QCOMPARE(after.waitAck, before.waitAck);
    QCOMPARE(dlg.Links().OpenAttempts(), attempts);
}

QTEST_MAIN(TstWindowOptions)
#include "tst_windowoptions.moc"
