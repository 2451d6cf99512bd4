// SPDX-License-Identifier: GPL-3.0-or-later

#include "AccessibleNames.h"

#include "ControlIds.h"
#include "IpAddressCtrl.h"

#include <QLabel>
#include <QWidget>

#include <string_view>

namespace kalvor {

namespace {

// Pairs a control id with the exact text of the label that stands for it. Several ids may share
// one label, as Address and AddressSpin do.
struct LabelledControl {
    int id;
    std::string_view label; // the label's text, UTF-8
};

// Which label stands for which control in the operator window.
constexpr LabelledControl kLabelledControls[] = {
    {ctl::Address, "Address (Decimal)"},
    {ctl::AddressSpin, "Address (Decimal)"},
    {ctl::Attribute, "Attribute (ASCII)"},
    {ctl::Message, "Message or parameter frame (ASCII - 120 char max)"},
    {ctl::Mode, "Mode"},
    {ctl::ComPort, "COM Port :"},
    {ctl::Speed, "Speed (Bds) :"},
    {ctl::IpAddress, "IP address :"},
    {ctl::TargetPort, "Target Port :"},
    {ctl::Send, "Send"},
    {ctl::AckPicture, "Acknowledge"},
    {ctl::Delay, "Delay (ms) :"},
    {ctl::StartStop, "Start / Stop"},
    {ctl::Quit, "Quit"},
};

// Searches only the window's direct QLabel children, in order, and returns the first whose text
// matches exactly, or null. A label nested inside a container widget is not found.
QLabel* FindLabel(QWidget* window, const QString& text) {
    for (QLabel* label : window->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->text() == text)
            return label;
    return nullptr;
}

// Trims the text and strips any number of trailing colons together with the spaces before them,
// e.g. "COM Port :" becomes "COM Port".
QString NameOf(QString label) {
    label = label.trimmed();
    while (label.endsWith(QLatin1Char(':')))
        label = label.chopped(1).trimmed();
    return label;
}

} // namespace

void NameControlsAfterLabels(QWidget* window, const std::map<int, QWidget*>& controls) {
    for (const LabelledControl& entry : kLabelledControls) {
        const auto it = controls.find(entry.id);
        // A control id the built window does not contain is skipped.
        if (it == controls.end())
            continue;
        QWidget* control = it->second;
        const QString text = QString::fromUtf8(entry.label.data(), qsizetype(entry.label.size()));
        QLabel* label = FindLabel(window, text);
        // With no label found, the name still comes from the table's text, so the control is named
        // either way.
        const QString name = NameOf(label ? label->text() : text);
        // A control that takes no focus is named but not made the label's buddy.
        if (label && control->focusPolicy() != Qt::NoFocus)
            label->setBuddy(control);
        if (auto* ip = qobject_cast<CIpAddressCtrl*>(control))
            ip->SetAccessibleName(name);
        else
            control->setAccessibleName(name);
    }
    // The log has no entry in the table, so it is named here with a translatable text.
    if (const auto it = controls.find(ctl::Log); it != controls.end())
        it->second->setAccessibleName(QObject::tr("Activity log"));
}

} // namespace kalvor
