// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "OperatorForm.h"

#include <QString>

#include <optional>

// The checks of the form's data exchange: the address value and the message text, with the
// messages of the application's string table.
namespace kalvor {

inline constexpr int kAddressMin = 48;
inline constexpr int kAddressMax = 127;

struct FailedCheck {
    QString message;
    BoxIcon icon = BoxIcon::Exclamation;
};

// A decimal integer as the exchange takes it: blanks around it, an optional sign, at least one
// digit, nothing else, and within the range of int.
bool ParseInt(const QString& text, int& value);

// The address text: a decimal integer from 48 to 127, put into value.
std::optional<FailedCheck> CheckAddress(const QString& text, int& value);
// The message text: at most 120 characters as the sign receives them.
std::optional<FailedCheck> CheckMessage(const QString& text);

} // namespace kalvor
