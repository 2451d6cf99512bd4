// SPDX-License-Identifier: GPL-3.0-or-later

#include "StartValues.h"

#include "ControlIds.h"
#include "IpAddressCtrl.h"
#include "KalvorDlg.h"
#include "TextCodec.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace kalvor {

namespace {

// The control is found by object name, "ctl" plus the id (7 gives "ctl7"). It is null when no
// child has that name or the child is not a T.
template <typename T> T* ControlOf(const CKalvorDlg& dlg, int id) {
    return dlg.findChild<T*>(QStringLiteral("ctl%1").arg(id));
}

// Combo order is Serial, Udp, Tcp. Tcp, and any value outside the enum, falls out of the switch to
// 2.
int ModeIndex(LinkMode mode) {
    switch (mode) {
    case LinkMode::Serial:
        return 0;
    case LinkMode::Udp:
        return 1;
    case LinkMode::Tcp:
        break;
    }
    return 2;
}

} // namespace

void ApplyFormValues(CKalvorDlg& dlg, const FormValues& values) {
    auto* address = ControlOf<QLineEdit>(dlg, ctl::Address);
    auto* message = ControlOf<QLineEdit>(dlg, ctl::Message);
    auto* attribute = ControlOf<QComboBox>(dlg, ctl::Attribute);
    auto* mode = ControlOf<QComboBox>(dlg, ctl::Mode);
    auto* comPort = ControlOf<QComboBox>(dlg, ctl::ComPort);
    auto* speed = ControlOf<QComboBox>(dlg, ctl::Speed);
    auto* useParity = ControlOf<QCheckBox>(dlg, ctl::UseParity);
    auto* ip = ControlOf<CIpAddressCtrl>(dlg, ctl::IpAddress);
    auto* targetPort = ControlOf<QLineEdit>(dlg, ctl::TargetPort);
    auto* delay = ControlOf<QLineEdit>(dlg, ctl::Delay);
    auto* useXor = ControlOf<QCheckBox>(dlg, ctl::UseXor);
    auto* waitAck = ControlOf<QCheckBox>(dlg, ctl::WaitAck);
    auto* xorTest = ControlOf<QCheckBox>(dlg, ctl::XorTest);
    // If any control is missing, the whole form is left unchanged rather than filled in part.
    if (!address || !message || !attribute || !mode || !comPort || !speed || !useParity || !ip ||
        !targetPort || !delay || !useXor || !waitAck || !xorTest)
        return;

    address->setText(QString::number(values.address));
    // The message is held as Cp1252 bytes and is converted to UTF-16 for the edit.
    message->setText(QString::fromStdU16String(Cp1252ToUtf16(values.message)));
    // This pulls the address and message just written into the window's bound values.
    dlg.UpdateData(true);

    // The match is exact and case-sensitive. An attribute not in the list leaves the selection as
    // it was and its handler uncalled.
    const int item = attribute->findText(QString::fromStdString(values.attribute),
                                         Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (item >= 0) {
        attribute->setCurrentIndex(item);
        dlg.OnAttributeChange();
    }
    mode->setCurrentIndex(ModeIndex(values.linkMode));
    dlg.OnModeChange();

    // The serial settings are snapshotted before the three controls change. The handler then runs
    // only when the port, speed or parity actually differ.
    const SerialSettings before = dlg.CurrentSerialSettings();
    comPort->setCurrentIndex(values.serial.portIndex);
    speed->setCurrentIndex(values.serial.speedIndex);
    useParity->setChecked(values.serial.useParity);
    if (dlg.CurrentSerialSettings() != before)
        dlg.OnSerialSettingChange();

    // These controls are set without calling any of the window's handlers.
    ip->setAddress(QString::fromStdString(values.ipText));
    targetPort->setText(QString::fromStdString(values.targetPortText));
    delay->setText(QString::fromStdString(values.delayText));
    useXor->setChecked(values.useXor);
    waitAck->setChecked(values.waitAck);
    xorTest->setChecked(values.xorTest);
}

} // namespace kalvor
