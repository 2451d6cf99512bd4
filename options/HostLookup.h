// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CliOptions.h"

#include <QString>

#include <chrono>
#include <optional>

// A host name to the IPv4 address the socket links take.
namespace kalvor::cli {

// The one-second budget of an exchange also bounds the look-up that comes before it.
inline constexpr std::chrono::milliseconds kHostLookupBudget{1000};

// The first IPv4 address of the host as a dotted quad; a dotted quad is taken as it is.
// Runs the thread's event loop while it waits, at most the budget. On failure, error says why
// in one line.
std::optional<QString> LookUpIPv4(const QString& host, std::chrono::milliseconds budget,
                                  QString& error);

// The form as the options fill it, its IP text that of the looked-up host (a serial link needs
// no look-up). On failure, error says why in one line.
std::optional<FormValues> FormWithLink(const CliOptions& options, QString& error);

} // namespace kalvor::cli
