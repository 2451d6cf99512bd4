// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <map>

class QWidget;

namespace kalvor {

// Gives the operator window's controls the names a screen reader announces: each control is
// named after the label that stands for it (its trailing " :" left out) and becomes that
// label's buddy; the IP address control names its fields after itself; the activity log, which
// has no label, is "Activity log".
void NameControlsAfterLabels(QWidget* window, const std::map<int, QWidget*>& controls);

} // namespace kalvor
