// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormValues.h"

// The form filled from the command line when the window opens (kalvor --udp 10.0.0.5:4001
// --address 65): a launcher per sign.
namespace kalvor {

class CKalvorDlg;

// Puts the values into the window's controls, as the operator would: the bound values through
// the data exchange, the lists with their handlers, the serial port reopened only when its
// settings change. The values have been checked on the command line.
void ApplyFormValues(CKalvorDlg& dlg, const FormValues& values);

} // namespace kalvor
